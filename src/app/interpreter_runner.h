#pragma once

// The Run Script task's way into the embedded interpreter (tasks/script_runner.h): installed by
// the script and node modes once the interpreter has started, so that a script step of a batch,
// local or sent to a node, runs in the program's Python.
//
// The script runs with the interpreter lock taken on the calling thread (a node's job thread
// included), with sys.argv the words, and with `document` as the document scripts see (when the
// scripting module's host callbacks are in the build), the previous one current again afterwards;
// when `document` is the host's current one already (the interface's open project), the host is
// left as the script leaves it.
//
// Threads: any thread; scripts run one at a time under the interpreter lock. Fails: false when
// the interpreter has not started, the words are empty, or the script fails (the interpreter
// reports why on the error stream).

#include <memory>
#include <string>
#include <vector>

#include "tasks/script_runner.h"

namespace orb {

class InterpreterScriptRunner : public ScriptRunner {
  public:
    bool runScript(const std::shared_ptr<Workspace>& document,
                   const std::vector<std::string>& words) override;
};

}  // namespace orb
