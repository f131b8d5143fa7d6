#pragma once

// The progress function that carries a running job's progress into a script's callable, and
// the script's cancellation back into the job.
//
// Borrows: the callable, which the calling method keeps alive (its argument tuple) for as long
// as the job runs, and the place that receives the callable's exception. Threads: the function
// may be called from any thread, including threads the interpreter has never seen; it takes the
// interpreter lock only for the call into Python, so the thread that started the job must have
// released the lock while the job runs. Fails: when the callable raises, the function keeps its
// exception (the first one) and throws `aborted` into the job.

#include <Python.h>

#include <functional>

namespace orb {

// A function of a percentage (0 to 100 of the whole job) that calls `callable` with that
// percentage as a float. A null callable gives a function that does nothing. When the callable
// raises, its exception (a new reference, the first one only) goes to `*raised`, which the
// caller reads and releases with the interpreter lock held once the job has ended; `raised` may
// be null, and the exception is then dropped.
std::function<void(double)> pyProgressFunction(PyObject* callable, PyObject** raised = nullptr);

// Sets KeyboardInterrupt "aborted by user" with `cause` (may be null; taken over) as its
// __cause__: what a script sees of a job its progress callable stopped.
void pySetAbortedByCallable(PyObject* cause);

}  // namespace orb
