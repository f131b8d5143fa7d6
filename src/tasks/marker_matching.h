#pragma once

// Matching non-coded target detections (crosses, plain circles) across the aligned photos of one
// frame: pairs of detections from different cameras are triangulated into candidate points,
// every candidate collects the detections that agree with it in position and apparent size, and
// the best-supported candidates become markers, each detection used at most once. Cameras of one
// station (a shared centre) never triangulate with each other; they are matched through the
// direction in which the station sees a target. Detections near a projection that a marker
// already has are left out, so matching the same photos again adds no marker twice.
//
// Conventions: chunk coordinates for points and camera centres; a camera's pose is its 3 x 4
// matrix [R | t] (row-major) from chunk to camera coordinates, so that the camera sees the point
// X at R X + t; pixel positions in the photo's coordinates (origin at the top-left corner of the
// image, pixel centres at + 0.5).
//
// Threads: a pure function on the calling thread. Fails: std::invalid_argument for a detection
// that names no camera of the list. Work and candidates grow with the square of the number of
// detections, and the matching with candidates times detections.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "foundation/vector.h"

namespace orb {

// What the matcher needs of one camera of the frame.
struct MatchingCamera {
    uint32_t key = 0;      // the camera's key
    bool aligned = false;  // it has a transform; detections of other cameras are not used
    Calibration calibration;
    double pose[12] = {};           // [R | t], chunk to camera coordinates
    vector3<double> centre;         // the camera centre in chunk coordinates
    std::optional<uint32_t> group;  // the key of its camera group, if any
    bool station = false;           // that group is a station: its cameras share one centre
    // Positions of the projections that the frame's markers already have on this camera.
    std::vector<vector2<double>> existing;
};

// One detection: the index of its camera in the camera list, its centre and its size (0 for a
// cross, the disc radius for a circle), pixels.
struct MatchingDetection {
    size_t camera = 0;
    double x = 0, y = 0, size = 0;
};

// The markers found: for each, the indices of its detections (at most one per camera key, in the
// order they were taken); and how many detections were used and how many left over.
struct NonCodedMatches {
    std::vector<std::vector<size_t>> markers;
    size_t used = 0;
    size_t discarded = 0;
};

// A detection closer than this to an existing projection of its camera is not used, pixels.
constexpr double kExistingProjectionRadius = 5.0;

// Matches the detections of one frame; `tolerance` (0 to 100) sets the reprojection limit of a
// pair, 1 + tolerance * 8 / 100 pixels (twice that for the further detections of a marker).
NonCodedMatches matchNonCodedDetections(const std::vector<MatchingCamera>& cameras,
                                        const std::vector<MatchingDetection>& detections,
                                        int tolerance);

// The summary line of a matching: "created N markers (U projections used, D projections
// discarded)".
std::string nonCodedMatchSummary(const NonCodedMatches& matches);

}  // namespace orb
