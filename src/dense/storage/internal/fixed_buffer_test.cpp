#include "dense/storage/internal/fixed_buffer.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <string>

namespace orb {
namespace fixed_buffer_test {

TEST(FixedBuffer, ReadsAndWritesWithinTheRangeAndNeverGrowsIt) {
    std::string bytes = "0123456789";
    internal::fixedstream io;
    io.open(bytes.data(), bytes.size(), true);
    io.seekp(8);
    io << "ab";
    EXPECT_TRUE(io.good());
    EXPECT_EQ(bytes, "01234567ab");
    io << "c";  // one byte past the end
    EXPECT_TRUE(io.bad());
    EXPECT_EQ(bytes.size(), 10u);

    internal::ifixedstream in;
    in.open(bytes.data(), bytes.size());
    in.seekg(10);  // the end itself is a valid position
    EXPECT_TRUE(in.good());
    in.seekg(11);
    EXPECT_TRUE(in.fail());
    in.clear();
    in.seekg(-2, std::ios_base::end);
    char two[3] = {};
    in.read(two, 3);
    EXPECT_EQ(in.gcount(), 2);
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(std::string(two), "ab");
    in.clear();
    EXPECT_EQ(in.seekg(4).tellg(), 4);
}

TEST(FixedBuffer, PutBackRewritesOnlyAWritableRange) {
    std::string bytes = "abc";
    internal::ifixedstream in;
    in.open(bytes.data(), bytes.size());
    EXPECT_FALSE(in.unget().good()) << "nothing before the first byte";
    in.clear();
    EXPECT_EQ(in.get(), 'a');
    EXPECT_TRUE(in.putback('a').good());
    EXPECT_FALSE(in.putback('z').good()) << "a read-only range keeps its bytes";
    EXPECT_EQ(bytes, "abc");

    internal::fixedstream io;
    io.open(bytes.data(), bytes.size(), true);
    EXPECT_EQ(io.get(), 'a');
    EXPECT_TRUE(io.putback('z').good());
    EXPECT_EQ(bytes, "zbc");
    EXPECT_EQ(io.get(), 'z');
}

// Seeks that name no one position fail and move nothing: relative to the current position of
// both positions at once, and of a write position that a read-only range does not have.
TEST(FixedBuffer, SeeksThatNameNoPositionFail) {
    std::string bytes = "0123456789";
    internal::fixedstream io;
    io.open(bytes.data(), bytes.size(), true);
    std::streambuf* buffer = io.rdbuf();
    const auto both = std::ios_base::in | std::ios_base::out;
    EXPECT_EQ(buffer->pubseekoff(2, std::ios_base::beg, both), 2);
    EXPECT_EQ(buffer->pubseekoff(1, std::ios_base::cur, both), -1);
    EXPECT_EQ(buffer->pubseekoff(1, std::ios_base::cur, std::ios_base::in), 3);
    EXPECT_EQ(buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::out), 2)
        << "the write position stayed";

    internal::ifixedstream in;
    in.open(bytes.data(), bytes.size());
    std::streambuf* reader = in.rdbuf();
    EXPECT_EQ(reader->pubseekoff(4, std::ios_base::beg, std::ios_base::out), -1);
    EXPECT_EQ(reader->pubseekoff(0, std::ios_base::cur, std::ios_base::in), 0);
    EXPECT_EQ(reader->pubseekpos(4, both), 4) << "the read position of a read-only range";
    EXPECT_EQ(in.get(), '4');
}

// A range beyond 2^31 bytes (reserved, never touched but at its ends) is read, sought and written
// in full, across the 2^31 boundary too.
TEST(FixedBuffer, RangesBeyondTwoGibibytesWorkInFull) {
    const std::size_t size = (std::size_t{1} << 31) + 64;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        GTEST_SKIP() << "no 2 GiB of address space to reserve";
    }
    char* bytes = static_cast<char*>(memory);
    const std::size_t edge = std::size_t{1} << 31;
    bytes[edge - 1] = 'L';
    bytes[edge] = 'R';
    bytes[size - 1] = 'E';
    internal::fixedstream io;
    io.open(bytes, size, true);
    io.seekg(static_cast<std::streamoff>(edge - 1));
    char two[2] = {};
    io.read(two, 2);
    EXPECT_EQ(std::string(two, 2), "LR");
    io.seekg(-1, std::ios_base::end);
    EXPECT_EQ(io.get(), 'E');
    EXPECT_EQ(io.get(), std::char_traits<char>::eof());
    io.clear();
    io.seekp(static_cast<std::streamoff>(size - 3));
    io << "xy";
    EXPECT_TRUE(io.good());
    EXPECT_EQ(bytes[size - 3], 'x');
    EXPECT_EQ(static_cast<std::uint64_t>(io.tellp()), size - 1);
    io.seekg(static_cast<std::streamoff>(size));
    EXPECT_TRUE(io.good()) << "the end is a position";
    io.seekg(static_cast<std::streamoff>(size + 1));
    EXPECT_TRUE(io.fail());
    munmap(memory, size);
}

}  // namespace fixed_buffer_test
}  // namespace orb
