#include "image/core/read_pixels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "image/core/decode_budget.h"

namespace orb {
namespace read_pixels_test {

// A reader over a synthetic image whose sample (x, y, c) is value(x, y, c). Records the calls
// it receives and can be told to fail one row or tile.
template <class S>
class SyntheticReader : public ImageReader {
  public:
    SyntheticReader(int w, int h, int n, ImageDataType type, int tw = 0, int th = 0) {
        width = static_cast<uint64_t>(w);
        height = static_cast<uint64_t>(h);
        channels = n;
        dataType = type;
        tileWidth = tw;
        tileHeight = th;
    }
    static S value(int x, int y, int c) { return static_cast<S>(x * 7 + y * 13 + c * 101); }

    bool open(std::istream&, const TagMap&) override { return true; }
    bool close() override { return true; }
    bool readRow(int y, void* dst) override {
        rowCalls.push_back(y);
        rowDestinations.push_back(dst);
        if (y == failAt) {
            return false;
        }
        S* out = static_cast<S*>(dst);
        for (int x = 0; x < static_cast<int>(width); ++x) {
            for (int c = 0; c < channels; ++c) {
                out[x * channels + c] = value(x, y, c);
            }
        }
        return true;
    }
    bool readTile(int x0, int y0, void* dst) override {
        tileCalls.emplace_back(x0, y0);
        if (static_cast<int>(tileCalls.size()) - 1 == failAt) {
            return false;
        }
        S* out = static_cast<S*>(dst);
        // Whole tiles, also past the image edge (there: a marker value).
        for (int i = 0; i < tileHeight; ++i) {
            for (int j = 0; j < tileWidth; ++j) {
                for (int c = 0; c < channels; ++c) {
                    const bool inside =
                        x0 + j < static_cast<int>(width) && y0 + i < static_cast<int>(height);
                    out[(i * tileWidth + j) * channels + c] =
                        inside ? value(x0 + j, y0 + i, c) : static_cast<S>(99);
                }
            }
        }
        return true;
    }

    int failAt = -1;
    std::vector<int> rowCalls;
    std::vector<void*> rowDestinations;
    std::vector<std::pair<int, int>> tileCalls;
};

// A synthetic reader that claims working memory of its own and records which read path asked.
class ReaderWithWorkingMemory : public SyntheticReader<unsigned char> {
  public:
    using SyntheticReader<unsigned char>::SyntheticReader;
    uint64_t workingBytes(bool whole) const override {
        asked.push_back(whole);
        return whole ? wholeBytes : rowBytesOwn;
    }
    uint64_t wholeBytes = 0;
    uint64_t rowBytesOwn = 0;
    mutable std::vector<bool> asked;
};

// The bytes readPixels<unsigned char> claims for `reader` read as `layout`, as the budget's
// refusal reports them (the reader's calls are not counted).
uint64_t claimedBytes(ReaderWithWorkingMemory& reader, const ChannelLayout& layout) {
    const ScopedDecodeBudget budget(1);
    try {
        (void)readPixels<unsigned char>(&reader, layout);  // only the refusal is wanted
    } catch (const DecodeBudgetExceeded& e) {
        return e.needed();
    }
    return 0;
}

TEST(ReadPixels, ChecksTheBudgetBeforeAllocatingOrReading) {
    // 60000 x 60000 gray claims 3.6 GB: refused before the destination exists and before any
    // row is read, also where a reader writes straight into it.
    SyntheticReader<unsigned char> huge(60000, 60000, 1, ImageDataType::U8);
    huge.I = 0;
    const ScopedDecodeBudget budget(uint64_t{64} << 20);
    for (const ChannelLayout& layout : {ChannelLayout(), ChannelLayout(ChannelLayout::kRGBA)}) {
        try {
            (void)readPixels<unsigned char>(&huge, layout);  // must throw
            FAIL() << "a 3.6 GB image passed a 64 MB budget";
        } catch (const DecodeBudgetExceeded& e) {
            EXPECT_EQ(e.width(), 60000u);
            EXPECT_EQ(e.height(), 60000u);
            EXPECT_GE(e.needed(), uint64_t{60000} * 60000 *
                                      static_cast<uint64_t>(layout.count > 0 ? layout.count : 1));
            EXPECT_EQ(e.budget(), uint64_t{64} << 20);
        }
    }
    EXPECT_TRUE(huge.rowCalls.empty());
    EXPECT_THROW((void)readPixels<double>(&huge, ChannelLayout()), DecodeBudgetExceeded);
}

// Under an address-space limit the default budget is what the process may still map: an image
// beyond it is refused before anything is allocated, naming its width and height in that order
// and a budget the process has, instead of running out of memory within a budget of half the
// machine's. The budget is a threshold like any other: just inside it passes, just outside not.
TEST(ReadPixels, UnderAnAddressSpaceLimitTheBudgetIsWhatTheProcessMayStillMap) {
#if ORB_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than the cap";
#endif
    const ScopedDecodeBudget reset(0);  // the default, in the child too
    constexpr uint64_t kRoom = uint64_t{256} << 20;
    testing::inCappedChild(kRoom, 60, [] {
        const uint64_t budget = decodeBudget();
        if (budget > kRoom || budget < kRoom / 2) {
            std::fprintf(stderr, "budget %llu under a room of %llu\n",
                         static_cast<unsigned long long>(budget),
                         static_cast<unsigned long long>(kRoom));
            return 1;
        }
        (void)checkDecodeBudget(budget, 1, 1);  // just inside: passes
        try {
            (void)checkDecodeBudget(budget + 1, 1, 1);
            return 2;
        } catch (const DecodeBudgetExceeded&) {
        }
        // 30000 x 20000 gray needs 600 MB, more than the process may map.
        SyntheticReader<unsigned char> big(30000, 20000, 1, ImageDataType::U8);
        big.I = 0;
        try {
            (void)readPixels<unsigned char>(&big, ChannelLayout());
            return 3;
        } catch (const DecodeBudgetExceeded& e) {
            const std::string what = e.what();
            if (e.width() != 30000 || e.height() != 20000 ||
                what.find("30000 x 20000 pixels") == std::string::npos || e.budget() > kRoom ||
                !big.rowCalls.empty()) {
                std::fprintf(stderr, "%s\n", what.c_str());
                return 4;
            }
        }
        // One that fits is read.
        SyntheticReader<unsigned char> small(4000, 3000, 1, ImageDataType::U8);
        small.I = 0;
        return readPixels<unsigned char>(&small, ChannelLayout()).empty() ? 5 : 0;
    });
}

// Memory that runs out below the budget (a budget set above what an address-space limit lets
// the process map) names the image as the budget's refusal does: its width, then its height,
// what it needs and the budget it was held against; nothing of it was read.
TEST(ReadPixels, MemoryRunningOutWithinTheBudgetNamesWidthThenHeight) {
#if ORB_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than the cap";
#endif
    const ScopedDecodeBudget budget(uint64_t{1} << 30);
    testing::inCappedChild(uint64_t{256} << 20, 60, [] {
        // 30000 x 20000 gray needs 600 MB: within the budget, beyond what the process may map.
        SyntheticReader<unsigned char> big(30000, 20000, 1, ImageDataType::U8);
        big.I = 0;
        const std::string expected =
            "Image of 30000 x 20000 pixels needs 600000000 bytes (0.6 GiB) to decode; memory ran "
            "out before that, within the decoding budget of 1073741824 bytes (1.0 GiB)";
        try {
            (void)readPixels<unsigned char>(&big, ChannelLayout());
            return 1;
        } catch (const DecodeMemoryExhausted& e) {
            if (e.what() != expected || !big.rowCalls.empty()) {
                std::fprintf(stderr, "%s\n", e.what());
                return 2;
            }
        } catch (const DecodeBudgetExceeded& e) {
            std::fprintf(stderr, "refused by the budget: %s\n", e.what());
            return 3;
        }
        return 0;
    });
}

TEST(ReadPixels, CountsDestinationBufferAndTheReadersOwnMemoryOnEveryPath) {
    struct Case {
        const char* name;
        int tw, th;
        ChannelLayout layout;
        bool whole;       // which working memory the path needs
        uint64_t buffer;  // row or tile buffer
        uint64_t target;  // destination bytes
    };
    const Case kCases[] = {
        {"direct", 0, 0, ChannelLayout(), true, 0, 40 * 30 * 2},
        {"rows", 0, 0, ChannelLayout(ChannelLayout::kRGBA), false, 40 * 2, 40 * 30 * 4},
        {"tiles", 16, 8, ChannelLayout(), false, 16 * 8 * 2, 40 * 30 * 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ReaderWithWorkingMemory reader(40, 30, 2, ImageDataType::U8, c.tw, c.th);
        reader.I = 0;
        reader.A = 1;
        reader.wholeBytes = 1000;
        reader.rowBytesOwn = 7000;
        const uint64_t own = c.whole ? reader.wholeBytes : reader.rowBytesOwn;
        const uint64_t needed = claimedBytes(reader, c.layout);
        EXPECT_EQ(needed, c.target + c.buffer + own);
        ASSERT_FALSE(reader.asked.empty());
        EXPECT_EQ(reader.asked.back(), c.whole);
        EXPECT_TRUE(reader.rowCalls.empty() && reader.tileCalls.empty());
        {
            // Exactly at the budget the image is read; one byte less and it is refused.
            const ScopedDecodeBudget exact(needed);
            EXPECT_FALSE(readPixels<unsigned char>(&reader, c.layout).empty());
        }
        const ScopedDecodeBudget under(needed - 1);
        EXPECT_THROW((void)readPixels<unsigned char>(&reader, c.layout), DecodeBudgetExceeded);
    }
}

TEST(ReadPixels, FeedsAlphaOnlyFromTheOneChannelLeftOverByTheColour) {
    struct Case {
        const char* name;
        int channels;
        int R, G, B, I, Z;
        int alphaFrom;  // -1: opaque
    };
    const Case kCases[] = {
        {"gray", 1, -1, -1, -1, 0, -1, -1},
        {"gray without roles", 1, -1, -1, -1, -1, -1, -1},
        {"gray + extra", 2, -1, -1, -1, 0, -1, 1},
        {"two channels without roles", 2, -1, -1, -1, -1, -1, 1},
        {"rgb + extra", 4, 0, 1, 2, -1, -1, 3},
        {"cmyk (no roles)", 4, -1, -1, -1, -1, -1, -1},
        {"rgb + two extras", 5, 0, 1, 2, -1, -1, -1},
        {"gray + depth", 2, -1, -1, -1, 0, 1, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SyntheticReader<unsigned char> reader(3, 2, c.channels, ImageDataType::U8);
        reader.R = c.R;
        reader.G = c.G;
        reader.B = c.B;
        reader.I = c.I;
        reader.Z = c.Z;
        const typed_image<unsigned char> rgba =
            readPixels<unsigned char>(&reader, ChannelLayout(ChannelLayout::kRGBA));
        ASSERT_EQ(rgba.channels, 4);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                const unsigned char expected =
                    c.alphaFrom < 0 ? 255
                                    : SyntheticReader<unsigned char>::value(x, y, c.alphaFrom);
                EXPECT_EQ(rgba.row(static_cast<size_t>(y))[x * 4 + 3], expected) << x << "," << y;
            }
        }
    }
}

TEST(ReadPixels, ReadsTiledImageTileRowByTileRowIncludingPartialEdges) {
    SyntheticReader<unsigned char> reader(100, 70, 1, ImageDataType::U8, 32, 32);
    reader.I = 0;
    const typed_image<unsigned char> image = readPixels<unsigned char>(&reader, ChannelLayout());
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(reader.tileCalls.size(), 12u);
    EXPECT_EQ(reader.tileCalls[3], std::make_pair(96, 0));
    EXPECT_EQ(reader.tileCalls[4], std::make_pair(0, 32));
    EXPECT_EQ(reader.tileCalls[11], std::make_pair(96, 64));
    for (int y = 0; y < 70; ++y) {
        for (int x = 0; x < 100; ++x) {
            ASSERT_EQ(image.row(y)[x], SyntheticReader<unsigned char>::value(x, y, 0))
                << x << "," << y;
        }
    }
}

TEST(ReadPixels, ReadsByRowsWhenOnlyOneTileSizeIsSet) {
    SyntheticReader<unsigned char> reader(5, 4, 1, ImageDataType::U8, 16, 0);
    const typed_image<unsigned char> image = readPixels<unsigned char>(&reader, ChannelLayout());
    EXPECT_TRUE(reader.tileCalls.empty());
    EXPECT_EQ(reader.rowCalls, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(image.empty());
}

TEST(ReadPixels, IdentityReadWritesStraightIntoTheDestinationRows) {
    SyntheticReader<unsigned char> reader(6, 3, 3, ImageDataType::U8);
    reader.R = 0;
    reader.G = 1;
    reader.B = 2;
    reader.Z = 7;  // outside the channels: becomes -1
    const typed_image<unsigned char> image = readPixels<unsigned char>(&reader, ChannelLayout());
    ASSERT_EQ(reader.rowDestinations.size(), 3u);
    for (size_t y = 0; y < 3; ++y) {
        EXPECT_EQ(reader.rowDestinations[y], image.row(y));
    }
    EXPECT_EQ(image.channels, 3);
    EXPECT_EQ(image.stride, 18u);
    EXPECT_EQ(image.R, 0);
    EXPECT_EQ(image.B, 2);
    EXPECT_EQ(image.Z, -1);
    EXPECT_EQ(image.xOrigin, 0);
}

TEST(ReadPixels, ConvertsSixteenBitRowsToEightBit) {
    SyntheticReader<unsigned short> reader(4, 2, 1, ImageDataType::U16);
    reader.I = 0;
    const typed_image<unsigned char> image = readPixels<unsigned char>(&reader, ChannelLayout());
    ASSERT_FALSE(image.empty());
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(image.row(y)[x], SyntheticReader<unsigned short>::value(x, y, 0) >> 8);
        }
    }
}

TEST(ReadPixels, ConvertsThirtyTwoBitSamples) {
    SyntheticReader<unsigned int> reader(3, 2, 1, ImageDataType::U32);
    reader.I = 0;
    const typed_image<float> image = readPixels<float>(&reader, ChannelLayout());
    ASSERT_FALSE(image.empty());
    const double expected = SyntheticReader<unsigned int>::value(2, 1, 0) / 4294967295.0;
    EXPECT_FLOAT_EQ(image.row(1)[2], static_cast<float>(expected));
}

TEST(ReadPixels, FeedsRequestedAlphaFromTheFirstChannelWithoutARole) {
    SyntheticReader<unsigned char> gray(2, 1, 2, ImageDataType::U8);
    gray.I = 0;
    const typed_image<unsigned char> rgba =
        readPixels<unsigned char>(&gray, ChannelLayout(ChannelLayout::kRGBA));
    ASSERT_EQ(rgba.channels, 4);
    EXPECT_EQ(rgba.row(0)[3], SyntheticReader<unsigned char>::value(0, 0, 1));
    EXPECT_EQ(rgba.row(0)[4 + 3], SyntheticReader<unsigned char>::value(1, 0, 1));

    SyntheticReader<unsigned char> rgb(2, 1, 3, ImageDataType::U8);
    rgb.R = 0;
    rgb.G = 1;
    rgb.B = 2;
    const typed_image<unsigned char> opaque =
        readPixels<unsigned char>(&rgb, ChannelLayout(ChannelLayout::kRGBA));
    EXPECT_EQ(opaque.row(0)[3], 255);  // no spare channel: alpha is full scale
}

TEST(ReadPixels, TiledAndRowStoredImagesGiveTheSamePixels) {
    SyntheticReader<unsigned char> rows(37, 21, 3, ImageDataType::U8);
    SyntheticReader<unsigned char> tiles(37, 21, 3, ImageDataType::U8, 16, 8);
    for (auto* r : {&rows, &tiles}) {
        r->R = 0;
        r->G = 1;
        r->B = 2;
    }
    const auto a = readPixels<unsigned char>(&rows, ChannelLayout());
    const auto b = readPixels<unsigned char>(&tiles, ChannelLayout());
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(std::memcmp(a.data, b.data, 37 * 21 * 3), 0);
}

TEST(ReadPixels, FailsWholeImageWhenARowOrTileCannotBeRead) {
    // A truncated file must not come back as an image with stale or undefined rows.
    SyntheticReader<unsigned char> rows(8, 8, 1, ImageDataType::U8);
    rows.failAt = 5;
    EXPECT_TRUE(readPixels<unsigned char>(&rows, ChannelLayout()).empty());
    SyntheticReader<unsigned short> converted(8, 8, 1, ImageDataType::U16);
    converted.failAt = 0;
    EXPECT_TRUE(readPixels<unsigned char>(&converted, ChannelLayout()).empty());
    SyntheticReader<unsigned char> tiles(8, 8, 1, ImageDataType::U8, 4, 4);
    tiles.failAt = 2;
    EXPECT_TRUE(readPixels<unsigned char>(&tiles, ChannelLayout()).empty());
}

TEST(ReadPixels, RefusesSampleTypesWithoutAKernel) {
    SyntheticReader<short> reader(4, 4, 1, ImageDataType::S16);
    EXPECT_TRUE(readPixels<unsigned short>(&reader, ChannelLayout()).empty());
    EXPECT_TRUE(reader.rowCalls.empty());
}

TEST(ReadPixels, HandlesNullReaderAndEmptyDimensions) {
    EXPECT_TRUE(readPixels<unsigned char>(nullptr, ChannelLayout()).empty());
    SyntheticReader<unsigned char> noRows(5, 0, 1, ImageDataType::U8);
    readPixels<unsigned char>(&noRows, ChannelLayout());
    EXPECT_TRUE(noRows.rowCalls.empty());
    SyntheticReader<unsigned char> noColumns(0, 3, 1, ImageDataType::U8, 4, 4);
    readPixels<unsigned char>(&noColumns, ChannelLayout());
    EXPECT_TRUE(noColumns.tileCalls.empty());
}

TEST(ReadPixels, AllocatesNoRowBufferForAnImageWithoutRows) {
    // A header of zero rows but an enormous row (about 2^40 bytes) must not size a row buffer.
    SyntheticReader<unsigned short> hugeRow(1 << 30, 0, 512, ImageDataType::U16);
    EXPECT_NO_THROW(readPixels<unsigned char>(&hugeRow, ChannelLayout(0)));
    SyntheticReader<unsigned short> hugeTile(0, 5, 512, ImageDataType::U16, 1 << 20, 1 << 20);
    EXPECT_NO_THROW(readPixels<unsigned char>(&hugeTile, ChannelLayout(0)));
}

}  // namespace read_pixels_test

}  // namespace orb
