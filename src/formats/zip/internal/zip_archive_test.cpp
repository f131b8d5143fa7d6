/*
 * Checks the zip engine from both sides: the bytes it writes are compared field by field at
 * computed offsets, and archives are read back through a stream over a string. Several tests patch
 * a freshly written archive (a CRC-32, a flag, a stated size, a data byte) and expect the matching
 * refusal or late error. Offsets rest on one layout: a 30-byte local header, the name, a 20-byte
 * zip64 block, then the data. The engine borrows its stream, so each stream is declared before the
 * ZipArchive that uses it and is destroyed after it.
 */
#include "formats/zip/internal/zip_archive.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "formats/zip/internal/zip_stream.h"
#include "formats/zip/testing/zip_test_support.h"

namespace orb::internal {
namespace zip_archive_test {

using zip_test::get16;
using zip_test::get32;
using zip_test::get64;

// Reads every byte of entry `index` through the engine; false when any call reports an error.
bool readWhole(ZipArchive& archive, uint64_t index, std::string& out) {
    // Cleared before opening, so a refused entry leaves `out` empty; after a later read error it
    // keeps the pieces delivered up to then.
    out.clear();
    if (!archive.openEntry(index)) {
        return false;
    }
    char buffer[4096];
    for (;;) {
        const int64_t n = archive.readData(buffer, sizeof buffer);
        if (n < 0) {
            return false;
        }
        // Zero comes only once all bytes are delivered and the CRC-32 is right, so true means a
        // verified entry, not just an exhausted one. The entry stays open; the next openEntry
        // closes it.
        if (n == 0) {
            return true;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

TEST(ZipArchive, WritesTheDocumentedHeadersDirectoryAndEndRecord) {
    const std::string text(3000, 'x');
    // The names fix the offsets used below: "stored.bin" has 10 bytes, so the first data start at
    // 30 + 10 + 20 = 60, and its 5 bytes put the second local header at 65.
    const std::string archive =
        zip_test::buildArchive({{"stored.bin", "hello", false}, {"dir/text.txt", text, true}});
    ASSERT_FALSE(archive.empty());

    // First local header: stored, fixed date, 20-byte zip64 block with zero sizes.
    EXPECT_EQ(get32(archive, 0), kLocalHeaderSignature);
    // The local header asks for version 45 even for 5 bytes of data, as it carries a zip64 block;
    // the directory record of the same entry asks for 20.
    EXPECT_EQ(get16(archive, 4), 45);
    EXPECT_EQ(get16(archive, 6), 0);
    EXPECT_EQ(get16(archive, 8), 0);
    EXPECT_EQ(get16(archive, 10), 0);
    EXPECT_EQ(get16(archive, 12), 0x0021);
    // With flag bit 3 clear no data descriptor follows, so the CRC-32 and both sizes must stand in
    // the local header itself, although they are known only after the data were written.
    EXPECT_EQ(get32(archive, 14), zip_test::crc("hello"));
    EXPECT_EQ(get32(archive, 18), 5u);
    EXPECT_EQ(get32(archive, 22), 5u);
    EXPECT_EQ(get16(archive, 26), 10);
    EXPECT_EQ(get16(archive, 28), 20);
    EXPECT_EQ(archive.substr(30, 10), "stored.bin");
    // The extra block starts after the name at 30 + 10 = 40: a 2-byte id, a 2-byte length of 16,
    // then two 8-byte sizes. They stay zero because the real sizes fit the 32-bit fields.
    EXPECT_EQ(get16(archive, 40), 1);
    EXPECT_EQ(get16(archive, 42), 16);
    EXPECT_EQ(get64(archive, 44), 0u);
    EXPECT_EQ(get64(archive, 52), 0u);
    EXPECT_EQ(archive.substr(60, 5), "hello");

    // Second local header follows the data directly: deflated at level 6 (flags 0).
    const size_t second = 65;
    EXPECT_EQ(get32(archive, second), kLocalHeaderSignature);
    EXPECT_EQ(get16(archive, second + 6), 0);
    EXPECT_EQ(get16(archive, second + 8), 8);
    EXPECT_EQ(get32(archive, second + 14), zip_test::crc(text));
    EXPECT_EQ(get32(archive, second + 22), 3000u);
    const uint32_t compressed = get32(archive, second + 18);
    // The exact deflated length is zlib's choice, so only a bound is checked; later offsets are
    // computed from the length found here.
    EXPECT_LT(compressed, 100u);

    // Central directory: versions 0/20, text attribute for the deflated text, offsets.
    const size_t end = zip_test::endRecordPosition(archive);
    // The directory must begin where the second entry's data end: 65 + 30 + 12 + 20 + the
    // compressed size, 12 being the length of "dir/text.txt".
    const size_t dir = get32(archive, end + 16);
    EXPECT_EQ(dir, second + 30 + 12 + 20 + compressed);
    EXPECT_EQ(get32(archive, dir), kCentralHeaderSignature);
    EXPECT_EQ(get16(archive, dir + 4), 0);
    EXPECT_EQ(get16(archive, dir + 6), 20);
    EXPECT_EQ(get16(archive, dir + 14), 0x0021);
    EXPECT_EQ(get16(archive, dir + 30), 0);  // no extra field without zip64
    EXPECT_EQ(get16(archive, dir + 36), 0);  // stored: internal attributes 0
    EXPECT_EQ(get32(archive, dir + 42), 0u);
    // Steps over the first record, 46 fixed bytes and its 10-byte name; this is right only because
    // that record has no extra field, as checked above, and no comment.
    const size_t dir2 = dir + 46 + 10;
    EXPECT_EQ(get16(archive, dir2 + 36), 1);  // deflated text
    EXPECT_EQ(get32(archive, dir2 + 42), second);
    EXPECT_EQ(get32(archive, dir2 + 20), compressed);

    // End record: no zip64 records, counts 2, size and offset, empty comment.
    EXPECT_EQ(end, archive.size() - 22);
    // The first count is for this disk and the second for the whole archive; they agree in an
    // archive of one part.
    EXPECT_EQ(get16(archive, end + 8), 2);
    EXPECT_EQ(get16(archive, end + 10), 2);
    // The stated directory size must reach exactly to the end record, with nothing between the
    // two.
    EXPECT_EQ(get32(archive, end + 12), end - dir);
    EXPECT_EQ(get16(archive, end + 20), 0);
}

TEST(ZipArchive, RecordsTheDeflateLevelInFlagBitsOneAndTwo) {
    struct Case {
        int level;
        uint16_t flags;
    };
    // Bit 1 is worth 2 and bit 2 is worth 4, so level 1 sets both (6), level 2 only bit 2 (4), and
    // 8 and 9 only bit 1 (2). Level -1, zlib's default, is marked like 6, with neither.
    const Case cases[] = {{1, 6}, {2, 4}, {3, 0}, {6, 0}, {8, 2}, {9, 2}, {-1, 0}};
    for (const Case& c : cases) {
        const std::string archive = zip_test::buildArchive({{"a", "abcabcabc", true}}, c.level);
        ASSERT_FALSE(archive.empty()) << c.level;
        EXPECT_EQ(get16(archive, 6), c.flags) << "level " << c.level;
        EXPECT_EQ(get16(archive, 8), 8) << "level " << c.level;
        // The flags stand at offset 6 of the local header but at offset 8 of the directory record,
        // which has an extra version field in front; the two copies must agree.
        const size_t dir = zip_test::directoryPosition(archive);
        EXPECT_EQ(get16(archive, dir + 8), c.flags) << "level " << c.level;
    }
}

TEST(ZipArchive, AnArchiveWithoutEntriesIsTheEndRecordAloneAndOpens) {
    const std::string archive = zip_test::buildArchive({});
    ASSERT_EQ(archive.size(), 22u);
    EXPECT_EQ(get32(archive, 0), kEndRecordSignature);
    // An empty archive has no entry or directory bytes to lead the reader to its start, so the
    // case with one byte in front checks that the end record alone is enough.
    for (const std::string& prefix : {std::string(), std::string("x")}) {
        std::istringstream in(prefix + archive);
        ZipStreamCpp source(in);
        ZipArchive reader;
        EXPECT_TRUE(reader.openRead(&source, true)) << prefix.size() << " bytes in front";
        EXPECT_EQ(reader.entryCount(), 0u);
    }
}

TEST(ZipArchive, SkipsBytesInFrontOfAnArchive) {
    const std::string archive =
        zip_test::buildArchive({{"a.txt", "first entry", true}, {"b.bin", "second", false}});
    const std::string prefixed = std::string(1000, '#') + archive;
    std::istringstream in(prefixed);
    ZipStreamCpp source(in);
    ZipArchive reader;
    ASSERT_TRUE(reader.openRead(&source, true));
    ASSERT_EQ(reader.entryCount(), 2u);
    ZipResolvedEntry info;
    ASSERT_TRUE(reader.entryInfo(1, info));
    // 46 + 5 steps over the first record and its name "a.txt", and 42 is the field with the local
    // header offset. That offset still counts from the archive start, so the resolved position
    // must be 1000 higher. The source was at 0 when opened: the reader has to find the shift
    // itself.
    EXPECT_EQ(info.localHeaderPosition,
              1000u + get32(archive, zip_test::directoryPosition(archive) + 46 + 5 + 42));
    std::string data;
    ASSERT_TRUE(readWhole(reader, 0, data));
    EXPECT_EQ(data, "first entry");
    ASSERT_TRUE(readWhole(reader, 1, data));
    EXPECT_EQ(data, "second");
    // Index 2 equals the entry count, the first value out of range.
    EXPECT_FALSE(reader.openEntry(2));
}

TEST(ZipArchive, WritesZip64RecordsFromSixtyFiveThousandFiveHundredAndThirtyFiveEntries) {
    struct Case {
        size_t entries;
        bool zip64;
    };
    // 65534 is the largest count the 16-bit field can state, since 65535 (0xFFFF) is the marker
    // that sends a reader to the zip64 record. So exactly 65535 entries already need zip64, and
    // 70000 is a count that the field could not hold at all.
    for (const Case c : {Case{65534, false}, Case{65535, true}, Case{70000, true}}) {
        std::vector<zip_test::Entry> entries;
        entries.reserve(c.entries);
        for (size_t i = 0; i < c.entries; ++i) {
            // Each entry has its own name and its own content, so reading the wrong record would
            // show up in the data.
            entries.push_back({std::to_string(i), std::to_string(i * 7), false});
        }
        const std::string archive = zip_test::buildArchive(entries);
        ASSERT_FALSE(archive.empty());
        const size_t end = archive.size() - 22;
        ASSERT_EQ(get32(archive, end), kEndRecordSignature);
        EXPECT_EQ(get16(archive, end + 10), std::min<size_t>(c.entries, 0xFFFF));
        // The locator takes the 20 bytes right before the end record. Without zip64 those bytes
        // belong to the last directory record, so the signature must be absent there.
        EXPECT_EQ(get32(archive, end - 20) == kZip64LocatorSignature, c.zip64) << c.entries;
        if (c.zip64) {
            const size_t record = end - 20 - 56;
            EXPECT_EQ(get32(archive, record), kZip64EndRecordSignature);
            // The record's size field leaves out the 4-byte signature and its own 8 bytes: 56 - 12
            // = 44.
            EXPECT_EQ(get64(archive, record + 4), 44u);
            EXPECT_EQ(get64(archive, record + 24), c.entries);
            EXPECT_EQ(get64(archive, record + 32), c.entries);
            // The locator gives the position of the zip64 end record at offset 8 and the number of
            // disks at offset 16.
            EXPECT_EQ(get64(archive, end - 20 + 8), record);
            EXPECT_EQ(get32(archive, end - 20 + 16), 1u);
        }
        std::istringstream in(archive);
        ZipStreamCpp source(in);
        ZipArchive reader;
        ASSERT_TRUE(reader.openRead(&source, true)) << c.entries;
        ASSERT_EQ(reader.entryCount(), c.entries);
        std::string data;
        // The last entry is reached only if the whole directory was read; for 70000 entries it is
        // "69999" with the content "489993".
        ASSERT_TRUE(readWhole(reader, c.entries - 1, data));
        EXPECT_EQ(data, std::to_string((c.entries - 1) * 7));
    }
}

// An entry of more than 4 GiB, and a second entry and a directory beyond 4 GiB, through a sink
// that keeps only headers: every zip64 field the writer sets, and the reader's use of them.
TEST(ZipArchive, UsesZip64FieldsForEntriesAndOffsetsBeyondFourGigabytes) {
    // 4,294,979,641 bytes, above kMax32 (4,294,967,294), so both sizes overflow their 32-bit
    // fields, and so does the offset of whatever follows this entry.
    const uint64_t big = (uint64_t{1} << 32) + 12345;
    zip_test::SparseStream sink;
    {
        ZipArchive writer;
        ASSERT_TRUE(writer.openWrite(&sink));
        ASSERT_TRUE(writer.beginEntry("big.bin", kMethodStored, 0));
        const std::string zeros(kMaxBufferSize, '\0');
        // The same 10 MiB of zeros goes out 410 times, the last time cut to the 6,303,801 bytes
        // left, so the test never holds the entry in memory.
        for (uint64_t done = 0; done < big;) {
            const uint64_t n = std::min<uint64_t>(zeros.size(), big - done);
            ASSERT_EQ(writer.writeData(zeros.data(), n), n);
            done += n;
        }
        ASSERT_TRUE(writer.beginEntry("small.txt", kMethodDeflate, 6));
        ASSERT_EQ(writer.writeData("tail", 4), 4u);
        // The one call closes "small.txt", writes the directory and frees the buffers; "big.bin"
        // was closed by the second beginEntry.
        ASSERT_TRUE(writer.release());
    }
    std::string head(128, '\0');
    ASSERT_TRUE(sink.seek(0, 0));
    ASSERT_EQ(sink.read(head.data(), head.size()), head.size());
    EXPECT_EQ(get32(head, 18), kZip64Marker);  // rewritten local header
    EXPECT_EQ(get32(head, 22), kZip64Marker);
    // 30 + 7 is the start of the extra block after "big.bin"; its id and length take 4 bytes, then
    // come the two sizes. They are equal because the entry is stored.
    EXPECT_EQ(get64(head, 30 + 7 + 4), big);
    EXPECT_EQ(get64(head, 30 + 7 + 12), big);

    // Needed because openRead takes the current position as its start, and reading the head left
    // the sink at 128.
    ASSERT_TRUE(sink.seek(0, 0));
    ZipArchive reader;
    ASSERT_TRUE(reader.openRead(&sink, true));
    ASSERT_EQ(reader.entryCount(), 2u);
    const ZipEntryRecord& first = reader.entries()[0];
    EXPECT_EQ(first.versionNeeded, 45);
    EXPECT_EQ(first.versionMadeBy, 45);
    EXPECT_EQ(first.compressedSize, kZip64Marker);
    EXPECT_EQ(first.uncompressedSize, kZip64Marker);
    EXPECT_EQ(first.localHeaderOffset, 0u);
    // The zip64 block holds only values that do not fit: here two 8-byte sizes after the 4-byte
    // head, as offset 0 fits. The second entry is the reverse, with small sizes and an 8-byte
    // offset alone.
    EXPECT_EQ(first.extra.size(), 4u + 16u);
    const ZipEntryRecord& second = reader.entries()[1];
    EXPECT_EQ(second.localHeaderOffset, kZip64Marker);
    EXPECT_EQ(second.extra.size(), 4u + 8u);
    EXPECT_EQ(second.versionNeeded, 45);
    ZipResolvedEntry info;
    ASSERT_TRUE(reader.entryInfo(0, info));
    EXPECT_EQ(info.uncompressedSize, big);
    EXPECT_EQ(info.compressedSize, big);
    ASSERT_TRUE(reader.entryInfo(1, info));
    EXPECT_EQ(info.localHeaderPosition, 30u + 7 + 20 + big);
    std::string data;
    ASSERT_TRUE(readWhole(reader, 1, data));
    EXPECT_EQ(data, "tail");
    // The big entry opens by directory and by header offset; its first bytes read as zeros.
    for (int byOffset = 0; byOffset < 2; ++byOffset) {
        ASSERT_TRUE(byOffset ? reader.openEntryAt(0) : reader.openEntry(0));
        // The first byte starts as 1, so finding 0 there proves that readData wrote to the buffer.
        char buffer[64] = {1};
        EXPECT_EQ(reader.readData(buffer, sizeof buffer), 64);
        EXPECT_EQ(buffer[0], 0);
        EXPECT_TRUE(reader.closeEntry());  // not read to its end: no CRC verdict
    }
}

TEST(ZipArchive, ReportsACrcMismatchWithTheLastBytesAndFailsClosingTheEntry) {
    std::string archive = zip_test::buildArchive({{"a", "some data to check", true}});
    // A wrong CRC-32 in both the local header and the directory: only the data can tell.
    zip_test::set32(archive, 14, 0x12345678);
    zip_test::set32(archive, zip_test::directoryPosition(archive) + 16, 0x12345678);
    std::istringstream in(archive);
    ZipStreamCpp source(in);
    ZipArchive reader;
    ASSERT_TRUE(reader.openRead(&source, true));
    ASSERT_TRUE(reader.openEntry(0));
    char buffer[64];
    EXPECT_EQ(reader.readData(buffer, 5), 5);  // not yet at the end: no verdict
    // The remaining 13 of 18 bytes would fit, but this call reaches the end, where the CRC-32 is
    // compared, so it reports -1 instead of a count. The error then sticks for the next call and
    // for closeEntry.
    EXPECT_EQ(reader.readData(buffer, sizeof buffer), -1);
    EXPECT_EQ(reader.readData(buffer, sizeof buffer), -1);
    EXPECT_FALSE(reader.closeEntry());
    // Closed early, the same entry closes without a verdict.
    ASSERT_TRUE(reader.openEntry(0));
    // Opening the entry again must drop the earlier mismatch, or this read would return -1.
    EXPECT_EQ(reader.readData(buffer, 5), 5);
    EXPECT_TRUE(reader.closeEntry());
}

// Reads of 64 KiB and more take a stored entry's bytes straight from the source, smaller ones
// through the input buffer: any mix of the two gives the entry's bytes, and damage found in a
// straight read is still reported with the last bytes.
TEST(ZipArchive, ReadsStoredEntriesAlikeInLargeAndSmallReads) {
    const std::string data = zip_test::patternBytes((1u << 20) + 777, 9, false);
    // Each plan lists read sizes, the last one repeating to the end. The first asks for more than
    // the entry has, the second keeps switching between the two paths, the third stays below 64
    // KiB, and the last follows one straight read with single bytes.
    const std::vector<std::vector<size_t>> plans = {
        {1u << 21}, {1, 65536, 3, 200000, 65535, 65536, 70000}, {4096}, {65536, 1}};
    for (const bool damaged : {false, true}) {
        std::string archive = zip_test::buildArchive({{"s.bin", data, false}});
        if (damaged) {
            // 30 + 5 + 20 is where the data of "s.bin" start. Stored data have no decompressor to
            // notice a flipped bit, so only the CRC-32 can reveal it.
            archive[30 + 5 + 20 + 300000] ^= 0x10;  // a byte well past the first 64 KiB
        }
        for (const auto& plan : plans) {
            std::istringstream in(archive);
            ZipStreamCpp source(in);
            ZipArchive reader;
            ASSERT_TRUE(reader.openRead(&source, true));
            ASSERT_TRUE(reader.openEntry(0));
            std::string out;
            int64_t last = 0;
            for (size_t i = 0; out.size() < data.size(); ++i) {
                std::string piece(plan[std::min(i, plan.size() - 1)], '\0');
                last = reader.readData(piece.data(), piece.size());
                // On damage the failing last piece is not appended, so `out` never reaches the
                // full size and this break is what ends the loop.
                if (last <= 0) {
                    break;
                }
                out.append(piece.data(), static_cast<size_t>(last));
            }
            if (damaged) {
                EXPECT_EQ(last, -1) << plan.size();
                EXPECT_FALSE(reader.closeEntry());
            } else {
                EXPECT_TRUE(out == data) << plan.size();
                char one = 0;
                // Zero rather than -1 at the end confirms that the CRC-32 came out right across
                // both paths.
                EXPECT_EQ(reader.readData(&one, 1), 0);
                EXPECT_TRUE(reader.closeEntry());
            }
        }
    }
}

TEST(ZipArchive, OpensEntriesByHeaderOffsetWithoutTheDirectory) {
    const std::string archive =
        zip_test::buildArchive({{"a", "alpha", true}, {"b", std::string(5000, 'b'), true}});
    std::istringstream in(archive);
    ZipStreamCpp source(in);
    ZipArchive reader;
    ASSERT_TRUE(reader.openRead(&source, false));
    EXPECT_EQ(reader.entryCount(), 0u);
    // Steps over the first entry to the second header: 30 fixed bytes, the 1-byte name, the
    // 20-byte extra block and the compressed size read from offset 18.
    ASSERT_TRUE(reader.openEntryAt(30 + 1 + 20 + get32(archive, 18)));
    std::string out(5000, '\0');
    // Asking for more than the entry holds gives what is left, 5000, and not an error.
    EXPECT_EQ(reader.readData(out.data(), 6000), 5000);
    EXPECT_EQ(out, std::string(5000, 'b'));
    EXPECT_EQ(reader.readData(out.data(), 1), 0);
    // Offset 1 lies inside the first header, where no signature starts; the next offset lies
    // beyond the source.
    EXPECT_FALSE(reader.openEntryAt(1));
    EXPECT_FALSE(reader.openEntryAt(archive.size() + 10));
}

TEST(ZipArchive, OpensDataDescriptorEntriesOnlyThroughTheDirectory) {
    std::string archive = zip_test::buildArchive({{"dd", "described later", true}});
    // As a streaming writer leaves it: bit 3 set, CRC-32 and sizes zero in the local header.
    zip_test::set16(archive, 6, 8);
    zip_test::set16(archive, zip_test::directoryPosition(archive) + 8, 8);
    for (const size_t field : {14, 18, 22}) {
        zip_test::set32(archive, field, 0);
    }
    std::istringstream in(archive);
    ZipStreamCpp source(in);
    ZipArchive reader;
    ASSERT_TRUE(reader.openRead(&source, true));
    std::string data;
    // The local header now states zero for the CRC-32 and sizes, so a correct read means they came
    // from the directory record.
    ASSERT_TRUE(readWhole(reader, 0, data));
    EXPECT_EQ(data, "described later");
    // Opened by offset there is no directory record to take the sizes from, so the entry must be
    // refused.
    EXPECT_FALSE(reader.openEntryAt(0));
}

TEST(ZipArchive, ReadsBzip2EntriesAndReportsDamageInThem) {
    const std::string text = zip_test::patternBytes(300000, 4, true);
    std::ostringstream out;
    {
        ZipStreamCpp sink(out);
        ZipArchive writer;
        ASSERT_TRUE(writer.openWrite(&sink));
        ASSERT_TRUE(writer.beginEntry("b.txt", kMethodBzip2, 9));
        ASSERT_EQ(writer.writeData(text.data(), text.size()), text.size());
        ASSERT_TRUE(writer.release());
    }
    std::string archive = out.str();
    EXPECT_EQ(get16(archive, 8), kMethodBzip2);
    // The order matters: the flipped bit stays in `archive`, so the intact pass has to run first.
    for (const bool damage : {false, true}) {
        SCOPED_TRACE(damage ? "damaged" : "intact");
        if (damage) {
            // Halfway into the compressed data, which begin after the header, the name "b.txt" and
            // the extra block.
            archive[30 + 5 + 20 + get32(archive, 18) / 2] ^= 0x20;
        }
        std::istringstream in(archive);
        ZipStreamCpp source(in);
        ZipArchive reader;
        ASSERT_TRUE(reader.openRead(&source, true));
        std::string data;
        EXPECT_EQ(readWhole(reader, 0, data), !damage);
        if (!damage) {
            EXPECT_TRUE(data == text);
        }
    }
}

TEST(ZipArchive, RefusesBzip2EntriesStatingMoreThanTheirBlocksCanHold) {
    // A few dozen compressed bytes hold one block at most: up to just under two blocks' worth
    // of output passes the check (the data then fall short), two blocks' worth does not.
    const std::string small = zip_test::buildBzip2Archive({{"b", "a"}});
    ASSERT_FALSE(small.empty());
    ASSERT_LT(get32(small, zip_test::directoryPosition(small) + 20), 2 * kMinBzip2BlockBytes);
    struct Case {
        uint64_t stated;
        bool opens;
    };
    // A compressed size of 21 to 41 bytes gives n / 21 = 1 block. A stated 93,599,999 is still
    // under two blocks' worth and opens; 93,600,000 needs a second block and is refused.
    const Case cases[] = {
        {1, true},
        {2 * kMaxBzip2BlockOutput - 1, true},
        {2 * kMaxBzip2BlockOutput, false},
        {uint64_t{1} << 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stated);
        const std::string archive = zip_test::withStatedSize(small, 0, c.stated);
        std::istringstream in(archive);
        ZipStreamCpp source(in);
        ZipArchive reader;
        // The directory opens in all four cases: the size limit is applied when an entry is
        // opened, so one bad entry does not close off the archive.
        ASSERT_TRUE(reader.openRead(&source, true));
        EXPECT_EQ(reader.openEntry(0), c.opens);
        std::string data;
        EXPECT_EQ(readWhole(reader, 0, data), c.stated == 1);  // only the true size reads
    }
}

// A sink that can report its position but not go back to it.
class ForwardOnlySink : public ZipStreamCpp {
  public:
    using ZipStreamCpp::ZipStreamCpp;
    // Reporting the position still works as inherited, so openWrite succeeds, and only an attempt
    // to go back to an earlier header fails.
    bool seek(int64_t, int) override { return false; }
};

TEST(ZipArchive, NeedsToSeekBackOnlyForEntriesLargerThanItsBuffer) {
    std::ostringstream out;
    ForwardOnlySink sink(out);
    ZipArchive writer;
    ASSERT_TRUE(writer.openWrite(&sink));
    ASSERT_TRUE(writer.beginEntry("small", kMethodStored, 0));
    const std::string big = zip_test::patternBytes(kMaxBufferSize + 1000, 3, false);
    // The whole entry still fits the output buffer, so its header can be completed there before
    // anything reaches the sink.
    ASSERT_EQ(writer.writeData(big.data(), 1000), 1000u);
    EXPECT_TRUE(writer.closeEntry());
    ASSERT_TRUE(writer.beginEntry("large", kMethodStored, 0));
    // Writing itself succeeds; the failure appears only in closeEntry, which has to go back and
    // rewrite the header. A caller must therefore check that result too.
    ASSERT_EQ(writer.writeData(big.data(), big.size()), big.size());
    EXPECT_FALSE(writer.closeEntry());   // its header went out before its sizes were known
    EXPECT_EQ(writer.entryCount(), 2u);  // recorded all the same: only the header is stale
}

TEST(ZipArchive, RefusesNamesLongerThanSixtyFiveThousandFiveHundredAndThirtyFiveBytes) {
    std::ostringstream out;
    ZipStreamCpp sink(out);
    ZipArchive writer;
    ASSERT_TRUE(writer.openWrite(&sink));
    // The name length is a 16-bit field, so 65535 is the longest name it can state and 65536 is
    // the first to be refused.
    EXPECT_FALSE(writer.beginEntry(std::string(65536, 'n'), kMethodStored, 0));
    EXPECT_TRUE(writer.beginEntry(std::string(65535, 'n'), kMethodStored, 0));
    EXPECT_FALSE(writer.beginEntry("x", 3, 0));
    // zlib accepts levels from -1 to 9, so the compressor itself refuses 42.
    EXPECT_FALSE(writer.beginEntry("x", kMethodDeflate, 42));
    // A refused beginEntry must not spoil the archive: the entry begun before is still completed
    // and the directory written.
    EXPECT_TRUE(writer.release());
}

}  // namespace zip_archive_test

}  // namespace orb::internal
