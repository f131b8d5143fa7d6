/*
 * Checks ZipWriter by building archives in string streams and scratch folders, then reading them
 * back through ZipReader or directly from the header bytes. The usual path is open or openStream,
 * beginEntry, stream output, then close, after which locateEntry may be asked. The file tests
 * share one concern: the target keeps its old content until a close succeeds, and no temporary
 * file is left in the folder afterwards. FileSizeLimit makes the system refuse writes at a chosen
 * byte, so failures can be placed before or during close. The last two tests take the C and C++
 * stream wrappers by themselves.
 */
#include "formats/zip/zip_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "formats/zip/internal/zip_stream.h"
#include "formats/zip/testing/zip_test_support.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "foundation/output_file.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace zip_writer_test {

// Sorted because directory_iterator promises no order, and the tests compare the result with
// literal lists.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ZipWriter, ReportsTheUncompressedPositionOfTheCurrentEntry) {
    std::ostringstream out;
    ZipWriter writer;
    ASSERT_TRUE(writer.openStream(out));
    writer.beginEntry("a", true);
    EXPECT_EQ(writer.tellp(), std::streampos(0));
    ASSERT_TRUE(writeString(writer, std::string(100, 'a')));
    EXPECT_EQ(writer.tellp(), std::streampos(100));
    // The entry is compressed, yet the position must count what was put in: 100 + 200000 = 200100.
    ASSERT_TRUE(writeString(writer, std::string(200000, 'b')));
    EXPECT_EQ(writer.tellp(), std::streampos(200100));
    writer.beginEntry("b", false);
    EXPECT_EQ(writer.tellp(), std::streampos(0));
    // An entry cannot be rewound. The refused seek sets the fail state, which is cleared below so
    // that the close is judged on its own.
    writer.seekp(0);
    EXPECT_TRUE(writer.fail());
    writer.clear();
    EXPECT_TRUE(writer.close());
}

TEST(ZipWriter, CountsOffsetsFromWhereTheStreamStood) {
    std::ostringstream out;
    // These 20 characters stand before the archive, so stream positions and archive offsets differ
    // by 20 from here on.
    out << "SELF-EXTRACTING STUB";
    ZipWriter writer;
    ASSERT_TRUE(writer.openStream(out));
    writer.beginEntry("a.txt", true) << "behind a stub";
    ASSERT_TRUE(writer.close());
    const std::string bytes = out.str();
    // The directory offset, and the entry's offset in it, count from the archive start.
    const size_t directory = 20 + zip_test::directoryPosition(bytes);
    // The signature of a central directory header, which shows that the stored offset plus the 20
    // stub bytes lands exactly on the directory.
    EXPECT_EQ(zip_test::get32(bytes, directory), 0x02014b50u);
    // Bytes 42 to 45 of a directory header hold the offset of the entry's local header. It is 0
    // here because the first entry starts the archive, although it stands at 20 in the stream.
    EXPECT_EQ(zip_test::get32(bytes, directory + 42), 0u);
    uint64_t size = 0;
    uint64_t position = 0;
    ASSERT_TRUE(writer.locateEntry("a.txt", size, position));
    EXPECT_EQ(position, 20u);  // a position in the stream
    std::istringstream in(bytes);
    ZipReader reader;
    ASSERT_TRUE(reader.openStream(in, false));
    std::string text;
    // The size and position reported by locateEntry are enough to read the entry, with no lookup
    // by name.
    ASSERT_TRUE(readString(reader.openEntryAt(position), text, size));
    EXPECT_EQ(text, "behind a stub");
}

TEST(ZipWriter, StoresUncompressedEntriesWhateverTheLevel) {
    struct Case {
        int level;
        bool compress;
        uint16_t method;
    };
    // Method 0 is stored, 8 is deflate. An entry is deflated only if it asks for compression and
    // the level is above 0: {9, false} and {0, true} both end up stored.
    const Case cases[] = {{6, false, 0}, {9, false, 0}, {0, true, 0}, {6, true, 8}, {1, true, 8}};
    for (const Case& c : cases) {
        const std::string archive =
            zip_test::buildArchive({{"e", std::string(1000, 'e'), c.compress}}, c.level);
        ASSERT_FALSE(archive.empty());
        // The archive begins with the local header of its one entry, where the method is at byte 8
        // and the general purpose flags at byte 6.
        EXPECT_EQ(zip_test::get16(archive, 8), c.method) << c.level << " " << c.compress;
        if (c.method == 0) {
            // With no flag set, bit 3 is clear too, so a stored entry has its sizes in the local
            // header and not in a descriptor after the data.
            EXPECT_EQ(zip_test::get16(archive, 6), 0);
        }
    }
}

TEST(ZipWriter, LocatesEntriesOnlyAfterClosing) {
    ScratchDirectory dir;
    ZipWriter writer;
    ASSERT_TRUE(writer.open(dir / "a.zip"));
    writer << "ignored";  // no entry begun: refused
    EXPECT_TRUE(writer.bad());
    // Once cleared, the refused write costs nothing and the close below succeeds. The next test
    // leaves the same failure uncleared and its close fails.
    writer.clear();
    writer.beginEntry("first", true) << "one";
    writer.beginEntry("second", false) << "two";
    // Marker values: a lookup that fails must leave the caller's size as it was.
    uint64_t size = 7;
    uint64_t position = 7;
    EXPECT_FALSE(writer.locateEntry("first", size, position));
    EXPECT_EQ(size, 7u);
    ASSERT_TRUE(writer.close());
    // The lookup ignores case, since the entry was written as "second".
    ASSERT_TRUE(writer.locateEntry("SECOND", size, position));
    EXPECT_EQ(size, 3u);
    // The second entry starts where the first one ends: 30 bytes of fixed local header, 5 for the
    // name "first", 20 of extra field, and the compressed size read from byte 18 of the first
    // header.
    EXPECT_EQ(position, 30u + 5 + 20 + zip_test::get32(slurp(dir / "a.zip"), 18));
    EXPECT_FALSE(writer.locateEntry("third", size, position));
    // The archive is already closed, and a second close reports failure instead of repeating the
    // first result.
    EXPECT_FALSE(writer.close());
}

TEST(ZipWriter, FailsForBadLevelsAndWritesOutsideEntriesAndKeepsTheTargetThen) {
    struct Case {
        const char* what;
        // A plain function pointer suffices because the lambdas below capture nothing.
        void (*act)(ZipWriter&);
    };
    // Each case breaks the writer in another way. The name of 70000 characters cannot be recorded,
    // because the ZIP format keeps name lengths in 16 bits (at most 65535).
    const Case cases[] = {
        {"level 42",
         [](ZipWriter& w) {
             w.setCompressionLevel(42);
             w.beginEntry("a", true) << "x";
         }},
        {"bytes outside an entry", [](ZipWriter& w) { w << "x"; }},
        {"name too long", [](ZipWriter& w) { w.beginEntry(std::string(70000, 'n'), true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        const std::string target = dir.write("t.zip", "previous content");
        ZipWriter writer;
        ASSERT_TRUE(writer.open(target));
        c.act(writer);
        // A later, valid entry must not revive the archive: the earlier failure has to last until
        // close.
        writer.beginEntry("later", true) << "more";
        EXPECT_FALSE(writer.close());
        EXPECT_EQ(slurp(target), "previous content");
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"t.zip"});
    }
}

TEST(ZipWriter, WritesUnderATemporaryNameAndMovesTheArchiveIntoPlaceOnClose) {
    ScratchDirectory dir;
    const std::string target = dir.write("p.zip", "old");
    // The finished archive is a different file moved over the old one, so its permissions have to
    // be carried over. An unusual mode makes a lost one visible in the check after close.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ZipWriter writer;
    ASSERT_TRUE(writer.open(target));
    writer.beginEntry("doc.xml", true) << "<document/>";
    ASSERT_FALSE(writer.fail());
    EXPECT_EQ(slurp(target), "old");  // untouched while being written
    const std::vector<std::string> during = folderEntries(dir.path());
    ASSERT_EQ(during.size(), 2u);
    // "p.zip" sorts before any longer name that starts with it, so the temporary file is the
    // second entry. rfind with position 0 tests only for a prefix, as the rest of the name is not
    // fixed.
    EXPECT_EQ(during[1].rfind("p.zip.tmp", 0), 0u);
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"p.zip"});
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ZipReader reader;
    ASSERT_TRUE(reader.open(target));
    std::string text;
    ASSERT_TRUE(reader.readEntry("doc.xml", text));
    EXPECT_EQ(text, "<document/>");
}

// Without close nobody has confirmed that the archive is complete, so the destructor must discard
// the temporary file and not move it into place.
TEST(ZipWriter, AbandonsAFileArchiveDestroyedWithoutClosing) {
    ScratchDirectory dir;
    const std::string target = dir.write("p.zip", "old");
    {
        ZipWriter writer;
        ASSERT_TRUE(writer.open(target));
        writer.beginEntry("half", true) << std::string(100000, 'h');
    }
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"p.zip"});
    // A new target is not created at all.
    {
        ZipWriter writer;
        ASSERT_TRUE(writer.open(dir / "new.zip"));
        writer.beginEntry("x", true) << "x";
    }
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"p.zip"});
}

// Unlike a file archive, a stream has no earlier target to preserve, so here the destructor
// finishes the archive.
TEST(ZipWriter, CompletesAStreamArchiveWhenDestroyed) {
    std::ostringstream out;
    {
        ZipWriter writer;
        ASSERT_TRUE(writer.openStream(out));
        writer.beginEntry("x", true) << "content";
    }
    std::istringstream in(out.str());
    ZipReader reader;
    ASSERT_TRUE(reader.openStream(in));
    std::string text;
    ASSERT_TRUE(reader.readEntry("x", text));
    EXPECT_EQ(text, "content");
}

TEST(ZipWriter, ReplacesTheFileALinkPointsToAndKeepsTheLink) {
    ScratchDirectory dir;
    const std::string real = dir.write("real.zip", "old");
    const std::string link = dir / "link.zip";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    ZipWriter writer;
    ASSERT_TRUE(writer.open(link));
    writer.beginEntry("e", true) << "new";
    ASSERT_TRUE(writer.close());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    ZipReader reader;
    ASSERT_TRUE(reader.open(real));
    std::string text;
    ASSERT_TRUE(reader.readEntry("e", text));
    EXPECT_EQ(text, "new");
}

TEST(ZipWriter, FailsToOpenInAFolderThatDoesNotExist) {
    ScratchDirectory dir;
    ZipWriter writer;
    EXPECT_FALSE(writer.open(dir / "no/such/folder/a.zip"));
    // After a failed open the writer must keep refusing: starting an entry sets the fail state and
    // close returns false.
    writer.beginEntry("a", true);
    EXPECT_TRUE(writer.fail());
    EXPECT_FALSE(writer.close());
}

// Lowers the file size limit of the process for the lifetime of the object, so that writes
// beyond it fail with EFBIG (SIGXFSZ ignored meanwhile).
class FileSizeLimit {
  public:
    // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise
    // the soft one again in the destructor. The limit holds for the whole process, so the object
    // should live no longer than the writes under test.
    explicit FileSizeLimit(rlim_t bytes) {
        // The default action of SIGXFSZ ends the process, so it must be ignored before the limit
        // drops.
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        ok_ = ::getrlimit(RLIMIT_FSIZE, &previous_) == 0;
        rlimit lowered = previous_;
        lowered.rlim_cur = bytes;
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // The limit is put back before the signal handler, so no write meets the lowered limit with
    // the default action in force. If lowering failed, only the handler needs restoring.
    ~FileSizeLimit() {
        if (ok_) {
            ::setrlimit(RLIMIT_FSIZE, &previous_);
        }
        ::signal(SIGXFSZ, previousHandler_);
    }
    // To be asserted before relying on a refused write, since without the lowered limit the write
    // would simply succeed.
    bool ok() const { return ok_; }

  private:
    rlimit previous_{};
    sighandler_t previousHandler_ = nullptr;
    bool ok_ = false;
};

// The directory is small enough to wait in stdio's buffer, so the file system refuses it only
// when the file is closed: close() must see that and leave the target alone.
TEST(ZipWriter, FailsWhenTheFileSystemRefusesTheDirectoryOrTheFinalFlush) {
    const std::string payload = zip_test::patternBytes(64 * 1024, 9, false);
    // Everything ahead of the directory: fixed header, the one-letter name, the extra field and
    // the stored payload, 30 + 1 + 20 + 65536 = 65587 bytes.
    const uint64_t beforeDirectory = 30 + 1 + 20 + payload.size();
    struct Case {
        const char* what;
        uint64_t limit;
        bool ok;
    };
    // The limits come to 65597, 65587 and 66587 bytes. All leave room for the whole entry, so only
    // the directory can be refused.
    const Case cases[] = {{"directory refused", beforeDirectory + 10, false},
                          {"no room at all for the directory", beforeDirectory, false},
                          {"room for everything", beforeDirectory + 1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        const std::string target = dir.write("t.zip", "old");
        bool closed = false;
        {
            ZipWriter writer;
            ASSERT_TRUE(writer.open(target));
            writer.beginEntry("a", false);
            ASSERT_TRUE(writeString(writer, payload));
            // Declared after the writer and so destroyed before it: the writer's destructor runs
            // with the normal limit back in place.
            FileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.ok());
            closed = writer.close();
        }
        EXPECT_EQ(closed, c.ok);
        // The old content must survive exactly when the close fails; a successful close must have
        // replaced it.
        EXPECT_EQ(slurp(target) == "old", !c.ok);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"t.zip"});
    }
}

// A write the file system refuses while entries are still being written (a full disk, here a
// file size limit) says so at once, naming the file and the system's reason, for a caller that
// gives up before close (a project save): it was "Can't write file: <path>" with no reason. The
// close that follows says the same.
TEST(ZipWriter, AWriteRefusedBeforeCloseSaysWhyAtOnce) {
    ScratchDirectory dir;
    const std::string target = dir.write("p.orz", "old");
    const std::string payload = zip_test::patternBytes(256 * 1024, 5, false);
    ZipWriter writer;
    ASSERT_TRUE(writer.open(target));
    EXPECT_EQ(writer.error(), "");
    // The reason in parentheses is the system's text for EFBIG.
    const std::string said = "Can't write file: " + target + " (File too large)";
    {
        FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.ok());
        writer.beginEntry("doc.xml", false);
        (void)writeString(writer, payload);  // the entry is held until it ends
        // Beginning a second entry ends the first, whose 256 KiB then meet the 64 KiB limit. This
        // is where the failure must show.
        writer.beginEntry("chunk.xml", false);
        EXPECT_TRUE(writer.fail());
        EXPECT_EQ(writer.error(), said);
    }
    // The limit is lifted by now, so this result comes from the remembered failure and not from a
    // new refusal.
    EXPECT_FALSE(writer.close());
    EXPECT_EQ(writer.error(), said);
    // The same message can also be had without the writer object.
    EXPECT_EQ(lastOutputFailure(), said);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"p.orz"});
}

TEST(ZipStreamC, CloseReportsBytesThatCouldNotBeFlushed) {
    internal::ZipStreamC stream;
    // A refused open leaves the stream closed, which tell() reports as -1.
    EXPECT_FALSE(stream.open("/dev/null", 3));
    EXPECT_EQ(stream.tell(), -1);
    // /dev/full can be opened but refuses data with "no space left". The three bytes fit in the
    // buffer, so the error first appears when close flushes them.
    ASSERT_TRUE(stream.open("/dev/full", 1));
    EXPECT_EQ(stream.write("abc", 3), 3u);  // waits in stdio's buffer
    EXPECT_FALSE(stream.close());
    EXPECT_TRUE(stream.close());  // nothing open any more
}

TEST(ZipStreamCpp, ReturnsZeroForAReadThatCrossesTheEnd) {
    std::istringstream in("0123456789");
    internal::ZipStreamCpp stream(in);
    char buffer[16];
    EXPECT_EQ(stream.read(buffer, 4), 4u);
    // Six bytes are left and ten are asked for: the answer is 0, not a short count of 6.
    EXPECT_EQ(stream.read(buffer, 10), 0u);
    // Origin 2 counts from the end, so -3 in ten bytes gives position 7.
    EXPECT_TRUE(stream.seek(-3, 2));  // a failed read does not block the next seek
    EXPECT_EQ(stream.tell(), 7);
    EXPECT_EQ(stream.read(buffer, 3), 3u);
    EXPECT_FALSE(stream.seek(0, 3));
}

}  // namespace zip_writer_test

}  // namespace orb
