/*
 * Connects commands with the dialogs that ask for their settings. Each run function fills a dialog
 * from its command, runs it modally and answers false when it is cancelled. Some dialogs work on
 * copies that are written back after OK; others get a pointer to the command's own task, and their
 * run functions save values beforehand to restore them on cancel. settingsDialogs() ties each
 * function to a command class, and SettingsDialogs hands that table to its CommandDialogLayer
 * base, with the fallback dialogs below it.
 */
#include "dialogs/settings/settings_dialogs.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <set>
#include <vector>

#include "commands/framework/command_dialog_layer.h"
#include "commands/import/marker_commands.h"
#include "commands/import/optimize_cameras_command.h"
#include "commands/import/shapes_import_command.h"
#include "commands/processing/chunk_commands.h"
#include "commands/processing/marker_commands.h"
#include "commands/processing/model_edit_commands.h"
#include "commands/processing/photo_relocation.h"
#include "commands/processing/point_class_commands.h"
#include "commands/processing/point_selection_commands.h"
#include "commands/processing/reset_masks_command.h"
#include "commands/processing/run_script_command.h"
#include "commands/processing/undistort_photos_command.h"
#include "dialogs/progress/point_class_dialogs.h"
#include "dialogs/settings/dense_point_selection_dialogs.h"
#include "dialogs/settings/dialog_shell.h"
#include "dialogs/settings/frame_dialogs.h"
#include "dialogs/settings/optimize_cameras_dialog.h"
#include "dialogs/settings/print_markers_dialog.h"
#include "dialogs/settings/projection_dialog.h"
#include "dialogs/settings/run_script_dialog.h"
#include "dialogs/settings/small_option_dialogs.h"
#include "document/model/chunk.h"
#include "foundation/output_path_guard.h"

namespace orb {

namespace {

// An empty set stays empty. runSmoothModel(), runUndistortPhotos() and runResetMasks() turn that
// case away before calling this, while runRelocatePhotos() passes it on.
std::set<std::uint64_t> framePositions(const std::set<std::size_t>& frames) {
    return {frames.begin(), frames.end()};
}

// Frames come back through the dialog and are copied on success, but the smoothing settings are
// reached through a pointer into the command, so the number of passes has to be saved before the
// dialog runs.
bool runSmoothModel(QWidget* parent, CommandSmoothModel& command, Chunk& chunk, CommandDialogs&) {
    SmoothModelDialog dialog(parent);
    dialog.task = &command.smooth();
    dialog.chunk = &chunk;
    const int passes = command.smooth().passes;
    // OK with no frames counts as a cancel. exec() has to stand first, since frames is the
    // dialog's answer and is only worth reading once it has closed.
    if (dialog.exec() != QDialog::Accepted || dialog.frames.empty()) {
        command.smooth().passes = passes;
        return false;
    }
    command.framesChosen = framePositions(dialog.frames);
    return true;
}

// The dialog holds signed frame positions and the command unsigned ones. The command is written
// only after both positions pass the check, so a cancel or a refusal leaves its earlier range as
// it was.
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
        // Reported through the dialogs handed in, which is the layer itself, and passed on as
        // UTF-8 text.
        errors.showError(QCoreApplication::translate("Errors", "Frame index out of range")
                             .toUtf8()
                             .toStdString());
        return false;
    }
    // Neither value is negative here, so the casts keep them; a -1 would have become
    // 18446744073709551615.
    command.firstFrame = std::uint64_t(dialog.frameStart);
    command.lastFrame = std::uint64_t(dialog.frameEnd);
    return true;
}

// The dialog edits its own copy of the limit, so a cancel has nothing to undo in the command.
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
    // Copied by value before the dialog receives the pointer. A reference would follow the
    // dialog's edits and leave nothing to restore the frame range from.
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

// Two kinds of settings meet here. The two fix flags live in the task the dialog points to and are
// put back by hand, while the camera mode, frames and file template stay in the dialog until it is
// accepted.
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
    // An accepted dialog without frames takes the same way out as a cancel, so the flags are
    // restored in that case too.
    if (dialog.exec() != QDialog::Accepted || dialog.frames.empty()) {
        task.fixPrincipalPoint = centre;
        task.fixPixelAspect = square;
        return false;
    }
    // The command changes its photos, frames and template only from here on, which is why the
    // branch above need not restore them.
    command.applyTo = dialog.cameraMode;
    command.framesChosen = framePositions(dialog.frames);
    command.fileTemplate = dialog.filenameTemplate;
    return true;
}

// The dialog gets no pointer into the command, only the chunk and two flags saying which photo
// choices exist. Cancel or an empty frame choice therefore leaves the command unchanged without
// any restoring.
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
    // Both parts of the choice are written together after OK, so a cancelled dialog cannot leave a
    // new scope combined with old frames.
    command.applyTo = dialog.cameraScope;
    command.framesChosen = framePositions(dialog.frames);
    return true;
}

bool runSelectPointsColor(QWidget* parent, CommandSelectPointsColor& command, Chunk& chunk,
                          CommandDialogs&) {
    SelectPointsColorDialog dialog(parent);
    // This has to be a copy taken before exec(), because the dialog shares the command's task from
    // the next line on.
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
    // Only the camera set is kept for the way back, and it is copied before the dialog can reach
    // the task.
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
    // The whole task is saved and restored, so a cancel takes back a change to any of its fields,
    // with no list of fields to keep in step with the dialog.
    const TaskOptimizeCameras before = command.optimizeTask;
    dialog.task = &command.optimizeTask;
    dialog.chunk = &chunk;
    if (dialog.exec() != QDialog::Accepted) {
        command.optimizeTask = before;
        return false;
    }
    return true;
}

// Qt separates the entries of a file filter with two semicolons, so this offers two choices.
constexpr const char* kMarkerSheetFilter = "PDF Documents (*.pdf);;All Files (*.*)";
constexpr const char* kMarkerSheetFolderKey = "export";

// The classes travel as a copy in both directions: the dialog opens with the command's current
// set, and its own set replaces that one after OK.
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

// The system of shapes read from a file that names none, starting from the chunk's; local systems
// are offered too, as a chunk in local coordinates draws its shapes in them.
bool runShapesCrs(QWidget* parent, CommandImportShapes& command, Chunk&, CommandDialogs&) {
    ProjectionDialog dialog(parent);
    dialog.coordinateSystem = command.crs;
    dialog.allowLocal = true;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.crs = dialog.coordinateSystem;
    return true;
}

// Takes neither a chunk nor the dialog layer, so it is registered through onDocument below rather
// than onChunk. Path and arguments are set together after OK, and the dialog does not start from
// the command's earlier values.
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
    // The options go into the command before a file name is asked for. The assignment replaces the
    // whole of params, so the path must be set after it or it would be overwritten.
    command.params = dialog.params;
    command.params.path =
        dialogShell()
            .saveFileName(parent, QString(), QString::fromLatin1(kMarkerSheetFolderKey),
                          QString::fromLatin1(kMarkerSheetFilter))
            .toUtf8()
            .toStdString();
    // Never over a photo or the open project's own files: refused as a cancel, saying so.
    if (const std::string refusal = outputRefusal({command.params.path}); !refusal.empty()) {
        dialogShell().showWarning(parent, QString::fromUtf8(refusal.c_str()));
        // An emptied path makes a refusal end like a cancelled save dialog: the chosen options
        // stay in the command and the answer is still true.
        command.params.path.clear();
    }
    return true;
}

// The dialogs by command class, tried in order; each chunk run answers false without a chunk.
// Errors go to `layer` (the dialogs below it).
std::vector<CommandDialogLayer::Dialog> settingsDialogs(QWidget* mainWindow,
                                                        CommandDialogs& layer) {
    // The table can outlive the main window. QPointer then turns null, and a dialog opens without
    // a parent instead of with a dangling one.
    const QPointer<QWidget> parent(mainWindow);
    // Adapts a run function to the signature the table expects. The parent and the function are
    // copied into the inner lambda, but the layer is held by reference, so the entries must not be
    // used after the layer is gone.
    const auto onChunk = [parent, &layer](auto run) {
        return [parent, &layer, run](auto& command, const std::shared_ptr<Chunk>& chunk) {
            // The null test must come first: it stops the evaluation before the chunk is
            // dereferenced for the run function.
            return chunk != nullptr && run(parent.data(), command, *chunk, layer);
        };
    };
    // The counterpart for commands that need no chunk. The workspace argument is ignored, so a
    // null one does no harm here.
    const auto onDocument = [parent](auto run) {
        return [parent, run](auto& command, const std::shared_ptr<Workspace>&) {
            return run(parent.data(), command);
        };
    };
    return {
        chunkDialogOf<CommandOptimizeCameras>("OptimizeCamerasDialog", onChunk(runOptimizeCameras)),
        chunkDialogOf<CommandResetMasks>("ResetMasksDialog", onChunk(runResetMasks)),
        chunkDialogOf<CommandResetPointClasses>("ResetClassesDialog", onChunk(runResetClasses)),
        chunkDialogOf<PhotoRelocation>("RelocatePhotosDialog", onChunk(runRelocatePhotos)),
        chunkDialogOf<CommandSelectPointsColor>("SelectPointsColorDialog",
                                                onChunk(runSelectPointsColor)),
        chunkDialogOf<CommandSelectPointsMasks>("SelectPointsMasksDialog",
                                                onChunk(runSelectPointsMasks)),
        chunkDialogOf<CommandSmoothModel>("SmoothModelDialog", onChunk(runSmoothModel)),
        chunkDialogOf<CommandSplitChunk>("SplitChunkDialog", onChunk(runSplitChunk)),
        chunkDialogOf<CommandThinPoints>("ThinPointsDialog", onChunk(runThinPoints)),
        chunkDialogOf<CommandTrackMarkers>("TrackMarkersDialog", onChunk(runTrackMarkers)),
        chunkDialogOf<CommandUndistortPhotos>("UndistortPhotosDialog", onChunk(runUndistortPhotos)),
        chunkDialogOf<CommandImportShapes>(
            "ProjectionDialog",
            [](const CommandImportShapes& c) {
                // Ties the entry to one stage of the import, the one where a coordinate system has
                // to be chosen; the class of the command alone would not tell the stages apart.
                return c.stage() == CommandImportShapes::ChooseCrs;
            },
            onChunk(runShapesCrs)),
        // Print Markers has no document: a null workspace.
        documentDialogOf<CommandRunScript>("RunScriptDialog", onDocument(runRunScript)),
        documentDialogOf<CommandPrintMarkers>("PrintMarkersDialog", onDocument(runPrintMarkers)),
    };
}

}  // namespace

// The base starts with an empty table because the entries need a reference to this object as their
// error target. The real table is set in the body, once the base has been constructed.
SettingsDialogs::SettingsDialogs(QWidget* mainWindow, std::shared_ptr<CommandDialogs> fallback)
    : CommandDialogLayer({}, std::move(fallback)) {
    setDialogs(settingsDialogs(mainWindow, *this));
}

// The installer passes the dialogs below to the factory, which makes them the fallback of the new
// layer. Ownership of that pointer is moved along, and the caller gets the installed layer back.
std::shared_ptr<SettingsDialogs> installSettingsDialogs(QWidget* mainWindow) {
    return installCommandDialogLayer([mainWindow](std::shared_ptr<CommandDialogs> below) {
        return std::make_shared<SettingsDialogs>(mainWindow, std::move(below));
    });
}

}  // namespace orb
