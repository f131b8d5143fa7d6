/*
 * Exercises the three UTF-8 file streams on real files, mostly inside a scratch folder, and
 * compares what reaches the disk with what was streamed. An output stream is closed, by close() or
 * by the end of an inner block, before slurp reads its file, because text still in a buffer would
 * be missing. RootedCodec, installed for one test, shows that the streams open the encoded name
 * and not the one given.
 */
#include "foundation/utf8_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/testing/test_scratch_directory.h"
#include "foundation/utf8.h"

namespace orb {
namespace utf8_stream_test {

// Encodes "vfs:<name>" as <root>/<name>, so a stream that skips encodeName opens nothing.
class RootedCodec : public utf8::Utf8Codec {
  public:
    explicit RootedCodec(std::string root) : root_(std::move(root)) {}
    // The overrides other than encodeName hand their argument back, so only the name encoding can
    // change a result.
    std::string toLower(const std::string& t) const override { return t; }
    std::string toUpper(const std::string& t) const override { return t; }
    std::string encodeName(const std::string& n) const override {
        // rfind from position 0 matches a prefix only. With root "/r", "vfs:a.txt" loses its first
        // four characters and becomes "/r/a.txt"; a name without the prefix passes unchanged.
        return n.rfind("vfs:", 0) == 0 ? root_ + "/" + n.substr(4) : n;
    }
    std::string decodeName(const std::string& n) const override { return n; }
    std::string absolutePath(const std::string& p, const std::string&, int) const override {
        return p;
    }
    std::string relativePath(const std::string& p, const std::string&, int) const override {
        return p;
    }

  private:
    std::string root_;
};

TEST(Utf8Stream, WritesAndReadsAFileWithANonAsciiName) {
    ScratchDirectory dir;
    // "Bäume 日本.txt"
    const std::string path = dir / "B\xc3\xa4ume \xe6\x97\xa5\xe6\x9c\xac.txt";
    {
        utf8::ofstream out(path.c_str(), std::ios_base::out | std::ios_base::binary);
        ASSERT_TRUE(out.is_open());
        out << "line\n" << 42;
        // Closed by hand because a flush that fails in the destructor sets a state that can no
        // longer be read.
        out.close();
        EXPECT_FALSE(out.fail());
    }
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(path)));
    EXPECT_EQ(slurp(path), "line\n42");
    utf8::ifstream in(path.c_str(), std::ios_base::binary);
    std::string word;
    int number = 0;
    in >> word >> number;
    EXPECT_EQ(word, "line");
    EXPECT_EQ(number, 42);
}

TEST(Utf8Stream, OpensTheNameThatTheCodecEncodes) {
    ScratchDirectory dir;
    RootedCodec codec(dir.path());
    // Declared after the codec, so it is destroyed first and the codec outlives its installation.
    ScopedCodec scope(&codec);
    {
        utf8::ofstream out("vfs:a.txt");
        out << "via codec";
    }
    EXPECT_EQ(slurp(dir / "a.txt"), "via codec");
    utf8::ifstream in("vfs:a.txt");
    EXPECT_TRUE(in.is_open());
    // `in | out` creates nothing; this opens because the block above has already made the file.
    utf8::fstream io("vfs:a.txt", std::ios_base::in | std::ios_base::out);
    EXPECT_TRUE(io.is_open());
}

TEST(Utf8Stream, FailedOpenSetsFailAndALaterOpenClearsIt) {
    ScratchDirectory dir;
    utf8::ifstream in((dir / "missing.txt").c_str(), std::ios_base::binary);
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.is_open());
    // The successful open clears the failbit left by the missing file; with it still set, the
    // extraction below would read nothing.
    in.open(dir.write("there.txt", "ok"));
    EXPECT_FALSE(in.fail());
    EXPECT_TRUE(in.is_open());
    std::string s;
    in >> s;
    EXPECT_EQ(s, "ok");

    utf8::ofstream out((dir / "no/such/folder/x").c_str());
    EXPECT_TRUE(out.fail());
    EXPECT_FALSE(out.is_open());
    out.open(dir / "x");
    EXPECT_TRUE(out.good());
    out << "written";
    out.close();
    EXPECT_EQ(slurp(dir / "x"), "written");
}

TEST(Utf8Stream, OutputAlwaysWritesAndInputAlwaysReads) {
    ScratchDirectory dir;
    // Longer than the new text on purpose: without truncation the file would end up as "new
    // contents".
    const std::string path = dir.write("f.txt", "old contents");
    {
        // `out` is added even when only `binary` is given; out without app truncates.
        utf8::ofstream out(path, std::ios_base::binary);
        ASSERT_TRUE(out.is_open());
        out << "new";
    }
    EXPECT_EQ(slurp(path), "new");
    utf8::ifstream in(path, std::ios_base::binary);
    ASSERT_TRUE(in.is_open());
    EXPECT_EQ(in.get(), 'n');
}

TEST(Utf8Stream, OutputOwnsAWriteBufferOfTheGivenSize) {
    ScratchDirectory dir;
    utf8::ofstream unopened;
    EXPECT_EQ(unopened.writeBufferSize(), utf8::kDefaultWriteBufferSize);
    EXPECT_EQ(utf8::kDefaultWriteBufferSize, 10485760u);

    // With no buffer and with a tiny one the data still arrive whole.
    const std::string payload(100000, 'q');
    // Size 0 skips pubsetbuf altogether, while 7 bytes are far fewer than the payload, so one
    // filling cannot hold it.
    for (size_t size : {size_t{0}, size_t{7}}) {
        const std::string path = dir / ("b" + std::to_string(size));
        {
            utf8::ofstream out(path, std::ios_base::out | std::ios_base::binary, size);
            EXPECT_EQ(out.writeBufferSize(), size);
            out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
            out << "end";
        }
        EXPECT_EQ(slurp(path), payload + "end") << "buffer size " << size;
    }
}

TEST(Utf8Stream, FailedOpenThenSuccessfulOpenStillWritesEverything) {
    // The buffer is offered even after a failed open, where the library may adopt it; the data
    // of the next open must still reach the file intact.
    ScratchDirectory dir;
    // About 73 times the 4096-byte buffer, so the data cannot simply sit in it until the close.
    const std::string payload(300000, 'z');
    const std::string path = dir / "after-failure";
    {
        utf8::ofstream out((dir / "no/such/x").c_str(), std::ios_base::out, 4096);
        EXPECT_TRUE(out.fail());
        // Offers the same buffer again: the vector keeps its size and storage between opens, so a
        // pointer adopted earlier stays valid.
        out.open(path);
        ASSERT_TRUE(out.good());
        out << payload;
    }
    EXPECT_EQ(slurp(path), payload);
}

TEST(Utf8Stream, ClosingReportsAFailedFinalFlush) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full is missing; cannot provoke a failing flush";
    }
    // The device opens normally but refuses writes for lack of space. Only ifstream turns away
    // non-regular files.
    utf8::ofstream out("/dev/full", std::ios_base::out | std::ios_base::binary, 4096);
    ASSERT_TRUE(out.is_open());
    // These 27 bytes can wait in a buffer, so the error may first appear when close() flushes
    // them.
    out << "bytes that cannot be stored";
    out.close();
    EXPECT_TRUE(out.fail());
}

TEST(Utf8Stream, InputOutputStreamUsesTheModeAsGiven) {
    ScratchDirectory dir;
    const std::string path = dir / "io.bin";
    utf8::fstream io(path, std::ios_base::in | std::ios_base::out | std::ios_base::binary);
    EXPECT_TRUE(io.fail());
    EXPECT_FALSE(std::filesystem::exists(path));

    io.open(path,
            std::ios_base::in | std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    ASSERT_TRUE(io.good());
    io << "abcdef";
    // Reading and writing share one file position, and a seek is required when changing from one
    // to the other. Offset 2 of "abcdef" is 'c'.
    io.seekg(2);
    EXPECT_EQ(io.get(), 'c');
    // The read left the position at 3; going back to 0 makes "X" replace the 'a' and leaves the
    // other five characters in place.
    io.seekp(0);
    io << "X";
    io.close();
    EXPECT_EQ(slurp(path), "Xbcdef");
}

}  // namespace utf8_stream_test

}  // namespace orb
