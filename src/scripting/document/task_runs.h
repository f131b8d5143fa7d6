#pragma once

// The runs that carry a script's processing, import and export calls into tasks: the frame run
// (AbstractTask::applyToFrame), the chunk run (applyToChunk) and the document run
// (applyToDocument). A run releases the interpreter lock, hands the job to the installed host
// (PyHandler::runWithProgress: the interface runs it on a worker behind its progress dialog, a
// node on the calling thread; without a host it runs on the calling thread) with the script's
// progress callable following along (each call retakes the lock), takes the lock back and turns
// the outcome into one of three results:
//   True                      the task finished;
//   False                     the task failed: "Error: " and its message on sys.stderr;
//   null, KeyboardInterrupt   "aborted by user": the host cancelled, or the progress callable
//                             raised (its exception is the KeyboardInterrupt's __cause__); or
//                             Ctrl-C under --script stopped the task (the interpreter's
//                             KeyboardInterrupt, scripting/module/script_interrupt.h).
// What the task prints meanwhile reaches sys.stdout and sys.stderr as the script has them
// (scripting/module/script_output.h).
// The tasks build their results beside the old ones and install them only on success, so a
// failed or aborted run leaves the frame, chunk or document as it was.
//
// Parameters: a method creates its task by name (task_registry.h) and hands the run the
// parameters it sets under the task's own keys; the run loads them (AbstractTask::loadParams)
// with the interpreter lock held. A value the task refuses (out of its range, never cut to fit)
// is a task failure: "Error: Invalid parameter ..." and False, with nothing run.
//
// Progress: the callable receives floats from 0 to 100 of the whole run, passed on when they
// moved by a tenth of a percent or reached 100 (each call takes the interpreter lock).
//
// Threads: call with the interpreter lock held; the job runs without it, on whatever thread the
// job runner chooses. Borrows: the progress callable, kept alive by the caller's arguments.

#include <Python.h>

#include <functional>
#include <memory>

#include "foundation/progress.h"
#include "foundation/variant.h"

namespace orb {

class AbstractTask;
class Chunk;
class Frame;
class Workspace;

// A job for the host: runs to its end with the progress callback it is given.
using PyJob = std::function<void(const ProgressCallback&)>;

// The three runs. `params` (may be empty) is loaded into the task first. `progress` is the
// script's callable or null when none was passed; given but not callable (None included):
// TypeError "progress is not a callable", nothing run. Results as above.
PyObject* pyRunFrameTask(const std::shared_ptr<AbstractTask>& task, const ParamMap& params,
                         const std::shared_ptr<Frame>& frame, PyObject* progress);
PyObject* pyRunChunkTask(const std::shared_ptr<AbstractTask>& task, const ParamMap& params,
                         const std::shared_ptr<Chunk>& chunk, PyObject* progress);
PyObject* pyRunDocumentTask(const std::shared_ptr<AbstractTask>& task, const ParamMap& params,
                            const std::shared_ptr<Workspace>& document, PyObject* progress);

// The run of any job, with the reporting above (the three runs are this with their apply
// operation). `releaseLock` false keeps the interpreter lock for the whole run, as the document
// operations do.
PyObject* pyRunJob(const PyJob& job, PyObject* progress, bool releaseLock = true);

// A task of the registry by name (task_registry.h). Fails: std::runtime_error "Unknown task:
// <name>" when the registry has no maker for it.
std::shared_ptr<AbstractTask> pyMakeTask(const char* name);

}  // namespace orb
