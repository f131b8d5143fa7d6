// The PLY body reader: values of every type in the three body kinds, buffer boundaries, and the
// counts it refuses before anything is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "document/components/ply_reader.h"

namespace orb {
namespace ply_reader_test {

PlyProperty scalar(PlyType type) {
    PlyProperty p;
    p.name = "v";
    p.type = type;
    return p;
}

// Writes one value in three body kinds and expects the same double from each.
TEST(PlyReader, ReadsEveryTypeInAsciiAndBothByteOrders) {
    struct Case {
        const char* name;
        PlyType type;
        std::string le;  // little-endian bytes
        const char* text;
        double value;
    };
    // The byte strings are given their lengths because a zero byte would end a plain C string. The
    // ushort is 1 + 2 x 256 = 513. The uint is 2^31 + 1, which would come out negative if read as
    // signed, and "+1.5" covers the leading plus.
    const Case cases[] = {
        {"char", PlyType::Int8, std::string("\xfe", 1), "-2", -2},
        {"uchar", PlyType::UInt8, std::string("\xfe", 1), "254", 254},
        {"short", PlyType::Int16, std::string("\xfe\xff", 2), "-2", -2},
        {"ushort", PlyType::UInt16, std::string("\x01\x02", 2), "513", 513},
        {"int", PlyType::Int32, std::string("\xfe\xff\xff\xff", 4), "-2", -2},
        {"uint", PlyType::UInt32, std::string("\x01\x00\x00\x80", 4), "2147483649", 2147483649.0},
        {"float", PlyType::Float32, std::string("\x00\x00\xc0\x3f", 4), "1.5", 1.5},
        {"double", PlyType::Float64, std::string("\0\0\0\0\0\0\xf8\x3f", 8), "+1.5", 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head =
            std::string("element e 1\nproperty ") + c.name + " v\nend_header\n";
        // The big-endian form of a single value is the same bytes reversed.
        std::string be = c.le;
        std::reverse(be.begin(), be.end());
        const std::string files[3] = {
            "ply\nformat binary_little_endian 1.0\n" + head + c.le,
            "ply\nformat binary_big_endian 1.0\n" + head + be,
            "ply\nformat ascii 1.0\n" + head + c.text + "\n",
        };
        for (const std::string& file : files) {
            std::istringstream in(file);
            PlyReader reader(in, file.size());
            ASSERT_TRUE(reader.readHeader()) << reader.error();
            double v = 0;
            ASSERT_TRUE(reader.readScalar(c.type, v)) << reader.error();
            EXPECT_EQ(v, c.value);
            // In the ascii file the newline was consumed with the token, so no data are left there
            // either.
            EXPECT_FALSE(reader.readScalar(c.type, v));  // nothing more
        }
    }
}

TEST(PlyReader, AValueStraddlingTheBufferReadsWhole) {
    // 1 MiB of bytes is one buffer fill; a float at offset 2^20 - 2 crosses into the next.
    const std::size_t before = (std::size_t(1) << 20) - 2;
    const std::string head = "ply\nformat binary_little_endian 1.0\nelement pad " +
                             std::to_string(before) +
                             "\nproperty uchar p\nelement e 1\nproperty float v\nend_header\n";
    std::string file = head;
    file.resize(head.size() + before, '\0');
    const float value = 3.25f;
    file.append(reinterpret_cast<const char*>(&value), 4);
    std::istringstream in(file);
    PlyReader reader(in, file.size());
    ASSERT_TRUE(reader.readHeader());
    // The header doesn't pass through the buffer, so buffer offsets count from the first body
    // byte. This loop leaves two bytes of the first fill; the float takes those two and two more
    // from the next fill.
    for (std::size_t i = 0; i < before; ++i) {
        double skip = 0;
        ASSERT_TRUE(reader.readScalar(PlyType::UInt8, skip));
    }
    double v = 0;
    ASSERT_TRUE(reader.readScalar(PlyType::Float32, v));
    EXPECT_EQ(v, 3.25);
}

TEST(PlyReader, CountsMustFitTheBytesPresent) {
    // Three floats an item: 12 bytes in binary, 3 characters at least in ascii.
    struct Case {
        const char* format;
        std::uint64_t count;
        std::size_t bodyBytes;
        bool ok;
    };
    // 23 bytes hold only one whole item of 12, and nine ascii items need 27 characters. A count of
    // zero needs no data. 2^62 x 12 is a multiple of 2^64, so a plain 64-bit product would wrap to
    // 0 and seem to fit; the reader's division catches it.
    const Case cases[] = {
        {"binary_little_endian", 2, 24, true},
        {"binary_little_endian", 2, 23, false},
        {"binary_little_endian", 0, 0, true},
        {"ascii", 8, 24, true},
        {"ascii", 9, 24, false},
        {"binary_big_endian", 1ull << 62, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.count));
        // The body is filler that is never parsed; only its length matters to readHeader.
        const std::string file = std::string("ply\nformat ") + c.format + " 1.0\nelement vertex " +
                                 std::to_string(c.count) +
                                 "\nproperty float x\nproperty float y\nproperty float z\n"
                                 "end_header\n" +
                                 std::string(c.bodyBytes, '1');
        std::istringstream in(file);
        PlyReader reader(in, file.size());
        EXPECT_EQ(reader.readHeader(), c.ok);
        // A reason must be given exactly when the header is refused.
        EXPECT_EQ(reader.error().empty(), c.ok);
    }
    // An element of items without properties could state any count for no bytes at all.
    const std::string empty = "ply\nformat ascii 1.0\nelement e 5\nend_header\n";
    std::istringstream in(empty);
    PlyReader reader(in, empty.size());
    EXPECT_FALSE(reader.readHeader());
}

TEST(PlyReader, AListCountMustFitWhatRemains) {
    PlyProperty list;
    list.name = "vertex_indices";
    list.list = true;
    list.countType = PlyType::UInt32;
    list.type = PlyType::Int32;
    // Eight bytes follow the count, room for two 4-byte items, so 3 is one too many.
    for (const std::uint32_t count : {2u, 3u}) {
        SCOPED_TRACE(count);
        std::string file =
            "ply\nformat binary_little_endian 1.0\nelement face 1\n"
            "property list uint int vertex_indices\nend_header\n";
        file.append(reinterpret_cast<const char*>(&count), 4);
        file += std::string(8, '\0');  // room for two items
        std::istringstream in(file);
        PlyReader reader(in, file.size());
        // Passes for both counts, because the header check asks only for the four bytes of the
        // count itself; the items are checked when the count is read.
        ASSERT_TRUE(reader.readHeader());
        std::uint64_t n = 0;
        EXPECT_EQ(reader.readListCount(list, n), count == 2);
    }
    // Ascii: a negative or fractional count is refused.
    for (const char* text : {"-1 ", "1.5 "}) {
        const std::string file = std::string(
                                     "ply\nformat ascii 1.0\nelement face 1\n"
                                     "property list float int vertex_indices\nend_header\n") +
                                 text + "0 0 0";
        std::istringstream in(file);
        PlyReader reader(in, file.size());
        EXPECT_FALSE(reader.readHeader());  // a floating-point count type is refused at once
    }
    // With an integer count type the header passes, and the -1 is refused only when the count is
    // read from the data.
    list.countType = PlyType::Int32;
    const std::string file =
        "ply\nformat ascii 1.0\nelement face 1\nproperty list int int vertex_indices\n"
        "end_header\n-1 0 0 0";
    std::istringstream in(file);
    PlyReader reader(in, file.size());
    ASSERT_TRUE(reader.readHeader());
    std::uint64_t n = 0;
    EXPECT_FALSE(reader.readListCount(list, n));
}

TEST(PlyReader, BadAsciiTokensFail) {
    struct Case {
        const char* token;
        PlyType type;
        bool ok;
    };
    // The header declares int throughout, but the type handed to readScalar decides how the token
    // is parsed. "0x10" fails because decimal parsing takes the 0 and stops at the x, while "1e3"
    // is a valid floating-point form.
    const Case cases[] = {
        {"12", PlyType::Int32, true},    {"1.5", PlyType::Int32, false},
        {"-3", PlyType::UInt32, false},  {"abc", PlyType::Float32, false},
        {"1e3", PlyType::Float64, true}, {"0x10", PlyType::Int32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        const std::string file =
            std::string("ply\nformat ascii 1.0\nelement e 1\nproperty int v\nend_header\n") +
            c.token + "\n";
        std::istringstream in(file);
        PlyReader reader(in, file.size());
        ASSERT_TRUE(reader.readHeader());
        double v = 0;
        EXPECT_EQ(reader.readScalar(c.type, v), c.ok);
    }
    // A token of 64 characters reads; one of 65 does not.
    for (const std::size_t length : {64u, 65u}) {
        const std::string file =
            "ply\nformat ascii 1.0\nelement e 1\nproperty double v\nend_header\n" +
            std::string(length, '0') + " ";
        std::istringstream in(file);
        PlyReader reader(in, file.size());
        ASSERT_TRUE(reader.readHeader());
        double v = 1;
        EXPECT_EQ(reader.readScalar(PlyType::Float64, v), length == 64);
    }
}

TEST(PlyReader, NeverReadsPastTheLimit) {
    const std::string file =
        "ply\nformat binary_little_endian 1.0\nelement e 1\nproperty int v\nend_header\n" +
        std::string("\x01\0\0\0", 4);
    // The limit stops one byte short of the value: the header's count no longer fits.
    std::istringstream in(file + "trailing bytes of another file");
    // Three body bytes lie within the limit and the int needs four, so readHeader refuses it
    // although the stream itself holds more.
    PlyReader reader(in, file.size() - 1);
    EXPECT_FALSE(reader.readHeader());
    std::istringstream whole(file + "trailing");
    PlyReader exact(whole, file.size());
    ASSERT_TRUE(exact.readHeader());
    double v = 0;
    ASSERT_TRUE(exact.readScalar(PlyType::Int32, v));
    EXPECT_EQ(v, 1);
    // Once the int is read the limit is used up, so even a single byte is refused while "trailing"
    // still waits in the stream.
    EXPECT_FALSE(exact.readScalar(PlyType::UInt8, v));
}

// Large reads go past the buffer straight into the destination: the bytes still come in file
// order after a buffered read, and never from past the limit.
TEST(PlyReader, LargeReadsKeepTheOrderAndTheLimit) {
    const std::size_t body = (std::size_t(3) << 20) + 12345;
    const std::string head = "ply\nformat binary_little_endian 1.0\nelement e " +
                             std::to_string(body) + "\nproperty uchar v\nend_header\n";
    std::string file = head;
    for (std::size_t i = 0; i < body; ++i) {
        // i * 131 alone would repeat every 256 bytes; i >> 11 changes the pattern from one
        // 2048-byte block to the next, so bytes put in a neighbouring block show up.
        file.push_back(static_cast<char>((i * 131) ^ (i >> 11)));
    }
    std::istringstream in(file + "trailing bytes of another file");
    PlyReader reader(in, file.size());
    ASSERT_TRUE(reader.readHeader());
    std::string got(body, '\0');
    double first = 0;
    // Takes one byte of a 1 MiB fill and leaves 1048575 in the buffer.
    ASSERT_TRUE(reader.readScalar(PlyType::UInt8, first));  // fills the buffer
    got[0] = static_cast<char>(first);
    // The rest of the buffer, then a direct read; then a direct read from an empty buffer, and
    // the last bytes.
    const std::size_t a = (std::size_t(3) << 19) + 1, b = (std::size_t(1) << 20) + 7;
    // a is 1572865: the 1048575 buffered bytes are copied first, then the other 524290 are read
    // directly.
    ASSERT_TRUE(reader.readBytes(got.data() + 1, a));
    // The buffer is empty and b is above the 65536 bytes that call for a direct read.
    ASSERT_TRUE(reader.readBytes(got.data() + 1 + a, b));
    // 3158073 - 1 - 1572865 - 1048583 = 536624; all but five of these are read next, again
    // directly.
    const std::size_t rest = body - 1 - a - b;
    ASSERT_TRUE(reader.readBytes(got.data() + 1 + a + b, rest - 5));
    // Asks for 131072 bytes with five left. Those five fill the end of got before the call fails,
    // and nothing is written past the string.
    EXPECT_FALSE(reader.readBytes(got.data() + body - 5, std::size_t(1) << 17));
    EXPECT_EQ(got.compare(0, body - 5, file, head.size(), body - 5), 0);
    // The trailing text keeps the stream from meeting its own end, so tellg still gives a
    // position.
    EXPECT_EQ(static_cast<std::size_t>(in.tellg()), file.size());  // nothing past the limit
}

}  // namespace ply_reader_test
}  // namespace orb
