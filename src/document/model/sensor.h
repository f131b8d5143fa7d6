#pragma once

// A sensor: one camera model of a chunk, shared by all cameras taken with one physical camera.
// It has one or more image planes (one per image of a multi-camera rig or multispectral camera),
// each with its image size, pixel size, focal length, projection type, user and adjusted
// calibrations, covariance, rotation relative to plane 0 and band names.
//
// Plane indices are signed; an index is valid in [0, planeCount). With an invalid index getters
// return fixed defaults and setters do nothing, without an error. Setters take the value first
// and the plane last. Every setter that changes what a save keeps marks the owning chunk
// modified; label, calibration and type changes announce on sensorModifiedSignal (codes 1, 2, 4).
//
// Threads: the label and all plane data are guarded by the sensor's own mutex, a leaf lock;
// listeners run after it is released. Owns: its planes and antenna. Borrows: its FrameBase (weak).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "camera/calibration.h"
#include "camera/calibration_covariance.h"
#include "document/model/camera_group.h"
#include "document/model/entity_table.h"
#include "foundation/matrix.h"

namespace orb {

class Chunk;
class FrameBase;

class Sensor : public std::enable_shared_from_this<Sensor> {
  public:
    // One image plane; a plain value.
    struct Plane {
        std::uint64_t width = 0;   // pixels
        std::uint64_t height = 0;  // pixels
        double pixelWidth = 0;     // mm
        double pixelHeight = 0;    // mm
        double focalLength = 0;    // mm
        Calibration::Type type = Calibration::frame;
        Calibration userCalibration;      // "initial" in project files
        Calibration adjustedCalibration;  // refined by alignment
        CalibrationCovariance covariance;
        bool hasUserCalibration = false;
        bool hasAdjustedCalibration = false;
        bool hasCovariance = false;
        bool fixed = false;  // calibration() then ignores the adjusted calibration
        Matrix3x3 rotation;  // relative to plane 0; all zero until set
        bool hasRotation = false;
        std::vector<std::string> bandNames;
    };

    // Called by FrameBase::makeSensor only: one default plane, empty label.
    Sensor(const std::shared_ptr<FrameBase>& frameBase, EntityKey key);

    int planeCount() const;
    bool hasPlane(int plane) const;
    // Removes planes from the end or appends default planes.
    void setPlaneCount(int count);

    std::uint64_t width(int plane) const;
    std::uint64_t height(int plane) const;
    void setSize(std::uint64_t width, std::uint64_t height, int plane);
    // (pixel width, pixel height) in mm.
    std::pair<double, double> pixelSize(int plane) const;
    void setPixelSize(const std::pair<double, double>& size, int plane);
    double focalLength(int plane) const;  // mm
    void setFocalLength(double focalLength, int plane);
    // Projection type; frame for an invalid plane.
    Calibration::Type type(int plane) const;
    // When the type differs: stores it and resets the user calibration (code 4).
    void setType(Calibration::Type type, int plane);
    bool isFixed(int plane) const;
    void setFixed(bool fixed, int plane);
    // Frame and fisheye: focal length and both pixel sizes non-zero; true for other types.
    bool hasMetricSize(int plane) const;

    bool hasUserCalibration(int plane) const;
    Calibration userCalibration(int plane) const;
    // Stores a copy with the plane's width and height and an updated radius limit (code 4).
    void setUserCalibration(const Calibration& calibration, int plane);
    // Clears the flag, keeps the value (code 4, also when already clear).
    void resetUserCalibration(int plane);
    // The user calibration when set and of the plane's type, else the estimated one.
    Calibration initialCalibration(int plane) const;
    // A calibration of the given type and the plane's size with a focal length from the plane's
    // metric data, or from a 50 mm lens on a 36 x 24 mm frame (types 0-3), or W / 2 pi and
    // H / 2 pi for the panoramic types.
    Calibration estimatedCalibration(Calibration::Type type, int plane) const;
    bool hasCalibration(int plane) const;
    Calibration adjustedCalibration(int plane) const;
    // The adjusted calibration when set and the plane is not fixed, else the initial one.
    Calibration calibration(int plane) const;
    // Stores a copy with the plane's size and an updated radius limit (code 2).
    void setCalibration(const Calibration& calibration, int plane);
    // Clears the flag (code 2 when it was set).
    void resetCalibration(int plane);
    bool hasCovariance(int plane) const;
    CalibrationCovariance covariance(int plane) const;
    void setCovariance(const CalibrationCovariance& covariance, int plane);
    void resetCovariance(int plane);
    bool hasPlaneRotation(int plane) const;
    // The stored rotation even when its flag is clear; identity for an invalid plane.
    Matrix3x3 planeRotation(int plane) const;
    void setPlaneRotation(const Matrix3x3& rotation, int plane);
    void resetPlaneRotation(int plane);
    std::vector<std::string> bandNames(int plane) const;
    void setBandNames(const std::vector<std::string>& names, int plane);

    std::string label() const;
    void setLabel(const std::string& label);
    // The plane that holds the chunk's master channel (channels counted over the band names of
    // all planes in order); 0 without a chunk or with fewer than two planes.
    int masterPlane() const;
    // The owning chunk; empty once the FrameBase or the chunk is gone.
    std::shared_ptr<Chunk> chunk() const;

    // The antenna offset (a copy), and its replacement (marks the chunk modified).
    Antenna antenna() const;
    void setAntenna(const Antenna& antenna);

    // Copies label, planes and antenna; key, owner and blocked flag stay; nothing announced.
    void copyFrom(const Sensor& other);
    bool blockNotifications(bool blocked) { return blocked_.exchange(blocked); }
    bool notificationsBlocked() const { return blocked_; }
    // Announces the code unless blocked.
    void notifyModified(std::uint32_t code);

    const EntityKey key;

  private:
    bool valid(int plane) const { return plane >= 0 && plane < int(planes_.size()); }
    Calibration estimatedLocked(Calibration::Type type, int plane) const;
    Calibration initialLocked(int plane) const;
    void setChunkModified() const;
    // Runs f(plane) under the mutex when the plane is valid; then marks the chunk modified and
    // announces `code` (0: none). Returns whether the plane was valid.
    template <class F>
    bool editPlane(int plane, std::uint32_t code, F&& f);

    mutable std::mutex mutex_;
    std::string label_;
    std::vector<Plane> planes_;
    Antenna antenna_;
    std::weak_ptr<FrameBase> frameBase_;
    std::atomic<bool> blocked_{false};
};

// True when the projection types, sizes, or any of f, cx, cy, b1, b2, k1-k4, p1-p4, s1, s2
// differ (a NaN counts as different); the distortion and correction flags are not compared.
bool calibrationDiffers(const Calibration& a, const Calibration& b);

}  // namespace orb
