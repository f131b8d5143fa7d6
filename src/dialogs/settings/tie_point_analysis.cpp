/*
 * Rates the tie points of a chunk by one criterion and selects those beyond a level. For each
 * frame, analyzeFrame walks the projections plane by plane, gathers sums per point in a Scratch,
 * and then appends one value and one count per point to the analysis. applyTiePointSelection pairs
 * values with points by a running index alone, so the frames and their points must be the same, in
 * the same order, as when analyzeTiePoints ran. The two threshold functions convert between a
 * level and a value on the range the analysis left.
 */
#include "dialogs/settings/tie_point_analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/matrix.h"
#include "numeric/linear_algebra.h"

namespace orb {

namespace {

// Per-point scratch of one frame.
struct Scratch {
    std::vector<double> sum;  // largest squared error, or the sum of sizes
    std::vector<int> count;
    std::vector<std::array<double, 9>> normal;  // criterion 1: sum of A^T A
};

// Adds one projection of point `i` at chunk position `p` to the scratch.
void addProjection(TiePointCriterion criterion, const CameraBase& camera, int plane,
                   const Matrix4x4& toCamera, const Matrix3x3& rotation,
                   const Calibration& calibration, const PointCloud::Point& point,
                   const PointCloud::Projection& projection, std::size_t i, Scratch& s) {
    switch (criterion) {
        case TiePointCriterion::ReprojectionError: {
            const vector4<double> p(point.coord[0], point.coord[1], point.coord[2], point.coord[3]);
            const vector2<double> e =
                camera.error(p, vector2<double>(projection.coord[0], projection.coord[1]), plane);
            double q = e.x * e.x + e.y * e.y;
            // Dividing the square by the squared size scales the error itself by the size: an
            // error of (3, 4) at size 2 gives 25 / 4 = 6.25, whose root, taken once per point in
            // analyzeFrame, is 2.5.
            if (projection.size != 0) {
                q /= double(projection.size) * double(projection.size);
            }
            // The order of the arguments matters: std::max returns its first when the comparison
            // fails, so an error that is not a number leaves the largest one so far in place.
            s.sum[i] = std::max(s.sum[i], q);
            break;
        }
        case TiePointCriterion::ReconstructionUncertainty: {
            double h[4];
            for (int r = 0; r < 4; ++r) {
                // The fourth column is added unscaled, which takes the point as having w = 1. For
                // w = 0 the sum built from this is ignored, as uncertaintyOf then returns 1.
                h[r] = toCamera(r, 0) * point.coord[0] + toCamera(r, 1) * point.coord[1] +
                       toCamera(r, 2) * point.coord[2] + toCamera(r, 3);
            }
            const vector3<double> c(h[0] / h[3], h[1] / h[3], h[2] / h[3]);
            double d[6];
            calibration.projectDerivatives(d, c, vector2<double>(0, 0));
            // J is 2x3 with J[r][j] = d[2 j + r]; A = J R^T; the normal sum gets A^T A.
            double a[2][3];
            for (int r = 0; r < 2; ++r) {
                for (int k = 0; k < 3; ++k) {
                    // The derivatives come per camera axis; multiplying by the transposed rotation
                    // turns them into derivatives per chunk axis. Only in that shared frame can
                    // the contributions of differently oriented cameras be added up.
                    a[r][k] = d[r] * rotation(k, 0) + d[2 + r] * rotation(k, 1) +
                              d[4 + r] * rotation(k, 2);
                }
            }
            std::array<double, 9>& m = s.normal[i];
            for (int u = 0; u < 3; ++u) {
                for (int v = 0; v < 3; ++v) {
                    // One projection adds a matrix of rank two at most, since it says nothing
                    // about depth along its ray. A point needs projections from different
                    // directions before the smallest singular value rises clearly above 0.
                    m[3 * u + v] += a[0][u] * a[0][v] + a[1][u] * a[1][v];
                }
            }
            break;
        }
        case TiePointCriterion::ImageCount:
            s.count[i] += 1;
            break;
        case TiePointCriterion::ProjectionAccuracy:
            s.sum[i] += projection.size;
            s.count[i] += 1;
            break;
    }
}

// The singular values of the normal matrix go as the inverse squares of the semi-axes of the
// uncertainty, so the ratio of their roots is the ratio of the axes: 400 and 4 give 20 / 2 = 10.
double uncertaintyOf(std::array<double, 9> m, float w) {
    double values[3];
    svd(m.data(), 3, 3, 3, values, nullptr, 3, nullptr, 3, nullptr);
    const double largest = std::sqrt(std::max(0.0, values[0]));
    const double smallest = std::sqrt(std::max(0.0, values[2]));
    double v = largest / smallest;  // 0/0 stays not a number: never selected
    // A positive value over 0 is infinity and ends up at the cap, while a value that is not a
    // number fails the comparison and passes through.
    if (v > kMaxReconstructionUncertainty) {
        v = kMaxReconstructionUncertainty;
    }
    return w == 0 ? 1.0 : v;
}

// Analyses one frame's cloud into `out`; progress from `from` to `to` percent.
void analyzeFrame(const Frame& frame, PointCloud& cloud, const PointCloud::Points& points,
                  TiePointCriterion criterion, double from, double to,
                  const ProgressCallback& progress, TiePointAnalysis& out) {
    const std::size_t n = points.elements.size();
    Scratch s;
    s.sum.assign(n, 0.0);
    s.count.assign(n, 0);
    if (criterion == TiePointCriterion::ReconstructionUncertainty) {
        s.normal.assign(n, std::array<double, 9>{});
    }
    const PointCloud::ProjectionKeys keys = cloud.projectionKeys();
    std::size_t processed = 0;
    for (const auto& [key, plane] : keys) {
        // Checked before the skips below, so a cancel is noticed even in a run of planes that
        // contribute nothing.
        progress.checkAborted();
        const std::shared_ptr<Camera> frameCamera = frame.cameraByKey(key);
        if (!frameCamera || !frameCamera->base() || !frameCamera->base()->hasTransform(plane)) {
            continue;
        }
        const CameraBase& camera = *frameCamera->base();
        const std::shared_ptr<PointCloud::Projections> projections = cloud.projections(key, plane);
        if (!projections) {
            continue;
        }
        Matrix4x4 toCamera;
        Matrix3x3 rotation;
        Calibration calibration;
        if (criterion == TiePointCriterion::ReconstructionUncertainty) {
            // `t` leads from the camera to the chunk, hence the inverse for bringing points into
            // the camera. This is done once per plane, and only for the criterion that uses it.
            const Matrix4x4 t = camera.transform(plane);
            toCamera = inverse(t);
            rotation = rotationPart(t);
            calibration = camera.calibration(plane);
        }
        // One forward merge of two track-ordered lists.
        std::size_t cursor = 0;
        // Both lists must ascend by track_id, as the cursor never steps back. It also stays put
        // after a match, so repeated projections of a track all count: with points 2, 5, 9 and
        // projections 5, 5, 7, point 5 gets two, and 7 stops at 9 and is dropped.
        for (const PointCloud::Projection& projection : projections->elements) {
            while (cursor < n && points.elements[cursor].track_id < projection.track_id) {
                ++cursor;
            }
            if (cursor == n || points.elements[cursor].track_id != projection.track_id ||
                !points.elements[cursor].valid()) {
                continue;
            }
            addProjection(criterion, camera, plane, toCamera, rotation, calibration,
                          points.elements[cursor], projection, cursor, s);
        }
        // Skipped planes are not counted, so a frame may finish short of `to`; the next frame
        // starts from its own share regardless.
        ++processed;
        progress.setProgress(from + double(processed) / double(keys.size()) * (to - from));
    }
    // Each point gets an entry, even an invalid one or one without projections; leaving one out
    // would shift the index of all later points.
    for (std::size_t i = 0; i < n; ++i) {
        double v = 0;
        switch (criterion) {
            case TiePointCriterion::ReprojectionError:
                v = std::sqrt(s.sum[i]);
                break;
            case TiePointCriterion::ReconstructionUncertainty:
                v = uncertaintyOf(s.normal[i], points.elements[i].coord[3]);
                break;
            case TiePointCriterion::ImageCount:
                break;
            case TiePointCriterion::ProjectionAccuracy:
                v = s.count[i] != 0 ? s.sum[i] / s.count[i] : 0;
                break;
        }
        // While frames are analysed, thresholdTo holds the largest value so far; OrderEnds moves
        // it to thresholdFrom at the end.
        if (v > out.thresholdTo) {
            out.thresholdTo = v;  // a missing number leaves it
        }
        out.countTo = std::max(out.countTo, s.count[i]);
        out.pointValues.push_back(v);
        out.pointImageCounts.push_back(s.count[i]);
    }
}

}  // namespace

void analyzeTiePoints(const std::shared_ptr<Chunk>& chunk, TiePointCriterion criterion,
                      const ProgressCallback& progress, TiePointAnalysis& out) {
    out = TiePointAnalysis();
    if (!chunk) {
        return;
    }
    progress.setStatus("Analyzing point cloud...");
    // The ends are ordered whatever happens: a partial analysis must not run levels backwards.
    struct OrderEnds {
        TiePointAnalysis& analysis;
        TiePointCriterion criterion;
        ~OrderEnds() {
            // thresholdFrom is still 0 here, so a largest value of 4.2 turns the ends from 0 and
            // 4.2 into 4.2 and 0.
            if (criterion != TiePointCriterion::ImageCount) {
                std::swap(analysis.thresholdFrom, analysis.thresholdTo);
            }
        }
    } orderEnds{out, criterion};
    const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
    // With four frames each gets 25 percent, and the third runs from 50 to 75.
    const double share = frames.empty() ? 0 : 100.0 / double(frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const std::shared_ptr<PointCloud> cloud = frames[f]->pointCloud();
        const std::shared_ptr<PointCloud::Points> points = cloud ? cloud->points() : nullptr;
        if (!points) {
            continue;
        }
        analyzeFrame(*frames[f], *cloud, *points, criterion, share * double(f),
                     share * double(f + 1), progress, out);
    }
}

double thresholdAtLevel(const TiePointAnalysis& a, int level) {
    if (level <= 0) {
        return a.thresholdFrom;
    }
    if (level >= 100) {
        return a.thresholdTo;
    }
    // With ends 8 and 0, level 25 gives 8 - 8 * 25 / 100 = 6. The outer levels return the ends
    // themselves, free of rounding, so at level 0 no value exceeds the threshold.
    return a.thresholdFrom + (a.thresholdTo - a.thresholdFrom) * level / 100.0;
}

int levelOfThreshold(const TiePointAnalysis& a, double value) {
    if (a.thresholdTo == a.thresholdFrom) {
        return 0;
    }
    const double level = (value - a.thresholdFrom) * 100.0 / (a.thresholdTo - a.thresholdFrom);
    // Written as a negation so that a level that is not a number also gives 0 and never reaches
    // the cast to int, which would be undefined.
    if (!(level > 0)) {
        return 0;
    }
    // With ends 8 and 0, the value 5 lies at 37.5 and gives 37, whose threshold is 5.04.
    return level >= 100 ? 100 : int(level);
}

void applyTiePointSelection(const std::shared_ptr<Chunk>& chunk, const TiePointAnalysis& a,
                            TiePointCriterion criterion, int level) {
    if (!chunk) {
        return;
    }
    const double threshold = thresholdAtLevel(a, level);
    std::size_t base = 0;
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
        if (!cloud) {
            continue;
        }
        if (const std::shared_ptr<PointCloud::Points> points = cloud->points()) {
            for (std::size_t j = 0; j < points->elements.size(); ++j) {
                PointCloud::Point& p = points->elements[j];
                if (!p.valid()) {
                    continue;
                }
                const std::size_t index = base + j;
                // The bounds checks leave points unselected that a cancelled analysis never
                // reached. A value that is not a number is not greater than any threshold, and a
                // point with no counted projection has count 0, so by image count it is selected
                // from level 0 up.
                const bool selected =
                    criterion == TiePointCriterion::ImageCount
                        ? index < a.pointImageCounts.size() && level >= a.pointImageCounts[index]
                        : index < a.pointValues.size() && a.pointValues[index] > threshold;
                p.flags = selected ? p.flags | PointCloud::Point::kSelected
                                   : p.flags & ~PointCloud::Point::kSelected;
            }
            // Counts invalid points too, exactly as analyzeFrame stored them: after a first frame
            // of 100 points, point 5 of the second reads entry 105.
            base += points->elements.size();
        }
        // Comes after the loop over the points, once all flags of this cloud are final.
        cloud->updateSelection();
    }
}

void clearTiePointSelection(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) {
        return;
    }
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud()) {
            cloud->clearSelection();
        }
    }
}

}  // namespace orb
