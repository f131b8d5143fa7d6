/*
 * Measures how well tie points fit their cameras and how far the cameras stand from them, by
 * matching projection lists to the point array on track id. Both the error and the distance paths
 * walk the two sorted sequences with a forward-only cursor, made anew for each projection list.
 * Per-plane error figures are root mean squares, which the cloud-wide function turns back into
 * sums before it combines them. The two estimating functions share their input checks and take one
 * median distance per camera plane, so a plane with many points weighs no more than one with few.
 */
#include "ortho/survey_statistics.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/exceptions.h"
#include "foundation/matrix.h"

namespace orb {

namespace {

// Forward search over points sorted by track id: strides over long runs of points without
// projections, then single steps; never moves back, so one pass serves a whole plane.
class TrackCursor {
  public:
    // Strides are tried once per search in the given order, so they should run from large to
    // small. They affect only speed, since the single steps in find() finish the search whatever
    // the list holds. The points are held by reference and must outlive the cursor.
    TrackCursor(const PointCloudElements<PointCloud::Point>& points,
                std::initializer_list<size_t> strides)
        : points_(points), strides_(strides.begin(), strides.end()) {}

    // The valid point of the track, or null.
    const PointCloud::Point* find(std::uint32_t track) {
        // Tracks must be asked for in non-decreasing order: a track below the cursor's position is
        // no longer found. A repeated track is found again, because a match does not advance the
        // cursor.
        const size_t n = points_.size();
        for (const size_t stride : strides_) {
            // A jump is taken only if its landing point is still below the track, so the match
            // cannot be overshot. With ids equal to indices and strides 101 and 11, track 250 is
            // reached from 0 through 101, 202, 213, 224, 235, 246 and then four single steps.
            while (pos_ + stride < n && points_[pos_ + stride].track_id < track) {
                pos_ += stride;
            }
        }
        while (pos_ < n && points_[pos_].track_id < track) {
            ++pos_;
        }
        // When the track is absent the cursor rests on the first larger id, or at the end, ready
        // for the next search.
        if (pos_ < n && points_[pos_].track_id == track && points_[pos_].valid()) {
            return &points_[pos_];
        }
        return nullptr;
    }

  private:
    const PointCloudElements<PointCloud::Point>& points_;
    std::vector<size_t> strides_;
    size_t pos_ = 0;
};

// The median distance (the upper middle one) from squared distances, by partial selection.
double medianDistance(std::vector<double>& squared) {
    // Needs at least one value, as the middle element is dereferenced; callers skip empty lists
    // first. Squares sort in the same order as distances, so a single root at the end is enough.
    // The vector is left reordered.
    const auto middle = squared.begin() + static_cast<std::ptrdiff_t>(squared.size() / 2);
    std::nth_element(squared.begin(), middle, squared.end());
    return std::sqrt(*middle);
}

// The squared distances from `centre` to the usable finite points of the projections.
void collectDistances(const PointCloud::Projections& projections,
                      const PointCloudElements<PointCloud::Point>& points,
                      const vector3<double>& centre, std::vector<double>& squared) {
    // Clearing keeps the capacity, so one buffer serves every camera without carrying over the
    // previous camera's values.
    squared.clear();
    TrackCursor cursor(points, {101, 11});
    for (const PointCloud::Projection& p : projections.elements) {
        const PointCloud::Point* point = cursor.find(p.track_id);
        if (point == nullptr || point->coord[3] == 0) {
            continue;
        }
        const double dx = point->coord[0] - centre.x;
        const double dy = point->coord[1] - centre.y;
        const double dz = point->coord[2] - centre.z;
        squared.push_back(dx * dx + dy * dy + dz * dz);
    }
}

// The frame's chunk, tie points and their points, checked.
struct SurveyInputs {
    // Shared ownership keeps the points alive while cursors refer to their elements.
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<PointCloud> cloud;
    std::shared_ptr<PointCloud::Points> points;
};

SurveyInputs surveyInputs(const std::shared_ptr<Frame>& frame) {
    if (!frame) {
        throw null_frame();
    }
    SurveyInputs in;
    in.chunk = frame->chunk();
    if (!in.chunk) {
        throw null_chunk();
    }
    in.cloud = frame->pointCloud<PointCloud>();
    if (!in.cloud) {
        throw null_point_cloud();
    }
    in.points = in.cloud->points();
    // A missing buffer and an empty one end in the same error.
    if (!in.points || in.points->elements.empty()) {
        throw std::runtime_error("Null points buffer");
    }
    return in;
}

}  // namespace

void computeReprojectionErrors(const std::shared_ptr<PointCloud>& cloud,
                               const std::shared_ptr<Camera>& camera, ReprojectionStats& stats,
                               int plane) {
    // Reset before any check, so each early return leaves zeros and not the caller's old figures.
    stats = ReprojectionStats();
    if (!cloud || !camera || !camera->base() || !camera->base()->hasTransform(plane)) {
        return;
    }
    const CameraBase& base = *camera->base();
    // The camera transform places the camera among the points; its inverse brings points into the
    // camera's own axes, where the calibration projects them.
    const Matrix4x4 m = inverse(base.transform(plane));
    const Calibration calibration = base.calibration(plane);
    const std::shared_ptr<PointCloud::Projections> projections =
        cloud->projections(camera->key, plane);
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    if (!projections || !points) {
        return;
    }
    double maxE = 0, sumE = 0, maxN = 0, sumN = 0, sumSize = 0;
    TrackCursor cursor(points->elements, {10001, 1001, 101, 11});
    for (const PointCloud::Projection& p : projections->elements) {
        const PointCloud::Point* point = cursor.find(p.track_id);
        if (point == nullptr) {
            continue;
        }
        const double x = point->coord[0], y = point->coord[1], z = point->coord[2];
        const double w = point->coord[3];
        vector3<double> c;
        if (w != 0) {
            const double h = m(3, 0) * x + m(3, 1) * y + m(3, 2) * z + m(3, 3) * w;
            c = {(m(0, 0) * x + m(0, 1) * y + m(0, 2) * z + m(0, 3) * w) / h,
                 (m(1, 0) * x + m(1, 1) * y + m(1, 2) * z + m(1, 3) * w) / h,
                 (m(2, 0) * x + m(2, 1) * y + m(2, 2) * z + m(2, 3) * w) / h};
        } else {
            // With w = 0 the translation column drops out, so the camera's position has no effect
            // and only the rotated direction counts. There is no division by the fourth
            // coordinate, which would be 0 under an affine transform.
            c = {m(0, 0) * x + m(0, 1) * y + m(0, 2) * z, m(1, 0) * x + m(1, 1) * y + m(1, 2) * z,
                 m(2, 0) * x + m(2, 1) * y + m(2, 2) * z};
        }
        // The result is used directly as the residual from the measured position, so nothing is
        // subtracted here.
        const vector2<double> r = calibration.projectBounded(c, {p.coord[0], p.coord[1]});
        const double e = r.x * r.x + r.y * r.y;
        const double s = p.size;
        // The error is still squared, so the size is squared too: a residual of (3, 4) with size 2
        // gives e = 25 and n = 6.25, that is 2.5 after the root.
        const double n = s != 0 ? e / (s * s) : e;
        maxE = std::max(maxE, e);
        sumE += e;
        maxN = std::max(maxN, n);
        sumN += n;
        sumSize += s;
        ++stats.count;
    }
    // Sums and maxima stay squared until here; the guard also avoids dividing by zero.
    if (stats.count > 0) {
        const double count = static_cast<double>(stats.count);
        stats.rmsError = std::sqrt(sumE / count);
        stats.rmsNormalizedError = std::sqrt(sumN / count);
        stats.maxError = std::sqrt(maxE);
        stats.maxNormalizedError = std::sqrt(maxN);
        stats.meanKeyPointSize = sumSize / count;
    }
}

void computePointCloudStatistics(const std::shared_ptr<PointCloud>& cloud, ReprojectionStats& stats,
                                 const ProgressCallback& progress) {
    stats = ReprojectionStats();
    if (!cloud) {
        throw null_point_cloud();
    }
    const std::shared_ptr<Frame> frame = cloud->frame();
    if (!frame) {
        throw null_frame();
    }
    const PointCloud::ProjectionKeys keys = cloud->projectionKeys();
    double sumE = 0, sumN = 0, sumSize = 0;
    std::size_t i = 0;
    for (const PointCloud::ProjectionKey& key : keys) {
        const std::shared_ptr<Camera> camera = frame->cameraByKey(key.first);
        if (camera) {
            ReprojectionStats r;
            computeReprojectionErrors(cloud, camera, r, key.second);
            stats.maxError = std::max(stats.maxError, r.maxError);
            stats.maxNormalizedError = std::max(stats.maxNormalizedError, r.maxNormalizedError);
            stats.count += r.count;
            const double n = static_cast<double>(r.count);
            // Count times squared RMS restores the plane's sum of squared errors. Ten projections
            // with RMS 1 and thirty with RMS 2 give (10 + 120) / 40 = 3.25, whose root is the
            // joint RMS; averaging the two RMS values would be wrong.
            sumE += n * r.rmsError * r.rmsError;
            sumN += n * r.rmsNormalizedError * r.rmsNormalizedError;
            sumSize += n * r.meanKeyPointSize;
            progress.setProgress(static_cast<double>(i) * 100 / static_cast<double>(keys.size()));
        }
        // Advances for keys without a camera too, so progress stays in step with the key list.
        ++i;
    }
    if (stats.count > 0) {
        const double count = static_cast<double>(stats.count);
        stats.rmsError = std::sqrt(sumE / count);
        stats.rmsNormalizedError = std::sqrt(sumN / count);
        stats.meanKeyPointSize = sumSize / count;
    }
}

void estimateSurveyFigures(const std::shared_ptr<Frame>& frame, std::pair<double, double>& figures,
                           const ProgressCallback& progress) {
    const SurveyInputs in = surveyInputs(frame);
    // Set after the input checks, so a throw from them leaves the caller's pair untouched.
    figures = {0, 0};
    const PointCloud::ProjectionKeys keys = in.cloud->projectionKeys();
    if (keys.empty()) {
        return;
    }
    const double scale = in.chunk->frameBase()->transform().scale();
    double distances = 0, resolutions = 0;
    std::size_t counted = 0, i = 0;
    std::vector<double> squared;
    for (const PointCloud::ProjectionKey& key : keys) {
        // Reports the range from 20 up to, but not including, 40: four keys give 20, 25, 30 and
        // 35.
        progress.setProgress(20 + 20 * static_cast<double>(i++) / static_cast<double>(keys.size()));
        const std::shared_ptr<PointCloud::Projections> projections =
            in.cloud->projections(key.first, key.second);
        const std::shared_ptr<Camera> camera = frame->cameraByKey(key.first);
        if (!projections || !camera || !camera->base() ||
            !camera->base()->hasTransform(key.second)) {
            continue;
        }
        squared.reserve(projections->elements.size());
        collectDistances(*projections, in.points->elements, camera->base()->center(key.second),
                         squared);
        if (squared.empty()) {
            continue;
        }
        const double d = medianDistance(squared) * scale;
        distances += d;
        // Distance and angular resolution are multiplied per plane before averaging, which matters
        // when focal lengths differ. A median of 3 at scale 2 gives 6, and with f = 500 a
        // resolution of 0.012.
        resolutions += d * camera->base()->calibration(key.second).angularResolution();
        ++counted;
    }
    if (counted > 0) {
        figures = {distances / static_cast<double>(counted),
                   resolutions / static_cast<double>(counted)};
    }
}

double estimateGroundResolution(const std::shared_ptr<Frame>& frame,
                                const ProgressCallback& progress) {
    const SurveyInputs in = surveyInputs(frame);
    const double scale = in.chunk->frameBase()->transform().scale();
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    double sum = 0;
    std::size_t counted = 0;
    std::vector<double> squared;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const std::shared_ptr<Camera>& camera = cameras[i];
        // The base is tested before it is used, and the transform before the centre is asked for.
        // Cameras rejected here neither enter the mean nor report progress.
        if (!camera || !camera->base() || !camera->base()->hasTransform(0) ||
            !camera->base()->hasPlane(0) || !in.cloud->hasProjectionsOfCamera(*camera, 0)) {
            continue;
        }
        const std::shared_ptr<PointCloud::Projections> projections =
            in.cloud->projectionsOfCamera(*camera, 0);
        if (!projections) {
            continue;
        }
        squared.reserve(projections->elements.size());
        collectDistances(*projections, in.points->elements, camera->base()->center(0), squared);
        if (squared.empty()) {
            continue;
        }
        sum += medianDistance(squared) * scale * camera->base()->calibration(0).angularResolution();
        ++counted;
        progress.setProgress(static_cast<double>(i) * 100 / static_cast<double>(cameras.size()));
    }
    // Divides by the cameras that contributed a median, not by all cameras of the frame.
    return counted > 0 ? sum / static_cast<double>(counted) : 0;
}

}  // namespace orb
