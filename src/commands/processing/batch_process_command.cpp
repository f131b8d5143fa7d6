/*
 * Prepares the shared job list, then runs it on a document or turns it into network records.
 * configureDocument moves the stored settings into the list and back around the dialog;
 * runLocalDocument then settles which document is processed and hands the list to the installed
 * runner, or to runBatch when there is none. One mutex guards the list and another the runner
 * slot, and a local run holds neither while runBatch works through the jobs, so a job may itself
 * change the list.
 */
#include "commands/processing/batch_process_command.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <set>

#include "commands/framework/command_types.h"
#include "commands/processing/processing_settings.h"
#include "document/model/chunk.h"
#include "foundation/exceptions.h"
#include "gui/models/scene.h"
#include "project/loading/workspace.h"

namespace orb {

// The mutex gives two simultaneous first callers the same list. The static pointer keeps its own
// reference, so the list survives when no command holds it.
std::shared_ptr<SharedBatchList> SharedBatchList::instance() {
    static std::mutex made;
    static std::shared_ptr<SharedBatchList> list;
    const std::lock_guard<std::mutex> lock(made);
    if (!list) {
        list = std::make_shared<SharedBatchList>();
    }
    return list;
}

// Takes the list's lock itself, so the caller must not hold it: the mutex is not recursive. A null
// workspace empties the keys of every job. Jobs left without keys stay in the list.
void SharedBatchList::updateChunks(const std::shared_ptr<Workspace>& workspace) {
    const auto held = lock();
    for (BatchJob& job : list.entries) {
        std::set<std::int32_t> kept;
        if (workspace) {
            for (std::int32_t key : job.chunkKeys) {
                // A key is present when its index lies below the chunk count: among three chunks,
                // index 2 is kept and index 3 is dropped.
                if (workspace->chunkIndex(key) < workspace->chunkCount()) {
                    kept.insert(key);
                }
            }
        }
        job.chunkKeys = std::move(kept);
    }
}

namespace {

struct BatchRunnerSeam {
    std::mutex mutex;
    BatchRunner runner;
};

BatchRunnerSeam& batchRunnerSeam() {
    static BatchRunnerSeam seam;
    return seam;
}

}  // namespace

BatchRunner installBatchRunner(BatchRunner runner) {
    const std::lock_guard<std::mutex> lock(batchRunnerSeam().mutex);
    // After the swap the parameter holds the former runner, which the caller can install again
    // later.
    std::swap(batchRunnerSeam().runner, runner);
    return runner;
}

BatchRunResult runBatch(const std::shared_ptr<Workspace>& workspace, SharedBatchList& shared) {
    BatchList jobs;
    int compression = BatchList::kDefaultCompression;
    {
        // The lock ends with this block, before runLocal: a step that calls updateChunks during
        // the run would otherwise wait forever for its own thread or for the run to end.
        const auto held = shared.lock();
        jobs = shared.list;
        compression = shared.compressionLevel;
    }
    return jobs.runLocal(workspace, compression);
}

CommandBatchProcess::CommandBatchProcess() : shared_(SharedBatchList::instance()) {}

bool CommandBatchProcess::configureDocument(const std::shared_ptr<Workspace>& document) {
    if (!document) {
        return false;
    }
    QSettings settings;
    {
        const auto held = shared_->lock();
        shared_->list.save_project = setting::kBatchSaveProject.value(settings);
        // Stored values outside the range are pulled to its nearer end: 12 becomes 9 and -3
        // becomes 0.
        shared_->compressionLevel = std::clamp(setting::kOrzCompression.value(settings), 0, 9);
    }
    // The lock is free while the base class configures, and a refusal leaves the stored save
    // switch as it was.
    if (!AbstractCommand::configureDocument(document)) {
        return false;
    }
    const auto held = shared_->lock();
    for (BatchJob& job : shared_->list.entries) {
        job.command->loadSettings(settings);
    }
    // Written back before the check for an empty list, so a changed switch is remembered even when
    // the run is refused.
    setting::kBatchSaveProject.setValue(settings, shared_->list.save_project);
    if (shared_->list.entries.empty()) {
        commandDialogs().showError(
            QCoreApplication::translate("BatchProcessDialog", "No jobs created").toStdString());
        return false;
    }
    return true;
}

bool CommandBatchProcess::runLocalDocument(const std::shared_ptr<Workspace>& given) {
    bool saving = false;
    {
        const auto held = shared_->lock();
        saving = shared_->list.save_project;
    }
    // From here on the local pointer counts, not the argument: Save As may hand back another
    // workspace, and the run and the window's notice must both refer to that one.
    std::shared_ptr<Workspace> document = given;
    if (saving && document->path().empty()) {
        // The steps are saved into the project's own file, so it needs one before the first.
        document = commandDialogs().saveDocumentAs(document);
        if (!document) {
            return false;
        }
        if (document->path().empty()) {  // saved nowhere after all: nothing to save into
            commandDialogs().showError(
                QCoreApplication::translate("Errors", "Please save project before processing")
                    .toStdString());
            return false;
        }
    }
    BatchRunner runner;
    {
        // Copied under the lock but called after it is released, so installing another runner
        // during a run neither blocks nor replaces the one at work.
        const std::lock_guard<std::mutex> lock(batchRunnerSeam().mutex);
        runner = batchRunnerSeam().runner;
    }
    const BatchRunResult result =
        runner ? runner(*shared_, document) : runBatch(document, *shared_);
    counts_ = result.counts;
    if (result.saved) {
        // The saves ran off the interface thread: tell the window its document is on disk.
        Scene* scene = Scene::instance();
        // There may be no scene, or it may show another workspace, whose saved state this run says
        // nothing about.
        if (scene != nullptr && scene->workspace() == document) {
            scene->notifyWorkspaceSaved();
        }
    }
    if (result.aborted) {
        throw aborted();
    }
    return true;
}

bool CommandBatchProcess::createDocumentTasks(std::vector<NetworkTask>& tasks,
                                              const std::shared_ptr<Workspace>& document) {
    // Held to the end, so the jobs checked for network support are the very ones turned into
    // records.
    const auto held = shared_->lock();
    // A set names each type once, however many jobs share it. One such type refuses the whole list
    // before any record is added.
    std::set<int> localOnly;
    for (const BatchJob& job : shared_->list.entries) {
        if (!job.command->supportsNetwork(document)) {
            localOnly.insert(job.command->type());
        }
    }
    if (localOnly.empty()) {
        std::string error;
        if (!shared_->list.createTasks(tasks, document, &error)) {
            commandDialogs().showError(error);
            return false;
        }
        return true;
    }
    QStringList titles;
    for (int type : localOnly) {
        titles.push_back(commandTypeTitle(type));
    }
    // The set is ordered by type number; sorting puts the titles the user reads in text order.
    titles.sort();
    commandDialogs().showError(
        (QCoreApplication::translate("Errors", "Some jobs are not supported in network mode") +
         ": " + titles.join(", "))
            .toStdString());
    return false;
}

}  // namespace orb
