#include "commands/framework/interface_thread_call.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace orb {

namespace {

// How often a waiting worker looks whether it was stopped before its call started.
constexpr std::chrono::milliseconds kAbortPoll{20};

// Shared by the waiting worker and the queued call, which may outlive the wait (withdrawn).
struct PendingCall {
    std::mutex mutex;
    std::condition_variable ended;
    bool started = false;
    bool withdrawn = false;
    bool done = false;
    std::exception_ptr failure;
};

std::mutex watchMutex;
QueuedCallWatch& installedWatch() {
    static QueuedCallWatch current;
    return current;
}

void tellTheWatch() {
    const std::lock_guard<std::mutex> lock(watchMutex);
    if (installedWatch()) {
        installedWatch()();
    }
}

}  // namespace

QueuedCallWatch setQueuedCallWatch(QueuedCallWatch watch) {
    const std::lock_guard<std::mutex> lock(watchMutex);
    QueuedCallWatch old = std::move(installedWatch());
    installedWatch() = std::move(watch);
    return old;
}

void callOnInterfaceThread(const std::function<void()>& call, const ProgressCallback& progress) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        call();
        return;
    }
    auto pending = std::make_shared<PendingCall>();
    // `call` is borrowed from the waiting caller: the queued functor only touches it once it has
    // started, and the caller never leaves before a started call ended.
    const std::function<void()>* borrowed = &call;
    QMetaObject::invokeMethod(
        app,
        [pending, borrowed] {
            {
                const std::lock_guard<std::mutex> lock(pending->mutex);
                if (pending->withdrawn) {
                    return;
                }
                pending->started = true;
            }
            std::exception_ptr failure;
            try {
                (*borrowed)();
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(pending->mutex);
            pending->failure = failure;
            pending->done = true;
            pending->ended.notify_all();
        },
        Qt::QueuedConnection);
    tellTheWatch();
    std::unique_lock<std::mutex> lock(pending->mutex);
    while (!pending->done) {
        if (pending->ended.wait_for(lock, kAbortPoll, [&] { return pending->done; })) {
            break;
        }
        if (pending->started) {
            continue;  // a started call runs to its end
        }
        lock.unlock();
        try {
            progress.checkAborted();
        } catch (...) {
            lock.lock();
            if (!pending->started) {
                pending->withdrawn = true;
                throw;
            }
            continue;  // it started meanwhile: wait for its end
        }
        lock.lock();
    }
    if (pending->failure) {
        std::rethrow_exception(pending->failure);
    }
}

}  // namespace orb
