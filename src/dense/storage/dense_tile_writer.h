#pragma once

// DenseTileWriter: joins the partial node files of a distributed dense cloud build into one node
// file. The node trees of all parts are united; every node of the united tree gets one record
// holding, in part order, the points every part has in that node, copied byte for byte (every
// part quantises in the same node cubes). Records follow as the root, then for each node in
// pre-order the block of its children in slot order.
//
// The parts must share one root cube and level count: a part that differs would have its points
// restored in the wrong cubes, so the join refuses it. The output is written under a temporary
// name beside the path and renamed into place only when complete.
//
// Threads: one thread runs a join. Owns: its index and its list of sources (opened DenseOctree
// objects, whose files it closes after every node read, so at most one is open at a time).

#include <memory>
#include <string>
#include <vector>

#include "dense/storage/dense_tile_format.h"
#include "foundation/progress.h"
#include "foundation/region.h"

namespace orb {

class DenseTileWriter : public DenseOctree {
  public:
    DenseTileWriter();

    // Joins the non-null parts into a node file at `path`, with this writer's transform and
    // coordinate system; progress 100 * written / N after each record but the root's.
    // Fails: false (nothing at `path` changes) for a list without parts, parts whose root cube
    // or level count differ from the first's, a source node that cannot be read or a record
    // or the index that cannot be written; runtime_error "Can't create file: " + path when the
    // output cannot be created, "Can't write file: " + path when it cannot be completed.
    [[nodiscard]] bool write(const std::string& path,
                             const std::vector<std::shared_ptr<DenseOctree>>& parts,
                             const ProgressCallback& progress);

  private:
    // Adds below output node `node` every node the source has below `sourceNode` and the output
    // lacks, numbering new nodes in the order of this depth-first walk.
    void mergeTree(std::int32_t node, const DenseOctree& source, std::int32_t sourceNode);
    // Appends the points of the source's node at `path` (slots from the root); a source without
    // that node adds nothing. Fails: false when the node cannot be read.
    [[nodiscard]] bool gatherNode(DenseOctree::NodePoints& points, DenseOctree& source,
                                  const std::string& path);
    // Writes the record of output node `node` (at `path`, with cube `cube`).
    [[nodiscard]] bool writeNode(std::int32_t node, const std::string& path, const Box3& cube,
                                 std::ostream& out);

    Box3 pointBounds_;
    std::vector<std::shared_ptr<DenseOctree>> sources_;
};

}  // namespace orb
