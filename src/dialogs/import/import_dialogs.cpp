/*
 * Fills import commands from modal dialogs and file choosers before they run. Each function takes
 * a command, shows its questions and writes the answers into the command's public fields; false
 * means that a dialog was cancelled or no file was picked. Options dialogs that are handed the
 * command's own task edit it in place, while other values are copied back after acceptance. The
 * constructor registers the functions per command type and binds the main window to those that
 * open widgets. File questions go through commandChoosers(), so whatever chooser is installed
 * there answers them.
 */
#include "dialogs/import/import_dialogs.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include "commands/framework/command_dialog_layer.h"
#include "commands/framework/photo_adding.h"
#include "commands/import/camera_import_commands.h"
#include "commands/import/dem_import_command.h"
#include "commands/import/document_commands.h"
#include "commands/import/marker_commands.h"
#include "commands/import/mask_commands.h"
#include "commands/import/model_import_command.h"
#include "commands/import/shapes_import_command.h"
#include "commands/import/texture_import_command.h"
#include "commands/processing/command_choosers.h"
#include "dialogs/import/import_mesh_dialog.h"
#include "dialogs/import/import_models_dialog.h"
#include "dialogs/import/mask_dialogs.h"
#include "dialogs/import/merge_chunks_dialog.h"
#include "document/model/chunk.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// A cancelled options dialog gives false, but a cancelled file or folder chooser still gives true
// with an empty path, so callers must look at the path as well.
bool runImportMasks(QWidget* parent, CommandImportMasks& command,
                    const std::shared_ptr<Chunk>& chunk) {
    ImportMasksDialog dialog(parent);
    // The dialog only borrows the task and the chunk; both outlive it, because it is destroyed
    // when this function returns.
    dialog.task = &command.importTask;
    dialog.chunk = chunk.get();
    dialog.hasCurrentPhoto = command.hasCurrentPhoto();
    dialog.hasSelection = !command.selection().empty();
    dialog.fileTemplate = command.fileTemplate;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.applyTo = dialog.applyTo;
    command.frameIndices = std::set<std::uint64_t>(dialog.frames.begin(), dialog.frames.end());
    command.fileTemplate = dialog.fileTemplate;
    const int method = command.importTask.method;
    // Other methods need no file: importTask.path then keeps what it held.
    if (method != TaskImportMasks::File && method != TaskImportMasks::Background) {
        return true;
    }
    // The scope decides, not the number of cameras in the chunk: AllCameras asks for a folder even
    // when the chunk has a single camera.
    const bool oneCamera = dialog.applyTo == CurrentPhoto ||
                           (dialog.applyTo == SelectedCameras && command.selection().size() == 1);
    // A cancelled file or folder leaves the path empty: the command keeps the options chosen and
    // runs nothing.
    if (oneCamera) {
        command.importTask.path = commandChoosers().openFile("", kMaskImportFilter, "");
        return true;
    }
    const std::string folder = commandChoosers().folder("", "");
    // Uses the template copied from the dialog above. An empty folder must stay empty: with "/"
    // and a template added, a cancel would look like a real path such as "/{filename}_m.png".
    command.importTask.path = folder.empty() ? folder : folder + "/" + command.fileTemplate;
    return true;
}

// The scope exchange of runImportMasks without a task or a path. Cancel returns before the first
// write, so the command keeps its earlier scope and frames.
bool runInvertMasks(QWidget* parent, CommandInvertMasks& command,
                    const std::shared_ptr<Chunk>& chunk) {
    InvertMasksDialog dialog(parent);
    dialog.chunk = chunk.get();
    dialog.hasCurrentPhoto = command.hasCurrentPhoto();
    dialog.hasSelection = !command.selection().empty();
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.applyTo = dialog.applyTo;
    command.frameIndices = std::set<std::uint64_t>(dialog.frames.begin(), dialog.frames.end());
    return true;
}

// Writes the person's choice as 0-based frame index to path; frames left without a file have no
// entry. On Cancel `assignment` is untouched, and an empty title keeps the dialog's own.
bool assignFiles(QWidget* parent, const std::vector<std::string>& files, std::size_t frameCount,
                 const QString& title, std::map<std::uint64_t, std::string>& assignment) {
    ImportModelsDialog dialog(parent);
    dialog.setFiles(files, frameCount);
    if (!title.isEmpty()) {
        dialog.setWindowTitle(title);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // Without this, a frame assigned in an earlier run but not in this one would keep its old
    // file.
    assignment.clear();
    for (const auto& [index, path] : dialog.assignments) {
        assignment[index] = path;
    }
    return true;
}

std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// Up to three steps: files, mesh options, assignment to frames. Files already in the command skip
// the first step. A cancel in a later step does not take back the files or the filter stored by
// the first.
bool runImportModel(QWidget* parent, CommandImportModel& command,
                    const std::shared_ptr<Chunk>& chunk) {
    // A null chunk counts as 0 frames: it gets the several-files chooser and stops before the
    // assignment.
    const std::size_t frameCount = chunk ? chunk->frameCount() : 0;
    if (command.modelFiles.empty()) {
        // One frame takes one file; any other count a file per frame.
        const std::string filters = utf8(modelImportFilters().join(QStringLiteral(";;")));
        // Goes in as the filter to preselect and comes back as the one left chosen.
        std::string selected = utf8(command.selectedFilter);
        if (frameCount == 1) {
            const std::string file =
                commandChoosers().openFileChoosingFilter("", filters, "", selected);
            if (!file.empty()) {
                command.modelFiles = {file};
            }
        } else {
            command.modelFiles =
                commandChoosers().openFilesChoosingFilter("", filters, "", selected);
        }
        if (command.modelFiles.empty()) {
            return false;
        }
        // Reached only with a file chosen, so a cancelled chooser leaves the remembered filter
        // alone.
        command.selectedFilter = QString::fromUtf8(selected.c_str());
    }
    ImportMeshDialog mesh(parent);
    mesh.task = &command.importTask;
    mesh.chunk = chunk.get();
    if (mesh.exec() != QDialog::Accepted) {
        return false;
    }
    if (frameCount <= 1) {
        return true;
    }
    return assignFiles(parent, command.modelFiles, frameCount,
                       QCoreApplication::translate("ImportModelsDialog", "Import Models"),
                       command.assignment);
}

// Asks for files on each call and replaces the earlier ones, so after a cancel textureFiles is
// empty.
bool runImportTexture(QWidget* parent, CommandImportTexture& command,
                      const std::shared_ptr<Chunk>& chunk) {
    const std::size_t frameCount = chunk ? chunk->frameCount() : 0;
    const std::string filters = utf8(imageFileFilter());
    if (frameCount == 1) {
        const std::string file = commandChoosers().openFile("", filters, "");
        command.textureFiles.clear();
        // An empty answer must not be pushed: the list would hold one empty path and pass the
        // check for a cancel below.
        if (!file.empty()) {
            command.textureFiles.push_back(file);
        }
    } else {
        command.textureFiles = commandChoosers().openFiles("", filters, "");
    }
    if (command.textureFiles.empty()) {
        return false;
    }
    if (frameCount <= 1) {
        return true;
    }
    return assignFiles(parent, command.textureFiles, frameCount,
                       QCoreApplication::translate("ImportModelsDialog", "Import Textures"),
                       command.assignment);
}

// One file through the program's open-file chooser, with `filter` preselected; empty: cancelled.
std::string openOneFile(const char* filter, const char* folderKey) {
    // The chooser writes to this argument, so it needs a string of its own; the filter left chosen
    // is dropped.
    std::string selected = filter;
    return commandChoosers().openFileChoosingFilter("", filter, folderKey, selected);
}

// Serves two stages of one command: the grid stage appends to the task's list, in the chooser's
// order, and the file stage replaces path and filter, both only once a file is chosen.
bool runImportCameras(CommandImportCameras& command, const std::shared_ptr<Chunk>&) {
    if (command.stage() == CommandImportCameras::ChooseGrids) {
        const std::vector<std::string> grids = commandChoosers().openFiles(
            QCoreApplication::translate("Actions", "Open Distortion Grids").toUtf8().toStdString(),
            kDistortionGridFilter, "");
        command.importTask.gridPaths.insert(command.importTask.gridPaths.end(), grids.begin(),
                                            grids.end());
        return !grids.empty();
    }
    std::string selected = command.selectedFilter.toUtf8().toStdString();
    const std::string path = commandChoosers().openFileChoosingFilter(
        "", command.filters.join(QStringLiteral(";;")).toUtf8().toStdString(), "", selected);
    if (path.empty()) {
        return false;
    }
    command.importTask.path = path;
    command.selectedFilter = QString::fromUtf8(selected.c_str());
    return true;
}

bool runImportDem(CommandImportDem& command, const std::shared_ptr<Chunk>&) {
    // Stored before it is tested, so a cancel also wipes an earlier path.
    command.importTask.path = openOneFile(kDemImportFilter, "import");
    return !command.importTask.path.empty();
}

bool runImportMarkers(CommandImportMarkers& command, const std::shared_ptr<Chunk>&) {
    command.path = openOneFile(kMarkersImportFilter, "");
    return !command.path.empty();
}

bool runImportShapesFile(CommandImportShapes& command, const std::shared_ptr<Chunk>&) {
    command.importTask.path =
        commandChoosers().openFile("", shapesImportFilter().toUtf8().toStdString(), "import");
    return !command.importTask.path.empty();
}

// The dialog writes into mergeTask itself, which leaves nothing to copy back.
bool runMergeChunks(QWidget* parent, CommandMergeChunks& command,
                    const std::shared_ptr<Workspace>& workspace) {
    MergeChunksDialog dialog(parent);
    dialog.workspace = workspace.get();
    dialog.task = &command.mergeTask;
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace

ImportDialogs::ImportDialogs(QWidget* mainWindow, std::shared_ptr<CommandDialogs> fallback)
    : CommandDialogLayer({}, std::move(fallback)) {
    // The lambdas copy this guarded pointer and call data() at each run; a raw pointer taken here
    // would dangle once the window is destroyed.
    const QPointer<QWidget> parent(mainWindow);
    // Adapts a function with a parent to the (command, chunk) form of the table; the generic
    // command parameter lets one wrapper serve four command types.
    const auto overWindow = [parent](auto run) {
        return [parent, run](auto& command, const std::shared_ptr<Chunk>& chunk) {
            return run(parent.data(), command, chunk);
        };
    };
    setDialogs({
        chunkDialogOf<CommandImportMasks>("ImportMasksDialog", overWindow(runImportMasks)),
        chunkDialogOf<CommandInvertMasks>("InvertMasksDialog", overWindow(runInvertMasks)),
        chunkDialogOf<CommandImportModel>("ImportMeshDialog", overWindow(runImportModel)),
        chunkDialogOf<CommandImportTexture>("ImportModelsDialog", overWindow(runImportTexture)),
        chunkDialogOf<CommandImportCameras>("ImportCamerasDialog", runImportCameras),
        chunkDialogOf<CommandImportDem>("ImportDemDialog", runImportDem),
        chunkDialogOf<CommandImportMarkers>("ImportMarkersDialog", runImportMarkers),
        chunkDialogOf<CommandImportShapes>(
            "ImportShapesDialog",
            [](const CommandImportShapes& c) {
                // At any other stage this is false and the request goes on to the fallback.
                return c.stage() == CommandImportShapes::ChooseFile;
            },
            runImportShapesFile),
        documentDialogOf<CommandMergeChunks>(
            "MergeChunksDialog",
            [parent](CommandMergeChunks& command, const std::shared_ptr<Workspace>& workspace) {
                return runMergeChunks(parent.data(), command, workspace);
            }),
    });
}

std::shared_ptr<ImportDialogs> installImportDialogs(QWidget* mainWindow) {
    return installCommandDialogLayer([mainWindow](std::shared_ptr<CommandDialogs> below) {
        return std::make_shared<ImportDialogs>(mainWindow, std::move(below));
    });
}

}  // namespace orb
