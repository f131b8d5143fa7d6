#pragma once

// ProgressWorker: runs one job on a worker thread and turns its progress reports into Qt signals;
// it holds the pause gate and the abort flag that the interface thread sets. The dialog that
// shows those signals is progress_dialog.h; runWithProgressDialog there is the usual driver.
//
//   ExceptionHolder holder;
//   auto* worker = new ProgressWorker;           // no parent: it moves to the job thread
//   worker->job = [&](const ProgressCallback& p) { buildDem(chunk, p); };
//   worker->exceptionHolder = &holder;
//   QThread thread;
//   QObject::connect(&thread, &QThread::started, worker, &ProgressWorker::run);
//   worker->moveToThread(&thread);  thread.start();  ...  thread.wait();
//   rethrowCaptured(holder);
//
// Conventions: percentages are of the current sub-range, whose start and end are percent of the
// whole operation. progressChanged passes a report on only when its integer part (truncated)
// changes, so a stage sends at most about a hundred signals. Status texts are copied into the
// signal (a job may pass a text that dies with its stage).
//
// Owns: nothing but its flags and gate; borrows exceptionHolder, which must outlive run().
// Threads: run() and every signal on the job thread; pause(), resume(), abort() and reset() on
// any thread (the interface thread, through direct connections). The flags are atomic; the gate
// is the only point where the job waits, and only inside a progress report while a pause is in
// force and no abort is. The destructor opens the gate. Fails: run() never throws: the job's
// exception goes to the holder (the first one only), or is dropped without a holder; an abort
// surfaces in the job as `aborted` ("Aborted by user") from its next report or abort check.

#include "foundation/progress.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace orb {

class ExceptionHolder;

class ProgressWorker : public QObject {
    Q_OBJECT

  public:
    // The callback handed to the jobs; forwards every report to its worker.
    class Progress : public ProgressCallback {
      public:
        explicit Progress(ProgressWorker* worker) : worker_(worker) {}
        void setProgress(double percent) const override;
        void setSubrange(double from, double to) const override;
        void setStatus(const char* text) const override;
        void checkAborted() const override;

      private:
        ProgressWorker* worker_;  // borrowed: the worker that runs the job
    };

    ProgressWorker();
    ~ProgressWorker() override;

    // Job whose return value becomes `result`; runs first when both jobs are set.
    std::function<bool(const ProgressCallback&)> resultJob;
    // Job after whose normal return `result` becomes true.
    std::function<void(const ProgressCallback&)> job;
    // Called on the job thread with the overall percentage at every report; must be cheap.
    std::function<void(double)> progressObserver;
    // Where run() records the job's exception; null drops it. Borrowed.
    ExceptionHolder* exceptionHolder = nullptr;

    // Wall-clock seconds of the last run, never negative; read after the thread has ended.
    double elapsed = 0;
    // Outcome of the last run; read after the thread has ended.
    bool result = false;

    bool isPaused() const { return paused_.load(); }
    bool isAborted() const { return aborted_.load(); }

  public Q_SLOTS:
    // Runs the jobs (on the job thread), then emits finished().
    void run();
    // Closes the gate: the job stops at its next progress report. No effect while paused.
    void pause();
    // Opens the gate again. No effect unless paused.
    void resume();
    // Sets the abort flag and opens the gate, so a paused job goes on to its abort check.
    void abort();
    // Clears the abort flag and opens the gate: the worker can run again.
    void reset();

  Q_SIGNALS:
    void progressChanged(double percent);
    void subrangeChanged(double from, double to);
    void statusChanged(const QString& text);
    // The job has stopped at the closed gate.
    void paused();
    // The job has passed the gate again.
    void resumed();
    // run() has ended, normally or by an exception.
    void finished();

  private:
    void report(double percent);
    void openGate();
    void closeGate();
    void waitAtGate();

    std::atomic<bool> aborted_{false};
    std::atomic<bool> paused_{false};
    std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    bool gateOpen_ = true;
    double lastProgress_ = -1.0;
    double from_ = 0.0;
    double to_ = 100.0;
};

}  // namespace orb
