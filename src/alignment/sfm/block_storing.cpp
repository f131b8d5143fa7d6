/*
 * Copies the results held in a camera block back into the chunk's own objects, matching records by
 * key and tie points by chunk track id. One path writes antennas, sensor planes, camera poses and
 * the chunk transform; another rebuilds the point list of each frame cloud. The re-triangulation
 * entry point fills a temporary block from the chunk, prepares its points and passes it to the
 * point path alone, so poses and calibrations in the chunk are not written there.
 */
#include "alignment/sfm/block_storing.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "alignment/sfm/block_loading.h"
#include "alignment/sfm/internal/block_chunk.h"
#include "alignment/sfm/point_triangulation.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "foundation/log.h"

namespace orb {

namespace {

// Reads m row by row and swaps the indices: out(0, 1) comes from m[3]. For a rotation the
// transpose is also the inverse, so this turns the block's direction of rotation into the chunk's.
Matrix3x3 transposed(const double* m) {
    Matrix3x3 out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out(r, c) = m[3 * c + r];
        }
    }
    return out;
}

// [rotation | t; 0 0 0 1].
Matrix4x4 poseMatrix(const Matrix3x3& rotation, const double* t) {
    Matrix4x4 m;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m(r, c) = rotation(r, c);
        }
        m(r, 3) = t[r];
    }
    // Only the corner is set; the other three entries of the bottom row rely on a
    // default-constructed Matrix4x4 holding zeros there.
    m(3, 3) = 1;
    return m;
}

// For p listed parameters the matrix must hold p x p values, so 4 parameters need exactly 16. An
// empty list counts as unusable, and one index outside the calibration rejects the whole
// covariance.
bool covarianceUsable(const BlockSensor& s) {
    const std::size_t p = s.covarianceParams.size();
    if (p == 0 || s.covariance.size() != p * p) {
        return false;
    }
    return std::all_of(s.covarianceParams.begin(), s.covarianceParams.end(),
                       [](std::int32_t v) { return v >= 0 && v < kCalibrationParameterCount; });
}

}  // namespace

void storeCameras(const CameraBlock& block, const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) {
        throw std::invalid_argument("storeCameras: no chunk");
    }
    for (const BlockAntenna& a : block.antennas) {
        const std::shared_ptr<Sensor> sensor = chunk->sensorByKey(a.sensorKey);
        if (!sensor) {
            continue;
        }
        // Starts from the sensor's current antenna so that only its transform is replaced. Unlike
        // the camera and plane rotations, this one is copied without transposing.
        Antenna antenna = sensor->antenna();
        Matrix3x3 rotation;
        std::copy(a.rotation, a.rotation + 9, rotation.m);
        antenna.setTransform(poseMatrix(rotation, a.location));
        sensor->setAntenna(antenna);
    }
    for (const BlockSensor& s : block.sensors) {
        const std::shared_ptr<Sensor> sensor = chunk->sensorByKey(s.key);
        const int plane = static_cast<int>(s.plane);
        if (!sensor || !sensor->hasPlane(plane)) {
            continue;
        }
        if (s.initialised) {
            if (!sensor->isFixed(plane)) {
                sensor->setCalibration(s.calibration, plane);
                // An unusable covariance does not hold back the calibration, which has already
                // been set by this point.
                if (covarianceUsable(s)) {
                    CalibrationCovariance covariance;
                    covariance.parameters.assign(s.covarianceParams.begin(),
                                                 s.covarianceParams.end());
                    covariance.matrix = s.covariance;
                    sensor->setCovariance(covariance, plane);
                }
            }
            sensor->setPlaneRotation(transposed(s.planeRotation), plane);
        } else {
            sensor->resetCalibration(plane);
            sensor->resetCovariance(plane);
            sensor->resetPlaneRotation(plane);
        }
    }
    for (const BlockCamera& c : block.cameras) {
        const std::shared_ptr<CameraBase> camera = chunk->cameraByKey(c.key);
        if (!camera) {
            continue;
        }
        // A station index past the end is handled like an unaligned camera, which keeps the lookup
        // below within bounds.
        if (c.aligned && c.station < block.stations.size()) {
            camera->setTransform(
                poseMatrix(transposed(c.rotation), block.stations[c.station].position));
        } else {
            camera->resetTransform();
        }
    }
    ChunkTransform t;
    t.hasTranslation = block.hasTranslation;
    t.hasRotation = block.hasRotation;
    t.hasScale = block.hasScale;
    if (block.hasTranslation) {
        t.translation_ = {block.translation[0], block.translation[1], block.translation[2]};
    }
    if (block.hasRotation) {
        std::copy(block.rotation, block.rotation + 9, t.rotation_.m);
    }
    if (block.hasScale) {
        t.scale_ = block.scale;
    }
    chunk->setTransform(t);
}

void storePoints(const CameraBlock& block, const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) {
        throw std::invalid_argument("storePoints: no chunk");
    }
    const auto start = std::chrono::steady_clock::now();
    // The chunk track ids the block holds, and its valid points by chunk track id.
    std::vector<std::uint32_t> held(block.tracks.begin(), block.tracks.end());
    // The binary_search below needs this order.
    std::sort(held.begin(), held.end());
    std::vector<std::pair<std::uint32_t, std::size_t>> valid;
    for (std::size_t i = 0; i < block.points.size(); ++i) {
        const BlockPoint& p = block.points[i];
        // p.track indexes block.tracks, whose entries are chunk track ids. With tracks {5, 9, 14},
        // point i with track 2 gives the pair (14, i).
        if ((p.flags & kPointValid) != 0 && p.track < block.tracks.size()) {
            valid.emplace_back(block.tracks[p.track], i);
        }
    }
    // Orders by track id, then by point index, so the points of one frame form a contiguous run.
    std::sort(valid.begin(), valid.end());

    for (const internal::FrameCloud& fc : internal::frameClouds(*chunk)) {
        // A frame owns the chunk ids from base up to, but not including, base + trackCount. With
        // base 100 and trackCount 50 these are 100 to 149, and id 120 is stored in the cloud as
        // track_id 20.
        const auto first = static_cast<std::uint32_t>(fc.base);
        const std::uint64_t last = fc.base + fc.trackCount;  // exclusive
        auto list = std::make_shared<PointCloud::Points>();
        // Points of tracks the block does not hold stay as they were.
        if (const auto old = fc.cloud->points()) {
            for (const PointCloud::Point& p : old->elements) {
                const std::uint64_t id = fc.base + p.track_id;
                // The range test comes first because a local id beyond trackCount would map to a
                // chunk id outside this frame and could match an unrelated held track. A held
                // track without a valid block point loses its old point here and gets no new one
                // below.
                if (p.track_id >= fc.trackCount ||
                    !std::binary_search(held.begin(), held.end(), std::uint32_t(id))) {
                    list->elements.push_back(p);
                }
            }
        }
        // Index 0 is the smallest second member, so the search lands on the first pair whose id is
        // at least base.
        auto it = std::lower_bound(valid.begin(), valid.end(),
                                   std::pair<std::uint32_t, std::size_t>(first, 0));
        for (; it != valid.end() && it->first < last; ++it) {
            const BlockPoint& bp = block.points[it->second];
            PointCloud::Point p;
            p.coord[0] = static_cast<float>(bp.position[0]);
            p.coord[1] = static_cast<float>(bp.position[1]);
            p.coord[2] = static_cast<float>(bp.position[2]);
            p.coord[3] = bp.infinite ? 0.0f : 1.0f;
            p.flags = PointCloud::Point::kValid;
            p.track_id = static_cast<std::uint32_t>(it->first - fc.base);
            list->elements.push_back(p);
        }
        // Kept and new points were appended as two separate runs, so they have to be interleaved
        // by track id; points with equal ids stay in the order they were appended.
        std::stable_sort(list->elements.begin(), list->elements.end(),
                         [](const PointCloud::Point& a, const PointCloud::Point& b) {
                             return a.track_id < b.track_id;
                         });
        list->count = list->elements.size();
        fc.cloud->setPoints(list);
        fc.cloud->updateValidCount();
        fc.cloud->notifyModified();
    }
    const double seconds = std::max(
        0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    logOut() << "coordinates applied in " << seconds << " sec" << std::endl;
}

// The steps depend on each other: loadFromChunk fills the block that loadPoints extends, and
// preparePoints has to run before storePoints because only points flagged valid are written back.
void triangulatePoints(const AlignmentParams& params, const std::shared_ptr<Chunk>& chunk,
                       const ProgressCallback* /*progress*/) {
    if (!chunk) {
        throw std::invalid_argument("triangulatePoints: no chunk");
    }
    AlignmentSettings settings;
    toAlignmentSettings(params, settings);
    CameraBlock block;
    loadFromChunk(block, chunk, chunk->cameraKeys());
    loadPoints(block, chunk);
    preparePoints(block, settings);
    storePoints(block, chunk);
}

}  // namespace orb
