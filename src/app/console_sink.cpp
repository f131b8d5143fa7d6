#include "app/console_sink.h"

#include <cstdio>
#include <string>

#include "app/crash_reporting.h"

namespace orb {

void ConsoleSink::write(LogStream stream, std::string_view text) {
    appendCrashLog(std::string(text));
    std::FILE* out = stream == LogStream::err ? stderr : stdout;
    (void)std::fwrite(text.data(), 1, text.size(), out);
    (void)std::fflush(out);
}

}  // namespace orb
