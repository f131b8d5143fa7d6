#include "dialogs/settings/settings_dialogs.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <set>

#include "commands/framework/command_types.h"
#include "commands/import/marker_commands.h"
#include "commands/import/optimize_cameras_command.h"
#include "commands/processing/chunk_commands.h"
#include "commands/processing/marker_commands.h"
#include "commands/processing/model_edit_commands.h"
#include "commands/processing/photo_relocation.h"
#include "commands/processing/point_class_commands.h"
#include "commands/processing/point_selection_commands.h"
#include "commands/processing/reset_masks_command.h"
#include "commands/processing/run_script_command.h"
#include "commands/processing/undistort_photos_command.h"
#include "dialogs/settings/dense_point_selection_dialogs.h"
#include "dialogs/settings/dialog_shell.h"
#include "dialogs/settings/frame_dialogs.h"
#include "dialogs/settings/optimize_cameras_dialog.h"
#include "dialogs/settings/point_class_dialogs.h"
#include "dialogs/settings/print_markers_dialog.h"
#include "dialogs/settings/run_script_dialog.h"
#include "dialogs/settings/small_option_dialogs.h"
#include "document/model/chunk.h"

namespace orb {

struct SettingsDialogs::Parent {
    QPointer<QWidget> window;
};

namespace {

template <class C>
bool isCommand(const AbstractCommand& command) {
    return dynamic_cast<const C*>(&command) != nullptr;
}

std::set<std::uint64_t> framePositions(const std::set<std::size_t>& frames) {
    return {frames.begin(), frames.end()};
}

bool runSmoothModel(QWidget* parent, CommandSmoothModel& command, Chunk& chunk, CommandDialogs&) {
    SmoothModelDialog dialog(parent);
    dialog.task = &command.smooth();
    dialog.chunk = &chunk;
    const int passes = command.smooth().passes;
    if (dialog.exec() != QDialog::Accepted || dialog.frames.empty()) {
        command.smooth().passes = passes;
        return false;
    }
    command.framesChosen = framePositions(dialog.frames);
    return true;
}

bool runSplitChunk(QWidget* parent, CommandSplitChunk& command, Chunk& chunk,
                   CommandDialogs& errors) {
    SplitChunkDialog dialog(parent);
    dialog.frameStart = std::int64_t(command.firstFrame);
    dialog.frameEnd = std::int64_t(command.lastFrame);
    dialog.chunk = &chunk;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // A frame that is no number would wrap to a huge position, and the split would swap it
    // with the other end instead of refusing it.
    if (dialog.frameStart < 0 || dialog.frameEnd < 0) {
        errors.showError(QCoreApplication::translate("Errors", "Frame index out of range")
                             .toUtf8()
                             .toStdString());
        return false;
    }
    command.firstFrame = std::uint64_t(dialog.frameStart);
    command.lastFrame = std::uint64_t(dialog.frameEnd);
    return true;
}

bool runThinPoints(QWidget* parent, CommandThinPoints& command, Chunk&, CommandDialogs&) {
    ThinPointsDialog dialog(parent);
    dialog.tiepointLimit = command.tiepointLimit;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.tiepointLimit = dialog.tiepointLimit;
    return true;
}

bool runTrackMarkers(QWidget* parent, CommandTrackMarkers& command, Chunk& chunk, CommandDialogs&) {
    TrackMarkersDialog dialog(parent);
    const TaskTrackMarkers before = command.track();
    dialog.task = &command.track();
    dialog.chunk = &chunk;
    if (dialog.exec() != QDialog::Accepted) {
        command.track().frameStart = before.frameStart;
        command.track().frameEnd = before.frameEnd;
        return false;
    }
    return true;
}

bool runUndistortPhotos(QWidget* parent, CommandUndistortPhotos& command, Chunk& chunk,
                        CommandDialogs&) {
    UndistortPhotosDialog dialog(parent);
    TaskUndistortPhotos& task = command.undistort();
    const bool centre = task.fixPrincipalPoint, square = task.fixPixelAspect;
    dialog.task = &task;
    dialog.chunk = &chunk;
    dialog.currentPhotoAvailable = command.hasCurrentPhoto();
    dialog.selectionAvailable = command.hasSelection();
    dialog.filenameTemplate = command.fileTemplate;
    if (dialog.exec() != QDialog::Accepted || dialog.frames.empty()) {
        task.fixPrincipalPoint = centre;
        task.fixPixelAspect = square;
        return false;
    }
    command.applyTo = dialog.cameraMode;
    command.framesChosen = framePositions(dialog.frames);
    command.fileTemplate = dialog.filenameTemplate;
    return true;
}

bool runResetMasks(QWidget* parent, CommandResetMasks& command, Chunk& chunk, CommandDialogs&) {
    ResetMasksDialog dialog(parent);
    dialog.chunk = &chunk;
    dialog.hasCurrentPhoto = command.hasCurrentPhoto();
    dialog.hasSelection = command.hasSelection();
    if (dialog.exec() != QDialog::Accepted || dialog.frames.empty()) {
        return false;
    }
    command.applyTo = dialog.applyTo;
    command.framesChosen = framePositions(dialog.frames);
    return true;
}

// The relocation reads an empty frame set as every frame, as the dialog intends: it refuses a
// typed range that names no frame itself.
bool runRelocatePhotos(QWidget* parent, PhotoRelocation& command, Chunk& chunk, CommandDialogs&) {
    RelocatePhotosDialog dialog(parent);
    dialog.chunk = &chunk;
    dialog.hasSelectedCameras = command.hasSelection();
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.applyTo = dialog.cameraScope;
    command.framesChosen = framePositions(dialog.frames);
    return true;
}

bool runSelectPointsColor(QWidget* parent, CommandSelectPointsColor& command, Chunk& chunk,
                          CommandDialogs&) {
    SelectPointsColorDialog dialog(parent);
    const TaskSelectDensePoints before = command.select();
    dialog.task = &command.select();
    dialog.chunk = &chunk;
    if (dialog.exec() != QDialog::Accepted) {
        // The picker wrote the colour at once; a cancelled dialog takes it back.
        command.select().color = before.color;
        return false;
    }
    return true;
}

bool runSelectPointsMasks(QWidget* parent, CommandSelectPointsMasks& command, Chunk& chunk,
                          CommandDialogs&) {
    SelectPointsMasksDialog dialog(parent);
    const KeySet cameras = command.select().cameras;
    dialog.task = &command.select();
    dialog.chunk = &chunk;
    if (dialog.exec() != QDialog::Accepted) {
        command.select().cameras = cameras;
        return false;
    }
    return true;
}

bool runOptimizeCameras(QWidget* parent, CommandOptimizeCameras& command, Chunk& chunk,
                        CommandDialogs&) {
    OptimizeCamerasDialog dialog(parent);
    const TaskOptimizeCameras before = command.optimizeTask;
    dialog.task = &command.optimizeTask;
    dialog.chunk = &chunk;
    if (dialog.exec() != QDialog::Accepted) {
        command.optimizeTask = before;
        return false;
    }
    return true;
}

constexpr const char* kMarkerSheetFilter = "PDF Documents (*.pdf);;All Files (*.*)";
constexpr const char* kMarkerSheetFolderKey = "export";

bool runResetClasses(QWidget* parent, CommandResetPointClasses& command, Chunk& chunk,
                     CommandDialogs&) {
    ResetClassesDialog dialog(parent);
    dialog.classes = command.classes;
    dialog.chunk = &chunk;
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

// A cancelled save dialog still answers true with an empty path, so the command keeps the
// options chosen in the dialog and prints nothing.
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

struct SettingsDialogRow {
    bool (*matches)(const AbstractCommand&);
    bool (*run)(QWidget*, AbstractCommand&, Chunk&, CommandDialogs&);
};

template <class C, bool (*Run)(QWidget*, C&, Chunk&, CommandDialogs&)>
constexpr SettingsDialogRow settingsRow() {
    return {isCommand<C>, [](QWidget* p, AbstractCommand& c, Chunk& chunk, CommandDialogs& e) {
                return Run(p, static_cast<C&>(c), chunk, e);
            }};
}

const SettingsDialogRow kSettingsDialogs[] = {
    settingsRow<CommandOptimizeCameras, runOptimizeCameras>(),
    settingsRow<CommandResetMasks, runResetMasks>(),
    settingsRow<CommandResetPointClasses, runResetClasses>(),
    settingsRow<PhotoRelocation, runRelocatePhotos>(),
    settingsRow<CommandSelectPointsColor, runSelectPointsColor>(),
    settingsRow<CommandSelectPointsMasks, runSelectPointsMasks>(),
    settingsRow<CommandSmoothModel, runSmoothModel>(),
    settingsRow<CommandSplitChunk, runSplitChunk>(),
    settingsRow<CommandThinPoints, runThinPoints>(),
    settingsRow<CommandTrackMarkers, runTrackMarkers>(),
    settingsRow<CommandUndistortPhotos, runUndistortPhotos>(),
};

// The dialogs of commands that configure a document (Print Markers has no document: a null
// workspace).
struct DocumentRow {
    bool (*matches)(const AbstractCommand&);
    bool (*run)(QWidget*, AbstractCommand&);
};

const DocumentRow kDocumentRows[] = {
    {isCommand<CommandRunScript>,
     [](QWidget* p, AbstractCommand& c) {
         return runRunScript(p, static_cast<CommandRunScript&>(c));
     }},
    {isCommand<CommandPrintMarkers>,
     [](QWidget* p, AbstractCommand& c) {
         return runPrintMarkers(p, static_cast<CommandPrintMarkers&>(c));
     }},
};

}  // namespace

SettingsDialogs::SettingsDialogs(QWidget* mainWindow, std::shared_ptr<CommandDialogs> fallback)
    : parent_(std::make_unique<Parent>()), fallback_(std::move(fallback)) {
    parent_->window = mainWindow;
    if (!fallback_) {
        fallback_ = std::make_shared<CommandDialogs>();
    }
}

SettingsDialogs::~SettingsDialogs() = default;

bool SettingsDialogs::handles(const AbstractCommand& command) {
    for (const SettingsDialogRow& row : kSettingsDialogs) {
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
    for (const SettingsDialogRow& row : kSettingsDialogs) {
        if (row.matches(command)) {
            return chunk != nullptr && row.run(parent_->window.data(), command, *chunk, *this);
        }
    }
    return fallback_->configureChunk(command, chunk);
}

bool SettingsDialogs::configureDocument(AbstractCommand& command,
                                        const std::shared_ptr<Workspace>& workspace) {
    for (const DocumentRow& row : kDocumentRows) {
        if (row.matches(command)) {
            return row.run(parent_->window.data(), command);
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
    // installCommandDialogs hands back the dialogs it replaced; put them behind ours.
    auto placeholder = std::make_shared<SettingsDialogs>(mainWindow, nullptr);
    std::shared_ptr<CommandDialogs> previous = installCommandDialogs(placeholder);
    auto installed = std::make_shared<SettingsDialogs>(mainWindow, std::move(previous));
    (void)installCommandDialogs(installed);
    return installed;
}

}  // namespace orb
