#include "foundation/input_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/special_files.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/utf8_stream.h"

namespace orb {
namespace input_files_test {

TEST(InputFiles, NamesEveryKindOfFileThatIsNotRegular) {
    ScratchDirectory dir;
    const auto special = testing::makeSpecialFiles(dir.path());
    ASSERT_GE(special.size(), 5u) << "could not make the FIFO, socket, links and folder";
    const struct {
        const char* name;
        const char* kind;
    } kKinds[] = {{"FIFO", "a FIFO"},
                  {"socket", "a socket"},
                  {"link to /dev/zero", "a character device"},
                  {"link to /dev/null", "a character device"},
                  {"folder", "a folder"}};
    for (const auto& file : special) {
        const std::string message = nonRegularFileMessage(file.path);
        EXPECT_NE(message.find(file.path), std::string::npos) << file.name << ": " << message;
        for (const auto& k : kKinds) {
            if (file.name == k.name) {
                EXPECT_NE(message.find(k.kind), std::string::npos) << file.name << ": " << message;
            }
        }
        EXPECT_THROW(requireRegularFile(file.path), std::runtime_error) << file.name;
    }
}

TEST(InputFiles, LetsRegularFilesLinksToThemAndMissingPathsThrough) {
    ScratchDirectory dir;
    const std::string file = dir.write("a.txt", "x");
    const std::string link = dir / "link.txt";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    for (const std::string& path : {file, link, dir / "missing.txt"}) {
        EXPECT_EQ(nonRegularFileMessage(path), "") << path;
        EXPECT_NO_THROW(requireRegularFile(path)) << path;
    }
}

// The reason a message gives after a file's name: the system's words for what is missing or a
// folder, the kind of what is not a regular file (the FIFO looked up, not opened: a child would
// block), nothing for a file that opens.
TEST(InputFiles, SaysWhyAFileCannotBeReadAndNothingForOneThatCan) {
    ScratchDirectory dir;
    const std::string file = dir.write("a.txt", "x");
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* named;
        std::string path;
        std::string reason;
    } kCases[] = {{"missing", dir / "missing.txt", "No such file or directory"},
                  {"in a missing folder", dir / "none/a.txt", "No such file or directory"},
                  {"folder", dir.path(), "Is a directory"},
                  {"FIFO", fifo, "a FIFO, not a regular file"},
                  {"regular", file, ""}};
    for (const auto& c : kCases) {
        const int status =
            testing::runInChild([&] { return unreadableFileReason(c.path) == c.reason ? 0 : 1; });
        EXPECT_EQ(status, 0) << c.named << ": " << (status < 0 ? "blocked" : "another reason");
        if (status == 1) {
            EXPECT_EQ(unreadableFileReason(c.path), c.reason) << c.named;
        }
    }
}

// The open is made in a child: before the check, opening the FIFO blocked for ever.
TEST(InputFiles, InputStreamRefusesWhatIsNotARegularFileWithoutBlocking) {
    ScratchDirectory dir;
    for (const auto& file : testing::makeSpecialFiles(dir.path())) {
        const int status = testing::runInChild([&] {
            utf8::ifstream in(file.path, std::ios::in | std::ios::binary);
            return in.fail() && !in.is_open() ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << file.name << (status < 0 ? ": the open blocked" : ": opened");
    }
    utf8::ifstream regular(dir.write("b.txt", "y"), std::ios::in | std::ios::binary);
    EXPECT_TRUE(regular.is_open());
}

TEST(LimitedInput, ReadsUpToItsLimitAndTellsWhetherTheSourceHeldMore) {
    const struct {
        std::size_t sourceBytes;
        bool exceeded;
    } kCases[] = {{0, false}, {9999, false}, {10000, false}, {10001, true}, {50000, true}};
    for (const auto& c : kCases) {
        std::istringstream source(std::string(c.sourceBytes, 'z'));
        LimitedInput in(source, 10000);
        std::ostringstream all;
        if (c.sourceBytes > 0) {
            all << in.rdbuf();
        }
        EXPECT_EQ(all.str().size(), std::min<std::size_t>(c.sourceBytes, 10000)) << c.sourceBytes;
        EXPECT_EQ(in.exceeded(), c.exceeded) << c.sourceBytes;
    }
}

TEST(LimitedInput, EndsLinesAtTheLimitLikeTheEndOfTheInput) {
    std::istringstream source("first\nsecond\nthird\n");
    LimitedInput in(source, 9);  // "first\nsec"
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "first");
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "sec");
    EXPECT_FALSE(std::getline(in, line));
    EXPECT_TRUE(in.exceeded());
    EXPECT_EQ(inputLimitMessage("The file", 9),
              "The file passes 9 bytes, more than its format holds");
}

// Keeps every report; throws `aborted` from the report or the check after it, at report
// `stopAt` (counted from 1; 0: never).
struct Recorder : ProgressCallback {
    int stopAt = 0;
    bool fromReport = false;  // the report throws, as a worker's does once cancelled
    mutable std::vector<double> reports;
    mutable int checks = 0;
    void setProgress(double percent) const override {
        reports.push_back(percent);
        if (fromReport && static_cast<int>(reports.size()) == stopAt) {
            throw aborted();
        }
    }
    void checkAborted() const override {
        ++checks;
        if (!fromReport && static_cast<int>(reports.size()) == stopAt) {
            throw aborted();
        }
    }
};

// A report, and the check after it, each time the reader asks for more past another 1000 bytes:
// none for a source one byte short of that, one at its end for a source of exactly that.
TEST(ProgressInput, ReportsTheShareTakenEveryBoundOfBytesAndHandsOnEveryByte) {
    const struct {
        std::size_t bytes;
        std::vector<double> reports;
    } kCases[] = {{0, {}},
                  {999, {}},
                  {1000, {100}},
                  {1001, {100000.0 / 1001}},
                  {3000, {100.0 / 3, 200.0 / 3, 100}}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.bytes);
        std::string text;
        for (std::size_t i = 0; i < c.bytes; ++i) {
            text.push_back(static_cast<char>('a' + i % 26));
        }
        std::istringstream source(text);
        Recorder recorder;
        ProgressInput in(source, c.bytes, recorder, 1000);
        std::ostringstream all;
        if (c.bytes > 0) {
            all << in.rdbuf();
        }
        EXPECT_EQ(all.str(), text);
        ASSERT_EQ(recorder.reports.size(), c.reports.size());
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            EXPECT_DOUBLE_EQ(recorder.reports[i], c.reports[i]) << i;
        }
        EXPECT_EQ(recorder.checks, static_cast<int>(c.reports.size()));
        EXPECT_EQ(in.taken(), c.bytes);
        EXPECT_FALSE(in.stopped());
        EXPECT_NO_THROW(in.rethrowStop());
    }
}

// A stop thrown by the report or by the check after it ends the input right there: a line
// reader meets the end of its input, not the exception, and rethrowStop() throws it after.
TEST(ProgressInput, AStopEndsTheInputWhereItCameAndIsThrownAfter) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text += "line " + std::to_string(100 + i) + "\n";  // 9 bytes a line
    }
    for (const bool fromReport : {false, true}) {
        SCOPED_TRACE(fromReport ? "the report throws" : "the check throws");
        std::istringstream source(text);
        Recorder recorder;
        recorder.stopAt = 2;
        recorder.fromReport = fromReport;
        ProgressInput in(source, text.size(), recorder, 900);
        std::string line;
        std::size_t lines = 0;
        while (std::getline(in, line)) {
            ++lines;
        }
        // 1800 bytes taken before the second report: 200 lines of the 300.
        EXPECT_EQ(lines, 200u);
        EXPECT_EQ(in.taken(), 1800u);
        EXPECT_EQ(recorder.reports.size(), 2u);
        EXPECT_TRUE(in.stopped());
        EXPECT_THROW(in.rethrowStop(), aborted);
        // The input stays ended, asked again: nothing more is taken, no report is made.
        in.clear();
        EXPECT_FALSE(std::getline(in, line));
        EXPECT_EQ(in.taken(), 1800u);
        EXPECT_EQ(recorder.reports.size(), 2u);
    }
}

// Text is ASCII with tabs and line ends, UTF-8, or marked UTF-16/32; a control byte, a byte no
// UTF-8 sequence starts with or a sequence broken inside the head is binary. A sequence cut by
// the head's end is no reason: the file goes on past it.
TEST(InputFiles, TellsABinaryHeadFromText) {
    struct Case {
        const char* name;
        std::string head;
        bool binary;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"ASCII with tab, CR, LF, form feed", "v 1\t2 3\r\n\f", false},
        {"the highest control byte", "v \x1f", true},
        {"a NUL", std::string("v\0", 2), true},
        {"DEL is printable enough", "a\x7f", false},
        {"two-byte UTF-8",
         "Stra\xc3\x9f"
         "e",
         false},
        {"four-byte UTF-8", "\xf0\x9f\x98\x80", false},
        {"an overlong lead byte", "\xc1\x81", true},
        {"a lone continuation byte", "a\x80", true},
        {"a broken sequence", "\xe2\x82x", true},
        {"a sequence cut by the end", "ok \xe2\x82", false},
        {"a PNG signature", "\x89PNG\r\n\x1a\n", true},
        {"a JPEG signature", "\xff\xd8\xff\xe0", true},
        {"UTF-16 with its mark", std::string("\xff\xfe<\0?\0", 6), false},
        {"UTF-32 big-endian with its mark", std::string("\0\0\xfe\xff\0\0\0<", 8), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isBinaryHead(c.head), c.binary) << c.name;
    }
}

// The head of a file is its first bytes, all of a short one, nothing of what is no regular file.
TEST(InputFiles, ReadsTheHeadOfARegularFileOnly) {
    ScratchDirectory dir;
    const std::string path = dir / "file";
    utf8::ofstream(path, std::ios::binary) << std::string(5000, 'a');
    EXPECT_EQ(fileHead(path), std::string(4096, 'a'));
    EXPECT_EQ(fileHead(path, 10), std::string(10, 'a'));
    utf8::ofstream(path, std::ios::binary) << "short";
    EXPECT_EQ(fileHead(path), "short");
    EXPECT_EQ(fileHead(dir / "missing"), "");
    for (const auto& special : testing::makeSpecialFiles(dir.path())) {
        EXPECT_EQ(fileHead(special.path), "") << special.path;
    }
}

}  // namespace input_files_test
}  // namespace orb
