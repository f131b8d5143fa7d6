#include "app/crash_reporting.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "app/console_sink.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace crash_reporting_test {

TEST(CrashLog, EscapesAndUnescapes) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {{"plain", "plain"},
                          {"a\nb", "a\\nb"},
                          {"tab\there", "tab\\there"},
                          {"back\\slash", "back\\\\slash"},
                          {"\\n", "\\\\n"}};
    for (const Case& c : cases) {
        EXPECT_EQ(escapeAnnotation(c.text), c.escaped) << c.text;
        EXPECT_EQ(unescapeAnnotation(c.escaped), c.text) << c.text;
    }
    EXPECT_EQ(unescapeAnnotation("a\\qb"), "ab");  // an unknown escape drops both bytes
    EXPECT_EQ(unescapeAnnotation("end\\"), "end");
}

TEST(CrashLog, TheRingKeepsTheLastEscapedBytesOldestFirst) {
    initCrashLog();
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    appendCrashLog(text);
    EXPECT_EQ(crashLogText(), text.substr(20000 - kCrashLogSize));
    // Exactly a ring's worth starts again from the first byte.
    initCrashLog();
    appendCrashLog(text.substr(0, kCrashLogSize));
    EXPECT_EQ(crashLogText(), text.substr(0, kCrashLogSize));
    // A line feed is kept escaped; the oldest byte may be the second of an escape pair.
    initCrashLog();
    appendCrashLog("\n" + std::string(kCrashLogSize - 1, 'x'));
    EXPECT_EQ(crashLogText(), "n" + std::string(kCrashLogSize - 1, 'x'));
    initCrashLog();
    appendCrashLog("one\ttwo\n");
    EXPECT_EQ(crashLogText(), "one\\ttwo\\n");
    initCrashLog();
}

// The server and node modes' copies: what is written straight to the standard streams, not
// through the log, reaches the crash log while the copies live, and the terminal all the same;
// once they are gone the streams are their own again.
TEST(CrashLog, StreamCopiesKeepWhatIsWrittenStraightToTheStreams) {
    initCrashLog();
    installCrashLogCopies(true);
    std::streambuf* const before = std::cerr.rdbuf();
    {
        const StreamCopies copies;
        EXPECT_NE(std::cerr.rdbuf(), before);
        std::cerr << "a library's own line" << std::endl;
    }
    EXPECT_EQ(std::cerr.rdbuf(), before);
    std::cerr << "after the copies" << std::endl;
    installCrashLogCopies(false);
    EXPECT_EQ(crashLogText(), "a library's own line\\n");
    initCrashLog();
}

TEST(CrashAnnotations, AreSortedByKeyAndBoundedInLength) {
    setCrashAnnotation("B", "2");
    setCrashAnnotation("A", "1");
    setCrashAnnotation("AB", "3");
    setCrashAnnotation("B", "two");
    const std::string sorted = crashAnnotationText();
    EXPECT_NE(sorted.find("A=1\nAB=3\nB=two\n"), std::string::npos) << sorted;
    const size_t before = crashAnnotationText().size();
    // Key, "=", value and "\n" exactly up to the limit take effect; one more byte changes nothing.
    const size_t room = kCrashAnnotationLimit - before - std::string("Z=\n").size();
    setCrashAnnotation("Z", std::string(room + 1, 'v'));
    EXPECT_EQ(crashAnnotationText().size(), before);
    setCrashAnnotation("Z", std::string(room, 'v'));
    EXPECT_EQ(crashAnnotationText().size(), kCrashAnnotationLimit);
    setCrashAnnotation("Z", "");
}

TEST(CrashReporting, SystemMemoryIsWrittenInGigaOrMegabytes) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {{10737418240ull, "10.00 GB"},
                          {17179869184ull, "16.0 GB"},
                          {8589934592ull, "8.00 GB"},
                          {1073741824ull, "1024 MB"},
                          {1572864ull, "2 MB"},
                          {1048577ull, "1 MB"},
                          {1048576ull, ""},
                          {0, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(systemMemoryText(c.bytes), c.text) << c.bytes;
    }
}

TEST(CrashReporting, TheCrashFolderIsPrivateAndLowerCased) {
    EXPECT_EQ(crashDataDirectory("/home/Ann", "Kestrin", "Orbisculp Pro"),
              "/home/Ann/.kestrin/orbisculp pro/Crash Reports");
    EXPECT_EQ(crashDataDirectory("", "Kestrin", "Monitor").substr(0, 1), "/");
    ScratchDirectory dir;
    const std::string path = dir / "a//b/c/";
    ASSERT_TRUE(makeDirectories(path));
    for (const char* part : {"a", "a/b", "a/b/c"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / part).c_str(), &st), 0) << part;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0077, 0u) << part;
    }
    EXPECT_TRUE(makeDirectories(path));  // existing parts are fine
    dir.write("file", "x");
    EXPECT_FALSE(makeDirectories(dir / "file/below"));
}

}  // namespace crash_reporting_test
}  // namespace orb
