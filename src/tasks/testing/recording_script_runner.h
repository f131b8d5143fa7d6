#pragma once

// A script runner for tests: records each run instead of running an interpreter.

#include <memory>
#include <string>
#include <vector>

#include "tasks/script_runner.h"

namespace orb::testing {

// Records the argument lists it is asked to run and the document of the last run; `succeed` is
// the script's outcome.
class RecordingScriptRunner : public ScriptRunner {
  public:
    bool succeed = true;
    std::vector<std::vector<std::string>> runs;
    std::shared_ptr<Workspace> document;
    bool runScript(const std::shared_ptr<Workspace>& d,
                   const std::vector<std::string>& words) override {
        document = d;
        runs.push_back(words);
        return succeed;
    }
};

}  // namespace orb::testing
