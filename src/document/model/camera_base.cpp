/*
 * Holds a camera's chunk-level state and does the geometry between chunk space, camera space and
 * pixels. The transform takes camera space to chunk space, so projecting inverts it and
 * unprojecting applies it directly. project and the visibility calls take pose and sensor together
 * under the lock, then compute without it. Frustum tests build rays from the undistorted image
 * border, turn them into planes or vertices, and check points against them. Setters of guarded
 * fields change the state under the mutex, release it, and only then mark the chunk modified or
 * emit signals.
 */
#include "document/model/camera_base.h"

#include <cmath>

#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame_base.h"
#include "document/model/internal/meta_support.h"
#include "document/model/internal/unit_vector.h"
#include "document/model/sensor.h"
#include "foundation/log.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// 2^-23: a point closer to the camera centre than this fraction of its own length does not
// project (types 1-3).
constexpr double kNearFactor = 1.1920928955078125e-7;

bool isFrameLike(Calibration::Type t) {
    return t == Calibration::frame || t == Calibration::fisheye ||
           t == Calibration::equisolid_fisheye;
}

// Compares enumerator values, whereas isFrameLike names its types. The place of a new enumerator
// therefore decides whether it counts as planar.
bool isPlanar(Calibration::Type t) {
    return t <= Calibration::equisolid_fisheye;
}

vector3<double> firstThreeRows(const Matrix4x4& m, const vector4<double>& p) {
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3) * p.w,
            m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3) * p.w,
            m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3) * p.w};
}

// The result stays homogeneous; a caller that needs a point divides by w itself.
vector4<double> apply(const Matrix4x4& m, const vector4<double>& p) {
    const vector3<double> v = firstThreeRows(m, p);
    return {v, m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3) * p.w};
}

// Inverse of a plane transform: transposed rotation for the rigid transforms that setTransform
// stores (bottom row (0, 0, 0, 1), orthonormal block), the general inverse otherwise.
Matrix4x4 inverseTransform(const Matrix4x4& m) {
    // The exact comparison loses nothing: a matrix that misses it by rounding merely takes the
    // general inverse.
    if (m(3, 0) != 0 || m(3, 1) != 0 || m(3, 2) != 0 || m(3, 3) != 1) {
        return inverse(m);
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // d is the dot product of columns i and j, which in a pure rotation is 1 for i == j
            // and 0 otherwise. With scale or shear the transpose would not be the inverse.
            const double d = m(0, i) * m(0, j) + m(1, i) * m(1, j) + m(2, i) * m(2, j);
            if (std::abs(d - (i == j ? 1.0 : 0.0)) > 1e-12) {
                return inverse(m);
            }
        }
    }
    Matrix4x4 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r(i, j) = m(j, i);
        }
        // The inverse translation is the old one turned by the transposed rotation and negated.
        // For a quarter turn about z, which takes x to y, and a translation of (5, 0, 0) it is (0,
        // 5, 0): the rotation takes that to (-5, 0, 0), and adding the translation gives zero.
        r(i, 3) = -(m(0, i) * m(0, 3) + m(1, i) * m(1, 3) + m(2, i) * m(2, 3));
    }
    r(3, 3) = 1;
    return r;
}

// Pixel of a camera-space point; false for frame and fisheye types behind the camera or at its
// centre. inputNorm2 is the squared length of the chunk-space input.
bool projectCameraPoint(const Calibration& cal, const vector3<double>& v, double inputNorm2,
                        vector2<double>& pixel) {
    if (isFrameLike(cal.type)) {
        // Both lengths are compared squared, which saves the square roots. For an input of length
        // 1e6 the limit is about 0.12 units from the camera centre. On failure pixel is left as
        // the caller passed it.
        if (v.z <= 0 || inputNorm2 * kNearFactor * kNearFactor > v.norm2()) {
            return false;
        }
    }
    pixel = cal.project(v);
    return true;
}

// Visible: projects, lies in front for the planar types, and lands inside the image.
bool visibleInImage(const Calibration& cal, const vector3<double>& v, double inputNorm2) {
    // Written as !(v.z > 0) rather than v.z <= 0, so that a NaN depth is refused too.
    if (isPlanar(cal.type) && !(v.z > 0)) {
        return false;
    }
    vector2<double> px;
    if (!projectCameraPoint(cal, v, inputNorm2, px)) {
        return false;
    }
    // The range is half open: for a width of 4000, x = 0 is inside and x = 4000 is outside. A NaN
    // coordinate fails the comparisons and counts as not visible.
    return px.x >= 0 && px.x < double(cal.width) && px.y >= 0 && px.y < double(cal.height);
}

// The normalised image coordinates of the undistorted border's bounding box corners, as rays
// (x, y, 1): c1 = (xmin, ymin), c2 = (xmax, ymin), c3 = (xmax, ymax), c4 = (xmin, ymax).
std::array<vector3<double>, 4> cornerRays(const Calibration& cal) {
    // Floating-point sizes keep the edge midpoints right for odd dimensions: h = 3001 gives
    // 1500.5, where integer division would give 1500.
    const float w = float(cal.width);
    const float h = float(cal.height);
    // The edge midpoints are sampled as well as the corners because undistortion can bow an edge
    // outwards, which puts the extreme value in its middle.
    const vector2<double> samples[8] = {{0, 0},     {0, h},     {w, 0},     {w, h},
                                        {0, h / 2}, {w, h / 2}, {w / 2, 0}, {w / 2, h}};
    double xmin = HUGE_VAL, xmax = -HUGE_VAL, ymin = HUGE_VAL, ymax = -HUGE_VAL;
    for (vector2<double> s : samples) {
        if (isFrameLike(cal.type)) {
            s = undistortPixel(cal, s);
        }
        xmin = std::min(xmin, s.x);
        xmax = std::max(xmax, s.x);
        ymin = std::min(ymin, s.y);
        ymax = std::max(ymax, s.y);
    }
    const vector2<double> corners[4] = {{xmin, ymin}, {xmax, ymin}, {xmax, ymax}, {xmin, ymax}};
    std::array<vector3<double>, 4> rays;
    const double W = double(cal.width);
    const double H = double(cal.height);
    for (int k = 0; k < 4; ++k) {
        if (isPlanar(cal.type)) {
            // Undoes the pixel mapping at the end of undistortPixel. eta has to come first because
            // the b2 term of xi uses it.
            const double eta = (corners[k].y - H / 2 - cal.cy) / cal.f;
            const double xi = (corners[k].x - W / 2 - cal.cx - cal.b2 * eta) / (cal.f + cal.b1);
            rays[k] = {xi, eta, 1};
        } else {
            // Other types keep pixel coordinates here; seesImpl and frustumsOverlap return before
            // they would need rays of such a type.
            rays[k] = {corners[k].x, corners[k].y, 1};
        }
    }
    return rays;
}

// Fisheye image-plane coordinates (x, y, 1) of a unit camera-space direction (l, m, o):
// radius theta (type 2) or 2 sin(theta / 2) (type 3), theta the angle off the axis.
vector3<double> fisheyePlanePoint(Calibration::Type type, const vector3<double>& d) {
    // r is the sine of the angle off the axis. On the axis it is 0 and the direction in the plane
    // is undefined, so the centre is returned before the division by r.
    const double r = std::sqrt(d.x * d.x + d.y * d.y);
    if (r <= 0) {
        return {0, 0, 1};
    }
    // atan2 also covers directions behind the camera, where d.z is negative and theta exceeds a
    // right angle. For the direction (1, 0, 0) theta is pi / 2, which gives x = 1.571 for the
    // fisheye type and 2 sin(pi / 4) = 1.414 for the equisolid one.
    const double theta = std::atan2(r, d.z);
    const double rho = type == Calibration::fisheye ? theta : 2 * std::sin(theta / 2);
    return {d.x * rho / r, d.y * rho / r, 1};
}

// The unit viewing direction of a fisheye image-plane point (inverse of fisheyePlanePoint).
vector3<double> fisheyeDirection(Calibration::Type type, const vector3<double>& p) {
    const double rho = std::sqrt(p.x * p.x + p.y * p.y);
    if (rho <= 0) {
        return {0, 0, 1};
    }
    double theta = rho;
    if (type == Calibration::equisolid_fisheye) {
        // No direction has an equisolid radius above 2, but a border point may lie further out.
        // The clamp maps it to theta = pi, where asin would otherwise return NaN.
        theta = 2 * std::asin(std::min(1.0, rho / 2));
    }
    // Dividing by rho turns (x, y) into a unit vector, so scaling by sin(theta) and adding
    // cos(theta) as z gives length 1.
    const double s = std::sin(theta) / rho;
    return {p.x * s, p.y * s, std::cos(theta)};
}

}  // namespace

CameraBase::CameraBase(const std::shared_ptr<FrameBase>& frameBase, EntityKey key_)
    : key(key_), frameBase_(frameBase), meta_(internal::newMetaData()) {}

std::string CameraBase::label() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return label_;
}

void CameraBase::setLabel(const std::string& label) {
    {
        // The lock covers the assignment only, since a listener that reads label() takes the same
        // mutex. The other setters of guarded fields keep this order.
        std::lock_guard<std::mutex> lock(mutex_);
        label_ = label;
    }
    setChunkModified();
    notifyModified(kCameraLabel);
}

void CameraBase::setEnabled(bool enabled) {
    // exchange sets the value and returns the old one in a single step, so setting the same value
    // again neither marks the chunk nor notifies.
    if (enabled_.exchange(enabled) == enabled) {
        return;
    }
    setChunkModified();
    notifyEnabled();
}

void CameraBase::setSelected(bool selected) {
    // Unlike setEnabled, a change of selection does not mark the chunk modified.
    if (selected_.exchange(selected) == selected) {
        return;
    }
    notifySelected();
}

std::shared_ptr<Sensor> CameraBase::sensor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sensor_;
}

void CameraBase::setSensor(const std::shared_ptr<Sensor>& sensor) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sensor_ = sensor;
    }
    // A new sensor marks the chunk, but no camera signal is sent from here.
    setChunkModified();
}

std::shared_ptr<CameraGroup> CameraBase::group() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return group_;
}

void CameraBase::setGroup(const std::shared_ptr<CameraGroup>& group) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        group_ = group;
    }
    setChunkModified();
    notifyModified(kCameraGroupLink);
}

std::shared_ptr<MetaData> CameraBase::meta() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return meta_;
}

void CameraBase::setMeta(const std::shared_ptr<MetaData>& meta) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        meta_ = meta;
    }
    setChunkModified();
}

CameraReference CameraBase::reference() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reference_;
}

void CameraBase::setReference(const CameraReference& reference) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reference_ = reference;
    }
    setChunkModified();
    notifyModified(kCameraReference);
}

void CameraBase::setOrientation(std::int32_t code) {
    if (orientation_.exchange(code) == code) {
        return;
    }
    setChunkModified();
    notifyModified(kCameraOrientation);
}

void CameraBase::rotateRight() {
    // Codes 1, 6, 3 and 8 form a cycle of quarter turns: 1 to 6, 6 to 3, 3 to 8, 8 to 1. Codes 2,
    // 4, 5 and 7 all go to 6, as does any code outside 1 to 8.
    static const std::int32_t kNext[6] = {8, 6, 6, 3, 6, 1};  // codes 3..8
    const std::int32_t c = orientation_;
    setOrientation(c == 1 || c == 2 ? 6 : (c >= 3 && c <= 8 ? kNext[c - 3] : 6));
}

void CameraBase::rotateLeft() {
    // Runs the cycle of rotateRight backwards, 1 to 8, 8 to 3, 3 to 6, 6 to 1, so for these four
    // codes a left turn undoes a right one. The remaining codes go to 8.
    static const std::int32_t kNext[6] = {6, 8, 8, 1, 8, 3};  // codes 3..8
    const std::int32_t c = orientation_;
    setOrientation(c == 1 || c == 2 ? 8 : (c >= 3 && c <= 8 ? kNext[c - 3] : 8));
}

Matrix4x4 CameraBase::storedTransform() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transform_;
}

void CameraBase::setTransform(const Matrix4x4& t) {
    // The matrix is made rigid before it is stored, which lets inverseTransform use the transpose.
    // The matrix and its flag then change under one lock, so copyFrom cannot pick up one without
    // the other.
    const Matrix4x4 rigid = orthonormalizeTransform(t);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        transform_ = rigid;
        hasTransform_ = true;
    }
    setChunkModified();
    notifyModified(kCameraTransform);
}

void CameraBase::resetTransform() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the flag is cleared: transform_ keeps its last value, and storedTransform() and
        // transform() still return it. hasTransform() tells whether it counts. A second reset is
        // silent.
        if (!hasTransform_) {
            return;
        }
        hasTransform_ = false;
    }
    setChunkModified();
    notifyModified(kCameraTransform);
}

void CameraBase::applyTransform(const Matrix4x4& t) {
    if (!hasTransform_) {
        return;
    }
    // t stands on the left, so it acts in chunk space, after the camera's own transform. Any scale
    // in t moves the camera centre but does not stay in the rotation block.
    setTransform(orthonormalizeTransform(t * storedTransform()));
    setChunkModified();
    notifyModified(kCameraTransform);
}

bool CameraBase::checkTransform() {
    if (!hasTransform_) {
        return true;
    }
    // Works on a copy, because resetTransform and label below take the mutex themselves.
    const Matrix4x4 m = storedTransform();
    for (double v : m.m) {
        if (!std::isfinite(v)) {
            resetTransform();
            logOut() << "error detected in transform matrix, camera " << label().c_str()
                     << std::endl;
            return false;
        }
    }
    return true;
}

int CameraBase::planeCount() const {
    auto s = sensor();
    return s ? s->planeCount() : 0;
}

std::uint64_t CameraBase::width(int plane) const {
    auto s = sensor();
    return s ? s->width(plane) : 0;
}

std::uint64_t CameraBase::height(int plane) const {
    auto s = sensor();
    return s ? s->height(plane) : 0;
}

Calibration::Type CameraBase::sensorType(int plane) const {
    auto s = sensor();
    return s ? s->type(plane) : Calibration::frame;
}

bool CameraBase::hasPlane(int plane) const {
    auto s = sensor();
    return s && s->hasPlane(plane);
}

int CameraBase::masterPlane() const {
    auto s = sensor();
    return s ? s->masterPlane() : 0;
}

Calibration CameraBase::calibration(int plane) const {
    auto s = sensor();
    return s ? s->calibration(plane) : Calibration();
}

namespace {

// The plane transform from the stored one and the sensor (see CameraBase::transform).
Matrix4x4 planeTransform(const Matrix4x4& stored, const Sensor* sensor, int plane) {
    // Plane 0 is the reference plane: its pose is the stored transform, with or without a sensor.
    // For another plane without a sensor the result is the identity, not the stored pose.
    if (plane == 0) {
        return stored;
    }
    if (!sensor) {
        return Matrix4x4::identity();
    }
    const Matrix3x3 r = sensor->planeRotation(plane);
    Matrix4x4 rot;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            rot(i, j) = r(i, j);
        }
    }
    rot(3, 3) = 1;
    // The plane's rotation is applied first, inside camera space, and the stored pose after it.
    // rot has no translation, so the planes of a sensor share one camera centre.
    return stored * rot;
}

}  // namespace

Matrix4x4 CameraBase::transform(int plane) const {
    Matrix4x4 stored;
    std::shared_ptr<Sensor> s;
    {
        // Pose and sensor are copied under one lock so that they belong to the same moment. The
        // sensor is queried after the lock is released, and the shared pointer keeps it alive
        // until then.
        std::lock_guard<std::mutex> lock(mutex_);
        stored = transform_;
        s = sensor_;
    }
    return planeTransform(stored, s.get(), plane);
}

void CameraBase::planeState(int plane, Matrix4x4& t, Calibration& cal) const {
    Matrix4x4 stored;
    std::shared_ptr<Sensor> s;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stored = transform_;
        s = sensor_;
    }
    // Pose and calibration come from the same sensor snapshot, even if setSensor runs in between;
    // separate calls to transform() and calibration() would not ensure that.
    t = planeTransform(stored, s.get(), plane);
    cal = s ? s->calibration(plane) : Calibration();
}

bool CameraBase::hasTransform(int plane) const {
    if (!hasTransform_) {
        return false;
    }
    if (plane == 0) {
        return true;
    }
    // Other planes also need a rotation of their own from the sensor, so an aligned camera can
    // still answer false for them.
    auto s = sensor();
    return s && s->hasPlaneRotation(plane);
}

vector3<double> CameraBase::center(int plane) const {
    const Matrix4x4 m = transform(plane);
    return vector3<double>(m(0, 3), m(1, 3), m(2, 3)) / m(3, 3);
}

std::array<double, 12> CameraBase::pose(int plane) const {
    const Matrix4x4 m = transform(plane);
    // Builds the 3 x 4 chunk-to-camera matrix in row order: the transposed rotation, and minus
    // that rotation times the centre in the last column. With no rotation and the centre at (1, 2,
    // 3), entries 3, 7 and 11 are -1, -2 and -3.
    const Matrix3x3 r = rotationPart(m);  // unit columns
    const vector3<double> c = vector3<double>(m(0, 3), m(1, 3), m(2, 3)) / m(3, 3);
    std::array<double, 12> p{};
    for (int i = 0; i < 3; ++i) {
        double t = 0;
        for (int j = 0; j < 3; ++j) {
            p[4 * i + j] = r(j, i);  // row i is column i of the rotation
            t -= r(j, i) * c[j];
        }
        p[4 * i + 3] = t;
    }
    return p;
}

bool CameraBase::project(const vector4<double>& point, vector2<double>& pixel, int plane) const {
    Matrix4x4 t;
    Calibration cal;
    planeState(plane, t, cal);
    // v is not divided by the point's w, so points at infinity with w = 0 project as well. A true
    // result does not mean that the pixel lies inside the image; projectVisible and
    // projectHomogeneous check that too.
    const vector3<double> v = firstThreeRows(inverseTransform(t), point);
    return projectCameraPoint(cal, v, point.norm2(), pixel);
}

bool CameraBase::projectVisible(const vector3<double>& point, int plane) const {
    Matrix4x4 t;
    Calibration cal;
    planeState(plane, t, cal);
    const vector4<double> q = apply(inverseTransform(t), vector4<double>(point, 1));
    // The division by w makes q a true camera-space point, so the sign of its depth can be trusted
    // even if the inverse has a bottom row other than (0, 0, 0, 1).
    return visibleInImage(cal, q.xyz() / q.w, point.norm2());
}

bool CameraBase::projectHomogeneous(const vector4<double>& point, int plane) const {
    Matrix4x4 t;
    Calibration cal;
    planeState(plane, t, cal);
    // Here v stays undivided, since w may be 0 for a point at infinity. Its z then carries the
    // sign of the given coordinates, so a point with negative w comes out mirrored through the
    // camera centre.
    const vector3<double> v = firstThreeRows(inverseTransform(t), point);
    return visibleInImage(cal, v, point.norm2());
}

vector3<double> CameraBase::unproject(const vector2<double>& pixel, int plane) const {
    const vector3<double> d = calibration(plane).unproject(pixel);
    // The ray is moved as a point with w = 1, so the result is a chunk-space point on the viewing
    // ray. Subtract center() to get the direction.
    const vector4<double> p = apply(transform(plane), vector4<double>(d, 1));
    return p.xyz() / p.w;
}

vector2<double> CameraBase::error(const vector4<double>& point, const vector2<double>& pixel,
                                  int plane) const {
    const vector3<double> v = firstThreeRows(inverseTransform(transform(plane)), point);
    return calibration(plane).projectBounded(v, pixel);
}

vector2<float> CameraBase::undistort(int plane, const vector2<float>& pixel) const {
    const Calibration cal = calibration(plane);
    // Only these types go through the Brown model in undistortPixel; for others the pixel comes
    // back unchanged.
    if (!isFrameLike(cal.type)) {
        return pixel;
    }
    const vector2<double> u = undistortPixel(cal, vector2<double>(pixel));
    return vector2<float>(u);
}

// Looks for one frustum plane that has all points on its outer side. False means such a plane
// exists, or that there are no points. True means only that none was found, so a set that passes a
// corner of the frustum outside can still count as seen.
template <class PointAt>
bool CameraBase::seesImpl(std::size_t n, PointAt&& pointAt, int plane) const {
    Matrix4x4 t;
    Calibration cal;
    planeState(plane, t, cal);
    // Types without a planar frustum always count as seeing the points, even for an empty set,
    // because this test comes before the one for n == 0.
    if (!isPlanar(cal.type)) {
        return true;
    }
    if (n == 0) {
        return false;
    }
    const std::array<FrustumPlane, 5> planes = frustumPlanes(cal);
    const Matrix4x4 minv = inverseTransform(t);
    // Every point once in its camera frame: the image-plane point (x, y, 1) for the side planes
    // and the depth (or, for fisheyes, the cosine off the axis) for the front plane.
    std::vector<vector4<double>> mapped(n);
    for (std::size_t i = 0; i < n; ++i) {
        const vector4<double> p = pointAt(i);
        vector3<double> v = firstThreeRows(minv, p);
        if (cal.type == Calibration::fisheye || cal.type == Calibration::equisolid_fisheye) {
            const vector3<double> d = internal::unit(v);
            mapped[i] = vector4<double>(fisheyePlanePoint(cal.type, d), d.z);
        } else {
            // The point is not divided by its depth: the side planes pass through the camera
            // centre, so only the sign of the product matters, and points with w = 0 work too.
            mapped[i] = vector4<double>(v, v.z);
        }
    }
    for (int j = 0; j < 5; ++j) {
        const FrustumPlane& pl = planes[j];
        bool found = false;
        for (std::size_t i = 0; i < n && !found; ++i) {
            const vector4<double>& m = mapped[i];
            // The front plane reads the stored depth instead of planes[4], because a fisheye point
            // has z = 1 here and would pass in front even when it lies behind the camera. A point
            // exactly on a plane does not count as inside.
            const double s = j == 4 ? m.w : pl[0] * m.x + pl[1] * m.y + pl[2] * m.z;
            found = s > 0;
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

bool CameraBase::seesPoints(const std::vector<vector3<double>>& points, int plane) const {
    return seesImpl(
        points.size(), [&](std::size_t i) { return vector4<double>(points[i], 1); }, plane);
}

bool CameraBase::seesHomogeneousPoints(const std::vector<vector4<double>>& points,
                                       int plane) const {
    return seesImpl(
        points.size(), [&](std::size_t i) { return points[i]; }, plane);
}

// Corners are enough even for a box around the camera: none of them need be in view, yet each
// plane has some corner on its inner side.
bool CameraBase::seesBox(const Region& box, int plane) const {
    std::vector<vector3<double>> corners(8);
    for (int k = 0; k < 8; ++k) {
        corners[k] = box.corner(k);
    }
    return seesPoints(corners, plane);
}

bool CameraBase::frustumsOverlap(const CameraBase& other) const {
    const Calibration ca = calibration(0);
    const Calibration cb = other.calibration(0);
    // Without planar frustums there is nothing to test, so the answer is the cautious one that
    // they may overlap.
    if (!isPlanar(ca.type) || !isPlanar(cb.type)) {
        return true;
    }
    const double fa = internal::metaDouble(meta(), "far_plane");
    const double fb = internal::metaDouble(other.meta(), "far_plane");
    const auto vb = frustumVertices(cb, other.storedTransform(), fb);
    // Each camera's vertices are tested against the other's planes, since one direction alone can
    // miss a separating plane. As with seesImpl, true means that no such plane was found.
    if (!seesHomogeneousPoints({vb.begin(), vb.end()}, 0)) {
        return false;
    }
    const auto va = frustumVertices(ca, storedTransform(), fa);
    return other.seesHomogeneousPoints({va.begin(), va.end()}, 0);
}

std::shared_ptr<Chunk> CameraBase::chunk() const {
    // The frame base is held weakly and may be gone. chunk() is then null, so frameCount() gives 0
    // and setChunkModified() does nothing.
    auto fb = frameBase_.lock();
    return fb ? fb->chunk() : nullptr;
}

std::size_t CameraBase::frameCount() const {
    auto c = chunk();
    return c ? c->frameCount() : 0;
}

void CameraBase::setChunkModified() const {
    if (auto c = chunk()) {
        c->setModifiedFlag(true);
    }
}

void CameraBase::notifySelected() {
    if (!blocked_) {
        cameraSelectedSignal.emit(this);
    }
}

void CameraBase::notifyEnabled() {
    if (!blocked_) {
        cameraEnabledSignal.emit(this);
    }
}

void CameraBase::notifyModified(std::uint32_t code) {
    if (!blocked_) {
        cameraModifiedSignal.emit(this, code);
    }
}

void CameraBase::copyFrom(const CameraBase& other) {
    if (&other == this) {
        return;
    }
    std::string label;
    Matrix4x4 t;
    bool aligned;
    CameraReference ref;
    std::shared_ptr<MetaData> meta;
    {
        // Reads under the other camera's lock and writes under this one's, never holding both, so
        // two cameras copying from each other cannot deadlock.
        std::lock_guard<std::mutex> lock(other.mutex_);
        label = other.label_;
        t = other.transform_;
        aligned = other.hasTransform_;
        ref = other.reference_;
        meta = other.meta_;
    }
    // The metadata is copied so that the two cameras do not share one object. Sensor and group are
    // not taken over, and since the chunk is not marked and no signal is sent, both are left to
    // the caller.
    auto metaCopy = internal::copyMetaData(meta);
    std::lock_guard<std::mutex> lock(mutex_);
    label_ = std::move(label);
    enabled_ = other.enabled_.load();
    selected_ = other.selected_.load();
    transform_ = t;
    hasTransform_ = aligned;
    reference_ = ref;
    orientation_ = other.orientation_.load();
    meta_ = std::move(metaCopy);
}

Matrix4x4 orthonormalizeTransform(const Matrix4x4& m) {
    Matrix4x4 a = m;
    if (a(3, 3) != 0) {
        // s is a copy because the loop divides the (3, 3) entry as well. With s = 2 a translation
        // of (4, 6, 8) becomes (2, 3, 4).
        const double s = a(3, 3);
        for (double& v : a.m) {
            v /= s;
        }
    }
    Matrix3x3 block;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            block(i, j) = a(i, j);
        }
    }
    vector3<double> r;
    // Going through a rotation vector and back leaves a pure rotation, whatever rounding or scale
    // the block carried. The translation is taken over unchanged.
    matrixToRodrigues(block, r);
    Matrix3x3 rot;
    rodriguesToMatrix(r, rot);
    Matrix4x4 out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out(i, j) = rot(i, j);
        }
        out(i, 3) = a(i, 3);
    }
    out(3, 3) = 1;
    return out;
}

vector2<double> undistortPixel(const Calibration& cal, const vector2<double>& pixel) {
    const double W = double(cal.width);
    const double H = double(cal.height);
    // Turns the pixel into normalised coordinates, corrects them, and maps them back with the same
    // parameters. With f = 1000, a width of 4000 and zero offsets, x = 3000 becomes 1; if the
    // correction makes that 1.05, the result is 3050.
    const double eta0 = (pixel.y - H / 2 - cal.cy) / cal.f;
    const double xi0 = (pixel.x - W / 2 - cal.cx - cal.b2 * eta0) / (cal.f + cal.b1);
    const vector2<double> u = undistortBrown(cal, {xi0, eta0});
    return {W / 2 + cal.cx + (cal.f + cal.b1) * u.x + cal.b2 * u.y, H / 2 + cal.cy + cal.f * u.y};
}

std::array<FrustumPlane, 5> frustumPlanes(const Calibration& cal) {
    const auto c = cornerRays(cal);
    std::array<FrustumPlane, 5> planes{};
    for (int k = 0; k < 4; ++k) {
        // Neighbouring corner rays span a side plane, and taking the corners in their fixed order
        // makes the normals point inwards. Rays (-1, -1, 1) and (1, -1, 1) give (0, 2, 2) before
        // scaling, positive on the optical axis. The index wraps so that the last corner pairs
        // with the first.
        const vector3<double> n = internal::unit(c[k].cross(c[(k + 1) % 4]));
        planes[k] = {n.x, n.y, n.z, 0};
    }
    planes[4] = {0, 0, 1, 0};
    return planes;
}

std::array<vector4<double>, 5> frustumVertices(const Calibration& cal, const Matrix4x4& t,
                                               double far) {
    const auto c = cornerRays(cal);
    // A homogeneous point (ray, 1 / far) is the ray scaled by far: with far = 50, (x, y, 1, 0.02)
    // is the point (50x, 50y, 50). A far of 0 means no limit, and w = 0 puts the vertex at
    // infinity.
    const double w = far == 0 ? 0 : 1 / far;
    std::array<vector4<double>, 5> v;
    for (int k = 0; k < 4; ++k) {
        vector3<double> ray = c[k];
        if (cal.type == Calibration::fisheye || cal.type == Calibration::equisolid_fisheye) {
            ray = fisheyeDirection(cal.type, ray);  // unit direction: the far bound is a distance
        }
        v[k] = apply(t, vector4<double>(ray, w));
    }
    // The apex is the camera centre, the origin of camera space. It comes last, after the four far
    // corners in cornerRays order.
    v[4] = apply(t, vector4<double>(0, 0, 0, 1));
    return v;
}

}  // namespace orb
