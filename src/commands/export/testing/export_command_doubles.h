#pragma once

// Test support for the export commands: a dialog double whose command dialog is a function of
// the test (what the user enters), installed with the fake network, a cleared scratch settings
// file and the export commands registered; and the headless road of a chunk outside a
// document (configuration, then the local run, errors shown through the double).

#include <QCoreApplication>
#include <QSettings>
#include <functional>
#include <memory>

#include "commands/export/export_commands.h"
#include "commands/framework/abstract_command.h"
#include "commands/framework/testing/command_doubles.h"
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

// Installs the doubles for its lifetime; the settings live in the process's scratch folder,
// cleared.
class ExportDoubles {
  public:
    ExportDoubles() : dialogs(std::make_shared<EnteringDialogs>()) {
        QCoreApplication::setOrganizationName("orb-export-commands-test");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        useScratchSettings();
        installCommandDialogs(dialogs);
        installCommandNetwork(installed.network);
        registerExportCommands();
    }
    ~ExportDoubles() { installCommandDialogs(installed.dialogs); }
    ExportDoubles(const ExportDoubles&) = delete;
    ExportDoubles& operator=(const ExportDoubles&) = delete;

    InstalledDoubles installed;
    std::shared_ptr<EnteringDialogs> dialogs;
};

// The road of executeChunk without the choice of mode, for chunks outside a document (which
// the mode choice cancels): the configuration, then the local run; never throws.
inline bool runHeadless(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk) {
    return runCommandGuarded(
        [&] { return command.configureChunk(chunk) && command.runLocalChunk(chunk); });
}

}  // namespace orb::testing
