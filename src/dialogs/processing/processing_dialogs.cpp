#include "dialogs/processing/processing_dialogs.h"

#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <array>

#include "commands/framework/command_types.h"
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

struct ProcessingDialogs::Parent {
    QPointer<QWidget> window;
};

ProcessingDialogs::ProcessingDialogs(QWidget* mainWindow, std::shared_ptr<CommandDialogs> fallback)
    : parent_(std::make_unique<Parent>()), fallback_(std::move(fallback)) {
    parent_->window = mainWindow;
    if (!fallback_) {
        fallback_ = std::make_shared<CommandDialogs>();
    }
}

ProcessingDialogs::~ProcessingDialogs() = default;

namespace {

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
    command.embeddedTask.cameras.clear();
    command.wholeWorkspace = false;
    if (dialog.applyTo == AnalyzePhotosDialog::SelectedCameras) {
        command.embeddedTask.cameras = selection;
    } else if (dialog.applyTo == AnalyzePhotosDialog::EntireWorkspace) {
        command.wholeWorkspace = true;
    }
    command.setFramePositions(dialog.frames);
    return true;
}

bool runAssignClass(QWidget* parent, CommandAssignPointClass& command,
                    const std::shared_ptr<Chunk>& chunk) {
    AssignClassDialog dialog(parent);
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
    dialog.task = &command.contours();
    dialog.chunk = chunk;
    return dialog.exec() == QDialog::Accepted;
}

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

// The faces of the low, medium and high presets for a source of `points` points.
std::array<std::uint64_t, 3> presetFaceCounts(DataSource source, std::uint64_t points) {
    TaskBuildModel preset;
    preset.sourceData = source;
    std::array<std::uint64_t, 3> counts{};
    for (int i = 0; i < 3; ++i) {
        preset.faceCount = i + 1;
        counts[static_cast<std::size_t>(i)] = preset.targetFaceCount(points);
    }
    return counts;
}

bool runBuildModel(QWidget* parent, CommandBuildModel& command,
                   const std::shared_ptr<Chunk>& chunk) {
    BuildModelDialog dialog(parent);
    dialog.task = &command.embeddedTask;
    dialog.chunk = chunk;
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (frame && frame->hasPointCloud()) {
        if (const auto cloud = frame->pointCloud()) {
            dialog.sparseFaceCounts = presetFaceCounts(
                DataSource::TiePoints,
                static_cast<std::uint64_t>(std::max<std::int64_t>(0, cloud->pointCount())));
        }
    }
    if (frame && frame->hasDenseCloud()) {
        if (const auto cloud = frame->denseCloud()) {
            dialog.denseFaceCounts = presetFaceCounts(DataSource::DenseCloud, cloud->pointCount());
        }
    }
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
    for (const std::shared_ptr<Frame>& frame : all) {
        const std::shared_ptr<MeshModel> model = frame->model();
        dialog.modelHasUV = dialog.modelHasUV || (model && model->hasUV());
    }
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    command.setFramePositions(dialog.frames);
    return true;
}

bool runBuildOrthomosaic(QWidget* parent, CommandBuildOrthomosaic& command,
                         const std::shared_ptr<Chunk>& chunk) {
    TaskBuildOrthomosaic& task = command.embeddedTask;
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    // The DEM when there is one; the geographic projection only for a georeferenced chunk.
    task.orthoSurface = frame && frame->hasElevation() ? 0 : 1;
    task.sizeType = 0;
    const bool referenced = chunk && chunk->frameBase()->transform().isComplete() &&
                            chunk->frameBase()->crs().isValid() &&
                            !chunk->frameBase()->crs().isLocal();
    task.projectionType = referenced ? 0 : 1;
    BuildOrthomosaicDialog dialog(parent);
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
    for (const std::shared_ptr<CameraBase>& camera :
         chunk ? chunk->cameras() : std::vector<std::shared_ptr<CameraBase>>{}) {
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
    command.framesChosen = dialog.frames;
    return true;
}

bool runDuplicateChunk(QWidget* parent, CommandDuplicateChunk& command,
                       const std::shared_ptr<Workspace>& workspace) {
    TaskDuplicateChunk& task = command.duplicate();
    const std::shared_ptr<Chunk> chunk =
        workspace ? workspace->chunkByKey(static_cast<std::int32_t>(task.chunk)) : nullptr;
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

bool runCloseHoles(QWidget* parent, CommandCloseHoles& command,
                   const std::shared_ptr<Chunk>& chunk) {
    CloseHolesDialog dialog(parent);
    dialog.task = &command.closeHoles();
    // The model the task will edit, previewed while the dialog is open.
    try {
        const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
        dialog.model = frame ? frame->model() : nullptr;
    } catch (const std::exception& e) {
        commandDialogs().showError(e.what());  // no preview; the task reports it again
    }
    return dialog.exec() == QDialog::Accepted;
}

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
    dialog.list = &command.shared()->list;
    dialog.workspace = workspace;
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace

namespace {

template <class C>
bool isA(const AbstractCommand& command) {
    return dynamic_cast<const C*>(&command) != nullptr;
}

// The dialogs by command class, tried in order (the first class the command is wins); one table
// serves the dispatch and handles(), so the two cannot drift apart.
struct ChunkDialogRow {
    bool (*matches)(const AbstractCommand&);
    bool (*run)(QWidget*, AbstractCommand&, const std::shared_ptr<Chunk>&);
};
struct DocumentDialogRow {
    bool (*matches)(const AbstractCommand&);
    bool (*run)(QWidget*, AbstractCommand&, const std::shared_ptr<Workspace>&);
};

const ChunkDialogRow kChunkDialogs[] = {
    {isA<CommandAlignPhotos>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runAlignPhotos(p, static_cast<CommandAlignPhotos&>(c), chunk);
     }},
    {isA<CommandAnalyzePhotos>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runAnalyzePhotos(p, static_cast<CommandAnalyzePhotos&>(c), chunk);
     }},
    {isA<CommandAssignPointClass>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runAssignClass(p, static_cast<CommandAssignPointClass&>(c), chunk);
     }},
    {isA<CommandBuildContours>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runBuildContours(p, static_cast<CommandBuildContours&>(c), chunk);
     }},
    {isA<CommandBuildDem>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runBuildDem(p, static_cast<CommandBuildDem&>(c), chunk);
     }},
    {isA<CommandBuildDenseCloud>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runBuildDenseCloud(p, static_cast<CommandBuildDenseCloud&>(c), chunk);
     }},
    {isA<CommandBuildModel>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runBuildModel(p, static_cast<CommandBuildModel&>(c), chunk);
     }},
    {isA<CommandBuildTexture>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runBuildTexture(p, static_cast<CommandBuildTexture&>(c), chunk);
     }},
    {isA<CommandBuildOrthomosaic>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runBuildOrthomosaic(p, static_cast<CommandBuildOrthomosaic&>(c), chunk);
     }},
    {isA<CommandBuildPoints>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runBuildPoints(p, static_cast<CommandBuildPoints&>(c), chunk);
     }},
    {isA<CommandBuildTiledModel>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runBuildTiledModel(p, static_cast<CommandBuildTiledModel&>(c), chunk);
     }},
    {isA<CommandClassifyGroundPoints>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runClassifyGround(p, static_cast<CommandClassifyGroundPoints&>(c), chunk);
     }},
    {isA<CommandDecimateModel>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runDecimateModel(p, static_cast<CommandDecimateModel&>(c), chunk);
     }},
    {isA<CommandDetectMarkers>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runDetectMarkers(p, static_cast<CommandDetectMarkers&>(c), chunk);
     }},
    {isA<CommandCloseHoles>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
         return runCloseHoles(p, static_cast<CommandCloseHoles&>(c), chunk);
     }},
};

const DocumentDialogRow kDocumentDialogs[] = {
    {isA<CommandAlignChunks>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Workspace>& workspace) {
         return runAlignChunks(p, static_cast<CommandAlignChunks&>(c), workspace);
     }},
    {isA<CommandBatchProcess>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Workspace>& workspace) {
         return runBatchProcess(p, static_cast<CommandBatchProcess&>(c), workspace);
     }},
    {isA<CommandDuplicateChunk>,
     [](QWidget* p, AbstractCommand& c, const std::shared_ptr<Workspace>& workspace) {
         return runDuplicateChunk(p, static_cast<CommandDuplicateChunk&>(c), workspace);
     }},
};

}  // namespace

bool ProcessingDialogs::handles(const AbstractCommand& command) {
    for (const ChunkDialogRow& row : kChunkDialogs) {
        if (row.matches(command)) {
            return true;
        }
    }
    for (const DocumentDialogRow& row : kDocumentDialogs) {
        if (row.matches(command)) {
            return true;
        }
    }
    return false;
}

std::vector<int> processingDialogTypes() {
    std::vector<int> types;
    for (const int type : creatableCommandTypes()) {
        const std::shared_ptr<AbstractCommand> command = createCommandByType(type);
        if (command && ProcessingDialogs::handles(*command)) {
            types.push_back(type);
        }
    }
    return types;
}

bool ProcessingDialogs::configureChunk(AbstractCommand& command,
                                       const std::shared_ptr<Chunk>& chunk) {
    for (const ChunkDialogRow& row : kChunkDialogs) {
        if (row.matches(command)) {
            return row.run(parent_->window.data(), command, chunk);
        }
    }
    return fallback_->configureChunk(command, chunk);
}

bool ProcessingDialogs::configureDocument(AbstractCommand& command,
                                          const std::shared_ptr<Workspace>& workspace) {
    for (const DocumentDialogRow& row : kDocumentDialogs) {
        if (row.matches(command)) {
            return row.run(parent_->window.data(), command, workspace);
        }
    }
    return fallback_->configureDocument(command, workspace);
}

CommandDialogs::Answer ProcessingDialogs::ask(const std::string& question, bool withNo) {
    return fallback_->ask(question, withNo);
}

void ProcessingDialogs::showError(const std::string& message) {
    fallback_->showError(message);
}

bool ProcessingDialogs::confirmScript(const std::string& path) {
    return fallback_->confirmScript(path);
}

std::shared_ptr<CommandDialogs> installProcessingDialogs(QWidget* mainWindow) {
    // installCommandDialogs hands back the dialogs it replaced; put them behind ours.
    auto dialogs = std::make_shared<ProcessingDialogs>(mainWindow, nullptr);
    std::shared_ptr<CommandDialogs> previous = installCommandDialogs(dialogs);
    auto wrapped = std::make_shared<ProcessingDialogs>(mainWindow, previous);
    installCommandDialogs(wrapped);
    return previous;
}

}  // namespace orb
