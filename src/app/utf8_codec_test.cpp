/*
 * Checks the codec on case mapping beyond ASCII, on paths against file and folder bases, and on
 * names with embedded NULs; the paths are handled as text and need not exist.
 */
#include "app/utf8_codec.h"

#include <gtest/gtest.h>

namespace orb {
namespace utf8_codec_test {

TEST(QtUtf8Codec, MapsCaseOfEveryLetter) {
    const QtUtf8Codec codec;
    EXPECT_EQ(codec.toLower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ -> été
    // The literal is split because a hex escape takes every hex digit after it: \x9Fe would read
    // as one escape.
    EXPECT_EQ(codec.toUpper("stra\xC3\x9F"
                            "e"),
              "STRASSE");  // ß -> SS
    EXPECT_EQ(codec.toLower("ABC"), "abc");
}

TEST(QtUtf8Codec, ResolvesAndRelatesPaths) {
    const QtUtf8Codec codec;
    struct Case {
        const char* path;
        const char* base;
        int baseIsDirectory;
        const char* absolute;
    };
    const Case absolute[] = {
        {"../b.jpg", "/x/y/project.orx", 0, "/x/b.jpg"},
        {"../b.jpg", "/x/y/project.orx", 1, "/x/y/b.jpg"},
        {"/x//y/./a.jpg", "/q/p.orx", 0, "/x/y/a.jpg"},
        {"photos/\xC3\xA9t\xC3\xA9.jpg", "/x/p.orx", 0, "/x/photos/\xC3\xA9t\xC3\xA9.jpg"},
    };
    for (const Case& c : absolute) {
        EXPECT_EQ(codec.absolutePath(c.path, c.base, c.baseIsDirectory), c.absolute) << c.path;
    }
    EXPECT_EQ(codec.relativePath("/x/y/photos/a.jpg", "/x/y/project.orx", 0), "photos/a.jpg");
    EXPECT_EQ(codec.relativePath("/x/z/a.jpg", "/x/y/project.orx", 0), "../z/a.jpg");
    // As a folder, /x/y gives what the project file inside it gave above.
    EXPECT_EQ(codec.relativePath("/x/z/a.jpg", "/x/y", 1), "../z/a.jpg");
}

TEST(QtUtf8Codec, NamesEndAtTheirFirstNul) {
    const QtUtf8Codec codec;
    // The length 3 is passed since a plain literal would end at the NUL.
    EXPECT_EQ(codec.encodeName(std::string("a\0b", 3)), "a");
    EXPECT_EQ(codec.decodeName(std::string("\xC3\xA9\0x", 4)), "\xC3\xA9");
}

}  // namespace utf8_codec_test
}  // namespace orb
