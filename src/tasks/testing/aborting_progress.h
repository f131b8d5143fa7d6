#pragma once

// A progress callback that cancels: for tests that stop a task at each of its stages.

#include "foundation/exceptions.h"
#include "foundation/progress.h"

namespace orb::testing {

// Throws `aborted` from the call after the first `after` progress reports and abort checks.
class AbortingProgress : public ProgressCallback {
  public:
    explicit AbortingProgress(int after) : left_(after) {}
    void setProgress(double) const override { tick(); }
    void checkAborted() const override { tick(); }

  private:
    void tick() const {
        if (--left_ < 0) {
            throw aborted();
        }
    }
    mutable int left_;
};

}  // namespace orb::testing
