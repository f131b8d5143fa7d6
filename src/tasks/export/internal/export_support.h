#pragma once

// What the export tasks share: coordinate system parameters that refuse a text they cannot read,
// the output transform of a chunk's data into the system and shift asked for, the default view
// as a parameter's 14 values, the refusal of a walk over several frames onto one file, and files
// written under a temporary name and renamed into place.

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <vector>

#include "crs/coordinate_system.h"
#include "crs/coordinate_transform_records.h"
#include "foundation/matrix.h"
#include "foundation/output_path_guard.h"
#include "foundation/vector.h"
#include "tasks/output_paths.h"
#include "tasks/task_params.h"

namespace orb {

class Chunk;
class CoordinateTransform;
class Frame;

namespace internal {

// What the shape and contour exports add to "Can't export ...: <path>" for a file of none of
// their formats.
inline constexpr const char* kNoShapeFormat = " (the shape formats are .shp, .kml and .dxf)";

// Why features in `crs` cannot go to a KML file, which holds WGS 84 ("Unsupported datum
// transformation from the <what>' "<name>" to KML's WGS 84"); empty when they can.
std::string kmlRefusal(const CoordinateSystem& crs, const char* what);

// Longest coordinate system text a parameter map may carry.
inline constexpr std::size_t kMaxCrsTextBytes = std::size_t{1} << 16;

// Visits a coordinate system parameter as its WKT text (empty for none). A text that names no
// system ("LOCAL", "EPSG::<code>" or WKT) is refused: an export in a frame nobody asked for is
// worse than none. Fails: task_parameter_error naming `key`.
void visitCoordinateSystem(ParamVisitor& v, const char* key, CoordinateSystem& crs);

// The translation by the three values of a "shift" parameter.
Matrix4x4 shiftMatrix(const std::vector<double>& shift);
// The image of the internal origin (0, 0, 0, 1) under `m`, divided by its fourth element.
vector3<double> originUnder(const Matrix4x4& m);

// The output transform of an export: the chunk transform K into the chunk's system, then into
// `coordinates` (a local frame at the chunk's origin when `coordinates` is local and the chunk's
// is not, else the datum shift between the two), then `shift` added. Without a valid
// `coordinates` or a complete chunk transform, K and the shift alone.
// Fails: UnsupportedDatumTransform when the datums cannot be converted.
void prepareOutputTransform(const Chunk& chunk, const CoordinateSystem& coordinates,
                            const std::vector<double>& shift, CoordinateTransform& out);

// A view as the 14 values of a "viewpoint" parameter (mag, fov, centre x y z, rotation row by
// row), and back; `values` holds 14.
std::vector<double> viewpointValues(const Viewpoint& v);
void setViewpointValues(Viewpoint& v, const std::vector<double>& values);

// A walk over the frames of a chunk with several frames writes one file per frame only when the
// template tells the frames apart; one without "{frame}" would write every frame onto the same
// file, so the walk is refused before anything is written.
// Fails: task_parameter_error naming `key`.
void refuseSharedFrameOutput(const std::shared_ptr<Chunk>& chunk, const char* key,
                             const std::string& pattern);

// The outputs of one export, each of which may be written once and none over an input (a photo
// of the project), over the open project's own files (its project file, anything in its data
// folder) or over another output of the same run: a second file onto the same place, through any
// path, link or hard link, would silently replace the first, a photo or a component archive.
// OutputPathGuard (foundation/output_path_guard.h) keeps the places. Each place taken has the
// temporaries that a stopped write of it left beside it removed (removeStaleTemporaries), so an
// export killed half-way leaves no litter once it is run again.
class OutputNames {
  public:
    explicit OutputNames(const GuardedPaths& guarded) : guard_(guarded) {}
    // The places of the project of `frame` (projectGuardedPaths), or of `chunk`.
    explicit OutputNames(const std::shared_ptr<Frame>& frame);
    explicit OutputNames(const std::shared_ptr<Chunk>& chunk);

    // Returns `path`. Fails: task_parameter_error naming `key` for a place already taken, an
    // input's or the project's.
    std::string add(const std::string& path, const char* key);

  private:
    OutputPathGuard guard_;
};

// Judges the side files a raster export in the file encoding `encoding` (a raster format code)
// names from `place`'s file (world files, ".prj", ".hdr", GDAL's ".aux.xml"), as the file itself
// is judged (OutputPlace::judged): what a plan knows before the grid of tiles is laid out, each
// tile's side files being longer still. Nothing for a code with no file writer (its run refuses
// it). Fails: as OutputPlace::judged.
void judgeRasterSideFiles(const OutputPlace& place, int encoding, bool elevation, bool writeKml,
                          bool writeWorld);

// `path` as the one output of a run on `frame` (OutputNames::add).
std::string guardedOutput(const std::shared_ptr<Frame>& frame, const std::string& path,
                          const char* key);

}  // namespace internal
}  // namespace orb
