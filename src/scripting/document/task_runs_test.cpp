// The runs behind the processing methods: the interpreter lock released while a task works (a
// second Python thread advances meanwhile), progress reaching the script's callable, a raising
// callable aborting the task, and every kind of failure reaching the script as its one outcome.

#include "scripting/document/task_runs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "document/model/chunk.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "scripting/document/chunk.h"
#include "scripting/document/testing/script_checks.h"
#include "tasks/task.h"

namespace orb {
namespace task_runs_test {

using ::testing::HasSubstr;
using testing::runScriptText;

// Raised by the script's second thread and polled by the task, which runs without the interpreter
// lock, so it has to be atomic. It is not reset between runs: a reader compares it with the value
// it saw at its own start.
std::atomic<int> bumps{0};
// Set as soon as the task is entered, whatever its mode. A test that wants to prove nothing ran
// clears it first, since earlier tests leave it true.
std::atomic<bool> probeRan{false};

// A chunk task that does what the script asks of it.
class ProbeTask : public TaskOf<ProbeTask> {
  public:
    static constexpr const char* kName = "Probe";
    static constexpr int kScope = ChunkScope;
    // Selects the branch of applyToChunk. A text that matches no branch does nothing, and the run
    // then counts as finished.
    std::string mode;

    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override {
        probeRan = true;
        if (mode == "wait") {
            // Without the interpreter lock released, the script's thread cannot bump.
            const int start = bumps;
            // The deadline turns a lock that stays held into a failed run after a minute; without
            // it the loop would hang the whole test program.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (bumps < start + 20) {
                if (std::chrono::steady_clock::now() > deadline) {
                    throw std::runtime_error("the interpreter lock was held");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else if (mode == "progress") {
            // Reports from here on cover the second half of the run: 25 arrives at the callable as
            // 50 + 25 * 50 / 100 = 62.5.
            progress.setSubrange(50, 100);
            for (int p = 0; p <= 100; p += 25) {
                progress.setProgress(p);
            }
            // Set after the last report, so the label tells a finished run from one that a raising
            // callable stopped inside setProgress.
            chunk->setLabel("finished");
        } else if (mode == "fine") {
            // 200001 reports, 0.0005 percent apart. With a threshold of 0.1 about one in 200 gets
            // through to the callable.
            for (int i = 0; i <= 200000; ++i) {
                progress.setProgress(i / 2000.0);
            }
        } else if (mode == "runtime") {
            throw std::runtime_error("plain failure");
        } else if (mode == "alloc") {
            throw std::bad_alloc();
        } else if (mode == "opencl") {
            throw opencl_not_found();
        } else if (mode == "disk") {
            throw disk_io_error("Can't read project: x.zip");
        } else if (mode == "frame") {
            throw null_frame();
        } else if (mode == "logic") {
            throw std::logic_error("logic failure");
        } else if (mode == "datum") {
            throw vertical_datum_range();
        } else if (mode == "geoid") {
            throw vertical_datum_missing("EGM96 geoid (EPSG::5171)");
        } else if (mode == "no geoid") {
            throw vertical_datum_missing();
        } else if (mode == "abort") {
            // An abort that no callable caused: the run ends in KeyboardInterrupt, not in False
            // with an error line.
            throw aborted();
        } else if (mode == "unknown") {
            // Not a std::exception, so there is no message to take over and the script reads
            // "Unknown error".
            throw 42;
        }
    }
};

PyObject* bump(PyObject*, PyObject*) {
    ++bumps;
    Py_RETURN_NONE;
}

// probe(chunk, mode, progress=None): the probe task through the chunk run.
PyObject* probe(PyObject*, PyObject* args) {
    PyObject* chunk = nullptr;
    const char* mode = nullptr;
    // Stays null when the argument is left out, which means no callable. An explicit None arrives
    // as an object and is refused as not callable.
    PyObject* progress = nullptr;
    if (!PyArg_ParseTuple(args, "Os|O", &chunk, &mode, &progress)) {
        return nullptr;
    }
    auto task = std::make_shared<ProbeTask>();
    // Copied into the task's own string while the lock is held, so the run does not depend on the
    // buffer that belongs to the Python argument.
    task->mode = mode;
    const PyChunk* holder = PyChunk::cast(chunk);
    // The job captures the task as a plain pointer; the local `task` keeps it alive until the run
    // returns. Empty parameters skip loadParams altogether.
    return pyRunChunkTask(task, {}, holder != nullptr ? holder->chunk : nullptr, progress);
}

// Static because a Python function object keeps a pointer to its entry and does not copy it. The
// entry with a null name ends the loop that registers them.
PyMethodDef testFunctions[] = {
    {"bump", &bump, METH_NOARGS, nullptr},
    {"probe", &probe, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

class TaskRuns : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Has to come first: the calls below need a running interpreter.
        testing::startedHost();
        PyObject* main = PyModule_GetDict(PyImport_AddModule("__main__"));
        for (PyMethodDef* def = testFunctions; def->ml_name != nullptr; ++def) {
            PyObject* function = PyCFunction_New(def, nullptr);
            // The dictionary takes its own reference, so the one from PyCFunction_New is dropped
            // next. Living in __main__ lets the scripts call bump and probe by bare name.
            PyDict_SetItemString(main, def->ml_name, function);
            Py_DECREF(function);
        }
    }
};

// The worker loops until `stop` is set, so the script sets it and joins in `finally`; otherwise a
// probe that raises would leave the thread running. With the lock held throughout, the task would
// throw at its deadline and probe would return False.
TEST_F(TaskRuns, TheLockIsReleasedWhileTheTaskWorks) {
    ORB_EXPECT_SCRIPT(R"(
import threading
document = Orbisculp.Document()
chunk = document.addChunk()
stop = False
def keep_bumping():
    while not stop:
        bump()
worker = threading.Thread(target=keep_bumping)
worker.start()
try:
    result = probe(chunk, 'wait')
finally:
    stop = True
    worker.join()
assert result is True, 'the second thread did not advance while the task ran'
)");
}

TEST_F(TaskRuns, ProgressReachesTheCallableAsPercentagesOfTheWholeRun) {
    ORB_EXPECT_SCRIPT(R"(
document = Orbisculp.Document()
chunk = document.addChunk()
seen = []
assert probe(chunk, 'progress', lambda p: seen.append(p)) is True
assert seen == [50.0, 62.5, 75.0, 87.5, 100.0], seen
assert all(type(p) is float for p in seen)
assert chunk.label == 'finished'
)");
}

// The first report passes because the last value starts at -1. From 0 to 100 in tenths gives at
// most 1001 calls; rounding can delay a step by one report, hence the looser lower bound. 100
// passes however small its step, so the last gap is left out of the check.
TEST_F(TaskRuns, FineGrainedProgressReachesTheCallableInTenthsOfAPercent) {
    ORB_EXPECT_SCRIPT(R"(
seen = []
assert probe((document := Orbisculp.Document()).addChunk(), 'fine', seen.append) is True
assert 900 <= len(seen) <= 1001, len(seen)
assert seen[0] == 0.0 and seen[-1] == 100.0
assert all(b - a >= 0.1 - 1e-9 for a, b in zip(seen, seen[1:-1])), "steps but the last"
)");
}

// The run stops as on a user abort; the callable's exception (the first, with its traceback)
// is the KeyboardInterrupt's cause.
TEST_F(TaskRuns, ARaisingCallableAbortsWithItsExceptionAsTheCause) {
    // The callable numbers its calls, so 'stop at 1' as the cause shows that no later exception
    // took the place of the first.
    ORB_EXPECT_SCRIPT(R"(
import traceback
document = Orbisculp.Document()
chunk = document.addChunk()
calls = []
def stop(p):
    calls.append(p)
    raise ValueError('stop at %s' % len(calls))
try:
    probe(chunk, 'progress', stop)
    raise AssertionError('not aborted')
except KeyboardInterrupt as e:
    assert str(e) == 'aborted by user', str(e)
    assert type(e.__cause__) is ValueError and str(e.__cause__) == 'stop at 1', repr(e.__cause__)
    assert e.__suppress_context__
    assert 'in stop' in ''.join(traceback.format_tb(e.__cause__.__traceback__))
assert chunk.label == 'Chunk 1', 'the task stopped before finishing'
# The interpreter is usable at once.
assert probe(chunk, 'progress') is True
)");
}

TEST_F(TaskRuns, ANonCallableProgressRunsNothing) {
    probeRan = false;
    ORB_EXPECT_SCRIPT(R"(
document = Orbisculp.Document()
chunk = document.addChunk()
for bad in (None, 3, 'x'):
    try:
        probe(chunk, 'progress', bad)
        raise AssertionError('accepted')
    except TypeError as e:
        assert str(e) == 'progress is not a callable', str(e)
)");
    EXPECT_FALSE(probeRan);
}

TEST_F(TaskRuns, EveryFailureBecomesOneErrorLineAndFalse) {
    struct Case {
        const char* mode;
        std::string line;
    };
    // The text of bad_alloc differs between standard libraries, so the expected line is built from
    // what() as the run does it.
    const Case cases[] = {
        {"runtime", "Error: plain failure\n"},
        {"alloc", std::string("Error: ") + std::bad_alloc().what() + "\n"},
        {"opencl", "Error: OpenCL not found\n"},
        {"disk", "Error: Can't read project: x.zip\n"},
        {"frame", "Error: Null frame\n"},
        {"logic", "Error: logic failure\n"},
        {"datum", "Error: Vertical datum out of range\n"},
        {"geoid",
         "Error: Vertical datum missing: no geoid grid of EGM96 geoid (EPSG::5171) is "
         "registered\n"},
        {"no geoid", "Error: Vertical datum missing\n"},
        {"unknown", "Error: Unknown error\n"},
    };
    // Each mode gets a script run of its own, so the whole of stderr can be compared: a second
    // line or a traceback would fail the test too.
    for (const Case& c : cases) {
        const testing::ScriptRun run = runScriptText(
            std::string("assert probe((document := Orbisculp.Document()).addChunk(), '") + c.mode +
            "') is False");
        EXPECT_TRUE(run.ok) << c.mode << ": " << run.err;
        EXPECT_EQ(run.err, c.line) << c.mode;
    }
    // Kept out of the table because an abort raises instead of returning False. No callable was
    // passed, so there is no exception to become the cause.
    ORB_EXPECT_SCRIPT(R"(
try:
    probe((document := Orbisculp.Document()).addChunk(), 'abort')
    raise AssertionError('not aborted')
except KeyboardInterrupt as e:
    assert str(e) == 'aborted by user'
    assert e.__cause__ is None, 'a cancelled run has no cause'
)");
}

TEST_F(TaskRuns, PhotoNamesReachTheTaskAsGiven) {
    // A name with a line break stays one name (a missing file), never two (one of them real).
    ScratchDirectory dir;
    // The image must be loadable: if the name were split at its line break, the first half would
    // add a camera and the count of 0 would fail. The literal is raw, so Python itself turns the
    // \n into the break.
    const testing::ScriptRun run = runScriptText(R"(
import struct, zlib
def png(path, w=8, h=8):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    rows = b''.join(b'\0' + bytes((x * 30) % 256 for x in range(w)) for _ in range(h))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
real = ')" + (dir / "real.png") + R"('
png(real)
document = Orbisculp.Document()
c = document.addChunk()
assert c.addPhotos([]) is False
assert c.addPhotos([real + '\n/nonexistent/b.png']) is False
assert len(c.cameras) == 0
assert c.addPhotos([real]) is True and len(c.cameras) == 1
assert c.addPhotos(['/nonexistent/a.png'], progress=None) is False  # None: no callable
assert c.addPhotos(['/nonexistent/a.png'], progress=3) is None
)");
    // The script's last line raises TypeError before its `is None` is compared, so the run is
    // expected to end in an error. Finding that TypeError below also proves that the earlier
    // asserts held, as a failed one would have ended the script sooner.
    EXPECT_FALSE(run.ok);
    EXPECT_THAT(run.err, HasSubstr("Error: Empty file list\n"));
    EXPECT_THAT(run.err, HasSubstr("Error: Can't load photos: /nonexistent/a.png (No such file or "
                                   "directory)\n"));
    EXPECT_THAT(run.err, HasSubstr("TypeError: progress is not a callable"));
}

TEST_F(TaskRuns, AValueTheTaskRefusesIsItsFailureNeverCutToFit) {
    // Task ranges decide: a zero downscale and a texture count beyond 32 bits are refused by the
    // task's parameters, with nothing run.
    const testing::ScriptRun run = runScriptText(R"(
document = Orbisculp.Document()
c = document.addChunk()
assert c.buildDenseCloud(quality=0) is False
assert c.buildUV(count=0) is False
# A camera mapping without its camera is refused, never mapped from whichever camera has key 0.
assert c.buildUV(mapping=Orbisculp.CameraMapping) is False
)");
    // Refusals return False and raise nothing, so the script runs to its end and all three error
    // lines gather in one stderr.
    EXPECT_TRUE(run.ok) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Error: Invalid parameter \"downscale\""));
    EXPECT_THAT(run.err, HasSubstr("Error: Invalid parameter \"texture_count\""));
    EXPECT_THAT(run.err, HasSubstr("Error: Invalid parameter \"camera\""));
    // Cut to 32 bits, 2**32 + 1 would become 1, a plausible count that would go unnoticed. It
    // surfaces as a Python exception, not as a failed run's False.
    ORB_EXPECT_SCRIPT(R"(
document = Orbisculp.Document()
c = document.addChunk()
try:
    c.buildUV(count=2**32 + 1)
    raise AssertionError('cut to 32 bits')
except OverflowError:
    pass
)");
}

}  // namespace task_runs_test
}  // namespace orb
