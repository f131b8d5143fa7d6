#pragma once

// A camera of a chunk as all frames share it: key, label, enabled and selected flags, pose (the
// camera transform once aligned), the sensor that models its optics, its camera group, the
// reference data measured for it, its metadata and the orientation code of its image. The photos
// of each frame live in the frame-level `Camera` (camera.h).
//
// Geometry conventions. Camera space of a plane: origin at the camera centre, z along the optical
// axis and positive in front, x towards increasing pixel columns, y towards increasing rows. The
// camera transform maps camera space of plane 0 into chunk space (rotation in the upper 3x3 block,
// the centre in the last column); plane i > 0 adds its sensor plane rotation. Pixels are
// continuous with the image centre at (width / 2, height / 2). Homogeneous points are
// vector4<double> (w = 0 for a direction).
//
// Edits that a save keeps mark the owning chunk modified; changes are announced on
// cameraModifiedSignal (codes in document_signals.h), cameraEnabledSignal and
// cameraSelectedSignal, unless blocked. A camera without a sensor has 0 planes, size 0 x 0,
// type frame and the default calibration.
//
// Threads: label, sensor, group, metadata, transform and reference are guarded by the camera's
// own mutex (held only for a copy or an assignment); flags are atomic. Listeners run with no lock
// held. The geometry operations are pure reads and run in parallel on many threads.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/model/entity_table.h"
#include "document/model/region.h"
#include "document/photos/meta_data.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

class Chunk;
class FrameBase;
class Sensor;
class CameraGroup;

// Measured position and attitude of a camera, each part with a presence flag.
struct CameraReference {
    vector3<double> location;  // in the chunk's coordinate system (lon, lat, alt if geographic)
    vector3<double> rotation;  // yaw, pitch, roll in degrees
    bool hasLocation = false;
    bool hasRotation = false;
    vector3<double> accuracy;      // of x, y, z
    vector3<double> accuracy_ypr;  // of yaw, pitch, roll in degrees
    bool hasAccuracy = false;
    bool hasAccuracyYpr = false;
    bool enabled = true;  // takes part in georeferencing
    // The location's third coordinate was measured. A GPS fix without an altitude keeps its
    // longitude and latitude (pairing photos by position, the tables) over altitude 0, but is no
    // 3D reference: georeferencing leaves it out until an altitude is given.
    bool hasAltitude = true;
    bool operator==(const CameraReference&) const = default;
};

// A frustum plane (a, b, c, d): (x, y, z, w) lies inside when a x + b y + c z + d w > 0.
using FrustumPlane = std::array<double, 4>;

class CameraBase : public std::enable_shared_from_this<CameraBase> {
  public:
    // Called by FrameBase::makeCamera only.
    CameraBase(const std::shared_ptr<FrameBase>& frameBase, EntityKey key);

    // --- Identity and links ---
    std::string label() const;
    // Assigns (no comparison), marks modified, announces code 1.
    void setLabel(const std::string& label);
    bool enabled() const { return enabled_; }
    // Nothing when unchanged; else stores, marks modified, announces on cameraEnabledSignal.
    void setEnabled(bool enabled);
    bool selected() const { return selected_; }
    // Nothing when unchanged; else stores and announces on cameraSelectedSignal; not modified.
    void setSelected(bool selected);
    std::shared_ptr<Sensor> sensor() const;
    // Replaces the sensor; marks modified; announces nothing.
    void setSensor(const std::shared_ptr<Sensor>& sensor);
    std::shared_ptr<CameraGroup> group() const;
    // Replaces the group; marks modified; announces code 128.
    void setGroup(const std::shared_ptr<CameraGroup>& group);
    // The shared metadata map (edited in place by callers).
    std::shared_ptr<MetaData> meta() const;
    // Replaces the map and marks the chunk modified (a save keeps it); announces nothing.
    void setMeta(const std::shared_ptr<MetaData>& meta);
    CameraReference reference() const;
    // Copies the record in, marks modified, announces code 8.
    void setReference(const CameraReference& reference);
    // EXIF orientation code: 1 normal, 6, 3, 8 turned by 90, 180, 270 degrees, 2, 4, 5, 7
    // mirrored, 0 unset.
    std::int32_t orientation() const { return orientation_; }
    // Nothing when unchanged; else stores, marks modified, announces code 4.
    void setOrientation(std::int32_t code);
    // 1 -> 6 -> 3 -> 8 -> 1; any other code becomes 6.
    void rotateRight();
    // 1 -> 8 -> 3 -> 6 -> 1; any other code becomes 8.
    void rotateLeft();

    // --- Pose ---
    // The stored camera-to-chunk transform of plane 0 (all zero on a camera never aligned).
    Matrix4x4 storedTransform() const;
    // Stores orthonormalizeTransform(t), sets the presence flag, marks modified, code 2.
    void setTransform(const Matrix4x4& t);
    // When aligned: clears the presence flag (the matrix stays), marks modified, code 2.
    void resetTransform();
    // When aligned: setTransform(T * current), then marks modified and announces code 2 again.
    void applyTransform(const Matrix4x4& t);
    // When aligned and the stored matrix holds a NaN or an infinity: clears the transform
    // (code 2), prints "error detected in transform matrix, camera <label>" and returns false.
    // True otherwise.
    [[nodiscard]] bool checkTransform();

    // --- Sensor-derived values (defaults without a sensor) ---
    int planeCount() const;
    std::uint64_t width(int plane) const;
    std::uint64_t height(int plane) const;
    Calibration::Type sensorType(int plane) const;
    bool hasPlane(int plane) const;
    int masterPlane() const;
    Calibration calibration(int plane) const;

    // --- Geometry (pure reads) ---
    // Plane 0: the stored transform; plane i > 0 with a sensor: stored * [plane rotation]; the
    // identity without a sensor.
    Matrix4x4 transform(int plane) const;
    // Aligned, and for plane i > 0 the sensor's plane has a rotation.
    bool hasTransform(int plane = 0) const;
    // Camera centre of the plane in chunk space.
    vector3<double> center(int plane) const;
    // [R | t] mapping chunk space into camera space, rows R (unit columns of the transform).
    std::array<double, 12> pose(int plane) const;
    // Pixel of a chunk-space point through the plane's calibration. Fails: false (pixel
    // untouched) for frame and fisheye types (1, 2, 3) when the point lies behind the camera
    // (z <= 0) or at its centre; types 0 and 4-7 always project.
    [[nodiscard]] bool project(const vector4<double>& point, vector2<double>& pixel,
                               int plane) const;
    // True when the point projects and lands inside the plane's own image (0 <= u < W,
    // 0 <= v < H); a point behind a type 0-3 camera is never visible.
    bool projectVisible(const vector3<double>& point, int plane) const;
    bool projectHomogeneous(const vector4<double>& point, int plane) const;
    // A chunk-space point on the pixel's viewing ray: at camera depth 1 for types 0-3, at
    // distance 1 for types 4-7.
    vector3<double> unproject(const vector2<double>& pixel, int plane) const;
    // Projection (radius bounded) minus the measured pixel.
    vector2<double> error(const vector4<double>& point, const vector2<double>& pixel,
                          int plane) const;
    // Pixel with the Brown distortion removed (types 1-3); unchanged for other types.
    vector2<float> undistort(int plane, const vector2<float>& pixel) const;
    // Conservative visibility of a point set: for every one of the five frustum planes of the
    // plane's own calibration some point lies inside (fisheyes test their angular image). True
    // for the panoramic types; false for an empty set otherwise.
    bool seesPoints(const std::vector<vector3<double>>& points, int plane) const;
    bool seesHomogeneousPoints(const std::vector<vector4<double>>& points, int plane) const;
    // seesPoints of the eight corners of the box.
    bool seesBox(const Region& box, int plane) const;
    // Whether the view pyramids of plane 0 of both cameras can overlap (the "far_plane" metadata
    // value bounds a pyramid; 0 or absent leaves it unbounded). True for panoramic types.
    bool frustumsOverlap(const CameraBase& other) const;

    // --- Chunk and notifications ---
    std::shared_ptr<Chunk> chunk() const;
    std::size_t frameCount() const;
    void setChunkModified() const;
    void notifySelected();
    void notifyEnabled();
    void notifyModified(std::uint32_t code);
    bool blockNotifications(bool blocked) { return blocked_.exchange(blocked); }
    bool notificationsBlocked() const { return blocked_; }
    // Copies label, flags, transform with its flag, reference, orientation and an independent
    // copy of the metadata; key, sensor, group and owner stay; nothing announced.
    void copyFrom(const CameraBase& other);

    const EntityKey key;

  private:
    // The plane transform and calibration, read with one lock of this camera.
    void planeState(int plane, Matrix4x4& transform, Calibration& calibration) const;
    template <class Check>
    bool seesImpl(std::size_t n, Check&& pointAt, int plane) const;

    mutable std::mutex mutex_;
    std::string label_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> selected_{false};
    Matrix4x4 transform_;
    std::atomic<bool> hasTransform_{false};
    std::shared_ptr<Sensor> sensor_;
    std::shared_ptr<CameraGroup> group_;
    std::weak_ptr<FrameBase> frameBase_;
    CameraReference reference_;
    std::shared_ptr<MetaData> meta_;
    std::atomic<std::int32_t> orientation_{0};
    std::atomic<bool> blocked_{false};
};

// The rigid transform nearest to m: divided by m(3,3) when that is not 0, the 3x3 block replaced
// by the nearest rotation (scale dropped), bottom row (0, 0, 0, 1).
Matrix4x4 orthonormalizeTransform(const Matrix4x4& m);
// A pixel with the Brown distortion removed, through the calibration's principal point, focal
// length and affinity; ignores the type, the flags and the residual correction.
vector2<double> undistortPixel(const Calibration& calibration, const vector2<double>& pixel);
// The four side planes and the front plane (0, 0, 1, 0) of the view pyramid in camera space,
// through the bounding box of the undistorted image border (types 0-3: normalised coordinates).
std::array<FrustumPlane, 5> frustumPlanes(const Calibration& calibration);
// The four corners of the view at camera depth `far` (directions when far is 0) and the apex,
// mapped by the transform.
std::array<vector4<double>, 5> frustumVertices(const Calibration& calibration, const Matrix4x4& t,
                                               double far);

}  // namespace orb
