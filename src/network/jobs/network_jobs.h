#pragma once

// The jobs of a processing node: the factory that turns every "run" request of the dispatch
// server into a job (network/protocol/network_job.h), the whole-task job that runs any task
// of the task registry on one node, and the removal of what distributed jobs leave behind. A
// "MatchPhotos" request gets the distributed photo matching job (job_match_photos.h), an
// "AlignCameras" request the distributed camera alignment (job_align_cameras.h), "BuildDenseCloud"
// the distributed depth maps and dense cloud (job_build_dense_cloud.h), "BuildDem" and
// "BuildOrthomosaic" the distributed raster jobs (job_build_dem.h, job_build_orthomosaic.h),
// "BuildTiledModel" the distributed tiled model (job_build_tiled_model.h); every other name the
// task registry can create runs whole.
//
// Leftovers. A distributed job keeps its files between steps in data folders beside its target's
// archive (job_*.h); a batch that is aborted, fails, or whose server dies leaves them there. They
// go at two moments, by removeJobLeftovers: when the server sends kRemoveLeftoversStep for a
// target after its batch ended, and before a first request marked removeLeftovers (the server's
// first batch on a project since it started: what a server killed in the middle of a batch left).
// The server gives a batch no work while such a step for its project is pending, so no removal
// ever meets a job at work on the same target.
//
// The whole-task run: the project path of the request is made absolute against the node's root
// folder and must lie inside it (a server cannot make a node open, and so rewrite, a project
// elsewhere); the project is opened into a workspace of the job's own; the task's parameters are
// loaded (paths among them confined to the root); the task is applied to the document, the
// request's chunk or its frame, as the task's scope says; then only what the scope covers is
// saved (the document's data, the chunk archive or the frame archive; a record that holds its
// results for a later one of its step puts them in the frames' step results instead, see
// saveJobFrame), and the save's result is the job's. No subtasks follow.
//
//   registerNetworkJobs();   // once, at a node's start-up
//
// A node taken off its item. A node runs every job under its file change gate
// (network/protocol/dispatch_client.h): each file any step writes, removes or makes asks,
// immediately before, whether the node still holds its item, so a node that was stopped or cut
// off and goes on after the server gave its item to another node changes nothing from then on,
// whatever step it was in; no job step asks for itself. Every step also asks (ensureHeld) at its
// start, before it makes or uses a data folder (jobDataFolder), removes leftovers or applies a
// whole task, so that such a node stops early with work_item_lost. A write stopped after its
// question and before its rename finds its temporary gone when it goes on: the node that does
// the item again removes it before its own rename of the same file, and a data folder that goes
// at the batch's end takes it along (a later batch makes a folder of its own; a name comes free
// only once the folder and every temporary in it are gone). A change stopped after its question
// can only ever reach its own run's files where a folder's name comes free for a later batch:
// every split job keeps the files its steps hand on to each other in the folder of its run token
// (jobRunFolder), and its products where stored projects keep them, written under temporaries
// that go with the folder; a removal or rename that goes on late finds its run's folder gone and
// never touches the later batch's file of the same name, and a folder's tree goes entry by entry
// from the folder as it was opened (removeDirectoryTree), never by a path another folder may have
// taken since.
//
// Threads: registration may be made from any thread; a job runs on one thread.
// Fails: runtime errors "Can't open project: <path>", "Project outside the node's root folder:
// <path>", the missing chunk's or frame's (jobChunk, jobFrame), work_item_lost, the step
// results' (saveJobFrame) and the task's own errors; false for a save that fails or a scope the
// job does not know.

#include "network/protocol/network_job.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orb {

class AbstractTask;
class Chunk;
class Frame;
class FrameComponent;
class Workspace;

// The job of a request: the matching job for "MatchPhotos", the alignment job for
// "AlignCameras", the dense cloud job for "BuildDenseCloud" (and the DEM, orthomosaic and tiled
// model jobs), a whole-task job for any other name the task registry creates, null for a name
// nobody knows; for kRemoveLeftoversStep the removal of the target's leftovers whatever the task,
// and for a first request marked removeLeftovers that removal first, then the job. A request that
// holds its results for its step's next record gets a job that fails at once unless it is the
// matching job's, a frame task's or the camera import's (see the steps of several records below).
std::shared_ptr<NetworkJob> createNetworkJob(const std::shared_ptr<NetworkJobParams>& params,
                                             const std::string& networkBasePath);

// Installs createNetworkJob as every node's job factory.
void registerNetworkJobs();

// Why no node can hold the results of a record of the task `taskName` for the next record of its
// step (see the steps of several records below), "" when the nodes can: "Can't hold the results
// of <task> for the step's next record". And the same for the first record of `tasks` (a batch's,
// in order) before one that carries on its step, with " (task <name> carries on its step)"; a
// server refuses such a batch when it comes.
std::string holdRefusal(const std::string& taskName);
std::string stepRefusal(const std::vector<NetworkTask>& tasks);

// Runs a whole task on this node: the project opened, the task applied to its target, the
// target saved. Immediately before each save the node's word is asked (ensureHeld) and then the
// progress for a stop (checkAborted), so that a node told to abort while its task made its change
// (which a task never stops half made) saves nothing of it, whatever the task.
// Owns: the task. Threads: one thread. Fails: as the task, and `aborted` before a save.
class TaskJob : public NetworkJob {
  public:
    TaskJob(std::shared_ptr<AbstractTask> task, std::shared_ptr<NetworkJobParams> params,
            std::string networkBasePath);
    ~TaskJob() override;

    bool run(const ProgressCallback& progress) override;

  private:
    std::shared_ptr<AbstractTask> task_;
};

// A chunk task that a record of a step applied and held for the step's later records (see
// saveJobChunk).
struct HeldChunkTask {
    std::string name;
    ParamMap params;                  // as the record's request carried them
    std::vector<std::string> inputs;  // chunkInputStamps before it ran
};

// What every job does first, as one record: the project opened from the request's path.
struct JobProject {
    std::string networkBasePath;           // the node's network root folder, resolved
    std::string path;                      // the project file, absolute
    std::shared_ptr<Workspace> workspace;  // opened from it
    // The chunk tasks the step's earlier records held, applied again to the request's chunk.
    std::vector<HeldChunkTask> heldChunkTasks;
    // For a request that holds its results for a later record of its step: each frame of its
    // target with its components (Frame slot order) as the project has them, which saveJobFrame
    // tells the job's results from.
    std::vector<std::pair<std::shared_ptr<Frame>, std::vector<std::shared_ptr<FrameComponent>>>>
        projectComponents;
};

// Opens the request's project, with the results the earlier records of the request's step left
// for its target in place (see below). Fails: as the whole-task run above; disk_io_error "Can't
// read step results: <archive>".
JobProject openJobProject(const NetworkJobParams& params, const std::string& networkBasePath);

// Steps of several records (network/protocol/batch_scheduler.h). A request whose record holds
// its results for a later record of its step (StepShare::holdsResults) writes nothing into the
// project: saveJobFrame puts the components its job added to its frame or put in place of the
// frame's own (Build Texture's new UV-mapped model, new tie points) into the frame's step results
// folder, which no project names. A request that takes the step's results
// (StepShare::takesResults) finds them in its frames once openJobProject has opened the project,
// in-memory copies in place of the components they replace, so that each step of its job works
// on them; its saves write them into the project with the job's own results (the components they
// replace go with that save, as any save's replaced components go). So a step that fails or is
// aborted in a later record, or whose nodes are killed at any moment, leaves the project as it
// was before the step. The step results stay until the batch has ended, so that a later record
// run again (its node lost after its save) takes them up once more, and then go with the batch's
// leftovers (removeJobLeftovers). Only components held whole in memory are held: the tie points
// and the model, which the matching job and the whole task of a frame make; a request that asks
// any other job to hold its results fails before it runs ("Can't hold the results of <task> for
// the step's next record", createNetworkJob), the camera import excepted, whose record holds the
// task itself (saveJobChunk).
//
// The folder beside a frame's archive that holds the frame's step results, each step's in
// "<step token>/<slot name>/<slot name>.zip".
constexpr const char* kStepResultsFolderName = "step.tmp";
// A job's save of a frame of its target. With StepShare::holdsResults: each component of the
// frame that the job put in place of the project's (JobProject::projectComponents) or changed in
// memory is written into its step results folder, and the project is left as it is; otherwise
// Frame::save. Fails: false for a failed save; std::runtime_error "Can't hold <slot name> for
// the step's next record" for a component that is not held or removed, "Can't save step results:
// <archive>".
[[nodiscard]] bool saveJobFrame(const JobProject& project, const NetworkJobParams& request,
                                const std::shared_ptr<Frame>& frame);
// A job's save of a chunk after its task changed it (Chunk::save). With StepShare::holdsResults
// the project is left as it is and the task itself is held: a chunk's change is not one
// component but its cameras, sensors, references and products at once, so only a task that
// makes the same change again from the chunk as the project has it and the files it reads (the
// camera import, "ImportCameras") holds, by its name, its request's parameters and `read` (the
// chunkInputStamps of tasks/planned_outputs.h taken before it ran), in "chunk_tasks.json" of the
// chunk's step results folder (beside the chunk's archive, as a frame's). openJobProject of each
// later record of the step applies those tasks again to its chunk, in order, before it installs the
// frames' held components, and fails when a file they read has changed since ("Can't read step
// results: <file> changed since the step's first record read it"); so matching and triangulation
// work on the imported cameras, and the step's last save writes the import with them. Fails: false
// for a failed save; std::runtime_error "Can't hold a chunk's results for the step's next record"
// for any other task holding, "Can't save step results: <file> (<reason>)".
[[nodiscard]] bool saveJobChunk(const JobProject& project, const NetworkJobParams& request,
                                const std::shared_ptr<Chunk>& chunk,
                                const std::vector<std::string>& read);
// The request's chunk and frame. A chunk or frame that is not there fails with a
// std::runtime_error that says which and what there is: "Null chunk: the project has no chunk 3;
// it has 1 chunk", "Null chunk: the task names no chunk; give it chunks or frames", "Null frame:
// chunk 0 has no frame 5; it has 2 frames". A request for a chunk without a frame (a task given
// chunks, not frames) means the chunk's frame: its only one (null_frame when it has none); a
// chunk of several frames fails with std::runtime_error naming them, as a job of one frame
// cannot take them all.
std::shared_ptr<Chunk> jobChunk(const JobProject& project, const NetworkJobParams& params);
std::shared_ptr<Frame> jobFrame(const JobProject& project, const NetworkJobParams& params);

// Whether `name` may be the data folder of a job whose folders are called `base`: `base` itself
// or `base` + "." + decimal digits (the names makeUniqueDirectory gives).
bool isJobFolderName(const std::string& name, const std::string& base);
// Whether `name` is `prefix`, one or more decimal digits, then `suffix` ("points12.oc3").
bool isNumberedName(const std::string& name, const std::string& prefix, const std::string& suffix);
// Whether `name` is a file written under a temporary name that never reached its own ("*.tmp").
bool isTemporaryFileName(const std::string& name);

// Removes from the folder of the request's target (its frame's folder; for a request without a
// frame its chunk's folder and those of the chunk's frames) what distributed jobs left there:
// every job data folder of that level (job_*.h names them) that no component of the frame keeps
// its archive in, whole; and, in one that a component does keep (a job installs its product in
// its own folder), the job's files between steps only: its runs' folders (named by their run
// tokens) and what older versions kept beside the product. The step results of steps that did
// not end (kStepResultsFolderName) go too, all but those of the request's own step. A folder whose
// first step is still running (its ".initializing" marker locked) and anything reached through a
// symbolic link are left alone. Removals that fail are left for a later sweep. Returns the number
// of folders and files removed. Fails: as openJobProject, jobChunk and jobFrame.
std::size_t removeJobLeftovers(const JobProject& project, const NetworkJobParams& request);

// The data folder of a distributed job, inside `parent` (the folder of the frame or chunk
// archive), and its name in `name`. On a target's first request (no subtask) a new folder named
// after `base` is made, unique, so that two batches never share one; later requests name it in
// their "data_folder" parameter, which must be one of the job's own names (isJobFolderName) and
// lie inside `parent`: no request can make a job read, write or delete elsewhere. A first request
// also removes the folders of `base` whose first step died (see runInitialize): the retry of a
// killed first step makes a folder of its own, and nothing else would ever remove the old one.
// Fails: "Invalid data folder: <name>"; "Can't create <what> folder: <path>".
std::string jobDataFolder(const NetworkJobParams& request, const std::string& parent,
                          const std::string& base, const std::string& what, std::string& name);

// The run token of a distributed job: made on a target's first request and carried by every
// later one as kRunTokenKey. The run keeps its files in the folder named by its token inside its
// data folder, so that no run ever reads or writes another run's files, even when it is handed a
// folder name another run had before (a node that was cut off wakes up after its batch ended
// and a later batch was given the same name; an item handed out again after its folder went).
// A token has the form newRunToken gives (network/protocol/protocol_records.h).
constexpr const char* kRunTokenKey = "run_token";
// The run's own folder inside `dataFolder` and its token in `token`: on a target's first request
// a new token (or the one `token` already holds, for a job of several data folders), whose folder
// is made; on a later request the token of its parameters, which must have the form of one and
// name a folder that exists (it is never made then).
// Fails: "Invalid run token: <token>", "Stale data folder: <folder name>/<token>" (the folder is
// not this run's: nothing of the request is done), "Can't create run folder: <path>".
std::string jobRunFolder(const NetworkJobParams& request, const std::string& dataFolder,
                         std::string& token);
// For a later request whose step may find its run's folder gone, having done its work to its
// end already (a cleanup, or a last step that removes the folder, run again after its node was
// lost): the folder of the request's token inside `dataFolder` while it is there, else "" (the
// step has nothing left to do and must change nothing: the name may be another run's now).
// Fails: "Invalid run token: <token>".
std::string remainingRunFolder(const NetworkJobParams& request, const std::string& dataFolder);
// A run's cleanup: removes `dataFolder` whole while it holds the folder of the request's run
// token; otherwise the name belongs to another run now (this one's folder went already) and
// nothing is removed. Removals that fail are left for a later sweep.
void removeRunDataFolder(const NetworkJobParams& request, const std::string& dataFolder);

// Runs a job's "initialize"; when it fails (false or an exception, passed on) on the request that
// made `folder`, the folder goes again, so that the retries of a failing first step leave no
// folders behind. While it runs on the request that made the folder, the folder holds the file
// ".initializing", locked (flock) by this process and removed when the step succeeds: a folder
// whose marker is there but unlocked was left by a process that died in its first step.
bool runInitialize(bool madeFolder, const std::string& folder, const std::function<bool()>& body);

}  // namespace orb
