/*
 * Connects processing commands to the modal dialogs that edit them. For each command class a run
 * function builds a dialog on the stack, fills it from the command and its chunk or workspace,
 * runs it and returns whether it was accepted. Tasks are mostly edited in place through pointers
 * into the command, while values the dialog keeps itself, such as the chosen frames, are copied
 * back only after acceptance. processingDialogs collects the run functions in a table,
 * ProcessingDialogs gives that table to the dialog layer together with a fallback, and
 * installProcessingDialogs puts the layer on top of the dialogs already installed.
 */
#include "dialogs/processing/processing_dialogs.h"

#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <vector>

#include "commands/framework/command_dialog_layer.h"
#include "commands/processing/align_chunks_command.h"
#include "commands/processing/align_photos_command.h"
#include "commands/processing/analyze_photos_command.h"
#include "commands/processing/batch_process_command.h"
#include "commands/processing/build_dem_command.h"
#include "commands/processing/build_dense_cloud_command.h"
#include "commands/processing/build_model_command.h"
#include "commands/processing/build_points_command.h"
#include "commands/processing/build_texture_command.h"
#include "commands/processing/chunk_commands.h"
#include "commands/processing/classify_ground_points_command.h"
#include "commands/processing/contours_command.h"
#include "commands/processing/marker_commands.h"
#include "commands/processing/model_edit_commands.h"
#include "commands/processing/point_class_commands.h"
#include "commands/processing/tiled_model_command.h"
#include "dense/storage/dense_cloud.h"
#include "dialogs/processing/align_chunks_dialog.h"
#include "dialogs/processing/align_photos_dialog.h"
#include "dialogs/processing/analyze_photos_dialog.h"
#include "dialogs/processing/assign_class_dialog.h"
#include "dialogs/processing/batch_process_dialog.h"
#include "dialogs/processing/build_contours_dialog.h"
#include "dialogs/processing/build_dem_dialog.h"
#include "dialogs/processing/build_dense_cloud_dialog.h"
#include "dialogs/processing/build_model_dialog.h"
#include "dialogs/processing/build_orthomosaic_dialog.h"
#include "dialogs/processing/build_points_dialog.h"
#include "dialogs/processing/build_texture_dialog.h"
#include "dialogs/processing/build_tiled_model_dialog.h"
#include "dialogs/processing/classify_ground_points_dialog.h"
#include "dialogs/processing/close_holes_dialog.h"
#include "dialogs/processing/decimate_model_dialog.h"
#include "dialogs/processing/detect_markers_dialog.h"
#include "dialogs/processing/duplicate_chunk_dialog.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"
#include "tasks/orthomosaic_tasks.h"

namespace orb {

namespace {

// One dialog edits two tasks of the command, matching and alignment. It works through pointers to
// both, so nothing is copied back after exec and the command must outlive the call.
bool runAlignPhotos(QWidget* parent, CommandAlignPhotos& command,
                    const std::shared_ptr<Chunk>& chunk) {
    AlignPhotosDialog dialog(parent);
    dialog.chunk = chunk;
    dialog.matchTask = &command.matching;
    dialog.alignTask = &command.alignment;
    return dialog.exec() == QDialog::Accepted;
}

bool runAnalyzePhotos(QWidget* parent, CommandAnalyzePhotos& command,
                      const std::shared_ptr<Chunk>& chunk) {
    // Cameras already in the command win over the chunk's selection: a command made for one camera
    // offers that one even if five are selected in the chunk. Without either, or without a chunk,
    // the set is empty. It has to be a copy, because the command's own set is cleared below before
    // the selection is written back.
    const KeySet selection = !command.embeddedTask.cameras.empty()
                                 ? command.embeddedTask.cameras
                                 : (chunk ? chunk->selectedCameraKeys() : KeySet{});
    AnalyzePhotosDialog dialog(parent);
    dialog.chunk = chunk;
    dialog.currentPhotoAvailable = false;  // the command is not built for a viewed photo
    dialog.selectionAvailable = !selection.empty();
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // Both scope fields are reset first so that the answer alone decides them: selected cameras
    // fill the set, the entire workspace sets the flag, and another choice leaves the set empty
    // and the flag false. This runs only after acceptance, so a cancelled dialog keeps the scope
    // the command came with.
    command.embeddedTask.cameras.clear();
    command.wholeWorkspace = false;
    if (dialog.applyTo == AnalyzePhotosDialog::SelectedCameras) {
        command.embeddedTask.cameras = selection;
    } else if (dialog.applyTo == AnalyzePhotosDialog::EntireWorkspace) {
        command.wholeWorkspace = true;
    }
    // Frames are passed as positions in the chunk, not as keys: with frame 1 current, choosing the
    // current frame gives the set {1}.
    command.setFramePositions(dialog.frames);
    return true;
}

bool runAssignClass(QWidget* parent, CommandAssignPointClass& command,
                    const std::shared_ptr<Chunk>& chunk) {
    AssignClassDialog dialog(parent);
    // The classes travel by value in both directions. They are copied in here and copied back only
    // after acceptance, so cancelling leaves the command's two classes as they were.
    dialog.fromClass = command.sourceClass;
    dialog.toClass = command.targetClass;
    dialog.denseCloud = currentDenseCloud(chunk);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.sourceClass = dialog.fromClass;
    command.targetClass = dialog.toClass;
    return true;
}

bool runBuildContours(QWidget* parent, CommandBuildContours& command,
                      const std::shared_ptr<Chunk>& chunk) {
    BuildContoursDialog dialog(parent);
    // contours() gives a reference, so this is the address of the command's own task and the
    // dialog's edits need no copying back.
    dialog.task = &command.contours();
    dialog.chunk = chunk;
    return dialog.exec() == QDialog::Accepted;
}

// Uses two routes for the answer: the task is edited in place through the pointer, but the frame
// choice lives in the dialog and must be handed over before the dialog goes out of scope. Dense
// cloud, model, texture, orthomosaic and ground classification follow the same pattern.
bool runBuildDem(QWidget* parent, CommandBuildDem& command, const std::shared_ptr<Chunk>& chunk) {
    BuildDemDialog dialog(parent);
    dialog.task = &command.embeddedTask;
    dialog.chunk = chunk;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.setFramePositions(dialog.frames);
    return true;
}

bool runBuildDenseCloud(QWidget* parent, CommandBuildDenseCloud& command,
                        const std::shared_ptr<Chunk>& chunk) {
    BuildDenseCloudDialog dialog(parent);
    dialog.task = &command.embeddedTask;
    dialog.chunk = chunk;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.setFramePositions(dialog.frames);
    return true;
}

bool runBuildModel(QWidget* parent, CommandBuildModel& command,
                   const std::shared_ptr<Chunk>& chunk) {
    BuildModelDialog dialog(parent);
    dialog.task = &command.embeddedTask;
    dialog.chunk = chunk;
    // The command estimated them on the current frame before the dialog opened.
    const auto shown = [](const ModelFaceCounts& c) {
        // Turns named counts into positions, so the order low, medium, high is part of the
        // contract with the dialog: counts of 1000, 5000 and 20000 become elements 0, 1 and 2.
        return std::array<std::uint64_t, 3>{c.low, c.medium, c.high};
    };
    // The dialog's sparse counts are the command's tie point counts; the names differ, the values
    // are the same.
    dialog.sparseFaceCounts = shown(command.tiePointFaceCounts);
    dialog.denseFaceCounts = shown(command.denseFaceCounts);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.setFramePositions(dialog.frames);
    return true;
}

bool runBuildTexture(QWidget* parent, CommandBuildTexture& command,
                     const std::shared_ptr<Chunk>& chunk) {
    BuildTextureDialog dialog(parent);
    dialog.chunk = chunk;
    dialog.uvTask = &command.uv;
    dialog.textureTask = &command.texture;
    // "Keep uv" is offered when some frame's model has texture coordinates to keep.
    const std::vector<std::shared_ptr<Frame>> all = chunk ? chunk->frames() : decltype(all){};
    // Looks at all frames of the chunk rather than at chosen ones, because the frames are chosen
    // only once the dialog is open.
    for (const std::shared_ptr<Frame>& frame : all) {
        const std::shared_ptr<MeshModel> model = frame->model();
        // The flag stays true once set: frames answering false, true, false give true. The null
        // check covers a frame that has no model.
        dialog.modelHasUV = dialog.modelHasUV || (model && model->hasUV());
    }
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.setFramePositions(dialog.frames);
    return true;
}

// Unlike the other run functions, this one writes starting values into the command's task before
// the dialog opens. They replace what the task held and stay in it whatever the dialog answers.
bool runBuildOrthomosaic(QWidget* parent, CommandBuildOrthomosaic& command,
                         const std::shared_ptr<Chunk>& chunk) {
    TaskBuildOrthomosaic& task = command.embeddedTask;
    // A missing chunk gives a null frame, which leads to the same surface value, 1, as a frame
    // without elevation; only a frame with elevation gives 0.
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    // The DEM when there is one; the geographic projection only for a georeferenced chunk.
    task.orthoSurface = frame && frame->hasElevation() ? 0 : 1;
    task.sizeType = 0;
    // The order of the tests matters: the chunk is dereferenced only after hasCompleteTransform
    // has given true for it, so that call must stay first. A complete transform with a valid,
    // non-local system gives projection type 0; a local system gives 1 even when the transform is
    // complete.
    const bool referenced = hasCompleteTransform(chunk.get()) &&
                            chunk->frameBase()->crs().isValid() &&
                            !chunk->frameBase()->crs().isLocal();
    task.projectionType = referenced ? 0 : 1;
    BuildOrthomosaicDialog dialog(parent);
    // Both switches are derived from the task fields set above, so those assignments must come
    // first. The size type was just set to 0, so resolution starts enabled, while the geographic
    // choice follows the projection type.
    dialog.setGeographicEnabled(task.projectionType == 0);
    dialog.setResolutionEnabled(task.sizeType == 0);
    dialog.task = &task;
    dialog.chunk = chunk;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.setFramePositions(dialog.frames);
    return true;
}

bool runBuildPoints(QWidget* parent, CommandBuildPoints& command,
                    const std::shared_ptr<Chunk>& chunk) {
    BuildPointsDialog dialog(parent);
    dialog.task = &command.matching;
    dialog.masksAvailable = chunk && chunk->hasMasks();
    // The conditional yields a temporary vector, which the range-based loop keeps alive until it
    // ends. Without a chunk it is empty, and the flag keeps the value the dialog gave it.
    for (const std::shared_ptr<CameraBase>& camera :
         chunk ? chunk->cameras() : std::vector<std::shared_ptr<CameraBase>>{}) {
        // One camera with a location is enough; later cameras without one do not reset the flag.
        dialog.referenceAvailable = dialog.referenceAvailable || camera->reference().hasLocation;
    }
    return dialog.exec() == QDialog::Accepted;
}

bool runBuildTiledModel(QWidget* parent, CommandBuildTiledModel& command,
                        const std::shared_ptr<Chunk>& chunk) {
    BuildTiledModelDialog dialog(parent);
    dialog.task = &command.tiled();
    dialog.chunk = chunk;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // This command takes the frames through a plain field, as the decimation command does, and not
    // through setFramePositions.
    command.framesChosen = dialog.frames;
    return true;
}

bool runClassifyGround(QWidget* parent, CommandClassifyGroundPoints& command,
                       const std::shared_ptr<Chunk>& chunk) {
    ClassifyGroundPointsDialog dialog(parent);
    dialog.task = &command.embeddedTask;
    dialog.chunk = chunk;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.setFramePositions(dialog.frames);
    return true;
}

bool runDecimateModel(QWidget* parent, CommandDecimateModel& command,
                      const std::shared_ptr<Chunk>& chunk) {
    DecimateModelDialog dialog(parent);
    dialog.task = &command.decimate();
    dialog.chunk = chunk;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // Assigned only after acceptance, so a cancelled dialog leaves the command's earlier frame
    // choice in place.
    command.framesChosen = dialog.frames;
    return true;
}

// Takes the workspace and not a chunk, because the chunk to duplicate is named by the key stored
// in the command's task.
bool runDuplicateChunk(QWidget* parent, CommandDuplicateChunk& command,
                       const std::shared_ptr<Workspace>& workspace) {
    TaskDuplicateChunk& task = command.duplicate();
    const std::shared_ptr<Chunk> chunk =
        workspace ? workspace->chunkByKey(static_cast<std::int32_t>(task.chunk)) : nullptr;
    // Without a workspace, or when no chunk has that key, no dialog opens and the caller gets
    // false, the same answer as for a cancel.
    if (!chunk) {
        return false;
    }
    DuplicateChunkDialog dialog(parent);
    dialog.task = &task;
    dialog.chunk = chunk;
    return dialog.exec() == QDialog::Accepted;
}

bool runDetectMarkers(QWidget* parent, CommandDetectMarkers& command,
                      const std::shared_ptr<Chunk>& chunk) {
    DetectMarkersDialog dialog(parent);
    dialog.task = &command.detect();
    dialog.chunk = chunk;
    return dialog.exec() == QDialog::Accepted;
}

// The preview is optional: whether the model is absent or fetching it throws, the dialog still
// opens and its answer still counts.
bool runCloseHoles(QWidget* parent, CommandCloseHoles& command,
                   const std::shared_ptr<Chunk>& chunk) {
    CloseHolesDialog dialog(parent);
    dialog.task = &command.closeHoles();
    // The model the task will edit, previewed while the dialog is open.
    try {
        // Both the frame and its model are fetched inside the try block, so a std::exception from
        // either is shown to the user and leaves dialog.model as the dialog's constructor set it.
        const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
        dialog.model = frame ? frame->model() : nullptr;
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);  // no preview; the task reports it again
    }
    return dialog.exec() == QDialog::Accepted;
}

// The target is the document, so the dialog gets the whole workspace instead of a single chunk.
bool runAlignChunks(QWidget* parent, CommandAlignChunks& command,
                    const std::shared_ptr<Workspace>& workspace) {
    AlignChunksDialog dialog(parent);
    dialog.workspace = workspace;
    dialog.task = &command.embeddedTask;
    return dialog.exec() == QDialog::Accepted;
}

bool runBatchProcess(QWidget* parent, CommandBatchProcess& command,
                     const std::shared_ptr<Workspace>& workspace) {
    // The list is edited without its lock: a run works on a copy taken when it starts, and no
    // run starts while this modal dialog is open.
    BatchProcessDialog dialog(parent);
    // Points at the shared list itself, not at a copy, so edits land in it directly and the list
    // must not be destroyed or replaced while exec runs.
    dialog.list = &command.shared()->list;
    dialog.workspace = workspace;
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace

namespace {

// The dialogs by command class, tried in order (the first class the command is wins).
std::vector<CommandDialogLayer::Dialog> processingDialogs(QWidget* mainWindow) {
    // A QPointer turns null when its widget is destroyed. The closures below hold copies of it, so
    // they may outlive the window without keeping a dangling pointer.
    const QPointer<QWidget> parent(mainWindow);
    // Each run gets the window as it is then: gone, the dialog has no parent.
    const auto on = [parent](auto run) {
        // Binds the window argument and leaves the two that the table supplies: on(runAlignPhotos)
        // can be called with a CommandAlignPhotos and a chunk. The inner lambda is generic because
        // the target is a chunk for some run functions and a workspace for others.
        return [parent, run](auto& command, const auto& target) {
            return run(parent.data(), command, target);
        };
    };
    // The helper must match the last parameter of the run function: chunkDialogOf for those taking
    // a chunk, documentDialogOf for those taking the workspace. As the first match wins, a command
    // class derived from another listed one has to stand before its base.
    return {
        chunkDialogOf<CommandAlignPhotos>("AlignPhotosDialog", on(runAlignPhotos)),
        chunkDialogOf<CommandAnalyzePhotos>("AnalyzePhotosDialog", on(runAnalyzePhotos)),
        chunkDialogOf<CommandAssignPointClass>("AssignClassDialog", on(runAssignClass)),
        chunkDialogOf<CommandBuildContours>("BuildContoursDialog", on(runBuildContours)),
        chunkDialogOf<CommandBuildDem>("BuildDemDialog", on(runBuildDem)),
        chunkDialogOf<CommandBuildDenseCloud>("BuildDenseCloudDialog", on(runBuildDenseCloud)),
        chunkDialogOf<CommandBuildModel>("BuildModelDialog", on(runBuildModel)),
        chunkDialogOf<CommandBuildTexture>("BuildTextureDialog", on(runBuildTexture)),
        chunkDialogOf<CommandBuildOrthomosaic>("BuildOrthomosaicDialog", on(runBuildOrthomosaic)),
        chunkDialogOf<CommandBuildPoints>("BuildPointsDialog", on(runBuildPoints)),
        chunkDialogOf<CommandBuildTiledModel>("BuildTiledModelDialog", on(runBuildTiledModel)),
        chunkDialogOf<CommandClassifyGroundPoints>("ClassifyGroundPointsDialog",
                                                   on(runClassifyGround)),
        chunkDialogOf<CommandDecimateModel>("DecimateModelDialog", on(runDecimateModel)),
        chunkDialogOf<CommandDetectMarkers>("DetectMarkersDialog", on(runDetectMarkers)),
        chunkDialogOf<CommandCloseHoles>("CloseHolesDialog", on(runCloseHoles)),
        documentDialogOf<CommandAlignChunks>("AlignChunksDialog", on(runAlignChunks)),
        documentDialogOf<CommandBatchProcess>("BatchProcessDialog", on(runBatchProcess)),
        documentDialogOf<CommandDuplicateChunk>("DuplicateChunkDialog", on(runDuplicateChunk)),
    };
}

}  // namespace

// Adds no behaviour of its own: the table and the fallback, both handed to the base class, make up
// the whole layer.
ProcessingDialogs::ProcessingDialogs(QWidget* mainWindow, std::shared_ptr<CommandDialogs> fallback)
    : CommandDialogLayer(processingDialogs(mainWindow), std::move(fallback)) {}

// The factory receives the dialogs installed so far and makes them the fallback of the new layer;
// next() on that layer then gives the caller the same object back, ready to be reinstalled.
std::shared_ptr<CommandDialogs> installProcessingDialogs(QWidget* mainWindow) {
    return installCommandDialogLayer([mainWindow](std::shared_ptr<CommandDialogs> below) {
               return std::make_shared<ProcessingDialogs>(mainWindow, std::move(below));
           })
        ->next();
}

}  // namespace orb
