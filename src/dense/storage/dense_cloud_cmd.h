#pragma once

// DenseCloudCmd: one edit of a dense cloud's points and the information to undo it. Edits never
// remove a record from the tile: they set or clear the removed flag (bit 7) or rewrite the class
// (bits 0-5) of the qualifying points on every level, keep the cloud's statistics in step
// (deepest level only) and record, as runs, the class byte each changed point had before.
//
// Kinds: RemovePoints, RemoveSelectedPoints (crop flag non-zero: the points not selected),
// AssignClass, AssignClassToSelection, RestorePoints, which work on every tile of the cloud (the
// selection kinds on the points each tile's tree selects: `tree` for the first, `laterTiles` for
// the others; a tile with no tree there is left alone, except by a crop, which removes all of
// its points), as one record that undo and redo take back and re-apply on every tile; and
// ReplaceClasses, class bytes computed by processing (the ground classification) for points of
// any tile, given as runs: applying writes them and keeps the bytes they replaced, reverting
// writes those back and keeps the computed ones for a redo. Source classes: empty means every
// class; values outside 0..63 match no point.
//
// apply and revert are transactional: when either fails part way (a read or write error, a
// damaged run list, an exception from the progress callback) the nodes it already wrote are put
// back and the statistics and selection are left as they were, then the error passes on.
//
// Which to use: a change of points that the user may undo is one of these records, made and run
// by DenseCloud's edit methods (dense_cloud.h), which keep it in the cloud's history. DenseEditor
// (dense_editor.h) is the layer under them; processing that computes classes itself (the ground
// classification) makes a ReplaceClasses record and runs it through DenseCloud::execute.
//
// Threads: the caller's; no lock (one edit at a time per cloud). Owns: its runs and a copy of
// the selection it was set up with; borrows the cloud, which owns the record through its history.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "foundation/progress.h"

namespace orb {

class DenseCloud;
class DenseCloudSelection;

class DenseCloudCmd {
  public:
    enum Kind : std::int32_t {
        RemovePoints = 0,
        RemoveSelectedPoints = 1,
        AssignClass = 2,
        AssignClassToSelection = 3,
        RestorePoints = 4,
        ReplaceClasses = 5,
    };

    // Consecutive changed points of one node of one tile that all had the class byte `previous`
    // (of ReplaceClasses before it is applied: that all take the byte `previous`).
    struct Run {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        std::int32_t node = 0;
        std::uint8_t previous = 0;
        std::int32_t tile = 0;  // the cloud's tile number
    };

    // Classes a target may name: the class field holds 6 bits.
    static constexpr int kMaxTargetClass = 63;

    explicit DenseCloudCmd(DenseCloud* cloud) : cloud_(cloud) {}

    void setRemovePoints(const std::set<int>& classes);
    // Takes the cloud's current selection. Fails: null_dense_cloud_selection without one.
    void setRemoveSelectedPoints(const std::set<int>& classes, int crop);
    // Fails: std::invalid_argument "Invalid point class" for a target outside 0..63 (it would
    // spill into the flag bits); the record is left unchanged.
    void setAssignClass(const std::set<int>& classes, int target);
    // Fails: as setAssignClass, then as setRemoveSelectedPoints.
    void setAssignClassToSelection(const std::set<int>& classes, int target);
    void setRestorePoints(const std::set<int>& classes);
    // `runs` give the class bytes to write, runs of one tile together. Fails:
    // std::invalid_argument "Invalid point class" for a byte whose class bits are set above the
    // class field (bit 6); the record is left unchanged.
    void setReplaceClasses(std::vector<Run> runs);

    // Runs the edit and refills the runs. Fails: null_dense_cloud, "Invalid operation", the
    // selection kinds null_dense_cloud_selection, the editor's errors; nothing changed then.
    void apply(const ProgressCallback& progress);
    // Writes back the bytes of the last apply, empties the runs (ReplaceClasses: keeps the bytes
    // it replaced, for the next apply) and reattaches the selection.
    // Fails: null_dense_cloud, "Invalid index" for a run past its node or a tile past the last,
    // the editor's errors; nothing changed and the runs kept then.
    void revert(const ProgressCallback& progress);

    // Renames the nodes of tile `tile` in the runs: node n becomes numbers[n]. For a tile whose
    // node numbers change (an octree held in memory once read back from the node file written
    // from it). A number outside `numbers` stays (applying its run fails as before).
    void renumberTileNodes(std::int32_t tile, const std::vector<std::int32_t>& numbers);

    // 256 entries, 1 for each source class in 0..255; empty for an empty set.
    std::vector<std::uint8_t> classFilter() const;

    Kind kind() const { return kind_; }
    const std::vector<Run>& runs() const { return runs_; }
    std::vector<Run>& runsForTesting() { return runs_; }
    std::shared_ptr<DenseCloudSelection> selection() const { return selection_; }

  private:
    void takeSelection();
    void applyEdit(const ProgressCallback& progress);
    // ReplaceClasses both ways: writes the runs' bytes and keeps those they replaced.
    void swapRuns(const ProgressCallback& progress);

    Kind kind_ = RemovePoints;
    std::set<int> classes_;
    std::int32_t target_ = 0;
    std::int32_t crop_ = 0;
    std::shared_ptr<DenseCloudSelection> selection_;
    std::vector<Run> runs_;
    DenseCloud* cloud_;
};

}  // namespace orb
