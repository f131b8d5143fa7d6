#pragma once

// The program's sink of foundation's log (foundation/log.h): every message goes to standard
// output or standard error, as printed, and also into the crash log ring (crash_reporting.h), so
// that a crash report carries the last console output. Python's sys.stdout and sys.stderr reach
// it through the interpreter host.
//
// The crash log's other roads: installCrashLogCopies makes the crash log the place where the
// stream interceptors and the Console pane copy their text (setCrashLogAppender,
// scripting/host/interceptor.h), and StreamCopies, which the server and node modes hold, copies
// what is written straight to the standard streams (a library's own output, not the log's)
// into it while it still reaches the terminal.
//
// Threads: the log calls the sink under its own lock; StreamCopies on the main thread, while any
// thread writes to the streams. Fails: write errors are ignored.

#include <memory>
#include <string_view>

#include "foundation/log.h"

namespace orb {

class Interceptor;

class ConsoleSink : public LogSink {
  public:
    void write(LogStream stream, std::string_view text) override;
};

// Installs (true) or removes (false) the crash log as the interceptors' copy.
void installCrashLogCopies(bool installed);

class StreamCopies {
  public:
    StreamCopies();
    ~StreamCopies();
    StreamCopies(const StreamCopies&) = delete;
    StreamCopies& operator=(const StreamCopies&) = delete;

  private:
    std::unique_ptr<Interceptor> out_;
    std::unique_ptr<Interceptor> err_;
};

}  // namespace orb
