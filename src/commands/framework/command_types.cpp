#include "commands/framework/command_types.h"

#include <QCoreApplication>
#include <array>
#include <mutex>
#include <stdexcept>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "tasks/task.h"
#include "tasks/task_registry.h"

namespace orb {

namespace {

// One command class: its type is its row's position.
struct CommandRow {
    const char* className;
    const char* jobName;               // as batch files name it; "" for the classes that have none
    const char* title;                 // untranslated, context "BatchProcessDialog"; "" for none
    bool factory;                      // made by createCommandByType / createCommandByName
    bool localOnly;                    // never runs over the network
    std::array<const char*, 3> tasks;  // the wrapped tasks by name, first one's parameters
};

// The table, in type order.
constexpr CommandRow kRows[kCommandTypeCount] = {
    {"CommandAlignCameras", "AlignCameras", "Align Cameras", true, false, {"AlignCameras"}},
    {"CommandAlignChunks", "AlignChunks", "Align Chunks", true, false, {"AlignChunks"}},
    {"CommandAlignPhotos",
     "AlignPhotos",
     "Align Photos",
     true,
     false,
     {"MatchPhotos", "AlignCameras"}},
    {"CommandAnalyzePhotos", "AnalyzePhotos", "Analyze Photos", true, false, {"AnalyzePhotos"}},
    {"CommandAppendProject", "LoadProject", "", false, true, {"LoadProject"}},
    {"CommandAssignPointClass", "", "Assign Point Class", true, true, {}},
    {"CommandBatchImportCameras",
     "ImportCameras",
     "Import Cameras",
     true,
     false,
     {"ImportCameras"}},
    {"CommandBuildContours", "BuildContours", "Generate Contours", true, false, {"BuildContours"}},
    {"CommandBuildDem", "BuildDem", "Build DEM", true, false, {"BuildDem"}},
    {"CommandBuildDenseCloud",
     "BuildDenseCloud",
     "Build Dense Cloud",
     true,
     false,
     {"BuildDenseCloud"}},
    {"CommandBuildModel", "BuildModel", "Build Mesh", true, false, {"BuildModel"}},
    {"CommandBuildOrthomosaic",
     "BuildOrthomosaic",
     "Build Orthomosaic",
     true,
     false,
     {"BuildOrthomosaic"}},
    {"CommandBuildPoints", "", "Build Points", true, false, {"MatchPhotos", "TriangulatePoints"}},
    {"CommandBuildTexture", "BuildTexture", "Build Texture", true, false, {"BuildTexture"}},
    {"CommandBuildTiledModel",
     "BuildTiledModel",
     "Build Tiled Model",
     true,
     false,
     {"BuildTiledModel"}},
    {"CommandCheckImagePaths", "", "", false, true, {}},
    {"CommandClassifyGroundPoints",
     "ClassifyGroundPoints",
     "Classify Ground Points",
     true,
     false,
     {"ClassifyGroundPoints"}},
    {"CommandCloseHoles", "CloseHoles", "Close Holes", true, false, {"CloseHoles"}},
    {"CommandCompactDenseCloud",
     "CompactDenseCloud",
     "Compact Dense Cloud",
     false,
     false,
     {"CompactDenseCloud"}},
    {"CommandDecimateModel", "DecimateModel", "Decimate Mesh", true, false, {"DecimateModel"}},
    {"CommandDetectMarkers", "DetectMarkers", "Detect Markers", true, false, {"DetectMarkers"}},
    {"CommandDuplicateChunk", "DuplicateChunk", "Duplicate Chunk", true, false, {"DuplicateChunk"}},
    {"CommandExportCameras", "ExportCameras", "Export Cameras", true, false, {"ExportCameras"}},
    {"CommandExportContours",
     "ExportContours",
     "Export Contours",
     false,
     false,
     {"ExportContours"}},
    {"CommandExportDem", "ExportDem", "Export DEM", true, false, {"ExportDem"}},
    {"CommandExportDemKmz", "ExportDemKmz", "Export DEM (Zazazuv KMZ)", true, false, {"ExportDem"}},
    {"CommandExportDepth", "", "", true, false, {"ExportDepth"}},
    {"CommandExportMarkers", "", "Export Markers", true, true, {}},
    {"CommandExportMasks", "ExportMasks", "Export Masks", true, false, {"ExportMasks"}},
    {"CommandExportMatches", "ExportMatches", "Export Matches", true, false, {"ExportMatches"}},
    {"CommandExportModel", "ExportModel", "Export Model", true, false, {"ExportModel"}},
    {"CommandExportOrthomosaic",
     "ExportOrthomosaic",
     "Export Orthomosaic",
     true,
     false,
     {"ExportOrthomosaic"}},
    {"CommandExportOrthomosaicKmz",
     "ExportOrthomosaicKmz",
     "Export Orthomosaic (Google KMZ)",
     true,
     false,
     {"ExportOrthomosaic"}},
    {"CommandExportOrthomosaicMBTiles",
     "ExportOrthomosaicMBTiles",
     "Export Orthomosaic (MBTiles)",
     true,
     false,
     {"ExportOrthomosaic"}},
    {"CommandExportOrthomosaicWw",
     "ExportOrthomosaicWw",
     "Export Orthomosaic (World Wind Tiles)",
     true,
     false,
     {"ExportOrthomosaic"}},
    {"CommandExportOrthomosaicXyz",
     "ExportOrthomosaicXyz",
     "Export Orthomosaic (Google Map Tiles)",
     true,
     false,
     {"ExportOrthomosaic"}},
    {"CommandExportOrthophotos",
     "ExportOrthophotos",
     "Export Orthophotos",
     true,
     false,
     {"ExportOrthophotos"}},
    {"CommandExportPanorama", "ExportPanorama", "Export Panorama", true, false, {"ExportPanorama"}},
    {"CommandExportPoints", "ExportPoints", "Export Points", true, false, {"ExportPoints"}},
    {"CommandExportReport", "ExportReport", "Generate Report", true, false, {"ExportReport"}},
    {"CommandExportShapes", "ExportShapes", "Export Shapes", true, false, {"ExportShapes"}},
    {"CommandExportTexture", "ExportTexture", "Export Texture", true, false, {"ExportTexture"}},
    {"CommandExportTiledModel",
     "ExportTiledModel",
     "Export Tiled Model",
     true,
     false,
     {"ExportTiledModel"}},
    {"CommandImportCameras", "ImportCameras", "Import Cameras", true, false, {"ImportCameras"}},
    {"CommandImportDem", "ImportDem", "Import Dem", false, false, {"ImportDem"}},
    {"CommandImportMarkers", "", "Import Markers", true, true, {}},
    {"CommandImportMasks", "ImportMasks", "Import Masks", true, false, {"ImportMasks"}},
    {"CommandImportModel", "ImportModel", "Import Model", true, false, {"ImportModel"}},
    {"CommandImportShapes", "ImportShapes", "Import Shapes", true, false, {"ImportShapes"}},
    {"CommandImportTexture", "", "Import Texture", true, true, {}},
    {"CommandImportFiles", "", "", false, true, {}},
    {"CommandInvertMasks", "InvertMasks", "Invert Masks", true, false, {"InvertMasks"}},
    {"CommandLoadProject", "LoadProject", "Load Project", true, true, {"LoadProject"}},
    {"CommandMergeChunks", "MergeChunks", "Merge Chunks", true, false, {"MergeChunks"}},
    {"CommandOptimizeCameras",
     "OptimizeCameras",
     "Optimize Alignment",
     true,
     false,
     {"OptimizeCameras"}},
    {"CommandPublishDem", "", "Upload Dem", false, true, {}},
    {"CommandPublishModel", "", "Upload Model", true, true, {}},
    {"CommandPublishOrthomosaic", "", "Upload Orthomosaic", true, true, {}},
    {"CommandPublishPoints", "", "Upload Points", false, true, {}},
    {"CommandRefineMarkers", "RefineMarkers", "Refine Markers", true, false, {"RefineMarkers"}},
    {"CommandResetMasks", "ResetMasks", "Reset Masks", false, false, {"ResetMasks"}},
    {"CommandResetOrthomosaic",
     "ResetOrthomosaic",
     "Reset Orthomosaic",
     false,
     false,
     {"ResetOrthomosaic"}},
    {"CommandResetPointClasses", "", "Reset Point Classes", true, true, {}},
    {"CommandResetRegion", "ResetRegion", "Reset Region", true, true, {}},
    {"CommandRestoreDenseCloud", "", "Restore Dense Cloud", false, true, {}},
    {"CommandRunScript", "RunScript", "Run Script", true, false, {"RunScript"}},
    {"CommandSaveProject", "SaveProject", "Save Project", true, true, {"SaveProject"}},
    {"CommandSelectPointsMasks",
     "SelectDensePoints",
     "Select Points by Masks",
     true,
     false,
     {"SelectDensePoints"}},
    {"CommandSelectPointsColor",
     "SelectDensePoints",
     "Select Points by Color",
     true,
     false,
     {"SelectDensePoints"}},
    {"CommandSmoothModel", "SmoothModel", "Smooth Model", false, false, {"SmoothModel"}},
    {"CommandSplitChunk", "", "", false, true, {}},
    {"CommandThinPoints", "", "", true, true, {}},
    {"CommandTrackMarkers", "TrackMarkers", "Track Markers", true, false, {"TrackMarkers"}},
    {"CommandUndistortPhotos",
     "UndistortPhotos",
     "Undistort Photos",
     true,
     false,
     {"UndistortPhotos"}},
    {"CommandUpdateOrthomosaic",
     "UpdateOrthomosaic",
     "Update Orthomosaic",
     true,
     false,
     {"UpdateOrthomosaic"}},
};

// The by-name search order: type order with the tile exports as 32, 35, 33, 34 and 68 before 67.
constexpr int kNameOrder[] = {0,  1,  2,  3,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 16, 17,
                              19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32, 35, 33, 34,
                              36, 37, 38, 39, 40, 41, 42, 43, 45, 46, 47, 48, 49, 51, 52, 53,
                              54, 56, 57, 59, 62, 63, 65, 66, 68, 67, 71, 72, 73, 74};

bool inRange(int type) {
    return static_cast<unsigned>(type) < kCommandTypeCount;
}

struct Makers {
    std::mutex mutex;
    std::array<CommandMaker, kCommandTypeCount> byType;
};

Makers& makers() {
    static Makers m;
    return m;
}

}  // namespace

QString commandTypeTitle(int type) {
    if (!inRange(type) || kRows[type].title[0] == '\0') {
        return QString();
    }
    return QCoreApplication::translate("BatchProcessDialog", kRows[type].title);
}

std::string commandTypeClassName(int type) {
    return inRange(type) ? kRows[type].className : std::string();
}

std::shared_ptr<AbstractCommand> createCommandByType(int type) {
    if (!inRange(type) || !kRows[type].factory) {
        return nullptr;
    }
    CommandMaker maker;
    {
        const std::lock_guard<std::mutex> lock(makers().mutex);
        maker = makers().byType[type];
    }
    if (maker) {
        return maker();
    }
    return std::make_shared<TaskCommand>(type);
}

bool registerCommandMaker(int type, CommandMaker maker) {
    if (!inRange(type) || !kRows[type].factory) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(makers().mutex);
    makers().byType[type] = std::move(maker);
    return true;
}

std::shared_ptr<AbstractCommand> createCommandByName(const std::string& name) {
    // The table knows every job name, so no temporary command is built to learn it.
    for (int type : kNameOrder) {
        if (name == kRows[type].jobName) {
            return createCommandByType(type);
        }
    }
    return nullptr;
}

std::vector<int> creatableCommandTypes() {
    std::vector<int> types;
    for (int type = 0; type < kCommandTypeCount; ++type) {
        if (kRows[type].factory) {
            types.push_back(type);
        }
    }
    return types;
}

TaskCommand::TaskCommand(int type) : type_(type) {
    if (!inRange(type)) {
        throw std::out_of_range("Command type out of range");
    }
    for (const char* taskName : kRows[type].tasks) {
        if (taskName == nullptr) {
            break;
        }
        std::shared_ptr<AbstractTask> made = createTask(taskName);
        if (!made) {
            // A task of a library not registered yet: the command has no task to run.
            tasks_.clear();
            break;
        }
        tasks_.push_back(std::move(made));
    }
}

int TaskCommand::scope() const {
    const AbstractTask* t = task();
    return t != nullptr && t->scope() == DocumentScope ? DocumentCommand : ChunkCommand;
}

std::string TaskCommand::name() const {
    return kRows[type_].jobName;
}

std::vector<AbstractTask*> TaskCommand::followingTasks() {
    std::vector<AbstractTask*> following;
    for (std::size_t i = 1; i < tasks_.size(); ++i) {
        following.push_back(tasks_[i].get());
    }
    return following;
}

bool TaskCommand::isProcessed(const std::shared_ptr<Chunk>& chunk) const {
    const AbstractTask* first = task();
    if (first == nullptr || !chunk) {
        return false;
    }
    const std::string last = tasks_.back()->name();
    bool (Frame::*has)() const = nullptr;
    if (last == "BuildDenseCloud") {
        has = &Frame::hasDenseCloud;
    } else if (last == "BuildModel") {
        has = &Frame::hasModel;
    } else if (last == "BuildTiledModel") {
        has = &Frame::hasTiledModel;
    } else if (last == "BuildDem") {
        has = &Frame::hasElevation;
    } else if (last == "BuildOrthomosaic") {
        has = &Frame::hasOrthomosaic;
    } else if (last == "BuildContours") {
        has = &Frame::hasContours;
    } else if (last == "TriangulatePoints") {
        has = &Frame::hasPointCloud;
    } else {
        return false;
    }
    const std::vector<std::shared_ptr<Frame>> frames = chunk->framesNoLoad();
    if (frames.empty()) {
        return false;
    }
    for (const std::shared_ptr<Frame>& frame : frames) {
        if (!((*frame).*has)()) {
            return false;
        }
    }
    return true;
}

bool TaskCommand::supportsNetwork(const std::shared_ptr<Workspace>&) const {
    return !kRows[type_].localOnly && !tasks_.empty();
}

}  // namespace orb
