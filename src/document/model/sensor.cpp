/*
 * Keeps the per-plane camera data of a sensor and picks the calibration that applies to a plane.
 * Plane setters go through editPlane, which changes the plane under the mutex, releases it, marks
 * the chunk modified and announces the change if it has a code. Plane getters check the index and
 * copy the value out under the same mutex. For a calibration the order is adjusted, then user,
 * then estimated, and the Locked helpers do the later steps for callers that already hold the
 * mutex.
 */
#include "document/model/sensor.h"

#include <cmath>
#include <numbers>

#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame_base.h"

namespace orb {

namespace {

// Squared diagonal in mm of a 36 x 24 mm frame: a 50 mm lens on it is the default focal length.
constexpr double kFullFrameDiagonal2 = 1872.0;
constexpr double kDefaultLensMm = 50.0;

}  // namespace

Sensor::Sensor(const std::shared_ptr<FrameBase>& frameBase, EntityKey key_)
    : key(key_), planes_(1), frameBase_(frameBase) {}

// f receives the plane with the mutex held and returns whether it changed something. It must not
// call a getter that locks this sensor, because the mutex is not recursive and the call would
// deadlock.
template <class F>
bool Sensor::editPlane(int plane, std::uint32_t code, F&& f) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!valid(plane)) {
            return false;
        }
        if (!f(planes_[plane])) {
            return true;  // nothing changed
        }
    }
    // Runs after the lock is released, because listeners may call getters that take the same
    // mutex. The chunk is marked first, so a listener already finds it modified.
    setChunkModified();
    if (code != 0) {
        notifyModified(code);
    }
    return true;
}

int Sensor::planeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(planes_.size());
}

bool Sensor::hasPlane(int plane) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return valid(plane);
}

void Sensor::setPlaneCount(int count) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A negative count becomes 0 instead of wrapping to a huge size. Going from 3 planes to 1
        // drops planes 1 and 2 with their data; growing again appends default planes, not the old
        // ones.
        planes_.resize(count < 0 ? 0 : std::size_t(count));
    }
    setChunkModified();
}

// Shared body of the plane getters, which must name their parameter plane. The return value is
// built before the lock is released, so the caller gets a consistent copy. Commas in an argument
// have to stay inside parentheses, or the preprocessor would split it in two.
#define ORB_SENSOR_GET(expr, fallback)        \
    std::lock_guard<std::mutex> lock(mutex_); \
    if (!valid(plane)) {                      \
        return fallback;                      \
    }                                         \
    const Plane& p = planes_[plane];          \
    return expr;

std::uint64_t Sensor::width(int plane) const {
    ORB_SENSOR_GET(p.width, 0)} std::uint64_t Sensor::height(int plane) const {
    ORB_SENSOR_GET(p.height, 0)} std::pair<double, double> Sensor::pixelSize(int plane) const {
    ORB_SENSOR_GET(std::make_pair(p.pixelWidth, p.pixelHeight), std::make_pair(0.0, 0.0))
}
double Sensor::focalLength(int plane) const {
    ORB_SENSOR_GET(p.focalLength, 0.0)} Calibration::Type Sensor::type(int plane) const {
    ORB_SENSOR_GET(p.type, Calibration::frame)
}
bool Sensor::isFixed(int plane) const {
    ORB_SENSOR_GET(p.fixed, false)
}
bool Sensor::hasUserCalibration(int plane) const {
    ORB_SENSOR_GET(p.hasUserCalibration,
                   false)} Calibration Sensor::userCalibration(int plane) const {
    ORB_SENSOR_GET(p.userCalibration, Calibration())
}
bool Sensor::hasCalibration(int plane) const {
    ORB_SENSOR_GET(p.hasAdjustedCalibration,
                   false)} Calibration Sensor::adjustedCalibration(int plane) const {
    ORB_SENSOR_GET(p.adjustedCalibration, Calibration())
}
bool Sensor::hasCovariance(int plane) const {
    ORB_SENSOR_GET(p.hasCovariance,
                   false)} CalibrationCovariance Sensor::covariance(int plane) const {
    ORB_SENSOR_GET(p.covariance, CalibrationCovariance())
}
bool Sensor::hasPlaneRotation(int plane) const {
    ORB_SENSOR_GET(p.hasRotation, false)} Matrix3x3 Sensor::planeRotation(int plane) const {
    ORB_SENSOR_GET(
        p.rotation,
        Matrix3x3::identity())} std::vector<std::string> Sensor::bandNames(int plane) const {
    ORB_SENSOR_GET(p.bandNames, std::vector<std::string>())
}
// Mirrors the condition in estimatedLocked: frame and fisheye are the types whose estimate uses
// metric data, so the others pass without it. A frame plane with a 24 mm lens but a pixel width of
// 0 gives false.
bool Sensor::hasMetricSize(int plane) const {
    ORB_SENSOR_GET((p.type != Calibration::frame && p.type != Calibration::fisheye) ||
                       (p.focalLength != 0 && p.pixelWidth != 0 && p.pixelHeight != 0),
                   false)
}

#undef ORB_SENSOR_GET

// Calibrations already stored keep the size they got when they were set, so set the size before
// them.
void Sensor::setSize(std::uint64_t width, std::uint64_t height, int plane) {
    (void)editPlane(plane, 0, [&](Plane& p) {  // an invalid plane is ignored by design
        p.width = width;
        p.height = height;
        return true;
    });
}

void Sensor::setPixelSize(const std::pair<double, double>& size, int plane) {
    (void)editPlane(plane, 0, [&](Plane& p) {  // an invalid plane is ignored by design
        p.pixelWidth = size.first;
        p.pixelHeight = size.second;
        return true;
    });
}

void Sensor::setFocalLength(double focalLength, int plane) {
    (void)editPlane(plane, 0, [&](Plane& p) {  // an invalid plane is ignored by design
        p.focalLength = focalLength;
        return true;
    });
}

// Setting the current type again makes the edit report no change, so the user calibration survives
// and nothing is marked or announced. On a real change the adjusted calibration is left as it is.
void Sensor::setType(Calibration::Type type, int plane) {
    (void)editPlane(plane, kSensorUserCalibration, [&](Plane& p) {  // invalid plane: ignored
        if (p.type == type) {
            return false;
        }
        p.type = type;
        p.hasUserCalibration = false;
        return true;
    });
}

void Sensor::setFixed(bool fixed, int plane) {
    (void)editPlane(plane, 0, [&](Plane& p) {  // an invalid plane is ignored by design
        p.fixed = fixed;
        return true;
    });
}

// The given width and height are replaced by the plane's, but the given type is kept. If it
// differs from the plane's type, the calibration is stored and flagged, yet initialLocked passes
// it over.
void Sensor::setUserCalibration(const Calibration& calibration, int plane) {
    (void)editPlane(plane, kSensorUserCalibration, [&](Plane& p) {  // invalid plane: ignored
        p.userCalibration = calibration;
        p.userCalibration.width = p.width;
        p.userCalibration.height = p.height;
        p.userCalibration.updateRadiusLimit();
        p.hasUserCalibration = true;
        return true;
    });
}

void Sensor::resetUserCalibration(int plane) {
    (void)editPlane(plane, kSensorUserCalibration, [&](Plane& p) {  // invalid plane: ignored
        p.hasUserCalibration = false;
        return true;
    });
}

// The caller holds mutex_. An invalid plane is allowed here: the result then keeps the size of a
// default Calibration and no metric data is used.
Calibration Sensor::estimatedLocked(Calibration::Type type, int plane) const {
    Calibration c;
    c.type = type;
    const Plane* p = valid(plane) ? &planes_[plane] : nullptr;
    if (p) {
        c.width = p->width;
        c.height = p->height;
    }
    const double w = double(c.width);
    const double h = double(c.height);
    switch (type) {
        case Calibration::ideal:
        case Calibration::frame:
        case Calibration::fisheye:
        case Calibration::equisolid_fisheye:
            // Scales the default lens by the ratio of the image diagonal in pixels to the film
            // diagonal in mm. For 6000 x 4000 pixels, 52000000 / 1872 has the root 166.67, so f is
            // about 8333 pixels.
            c.f = kDefaultLensMm * std::sqrt((w * w + h * h) / kFullFrameDiagonal2);
            break;
        case Calibration::spherical:
        case Calibration::cylindrical:
            // The width spans a full turn, so f is the number of pixels per radian: 8000 pixels
            // give about 1273. The transverse types below do the same along the height.
            c.f = w / (2 * std::numbers::pi);
            break;
        case Calibration::transverse_spherical:
        case Calibration::transverse_cylindrical:
            c.f = h / (2 * std::numbers::pi);
            break;
        default:
            break;
    }
    // Metric data replaces the default-lens guess. f is the focal length in pixel heights, and b1
    // is what must be added to get it in pixel widths. With 24 mm and pixels 0.005 mm wide and
    // 0.004 mm high, f is 6000 and b1 is 4800 - 6000 = -1200. The zero checks also prevent a
    // division by zero.
    if ((type == Calibration::frame || type == Calibration::fisheye) && p && p->focalLength != 0 &&
        p->pixelWidth != 0 && p->pixelHeight != 0) {
        c.f = p->focalLength / p->pixelHeight;
        c.b1 = p->focalLength / p->pixelWidth - p->focalLength / p->pixelHeight;
    }
    return c;
}

Calibration Sensor::estimatedCalibration(Calibration::Type type, int plane) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return estimatedLocked(type, plane);
}

// The caller holds mutex_ and has checked the plane, as the index is used here without a test.
Calibration Sensor::initialLocked(int plane) const {
    const Plane& p = planes_[plane];
    if (p.hasUserCalibration && p.userCalibration.type == p.type) {
        return p.userCalibration;
    }
    return estimatedLocked(p.type, plane);
}

Calibration Sensor::initialCalibration(int plane) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid(plane)) {
        return Calibration();
    }
    return initialLocked(plane);
}

Calibration Sensor::calibration(int plane) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid(plane)) {
        return Calibration();
    }
    const Plane& p = planes_[plane];
    // A fixed plane keeps its adjusted calibration stored but unused, so clearing the fixed flag
    // brings it back into effect.
    if (p.hasAdjustedCalibration && !p.fixed) {
        return p.adjustedCalibration;
    }
    return initialLocked(plane);
}

void Sensor::setCalibration(const Calibration& calibration, int plane) {
    (void)editPlane(plane, kSensorCalibration, [&](Plane& p) {  // invalid plane: ignored
        p.adjustedCalibration = calibration;
        p.adjustedCalibration.width = p.width;
        p.adjustedCalibration.height = p.height;
        p.adjustedCalibration.updateRadiusLimit();
        p.hasAdjustedCalibration = true;
        return true;
    });
}

// Returning the old flag means a second reset neither marks the chunk nor announces, unlike
// resetUserCalibration, which does both on each call for a valid plane.
void Sensor::resetCalibration(int plane) {
    (void)editPlane(plane, kSensorCalibration, [&](Plane& p) {  // invalid plane: ignored
        const bool was = p.hasAdjustedCalibration;
        p.hasAdjustedCalibration = false;
        return was;
    });
}

void Sensor::setCovariance(const CalibrationCovariance& covariance, int plane) {
    (void)editPlane(plane, kSensorCalibration, [&](Plane& p) {  // invalid plane: ignored
        p.covariance = covariance;
        p.hasCovariance = true;
        return true;
    });
}

void Sensor::resetCovariance(int plane) {
    (void)editPlane(plane, kSensorCalibration, [&](Plane& p) {  // invalid plane: ignored
        const bool was = p.hasCovariance;
        p.hasCovariance = false;
        return was;
    });
}

void Sensor::setPlaneRotation(const Matrix3x3& rotation, int plane) {
    (void)editPlane(plane, kSensorCalibration, [&](Plane& p) {  // invalid plane: ignored
        p.rotation = rotation;
        p.hasRotation = true;
        return true;
    });
}

// The matrix itself stays, and planeRotation still returns it, so callers need hasPlaneRotation to
// tell whether it applies.
void Sensor::resetPlaneRotation(int plane) {
    (void)editPlane(plane, kSensorCalibration, [&](Plane& p) {  // invalid plane: ignored
        const bool was = p.hasRotation;
        p.hasRotation = false;
        return was;
    });
}

void Sensor::setBandNames(const std::vector<std::string>& names, int plane) {
    (void)editPlane(plane, 0, [&](Plane& p) {  // an invalid plane is ignored by design
        p.bandNames = names;
        return true;
    });
}

std::string Sensor::label() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return label_;
}

// There is no comparison with the old label, so setting the same text again also marks the chunk
// and announces.
void Sensor::setLabel(const std::string& label) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        label_ = label;
    }
    setChunkModified();
    notifyModified(kSensorLabel);
}

int Sensor::masterPlane() const {
    auto c = chunk();
    if (!c) {
        return 0;
    }
    // Asked before mutex_ is taken, so that no call into the chunk or frame base happens while
    // this sensor is locked.
    long m = c->frameBase()->masterChannel();
    std::lock_guard<std::mutex> lock(mutex_);
    if (planes_.size() < 2) {
        return 0;
    }
    // Subtracts the band count of each plane until the channel falls inside one. With band counts
    // 3, 1, 1, channel 3 leaves 0 after plane 0 and lands in plane 1. The last plane is not
    // tested, so channel 4 and anything beyond end there. A plane without band names holds no
    // channel and is passed over.
    for (std::size_t i = 0; i + 1 < planes_.size(); ++i) {
        const long n = long(planes_[i].bandNames.size());
        if (m < n) {
            return int(i);
        }
        m -= n;
    }
    return int(planes_.size() - 1);
}

std::shared_ptr<Chunk> Sensor::chunk() const {
    auto fb = frameBase_.lock();
    return fb ? fb->chunk() : nullptr;
}

Antenna Sensor::antenna() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return antenna_;
}

void Sensor::setAntenna(const Antenna& antenna) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        antenna_ = antenna;
    }
    setChunkModified();
}

// The two mutexes are never held together, so two sensors copied into each other on different
// threads cannot deadlock. The chunk is not marked modified here.
void Sensor::copyFrom(const Sensor& other) {
    if (&other == this) {
        return;
    }
    std::string label;
    std::vector<Plane> planes;
    Antenna antenna;
    {
        std::lock_guard<std::mutex> lock(other.mutex_);
        label = other.label_;
        planes = other.planes_;
        antenna = other.antenna_;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    label_ = std::move(label);
    planes_ = std::move(planes);
    antenna_ = antenna;
}

// Must be called without mutex_ held, since listeners may read the sensor. An announcement made
// while blocked is dropped, not kept for later.
void Sensor::notifyModified(std::uint32_t code) {
    if (!blocked_) {
        sensorModifiedSignal.emit(this, code);
    }
}

// Does nothing once the chunk is gone; the edit itself still stands.
void Sensor::setChunkModified() const {
    if (auto c = chunk()) {
        c->setModifiedFlag(true);
    }
}

bool calibrationDiffers(const Calibration& a, const Calibration& b) {
    if (a.type != b.type || a.width != b.width || a.height != b.height) {
        return true;
    }
    // Both arrays must list the same fields in the same order, because they are compared by index.
    // The comparison is exact, without a tolerance.
    const double av[] = {a.f,  a.cx, a.cy, a.b1, a.b2, a.k1, a.k2, a.k3,
                         a.k4, a.p1, a.p2, a.p3, a.p4, a.s1, a.s2};
    const double bv[] = {b.f,  b.cx, b.cy, b.b1, b.b2, b.k1, b.k2, b.k3,
                         b.k4, b.p1, b.p2, b.p3, b.p4, b.s1, b.s2};
    for (std::size_t i = 0; i < std::size(av); ++i) {
        if (!(av[i] == bv[i])) {
            return true;
        }
    }
    return false;
}

}  // namespace orb
