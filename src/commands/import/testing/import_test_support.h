#pragma once

// Test support for the import commands: a scripted dialog seam whose configuration step is a
// function of the test (it plays the user filling the command's dialog), and settings kept in
// the process's scratch folder, cleared for each test.

#include <QCoreApplication>
#include <QSettings>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/framework/testing/command_doubles.h"
#include "commands/import/import_commands.h"
#include "document/model/chunk.h"
#include "project/loading/workspace.h"
#include "settings/testing/scratch_settings.h"

namespace orb::testing {

// ScriptedDialogs whose configureChunk / configureDocument run the test's functions (empty:
// accept as scripted) and count the calls.
class ConfiguringDialogs : public ScriptedDialogs {
  public:
    std::function<bool(AbstractCommand&, const std::shared_ptr<Chunk>&)> onChunk;
    std::function<bool(AbstractCommand&, const std::shared_ptr<Workspace>&)> onDocument;
    int configureCalls = 0;

    bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk) override {
        ++configureCalls;
        return onChunk ? onChunk(command, chunk) : acceptConfiguration;
    }
    bool configureDocument(AbstractCommand& command,
                           const std::shared_ptr<Workspace>& workspace) override {
        ++configureCalls;
        return onDocument ? onDocument(command, workspace) : acceptConfiguration;
    }
};

// Installs ConfiguringDialogs and no network for its lifetime, keeps the settings in the process's
// scratch folder (cleared), and registers the commands.
class ImportCommandScope {
  public:
    ImportCommandScope() : dialogs(std::make_shared<ConfiguringDialogs>()) {
        registerImportCommands();
        QCoreApplication::setOrganizationName(QStringLiteral("orb-test"));
        QCoreApplication::setApplicationName(QStringLiteral("commands_import_test"));
        useScratchSettings();
        installCommandDialogs(dialogs);
        installCommandNetwork(nullptr);
    }
    ~ImportCommandScope() { installCommandDialogs(nullptr); }
    ImportCommandScope(const ImportCommandScope&) = delete;
    ImportCommandScope& operator=(const ImportCommandScope&) = delete;

    std::shared_ptr<ConfiguringDialogs> dialogs;
};

// The messages joined by newlines (for failure output).
inline std::string joined(const std::vector<std::string>& messages) {
    std::string all;
    for (const std::string& m : messages) {
        all += m + "\n";
    }
    return all;
}

// A chunk inside a document of its own (commands run only on chunks a document holds).
struct ChunkInDocument {
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
};
inline ChunkInDocument inDocument(const std::shared_ptr<Chunk>& chunk) {
    ChunkInDocument made{std::make_shared<Workspace>(), chunk};
    if (!made.workspace->insertChunk(chunk)) {
        throw std::runtime_error("chunk not inserted");
    }
    return made;
}

}  // namespace orb::testing
