#pragma once

#include <functional>

#include <suitesparse/cholmod.h>

namespace orb::internal {

// Threads with nothing else to do that take part in a computation when asked: while one of the
// atlas's workers flattens a large chart (a chain of Newton steps, each a sparse factorisation),
// the others, out of charts, lend a hand.
class IdleThreads {
  public:
    // Runs work(0) on the calling thread and work(1), work(2), ... on at most `extra` idle
    // threads that join while it runs (perhaps none); returns when every call has returned. The
    // calls share out the work among themselves: whichever joins late finds less or nothing.
    virtual void share(int extra, const std::function<void(int)>& work) = 0;
    // The calling thread and the others that may join: the most a share can use.
    virtual int threads() const = 0;

  protected:
    ~IdleThreads() = default;
};

// The idle threads of the calling thread's current work: null unless a ScopedIdleThreads on
// this thread names them.
IdleThreads* idleThreadsHere();

// Names the calling thread's idle threads while it lives; restores the earlier ones after.
class ScopedIdleThreads {
  public:
    explicit ScopedIdleThreads(IdleThreads* threads);
    ~ScopedIdleThreads();
    ScopedIdleThreads(const ScopedIdleThreads&) = delete;
    ScopedIdleThreads& operator=(const ScopedIdleThreads&) = delete;

  private:
    IdleThreads* outer_;
};

// cholmod_factorize of a symmetric matrix (lower triangle stored, stype -1) into a simplicial
// factor fresh from cholmod_analyze (or a copy of one), with the same result to the bit: the
// numeric rows of CHOLMOD's up-looking factorisation (cholmod_rowfac) depend only on the rows of
// their descendants in the elimination tree, so the subtrees and chains of the tree are handed
// out as they become ready, each to a thread with a CHOLMOD workspace of its own, while every row
// is still computed by cholmod_rowfac itself. The threads are the calling thread's idle threads
// (idleThreadsHere) when it has them, else the worker pool's. A small matrix, a supernodal or
// numeric factor, another stype, or a tree not in postorder goes to cholmod_factorize unchanged.
// Returns what cholmod_factorize returns; `common` holds the status and L its minor as
// cholmod_factorize leaves them (on failure L->minor is the failing row of some part).
// Threads: one call per factor; `common` belongs to the calling thread.
[[nodiscard]] int factorizeSimplicial(cholmod_sparse* A, cholmod_factor* L, cholmod_common* common);

}  // namespace orb::internal
