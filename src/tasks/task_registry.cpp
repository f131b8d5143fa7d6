/*
 * Answers every question about a task from its name by scanning one constant table: its type
 * number, its titles, and the function that constructs it. Makers of tasks built in other
 * libraries go into a second array that shares the table's indices and is the only state that
 * changes after start, so a mutex guards it. Creation, listing and the check of a request's
 * parameters look in both places through one helper. A maker must therefore be registered before
 * its name is first created or checked, or that name still counts as having no task.
 */
#include "tasks/task_registry.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>

#include "tasks/add_photos_task.h"
#include "tasks/document_tasks.h"
#include "tasks/editing_tasks.h"
#include "tasks/elevation_tasks.h"
#include "tasks/orthomosaic_tasks.h"
#include "tasks/reconstruction_tasks.h"
#include "tasks/tiled_model_task.h"

namespace orb {

namespace {

// Each instantiation is a plain function whose address is a constant expression, which lets the
// table be constexpr. T needs a default constructor and must derive from AbstractTask.
template <class T>
std::shared_ptr<AbstractTask> makeTask() {
    return std::make_shared<T>();
}

// One row of the table. A row that stops after the title leaves monitorTitle null, meaning both
// programs show the same title. The strings are literals, so their pointers can be handed out
// without ownership.
struct TaskEntry {
    const char* name;
    TaskMaker make;                      // null until the task is built
    const char* title;                   // TaskTitles::main
    const char* monitorTitle = nullptr;  // TaskTitles::monitor where it differs from title
};

// Every task name in byte-wise ascending order: the position is the type number. A new task
// class of this library replaces the null beside its name with its maker; one of a library above
// keeps the null and registers its maker (registerTaskMaker). Then the titles network batches
// show it under: the desktop program's, and the monitor's where it differs (the monitor alone
// titles AddPhotos, and writes "Import Dem").
constexpr TaskEntry kTaskTable[] = {
    {"AddPhotos", &makeTask<TaskAddPhotos>, nullptr, "Add Photos"},
    {"AlignCameras", &makeTask<TaskAlignCameras>, "Align Photos"},
    {"AlignChunks", &makeTask<TaskAlignChunks>, "Align Chunks"},
    {"AnalyzePhotos", &makeTask<TaskAnalyzePhotos>, "Analyze Photos"},
    {"BuildContours", &makeTask<TaskBuildContours>, "Build Contours"},
    {"BuildDem", &makeTask<TaskBuildDem>, "Build DEM"},
    {"BuildDenseCloud", &makeTask<TaskBuildDenseCloud>, "Build Dense Cloud"},
    {"BuildModel", &makeTask<TaskBuildModel>, "Build Mesh"},
    {"BuildOrthomosaic", &makeTask<TaskBuildOrthomosaic>, "Build Orthomosaic"},
    {"BuildTexture", &makeTask<TaskBuildTexture>, "Build Texture"},
    {"BuildTiledModel", &makeTask<TaskBuildTiledModel>, "Build Tiled Model"},
    {"BuildUV", &makeTask<TaskBuildUV>, "Build UV"},
    {"ClassifyGroundPoints", &makeTask<TaskClassifyGroundPoints>, "Classify Ground Points"},
    {"CloseHoles", &makeTask<TaskCloseHoles>, "Close Holes"},
    {"CompactDenseCloud", &makeTask<TaskCompactDenseCloud>, "Compact Dense Cloud"},
    {"DecimateModel", &makeTask<TaskDecimateModel>, "Decimate Mesh"},
    {"DetectMarkers", &makeTask<TaskDetectMarkers>, "Detect Markers"},
    {"DuplicateChunk", &makeTask<TaskDuplicateChunk>, "Duplicate Chunk"},
    {"ExportCameras", nullptr, "Export Cameras"},
    {"ExportContours", nullptr, "Export Contours"},
    {"ExportDem", nullptr, "Export DEM"},
    {"ExportDepth", nullptr, "Export Depth Map"},
    {"ExportMasks", nullptr, "Export Masks"},
    {"ExportMatches", nullptr, "Export Matches"},
    {"ExportModel", nullptr, "Export Model"},
    {"ExportOrthomosaic", nullptr, "Export Orthomosaic"},
    {"ExportOrthophotos", nullptr, "Export Orthophotos"},
    {"ExportPanorama", nullptr, "Export Panorama"},
    {"ExportPoints", nullptr, "Export Points"},
    {"ExportReport", nullptr, "Export Report"},
    {"ExportShapes", nullptr, "Export Shapes"},
    {"ExportTexture", nullptr, "Export Texture"},
    {"ExportTiledModel", nullptr, "Export Tiled Model"},
    {"ImportCameras", nullptr, "Import Cameras"},
    {"ImportDem", nullptr, "Import DEM", "Import Dem"},
    {"ImportMasks", nullptr, "Import Masks"},
    {"ImportModel", nullptr, "Import Model"},
    {"ImportShapes", nullptr, "Import Shapes"},
    {"InvertMasks", &makeTask<TaskInvertMasks>, "Invert Masks"},
    {"LoadProject", &makeTask<TaskLoadProject>, "Load Project"},
    {"MatchPhotos", &makeTask<TaskMatchPhotos>, "Match Photos"},
    {"MergeChunks", &makeTask<TaskMergeChunks>, "Merge Chunks"},
    {"OptimizeCameras", &makeTask<TaskOptimizeCameras>, "Optimize Alignment"},
    {"RefineMarkers", &makeTask<TaskRefineMarkers>, "Refine Markers"},
    {"RefinePoints", &makeTask<TaskRefinePoints>, "Refine Points"},
    {"ResetMasks", &makeTask<TaskResetMasks>, "Reset Masks"},
    {"ResetOrthomosaic", &makeTask<TaskResetOrthomosaic>, "Reset Orthomosaic"},
    {"RunScript", &makeTask<TaskRunScript>, "Run Script"},
    {"SaveProject", &makeTask<TaskSaveProject>, "Save Project"},
    {"SelectDensePoints", &makeTask<TaskSelectDensePoints>, "Select Dense Points"},
    {"SmoothModel", &makeTask<TaskSmoothModel>, "Smooth Model"},
    {"TrackMarkers", &makeTask<TaskTrackMarkers>, "Track Markers"},
    {"TriangulatePoints", &makeTask<TaskTriangulatePoints>, "Triangulate Points"},
    {"UndistortPhotos", &makeTask<TaskUndistortPhotos>, "Undistort Photos"},
    {"UpdateOrthomosaic", &makeTask<TaskUpdateOrthomosaic>, "Update Orthomosaic"},
};

// Taken from the table, so the array of registered makers grows with it and an index valid in one
// is valid in the other.
constexpr std::size_t kTaskCount = std::size(kTaskTable);

// The makers registered from above, by type number.
struct RegisteredMakers {
    std::mutex mutex;
    // The braces set every slot to null, which marks it as free.
    std::array<TaskMaker, kTaskCount> makers{};
};

// Built on the first call, so a registration made during static initialisation works whatever the
// order of the translation units.
RegisteredMakers& registeredMakers() {
    static RegisteredMakers registered;
    return registered;
}

// The maker of entry i, built in or registered; null when there is none.
TaskMaker makerAt(std::size_t i) {
    // Built-in makers are constants and need no lock.
    if (kTaskTable[i].make != nullptr) {
        return kTaskTable[i].make;
    }
    RegisteredMakers& registered = registeredMakers();
    const std::lock_guard<std::mutex> lock(registered.mutex);
    // Returns a copy of the pointer, so the lock is released before the caller runs the maker.
    return registered.makers[i];
}

}  // namespace

// Names in the table are unique, so the first match settles the result: its slot is filled or the
// call is refused.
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
        // The test and the store share one lock, so of two threads registering the same name
        // exactly one gets true, and its maker stays.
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

// Tries the parameters on a temporary task that is dropped on return. The first failure is
// reported: the name, then unknown keys, then loading, then needed values.
std::string taskRefusal(const std::string& name, const ParamMap& params) {
    const std::vector<std::string>& known = taskNames();
    // Tested apart from createTask, whose empty pointer doesn't tell an unknown name from one that
    // has no maker.
    if (std::find(known.begin(), known.end(), name) == known.end()) {
        return "unknown task name '" + name + "'";
    }
    if (const std::shared_ptr<AbstractTask> task = createTask(name)) {
        // A misspelt key would be ignored by every node: the task would run without it.
        const std::set<std::string> keys = task->paramKeys();
        for (const auto& entry : params) {
            if (keys.count(entry.first) == 0) {
                // The exception is built only for its text and not thrown, so this message reads
                // like those caught below. The temporary lives until the whole string is joined,
                // which keeps what() valid.
                return "task '" + name + "': " +
                       task_parameter_error(entry.first, "the task has no parameter of that name")
                           .what();
            }
        }
        try {
            task->loadParams(params);
            // A path that names nothing fails on every node, each in turn.
            task->checkNeededParams();
        } catch (const std::exception& e) {
            return "task '" + name + "': " + e.what();
        }
    }
    // Reached when all checks pass, and also when the name is in the table but has no maker, in
    // which case the parameters were not examined.
    return std::string();
}

const std::vector<std::string>& taskNames() {
    // Filled once, in table order, and never changed, so the returned reference stays valid and
    // positions match type numbers.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const TaskEntry& entry : kTaskTable) {
            out.emplace_back(entry.name);
        }
        return out;
    }();
    return names;
}

// Rebuilt on each call, because a registration can add a name between two calls.
std::vector<std::string> creatableTaskNames() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kTaskCount; ++i) {
        if (makerAt(i) != nullptr) {
            out.emplace_back(kTaskTable[i].name);
        }
    }
    return out;
}

TaskTitles taskTitles(const std::string& name) {
    for (const TaskEntry& entry : kTaskTable) {
        if (name == entry.name) {
            // "ImportDem" gives "Import DEM" and "Import Dem", "AlignCameras" gives "Align Photos"
            // twice, and "AddPhotos" gives null and "Add Photos".
            return {entry.title, entry.monitorTitle != nullptr ? entry.monitorTitle : entry.title};
        }
    }
    return {};
}

int taskTypeOf(const std::string& name) {
    const std::vector<std::string>& names = taskNames();
    const auto it = std::find(names.begin(), names.end(), name);
    // The distance from the start is the type number: "AddPhotos" gives 0 and "BuildDenseCloud"
    // gives 6. Zero is a real type, so callers must test for -1.
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

}  // namespace orb
