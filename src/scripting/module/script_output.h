#pragma once

// The messages of the module's calls reach Python's sys.stdout and sys.stderr, so that a script
// that replaces them (io.StringIO, a file, a logging adapter, the Console pane's capture) reads
// why a call failed and what the work printed.
//
// The program's own messages (progress lines, timings, warnings, written by any thread through
// foundation's log) normally go where Python's streams go too: the interpreter host's stream
// objects write into the same log. While a call of the module runs (every method, getter and
// setter: pyGuard and pyGuardSetter of type_machinery.h open a scope, and so do the task runs), a
// PyOutputScope watches: when a script has replaced sys.stdout or sys.stderr, the log messages of
// that stream written meanwhile are held back and handed to the script's stream object, at the
// script's progress callable and when the call ends (a thread without the interpreter lock never
// calls into Python, and the log's lock is never held while Python runs). While the streams are
// the host's own, nothing is held: the text reaches the terminal or the Console pane as it is
// written. A stream the script set to None (or lost at shutdown) receives nothing: its messages
// go on as the host's would.
//
//   PyOutputScope output;              // interpreter lock held
//   ... release the lock, run the job, take the lock back ...
//   output.finish();                   // held messages written to the script's streams
//   pyWriteStderr("Error: " + text + "\n");
//
// Bounds: at most kHeldOutputLimit bytes are held; what comes beyond is dropped and one line says
// how much.
// Threads: scopes, pyFlushHeldOutput and the writers with the interpreter lock held; scopes of
// several Python threads may overlap (the log is watched until the last one ends). Fails: a
// script's stream whose write raises loses that text; its exception is dropped and any exception
// the caller had pending stays.

#include <Python.h>

#include <cstddef>
#include <string_view>

namespace orb {

// The most message text held back for a script's streams while a call runs.
inline constexpr std::size_t kHeldOutputLimit = 16u << 20;

// The host's own stream objects (what it installs as sys.stdout and sys.stderr at start-up);
// borrowed, the host keeps them for the life of the process. The scopes hold nothing while both
// are these objects; until they are set, while both are the interpreter's own (sys.__stdout__,
// sys.__stderr__), which write where the log does.
void pySetHostStreams(PyObject* out, PyObject* err);

class PyOutputScope {
  public:
    PyOutputScope();
    // finish() when it was not called.
    ~PyOutputScope();
    PyOutputScope(const PyOutputScope&) = delete;
    PyOutputScope& operator=(const PyOutputScope&) = delete;

    // Ends the watch of this scope and writes what was held to the script's streams.
    void finish();

  private:
    bool active_ = false;
};

// Writes the messages held so far to the script's streams (a progress callable's turn).
void pyFlushHeldOutput();

// Writes `text` to sys.stderr / sys.stdout as the script has them now; nothing when the stream
// is missing.
void pyWriteStderr(std::string_view text);
void pyWriteStdout(std::string_view text);

}  // namespace orb
