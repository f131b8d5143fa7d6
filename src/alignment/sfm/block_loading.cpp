/*
 * Fills a flat camera block, whose records refer to one another by array index, from a chunk of
 * the document. loadFromChunk comes first and needs an empty block: it loads the cameras, then
 * each frame's markers and scale bars, turning document keys into block indices through maps that
 * live for that call. loadPoints then visits the block's images to collect tie-point observations,
 * has groupTracks sort them into runs per track, and calls initPoints before it fills in
 * coordinates. While the camera side is loaded, records are only appended, so an index stays valid
 * once it is stored.
 */
#include "alignment/sfm/block_loading.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "alignment/sfm/internal/block_chunk.h"
#include "alignment/sfm/point_triangulation.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/parallel_for.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// The nine elements are copied in storage order, row by row, so `out` needs room for 9 doubles.
void copyMatrix(const Matrix3x3& m, double* out) {
    std::copy(m.m, m.m + 9, out);
}

// Writes m(c, r) to row r, column c: a matrix with m[1] = 1 and m[3] = -1 gives out[1] = -1 and
// out[3] = 1. For a rotation the transpose is also the inverse.
void copyTransposed(const Matrix3x3& m, double* out) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[3 * r + c] = m(c, r);
        }
    }
}

// Tests all sixteen elements, so one NaN or infinity anywhere rejects the whole matrix.
bool finiteMatrix(const Matrix4x4& m) {
    return std::all_of(m.m, m.m + 16, [](double v) { return std::isfinite(v); });
}

// W = diag(w) * (L^T)^-1 with L the unit-column rotation of the local frame at `geocentric`.
// Fails: false (out untouched) when L^T cannot be inverted.
[[nodiscard]] bool locationWeight(const CoordinateSystem& crs, const vector3<double>& geocentric,
                                  const double* w, double* out, double* localRotation) {
    const Matrix3x3 L = rotationPart(crs.localframe(geocentric));
    double Lt[9], inv[9];
    copyTransposed(L, Lt);
    // Both outputs, localRotation included, are written after this test, so a failed call leaves
    // no half-filled pair behind.
    if (!invert3x3(Lt, inv)) {
        return false;
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Row r is scaled by w[r], so a weight of 0 clears that row and switches off one axis
            // alone. With L the identity and w = (1, 0.5, 0) the result is diagonal with 1, 0.5
            // and 0.
            out[3 * r + c] = w[r] * inv[3 * r + c];
        }
    }
    // Cameras pass a buffer because their rotation reference is stored together with L; markers
    // pass null.
    if (localRotation != nullptr) {
        copyMatrix(L, localRotation);
    }
    return true;
}

void loadAntenna(BlockAntenna& a, const Sensor& sensor) {
    const Antenna antenna = sensor.antenna();
    a.sensorKey = sensor.key;
    const Matrix4x4 t = antenna.transform();
    const Matrix4x4 ref = antenna.referenceTransform();
    // The last element is a homogeneous scale: a stored translation of 4 with a scale of 2 is an
    // offset of 2. A scale of 0 is taken as 1, so the division below never divides by zero.
    const double ts = t(3, 3) != 0 ? t(3, 3) : 1.0;
    const double rs = ref(3, 3) != 0 ? ref(3, 3) : 1.0;
    for (int k = 0; k < 3; ++k) {
        a.location[k] = t(k, 3) / ts;
        a.referenceLocation[k] = ref(k, 3) / rs;
        // Each axis has its own weight: location accuracies (0, 0.5, 0.25) become (0, 2, 4), and
        // the 0 drops the first axis without touching the others.
        a.locationWeight[k] = weightFromAccuracy(antenna.location_acc[k]);
        a.rotationWeight[k] = weightFromAccuracy(antenna.rotation_acc[k]);
    }
    copyMatrix(rotationPart(t), a.rotation);
    copyMatrix(rotationPart(ref), a.referenceRotation);
    a.fixed = antenna.fixed;
}

// Reports nothing to the caller. An early return leaves hasLocationReference and
// hasRotationReference as they were, and those flags tell whether the reference fields hold data.
void loadReferences(BlockCamera& camera, const CameraBase& chunkCamera, const FrameBase& base,
                    const Accuracies& accuracies) {
    const CameraReference ref = chunkCamera.reference();
    // A position without an altitude would pull the camera down to altitude 0.
    if (!ref.enabled || !ref.hasLocation || !ref.hasAltitude) {
        return;
    }
    // The camera's own accuracy wins and the chunk-wide one is the fallback. The angles below make
    // the same choice with their own flag, so a camera can mix the two sources.
    const vector3<double> accuracy = ref.hasAccuracy ? ref.accuracy : accuracies.cameras;
    const vector3<double> world = base.cameraReferenceLocation(chunkCamera);
    const double w[3] = {weightFromAccuracy(accuracy.x), weightFromAccuracy(accuracy.y),
                         weightFromAccuracy(accuracy.z)};
    double local[9];
    if (!locationWeight(base.crs(), world, w, camera.locationWeight, local)) {
        return;  // no usable local frame: no reference
    }
    camera.referenceLocation[0] = world.x;
    camera.referenceLocation[1] = world.y;
    camera.referenceLocation[2] = world.z;
    camera.hasLocationReference = true;
    // Reached only with a usable location, because the angles are stored along with the local
    // frame at that place. A rotation on its own therefore gives no reference.
    if (ref.hasRotation) {
        const vector3<double> a = ref.hasAccuracyYpr ? ref.accuracy_ypr : accuracies.camerasYpr;
        for (int k = 0; k < 3; ++k) {
            camera.referenceRotation[k] = ref.rotation[k];
            camera.rotationWeight[k] = weightFromAccuracy(a[k]);
        }
        std::copy(local, local + 9, camera.localRotation);
        camera.hasRotationReference = true;
    }
}

// Block index of each loaded entity by its document key; sensors and images add the plane number
// to the key. The indices hold only as long as the block's arrays grow at the end and nothing is
// removed or reordered.
struct Maps {
    std::map<EntityKey, std::uint64_t> antennas;
    std::map<std::pair<EntityKey, int>, std::uint64_t> sensors;
    std::map<EntityKey, std::uint64_t> stations;
    std::map<EntityKey, std::uint64_t> cameras;
    std::map<std::pair<EntityKey, int>, std::uint64_t> images;
    std::map<EntityKey, std::uint64_t> markers;
};

// Adds one camera with its station, antenna, sensor planes and images. Shared records are appended
// by the first camera that needs them, and later cameras find them through the maps.
void loadCamera(CameraBlock& block, Maps& maps, const CameraBase& chunkCamera,
                const FrameBase& base, const Accuracies& accuracies) {
    const std::shared_ptr<Sensor> sensor = chunkCamera.sensor();
    // Leaves before anything is appended, so such a camera has no station and no map entry, and
    // later lookups by its key find nothing.
    if (!sensor) {
        return;
    }
    BlockCamera camera;
    // The zeros stay when there is no usable transform or rotation reference; `aligned` and
    // `hasRotationReference` tell whether the matrices mean anything.
    std::fill(camera.rotation, camera.rotation + 9, 0.0);
    std::fill(camera.localRotation, camera.localRotation + 9, 0.0);
    camera.key = chunkCamera.key;

    const std::shared_ptr<CameraGroup> group = chunkCamera.group();
    if (group && group->type() == CameraGroup::Station) {
        // The array size before the append is the index the new station will get. try_emplace
        // keeps an existing entry, so a second camera of the group receives the first one's index
        // and no station is added.
        auto [it, made] = maps.stations.try_emplace(group->key, block.stations.size());
        if (made) {
            BlockStation station;
            station.groupKey = group->key;
            block.stations.push_back(station);
        }
        camera.station = it->second;
    } else {
        // A camera outside a station group gets a station to itself. Positions are kept in
        // stations, so every loaded camera needs one.
        camera.station = block.stations.size();
        block.stations.push_back(BlockStation{});
    }

    // Keyed by sensor alone: all planes and all cameras of a sensor share one antenna record.
    auto [antenna, madeAntenna] = maps.antennas.try_emplace(sensor->key, block.antennas.size());
    if (madeAntenna) {
        BlockAntenna a;
        loadAntenna(a, *sensor);
        block.antennas.push_back(a);
    }
    camera.antenna = antenna->second;

    loadReferences(camera, chunkCamera, base, accuracies);

    // Plane 0 decides whether the camera as a whole is aligned; the other planes only affect their
    // sensor records further down.
    if (chunkCamera.hasTransform(0)) {
        const Matrix4x4 t = chunkCamera.storedTransform();
        // Checked before the division and before any write, so position, rotation and the two
        // flags are set together or not at all.
        if (finiteMatrix(t) && t(3, 3) != 0) {
            // The reference is taken after the station was appended, since push_back may move the
            // array and leave an earlier reference dangling.
            BlockStation& station = block.stations[camera.station];
            for (int k = 0; k < 3; ++k) {
                station.position[k] = t(k, 3) / t(3, 3);
            }
            station.hasPosition = true;
            // The translation of the stored transform is the camera's position, so its rotation
            // turns camera axes into chunk axes. The transpose kept here goes the other way.
            copyTransposed(rotationPart(t), camera.rotation);
            camera.aligned = true;
        }
    }
    const std::uint64_t cameraIndex = block.cameras.size();
    block.cameras.push_back(camera);
    maps.cameras[camera.key] = cameraIndex;

    const int planes = sensor->planeCount();
    // Decided once from plane 0 and applied to all planes of the sensor, so their fit flags agree.
    const bool unknownLens = !sensor->hasMetricSize(0) && !sensor->hasUserCalibration(0);
    for (int i = 0; i < planes; ++i) {
        // One record per sensor and plane, but one image per camera and plane: two cameras sharing
        // a sensor of three planes give 3 sensor records and 6 images.
        auto [it, made] = maps.sensors.try_emplace({sensor->key, i}, block.sensors.size());
        if (made) {
            BlockSensor s;
            s.key = sensor->key;
            s.plane = static_cast<std::uint32_t>(i);
            s.calibration = sensor->calibration(i);
            s.fitFlags = unknownLens ? 1 : 0;
            s.calibrationFixed = sensor->isFixed(i);
            if (i == 0) {
                s.rotationFixed = true;
            } else {
                s.rotationFixed = false;
                if (sensor->hasPlaneRotation(i)) {
                    copyTransposed(sensor->planeRotation(i), s.planeRotation);
                } else {
                    // An all-zero matrix cannot be mistaken for a rotation, so it marks a plane
                    // whose rotation is not known yet.
                    std::fill(s.planeRotation, s.planeRotation + 9, 0.0);
                }
            }
            block.sensors.push_back(s);
        }
        // Stands outside the branch above so that a later aligned camera can set the flag on a
        // record made by an unaligned one. Nothing here clears it again.
        if (camera.aligned && chunkCamera.hasTransform(i)) {
            block.sensors[it->second].initialised = true;
        }
        BlockImage image;
        image.camera = cameraIndex;
        image.sensor = it->second;
        image.cameraKey = camera.key;
        image.plane = i;
        maps.images[{camera.key, i}] = block.images.size();
        block.images.push_back(image);
    }
}

// Runs after the cameras, because projections are resolved through maps.images. A marker with
// neither reference nor projections still gets a record, so block order follows the frame's marker
// order.
void loadMarkers(CameraBlock& block, Maps& maps, const Frame& frame, const FrameBase& base,
                 const Accuracies& accuracies, double projectionWeight) {
    for (const std::shared_ptr<Marker>& marker : frame.markers()) {
        const std::shared_ptr<MarkerBase>& markerBase = marker->base();
        BlockMarker m;
        m.projectionWeight = projectionWeight;
        const MarkerReference ref = markerBase->reference();
        if (ref.enabled && ref.hasLocation) {
            const vector3<double> a = ref.hasAccuracy ? ref.accuracy : accuracies.markers;
            const double w[3] = {weightFromAccuracy(a.x), weightFromAccuracy(a.y),
                                 weightFromAccuracy(a.z)};
            const vector3<double> world = base.markerReferenceLocation(*markerBase);
            // The weights go to a local array first, because an exact reference must not take them
            // over.
            double weight[9];
            if (locationWeight(base.crs(), world, w, weight, nullptr)) {
                m.hasReference = true;
                m.referenceLocation[0] = world.x;
                m.referenceLocation[1] = world.y;
                m.referenceLocation[2] = world.z;
                // One exact axis makes the whole reference exact: accuracies (0.5, 0, 0.5) give
                // weights (2, 0, 2), and none of these is stored.
                m.exactReference = w[0] == 0 || w[1] == 0 || w[2] == 0;
                if (!m.exactReference) {
                    std::copy(weight, weight + 9, m.locationWeight);
                }
            }
        }
        for (const Marker::ProjectionKey& key : marker->projectionMap()) {
            // The key pairs a camera with a plane, so a projection in a camera or plane that is
            // not in the block is dropped.
            const auto image = maps.images.find({key.first, key.second});
            if (image == maps.images.end()) {
                continue;
            }
            const MarkerProjection p = marker->projectionByKey(key.first, key.second);
            if (!std::isfinite(p.coord.x) || !std::isfinite(p.coord.y)) {
                continue;
            }
            m.projections.push_back({image->second, p.coord.x, p.coord.y});
        }
        // Replaces the entry an earlier frame made for the same marker, so the map points at the
        // frame being loaded. loadScalebars runs next and relies on that.
        maps.markers[markerBase->key] = block.markers.size();
        block.markers.push_back(std::move(m));
    }
}

void loadScalebars(CameraBlock& block, const Maps& maps, const Frame& frame,
                   const Accuracies& accuracies) {
    for (const std::shared_ptr<Scalebar>& scalebar : frame.scalebars()) {
        const std::shared_ptr<ScalebarBase>& sb = scalebar->base();
        const ScalebarReference ref = sb->reference();
        if (!ref.enabled || !ref.hasDistance) {
            continue;
        }
        // One end: the camera when present in the block, else the marker.
        const auto end = [&](const std::shared_ptr<CameraBase>& camera,
                             const std::shared_ptr<MarkerBase>& marker, std::int32_t& index,
                             std::uint32_t& isCamera) {
            if (camera) {
                const auto it = maps.cameras.find(camera->key);
                if (it != maps.cameras.end()) {
                    // A camera end holds the index of its station, not of the camera, because the
                    // station has the position. The two numbers can differ as soon as cameras
                    // share a station.
                    index = static_cast<std::int32_t>(block.cameras[it->second].station);
                    isCamera = 1;
                    return true;
                }
            }
            if (marker) {
                const auto it = maps.markers.find(marker->key);
                if (it != maps.markers.end()) {
                    index = static_cast<std::int32_t>(it->second);
                    isCamera = 0;
                    return true;
                }
            }
            return false;
        };
        BlockScalebar bar;
        // Both ends must be found. A bar with one end missing is dropped before it reaches the
        // block, even if the other end was already filled in.
        if (!end(sb->point0Camera(), sb->point0Marker(), bar.point0, bar.point0IsCamera) ||
            !end(sb->point1Camera(), sb->point1Marker(), bar.point1, bar.point1IsCamera)) {
            continue;
        }
        bar.distance = ref.distance;
        // An accuracy of 0 given on the bar itself is used as it is, with weight 0, and does not
        // fall back to the chunk-wide value.
        bar.weight = weightFromAccuracy(ref.hasAccuracy ? ref.accuracy : accuracies.scalebars);
        block.scalebars.push_back(bar);
    }
}

// Looks at the arrays alone; weights and chunk transform values do not make a block count as
// filled.
bool blockIsEmpty(const CameraBlock& b) {
    return b.antennas.empty() && b.sensors.empty() && b.stations.empty() && b.cameras.empty() &&
           b.images.empty() && b.markers.empty() && b.scalebars.empty() && b.tracks.empty() &&
           b.ofs.empty() && b.obs.empty() && b.fre.empty() && b.points.empty();
}

// Appends one frame's raw observations (carrying chunk track ids) grouped by track: runs of two
// or more go to obs with new block track indices, runs of one to fre.
void groupTracks(CameraBlock& block, std::vector<BlockObservation>& raw) {
    if (raw.empty()) {
        return;
    }
    // The frames' lists arrive in the order their threads finish; a total order (a damaged cloud
    // can hold two projections of one track in one image) keeps the block the same on every run.
    std::sort(raw.begin(), raw.end(), [](const BlockObservation& a, const BlockObservation& b) {
        // Ordering by floats needs values without NaN, or the comparison breaks the rules of
        // std::sort. loadPoints drops such pixels and replaces such sizes before they get here.
        return std::tie(a.track, a.image, a.x, a.y, a.size) <
               std::tie(b.track, b.image, b.x, b.y, b.size);
    });
    // The first pass only counts, so the second can append without regrowing the arrays. Track ids
    // 7, 7, 8, 9, 9 count as 2 runs, 4 observations in runs and 1 single.
    std::size_t runs = 0, inRuns = 0, singles = 0;
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t j = i + 1;
        while (j < raw.size() && raw[j].track == raw[i].track) {
            ++j;
        }
        if (j - i >= 2) {
            ++runs;
            inRuns += j - i;
        } else {
            ++singles;
        }
        i = j;
    }
    block.tracks.reserve(block.tracks.size() + runs);
    block.ofs.reserve(block.ofs.size() + runs + 1);
    block.obs.reserve(block.obs.size() + inRuns);
    block.fre.reserve(block.fre.size() + singles);
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t j = i + 1;
        while (j < raw.size() && raw[j].track == raw[i].track) {
            ++j;
        }
        if (j - i >= 2) {
            const auto track = static_cast<std::uint32_t>(block.tracks.size());
            // Marks where the run starts; it ends where the next one starts, or at the closing
            // offset loadPoints adds. Two runs of two store 0 and 2, and the closing entry is 4.
            block.ofs.push_back(block.obs.size());
            block.tracks.push_back(raw[i].track);
            for (std::size_t k = i; k < j; ++k) {
                BlockObservation o = raw[k];
                o.track = track;
                block.obs.push_back(o);
            }
        } else {
            // A single keeps its chunk track id because it has no entry in `tracks`, whereas the
            // track of an entry in obs is an index into that array.
            block.fre.push_back(raw[i]);
        }
        i = j;
    }
}

}  // namespace

void loadFromChunk(CameraBlock& block, const std::shared_ptr<Chunk>& chunk, const KeySet& keys) {
    if (!chunk) {
        throw std::invalid_argument("loadFromChunk: no chunk");
    }
    // The maps below start empty, so records already in the block would not be found by key and
    // would be added a second time.
    if (!blockIsEmpty(block)) {
        throw std::invalid_argument("loadFromChunk: the block is not empty");
    }
    const std::shared_ptr<FrameBase>& base = chunk->frameBase();
    const Accuracies accuracies = base->accuracies();
    block.tiepointWeight = weightFromAccuracy(accuracies.tiepoints);
    const double projectionWeight = weightFromAccuracy(accuracies.projections);

    Maps maps;
    // Cameras go first: markers look up the images made here, and scale bars look up the stations.
    for (const std::shared_ptr<CameraBase>& camera : chunk->camerasByKeys(keys)) {
        loadCamera(block, maps, *camera, *base, accuracies);
    }
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        loadMarkers(block, maps, *frame, *base, accuracies, projectionWeight);
        loadScalebars(block, maps, *frame, accuracies);
    }
    // Each part of the transform is optional. A part without its flag is not copied, and the block
    // keeps the value it had.
    const ChunkTransform t = base->transform();
    block.hasTranslation = t.hasTranslation;
    block.hasRotation = t.hasRotation;
    block.hasScale = t.hasScale;
    if (t.hasTranslation) {
        block.translation[0] = t.translation_.x;
        block.translation[1] = t.translation_.y;
        block.translation[2] = t.translation_.z;
    }
    if (t.hasRotation) {
        // Copied as it stands, unlike the camera and plane rotations, which are stored transposed.
        copyMatrix(t.rotation_, block.rotation);
    }
    if (t.hasScale) {
        block.scale = t.scale_;
    }
    // Comes last because it works from the camera poses and marker projections loaded above.
    triangulateMarkers(block);
}

void initPoints(CameraBlock& block) {
    block.points.clear();
    // A track's range needs ofs[t + 1], so without a closing offset the last track is left out
    // rather than read past the end. Offsets {0, 2, 4} with two tracks give two points.
    for (std::size_t t = 0; t + 1 < block.ofs.size() && t < block.tracks.size(); ++t) {
        if (block.ofs[t] < block.ofs[t + 1]) {
            BlockPoint p;
            p.track = static_cast<std::uint32_t>(t);
            block.points.push_back(p);
        }
    }
}

void loadPoints(CameraBlock& block, const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) {
        throw std::invalid_argument("loadPoints: no chunk");
    }
    // These arrays refer to one another by index and are cleared together, so a repeated call
    // starts afresh.
    block.tracks.clear();
    block.obs.clear();
    block.fre.clear();
    block.points.clear();
    block.ofs.clear();
    // Observations store the image index in 32 bits; a larger index would be cut off by the cast
    // below.
    if (block.images.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("loadPoints: too many images");
    }
    // The same list serves the observations and the coordinates further down, so both passes use
    // the same base for a frame.
    const std::vector<internal::FrameCloud> clouds = internal::frameClouds(*chunk);
    const std::size_t imageCount = block.images.size();
    for (const internal::FrameCloud& fc : clouds) {
        const PointCloud& cloud = *fc.cloud;
        // Each frame is sorted on its own. As the bases rise from frame to frame, the appended
        // tracks stay in ascending order, which the binary search below needs.
        std::vector<BlockObservation> raw;
        ExceptionHolder holder;
        std::mutex adding;
        internal::parallelFor(imageCount, 1, internal::loopThreads(), [&](std::size_t i) {
            // An exception must not escape the body of an OpenMP loop, so it is kept in the holder
            // and thrown again on the calling thread.
            runCapturing(holder, [&] {
                const BlockImage& image = block.images[i];
                if (!cloud.hasProjections(image.cameraKey, image.plane)) {
                    return;
                }
                const auto projections = cloud.projections(image.cameraKey, image.plane);
                if (!projections) {
                    return;
                }
                std::vector<BlockObservation> list;
                list.reserve(projections->elements.size());
                for (const PointCloud::Projection& p : projections->elements) {
                    // Without the bound a damaged id would run into the next frame's numbers: if
                    // frame 0 has 100 tracks, its id 107 would pass for track 7 of frame 1.
                    if (!std::isfinite(p.coord[0]) || !std::isfinite(p.coord[1]) ||
                        p.track_id >= fc.trackCount) {
                        continue;  // unusable measurement
                    }
                    BlockObservation o;
                    o.image = static_cast<std::uint32_t>(i);
                    o.track = static_cast<std::uint32_t>(fc.base + p.track_id);
                    o.x = p.coord[0];
                    o.y = p.coord[1];
                    o.size = std::isfinite(p.size) && p.size > 0 ? p.size : 0.0f;
                    list.push_back(o);
                }
                // Only the merge is locked; each list is built without waiting for other threads.
                const std::lock_guard<std::mutex> lock(adding);
                raw.insert(raw.end(), list.begin(), list.end());
            });
        });
        // Must come before `raw` is used, since after a failure the list may lack some images.
        rethrowCaptured(holder);
        groupTracks(block, raw);
    }
    // Closes the last run once all frames are in. From here ofs has one element more than tracks,
    // and with no tracks it is just {0}.
    block.ofs.push_back(block.obs.size());
    initPoints(block);

    // Coordinates of the valid chunk points, found by chunk track id among the ordered points.
    const auto chunkTrack = [&block](const BlockPoint& p) { return block.tracks[p.track]; };
    for (const internal::FrameCloud& fc : clouds) {
        const auto points = fc.cloud->points();
        if (!points) {
            continue;
        }
        for (const PointCloud::Point& cp : points->elements) {
            if (!cp.valid() || cp.track_id >= fc.trackCount ||
                !std::all_of(cp.coord, cp.coord + 4, [](float v) { return std::isfinite(v); })) {
                continue;
            }
            const auto id = static_cast<std::uint32_t>(fc.base + cp.track_id);
            // lower_bound gives the first track not below the id, so equality is tested
            // afterwards: with tracks {107, 109}, id 108 lands on 109 and is skipped.
            const auto it = std::lower_bound(
                block.points.begin(), block.points.end(), id,
                [&](const BlockPoint& p, std::uint32_t v) { return chunkTrack(p) < v; });
            if (it == block.points.end() || chunkTrack(*it) != id) {
                continue;
            }
            it->position[0] = cp.coord[0];
            it->position[1] = cp.coord[1];
            it->position[2] = cp.coord[2];
            // A fourth coordinate of 0 marks a direction: the other three then tell where the
            // point lies at infinity, not a place.
            it->infinite = cp.coord[3] == 0;
            // Points that no chunk point matches keep the state initPoints gave them, without this
            // flag.
            it->flags |= kPointValid;
        }
    }
}

}  // namespace orb
