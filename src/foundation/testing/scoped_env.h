#pragma once

// Test support: an environment variable set for one scope and restored (or removed again) when
// the scope ends. Child processes started meanwhile, death tests' re-executed programs included,
// inherit the value.
// Threads: the environment is process-wide; use it where no other thread reads or writes it.

#include <cstdlib>
#include <string>

namespace orb::testing {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) {
            ::setenv(name_, old_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // The value before this scope, "" when the variable was not set.
    const std::string& previous() const { return old_; }

  private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace orb::testing
