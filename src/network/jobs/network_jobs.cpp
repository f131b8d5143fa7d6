#include "network/jobs/network_jobs.h"

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "foundation/exceptions.h"
#include "foundation/file_change_gate.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_confinement.h"
#include "foundation/progress.h"
#include "foundation/staged_file.h"
#include "foundation/utf8.h"
#include "network/jobs/job_align_cameras.h"
#include "network/jobs/job_build_dem.h"
#include "network/jobs/job_build_dense_cloud.h"
#include "network/jobs/job_build_orthomosaic.h"
#include "network/jobs/job_build_tiled_model.h"
#include "network/jobs/job_match_photos.h"
#include "network/protocol/protocol_records.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/camera_import_task.h"
#include "tasks/planned_outputs.h"
#include "tasks/reconstruction_tasks.h"
#include "tasks/task.h"
#include "tasks/task_registry.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace orb {

namespace {

// Removes what earlier runs left in the target's folder, then runs the job of the target's first
// request.
class FirstRequestJob : public NetworkJob {
  public:
    FirstRequestJob(std::shared_ptr<NetworkJob> job, std::shared_ptr<NetworkJobParams> params,
                    std::string networkBasePath)
        : NetworkJob(std::move(params), std::move(networkBasePath)), job_(std::move(job)) {}

    bool run(const ProgressCallback& progress) override {
        {
            // The leftovers are the project's folders': the step's held results, which the job
            // itself takes up, need not be read for them.
            NetworkJobParams asSaved = *params();
            asSaved.step.takesResults = false;
            const JobProject project = openJobProject(asSaved, networkBasePath());
            (void)removeJobLeftovers(project, asSaved);
        }
        return job_->run(progress);
    }

  private:
    std::shared_ptr<NetworkJob> job_;
};

// The server's kRemoveLeftoversStep for a target whose batch ended.
class RemoveLeftoversJob : public NetworkJob {
  public:
    using NetworkJob::NetworkJob;

    bool run(const ProgressCallback&) override {
        try {
            const JobProject project = openJobProject(*params(), networkBasePath());
            (void)removeJobLeftovers(project, *params());
        } catch (const aborted&) {
            throw;
        } catch (const work_item_lost&) {
            throw;
        } catch (const std::exception& e) {
            // A project, chunk or frame that is gone leaves nothing to remove; trying again
            // would not change that.
            logOut() << "no leftovers removed: " << e.what() << std::endl;
        }
        return true;
    }
};

// A request the node refuses before any work: its text is the item's failure.
class RefusedJob : public NetworkJob {
  public:
    RefusedJob(std::shared_ptr<NetworkJobParams> params, std::string networkBasePath,
               std::string why)
        : NetworkJob(std::move(params), std::move(networkBasePath)), why_(std::move(why)) {}

    bool run(const ProgressCallback&) override { throw std::runtime_error(why_); }

  private:
    std::string why_;
};

template <class J>
std::shared_ptr<NetworkJob> makeJob(const std::shared_ptr<NetworkJobParams>& params,
                                    const std::string& networkBasePath) {
    return std::make_shared<J>(params, networkBasePath);
}

// The distributed task kinds by name, and whether the job can hold what it makes for the next
// record of a step (it saves through saveJobFrame what saveJobFrame holds).
struct DistributedJobKind {
    const char* name;
    std::shared_ptr<NetworkJob> (*make)(const std::shared_ptr<NetworkJobParams>&,
                                        const std::string&);
    bool holds;
};
const DistributedJobKind kDistributedJobs[] = {
    {"MatchPhotos", &makeJob<JobMatchPhotos>, true},
    {"BuildDenseCloud", &makeJob<JobBuildDenseCloud>, false},
    {"AlignCameras", &makeJob<JobAlignCameras>, false},
    {"BuildDem", &makeJob<JobBuildDem>, false},
    {"BuildOrthomosaic", &makeJob<JobBuildOrthomosaic>, false},
    {"BuildTiledModel", &makeJob<JobBuildTiledModel>, false},
};

const DistributedJobKind* distributedKind(const std::string& taskName) {
    for (const DistributedJobKind& kind : kDistributedJobs) {
        if (taskName == kind.name) {
            return &kind;
        }
    }
    return nullptr;
}

// The job of one of the distributed task kinds; null for any other name.
std::shared_ptr<NetworkJob> distributedJob(const std::shared_ptr<NetworkJobParams>& params,
                                           const std::string& networkBasePath) {
    const DistributedJobKind* kind = distributedKind(params->taskName);
    return kind != nullptr ? kind->make(params, networkBasePath) : nullptr;
}

}  // namespace

std::shared_ptr<NetworkJob> createNetworkJob(const std::shared_ptr<NetworkJobParams>& params,
                                             const std::string& networkBasePath) {
    if (!params) {
        return nullptr;
    }
    if (params->subtaskName == kRemoveLeftoversStep) {
        return std::make_shared<RemoveLeftoversJob>(params, networkBasePath);
    }
    std::shared_ptr<NetworkJob> job = distributedJob(params, networkBasePath);
    if (!job) {
        std::shared_ptr<AbstractTask> task = createTask(params->taskName);
        if (!task) {
            return nullptr;
        }
        job = std::make_shared<TaskJob>(std::move(task), params, networkBasePath);
    }
    if (params->step.holdsResults) {
        if (const std::string why = holdRefusal(params->taskName); !why.empty()) {
            return std::make_shared<RefusedJob>(params, networkBasePath, why);
        }
    }
    if (params->removeLeftovers && params->subtaskName.empty() && params->chunk != -1) {
        return std::make_shared<FirstRequestJob>(std::move(job), params, networkBasePath);
    }
    return job;
}

void registerNetworkJobs() {
    registerNetworkJobFactory(&createNetworkJob);
}

namespace {

// The chunk tasks whose change to a chunk is made again, the same, from the chunk as the project
// has it and the files they read (chunkInputs): the camera import. Their records hold the task
// itself, which each later record of the step applies again (see saveJobChunk).
bool replaysOnChunk(const std::string& taskName) {
    return taskName == TaskImportCameras::kName;
}

}  // namespace

std::string holdRefusal(const std::string& taskName) {
    // Only what saveJobFrame holds can wait for the step's next record: the tie points of the
    // matching job and the model of a frame's UV mapping or decimation. A task that changes more
    // of its frame (the photos' metadata, the cameras) would lose it there.
    static const char* const kFrameTasksThatHold[] = {TaskBuildUV::kName, TaskDecimateModel::kName};
    const DistributedJobKind* kind = distributedKind(taskName);
    if (kind != nullptr ? kind->holds
                        : std::find(std::begin(kFrameTasksThatHold), std::end(kFrameTasksThatHold),
                                    taskName) != std::end(kFrameTasksThatHold) ||
                              replaysOnChunk(taskName)) {
        return std::string();
    }
    return "Can't hold the results of " + taskName + " for the step's next record";
}

std::string stepRefusal(const std::vector<NetworkTask>& tasks) {
    for (std::size_t i = 1; i < tasks.size(); ++i) {
        if (tasks[i].continuesStep) {
            if (std::string why = holdRefusal(tasks[i - 1].name); !why.empty()) {
                return why + " (task " + tasks[i].name + " carries on its step)";
            }
        }
    }
    return std::string();
}

bool isJobFolderName(const std::string& name, const std::string& base) {
    if (name == base) {
        return true;
    }
    if (name.size() <= base.size() + 1 || name.compare(0, base.size() + 1, base + ".") != 0) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(base.size() + 1), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

bool isNumberedName(const std::string& name, const std::string& prefix, const std::string& suffix) {
    if (name.size() <= prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                       name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                       [](char c) { return c >= '0' && c <= '9'; });
}

bool isTemporaryFileName(const std::string& name) {
    constexpr std::string_view kSuffix = ".tmp";
    return name.size() > kSuffix.size() &&
           name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

namespace {

// The file that a first step holds locked in its new folder while it runs: a folder that still
// has it unlocked was made by a first step that died (a node killed, a machine lost), whose
// retry made another folder; nothing else will ever use or remove it.
constexpr const char* kInitializingMarker = ".initializing";

// The data folders of the distributed jobs, by the level of the target whose folder holds them,
// and which files of one are the job's own when a component keeps its archive there (null: none
// is ever kept there).
struct JobFolderKind {
    const char* base;
    bool chunkLevel;
    bool (*intermediate)(const std::string& fileName);
};
const JobFolderKind kJobFolderKinds[] = {
    {kMatchingFolderName, false, nullptr},
    {kAlignmentFolderName, true, nullptr},
    {kDepthMapsFolderName, false, &JobBuildDenseCloud::isDepthMapsIntermediate},
    {kDenseCloudFolderName, false, &JobBuildDenseCloud::isDenseCloudIntermediate},
    // The DEM's and the mosaic's own steps delete their files before the product is installed.
    {kDemFolderName, false, &JobBuildDem::isIntermediate},
    {kOrthomosaicFolderName, false, &JobBuildOrthomosaic::isIntermediate},
    {kTiledModelFolderName, false, &JobBuildTiledModel::isIntermediate},
    {kStepResultsFolderName, false, nullptr},
    {kStepResultsFolderName, true, nullptr},
};

// Whether a first step holds the folder's marker locked: it is at work there.
bool isInitializing(const std::string& folder) {
    const std::string marker = folder + "/" + kInitializingMarker;
    const int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

// Removes the job's files between steps from a folder a component keeps: the folders of its
// runs, and the files older versions kept beside the product; the count removed.
std::size_t removeIntermediateFiles(const std::string& folder, const JobFolderKind& kind) {
    std::size_t removed = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_symlink(ec)) {
            continue;
        }
        const bool run = isRunToken(name) && e.is_directory(ec);
        if (!run && (!e.is_regular_file(ec) || !kind.intermediate(name))) {
            continue;
        }
        if (run ? removeDirectoryTree(folder + "/" + name) : removeFile(folder + "/" + name)) {
            ++removed;
        }
    }
    return removed;
}

// Removes from a frame's step results folder every step's results but those of `ownStep` (the
// request's own, which its step's later records take up); the count removed.
std::size_t removeStepResultsBut(const std::string& folder, const std::string& ownStep) {
    std::size_t removed = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name != ownStep && !e.is_symlink(ec) && removeDirectoryTree(folder + "/" + name)) {
            ++removed;
        }
    }
    return removed;
}

// Removes the folders of `base` in `parent` that a dead first step left.
void removeAbandonedFolders(const std::string& parent, const std::string& base) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(parent, ec)) {
        const std::string name = e.path().filename().string();
        if (!isJobFolderName(name, base) || !e.is_directory(ec) || e.is_symlink(ec)) {
            continue;
        }
        const std::string marker = parent + "/" + name + "/" + kInitializingMarker;
        const int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;  // initialized: in use by a batch, or left for its own cleanup
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            (void)removeDirectoryTree(parent + "/" + name);
        }
        ::close(fd);
    }
}

// Holds the marker of a new folder locked while its first step runs; removes it when the step
// succeeds.
class InitializingMarker {
  public:
    explicit InitializingMarker(const std::string& folder)
        : path_(folder + "/" + kInitializingMarker) {
        // Locked before it appears under its name, so that no one sees it unlocked meanwhile.
        const std::string temporary = path_ + ".tmp";
        if (!fileChangeAllowed(FileChange::Write, path_)) {
            return;  // the node's item is gone: the step that follows finds out
        }
        // output: an empty lock marker in the job's own new folder, no data
        fd_ = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ >= 0 &&
            // output: the lock marker under its name
            (::flock(fd_, LOCK_EX) != 0 || !renameFile(path_, temporary))) {
            ::close(fd_);
            fd_ = -1;
            (void)std::remove(temporary.c_str());  // its own, not yet under the marker's name
        }
    }
    ~InitializingMarker() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    InitializingMarker(const InitializingMarker&) = delete;
    InitializingMarker& operator=(const InitializingMarker&) = delete;
    void done() {
        if (fd_ >= 0) {
            // Refused (the item lost), the marker stays and, unlocked once closed, tells the
            // folder's step as dead.
            (void)removeFile(path_);
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

namespace {

// Removes what jobs left in the folder of a chunk's archive (`frame` null: the chunk level's
// folders) or of a frame's archive (the frame level's, `frame` telling which its components
// keep). See removeJobLeftovers.
std::size_t removeLeftoversBeside(const std::string& archive, const std::shared_ptr<Frame>& frame,
                                  const std::string& networkBasePath, const std::string& ownStep) {
    const std::string parent = directoryName(archive);
    if (archive.empty() || !isInsideFolder(parent, networkBasePath)) {
        return 0;  // never saved, or not below the root: nothing of a job's can be there
    }
    std::vector<std::string> archives;  // of the frame's components
    if (frame) {
        for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
            const std::shared_ptr<FrameComponent> c = frame->slotNoLoad(slot);
            if (c && !c->archivePath().empty()) {
                archives.push_back(c->archivePath());
            }
        }
    }
    std::size_t removed = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(parent, ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_symlink(ec) || !e.is_directory(ec)) {
            continue;
        }
        const JobFolderKind* kind = nullptr;
        for (const JobFolderKind& k : kJobFolderKinds) {
            if (k.chunkLevel == !frame && isJobFolderName(name, k.base)) {
                kind = &k;
            }
        }
        const std::string folder = parent + "/" + name;
        if (kind == nullptr || isInitializing(folder)) {
            continue;
        }
        if (std::string_view(kind->base) == kStepResultsFolderName && !ownStep.empty()) {
            removed += removeStepResultsBut(folder, ownStep);
            continue;
        }
        const bool keeps = std::any_of(archives.begin(), archives.end(), [&](const std::string& a) {
            return isInsideFolder(a, folder);
        });
        if (!keeps) {
            if (removeDirectoryTree(folder)) {
                logOut() << "removed leftover folder " << folder << std::endl;
                ++removed;
            }
        } else if (kind->intermediate != nullptr) {
            const std::size_t files = removeIntermediateFiles(folder, *kind);
            if (files != 0) {
                logOut() << "removed " << files << " leftover files from " << folder << std::endl;
            }
            removed += files;
        }
    }
    return removed;
}

}  // namespace

std::size_t removeJobLeftovers(const JobProject& project, const NetworkJobParams& request) {
    // A late node must not remove what a later batch's jobs already work with.
    ensureHeld(request);
    const std::shared_ptr<Chunk> chunk = jobChunk(project, request);
    if (request.frame >= 0) {
        const std::shared_ptr<Frame> frame = jobFrame(project, request);
        return removeLeftoversBeside(frame->path(), frame, project.networkBasePath,
                                     request.step.token);
    }
    // A target of a whole chunk: its own folder, and those of its frames, where the frame jobs
    // of a task given chunks work.
    std::size_t removed =
        removeLeftoversBeside(chunk->path(), nullptr, project.networkBasePath, request.step.token);
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        removed += removeLeftoversBeside(frame->path(), frame, project.networkBasePath,
                                         request.step.token);
    }
    return removed;
}

std::string jobDataFolder(const NetworkJobParams& request, const std::string& parent,
                          const std::string& base, const std::string& what, std::string& name) {
    // Every step of a distributed job comes here before it writes anything.
    ensureHeld(request);
    if (request.subtaskName.empty()) {
        removeAbandonedFolders(parent, base);
        const std::string folder = makeUniqueDirectory(parent + "/" + base);
        if (folder.empty()) {
            throw std::runtime_error("Can't create " + what + " folder: " + parent + "/" + base);
        }
        name = fileName(folder);
        return folder;
    }
    const auto found = request.subtaskParams.find("data_folder");
    name = found != request.subtaskParams.end() ? found->second.toString() : std::string();
    const std::string folder = parent + "/" + name;
    if (!isJobFolderName(name, base) || !isInsideFolder(folder, parent)) {
        throw std::runtime_error("Invalid data folder: " + name);
    }
    return folder;
}

std::string jobRunFolder(const NetworkJobParams& request, const std::string& dataFolder,
                         std::string& token) {
    if (request.subtaskName.empty()) {
        if (!isRunToken(token)) {
            token = newRunToken();
        }
        const std::string folder = dataFolder + "/" + token;
        if (!makeDirectory(folder)) {
            throw std::runtime_error("Can't create run folder: " + folder);
        }
        return folder;
    }
    const auto found = request.subtaskParams.find(kRunTokenKey);
    token = found != request.subtaskParams.end() ? found->second.toString() : std::string();
    if (!isRunToken(token)) {
        throw std::runtime_error("Invalid run token: " + token);
    }
    const std::string folder = dataFolder + "/" + token;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec) || std::filesystem::is_symlink(folder, ec)) {
        throw std::runtime_error("Stale data folder: " + fileName(dataFolder) + "/" + token);
    }
    return folder;
}

std::string remainingRunFolder(const NetworkJobParams& request, const std::string& dataFolder) {
    const auto found = request.subtaskParams.find(kRunTokenKey);
    const std::string token =
        found != request.subtaskParams.end() ? found->second.toString() : std::string();
    if (!isRunToken(token)) {
        throw std::runtime_error("Invalid run token: " + token);
    }
    const std::string folder = dataFolder + "/" + token;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec) || std::filesystem::is_symlink(folder, ec)) {
        logOut() << "nothing left to do: " << fileName(dataFolder) << "/" << token << " is gone"
                 << std::endl;
        return {};
    }
    return folder;
}

void removeRunDataFolder(const NetworkJobParams& request, const std::string& dataFolder) {
    const auto found = request.subtaskParams.find(kRunTokenKey);
    const std::string token =
        found != request.subtaskParams.end() ? found->second.toString() : std::string();
    std::error_code ec;
    const std::string mine = dataFolder + "/" + token;
    if (isRunToken(token) && std::filesystem::is_directory(mine, ec) &&
        !std::filesystem::is_symlink(mine, ec)) {
        (void)removeDirectoryTree(dataFolder);
    }
}

bool runInitialize(bool madeFolder, const std::string& folder, const std::function<bool()>& body) {
    std::unique_ptr<InitializingMarker> marker;
    if (madeFolder) {
        marker = std::make_unique<InitializingMarker>(folder);
    }
    bool ok = false;
    try {
        ok = body();
        if (ok && marker) {
            marker->done();
        }
    } catch (...) {
        if (madeFolder) {
            (void)removeDirectoryTree(folder);  // best effort: the step's own failure is reported
        }
        throw;
    }
    if (!ok && madeFolder) {
        (void)removeDirectoryTree(folder);
    }
    return ok;
}

namespace {

// The components a record may hold for the next of its step: those held whole in memory, whose
// copies keep nothing in files beside their archive.
constexpr int kHeldSlots[] = {Frame::kPointCloud, Frame::kModel};

bool isHeldSlot(int slot) {
    return std::find(std::begin(kHeldSlots), std::end(kHeldSlots), slot) != std::end(kHeldSlots);
}

std::string heldArchive(const std::string& folder, int slot) {
    return folder + "/" + Frame::slotName(slot) + "/" + Frame::slotName(slot) + ".zip";
}

// The frames of the request's target.
std::vector<std::shared_ptr<Frame>> targetFrames(const JobProject& project,
                                                 const NetworkJobParams& request) {
    if (request.chunk >= 0 && request.frame >= 0) {
        return {jobFrame(project, request)};
    }
    std::vector<std::shared_ptr<Chunk>> chunks;
    if (request.chunk >= 0) {
        chunks.push_back(jobChunk(project, request));
    } else {
        for (std::size_t i = 0; i < project.workspace->chunkCount(); ++i) {
            chunks.push_back(project.workspace->chunkAt(i));
        }
    }
    std::vector<std::shared_ptr<Frame>> frames;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
            frames.push_back(frame);
        }
    }
    return frames;
}

// The step results folder of the request's step for `frame`.
std::string stepResultsFolder(const NetworkJobParams& request, const Frame& frame) {
    const std::string archive = frame.path();
    if (archive.empty()) {
        throw std::runtime_error("Can't hold step results of a frame never saved");
    }
    return directoryName(archive) + "/" + kStepResultsFolderName + "/" + request.step.token;
}

// With StepShare::takesResults, installs in each frame of the request's target a copy of each
// component its step results hold; a frame without them is left as it is (the step's earlier
// records changed nothing there).
void takeStepResults(const JobProject& project, const NetworkJobParams& request) {
    if (!request.step.takesResults) {
        return;
    }
    for (const std::shared_ptr<Frame>& frame : targetFrames(project, request)) {
        if (frame->path().empty()) {
            continue;  // never saved: no step of a batch can have held anything for it
        }
        const std::string folder = stepResultsFolder(request, *frame);
        for (int slot : kHeldSlots) {
            const std::string archive = heldArchive(folder, slot);
            std::error_code ec;
            if (!std::filesystem::is_regular_file(archive, ec)) {
                continue;
            }
            const auto fromPath = componentFactory().fromPath[static_cast<std::size_t>(slot)];
            const std::shared_ptr<FrameComponent> held = fromPath ? fromPath(archive) : nullptr;
            if (!held || !held->load(ProgressCallback())) {
                throw disk_io_error("Can't read step results: " + archive);
            }
            // A copy of its own, no archive of the step's named: the project's next save writes
            // it into a folder of the frame's.
            frame->install(slot, held->copy(ProgressCallback()));
        }
    }
}

// The file of a chunk's step results that lists the chunk tasks the step's records held.
constexpr const char* kHeldChunkTasksFile = "chunk_tasks.json";
// Its most bytes: a task's parameters are a few lines; a file larger was never written here.
constexpr std::uintmax_t kMaxHeldChunkTasksBytes = 1u << 20;

// The step results folder of the request's step for `chunk`.
std::string chunkStepResultsFolder(const NetworkJobParams& request, const Chunk& chunk) {
    const std::string archive = chunk.path();
    if (archive.empty()) {
        throw std::runtime_error("Can't hold step results of a chunk never saved");
    }
    return directoryName(archive) + "/" + kStepResultsFolderName + "/" + request.step.token;
}

Json::Value heldChunkTasksToJson(const std::vector<HeldChunkTask>& tasks) {
    Json::Value list(Json::arrayValue);
    for (const HeldChunkTask& task : tasks) {
        Json::Value entry(Json::objectValue);
        entry["name"] = task.name;
        entry["params"] = paramsToJson(task.params);
        Json::Value inputs(Json::arrayValue);
        for (const std::string& stamp : task.inputs) {
            inputs.append(stamp);
        }
        entry["inputs"] = inputs;
        list.append(entry);
    }
    Json::Value out(Json::objectValue);
    out["tasks"] = list;
    return out;
}

// The held chunk tasks of `file`; throws disk_io_error "Can't read step results: <file>" for a
// file that is no such list.
std::vector<HeldChunkTask> readHeldChunkTasks(const std::string& file) {
    const auto cantRead = [&file](const std::string& why) {
        return disk_io_error("Can't read step results: " + file + " (" + why + ")");
    };
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(file), ec);
    if (ec || size > kMaxHeldChunkTasksBytes) {
        throw cantRead(ec ? ec.message() : "larger than a list of tasks");
    }
    std::vector<char> bytes;
    if (!readFile(file, bytes, ProgressCallback())) {
        throw cantRead("unreadable");
    }
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 16;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &root, &errors) ||
        !root.isObject() || !root["tasks"].isArray()) {
        throw cantRead("not a list of tasks");
    }
    std::vector<HeldChunkTask> tasks;
    for (const Json::Value& entry : root["tasks"]) {
        if (!entry.isObject() || !entry["name"].isString() || !entry["inputs"].isArray()) {
            throw cantRead("not a list of tasks");
        }
        HeldChunkTask task;
        task.name = entry["name"].asString();
        try {
            task.params = paramsFromJson(entry["params"]);
        } catch (const ProtocolError& e) {
            throw cantRead(e.what());
        }
        for (const Json::Value& stamp : entry["inputs"]) {
            if (!stamp.isString()) {
                throw cantRead("not a list of tasks");
            }
            task.inputs.push_back(stamp.asString());
        }
        tasks.push_back(std::move(task));
    }
    return tasks;
}

// With StepShare::takesResults, applies again to the request's chunk, in order, each chunk task
// the step's earlier records held for it, from the files they read then; notes them in
// `project`. A file changed since fails the record ("Can't read step results: <file> changed
// since the step's first record read it"): the step would otherwise save a change it never
// made.
void replayChunkTasks(JobProject& project, const NetworkJobParams& request) {
    if (!request.step.takesResults || request.chunk < 0) {
        return;
    }
    const std::shared_ptr<Chunk> chunk = jobChunk(project, request);
    if (chunk->path().empty()) {
        return;  // never saved: no step of a batch can have held anything for it
    }
    const std::string file = chunkStepResultsFolder(request, *chunk) + "/" + kHeldChunkTasksFile;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(file), ec)) {
        return;
    }
    for (HeldChunkTask& held : readHeldChunkTasks(file)) {
        const std::shared_ptr<AbstractTask> task =
            replaysOnChunk(held.name) ? createTask(held.name) : nullptr;
        if (!task) {
            throw disk_io_error("Can't read step results: " + file + " (task " + held.name +
                                " is held by no record)");
        }
        task->loadParams(held.params, PathRoot{project.networkBasePath});
        const std::vector<std::string> inputs = task->chunkInputs(chunk);
        const std::vector<std::string> stamps = chunkInputStamps(*task, chunk);
        if (inputs.size() != held.inputs.size()) {
            throw disk_io_error("Can't read step results: " + file + " (task " + held.name +
                                " reads other files)");
        }
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (stamps[i] != held.inputs[i]) {
                throw disk_io_error("Can't read step results: " + inputs[i] +
                                    " changed since the step's first record read it");
            }
        }
        task->applyToChunk(chunk, ProgressCallback());
        project.heldChunkTasks.push_back(std::move(held));
    }
}

}  // namespace

JobProject openJobProject(const NetworkJobParams& params, const std::string& networkBasePath) {
    JobProject project;
    // Without a root option the node's folder is its current one: a server may name projects
    // below it, never elsewhere.
    project.networkBasePath =
        utf8::resolvedPath(networkBasePath.empty() ? utf8::currentDirectory() : networkBasePath);
    project.path = utf8::absolutePath(params.path, project.networkBasePath, 1);
    if (params.path.empty() || !isInsideFolder(project.path, project.networkBasePath)) {
        throw std::runtime_error("Project outside the node's root folder: " + params.path);
    }
    project.workspace = std::make_shared<Workspace>();
    if (!project.workspace->openProject(project.path)) {
        throw std::runtime_error("Can't open project: " + project.path);
    }
    // First the chunk's held tasks, whose changes of the frames (a camera import's cleared
    // products) are then the project's own to a record that holds, and beneath the frames' held
    // components, which later records made on top of them.
    replayChunkTasks(project, params);
    if (params.step.holdsResults) {
        for (const std::shared_ptr<Frame>& frame : targetFrames(project, params)) {
            std::vector<std::shared_ptr<FrameComponent>> components;
            for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
                components.push_back(frame->slotNoLoad(slot));
            }
            project.projectComponents.emplace_back(frame, std::move(components));
        }
    }
    takeStepResults(project, params);
    return project;
}

bool saveJobFrame(const JobProject& project, const NetworkJobParams& request,
                  const std::shared_ptr<Frame>& frame) {
    if (!request.step.holdsResults) {
        return frame->save(ProgressCallback());
    }
    const auto opened =
        std::find_if(project.projectComponents.begin(), project.projectComponents.end(),
                     [&](const auto& entry) { return entry.first == frame; });
    if (opened == project.projectComponents.end()) {
        throw std::runtime_error("Can't hold the results of a frame outside the request");
    }
    const std::string folder = stepResultsFolder(request, *frame);
    for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
        const std::shared_ptr<FrameComponent> component = frame->slotNoLoad(slot);
        const auto& own = opened->second[static_cast<std::size_t>(slot)];
        if (component == own && (!component || component->modifiedDataSize() == 0)) {
            continue;  // the project's own, as it is there
        }
        if (!component || !isHeldSlot(slot)) {
            throw std::runtime_error(std::string("Can't hold ") + Frame::slotName(slot) +
                                     " for the step's next record");
        }
        const std::string archive = heldArchive(folder, slot);
        // Each folder on the way made unless there (a run again of the item finds them).
        for (const std::string& f : {directoryName(folder), folder, directoryName(archive)}) {
            std::error_code ec;
            if (!std::filesystem::is_directory(f, ec) && !makeDirectory(f)) {
                throw std::runtime_error("Can't save step results: " + archive);
            }
        }
        if (!component->save(archive, ProgressCallback())) {
            throw std::runtime_error("Can't save step results: " + archive);
        }
    }
    return true;
}

bool saveJobChunk(const JobProject& project, const NetworkJobParams& request,
                  const std::shared_ptr<Chunk>& chunk, const std::vector<std::string>& read) {
    if (!request.step.holdsResults) {
        return chunk->save(ProgressCallback());
    }
    if (!replaysOnChunk(request.taskName)) {
        throw std::runtime_error("Can't hold a chunk's results for the step's next record");
    }
    std::vector<HeldChunkTask> held = project.heldChunkTasks;
    held.push_back({request.taskName, request.taskParams, read});
    const std::string folder = chunkStepResultsFolder(request, *chunk);
    const std::string file = folder + "/" + kHeldChunkTasksFile;
    for (const std::string& f : {directoryName(folder), folder}) {
        std::error_code ec;
        if (!std::filesystem::is_directory(f, ec) && !makeDirectory(f)) {
            throw std::runtime_error("Can't save step results: " + file);
        }
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::string error;
    if (!replaceFileWithBytes(file, Json::writeString(writer, heldChunkTasksToJson(held)) + "\n",
                              &error, OutputUse::ProjectData)) {
        throw std::runtime_error("Can't save step results: " + file + " (" + error + ")");
    }
    return true;
}

namespace {

// "1 frame", "3 chunks".
std::string countOf(std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

std::shared_ptr<Chunk> jobChunk(const JobProject& project, const NetworkJobParams& params) {
    // The batch's task named what is not there: the operator sees which and what there is.
    if (params.chunk < 0) {
        throw std::runtime_error(std::string(null_chunk().what()) +
                                 ": the task names no chunk; give it chunks or frames");
    }
    std::shared_ptr<Chunk> chunk = project.workspace->chunkByKey(params.chunk);
    if (!chunk) {
        throw std::runtime_error(std::string(null_chunk().what()) + ": the project has no chunk " +
                                 std::to_string(params.chunk) + "; it has " +
                                 countOf(project.workspace->chunkCount(), "chunk"));
    }
    return chunk;
}

std::shared_ptr<Frame> jobFrame(const JobProject& project, const NetworkJobParams& params) {
    const std::shared_ptr<Chunk> chunk = jobChunk(project, params);
    if (params.frame < 0) {
        // A task given chunks: every frame of the chunk, which for a job of one frame is the
        // chunk's only one.
        const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
        if (frames.size() == 1) {
            return frames.front();
        }
        if (frames.size() > 1) {
            throw std::runtime_error("Chunk " + std::to_string(params.chunk) + " has " +
                                     std::to_string(frames.size()) +
                                     " frames: give the task its frames");
        }
        throw null_frame();
    }
    std::shared_ptr<Frame> frame = chunk->frameByKey(params.frame);
    if (!frame) {
        throw std::runtime_error(std::string(null_frame().what()) + ": chunk " +
                                 std::to_string(params.chunk) + " has no frame " +
                                 std::to_string(params.frame) + "; it has " +
                                 countOf(chunk->frameCount(), "frame"));
    }
    return frame;
}

TaskJob::TaskJob(std::shared_ptr<AbstractTask> task, std::shared_ptr<NetworkJobParams> params,
                 std::string networkBasePath)
    : NetworkJob(std::move(params), std::move(networkBasePath)), task_(std::move(task)) {}

TaskJob::~TaskJob() = default;

bool TaskJob::run(const ProgressCallback& progress) {
    if (!task_) {
        return false;
    }
    const NetworkJobParams& request = *params();
    JobProject project = openJobProject(request, networkBasePath());
    task_->loadParams(request.taskParams, PathRoot{project.networkBasePath});
    const ProgressCallback silent;
    // Before the task writes (its own files, an export's) and before the save.
    ensureHeld(request);
    // Immediately before each save: a node told to stop since its task's last check (an abort
    // that came while the task made its change, which it never stops half made) writes nothing
    // of it, whatever the task.
    const auto beforeTheSave = [&request, &progress] {
        ensureHeld(request);
        progress.checkAborted();
    };
    switch (task_->scope()) {
        case DocumentScope:
            task_->applyToDocument(project.workspace, progress);
            beforeTheSave();
            return project.workspace->saveData(silent);
        case ChunkScope: {
            const std::shared_ptr<Chunk> chunk = jobChunk(project, request);
            // Before the task reads them: a file changed meanwhile is not the one it read.
            const std::vector<std::string> read = request.step.holdsResults
                                                      ? chunkInputStamps(*task_, chunk)
                                                      : std::vector<std::string>();
            task_->applyToChunk(chunk, progress);
            beforeTheSave();
            return saveJobChunk(project, request, chunk, read);
        }
        case FrameScope: {
            if (request.frame < 0) {
                // Given a chunk: every frame of it, in turn.
                const std::shared_ptr<Chunk> chunk = jobChunk(project, request);
                const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
                if (frames.empty()) {
                    throw null_frame();
                }
                bool saved = true;
                for (std::size_t i = 0; i < frames.size(); ++i) {
                    const ProgressAdaptor part(progress, 100.0 * i / frames.size(),
                                               100.0 * (i + 1) / frames.size());
                    ensureHeld(request);
                    task_->applyToFrame(frames[i], part);
                    beforeTheSave();
                    saved = saveJobFrame(project, request, frames[i]) && saved;
                }
                return saved;
            }
            const std::shared_ptr<Frame> frame = jobFrame(project, request);
            task_->applyToFrame(frame, progress);
            beforeTheSave();
            return saveJobFrame(project, request, frame);
        }
        default:
            return false;
    }
}

}  // namespace orb
