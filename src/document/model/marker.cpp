/*
 * Stores a marker's pixel positions per camera and plane and turns them into a position in chunk
 * coordinates. Position queries end in estimateMarkerPosition, which collects the usable
 * observations, counts independent views and then picks triangulation with refinement, the
 * reference location, or a bare direction. MarkerFit does the least-squares step for the first
 * two. The projection map is shared between threads under mutex_, and the writers release it
 * before they flag the frame or notify the base.
 */
#include "document/model/marker.h"

#include <cmath>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/internal/unit_vector.h"
#include "numeric/linear_algebra.h"
#include "numeric/triangulation.h"

namespace orb {

namespace {

// Weight of the pull towards the reference point: fixes the depth along a single ray only.
constexpr double kPriorWeight = 1e-10;
// Rejected steps and failed factorisations use up tries too, so a fit may accept fewer than ten
// steps.
constexpr int kFitIterations = 10;

// One measured pixel on one camera plane. The shared pointer keeps the camera base alive while the
// fit uses it.
struct Observation {
    std::shared_ptr<CameraBase> camera;
    int plane;
    vector2<double> pixel;
};

// Observations on cameras that exist in the frame, are aligned for the plane and whose sensor has
// the plane; and the number of independent views among them (a station counts once).
std::vector<Observation> usableObservations(const Marker& marker, std::size_t& views) {
    std::vector<Observation> out;
    // Sets, so a camera seen on planes 0 and 1 yields two observations but one view.
    KeySet stations;
    KeySet cameras;
    views = 0;
    auto frame = marker.frame();
    if (!frame) {
        return out;
    }
    // Iterates over a copy of the keys. The marker's mutex is free again by then, which lets
    // projectionByKey lock it inside the loop.
    for (const auto& [camKey, plane] : marker.projectionMap()) {
        auto cam = frame->cameraByKey(camKey);
        if (!cam || !cam->base()->hasTransform(plane) || !cam->base()->hasPlane(plane)) {
            continue;
        }
        const MarkerProjection p = marker.projectionByKey(camKey, plane);
        out.push_back({cam->base(), plane, vector2<double>(p.coord)});
        auto group = cam->base()->group();
        if (group && group->type() == CameraGroup::Station) {
            stations.insert(group->key);
        } else {
            cameras.insert(camKey);
        }
    }
    // Two cameras of one station plus one free camera give 1 + 1 = 2 views from three
    // observations. Separate sets keep a group key from being merged with an equal camera key.
    views = stations.size() + cameras.size();
    return out;
}

// The least-squares fit of one point to its observations, with an optional weak prior.
struct MarkerFit {
    // Camera data unpacked once per observation, so that the iterations need no further transform
    // inversions. A point x of the chunk becomes R * (x - o) in the camera.
    struct CameraRecord {
        Matrix3x3 R;  // chunk to camera rotation (unit columns)
        vector3<double> o;
        Calibration calibration;
    };
    std::vector<CameraRecord> cameras;
    std::vector<vector2<double>> pixels;  // observation i belongs to camera record i
    vector3<double> prior;
    bool usePrior = false;
    double w = 1;

    // Sum of squared residuals, the quantity solve compares between steps. It must use the same
    // terms and weights as normalEquations. With the prior on, a distance of 1 from it adds only
    // 1e-20, far below any visible pixel error.
    double cost(const vector3<double>& x) const {
        double e = 0;
        if (usePrior) {
            const vector3<double> d = (x - prior) * kPriorWeight;
            e += d.norm2();
        }
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            const vector3<double> l = cameras[i].R * (x - cameras[i].o);
            const vector2<double> r = cameras[i].calibration.projectBounded(l, pixels[i]);
            e += (w * r.x) * (w * r.x) + (w * r.y) * (w * r.y);
        }
        return e;
    }

    // Gauss-Newton system at x: H is the sum of J^T J and g is minus J^T r, so the solution of H *
    // delta = g is a step to add to x.
    void normalEquations(const vector3<double>& x, double H[9], double g[3]) const {
        for (int i = 0; i < 9; ++i) {
            H[i] = 0;
        }
        g[0] = g[1] = g[2] = 0;
        if (usePrior) {
            const double w2 = kPriorWeight * kPriorWeight;
            for (int i = 0; i < 3; ++i) {
                // Indices 0, 4 and 8 are the diagonal of the row-major 3x3 matrix.
                H[4 * i] += w2;
                g[i] -= w2 * (x[i] - prior[i]);
            }
        }
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            const CameraRecord& c = cameras[i];
            const vector3<double> l = c.R * (x - c.o);
            const vector2<double> r = c.calibration.projectBounded(l, pixels[i]);
            double d[6];
            c.calibration.projectDerivatives(d, l, pixels[i]);
            double J[2][3];
            for (int row = 0; row < 2; ++row) {
                for (int k = 0; k < 3; ++k) {
                    double s = 0;
                    for (int m = 0; m < 3; ++m) {
                        // Chain rule from camera to chunk axes. The derivatives are stored in
                        // pairs per camera axis: d[2 * m + row] belongs to pixel coordinate row
                        // and axis m, so d[3] is y against the second axis.
                        s += d[2 * m + row] * c.R(m, k);
                    }
                    J[row][k] = w * s;
                }
            }
            const double wr[2] = {w * r.x, w * r.y};
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) {
                    H[3 * a + b] += J[0][a] * J[0][b] + J[1][a] * J[1][b];
                }
                g[a] -= J[0][a] * wr[0] + J[1][a] * wr[1];
            }
        }
    }

    // Levenberg-Marquardt with multiplicative damping, at most kFitIterations tries.
    vector3<double> solve(vector3<double> x) const {
        double e = cost(x);
        // Small damping starts close to a plain Gauss-Newton step; it drops tenfold after a
        // success and grows tenfold after a failure.
        double lambda = 0.001;
        int k = 0;
        double H[9];
        double g[3];
        normalEquations(x, H, g);
        while (k < kFitIterations) {
            // Damping goes into a copy, because H is needed undamped again when the step is
            // rejected.
            double A[9];
            for (int i = 0; i < 9; ++i) {
                A[i] = H[i];
            }
            for (int i = 0; i < 3; ++i) {
                A[4 * i] *= 1 + lambda;
            }
            double b[3] = {g[0], g[1], g[2]};
            double delta[3];
            // Counted before the solve, so a failing factorisation also ends the loop. A zero
            // diagonal entry stays zero under multiplicative damping, however large lambda gets.
            ++k;
            if (!choleskySolve(A, b, delta, 3)) {
                lambda *= 10;
                continue;
            }
            const vector3<double> next = x + vector3<double>(delta[0], delta[1], delta[2]);
            const double e2 = cost(next);
            // The strict comparison also rejects a NaN cost, so x changes only when the cost
            // really falls and the result is never worse than the start.
            if (e2 < e) {
                x = next;
                e = e2;
                lambda /= 10;
                // Rebuilt only here, since H and g depend on x alone and a rejected step leaves x
                // as it was.
                normalEquations(x, H, g);
            } else {
                lambda *= 10;
            }
        }
        return x;
    }

    // Turns the camera-to-chunk transform into the record's rotation and centre. The inverse
    // carries the reciprocal scale: with a uniform scale of 2 its columns have length 0.5, and
    // dividing by the length leaves a pure rotation.
    void add(const Observation& ob) {
        const Matrix4x4 t = ob.camera->transform(ob.plane);
        const Matrix4x4 inv = inverse(t);
        CameraRecord rec;
        for (int j = 0; j < 3; ++j) {
            const vector3<double> col(inv(0, j), inv(1, j), inv(2, j));
            const double n = col.norm();
            for (int i = 0; i < 3; ++i) {
                // A zero column stays zero instead of being divided by its length.
                rec.R(i, j) = n > 0 ? col[i] / n : 0;
            }
        }
        rec.o = vector3<double>(t(0, 3), t(1, 3), t(2, 3)) / t(3, 3);
        rec.calibration = ob.camera->calibration(ob.plane);
        // Both vectors grow together; cost and normalEquations pair them by index.
        cameras.push_back(rec);
        pixels.push_back(ob.pixel);
    }
};

}  // namespace

MarkerBase::MarkerBase(const std::shared_ptr<FrameBase>& frameBase, EntityKey key_)
    : ChunkEntity(frameBase), key(key_) {}

// The base must not be null, as its key is read here. The frame is held weakly, so frame() returns
// null once the frame is gone and callers have to check it.
Marker::Marker(const std::weak_ptr<Frame>& frame, const std::shared_ptr<MarkerBase>& base)
    : key(base->key), base_(base), frame_(frame) {}

bool Marker::hasProjectionByKey(EntityKey camera, int plane) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return projections_.count({camera, plane}) != 0;
}

bool Marker::hasProjection(const Camera& camera, int plane) const {
    return hasProjectionByKey(camera.key, plane);
}

MarkerProjection Marker::projectionByKey(EntityKey camera, int plane) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = projections_.find({camera, plane});
    return it == projections_.end() ? MarkerProjection() : it->second;
}

MarkerProjection Marker::projection(const Camera& camera, int plane) const {
    return projectionByKey(camera.key, plane);
}

// Overwriting with an equal value still flags the frame and notifies. If the frame is gone, the
// entry is stored and the base announces all the same.
void Marker::setProjectionByKey(EntityKey camera, const MarkerProjection& projection, int plane) {
    {
        // The inner block ends the lock before the calls below. A listener that reads projections
        // would otherwise lock the same non-recursive mutex again.
        std::lock_guard<std::mutex> lock(mutex_);
        projections_[{camera, plane}] = projection;
    }
    if (auto f = frame()) {
        f->setModifiedFlag(true, 0);
    }
    base_->notifyModified();
}

void Marker::setProjection(const Camera& camera, const MarkerProjection& projection, int plane) {
    setProjectionByKey(camera.key, projection, plane);
}

void Marker::removeProjectionByKey(EntityKey camera, int plane) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An absent key leaves before the frame is flagged, so a removal without effect does not
        // make the frame look modified.
        if (projections_.erase({camera, plane}) == 0) {
            return;
        }
    }
    if (auto f = frame()) {
        f->setModifiedFlag(true, 0);
    }
    base_->notifyModified();
}

void Marker::removeProjection(const Camera& camera) {
    removeProjectionByKey(camera.key, 0);
}

void Marker::removeProjections(const KeySet& cameras) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = projections_.begin(); it != projections_.end();) {
            if (cameras.count(it->first.first) != 0) {
                // erase returns the following entry; the erased iterator must not be incremented.
                it = projections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Reached even when no entry matched, so the frame is flagged in that case too.
    if (auto f = frame()) {
        f->setModifiedFlag(true, 0);
    }
}

KeySet Marker::projections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    KeySet out;
    for (const auto& kv : projections_) {
        // The set merges the planes of a camera into one key.
        out.insert(kv.first.first);
    }
    return out;
}

std::set<Marker::ProjectionKey> Marker::projectionMap() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<ProjectionKey> out;
    for (const auto& kv : projections_) {
        // The map is walked in ascending order, so the end is the right hint for each insertion
        // and no search is needed.
        out.insert(out.end(), kv.first);
    }
    return out;
}

namespace {

// Views counted as for hasPosition: aligned cameras only (the sensor's planes do not matter).
std::size_t viewCount(const Marker& marker, const Frame& frame) {
    KeySet stations;
    KeySet cameras;
    for (const auto& [camKey, plane] : marker.projectionMap()) {
        auto cam = frame.cameraByKey(camKey);
        if (!cam || !cam->base()->hasTransform(plane)) {
            continue;
        }
        auto group = cam->base()->group();
        if (group && group->type() == CameraGroup::Station) {
            stations.insert(group->key);
        } else {
            cameras.insert(camKey);
        }
    }
    return stations.size() + cameras.size();
}

}  // namespace

bool Marker::hasSingleView() const {
    auto f = frame();
    return f && viewCount(*this, *f) == 1;
}

bool Marker::hasPosition() const {
    auto f = frame();
    if (!f) {
        return false;
    }
    if (auto c = base_->chunk()) {
        const MarkerReference ref = base_->reference();
        // A missing or disabled reference does not decide against a position; the view count below
        // still can.
        if (hasCompleteTransform(c.get()) && ref.hasLocation && ref.enabled) {
            return true;
        }
    }
    return viewCount(*this, *f) > 1;
}

namespace {

// Linear triangulation over the observations; false with fewer than two.
bool triangulateObservations(const std::vector<Observation>& obs, vector3<double>& point) {
    // Counts observations, not views: two cameras of one station pass here, although hasPosition
    // counts them as one view.
    if (obs.size() < 2) {
        return false;
    }
    // Poses and directions go into flat arrays in the same order, one block per observation, as
    // the solver takes raw pointers and a count.
    std::vector<double> poses;
    std::vector<double> dirs;
    for (const Observation& o : obs) {
        const auto p = o.camera->pose(o.plane);
        poses.insert(poses.end(), p.begin(), p.end());
        const vector3<double> d = o.camera->calibration(o.plane).unproject(o.pixel);
        dirs.insert(dirs.end(), {d.x, d.y, d.z});
    }
    double X[4];
    (void)triangulateMultiView(X, poses.data(), dirs.data(), obs.size());  // always true
    // The solution is homogeneous: (2, 4, 6, 2) means the point (1, 2, 3), while a last component
    // of 0 has no finite point. The output is left untouched then.
    if (X[3] == 0) {
        return false;
    }
    point = vector3<double>(X[0], X[1], X[2]) / X[3];
    return true;
}

}  // namespace

// Gives the linear solution without the refinement that position() adds, and ignores the view
// count.
bool Marker::triangulate(vector3<double>& point) const {
    std::size_t views = 0;
    const auto obs = usableObservations(*this, views);
    return triangulateObservations(obs, point);
}

vector4<double> Marker::position() const {
    vector4<double> result;
    // Keeps the marker alive during the estimate. The marker must be owned by a shared_ptr, or
    // this throws std::bad_weak_ptr.
    auto self = shared_from_this();
    auto c = base_->chunk();
    if (!c) {
        return result;
    }
    (void)estimateMarkerPosition(*c, *self, result);  // failure leaves zeros
    return result;
}

bool markerReferencePoint(const Chunk& chunk, const MarkerBase& marker, vector3<double>& point) {
    const MarkerReference ref = marker.reference();
    if (!ref.hasLocation || !ref.enabled) {
        return false;
    }
    // The result is in the space the chunk transform maps into; estimateMarkerPosition applies the
    // inverse to reach chunk coordinates.
    point = chunk.frameBase()->crs().unproject(ref.location);
    return true;
}

// Several views win over the reference, the reference wins over a bare direction, and a single
// view with a reference combines both.
bool estimateMarkerPosition(const Chunk& chunk, const Marker& marker, vector4<double>& result) {
    result = {};
    bool hasReference = false;
    vector3<double> reference;
    const ChunkTransform t = chunk.frameBase()->transform();
    vector3<double> g;
    if (t.isComplete() && markerReferencePoint(chunk, *marker.base(), g)) {
        const Matrix4x4 inv = inverse(t.matrix());
        const vector4<double> q(inv(0, 0) * g.x + inv(0, 1) * g.y + inv(0, 2) * g.z + inv(0, 3),
                                inv(1, 0) * g.x + inv(1, 1) * g.y + inv(1, 2) * g.z + inv(1, 3),
                                inv(2, 0) * g.x + inv(2, 1) * g.y + inv(2, 2) * g.z + inv(2, 3),
                                inv(3, 0) * g.x + inv(3, 1) * g.y + inv(3, 2) * g.z + inv(3, 3));
        // Divides by w, so the matrix need not have a last row of (0, 0, 0, 1).
        reference = q.xyz() / q.w;
        hasReference = true;
    }
    std::size_t views = 0;
    const std::vector<Observation> obs = usableObservations(marker, views);
    // Tests views rather than observations, so a marker seen only from one station goes on to the
    // branches below.
    if (views > 1) {
        vector3<double> start;
        if (!triangulateObservations(obs, start)) {
            return false;
        }
        MarkerFit fit;
        for (const Observation& o : obs) {
            fit.add(o);
        }
        // No prior is set here, so the reference has no influence on a marker with several views.
        result = vector4<double>(fit.solve(start), 1);
        return true;
    }
    if (hasReference) {
        vector3<double> x = reference;
        if (!obs.empty()) {
            MarkerFit fit;
            for (const Observation& o : obs) {
                fit.add(o);
            }
            // One view leaves the depth open. The pixel residuals hold the point on the ray, and
            // the weak prior picks the depth near the reference, which is also the starting point.
            fit.prior = reference;
            fit.usePrior = true;
            x = fit.solve(reference);
        }
        result = vector4<double>(x, 1);
        return true;
    }
    if (!obs.empty()) {
        vector3<double> sum;
        for (const Observation& o : obs) {
            const vector3<double> d = o.camera->calibration(o.plane).unproject(o.pixel);
            const Matrix4x4 m = o.camera->transform(o.plane);
            // Only the upper-left 3x3 block is applied: a direction must not pick up the camera's
            // translation.
            Matrix3x3 block;
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    block(i, j) = m(i, j);
                }
            }
            // Normalised before summing, so each ray has equal weight whatever the scale of its
            // transform.
            sum += internal::unit(block * d);
        }
        result = vector4<double>(internal::unit(sum), 0);
        return true;
    }
    return false;
}

}  // namespace orb
