/*
 * Runs a copied batch list on a thread of its own while a modal dialog shows its progress.
 * runBatchWithProgress ties the parts together: the worker goes through jobs and steps and reports
 * by signals queued to the dialog, and the dialog sends pause, resume and abort back by direct
 * calls that set flags under a mutex. The worker looks at those flags when a step reports
 * progress, and at the abort flag between steps too. The end of the run stops the thread, which
 * puts the dialog in its finished state; counts and exceptions are read after the thread has been
 * joined.
 */
#include "dialogs/processing/batch_progress.h"

#include <QCoreApplication>

#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimerEvent>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "dialogs/progress/progress_dialog.h"
#include "dialogs/progress/small_widgets.h"
#include "foundation/job_log.h"
#include "project/loading/workspace.h"

namespace orb {

// --- Worker ---

BatchProgressWorker::BatchProgressWorker(BatchList jobs, std::shared_ptr<Workspace> document,
                                         int compressionLevel, ExceptionHolder* holder)
    : jobs_(std::move(jobs)),
      document_(std::move(document)),
      compressionLevel_(compressionLevel),
      holder_(holder) {}

// Signals the dialog only when the whole percent changes: 41.2 followed by 41.9 sends nothing,
// 42.0 does. The pause and abort checks are made on every call, whatever the percent. They come in
// this order so that an abort during a pause first ends the wait and then throws.
void BatchProgressWorker::Progress::setProgress(double percent) const {
    if (std::trunc(percent) != std::trunc(worker_.lastProgress_)) {
        worker_.lastProgress_ = percent;
        Q_EMIT worker_.progressChanged(percent);
    }
    worker_.waitWhilePaused();
    checkAborted();
}

void BatchProgressWorker::Progress::setSubrange(double from, double to) const {
    Q_EMIT worker_.subrangeChanged(from, to);
}

void BatchProgressWorker::Progress::setStatus(const char* text) const {
    Q_EMIT worker_.statusChanged(QString::fromUtf8(text ? text : ""));
}

void BatchProgressWorker::Progress::checkAborted() const {
    if (worker_.abortRequested_) {
        throw aborted();
    }
}

// Blocks the worker thread while a pause is requested; an abort overrides the pause, so a paused
// batch can be stopped. wait() releases the mutex, which lets the interface thread set the flags
// meanwhile, and its predicate covers spurious wake-ups. Both signals are sent with the mutex
// held, which is harmless as long as their connections are queued to the dialog's thread.
void BatchProgressWorker::waitWhilePaused() {
    std::unique_lock<std::mutex> lock(gateMutex_);
    if (!pauseRequested_ || abortRequested_) {
        return;
    }
    Q_EMIT paused();
    gate_.wait(lock, [this] { return !pauseRequested_ || abortRequested_; });
    Q_EMIT resumed();
}

void BatchProgressWorker::pause() {
    const std::lock_guard<std::mutex> lock(gateMutex_);
    pauseRequested_ = true;
}

void BatchProgressWorker::resume() {
    {
        // The flag changes under the mutex, so the waiting thread cannot miss it between testing
        // its predicate and going to sleep. abort() follows the same pattern; pause() has nobody
        // to wake.
        const std::lock_guard<std::mutex> lock(gateMutex_);
        pauseRequested_ = false;
    }
    gate_.notify_all();
}

void BatchProgressWorker::abort() {
    {
        const std::lock_guard<std::mutex> lock(gateMutex_);
        abortRequested_ = true;
    }
    gate_.notify_all();
}

void BatchProgressWorker::runJobs() {
    const Progress progress(*this);
    // Saving needs a project that already has a file; one without a path is not saved. Once false,
    // `saving` is not set back to true, so one failed, refused or aborted step ends the saving for
    // the rest of the run.
    bool saving = jobs_.save_project && document_ && !document_->path().empty();
    run_.counts.assign(jobs_.entries.size(), {});
    const auto showRefusal = [&](std::size_t j) {
        if (const std::string& why = run_.counts[j].refused; !why.empty()) {
            Q_EMIT jobRefused(static_cast<int>(j),
                              QString::fromStdString(batchJobName(jobs_.entries[j], j)),
                              QString::fromStdString(why));
        }
    };
    // This check covers the whole list before the first step. If it finds a job to refuse, each
    // refused job is reported and the run ends with no step started.
    if (jobs_.noteRefusedJobs(document_, run_.counts)) {
        for (std::size_t j = 0; j < jobs_.entries.size(); ++j) {
            showRefusal(j);  // and no job starts
        }
        return;
    }
    BatchOutputCheck check;  // what the jobs of this run planned when they started
    for (std::size_t j = 0; j < jobs_.entries.size(); ++j) {
        const BatchJob& job = jobs_.entries[j];
        BatchJobCount& count = run_.counts[j];
        const bool document = job.command->scope() == DocumentCommand;
        std::vector<std::shared_ptr<Chunk>> targets;
        if (!document) {
            targets = jobs_.chunksOf(job, document_);
        }
        // A document job counts as one step and gets a null chunk below; other jobs take one step
        // per target chunk. With no targets the total is 0 and the step loop makes no pass.
        count.total = document ? 1 : targets.size();
        const int job32 = static_cast<int>(j);
        const auto report = [&] {
            Q_EMIT jobUpdated(job32, static_cast<int>(count.done + count.failed),
                              static_cast<int>(count.failed), static_cast<int>(count.total));
        };
        // Sent before the checks below, because the row's icon follows the latest signal: totals
        // of 0 of 0 would show a tick, which the no-chunk or refused mark must then replace.
        Q_EMIT jobUpdated(job32, 0, 0, static_cast<int>(count.total));
        if (!abortRequested_) {
            if (const std::string why = noteNoChunk(job, j, document_, targets, count);
                !why.empty()) {
                saving = false;  // as after a failed step
                Q_EMIT jobFoundNoChunk(job32, QString::fromStdString(batchJobName(job, j)),
                                       QString::fromStdString(why));
            }
            if (!noteRefused(job, j, targets, count, check).empty()) {
                showRefusal(j);
                saving = false;
                continue;  // no step of it starts
            }
        }
        for (std::size_t i = 0; i < count.total; ++i) {
            // After an abort the loops still go on, so that each remaining step is counted as
            // failed and the rows add up. If a job of 4 chunks is stopped in its second step, it
            // ends as 4/4 processed with 3 failed.
            if (abortRequested_) {
                // Not started: the user stopped the batch.
                run_.aborted = true;
                ++count.failed;
                saving = false;
                report();
                continue;
            }
            progress.setSubrange(0, 100);
            const BatchStepEnd end =
                runBatchStep(job, j, document_, document ? nullptr : targets[i], progress);
            if (end == BatchStepEnd::Done) {
                ++count.done;
            } else {
                run_.aborted = run_.aborted || end == BatchStepEnd::Aborted;
                ++count.failed;
                saving = false;  // the file keeps the last state in which every step succeeded
            }
            report();
            if (saving) {
                std::string why;
                // The result becomes the new value of `saving`, so after a failed save no other is
                // tried and the failure is reported once.
                saving = saveBatchProject(document_, compressionLevel_, ProgressCallback(), &why);
                run_.saved = saving;
                if (!saving) {
                    run_.saveFailed = true;
                    Q_EMIT saveFailed(QString::fromStdString(why));
                }
            }
        }
    }
    // True only if a save was made and nothing went wrong later. If step 1 succeeds and is saved
    // but step 2 fails, `saving` is false by now and the result is false as well.
    run_.saved = run_.saved && saving;
}

void BatchProgressWorker::run() {
    run_ = BatchRunResult();
    ended_ = false;
    const auto start = std::chrono::steady_clock::now();
    // No exception may leave this function, as it runs as a slot in the worker thread. The holder
    // carries it to runBatchWithProgress, which throws it again in the caller's thread, and ended_
    // then stays false.
    try {
        runJobs();
        ended_ = true;
    } catch (const std::exception& e) {
        if (holder_) {
            holder_->capture(e);
        }
    } catch (...) {
        if (holder_) {
            holder_->captureUnknown();
        }
    }
    const double seconds = std::max(
        0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    logProcessingFinished(seconds, result());
    // Sent after a caught exception too: this signal makes the thread quit, and without it the
    // dialog would not reach its finished state.
    Q_EMIT finished();
}

// --- Dialog ---

BatchProgressDialog::BatchProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("BatchProgressDialog");
    setWindowTitle(tr("Processing in progress..."));
    resize(357, 330);
    auto* layout = new QVBoxLayout(this);
    treeJobs_ = new QTreeWidget(this);
    treeJobs_->setObjectName("treeJobs");
    treeJobs_->setHeaderLabels({tr("Job"), tr("Processed"), tr("Failed")});
    treeJobs_->setRootIsDecorated(false);
    labelStatus_ = new QLabel(this);
    labelStatus_->setObjectName("labelStatus");
    progressPartial_ = new QProgressBar(this);
    progressPartial_->setObjectName("progressPartial");
    progressPartial_->setRange(0, 100);
    progressPartial_->setTextVisible(false);
    labelTime_ = new QLabel(this);
    labelTime_->setObjectName("labelTime");
    progressOverall_ = new QProgressBar(this);
    progressOverall_->setObjectName("progressOverall");
    progressOverall_->setRange(0, 100);
    progressOverall_->setTextVisible(false);
    layout->addWidget(treeJobs_);
    layout->addWidget(labelStatus_);
    layout->addWidget(progressPartial_);
    layout->addWidget(labelTime_);
    layout->addStretch(1);
    layout->addWidget(new QLabel(tr("Overall progress:"), this));
    layout->addWidget(progressOverall_);
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName("buttonBox");
    buttons->setCenterButtons(true);
    closeButton_ = buttons->button(QDialogButtonBox::Cancel);
    minimizeButton_ = buttons->addButton(tr("Minimize"), QDialogButtonBox::ActionRole);
    minimizeButton_->setObjectName("buttonMinimize");
    pauseButton_ = buttons->addButton(tr("Pause"), QDialogButtonBox::ActionRole);
    pauseButton_->setObjectName("buttonPause");
    withoutDefaultButton(buttons);  // Return neither minimises nor pauses
    layout->addWidget(buttons);
    // Cancel goes through reject(), as do the Escape key and the window's close button, so each of
    // them asks before it stops the batch.
    connect(closeButton_, &QPushButton::clicked, this, &BatchProgressDialog::reject);
    connect(pauseButton_, &QPushButton::clicked, this, &BatchProgressDialog::onPauseClicked);
    connect(minimizeButton_, &QPushButton::clicked, this, [this] {
        if (QWidget* p = parentWidget()) {
            p->showMinimized();
        }
    });
    // The clock must run before the first refresh(), which reads it. The timer then refreshes once
    // a second, so the elapsed time moves on even while a step reports nothing.
    elapsed_.start();
    refresh();
    startTimer(1000);
}

// Adds one row per job in list order, also for a job without a command, because the worker's
// signals address the rows by the job's index.
void BatchProgressDialog::setJobs(const BatchList& list) {
    treeJobs_->clear();
    for (const BatchJob& job : list.entries) {
        auto* item = new QTreeWidgetItem(treeJobs_);
        item->setText(0, job.command ? job.command->title() : QString());
        item->setIcon(0, QIcon(":/images/icon16_empty.png"));
    }
}

// Cuts off fractions and treats negative values as zero: 3725.9 seconds gives "01:02:05". From 100
// hours on, the first field simply grows wider.
QString BatchProgressDialog::timeText(double seconds) {
    const auto s = static_cast<long long>(std::max(0.0, seconds));
    return QString("%1:%2:%3")
        .arg(s / 3600, 2, 10, QChar('0'))
        .arg((s % 3600) / 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

double BatchProgressDialog::elapsedSeconds() const {
    // Time spent paused does not count. With 100 s on the clock, 20 s of earlier pauses and 5 s in
    // the current one, the result is 75 s.
    double paused = pausedSeconds_ + (isPaused_ ? pauseClock_.elapsed() / 1000.0 : 0.0);
    return std::max(0.0, elapsed_.elapsed() / 1000.0 - paused);
}

void BatchProgressDialog::setStatus(const QString& text) {
    labelStatus_->setText(QCoreApplication::translate("Operations", text.toUtf8().constData()));
}

void BatchProgressDialog::setProgress(double percent) {
    currentProgress_ = percent;
    if (percent > 0) {
        // Extrapolates linearly: 25 percent after 30 s gives a total of 120 s, so 90 s are left.
        // At 0 percent the division is skipped and the former estimate stays.
        estimatedTotal_ = 100 * elapsedSeconds() / percent;
    }
    refresh();
}

void BatchProgressDialog::setSubrange(double from, double to) {
    subrangeFrom_ = from;
    subrangeTo_ = to;
    // A new step starts its timing from zero, and the zero estimate hides the "left" text until
    // progress arrives. If a pause is on, its clock restarts as well; otherwise pause time from
    // before the step would be taken off the new elapsed time.
    currentProgress_ = 0;
    estimatedTotal_ = 0;
    pausedSeconds_ = 0;
    elapsed_.restart();
    if (isPaused_) {
        pauseClock_.restart();
    }
    refresh();
}

void BatchProgressDialog::updateJob(int job, int processed, int failed, int total) {
    QTreeWidgetItem* item = treeJobs_->topLevelItem(job);
    if (!item) {
        return;
    }
    item->setText(1, QString("%1/%2").arg(processed).arg(total));
    item->setText(2, QString::number(failed));
    // One failure decides the icon even while steps remain. Otherwise 3 of 3 gives the tick and 1
    // of 3 the hourglass.
    const char* icon = failed > 0           ? ":/images/icon16_error.png"
                       : processed == total ? ":/images/icon16_tick.png"
                                            : ":/images/icon16_hourglass.png";
    item->setIcon(0, QIcon(icon));
    item->setData(0, Qt::UserRole, QString(icon));
}

bool BatchProgressDialog::markIdle(int job, const QString& mark, const QString& why) {
    QTreeWidgetItem* item = treeJobs_->topLevelItem(job);
    // The false result keeps the callers from adding a job that has no row to the texts shown at
    // the end.
    if (!item) {
        return false;
    }
    // Never a tick: the job did nothing.
    item->setText(2, mark);
    item->setToolTip(0, why);
    item->setIcon(0, QIcon(":/images/icon16_error.png"));
    item->setData(0, Qt::UserRole, QString(":/images/icon16_error.png"));
    return true;
}

void BatchProgressDialog::markNoChunk(int job, const QString& name, const QString& why) {
    if (markIdle(job, tr("no chunk"), why)) {
        idleJobs_ << name;
        refresh();
    }
}

void BatchProgressDialog::markRefused(int job, const QString& name, const QString& why) {
    if (markIdle(job, tr("refused"), why)) {
        refusals_ << name + ": " + why;
        refresh();
    }
}

void BatchProgressDialog::showSaveFailed(const QString& message) {
    // Kept in a field because refresh() writes it to the status label each time, over any status
    // text that a later step has set.
    saveFailure_ = tr("Can't save project: %1").arg(message);
    refresh();
}

// Runs when the worker reports that it has stopped at the gate, not when the button is clicked.
// The guard keeps a repeated report from restarting the pause clock. resume() is its counterpart
// and adds the finished pause to pausedSeconds_.
void BatchProgressDialog::pause() {
    if (!isPaused_) {
        isPaused_ = true;
        pauseClock_.start();
    }
    pauseButton_->setText(tr("Resume"));
    pauseButton_->setEnabled(true);
}

void BatchProgressDialog::resume() {
    if (isPaused_) {
        pausedSeconds_ += pauseClock_.elapsed() / 1000.0;
        isPaused_ = false;
    }
    pauseButton_->setText(tr("Pause"));
    pauseButton_->setEnabled(true);
}

void BatchProgressDialog::onPauseClicked() {
    if (isPaused_) {
        Q_EMIT resumed();
    } else {
        Q_EMIT paused();
    }
    // isPaused_ changes only with the worker's answer, which comes at its next progress report. A
    // second click before that would send the same request again.
    pauseButton_->setEnabled(false);  // until the worker answers
}

void BatchProgressDialog::finish() {
    isFinished_ = true;
    refresh();
    // After a confirmed cancel the dialog closes by itself. After a normal end it stays open, so
    // that the failed jobs can be read.
    if (isAborting_) {
        QDialog::accept();
    }
}

void BatchProgressDialog::accept() {
    if (isFinished_) {
        QDialog::accept();
    }
}

void BatchProgressDialog::reject() {
    if (isFinished_) {
        QDialog::accept();
        return;
    }
    if (isAborting_) {
        return;
    }
    // As every progress dialog asks; the batch waits at its next report meanwhile, so that a Yes
    // stops it there (a pause of the user's own is left as it is).
    const bool hold = !isPaused_ && pauseButton_->isEnabled();
    if (hold) {
        Q_EMIT paused();
    }
    const bool yes = ProgressDialog::askCancel(
        this, QCoreApplication::translate("ProgressDialog",
                                          "You are going to cancel processing.\nAre you sure?"));
    // The question runs an event loop, so the batch can finish while it is open. A Yes then comes
    // too late: nothing is aborted and the dialog stays open with its results.
    if (!yes || isFinished_) {
        if (hold && !isFinished_) {
            Q_EMIT resumed();
        }
        return;
    }
    isAborting_ = true;
    closeButton_->setEnabled(false);
    // Reaches the worker directly and also wakes it from the pause made for the question. The
    // dialog itself stays open until finish() is called.
    Q_EMIT aborted();
}

void BatchProgressDialog::timerEvent(QTimerEvent*) {
    refresh();
}

void BatchProgressDialog::refresh() {
    // The finished state replaces the whole display: the cancel button becomes Close, and the
    // status label lists idle jobs, refusals and a failed save on separate lines. It stays empty
    // if there are none.
    if (isFinished_) {
        pauseButton_->setText(tr("Pause"));
        pauseButton_->setEnabled(false);
        closeButton_->setText(tr("Close"));
        closeButton_->setEnabled(true);
        setWindowTitle(tr("Processing finished"));
        progressPartial_->setValue(100);
        progressOverall_->setValue(100);
        QStringList failures;
        if (!idleJobs_.isEmpty()) {
            failures << tr("No chunk to work on: %1").arg(idleJobs_.join(", "));
        }
        failures << refusals_;
        if (!saveFailure_.isEmpty()) {
            failures << saveFailure_;
        }
        labelStatus_->setText(failures.join("\n"));
        labelTime_->clear();
        return;
    }
    const double e = elapsedSeconds();
    QString line = QString("%1% ").arg(static_cast<int>(currentProgress_)) + tr("done") + ", " +
                   timeText(e) + " " + tr("elapsed");
    // Once a step runs longer than estimated, the remaining time would be zero or negative, so it
    // is left out.
    if (estimatedTotal_ > e) {
        line += ", " + timeText(estimatedTotal_ - e) + " " + tr("left");
    }
    labelTime_->setText(line);
    if (!saveFailure_.isEmpty()) {
        labelStatus_->setText(saveFailure_);
    }
    progressPartial_->setValue(static_cast<int>(currentProgress_));
    // Maps the step's percent into its subrange: at 50 percent of a range from 20 to 60 the
    // overall bar shows 40.
    progressOverall_->setValue(
        static_cast<int>(subrangeFrom_ + (subrangeTo_ - subrangeFrom_) * currentProgress_ / 100));
    closeButton_->setEnabled(!isAborting_);
}

// --- Wiring ---

void connectBatchProgress(BatchProgressWorker* worker, BatchProgressDialog* dialog) {
    // The worker lives in another thread when it emits, so these default connections are queued
    // and the dialog's widgets are touched only in the interface thread.
    QObject::connect(worker, &BatchProgressWorker::statusChanged, dialog,
                     &BatchProgressDialog::setStatus);
    QObject::connect(worker, &BatchProgressWorker::progressChanged, dialog,
                     &BatchProgressDialog::setProgress);
    QObject::connect(worker, &BatchProgressWorker::subrangeChanged, dialog,
                     &BatchProgressDialog::setSubrange);
    QObject::connect(worker, &BatchProgressWorker::jobUpdated, dialog,
                     &BatchProgressDialog::updateJob);
    QObject::connect(worker, &BatchProgressWorker::saveFailed, dialog,
                     &BatchProgressDialog::showSaveFailed);
    QObject::connect(worker, &BatchProgressWorker::jobFoundNoChunk, dialog,
                     &BatchProgressDialog::markNoChunk);
    QObject::connect(worker, &BatchProgressWorker::jobRefused, dialog,
                     &BatchProgressDialog::markRefused);
    QObject::connect(worker, &BatchProgressWorker::paused, dialog, &BatchProgressDialog::pause);
    QObject::connect(worker, &BatchProgressWorker::resumed, dialog, &BatchProgressDialog::resume);
    // Direct, because the worker's thread is busy inside run() and would handle a queued call only
    // after the batch had ended. The three slots therefore run in the interface thread, which is
    // why they lock the gate mutex.
    QObject::connect(dialog, &BatchProgressDialog::paused, worker, &BatchProgressWorker::pause,
                     Qt::DirectConnection);
    QObject::connect(dialog, &BatchProgressDialog::resumed, worker, &BatchProgressWorker::resume,
                     Qt::DirectConnection);
    QObject::connect(dialog, &BatchProgressDialog::aborted, worker, &BatchProgressWorker::abort,
                     Qt::DirectConnection);
}

std::vector<BatchJobCount> runBatchWithProgress(QWidget* parent, SharedBatchList& shared,
                                                const std::shared_ptr<Workspace>& document,
                                                bool* stoppedByAbort, bool* savedToTheEnd) {
    BatchList jobs;
    int compression = 6;
    {
        // The list and compression level are copied under the lock, which is released before the
        // dialog opens, so it is not held for the length of the run.
        const auto held = shared.lock();
        jobs = shared.list;
        compression = shared.compressionLevel;
    }
    BatchProgressDialog dialog(parent);
    // Has to come before the list is moved into the worker below.
    dialog.setJobs(jobs);
    ExceptionHolder holder;
    BatchProgressWorker worker(std::move(jobs), document, compression, &holder);
    QThread thread;
    QObject::connect(&thread, &QThread::started, &worker, &BatchProgressWorker::run);
    // Quit is thread-safe, and queued it would wait for this thread, which may be waiting for
    // the run (a dialog closed before the run ended).
    QObject::connect(&worker, &BatchProgressWorker::finished, &thread, &QThread::quit,
                     Qt::DirectConnection);
    QObject::connect(&thread, &QThread::finished, &dialog, &BatchProgressDialog::finish);
    connectBatchProgress(&worker, &dialog);
    // Must precede start(), so that run() is called in the new thread and not in this one.
    worker.moveToThread(&thread);
    thread.start(QThread::InheritPriority);
    dialog.exec();
    // The dialog may close before the run ends (a window closed by the program): stop the run.
    worker.abort();
    // Results and the captured exception are read only after this wait, when the worker no longer
    // writes them. The wait also keeps the worker, the holder and the dialog alive until the
    // thread has ended. A captured exception leaves the function here, with the output flags not
    // set.
    thread.wait();
    rethrowCaptured(holder);
    if (stoppedByAbort != nullptr) {
        *stoppedByAbort = worker.stoppedByAbort();
    }
    if (savedToTheEnd != nullptr) {
        *savedToTheEnd = worker.savedToTheEnd();
    }
    return worker.counts();
}

BatchRunner installBatchProgress(QWidget* parent) {
    // The runner keeps the bare parent pointer, so the parent widget must live as long as batches
    // can be started through it.
    return installBatchRunner(
        [parent](SharedBatchList& shared, const std::shared_ptr<Workspace>& document) {
            BatchRunResult result;
            result.counts =
                runBatchWithProgress(parent, shared, document, &result.aborted, &result.saved);
            return result;
        });
}

}  // namespace orb
