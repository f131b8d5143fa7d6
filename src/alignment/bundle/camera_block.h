#pragma once

// The working set of structure from motion and bundle adjustment: plain public vectors of records
// that refer to each other by index (never by pointer), so records can be appended to another
// block and arrays trimmed without fixing up pointers.
//
// Frames and units. Internal coordinates are those of the chunk's point cloud and camera
// transforms; the chunk transform maps them to the world as
// X_world = translation + rotation * (scale * X), each part applied only when its flag is set.
// World coordinates are Cartesian (geocentric for a geographic system). A camera rotation R is
// world-to-camera: x_camera = R * (X - c), c the centre of the camera's station; a vector in a
// camera plane's frame is planeRotation * R * (X - c). Matrices are row-major. Reference angles
// are degrees (yaw, pitch, roll against the local frame), location accuracies in world units,
// projection accuracies in pixels.
//
// Weights. Every accuracy enters as a weight 1 / accuracy (weightFromAccuracy): an accuracy of 0
// (or one that is negative or not a number) means "no reference" and gives weight 0, which
// switches its term off; it never becomes 1/0. A location weight matrix W is
// diag(1/ax, 1/ay, 1/az) * L with L the local frame's rotation; W * (c_world - reference) is the
// east/north/up deviation in units of accuracy. For markers, an accuracy of 0 on any axis makes W
// the zero matrix and sets `exactReference`: bundle adjustment then holds the marker where it is
// instead of adding a reference term.
//
// Invariants once points are loaded and at least one observation exists: ofs.size() ==
// tracks.size() + 1, ofs[0] == 0, ofs non-decreasing, ofs.back() == obs.size(); every observation
// in obs[ofs[t], ofs[t+1]) has track == t and they are ordered by image; every track has at least
// two observations; points are ordered by tracks[point.track]; every index held in a record is
// valid. Records are never erased while aligning: flags are cleared instead.
//
// The operations on a block (loading from and storing into a chunk, alignment, triangulation,
// refinement, maintenance) belong to the structure-from-motion library (alignment/sfm), which
// sits above this one and offers them as free functions taking the block first
// (loadFromChunk(block, ...), triangulatePoints(block, ...)); they are not part of this header.
//
// Threads: a block is used by one thread at a time; parallel loops inside the algorithms write
// disjoint records.

#include <cmath>
#include <cstdint>
#include <vector>

#include "camera/calibration.h"

namespace orb {

// 1 / accuracy, or 0 ("no reference", the term is switched off) when the accuracy is 0, negative or
// not a finite number.
inline double weightFromAccuracy(double accuracy) {
    return accuracy > 0 && std::isfinite(accuracy) ? 1.0 / accuracy : 0.0;
}

// One GPS antenna offset of a chunk sensor.
struct BlockAntenna {
    std::int32_t sensorKey = 0;
    double location[3] = {0, 0, 0};                    // lever arm in the camera frame
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // boresight rotation
    double referenceLocation[3] = {0, 0, 0};
    double referenceRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double locationWeight[3] = {0, 0, 0};  // 1 / location accuracy per axis
    double rotationWeight[3] = {0, 0, 0};  // 1 / accuracy of yaw, pitch, roll (degrees)
    bool fixed = false;
};

// One plane of a chunk sensor.
struct BlockSensor {
    std::int32_t key = 0;
    std::uint32_t plane = 0;
    Calibration calibration;
    // Plane rotation P relative to the camera body (identity for plane 0).
    double planeRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Calibration covariance as the bundle adjuster fills it: the parameter numbers (bits of
    // fitFlags) and a row-major square matrix over them.
    std::vector<std::int32_t> covarianceParams;
    std::vector<double> covariance;
    bool initialised = false;       // calibration and rotation established
    bool rotationFixed = false;     // plane rotation held constant
    bool calibrationFixed = false;  // calibration held constant
    // Calibration terms bundle adjustment estimates: bit n for CalibrationParameter n.
    std::int32_t fitFlags = 0;
};

// One camera centre, shared by the cameras of a station group.
struct BlockStation {
    std::int32_t groupKey = -1;  // station camera group key, -1 for a single camera's station
    double position[3] = {0, 0, 0};
    bool hasPosition = false;
    bool fixed = false;  // held constant by bundle adjustment
};

// One chunk camera.
struct BlockCamera {
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // R, world to camera
    std::uint64_t antenna = 0;                         // index into antennas
    std::uint64_t station = 0;                         // index into stations
    std::int32_t key = 0;
    bool aligned = false;
    bool fixed = false;  // pose held constant
    bool hasLocationReference = false;
    double referenceLocation[3] = {0, 0, 0};  // world
    double locationWeight[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool hasRotationReference = false;        // only together with hasLocationReference
    double referenceRotation[3] = {0, 0, 0};  // yaw, pitch, roll, degrees
    double rotationWeight[3] = {0, 0, 0};
    double localRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// One (camera, plane) pair: the unit observations refer to.
struct BlockImage {
    std::uint64_t camera = 0;  // index into cameras
    std::uint64_t sensor = 0;  // index into sensors
    std::int32_t cameraKey = 0;
    std::int32_t plane = 0;
};

// One measured projection of a marker.
struct BlockMarkerProjection {
    std::uint64_t image = 0;  // index into images
    double x = 0, y = 0;      // pixels
};

struct BlockMarker {
    double position[3] = {0, 0, 0};  // internal coordinates (a direction when infinite)
    std::vector<BlockMarkerProjection> projections;
    bool hasPosition = false;
    bool infinite = false;
    bool hasReference = false;
    bool exactReference = false;  // singular weight: held fixed instead of a reference term
    double projectionWeight = 0;  // 1 / marker projection accuracy (pixels), 0 when none
    double referenceLocation[3] = {0, 0, 0};
    double locationWeight[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// A scale bar between two markers, two cameras, or a marker and a camera.
struct BlockScalebar {
    std::int32_t point0 = 0;  // marker index, or the station index of a camera end
    std::int32_t point1 = 0;
    std::uint32_t point0IsCamera = 0;  // 1 for a camera end
    std::uint32_t point1IsCamera = 0;
    double distance = 0;  // reference distance, world units
    double weight = 0;    // 1 / accuracy, 0 when none
};

// One tie point.
struct BlockPoint {
    double position[3] = {0, 0, 0};  // internal coordinates, or a direction when infinite
    double footprint = 0;            // size of one pixel at the point
    std::uint32_t track = 0;         // index into tracks and ofs
    bool infinite = false;
    std::int32_t flags = 0;  // bit 0 valid; bit 1 seen only by fully fixed cameras
};

// Bits of BlockPoint::flags.
constexpr std::int32_t kPointValid = 1;
constexpr std::int32_t kPointInFixedCamerasOnly = 2;

// One projection of a track into an image.
struct BlockObservation {
    std::uint32_t image = 0;  // index into images
    std::uint32_t track = 0;  // block track (in obs) or chunk track id (in fre, while loading)
    float x = 0, y = 0;       // pixels
    float size = 0;           // key point size, pixels; projection errors are divided by it
};

// The working set. A new block is empty: all vectors empty, translation zero, rotation identity,
// scale 1, the three transform flags false, tiepointWeight 1.
struct CameraBlock {
    std::vector<BlockAntenna> antennas;
    std::vector<BlockSensor> sensors;
    std::vector<BlockStation> stations;
    std::vector<BlockCamera> cameras;
    std::vector<BlockImage> images;
    std::vector<BlockMarker> markers;
    std::vector<BlockScalebar> scalebars;
    std::vector<std::uint32_t> tracks;  // block track t -> chunk track id
    std::vector<std::uint64_t> ofs;     // track offsets into obs
    std::vector<BlockObservation> obs;  // observations of tracks seen at least twice
    std::vector<BlockObservation> fre;  // observations of tracks seen once
    std::vector<BlockPoint> points;
    double translation[3] = {0, 0, 0};
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double scale = 1.0;
    bool hasTranslation = false;
    bool hasRotation = false;
    bool hasScale = false;
    // Weight of a tie-point projection: 1 / tie-point accuracy in pixels, 0 when that is 0.
    double tiepointWeight = 1.0;
};

}  // namespace orb
