#pragma once

// The sparse non-linear least-squares problem that the bundle adjustment solver minimises, and the
// progress sink of the structure-from-motion code.
//
// Block numbering. Parameter blocks are numbered 0 .. R+E-1, R = reducedBlockCount() and
// E = eliminatedBlockCount(). Blocks 0 .. R-1 are reduced (kept in the Schur complement system, in
// the order the problem chooses); blocks R .. R+E-1 are eliminated one by one before the reduced
// system is solved. A block's size is its number of free parameters; size 0 (a fixed block) takes
// part in no system and is never listed in an incidence list.
//
// Residuals. Plain residuals depend on reduced blocks only and are named by the ids residualList()
// hands out. Pair residuals belong to exactly one eliminated block e (counted 0 .. E-1 within the
// eliminated blocks) and may depend on reduced blocks too; they are named by (e, id) with the id
// from residualsOfBlock(e), unique within e.
//
// Evaluation outputs (evaluateResidual, evaluateResidualPair), each pointer may be null and is then
// neither computed nor written:
//   cost      one double: half the squared norm of the weighted residual r (robust form included);
//   values    n doubles (n = residual size): -r, the right-hand side of the normal equations;
//   jacobian  for each block of the incidence list (blocksOfResidual / blocksOfPairResidual), in
//             that order, m x n doubles for a block of size m, starting at n times the sizes of the
//             blocks before it; inside a block the derivative of component c by parameter p lies
//             at p * n + c (parameter-major, i.e. the block's J^T row-major).
// Steps (trialCost, applyUpdate) hold every block's blockSize() values, reduced blocks first then
// eliminated, in block order.

#include <cstddef>
#include <vector>

namespace orb {

class ProgressCallback;

namespace SFM {

// Abstract least-squares problem over reduced and eliminated parameter blocks.
// Threads: the solver calls the const operations (sizes, incidence lists, evaluations) from several
// OpenMP threads at once while the parameters stay unchanged, so implementations keep no shared
// scratch state; trialCost and applyUpdate are called from one thread at a time. For reproducible
// adjustments trialCost adds its terms in an order that does not depend on thread timing.
// Fails: the interface reports no errors; out-of-range ids give size 0 and empty lists.
class Problem {
  public:
    virtual ~Problem();

    // R: number of reduced blocks.
    virtual std::size_t reducedBlockCount() const = 0;
    // E: number of eliminated blocks.
    virtual std::size_t eliminatedBlockCount() const = 0;
    // Free parameters of block 0 .. R+E-1; 0 for a fixed block and beyond the range.
    virtual std::size_t blockSize(std::size_t block) const = 0;
    // Dimension of plain residual `residual`.
    virtual std::size_t residualSize(std::size_t residual) const = 0;
    // Dimension of pair residual (eliminated, residual).
    virtual std::size_t pairResidualSize(std::size_t eliminated, std::size_t residual) const = 0;
    // Clears `out` and fills it with the ids of all plain residuals; returns their number.
    virtual std::size_t residualList(std::vector<std::size_t>& out) const = 0;
    // Clears `out` and fills it with the ids of the pair residuals of eliminated block
    // `eliminated` (0-based among the eliminated blocks).
    virtual void residualsOfBlock(std::size_t eliminated, std::vector<std::size_t>& out) const = 0;
    // Clears `out` and fills it with the reduced blocks (below R, sized > 0) a plain residual
    // depends on, in the order of its jacobian blocks.
    virtual void blocksOfResidual(std::size_t residual, std::vector<std::size_t>& out) const = 0;
    // The same for a pair residual: its reduced blocks, then R + eliminated, always last.
    virtual void blocksOfPairResidual(std::size_t eliminated, std::size_t residual,
                                      std::vector<std::size_t>& out) const = 0;
    // Evaluates a plain residual at the current parameters (outputs as described above).
    virtual void evaluateResidual(std::size_t residual, double* cost, double* values,
                                  double* jacobian) const = 0;
    // Evaluates a pair residual at the current parameters.
    virtual void evaluateResidualPair(std::size_t eliminated, std::size_t residual, double* cost,
                                      double* values, double* jacobian) const = 0;
    // Total cost the problem would have after `step` (null: the current cost); changes nothing.
    virtual double trialCost(const double* step) const = 0;
    // Adds `step` to the parameters.
    virtual void applyUpdate(const double* step) = 0;
};

// Progress sink of structure from motion and bundle adjustment. Called from the solver's
// controlling thread only. Nothing is ever deleted through this interface.
class Progress {
  public:
    // Percent (0 .. 100) of the current task.
    virtual void progress(double percent) = 0;
    // A status line for the user.
    virtual void status(const char* text) = 0;

  protected:
    ~Progress() = default;
};

// Maps the progress of a sub-step onto [from, to] percent of a parent sink. Callers build it on the
// stack around one sub-step and fill the members directly.
// Borrows: parent (may be null: then everything is swallowed); it must outlive the adaptor.
// Threads: one thread, like its parent.
class ProgressAdaptor final : public Progress {
  public:
    ProgressAdaptor() = default;
    ProgressAdaptor(Progress* parent_, double from_, double to_)
        : parent(parent_), from(from_), to(to_) {}

    // Passes from + (to - from) * percent / 100 to the parent.
    void progress(double percent) override;
    // Passes the text unchanged to the parent.
    void status(const char* text) override;

    Progress* parent = nullptr;
    double from = 0;
    double to = 0;
};

}  // namespace SFM

// Forwards an SFM::Progress to an application ProgressCallback: progress to setProgress, status to
// setStatus (which may throw `aborted` when the user cancels).
// Borrows: callback (may be null: then everything is swallowed). Threads: one thread.
class ProgressSFM final : public SFM::Progress {
  public:
    ProgressSFM() = default;
    explicit ProgressSFM(const ProgressCallback* callback_) : callback(callback_) {}

    void progress(double percent) override;
    void status(const char* text) override;

    const ProgressCallback* callback = nullptr;
};

}  // namespace orb
