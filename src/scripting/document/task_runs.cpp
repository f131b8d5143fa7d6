#include "scripting/document/task_runs.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "foundation/exceptions.h"
#include "scripting/module/progress_function.h"
#include "scripting/module/py_handler.h"
#include "scripting/module/script_interrupt.h"
#include "scripting/module/script_output.h"
#include "tasks/task.h"
#include "tasks/task_registry.h"

namespace orb {

namespace {

// The smallest change of progress, in percent, passed on to a script's callable.
constexpr double kProgressStep = 0.1;

// Percentages of the current sub-range mapped onto the whole run for the script's function.
class FunctionProgress final : public ProgressCallback {
  public:
    explicit FunctionProgress(const std::function<void(double)>& function) : function_(function) {}

    void setProgress(double percent) const override {
        double from = 0, to = 100;
        {
            std::lock_guard lock(mutex_);
            from = from_;
            to = to_;
        }
        function_(from + percent * (to - from) / 100.0);
    }
    void setSubrange(double from, double to) const override {
        std::lock_guard lock(mutex_);
        from_ = from;
        to_ = to;
    }

  private:
    const std::function<void(double)>& function_;
    mutable std::mutex mutex_;
    mutable double from_ = 0;
    mutable double to_ = 100;
};

// The installed host runs the job; without one it runs here.
void runJob(const PyJob& job, const std::function<void(double)>& progress) {
    if (const std::shared_ptr<PyHandler> handler = pyHandler()) {
        handler->runWithProgress(job, progress);
        return;
    }
    FunctionProgress callback(progress);
    job(callback);
}

// The text the script sees for a recorded failure: fixed texts for the kinds that carry one.
std::string failureText(const ExceptionHolder& record) {
    std::lock_guard lock(record.mutex);
    switch (record.kind.load()) {
        case ExceptionHolder::BadAlloc:
            return std::bad_alloc().what();
        case ExceptionHolder::OpenclNotFound:
            return "OpenCL not found";
        case ExceptionHolder::VerticalDatumMissing:
            // The recorded text names the geoid grid that is not registered, when it is known.
            return record.message.rfind("Vertical datum missing", 0) == 0
                       ? record.message
                       : std::string("Vertical datum missing");
        case ExceptionHolder::VerticalDatumRange:
            return "Vertical datum out of range";
        default:
            return record.message.empty() ? std::string("Unknown error") : record.message;
    }
}

PyObject* reportFailure(const std::string& text) {
    pyWriteStderr("Error: " + text + "\n");
    Py_RETURN_FALSE;
}

// Loads the method's parameters into the task; a refused value is the task's failure.
bool loadParams(AbstractTask& task, const ParamMap& params, std::string& error) {
    if (params.empty()) {
        return true;
    }
    try {
        task.loadParams(params);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

template <class Target>
PyObject* runTask(void (AbstractTask::*apply)(const std::shared_ptr<Target>&,
                                              const ProgressCallback&),
                  const std::shared_ptr<AbstractTask>& task, const ParamMap& params,
                  const std::shared_ptr<Target>& target, PyObject* progress) {
    if (progress != nullptr && !PyCallable_Check(progress)) {
        PyErr_SetString(PyExc_TypeError, "progress is not a callable");
        return nullptr;
    }
    if (task == nullptr) {
        return reportFailure("Null task");
    }
    std::string error;
    if (!loadParams(*task, params, error)) {
        return reportFailure(error);
    }
    AbstractTask* plain = task.get();
    const std::shared_ptr<Target> held = target;  // alive for the whole run
    return pyRunJob(
        [apply, plain, held](const ProgressCallback& callback) { (plain->*apply)(held, callback); },
        progress);
}

}  // namespace

PyObject* pyRunJob(const PyJob& job, PyObject* progress, bool releaseLock) {
    if (progress != nullptr && !PyCallable_Check(progress)) {
        PyErr_SetString(PyExc_TypeError, "progress is not a callable");
        return nullptr;
    }
    // Each call of the script's callable takes the interpreter lock: tasks that report in fine
    // steps (per row, per point block) are passed on only when the value moved by a tenth of a
    // percent, or reached the end.
    PyObject* raised = nullptr;  // what the callable raised, if it stopped the job
    const std::function<void(double)> callable = pyProgressFunction(progress, &raised);
    auto last = std::make_shared<std::atomic<double>>(-1.0);
    const std::function<void(double)> function = [&callable, last](double percent) {
        const double before = last->load();
        if (percent < 100.0 && std::abs(percent - before) < kProgressStep) {
            return;
        }
        last->store(percent);
        callable(percent);
    };
    // A Ctrl-C that came just before: the script stops here, as Python would.
    if (PyErr_CheckSignals() != 0) {
        return nullptr;
    }
    const uint64_t interrupts = pyInterruptCount();
    const PyJob interruptible = [&job, interrupts](const ProgressCallback& callback) {
        const PyInterruptibleProgress stoppable(callback, interrupts);
        job(stoppable);
    };
    PyOutputScope output;
    ExceptionHolder record;
    PyThreadState* saved = releaseLock ? PyEval_SaveThread() : nullptr;
    // Nothing below touches a Python object until the lock is back: only the progress function
    // does, and it takes the lock for each call.
    runCapturing(record, [&] { runJob(interruptible, function); });
    if (saved != nullptr) {
        PyEval_RestoreThread(saved);
    }
    output.finish();
    if (!record.failed()) {
        Py_XDECREF(raised);  // raised after the work was done: nothing was stopped
        Py_RETURN_TRUE;
    }
    if (record.kind.load() == ExceptionHolder::Aborted) {
        // Stopped by Ctrl-C: the interpreter's own KeyboardInterrupt (which also takes the
        // signal, so that it is not raised a second time in the script's handler).
        if (pyInterruptCount() != interrupts && PyErr_CheckSignals() != 0) {
            Py_XDECREF(raised);
            return nullptr;
        }
        pySetAbortedByCallable(raised);
        return nullptr;
    }
    Py_XDECREF(raised);
    return reportFailure(failureText(record));
}

PyObject* pyRunFrameTask(const std::shared_ptr<AbstractTask>& task, const ParamMap& params,
                         const std::shared_ptr<Frame>& frame, PyObject* progress) {
    return runTask<Frame>(&AbstractTask::applyToFrame, task, params, frame, progress);
}

PyObject* pyRunChunkTask(const std::shared_ptr<AbstractTask>& task, const ParamMap& params,
                         const std::shared_ptr<Chunk>& chunk, PyObject* progress) {
    return runTask<Chunk>(&AbstractTask::applyToChunk, task, params, chunk, progress);
}

PyObject* pyRunDocumentTask(const std::shared_ptr<AbstractTask>& task, const ParamMap& params,
                            const std::shared_ptr<Workspace>& document, PyObject* progress) {
    return runTask<Workspace>(&AbstractTask::applyToDocument, task, params, document, progress);
}

std::shared_ptr<AbstractTask> pyMakeTask(const char* name) {
    std::shared_ptr<AbstractTask> task = createTask(name);
    if (task == nullptr) {
        throw std::runtime_error(std::string("Unknown task: ") + name);
    }
    return task;
}

}  // namespace orb
