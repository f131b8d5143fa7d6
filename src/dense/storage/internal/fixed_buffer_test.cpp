#include "dense/storage/internal/fixed_buffer.h"

#include <gtest/gtest.h>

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

}  // namespace fixed_buffer_test
}  // namespace orb
