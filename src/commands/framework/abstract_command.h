#pragma once

// The interface-side wrapper of a processing step. Every action that processes data (a menu or
// pane action, a batch job) builds a command around one or more embedded tasks
// (tasks/task.h) and calls executeChunk or executeDocument. From there one road runs: load the
// settings, configure (the dialog, through the dialog seam), choose the mode (local or network),
// then either run the task through the installed job runner or turn it into network task
// records and submit them. Errors on the road are shown through the dialog seam and give false;
// nothing throws out of the two entries.
//
// Seams. This library sits below the program, which owns the real progress dialog, the message
// boxes and the server connection; it installs them here at start-up (installCommandRunner,
// installCommandDialogs, installCommandNetwork). Without them a command runs headless: the job
// runs on the calling thread, every configuration is accepted, questions are answered "cancel"
// and there is no network, so every run is local.
//
// Frames: the frame set of a command holds positions (indices into the chunk's frame list);
// chunkFrames turns them into keys. Positions beyond the last frame are dropped; a selection
// that names frames but none of them exists runs on no frame (not on every frame).
//
// Threads: the entries, the dialogs and the submission run on the calling (interface) thread;
// processChunk/processDocument run where the runner puts them. Seams are process-wide;
// installing them is serialised. Fails: the entries return false after showing the error.

#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/model/entity_table.h"
#include "foundation/progress.h"
#include "foundation/variant.h"
#include "network/protocol/protocol_records.h"
#include "tasks/planned_outputs.h"
#include "tasks/task_params.h"

class QSettings;
class QString;

namespace orb {

class AbstractTask;
class Chunk;
class CommandProperty;
class Workspace;

// What a command works on.
enum CommandScope : int { NoScope = 0, ChunkCommand = 1, DocumentCommand = 2 };
// How a run goes.
enum CommandMode : int { CancelMode = 0, LocalMode = 1, NetworkMode = 2 };

using CommandJob = std::function<void(const ProgressCallback&)>;
// A job that says whether it did its work: false when it ran to its end without doing it (a
// publish that packaged nothing).
using CommandResultJob = std::function<bool(const ProgressCallback&)>;
// Runs a job to its end (the program's runner then prints its one end line, whose exit code is
// 1 for a job that threw or gave false) and rethrows its exception on the calling thread; gives
// the job's result.
using CommandRunner = std::function<bool(const CommandResultJob&)>;
// Installs the runner (empty: run on the calling thread); returns the one replaced.
CommandRunner installCommandRunner(CommandRunner runner);
// Runs `job` through the installed runner.
void runCommandJob(const CommandJob& job);
// Runs `job` through the installed runner; gives its result.
[[nodiscard]] bool runCommandResultJob(const CommandResultJob& job);

class AbstractCommand;

// The dialogs a command calls. Each real dialog plugs in here; tests script the answers.
class CommandDialogs {
  public:
    enum Answer : int { Yes, No, Cancel };
    virtual ~CommandDialogs();
    // The command's dialog before a run; false cancels. Headless: true.
    virtual bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk);
    virtual bool configureDocument(AbstractCommand& command,
                                   const std::shared_ptr<Workspace>& workspace);
    // A question with Yes, No (when `withNo`) and Cancel. Headless: Cancel.
    virtual Answer ask(const std::string& question, bool withNo);
    // An error or warning; headless: printed through the log.
    virtual void showError(const std::string& message);
    // A failure caught on a command's road (the guard of the entries, the reload after a network
    // batch). Base: showError with its text. The program shows it as every failure it catches: a
    // console line and the warning box whose text its kind chooses (app/error_display.h).
    virtual void showFailure(const std::exception& failure);
    // Whether the user chose to run this script (a batch job loaded from a file names it). The
    // window asks in its question box, naming the path, on the interface thread only. Headless:
    // false, so a loaded batch never runs a script nobody chose.
    virtual bool confirmScript(const std::string& path);
    // Save As of the open project `workspace`, for a run that needs the project on disk: the
    // user chooses the file and the project is saved there. Gives the document the interface
    // holds afterwards (saved under another name the project is reopened into a new document),
    // null after a cancel or a failed save. Headless, with nobody to ask: null after "Please
    // save project before processing".
    virtual std::shared_ptr<Workspace> saveDocumentAs(const std::shared_ptr<Workspace>& workspace);
    // The document was read back from its project after a network batch wrote it there: the
    // interface shows it as freshly loaded, unmodified. Headless: nothing.
    virtual void documentReloaded(const std::shared_ptr<Workspace>& workspace);
};
std::shared_ptr<CommandDialogs> installCommandDialogs(std::shared_ptr<CommandDialogs> dialogs);
CommandDialogs& commandDialogs();

// The connection to a processing server, as the program has it.
class CommandNetwork {
  public:
    virtual ~CommandNetwork();
    // Network processing is switched on (setting main/network/enable).
    virtual bool isEnabled() const = 0;
    virtual bool isConnected() const = 0;
    // The network root folder that task paths are written against (networkBasePath,
    // tasks/network_base_path.h; the setting main/network/root_path).
    virtual std::string networkBasePath() const = 0;
    // Submits the records as one batch on the project at `projectPath` and waits for its end.
    // False when it could not be created, the user disconnected or the connection was lost.
    virtual bool processBatch(const std::string& projectPath,
                              const std::vector<NetworkTask>& tasks) = 0;
};
// Installs the connection (null: none); returns the one replaced.
std::shared_ptr<CommandNetwork> installCommandNetwork(std::shared_ptr<CommandNetwork> network);

// Waits for the network processing of the document's project (the server's batch of its path)
// to end; false when the user cancelled or the server could not be reached. The program
// installs the network dialog's.
using ProjectNetworkWait = std::function<bool(const std::shared_ptr<Workspace>&)>;
// Installs the wait (empty: no server, the wait passes at once); returns the one replaced.
ProjectNetworkWait installProjectNetworkWait(ProjectNetworkWait wait);
// Readies `document` to read the project file at `path`, as opening and appending a project do:
// an XML project (".orx", any case), which a processing server may be writing, empties the
// document, binds it to the path (the server's batch is found by it) and waits for that batch
// through the installed wait; a refused wait empties the document again and gives false. Any
// other file (an ".orz" archive, which no batch writes) leaves the document as it is and asks
// no server. Threads: the interface thread (the wait is modal).
[[nodiscard]] bool awaitProjectProcessing(const std::shared_ptr<Workspace>& document,
                                          const std::string& path);

class AbstractCommand {
  public:
    AbstractCommand() = default;
    virtual ~AbstractCommand();
    AbstractCommand(const AbstractCommand&) = delete;
    AbstractCommand& operator=(const AbstractCommand&) = delete;

    // The CommandType (command_types.h). Base: 0.
    virtual int type() const { return 0; }
    // The CommandScope. Base: none.
    virtual int scope() const { return NoScope; }
    // The work on one chunk, on the runner's thread. Base: the task by its scope; "Null task"
    // without a task, "Not implemented" for a document task.
    virtual void processChunk(const std::shared_ptr<Chunk>& chunk,
                              const ProgressCallback& progress);
    virtual void processDocument(const std::shared_ptr<Workspace>& workspace,
                                 const ProgressCallback& progress);
    // Whether the chunk already holds what the job makes (batch target "unprocessed").
    // Base: false (no task says whether its product is up to date).
    virtual bool isProcessed(const std::shared_ptr<Chunk>& chunk) const;
    // Appends the network records; false when the command cannot run that way. Paths are
    // written relative to, and confined to, the network root (task_parameter_error otherwise).
    virtual bool createChunkTasks(std::vector<NetworkTask>& tasks,
                                  const std::vector<std::shared_ptr<Chunk>>& chunks);
    virtual bool createDocumentTasks(std::vector<NetworkTask>& tasks,
                                     const std::shared_ptr<Workspace>& workspace);
    virtual bool supportsNetwork(const std::shared_ptr<Workspace>& workspace) const;
    // Whether the command can work on the chunk (the document): the test its configuration makes
    // first, which refuses silently, and the one its menu entries are offered by, so that an
    // offered entry never does nothing. Base: a chunk (a document) is given.
    virtual bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const;
    virtual bool isApplicableToDocument(const std::shared_ptr<Workspace>& workspace) const;
    // Whether the user runs the script the command's "path" parameter names as a batch file
    // gave it, asked before a batch runs the job or sends its records (batch_list.h), on the
    // interface thread. Base: CommandDialogs::confirmScript with that path, every time; the Run
    // Script command asks only about a script the user did not choose and remembers a Yes.
    virtual bool confirmScript();
    // The files a run of the command over `chunks` (a batch job's chunks, those its network
    // records name, an "Entire workspace" run's) would write, chunk by chunk and frame by frame,
    // named as the run names them (tasks/planned_outputs.h). Base: those of task() and
    // followingTasks() on each chunk (a frame task on framesToProcess). Writes nothing; a chunk
    // whose names cannot be made is left to its own run.
    virtual std::vector<PlannedOutput> plannedOutputs(
        const std::vector<std::shared_ptr<Chunk>>& chunks);
    // The files such a run would read under its paths (an import's file), named as the run opens
    // them (AbstractTask::frameInputs): a batch takes them as used by this job, so a later job
    // may write them again (tasks/planned_outputs.h). Base: those of task() and
    // followingTasks(), as plannedOutputs takes them.
    virtual std::vector<std::string> plannedInputs(
        const std::vector<std::shared_ptr<Chunk>>& chunks);
    // The one check of every road before a run over `chunks` writes or sends anything: refuses
    // it when two of its files (plannedOutputs) are one file for two chunks, frames or cameras,
    // whatever the templates' text; files that all differ run, with "{chunklabel}" or without.
    // Fails: task_parameter_error naming the parameter and the two writers, "Invalid parameter
    // \"path\": the chunks \"b\" and \"_b\" both write \"/out/m_b.obj\"" (refuseSharedOutputs).
    void checkChunkOutputs(const std::vector<std::shared_ptr<Chunk>>& chunks);

    // The public entries: never throw; false after an error (shown) or a cancel.
    bool executeChunk(const std::shared_ptr<Chunk>& chunk);
    bool executeDocument(const std::shared_ptr<Workspace>& workspace);

    virtual void loadSettings(QSettings& settings);
    QString title() const;
    // The job name of batch files: the task's name, empty without a task.
    virtual std::string name() const;
    // The job's parameters, field by field (tasks/task_params.h): those of task() and of
    // followingTasks() in the order they run (a key two tasks share is one parameter), then the
    // command's own (visitOwnParams). It is the one description of what a job holds: parameters
    // writes it, setParameters reads it, and a batch file's reader takes the keys it accepts and
    // their kinds from it, so a job written to a file is read back as the same job.
    void visitParams(ParamVisitor& visitor);
    // The job's parameters into `params`: every task's that differ from its defaults, and the
    // command's own that hold a value; with a root, paths relative to it. Fails:
    // task_parameter_error for a path outside the root.
    void parameters(ParamMap& params, const PathRoot& root = {}) const;
    // Sets the job's parameters from `params` as its tasks check them; keys visitParams does not
    // name are ignored. An override notes what it must (a job no longer fresh) and calls this
    // one. Fails: task_parameter_error, the command unchanged.
    virtual void setParameters(const ParamMap& params, const PathRoot& root = {});
    // The check that the job holds what no run of it can do without, whatever the document:
    // the file it reads or writes, which every job that reads or writes one names "path": each
    // of its tasks' own (AbstractTask::checkNeededParams, which a network batch's server and
    // client make too), then the command's own fields alike. Batch Process makes it on every
    // road of a job (batchJobFault, batch_list.h). Fails: task_parameter_error "Invalid
    // parameter \"path\": missing" for a "path" that is empty or blank (Import Masks' methods
    // that read no file need none).
    virtual void checkNeededParams() const;
    virtual std::vector<CommandProperty*> properties();
    virtual void applyProperties();
    virtual AbstractTask* task() { return nullptr; }
    const AbstractTask* task() const { return const_cast<AbstractCommand*>(this)->task(); }
    // Further tasks run after task() on the same chunk (a matching then an alignment).
    virtual std::vector<AbstractTask*> followingTasks() { return {}; }
    virtual std::set<std::uint64_t> framePositions() const { return {}; }
    // The keys of the frames at framePositions that exist in the chunk.
    KeySet chunkFrames(const std::shared_ptr<Chunk>& chunk) const;
    // The keys a frame task runs on: every frame without a selection, the selected ones
    // otherwise (possibly none).
    KeySet framesToProcess(const std::shared_ptr<Chunk>& chunk) const;

    // Steps of the road.
    int selectMode(const std::shared_ptr<Workspace>& workspace);
    bool submitNetwork(const std::shared_ptr<Workspace>& workspace,
                       const std::vector<NetworkTask>& tasks);
    bool runChunk(const std::shared_ptr<Chunk>& chunk);
    bool runDocument(const std::shared_ptr<Workspace>& workspace);
    virtual bool configureChunk(const std::shared_ptr<Chunk>& chunk);
    virtual bool configureDocument(const std::shared_ptr<Workspace>& workspace);
    // The local run: the job through the runner. A command whose work runs on the interface
    // thread, or that prepares the document first, replaces it.
    virtual bool runLocalChunk(const std::shared_ptr<Chunk>& chunk);
    virtual bool runLocalDocument(const std::shared_ptr<Workspace>& workspace);

  protected:
    // The parameters a command keeps beside its tasks' (Load Project's "path": its task takes
    // none, so that no network record names a project to open), described as a task describes
    // its own: written whenever they hold a value (collectParams), read once every task has
    // taken the map. A read that fails must change nothing, as a single path read through
    // visitSinglePath (tasks/editing_tasks.h) does. Base: none.
    virtual void visitOwnParams(ParamVisitor& visitor);
};

// The workspace that owns the chunk; null when it is gone.
std::shared_ptr<Workspace> workspaceOf(const std::shared_ptr<Chunk>& chunk);

// Runs `action`; an exception is shown through the dialogs (showFailure; "Unexpected error" through
// showError for one of no standard type) and gives false.
bool runCommandGuarded(const std::function<bool()>& action);

}  // namespace orb
