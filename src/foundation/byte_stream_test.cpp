/*
 * Checks that a stream over memory reads the caller's bytes without copying, and that its seeks
 * and reads stop at the ends of the buffer. Each stream keeps its own read position, even over
 * shared bytes.
 */
#include "foundation/byte_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace orb {
namespace byte_stream_test {

TEST(ByteInputStream, ReadsAndSeeksTheBytesInPlace) {
    const std::string bytes = "0123456789";
    internal::ByteInputStream in(bytes);
    const auto* buffer = dynamic_cast<const internal::ByteStreamBuf*>(in.rdbuf());
    ASSERT_NE(buffer, nullptr);
    // The stream reads the caller's bytes, not a copy of them.
    EXPECT_EQ(buffer->bytes(), bytes.data());
    EXPECT_EQ(buffer->size(), bytes.size());

    char four[4] = {};
    ASSERT_TRUE(in.read(four, 4));
    EXPECT_EQ(std::string(four, 4), "0123");
    EXPECT_EQ(in.tellg(), std::streampos(4));
    // Three before the end of ten bytes is offset 7, where "789" starts.
    in.seekg(-3, std::ios_base::end);
    ASSERT_TRUE(in.read(four, 3));
    EXPECT_EQ(std::string(four, 3), "789");
    in.seekg(2);
    EXPECT_EQ(in.get(), '2');
    // The bytes are all there whatever has been read.
    EXPECT_EQ(buffer->bytes(), bytes.data());
}

TEST(ByteInputStream, RefusesSeeksOutsideTheBytesAndReadsPastTheEnd) {
    const std::string bytes = "abc";
    internal::ByteInputStream in(bytes.data(), bytes.size());
    // Offset 3, just past the last byte, is still a valid position; 4 is the first one refused.
    in.seekg(4);
    EXPECT_TRUE(in.fail());
    // A failed stream ignores further seeks, so the state is cleared before the next case.
    in.clear();
    in.seekg(-1, std::ios_base::beg);
    EXPECT_TRUE(in.fail());
    in.clear();
    in.seekg(1);
    char two[4] = {};
    in.read(two, 4);
    // Two bytes remain after offset 1; a short read delivers them and then sets eof.
    EXPECT_EQ(in.gcount(), 2);
    EXPECT_TRUE(in.eof());
}

TEST(ByteInputStream, StreamsOverTheSameBytesReadIndependently) {
    const std::string bytes = "abcdef";
    internal::ByteInputStream first(bytes), second(bytes);
    first.seekg(4);
    EXPECT_EQ(second.get(), 'a');
    EXPECT_EQ(first.get(), 'e');
    EXPECT_EQ(second.get(), 'b');
}

}  // namespace byte_stream_test
}  // namespace orb
