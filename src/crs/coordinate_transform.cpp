/*
 * Carries points, poses, viewpoints and boxes between a local space and a target space. A point
 * passes through matrix_, then the projection with its longitude shift, then postMatrix_; the
 * inverse takes the stages backwards. Without georeferencing, matrix_ alone applies.
 * localRotation() and localMatrix() describe the mapping around one point, and the pose, viewpoint
 * and box methods combine them with the point transforms.
 */
#include "crs/coordinate_transform.h"

#include <cmath>
#include <utility>

#include "numeric/rotation.h"

namespace orb {

namespace {

// Homogeneous application: the result is divided by its fourth coordinate.
vector3<double> apply(const Matrix4x4& m, const vector3<double>& p) {
    const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
    const vector3<double> r = {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3),
                               m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3),
                               m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3)};
    // Dividing by exactly 1 changes nothing (not even a NaN or a signed zero); affine matrices
    // give it, and three divisions are worth a compare.
    if (w == 1) {
        return r;
    }
    return {r.x / w, r.y / w, r.z / w};
}

// Keeps scale and shear, which boxToRegion() needs to work out a size.
Matrix3x3 upperLeft(const Matrix4x4& m) {
    Matrix3x3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r(i, j) = m(i, j);
        }
    }
    return r;
}

}  // namespace

CoordinateTransform::CoordinateTransform(const Matrix4x4& matrix) {
    setMatrix(matrix);
}

CoordinateTransform::CoordinateTransform(const Matrix4x4& matrix, const CoordinateSystem& crs,
                                         const Matrix4x4& shift) {
    set(matrix, crs, shift);
}

void CoordinateTransform::set(const Matrix4x4& matrix, const CoordinateSystem& crs,
                              const Matrix4x4& postMatrix) {
    // Set up the projection and copy the system first: if that throws, the object is left as
    // it was.
    PreparedProjection projection(crs);
    crs_ = crs;
    projection_ = std::move(projection);
    matrix_ = matrix;
    postMatrix_ = postMatrix;
    // Set last, because it makes the other methods read the projection, the system and
    // postMatrix_.
    georeferenced_ = true;
}

void CoordinateTransform::setMatrix(const Matrix4x4& matrix) {
    matrix_ = matrix;
    postMatrix_ = Matrix4x4::identity();
    // The old crs_ and projection_ stay stored; with this flag off, the transforms return before
    // using them.
    georeferenced_ = false;
}

double CoordinateTransform::longitudeShift(double x) const {
    return crs_.longitudeNear(x, longitudeCentre_) - x;
}

vector3<double> CoordinateTransform::transformPoint(const vector3<double>& p) const {
    const vector3<double> q = apply(matrix_, p);
    if (!georeferenced_) {
        return q;
    }
    vector3<double> out = projection_.project(q);
    // Must come before postMatrix_, which may scale or turn the axes so that x is no longer the
    // projection's own coordinate.
    out.x += longitudeShift(out.x);
    return apply(postMatrix_, out);
}

vector3<double> CoordinateTransform::inverseTransformPoint(const vector3<double>& q) const {
    vector3<double> g = q;
    if (georeferenced_) {
        // The longitude shift is not subtracted first; unproject() receives the coordinate as it
        // stands.
        g = crs_.unproject(apply(inverse(postMatrix_), q));
    }
    return apply(inverse(matrix_), g);
}

Matrix3x3 CoordinateTransform::localRotation(const vector3<double>& p) const {
    if (!georeferenced_) {
        return rotationPart(matrix_);
    }
    const vector3<double> g = apply(matrix_, p);
    // Read from right to left, as for a point. The frame is taken at g, the position after
    // matrix_, since that is what the projection takes as input.
    return rotationPart(postMatrix_ * crs_.localframe(g) * matrix_);
}

Matrix4x4 CoordinateTransform::inverseTransformPose(const Matrix4x4& pose) const {
    // Positions are homogeneous: with w = 2, a translation of (4, 6, 8) means (2, 3, 4). A zero w
    // is read as 1 to avoid the division.
    const double w = pose(3, 3) != 0 ? pose(3, 3) : 1.0;
    // Comes before the rotation, which depends on the local point.
    const vector3<double> c =
        inverseTransformPoint({pose(0, 3) / w, pose(1, 3) / w, pose(2, 3) / w});
    // The inverse, not the transpose: a chunk rotation stored from a matrix keeps the small
    // shear of the products it came from, and the transpose would turn each pose by it.
    const Matrix3x3 r = localRotation(c);
    Matrix4x4 turn = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            turn(i, j) = r(i, j);
        }
    }
    const Matrix4x4 back = inverse(turn);
    Matrix4x4 out = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out(i, j) = back(i, 0) * pose(0, j) + back(i, 1) * pose(1, j) + back(i, 2) * pose(2, j);
        }
        out(i, 3) = c[i];
    }
    return out;
}

Matrix4x4 CoordinateTransform::localMatrix(const vector3<double>& p) const {
    if (!georeferenced_) {
        return matrix_;
    }
    const vector3<double> g = apply(matrix_, p);
    // Passes the same longitude centre that transformPoint() uses, so both pick the longitude by
    // the same reference.
    return postMatrix_ * crs_.localTransformNear(g, longitudeCentre_) * matrix_;
}

Viewpoint CoordinateTransform::transformViewpoint(const Viewpoint& vp) const {
    Viewpoint out = vp;
    if (!georeferenced_) {
        Viewpoint::inverseTransform(out, inverse(matrix_));
        return out;
    }
    const Matrix4x4 pm = postMatrix_ * matrix_;
    // Mean length of the three rows of the linear part, used to scale the magnification. Row
    // lengths 1, 2 and 3 give 2, so a mag of 5 becomes 10. The projection itself adds nothing to
    // it.
    double s = 0;
    for (int r = 0; r < 3; ++r) {
        s += std::sqrt(pm(r, 0) * pm(r, 0) + pm(r, 1) * pm(r, 1) + pm(r, 2) * pm(r, 2));
    }
    s /= 3;
    out.rot = localRotation(vp.coo) * vp.rot;
    out.coo = transformPoint(vp.coo);
    out.mag = vp.mag * s;
    return out;
}

Region CoordinateTransform::boxToRegion(const bbox3<double>& box) const {
    const vector3<double>& lo = box.min;
    const vector3<double>& hi = box.max;
    // One reversed axis is enough to make the box empty and give a region of size zero. A flat
    // box, with equal bounds on an axis, goes on.
    if (hi.x < lo.x || hi.y < lo.y || hi.z < lo.z) {
        return Region{Matrix3x3::identity(), {0, 0, 0}, {0, 0, 0}};
    }
    const vector3<double> c = (lo + hi) / 2.0;
    const vector3<double> d = hi - lo;
    const vector3<double> ci = inverseTransformPoint(c);
    // One linear map, taken at the centre, stands in for the curved mapping over the whole box.
    const Matrix4x4 b = inverse(localMatrix(ci));
    Region region;
    region.rot = rotationPart(b);
    region.center = apply(b, c);
    Matrix3x3 rotationT;
    transpose(region.rot, rotationT);
    // Maps the diagonal with scale included, then turns it back into the region's own axes. If b
    // is a quarter turn times 0.5, a diagonal of (2, 4, 6) gives a size of (1, 2, 3).
    region.size = rotationT * (upperLeft(b) * d);
    return region;
}

}  // namespace orb
