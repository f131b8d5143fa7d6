#include "scripting/module/script_output.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log.h"

namespace orb {

namespace {

struct HeldText {
    LogStream stream;
    std::string text;
};

std::size_t indexOf(LogStream stream) {
    return stream == LogStream::err ? 1 : 0;
}

// The log's sink while a scope watches: messages of a held stream are kept for Python, the
// others go on to the sink that was installed before (or the standard streams).
class HoldingSink final : public LogSink {
  public:
    void write(LogStream stream, std::string_view text) override {
        if (hold[indexOf(stream)].load()) {
            std::lock_guard lock(mutex_);
            if (bytes_ + text.size() > kHeldOutputLimit) {
                dropped_ += text.size();
                return;
            }
            bytes_ += text.size();
            if (!held_.empty() && held_.back().stream == stream) {
                held_.back().text.append(text);
            } else {
                held_.push_back({stream, std::string(text)});
            }
            return;
        }
        if (previous) {
            previous->write(stream, text);
            return;
        }
        std::FILE* file = stream == LogStream::err ? stderr : stdout;
        (void)std::fwrite(text.data(), 1, text.size(), file);
        (void)std::fflush(file);
    }

    std::vector<HeldText> take() {
        std::lock_guard lock(mutex_);
        std::vector<HeldText> taken = std::move(held_);
        held_.clear();
        if (dropped_ > 0) {
            taken.push_back({LogStream::err, "(" + std::to_string(dropped_) +
                                                 " bytes of output left out: too much to hold)\n"});
        }
        bytes_ = 0;
        dropped_ = 0;
        return taken;
    }

    std::shared_ptr<LogSink> previous;
    std::array<std::atomic<bool>, 2> hold{};

  private:
    std::mutex mutex_;
    std::vector<HeldText> held_;
    std::size_t bytes_ = 0;
    std::size_t dropped_ = 0;
};

struct Watch {
    std::mutex mutex;
    int depth = 0;
    std::shared_ptr<HoldingSink> sink;
    PyObject* hostStreams[2] = {nullptr, nullptr};  // own references
};

Watch& watch() {
    static Watch* w = new Watch;  // never destroyed: the interpreter outlives static destruction
    return *w;
}

const char* nameOf(LogStream stream) {
    return stream == LogStream::err ? "stderr" : "stdout";
}

// The script's sys.<stream> (borrowed; null when it has none to write to: missing or None).
PyObject* scriptStream(LogStream stream) {
    PyObject* current = PySys_GetObject(nameOf(stream));  // borrowed
    return current == Py_None ? nullptr : current;
}

// Whether `current` (scriptStream) is a stream of the script's own in place of the host's. A
// script without the stream (None, or gone at shutdown) has nowhere to receive the text: the
// messages go on to the terminal or the Console pane, as the host's streams' would. Without a
// host (an interpreter that native code started) the interpreter's own standard streams are
// where the log goes too. Watch mutex held.
bool replacedLocked(PyObject* current, LogStream stream) {
    if (current == nullptr) {
        return false;
    }
    PyObject* host = watch().hostStreams[indexOf(stream)];
    if (host == nullptr) {
        host = PySys_GetObject(stream == LogStream::err ? "__stderr__" : "__stdout__");
    }
    return current != host;
}

// Whether the script has replaced sys.<stream> (interpreter lock held).
bool replaced(LogStream stream) {
    PyObject* current = scriptStream(stream);
    std::lock_guard lock(watch().mutex);
    return replacedLocked(current, stream);
}

void writeTo(LogStream stream, std::string_view text) {
    PyObject* file = scriptStream(stream);
    if (file == nullptr || text.empty()) {
        return;
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* unicode =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (unicode != nullptr) {
        if (PyFile_WriteObject(unicode, file, Py_PRINT_RAW) != 0) {
            PyErr_Clear();
        }
        Py_DECREF(unicode);
    }
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

void writeHeld(const std::vector<HeldText>& held) {
    for (const HeldText& h : held) {
        writeTo(h.stream, h.text);
    }
}

}  // namespace

void pySetHostStreams(PyObject* out, PyObject* err) {
    Py_XINCREF(out);
    Py_XINCREF(err);
    PyObject* old[2];
    {
        std::lock_guard lock(watch().mutex);
        old[0] = watch().hostStreams[0];
        old[1] = watch().hostStreams[1];
        watch().hostStreams[0] = out;
        watch().hostStreams[1] = err;
    }
    Py_XDECREF(old[0]);
    Py_XDECREF(old[1]);
}

PyOutputScope::PyOutputScope() {
    // Every module call opens one: the usual case (the host's streams, no scope open) costs two
    // lookups in sys and one lock.
    PyObject* const currentOut = scriptStream(LogStream::out);
    PyObject* const currentErr = scriptStream(LogStream::err);
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    const bool out = replacedLocked(currentOut, LogStream::out);
    const bool err = replacedLocked(currentErr, LogStream::err);
    if (!out && !err && w.depth == 0) {
        return;  // the log and Python's streams go to one place: nothing to hold
    }
    if (w.depth == 0) {
        w.sink = std::make_shared<HoldingSink>();
        w.sink->previous = installLogSink(w.sink);
    }
    w.sink->hold[0].store(out);
    w.sink->hold[1].store(err);
    ++w.depth;
    active_ = true;
}

PyOutputScope::~PyOutputScope() {
    finish();
}

void PyOutputScope::finish() {
    if (!active_) {
        return;
    }
    active_ = false;
    std::shared_ptr<HoldingSink> sink;
    {
        Watch& w = watch();
        std::lock_guard lock(w.mutex);
        sink = w.sink;
        if (--w.depth == 0) {
            const std::shared_ptr<LogSink> current = installLogSink(sink->previous);
            if (current != sink) {
                (void)installLogSink(current);  // a sink installed meanwhile stays
            }
            w.sink.reset();
        }
    }
    writeHeld(sink->take());
}

void pyFlushHeldOutput() {
    std::shared_ptr<HoldingSink> sink;
    {
        std::lock_guard lock(watch().mutex);
        sink = watch().sink;
    }
    if (sink == nullptr) {
        return;
    }
    // The callable may have put a stream back (or replaced another): hold from now on what the
    // streams are now.
    sink->hold[0].store(replaced(LogStream::out));
    sink->hold[1].store(replaced(LogStream::err));
    writeHeld(sink->take());
}

void pyWriteStderr(std::string_view text) {
    writeTo(LogStream::err, text);
}

void pyWriteStdout(std::string_view text) {
    writeTo(LogStream::out, text);
}

}  // namespace orb
