#pragma once

// A watcher as the progress contract describes one (what a script's callable and the console
// see): keeps the sub-range and records every value of the whole run and every status text.
// Threads: any; the records are kept under a lock.

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/progress.h"

namespace orb::testing {

class ProgressRecorder : public ProgressCallback {
  public:
    void setProgress(double p) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        values.push_back(from_ + (to_ - from_) * p / 100);
    }
    void setSubrange(double a, double b) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        from_ = a, to_ = b;
    }
    void setStatus(const char* text) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses.emplace_back(text);
    }
    // The first value that follows a larger one, as "before -> after", or "".
    std::string firstStepBack() const {
        for (std::size_t i = 1; i < values.size(); ++i) {
            if (values[i] < values[i - 1]) {
                return std::to_string(values[i - 1]) + " -> " + std::to_string(values[i]);
            }
        }
        return "";
    }
    // Whether the status text was set.
    bool saw(const std::string& status) const {
        return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
    }
    mutable std::vector<double> values;
    mutable std::vector<std::string> statuses;

  private:
    mutable std::mutex mutex_;
    mutable double from_ = 0, to_ = 100;
};

}  // namespace orb::testing
