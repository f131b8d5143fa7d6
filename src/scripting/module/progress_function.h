#pragma once

// The progress function that carries a running job's progress into a script's callable, and
// the script's cancellation back into the job.
//
// Borrows: the callable, which the calling method keeps alive (its argument tuple) for as long
// as the job runs. Threads: the function may be called from any thread, including threads the
// interpreter has never seen; it takes the interpreter lock only for the call into Python, so
// the thread that started the job must have released the lock while the job runs.
// Fails: when the callable raises, its exception is dropped and the function throws `aborted`
// into the job.

#include <Python.h>

#include <functional>

namespace orb {

// A function of a percentage (0 to 100 of the whole job) that calls `callable` with that
// percentage as a float. A null callable gives a function that does nothing.
std::function<void(double)> pyProgressFunction(PyObject* callable);

}  // namespace orb
