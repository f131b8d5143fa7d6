#include "scripting/host/console_log.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <vector>

#include "foundation/output_path_guard.h"

namespace orb {

namespace {

// Splits at "\n", "\r\n" and a lone "\r", keeping empty parts.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

}  // namespace

std::string ConsoleLog::stampLines(const std::string& text, const std::string& stamp) {
    if (text.empty()) {
        return text;
    }
    std::vector<std::string> lines = splitLines(text);
    if (atLineStart_) {
        lines.front() = stamp + " " + lines.front();
        atLineStart_ = false;
    }
    if (lines.back().empty()) {
        lines.pop_back();
        if (!lines.empty()) {
            lines.back() += "\n";
        }
        atLineStart_ = true;
    }
    const std::string separator = "\n" + stamp + " ";
    std::string result;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            result += separator;
        }
        result += lines[i];
    }
    return result;
}

ConsoleLog::Stamped ConsoleLog::receive(const std::string& out, const std::string& err) {
    Stamped stamped;
    if (out.empty() && err.empty()) {
        return stamped;
    }
    const std::string stamp = currentStamp();
    stamped.out = stampLines(out, stamp);
    stamped.err = stampLines(err, stamp);
    // A log grows in place, so it cannot be staged; it is still measured against the process's
    // output guard at each write (never a photo, a project's own file, a FIFO or a device).
    if (!logPath_.empty() && outputRefusal({logPath_}).empty()) {
        // Opened per call so that a changed setting, or a log moved away, takes effect at once.
        // output: the log, appended to, its path refused by the guard above when it must be
        std::ofstream log(logPath_, std::ios::out | std::ios::app | std::ios::binary);
        if (log) {
            log << stamped.out << stamped.err;
        }
    }
    return stamped;
}

void ConsoleLog::loadSettings(int enable, const std::string& path) {
    logPath_ = enable != 0 ? path : std::string();
}

std::string ConsoleLog::currentStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}

}  // namespace orb
