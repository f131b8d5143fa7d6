#pragma once

// The one check a raster product's plan passes before anything is read, allocated or written:
// the DEM and orthomosaic builds (the window, batch, script and network roads all plan there)
// and the raster exports. A plan is refused when it cannot be what a user asked for:
// - more cells than the disk it is written to could hold, uncompressed, for a product that writes
//   every cell of its grid (a DEM of millions of tiles would run for days and fill the disk
//   before it failed); a product that writes only what its data covers (an orthomosaic's tiles
//   its photos see, an export's tiles that hold data) states no bytes and its disk is not
//   judged; a compressed product states the least its cells can take (`counted`), so that
//   what would fit once compressed is not refused for its uncompressed size;
// - cells that are no distance on the ground: a geographic or projected system whose surface
//   lies farther than kMaxGroundHeight from the ellipsoid (a chunk's own coordinates read as
//   geocentric ones, where a millimetre spans degrees), an extent wider than kMaxLongitudeSpan
//   degrees of longitude (a survey across 180° E planned from -180 to 180) or reaching past a
//   pole;
// - cells that a planner chose (an export's cell size, `cellSize`) and that are no distance: a
//   side that is zero, negative or not finite, an extent that is not finite, or cells so small
//   that a side would count more than kMaxRasterSide of them;
// - what the writer cannot hold (refuseRasterPlan: a JPEG's sides, a classic TIFF's 4 GB, the
//   count of files, the memory a block takes), judged by the planner with the same wording.
//
// Threads: stateless; safe on any thread. Fails: std::runtime_error naming the product, its size
// in cells and the cause; nothing else happens.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "crs/coordinate_system.h"

namespace orb {

// Farthest a surface may lie from the ellipsoid, above or below, and still be ground: metres.
// The deepest trench lies 11 km down, the highest survey flight some 20 km up.
inline constexpr double kMaxGroundHeight = 100000;
// Widest extent in longitude a geographic plan may span: degrees. A site spanning more than half
// the globe is no survey; one across 180° E planned without unwrapping spans nearly 360.
inline constexpr double kMaxLongitudeSpan = 180;
// Most cells a side of a planned export may count: the sizes of a TIFF image are 32-bit.
inline constexpr std::uint64_t kMaxRasterSide = 4294967295;

// How a plan's bytes are counted.
enum class RasterPlanBytes {
    Uncompressed,     // what is written, cell for cell ("it would take <N> uncompressed")
    LeastCompressed,  // the least compressed output can take: a floor no compression of the
                      // cells goes below ("it would take at least <N> compressed")
};

// What a planner is about to make.
struct RasterPlan {
    std::string what;          // the product, as messages name it: "DEM", "orthomosaic", a path
    std::uint64_t width = 0;   // level-0 cells across
    std::uint64_t height = 0;  // level-0 cells down
    double bytesPerCell = 0;   // bytes of one level-0 cell, uncompressed; 0: not judged
    // Bytes the product writes, uncompressed, where its planner counts them itself (an export
    // whose tiles without data make no file, a TIFF's reduced levels); NaN: width x height x
    // bytesPerCell.
    double bytes = std::numeric_limits<double>::quiet_NaN();
    // What `bytes` counts: a planner of compressed output states its floor.
    RasterPlanBytes counted = RasterPlanBytes::Uncompressed;
    // The sides of one cell in crs units (x, y) where a planner chose them; nothing: not judged.
    std::optional<std::array<double, 2>> cellSize;
    CoordinateSystem crs;       // the system of the extent; a local or empty one has no ground
    double minX = 0, minY = 0;  // extent in crs units (geographic: longitude, latitude)
    double maxX = 0, maxY = 0;
    // The surface's height at the plan's centre in metres above the crs's ellipsoid; NaN when the
    // planner knows none (then only the extent is judged for the ground).
    double surfaceHeight = std::numeric_limits<double>::quiet_NaN();
    std::string folder;  // where it is written (made or not yet): its disk is asked
};

// Refuses `plan` as the header says, the disk holding `availableBytes` bytes (nothing: a disk the
// system cannot be asked about, not judged).
// Fails: std::runtime_error "<what> of <W> x <H> cells refused: ..." with the cause ("<what>
// refused: ..." for cells that count none along a side); the disk's as "it would take <N>
// uncompressed, more than the <M> free on the disk of <folder>", or "at least <N> compressed"
// for a plan counted as LeastCompressed.
void checkRasterPlan(const RasterPlan& plan, std::optional<std::uint64_t> availableBytes);

// The same with the bytes available on the disk of plan.folder (availableBytes in
// foundation/file_utils.h).
void checkRasterPlan(const RasterPlan& plan);

// The bytes the disk is asked for: plan.bytes, else width x height x bytesPerCell.
long double plannedBytes(const RasterPlan& plan);

// Refuses `plan` for a cause its planner found, worded as checkRasterPlan words its own.
// Fails: always, std::runtime_error "<what> of <W> x <H> cells refused: <cause>".
[[noreturn]] void refuseRasterPlan(const RasterPlan& plan, const std::string& cause);

// Bytes in decimal units as the refusals say them: "812 GB", "34.6 TB", "4096 bytes".
std::string rasterPlanBytes(long double bytes);

}  // namespace orb
