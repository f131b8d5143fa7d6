#pragma once

// Test doubles of the processing commands: a dialog whose configuration step is a function of
// the test (it fills the command as the real dialog would), scripted file choosers that record
// what they were asked, and a sandbox that points the application settings at the process's
// scratch folder, cleared, for one test.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/command_choosers.h"
#include "settings/testing/scratch_settings.h"

namespace orb {
namespace testing {

// Dialogs whose configure step runs `onConfigure` (accepting when it is empty).
class FillingDialogs : public ScriptedDialogs {
  public:
    std::function<bool(AbstractCommand&)> onConfigure;
    int configured = 0;

    bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>&) override {
        ++configured;
        return onConfigure ? onConfigure(command) : acceptConfiguration;
    }
    bool configureDocument(AbstractCommand& command, const std::shared_ptr<Workspace>&) override {
        ++configured;
        return onConfigure ? onConfigure(command) : acceptConfiguration;
    }
};

// Choosers answering from lists (empty text, a cancel, when a list runs out).
class ScriptedChoosers : public CommandChoosers {
  public:
    std::deque<std::string> files;    // answers of openFile and saveFile
    std::deque<std::string> folders;  // answers of folder
    std::vector<std::string> asked;   // "open <filter>", "save <filter>", "folder"
    std::vector<std::string> informed;
    std::vector<std::size_t> checkedCounts;  // cameras handed to each image check
    std::vector<std::vector<std::shared_ptr<Camera>>> checked;  // and the cameras themselves
    bool imagesPresent = true;

    std::string openFile(const std::string&, const std::string& filter,
                         const std::string&) override {
        asked.push_back("open " + filter);
        return next(files);
    }
    std::string saveFile(const std::string&, const std::string& filter,
                         const std::string&) override {
        asked.push_back("save " + filter);
        return next(files);
    }
    std::string folder(const std::string&, const std::string&) override {
        asked.push_back("folder");
        return next(folders);
    }
    void inform(const std::string& message) override { informed.push_back(message); }
    bool checkImages(const std::vector<std::shared_ptr<Camera>>& cameras) override {
        checkedCounts.push_back(cameras.size());
        checked.push_back(cameras);
        return imagesPresent;
    }

  private:
    static std::string next(std::deque<std::string>& answers) {
        if (answers.empty()) {
            return {};
        }
        std::string a = answers.front();
        answers.pop_front();
        return a;
    }
};

// Installs FillingDialogs, ScriptedChoosers and no network for one test, with the application
// settings in the process's scratch folder, cleared; restores the headless state after it.
class ProcessingDoubles {
  public:
    ProcessingDoubles()
        : dialogs(std::make_shared<FillingDialogs>()),
          choosers(std::make_shared<ScriptedChoosers>()) {
        useScratchSettings();
        installCommandDialogs(dialogs);
        installCommandChoosers(choosers);
    }
    ~ProcessingDoubles() {
        installCommandDialogs(nullptr);
        installCommandChoosers(nullptr);
        installCommandNetwork(nullptr);
    }
    ProcessingDoubles(const ProcessingDoubles&) = delete;
    ProcessingDoubles& operator=(const ProcessingDoubles&) = delete;

    std::shared_ptr<FillingDialogs> dialogs;
    std::shared_ptr<ScriptedChoosers> choosers;
};

}  // namespace testing
}  // namespace orb
