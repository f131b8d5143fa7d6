/*
 * Checks the stamping and the logging through ConsoleLog's public calls. The first test feeds
 * fixed stamps to stampLines, so whole results can be compared; the second goes through receive(),
 * whose stamp is the current time, and so checks its shape or skips over it.
 */
#include "scripting/host/console_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace orb {
namespace console_log_test {

TEST(ConsoleLog, StampsEveryLineThatBeginsWithinTheText) {
    struct Case {
        std::vector<std::string> texts;  // successive calls, the first at a line start
        std::string shown;               // their results joined
        bool atLineStartAfter;
    };
    const Case cases[] = {
        {{"one\ntwo\n"}, "S one\nS two\n", true},
        {{"par", "tial\n"}, "S partial\n", true},
        {{"a\r\nb\rc"}, "S a\nS b\nS c", false},
        {{"\n"}, "S \n", true},
        {{"x", "\n", "y\n"}, "S x\nS y\n", true},
        {{"x", "", "y"}, "S xy", false},
        {{"\n\n"}, "S \nS \n", true},
        {{"a\r", "\nb"}, "S a\nS \nS b", false},  // a break split between calls counts twice
    };
    // A fresh log per case starts at a line start, while the texts of one case share it, so a line
    // left open by one text is continued by the next.
    for (const Case& c : cases) {
        ConsoleLog log;
        std::string shown;
        for (const std::string& text : c.texts) {
            shown += log.stampLines(text, "S");
        }
        EXPECT_EQ(shown, c.shown) << c.texts.front();
        EXPECT_EQ(log.atLineStart(), c.atLineStartAfter) << c.texts.front();
    }
}

TEST(ConsoleLog, ReceiveStampsOutputThenErrorAndAppendsToTheLog) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("console_log_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "log.txt").string();

    ConsoleLog log;
    EXPECT_EQ(log.receive("", "").out, "");
    log.loadSettings(0, path);  // logging off: the path is ignored
    EXPECT_EQ(log.logPath(), "");
    (void)log.receive("before\n", "");
    EXPECT_FALSE(std::filesystem::exists(path));

    log.loadSettings(1, path);
    // "before\n" ended its line, so "out" gets a stamp; having no line break itself, it leaves the
    // line open for the error text.
    const ConsoleLog::Stamped first = log.receive("out", "err\n");
    const ConsoleLog::Stamped second = log.receive("next\n", "");
    const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d out)");
    EXPECT_TRUE(std::regex_match(first.out, stamped)) << first.out;
    EXPECT_EQ(first.err, "err\n");  // continues the line standard output left open
    // The stamp takes 19 characters (10 for the date, a blank, 8 for the time), so the rest starts
    // with the blank after it.
    EXPECT_EQ(second.out.substr(19), " next\n");
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // "before\n" is absent, as logging was off then.
    EXPECT_EQ(text.str(), first.out + first.err + second.out);

    log.loadSettings(1, (dir / "missing" / "log.txt").string());  // cannot be opened: skipped
    EXPECT_EQ(log.receive("still\n", "").out.substr(19), " still\n");
    std::filesystem::remove_all(dir);
}

}  // namespace console_log_test
}  // namespace orb
