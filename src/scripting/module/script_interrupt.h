#pragma once

// Ctrl-C in a script run from the command line, as `python3` treats it: SIGINT raises
// KeyboardInterrupt in the script (its `except` and `finally` blocks run), and a task the script
// is running stops at its next progress report or abort check, as if the user had cancelled it
// (the task leaves the document as it was; the method raises KeyboardInterrupt).
//
// pyInstallInterruptHandler makes Python's own SIGINT handler the script's
// (signal.default_int_handler) and puts a small C handler in front of it that also counts the
// signal for running tasks. A signal that reaches another thread (a worker, an OpenMP thread) is
// sent on to the thread that installed the handler, where the interpreter handles signals. The
// interface never installs it: there a script's Ctrl-C stays the program's. A script that sets a
// SIGINT handler of its own takes Ctrl-C over, as in python3: its handler runs, and running
// tasks are no longer stopped by the signal.
//
// PyInterruptibleProgress wraps the progress callback a task is given: it passes every call on,
// and throws `aborted` from setProgress or checkAborted once a SIGINT has arrived after the
// count it was made with.
//
// Threads: install on the main thread with the interpreter lock held, before the script runs;
// the count may be read from any thread. Fails: install returns false (nothing changed beyond
// Python's handler) when the handler cannot be set.

#include <cstdint>

#include "foundation/progress.h"

namespace orb {

[[nodiscard]] bool pyInstallInterruptHandler();

// How many SIGINTs the installed handler has seen (0 while none is installed).
uint64_t pyInterruptCount();

class PyInterruptibleProgress final : public ProgressCallback {
  public:
    // Borrows: `parent`, which must outlive this callback.
    PyInterruptibleProgress(const ProgressCallback& parent, uint64_t count)
        : parent_(parent), count_(count) {}

    void setProgress(double percent) const override;
    void setSubrange(double from, double to) const override;
    void setStatus(const char* text) const override;
    void checkAborted() const override;

  private:
    void stopWhenInterrupted() const;

    const ProgressCallback& parent_;
    uint64_t count_;
};

}  // namespace orb
