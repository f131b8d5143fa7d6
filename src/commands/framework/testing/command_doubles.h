#pragma once

// Scripted doubles of the seams the program fills (dialogs, network), a guard that installs
// them for one test and restores the headless state after it, one that restores the provided
// dialog names, and a progress the test stops from another thread.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_rows.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"

namespace orb {
namespace testing {

// Answers questions from a script, records what it was shown.
class ScriptedDialogs : public CommandDialogs {
  public:
    std::deque<Answer> answers;                 // the next answers; Cancel when it runs out
    bool acceptConfiguration = true;            // what the command's dialog returns
    std::vector<std::string> confirmedScripts;  // scripts the user chose
    std::vector<std::string> questions;
    std::vector<std::string> errors;
    std::vector<std::string> scriptsAsked;
    // The user's Save As: the document then held (empty function, or null: cancelled).
    std::function<std::shared_ptr<Workspace>(const std::shared_ptr<Workspace>&)> saveAs;
    int saveAsAsked = 0;

    bool configureChunk(AbstractCommand&, const std::shared_ptr<Chunk>&) override {
        return acceptConfiguration;
    }
    bool configureDocument(AbstractCommand&, const std::shared_ptr<Workspace>&) override {
        return acceptConfiguration;
    }
    Answer ask(const std::string& question, bool) override {
        questions.push_back(question);
        if (answers.empty()) {
            return Cancel;
        }
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    void showError(const std::string& message) override { errors.push_back(message); }
    bool confirmScript(const std::string& path) override {
        scriptsAsked.push_back(path);
        for (const std::string& p : confirmedScripts) {
            if (p == path) {
                return true;
            }
        }
        return false;
    }
    std::shared_ptr<Workspace> saveDocumentAs(const std::shared_ptr<Workspace>& w) override {
        ++saveAsAsked;
        return saveAs ? saveAs(w) : nullptr;
    }
};

// A progress that says stop (throws `aborted` at its next check) once `stop` is set, from any
// thread: the user stopping a batch.
class StoppableProgress : public ProgressCallback {
  public:
    std::atomic<bool> stop{false};
    void checkAborted() const override {
        if (stop) {
            throw aborted();
        }
    }
};

// A server connection whose batch run is a function of the test.
class FakeNetwork : public CommandNetwork {
  public:
    bool enabled = true;
    bool connected = true;
    std::string basePath;  // its network root
    std::vector<std::vector<NetworkTask>> batches;
    std::function<bool(const std::string&)> onBatch;  // given the project path; empty: true

    bool isEnabled() const override { return enabled; }
    bool isConnected() const override { return connected; }
    std::string networkBasePath() const override { return basePath; }
    bool processBatch(const std::string& projectPath,
                      const std::vector<NetworkTask>& tasks) override {
        batches.push_back(tasks);
        return onBatch ? onBatch(projectPath) : true;
    }
};

// Puts back, when it dies, the dialog names provided when it was made, so that the names a test
// marks (markCommandDialogProvided, installCommandDialogLayer) are not provided in the tests
// after it, nor in its own next run.
class RestoreProvidedDialogs {
  public:
    RestoreProvidedDialogs() : names_(providedCommandDialogs()) {}
    ~RestoreProvidedDialogs() { restoreProvidedCommandDialogs(names_); }
    RestoreProvidedDialogs(const RestoreProvidedDialogs&) = delete;
    RestoreProvidedDialogs& operator=(const RestoreProvidedDialogs&) = delete;

  private:
    std::vector<std::string> names_;
};

// Installs the doubles for its lifetime.
class InstalledDoubles {
  public:
    InstalledDoubles()
        : dialogs(std::make_shared<ScriptedDialogs>()), network(std::make_shared<FakeNetwork>()) {
        installCommandDialogs(dialogs);
        installCommandNetwork(network);
    }
    ~InstalledDoubles() {
        installCommandDialogs(nullptr);
        installCommandNetwork(nullptr);
    }
    InstalledDoubles(const InstalledDoubles&) = delete;
    InstalledDoubles& operator=(const InstalledDoubles&) = delete;

    std::shared_ptr<ScriptedDialogs> dialogs;
    std::shared_ptr<FakeNetwork> network;
};

}  // namespace testing
}  // namespace orb
