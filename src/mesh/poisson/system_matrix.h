#pragma once

// Sparse rows of the Poisson system and the 125-node neighbourhood they are built on.

#include <vector>

#include "mesh/poisson/octree_node.h"

namespace orb {

// The 125 nodes at a node's depth whose offsets differ from it by (a - 2, b - 2, c - 2), at
// 25a + 5b + c (x slowest); entry 62 is the node; missing nodes are null.
struct WideNeighbourhood {
    static constexpr int kCentre = 62;
    OctNode* neighbours[125] = {};
};

// One stored entry: the column (the node's position within its depth) and the value.
struct RowEntry {
    int column = -1;
    float value = 0;
};

// Rows of one depth or slice. Entry 0 of every row is its diagonal. In half mode the diagonal holds
// half its value and only neighbours with an index not below the row node's are stored;
// multiplySymmetric then adds every entry both ways.
// Threads: distinct rows may be written by distinct threads.
class SparseRowMatrix {
  public:
    // n rows of size 0 (none for n <= 0).
    void resize(int n);
    // Row `row` gets n entries (column -1, value 0); ignored for rows outside the matrix.
    void setRowSize(int row, int n);
    int rowCount() const { return static_cast<int>(rowSizes.size()); }

    // out = matrix × x for a half-stored matrix, the rows cut into `blocks` parts (each with its
    // own scratch array, combined in part order, so the result does not depend on `threads`). In
    // constant mode the mean of x is added to every entry.
    void multiplySymmetric(const std::vector<float>& x, std::vector<float>& out, int blocks,
                           int threads, bool constantMode) const;

    std::vector<int> rowSizes;  // entries in use
    std::vector<std::vector<RowEntry>> rows;
};

// Conjugate gradients on a half-stored matrix from the start value in X; float vectors, double
// dot products. Stops after `iterations` or when r·r falls to tolerance² times its start value.
// Returns the iterations done.
int solveConjugateGradients(const SparseRowMatrix& matrix, const std::vector<float>& b,
                            int iterations, std::vector<float>& x, float tolerance,
                            bool constantMode, int threads);

// Nodes of one slice sorted into 27 colour groups (positions within the slice) by their offsets
// modulo 3: members of one group share no matrix entry.
using ColourGroups = std::vector<std::vector<int>>;

// One Gauss-Seidel pass over the full rows of a slice, group 26 down to 0, the members of a group
// in parallel; rows with a zero diagonal keep their value. Returns the rows visited.
int gaussSeidelGroups(const ColourGroups& groups, const SparseRowMatrix& matrix,
                      const std::vector<float>& b, std::vector<float>& x, int sliceOffset,
                      int threads);

// Stencils of one depth d >= 2: Laplacian entries of an interior node with its 125 neighbours,
// and of a node in child position (i, j, k) with the 125 depth-(d-1) nodes around its parent, at
// 500i + 250j + 125k + 25a + 5b + c.
struct MatrixStencils {
    double interior[125] = {};
    double child[1000] = {};
};

// In half mode the non-null entries whose index is not below the centre's; in full mode all
// non-null entries (the centre included).
int countRowEntries(const WideNeighbourhood& neighbourhood, bool half);

// Per axis the positions [lo, hi) of a parent's WideNeighbourhood whose functions overlap the
// node's: [0, 4) on an axis where the node is the lower child, [1, 5) where it is the upper.
void childOverlapRange(const OctNode& node, int lo[3], int hi[3]);

}  // namespace orb
