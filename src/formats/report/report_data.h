#pragma once

// The data a processing report prints, gathered once before any page is laid out
// (`ReportImages`): the preview images of the survey area, the transforms and extent that place
// world points on them, the survey statistics, and the camera, marker and scale bar errors.
//
// Conventions: chunk coordinates are the chunk's internal system; world coordinates are chunk
// coordinates through the chunk transform's matrix (geocentric for a geographic or projected
// chunk). The preview plane: a world point p goes there through `projection` M (row-major 4 x 4)
// with a perspective divide, x' = (M0 px + M1 py + M2 pz + M3) / w, y' = (M4 .. M7) / w,
// w = M12 px + .. + M15. A referenced chunk has all three parts of its transform. Errors are
// estimate minus reference in the local east-north-up frame at the estimate, in metres.
// Heights of `elevation` mark pixels without data with kNoElevation (the largest float).
//
// Previews are rendered from the orthomosaic (colours) and the elevation model (heights) of a
// referenced chunk, else from the model, the dense cloud or the tie points, and the camera
// overlap over the elevation preview.
//
// Threads: a record is filled and read on one thread. Owns: its images (shared pixel buffers)
// and vectors. Fails: as each collector says; a partly filled record is discarded by its owner.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/progress.h"
#include "foundation/region.h"
#include "foundation/typed_image.h"

namespace orb {

class Frame;
class Chunk;
struct Matrix4x4;

// Height of a preview pixel without data.
constexpr float kNoElevation = std::numeric_limits<float>::max();

// One aligned camera of a referenced chunk.
struct CameraLocationError {
    std::string label;
    std::array<double, 3> position{};  // estimated antenna position, world coordinates
    std::array<double, 3> error{};     // estimate minus reference, local X east, Y north, Z up, m
    bool valid = false;                // the camera has a reference location, error computed
    bool enabled = false;              // its reference is enabled; false without a location
};

// One marker of the frame with a position, in a referenced chunk.
struct MarkerError {
    std::string label;
    std::array<double, 3> position{};   // estimated position, chunk coordinates
    std::array<double, 3> error{};      // estimate minus reference, local frame, metres
    std::uint32_t projectionCount = 0;  // projections on aligned cameras
    double reprojectionError = 0;       // root mean square of their residuals, pixels
    bool valid = false;                 // reference location and at least one projection
    bool enabled = false;
};

// One scale bar with both ends known, when the chunk transform has a scale.
struct ScalebarError {
    std::string label;
    double distance = 0;  // estimated length, metres
    double error = 0;     // estimated minus reference length; 0 without a reference
    bool valid = false;   // has a reference length
    bool enabled = false;
};

struct ReportImages {
    typed_image<float> elevation;        // 1 channel, kNoElevation without data
    typed_image<unsigned char> colors;   // 3 channels RGB; white where there is no elevation
    typed_image<unsigned char> overlap;  // 3 channels RGB
    std::array<double, 16> viewTransform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<double, 16> projection{};  // world to preview plane
    std::size_t imageWidth = 0;           // preview size, pixels
    std::size_t imageHeight = 0;
    // Preview-plane coordinates of the preview's edges (top is the larger y' unless the
    // system's axes point west and south, which exchanges each pair).
    double left = 0, top = 0, right = 0, bottom = 0;
    std::size_t cameraCount = 0;         // cameras of the chunk
    std::size_t alignedCameraCount = 0;  // aligned cameras of the frame
    std::size_t tiePointCount = 0;       // valid tie points
    std::size_t projectionCount = 0;     // tie point projections
    double flyingAltitude = 0;           // chunk units times the chunk scale
    double groundResolution = 0;         // ground size of a photo pixel
    double coverageArea = 0;             // area with elevation, squared preview-plane units
    double reprojectionError = 0;        // root mean square, pixels
    double demResolution = 0;            // 0 when unknown
    double pointDensity = 0;             // 1 / demResolution^2; 0 when unknown
    double meanOverlap = 0;
    std::vector<CameraLocationError> cameraErrors;
    std::vector<MarkerError> markerErrors;
    std::vector<ScalebarError> scalebarErrors;

    void setViewTransform(const double transform[16]);
    // The whole collection, in order: status "Generating report...", extent, previews (0-70),
    // statistics (70-90), camera, marker and scale bar errors, progress 100.
    void collectReportData(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    // projection, imageWidth/Height and the extent. An extent with nothing in it is centred on
    // 0 and one unit wide; an extent of one point (or of coincident points) is one unit wide
    // around it, so that the scales the figures derive from it stay finite.
    // Fails: null_frame, null_chunk, null_point_cloud; "No aligned cameras" for a referenced
    // chunk without aligned cameras.
    void collectSurveyExtent(const std::shared_ptr<Frame>& frame);
    // colors and elevation from the first source that can give them (see the header comment),
    // then the overlap over the elevation, colours made white where the elevation has no data.
    // Fails: null_frame, null_chunk; null_image when the frame has no source for a preview; the
    // renderers' errors.
    void renderPreviewImages(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    // Counts and survey figures. Fails: null_frame, null_chunk, null_point_cloud and the
    // errors of the statistics.
    void collectStatistics(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    // Append the error records (nothing unless the chunk is referenced; scale bars need only a
    // scale). Fails: null_frame, null_chunk; a local frame or unproject failure for an enabled
    // reference passes on, for a disabled one the record gets valid false.
    void collectCameraErrors(const std::shared_ptr<Frame>& frame);
    void collectMarkerErrors(const std::shared_ptr<Frame>& frame);
    void collectScalebarErrors(const std::shared_ptr<Frame>& frame);
};

class Sensor;

// Preview corners (x', y') in the preview plane.
using PreviewCorner = std::array<double, 2>;

// The colour preview of a width x height grid from topLeft to bottomRight: the orthomosaic of a
// referenced chunk whose datum the chunk's system reaches, else the model, else the dense cloud,
// else the tie points, else empty.
// Fails: null_chunk; the renderer's errors.
typed_image<unsigned char> renderColorPreview(const ReportImages& data,
                                              const std::shared_ptr<Frame>& frame,
                                              std::size_t width, std::size_t height,
                                              const PreviewCorner& topLeft,
                                              const PreviewCorner& bottomRight);
// The elevation preview likewise from the elevation model, else the model, the dense cloud or
// the tie points; pixels without data hold noData.
typed_image<float> renderElevationPreview(const ReportImages& data,
                                          const std::shared_ptr<Frame>& frame, std::size_t width,
                                          std::size_t height, const PreviewCorner& topLeft,
                                          const PreviewCorner& bottomRight, float noData);
// The orthomosaic read over the preview grid (raster transform palette when enabled, the
// chunk's image brightness otherwise), white outside the mosaic. Fails: null_chunk,
// null_orthomosaic, null_image for a block without pixels, the raster source's errors.
typed_image<unsigned char> renderOrthomosaicColors(const ReportImages& data,
                                                   const std::shared_ptr<Frame>& frame,
                                                   std::size_t width, std::size_t height,
                                                   const PreviewCorner& topLeft,
                                                   const PreviewCorner& bottomRight);
// The elevation model read over the preview grid on the chunk's geographic system without its
// vertical datum. Fails: null_chunk, null_elevation, the raster source's errors.
typed_image<float> renderDemElevation(const ReportImages& data, const std::shared_ptr<Frame>& frame,
                                      std::size_t width, std::size_t height,
                                      const PreviewCorner& topLeft,
                                      const PreviewCorner& bottomRight, float noData);

// The mean tie point residual (projection minus measurement, pixels) per cell of an nx x ny grid
// over the image of the sensor's plane, cells row by row, weighted by 1 / key point size (1 for
// size 0); (0, 0) for a cell without projections. Only cameras of that sensor aligned in that
// plane count; projections on or beyond the border fall into the border cells; projections of
// invalid points, of tracks without a point and at non-finite pixels are skipped.
// Fails: null_frame, null_point_cloud; loading errors and what the progress callback throws.
void collectImageResiduals(const std::shared_ptr<Frame>& frame,
                           const std::shared_ptr<Sensor>& sensor, int plane, std::size_t nx,
                           std::size_t ny, std::vector<std::array<double, 2>>& grid,
                           const ProgressCallback& progress);

// The tie points drawn in a top view into the preview grid, the top-most point (largest
// preview height) of each pixel kept: its height, noData where no point falls; or its track's
// colour (black for a track beyond the table), white where no point falls. A point lands on
// the pixel whose centre is nearest to it; points outside the grid are dropped.
// Fails: null_frame, null_chunk, null_point_cloud; loading errors.
typed_image<float> renderTiePointElevation(const ReportImages& data,
                                           const std::shared_ptr<Frame>& frame, std::size_t width,
                                           std::size_t height, const PreviewCorner& topLeft,
                                           const PreviewCorner& bottomRight, float noData);
typed_image<unsigned char> renderTiePointColors(const ReportImages& data,
                                                const std::shared_ptr<Frame>& frame,
                                                std::size_t width, std::size_t height,
                                                const PreviewCorner& topLeft,
                                                const PreviewCorner& bottomRight);

// The model drawn in a top view: the top-most surface height of each pixel (noData where no
// face covers it), or its colour: the texture sampled bilinearly when the model has a
// decodable page and one texture face per face (texels beyond one texel of a chart white),
// otherwise the vertex colours; white background. Fails: null_frame, null_chunk, null_model;
// loading errors.
typed_image<float> renderModelElevation(const ReportImages& data,
                                        const std::shared_ptr<Frame>& frame, std::size_t width,
                                        std::size_t height, const PreviewCorner& topLeft,
                                        const PreviewCorner& bottomRight, float noData);
typed_image<unsigned char> renderModelColors(const ReportImages& data,
                                             const std::shared_ptr<Frame>& frame, std::size_t width,
                                             std::size_t height, const PreviewCorner& topLeft,
                                             const PreviewCorner& bottomRight);

// The dense cloud drawn in a top view as the model is, point by point: the octree is read only
// where it meets the view, refining a node into its children while its box covers more than 512
// square pixels. Removed points are skipped. Fails: null_frame, null_chunk, null_dense_cloud;
// the reader's errors.
typed_image<float> renderDenseElevation(const ReportImages& data,
                                        const std::shared_ptr<Frame>& frame, std::size_t width,
                                        std::size_t height, const PreviewCorner& topLeft,
                                        const PreviewCorner& bottomRight, float noData);
typed_image<unsigned char> renderDenseColors(const ReportImages& data,
                                             const std::shared_ptr<Frame>& frame, std::size_t width,
                                             std::size_t height, const PreviewCorner& topLeft,
                                             const PreviewCorner& bottomRight);

// How many aligned cameras see each preview pixel's ground point (the pixel's top-left corner
// at its elevation), coloured from red (one camera) to blue (ten or more), white for none; sets
// `meanOverlap` (over the pixels seen) and clears the elevation of pixels no camera sees.
// Visibility is by position alone (no occlusion). Frame and fisheye cameras see only what lies
// in front of them; panoramic cameras see every direction. Fails: null_frame, null_chunk;
// null_image without an elevation preview of at least width x height.
typed_image<unsigned char> renderOverlapPreview(ReportImages& data,
                                                const std::shared_ptr<Frame>& frame,
                                                std::size_t width, std::size_t height,
                                                const PreviewCorner& topLeft,
                                                const PreviewCorner& bottomRight,
                                                const ProgressCallback& progress);

// True when the frame is set, its chunk exists and it has a tie point cloud.
bool reportAvailable(const std::shared_ptr<Frame>& frame);

// The frame's chunk; null frame: null_frame, chunk gone: null_chunk.
std::shared_ptr<Chunk> reportChunk(const std::shared_ptr<Frame>& frame);

// Area of a 2D quadrilateral a, b, c, d (two triangles).
double quadArea(const std::array<double, 2>& a, const std::array<double, 2>& b,
                const std::array<double, 2>& c, const std::array<double, 2>& d);
// Whether the box {min x, y, z, max x, y, z} under M (row-major, perspective divide) meets
// rect {x0, y0, x1, y1}, bounds included.
bool boxIntersectsView(const Box3& box, const Matrix4x4& m, const std::array<double, 4>& rect);
// The box's silhouette area in pixels of a width x height grid over rect; 0 for a rect of no
// width or height.
double projectedBoxArea(const Box3& box, const Matrix4x4& m, std::size_t width, std::size_t height,
                        const std::array<double, 4>& rect);

}  // namespace orb
