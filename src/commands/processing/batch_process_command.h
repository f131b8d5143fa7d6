#pragma once

// "Batch Process": runs the process-wide job list on the current document, locally or as one
// network batch.
//
// The list (SharedBatchList) lives as long as the program and is shared by every command; its
// lock keeps the interface thread (the editor, updateChunks after a chunk was removed) and the
// batch worker apart: a run takes a copy of the jobs under the lock when it starts and works on
// that copy, so a change of the list during the run never reaches the running batch.
//
// Saving during a run ("save_project"): the project is saved into its own file after each step
// that succeeded. Once a step has failed nothing more is saved in that run, so the file keeps
// the last state in which every step had succeeded, never the wreckage of a failed one; the
// document in memory keeps the later results for the user to look at. A project that has no
// file yet is first saved under the name the user chooses (Save As); cancelled, nothing runs.
//
// Aborting: a step that fails with `aborted` ends the run. It and every later step are counted
// as failed, the later ones are never started (a step that reports no progress would otherwise
// run to its end after the user said stop), nothing more is saved, and the command then shows
// "Aborted by user" as every aborted command does.
//
// The runner. A local run goes through the installed batch runner: the interface installs its
// batch progress dialog (pause, resume, abort, one row per job); headless, and while none is
// installed, runBatch runs it through the command runner (BatchList::runLocal) like any other
// job. Either way the run ends with the end line whose exit code is its outcome
// (BatchRunResult::succeeded, commands/framework/batch_list.h).
//
// Threads: the command and runBatch on the interface thread, the steps where the runner puts
// them. Fails: a failing step is counted and logged ("Error: Job <n> ...") and the run goes on; a
// failed save is logged and stops the saving; either makes the run's outcome a failure.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "commands/framework/batch_list.h"

namespace orb {

class SharedBatchList {
  public:
    // The process-wide list, made on first use.
    static std::shared_ptr<SharedBatchList> instance();

    // Hold while reading or changing `list` or `compressionLevel`.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
    BatchList list;            // the jobs and save_project
    int compressionLevel = 6;  // of the saves of a local run (ORZ archives), 0 to 9

    // Drops the chunk keys of "list" jobs that name no chunk of `workspace`.
    void updateChunks(const std::shared_ptr<Workspace>& workspace);

  private:
    std::mutex mutex_;
};

// Runs a copy of the list's jobs, taken under its lock, on `workspace` with the list's
// compression, headless through the command runner (BatchList::runLocal, which says how it
// fails): one count per job; `aborted` when a step failed with `aborted` and ended the run;
// `saved` when the project's file holds the document as the run left it (a saving run whose
// every step succeeded and was saved, at least one).
[[nodiscard]] BatchRunResult runBatch(const std::shared_ptr<Workspace>& workspace,
                                      SharedBatchList& shared);

// Runs a copy of the shared list's jobs on the document to its end (the runner takes the copy
// under the list's lock). Errors that escape the job loop are rethrown on the calling thread.
using BatchRunner = std::function<BatchRunResult(SharedBatchList& shared,
                                                 const std::shared_ptr<Workspace>& document)>;
// Installs the runner of local batch runs (empty: runBatch through the command runner); returns
// the one replaced. Serialised; the runner is called on the interface thread.
BatchRunner installBatchRunner(BatchRunner runner);

class CommandBatchProcess : public AbstractCommand {
  public:
    CommandBatchProcess();
    // Settings (kBatchSaveProject, kOrzCompression), the batch dialog, then each
    // job's loadSettings. Refuses an empty list ("No jobs created").
    bool configureDocument(const std::shared_ptr<Workspace>& document) override;
    // A saving run of a project that has no file yet asks for one first (the dialogs'
    // saveDocumentAs; a cancel runs nothing) and goes on with the document saved there; then
    // the installed batch runner. A run that saved to its end tells the interface the project
    // was saved. An aborted run throws `aborted` (the command's guard shows it) after the counts
    // are kept.
    bool runLocalDocument(const std::shared_ptr<Workspace>& document) override;
    // Refuses lists with jobs that run only locally ("Some jobs are not supported in network
    // mode: <titles>"), else the list's records.
    bool createDocumentTasks(std::vector<NetworkTask>& tasks,
                             const std::shared_ptr<Workspace>& document) override;

    const std::shared_ptr<SharedBatchList>& shared() const { return shared_; }
    // The counts of the last local run.
    const std::vector<BatchJobCount>& lastCounts() const { return counts_; }

  private:
    std::shared_ptr<SharedBatchList> shared_;
    std::vector<BatchJobCount> counts_;
};

}  // namespace orb
