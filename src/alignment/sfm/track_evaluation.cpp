/*
 * Rebuilds a block's tie points with the help of cameras just outside it. Cameras that the match
 * graph links to an aligned block camera are appended for the duration, points are loaded and
 * updated over the enlarged block, and the camera-side arrays are then cut back to their former
 * lengths. This relies on appending strictly at the end, so that indices held by the block's own
 * cameras and images stay valid throughout.
 */
#include "alignment/sfm/track_evaluation.h"

#include <map>
#include <stdexcept>

#include "alignment/sfm/block_loading.h"
#include "alignment/sfm/point_triangulation.h"
#include "document/model/chunk.h"

namespace orb {

namespace {

// Appends the cameras of `keys` as loading makes them (a temporary block read from the chunk
// supplies stations, sensor planes and images), without poses, antennas or references. Existing
// sensor planes and station groups are reused.
void appendCameras(CameraBlock& block, const std::shared_ptr<Chunk>& chunk, const KeySet& keys) {
    if (keys.empty()) {
        return;
    }
    CameraBlock loaded;
    loadFromChunk(loaded, chunk, keys);
    // Planes are matched by key and plane together, since one sensor key can occur with several
    // planes.
    std::map<std::pair<std::int32_t, std::uint32_t>, std::uint64_t> sensorIndex;
    for (std::uint64_t s = 0; s < block.sensors.size(); ++s) {
        sensorIndex.emplace(std::make_pair(block.sensors[s].key, block.sensors[s].plane), s);
    }
    std::map<std::int32_t, std::uint64_t> groupStation;
    for (std::uint64_t s = 0; s < block.stations.size(); ++s) {
        // A negative group key means ungrouped; such stations are left out so that they are never
        // shared.
        if (block.stations[s].groupKey >= 0) {
            groupStation.emplace(block.stations[s].groupKey, s);
        }
    }
    // Translates indices of the temporary block into indices of the target. If loaded sensor 0
    // matches the plane at block index 2, sensorMap[0] is 2 and its images are rewritten to 2.
    std::vector<std::uint64_t> sensorMap(loaded.sensors.size());
    for (std::uint64_t s = 0; s < loaded.sensors.size(); ++s) {
        const BlockSensor& sensor = loaded.sensors[s];
        const auto found = sensorIndex.find({sensor.key, sensor.plane});
        if (found != sensorIndex.end()) {
            sensorMap[s] = found->second;
            // A plane seen by a posed chunk camera is established, as loading marks it.
            block.sensors[found->second].initialised |= sensor.initialised;
            continue;
        }
        block.sensors.push_back(sensor);
        sensorMap[s] = block.sensors.size() - 1;
        sensorIndex.emplace(std::make_pair(sensor.key, sensor.plane), sensorMap[s]);
    }
    std::vector<std::uint64_t> stationMap(loaded.stations.size());
    for (std::uint64_t s = 0; s < loaded.stations.size(); ++s) {
        const std::int32_t group = loaded.stations[s].groupKey;
        const auto found = group >= 0 ? groupStation.find(group) : groupStation.end();
        if (found != groupStation.end()) {
            stationMap[s] = found->second;
            continue;
        }
        BlockStation station;  // no position: the camera's pose is not in this block's frame
        station.groupKey = group;
        block.stations.push_back(station);
        stationMap[s] = block.stations.size() - 1;
        // Registering the new station lets later loaded stations of the same group resolve to it.
        if (group >= 0) {
            groupStation.emplace(group, stationMap[s]);
        }
    }
    // Taken before the loop grows the array, as the offset for image links: with 5 cameras
    // present, loaded camera 2 becomes camera 7.
    const std::uint64_t firstCamera = block.cameras.size();
    for (const BlockCamera& c : loaded.cameras) {
        BlockCamera camera;
        camera.key = c.key;
        camera.station = stationMap[c.station];
        block.cameras.push_back(camera);
    }
    for (const BlockImage& im : loaded.images) {
        BlockImage image = im;
        image.camera = firstCamera + im.camera;
        image.sensor = sensorMap[im.sensor];
        block.images.push_back(image);
    }
}

}  // namespace

// Returns the keys outside the block that share a non-zero match count with an aligned block
// camera. For a pair (3, 8) with only 3 in the block, 8 is added if 3 is aligned; pairs wholly
// inside or wholly outside add nothing.
KeySet borderingCameras(const CameraBlock& block, const MatchGraph& graph) {
    KeySet inside;
    KeySet aligned;
    for (const BlockCamera& c : block.cameras) {
        inside.insert(static_cast<EntityKey>(c.key));
        if (c.aligned) {
            aligned.insert(static_cast<EntityKey>(c.key));
        }
    }
    KeySet border;
    for (const auto& [pair, count] : graph) {
        if (count == 0) {
            continue;
        }
        const bool firstIn = inside.count(pair.first) != 0;
        const bool secondIn = inside.count(pair.second) != 0;
        if (firstIn && !secondIn && aligned.count(pair.first) != 0) {
            border.insert(pair.second);
        } else if (secondIn && !firstIn && aligned.count(pair.second) != 0) {
            border.insert(pair.first);
        }
    }
    return border;
}

// Throws on a null chunk before the block is touched; otherwise returns true. An empty `resect`
// skips the resection step.
bool evaluateTracks(CameraBlock& block, const std::shared_ptr<Chunk>& chunk,
                    const MatchGraph& graph, const AlignmentSettings& settings,
                    const CameraResectionPass& resect) {
    if (!chunk) {
        throw std::invalid_argument("evaluateTracks: no chunk");
    }
    const KeySet border = borderingCameras(block, graph);
    // These lengths must be read before appending, because the final resizes use them to tell the
    // block's own entries from the borrowed ones.
    const std::size_t images = block.images.size();
    const std::size_t cameras = block.cameras.size();
    const std::size_t sensors = block.sensors.size();
    const std::size_t stations = block.stations.size();
    const std::size_t antennas = block.antennas.size();

    appendCameras(block, chunk, border);
    // The tracks of every image, the appended ones included, come afresh from the chunk.
    loadPoints(block, chunk);
    initPoints(block);
    (void)updatePoints(block, settings, settings.modelThreshold);  // the count is not needed
    // A positive result means resection changed the block, so the points are updated again against
    // the new state.
    if (resect && resect(block) > 0) {
        (void)updatePoints(block, settings, settings.modelThreshold);
    }
    updateFootprints(block);

    // Dropping the tails removes only appended entries; an `initialised` flag raised on an
    // existing sensor plane remains.
    block.images.resize(images);
    block.cameras.resize(cameras);
    block.sensors.resize(sensors);
    block.stations.resize(stations);
    block.antennas.resize(antennas);
    return true;
}

}  // namespace orb
