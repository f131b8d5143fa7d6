#pragma once

// The job runners: every long piece of work that the program starts itself (a command's local
// run, a script's processing call) goes through runWithProgress, and every action that may fail
// through runGuarded.
//
// runWithProgress runs the job with a progress callback, then prints "Finished processing in
// <seconds> sec (exit code <0 or 1>)" (logProcessingFinished, 0 for a job that succeeded) and
// rethrows the job's exception as ExceptionHolder carries it across threads
// (foundation/exceptions.h): aborted, bad_alloc, runtime_error, opencl_not_found, disk_io_error
// and the vertical datum errors keep their type, any other arrives as std::runtime_error with
// its text. runWithResult does the same for a job that gives its own result: a job that ran to
// its end without doing its work (false: a publish that packaged nothing) ends with exit code 1
// too. Without an interface (the script, server and node modes) the job runs on the
// calling thread and its progress goes to the terminal: each new status text on a line of its
// own, and "<status> <n>%" at most once a second and at 100 %. The interface installs a runner of
// its own (a worker thread behind the modal progress dialog) with installProgressRunner.
//
// Threads: the calling thread; the observer is called on the thread that reports progress.
// Fails: rethrows the job's exception as described; runGuarded never throws.

#include <functional>
#include <string>

#include "foundation/progress.h"

namespace orb {

using Job = std::function<void(const ProgressCallback&)>;
// A job that says whether it did its work.
using ResultJob = std::function<bool(const ProgressCallback&)>;
using ProgressObserver = std::function<void(double percent)>;

// Runs `job`; `observer` (may be empty) receives the overall percentage at every report and may
// throw (aborted) to stop the job.
void runWithProgress(const Job& job, const ProgressObserver& observer);
// Runs `job` as runWithProgress does; gives the job's result.
bool runWithResult(const ResultJob& job, const ProgressObserver& observer);
// Calls `action`; any exception is shown (showError) and gives false.
bool runGuarded(const std::function<bool()>& action);

// The interface's runner of a job: runs it behind its progress display, prints its end line,
// rethrows the held exception itself and gives the job's result. Empty restores the terminal
// runner; returns the one replaced.
using ProgressRunner = std::function<bool(const ResultJob&, const ProgressObserver&)>;
ProgressRunner installProgressRunner(ProgressRunner runner);

// The terminal's progress callback: prints as described above through the log; the observer is
// called with the overall percentage.
class ConsoleProgress : public ProgressCallback {
  public:
    explicit ConsoleProgress(ProgressObserver observer = {});

    void setProgress(double percent) const override;
    void setSubrange(double from, double to) const override;
    void setStatus(const char* text) const override;
    void checkAborted() const override;

    // The overall percentage last reported.
    double overall() const { return overall_; }

  private:
    ProgressObserver observer_;
    mutable double from_ = 0;
    mutable double to_ = 100;
    mutable double overall_ = 0;
    mutable std::string status_;
    mutable int printedPercent_ = -1;
    mutable double printedAt_ = -1e9;
};

}  // namespace orb
