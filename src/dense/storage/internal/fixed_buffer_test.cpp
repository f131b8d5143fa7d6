#include "dense/storage/internal/fixed_buffer.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <limits>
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
    // A byte before the read position, so that only the mode can refuse it.
    EXPECT_EQ(in.get(), 'a');
    EXPECT_EQ(in.get(), 'b');
    EXPECT_FALSE(in.putback('z').good()) << "a read-only range keeps its bytes";
    EXPECT_EQ(bytes, "abc");
    internal::fixedstream readOnly;
    readOnly.open(bytes.data(), bytes.size(), false);
    EXPECT_EQ(readOnly.get(), 'a');
    EXPECT_FALSE(readOnly.putback('z').good()) << "a stream opened read only keeps its bytes";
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

using Buffer = internal::fixed_buffer;
constexpr int kEof = std::char_traits<char>::eof();
constexpr auto kIn = std::ios_base::in, kOut = std::ios_base::out;

// Each mode over the four bytes "abcd", as its first read, write and seeks find it.
TEST(FixedBuffer, EachModeReadsWritesAndSeeksAsItSays) {
    struct Case {
        const char* name;
        int mode;
        bool attached;
        int firstRead;             // sgetc at the start
        std::streamoff writeAt;    // the write position found (0 also when there is none)
        std::streamsize accepted;  // of five bytes written from there
        const char* after;         // the range afterwards
        std::streamoff inAt4, outAt4, inFromEnd;
    };
    const Case kCases[] = {
        {"read-write", 0, true, 'a', 0, 4, "WXYZ", 4, 4, 3},
        {"read only", Buffer::readOnly, true, 'a', 0, 0, "abcd", 4, -1, 3},
        {"write only", Buffer::writeOnly, true, kEof, 0, 4, "WXYZ", -1, 4, -1},
        // The put area holds the whole range, so append jumps only when it is used up.
        {"append", Buffer::append, true, 'a', 0, 4, "WXYZ", 4, 4, 3},
        {"at end", Buffer::atEnd, true, 'a', 4, 0, "abcd", 4, 4, 3},
        {"append at end", Buffer::append | Buffer::atEnd, true, 'a', 4, 0, "abcd", 4, 4, 3},
        {"read only and write only", Buffer::readOnly | Buffer::writeOnly, false, kEof, 0, 0,
         "abcd", -1, -1, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "abcd";
        Buffer buffer(c.mode);
        buffer.open(bytes.data(), bytes.size());
        EXPECT_EQ(buffer.isOpen(), c.attached);
        EXPECT_EQ(buffer.sgetc(), c.firstRead);
        EXPECT_EQ(buffer.pubseekoff(0, std::ios_base::cur, kOut), c.writeAt);
        EXPECT_EQ(buffer.sputn("WXYZQ", 5), c.accepted);
        EXPECT_EQ(bytes, c.after);
        EXPECT_EQ(buffer.pubseekpos(4, kIn), c.inAt4);
        EXPECT_EQ(buffer.pubseekpos(4, kOut), c.outAt4);
        EXPECT_EQ(buffer.pubseekpos(5, kIn | kOut), -1) << "past the end";
        EXPECT_EQ(buffer.pubseekoff(-1, std::ios_base::end, kIn), c.inFromEnd);
    }
}

// Writing stops exactly at the capacity, whatever the position it starts from, and a stream
// that tries one byte more goes bad with the range unchanged in size.
TEST(FixedBuffer, WritesFillTheRangeExactlyAndFailOneBytePast) {
    struct Case {
        std::size_t size;
        std::streamoff from;
        std::size_t written;
        bool good;
    };
    const Case kCases[] = {{4, 0, 4, true},  {4, 0, 5, false}, {4, 3, 1, true},  {4, 3, 2, false},
                           {4, 4, 1, false}, {1, 0, 1, true},  {1, 0, 2, false}, {0, 0, 1, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes from " + std::to_string(c.from) + ", " +
                     std::to_string(c.written) + " written");
        std::string bytes(c.size, '.');
        internal::fixedstream io;
        io.open(bytes.data(), bytes.size());
        io.seekp(c.from);
        ASSERT_TRUE(io.good());
        io.write("0123456789", static_cast<std::streamsize>(c.written));
        EXPECT_EQ(io.good(), c.good);
        EXPECT_EQ(io.bad(), !c.good);
        EXPECT_EQ(bytes.size(), c.size);
        const std::size_t stored = std::min(c.written, c.size - static_cast<std::size_t>(c.from));
        EXPECT_EQ(bytes.substr(static_cast<std::size_t>(c.from)),
                  std::string("0123456789", stored) +
                      std::string(c.size - static_cast<std::size_t>(c.from) - stored, '.'));
        EXPECT_EQ(static_cast<Buffer*>(io.rdbuf())->length(), static_cast<std::int64_t>(c.size))
            << "the data never ends past the range";
    }
}

// Read and write positions may be set from 0 to the length and nowhere else; a failed seek
// moves neither position.
TEST(FixedBuffer, SeeksStayWithinZeroAndTheLength) {
    struct Case {
        std::streamoff offset;
        std::ios_base::seekdir dir;
        std::ios_base::openmode which;
        std::streamoff expected;
    };
    constexpr auto beg = std::ios_base::beg, cur = std::ios_base::cur, end = std::ios_base::end;
    constexpr std::streamoff huge = std::numeric_limits<std::streamoff>::max();
    // From read and write positions 3 in a range of 10.
    const Case kCases[] = {
        {10, beg, kIn, 10},       {11, beg, kIn, -1},      {0, beg, kIn, 0},
        {-1, beg, kIn, -1},       {0, end, kIn, 10},       {-10, end, kIn, 0},
        {-11, end, kIn, -1},      {1, end, kIn, -1},       {7, cur, kIn, 10},
        {8, cur, kIn, -1},        {-3, cur, kIn, 0},       {-4, cur, kIn, -1},
        {7, cur, kOut, 10},       {8, cur, kOut, -1},      {-4, cur, kOut, -1},
        {huge, beg, kIn, -1},     {huge, end, kOut, -1},   {-huge, cur, kIn, -1},
        {0, cur, kIn | kOut, -1}, {5, beg, kIn | kOut, 5}, {-2, end, kIn | kOut, 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.dir) + ", which " +
                     std::to_string(c.which));
        std::string bytes = "0123456789";
        Buffer buffer;
        buffer.open(bytes.data(), bytes.size());
        ASSERT_EQ(buffer.pubseekpos(3, kIn | kOut), 3);
        EXPECT_EQ(buffer.pubseekoff(c.offset, c.dir, c.which), c.expected);
        const std::streamoff in = c.expected >= 0 && (c.which & kIn) ? c.expected : 3;
        const std::streamoff out = c.expected >= 0 && (c.which & kOut) ? c.expected : 3;
        EXPECT_EQ(buffer.pubseekoff(0, cur, kIn), in);
        EXPECT_EQ(buffer.pubseekoff(0, cur, kOut), out);
    }
    std::string bytes = "0123456789";
    Buffer buffer;
    buffer.open(bytes.data(), bytes.size());
    for (const std::streamoff position : {-1, -2, 11}) {
        EXPECT_EQ(buffer.pubseekpos(position, kIn), -1) << position;
        EXPECT_EQ(buffer.pubseekpos(position, kOut), -1) << position;
    }
    EXPECT_EQ(buffer.pubseekpos(10, kOut), 10);
    EXPECT_EQ(buffer.sputc('x'), kEof) << "the end is a position, not a byte";
    EXPECT_EQ(buffer.pubseekoff(0, std::ios_base::cur, kIn), 0) << "the read position stayed";
}

// Reading gives the range's bytes and then end of file, from any position, however often asked.
TEST(FixedBuffer, ReadingAtTheEndGivesEndOfFile) {
    std::string bytes = "0123456789";
    internal::ifixedstream in;
    in.open(bytes.data(), bytes.size());
    std::string all(11, '\0');
    in.read(all.data(), 11);
    EXPECT_EQ(in.gcount(), 10);
    EXPECT_EQ(all.substr(0, 10), bytes);
    EXPECT_TRUE(in.eof());
    in.clear();
    EXPECT_EQ(in.get(), kEof);
    in.clear();
    in.seekg(9);
    EXPECT_EQ(in.get(), '9');
    EXPECT_EQ(in.peek(), kEof);
    EXPECT_EQ(in.rdbuf()->in_avail(), 0);
    in.clear();
    in.seekg(10);
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.get(), kEof);
}

// A buffer with no range answers every read and write with end of file and every seek with -1,
// but an offset seek by 0; a second open forgets the first range and its positions.
TEST(FixedBuffer, UnattachedBuffersGiveNothingAndReopeningForgets) {
    Buffer none;
    EXPECT_FALSE(none.isOpen());
    EXPECT_EQ(none.sgetc(), kEof);
    EXPECT_EQ(none.sputc('x'), kEof);
    EXPECT_EQ(none.sungetc(), kEof);
    EXPECT_EQ(none.pubseekoff(0, std::ios_base::beg), 0);
    EXPECT_EQ(none.pubseekoff(1, std::ios_base::beg), -1);
    EXPECT_EQ(none.pubseekpos(0), -1);

    std::string first = "first", second = "22";
    internal::fixedstream io;
    io.open(first.data(), first.size());
    io.seekg(3);
    io.seekp(4);
    io.open(second.data(), second.size());
    EXPECT_EQ(io.tellg(), 0);
    EXPECT_EQ(io.tellp(), 0);
    io << "ab";
    EXPECT_TRUE(io.good());
    io << "c";
    EXPECT_TRUE(io.bad()) << "the second range's capacity holds";
    EXPECT_EQ(first, "first");
    EXPECT_EQ(second, "ab");
    // Opened read only, the same stream keeps its bytes.
    io.open(second.data(), second.size(), false);
    io << "z";
    EXPECT_TRUE(io.bad());
    EXPECT_EQ(second, "ab");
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

// The areas reach at most 2^31 - 1 bytes beyond their positions: reading on past that limit
// extends the get area, writing on past it extends the put area, and an append buffer that has
// used up its put area jumps to the end of the data (where the range is full).
class ExposedBuffer : public internal::fixed_buffer {
  public:
    using internal::fixed_buffer::fixed_buffer;
    using std::streambuf::egptr;
    using std::streambuf::epptr;
    using std::streambuf::gbump;
    using std::streambuf::gptr;
    using std::streambuf::pbump;
    using std::streambuf::pptr;
};

TEST(FixedBuffer, AreasAreExtendedAcrossTheIntLimit) {
    const std::size_t limit = std::numeric_limits<int>::max();
    const std::size_t size = limit + 64;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        GTEST_SKIP() << "no 2 GiB of address space to reserve";
    }
    char* bytes = static_cast<char*>(memory);
    bytes[limit - 1] = 'L';
    bytes[limit] = 'M';
    {
        ExposedBuffer buffer;
        buffer.open(bytes, size);
        EXPECT_EQ(buffer.egptr() - buffer.gptr(), static_cast<std::ptrdiff_t>(limit));
        EXPECT_EQ(buffer.epptr() - buffer.pptr(), static_cast<std::ptrdiff_t>(limit));
        std::istream in(&buffer);
        buffer.gbump(static_cast<int>(limit - 1));
        EXPECT_EQ(in.get(), 'L');
        EXPECT_EQ(buffer.gptr(), buffer.egptr()) << "the get area's limit";
        EXPECT_EQ(in.get(), 'M');
        EXPECT_EQ(buffer.egptr(), bytes + size);
        buffer.pbump(static_cast<int>(limit));
        EXPECT_EQ(buffer.sputc('W'), 'W');
        EXPECT_EQ(bytes[limit], 'W');
        EXPECT_EQ(buffer.epptr(), bytes + size);
        EXPECT_EQ(buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::out),
                  static_cast<std::streamoff>(limit + 1));
    }
    {
        ExposedBuffer buffer(internal::fixed_buffer::append);
        buffer.open(bytes, size);
        buffer.pbump(static_cast<int>(limit));
        EXPECT_EQ(buffer.sputc('A'), kEof) << "moved to the end of the data first";
        EXPECT_EQ(bytes[limit], 'W');
        EXPECT_EQ(buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::out),
                  static_cast<std::streamoff>(size));
    }
    {
        ExposedBuffer buffer(internal::fixed_buffer::atEnd);
        buffer.open(bytes, size);
        EXPECT_EQ(buffer.pptr(), bytes + size);
        EXPECT_EQ(buffer.sputc('E'), kEof);
        EXPECT_EQ(buffer.sgetc(), 0) << "reading starts at the start";
    }
    munmap(memory, size);
}

}  // namespace fixed_buffer_test
}  // namespace orb
