/*
 * Checks the reader against recordings built in memory, comparing each delivered pixel with the
 * value the builder's formula gives for that frame, column and row. The default recording has
 * three 6 x 4 monochrome frames of 24 pixel bytes, 8 timestamp bytes and 8 padding bytes, so
 * frames lie 40 bytes apart after the 1024-byte header. Tests change fields of the spec, or patch
 * and cut the finished bytes, to reach one condition at a time. Three custom stream buffers cover
 * what a plain string stream cannot show: whether a seek took place, offsets past 4 GiB, and a
 * stream without a known length.
 */
#include "image/formats/seq.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "image/core/image_tag.h"
#include "image/formats/bayer.h"
#include "image/formats/testing/seq_test_support.h"

namespace orb {
namespace seq_test {

using seq_test::buildSeq;
using seq_test::seqPixel;
using seq_test::SeqSpec;

// Counts reads so a test can see whether the stream was touched.
class CountingBuf : public std::stringbuf {
  public:
    explicit CountingBuf(const std::string& s) : std::stringbuf(s, std::ios::in) {}
    // Grows with each repositioning request that reaches the buffer, through either override
    // below.
    int seeks = 0;

  protected:
    pos_type seekpos(pos_type p, std::ios::openmode m) override {
        ++seeks;
        return std::stringbuf::seekpos(p, m);
    }
    pos_type seekoff(off_type o, std::ios::seekdir d, std::ios::openmode m) override {
        // tellg() arrives here as an offset of 0 from the current position. It moves nothing, so
        // it is not counted and the test may ask for the position freely.
        if (!(o == 0 && d == std::ios::cur)) {
            ++seeks;
        }
        return std::stringbuf::seekoff(o, d, m);
    }
};

TEST(ImageReaderSEQ, ReadsMonochromeFramesAndTheirCaptureTimes) {
    SeqSpec spec;
    std::istringstream in(buildSeq(spec));
    ImageReaderSEQ reader;
    EXPECT_EQ(reader.currentImage(), -1);
    ASSERT_TRUE(reader.open(in, TagMap()));
    EXPECT_STREQ(reader.formatName(), "seq");
    EXPECT_EQ(reader.width, 6u);
    EXPECT_EQ(reader.height, 4u);
    EXPECT_EQ(reader.channels, 1);
    EXPECT_EQ(reader.dataType, ImageDataType::U8);
    EXPECT_EQ(reader.I, 0);
    EXPECT_EQ(reader.R, -1);
    EXPECT_EQ(reader.frameCount(), 3u);
    EXPECT_TRUE(reader.tags.empty());

    // Frames in an arbitrary order, each row checked against the pixels written.
    for (int k : {0, 2, 1}) {
        // The order 0, 2, 1 makes the reader jump forward over a frame and then back.
        ASSERT_TRUE(reader.seekImage(k));
        EXPECT_EQ(reader.currentImage(), k);
        char expectedTime[32];
        // Frame k was captured k days and 01:02:03 after the epoch: k = 2 is 176523 seconds, or
        // 1970:01:03 01:02:03.
        std::snprintf(expectedTime, sizeof(expectedTime), "1970:01:%02d 01:02:03", 1 + k);
        EXPECT_EQ(reader.tags.at(ImageTagDateTime).toString(), expectedTime);
        // Bottom to top: the request for row 3 loads the whole frame, and the others are served
        // from memory.
        for (int y = 3; y >= 0; --y) {
            uint8_t row[6];
            ASSERT_TRUE(reader.readRow(y, row));
            for (uint32_t x = 0; x < 6; ++x) {
                EXPECT_EQ(row[x], seqPixel(static_cast<uint32_t>(k), x, uint32_t(y)));
            }
        }
    }
    uint8_t row[6];
    EXPECT_FALSE(reader.readRow(4, row));  // row = height
    EXPECT_FALSE(reader.readRow(-1, row));
    EXPECT_FALSE(reader.readTile(0, 0, row));
    // The three frames have indices 0 to 2, so 3 is the first one outside.
    EXPECT_FALSE(reader.seekImage(3));
    EXPECT_FALSE(reader.seekImage(-1));
    EXPECT_TRUE(reader.close());
    EXPECT_EQ(reader.currentImage(), -1);
    EXPECT_FALSE(reader.readRow(0, row));
}

TEST(ImageReaderSEQ, TimestampsOfZeroAndOneDayAreMidnights) {
    SeqSpec spec;
    spec.frames = 2;
    std::string bytes = buildSeq(spec);
    const uint32_t trueSize = 24 + 8 + 8;
    // Overwrites the seconds of frame 0 at byte 1048 and, on the next line, those of frame 1 at
    // 1024 + 40 + 24 = 1088.
    seq_test::put32(bytes, 1024 + 24, 0);
    seq_test::put32(bytes, 1024 + trueSize + 24, 86400);
    std::istringstream in(bytes);
    ImageReaderSEQ reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    ASSERT_TRUE(reader.seekImage(0));
    EXPECT_EQ(reader.tags.at(ImageTagDateTime).toString(), "1970:01:01 00:00:00");
    ASSERT_TRUE(reader.seekImage(1));
    EXPECT_EQ(reader.tags.at(ImageTagDateTime).toString(), "1970:01:02 00:00:00");
}

TEST(ImageReaderSEQ, SeekingToTheCurrentFrameKeepsTheLoadedFrame) {
    SeqSpec spec;
    CountingBuf buf(buildSeq(spec));
    std::istream in(&buf);
    ImageReaderSEQ reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    ASSERT_TRUE(reader.seekImage(1));
    uint8_t row[6];
    ASSERT_TRUE(reader.readRow(0, row));
    // Taken after the first row, when frame 1 is already in memory; from here on the stream should
    // not be touched.
    const int seeks = buf.seeks;
    const std::streampos position = in.tellg();
    ASSERT_TRUE(reader.seekImage(1));
    ASSERT_TRUE(reader.readRow(2, row));
    EXPECT_EQ(buf.seeks, seeks);
    // Loading left the stream at 1088, the end of frame 1's pixels. A full seekImage() would have
    // moved it back to 1064, the frame's start.
    EXPECT_EQ(in.tellg(), position);
    EXPECT_EQ(row[0], seqPixel(1, 0, 2));
}

TEST(ImageReaderSEQ, InterpolatesBayerFramesWithTheMappedPattern) {
    struct Case {
        uint32_t field;
        int code;
    };
    // Field 7 stands for the values outside 0 to 3, which fall back to GRBG.
    const Case cases[] = {
        {0, kBayerGBRG}, {1, kBayerGRBG}, {2, kBayerBGGR}, {3, kBayerRGGB}, {7, kBayerGRBG}};
    for (const Case& c : cases) {
        EXPECT_EQ(seqBayerPattern(c.field), c.code);
        SeqSpec spec;
        spec.format = 101;
        spec.bayerField = c.field;
        std::istringstream in(buildSeq(spec));
        ImageReaderSEQ reader;
        ASSERT_TRUE(reader.open(in, TagMap()));
        EXPECT_EQ(reader.channels, 3);
        EXPECT_EQ(reader.R, 0);
        EXPECT_EQ(reader.G, 1);
        EXPECT_EQ(reader.B, 2);
        EXPECT_EQ(reader.I, -1);
        ASSERT_TRUE(reader.seekImage(2));
        // Rebuilds the raw samples of frame 2 in the same packed layout the file uses, as input
        // for the direct interpolation below.
        std::vector<uint8_t> mosaic(6 * 4);
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 6; ++x) {
                mosaic[y * 6 + x] = seqPixel(2, x, y);
            }
        }
        for (size_t y = 0; y < 4; ++y) {
            // Six pixels of three interleaved channels.
            uint8_t row[18];
            uint8_t expected[18];
            ASSERT_TRUE(reader.readRow(static_cast<int>(y), row));
            // The expectation comes from the same interpolation routine the reader calls. What is
            // tested is therefore the pattern choice, the frame and the row handed to it, not the
            // interpolation itself.
            demosaicBayerRow8(mosaic.data(), 6, 6, 4, c.code, expected, y);
            EXPECT_EQ(std::vector<uint8_t>(row, row + 18),
                      std::vector<uint8_t>(expected, expected + 18))
                << "field " << c.field << " row " << y;
        }
    }
}

TEST(ImageReaderSEQ, AcceptsTheLastFrameAndRefusesOneBeyond) {
    SeqSpec spec;
    spec.width = 2;
    spec.height = 2;
    spec.frames = 1000;
    // Without padding a frame takes 4 + 8 = 12 bytes, so frame 999 starts at 1024 + 999 * 12 =
    // 13012.
    spec.padding = 0;
    std::istringstream in(buildSeq(spec));
    ImageReaderSEQ reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    // Index 1000 equals the allocated frame count and is refused for that reason; 999 is the last
    // valid one.
    EXPECT_FALSE(reader.seekImage(1000));
    ASSERT_TRUE(reader.seekImage(999));
    uint8_t row[2];
    ASSERT_TRUE(reader.readRow(1, row));
    EXPECT_EQ(row[1], seqPixel(999, 1, 1));
}

// A stream that serves a fixed pattern at any offset, so frames far beyond 4 GiB can be read
// without storing them: byte at offset o is (o * 7) mod 251.
class FarStreamBuf : public std::streambuf {
  public:
    explicit FarStreamBuf(std::string header) : header_(std::move(header)) {
        // An empty get area makes the first read call underflow().
        setg(buf_, buf_, buf_);
    }

  protected:
    // Seeking from the end is refused, so open() leaves the stream length unknown and seekImage()
    // accepts a frame without a bounds check.
    pos_type seekoff(off_type o, std::ios::seekdir d, std::ios::openmode) override {
        if (d == std::ios::beg) {
            return seekpos(o, std::ios::in);
        }
        if (d == std::ios::cur) {
            // position_ is the offset just after the buffered block, so the unread bytes are
            // subtracted to get the logical position. With 64 bytes buffered from offset 0 and 10
            // consumed, it is 64 - 54 = 10.
            return seekpos(position_ - (egptr() - gptr()) + o, std::ios::in);
        }
        return pos_type(off_type(-1));
    }
    pos_type seekpos(pos_type p, std::ios::openmode) override {
        position_ = p;
        // Drops the buffered bytes; otherwise the next read would still deliver data from the old
        // position.
        setg(buf_, buf_, buf_);
        return p;
    }
    // Makes the next 64 bytes from their offsets: header bytes while the offset lies inside
    // header_, the pattern after that.
    int_type underflow() override {
        for (int i = 0; i < 64; ++i) {
            const uint64_t o = uint64_t(position_) + uint64_t(i);
            buf_[i] = o < header_.size() ? header_[o] : static_cast<char>((o * 7) % 251);
        }
        // Keeps position_ at the end of the buffered block, as seekoff() expects.
        position_ += 64;
        setg(buf_, buf_, buf_ + 64);
        // The conversion keeps a byte of 0xFF distinct from the end-of-file value.
        return traits_type::to_int_type(buf_[0]);
    }

  private:
    std::string header_;
    off_type position_ = 0;
    char buf_[64];
};

TEST(ImageReaderSEQ, ReachesFramesBeyondFourGibibytes) {
    SeqSpec spec;
    spec.width = 2000;
    spec.height = 2500;  // 5 MB frames
    spec.frames = 0;
    // The header promises 1000 frames although none is built; the stream buffer makes up their
    // bytes when they are read.
    spec.allocatedFrames = 1000;
    spec.padding = 0;
    const std::string header = buildSeq(spec).substr(0, 1024);
    FarStreamBuf buf(header);
    std::istream in(&buf);
    ImageReaderSEQ reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    ASSERT_TRUE(reader.seekImage(900));
    std::vector<uint8_t> row(2000);
    ASSERT_TRUE(reader.readRow(3, row.data()));
    // Offset of row 3 in frame 900: 1024 + 4500007200 + 6000 = 4500014224.
    const uint64_t start = 1024 + uint64_t(900) * (5000000 + 8) + 3 * 2000;
    ASSERT_GT(start, uint64_t{1} << 32);
    for (uint64_t x : {0, 1, 1999}) {
        // An offset wrapped at 32 bits would be noticed: moving by 2^32 shifts the pattern by 108
        // modulo 251.
        EXPECT_EQ(row[x], static_cast<uint8_t>(((start + x) * 7) % 251)) << x;
    }
}

TEST(ImageReaderSEQ, RefusesBadHeaders) {
    struct Case {
        const char* what;
        // Spoils one field of an otherwise valid recording, so a refusal can be traced to that
        // field.
        std::function<void(SeqSpec&)> edit;
    };
    const Case cases[] = {
        {"magic", [](SeqSpec& s) { s.magic = 0xFEEE; }},
        {"header size", [](SeqSpec& s) { s.headerSize = 512; }},
        {"bit depth", [](SeqSpec& s) { s.bitDepth = 16; }},
        {"image format", [](SeqSpec& s) { s.format = 102; }},
        {"zero width", [](SeqSpec& s) { s.width = 0; }},
        {"frame smaller than the image", [](SeqSpec& s) { s.imageSize = 23; }},
        {"frames overlap", [](SeqSpec& s) { s.trueImageSize = 20; }},
    };
    for (const Case& c : cases) {
        SeqSpec spec;
        c.edit(spec);
        std::istringstream in(buildSeq(spec));
        ImageReaderSEQ reader;
        EXPECT_FALSE(reader.open(in, TagMap())) << c.what;
        // A failed open() must leave the reader closed, not ready to use the rejected header.
        EXPECT_FALSE(reader.seekImage(0)) << c.what;
    }
    // 1000 bytes are fewer than the 1024 of a header, so reading it fails before any field is
    // looked at.
    std::istringstream shortHeader(buildSeq(SeqSpec()).substr(0, 1000));
    ImageReaderSEQ reader;
    EXPECT_FALSE(reader.open(shortHeader, TagMap()));
}

TEST(ImageReaderSEQ, FramesCutByTheEndOfTheFileDoNotExist) {
    SeqSpec spec;
    spec.allocatedFrames = 4000000000u;  // a header claiming far more frames than the file has
    std::string bytes = buildSeq(spec);
    const size_t trueSize = 24 + 8 + 8;
    // The file now ends at byte 1114, while frame 2 starts at 1104 and needs pixels up to 1128.
    bytes.resize(1024 + 2 * trueSize + 10);  // frame 2 cut after 10 pixels
    std::istringstream in(bytes);
    ImageReaderSEQ reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    ASSERT_TRUE(reader.seekImage(1));
    uint8_t row[6];
    ASSERT_TRUE(reader.readRow(0, row));
    EXPECT_FALSE(reader.seekImage(2));
    // Frame 3 is below the claimed count, so it is the stream length that rules it out.
    EXPECT_FALSE(reader.seekImage(3));
    EXPECT_EQ(reader.currentImage(), 1);
    // The two refused seeks must not have dropped frame 1 from memory or changed the selection.
    ASSERT_TRUE(reader.readRow(3, row));
    EXPECT_EQ(row[5], seqPixel(1, 5, 3));
}

TEST(ImageReaderSEQ, MissingTimestampReadsAsTheEpoch) {
    SeqSpec spec;
    std::string bytes = buildSeq(spec);
    const size_t trueSize = 24 + 8 + 8;
    // The file ends at exactly 1128, where the pixels of frame 2 end. That is just enough for the
    // length check, which refuses a frame only if it reaches past the end.
    bytes.resize(1024 + 2 * trueSize + 24);  // frame 2's pixels, no timestamp
    std::istringstream in(bytes);
    ImageReaderSEQ reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    ASSERT_TRUE(reader.seekImage(2));
    EXPECT_EQ(reader.tags.at(ImageTagDateTime).toString(), "1970:01:01 00:00:00");
    uint8_t row[6];
    // The failed timestamp read must not leave the stream in an error state that blocks the
    // pixels.
    ASSERT_TRUE(reader.readRow(3, row));
    EXPECT_EQ(row[5], seqPixel(2, 5, 3));
}

// A stream that cannot tell its length: a frame cut short is found only when its pixels are read,
// and then no row is delivered rather than stale or missing data.
TEST(ImageReaderSEQ, TruncatedFrameFailsInsteadOfShowingStaleData) {
    SeqSpec spec;
    std::string bytes = buildSeq(spec);
    const size_t trueSize = 24 + 8 + 8;
    bytes.resize(1024 + 2 * trueSize + 10);
    class NoEndBuf : public std::stringbuf {
      public:
        explicit NoEndBuf(const std::string& s) : std::stringbuf(s, std::ios::in) {}

      protected:
        pos_type seekoff(off_type o, std::ios::seekdir d, std::ios::openmode m) override {
            // Refusing a seek from the end keeps the length unknown to open(), while other seeks
            // work as usual.
            return d == std::ios::end ? pos_type(off_type(-1)) : std::stringbuf::seekoff(o, d, m);
        }
    } buf(bytes);
    std::istream in(&buf);
    ImageReaderSEQ reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    ASSERT_TRUE(reader.seekImage(1));
    uint8_t row[6];
    ASSERT_TRUE(reader.readRow(0, row));
    // Succeeds although the frame is cut, because there is no length to check against. The
    // timestamp would lie at 1128, past the 1114 bytes present, so the time reads as 0 seconds.
    ASSERT_TRUE(reader.seekImage(2));
    EXPECT_EQ(reader.tags.at(ImageTagDateTime).toString(), "1970:01:01 00:00:00");
    // Just 10 of the 24 pixel bytes arrive. Row 0 would fit into them, yet it fails too, since a
    // frame is loaded whole or not at all.
    EXPECT_FALSE(reader.readRow(0, row));
    EXPECT_FALSE(reader.readRow(3, row));
    // The reader recovers for an intact frame.
    ASSERT_TRUE(reader.seekImage(0));
    // Works because the error bits of the failed read are cleared before each new seek.
    ASSERT_TRUE(reader.readRow(3, row));
    EXPECT_EQ(row[5], seqPixel(0, 5, 3));
}

}  // namespace seq_test

}  // namespace orb
