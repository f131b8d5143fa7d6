#pragma once

// Camera groups (folders and stations) and the GPS antenna offset of a sensor.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "document/model/entity_table.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

class Chunk;
class FrameBase;

// A named set of cameras of a chunk. A folder groups for display only; a station declares that
// its cameras share one projection centre. Cameras point to their group; the group does not know
// its cameras. Edits of label and type mark the chunk modified and announce codes 1 and 2 on
// cameraGroupModifiedSignal; selection announces on cameraGroupSelectedSignal and changes no
// modified flag.
// Threads: label under the group's mutex, flags atomic; listeners run with no lock held.
class CameraGroup : public std::enable_shared_from_this<CameraGroup> {
  public:
    enum Type : std::int32_t { Folder = 0, Station = 1 };

    // Called by FrameBase::makeCameraGroup only.
    CameraGroup(const std::shared_ptr<FrameBase>& frameBase, EntityKey key);

    std::string label() const;
    void setLabel(const std::string& label);
    std::int32_t type() const { return type_; }
    // Stores the type (no comparison), marks the chunk modified, announces code 2.
    void setType(std::int32_t type);
    bool selected() const { return selected_; }
    // Nothing when unchanged; otherwise stores and announces (unless blocked).
    void setSelected(bool selected);
    // Copies label, selection and type; no announcement.
    void copyFrom(const CameraGroup& other);
    // The owning chunk; empty once the FrameBase or the chunk is gone.
    std::shared_ptr<Chunk> chunk() const;

    void notifySelected();
    void notifyModified(std::uint32_t code);
    // Stores the flag, returns the previous one.
    bool blockNotifications(bool blocked) { return blocked_.exchange(blocked); }
    bool notificationsBlocked() const { return blocked_; }

    const EntityKey key;

  private:
    void setChunkModified() const;

    mutable std::mutex mutex_;
    std::string label_;
    std::atomic<bool> selected_{false};
    std::atomic<std::int32_t> type_{Folder};
    std::weak_ptr<FrameBase> frameBase_;
    std::atomic<bool> blocked_{false};
};

// GPS antenna offset relative to the camera: estimated and reference (measured) location and
// yaw, pitch, roll (degrees), their accuracies, and whether the offset is fixed to the reference.
// A plain value held by its Sensor.
struct Antenna {
    vector3<double> location;
    vector3<double> rotation;
    vector3<double> location_ref;
    vector3<double> rotation_ref;
    vector3<double> location_acc{0.05, 0.05, 0.05};
    vector3<double> rotation_acc{2, 2, 2};
    bool hasLocation = false;
    bool hasRotation = false;
    bool fixed = true;

    bool operator==(const Antenna&) const = default;

    // diag(1, -1, -1, 1) [ypr2mat(rotation) | location] from the reference values when fixed,
    // else from the estimated ones.
    Matrix4x4 transform() const;
    // The same from the reference values, whatever `fixed` says.
    Matrix4x4 referenceTransform() const;
    // Inverse of transform(); the zero matrix when singular.
    Matrix4x4 inverseTransform() const;
    // Sets the estimated location and rotation from a matrix built as transform() builds one.
    void setTransform(const Matrix4x4& m);
    // Holds nothing a new antenna does not: fixed, all six reference values exactly 0, no
    // estimated location or rotation, the default accuracies (writers omit such an antenna; any
    // other value is kept, an estimated offset of a fixed antenna too).
    bool isEmpty() const;
};

}  // namespace orb
