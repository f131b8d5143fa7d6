#pragma once

// The program's sink of foundation's log (foundation/log.h): every message goes to standard
// output or standard error, as printed, and also into the crash log ring (crash_reporting.h), so
// that a crash report carries the last console output. Python's sys.stdout and sys.stderr reach
// it through the interpreter host.
//
// Threads: the log calls the sink under its own lock. Fails: write errors are ignored.

#include <string_view>

#include "foundation/log.h"

namespace orb {

class ConsoleSink : public LogSink {
  public:
    void write(LogStream stream, std::string_view text) override;
};

}  // namespace orb
