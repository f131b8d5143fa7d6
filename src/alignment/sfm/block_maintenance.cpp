/*
 * Withdraws cameras, stations and points from a block by clearing their state flags, and joins a
 * second block's cameras to it under a transform. The point test and the camera test feed each
 * other: a point needs views in aligned cameras, a camera needs observations of valid points, so
 * removal alternates between them until neither can change. Appending relies on indices: new
 * entries go to the end of their arrays, and the references inside them are shifted by the old
 * sizes.
 */
#include "alignment/sfm/block_maintenance.h"

#include <algorithm>
#include <cmath>

#include "alignment/sfm/internal/block_geometry.h"
#include "foundation/log.h"

namespace orb {

using internal::imageAligned;
using internal::observationRange;

std::uint64_t removeUnconstrainedPoints(CameraBlock& block) {
    std::uint64_t removed = 0;
    for (BlockPoint& p : block.points) {
        if ((p.flags & kPointValid) == 0) {
            continue;
        }
        // station holds the station of the first aligned view and means nothing while views is 0;
        // views counts observations, not distinct images.
        std::uint64_t begin, end, views = 0, station = 0;
        bool oneStation = true;
        observationRange(block, p, begin, end);
        for (std::uint64_t k = begin; k < end; ++k) {
            const std::uint64_t image = block.obs[k].image;
            if (!imageAligned(block, image)) {
                continue;
            }
            const std::uint64_t s = block.cameras[block.images[image].camera].station;
            if (views == 0) {
                station = s;
            } else if (s != station) {
                oneStation = false;
            }
            ++views;
        }
        // Views on stations 4, 4, 4 drop a finite point but keep an infinite one; 4, 4, 7 keep
        // both. A single view drops either. The other flags and the position survive.
        if (!(views > 1 && (!oneStation || p.infinite))) {
            p.flags &= ~kPointValid;
            ++removed;
        }
    }
    return removed;
}

void removeInvalid(CameraBlock& block, std::int32_t verbose) {
    std::uint64_t points = removeUnconstrainedPoints(block);
    std::vector<std::int32_t> removedCameras;
    std::vector<std::uint32_t> support;
    // A pass that goes on has cleared `aligned` on at least one camera and nothing here sets it
    // again, so the loop must end.
    while (!block.cameras.empty()) {
        support.assign(block.cameras.size(), 0);
        const auto count = [&](std::uint64_t image) {
            if (imageAligned(block, image)) {
                std::uint32_t& s = support[block.images[image].camera];
                // Saturates instead of wrapping: a count back at 0 would make a heavily observed
                // camera look unsupported.
                s = s == UINT32_MAX ? s : s + 1;
            }
        };
        for (const BlockPoint& p : block.points) {
            if ((p.flags & kPointValid) == 0) {
                continue;
            }
            std::uint64_t begin, end;
            observationRange(block, p, begin, end);
            for (std::uint64_t k = begin; k < end; ++k) {
                count(block.obs[k].image);
            }
        }
        for (const BlockMarker& m : block.markers) {
            if (m.hasPosition) {
                for (const BlockMarkerProjection& pr : m.projections) {
                    count(pr.image);
                }
            }
        }
        bool changed = false;
        for (std::size_t c = 0; c < block.cameras.size(); ++c) {
            BlockCamera& camera = block.cameras[c];
            if (camera.aligned && !camera.fixed && support[c] <= 2) {
                camera.aligned = false;
                removedCameras.push_back(camera.key);
                changed = true;
            }
        }
        if (!changed) {
            break;
        }
        // A camera's count depends on its own alignment, on valid points and on markers, not on
        // other cameras. Losing a camera therefore lowers another's support only through points
        // invalidated here; with none, a further pass would find nothing.
        const std::uint64_t more = removeUnconstrainedPoints(block);
        if (more == 0) {
            break;
        }
        points += more;
    }
    std::vector<std::uint32_t> alignedOn(block.stations.size(), 0);
    for (const BlockCamera& c : block.cameras) {
        if (c.aligned && c.station < alignedOn.size()) {
            ++alignedOn[c.station];
        }
    }
    std::uint64_t stations = 0;
    for (std::size_t s = 0; s < block.stations.size(); ++s) {
        BlockStation& station = block.stations[s];
        if (station.hasPosition && !station.fixed && alignedOn[s] == 0) {
            station.hasPosition = false;
            ++stations;
        }
    }
    if (verbose == 0) {
        return;
    }
    if (!removedCameras.empty()) {
        LogMessage line = logOut();
        line << "removed " << removedCameras.size() << " cameras: ";
        for (std::size_t i = 0; i < removedCameras.size(); ++i) {
            // Keys are printed unsigned, so a key of -1 would appear as 4294967295.
            line << (i == 0 ? "" : ", ") << std::uint32_t(removedCameras[i]);
        }
        line << std::endl;
    }
    if (stations != 0) {
        logOut() << "removed " << stations << " stations" << std::endl;
    }
    if (points != 0) {
        logOut() << "removed " << points << " points" << std::endl;
    }
}

bool append(CameraBlock& block, const CameraBlock& otherIn, const Matrix4x4& T) {
    // Both checks on T come before the first insert, so that a refusal leaves the block as it was.
    if (!std::all_of(T.m, T.m + 16, [](double v) { return std::isfinite(v); })) {
        return false;
    }
    double B[16];
    if (!invert4x4(T.m, B)) {
        return false;
    }
    Matrix4x4 inverseT;
    std::copy(B, B + 16, inverseT.m);
    // A point moved by T must be seen along the same ray, which takes the old camera rotation
    // times the inverse of T's rotation. The inverse also carries 1 / scale, 0.4 for a scale of
    // 2.5, which the rotation part leaves out.
    const Matrix3x3 Q = rotationPart(inverseT);
    // Appending a block to itself copies it first.
    CameraBlock copy;
    const CameraBlock* source = &otherIn;
    // std::vector::insert must not be given a range from the vector it inserts into, hence the
    // copy.
    if (source == &block) {
        copy = otherIn;
        source = &copy;
    }
    const CameraBlock& other = *source;
    // Taken before the inserts: the old sizes are both the first appended index and the shift for
    // references. With 3 cameras in the block, an appended image's camera 0 becomes 3.
    const std::size_t images0 = block.images.size(), cameras0 = block.cameras.size();
    const std::size_t sensors0 = block.sensors.size(), stations0 = block.stations.size();
    const std::size_t antennas0 = block.antennas.size();
    block.images.insert(block.images.end(), other.images.begin(), other.images.end());
    block.cameras.insert(block.cameras.end(), other.cameras.begin(), other.cameras.end());
    block.sensors.insert(block.sensors.end(), other.sensors.begin(), other.sensors.end());
    block.stations.insert(block.stations.end(), other.stations.begin(), other.stations.end());
    block.antennas.insert(block.antennas.end(), other.antennas.begin(), other.antennas.end());
    for (std::size_t s = stations0; s < block.stations.size(); ++s) {
        BlockStation& station = block.stations[s];
        if (!station.hasPosition) {
            continue;
        }
        const double x[4] = {station.position[0], station.position[1], station.position[2], 1};
        double y[4];
        for (int r = 0; r < 4; ++r) {
            y[r] = T(r, 0) * x[0] + T(r, 1) * x[1] + T(r, 2) * x[2] + T(r, 3) * x[3];
        }
        // For a similarity with last row 0 0 0 1, y[3] is 1 and the division changes nothing.
        for (int k = 0; k < 3; ++k) {
            station.position[k] = y[k] / y[3];
        }
    }
    for (std::size_t c = cameras0; c < block.cameras.size(); ++c) {
        BlockCamera& camera = block.cameras[c];
        camera.station += stations0;
        camera.antenna += antennas0;
        if (camera.aligned) {
            multiply3x3(camera.rotation, Q.m, camera.rotation);
        }
    }
    for (std::size_t i = images0; i < block.images.size(); ++i) {
        block.images[i].camera += cameras0;
        block.images[i].sensor += sensors0;
    }
    return true;
}

void printMemoryUsage(const CameraBlock& block) {
    // Images, stations, antennas and markers are not part of the report.
    logOut() << "block: " << block.sensors.size() << " sensors, " << block.cameras.size()
             << " cameras, " << block.points.size() << " points, " << block.obs.size()
             << " projections" << std::endl;
    printArrayMemory("block_sensors", block.sensors);
    printArrayMemory("block_cameras", block.cameras);
    printArrayMemory("block_points", block.points);
    printArrayMemory("block_tracks", block.tracks);
    printArrayMemory("block_obs", block.obs);
    printArrayMemory("block_ofs", block.ofs);
    printArrayMemory("block_fre", block.fre);
}

}  // namespace orb
