/*
 * Checks the three ways a read can end: true, false or an exception. Counters captured by the
 * callbacks show how often each was called, and a check inside the path callback shows the order.
 */
#include "document/model/internal/archive_read.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/exceptions.h"

namespace orb::internal {
namespace archive_read_test {

TEST(ReadArchive, ForgetsTheFoldersAfterASuccessfulReadWithoutAskingThePath) {
    int forgotten = 0;
    int asked = 0;
    readArchive([] { return true; }, [&] { ++forgotten; },
                [&] {
                    ++asked;
                    return std::string("/p");
                });
    EXPECT_EQ(forgotten, 1);
    EXPECT_EQ(asked, 0);
}

TEST(ReadArchive, AFailedReadForgetsTheFoldersThenNamesThePath) {
    int forgotten = 0;
    try {
        readArchive([] { return false; }, [&] { ++forgotten; },
                    [&] {
                        EXPECT_EQ(forgotten, 1);  // the path is read after forgetting
                        return std::string("/p/0/chunk.zip");
                    });
        FAIL() << "no exception";
    } catch (const disk_io_error& e) {
        // The text is compared whole, so for this path no reason may be added after it.
        EXPECT_STREQ(e.what(), "Can't read project: /p/0/chunk.zip");
    }
    EXPECT_EQ(forgotten, 1);
}

TEST(ReadArchive, AThrowingReadForgetsTheFoldersAndPassesTheExceptionOn) {
    int forgotten = 0;
    // The return type is spelled out because a lambda that only throws would be deduced as void,
    // which does not fit a callback returning bool.
    EXPECT_THROW(readArchive([]() -> bool { throw std::logic_error("bad"); }, [&] { ++forgotten; },
                             [] { return std::string("/p"); }),
                 std::logic_error);
    EXPECT_EQ(forgotten, 1);
}

}  // namespace archive_read_test

}  // namespace orb::internal
