/*
 * Holds a named camera group and converts an antenna offset to and from a 4x4 matrix. Label and
 * type edits run in a fixed order: store, mark the owning chunk through the weak frame link, then
 * emit unless blocked. Antenna matrices all come from one helper, and setTransform() undoes its
 * sign flips.
 */
#include "document/model/camera_group.h"

#include <cmath>

#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame_base.h"
#include "foundation/angles.h"

namespace orb {

CameraGroup::CameraGroup(const std::shared_ptr<FrameBase>& frameBase, EntityKey key_)
    : key(key_), frameBase_(frameBase) {}

std::string CameraGroup::label() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return label_;
}

void CameraGroup::setLabel(const std::string& label) {
    {
        // The inner scope frees the mutex before listeners run; one that calls label() would
        // otherwise deadlock on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        label_ = label;
    }
    setChunkModified();
    notifyModified(kCameraGroupLabel);
}

void CameraGroup::setType(std::int32_t type) {
    type_ = type;
    setChunkModified();
    notifyModified(kCameraGroupType);
}

void CameraGroup::setSelected(bool selected) {
    // Compare and store are one atomic step, so of two threads selecting at once only one
    // announces.
    if (selected_.exchange(selected) == selected) {
        return;
    }
    notifySelected();
}

void CameraGroup::copyFrom(const CameraGroup& other) {
    // Read under the other group's lock before taking this one: the two are never held together,
    // so opposite copies cannot deadlock.
    const std::string label = other.label();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        label_ = label;
    }
    selected_ = other.selected_.load();
    type_ = other.type_.load();
}

std::shared_ptr<Chunk> CameraGroup::chunk() const {
    auto fb = frameBase_.lock();
    return fb ? fb->chunk() : nullptr;
}

void CameraGroup::setChunkModified() const {
    if (auto c = chunk()) {
        c->setModifiedFlag(true);
    }
}

void CameraGroup::notifySelected() {
    if (!blocked_) {
        cameraGroupSelectedSignal.emit(this);
    }
}

void CameraGroup::notifyModified(std::uint32_t code) {
    if (!blocked_) {
        cameraGroupModifiedSignal.emit(this, code);
    }
}

namespace {

Matrix4x4 antennaMatrix(const vector3<double>& location, const vector3<double>& ypr) {
    const Matrix3x3 r = ypr2mat(ypr);
    Matrix4x4 m;
    // Rows y and z are negated, so location (1, 2, 3) becomes the last column (1, -2, -3, 1).
    const double sign[3] = {1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = sign[i] * r(i, j);
        }
        m(i, 3) = sign[i] * location[i];
    }
    m(3, 3) = 1;
    return m;
}

}  // namespace

Matrix4x4 Antenna::transform() const {
    return fixed ? antennaMatrix(location_ref, rotation_ref) : antennaMatrix(location, rotation);
}

Matrix4x4 Antenna::referenceTransform() const {
    return antennaMatrix(location_ref, rotation_ref);
}

Matrix4x4 Antenna::inverseTransform() const {
    return inverse(transform());
}

void Antenna::setTransform(const Matrix4x4& m) {
    // Dividing removes a homogeneous scale: last column (2, -4, -6, 2) gives (1, 2, 3).
    location = vector3<double>(m(0, 3), -m(1, 3), -m(2, 3)) / m(3, 3);
    Matrix3x3 r;
    for (int j = 0; j < 3; ++j) {
        vector3<double> c(m(0, j), -m(1, j), -m(2, j));
        const double n = c.norm();
        // Unit columns drop any scale before the angles are taken; a zero column stays zero
        // instead of becoming NaN.
        if (n > 0) {
            c = c / n;
        }
        r(0, j) = c.x;
        r(1, j) = c.y;
        r(2, j) = c.z;
    }
    rotation = mat2ypr(r);
    hasLocation = true;
    hasRotation = true;
}

bool Antenna::isEmpty() const {
    const Antenna fresh;
    // The estimated values count only where their flags say they are set.
    return fixed && !hasLocation && !hasRotation && location_ref == fresh.location_ref &&
           rotation_ref == fresh.rotation_ref && location_acc == fresh.location_acc &&
           rotation_acc == fresh.rotation_acc;
}

}  // namespace orb
