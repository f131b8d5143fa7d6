/*
 * Runs a job through the installed runner or, when there is none, on the calling thread with
 * terminal progress. runWithProgress turns a plain job into one that yields true and hands it to
 * runWithResult, which picks the runner. The terminal path captures the job's exception, logs the
 * end line and only then rethrows, so a failed job is logged too.
 */
#include "app/job_runners.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "app/error_display.h"
#include "foundation/exceptions.h"
#include "foundation/job_log.h"
#include "foundation/log.h"

namespace orb {

namespace {

std::mutex g_runnerMutex;
ProgressRunner g_runner;

double secondsNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The terminal runner: the job on this thread, its exception carried as across threads.
bool runOnTerminal(const ResultJob& job, const ProgressObserver& observer) {
    ExceptionHolder holder;
    const auto start = std::chrono::system_clock::now();
    bool succeeded = false;
    runCapturing(holder, [&] {
        ConsoleProgress progress(observer);
        succeeded = job ? job(progress) : true;
    });
    double elapsed =
        std::chrono::duration<double>(std::chrono::system_clock::now() - start).count();
    // The system clock can be set back while the job runs; a negative duration is logged as 0.
    if (elapsed < 0) {
        elapsed = 0;
    }
    logProcessingFinished(elapsed, succeeded);
    rethrowCaptured(holder);
    return succeeded;
}

}  // namespace

ConsoleProgress::ConsoleProgress(ProgressObserver observer) : observer_(std::move(observer)) {}

void ConsoleProgress::setProgress(double percent) const {
    // Maps the job's own 0 to 100 into the current subrange: with 50 to 80, a report of 50 gives
    // 50 + 30 * 50 / 100 = 65.
    overall_ = from_ + (to_ - from_) * percent / 100;
    const int whole = static_cast<int>(std::floor(overall_));
    const double now = secondsNow();
    // The limit applies to the printing alone; the observer below still gets every report, since
    // it may throw to stop the job.
    if (whole != printedPercent_ && (now - printedAt_ >= 1.0 || whole >= 100)) {
        printedPercent_ = whole;
        printedAt_ = now;
        logOut() << (status_.empty() ? "progress" : status_) << " " << whole << "%" << std::endl;
    }
    if (observer_) {
        observer_(overall_);
    }
}

void ConsoleProgress::setSubrange(double from, double to) const {
    from_ = from;
    to_ = to;
}

void ConsoleProgress::setStatus(const char* text) const {
    const std::string status = text != nullptr ? text : "";
    if (status != status_) {
        status_ = status;
        if (!status_.empty()) {
            logOut() << status_ << std::endl;
        }
    }
}

void ConsoleProgress::checkAborted() const {
    // Repeats the last percentage, so the observer gets a chance to throw between progress
    // reports.
    if (observer_) {
        observer_(overall_);
    }
}

void runWithProgress(const Job& job, const ProgressObserver& observer) {
    (void)runWithResult(
        [&job](const ProgressCallback& progress) {
            if (job) {
                job(progress);
            }
            return true;
        },
        observer);
}

bool runWithResult(const ResultJob& job, const ProgressObserver& observer) {
    ProgressRunner runner;
    {
        // Copied under the lock and called after it is released: a job may last long, and one that
        // starts another job would otherwise lock this mutex twice.
        std::lock_guard<std::mutex> lock(g_runnerMutex);
        runner = g_runner;
    }
    return runner ? runner(job, observer) : runOnTerminal(job, observer);
}

bool runGuarded(const std::function<bool()>& action) {
    try {
        return action();
    } catch (...) {
        showError(std::current_exception());
    }
    return false;
}

ProgressRunner installProgressRunner(ProgressRunner runner) {
    std::lock_guard<std::mutex> lock(g_runnerMutex);
    std::swap(g_runner, runner);
    return runner;
}

}  // namespace orb
