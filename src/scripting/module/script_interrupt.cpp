/*
 * Turns SIGINT into two effects on the interpreter's thread: a raised count and a tripped
 * interpreter flag. The flag makes Python run its handler once it executes bytecode again, while
 * the count reaches native work that runs no bytecode. The progress wrapper compares that count
 * with the one it was given and throws when they differ.
 */
#include "scripting/module/script_interrupt.h"

#include <Python.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "foundation/exceptions.h"

namespace orb {

namespace {

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the count is written by a handler");

std::atomic<uint64_t> g_interrupts{0};
pthread_t g_interpreterThread;

// Async-signal-safe: an atomic count, pthread_kill and the interpreter's own trip of its flag.
void onInterrupt(int signal) {
    const int savedErrno = errno;
    // The forwarding thread doesn't count: the handler runs again on the interpreter's thread and
    // counts there, so one signal adds one.
    if (pthread_equal(pthread_self(), g_interpreterThread) == 0) {
        (void)pthread_kill(g_interpreterThread, signal);
    } else {
        g_interrupts.fetch_add(1);
        (void)PyErr_SetInterruptEx(signal);
    }
    errno = savedErrno;
}

// signal.signal(SIGINT, signal.default_int_handler): Python handles SIGINT from now on.
bool makePythonHandleInterrupts() {
    PyObject* module = PyImport_ImportModule("signal");
    if (module == nullptr) {
        PyErr_Clear();
        return false;
    }
    PyObject* handler = PyObject_GetAttrString(module, "default_int_handler");
    PyObject* result =
        handler != nullptr ? PyObject_CallMethod(module, "signal", "iO", SIGINT, handler) : nullptr;
    Py_XDECREF(result);
    Py_XDECREF(handler);
    Py_DECREF(module);
    if (result == nullptr) {
        PyErr_Clear();
        return false;
    }
    return true;
}

}  // namespace

bool pyInstallInterruptHandler() {
    // Python's handler goes first, because signal.signal installs a C handler of its own that
    // would replace onInterrupt.
    if (!makePythonHandleInterrupts()) {
        return false;
    }
    // Stored before sigaction, since onInterrupt may read it as soon as it is installed.
    g_interpreterThread = pthread_self();
    struct sigaction action = {};
    action.sa_handler = &onInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART, as Python's own handler: a blocking read or wait returns, and the
    // interpreter raises KeyboardInterrupt there.
    action.sa_flags = SA_ONSTACK;
    return sigaction(SIGINT, &action, nullptr) == 0;
}

uint64_t pyInterruptCount() {
    return g_interrupts.load();
}

void PyInterruptibleProgress::stopWhenInterrupted() const {
    // The count never goes down, so once it differs every later check throws too: made with 2, a
    // wrapper stops from the third SIGINT on. Relaxed order is enough, as no other data depends on
    // the count.
    if (g_interrupts.load(std::memory_order_relaxed) != count_) {
        throw aborted();
    }
}

void PyInterruptibleProgress::setProgress(double percent) const {
    stopWhenInterrupted();
    parent_.setProgress(percent);
}

void PyInterruptibleProgress::setSubrange(double from, double to) const {
    parent_.setSubrange(from, to);
}

void PyInterruptibleProgress::setStatus(const char* text) const {
    parent_.setStatus(text);
}

void PyInterruptibleProgress::checkAborted() const {
    stopWhenInterrupted();
    parent_.checkAborted();
}

}  // namespace orb
