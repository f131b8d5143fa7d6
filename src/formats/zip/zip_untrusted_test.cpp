// Archives from outside: damaged, cut short or crafted to mislead. Each must be refused with a
// false result, failbit or badbit, quickly and without allocating by the sizes it states.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/zip/testing/zip_test_support.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace zip_untrusted_test {

using zip_test::get16;
using zip_test::get32;
using zip_test::set16;
using zip_test::set32;
using zip_test::set64;

// Built once and shared, so that the archives and the comparisons use the same bytes; the upper
// bound in the ReadFails branch relies on its size too.
const std::string& textA() {
    static const std::string text = zip_test::patternBytes(2000, 11, true);
    return text;
}

// Three entries: "a" deflated, "b" stored, "c" deflated.
std::string baseArchive() {
    // The cases depend on this order and on the one-byte names: "b" shows its bytes unchanged in
    // the archive, and "c" is the last entry before the directory.
    return zip_test::buildArchive({{"a", textA(), true}, {"b", "bbbb", false}, {"c", "c", true}});
}

size_t endOf(const std::string& z) {
    return zip_test::endRecordPosition(z);
}

// Position of the central record of entry i (names are one byte, no extra fields).
size_t recordOf(const std::string& z, int i) {
    // A central record has 46 fixed bytes before its name, so record 2 begins 94 bytes after the
    // directory does.
    return zip_test::directoryPosition(z) + static_cast<size_t>(i) * (46 + 1);
}

// Reads the offset from the central record, so once a case has changed that field this returns the
// changed position.
size_t localOf(const std::string& z, int i) {
    return get32(z, recordOf(z, i) + 42);
}

// The same archive with a zip64 end record and locator put in front of the end record, whose
// fields are marked; `edit` may change the zip64 record (at its offset in the result).
std::string withZip64(const std::string& z,
                      const std::function<void(std::string&, size_t)>& edit = nullptr) {
    // Count, size and offset are taken from the old end record first, because those fields are
    // overwritten with markers below.
    const size_t end = endOf(z);
    const uint64_t count = get16(z, end + 10);
    const uint64_t size = get32(z, end + 12);
    const uint64_t offset = get32(z, end + 16);
    // 56 bytes of zip64 end record followed by the 20 bytes of its locator; fields not set here
    // stay zero.
    std::string records(56 + 20, '\0');
    set32(records, 0, 0x06064b50);
    // The record's size field leaves out the signature and the field itself: 56 - 12 = 44.
    set64(records, 4, 44);
    set16(records, 12, 45);
    set16(records, 14, 45);
    set64(records, 24, count);
    set64(records, 32, count);
    set64(records, 40, size);
    set64(records, 48, offset);
    set32(records, 56, 0x07064b50);
    // The new record takes the place where the end record stood, so the old `end` is its offset.
    // Bytes put in front of the archive later make this value too small.
    set64(records, 64, end);
    set32(records, 72, 1);
    std::string out = z.substr(0, end) + records + z.substr(end);
    const size_t newEnd = end + records.size();
    // With the markers in place, the real count, size and offset stand only in the zip64 record.
    set16(out, newEnd + 8, 0xFFFF);
    set16(out, newEnd + 10, 0xFFFF);
    set32(out, newEnd + 12, 0xFFFFFFFF);
    set32(out, newEnd + 16, 0xFFFFFFFF);
    if (edit) {
        // Edits run last and get the record's offset; the locator's fields are reached from there
        // at 56 and beyond.
        edit(out, end);
    }
    return out;
}

// How far an archive gets: refused by openStream, refused when the entry is looked up or begun
// (failbit), or broken while its data are read (badbit).
enum class Outcome { Opens, OpenFails, EntryFails, ReadFails };

// One archive and its expected outcome. `entry` is the entry the test reads after opening; null
// means that opening is the whole check.
struct Case {
    const char* what;
    std::function<std::string()> make;
    Outcome outcome;
    const char* entry = "a";
};

// Applies one change to a fresh copy of the base archive, so that a case differs from a good
// archive only in what its edit touches.
std::string edited(const std::function<void(std::string&)>& edit) {
    std::string z = baseArchive();
    edit(z);
    return z;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"the base archive", [] { return baseArchive(); }, Outcome::Opens},
        {"an empty archive preceded by a byte", [] { return "x" + zip_test::buildArchive({}); },
         Outcome::Opens, nullptr},
        {"more entries stated than the directory holds",
         [] {
             return edited([](std::string& z) {
                 // Both counts, for this disk and in total, go from 3 to 5, so the refusal can't
                 // come from the two disagreeing.
                 set16(z, endOf(z) + 8, 5);
                 set16(z, endOf(z) + 10, 5);
             });
         },
         Outcome::OpenFails},
        {"a directory size beyond the file",
         [] { return edited([](std::string& z) { set32(z, endOf(z) + 12, 0x7FFFFFFF); }); },
         Outcome::OpenFails},
        {"a directory offset beyond the file",
         [] { return edited([](std::string& z) { set32(z, endOf(z) + 16, 0x7FFFFFF0); }); },
         Outcome::OpenFails},
        {"a directory cut short",
         [] {
             return edited(
                 [](std::string& z) { set32(z, endOf(z) + 12, get32(z, endOf(z) + 12) - 10); });
         },
         Outcome::OpenFails},
        {"a second disk", [] { return edited([](std::string& z) { set16(z, endOf(z) + 4, 1); }); },
         Outcome::OpenFails},
        {"zip64 markers without zip64 records",
         [] { return edited([](std::string& z) { set32(z, endOf(z) + 12, 0xFFFFFFFF); }); },
         Outcome::OpenFails},
        {"zip64 records", [] { return withZip64(baseArchive()); }, Outcome::Opens},
        {"zip64 records behind foreign bytes, locator not corrected",
         [] { return std::string(333, '\0') + withZip64(baseArchive()); }, Outcome::Opens},
        {"a zip64 locator pointing past the file",
         [] {
             return withZip64(baseArchive(), [](std::string& z, size_t at) {
                 // Only the locator's offset is spoiled. The record still stands directly before
                 // the locator, and the archive is expected to open all the same.
                 set64(z, at + 56 + 8, ~uint64_t{0});
             });
         },
         Outcome::Opens},
        {"a zip64 record with a count of 2^62",
         [] {
             return withZip64(baseArchive(), [](std::string& z, size_t at) {
                 // At 46 bytes or more per record, 2^62 records need more bytes than 64 bits can
                 // count, so a check that multiplies without care would wrap around.
                 set64(z, at + 24, uint64_t{1} << 62);
                 set64(z, at + 32, uint64_t{1} << 62);
             });
         },
         Outcome::OpenFails},
        {"a zip64 record with a directory of 2^63 bytes",
         [] {
             return withZip64(baseArchive(), [](std::string& z, size_t at) {
                 // As a signed 64-bit number, 2^63 is negative, so a comparison with the file's
                 // size in signed numbers would let it pass.
                 set64(z, at + 40, uint64_t{1} << 63);
             });
         },
         Outcome::OpenFails},
        {"a zip64 record with a negative directory offset",
         [] {
             return withZip64(baseArchive(),
                              [](std::string& z, size_t at) { set64(z, at + 48, ~uint64_t{0}); });
         },
         Outcome::OpenFails},
        {"a damaged zip64 record",
         [] { return withZip64(baseArchive(), [](std::string& z, size_t at) { z[at] = 'X'; }); },
         Outcome::OpenFails},
        {"an entry whose data run into the directory",
         [] { return edited([](std::string& z) { set32(z, recordOf(z, 2) + 20, 1000); }); },
         Outcome::OpenFails},
        {"an entry of 4 GiB in a small file",
         [] { return edited([](std::string& z) { set32(z, recordOf(z, 0) + 20, 0xFFFFFFFE); }); },
         Outcome::OpenFails},
        {"a local header inside the directory",
         [] {
             return edited([](std::string& z) {
                 set32(z, recordOf(z, 2) + 42, static_cast<uint32_t>(recordOf(z, 0)));
             });
         },
         Outcome::OpenFails},
        {"two entries sharing one local header",
         [] {
             return edited([](std::string& z) {
                 set32(z, recordOf(z, 1) + 42, get32(z, recordOf(z, 0) + 42));
             });
         },
         Outcome::OpenFails},
        {"an entry overlapping the data of another",
         [] {
             return edited(
                 [](std::string& z) { set32(z, recordOf(z, 2) + 42, localOf(z, 0) + 60); });
         },
         Outcome::OpenFails},
        {"a stored entry whose sizes differ",
         [] {
             return edited([](std::string& z) {
                 // Both headers state 5 uncompressed bytes while the compressed size stays 4.
                 // Changing only one header would test their disagreement instead.
                 set32(z, recordOf(z, 1) + 24, 5);
                 set32(z, localOf(z, 1) + 22, 5);
             });
         },
         Outcome::EntryFails, "b"},
        {"an unknown method",
         [] {
             return edited([](std::string& z) {
                 // Central record and local header get the same method, so that the method itself
                 // is the reason for the refusal.
                 set16(z, recordOf(z, 0) + 10, 99);
                 set16(z, localOf(z, 0) + 8, 99);
             });
         },
         Outcome::EntryFails},
        {"an encrypted entry",
         [] {
             return edited([](std::string& z) {
                 // Bit 0 of the flags marks an encrypted entry; it is set in both headers so that
                 // they still agree.
                 set16(z, recordOf(z, 0) + 8, 1);
                 set16(z, localOf(z, 0) + 6, 1);
             });
         },
         Outcome::EntryFails},
        {"a local header with a wrong signature",
         [] { return edited([](std::string& z) { z[localOf(z, 0)] = 'Q'; }); },
         Outcome::EntryFails},
        {"a local header with another method",
         [] { return edited([](std::string& z) { set16(z, localOf(z, 0) + 8, 0); }); },
         Outcome::EntryFails},
        {"a local header with another CRC-32",
         [] { return edited([](std::string& z) { set32(z, localOf(z, 0) + 14, 1); }); },
         Outcome::EntryFails},
        {"a local header with another name length",
         [] { return edited([](std::string& z) { set16(z, localOf(z, 0) + 26, 2); }); },
         Outcome::EntryFails},
        {"a zip64 marker without a zip64 block",
         [] { return edited([](std::string& z) { set32(z, recordOf(z, 0) + 24, 0xFFFFFFFF); }); },
         Outcome::EntryFails},
        {"a deflated entry stating more than deflate can expand to",
         [] {
             return edited([](std::string& z) {
                 // Deflate expands at most about 1032 to 1, so nearly 4 GiB would need some 4
                 // million compressed bytes, far more than this entry has. The statement can thus
                 // be refused before any data are read.
                 set32(z, recordOf(z, 0) + 24, 0xFFFFFFFE);
                 set32(z, localOf(z, 0) + 22, 0xFFFFFFFE);
             });
         },
         Outcome::EntryFails},
        {"an uncompressed size beyond what the data give",
         [] {
             return edited([](std::string& z) {
                 // A hundredfold size is within what deflate can reach, so the entry may begin,
                 // and the shortfall shows only when the data run out.
                 const uint32_t stated = static_cast<uint32_t>(textA().size() * 100);
                 set32(z, recordOf(z, 0) + 24, stated);
                 set32(z, localOf(z, 0) + 22, stated);
             });
         },
         Outcome::ReadFails},
        {"data that are not deflate",
         [] {
             return edited([](std::string& z) {
                 for (size_t i = 0; i < 40; ++i) {
                     // Data start at 30 header bytes + 1 name byte + 20 extra bytes = 51. The low
                     // three bits of 0xFF announce a block of the reserved type 3, which inflate
                     // rejects at once.
                     z[localOf(z, 0) + 51 + i] = static_cast<char>(0xFF);
                 }
             });
         },
         Outcome::ReadFails},
    };
    return all;
}

// Takes each case through opening, locating and reading, and checks that it stops at the expected
// stage with the matching stream state.
TEST(ZipUntrusted, RefusesDamagedAndCraftedArchivesClearly) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const std::string bytes = c.make();
        std::istringstream in(bytes);
        ZipReader reader;
        const bool opened = reader.openStream(in);
        ASSERT_EQ(opened, c.outcome != Outcome::OpenFails);
        if (!opened || c.entry == nullptr) {
            continue;
        }
        uint64_t size = 0;
        uint64_t position = 0;
        // Kept for the EntryFails branch: an entry that is not listed counts as refused there even
        // without failbit.
        const bool listed = reader.locateEntry(c.entry, size, position);
        std::string text;
        const bool read = reader.readEntry(c.entry, text);
        EXPECT_EQ(read, c.outcome == Outcome::Opens);
        if (c.outcome == Outcome::Opens) {
            EXPECT_EQ(text, textA());
            // A second entry read through the same reader shows that the first read left it
            // usable.
            EXPECT_TRUE(reader.readEntry("b", text));
            EXPECT_EQ(text, "bbbb");
        } else if (c.outcome == Outcome::EntryFails) {
            // Refused when opened, or not listed when its directory record cannot be resolved.
            EXPECT_TRUE(reader.fail() || !listed);
            // badbit is reserved for data that break during reading; an entry refused before that
            // must not set it.
            EXPECT_FALSE(reader.bad());
            EXPECT_TRUE(text.empty());
        } else {
            EXPECT_TRUE(reader.bad());
            // Bytes that came before the damage may remain, but the text must not have grown to
            // the stated size.
            EXPECT_LE(text.size(), textA().size());
        }
    }
}

// Every prefix of a good archive is refused or, when its end record survives, read correctly:
// never a crash, a hang or a wrong entry.
TEST(ZipUntrusted, RefusesEveryTruncationOfAnArchive) {
    const std::string z = withZip64(baseArchive());
    // Stops one short of the full length. The end record comes last, so even the longest prefix
    // lacks its final byte and must not open.
    for (size_t n = 0; n < z.size(); ++n) {
        std::istringstream in(z.substr(0, n));
        ZipReader reader;
        EXPECT_FALSE(reader.openStream(in)) << n << " bytes";
    }
}

// Both slashes separate folders, and ".." counts only as a whole part: "a..b/..c" passes, while
// "a/.." is refused although it would only lead back to the folder itself.
TEST(ZipUntrusted, TellsNamesThatStayInsideAFolderFromNamesThatLeaveIt) {
    struct Case {
        const char* name;
        bool safe;
    };
    const Case cases[] = {
        {"doc.xml", true},
        {"0/1/frame.zip", true},
        {"a\\b.txt", true},
        {"./a", true},
        {"a..b/..c", true},
        {"...", true},
        {"", false},
        {"..", false},
        {"../evil", false},
        {"a/../../evil", false},
        {"a/..", false},
        {"a\\..\\..\\evil", false},
        {"/etc/passwd", false},
        {"\\share\\x", false},
        {"C:/windows/x", false},
        {"c:x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isSafeEntryPath(c.name), c.safe) << c.name;
    }
    // The length is given explicitly because a plain literal, like the table's `const char*`,
    // would end at the NUL and test just "a".
    EXPECT_FALSE(isSafeEntryPath(std::string("a\0/../b", 7)));
    EXPECT_FALSE(isSafeEntryPath(std::string("a\0b", 3)));
}

// Lists files and folders below `folder` by relative path. Sorting is needed because directory
// iteration has no fixed order; links to folders are listed but not entered.
std::vector<std::string> treeOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(std::filesystem::relative(e.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Covers three things in turn: ordinary names, names that lead outside, and a link inside the
// folder that leads outside.
TEST(ZipUntrusted, ExtractsIntoTheFolderAndNeverOutsideIt) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "out");
    {
        std::istringstream in(zip_test::buildArchive({{"doc.xml", "<d/>", true},
                                                      {"0\\1\\frame.zip", "frame", false},
                                                      {"empty", "", true},
                                                      {"sub/", "", false}}));
        ZipReader reader;
        ASSERT_TRUE(reader.openStream(in));
        std::string error;
        ASSERT_TRUE(reader.extractAll(dir / "out", &error)) << error;
        // Backslashes have become folders, the empty entry is a file, and "sub/" has created
        // nothing.
        EXPECT_EQ(treeOf(dir / "out"),
                  (std::vector<std::string>{"0", "0/1", "0/1/frame.zip", "doc.xml", "empty"}));
        EXPECT_EQ(slurp(dir / "out/0/1/frame.zip"), "frame");
    }
    struct Case {
        const char* name;
        const char* error;
    };
    const Case cases[] = {{"../escaped", "Unsafe entry name: ../escaped"},
                          {"a/../../escaped", "Unsafe entry name: a/../../escaped"},
                          {"/tmp/escaped", "Unsafe entry name: /tmp/escaped"},
                          {"C:\\escaped", "Unsafe entry name: C:\\escaped"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory target;
        // Extraction goes one level below the scratch directory, so that a file escaping by one
        // ".." would still land where treeOf can see it.
        std::filesystem::create_directories(target / "in");
        std::istringstream in(
            zip_test::buildArchive({{"harmless.txt", "x", true}, {c.name, "evil", true}}));
        ZipReader reader;
        ASSERT_TRUE(reader.openStream(in));
        std::string error;
        EXPECT_FALSE(reader.extractAll(target / "in", &error));
        EXPECT_EQ(error, c.error);
        // harmless.txt precedes the refused name and is absent too, so names have to be checked
        // before the first file is written.
        EXPECT_EQ(treeOf(target.path()), std::vector<std::string>{"in"});  // nothing written
    }
    // A link below the folder is not followed out of it.
    ScratchDirectory linked;
    std::filesystem::create_directories(linked / "in");
    std::filesystem::create_directories(linked / "elsewhere");
    // The name "sub/escaped" is harmless in itself; only the state of the disk makes it lead
    // outside, so the refusal has to come when the folder is prepared.
    std::filesystem::create_directory_symlink(linked / "elsewhere", linked / "in/sub");
    std::istringstream in(zip_test::buildArchive({{"sub/escaped", "evil", true}}));
    ZipReader reader;
    ASSERT_TRUE(reader.openStream(in));
    std::string error;
    EXPECT_FALSE(reader.extractAll(linked / "in", &error));
    EXPECT_EQ(error, "Can't create folder: " + linked / "in/sub");
    EXPECT_TRUE(std::filesystem::is_empty(linked / "elsewhere"));
}

TEST(ZipUntrusted, LeavesNoFileBehindForADamagedEntry) {
    std::string z = zip_test::buildArchive({{"1-good", "fine", true}, {"2-bad", "payload", false}});
    // Skips the first entry: 30 header bytes, 6 of name, 20 of extra field and the compressed size
    // from offset 18 of its local header.
    const size_t second = 30 + 6 + 20 + get32(z, 18);
    // Confirms the computed offset before the byte is changed; a different header layout stops the
    // test here instead of damaging some other field.
    ASSERT_EQ(z.substr(second + 30 + 5 + 20, 7), "payload");
    z[second + 30 + 5 + 20] = 'P';  // stored bytes changed, CRC-32 kept
    ScratchDirectory dir;
    std::istringstream in(z);
    ZipReader reader;
    ASSERT_TRUE(reader.openStream(in));
    std::string error;
    EXPECT_FALSE(reader.extractAll(dir.path(), &error));
    EXPECT_EQ(error, "Damaged entry: 2-bad");
    // The entry extracted before the damaged one stays; only the damaged one leaves no file.
    EXPECT_EQ(treeOf(dir.path()), std::vector<std::string>{"1-good"});
}

}  // namespace zip_untrusted_test

}  // namespace orb
