#pragma once

// Small geometric reads of a camera block shared by the triangulation, loading and maintenance
// code: the viewing rotation of an image, the observation range of a point checked against the
// arrays, and the usability tests of observations.
//
// Threads: pure reads of the block.

#include <cmath>
#include <cstdint>

#include "alignment/bundle/camera_block.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb::internal {

// M * v and M^T * v for a row-major 3x3 array.
inline vector3<double> apply3(const double* m, const vector3<double>& v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
}
inline vector3<double> applyTransposed3(const double* m, const vector3<double>& v) {
    return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
}

inline double length3(const vector3<double>& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Whether the image index and the records it names lie inside the block's arrays.
inline bool imageValid(const CameraBlock& block, std::uint64_t image) {
    if (image >= block.images.size()) {
        return false;
    }
    const BlockImage& im = block.images[image];
    return im.camera < block.cameras.size() && im.sensor < block.sensors.size() &&
           block.cameras[im.camera].station < block.stations.size();
}

// The observations [begin, end) of a point; an empty range when its track or the offset table
// does not fit the arrays (a damaged block never reads out of bounds).
inline void observationRange(const CameraBlock& block, const BlockPoint& point,
                             std::uint64_t& begin, std::uint64_t& end) {
    begin = end = 0;
    const std::uint64_t t = point.track;
    if (t + 1 >= block.ofs.size()) {
        return;
    }
    const std::uint64_t b = block.ofs[t];
    const std::uint64_t e = block.ofs[t + 1];
    if (b <= e && e <= block.obs.size()) {
        begin = b;
        end = e;
    }
}

// The camera of an image whose camera is aligned; false for damaged indices.
inline bool imageAligned(const CameraBlock& block, std::uint64_t image) {
    return imageValid(block, image) && block.cameras[block.images[image].camera].aligned;
}

// Usable: the camera is aligned and the sensor plane initialised.
inline bool imageUsable(const CameraBlock& block, std::uint64_t image) {
    return imageAligned(block, image) && block.sensors[block.images[image].sensor].initialised;
}

// Viewing rotation M = P * R of an image and the centre c of its station (image must be valid).
inline void viewOf(const CameraBlock& block, std::uint64_t image, double* M, vector3<double>& c) {
    const BlockImage& im = block.images[image];
    const BlockCamera& camera = block.cameras[im.camera];
    multiply3x3(block.sensors[im.sensor].planeRotation, camera.rotation, M);
    const double* p = block.stations[camera.station].position;
    c = {p[0], p[1], p[2]};
}

// Camera-frame vector of a point: M (X - c), or M X for a direction.
inline vector3<double> cameraVector(const double* M, const vector3<double>& c,
                                    const vector3<double>& X, bool infinite) {
    return infinite ? apply3(M, X) : apply3(M, {X.x - c.x, X.y - c.y, X.z - c.z});
}

}  // namespace orb::internal
