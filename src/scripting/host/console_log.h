#pragma once

// ConsoleLog: the text half of the interface's Console pane. It stamps captured standard output
// and standard error line by line with the local date and time ("2026-12-28 04:53:00 line"),
// remembers across calls whether the next text begins a line, and optionally appends the stamped
// text to a log file. The pane (a widget, in the interface) feeds it what its interceptors
// collected and shows what it returns.
//
// Conventions: line breaks in the input are "\n", "\r\n" or a lone "\r"; those of the result are
// always "\n". Every line that begins within a text gets the stamp and a blank in front of it;
// a text that continues a line left open by the previous call gets no stamp on its first part.
// The stamp pattern is "yyyy-MM-dd hh:mm:ss" (24-hour local time).
//
// Owns: the log path. Threads: one thread (the interface thread in the interface).
// Fails: never; a log file that cannot be opened or written is skipped, the text still returned.

#include <string>

namespace orb {

class ConsoleLog {
  public:
    // What one call of receive() gives the pane to show.
    struct Stamped {
        std::string out;  // stamped standard output, shown in the output colour
        std::string err;  // stamped standard error, shown after it in the error colour
    };

    // Stamps `text` with `stamp` and updates the line-start state; an empty text is returned
    // unchanged and changes nothing.
    std::string stampLines(const std::string& text, const std::string& stamp);

    // Stamps standard output and then standard error (sharing the line-start state) with one
    // stamp of the current local time and appends both, output first, to the log file when
    // logging is on. Both empty when both inputs are empty (then nothing is written).
    Stamped receive(const std::string& out, const std::string& err);

    // The settings "main/log_enable" and "main/log_path": logging is on with a non-zero `enable`
    // and a non-empty path. Takes effect with the next receive().
    void loadSettings(int enable, const std::string& path);
    const std::string& logPath() const { return logPath_; }
    bool atLineStart() const { return atLineStart_; }

    // The current local time as "yyyy-MM-dd hh:mm:ss".
    static std::string currentStamp();

  private:
    std::string logPath_;
    bool atLineStart_ = true;
};

}  // namespace orb
