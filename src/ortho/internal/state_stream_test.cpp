/*
 * Round-trips length-prefixed state fields through in-memory streams: a 32-bit count, then the
 * bytes it announces. Inputs are mostly built with countThen, so a count can disagree with what
 * follows it. Where a stream can tell its size, the count is held to the bytes left; EndlessZeros
 * plays a source of unknown size, where a fixed cap decides instead. The last test carries a
 * coordinate system as such a text and checks what a refused read leaves behind.
 */
#include "ortho/internal/state_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>

namespace orb::internal {
namespace state_stream_test {

std::string countThen(std::uint32_t n, const std::string& rest) {
    std::ostringstream out;
    putField(out, n);
    out << rest;
    return out.str();
}

// A stream that can neither tell its length nor seek: after its head it yields zeros forever.
class EndlessZeros : public std::streambuf {
  public:
    // The get area points into the member's own buffer, so it can be set only after the move; the
    // parameter's buffer dies with the call.
    explicit EndlessZeros(std::string head) : head_(std::move(head)) {
        setg(head_.data(), head_.data(), head_.data() + head_.size());
    }

  protected:
    // Refills with zeros and never reports end of file, so only the reader's own limit can stop a
    // read.
    int_type underflow() override {
        zeros_.assign(4096, '\0');
        setg(zeros_.data(), zeros_.data(), zeros_.data() + zeros_.size());
        return traits_type::to_int_type(zeros_[0]);
    }
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
        return pos_type(off_type(-1));
    }

  private:
    std::string head_;
    std::string zeros_;
};

TEST(StateStream, ATextIsItsByteCountThenItsBytes) {
    std::ostringstream out;
    putFieldText(out, "abc");
    EXPECT_EQ(out.str(), countThen(3, "abc"));
    std::istringstream in(out.str());
    std::string text = "old";
    ASSERT_TRUE(getFieldText(in, text));
    EXPECT_EQ(text, "abc");
}

TEST(StateStream, ATextCountIsHeldToTheBytesLeft) {
    struct Case {
        const char* name;
        std::uint32_t count;
        bool reads;
    };
    const Case cases[] = {{"all the bytes left", 5, true}, {"one byte beyond them", 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(countThen(c.count, "12345"));
        std::string text;
        EXPECT_EQ(getFieldText(in, text), c.reads);
    }
}

TEST(StateStream, ATextCountIsCappedWhereTheStreamCannotTellItsSize) {
    struct Case {
        const char* name;
        std::uint32_t count;
        bool reads;
    };
    const Case cases[] = {{"at the cap", kMaxStateText, true},
                          {"one byte above it", kMaxStateText + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessZeros source(countThen(c.count, ""));
        std::istream in(&source);
        // The largest value means the size is unknown, so the bytes-left check passes both cases
        // and the cap alone decides. Asking must also leave the stream readable for the read
        // below.
        EXPECT_EQ(streamBytesLeft(in), std::numeric_limits<std::uint64_t>::max());
        std::string text;
        EXPECT_EQ(getFieldText(in, text), c.reads);
        if (c.reads) {
            EXPECT_EQ(text.size(), c.count);
        }
    }
}

TEST(StateStream, ACountOfItemsIsHeldToTheBytesLeft) {
    struct Case {
        const char* name;
        std::uint32_t count;
        bool accepted;
    };
    // Eight bytes follow the count: two items of four.
    const Case cases[] = {{"as many as the bytes hold", 2, true}, {"one more", 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(countThen(c.count, "12345678"));
        std::uint32_t count = 0;
        EXPECT_EQ(getFieldCount(in, count, 4), c.accepted);
        // The count is handed back even when refused: 3 items need 12 bytes and 8 remain, yet
        // count becomes 3.
        EXPECT_EQ(count, c.count);
    }
}

TEST(StateStream, ASystemFieldReplacesOnlyWithASystemItNames) {
    CoordinateSystem local;
    ASSERT_TRUE(local.init("LOCAL"));
    const std::string wkt = fieldSystemText(local);
    ASSERT_FALSE(wkt.empty());
    EXPECT_TRUE(fieldSystemText(CoordinateSystem()).empty());

    CoordinateSystem crs;
    std::istringstream named(countThen(static_cast<std::uint32_t>(wkt.size()), wkt));
    ASSERT_TRUE(getFieldSystem(named, crs));
    EXPECT_EQ(crs.wkt(), wkt);

    // No text keeps the member; a text that names nothing fails and keeps it too.
    std::istringstream none(countThen(0, ""));
    EXPECT_TRUE(getFieldSystem(none, crs));
    EXPECT_EQ(crs.wkt(), wkt);
    // The count matches the seven bytes, so the failure comes from what the text says, not from
    // its length.
    std::istringstream garbage(countThen(7, "garbage"));
    EXPECT_FALSE(getFieldSystem(garbage, crs));
    EXPECT_EQ(crs.wkt(), wkt);
}

}  // namespace state_stream_test
}  // namespace orb::internal
