#pragma once

// The one place library code prints: logOut() and logErr() messages handed whole to an installable
// sink.
//
// Threads: any thread; sinks are called under one lock. Fails: a throwing sink is ignored.

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace orb {

// The one place library code prints. What the library writes (progress lines, timings, warnings)
// goes to standard output, or standard error for the error stream, exactly as if printed there,
// until a host program or a test installs a sink of its own.
//
//   logOut() << "matches filtered in " << seconds << " sec" << std::endl;
//   logErr() << "photo " << n << ": " << e.what() << std::endl;
//
// A message is the text of one statement: it is handed to the sink whole, when the statement
// ends, so messages of concurrent threads never interleave within a statement. Text without a
// line end stays on the line (a start text, then one character per item, then " done in ...").
// Threads: every function may be called from any thread; sinks are called under one lock.
// Fails: a sink that throws has its exception swallowed (printing must never stop processing).

enum class LogStream { out, err };

class LogSink {
  public:
    virtual ~LogSink();
    // Receives the text of one message, line ends included, and makes it visible (flushes).
    virtual void write(LogStream stream, std::string_view text) = 0;
};

// Hands `text` to the installed sink (standard output or error when none is installed).
void logWrite(LogStream stream, std::string_view text);

// Installs `sink` for every thread and returns the one it replaces; a null sink restores the
// standard streams.
std::shared_ptr<LogSink> installLogSink(std::shared_ptr<LogSink> sink);

// A message being written: formats like a std::ostream (manipulators included) and writes its text
// through logWrite when it is destroyed, at the end of the statement that made it.
class LogMessage {
  public:
    explicit LogMessage(LogStream stream);
    LogMessage(const LogMessage&) = delete;
    LogMessage& operator=(const LogMessage&) = delete;
    ~LogMessage();

    template <class T>
    LogMessage& operator<<(const T& value) {
        text_ << value;
        return *this;
    }
    // std::endl, std::flush, std::fixed and the other stream manipulators.
    LogMessage& operator<<(std::ostream& (*manipulator)(std::ostream&));
    LogMessage& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

    // The stream itself, for code that formats through an std::ostream&.
    std::ostream& stream() { return text_; }

  private:
    LogStream stream_;
    std::ostringstream text_;
};

// The message of the output stream and of the error stream.
inline LogMessage logOut() {
    return LogMessage(LogStream::out);
}
inline LogMessage logErr() {
    return LogMessage(LogStream::err);
}

}  // namespace orb
