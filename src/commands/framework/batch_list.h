#pragma once

// The batch job list and its file. Batch processing runs a list of commands one after another
// without dialogs, on chosen chunks of the project, locally or as one network batch. The list is
// saved to and loaded from a batch job file:
//
//   <batchjobs version="1.2.0" save_project="true">            save_project only when set
//     <job name="BuildDenseCloud" target="unprocessed" type="9">
//       <param name="downscale" value="4"/>                      the job's parameters that
//     </job>                                                     differ from their defaults,
//   </batchjobs>                                                 key order
//
// A job's parameters are those its command describes (AbstractCommand::visitParams: every task it
// runs, and what the command keeps beside them, as Load Project's "path"): the file is written
// from that description and read back into it, so every job is read back as the job written.
//
// "target" is "list", "all" or "unprocessed" (absent or other text: "all"). "type" is the command
// type (command_types.h): several classes share a job name, so the type keeps them apart on
// reload; files without it are read by job name. A class without a job name is written with its
// class name less "Command" ("BuildPoints") and read back only through its type.
//
// The file holds no chunk keys: a "list" job ("Selection") is read back naming no chunk. Keys are
// the project's own numbers, so a file taken to another project would name other chunks (every
// project has a chunk 0) and run there unasked; the chunks are chosen again instead. The loaded
// jobs whose selection names no chunk are said at load (logged; the batch dialog asks the user to
// choose them again, unchosenSelections); a run leaves out a job still without chunks and fails
// naming it, never counting it as done.
//
// A batch file is outside input. load() checks the whole file before it changes anything: the
// root, the version, every job (a known class, a type that agrees with the name, the file it
// reads or writes named: batchJobFault), every parameter as the job's tasks check it (a key the
// job does not describe, its number read whole, types, ranges, required keys, path syntax); the
// file's size, job count and parameter count are bounded. Any fault refuses the whole file, says
// why, naming the job and the parameter ("Job 34 (Run Script): Invalid parameter \"path\":
// missing"), and leaves the list as it was. A RunScript job read from a file runs only after the
// user confirmed its script (AbstractCommand::confirmScript, which asks
// CommandDialogs::confirmScript once per script): before a headless run or the network records,
// and otherwise when the job starts. For a network run every path is confined to the network
// root (createTasks).
//
// Numbers. A parameter's value is read whole, as the file writes it: an integer as decimal
// digits after an optional '-', a decimal value as a finite number of the classic locale's
// general form ("0.25", "-1e-06"), a list as such fields joined by ";" ("1;3"). Each field must
// lie in its parameter's range: a 32-bit integer's, a count's (unsigned 64 bits) or a key's
// (unsigned 32 bits), a float's (a float field takes the float its text rounds to, so that every
// float written comes back), narrowed to the range the job's tasks allow; a float field's bounds
// are rounded to floats alike, so "1e-6" is inside a range from 1e-6 (tasks/task_params.h,
// floatParamAccepts). Anything else
// ("nan", "inf", "2147483648" for a 32-bit integer, "-1" for a count or a key, "4abc", " 4",
// "0x10", "8,5") refuses the file, quoting the text: "Job 2 (Export DEM): Invalid parameter
// \"nodata_value\": \"nan\" is not a finite number". A NoData of NaN is refused so too, as
// Export DEM's parameters take only a finite NoData (a script's too): it is never read as 0,
// which would lose every cell of that height.
//
// A local run. Every local run of a batch, behind its progress dialog or headless, runs and
// counts its steps the same way (runBatchStep, saveBatchProject) and ends with the one end line
// (foundation/job_log.h) whose exit code is its outcome (BatchRunResult::succeeded): 0 only when
// every step of every job succeeded and every save it was asked for was made; 1 when a step
// failed, was stopped or never started, a save failed, a chunk job had no chunk to work on
// (batchNoChunkFailure: it did nothing, which is never done), or a job was refused for files
// that would fall onto each other. A failed step never stops the run; after a step stopped by
// `aborted` no further step starts.
//
// Files apart. A chunk job two of whose files would be one file (batchOutputFailure: its output
// templates expanded for every chunk, frame and camera it would write name one file twice, as
// an export of "model.obj" on two chunks, or Undistort Photos' "{filename}.{fileext}" on two
// chunks of the same photos; AbstractCommand::checkChunkOutputs) never runs a step, so no file
// is written over another; one whose names all differ runs, whether its templates hold
// "{chunklabel}" or not. The batch is judged as a whole too (BatchOutputCheck): a job that
// would write a file an earlier job of the batch writes for another chunk, frame or camera, or
// for the same chunk by another export, is refused as well, naming both jobs ("Job 3 (Export
// Model): Invalid parameter \"path\": chunk \"north\" in Job 1 (Export Model) and chunk
// \"south\" in Job 3 (Export Model) both write \"/out/model.obj\""); the same export of the
// same chunk written again (after a rebuild) runs, and so does a file written again after a job
// between them read it (an export, its import into another chunk, the next export to it:
// tasks/planned_outputs.h). Before the first step every job is checked against the chunks it
// would work on then and the jobs before it (noteRefusedJobs): one refused refuses the whole
// batch, no job starts, each refused job's line is logged ("Error: Job 2 (Export Model): Invalid
// parameter \"path\": ...") and the run ends with exit code 1, as a loaded script nobody
// confirmed refuses the batch before it starts. Since an earlier job can add chunks (Duplicate
// Chunk), each job is checked again when it starts (noteRefused), against what the jobs before
// it in this run planned when they started: refused then, it fails doing nothing, and the run
// goes on as after a failed step (nothing more is saved). A network batch is refused by the same
// check of the whole batch before any record is sent (createTasks), and the batch editor refuses
// a job whose own files fall onto each other when it is added or edited.
//
// Threads: the interface thread; the list is not locked. Fails: as each function says.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "foundation/progress.h"

namespace orb {

// Which chunks a job works on.
enum BatchTarget : int { TargetList = 0, TargetAll = 1, TargetUnprocessed = 2 };

struct BatchJob;

// The line a batch prints for one of its steps that failed, naming the job, its step and the
// chunk: "Error: Job 2 (Build Mesh) on chunk \"Chunk 1\": <why>" (`index` counts from 0; a
// document job, null `chunk`, names no chunk; a job whose type has no title names its type).
std::string batchStepFailure(const BatchJob& job, std::size_t index,
                             const std::shared_ptr<Chunk>& chunk, const std::string& why);
// "Job 2 (Build Mesh)": job `index` (from 0) as the batch's lines name it.
std::string batchJobName(const BatchJob& job, std::size_t index);
// Why chunk job `job` of a run has nothing to work on when its chunks (chunksOf, in `workspace`)
// are `targets`: "No chunk to work on: " and whether its selection names no chunk, names none of
// the document, or the document has none. Empty when it has a chunk, when it is a document job,
// and for an "unprocessed" job whose document's chunks all hold its product already (nothing is
// left to do, which is no failure).
std::string batchNoChunkFailure(const BatchJob& job, const std::shared_ptr<Workspace>& workspace,
                                const std::vector<std::shared_ptr<Chunk>>& targets);

// Why job `job` could not be read back from a batch file, or could not run whatever the document
// (no chunk is read): a fresh job of its type refuses its parameters as a file holds them
// (AbstractCommand::parameters, setParameters), or the file it reads or writes is not named
// (AbstractCommand::checkNeededParams): "Invalid parameter \"path\": missing". Empty when it
// could. The job editor refuses such a job on OK, save() refuses to write it and load() to read it.
std::string batchJobFault(const BatchJob& job);

// Why chunk job `job` may not run on `targets`: two of its files there would be one file
// (AbstractCommand::checkChunkOutputs). Empty when it may: a document job, a job on no chunk, a
// job whose files all differ.
std::string batchOutputFailure(const BatchJob& job,
                               const std::vector<std::shared_ptr<Chunk>>& targets);

// The files of the jobs of one run of a batch, taken job after job in the order they run
// (tasks/planned_outputs.h, OutputLedger): each job's against its own and those of the jobs
// taken before it. Threads: one thread at a time.
class BatchOutputCheck {
  public:
    // Why chunk job `job` (job `index` from 0) may not run on `targets` after the jobs taken so
    // far: two of its files would be one file, or one of them a file an earlier job writes for
    // another chunk, frame or camera, or for the same chunk by another task, with no job between
    // that reads it; the text names the parameter and both writers (the jobs, where they
    // differ). Empty when it may, and then the files it reads and writes are taken. A document
    // job and a job on no chunk take nothing. A job whose files cannot be named is refused with
    // that failure.
    std::string take(const BatchJob& job, std::size_t index,
                     const std::vector<std::shared_ptr<Chunk>>& targets);

  private:
    OutputLedger ledger_;
};

struct BatchJob {
    std::shared_ptr<AbstractCommand> command;  // holds the job's parameters
    int target = TargetAll;                    // a BatchTarget
    std::set<std::int32_t> chunkKeys;          // the chunks of TargetList
    bool fromFile = false;  // read from a batch file: a script it names needs confirming
};

// One job's steps in a run: the chunks (or the document) it ran on, those that failed.
struct BatchJobCount {
    std::size_t done = 0;
    std::size_t failed = 0;
    std::size_t total = 0;
    bool noChunk = false;  // a chunk job that had no chunk to work on: it failed, doing nothing
    std::string refused;   // why the job was refused before its steps (batchOutputFailure): it
                           // failed, doing nothing; empty when it was not
};

// What one local run of a batch did.
struct BatchRunResult {
    std::vector<BatchJobCount> counts;  // one per job of the list the run started with
    bool aborted = false;               // a step was stopped by `aborted`: the user stopped it
    bool saved = false;                 // the project's file holds the document as left
    bool saveFailed = false;            // a save the run was asked for failed
    // The run's outcome, the exit code of its end line (0 when true): every step of every job
    // succeeded, no chunk job lacked chunks or was refused, and no save failed.
    [[nodiscard]] bool succeeded() const;
};

// The run's check of chunk job `job` (job `index` from 0) before its steps, for every local run:
// when it has no chunk to work on (batchNoChunkFailure), logs its failure line (batchStepFailure),
// sets `count.noChunk` and returns why; empty, nothing done, otherwise.
std::string noteNoChunk(const BatchJob& job, std::size_t index,
                        const std::shared_ptr<Workspace>& workspace,
                        const std::vector<std::shared_ptr<Chunk>>& targets, BatchJobCount& count);
// The run's check of chunk job `job` (job `index` from 0) before its steps, for every local run:
// when its files over `targets` would fall onto each other's or onto those of the jobs `check`
// took before it (BatchOutputCheck::take), logs its failure line (batchStepFailure), sets
// `count.refused` and returns why; empty, its files taken into `check`, otherwise.
std::string noteRefused(const BatchJob& job, std::size_t index,
                        const std::vector<std::shared_ptr<Chunk>>& targets, BatchJobCount& count,
                        BatchOutputCheck& check);
// How one step of a batch ended.
enum class BatchStepEnd { Done, Failed, Aborted };
// One step of job `index` (counted from 0) of a run: the job's command on `chunk`, or once on
// `workspace` for a document job (null `chunk`). Fails: never by a std::exception; a failure is
// logged (batchStepFailure) and gives Failed, or Aborted when it was `aborted`.
BatchStepEnd runBatchStep(const BatchJob& job, std::size_t index,
                          const std::shared_ptr<Workspace>& workspace,
                          const std::shared_ptr<Chunk>& chunk, const ProgressCallback& progress);
// Saves the project into its own file (Workspace::path) after a step, at `compressionLevel`
// (0 to 9). Fails: false, with "Error: <why>" logged and `why` (may be null) set.
[[nodiscard]] bool saveBatchProject(const std::shared_ptr<Workspace>& workspace,
                                    int compressionLevel, const ProgressCallback& progress,
                                    std::string* why = nullptr);

class BatchList {
  public:
    static constexpr const char* kVersion = "1.2.0";
    // Bounds of a batch file: far beyond any list a user edits, small enough to read at once.
    static constexpr std::uint64_t kMaxFileBytes = 4u << 20;
    static constexpr std::size_t kMaxJobs = 1000;
    static constexpr std::size_t kMaxParamsPerJob = 256;
    // The compression of a local run's saves (ORZ archives) when the caller gives none.
    static constexpr int kDefaultCompression = 6;

    std::vector<BatchJob> entries;  // in the order the jobs run
    bool save_project = false;      // save the project after the batch

    // Writes the file (temporary name, then renamed). Every job is written, or none: a job
    // whose command has no class name of the table, or that load() would refuse
    // (batchJobFault: "Job 3 (Run Script): Invalid parameter \"path\": missing"), refuses the
    // save. Fails: false with `error` set; an earlier file stays.
    [[nodiscard]] bool save(const std::string& path, std::string* error = nullptr) const;
    // Reads the file and, only when all of it is sound, replaces the entries and save_project.
    // Loaded "list" jobs name no chunk until chunks are chosen again; those of chunk jobs are
    // named in a warning line of the log. Fails: false with `error`
    // ("Incompatible version" for a version other than 1.2.0; a fault of a job names it, "Job 3
    // (Build Mesh): ...", see "Numbers" above), the list unchanged.
    [[nodiscard]] bool load(const std::string& path, std::string* error = nullptr);

    // The chunks a job works on, in document order: all, the unprocessed ones
    // (AbstractCommand::isProcessed false) or the listed ones.
    static std::vector<std::shared_ptr<Chunk>> chunksOf(
        const BatchJob& job, const std::shared_ptr<Workspace>& workspace);
    // The run's check before its first step, for every local run: noteRefused for each chunk job
    // over the chunks it would work on now (chunksOf; a job whose chunks cannot be read is left
    // to its own start) and the jobs before it, into `counts` (one per job). True when a job was
    // refused: the run then starts no step.
    [[nodiscard]] bool noteRefusedJobs(const std::shared_ptr<Workspace>& workspace,
                                       std::vector<BatchJobCount>& counts) const;
    // The chunk jobs (positions from 0, in order) applied to a selection ("list") that names no
    // chunk of `workspace` (may be null: none): those of a loaded file until their chunks are
    // chosen again. Reads no chunk from disk.
    std::vector<std::size_t> unchosenSelections(const std::shared_ptr<Workspace>& workspace) const;
    // Appends the network records of every job, paths confined to networkBasePath(). A loaded
    // RunScript job needs the user's confirmation first; an "unprocessed" job with nothing left
    // gives no record. Fails: false at the first job that cannot give records
    // (task_parameter_error included), has no chunk to work on ("Job 1 (Build DEM): No chunk
    // to work on: ...", batchNoChunkFailure) or would write two chunks, or a chunk and one of an
    // earlier job, onto the same files ("Job 1 (Export Model): Invalid parameter \"path\": ...",
    // BatchOutputCheck); `tasks` is then unchanged.
    [[nodiscard]] bool createTasks(std::vector<NetworkTask>& tasks,
                                   const std::shared_ptr<Workspace>& workspace,
                                   std::string* error = nullptr) const;
    // Runs every job headless (no dialogs) as one job of the command runner (runCommandJob):
    // the program's runner shows the progress and ends with the end line, whose exit code is
    // the run's outcome (see "A local run" above). Document jobs run once, chunk jobs on each
    // chunk chosen when the job starts (chunksOf). With save_project and a document that has a
    // file, the project is saved into it after each step while every step so far succeeded, so
    // the file never holds a failed step's wreckage. Fails: a loaded RunScript job whose script
    // the user did not confirm throws std::runtime_error "Script not confirmed: <path>" before
    // anything of the batch runs; an error that escapes the runner (none of a step's) passes.
    // A chunk job that finds no chunk fails the run as a failed step does, its line logged; a
    // job refused for its files refuses the batch or fails, as "Files apart" says.
    [[nodiscard]] BatchRunResult runLocal(const std::shared_ptr<Workspace>& workspace,
                                          int compressionLevel = kDefaultCompression) const;

  private:
    bool confirmScripts(std::string* error) const;
    // The steps of runLocal on the runner's progress, each job in its share of it.
    BatchRunResult runSteps(const std::shared_ptr<Workspace>& workspace, int compressionLevel,
                            const ProgressCallback& progress) const;
};

}  // namespace orb
