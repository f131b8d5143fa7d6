#include "commands/import/camera_import_commands.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "commands/import/import_settings.h"
#include "commands/processing/processing_command.h"
#include "commands/processing/processing_settings.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "tasks/network_base_path.h"
#include "tasks/planned_outputs.h"

namespace orb {

namespace {

struct CameraFilter {
    const char* text;
    int format;
};

// The order of the file dialog, which is also the order a filter text is matched in.
constexpr CameraFilter kCameraFilters[] = {
    {"Kestrin XML (*.xml)", 0},
    {"BINGO (*.dat)", 1},
    {"Bundler (*.out)", 2},
    {"Realviz RZML (*.rzml)", 4},
    {"VisionMap Detailed Report (*.txt)", 3},
    {"BAL (*.txt)", 5},
};

constexpr int kFormatBundler = 2;
constexpr int kFormatBal = 5;

// Whether some frame holds a tie point that is not disabled.
bool holdsTiePoints(const Chunk& chunk) {
    for (const std::shared_ptr<Frame>& frame : chunk.framesNoLoad()) {
        if (!frame->hasPointCloud()) {
            continue;
        }
        const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
        const auto points = cloud ? cloud->points() : nullptr;
        if (points && std::any_of(points->elements.begin(), points->elements.end(),
                                  [](const PointCloud::Point& p) { return p.valid(); })) {
            return true;
        }
    }
    return false;
}

// The question before an import of `format` takes from the chunk what was built on its poses:
// the tie points (which lose the cameras that saw them, and a Bundler file replaces; a BAL file
// keeps the poses it finds, and them), the depth maps, dense cloud and model, named as far as the
// chunk holds them; empty when it holds none of them.
std::string lossQuestion(const Chunk& chunk, int format) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("Confirmations", text);
    };
    bool depth = false;
    bool dense = false;
    bool model = false;
    for (const std::shared_ptr<Frame>& frame : chunk.framesNoLoad()) {
        depth = depth || frame->hasDepthMaps();
        dense = dense || frame->hasDenseCloud();
        model = model || frame->hasModel();
    }
    const bool tiePoints = format != kFormatBal && holdsTiePoints(chunk);
    QStringList lost;
    if (tiePoints) {
        lost << tr("tie points");
    }
    if (depth) {
        lost << tr("depth maps");
    }
    if (dense) {
        lost << tr("dense cloud");
    }
    if (model) {
        lost << tr("model");
    }
    if (lost.isEmpty()) {
        return {};
    }
    QString named = lost.back();
    if (lost.size() > 1) {
        lost.removeLast();
        named = tr("%1 and %2").arg(lost.join(QStringLiteral(", ")), named);
    }
    QString question = tr("Importing cameras removes the %1 of the chunk.").arg(named);
    if (tiePoints && format == kFormatBundler) {
        question += QLatin1Char(' ') + tr("The file's tie points take their place.");
    }
    return (question + QLatin1Char(' ') + tr("Continue?")).toStdString();
}

// Every chunk's frames, chunk by chunk.
std::vector<std::shared_ptr<Frame>> framesOfChunks(
    const std::vector<std::shared_ptr<Chunk>>& chunks) {
    std::vector<std::shared_ptr<Frame>> frames;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        for (const std::shared_ptr<Frame>& frame : chunk->framesNoLoad()) {
            frames.push_back(frame);
        }
    }
    return frames;
}

}  // namespace

QStringList cameraImportFilters(bool debugMode) {
    QStringList filters;
    for (const CameraFilter& f : kCameraFilters) {
        if (f.format != 5 || debugMode) {
            filters << QString::fromUtf8(f.text);
        }
    }
    return filters;
}

int cameraImportFormat(const QString& filter, int fallback) {
    for (const CameraFilter& f : kCameraFilters) {
        if (filter == QString::fromUtf8(f.text)) {
            return f.format;
        }
    }
    return fallback;
}

QString cameraImportFilter(int format) {
    for (const CameraFilter& f : kCameraFilters) {
        if (f.format == format) {
            return QString::fromUtf8(f.text);
        }
    }
    return QString::fromUtf8(kCameraFilters[0].text);
}

// --- CommandImportCameras ---

bool CommandImportCameras::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskImportCameras().isApplicableToChunk(chunk);
}

bool CommandImportCameras::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    QSettings settings;
    importTask.format = setting::kFormatImportCameras.value(settings, importTask.format);
    filters = cameraImportFilters(setting::kDebugMode.value(settings));
    selectedFilter = cameraImportFilter(importTask.format);
    importTask.path.clear();
    stage_ = ChooseFile;
    if (!commandDialogs().configureChunk(*this, chunk) || importTask.path.empty()) {
        return false;
    }
    importTask.format = cameraImportFormat(selectedFilter, importTask.format);
    setting::kFormatImportCameras.setValue(settings, importTask.format);
    if (importTask.format == 1) {
        // The grids are optional: without them the import goes on.
        stage_ = ChooseGrids;
        (void)commandDialogs().configureChunk(*this, chunk);
        stage_ = ChooseFile;
    }
    // The new poses make the chunk's tie points, depth maps, dense cloud and model wrong, and the
    // task removes them once the file has been read: the user decides before that.
    const std::string question = lossQuestion(*chunk, importTask.format);
    if (!question.empty() && commandDialogs().ask(question, false) != CommandDialogs::Yes) {
        return false;
    }
    return true;
}

// --- CommandBatchImportCameras ---

CommandBatchImportCameras::CommandBatchImportCameras() = default;

bool CommandBatchImportCameras::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskImportCameras().isApplicableToChunk(chunk);
}

void CommandBatchImportCameras::processChunk(const std::shared_ptr<Chunk>& chunk,
                                             const ProgressCallback& progress) {
    if (!isApplicable(chunk)) {
        throwNotApplicable(importTask.whyNotApplicable(chunk));
    }
    matchTask.validateParams();
    triangulateTask.validateParams();
    // The three run first on a copy of the chunk's cameras and photos, so that a matching or a
    // triangulation that fails or is stopped leaves the chunk's cameras and products as they
    // were. Then the import runs on the chunk itself, where it removes the products (only once
    // the file has been read whole), and the copy's new tie points take the old ones' place:
    // the import gives the chunk the poses it gave the copy, from the same file.
    const std::vector<std::string> read = chunkInputStamps(importTask, chunk);
    const std::shared_ptr<Chunk> trial = chunk->copy();
    TaskImportCameras trialImport = importTask;
    trialImport.standInFor = chunk;
    trialImport.applyToChunk(trial, ProgressAdaptor(progress, 0, 5, true));
    matchTask.applyToChunk(trial, ProgressAdaptor(progress, 5, 85, true));
    triangulateTask.applyToChunk(trial, ProgressAdaptor(progress, 85, 95, true));
    if (chunkInputStamps(importTask, chunk) != read) {
        throw std::runtime_error("Can't import file: " + importTask.chunkInputs(chunk).front() +
                                 " (changed while its cameras were matched)");
    }
    importTask.applyToChunk(chunk, ProgressAdaptor(progress, 95, 100, true));
    for (const std::shared_ptr<Frame>& matched : trial->frames()) {
        if (const std::shared_ptr<Frame> frame = chunk->frameByKey(matched->key)) {
            // A component belongs to one frame at a time, and a frame ignores one that another
            // live frame holds: the copy lets go of its tie points first, or the chunk would keep
            // its old ones, every one disabled by the import.
            const std::shared_ptr<PointCloud> cloud = matched->pointCloud();
            matched->removePointCloud();
            frame->setPointCloud(cloud);
        }
    }
}

bool CommandBatchImportCameras::createChunkTasks(
    std::vector<NetworkTask>& tasks, const std::vector<std::shared_ptr<Chunk>>& chunks) {
    const PathRoot root{networkBasePath()};
    ParamMap importParams;
    ParamMap matchParams;
    ParamMap triangulateParams;
    // All three saved before any record is added: a path outside the root adds none.
    importTask.saveParams(importParams, root);
    matchTask.saveParams(matchParams, root);
    triangulateTask.saveParams(triangulateParams, root);
    tasks.emplace_back(TaskImportCameras::kName, importParams, chunks);
    tasks.emplace_back(TaskMatchPhotos::kName, matchParams, framesOfChunks(chunks));
    tasks.emplace_back(TaskTriangulatePoints::kName, triangulateParams, chunks);
    // One step, as it runs here: the imported cameras wait for their tie points, and a matching
    // or triangulation that fails leaves the cameras and products the project had.
    tasks[tasks.size() - 2].continuesStep = true;
    tasks.back().continuesStep = true;
    return true;
}

void CommandBatchImportCameras::loadSettings(QSettings& settings) {
    // The matching loader on a fresh task: its defaults where the store holds nothing.
    TaskMatchPhotos stored;
    loadMatchPhotosSettings(settings, stored);
    matchTask.blobThreshold = stored.blobThreshold;
    matchTask.treeCount = stored.treeCount;
    matchTask.neighbourChecks = stored.neighbourChecks;
    matchTask.selectNeighbors = stored.selectNeighbors;
    matchTask.networkDistribute = stored.networkDistribute;
}

std::vector<CommandProperty*> CommandBatchImportCameras::properties() {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("BuildPointsDialog", text);
    };
    pathProperty_.setName(QCoreApplication::translate("BatchJobDialog", "Path"));
    pathProperty_.setOpenFile(QString(), cameraImportFilter(0));
    pathProperty_.setValue(QString::fromStdString(importTask.path));

    accuracyProperty_.setName(tr("Accuracy"));
    accuracyProperty_.clearChoices();
    accuracyProperty_.addChoice(tr("Highest"), 0);
    accuracyProperty_.addChoice(tr("High"), 1);
    accuracyProperty_.addChoice(tr("Medium"), 2);
    accuracyProperty_.addChoice(tr("Low"), 4);
    accuracyProperty_.addChoice(tr("Lowest"), 8);
    accuracyProperty_.setValue(matchTask.downscale);

    preselectionProperty_.setName(tr("Preselect image pairs"));
    preselectionProperty_.clearChoices();
    preselectionProperty_.addChoice(tr("Disabled"), 0);
    preselectionProperty_.addChoice(tr("Generic"), 1);
    preselectionProperty_.addChoice(tr("Reference"), 2);
    preselectionProperty_.setValue(matchTask.preselection);

    keypointProperty_.setName(tr("Key point limit"));
    keypointProperty_.setValue(matchTask.keypointLimit);
    tiepointProperty_.setName(tr("Tie point limit"));
    tiepointProperty_.setValue(matchTask.tiepointLimit);
    maskProperty_.setName(tr("Constrain features by mask"));
    maskProperty_.setValue(matchTask.filterMask);

    matchingGroup_.setName(tr("Image Matching"));
    matchingGroup_.children = {&accuracyProperty_, &preselectionProperty_, &keypointProperty_,
                               &tiepointProperty_, &maskProperty_};
    return {&pathProperty_, &matchingGroup_};
}

void CommandBatchImportCameras::applyProperties() {
    matchTask.downscale = accuracyProperty_.value.toInt();
    matchTask.preselection = preselectionProperty_.value.toInt();
    matchTask.keypointLimit = keypointProperty_.value.toInt();
    matchTask.tiepointLimit = tiepointProperty_.value.toInt();
    matchTask.filterMask = maskProperty_.value.toInt() != 0;
    importTask.path = pathProperty_.value.toString().toStdString();
}

}  // namespace orb
