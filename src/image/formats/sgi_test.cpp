/*
 * Builds SGI files in memory or with ImageMagick, decodes them with ImageReaderSGI and checks
 * samples, channel roles and refusals. Many tests assemble bytes with sgiHeader or rleFile and
 * hand them to readSgi, which keeps an empty entry for a row that failed; tests about call order
 * or state drive a reader directly. ImageMagick gives the top row first and the reader the bottom
 * row first, so comparisons with it flip the row index. Tests that need the convert tool or sample
 * files on disk skip when these are absent. The last two tests go through readImageU8 instead of
 * the reader.
 */
#include "image/formats/sgi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/image_io_test_support.h"
#include "image/formats/testing/png_test_support.h"

namespace orb {

namespace sgi_test {

using codec_test::asString;
using codec_test::bigEndianBytes;
using codec_test::patternBytes;
using codec_test::patternWords;
using codec_test::wordsFromBigEndian;

// Overwrites two existing bytes, high byte first, so at + 1 must lie inside the string. Bits above
// the low 16 are dropped; 475 is stored as 01 db.
void putBigEndian16(std::string& s, size_t at, unsigned value) {
    s[at] = static_cast<char>((value >> 8) & 0xff);
    s[at + 1] = static_cast<char>(value & 0xff);
}

// Grows the string by four bytes, most significant first: 540 becomes 00 00 02 1c.
void appendBigEndian32(std::string& s, uint32_t value) {
    for (const int shift : {24, 16, 8, 0}) {
        s.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

// A 512-byte SGI header.
std::string sgiHeader(int storage, int bytesPerChannel, unsigned xsize, unsigned ysize,
                      unsigned zsize) {
    // Starting from zeros leaves the colour map field at byte 104 at 0 (NORMAL), the value open()
    // needs to accept the file.
    std::string h(kSgiHeaderBytes, '\0');
    putBigEndian16(h, 0, kSgiMagic);
    // Callers pass 0 for verbatim data and 1 for run-length data.
    h[2] = static_cast<char>(storage);
    h[3] = static_cast<char>(bytesPerChannel);
    putBigEndian16(h, 4, 3);
    // The three sizes are 16-bit fields, so 65535 is the largest value that keeps all its bits.
    putBigEndian16(h, 6, xsize);
    putBigEndian16(h, 8, ysize);
    putBigEndian16(h, 10, zsize);
    return h;
}

// A run-length file whose rows (index y + c * ysize) hold the given packet bytes, in order after
// the tables.
std::string rleFile(unsigned xsize, unsigned ysize, unsigned zsize,
                    const std::vector<std::string>& rows) {
    // Storage 1 and one byte per sample are fixed here; the two-byte test builds its own tables.
    // rows needs ysize * zsize entries, or the tables will not have the size the header implies.
    std::string file = sgiHeader(1, 1, xsize, ysize, zsize);
    // The first data byte follows the header and two tables of 4 bytes per row. Two rows give 512
    // + 16 = 528, and a first row of 6 bytes puts the second at 534.
    uint32_t offset = static_cast<uint32_t>(kSgiHeaderBytes + 8 * rows.size());
    std::string starts, lengths, data;
    for (const std::string& row : rows) {
        // A start is an offset from the beginning of the file, so it is recorded before offset
        // moves past this row.
        appendBigEndian32(starts, offset);
        appendBigEndian32(lengths, static_cast<uint32_t>(row.size()));
        data += row;
        offset += static_cast<uint32_t>(row.size());
    }
    // All starts precede all lengths. The offsets above already count both tables, so nothing may
    // be inserted between these parts.
    return file + starts + lengths + data;
}

// Result of one pass over a file. When ok is false, info and rows keep their defaults; otherwise
// rows has one entry per scanline in stored order, bottom row first.
struct Opened {
    bool ok = false;
    ImageInfo info;
    std::vector<std::vector<unsigned char>> rows;  // empty entry: readRow failed
};

// Opens the bytes with default options and reads the rows in ascending order. A failed row does
// not end the loop, so a test can see which rows of a damaged file still decode.
Opened readSgi(const std::string& bytes) {
    Opened result;
    // Declared before the reader, so the stream outlives the reader that borrows it.
    std::istringstream in(bytes);
    ImageReaderSGI reader;
    result.ok = reader.open(in, TagMap());
    if (!result.ok) {
        return result;
    }
    result.info = reader.info();
    for (uint64_t y = 0; y < reader.height; ++y) {
        std::vector<unsigned char> row(reader.rowBytes());
        // The buffer is emptied on failure, so partly written samples cannot pass for a result. A
        // file without channels would give empty rows on success too, which is why that case uses
        // a reader directly.
        if (!reader.readRow(static_cast<int>(y), row.data())) {
            row.clear();
        }
        result.rows.push_back(row);
    }
    return result;
}

std::string sgiSampleDir() {
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    // A variable that is set but empty counts as unset; otherwise the path would start at
    // /mesa-utils.
    const std::string root = cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata";
    return root + "/mesa-utils/usr/share/mesa-demos";
}

// ImageMagick's decoding of an image file as raw samples of `kind` (gray, rgb, rgba) at the
// depth, top row first, 16-bit samples big-endian.
std::string magickRaw(const std::string& path, const std::string& kind, int depth) {
    std::string output;
    // EXPECT_EQ, because ASSERT_EQ cannot be used in a function that returns a value. After a
    // failure the function still returns what output there is, so callers check its size before
    // indexing.
    EXPECT_EQ(image_test::runTool(
                  {"convert", path, "-depth", std::to_string(depth), "-endian", "MSB", kind + ":-"},
                  &output),
              0)
        << "convert failed on " << path;
    return output;
}

TEST(ImageReaderSGI, ReadsTheRealMesaSamplesAsImageMagickDoesBottomRowFirst) {
    if (image_test::findTool("convert").empty()) {
        GTEST_SKIP() << "ImageMagick 'convert' is not installed (package imagemagick)";
    }
    struct Case {
        const char* file;
        const char* kind;
        int channels;
        bool rle;
    };
    const Case kCases[] = {
        {"girl.rgb", "rgb", 3, true},
        {"arch.rgb", "rgb", 3, true},
        {"tree2.rgba", "rgba", 4, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string path = sgiSampleDir() + "/" + c.file;
        // The skip returns from the whole test, so the cases after a missing file are not run
        // either.
        if (!std::filesystem::exists(path)) {
            GTEST_SKIP() << path << " is missing: run scripts/fetch-testdata";
        }
        const std::string bytes = image_test::readBytes(path);
        ASSERT_GT(bytes.size(), kSgiHeaderBytes);
        // Byte 2 is the storage byte. Checking it makes sure that both run-length and verbatim
        // samples are really exercised.
        ASSERT_EQ(bytes[2] == 1, c.rle) << "the sample is not stored as expected";

        const Opened opened = readSgi(bytes);
        ASSERT_TRUE(opened.ok);
        EXPECT_EQ(opened.info.channels, c.channels);
        EXPECT_EQ(opened.info.dataType, ImageDataType::U8);
        EXPECT_EQ(opened.info.R, 0);
        // -1 marks a role that no channel has.
        EXPECT_EQ(opened.info.A, c.channels == 4 ? 3 : -1);
        const std::string expected = magickRaw(path, c.kind, 8);
        const size_t rowSize = opened.info.rowBytes();
        // The loop below relies on this size: substr() throws when its start lies past the end.
        ASSERT_EQ(expected.size(), rowSize * opened.info.height);
        for (size_t y = 0; y < opened.rows.size(); ++y) {
            // Stored row 0 is the bottom of the picture and pairs with ImageMagick's last row: at
            // height 6, y = 0 gives 5 and y = 5 gives 0.
            const size_t top = opened.info.height - 1 - y;
            ASSERT_EQ(asString(opened.rows[y]), expected.substr(top * rowSize, rowSize))
                << "row " << y;
        }
    }
}

// Sends known samples through ImageMagick's encoder, so the expected values are the test's own
// input and not a second decoding.
TEST(ImageReaderSGI, ReadsImageMagickFilesVerbatimAndRunLengthOfOneAndTwoBytes) {
    if (image_test::findTool("convert").empty()) {
        GTEST_SKIP() << "ImageMagick 'convert' is not installed (package imagemagick)";
    }
    struct Case {
        const char* name;
        const char* kind;
        int channels;
        int depth;
        const char* compress;
        int storage;
        // Expected channel indices, -1 where the role is absent.
        int R, I;
    };
    const Case kCases[] = {
        {"gray 8 verbatim", "gray", 1, 8, "None", 0, -1, 0},
        {"gray 8 rle", "gray", 1, 8, "RLE", 1, -1, 0},
        {"rgb 8 rle", "rgb", 3, 8, "RLE", 1, 0, -1},
        {"rgba 8 verbatim", "rgba", 4, 8, "None", 0, 0, -1},
        {"rgb 16 verbatim", "rgb", 3, 16, "None", 0, 0, -1},
    };
    const unsigned w = 150;  // longer than one literal packet
    const unsigned h = 6;
    ScratchDirectory dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const size_t samples = size_t{w} * h * static_cast<size_t>(c.channels);
        // Runs and noise, so both kinds of packet occur.
        std::vector<uint16_t> words = patternWords(samples, 9);
        // Samples 0 to 2 become equal, 3 to 6 keep the pattern, 7 to 9 become equal, and so on.
        for (size_t i = 0; i < samples; i += 7) {
            // The min() matters for the RGBA case: it has 150 * 6 * 4 = 3600 samples and its last
            // group starts at 3598, leaving room for two samples, not three.
            for (size_t k = i; k < std::min(samples, i + 3); ++k) {
                words[k] = words[i];
            }
        }
        std::string raw;
        if (c.depth == 16) {
            raw = bigEndianBytes(words);
        } else {
            // One-byte input takes the high byte of each word: 0x1234 is written as 0x12. The rows
            // are later compared with these same bytes.
            for (const uint16_t v : words) {
                raw.push_back(static_cast<char>(v >> 8));
            }
        }
        const std::string in = dir.write("in.raw", raw);
        const std::string out = dir / "out.sgi";
        ASSERT_EQ(image_test::runTool(
                      {"convert", "-size", std::to_string(w) + "x" + std::to_string(h), "-depth",
                       std::to_string(c.depth), "-endian", "MSB", std::string(c.kind) + ":" + in,
                       "-compress", c.compress, "SGI:" + out}),
                  0);
        const std::string file = image_test::readBytes(out);
        ASSERT_GT(file.size(), kSgiHeaderBytes);
        // Without these two checks, a file stored another way could decode correctly while the
        // intended path stayed untested.
        ASSERT_EQ(file[2], c.storage) << "ImageMagick chose another storage";
        ASSERT_EQ(file[3], c.depth / 8) << "ImageMagick chose another sample size";

        const Opened opened = readSgi(file);
        ASSERT_TRUE(opened.ok);
        EXPECT_EQ(opened.info.width, w);
        EXPECT_EQ(opened.info.height, h);
        EXPECT_EQ(opened.info.channels, c.channels);
        EXPECT_EQ(opened.info.dataType, c.depth == 16 ? ImageDataType::U16 : ImageDataType::U8);
        EXPECT_EQ(opened.info.R, c.R);
        EXPECT_EQ(opened.info.I, c.I);
        const size_t rowSamples = size_t{w} * static_cast<size_t>(c.channels);
        for (unsigned y = 0; y < h; ++y) {
            const size_t top = h - 1 - y;
            // An empty entry means the row failed; stopping here keeps the memcpy below from
            // reading an empty buffer.
            ASSERT_FALSE(opened.rows[y].empty()) << "row " << y;
            if (c.depth == 16) {
                std::vector<uint16_t> got(rowSamples);
                // U16 rows arrive in the machine's byte order, so they are compared as numbers
                // with words and not with the big-endian bytes in raw.
                std::memcpy(got.data(), opened.rows[y].data(), rowSamples * 2);
                const std::vector<uint16_t> expected(words.begin() + top * rowSamples,
                                                     words.begin() + (top + 1) * rowSamples);
                EXPECT_EQ(got, expected) << "row " << y;
            } else {
                EXPECT_EQ(asString(opened.rows[y]), raw.substr(top * rowSamples, rowSamples))
                    << "row " << y;
            }
        }
    }
}

TEST(ImageReaderSGI, DecodesTwoByteRunLengthFilesAsImageMagickDoes) {
    // ImageMagick writes no two-byte run-length files, but reads them: packets and samples are
    // big-endian 16-bit units, the count in the low 7 bits.
    if (image_test::findTool("convert").empty()) {
        GTEST_SKIP() << "ImageMagick 'convert' is not installed (package imagemagick)";
    }
    const unsigned w = 5;
    const unsigned h = 2;
    const unsigned z = 3;
    // Writes one 16-bit unit, high byte first. The brace list builds a string of exactly two
    // characters, so unit(0) is two zero bytes and not an empty string.
    const auto unit = [](unsigned v) {
        return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
    };
    std::vector<std::string> rows;
    // k is y + c * h, the table order: both rows of channel 0, then of channel 1, then of channel
    // 2.
    for (unsigned k = 0; k < h * z; ++k) {
        // Each row has its own base, so a swapped row or channel shows. Row 1 of channel 0 has k =
        // 1 and base 2000, hence the 2001 checked below. The samples at base + 0x8003 exceed
        // 32767, so wrong sign handling would show as well.
        const unsigned base = 1000 * (k + 1);
        // A literal run of 3, a repeat run of 2 and the end packet.
        rows.push_back(unit(0x83) + unit(base + 1) + unit(base + 2) + unit(base + 0x8003) +
                       unit(0x02) + unit(base + 65) + unit(0));
    }
    std::string file = sgiHeader(1, 2, w, h, z);
    // Starts and lengths count bytes, not units. Each row is 7 units or 14 bytes, and six rows put
    // the data at 512 + 48 = 560, so row k starts at 560 + 14 * k.
    uint32_t offset = static_cast<uint32_t>(kSgiHeaderBytes + 8 * rows.size());
    std::string starts, lengths, data;
    for (const std::string& row : rows) {
        appendBigEndian32(starts, offset);
        appendBigEndian32(lengths, static_cast<uint32_t>(row.size()));
        data += row;
        offset += static_cast<uint32_t>(row.size());
    }
    file += starts + lengths + data;

    ScratchDirectory dir;
    const std::string path = dir.write("rle16.sgi", file);
    const std::vector<uint16_t> expected = wordsFromBigEndian(magickRaw(path, "rgb", 16));
    ASSERT_EQ(expected.size(), size_t{w} * h * z);
    EXPECT_EQ(expected[0], 2001);  // top row first: stored row 1 of channel 0

    const Opened opened = readSgi(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.info.dataType, ImageDataType::U16);
    for (unsigned y = 0; y < h; ++y) {
        // 5 pixels * 3 channels * 2 bytes = 30 bytes. A failed row has size 0 and stops here,
        // before the memcpy.
        ASSERT_EQ(opened.rows[y].size(), size_t{w} * z * 2);
        std::vector<uint16_t> got(size_t{w} * z);
        std::memcpy(got.data(), opened.rows[y].data(), got.size() * 2);
        const size_t top = h - 1 - y;
        EXPECT_EQ(got, std::vector<uint16_t>(expected.begin() + top * w * z,
                                             expected.begin() + (top + 1) * w * z))
            << "row " << y;
    }
}

TEST(ImageReaderSGI, InterleavesVerbatimPlanesFromTheirFileOffsets) {
    // 4 x 2 x 3: byte k of the pixel data holds k, so channel c of row y, pixel x is
    // 4 * (y + 2 * c) + x; channel 2 of row 1 lies at bytes 532..535.
    std::string file = sgiHeader(0, 1, 4, 2, 3);
    for (int k = 0; k < 24; ++k) {
        file.push_back(static_cast<char>(k));
    }
    // Checks the test's own layout before the reader is involved: 512 + 4 * (1 + 2 * 2) = 532.
    ASSERT_EQ(static_cast<unsigned char>(file[532]), 20);
    const Opened opened = readSgi(file);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.info.channels, 3);
    EXPECT_EQ(opened.info.R, 0);
    EXPECT_EQ(opened.info.G, 1);
    EXPECT_EQ(opened.info.B, 2);
    ASSERT_EQ(opened.rows.size(), 2u);
    // Row 1 begins at 4, 12 and 20 in the three planes; interleaving takes one sample from each
    // plane before moving to the next pixel.
    const std::vector<unsigned char> row1 = {4, 12, 20, 5, 13, 21, 6, 14, 22, 7, 15, 23};
    EXPECT_EQ(opened.rows[1], row1);
}

TEST(ImageReaderSGI, DecodesLiteralAndRepeatPackets) {
    // 0x83 copies the next three bytes, 0x02 repeats the next byte twice and 0 ends the row: 3 + 2
    // = 5 samples, the full width. The literal is split because a hex escape would otherwise
    // swallow the letters after it, and the length 7 keeps the final zero byte.
    const std::string row(
        "\x83"
        "abc"
        "\x02"
        "d"
        "\x00",
        7);
    const Opened opened = readSgi(rleFile(5, 1, 1, {row}));
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.info.I, 0);
    ASSERT_EQ(opened.rows.size(), 1u);
    EXPECT_EQ(asString(opened.rows[0]), "abcdd");
}

TEST(ImageReaderSGI, GivesRolesByChannelCount) {
    struct Case {
        unsigned zsize;
        int R, G, B, A, I;
    };
    // Columns are zsize, then the expected R, G, B, A and I, with -1 for an absent role. Five
    // channels get no roles, yet the file still opens.
    const Case kCases[] = {
        {1, -1, -1, -1, -1, 0}, {2, -1, -1, -1, 1, 0},   {3, 0, 1, 2, -1, -1},
        {4, 0, 1, 2, 3, -1},    {5, -1, -1, -1, -1, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.zsize);
        std::string file = sgiHeader(0, 1, 2, 2, c.zsize) + std::string(4 * c.zsize, '\x11');
        const Opened opened = readSgi(file);
        ASSERT_TRUE(opened.ok);
        EXPECT_EQ(opened.info.channels, static_cast<int>(c.zsize));
        EXPECT_EQ(opened.info.R, c.R);
        EXPECT_EQ(opened.info.G, c.G);
        EXPECT_EQ(opened.info.B, c.B);
        EXPECT_EQ(opened.info.A, c.A);
        EXPECT_EQ(opened.info.I, c.I);
        EXPECT_EQ(opened.info.Z, -1);
    }
}

TEST(ImageReaderSGI, AcceptsRowsOfAFileWithoutChannelsWithoutWriting) {
    // The header alone is a complete file here, since zsize 0 calls for no pixel data.
    std::istringstream in(sgiHeader(0, 1, 3, 2, 0));
    ImageReaderSGI reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    EXPECT_EQ(reader.channels, 0);
    unsigned char sentinel = 0x5a;
    // Row 1 is the last of two, so it succeeds and leaves dst alone. Row 2 must still fail: having
    // no channels does not lift the range check on y.
    EXPECT_TRUE(reader.readRow(1, &sentinel));
    EXPECT_EQ(sentinel, 0x5a);
    EXPECT_FALSE(reader.readRow(2, &sentinel));
}

TEST(ImageReaderSGI, RefusesHeadersThatAreShortWrongOrOfUnknownSampleSize) {
    // Carries the one pixel byte its header calls for, so the magic, 475 instead of 474, is the
    // only reason to refuse it.
    std::string wrongMagic = sgiHeader(0, 1, 1, 1, 1) + "x";
    putBigEndian16(wrongMagic, 0, 475);
    const std::string kInputs[] = {
        "",
        sgiHeader(0, 1, 1, 1, 1).substr(0, 511),
        wrongMagic,
        sgiHeader(0, 3, 1, 1, 1) + "xxx",
        sgiHeader(0, 0, 1, 1, 1) + "x",
    };
    for (const std::string& input : kInputs) {
        std::istringstream in(input);
        ImageReaderSGI reader;
        EXPECT_FALSE(reader.open(in, TagMap()));
        unsigned char row[8];
        // After a refused open() the reader must act as closed, even though the stream still
        // exists.
        EXPECT_FALSE(reader.readRow(0, row));
    }
}

// The colour map field says what the channels hold: only NORMAL's are colours. The others are
// refused by name, never read as gray.
TEST(ImageReaderSGI, RefusesImagesWhoseChannelsAreNotColoursNamingThem) {
    struct Case {
        uint32_t map;
        const char* failure;
    };
    // Type 7 has no wording of its own, so its message carries the number.
    const Case kCases[] = {
        {1,
         "a dithered SGI image (3-3-2 bit colours in one byte): no colour model this program "
         "reads"},
        {2,
         "an SGI screen image (indices into a display's colour map): no colour model this "
         "program reads"},
        {3, "an SGI colour map (not an image): no colour model this program reads"},
        {7, "an SGI image of colour map type 7: no colour model this program reads"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.map);
        std::string file = sgiHeader(0, 1, 2, 1, 1) + "ab";
        // The field is 32 bits wide, written as two big-endian halves: type 7 puts 0 at byte 104
        // and 7 at byte 106.
        putBigEndian16(file, 104, c.map >> 16);
        putBigEndian16(file, 106, c.map & 0xFFFF);
        std::istringstream in(file);
        ImageReaderSGI reader;
        EXPECT_FALSE(reader.open(in, TagMap()));
        EXPECT_EQ(reader.failure(), c.failure);
    }
}

TEST(ImageReaderSGI, FailsDamagedRunLengthRowsInsteadOfLeavingStaleSamples) {
    struct Case {
        const char* name;
        std::string row;
        bool ok;
    };
    // Rows are four samples wide and must decode to exactly four. The end packet is optional once
    // the row is full: 02 a 82 b c gives aabc. A run of five overflows, and two samples followed
    // by the end packet fall short.
    const Case kCases[] = {
        {"exact row, terminated",
         std::string("\x84"
                     "abcd"
                     "\x00",
                     6),
         true},
        {"exact row, data ends without the end packet",
         std::string("\x02"
                     "a"
                     "\x82"
                     "bc",
                     5),
         true},
        {"repeat run past the row",
         std::string("\x05"
                     "a"
                     "\x00",
                     3),
         false},
        {"literal run past the row",
         std::string("\x85"
                     "abcde"
                     "\x00",
                     7),
         false},
        {"literal run past the data",
         std::string("\x84"
                     "ab",
                     3),
         false},
        {"repeat without its value", std::string("\x04", 1), false},
        {"row too short",
         std::string("\x02"
                     "a"
                     "\x00",
                     3),
         false},
        {"empty row", std::string(), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Row 0 is good; row 1 is the case. A row decoded before must not leak into row 1.
        const std::string file = rleFile(4, 2, 1,
                                         {std::string("\x84"
                                                      "wxyz"
                                                      "\x00",
                                                      6),
                                          c.row});
        std::istringstream in(file);
        ImageReaderSGI reader;
        // open() succeeds for each case, even the empty row: the table entries lie inside the
        // file, and bad packets only show when readRow() decodes them.
        ASSERT_TRUE(reader.open(in, TagMap()));
        unsigned char row[4];
        ASSERT_TRUE(reader.readRow(0, row));
        EXPECT_EQ(reader.readRow(1, row), c.ok);
    }
}

TEST(ImageReaderSGI, RefusesRunLengthTablesThatAreCutShortOrPointOutsideTheFile) {
    const std::string good = rleFile(4, 2, 1,
                                     {std::string("\x84"
                                                  "abcd"
                                                  "\x00",
                                                  6),
                                      std::string("\x84"
                                                  "efgh"
                                                  "\x00",
                                                  6)});
    // The unaltered file must open, or the refusals below would prove nothing about the altered
    // bytes.
    ASSERT_TRUE(readSgi(good).ok);
    // Tables end at 512 + 16; data at 528..539.
    std::string pastEnd = good;
    // Two starts and the first length take 12 bytes, so the second length begins at 512 + 12; + 3
    // is its lowest byte, which changes from 6 to 7.
    pastEnd[512 + 12 + 3] = 7;  // length of row 1: 7 bytes from 534 runs past 540
    std::string hugeStart = good;
    // This is the highest byte of the second start, turning 0x00000216 (534) into 0x7f000216.
    hugeStart[512 + 4] = '\x7f';  // start of row 1 far beyond the file
    // The first input loses the last byte of the 16 that the tables need.
    const std::string kInputs[] = {good.substr(0, 512 + 15), pastEnd, hugeStart};
    for (const std::string& input : kInputs) {
        EXPECT_FALSE(readSgi(input).ok);
    }
    // A header claiming 65535 x 65535 x 65535 in a tiny file: refused before allocating.
    EXPECT_FALSE(readSgi(sgiHeader(1, 1, 65535, 65535, 65535) + std::string(64, '\0')).ok);
}

TEST(ImageReaderSGI, FailsRowsThatATruncatedVerbatimFileCannotSupply) {
    const std::vector<unsigned char> data = patternBytes(5 * 4 * 3, 3);
    const std::string file = sgiHeader(0, 1, 5, 4, 3) + asString(data);
    // Cut inside the last row of the last plane (channel 2).
    const Opened opened = readSgi(file.substr(0, file.size() - 3));
    // A verbatim file that is too short still opens; only rows that need the absent bytes fail. Of
    // 60 data bytes the last three, 57 to 59, are cut, and they belong to row 3 of channel 2 (55
    // to 59).
    ASSERT_TRUE(opened.ok);
    ASSERT_EQ(opened.rows.size(), 4u);
    EXPECT_FALSE(opened.rows[0].empty());
    // Row 2 of the last plane ends at data byte 54, before the cut, so it must survive.
    EXPECT_FALSE(opened.rows[2].empty());
    EXPECT_TRUE(opened.rows[3].empty());
}

TEST(ImageReaderSGI, ReadsRowsInAnyOrderAndOnlyImageZero) {
    const std::vector<unsigned char> data = patternBytes(6 * 5, 4);
    const std::string file = sgiHeader(0, 1, 6, 5, 1) + asString(data);
    std::istringstream in(file);
    ImageReaderSGI reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    EXPECT_TRUE(reader.seekImage(0));
    // An SGI file holds a single image, so index 0 is the only one that can be sought.
    EXPECT_FALSE(reader.seekImage(1));
    unsigned char row[6];
    EXPECT_FALSE(reader.readTile(0, 0, row));
    // Reads go backward, forward and to a row read before, so a reader that relied on the stream
    // position left by the previous row would fail.
    for (const int y : {4, 0, 2, 4}) {
        ASSERT_TRUE(reader.readRow(y, row));
        EXPECT_EQ(std::memcmp(row, data.data() + 6 * y, 6), 0) << "row " << y;
    }
    // 5 and -1 lie just outside the valid rows 0 to 4.
    EXPECT_FALSE(reader.readRow(5, row));
    EXPECT_FALSE(reader.readRow(-1, row));
    EXPECT_TRUE(reader.close());
    // The stream is still alive here; the read fails because close() made the reader forget it.
    EXPECT_FALSE(reader.readRow(0, row));
}

TEST(ImageReaderSGI, WorksThroughTheFileFrontEnd) {
    const std::vector<unsigned char> data = patternBytes(7 * 3 * 3, 5);
    const std::string file = sgiHeader(0, 1, 7, 3, 3) + asString(data);
    std::istringstream in(file);
    const typed_image<unsigned char> image =
        readImageU8(in, ImageFormat::SGI, ChannelLayout(), 0, TagMap());
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.width, 7u);
    EXPECT_EQ(image.height, 3u);
    ASSERT_EQ(image.channels, 3);
    // Pixel (2, 1): channel c at 512 + 7 * (1 + 3 * c) + 2 in the file.
    for (int c = 0; c < 3; ++c) {
        // For c = 2 the index is 7 * (1 + 6) + 2 = 51. Row 1 is the middle of three and has the
        // same index from either end, so this checks plane and column, not row order.
        EXPECT_EQ(image.at(2, 1, c), data[7 * (1 + 3 * c) + 2]);
    }
}

TEST(ImageReaderSGI, ConvertsToRgbaWithTheFilesOwnAlphaOrOpaque) {
    // 2 x 1 pixels, verbatim planes: channel c of pixel x holds 10 * (c + 1) + x.
    struct Case {
        unsigned zsize;
        unsigned char rgba[2][4];
    };
    // Gray is copied to R, G and B. Alpha comes from the file for zsize 2 and 4 and is 255
    // otherwise: with zsize 2, channel 1 holds 20 and 21, which become the two alphas.
    const Case kCases[] = {
        {1, {{10, 10, 10, 255}, {11, 11, 11, 255}}},
        {2, {{10, 10, 10, 20}, {11, 11, 11, 21}}},
        {3, {{10, 20, 30, 255}, {11, 21, 31, 255}}},
        {4, {{10, 20, 30, 40}, {11, 21, 31, 41}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.zsize);
        std::string file = sgiHeader(0, 1, 2, 1, c.zsize);
        // The channel loop is the outer one because verbatim data is stored plane by plane: zsize
        // 3 gives 10 11 20 21 30 31.
        for (unsigned ch = 0; ch < c.zsize; ++ch) {
            for (unsigned x = 0; x < 2; ++x) {
                file.push_back(static_cast<char>(10 * (ch + 1) + x));
            }
        }
        std::istringstream in(file);
        const typed_image<unsigned char> rgba =
            readImageU8(in, ImageFormat::SGI, ChannelLayout(ChannelLayout::kRGBA), 0, TagMap());
        // The index 4 * x + k below depends on four channels, whatever the file's own count.
        ASSERT_EQ(rgba.channels, 4);
        for (int x = 0; x < 2; ++x) {
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(rgba.row(0)[4 * x + k], c.rgba[x][k])
                    << "pixel " << x << " channel " << k;
            }
        }
    }
}

}  // namespace sgi_test

}  // namespace orb
