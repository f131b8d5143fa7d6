#pragma once

// Following marker projections from one frame's photo to the next frame's photo of the same
// camera: an image pyramid and a coarse-to-fine Lucas-Kanade search with Gaussian-weighted
// windows, and the step that carries a frame's marker projections into the next frame.
//
// Positions are pairs of doubles in pixel units of the image they refer to, origin at the
// top-left corner of the top-left pixel (pixel (i, j) covers [i, i+1) x [j, j+1)); on pyramid
// level k a full-resolution position p is p * 0.5^k.
//
// Threads: the search shares its points over the library's worker pool, one loop per level; both
// pyramids are only read. Any number of searches may run at once.
// Fails: std::invalid_argument for unusable settings or mismatched inputs (see each function);
// std::runtime_error "Empty pyramid" when a pyramid has no level; std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

// Level 0 first; level 0 shares the input image's pixels.
using TrackingPyramid = std::vector<typed_image<unsigned char>>;

// Levels of the pyramid the marker tracking builds.
constexpr int kTrackingLevels = 5;

// A pyramid of `levels` levels: level k + 1 is ((w + 1) / 2) x ((h + 1) / 2) of level k, reduced
// with the 5 x 5 binomial kernel (mirrored borders that do not repeat the edge pixel), with the
// same channel count. An empty image or levels <= 0 gives an empty pyramid.
TrackingPyramid buildTrackingPyramid(const typed_image<unsigned char>& image, int levels);

// Settings of the search.
struct TrackingParams {
    int maxIterations = 20;  // Gauss-Newton steps per point and level at most
    double epsilon = 0.0;    // a step of squared length below this ends a point's iterations
    int halfWindowX = 10;    // the window spans 2 halfWindowX + 1 columns
    int halfWindowY = 10;    // and 2 halfWindowY + 1 rows
    double sigma = 10.0;     // standard deviation of the Gaussian window weights, pixels

    // Throws std::invalid_argument naming what is wrong: a half window outside 0 to
    // kMaxTrackingHalfWindow, or a sigma that is not positive and finite.
    void check() const;
};

// Largest half window the search accepts: its scratch and the Gaussian taps stay small.
constexpr int kMaxTrackingHalfWindow = 200;

// One searched point: where it was found in the second image's level 0 and whether it was
// followed to the end. A lost point (its window left the image, or the window had no texture)
// keeps the estimate it had where it was lost, brought back to level-0 units; callers should not
// use it as a position.
struct TrackedPosition {
    vector2<double> position;
    bool tracked = false;
};

// Coarse-to-fine search of `points` (level 0 of a) in b, starting from `guesses` (level 0 of b),
// on as many levels as a has. Throws std::invalid_argument when the counts of points and guesses
// differ, when b has fewer levels than a, when their channel counts differ, or when `params` fails
// its check; std::runtime_error "Empty pyramid" when either pyramid has no level.
std::vector<TrackedPosition> trackPointsPyramid(const TrackingParams& params,
                                                const TrackingPyramid& a, const TrackingPyramid& b,
                                                const std::vector<vector2<double>>& points,
                                                const std::vector<vector2<double>>& guesses);

// The settings with which marker projections are tracked: 20 iterations, no epsilon test, a
// 21 x 21 window weighted by a Gaussian of sigma 10.
TrackingParams markerTrackingParams();

// Grid of search points around each projection: 5 x 5 points 2 pixels apart.
constexpr int kMarkerGridSide = 5;
constexpr double kMarkerGridSpacing = 2.0;

// The position of a marker projection from the search results of its 25 grid points (row by row):
// the mean with binomial weights (1, 4, 6, 4, 1) in each direction over the points that were
// tracked (lost ones are left out and the weights of the rest renormalised), kept only when it
// lies within [0, width] x [0, height]. Nothing when every point was lost or the mean lies
// outside; std::invalid_argument when there are not 25 results.
std::optional<vector2<double>> trackedGridPosition(const std::vector<TrackedPosition>& grid,
                                                   double width, double height);

// A marker's projection on one camera in one frame.
struct MarkerTrack {
    uint32_t key = 0;  // the marker's key
    vector2<double> position;
};

// Carries the projections of frame A (on one camera, width x height pixels) into frame B: one
// search of all grid points from A's pyramid to B's, then trackedGridPosition for each marker.
// Returns the markers that found a place in B, in input order. Throws std::runtime_error
// "Empty pyramid" when either pyramid has no level, and what trackPointsPyramid throws.
std::vector<MarkerTrack> trackMarkerProjections(const TrackingPyramid& a, const TrackingPyramid& b,
                                                double width, double height,
                                                const std::vector<MarkerTrack>& projections);

// What frame B holds of a marker on the camera.
struct ProjectionState {
    bool hasProjection = false;  // the marker has a projection on the camera
    bool pinned = false;         // and that projection is pinned
};

// Which tracked positions are to be written into frame B (unpinned, as floats): those of markers
// that B holds (`lookup` gives nothing for a marker B does not hold: it is skipped) and whose
// projection there is not pinned. In input order.
std::vector<MarkerTrack> projectionsToWrite(
    const std::vector<MarkerTrack>& tracked,
    const std::function<std::optional<ProjectionState>(uint32_t key)>& lookup);

}  // namespace orb
