#pragma once

// ShapeMeasurement: the numbers behind the shape measurement dialog of the orthomosaic and DEM
// view: a shape's planar perimeter and area, the DEM heights at its vertices, the DEM profile
// along it, and the volumes between the DEM and three base planes inside a polygon.
//
// Conventions. A DEM pixel position (px, py) of a point (X, Y) of the DEM's system is
// px = (X - left) W / (right - left), py = (Y - top) H / (bottom - top) over the level-0 grid of
// W x H cells; cell (c, r) covers px c to c + 1 and py r to r + 1, its centre (c + 0.5, r + 0.5).
// Shape vertices reach the DEM's system by CoordinateSystem::transform of (x, y, 0); their stored
// height is not used. A missing height is the no-height marker kNoHeight (the largest finite
// double), never NaN or the DEM's no-data value. Heights are in the DEM's height unit for the
// vertices and the profile, in metres for the base planes and volumes (the DEM's distance unit
// factor applied). Cells equal to the no-data value, outside the raster, or over a block of the
// grid that holds no tile have no height: they add nothing to an interpolation or a volume.
// Interpolation sums are single precision, volume sums double precision.
//
// Volumes are indexed by base plane code: kCustomLevel (0), kMeanLevel (1), kBestFitPlane (2).
// "Above" counts where the DEM lies above the plane, "below" where it lies under it; both >= 0.
//
//   ShapeMeasurement m;
//   m.shape = shape; m.shapes = shapes; m.frame = frame;
//   m.measure(progress);              // vertex heights, profile and volumes by shape type
//   const PlanarMeasures p = m.planarMeasures();
//
// Owns: its results. Borrows: nothing; it holds the shape, component and frame by shared
// reference. Threads: one thread at a time; measure and computeVolumes are meant for the
// progress worker while the interface thread waits. Fails: std::runtime_error "Invalid shape",
// "Shape not a polygon", "Invalid polygon shape", null_elevation ("Null elevation"), the DEM read
// errors of Elevation::readRegion and `aborted` from the progress; a failed volume run leaves the
// previous volume results, base plane and mean level untouched.

#include <array>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "dialogs/progress/profile_widget.h"
#include "foundation/progress.h"
#include "foundation/vector.h"

namespace orb {

class Elevation;
class Frame;
class Shape;
class Shapes;

// The height of a vertex or profile sample without a DEM height.
inline constexpr double kNoHeight = std::numeric_limits<double>::max();

// Least-squares plane over DEM pixel positions: height a px + b py + c, metres.
struct BasePlane {
    double a = 0;  // slope per DEM column
    double b = 0;  // slope per DEM row
    double c = 0;  // constant
};

// The planar measures of a shape, metres and square metres; 0 when not defined.
struct PlanarMeasures {
    double perimeter = 0;
    double area = 0;
};

class ShapeMeasurement {
  public:
    // Base plane codes, as the dialog's combo box carries them.
    enum PlaneCode : int { kCustomLevel = 0, kMeanLevel = 1, kBestFitPlane = 2 };
    // Window of the DEM held while sampling, cells (one 256 block with a cell of apron).
    static constexpr std::size_t kSampleWindow = 258;
    // Block of the volume sums and of the sampling grid, cells.
    static constexpr std::size_t kBlock = 256;
    // Most samples of a profile: a longer path is sampled farther apart than one cell, so a
    // far-off vertex cannot take the memory.
    static constexpr std::size_t kMaxProfileSamples = 1000000;
    // Relative size below which the normal equations of the plane fit count as singular
    // (coincident or collinear vertices): a horizontal plane at the mean level is taken.
    static constexpr double kSingularTolerance = 1e-10;

    std::shared_ptr<Shape> shape;
    std::shared_ptr<Shapes> shapes;
    std::shared_ptr<Frame> frame;

    // One per shape vertex: x and y as stored, z the DEM height or kNoHeight.
    std::vector<vector3<double>> vertices;
    ElevationProfile profile;
    // Volume above and below, per plane code, cubic metres.
    std::array<double, 3> above{};
    std::array<double, 3> below{};
    BasePlane plane;
    double meanLevel = 0;    // metres
    double customLevel = 0;  // metres, set by the dialog

    // The measurement job: the vertex list from the shape (every z kNoHeight), then, with a DEM,
    // the status "Calculating measurements..." and by shape type the vertex heights (point:
    // 0-100 %), the profile (polyline: 20-100 %, polygon: 10-30 %) and the volumes (polygon:
    // 30-100 %). Without a DEM nothing more is computed.
    void measure(const ProgressCallback& progress);
    // Heights of the measured vertices from the DEM. Fails: null_elevation; "Invalid shape" for
    // a shape without vertices.
    void sampleVertexHeights(const ProgressCallback& progress);
    // The DEM profile along the shape (a polygon's path returns to its first vertex), samples
    // evenly spaced about one cell apart, at least 2 and at most kMaxProfileSamples. Fails:
    // null_elevation; "Invalid shape" without vertices or for a vertex that cannot be placed
    // on the DEM (not finite).
    void buildProfile(ElevationProfile& out, const ProgressCallback& progress);
    // Base plane, mean level and the six volumes over the measured vertices. Fails:
    // null_elevation; "Shape not a polygon"; "Invalid polygon shape" for fewer than three
    // vertices or a vertex that cannot be placed on the DEM.
    void computeVolumes(const ProgressCallback& progress);
    // Plane and mean level through vertices given as (px, py, height in metres); vertices whose
    // height is kNoHeight are left out. Fewer than two usable ones, or coincident or collinear
    // ones, give the horizontal plane at the mean level (0 without any).
    void fitBasePlane(const std::vector<vector3<double>>& pixelVertices);
    // Perimeter and area of the shape through earth-centred (or local metric) points:
    // CoordinateSystem::unproject of each vertex with its height replaced by 0. A polygon of two
    // or more vertices is closed; the area is defined for polygons of three or more. Fails: the
    // conversion's errors (a compound system without its geoid grid).
    PlanarMeasures planarMeasures() const;

  private:
    std::shared_ptr<Elevation> elevation() const;
};

}  // namespace orb
