/*
 * Checks the decompressing stream by round trip: generated text is packed in memory, read back
 * through a small-buffered stream and compared with the original. Further cases cover refused
 * parameters, putback, truncated, corrupt and concatenated input, seeking, and a file packed by
 * the command-line tool.
 */
#include "image/core/bzip2_stream.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/testing/image_io_test_support.h"

namespace orb {
namespace bzip2_stream_test {

std::string compress(const std::string& plain) {
    // Leaves room for input that grows when packed: 10000 bytes get 11100. The library reads size
    // as the capacity and overwrites it with the packed length.
    std::string out(plain.size() + plain.size() / 100 + 1000, '\0');
    unsigned int size = static_cast<unsigned int>(out.size());
    const int rc = BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(plain.data()),
                                            static_cast<unsigned int>(plain.size()), 9, 0, 0);
    if (rc != BZ_OK) {
        throw std::runtime_error("bzip2 compression failed");
    }
    out.resize(size);
    return out;
}

// Deterministic text that compresses but is not trivially repetitive.
std::string sampleData(size_t size) {
    std::string data(size, '\0');
    // Unsigned overflow wraps, so the same size gives the same text on each run, and a shorter
    // sample is a prefix of a longer one.
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<char>('a' + (state >> 16) % 7);
    }
    return data;
}

std::string readAll(std::istream& in) {
    std::ostringstream out;
    char c = 0;
    while (in.get(c)) {
        out.put(c);
    }
    return out.str();
}

// source must stay declared before stream: members are built in that order, and stream takes the
// buffer of source in its initializer. Each refill offers 1024 - 64 = 960 bytes of output.
struct Front {
    explicit Front(const std::string& bytes) : source(bytes) {}
    std::istringstream source;
    bz2istream stream{source.rdbuf(), 0, false, nullptr, nullptr, nullptr, 1024, 1024, 64};
};

TEST(Bz2InBuf, RefusesBadParametersInOrder) {
    std::istringstream source;
    struct Case {
        int verbosity;
        size_t buffer;
        size_t input;
        size_t putback;
        const char* message;
    };
    // Each row also breaks every later rule, so the message received proves which check runs
    // first.
    const Case kCases[] = {
        {5, 0, 0, 0, "Verbosity level out of range."},
        {0, 0, 0, 0, "Stream buffer size must be positive."},
        {0, 16, 0, 16, "Input buffer size must be positive."},
        {0, 16, 16, 16, "The maximum size of the putback area must be less than the stream size."},
    };
    for (const Case& c : kCases) {
        try {
            bz2inbuf buffer(source.rdbuf(), c.verbosity, false, nullptr, nullptr, nullptr, c.buffer,
                            c.input, c.putback);
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// At 960 bytes per refill, 10000 characters need at least 11 refills.
TEST(Bz2IStream, DeliversAllDecompressedBytesThroughSmallBuffers) {
    const std::string plain = sampleData(10000);
    Front front(compress(plain));
    EXPECT_EQ(readAll(front.stream), plain);
    EXPECT_TRUE(front.stream.eof());
}

TEST(Bz2IStream, PutsBackAcrossARefill) {
    const std::string plain = sampleData(3000);
    Front front(compress(plain));
    // 1000 characters cross the 960-byte refill boundary of a 1024-byte buffer with 64 putback.
    std::string got(1000, '\0');
    front.stream.read(got.data(), 1000);
    // Position 1000 is 40 characters into the second refill, so 40 steps back stay inside it and
    // the other 24 use characters saved from the first, ending at index 936.
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(front.stream.unget()) << "putback " << i;
    }
    EXPECT_EQ(front.stream.get(), static_cast<unsigned char>(plain[1000 - 64]));

    Front shortRead(compress(plain));
    std::string ten(10, '\0');
    shortRead.stream.read(ten.data(), 10);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(shortRead.stream.unget());
    }
    // Only 10 characters were read and nothing precedes them, so the eleventh step back fails
    // although the putback area has 64 bytes.
    EXPECT_FALSE(shortRead.stream.unget());
}

TEST(Bz2IStream, EndsEarlyWithoutExceptionOnTruncatedData) {
    const std::string plain = sampleData(50000);
    const std::string packed = compress(plain);
    Front front(packed.substr(0, packed.size() / 2));
    const std::string got = readAll(front.stream);
    EXPECT_LT(got.size(), plain.size());
    // The sample fits in one bzip2 block, which cannot be decoded until it is complete, so got may
    // be empty; whatever arrives must be a correct prefix.
    EXPECT_EQ(got, plain.substr(0, got.size()));
}

TEST(Bz2IStream, DecodesOnlyTheFirstOfConcatenatedStreams) {
    Front front(compress("first part") + compress("second part"));
    EXPECT_EQ(readAll(front.stream), "first part");
}

TEST(Bz2IStream, GivesEndOfFileForEmptyAndCorruptSources) {
    Front empty("");
    EXPECT_EQ(empty.stream.get(), std::char_traits<char>::eof());
    std::string corrupt = compress(sampleData(5000));
    // Damage starts at byte 20, so the signature at the front stays intact and the error appears
    // during decoding. How much text comes out is left open.
    for (size_t i = 20; i < corrupt.size(); i += 7) {
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    }
    Front broken(corrupt);
    EXPECT_NO_THROW(readAll(broken.stream));
}

TEST(Bz2IStream, CannotSeek) {
    Front front(compress("abc"));
    // bz2inbuf overrides no seek function, so the std::streambuf defaults refuse both calls.
    EXPECT_EQ(front.stream.tellg(), std::streampos(-1));
    front.stream.seekg(1);
    EXPECT_TRUE(front.stream.fail());
}

TEST(Bz2IStream, ReadsAFileMadeByTheBzip2Tool) {
    if (image_test::findTool("bzip2").empty()) {
        GTEST_SKIP() << "bzip2 tool not installed (Debian package bzip2)";
    }
    ScratchDirectory dir;
    const std::string plain = sampleData(20000);
    const std::string path = dir.write("data.txt", plain);
    // The tool writes its result beside the input under the same name plus .bz2, which is the path
    // read next.
    ASSERT_EQ(image_test::runTool({"bzip2", "-k", path}), 0);
    std::istringstream source(image_test::readBytes(path + ".bz2"));
    bz2istream stream(source.rdbuf(), 0, false, nullptr, nullptr, nullptr, 1024, 1024, 64);
    EXPECT_EQ(readAll(stream), plain);
}

}  // namespace bzip2_stream_test

}  // namespace orb
