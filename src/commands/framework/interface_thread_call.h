#pragma once

// Hands a piece of work from a worker thread to the interface thread (the thread of the
// application object) and waits for it: what must run where the interface lives (a Python
// script, which the interface thread's interpreter lock and its dialogs belong to; a question to
// the user) while a batch runs on its own thread.
//
// On the interface thread itself, or without an application object (the script, server and node
// modes before one exists), the call runs at once on the calling thread. Otherwise it is queued
// to the interface thread's event loop and the caller waits until it has ended. While it has not
// started, the wait asks `progress.checkAborted()` every few milliseconds: once that throws, the
// call is withdrawn (it never starts) and the exception leaves here, so a worker whose interface
// thread stopped running events (it waits for the worker to end after an abort) is never stuck.
// A call that has started runs to its end, and the caller waits for it.
//
// Threads: any thread; `call` runs on the interface thread and must not wait for the caller.
// Fails: rethrows the exception of `call` on the calling thread, with its type; the one of
// `progress.checkAborted()` for a withdrawn call.

#include <functional>

#include "foundation/progress.h"

namespace orb {

void callOnInterfaceThread(const std::function<void()>& call, const ProgressCallback& progress);

// Called on the worker's thread each time a call was queued to the interface thread, before the
// worker waits for it; empty, the program's, is nothing. A test learns from it that a call is on
// its way, instead of waiting a time for it. Returns the old one.
using QueuedCallWatch = std::function<void()>;
QueuedCallWatch setQueuedCallWatch(QueuedCallWatch watch);

}  // namespace orb
