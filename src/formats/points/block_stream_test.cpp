#include "formats/points/block_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "formats/points/internal/points_file_writer.h"
#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "image/core/decode_budget.h"

namespace orb {
namespace block_stream_test {

BlockStream::Array array(const std::string& name, std::uint32_t bits, std::uint64_t count,
                         std::uint32_t compression, std::uint32_t isSigned = 0) {
    BlockStream::Array a;
    a.name = name;
    a.bits = bits;
    a.count = count;
    a.compression = compression;
    a.isSigned = isSigned;
    return a;
}

// A stream of a raw byte array, a gzip byte array, an integer array and an empty gzip array.
struct Sample {
    std::vector<std::uint8_t> raw{1, 2, 3, 250};
    std::vector<std::uint8_t> packed = std::vector<std::uint8_t>(5000, 7);
    std::vector<std::int32_t> ints{-5, 0, 2147483647, -2147483647 - 1};
    std::string bytes;

    Sample() {
        BlockStream s;
        s.levels = 7;
        s.origin[1] = 2.5;
        s.cellSize[2] = 0.125;
        s.extent[3] = 9;
        s.arrays = {array("POSX", 8, raw.size(), 0), array("NRMX", 8, packed.size(), 1),
                    array("OFFS", 32, ints.size(), 0, 1), array("", 8, 0, 1)};
        std::ostringstream out;
        EXPECT_TRUE(s.writeHeader(out));
        EXPECT_TRUE(s.writeByteBlock(raw, out));
        EXPECT_TRUE(s.writeByteBlock(packed, out));
        EXPECT_TRUE(s.writeIntBlock(ints, out));
        EXPECT_TRUE(s.writeByteBlock({}, out));
        bytes = out.str();
    }
};

// Reads the whole sample stream; false at the first failing step.
bool readAll(const std::string& bytes, BlockStream& s, std::vector<std::uint8_t>& raw,
             std::vector<std::uint8_t>& packed, std::vector<std::int32_t>& ints) {
    std::istringstream in(bytes);
    std::vector<std::uint8_t> empty;
    return s.readHeader(in) && s.readByteBlock(raw, in, ProgressCallback()) &&
           s.readByteBlock(packed, in, ProgressCallback()) &&
           s.readIntBlock(ints, in, ProgressCallback()) &&
           s.readByteBlock(empty, in, ProgressCallback()) && empty.empty();
}

TEST(BlockStream, ReadsBackEveryArrayAndTheGeometry) {
    const Sample sample;
    BlockStream s;
    std::vector<std::uint8_t> raw, packed;
    std::vector<std::int32_t> ints;
    ASSERT_TRUE(readAll(sample.bytes, s, raw, packed, ints));
    EXPECT_EQ(raw, sample.raw);
    EXPECT_EQ(packed, sample.packed);
    EXPECT_EQ(ints, sample.ints);
    EXPECT_EQ(s.levels, 7);
    EXPECT_EQ(s.origin[1], 2.5);
    EXPECT_EQ(s.cellSize[2], 0.125);
    EXPECT_EQ(s.extent[3], 9);
    ASSERT_EQ(s.arrays.size(), 4u);
    EXPECT_EQ(s.arrays[2].name, "OFFS");
    EXPECT_EQ(s.arrays[2].isSigned, 1u);
    EXPECT_EQ(s.arrays[3].name, "");
    // The layout: a 152-byte header, descriptors of 60 bytes and their names.
    std::uint32_t tag = 0;
    std::memcpy(&tag, sample.bytes.data() + 152, 4);
    EXPECT_EQ(tag, 0x0403434Fu);
    // The gzip block holds less than the 5000 bytes it stands for.
    EXPECT_LT(sample.bytes.size(), 152u + 4 * 60 + 12 + 4 * 60 + 4 + 5000);
}

TEST(BlockStream, RefusesWritesThatDisagreeWithTheirDescriptors) {
    BlockStream s;
    s.arrays = {array("a", 8, 3, 0), array("b", 32, 1, 1)};
    std::ostringstream out;
    ASSERT_TRUE(s.writeHeader(out));
    EXPECT_FALSE(s.writeByteBlock({1, 2}, out));  // count 3
    EXPECT_TRUE(s.writeByteBlock({1, 2, 3}, out));
    EXPECT_FALSE(s.writeIntBlock({1}, out));  // integers are never compressed
    s.cursor = 2;
    EXPECT_FALSE(s.writeByteBlock({}, out));  // past the last descriptor
}

TEST(BlockStream, RefusesBlocksThatDisagreeWithTheirDescriptors) {
    const Sample sample;
    // Offsets of the first block's head: after the header and four descriptors with names.
    const std::size_t firstBlock = 152 + 4 * 60 + 4 + 4 + 4 + 0;
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint8_t value;
    };
    const Case kCases[] = {
        {"header tag", 0, 0x50},
        {"header reserved word", 4, 1},
        {"descriptor tag", 152, 0},
        {"block tag", firstBlock, 0},
        {"block reserved word", firstBlock + 4, 1},
        {"block length", firstBlock + 8, 0x41},
        {"block signed flag", firstBlock + 16, 1},
        {"block bits", firstBlock + 20, 7},
        {"block count", firstBlock + 24, 5},
        {"block compression", firstBlock + 32, 1},
        {"block stored length", firstBlock + 36, 5},
        {"gzip magic", firstBlock + 60 + 4 + 60, 0},
    };
    for (const Case& c : kCases) {
        std::string bytes = sample.bytes;
        bytes[c.offset] = static_cast<char>(c.value);
        BlockStream s;
        std::vector<std::uint8_t> raw, packed;
        std::vector<std::int32_t> ints;
        EXPECT_FALSE(readAll(bytes, s, raw, packed, ints)) << c.name;
    }
}

TEST(BlockStream, EveryTruncationFails) {
    const Sample sample;
    for (std::size_t n = 0; n < sample.bytes.size(); ++n) {
        BlockStream s;
        std::vector<std::uint8_t> raw, packed;
        std::vector<std::int32_t> ints;
        EXPECT_FALSE(readAll(sample.bytes.substr(0, n), s, raw, packed, ints)) << n;
    }
}

TEST(BlockStream, GzipContentMustMatchTheCountExactly) {
    const std::vector<std::uint8_t> content(1000, 9);
    std::vector<std::uint8_t> packed;
    ASSERT_TRUE(gzipBytes(content, packed));
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(gunzipBytes(packed, out, 1000));
    EXPECT_EQ(out, content);
    EXPECT_FALSE(gunzipBytes(packed, out, 999));  // just over the limit
    EXPECT_TRUE(out.empty());
    // A cut member fails wherever it is cut.
    for (std::size_t n = 0; n < packed.size(); ++n) {
        const std::vector<std::uint8_t> cut(packed.begin(), packed.begin() + n);
        EXPECT_FALSE(gunzipBytes(cut, out, 1000)) << n;
    }
    // Through a block: a member of 1000 bytes under a descriptor of 999 or 1001.
    for (const std::uint64_t count : {999u, 1001u}) {
        BlockStream w;
        w.arrays = {array("x", 8, 1000, 1)};
        std::ostringstream s;
        ASSERT_TRUE(w.writeHeader(s));
        ASSERT_TRUE(w.writeByteBlock(content, s));
        std::string bytes = s.str();
        // The count is in the descriptor (offset 152 + 24) and the block (after its name).
        for (std::size_t at : {std::size_t{152 + 24}, std::size_t{152 + 61 + 24}}) {
            std::memcpy(bytes.data() + at, &count, 8);
        }
        std::istringstream in(bytes);
        BlockStream r;
        std::vector<std::uint8_t> read;
        ASSERT_TRUE(r.readHeader(in));
        EXPECT_FALSE(r.readByteBlock(read, in, ProgressCallback())) << count;
    }
}

TEST(BlockStream, ArraysBeyondTheDecodeBudgetAreRefused) {
    const Sample sample;
    // The largest array holds 5000 bytes: a budget of that reads the stream, one less refuses.
    for (const std::uint64_t budget : {std::uint64_t{5000}, std::uint64_t{4999}}) {
        ScopedDecodeBudget scope(budget);
        BlockStream s;
        std::vector<std::uint8_t> raw, packed;
        std::vector<std::int32_t> ints;
        EXPECT_EQ(readAll(sample.bytes, s, raw, packed, ints), budget == 5000) << budget;
    }
}

#if !ORB_ADDRESS_SANITIZER
// Streams that state far more than they hold, and a gzip bomb (24 MiB of zeros in a few
// kilobytes) under a count of 16 bytes (inflation stops there) or of a gigabyte (beyond the
// decode budget the child sets): read in a child whose address space is capped 16 MiB above
// what it holds, each fails cleanly, never by exhausting memory. Address Sanitizer's shadow
// memory needs more address space than the cap.
TEST(BlockStreamDeathTest, StatedSizesAndBombsCostOnlyWhatIsThere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The bomb, made before the cap: it inflates past the cap's room.
    std::vector<std::uint8_t> bomb;
    {
        const std::vector<std::uint8_t> zeros(std::size_t{24} << 20, 0);
        ASSERT_TRUE(gzipBytes(zeros, bomb));
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases;
    {
        // A header announcing four billion descriptors.
        BlockStream s;
        std::ostringstream out;
        ASSERT_TRUE(s.writeHeader(out));
        std::string bytes = out.str();
        const std::uint32_t many = 4000000000u;
        std::memcpy(bytes.data() + 16, &many, 4);
        cases.push_back({"four billion descriptors", bytes + std::string(1000000, '\0')});
    }
    for (const std::uint64_t count : {std::uint64_t{16}, std::uint64_t{1} << 30}) {
        BlockStream s;
        s.arrays = {array("bomb", 8, count, 1)};
        std::ostringstream out;
        ASSERT_TRUE(s.writeHeader(out));
        std::string head = out.str();
        std::string block;
        internal::putLittleEndian(block, std::uint32_t{0x0605434F});
        internal::putLittleEndian(block, std::uint32_t{0});
        internal::putLittleEndian(block, std::uint64_t{60 + bomb.size()});
        internal::putLittleEndian(block, std::uint32_t{0});
        internal::putLittleEndian(block, std::uint32_t{8});
        internal::putLittleEndian(block, count);
        internal::putLittleEndian(block, std::uint32_t{1});
        internal::putLittleEndian(block, std::uint64_t{bomb.size()});
        block.append(16, '\0');
        block.append(reinterpret_cast<const char*>(bomb.data()), bomb.size());
        cases.push_back(
            {count == 16 ? "bomb under 16 bytes" : "bomb under a gigabyte", head + block});
    }
    {
        // A raw block stating 2^40 bytes over a megabyte.
        BlockStream s;
        s.arrays = {array("big", 8, std::uint64_t{1} << 40, 0)};
        std::ostringstream out;
        ASSERT_TRUE(s.writeHeader(out));
        std::string block;
        internal::putLittleEndian(block, std::uint32_t{0x0605434F});
        internal::putLittleEndian(block, std::uint32_t{0});
        internal::putLittleEndian(block, (std::uint64_t{1} << 40) + 60);
        internal::putLittleEndian(block, std::uint32_t{0});
        internal::putLittleEndian(block, std::uint32_t{8});
        internal::putLittleEndian(block, std::uint64_t{1} << 40);
        internal::putLittleEndian(block, std::uint32_t{0});
        internal::putLittleEndian(block, std::uint64_t{1} << 40);
        block.append(16, '\0');
        cases.push_back({"raw terabyte", out.str() + block + std::string(1000000, '\1')});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = [&c] {
            ScopedDecodeBudget budget(std::uint64_t{32} << 20);
            if (!testing::capAddressSpace(std::uint64_t{16} << 20)) {
                std::_Exit(3);
            }
            try {
                std::istringstream in(c.bytes);
                BlockStream s;
                std::vector<std::uint8_t> bytes;
                const bool read = s.readHeader(in) && !s.arrays.empty() &&
                                  s.readByteBlock(bytes, in, ProgressCallback());
                std::_Exit(read ? 1 : 0);
            } catch (const std::bad_alloc&) {
                std::_Exit(2);
            }
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
}
#endif

}  // namespace block_stream_test
}  // namespace orb
