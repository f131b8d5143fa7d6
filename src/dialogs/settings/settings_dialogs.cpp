#include "dialogs/settings/settings_dialogs.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include "commands/framework/command_types.h"
#include "commands/import/marker_commands.h"
#include "commands/import/optimize_cameras_command.h"
#include "commands/processing/point_class_commands.h"
#include "commands/processing/run_script_command.h"
#include "dialogs/settings/dialog_shell.h"
#include "dialogs/settings/optimize_cameras_dialog.h"
#include "dialogs/settings/point_class_dialogs.h"
#include "dialogs/settings/print_markers_dialog.h"
#include "dialogs/settings/run_script_dialog.h"
#include "document/model/chunk.h"

namespace orb {

struct SettingsDialogs::Parent {
    QPointer<QWidget> window;
};

SettingsDialogs::SettingsDialogs(QWidget* mainWindow, std::shared_ptr<CommandDialogs> fallback)
    : parent_(std::make_unique<Parent>()), fallback_(std::move(fallback)) {
    parent_->window = mainWindow;
    if (!fallback_) {
        fallback_ = std::make_shared<CommandDialogs>();
    }
}

SettingsDialogs::~SettingsDialogs() = default;

namespace {

constexpr const char* kMarkerSheetFilter = "PDF Documents (*.pdf);;All Files (*.*)";
constexpr const char* kMarkerSheetFolderKey = "export";

template <class C>
bool isCommand(const AbstractCommand& command) {
    return dynamic_cast<const C*>(&command) != nullptr;
}

bool runOptimizeCameras(QWidget* parent, CommandOptimizeCameras& command,
                        const std::shared_ptr<Chunk>& chunk) {
    OptimizeCamerasDialog dialog(parent);
    dialog.task = &command.optimizeTask;
    dialog.chunk = chunk.get();
    return dialog.exec() == QDialog::Accepted;
}

bool runResetClasses(QWidget* parent, CommandResetPointClasses& command,
                     const std::shared_ptr<Chunk>& chunk) {
    ResetClassesDialog dialog(parent);
    dialog.classes = command.classes;
    dialog.chunk = chunk.get();
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.classes = dialog.classes;
    return true;
}

bool runRunScript(QWidget* parent, CommandRunScript& command) {
    RunScriptDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.scriptPath() = dialog.scriptPath;
    command.arguments() = dialog.scriptArgs;
    return true;
}

bool runPrintMarkers(QWidget* parent, CommandPrintMarkers& command) {
    PrintMarkersDialog dialog(parent);
    dialog.params = command.params;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.params = dialog.params;
    command.params.path =
        dialogShell()
            .saveFileName(parent, QString(), QString::fromLatin1(kMarkerSheetFolderKey),
                          QString::fromLatin1(kMarkerSheetFilter))
            .toUtf8()
            .toStdString();
    return true;
}

// The dialogs by command class; one table serves the dispatch and handles().
struct ChunkRow {
    bool (*matches)(const AbstractCommand&);
    bool (*run)(QWidget*, AbstractCommand&, const std::shared_ptr<Chunk>&);
};
struct DocumentRow {
    bool (*matches)(const AbstractCommand&);
    bool (*run)(QWidget*, AbstractCommand&, const std::shared_ptr<Workspace>&);
};

const ChunkRow kChunkRows[] = {
    {isCommand<CommandOptimizeCameras>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runOptimizeCameras(p, static_cast<CommandOptimizeCameras&>(c), chunk);
     }},
    {isCommand<CommandResetPointClasses>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runResetClasses(p, static_cast<CommandResetPointClasses&>(c), chunk);
     }},
};

const DocumentRow kDocumentRows[] = {
    {isCommand<CommandRunScript>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Workspace>&) {
         return runRunScript(p, static_cast<CommandRunScript&>(c));
     }},
    {isCommand<CommandPrintMarkers>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Workspace>&) {
         return runPrintMarkers(p, static_cast<CommandPrintMarkers&>(c));
     }},
};

}  // namespace

bool SettingsDialogs::handles(const AbstractCommand& command) {
    for (const ChunkRow& row : kChunkRows) {
        if (row.matches(command)) {
            return true;
        }
    }
    for (const DocumentRow& row : kDocumentRows) {
        if (row.matches(command)) {
            return true;
        }
    }
    return false;
}

std::vector<int> settingsDialogTypes() {
    std::vector<int> types;
    for (const int type : creatableCommandTypes()) {
        const std::shared_ptr<AbstractCommand> command = createCommandByType(type);
        if (command && SettingsDialogs::handles(*command)) {
            types.push_back(type);
        }
    }
    return types;
}

bool SettingsDialogs::configureChunk(AbstractCommand& command,
                                     const std::shared_ptr<Chunk>& chunk) {
    for (const ChunkRow& row : kChunkRows) {
        if (row.matches(command)) {
            return row.run(parent_->window.data(), command, chunk);
        }
    }
    return fallback_->configureChunk(command, chunk);
}

bool SettingsDialogs::configureDocument(AbstractCommand& command,
                                        const std::shared_ptr<Workspace>& workspace) {
    for (const DocumentRow& row : kDocumentRows) {
        if (row.matches(command)) {
            return row.run(parent_->window.data(), command, workspace);
        }
    }
    return fallback_->configureDocument(command, workspace);
}

CommandDialogs::Answer SettingsDialogs::ask(const std::string& question, bool withNo) {
    return fallback_->ask(question, withNo);
}

void SettingsDialogs::showError(const std::string& message) {
    fallback_->showError(message);
}

bool SettingsDialogs::confirmScript(const std::string& path) {
    return fallback_->confirmScript(path);
}

std::shared_ptr<SettingsDialogs> installSettingsDialogs(QWidget* mainWindow) {
    auto dialogs = std::make_shared<SettingsDialogs>(mainWindow, nullptr);
    std::shared_ptr<CommandDialogs> previous = installCommandDialogs(dialogs);
    auto installed = std::make_shared<SettingsDialogs>(mainWindow, std::move(previous));
    (void)installCommandDialogs(installed);
    return installed;
}

}  // namespace orb
