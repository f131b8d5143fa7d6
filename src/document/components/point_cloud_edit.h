#pragma once

// The undoable point removal of a tie point cloud: the indices of the points whose valid flag it
// clears, recorded against the points holder installed at the time.
//
// Threads: none of its own; used by the one thread that edits the point cloud.
// Borrows: the point cloud (which owns its commands on its undo and redo stacks).

#include <cstdint>
#include <memory>
#include <vector>

#include "document/components/point_cloud.h"

namespace orb {

class PointCloudCmd {
  public:
    explicit PointCloudCmd(PointCloud* owner) : owner_(owner) {}

    // Records the owner's current points: in storage order the index of every valid point that
    // is selected (crop: not selected); a point with w exactly 0 only when some valid selected
    // point has w exactly 0.
    void apply(bool crop);
    // Whether the command still applies: the owner still holds the points holder it was
    // recorded against, with the same number of points. A holder replaced by another of the
    // same size (sorted, cleaned up) no longer matches the recorded indices.
    bool canUndo() const { return applies(); }
    bool canRedo() const { return applies(); }
    // Clears (redo) or sets (undo) the valid flag of the recorded points, then refreshes the
    // owner's valid and selected counts. Fails: false, nothing changed, when the command no
    // longer applies.
    [[nodiscard]] bool redo() { return setValid(false); }
    [[nodiscard]] bool undo() { return setValid(true); }

    const std::vector<std::uint32_t>& indices() const { return indices_; }
    std::uint64_t pointCount() const { return pointCount_; }

  private:
    bool applies() const;
    bool setValid(bool valid);

    PointCloud* owner_;
    std::vector<std::uint32_t> indices_;
    std::uint64_t pointCount_ = 0;
    std::weak_ptr<PointCloud::Points> recordedOn_;
};

}  // namespace orb
