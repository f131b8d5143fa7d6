#pragma once

// Wall-clock time of a dense-cloud stage for its console line ("... done in <s> sec").

#include <chrono>

namespace orb::internal {

class StageTimer {
  public:
    StageTimer() : start_(std::chrono::steady_clock::now()) {}
    // Seconds since construction, whole seconds plus microseconds, never below 0.
    double seconds() const {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start_)
                            .count();
        return us < 0 ? 0.0 : static_cast<double>(us) / 1e6;
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace orb::internal
