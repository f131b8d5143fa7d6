// The zip layer against independent implementations: Python's zipfile, Info-ZIP's zip and unzip
// (Debian zip, unzip) and 7-Zip (p7zip-full). Tests that need a missing tool skip and say which.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/zip/testing/zip_test_support.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/python.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace zip_interop_test {

using zip_test::Entry;
using zip_test::haveTool;
using zip_test::run;
using zip_test::shellQuote;

// Python prints "name<TAB>size<TAB>crc" for every entry; reading checks each CRC-32. Names
// carry no UTF-8 flag, so Python decodes them as code page 437: encoding them back gives the
// bytes that were written.
const char* kPythonListing =
    "import sys, zipfile, zlib\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "out = sys.stdout.buffer\n"
    "for i in z.infolist():\n"
    "    d = z.read(i)\n"
    "    name = i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')\n"
    "    out.write(name + b'\\t%d\\t%d\\n' % (len(d), zlib.crc32(d)))\n";

// Rows follow the order of `entries`, so comparing against this text also checks that the
// directory lists entries in the order they were written. An entry "a" holding "0123" gives the
// row "a", 4 and the CRC-32 in decimal, separated by tabs as in the Python script's output.
std::string expectedListing(const std::vector<Entry>& entries) {
    std::string out;
    for (const Entry& e : entries) {
        out += e.name + "\t" + std::to_string(e.data.size()) + "\t" +
               std::to_string(zip_test::crc(e.data)) + "\n";
    }
    return out;
}

// Returns an empty string on success and otherwise says what failed, so a test that compares the
// result with "" prints the reason.
std::string writeArchive(const std::string& path, const std::vector<Entry>& entries) {
    ZipWriter writer;
    if (!writer.open(path)) {
        return "cannot open";
    }
    for (const Entry& e : entries) {
        writer.beginEntry(e.name, e.compress);
        if (!writeString(writer, e.data)) {
            return "cannot write " + e.name;
        }
    }
    // In the zip format the directory follows the entries, so the archive only counts as written
    // once close has succeeded.
    return writer.close() ? std::string() : std::string("close failed");
}

// Even numbers are compressed and odd ones stored, so both kinds alternate through the directory.
// For i = 3 the entry is "m/3", stored, holding "93".
std::vector<Entry> manyEntries(size_t n) {
    std::vector<Entry> entries;
    for (size_t i = 0; i < n; ++i) {
        entries.push_back({"m/" + std::to_string(i), std::to_string(i * 31), i % 2 == 0});
    }
    return entries;
}

// Python's listing is compared row by row with what was written, while unzip and 7z run their own
// integrity tests on the same file.
TEST(ZipInterop, ArchivesWrittenHereAreAcceptedByPythonUnzipAnd7z) {
    const std::string python = testing::pythonWith("sys, zipfile, zlib");
    if (python.empty()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // GTEST_SKIP returns from the test, so the first missing tool ends it and is the one named.
    for (const char* tool : {"unzip", "7z"}) {
        if (!haveTool(tool)) {
            GTEST_SKIP() << tool
                         << " is not installed (scripts/setup --tests installs unzip and "
                            "p7zip-full)";
        }
    }
    ScratchDirectory dir;
    const std::string script = dir.write("list.py", kPythonListing);
    struct Archive {
        const char* name;
        std::vector<Entry> entries;
        // False leaves out the unzip and 7z steps; Python must still open the archive and list
        // nothing.
        bool toolsAcceptEmpty;
    };
    // Covers empty data both compressed and stored, a stored entry of 11 MiB (11 << 20 = 11534336
    // bytes), a nested path and a name with bytes outside ASCII. 70000 entries exceed 65535, the
    // largest count the end record's 16-bit field can hold, so that archive needs the zip64
    // records.
    const std::vector<Archive> archives = {
        {"mixed.zip",
         {{"doc.xml", "<?xml version=\"1.0\"?>\n<document/>\n", true},
          {"empty.bin", "", true},
          {"empty-stored.bin", "", false},
          {"0/1/frame.zip", zip_test::patternBytes(100000, 1, false), false},
          {"text.txt", zip_test::patternBytes(400000, 2, true), true},
          {"noise.bin", zip_test::patternBytes(300000, 3, false), true},
          {"big-stored.raw", zip_test::patternBytes(11u << 20, 4, false), false},
          {"\xc3\xa9t\xc3\xa9.txt", "accents", true}},
         true},
        {"no-entries.zip", {}, false},
        {"70000-entries.zip", manyEntries(70000), true},
    };
    for (const Archive& a : archives) {
        SCOPED_TRACE(a.name);
        const std::string path = dir / a.name;
        // Fatal, because the tools below would otherwise report on a missing or half-written file.
        ASSERT_EQ(writeArchive(path, a.entries), "");
        int status = 0;
        const std::string listing =
            run(python + " " + shellQuote(script) + " " + shellQuote(path), status);
        // zipfile raises an exception on a wrong CRC-32, which ends the script with a non-zero
        // status.
        EXPECT_EQ(status, 0) << listing;
        // Compared inside EXPECT_TRUE so that a mismatch prints the first 2000 characters and not
        // both listings of 70000 rows.
        EXPECT_TRUE(listing == expectedListing(a.entries)) << listing.substr(0, 2000);
        if (!a.toolsAcceptEmpty) {
            continue;  // Info-ZIP and 7-Zip call an archive without entries empty, with status 1
        }
        const std::string unzipOut = run("unzip -tq " + shellQuote(path), status);
        EXPECT_EQ(status, 0) << unzipOut.substr(0, 2000);
        EXPECT_NE(unzipOut.find("No errors detected"), std::string::npos)
            << unzipOut.substr(0, 2000);
        const std::string sevenOut = run("7z t " + shellQuote(path), status);
        EXPECT_EQ(status, 0) << sevenOut.substr(0, 2000);
        EXPECT_NE(sevenOut.find("Everything is Ok"), std::string::npos) << sevenOut.substr(0, 2000);
    }
}

// Each entry's date and time as Python's zipfile reads them, converted as a strict reader does
// (datetime refuses a day that does not exist, such as 1980-01-00).
const char* kPythonDates =
    "import datetime, sys, zipfile\n"
    "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
    "    print(i.filename, datetime.datetime(*i.date_time).isoformat())\n";

// Every entry, stored or deflated, in the local header and the directory alike, carries a day
// that exists: 1980-01-01 00:00, the first the DOS form can hold, fixed so that the same content
// gives the same archive (a network build's tile file is the local build's, byte for byte).
TEST(ZipInterop, EntriesAreDatedOnADayThatExists) {
    const std::string python = testing::pythonWith("datetime, sys, zipfile");
    if (python.empty()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    if (!haveTool("zipinfo")) {
        GTEST_SKIP() << "zipinfo is not installed (scripts/setup --tests installs unzip)";
    }
    ScratchDirectory dir;
    const std::string script = dir.write("dates.py", kPythonDates);
    const std::string path = dir / "dated.zip";
    // The expected output below lists the entries in this writing order. One is stored and one
    // compressed, so both ways of writing an entry are covered.
    ASSERT_EQ(writeArchive(path, {{"stored.txt", "stored", false}, {"deflated.txt", "text", true}}),
              "");
    int status = 0;
    const std::string dates =
        run(python + " " + shellQuote(script) + " " + shellQuote(path), status);
    EXPECT_EQ(status, 0) << dates;
    EXPECT_EQ(dates,
              "stored.txt 1980-01-01T00:00:00\n"
              "deflated.txt 1980-01-01T00:00:00\n");
    // zipinfo reads the directory's dates (-T: yyyymmdd.hhmmss).
    const std::string listing = run("zipinfo -T " + shellQuote(path), status);
    EXPECT_EQ(status, 0) << listing;
    std::size_t dated = 0;
    // Stepping `at` past each match keeps find from returning the same one forever. The spaces in
    // the pattern make it match the whole date column.
    for (std::size_t at = 0; (at = listing.find(" 19800101.000000 ", at)) != std::string::npos;
         ++at) {
        ++dated;
    }
    EXPECT_EQ(dated, 2u) << listing;
}

// The files a zip command packs, by name relative to the folder it packs.
std::map<std::string, std::string> sourceFiles() {
    // The empty file checks entries without data. The last name has two folder levels, a space and
    // capitals, so it is found only if the lookup folds case.
    return {
        {"doc.xml", "<?xml version=\"1.0\"?>\n<document version=\"1.2.0\"/>\n"},
        {"empty.txt", ""},
        {"text.txt", zip_test::patternBytes(300000, 5, true)},
        {"noise.bin", zip_test::patternBytes(200000, 6, false)},
        {"sub/deeper/Mixed Case.TXT", zip_test::patternBytes(5000, 7, true)},
    };
}

// The ASSERT macros return from this helper only, so the calling test goes on to its next archive
// after a failure here. Entries of the archive that are not in `files` are not reported.
void expectAllFiles(const std::string& path, const std::map<std::string, std::string>& files) {
    ZipReader reader;
    ASSERT_TRUE(reader.open(path));
    for (const auto& [name, data] : files) {
        std::string text;
        ASSERT_TRUE(reader.readEntry(name, text)) << name;
        // Keeps binary data out of the failure message; the name is enough to find the entry.
        EXPECT_TRUE(text == data) << name;
    }
    // `zip -r` adds entries such as "sub/" for the folders themselves, and the reader has to leave
    // them out. Calling back() is fine here because the reader does not list empty names either.
    for (const std::string& name : reader.entryNames()) {
        EXPECT_NE(name.back(), '/') << "directory entries are not listed";
    }
    // A wrong CRC-32 in the entry still open shows up as failbit and not in the result of close,
    // so both are checked.
    EXPECT_TRUE(reader.close());
    EXPECT_FALSE(reader.fail());
}

TEST(ZipInterop, ReadsArchivesMadeByInfoZip) {
    if (!haveTool("zip")) {
        GTEST_SKIP() << "zip is not installed (scripts/setup --tests installs it)";
    }
    ScratchDirectory dir;
    const std::map<std::string, std::string> files = sourceFiles();
    std::filesystem::create_directories(dir / "src/sub/deeper");
    for (const auto& [name, data] : files) {
        dir.write("src/" + name, data);
    }
    const std::string src = shellQuote(dir / "src");
    // With these 777 bytes in front of an archive, the offsets it records are 777 smaller than the
    // real positions in the file.
    const std::string prefix = dir.write("prefix.bin", zip_test::patternBytes(777, 8, false));
    struct Case {
        const char* name;
        std::string command;
        // Set where the archive must really use bzip2, which is checked in the file's bytes before
        // reading.
        bool bzip2;
    };
    // The order matters: prepended.zip is made from deflate.zip, prepended64.zip from zip64.zip
    // and adjusted.zip from prepended.zip. `-fz` forces zip64 records even for small files, and
    // `-A` rewrites the offsets to allow for the bytes in front.
    const std::vector<Case> cases = {
        {"deflate.zip", "cd " + src + " && zip -q -r ../deflate.zip .", false},
        {"stored.zip", "cd " + src + " && zip -q -0 -r ../stored.zip .", false},
        {"bzip2.zip", "cd " + src + " && zip -q -Z bzip2 -r ../bzip2.zip .", true},
        {"zip64.zip", "cd " + src + " && zip -q -fz -r ../zip64.zip .", false},
        // Written to a pipe, zip cannot seek back: data descriptors follow the data.
        {"stream.zip", "cd " + src + " && zip -q -r - . | cat > ../stream.zip", false},
        {"prepended.zip", "cd " + src + "/.. && cat prefix.bin deflate.zip > prepended.zip", false},
        {"prepended64.zip", "cd " + src + "/.. && cat prefix.bin zip64.zip > prepended64.zip",
         false},
        {"adjusted.zip",
         "cd " + src + "/.. && cp prepended.zip adjusted.zip && zip -q -A adjusted.zip", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        const std::string out = run(c.command, status);
        ASSERT_EQ(status, 0) << out;
        const std::string bytes = slurp(dir / c.name);
        if (c.bzip2) {
            // Offset 8 is the method field of the first local header. Without this check, a zip
            // that used another method would let the case pass without testing bzip2.
            EXPECT_EQ(zip_test::get16(bytes, 8), 12) << "zip did not use bzip2";
        }
        expectAllFiles(dir / c.name, files);
    }
    // An entry read from standard input by a streaming zip: named "-", data descriptor.
    int status = 0;
    const std::string out =
        run("cd " + src + " && cat text.txt | zip -q - - | cat > ../stdin.zip", status);
    ASSERT_EQ(status, 0) << out;
    // The archive holds this one entry, whose data must equal text.txt although its name is lost
    // in the pipe.
    expectAllFiles(dir / "stdin.zip", {{"-", files.at("text.txt")}});
    // Offset 6 holds the flags of the first local header; bit 3, value 8, announces that sizes and
    // CRC-32 follow the data.
    EXPECT_NE(zip_test::get16(slurp(dir / "stdin.zip"), 6) & 8, 0) << "no data descriptor";
}

TEST(ZipInterop, ReadsAZip64ArchiveOfMoreThan65535EntriesMadeByPython) {
    const std::string python = testing::pythonWith("sys, zipfile");
    if (python.empty()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    ScratchDirectory dir;
    const std::string path = dir / "many.zip";
    int status = 0;
    // Entry i holds i % 50 letters, so every fiftieth one is empty and neighbours differ in
    // length, which exposes a lookup that is off by one.
    const std::string out =
        run(python +
                " -c \"import sys, zipfile\n"
                "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)\n"
                "for i in range(70001): z.writestr('e/%d.txt' % i, 'x' * (i % 50))\n"
                "z.close()\" " +
                shellQuote(path),
            status);
    ASSERT_EQ(status, 0) << out;
    const std::string bytes = slurp(path);
    // The archive has no comment, so the end record is its last 22 bytes, with the total entry
    // count at offset 10. 0xFFFF there sends the reader to the zip64 record for the real count.
    ASSERT_EQ(zip_test::get16(bytes, bytes.size() - 22 + 10), 0xFFFF) << "not a zip64 count";
    ZipReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.entryNames().size(), 70001u);
    // The first and last entries and those on both sides of the 16-bit limit. Entry 65535 must
    // hold 35 letters and entry 65536 must hold 36.
    for (const int i : {0, 1, 65534, 65535, 65536, 70000}) {
        std::string text;
        // The names were written in lower case ("e/0.txt"), so asking in capitals also checks the
        // folded lookup in a large directory.
        ASSERT_TRUE(reader.readEntry("E/" + std::to_string(i) + ".TXT", text)) << i;
        EXPECT_EQ(text, std::string(static_cast<size_t>(i % 50), 'x')) << i;
    }
}

}  // namespace zip_interop_test

}  // namespace orb
