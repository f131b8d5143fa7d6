/*
 * Checks ZipReader, and with it ZipWriter, readString and writeString, on archives built in memory
 * or in a scratch folder. Intact archives are read by name, by position and through plain stream
 * calls, and must give back the bytes that went in. Damaged ones are made by patching header
 * fields or data bytes of an intact archive at fixed offsets, so those tests depend on the header
 * layout that buildArchive produces. Readers are reused after errors, because opening another
 * entry has to start from a clean stream state.
 */
#include "formats/zip/zip_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "formats/zip/testing/zip_test_support.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace zip_reader_test {

using zip_test::Entry;

// Entries that take every path of the writer and the reader: empty, small, text, noise,
// larger than the 10 MiB output buffer (local header rewritten by seeking back), stored and
// deflated.
std::vector<Entry> mixedEntries() {
    // Stored as it is, big/stored.raw takes 11 MiB and outgrows the 10 MiB buffer by itself; a
    // smaller or deflated entry could lose the seek-back path.
    return {
        {"empty.txt", "", true},
        {"doc.xml", "<?xml version=\"1.0\"?>\n<document version=\"1.2.0\"/>\n", true},
        {"noise.bin", zip_test::patternBytes(300000, 1, false), true},
        {"stored/noise.bin", zip_test::patternBytes(70000, 2, false), false},
        {"big/text.txt", zip_test::patternBytes(3u << 20, 3, true), true},
        {"big/stored.raw", zip_test::patternBytes(11u << 20, 4, false), false},
        {"\xc3\xa9t\xc3\xa9/\xe6\x97\xa5.txt", "utf-8 name", true},
    };
}

TEST(ZipReader, ReadsBackEveryEntryWrittenToAFileOrAStream) {
    const std::vector<Entry> entries = mixedEntries();
    ScratchDirectory dir;
    const std::string path = dir / "mixed.zip";
    ZipWriter writer;
    ASSERT_TRUE(writer.open(path));
    for (const Entry& e : entries) {
        writer.beginEntry(e.name, e.compress);
        ASSERT_TRUE(writeString(writer, e.data)) << e.name;
    }
    // Must come before slurp: the archive is written under a temporary name and reaches `path`
    // only when it is completed.
    ASSERT_TRUE(writer.close());
    const std::string bytes = slurp(path);
    EXPECT_EQ(bytes, zip_test::buildArchive(entries)) << "file and stream archives differ";

    std::istringstream stream(bytes);
    for (int useStream = 0; useStream < 2; ++useStream) {
        ZipReader reader;
        ASSERT_TRUE(useStream ? reader.openStream(stream) : reader.open(path));
        uint64_t total = 0;
        for (const Entry& e : entries) {
            SCOPED_TRACE(e.name);
            EXPECT_EQ(reader.entrySize(e.name), e.data.size());
            std::string text;
            ASSERT_TRUE(reader.readEntry(e.name, text));
            EXPECT_TRUE(text == e.data);
            uint64_t size = 0;
            uint64_t position = 0;
            // The written pair starts at 1 and the read pair at 0, so calls that return true
            // without filling anything in cannot compare equal.
            uint64_t writtenSize = 1;
            uint64_t writtenPosition = 1;
            ASSERT_TRUE(reader.locateEntry(e.name, size, position));
            ASSERT_TRUE(writer.locateEntry(e.name, writtenSize, writtenPosition));
            EXPECT_EQ(size, writtenSize);
            EXPECT_EQ(position, writtenPosition);
            total += e.data.size();
        }
        EXPECT_EQ(reader.totalSize(), total);
        EXPECT_EQ(reader.entryNames().size(), entries.size());
        EXPECT_TRUE(reader.close());
        // The first close released the archive; a second one finds nothing open and reports false.
        EXPECT_FALSE(reader.close());
    }
}

TEST(ZipReader, ReopensARememberedEntryWithoutTheDirectory) {
    const std::vector<Entry> entries = mixedEntries();
    ScratchDirectory dir;
    const std::string path = dir.write("a.zip", zip_test::buildArchive(entries));
    std::vector<uint64_t> positions;
    {
        ZipReader reader;
        ASSERT_TRUE(reader.open(path));
        for (const Entry& e : entries) {
            uint64_t size = 0;
            uint64_t position = 0;
            ASSERT_TRUE(reader.locateEntry(e.name, size, position));
            positions.push_back(position);
        }
    }
    ZipReader reader;
    // With false the directory is not read, so no names are known and entries are reached by
    // position alone.
    ASSERT_TRUE(reader.open(path, false));
    EXPECT_TRUE(reader.entryNames().empty());
    // Runs from i = 6 down to 0, so each open after the first jumps backwards and cannot lean on
    // where the previous entry ended. The test happens before the decrement, which ends the loop
    // at 0 although the index is unsigned.
    for (size_t i = entries.size(); i-- > 0;) {
        std::string text;
        ASSERT_TRUE(readString(reader.openEntryAt(positions[i]), text, entries[i].data.size()))
            << entries[i].name;
        EXPECT_TRUE(text == entries[i].data) << entries[i].name;
    }
    // No entry begins one byte past a remembered position, so the open must set failbit instead of
    // decoding what lies there.
    reader.openEntryAt(positions[1] + 1);
    EXPECT_TRUE(reader.fail());
}

TEST(ZipReader, MatchesNamesWithoutRegardToAsciiCaseAndTheLaterEntryWins) {
    const std::string archive = zip_test::buildArchive({{"doc.xml", "first", true},
                                                        {"Doc.XML", "second", true},
                                                        {"folder/", "", false},
                                                        {"folder\\", "", false},
                                                        {"\xc3\x89t\xc3\xa9", "accent", true}});
    std::istringstream in(archive);
    ZipReader reader;
    ASSERT_TRUE(reader.openStream(in));
    for (const char* name : {"doc.xml", "DOC.XML", "Doc.xml"}) {
        std::string text;
        EXPECT_TRUE(reader.readEntry(name, text)) << name;
        EXPECT_EQ(text, "second") << name;
    }
    // Only ASCII letters fold: the bytes of non-ASCII letters must match as written.
    std::string text;
    EXPECT_TRUE(reader.readEntry("\xc3\x89T\xc3\xa9", text));
    EXPECT_FALSE(reader.readEntry("\xc3\xa9t\xc3\xa9", text));
    // `text` still held "accent" from the lookup before; a failed readEntry must not leave old
    // content behind.
    EXPECT_TRUE(text.empty());
    // The names that differ only in case appear once, and both directory entries, with slash and
    // with backslash, are left out.
    EXPECT_EQ(reader.entryNames(), (std::vector<std::string>{"doc.xml", "\xc3\x89t\xc3\xa9"}));
    // Only the winning entries count: "second" and "accent" have 6 bytes each, and the 5 bytes of
    // the replaced "first" are not added.
    EXPECT_EQ(reader.totalSize(), 6u + 6u);
    EXPECT_EQ(reader.entrySize("folder/"), 0u);
    reader.openEntry("folder/");
    EXPECT_TRUE(reader.fail());
    reader.openEntry("missing");
    EXPECT_TRUE(reader.fail());
    EXPECT_FALSE(readString(reader, text, 0));
    reader.openEntry("doc.xml");
    // Asking for 0 bytes succeeds on an open entry; the same request above failed because the
    // stream was already in a failed state.
    EXPECT_TRUE(readString(reader, text, 0));
    EXPECT_TRUE(text.empty());
}

TEST(ZipReader, StreamOperationsReadEntriesAndStopAtTheirEnd) {
    const std::string archive =
        zip_test::buildArchive({{"lines.txt", "one\ntwo\nthree", true}, {"other", "xyz", false}});
    std::istringstream in(archive);
    ZipReader reader;
    ASSERT_TRUE(reader.openStream(in));
    reader.openEntry("lines.txt");
    std::string line;
    std::vector<std::string> lines;
    // "three" has no newline: reading it sets eofbit but still succeeds, and the next call sets
    // failbit and ends the loop.
    while (std::getline(reader, line)) {
        lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(reader.eof());
    EXPECT_FALSE(reader.bad());
    EXPECT_EQ(reader.tellg(), std::streampos(-1));
    // Put-back across a refill and reading past the end.
    reader.openEntry("other");
    EXPECT_EQ(reader.get(), 'x');
    EXPECT_TRUE(reader.unget());
    EXPECT_EQ(reader.get(), 'x');
    char buffer[10];
    reader.read(buffer, sizeof buffer);
    // One of the three bytes is consumed by now, so the request for 10 gets the remaining 2.
    EXPECT_EQ(reader.gcount(), 2);
    EXPECT_TRUE(reader.eof() && reader.fail() && !reader.bad());
    reader.seekg(0);
    EXPECT_TRUE(reader.fail());
}

// Damage inside the data must show as an error on the stream (badbit), never as an entry that
// merely ends early; the next entry still reads.
TEST(ZipReader, ReportsDamagedEntriesAsErrorsNotAsTheirEnd) {
    const std::string text = zip_test::patternBytes(200000, 5, true);
    const std::string good = zip_test::buildArchive({{"a", text, true}, {"b", "fine", true}});
    const size_t dir = zip_test::directoryPosition(good);
    // A local header holds the CRC-32 at offset 14, the compressed size at 18 and the full size at
    // 22; a directory record holds them at 16, 20 and 24. Cases that change a field patch both
    // places, so the headers agree and only the data contradict them.
    const uint32_t compressed = zip_test::get32(good, 18);
    struct Case {
        const char* what;
        std::string archive;
    };
    std::vector<Case> cases;
    {
        std::string a = good;  // wrong CRC-32 in both headers
        zip_test::set32(a, 14, zip_test::get32(a, 14) ^ 1);
        zip_test::set32(a, dir + 16, zip_test::get32(a, dir + 16) ^ 1);
        cases.push_back({"crc", a});
    }
    {
        std::string a = good;  // a flipped byte inside the deflate stream
        // The data of "a" begin at byte 51: 30 bytes of fixed header, 1 of name and 20 of extra
        // field. Adding half the compressed size lands in the middle of the stream.
        a[51 + compressed / 2] = static_cast<char>(a[51 + compressed / 2] ^ 0x55);
        cases.push_back({"corrupt", a});
    }
    {
        std::string a = good;  // stated larger than the stream: the data end early
        // States 201000 bytes where the stream yields 200000.
        zip_test::set32(a, 22, static_cast<uint32_t>(text.size() + 1000));
        zip_test::set32(a, dir + 24, static_cast<uint32_t>(text.size() + 1000));
        cases.push_back({"truncated", a});
    }
    {
        std::string a = good;  // the stream stops inside: compressed size cut in half
        zip_test::set32(a, 18, compressed / 2);
        zip_test::set32(a, dir + 20, compressed / 2);
        cases.push_back({"cut", a});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.archive);
        ZipReader reader;
        ASSERT_TRUE(reader.openStream(in));
        std::string out;
        EXPECT_FALSE(reader.readEntry("a", out));
        EXPECT_TRUE(reader.bad());
        EXPECT_LE(out.size(), text.size());
        // The same with plain stream reads in small steps.
        reader.openEntry("a");
        char buffer[1000];
        while (reader.read(buffer, sizeof buffer)) {
        }
        // A short read sets eofbit and failbit at a normal end too; badbit alone tells damage from
        // the end.
        EXPECT_TRUE(reader.bad());
        EXPECT_TRUE(reader.readEntry("b", out));
        EXPECT_EQ(out, "fine");
    }
}

TEST(ZipReader, ChecksTheCrcOfAnEmptyEntryToo) {
    std::string a = zip_test::buildArchive({{"empty", "", true}, {"next", "n", true}});
    // The CRC-32 of no bytes is 0, so this value cannot match. No data will pass through the
    // reader, yet the comparison must still take place.
    zip_test::set32(a, 14, 0xDEADBEEF);
    zip_test::set32(a, zip_test::directoryPosition(a) + 16, 0xDEADBEEF);
    std::istringstream in(a);
    ZipReader reader;
    ASSERT_TRUE(reader.openStream(in));
    reader.openEntry("empty");
    EXPECT_EQ(reader.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(reader.bad());
    std::string out;
    EXPECT_FALSE(reader.readEntry("empty", out));
    EXPECT_TRUE(reader.readEntry("next", out));
    EXPECT_EQ(out, "n");
}

TEST(ZipReader, ClosingAfterReadingADamagedEntryToItsEndSetsFailbit) {
    std::string a = zip_test::buildArchive({{"a", "payload", false}});
    // Data start at byte 51 with 'p', so 52 is the first 'a'. A stored entry has no deflate stream
    // to break, which leaves the CRC-32 as the only witness.
    a[52] = 'A';  // stored data changed ("pAyload"), CRC-32 kept
    std::istringstream in(a);
    ZipReader reader;
    ASSERT_TRUE(reader.openStream(in));
    std::string out;
    EXPECT_FALSE(reader.readEntry("a", out));
    // Drops the flags of the failed read, so that failbit below can only come from close.
    reader.clear();
    EXPECT_TRUE(reader.close());
    EXPECT_TRUE(reader.fail());
}

TEST(ZipReader, RefusesFilesThatAreNotArchives) {
    ScratchDirectory dir;
    ZipReader reader;
    EXPECT_FALSE(reader.open(dir / "missing.zip"));
    EXPECT_FALSE(reader.open(dir.write("text.zip", "just some text, no archive at all")));
    EXPECT_FALSE(reader.open(dir.write("empty.zip", "")));
    EXPECT_FALSE(reader.open(dir.path()));
    EXPECT_FALSE(reader.close());
}

TEST(ReadString, ReadsExactlyNBytesAndGrowsOnlyWithWhatArrives) {
    std::istringstream in("abcdef");
    std::string text = "old";
    EXPECT_TRUE(readString(in, text, 4));
    EXPECT_EQ(text, "abcd");
    // A stated size far beyond the stream: false, the bytes that came, no huge allocation.
    EXPECT_FALSE(readString(in, text, uint64_t{1} << 40));
    EXPECT_EQ(text, "ef");
    EXPECT_LT(text.capacity(), 4u << 20);
    EXPECT_FALSE(readString(in, text, 0));  // the stream failed before the call
    std::ostringstream out;
    EXPECT_TRUE(writeString(out, "xyz"));
    EXPECT_EQ(out.str(), "xyz");
    out.setstate(std::ios_base::failbit);
    EXPECT_FALSE(writeString(out, "more"));
    EXPECT_EQ(out.str(), "xyz");
}

}  // namespace zip_reader_test

}  // namespace orb
