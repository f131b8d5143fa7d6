#pragma once

// Non-coded targets: crosses (two straight edges crossing, the four quadrants around the
// crossing alternately dark and light) and plain dark discs on a light background. They carry no
// identity; matching across photos (marker_matching.h) groups them into markers.
//
// Positions are in the photo's pixel coordinates: origin at the top-left corner of the image, the
// centre of pixel (column c, row r) at (c + 0.5, r + 0.5). Internally the detectors work in
// pixel index coordinates (pixel centres on integers) and add 0.5 on the way out.
//
// Threads: the cross detector shares its per-row passes over the library's worker pool; every
// function may run on many threads at once on different images. Fails: std::bad_alloc when the
// working images cannot be had (the cross detector holds six float images of the photo's size);
// std::invalid_argument for an image too large to label (see marker_regions.h).

#include <cstddef>
#include <vector>

#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

// One non-coded detection: centre and size (0 for a cross, the disc radius for a circle), pixels.
struct TargetDetection {
    double x = 0, y = 0, size = 0;
};

// An accepted crossing while the cross detector works: its saddle response, centre (photo pixel
// coordinates) and the directions of its two edges.
struct CrossRecord {
    double score = 0;
    double x = 0, y = 0;
    vector2<double> d0, d1;
};

// The crosses of a one-channel 8-bit photo, at most one per 5 pixels (the stronger saddle
// response wins). A photo of 22 rows or columns or fewer has none.
std::vector<TargetDetection> detectCrossTargets(const typed_image<unsigned char>& grey);

// Tests the crossing candidate at pixel (x, y) against the grey photo (width x height bytes,
// packed) and its gradient magnitude and angle images (floats, packed, angle in radians): two
// dominant edge orientations near a right angle, a line fitted to the edge pixels of each, and
// light and dark quadrants alternating around their intersection. Fills `record` (with `score`)
// and returns true when accepted. The candidate must lie at least 10 pixels inside the image.
bool verifyCross(int x, int y, double score, CrossRecord& record, const unsigned char* grey,
                 size_t width, size_t height, const float* magnitude, const float* angle);

// Largest deviation from a right angle between the two edges of a cross, radians (20 degrees).
constexpr double kCrossRightAngleTolerance = 0.3490658503988659;
// Half-width of the orientation band of a cross edge's pixels, radians (10 degrees).
constexpr double kCrossEdgeBand = 0.17453292519943295;

// Weighted line n.x * x + n.y * y + c = 0 through points, |n| = 1, by the weighted scatter (the
// weights squared): false with fewer than two points, a zero weight sum, or no direction (all
// points on one spot, or spread evenly in every direction).
bool fitLine(const std::vector<vector2<double>>& points, const std::vector<double>& weights,
             double& nx, double& ny, double& c);

// The plain dark discs of a one-channel 8-bit photo (light discs when `inverted`) whose edge is
// clean within the band that `tolerance` (0 to 100) allows.
std::vector<TargetDetection> detectCircleTargets(const typed_image<unsigned char>& grey,
                                                 int tolerance, bool inverted);

// Local-mean window of the circle detector's blob stage, pixels.
constexpr int kCircleBlobWindow = 101;
// The radial image of a disc: angles and radii, the disc edge on row kCircleEdgeRow.
constexpr int kCircleRadialColumns = 150;
constexpr int kCircleRadialRows = 100;
constexpr double kCircleEdgeRow = 85;

// True when a radial image (width x rows bytes, 0 dark, a row per radius) shows a clean disc edge
// at `edgeRow`: the largest dark region inside and the largest light region outside meet within
// tolerance * 10 / 100 + 1 rows of it, and no other region of 10 pixels or more crosses the band
// (specks near the centre, up to row 7 + tolerance * 10 / 100, are allowed).
bool checkCircleProfile(const std::vector<unsigned char>& radial, int width, int rows,
                        double edgeRow, int tolerance);

}  // namespace orb
