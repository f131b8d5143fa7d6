/*
 * Fills the report record from a frame in stages that build on each other. The survey extent comes
 * first: it fixes the world-to-plane projection, the plane edges and the pixel size that the
 * previews are drawn with. The statistics follow the previews because the coverage area is counted
 * from the elevation pixels. The camera, marker and scale bar collectors read only the frame and
 * append to their vectors. The free functions at the end measure projected boxes, for deciding
 * whether a box meets a view and how many pixels it covers.
 */
#include "formats/report/report_data.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <stdexcept>

#include "crs/coordinate_system.h"
#include "crs/projections.h"
#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "formats/raster_export/raster_source.h"
#include "foundation/exceptions.h"
#include "foundation/matrix.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_raster_levels.h"
#include "ortho/survey_statistics.h"

namespace orb {

namespace {

constexpr double kHuge = 1.7976931348623157e308;
constexpr std::size_t kPreviewSize = 2048;
// Lower limit of the preview side when it is derived from the number of tie points.
constexpr std::size_t kSmallestTiePointPreview = 512;

Matrix4x4 toMatrix(const std::array<double, 16>& a) {
    Matrix4x4 m;
    std::copy(a.begin(), a.end(), m.m);
    return m;
}

// Point through a 4 x 4 with the perspective divide (by 1 when w is 0).
vector3<double> project(const Matrix4x4& m, const vector3<double>& p) {
    const double w = m[12] * p.x + m[13] * p.y + m[14] * p.z + m[15];
    const double d = w != 0 ? w : 1;
    return {(m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3]) / d,
            (m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7]) / d,
            (m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]) / d};
}

// Upper-left 3 x 3 with each column divided by its length (a zero column unchanged).
Matrix3x3 unitColumns(const Matrix4x4& m) {
    // Dividing by the length strips the scale and keeps the direction, so vectors rotated by the
    // result keep their own length. A column (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
    Matrix3x3 r;
    for (int c = 0; c < 3; ++c) {
        const double len = std::sqrt(m(0, c) * m(0, c) + m(1, c) * m(1, c) + m(2, c) * m(2, c));
        for (int k = 0; k < 3; ++k) {
            r(k, c) = len != 0 ? m(k, c) / len : m(k, c);
        }
    }
    return r;
}

// Homogeneous to plain coordinates: (2, 4, 6, 2) gives (1, 2, 3). A w of 0 is taken as 1, which
// avoids a division by zero.
vector3<double> markerPoint(const vector4<double>& p) {
    const double w = p.w != 0 ? p.w : 1;
    return {p.x / w, p.y / w, p.z / w};
}

std::array<double, 3> asArray(const vector3<double>& v) {
    return {v.x, v.y, v.z};
}

// Bounding rectangle in the preview plane. It starts inverted, with the minimum above the maximum,
// so the first finite point sets all four bounds and empty() is true until then. A single point
// gives a rectangle of zero size that is not empty.
struct Extent {
    double minx = kHuge, miny = kHuge, maxx = -kHuge, maxy = -kHuge;
    void add(double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y)) {
            return;  // a point at infinity cannot size a map
        }
        minx = std::min(minx, x);
        maxx = std::max(maxx, x);
        miny = std::min(miny, y);
        maxy = std::max(maxy, y);
    }
    // Takes x and y of the box's two extreme corners and drops z, so the box must already be in
    // preview-plane coordinates. An empty box is skipped to keep its corners out of the bounds.
    void add(const Box3& b) {
        if (!isEmptyBox(b)) {
            add(b[0], b[1]);
            add(b[3], b[4]);
        }
    }
    bool empty() const { return maxx < minx || maxy < miny; }
};

}  // namespace

std::shared_ptr<Chunk> reportChunk(const std::shared_ptr<Frame>& frame) {
    if (!frame) {
        throw null_frame();
    }
    std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    return chunk;
}

// Tests the same conditions that the collectors throw on, but answers false instead; the order of
// the tests keeps a null frame from being dereferenced.
bool reportAvailable(const std::shared_ptr<Frame>& frame) {
    return frame && frame->chunk() && frame->pointCloud() != nullptr;
}

// Reads 16 doubles in row-major order. Call it before collectSurveyExtent, which multiplies the
// view transform into the projection; a later change would not reach the projection already
// stored.
void ReportImages::setViewTransform(const double transform[16]) {
    std::copy(transform, transform + 16, viewTransform.begin());
}

void ReportImages::collectReportData(const std::shared_ptr<Frame>& frame,
                                     const ProgressCallback& progress) {
    progress.setStatus("Generating report...");
    // The order matters: the previews need the projection, edges and size set here, and the
    // statistics need the finished elevation preview.
    collectSurveyExtent(frame);
    renderPreviewImages(frame, ProgressAdaptor(progress, 0, 70));
    collectStatistics(frame, ProgressAdaptor(progress, 70, 90));
    // The three error collectors append without clearing, so collecting twice into one record
    // would list each entry twice.
    collectCameraErrors(frame);
    collectMarkerErrors(frame);
    collectScalebarErrors(frame);
    progress.setProgress(100);
}

void ReportImages::collectSurveyExtent(const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    if (!cloud) {
        throw null_point_cloud();
    }
    const FrameBase& base = *chunk->frameBase();
    const ChunkTransform transform = base.transform();
    const CoordinateSystem crs = base.crs();
    const Matrix4x4 chunkMatrix = transform.matrix();
    const bool referenced = transform.isComplete();

    // Stays the identity for an unreferenced chunk, whose preview plane then depends on the view
    // transform and the chunk matrix alone.
    Matrix4x4 local = Matrix4x4::identity();
    if (referenced) {
        vector3<double> sum;
        std::size_t n = 0;
        for (const auto& camera : chunk->cameras()) {
            if (camera->hasTransform(0)) {
                const vector3<double> c = camera->center(0);
                sum = {sum.x + c.x, sum.y + c.y, sum.z + c.z};
                ++n;
            }
        }
        // Guards the division below; without an aligned camera there is no place to put the local
        // frame.
        if (n == 0) {
            throw std::runtime_error("No aligned cameras");
        }
        // The centres are averaged in chunk coordinates and the mean is then taken to world
        // coordinates, so the local frame sits amid the cameras.
        const vector3<double> mean{sum.x / double(n), sum.y / double(n), sum.z / double(n)};
        local = crs.localframe(transformPoint(chunkMatrix, mean));
    }
    // Read right to left: world to local frame, then to the view. Points already in world
    // coordinates use proj, while chunk geometry uses fromChunk, which applies the chunk matrix
    // first.
    const Matrix4x4 proj = toMatrix(viewTransform) * local;
    std::copy(proj.m, proj.m + 16, projection.begin());
    const Matrix4x4 fromChunk = proj * chunkMatrix;

    Extent extent;
    std::size_t size = kPreviewSize;
    // The sources are tried in a fixed order, and the first one present sets the extent. An
    // orthomosaic counts only for a referenced chunk and a reachable datum, since its box has to
    // be expressed in the chunk's system.
    const std::shared_ptr<Orthomosaic> mosaic = referenced ? frame->orthomosaic() : nullptr;
    if (mosaic && isDatumTransformSupported(crs.datum(), mosaic->crs.datum())) {
        RasterSource source;
        source.setLevels(std::make_shared<OrthomosaicRasterLevels>(mosaic));
        const std::array<double, 4> box = source.extentIn(crs);
        // All four corners are projected, because a rectangle in the chunk's system can be turned
        // in the preview plane and two opposite corners would not bound it.
        for (const double x : {box[0], box[2]}) {
            for (const double y : {box[1], box[3]}) {
                const vector3<double> p = project(proj, crs.unproject({x, y, 0}));
                extent.add(p.x, p.y);
            }
        }
    } else if (const auto model = frame->model()) {
        extent.add(model->bounds(fromChunk));
    } else if (const auto dense = frame->denseCloud()) {
        DenseReader reader;
        reader.open(dense);
        extent.add(reader.computeExtent(fromChunk, Region{}));
    } else {
        const auto points = cloud->points();
        if (points) {
            const double n = double(PointCloud::Points::validCount(*points));
            // The side is the square root of the point count, about one pixel per point if they
            // were spread evenly. 1,000,000 points give 1000 pixels; 10,000 would give 100 and are
            // raised to 512; 9,000,000 would give 3000 and are cut to 2048.
            size = std::clamp<std::size_t>(std::size_t(std::floor(std::sqrt(n))),
                                           kSmallestTiePointPreview, kPreviewSize);
        }
        extent.add(cloud->bounds(fromChunk, Region{}));
    }
    // Aligned cameras and positioned markers widen the extent whichever source set it, so they
    // fall inside the preview even where they lie outside the surface.
    for (const auto& camera : chunk->cameras()) {
        if (camera->hasTransform(0)) {
            const vector3<double> p = project(fromChunk, camera->center(0));
            extent.add(p.x, p.y);
        }
    }
    for (const auto& marker : frame->markers()) {
        if (marker->hasPosition()) {
            const vector3<double> p = project(fromChunk, markerPoint(marker->position()));
            extent.add(p.x, p.y);
        }
    }

    const double w = double(size), h = double(size);
    double cx = 0, cy = 0, s = 0;
    if (!extent.empty()) {
        cx = (extent.minx + extent.maxx) / 2;
        cy = (extent.miny + extent.maxy) / 2;
        // Plane units per pixel, one value for both axes so that pixels are square; the larger
        // ratio wins so the whole extent fits. An extent of 1024 x 512 on 2048 pixels gives 0.5,
        // and the edges then lie 512 units from the centre on both axes.
        s = std::max((extent.maxx - extent.minx) / w, (extent.maxy - extent.miny) / h);
    }
    // Written as a negation so that NaN is caught as well as zero.
    if (!(s > 0) || !std::isfinite(s)) {
        // Nothing or a single point: a unit square keeps every scale derived from it finite.
        s = 1 / w;
    }
    left = cx - w * s / 2;
    right = cx + w * s / 2;
    top = cy + h * s / 2;
    bottom = cy - h * s / 2;
    const auto method = ProjectionMethod(crs.projectionMethod());
    // After the exchange left is larger than right and bottom larger than top, so code that takes
    // differences of the edges must accept either sign.
    if (referenced && crs.isProjected() &&
        (method == ProjectionMethod::TransverseMercatorSouthOrientated ||
         method == ProjectionMethod::Krovak)) {
        std::swap(left, right);
        std::swap(top, bottom);
    }
    imageWidth = size;
    imageHeight = size;
}

void ReportImages::collectStatistics(const std::shared_ptr<Frame>& frame,
                                     const ProgressCallback& progress) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    if (!cloud) {
        throw null_point_cloud();
    }
    ReprojectionStats stats;
    computePointCloudStatistics(cloud, stats, ProgressAdaptor(progress, 0, 20));
    reprojectionError = stats.rmsError;
    projectionCount = std::size_t(stats.count);

    // A cloud without points has no survey figures to estimate (the estimate refuses it): the
    // report then shows zeros instead of failing.
    const auto points = cloud->points();
    // First is the flying altitude, second the ground resolution used when the frame yields none.
    std::pair<double, double> figures{0, 0};
    if (points && !points->elements.empty()) {
        estimateSurveyFigures(frame, figures, ProgressAdaptor(progress, 20, 40));
    }
    // Reported even when the estimate was skipped, so progress reaches the same point for an empty
    // cloud.
    progress.setProgress(40);

    alignedCameraCount = frame->alignedCameraKeys().size();
    tiePointCount = points ? std::size_t(PointCloud::Points::validCount(*points)) : 0;
    cameraCount = chunk->cameraCount();

    coverageArea = 0;
    if (!elevation.empty() && elevation.width > 0 && elevation.height > 0) {
        std::size_t k = 0;
        for (std::size_t y = 0; y < elevation.height; ++y) {
            const float* row = elevation.row(y);
            for (std::size_t x = 0; x < elevation.width; ++x) {
                // Adds 1 for each pixel with data. The comparison is exact because kNoElevation is
                // a marker value, not a measured height.
                k += row[x * std::size_t(elevation.channels)] != kNoElevation;
            }
        }
        // Pixel count times the area of one pixel. With edges 100 units apart over 200 pixels on
        // both axes, a pixel covers 0.25, and 1000 pixels give 250. The absolute value is needed
        // because bottom minus top is normally negative.
        coverageArea = double(k) * std::fabs(((right - left) / double(elevation.width)) *
                                             ((bottom - top) / double(elevation.height)));
    }
    progress.setProgress(60);

    const ChunkTransform transform = chunk->frameBase()->transform();
    const bool referenced = transform.isComplete();
    groundResolution = 0;
    if (referenced) {
        // The frame's figure is multiplied by the chunk scale to bring it from chunk units to
        // world units.
        groundResolution = frame->resolution(ProgressAdaptor(progress, 60, 80)) * transform.scale();
    }
    // Reached for an unreferenced chunk, and for a referenced one whose resolution came out as 0.
    if (groundResolution == 0) {
        groundResolution = figures.second;
    }
    progress.setProgress(80);

    demResolution = 0;
    if (referenced) {
        // An elevation model's resolution is used as it stands, while the figure estimated from
        // the model is in chunk units and needs the scale.
        if (const auto dem = frame->elevation()) {
            demResolution = dem->resolution();
        } else {
            demResolution =
                frame->modelResolution(ProgressAdaptor(progress, 80, 100)) * transform.scale();
        }
    }
    progress.setProgress(100);
    // One point per elevation cell: a resolution of 0.5 gives a density of 4. The test keeps an
    // unknown resolution from dividing by zero.
    pointDensity = demResolution != 0 ? 1 / (demResolution * demResolution) : 0;
    flyingAltitude = figures.first;
}

void ReportImages::collectCameraErrors(const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const FrameBase& base = *chunk->frameBase();
    const ChunkTransform transform = base.transform();
    if (!transform.isComplete()) {
        return;
    }
    const CoordinateSystem crs = base.crs();
    const Matrix4x4 chunkMatrix = transform.matrix();
    for (const auto& camera : chunk->cameras()) {
        if (!camera->hasTransform(0)) {
            continue;
        }
        // Camera to world: the camera's own transform first, then the chunk matrix.
        const Matrix4x4 t = chunkMatrix * camera->transform(0);
        vector3<double> antenna;
        if (const auto sensor = camera->sensor()) {
            antenna = sensor->antenna().location;
        }
        // The chunk scale is removed from the rotation, so the antenna offset is turned into world
        // axes without being stretched.
        const Matrix3x3 r = unitColumns(t);
        // The translation sits in the fourth column of the row-major matrix, at indexes 3, 7 and
        // 11, and is divided by w like any projected point.
        const double w = t[15] != 0 ? t[15] : 1;
        const vector3<double> offset = r * antenna;
        const vector3<double> position{t[3] / w + offset.x, t[7] / w + offset.y,
                                       t[11] / w + offset.z};
        CameraLocationError e;
        e.label = camera->label();
        e.position = asArray(position);
        const CameraReference reference = camera->reference();
        // A position without an altitude has no 3D error to report.
        if (reference.hasLocation && reference.hasAltitude) {
            try {
                // Estimate and reference are both brought to world coordinates and subtracted
                // there; the rotation then turns the difference into east, north and up at the
                // estimate.
                const Matrix3x3 rl = unitColumns(crs.localframe(position));
                const vector3<double> ref = crs.unproject(reference.location);
                e.error = asArray(rl * vector3<double>{position.x - ref.x, position.y - ref.y,
                                                       position.z - ref.z});
                e.valid = true;
            } catch (const std::exception&) {
                // A disabled reference that cannot be converted must not stop the report, while a
                // failure of an enabled one is passed to the caller.
                if (reference.enabled) {
                    throw;
                }
                e.error = {};
                e.valid = false;
            }
            e.enabled = reference.enabled;
        }
        // Every aligned camera is listed, also one without a usable reference; its valid and
        // enabled flags then stay false.
        cameraErrors.push_back(std::move(e));
    }
}

void ReportImages::collectMarkerErrors(const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const FrameBase& base = *chunk->frameBase();
    const ChunkTransform transform = base.transform();
    if (!transform.isComplete()) {
        return;
    }
    const CoordinateSystem crs = base.crs();
    const Matrix4x4 chunkMatrix = transform.matrix();
    for (const auto& marker : frame->markers()) {
        if (!marker->hasPosition()) {
            continue;
        }
        const vector4<double> homogeneous = marker->position();
        // The divided point is used for the location error, while the homogeneous one is kept for
        // the reprojection below.
        const vector3<double> p = markerPoint(homogeneous);
        const vector3<double> world = transformPoint(chunkMatrix, p);
        MarkerError e;
        e.label = marker->base()->label();
        // Stored in chunk coordinates, unlike a camera's position, which is stored in world
        // coordinates.
        e.position = asArray(p);
        const MarkerReference reference = marker->base()->reference();
        // Only a location is required here; there is no altitude test as there is for cameras.
        if (reference.hasLocation) {
            try {
                const Matrix3x3 rl = unitColumns(crs.localframe(world));
                const vector3<double> ref = crs.unproject(reference.location);
                e.error = asArray(
                    rl * vector3<double>{world.x - ref.x, world.y - ref.y, world.z - ref.z});
                e.valid = true;
            } catch (const std::exception&) {
                if (reference.enabled) {
                    throw;
                }
                e.error = {};
                e.valid = false;
            }
            e.enabled = reference.enabled;
        }
        double sum = 0;
        std::uint32_t count = 0;
        for (const auto& [cameraKey, plane] : marker->projectionMap()) {
            const auto camera = frame->cameraByKey(cameraKey);
            // Skips projections whose camera is not in the frame or is not aligned in that plane,
            // so they count in neither the sum nor the number.
            if (!camera || !camera->base()->hasTransform(plane)) {
                continue;
            }
            const MarkerProjection m = marker->projectionByKey(cameraKey, plane);
            const vector2<double> d =
                camera->base()->error(homogeneous, vector2<double>{m.coord.x, m.coord.y}, plane);
            sum += d.x * d.x + d.y * d.y;
            ++count;
        }
        e.projectionCount = count;
        // Root mean square of the residual lengths: residuals (3, 4) and (0, 5) sum to 50, halved
        // to 25, giving 5 pixels.
        e.reprojectionError = count > 0 ? std::sqrt(sum / count) : 0;
        // Overrides a location error computed above: a marker that no aligned camera measures is
        // not reported as valid.
        if (count == 0) {
            e.valid = false;
        }
        markerErrors.push_back(std::move(e));
    }
}

void ReportImages::collectScalebarErrors(const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const ChunkTransform transform = chunk->frameBase()->transform();
    // A length does not change with rotation or translation, so the scale alone is enough here.
    if (!transform.hasScale) {
        return;
    }
    // Finds one end of a bar in chunk coordinates, trying the marker first and the camera second.
    // False means neither has a position, and the bar is then left out.
    const auto end = [](const std::shared_ptr<Marker>& marker,
                        const std::shared_ptr<Camera>& camera, vector3<double>& out) {
        if (marker && marker->hasPosition()) {
            out = markerPoint(marker->position());
            return true;
        }
        if (camera && camera->base()->hasTransform(0)) {
            out = camera->base()->center(0);
            return true;
        }
        return false;
    };
    for (const auto& bar : frame->scalebars()) {
        vector3<double> a, b;
        if (!end(bar->point0Marker(), bar->point0Camera(), a) ||
            !end(bar->point1Marker(), bar->point1Camera(), b)) {
            continue;
        }
        ScalebarError e;
        e.label = bar->base()->label();
        const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
        // Measured in chunk units and then scaled: ends (3, 4, 0) apart are 5 units, or 10 with a
        // scale of 2.
        e.distance = std::sqrt(dx * dx + dy * dy + dz * dz) * transform.scale();
        const ScalebarReference reference = bar->base()->reference();
        if (reference.hasDistance) {
            // Positive when the estimated bar is longer than its reference. A bar without a
            // reference length is still listed with its distance.
            e.error = e.distance - reference.distance;
            e.valid = true;
            e.enabled = reference.enabled;
        }
        scalebarErrors.push_back(std::move(e));
    }
}

double quadArea(const std::array<double, 2>& a, const std::array<double, 2>& b,
                const std::array<double, 2>& c, const std::array<double, 2>& d) {
    const auto cross = [](const std::array<double, 2>& p, const std::array<double, 2>& q,
                          const std::array<double, 2>& o) {
        return (p[0] - o[0]) * (q[1] - o[1]) - (p[1] - o[1]) * (q[0] - o[0]);
    };
    // Triangles a, b, c and a, c, d share the diagonal a-c, so the corners must be given in order
    // around the outline. Absolute values make either direction work; a unit square gives 0.5 +
    // 0.5.
    return std::fabs(cross(b, c, a)) / 2 + std::fabs(cross(d, a, c)) / 2;
}

namespace {

std::array<std::array<double, 2>, 8> boxCorners(const Box3& box, const Matrix4x4& m) {
    std::array<std::array<double, 2>, 8> out{};
    for (int k = 0; k < 8; ++k) {
        // Each bit of k picks the minimum or maximum on one axis. For k = 5, bits 0 and 2 are set,
        // which takes maximum x, minimum y and maximum z.
        const vector3<double> p{box[(k & 1) ? 3 : 0], box[(k & 2) ? 4 : 1], box[(k & 4) ? 5 : 2]};
        const vector3<double> q = project(m, p);
        out[std::size_t(k)] = {q.x, q.y};
    }
    return out;
}

}  // namespace

bool boxIntersectsView(const Box3& box, const Matrix4x4& m, const std::array<double, 4>& rect) {
    // Compares the upright bounding rectangle of the projected corners, not the exact outline, so
    // a turned box near a corner of the view can pass without touching it. The rect must hold its
    // smaller coordinates first.
    double x0 = kHuge, y0 = kHuge, x1 = -kHuge, y1 = -kHuge;
    for (const auto& c : boxCorners(box, m)) {
        x0 = std::min(x0, c[0]);
        x1 = std::max(x1, c[0]);
        y0 = std::min(y0, c[1]);
        y1 = std::max(y1, c[1]);
    }
    return x0 <= rect[2] && x1 >= rect[0] && y0 <= rect[3] && y1 >= rect[1];
}

double projectedBoxArea(const Box3& box, const Matrix4x4& m, std::size_t width, std::size_t height,
                        const std::array<double, 4>& rect) {
    const double rw = rect[2] - rect[0], rh = rect[3] - rect[1];
    if (rw == 0 || rh == 0) {
        return 0;  // no pixel grid over an empty rectangle
    }
    auto c = boxCorners(box, m);
    for (auto& p : c) {
        // Plane to pixel coordinates. A rect running backwards only flips signs, which the
        // absolute values in quadArea remove.
        p = {(p[0] - rect[0]) * double(width) / rw, (p[1] - rect[1]) * double(height) / rh};
    }
    // Corner k has x from bit 0, y from bit 1, z from bit 2.
    const double area = quadArea(c[0], c[1], c[3], c[2]) + quadArea(c[4], c[5], c[7], c[6]) +
                        quadArea(c[0], c[1], c[5], c[4]) + quadArea(c[2], c[3], c[7], c[6]) +
                        quadArea(c[0], c[2], c[6], c[4]) + quadArea(c[1], c[3], c[7], c[5]);
    // A line of sight through a convex box enters by one face and leaves by another, so the six
    // projected faces cover the silhouette twice. Seen straight from above, a box of 10 x 20
    // pixels has top and bottom of 200 each and sides of 0; half of 400 is 200.
    return area / 2;
}

}  // namespace orb
