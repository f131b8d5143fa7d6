#pragma once

// The chunk-level data that all frames of a chunk share: the tables of sensors, camera groups,
// cameras, markers and scale bars, and the chunk settings (coordinate system, chunk transform,
// region, raster transform, CIR calibration, master channel, image brightness, accuracies).
//
// A passive store: it allocates no keys and emits no signals; the `Chunk` chooses keys, calls the
// operations below, then marks itself modified and announces the change.
//
// Threads: one mutex per FrameBase guards the tables and the settings; every operation holds it
// only for its own reads and writes and never while it calls into an entity, so entity listeners
// run without it and may call back into the FrameBase. Results are snapshots. A marker reports
// its label changes holding its own mutex (markerLabelChanged): the order is always the
// marker's mutex, then this one.
// Owns: its entities (shared with frames, scale bars and callers). Borrows: the chunk (weak).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/model/entity_table.h"
#include "document/model/region.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

class Chunk;
class Sensor;
class CameraGroup;
class CameraBase;
class MarkerBase;
class ScalebarBase;
struct ColorTransform;
struct CirCalibration;

// The measurement accuracies of a chunk.
struct Accuracies {
    double tiepoints = 1;                          // pixels
    vector3<double> cameras{10, 10, 10};           // metres
    vector3<double> camerasYpr{2, 2, 2};           // degrees
    vector3<double> markers{0.005, 0.005, 0.005};  // metres
    double scalebars = 0.001;                      // metres
    double projections = 0.1;                      // pixels
    bool operator==(const Accuracies&) const = default;
};

class FrameBase : public std::enable_shared_from_this<FrameBase> {
  public:
    // Made only inside a shared pointer (create), so that entities can refer back to it.
    static std::shared_ptr<FrameBase> create(const std::weak_ptr<Chunk>& chunk);
    explicit FrameBase(const std::weak_ptr<Chunk>& chunk);
    FrameBase(const FrameBase&) = delete;
    FrameBase& operator=(const FrameBase&) = delete;
    ~FrameBase();

    // The owning chunk; empty once it is gone.
    std::shared_ptr<Chunk> chunk() const { return chunk_.lock(); }

    // --- Tables: counts, by list index (empty past the end), by key (empty when absent), list
    // copies, key sets, entities of a key set (ascending key order). ---
    std::size_t sensorCount() const;
    std::size_t cameraGroupCount() const;
    std::size_t cameraCount() const;
    std::size_t markerCount() const;
    std::size_t scalebarCount() const;
    std::shared_ptr<Sensor> sensorAt(std::size_t i) const;
    std::shared_ptr<CameraGroup> cameraGroupAt(std::size_t i) const;
    std::shared_ptr<CameraBase> cameraAt(std::size_t i) const;
    std::shared_ptr<MarkerBase> markerAt(std::size_t i) const;
    std::shared_ptr<ScalebarBase> scalebarAt(std::size_t i) const;
    std::shared_ptr<Sensor> sensorByKey(EntityKey key) const;
    std::shared_ptr<CameraGroup> cameraGroupByKey(EntityKey key) const;
    std::shared_ptr<CameraBase> cameraByKey(EntityKey key) const;
    std::shared_ptr<MarkerBase> markerByKey(EntityKey key) const;
    std::shared_ptr<ScalebarBase> scalebarByKey(EntityKey key) const;
    std::vector<std::shared_ptr<Sensor>> sensors() const;
    std::vector<std::shared_ptr<CameraGroup>> cameraGroups() const;
    std::vector<std::shared_ptr<CameraBase>> cameras() const;
    std::vector<std::shared_ptr<MarkerBase>> markers() const;
    std::vector<std::shared_ptr<ScalebarBase>> scalebars() const;
    KeySet sensorKeys() const;
    KeySet cameraGroupKeys() const;
    KeySet cameraKeys() const;
    KeySet markerKeys() const;
    KeySet scalebarKeys() const;
    std::vector<std::shared_ptr<Sensor>> sensorsByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<CameraGroup>> cameraGroupsByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<CameraBase>> camerasByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<MarkerBase>> markersByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<ScalebarBase>> scalebarsByKeys(const KeySet& keys) const;

    // --- The numbers of the "point N" marker labels, kept in step with the marker table so that
    // Chunk::addMarker finds the next default label in one look-up. A label counts when it
    // starts with the six characters "point " (exact case); its number is the rest read as a
    // decimal integer (optional leading white space and sign, then digits up to the first other
    // character; 0 without a digit; the range of long long at most). ---
    // The largest number among the labels of the table's markers, and 0 (never less than 0).
    long long largestPointLabelNumber() const;
    // Called by a marker of this FrameBase after its label became `label`, holding the marker's
    // own mutex so that one marker's changes arrive in the order they were made; nothing for a
    // marker that is not (or no longer) in the table.
    void markerLabelChanged(const MarkerBase& marker, const std::string& label);
    // The number of a label as above; false for a label that does not count.
    [[nodiscard]] static bool pointLabelNumber(const std::string& label, long long& number);

    // --- Filtered queries ---
    std::size_t alignedCameraCount() const;
    std::size_t selectedCameraCount() const;
    std::size_t selectedMarkerCount() const;
    std::size_t selectedScalebarCount() const;
    KeySet alignedCameraKeys() const;
    KeySet enabledCameraKeys() const;
    KeySet selectedCameraKeys() const;
    KeySet selectedMarkerKeys() const;
    KeySet selectedScalebarKeys() const;
    KeySet selectedCameraGroupKeys() const;
    KeySet stationKeys() const;
    KeySet selectedStationKeys() const;

    // --- Creation with a key. Fails: std::bad_weak_ptr when this FrameBase is not held by a
    // shared pointer; an empty result, nothing inserted, when the table holds the key already. ---
    std::shared_ptr<Sensor> makeSensor(EntityKey key);
    std::shared_ptr<CameraGroup> makeCameraGroup(EntityKey key);
    std::shared_ptr<CameraBase> makeCamera(EntityKey key);
    std::shared_ptr<MarkerBase> makeMarker(EntityKey key);
    std::shared_ptr<ScalebarBase> makeMarkerScalebar(EntityKey key,
                                                     const std::shared_ptr<MarkerBase>& first,
                                                     const std::shared_ptr<MarkerBase>& second);
    std::shared_ptr<ScalebarBase> makeCameraScalebar(EntityKey key,
                                                     const std::shared_ptr<CameraBase>& first,
                                                     const std::shared_ptr<CameraBase>& second);

    // --- Removal by key set (absent keys ignored) and reordering. A reorder must name every key
    // of the table once; otherwise it fails with false and changes nothing. ---
    void removeSensors(const KeySet& keys);
    void removeCameraGroups(const KeySet& keys);
    void removeCameras(const KeySet& keys);
    void removeMarkers(const KeySet& keys);
    void removeScalebars(const KeySet& keys);
    [[nodiscard]] bool reorderSensors(const KeyOrder& order);
    [[nodiscard]] bool reorderCameraGroups(const KeyOrder& order);
    [[nodiscard]] bool reorderCameras(const KeyOrder& order);
    [[nodiscard]] bool reorderMarkers(const KeyOrder& order);
    [[nodiscard]] bool reorderScalebars(const KeyOrder& order);

    // Sets the enabled flag of the cameras in the set (each marks the chunk modified and
    // announces its own change, after the mutex is released).
    void setCamerasEnabled(const KeySet& keys, bool enabled);
    // Empties the five tables.
    void clear();

    // --- Settings (defaults: the local system "LOCAL", the identity transform with no part
    // present, the empty region, master channel -1, brightness 1, no raster transform, no CIR
    // calibration, the default accuracies). No signal, no modified flag: the Chunk does both. ---
    CoordinateSystem crs() const;
    void setCrs(const CoordinateSystem& crs);
    ChunkTransform transform() const;
    void setTransform(const ChunkTransform& t);
    // Clears the three presence flags; the values stay.
    void resetTransform();
    Region region() const;
    void setRegion(const Region& r);
    // Identity rotation, zero centre and size.
    void clearRegion();
    std::int32_t masterChannel() const;
    void setMasterChannel(std::int32_t channel);
    double imageBrightness() const;
    void setImageBrightness(double factor);
    Accuracies accuracies() const;
    void setAccuracies(const Accuracies& a);
    // The installed values, never changed in place; may be empty.
    std::shared_ptr<ColorTransform> rasterTransform() const;
    void setRasterTransform(const std::shared_ptr<ColorTransform>& t);
    std::shared_ptr<CirCalibration> cirCalibration() const;
    void setCirCalibration(const std::shared_ptr<CirCalibration>& c);

    // Clears the adjusted calibration and plane rotation of every sensor plane and the transform
    // of every camera; each announces its own change (without this object's mutex held).
    void resetAlignment();

    // The camera's / marker's reference location converted to geocentric coordinates by crs;
    // (0, 0, 0) without a location. Fails: vertical_datum_missing, vertical_datum_range from
    // the coordinate system.
    vector3<double> cameraReferenceLocation(const CameraBase& camera) const;
    vector3<double> markerReferenceLocation(const MarkerBase& marker) const;
    // The camera-to-geocentric transform implied by the camera's reference location and rotation
    // (identity rotation and the crs origin when absent), through the sensor's antenna offset, or
    // with the y and z axes flipped when the camera has no sensor. Fails: as above.
    Matrix4x4 cameraReferenceTransform(const CameraBase& camera) const;

    // Appends copies of the source's settings and entities, keys kept, links between entities
    // rebuilt on this side. Scale bars whose end points are incomplete are skipped.
    // Fails: std::bad_weak_ptr when this FrameBase is not held by a shared pointer.
    void copyFrom(const FrameBase& source);

  private:
    template <class T>
    std::shared_ptr<T> insertNew(EntityTable<T>& table, std::shared_ptr<T> entity);

    mutable std::mutex mutex_;
    EntityTable<Sensor> sensors_;
    EntityTable<CameraGroup> cameraGroups_;
    EntityTable<CameraBase> cameras_;
    EntityTable<MarkerBase> markers_;
    // The number of every marker in markers_ whose label counts, by key, and those numbers.
    std::unordered_map<EntityKey, long long> pointLabelNumberOf_;
    std::multiset<long long> pointLabelNumbers_;
    EntityTable<ScalebarBase> scalebars_;
    Region region_;
    CoordinateSystem crs_;
    ChunkTransform transform_;
    std::int32_t masterChannel_ = -1;
    double imageBrightness_ = 1;
    std::shared_ptr<ColorTransform> rasterTransform_;
    std::shared_ptr<CirCalibration> cirCalibration_;
    Accuracies accuracies_;
    std::weak_ptr<Chunk> chunk_;
};

}  // namespace orb
