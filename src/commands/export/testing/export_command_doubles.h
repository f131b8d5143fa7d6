#pragma once

// Test support for the export commands: a dialog double whose command dialog is a function of
// the test (what the user enters) and command choosers that answer the file and folder questions
// from a list, installed with the fake network, a cleared scratch settings file and the export
// commands registered; and the headless road of a chunk outside a document (configuration, then
// the local run, errors shown through the double).

#include <QCoreApplication>
#include <QSettings>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/export/export_commands.h"
#include "commands/framework/abstract_command.h"
#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/command_choosers.h"
#include "crs/coordinate_system.h"
#include "settings/testing/scratch_settings.h"

namespace orb::testing {

class EnteringDialogs : public ScriptedDialogs {
  public:
    std::function<void(AbstractCommand&)> enter;  // the user's entries; empty: none
    int configured = 0;                           // how often the command dialog was shown

    bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk) override {
        ++configured;
        if (enter) {
            enter(command);
        }
        return ScriptedDialogs::configureChunk(command, chunk);
    }
};

// The file and folder questions answered from `places`, in order (a cancel once they run out),
// each recorded; the filter left chosen is `chosenFilter` when set, else the one preselected.
// The coordinate system question takes `system` when it is valid, and is cancelled when
// `cancelSystem` is set.
class AnsweringChoosers : public CommandChoosers {
  public:
    struct Asked {
        bool folder = false;
        std::string filters, preselected, key;
    };
    std::deque<std::string> places;
    std::string chosenFilter;
    std::vector<Asked> asked;
    CoordinateSystem system;
    bool cancelSystem = false;
    int systemsAsked = 0;
    std::vector<std::string> informed;

    std::string saveFile(const std::string& caption, const std::string& filter,
                         const std::string& key) override {
        std::string none;
        return saveFileChoosingFilter(caption, filter, key, none);
    }
    std::string saveFileChoosingFilter(const std::string&, const std::string& filter,
                                       const std::string& key, std::string& selected) override {
        asked.push_back({false, filter, selected, key});
        if (!chosenFilter.empty()) {
            selected = chosenFilter;
        }
        return next();
    }
    std::string folder(const std::string&, const std::string& key) override {
        asked.push_back({true, "", "", key});
        return next();
    }
    bool chooseCoordinateSystem(CoordinateSystem& chosen) override {
        ++systemsAsked;
        if (cancelSystem) {
            return false;
        }
        if (system.isValid()) {
            chosen = system;
        }
        return true;
    }
    void inform(const std::string& message) override { informed.push_back(message); }

  private:
    std::string next() {
        if (places.empty()) {
            return {};
        }
        std::string place = places.front();
        places.pop_front();
        return place;
    }
};

// Installs the doubles for its lifetime; the settings live in the process's scratch folder,
// cleared.
class ExportDoubles {
  public:
    ExportDoubles()
        : dialogs(std::make_shared<EnteringDialogs>()),
          choosers(std::make_shared<AnsweringChoosers>()) {
        QCoreApplication::setOrganizationName("orb-export-commands-test");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        useScratchSettings();
        installCommandDialogs(dialogs);
        installCommandNetwork(installed.network);
        previousChoosers = installCommandChoosers(choosers);
        registerExportCommands();
    }
    ~ExportDoubles() {
        installCommandDialogs(installed.dialogs);
        (void)installCommandChoosers(previousChoosers);
    }
    ExportDoubles(const ExportDoubles&) = delete;
    ExportDoubles& operator=(const ExportDoubles&) = delete;

    InstalledDoubles installed;
    std::shared_ptr<EnteringDialogs> dialogs;
    std::shared_ptr<AnsweringChoosers> choosers;
    std::shared_ptr<CommandChoosers> previousChoosers;
};

// The road of executeChunk without the choice of mode, for chunks outside a document (which
// the mode choice cancels): the configuration, then the local run; never throws.
inline bool runHeadless(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk) {
    return runCommandGuarded(
        [&] { return command.configureChunk(chunk) && command.runLocalChunk(chunk); });
}

}  // namespace orb::testing
