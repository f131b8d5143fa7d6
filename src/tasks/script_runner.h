#pragma once

// How the run-script task reaches a script interpreter: through one installable runner, so the
// task does not depend on the interpreter. The application installs the runner of its embedded
// interpreter; until one is installed, running a script fails.
//
// Threads: installing and fetching the runner are serialised; a runner is called on the task's
// thread and takes the interpreter's own lock.

#include <memory>
#include <string>
#include <vector>

namespace orb {

class Workspace;

class ScriptRunner {
  public:
    virtual ~ScriptRunner();
    // Runs the script words[0] with the argument list `words` (the script path first) while
    // `document` is the document scripts see as the application's. True when the script ran to
    // its end; false when it could not be opened or ended with an uncaught error (the
    // interpreter reports which on the error stream). The document the scripts saw before is
    // current again afterwards.
    [[nodiscard]] virtual bool runScript(const std::shared_ptr<Workspace>& document,
                                         const std::vector<std::string>& words) = 0;
};

// Installs the runner (null removes it) and returns the one it replaces.
std::shared_ptr<ScriptRunner> installScriptRunner(std::shared_ptr<ScriptRunner> runner);
std::shared_ptr<ScriptRunner> scriptRunner();

// Splits a script's argument text into words: whitespace outside double quotes separates words
// (a run of it like one blank; no empty word); inside double quotes it belongs to the word; a
// double quote toggles quoting and is dropped; a backslash before a double quote gives a literal
// double quote; any other backslash is an ordinary character.
std::vector<std::string> splitScriptArguments(const std::string& text);

}  // namespace orb
