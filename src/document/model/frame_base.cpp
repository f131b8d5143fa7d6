/*
 * Holds the chunk-level entities (sensors, camera groups, cameras, markers, scale bars) in keyed
 * tables, next to the settings that apply to the whole chunk. One non-recursive mutex guards the
 * tables, the settings and the index of numbers taken from marker labels; it is held for a single
 * read or edit and released before entities are told to change. Entities are built first and then
 * inserted, and an insertion under a taken key yields an empty pointer. Work that spans several
 * entities, such as resetting the alignment or copying another instance, goes through snapshots
 * and the public methods, which lock for themselves. Such code must therefore not hold the mutex
 * when it calls them.
 */
#include "document/model/frame_base.h"

#include <cmath>
#include <cstdlib>

#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/color_transform.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "foundation/angles.h"

namespace orb {

namespace {

// Lets the constructor set the coordinate system in its initializer list, so an instance has a
// usable system before setCrs is first called.
CoordinateSystem localSystem() {
    CoordinateSystem crs;
    (void)crs.init("LOCAL");  // the built-in local system always reads
    return crs;
}

}  // namespace

// Instances have to live in a shared pointer, because the make methods call shared_from_this,
// which throws std::bad_weak_ptr otherwise.
std::shared_ptr<FrameBase> FrameBase::create(const std::weak_ptr<Chunk>& chunk) {
    return std::make_shared<FrameBase>(chunk);
}

// The chunk is held weakly, so this object does not keep it alive.
FrameBase::FrameBase(const std::weak_ptr<Chunk>& chunk) : crs_(localSystem()), chunk_(chunk) {}

FrameBase::~FrameBase() = default;

// Generates the six locked reads of one table. The list and the by-keys results are vectors of
// shared pointers built under the lock: a caller can walk them while others edit the table, and an
// entity removed meanwhile stays alive for as long as the vector does. The order and the
// membership are those of the moment of the call.
#define ORB_TABLE_READS(Type, table, Count, At, ByKey, List, Keys, ByKeys)           \
    std::size_t FrameBase::Count() const {                                           \
        std::lock_guard<std::mutex> lock(mutex_);                                    \
        return table.size();                                                         \
    }                                                                                \
    std::shared_ptr<Type> FrameBase::At(std::size_t i) const {                       \
        std::lock_guard<std::mutex> lock(mutex_);                                    \
        return table.at(i);                                                          \
    }                                                                                \
    std::shared_ptr<Type> FrameBase::ByKey(EntityKey key) const {                    \
        std::lock_guard<std::mutex> lock(mutex_);                                    \
        return table.byKey(key);                                                     \
    }                                                                                \
    std::vector<std::shared_ptr<Type>> FrameBase::List() const {                     \
        std::lock_guard<std::mutex> lock(mutex_);                                    \
        return table.list();                                                         \
    }                                                                                \
    KeySet FrameBase::Keys() const {                                                 \
        std::lock_guard<std::mutex> lock(mutex_);                                    \
        return table.keys();                                                         \
    }                                                                                \
    std::vector<std::shared_ptr<Type>> FrameBase::ByKeys(const KeySet& keys) const { \
        std::lock_guard<std::mutex> lock(mutex_);                                    \
        return table.byKeys(keys);                                                   \
    }

ORB_TABLE_READS(Sensor, sensors_, sensorCount, sensorAt, sensorByKey, sensors, sensorKeys,
                sensorsByKeys)
ORB_TABLE_READS(CameraGroup, cameraGroups_, cameraGroupCount, cameraGroupAt, cameraGroupByKey,
                cameraGroups, cameraGroupKeys, cameraGroupsByKeys)
ORB_TABLE_READS(CameraBase, cameras_, cameraCount, cameraAt, cameraByKey, cameras, cameraKeys,
                camerasByKeys)
ORB_TABLE_READS(MarkerBase, markers_, markerCount, markerAt, markerByKey, markers, markerKeys,
                markersByKeys)
ORB_TABLE_READS(ScalebarBase, scalebars_, scalebarCount, scalebarAt, scalebarByKey, scalebars,
                scalebarKeys, scalebarsByKeys)

#undef ORB_TABLE_READS

std::size_t FrameBase::alignedCameraCount() const {
    // The predicate runs with the mutex held, here and in the count and key queries below. It may
    // only call entity getters that do not come back into this object, since locking the same
    // std::mutex twice on one thread is undefined behaviour and usually hangs.
    std::lock_guard<std::mutex> lock(mutex_);
    return cameras_.countWhere([](const CameraBase& c) { return c.hasTransform(); });
}

std::size_t FrameBase::selectedCameraCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cameras_.countWhere([](const CameraBase& c) { return c.selected(); });
}

std::size_t FrameBase::selectedMarkerCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return markers_.countWhere([](const MarkerBase& m) { return m.selected(); });
}

std::size_t FrameBase::selectedScalebarCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scalebars_.countWhere([](const ScalebarBase& s) { return s.selected(); });
}

KeySet FrameBase::alignedCameraKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cameras_.keysWhere([](const CameraBase& c) { return c.hasTransform(); });
}

KeySet FrameBase::enabledCameraKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cameras_.keysWhere([](const CameraBase& c) { return c.enabled(); });
}

KeySet FrameBase::selectedCameraKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cameras_.keysWhere([](const CameraBase& c) { return c.selected(); });
}

KeySet FrameBase::selectedMarkerKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return markers_.keysWhere([](const MarkerBase& m) { return m.selected(); });
}

KeySet FrameBase::selectedScalebarKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scalebars_.keysWhere([](const ScalebarBase& s) { return s.selected(); });
}

KeySet FrameBase::selectedCameraGroupKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cameraGroups_.keysWhere([](const CameraGroup& g) { return g.selected(); });
}

KeySet FrameBase::stationKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cameraGroups_.keysWhere(
        [](const CameraGroup& g) { return g.type() == CameraGroup::Station; });
}

KeySet FrameBase::selectedStationKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cameraGroups_.keysWhere(
        [](const CameraGroup& g) { return g.selected() && g.type() == CameraGroup::Station; });
}

// Last step of the make methods. The table decides under the lock whether the key is free, so of
// two threads adding the same key only one gets its entity back; the other gets an empty pointer
// and its new entity is dropped. The entity already in the table is not replaced.
template <class T>
std::shared_ptr<T> FrameBase::insertNew(EntityTable<T>& table, std::shared_ptr<T> entity) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!table.insert(entity)) {
        return nullptr;
    }
    return entity;
}

// The sensor is constructed while the arguments are evaluated, before insertNew takes the mutex,
// so its constructor runs unlocked. The same holds for the other make methods.
std::shared_ptr<Sensor> FrameBase::makeSensor(EntityKey key) {
    return insertNew(sensors_, std::make_shared<Sensor>(shared_from_this(), key));
}

std::shared_ptr<CameraGroup> FrameBase::makeCameraGroup(EntityKey key) {
    return insertNew(cameraGroups_, std::make_shared<CameraGroup>(shared_from_this(), key));
}

std::shared_ptr<CameraBase> FrameBase::makeCamera(EntityKey key) {
    return insertNew(cameras_, std::make_shared<CameraBase>(shared_from_this(), key));
}

std::shared_ptr<MarkerBase> FrameBase::makeMarker(EntityKey key) {
    return insertNew(markers_, std::make_shared<MarkerBase>(shared_from_this(), key));
}

std::shared_ptr<ScalebarBase> FrameBase::makeMarkerScalebar(
    EntityKey key, const std::shared_ptr<MarkerBase>& first,
    const std::shared_ptr<MarkerBase>& second) {
    auto bar = std::make_shared<ScalebarBase>(shared_from_this(), key);
    // The ends are set before the insertion, so no other thread can find a bar in the table that
    // has no ends yet.
    bar->setMarkers(first, second);
    return insertNew(scalebars_, bar);
}

std::shared_ptr<ScalebarBase> FrameBase::makeCameraScalebar(
    EntityKey key, const std::shared_ptr<CameraBase>& first,
    const std::shared_ptr<CameraBase>& second) {
    auto bar = std::make_shared<ScalebarBase>(shared_from_this(), key);
    bar->setCameras(first, second);
    return insertNew(scalebars_, bar);
}

void FrameBase::removeSensors(const KeySet& keys) {
    std::lock_guard<std::mutex> lock(mutex_);
    sensors_.remove(keys);
}

void FrameBase::removeCameraGroups(const KeySet& keys) {
    std::lock_guard<std::mutex> lock(mutex_);
    cameraGroups_.remove(keys);
}

// Edits the camera table alone: scale bars that end at a removed camera are not looked at here.
void FrameBase::removeCameras(const KeySet& keys) {
    std::lock_guard<std::mutex> lock(mutex_);
    cameras_.remove(keys);
}

// Besides the table, the label number index has to shrink too, or largestPointLabelNumber would go
// on reporting the number of a marker that is gone. Keys without a counted label are passed over.
void FrameBase::removeMarkers(const KeySet& keys) {
    std::lock_guard<std::mutex> lock(mutex_);
    markers_.remove(keys);
    for (const EntityKey key : keys) {
        const auto it = pointLabelNumberOf_.find(key);
        if (it != pointLabelNumberOf_.end()) {
            // Erasing through the iterator takes out a single entry. Erasing by value would drop
            // every equal number, also those counted for other markers with the same label. The
            // map entry goes last because it supplies the number to look for.
            pointLabelNumbers_.erase(pointLabelNumbers_.find(it->second));
            pointLabelNumberOf_.erase(it);
        }
    }
}

// Reads the number of a label that starts with "point " (case and the space matter). "point 12"
// and "point 12b" both give 12, and "point x" gives 0 and still returns true, since strtoll yields
// 0 when it finds no digits. Values beyond the range of long long come out as its nearest limit.
// For other labels the result is false and the output is untouched.
bool FrameBase::pointLabelNumber(const std::string& label, long long& number) {
    static const std::string kPrefix = "point ";
    // compare shortens the range to the label's length, so a label shorter than the prefix, even
    // an empty one, simply differs and does not throw.
    if (label.compare(0, kPrefix.size(), kPrefix) != 0) {
        return false;
    }
    number = std::strtoll(label.c_str() + kPrefix.size(), nullptr, 10);
    return true;
}

// The numbers are kept sorted, so the last one is the largest: 3, 7 and 12 give 12. The result
// does not go below 0: it is 0 when no label counts and also when the only label is "point -4".
long long FrameBase::largestPointLabelNumber() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pointLabelNumbers_.empty() ? 0 : std::max(0LL, *pointLabelNumbers_.rbegin());
}

// Keeps the index in step with one marker's label: the number counted before is taken out, then
// the new one is added if the label has one. Going from "point 5" to "point 9" swaps 5 for 9, and
// going to "gate" only removes 5. The marker must already be in the table, otherwise its label is
// ignored. It takes the mutex, so the caller must not hold it.
void FrameBase::markerLabelChanged(const MarkerBase& marker, const std::string& label) {
    long long number = 0;
    const bool counts = pointLabelNumber(label, number);
    std::lock_guard<std::mutex> lock(mutex_);
    // A marker removed from the table (and perhaps replaced under its key) is no longer counted.
    if (markers_.byKey(marker.key).get() != &marker) {
        return;
    }
    const auto it = pointLabelNumberOf_.find(marker.key);
    if (it != pointLabelNumberOf_.end()) {
        pointLabelNumbers_.erase(pointLabelNumbers_.find(it->second));
        pointLabelNumberOf_.erase(it);
    }
    if (counts) {
        pointLabelNumberOf_.emplace(marker.key, number);
        pointLabelNumbers_.insert(number);
    }
}

void FrameBase::removeScalebars(const KeySet& keys) {
    std::lock_guard<std::mutex> lock(mutex_);
    scalebars_.remove(keys);
}

// The table accepts or refuses the order as a whole; the order has to name each of its keys once.
// The result is passed on unchanged, here and in the other reorder methods.
bool FrameBase::reorderSensors(const KeyOrder& order) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sensors_.reorder(order);
}

bool FrameBase::reorderCameraGroups(const KeyOrder& order) {
    std::lock_guard<std::mutex> lock(mutex_);
    return cameraGroups_.reorder(order);
}

bool FrameBase::reorderCameras(const KeyOrder& order) {
    std::lock_guard<std::mutex> lock(mutex_);
    return cameras_.reorder(order);
}

bool FrameBase::reorderMarkers(const KeyOrder& order) {
    std::lock_guard<std::mutex> lock(mutex_);
    return markers_.reorder(order);
}

bool FrameBase::reorderScalebars(const KeyOrder& order) {
    std::lock_guard<std::mutex> lock(mutex_);
    return scalebars_.reorder(order);
}

void FrameBase::setCamerasEnabled(const KeySet& keys, bool enabled) {
    // The cameras announce their change; they are called outside the mutex so that a listener
    // may read the tables.
    for (const auto& camera : cameras()) {
        if (keys.count(camera->key) != 0) {
            camera->setEnabled(enabled);
        }
    }
}

// Empties the tables together with both halves of the label index, which must not outlive the
// markers they describe. The settings, such as the coordinate system, transform and region, stay
// as they are. Entities still held elsewhere live on outside the tables.
void FrameBase::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sensors_.clear();
    cameraGroups_.clear();
    cameras_.clear();
    markers_.clear();
    pointLabelNumberOf_.clear();
    pointLabelNumbers_.clear();
    scalebars_.clear();
}

// Returns a copy, so the caller can run conversions on it without holding the mutex and without
// seeing a later setCrs.
CoordinateSystem FrameBase::crs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return crs_;
}

void FrameBase::setCrs(const CoordinateSystem& crs) {
    std::lock_guard<std::mutex> lock(mutex_);
    crs_ = crs;
}

ChunkTransform FrameBase::transform() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transform_;
}

void FrameBase::setTransform(const ChunkTransform& t) {
    std::lock_guard<std::mutex> lock(mutex_);
    transform_ = t;
}

void FrameBase::resetTransform() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the flags are dropped; the numbers stored for translation, rotation and scale stay
    // behind them, so readers have to test the flags first.
    transform_.hasTranslation = transform_.hasRotation = transform_.hasScale = false;
}

Region FrameBase::region() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return region_;
}

void FrameBase::setRegion(const Region& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    region_ = r;
}

void FrameBase::clearRegion() {
    std::lock_guard<std::mutex> lock(mutex_);
    region_ = Region();
}

std::int32_t FrameBase::masterChannel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return masterChannel_;
}

void FrameBase::setMasterChannel(std::int32_t channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    masterChannel_ = channel;
}

double FrameBase::imageBrightness() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return imageBrightness_;
}

void FrameBase::setImageBrightness(double factor) {
    std::lock_guard<std::mutex> lock(mutex_);
    imageBrightness_ = factor;
}

Accuracies FrameBase::accuracies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accuracies_;
}

void FrameBase::setAccuracies(const Accuracies& a) {
    std::lock_guard<std::mutex> lock(mutex_);
    accuracies_ = a;
}

// The mutex covers the pointer, not the object behind it, which is shared with whoever else holds
// it.
std::shared_ptr<ColorTransform> FrameBase::rasterTransform() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rasterTransform_;
}

void FrameBase::setRasterTransform(const std::shared_ptr<ColorTransform>& t) {
    std::lock_guard<std::mutex> lock(mutex_);
    rasterTransform_ = t;
}

std::shared_ptr<CirCalibration> FrameBase::cirCalibration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cirCalibration_;
}

void FrameBase::setCirCalibration(const std::shared_ptr<CirCalibration>& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    cirCalibration_ = c;
}

// Puts the calibration and rotation of each sensor plane back and takes the cameras' transforms
// away. The chunk transform, region, markers and scale bars are not touched.
void FrameBase::resetAlignment() {
    // Snapshots first: the entities announce their changes without this mutex held.
    for (const auto& sensor : sensors()) {
        const int n = sensor->planeCount();
        for (int p = 0; p < n; ++p) {
            sensor->resetCalibration(p);
            sensor->resetPlaneRotation(p);
        }
    }
    for (const auto& camera : cameras()) {
        camera->resetTransform();
    }
}

// Converts the camera's reference location with the chunk's coordinate system. Without a location
// the result is a default vector, so callers that need to tell the cases apart test hasLocation on
// the reference.
vector3<double> FrameBase::cameraReferenceLocation(const CameraBase& camera) const {
    const CameraReference ref = camera.reference();
    if (!ref.hasLocation) {
        return {};
    }
    return crs().unproject(ref.location);
}

vector3<double> FrameBase::markerReferenceLocation(const MarkerBase& marker) const {
    const MarkerReference ref = marker.reference();
    if (!ref.hasLocation) {
        return {};
    }
    return crs().unproject(ref.location);
}

// Builds the camera's pose from its reference values: the rotation is taken from the local frame
// at the location into the coordinates that unproject returns, and the unprojected location
// becomes the translation. Missing parts fall back to a default location and an identity rotation,
// so a matrix comes back even for a camera without a reference.
Matrix4x4 FrameBase::cameraReferenceTransform(const CameraBase& camera) const {
    const CameraReference ref = camera.reference();
    const vector3<double> location = ref.hasLocation ? ref.location : vector3<double>();
    const Matrix3x3 r = ref.hasRotation ? ypr2mat(ref.rotation) : Matrix3x3::identity();
    // One copy serves both unproject and localframe, so a setCrs on another thread in between
    // cannot mix two systems in one matrix.
    const CoordinateSystem system = crs();
    const vector3<double> x = system.unproject(location);
    const Matrix3x3 n = rotationPart(system.localframe(x));
    Matrix4x4 a;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) {
                // The first index of n is the summed one, which transposes it. For a rotation the
                // transpose is the inverse, so this undoes the turn into the local frame. With r
                // as identity, the result is just the transposed n.
                s += n(k, i) * r(k, j);  // N^T R
            }
            a(i, j) = s;
        }
        a(i, 3) = x[i];
    }
    a(3, 3) = 1;
    // With a sensor, the inverse antenna transform is applied on the right, that is, in the
    // camera's own axes before the reference pose.
    if (auto sensor = camera.sensor()) {
        return a * sensor->antenna().inverseTransform();
    }
    for (int i = 0; i < 4; ++i) {
        // Without a sensor, columns 1 and 2 change sign, a half turn about the camera's first
        // axis. For an identity rotation the second axis (0, 1, 0) becomes (0, -1, 0) and the
        // third (0, 0, 1) becomes (0, 0, -1). Two sign changes together keep the matrix a
        // rotation; a single one would mirror it.
        a(i, 1) = -a(i, 1);
        a(i, 2) = -a(i, 2);
    }
    return a;
}

// Takes over the source's settings and adds its entities under their keys. Nothing is cleared
// first: where a key is already taken here, the make method returns an empty pointer and the
// present entity stays as it is. The order matters, because cameras look up sensors and groups,
// and scale bars look up markers and cameras, among the entities already made here.
void FrameBase::copyFrom(const FrameBase& source) {
    if (&source == this) {
        return;
    }
    {
        // Copy the source's settings first (taking only its mutex), then store them.
        Region region;
        CoordinateSystem crs;
        ChunkTransform transform;
        std::int32_t master;
        double brightness;
        Accuracies acc;
        std::shared_ptr<ColorTransform> raster;
        std::shared_ptr<CirCalibration> cir;
        {
            // The source's lock ends with this block, before this object's own is taken. As the
            // two are not held together, two instances copying from each other at the same time
            // cannot deadlock.
            std::lock_guard<std::mutex> lock(source.mutex_);
            region = source.region_;
            crs = source.crs_;
            transform = source.transform_;
            master = source.masterChannel_;
            brightness = source.imageBrightness_;
            acc = source.accuracies_;
            raster = source.rasterTransform_;
            cir = source.cirCalibration_;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        region_ = region;
        crs_ = crs;
        transform_ = transform;
        masterChannel_ = master;
        imageBrightness_ = brightness;
        accuracies_ = acc;
        // The destination gets an object made from the source's, not the source's pointer. When
        // the source has none, the one already here is kept; the raster transform below follows
        // the same rule.
        if (cir) {
            cirCalibration_ = makeCirCalibration(*cir);
        }
        if (raster) {
            rasterTransform_ = makeColorTransform(*raster);
        }
    }
    for (const auto& s : source.sensors()) {
        if (auto d = makeSensor(s->key)) {
            d->copyFrom(*s);
        }
    }
    for (const auto& g : source.cameraGroups()) {
        if (auto d = makeCameraGroup(g->key)) {
            d->copyFrom(*g);
        }
    }
    for (const auto& c : source.cameras()) {
        auto d = makeCamera(c->key);
        if (!d) {
            continue;
        }
        d->copyFrom(*c);
        const bool blocked = d->blockNotifications(true);  // a copy announces nothing
        if (auto s = c->sensor()) {
            // The link is made by key to the sensor in this table, since the one the source camera
            // returns belongs to the source. A camera using sensor 2 there uses sensor 2 here. The
            // lookup locks the mutex, so this loop has to run without it.
            d->setSensor(sensorByKey(s->key));
        }
        if (auto g = c->group()) {
            d->setGroup(cameraGroupByKey(g->key));
        }
        // Puts back the earlier state instead of plain false, so a camera that was already blocked
        // stays blocked.
        d->blockNotifications(blocked);
    }
    for (const auto& m : source.markers()) {
        if (auto d = makeMarker(m->key)) {
            d->copyFrom(*m);
        }
    }
    for (const auto& b : source.scalebars()) {
        std::shared_ptr<ScalebarBase> d;
        auto m0 = b->point0Marker();
        auto m1 = b->point1Marker();
        auto c0 = b->point0Camera();
        auto c1 = b->point1Camera();
        // The kind of bar follows from which pair of ends is complete, markers being tried first.
        // A bar with neither pair complete, for example one whose second marker no longer exists,
        // is not copied.
        if (m0 && m1) {
            // The ends are found again by key, so a bar between markers 4 and 9 of the source
            // joins markers 4 and 9 of this object.
            d = makeMarkerScalebar(b->key, markerByKey(m0->key), markerByKey(m1->key));
        } else if (c0 && c1) {
            d = makeCameraScalebar(b->key, cameraByKey(c0->key), cameraByKey(c1->key));
        }
        if (d) {
            d->copyFrom(*b);
        }
    }
}

}  // namespace orb
