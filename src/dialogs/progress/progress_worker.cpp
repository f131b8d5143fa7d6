/*
 * Runs a job on the calling thread and turns its progress calls into signals, with pausing and
 * aborting done cooperatively. Each progress report funnels into report(), the one place where the
 * job can block at the gate; an abort leaves the job as an exception that run() catches. Other
 * threads only touch the atomic flags and the mutex-guarded gate.
 */
#include "dialogs/progress/progress_worker.h"

#include "foundation/exceptions.h"
#include "foundation/log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace orb {

void ProgressWorker::Progress::setProgress(double percent) const {
    worker_->report(percent);
}

void ProgressWorker::Progress::setSubrange(double from, double to) const {
    worker_->from_ = from;
    worker_->to_ = to;
    Q_EMIT worker_->subrangeChanged(from, to);
}

void ProgressWorker::Progress::setStatus(const char* text) const {
    const char* shown = text != nullptr ? text : "";
    logOut() << shown << std::endl;
    Q_EMIT worker_->statusChanged(QString::fromUtf8(shown));
}

void ProgressWorker::Progress::checkAborted() const {
    if (worker_->aborted_.load()) {
        throw aborted();
    }
}

ProgressWorker::ProgressWorker() = default;

ProgressWorker::~ProgressWorker() {
    openGate();
}

void ProgressWorker::run() {
    Progress progress(this);
    const auto start = std::chrono::steady_clock::now();
    result = false;
    elapsed = 0;
    try {
        if (resultJob) {
            result = resultJob(progress);
        }
        if (job) {
            job(progress);
            // Set only after the job returns, so a job that throws here does not count as a
            // success.
            result = true;
        }
    } catch (const std::exception& e) {
        if (exceptionHolder != nullptr) {
            exceptionHolder->capture(e);
        }
    } catch (...) {
        if (exceptionHolder != nullptr) {
            exceptionHolder->captureUnknown();
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    elapsed = std::max(0.0, took.count());
    // Comes last, so result and elapsed are already written when a receiver reacts.
    Q_EMIT finished();
}

void ProgressWorker::report(double percent) {
    if (progressObserver) {
        // Runs before the whole-percent filter, so the observer sees reports that emit no signal:
        // 50 in the sub-range 50 to 100 gives 75.
        progressObserver(from_ + (to_ - from_) * percent / 100.0);
    }
    // Truncation as the display shows it; a NaN report is passed on once and never compared.
    const auto whole = [](double p) { return std::isfinite(p) ? std::trunc(p) : -2.0; };
    // After 12.3, a report of 12.9 is dropped (both truncate to 12) and 13.0 passes.
    if (whole(percent) != whole(lastProgress_)) {
        lastProgress_ = percent;
        Q_EMIT progressChanged(percent);
    }
    if (paused_.load() && !aborted_.load()) {
        Q_EMIT paused();
        waitAtGate();
        Q_EMIT resumed();
    }
    // Tested after the gate, so a paused job released by abort() throws at once.
    if (aborted_.load()) {
        throw aborted();
    }
}

void ProgressWorker::pause() {
    if (!paused_.load()) {
        // The gate closes before the flag is set; otherwise the job could see the pause and walk
        // through a gate still open.
        closeGate();
        paused_.store(true);
    }
}

void ProgressWorker::resume() {
    if (paused_.load()) {
        paused_.store(false);
        openGate();
    }
}

void ProgressWorker::abort() {
    // The flag precedes the opening, so the woken job finds it set.
    aborted_.store(true);
    openGate();
}

void ProgressWorker::reset() {
    aborted_.store(false);
    openGate();
}

void ProgressWorker::openGate() {
    {
        // Changing the flag under the mutex keeps a waiter from missing the notification between
        // its test and its sleep.
        std::lock_guard lock(gateMutex_);
        gateOpen_ = true;
    }
    gateChanged_.notify_all();
}

void ProgressWorker::closeGate() {
    std::lock_guard lock(gateMutex_);
    gateOpen_ = false;
}

void ProgressWorker::waitAtGate() {
    std::unique_lock lock(gateMutex_);
    gateChanged_.wait(lock, [this] { return gateOpen_; });
}

}  // namespace orb
