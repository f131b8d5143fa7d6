// The run-script task and the runner it calls.

#include <cctype>
#include <mutex>
#include <stdexcept>

#include "project/loading/workspace_templates.h"
#include "tasks/editing_tasks.h"
#include "tasks/network_base_path.h"
#include "tasks/script_runner.h"

namespace orb {

namespace {

// Function-local statics are built on first use and their initialisation is thread-safe, so
// installing or fetching a runner works even during static initialisation of another source file.
std::mutex& runnerMutex() {
    static std::mutex m;
    return m;
}

// Hands out a reference to the shared slot itself, so callers must hold runnerMutex() for as long
// as they use it.
std::shared_ptr<ScriptRunner>& installedRunner() {
    static std::shared_ptr<ScriptRunner> runner;
    return runner;
}

}  // namespace

ScriptRunner::~ScriptRunner() = default;

std::shared_ptr<ScriptRunner> installScriptRunner(std::shared_ptr<ScriptRunner> runner) {
    std::lock_guard<std::mutex> lock(runnerMutex());
    // After the swap the parameter holds the replaced runner, so it goes back to the caller and is
    // not destroyed while the lock is held.
    std::swap(installedRunner(), runner);
    return runner;
}

// Returns its own shared_ptr, so a runner replaced by another thread stays alive until the task
// using it lets go.
std::shared_ptr<ScriptRunner> scriptRunner() {
    std::lock_guard<std::mutex> lock(runnerMutex());
    return installedRunner();
}

std::vector<std::string> splitScriptArguments(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Tested before the plain quote, inside and outside quotes alike, so d\"e yields d"e
        // without toggling. A backslash at the very end has no next character and is kept as text.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            word += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(c)) != 0) {
            if (!word.empty()) {
                words.push_back(std::move(word));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // word is collected.
                word.clear();
            }
        } else {
            word += c;
        }
    }
    // The last word has no separator after it; text after an unclosed quote also ends up here.
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    return words;
}

void TaskRunScript::applyToDocument(const std::shared_ptr<Workspace>& document,
                                    const ProgressCallback&) {
    validateParams();
    if (path.empty()) {
        throw task_parameter_error("path", "missing");
    }
    // The template fields come from the document, so the expanded path is confined again: a
    // task record must not reach a script outside the folder its path names, nor outside the
    // network root folder.
    const std::string script = confineExpandedPath(
        PathRoot{networkBasePath()}, "path", path, expandProjectTemplate(path, document, 0),
        [&](const std::string& field) { return expandProjectTemplate(field, document, 0); });
    const std::shared_ptr<ScriptRunner> runner = scriptRunner();
    if (!runner) {
        throw std::runtime_error("Can't run script: no script interpreter");
    }
    // The script path goes in whole as words[0], never through the splitter, so blanks in it do
    // not break it apart.
    std::vector<std::string> words{script};
    for (std::string& word : splitScriptArguments(args)) {
        words.push_back(std::move(word));
    }
    if (!runner->runScript(document, words)) {
        throw std::runtime_error("Can't run script");
    }
}

}  // namespace orb
