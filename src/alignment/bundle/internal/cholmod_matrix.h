#pragma once

#include <suitesparse/cholmod.h>

#include "alignment/bundle/block_sparse.h"

namespace orb::internal {

// Converts the upper block triangle of S into a CHOLMOD sparse matrix (stype -1: lower triangle
// stored, column c = row c of S's upper triangle, sorted and packed, real). Blocks below the
// diagonal are ignored. Returns null when S's block rows and block columns differ in count or in
// any size, when a stored block's values lie outside S.values, when the entry count would exceed
// CHOLMOD's int index range or when allocation fails. The entry count is exact by construction;
// a fill that would go past the estimate is refused (null), never written.
cholmod_sparse* toCholmodSparse(const BlockSparseMatrix& S, cholmod_common* common);

// Starts a CHOLMOD workspace with this system's settings (simplicial without AVX).
void startCholmod(cholmod_common* common);

}  // namespace orb::internal
