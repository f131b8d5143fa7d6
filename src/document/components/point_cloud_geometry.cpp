// Geometric queries over the tie points: boxes, principal axes and a transform in place.

#include <cmath>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/model/region.h"
#include "foundation/exceptions.h"
#include "numeric/linear_algebra.h"

namespace orb {

namespace {

// The point through the row-major matrix as a projective map (x, y, z, 1) -> (x', y', z') / w'.
vector3<double> applyProjective(const Matrix4x4& m, double x, double y, double z) {
    // An affine matrix has the bottom row 0, 0, 0, 1, so w is 1 and the divisions leave the
    // coordinates unchanged.
    const double w = m(3, 0) * x + m(3, 1) * y + m(3, 2) * z + m(3, 3);
    return {(m(0, 0) * x + m(0, 1) * y + m(0, 2) * z + m(0, 3)) / w,
            (m(1, 0) * x + m(1, 1) * y + m(1, 2) * z + m(1, 3)) / w,
            (m(2, 0) * x + m(2, 1) * y + m(2, 2) * z + m(2, 3)) / w};
}

// A zero fourth coordinate marks a direction, which has no position to put in a box or a mean, so
// it is left out even when its valid flag is set.
bool takesPart(const PointCloud::Point& p) {
    return p.valid() && p.coord[3] != 0;
}

// Works in the points' own coordinates: callers must test a point here before they transform it.
bool insideRegion(const Region& region, const PointCloud::Point& p) {
    const vector3<double> d = vector3<double>(p.coord[0], p.coord[1], p.coord[2]) - region.center;
    for (int i = 0; i < 3; ++i) {
        // Component i of rot^T d: column i of the rotation against d.
        const double local =
            region.rot(0, i) * d.x + region.rot(1, i) * d.y + region.rot(2, i) * d.z;
        // Written as a negated comparison so that a NaN offset counts as outside. The edges count
        // as inside: size 2 accepts an offset of 1.0 and rejects 1.0001, and size 0 accepts an
        // offset of exactly 0.
        if (!(std::fabs(local) <= region.size[i] / 2)) {
            return false;
        }
    }
    return true;
}

}  // namespace

Box3 PointCloud::bounds(const Matrix4x4& m, const Region& region) const {
    return boundsIn(CoordinateTransform(m), region);
}

// Gives one of two kinds of box, both in the transform's output coordinates: the exact extent of
// the points inside the region or, without a region, a percentile box over the points that take
// part. It stays the empty box when nothing qualifies.
Box3 PointCloud::boundsIn(const CoordinateTransform& transform, const Region& region) const {
    Box3 box = emptyBox();
    const auto p = points();
    if (!p) {
        return box;
    }
    // All three sizes must be zero to mean no region; a size of (0, 0, 1) is still a region and
    // takes the exact path.
    const bool noRegion = region.size.x == 0 && region.size.y == 0 && region.size.z == 0;
    if (!noRegion) {
        for (const Point& point : p->elements) {
            if (takesPart(point) && insideRegion(region, point)) {
                addToBox(box, transform.transformPoint(
                                  vector3<double>(point.coord[0], point.coord[1], point.coord[2])));
            }
        }
        return box;
    }
    // A robust box: the 10th and 90th percentile per axis, so stray points do not stretch it.
    const std::uint64_t valid = Points::validCount(*p);
    std::vector<float> axis[3];
    for (auto& a : axis) {
        // Room for the valid points is enough but may not be filled, since valid directions are
        // skipped below. The ranks are therefore taken from the lists' real length.
        a.reserve(valid);
    }
    for (const Point& point : p->elements) {
        if (takesPart(point)) {
            const vector3<double> q = transform.transformPoint(
                vector3<double>(point.coord[0], point.coord[1], point.coord[2]));
            for (int i = 0; i < 3; ++i) {
                axis[i].push_back(static_cast<float>(q[i]));
            }
        }
    }
    const auto k = static_cast<std::int64_t>(axis[0].size());
    // A single point has no spread to take percentiles of, so it gives the empty box.
    if (k < 2) {
        return box;
    }
    for (int i = 0; i < 3; ++i) {
        // The ranks count from zero: 10 values give ranks 1 and 9, and 2 to 9 values give the
        // first and the last, which is the full extent. Each axis is ranked by itself, so a corner
        // of the box need not be a point of the cloud.
        box[i] = quickSelect(axis[i].data(), k, k / 10);
        box[3 + i] = quickSelect(axis[i].data(), k, k * 9 / 10);
    }
    return box;
}

// Takes the axes from a singular value decomposition of the scatter of the points inside the box
// about their mean. The sign of an axis carries no meaning, so callers must not rely on it.
std::array<vector3<double>, 3> PointCloud::principalAxes(const Box3& box, const vector3<double>& up,
                                                         bool horizontal) const {
    std::array<vector3<double>, 3> identity = {vector3<double>(1, 0, 0), vector3<double>(0, 1, 0),
                                               vector3<double>(0, 0, 1)};
    const auto p = points();
    if (!p) {
        return identity;
    }
    std::vector<vector3<double>> chosen;
    for (const Point& point : p->elements) {
        if (!takesPart(point)) {
            continue;
        }
        vector3<double> q(point.coord[0], point.coord[1], point.coord[2]);
        bool inside = true;
        for (int i = 0; i < 3; ++i) {
            inside = inside && box[i] <= q[i] && q[i] <= box[3 + i];
        }
        if (!inside) {
            continue;
        }
        if (horizontal) {
            // Drops the part along up, which must have unit length for this to be a projection:
            // with up (0, 0, 1), (3, 4, 5) becomes (3, 4, 0). It comes after the box test, which
            // needs the unflattened point.
            q -= up * q.dot(up);
        }
        chosen.push_back(q);
    }
    if (chosen.empty()) {
        return identity;
    }
    vector3<double> mean;
    for (const auto& q : chosen) {
        mean += q;
    }
    mean = mean / static_cast<double>(chosen.size());
    double s[9] = {};
    for (const auto& q : chosen) {
        const vector3<double> d = q - mean;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // The sums are not divided by the number of points, because a common factor
                // changes the singular values, which are not used, and not the axes.
                s[3 * r + c] += d[r] * d[c];
            }
        }
    }
    double w[3];
    double vT[9];
    svd(s, 3, 3, 3, w, nullptr, 3, vT, 3, nullptr);
    const vector3<double> a0(vT[0], vT[1], vT[2]);
    const vector3<double> a1(vT[3], vT[4], vT[5]);
    // The third axis is the cross product and not the last row of vT, so the three are
    // right-handed whatever signs the decomposition chose.
    return {a0, a1, a0.cross(a1)};
}

// A normal here is the normalised sum of unit vectors from a point towards the aligned cameras
// that see it; no surface is fitted. The result runs parallel to the points' elements, and a zero
// vector means that no direction was found. The frame is checked first, so without one normals is
// left untouched.
void PointCloud::estimateNormals(const std::shared_ptr<Points>& points,
                                 std::vector<vector3<float>>& normals) const {
    const std::shared_ptr<Frame> owner = frame();
    if (!owner) {
        throw null_frame();
    }
    normals.assign(points ? points->elements.size() : 0, vector3<float>());
    if (!points) {
        return;
    }
    const auto& e = points->elements;
    const std::size_t n = e.size();
    for (const ProjectionKey& key : projectionKeys()) {
        const auto camera = owner->cameraByKey(key.first);
        if (!camera || !camera->base() || !camera->base()->hasTransform(key.second)) {
            continue;
        }
        const auto projections = this->projections(key.first, key.second);
        if (!projections) {
            continue;
        }
        const vector3<float> c(camera->base()->center(key.second));
        // The index restarts for each projection list and then moves only forward, so both the
        // points and the projections must be in ascending track order; a projection out of order
        // would miss its point.
        std::size_t i = 0;
        for (const Projection& q : projections->elements) {
            const std::uint32_t t = q.track_id;
            // Forward-only galloping over the track-ordered points.
            for (const std::size_t step : {10000u, 1000u, 100u, 10u}) {
                // Element i + step is itself below t, so the jump goes one past it. With track ids
                // equal to indices and t = 25, step 10 moves i from 0 to 11 to 22, and the loop
                // below walks on to 25.
                while (i + step < n && e[i + step].track_id < t) {
                    i += step + 1;
                }
            }
            while (i < n && e[i].track_id < t) {
                ++i;
            }
            // When a track has no point, i already rests on a later track and stays there for the
            // next projection.
            if (i >= n || e[i].track_id != t || !e[i].valid()) {
                continue;
            }
            const vector3<float> p(e[i].coord[0], e[i].coord[1], e[i].coord[2]);
            // A direction lies infinitely far away, so the camera's position does not matter and
            // the way back is simply the reversed direction.
            const vector3<float> d = e[i].coord[3] != 0 ? c - p : -p;
            const float length = d.norm();
            // A camera centre that coincides with the point gives no direction and is left out,
            // which also avoids dividing by zero.
            if (static_cast<double>(length) >= 1e-20) {
                normals[i] += d / length;
            }
        }
    }
    for (vector3<float>& normal : normals) {
        if (normal == vector3<float>()) {
            continue;
        }
        const float length = normal.norm();
        // Unit vectors from opposite sides can cancel; such a sum becomes the zero vector instead
        // of being scaled up from rounding noise.
        normal = static_cast<double>(length) < 1e-20 ? vector3<float>() : normal / length;
    }
}

// Changes the shared points object itself, so whoever holds it sees the new coordinates. Invalid
// points are moved as well; flags, track ids and the fourth coordinate stay as they are.
void PointCloud::transform(const Matrix4x4f& m) {
    const auto p = points();
    if (!p) {
        return;
    }
    Matrix4x4 md;
    for (int i = 0; i < 16; ++i) {
        md[i] = m.m[i];
    }
    for (Point& point : p->elements) {
        const double x = point.coord[0];
        const double y = point.coord[1];
        const double z = point.coord[2];
        if (point.coord[3] != 0) {
            const vector3<double> q = applyProjective(md, x, y, z);
            for (int i = 0; i < 3; ++i) {
                point.coord[i] = static_cast<float>(q[i]);
            }
            continue;
        }
        // The translation column is left out because moving the origin does not turn a direction.
        // The result is brought back to unit length, or to zero if the matrix flattens it away.
        vector3<double> d(md(0, 0) * x + md(0, 1) * y + md(0, 2) * z,
                          md(1, 0) * x + md(1, 1) * y + md(1, 2) * z,
                          md(2, 0) * x + md(2, 1) * y + md(2, 2) * z);
        const double length = d.norm();
        d = length < 1e-20 ? vector3<double>() : d / length;
        for (int i = 0; i < 3; ++i) {
            point.coord[i] = static_cast<float>(d[i]);
        }
    }
}

}  // namespace orb
