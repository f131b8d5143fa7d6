#include "tasks/task_registry.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>

#include "tasks/add_photos_task.h"
#include "tasks/document_tasks.h"
#include "tasks/editing_tasks.h"
#include "tasks/elevation_tasks.h"
#include "tasks/orthomosaic_tasks.h"
#include "tasks/reconstruction_tasks.h"
#include "tasks/tiled_model_task.h"

namespace orb {

namespace {

template <class T>
std::shared_ptr<AbstractTask> makeTask() {
    return std::make_shared<T>();
}

struct TaskEntry {
    const char* name;
    TaskMaker make;  // null until the task is built
};

// Every task name in byte-wise ascending order: the position is the type number. A new task
// class of this library replaces the null beside its name with its maker; one of a library above
// keeps the null and registers its maker (registerTaskMaker).
constexpr TaskEntry kTaskTable[] = {
    {"AddPhotos", &makeTask<TaskAddPhotos>},
    {"AlignCameras", &makeTask<TaskAlignCameras>},
    {"AlignChunks", &makeTask<TaskAlignChunks>},
    {"AnalyzePhotos", &makeTask<TaskAnalyzePhotos>},
    {"BuildContours", &makeTask<TaskBuildContours>},
    {"BuildDem", &makeTask<TaskBuildDem>},
    {"BuildDenseCloud", &makeTask<TaskBuildDenseCloud>},
    {"BuildModel", &makeTask<TaskBuildModel>},
    {"BuildOrthomosaic", &makeTask<TaskBuildOrthomosaic>},
    {"BuildTexture", &makeTask<TaskBuildTexture>},
    {"BuildTiledModel", &makeTask<TaskBuildTiledModel>},
    {"BuildUV", &makeTask<TaskBuildUV>},
    {"ClassifyGroundPoints", &makeTask<TaskClassifyGroundPoints>},
    {"CloseHoles", &makeTask<TaskCloseHoles>},
    {"CompactDenseCloud", &makeTask<TaskCompactDenseCloud>},
    {"DecimateModel", &makeTask<TaskDecimateModel>},
    {"DetectMarkers", &makeTask<TaskDetectMarkers>},
    {"DuplicateChunk", &makeTask<TaskDuplicateChunk>},
    {"ExportCameras", nullptr},
    {"ExportContours", nullptr},
    {"ExportDem", nullptr},
    {"ExportDepth", nullptr},
    {"ExportMasks", nullptr},
    {"ExportMatches", nullptr},
    {"ExportModel", nullptr},
    {"ExportOrthomosaic", nullptr},
    {"ExportOrthophotos", nullptr},
    {"ExportPanorama", nullptr},
    {"ExportPoints", nullptr},
    {"ExportReport", nullptr},
    {"ExportShapes", nullptr},
    {"ExportTexture", nullptr},
    {"ExportTiledModel", nullptr},
    {"ImportCameras", nullptr},
    {"ImportDem", nullptr},
    {"ImportMasks", nullptr},
    {"ImportModel", nullptr},
    {"ImportShapes", nullptr},
    {"InvertMasks", &makeTask<TaskInvertMasks>},
    {"LoadProject", &makeTask<TaskLoadProject>},
    {"MatchPhotos", &makeTask<TaskMatchPhotos>},
    {"MergeChunks", &makeTask<TaskMergeChunks>},
    {"OptimizeCameras", &makeTask<TaskOptimizeCameras>},
    {"RefineMarkers", &makeTask<TaskRefineMarkers>},
    {"RefinePoints", &makeTask<TaskRefinePoints>},
    {"ResetMasks", &makeTask<TaskResetMasks>},
    {"ResetOrthomosaic", &makeTask<TaskResetOrthomosaic>},
    {"RunScript", &makeTask<TaskRunScript>},
    {"SaveProject", &makeTask<TaskSaveProject>},
    {"SelectDensePoints", &makeTask<TaskSelectDensePoints>},
    {"SmoothModel", &makeTask<TaskSmoothModel>},
    {"TrackMarkers", &makeTask<TaskTrackMarkers>},
    {"TriangulatePoints", &makeTask<TaskTriangulatePoints>},
    {"UndistortPhotos", &makeTask<TaskUndistortPhotos>},
    {"UpdateOrthomosaic", &makeTask<TaskUpdateOrthomosaic>},
};

constexpr std::size_t kTaskCount = std::size(kTaskTable);

// The makers registered from above, by type number.
struct RegisteredMakers {
    std::mutex mutex;
    std::array<TaskMaker, kTaskCount> makers{};
};

RegisteredMakers& registeredMakers() {
    static RegisteredMakers registered;
    return registered;
}

// The maker of entry i, built in or registered; null when there is none.
TaskMaker makerAt(std::size_t i) {
    if (kTaskTable[i].make != nullptr) {
        return kTaskTable[i].make;
    }
    RegisteredMakers& registered = registeredMakers();
    const std::lock_guard<std::mutex> lock(registered.mutex);
    return registered.makers[i];
}

}  // namespace

bool registerTaskMaker(const std::string& name, TaskMaker maker) {
    if (maker == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < kTaskCount; ++i) {
        if (name != kTaskTable[i].name) {
            continue;
        }
        if (kTaskTable[i].make != nullptr) {
            return false;
        }
        RegisteredMakers& registered = registeredMakers();
        const std::lock_guard<std::mutex> lock(registered.mutex);
        if (registered.makers[i] != nullptr) {
            return false;
        }
        registered.makers[i] = maker;
        return true;
    }
    return false;
}

std::shared_ptr<AbstractTask> createTask(const std::string& name) {
    for (std::size_t i = 0; i < kTaskCount; ++i) {
        if (name == kTaskTable[i].name) {
            const TaskMaker make = makerAt(i);
            return make != nullptr ? make() : nullptr;
        }
    }
    return nullptr;
}

const std::vector<std::string>& taskNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const TaskEntry& entry : kTaskTable) {
            out.emplace_back(entry.name);
        }
        return out;
    }();
    return names;
}

std::vector<std::string> creatableTaskNames() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kTaskCount; ++i) {
        if (makerAt(i) != nullptr) {
            out.emplace_back(kTaskTable[i].name);
        }
    }
    return out;
}

int taskTypeOf(const std::string& name) {
    const std::vector<std::string>& names = taskNames();
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

}  // namespace orb
