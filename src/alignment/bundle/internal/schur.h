#pragma once

#include <cstdint>

#include "alignment/bundle/sparse_lm_solver.h"

namespace orb::internal {

// Fills solver.gradient (sum of J^T e), solver.schur (U_phi - sum_e W_e V_e^-1 W_e^T, upper block
// triangle) and solver.reducedRhs (g_a - sum_e W_e V_e^-1 g_b,e) at the current parameters, with
// the diagonals of every diagonal normal block multiplied by damping (1 + lambda). An eliminated
// block whose damped V_e is singular is held for this step: its coupling is left out of S and the
// right-hand side, and backSubstitute gives it a zero step. Returns the number of such blocks
// (also printed as "Warning: inverted N singular matrices"). Throws the first exception of the
// parallel loops after them. The sums are the same bits for any thread count.
std::uint64_t buildReducedSystem(SFM::SparseLMSolver& solver, double damping);

// Fills the eliminated blocks of solver.step from its reduced part:
// d_e = V_e^-1 (g_b,e - W_e^T d_a); a singular V_e gives d_e = 0. Returns the number of singular
// blocks (printed like buildReducedSystem). Throws the first exception of the loop after it.
std::uint64_t backSubstitute(SFM::SparseLMSolver& solver, double damping);

}  // namespace orb::internal
