#pragma once

// Interceptor: captures what the program writes to a standard stream (standard output or error),
// where foundation's log and the Python output end up when no log sink is installed, so that a
// Console pane can show it and a crash report can keep it. Text is collected per flush: what is
// written without a flush is not collected until the stream is flushed (std::endl, std::flush,
// every log message). In pass-through mode the text still goes to the stream's previous buffer
// and is only copied into the crash log; the interceptor then collects nothing.
//
//   Interceptor out;
//   out.setReceived([&] { postToInterfaceThread(); });  // then takeText() there
//   out.initialize(standardOutput);  // the stream object of standard output
//
// Lifetime: the capturing stream buffer installed in the stream is never destroyed while the
// process runs. finish() (and the destructor) gives the stream its previous buffer back and
// detaches the capturing buffer, which from then on only forwards to that previous buffer: a
// worker thread that still writes through it at shutdown (or had fetched it just before) never
// touches freed memory, and its text still reaches the real stream. Each initialize() leaves one
// such small detached buffer behind.
//
// Threads: any thread may write to the captured stream; writes are serialised per buffer, and a
// single block write is never interleaved with another thread's. initialize(), finish() and the
// destructor on one thread (nothing else changes the stream's buffer meanwhile); takeText() from
// any thread. The received callback runs on the writing thread with the buffer's lock held: it
// must not write to the captured stream (hand the work to another thread instead).
// Fails: never; writes always succeed and the text grows as needed. Bytes that are not UTF-8 are
// collected as U+FFFD; text after a zero byte of one flush is dropped.

#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orb {

// Where every flushed batch of captured text is copied, in both modes (the crash report's ring
// buffer). Must not write to a captured stream. Null: no copy. The program installs it at start;
// copyToCrashLog hands it text that reaches the console another way (the Console pane's log).
using CrashLogAppender = void (*)(std::string_view text);
void setCrashLogAppender(CrashLogAppender appender);
void copyToCrashLog(std::string_view text);

class Interceptor {
  public:
    Interceptor();
    // finish(), then frees the text.
    ~Interceptor();
    Interceptor(const Interceptor&) = delete;
    Interceptor& operator=(const Interceptor&) = delete;

    // Called each time text has been added (not in pass-through mode). Set before initialize().
    void setReceived(std::function<void()> received);

    // Starts capturing `stream` (finishing an earlier capture first).
    void initialize(std::ostream& stream, bool passThrough = false);
    // Stops capturing: the stream gets its previous buffer back; text written since the last
    // flush is dropped (pass-through: it has reached the stream already). Nothing when inactive.
    void finish();
    bool isActive() const { return stream_ != nullptr; }

    // The text collected so far, which is emptied.
    std::string takeText();

    struct Shared;  // the text and callback, shared with the capturing buffer

  private:
    std::shared_ptr<Shared> shared_;
    std::ostream* stream_ = nullptr;
    std::streambuf* savedBuffer_ = nullptr;
    class OutputStream* buffer_ = nullptr;  // installed in stream_; retired, never freed
};

}  // namespace orb
