#pragma once

// The analysis behind gradual selection of tie points: one value per tie point of every frame of
// a chunk for a criterion, the level range it gives, and the selection of the points whose value
// passes a level. SelectPointsDialog (select_points_dialog.h) runs these; they hold no interface.
//
// Criteria (the numbers the criterion box stores):
//   0 reprojection error         largest error of the point's projections, each in units of that
//                                projection's key point size (plain pixels for size 0)
//   1 reconstruction uncertainty ratio of the largest to the smallest semi-axis of the position
//                                uncertainty, at most 1000; 1 for a point at infinity (w = 0)
//   2 image count                number of projections on aligned camera planes
//   3 projection accuracy        mean key point size of the projections, pixels
// Only projections on a camera plane with a transform count (enabled or not), and only onto valid
// points. Points are indexed over the frames that have a tie point cloud with points, in the
// chunk's frame order, then in the order of each cloud's points.
//
// Levels: 0 to 100 for criteria 0, 1 and 3, the threshold running from `thresholdFrom` (the
// largest value) at 0 down to `thresholdTo` (0) at 100, a point selected when its value is
// strictly greater; `countFrom` (2) to `countTo` for criterion 2, a point selected when its count
// is at most the level. The ends are ordered so after a failed or cancelled analysis too: the
// values of the frames finished stay, later points are never selected.
//
// Threads: analyzeTiePoints may run on a worker thread while nothing else writes `out`; the
// document getters lock as they say. applyTiePointSelection on the interface thread. Fails:
// analyzeTiePoints lets disk_io_error (a cloud that cannot be read) and `aborted` (from the
// progress callback) through, `out` holding what was finished.

#include <memory>
#include <vector>

#include "foundation/progress.h"

namespace orb {

class Chunk;

enum class TiePointCriterion : int {
    ReprojectionError = 0,
    ReconstructionUncertainty = 1,
    ImageCount = 2,
    ProjectionAccuracy = 3,
};

// The largest reconstruction uncertainty reported.
inline constexpr double kMaxReconstructionUncertainty = 1000;

struct TiePointAnalysis {
    std::vector<double> pointValues;    // per point; all 0 for the image count
    std::vector<int> pointImageCounts;  // per point; projection counts (criteria 2 and 3)
    double thresholdFrom = 0;           // threshold at level 0: the largest value
    double thresholdTo = 0;             // threshold at level 100: 0
    int countFrom = 2;                  // image count level range
    int countTo = 0;                    // the largest count
};

// Fills `out` for the criterion (0 to 3; another number gives all values 0), reporting progress
// per frame and camera plane with the status "Analyzing point cloud...". No chunk: `out` reset.
void analyzeTiePoints(const std::shared_ptr<Chunk>& chunk, TiePointCriterion criterion,
                      const ProgressCallback& progress, TiePointAnalysis& out);

// The threshold of a value level (0 to 100).
double thresholdAtLevel(const TiePointAnalysis& analysis, int level);
// The value level whose threshold is `value`: truncated, limited to 0..100; 0 when the ends are
// equal.
int levelOfThreshold(const TiePointAnalysis& analysis, double value);

// Sets the selected flag of every valid point from the level (other flags untouched), then has
// every frame's cloud recount and announce its selection. Nothing without a chunk.
void applyTiePointSelection(const std::shared_ptr<Chunk>& chunk, const TiePointAnalysis& analysis,
                            TiePointCriterion criterion, int level);

// Clears the selection of every frame's tie point cloud.
void clearTiePointSelection(const std::shared_ptr<Chunk>& chunk);

}  // namespace orb
