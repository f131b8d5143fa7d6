#pragma once

// The batch run behind its own progress view. BatchProgressWorker runs a copy of the batch
// list's jobs one after another on a thread of its own (each chunk of a chunk job, or the
// document once for a document job), reporting per-job counts; BatchProgressDialog shows one row
// per job (processed, failed, a state icon), the status text, the step's and the overall
// progress, the time elapsed and left, and offers "Pause"/"Resume", "Minimize" and
// Cancel/"Close". runBatchWithProgress wires both to a thread and runs the dialog modally.
//
// The run follows the batch command's rule for saving ("save_project"): the project is saved
// into its own file after each step that succeeded, and once a step has failed nothing more is
// saved in that run. A save that fails is shown in the dialog ("Can't save project: <why>") and
// ends the saving; it is never shown as success. Nor is a chunk job that had no chunk to work
// on (batchNoChunkFailure): its row carries the error picture and "no chunk", the finished
// dialog's status names it, the log has its error line, and nothing is saved after it. A job
// refused for files that would fall onto each other (batch_list.h, "Files apart") is shown alike
// ("refused", its name and why in the status); refused before the first step, no job starts.
// Document jobs and saves act on the same document (the one handed to the run). Pausing waits on a
// condition at the next progress report; pause, resume and abort may come in any order and any
// number of times. A confirmed Cancel fails the running step at its next progress report with
// "Aborted by user"; the later steps (and saves) are never started and count as failed, so a step
// that reports no progress cannot run after the user said stop.
//
// A step whose work belongs on the interface thread (a Run Script job: its question and its
// script) is handed there while the worker waits (commands/framework/interface_thread_call.h);
// the dialog's event loop runs it, and a stop before it started withdraws it.
//
// installBatchProgress puts runBatchWithProgress behind the batch command (its batch runner), so
// "Batch Process" runs under this dialog; an aborted run then ends the command with "Aborted by
// user".
//
// Owns: the worker owns its copy of the jobs. Borrows: the document. Threads: the worker's run()
// and its Progress on the batch thread; everything else on the interface thread; signals from the
// worker reach the dialog queued. Fails: a step's standard exception is counted and logged
// (runBatchStep); any other escape ends the run and is rethrown by runBatchWithProgress.
// The run ends with the line of foundation/job_log.h, whose exit code is the outcome of every
// local run of a batch (BatchRunResult::succeeded, commands/framework/batch_list.h), or 1 when
// the run ended otherwise.

#include <QDialog>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "commands/framework/batch_list.h"
#include "commands/processing/batch_process_command.h"
#include "foundation/exceptions.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace orb {

class BatchProgressWorker : public QObject {
    Q_OBJECT
  public:
    // The progress every step reports through: forwards to the worker's signals, waits while
    // paused, throws `aborted` after an abort.
    class Progress : public ProgressCallback {
      public:
        explicit Progress(BatchProgressWorker& worker) : worker_(worker) {}
        void setProgress(double percent) const override;
        void setSubrange(double from, double to) const override;
        void setStatus(const char* text) const override;
        void checkAborted() const override;

      private:
        BatchProgressWorker& worker_;
    };

    BatchProgressWorker(BatchList jobs, std::shared_ptr<Workspace> document, int compressionLevel,
                        ExceptionHolder* holder);

    // The run went to its end and succeeded (BatchRunResult::succeeded: the exit code of the
    // end line is 0).
    bool result() const { return ended_ && run_.succeeded(); }
    // Whether an abort ended the run (a step failed with `aborted`, or one was skipped for it).
    bool stoppedByAbort() const { return run_.aborted; }
    // Whether the project's file holds the document as the run left it: a saving run whose
    // every step succeeded and was saved, at least one.
    bool savedToTheEnd() const { return run_.saved; }
    // One count per job, final once finished() was emitted.
    const std::vector<BatchJobCount>& counts() const { return run_.counts; }

  public Q_SLOTS:
    void run();
    void pause();
    void resume();
    void abort();

  Q_SIGNALS:
    void progressChanged(double percent);
    void subrangeChanged(double from, double to);
    void statusChanged(const QString& text);
    void jobUpdated(int job, int processed, int failed, int total);
    void saveFailed(const QString& message);
    // The job's name (batchJobName) and why it had no chunk (batchNoChunkFailure).
    void jobFoundNoChunk(int job, const QString& name, const QString& why);
    // The job's name and why it was refused before its steps (BatchJobCount::refused).
    void jobRefused(int job, const QString& name, const QString& why);
    void paused();
    void resumed();
    void finished();

  private:
    void runJobs();
    void waitWhilePaused();

    BatchList jobs_;
    std::shared_ptr<Workspace> document_;
    int compressionLevel_;
    ExceptionHolder* holder_;
    std::atomic<bool> abortRequested_{false};
    std::mutex gateMutex_;
    std::condition_variable gate_;
    bool pauseRequested_ = false;  // under gateMutex_
    double lastProgress_ = -1.0;
    // Written on the batch thread, read once finished() was emitted.
    BatchRunResult run_;
    bool ended_ = false;  // the job loop ran to its end
};

class BatchProgressDialog : public QDialog {
    Q_OBJECT
  public:
    explicit BatchProgressDialog(QWidget* parent);
    // One row per job of the list, in order.
    void setJobs(const BatchList& list);
    // "HH:MM:SS" of whole seconds (hours not limited to two digits).
    static QString timeText(double seconds);

  public Q_SLOTS:
    void setStatus(const QString& text);
    void setProgress(double percent);
    void setSubrange(double from, double to);
    void updateJob(int job, int processed, int failed, int total);
    void showSaveFailed(const QString& message);
    // The job had no chunk to work on: its row shows the error picture and "no chunk", the
    // finished dialog's status names it.
    void markNoChunk(int job, const QString& name, const QString& why);
    // The job was refused before its steps: its row shows the error picture and "refused", the
    // finished dialog's status gives its name and why, a line each.
    void markRefused(int job, const QString& name, const QString& why);
    void pause();
    void resume();
    void finish();
    void accept() override;
    void reject() override;

  Q_SIGNALS:
    void paused();
    void resumed();
    void aborted();

  protected:
    void timerEvent(QTimerEvent* event) override;

  private:
    void refresh();
    void onPauseClicked();
    // The row of a job that did nothing: the error picture, `mark` in its failed column, `why`
    // as its tip; false without such a row.
    bool markIdle(int job, const QString& mark, const QString& why);
    double elapsedSeconds() const;

    QTreeWidget* treeJobs_;
    QLabel* labelStatus_;
    QProgressBar* progressPartial_;
    QLabel* labelTime_;
    QProgressBar* progressOverall_;
    QPushButton* pauseButton_;
    QPushButton* closeButton_;
    QPushButton* minimizeButton_;
    double currentProgress_ = 0;
    double estimatedTotal_ = 0;
    double subrangeFrom_ = 0;
    double subrangeTo_ = 100;
    QElapsedTimer elapsed_;
    QElapsedTimer pauseClock_;
    double pausedSeconds_ = 0;
    bool isPaused_ = false;
    bool isAborting_ = false;
    bool isFinished_ = false;
    QString saveFailure_;
    QStringList idleJobs_;  // "Job 1 (Build DEM)" of each job that had no chunk
    QStringList refusals_;  // "Job 2 (Export Model): <why>" of each job refused
};

// Wires the worker's reports to the dialog (queued) and the dialog's pause, resume and abort to
// the worker (direct).
void connectBatchProgress(BatchProgressWorker* worker, BatchProgressDialog* dialog);

// Runs a copy of the shared list's jobs on `document` behind the dialog (parent `parent`) and
// returns the per-job counts once the user closed it; `stoppedByAbort` (may be null) tells
// whether an abort ended the run, `savedToTheEnd` (may be null) the worker's savedToTheEnd.
// Fails: rethrows an error that escaped the job loop.
std::vector<BatchJobCount> runBatchWithProgress(QWidget* parent, SharedBatchList& shared,
                                                const std::shared_ptr<Workspace>& document,
                                                bool* stoppedByAbort = nullptr,
                                                bool* savedToTheEnd = nullptr);

// Installs runBatchWithProgress over `parent` (borrowed: it must outlive the installation) as the
// batch command's runner; returns the runner replaced, for the caller to put back.
BatchRunner installBatchProgress(QWidget* parent);

}  // namespace orb
