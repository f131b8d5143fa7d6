#include "foundation/utf8.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <filesystem>
#include <vector>

#include "foundation/testing/test_scratch_directory.h"
#include "foundation/testing/utf8_forms.h"

namespace orb {
namespace utf8_test {

// A codec that marks what it did, so delegation can be seen in the results.
class MarkingCodec : public utf8::Utf8Codec {
  public:
    std::string toLower(const std::string& t) const override { return "lower:" + t; }
    std::string toUpper(const std::string& t) const override { return "upper:" + t; }
    std::string encodeName(const std::string& n) const override { return "enc:" + n; }
    std::string decodeName(const std::string& n) const override { return "dec:" + n; }
    std::string absolutePath(const std::string& p, const std::string& b, int d) const override {
        return "abs:" + p + "|" + b + "|" + std::to_string(d);
    }
    std::string relativePath(const std::string& p, const std::string& b, int d) const override {
        return "rel:" + p + "|" + b + "|" + std::to_string(d);
    }
};

// A folder that certainly does not exist, so realpath leaves paths under it as they are.
const std::string kMissingRoot = "/orb-missing-7f3a9c";

TEST(NaturalCompare, OrdersNamesByTheValueOfTheirNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"img2", "img10", -1},
        {"img10", "img2", +1},
        {"img10", "img10", 0},
        {"file010", "file9", -1},  // leading zero: digit by digit
        {"a1", "a01", +1},
        {"a01", "a001", +1},    // left-aligned: the run of b is longer, 1 > 0 decides
        {"x100y", "x99y", +1},  // longer number is larger
        {"x12a", "x12b", -1},   // equal runs: the text after them decides
        {"a b", "ab", 0},       // white space ignored wherever it stands
        {" x", "x", 0},
        {"a\tb", "ab", 0},
        {"B", "a", -1},             // case-sensitive by byte value
        {"\xc3\x84pfel", "A", -1},  // non-ASCII bytes are negative as signed chars
        {"", "", 0},
        {"", "a", -1},
        {"abc", "ab", +1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(naturalCompare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(naturalCompare(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(NaturalCompare, SortsAPhotoListLikeAPerson) {
    std::vector<std::string> names = {"IMG_10.JPG", "IMG_9.JPG",   "IMG_100.JPG",
                                      "IMG_1.JPG",  "IMG_09b.JPG", "img_2.jpg"};
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return naturalCompare(a.c_str(), b.c_str()) < 0;
    });
    const std::vector<std::string> expected = {"IMG_09b.JPG", "IMG_1.JPG",   "IMG_9.JPG",
                                               "IMG_10.JPG",  "IMG_100.JPG", "img_2.jpg"};
    EXPECT_EQ(names, expected);
}

TEST(Trim, RemovesOnlyBlanksAtBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"  a b  ", "a b"}, {"\ta ", "\ta"}, {"   ", ""}, {"", ""}, {"x", "x"}, {" x\n", "x\n"}};
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(trim(in), out) << "'" << in << "'";
    }
}

TEST(ReplaceAll, DoesNotRescanInsertedText) {
    struct Case {
        std::string text, what, with, expected;
    };
    const Case cases[] = {
        {"aba", "a", "aa", "aabaa"}, {"a.b.c", ".", "", "abc"}, {"xxxx", "xx", "x", "xx"},
        {"abc", "z", "y", "abc"},    {"abc", "", "y", "abc"},  // empty search text changes nothing
    };
    for (const Case& c : cases) {
        std::string t = c.text;
        replaceAll(t, c.what, c.with);
        EXPECT_EQ(t, c.expected) << c.text << " / " << c.what;
    }
}

TEST(InsertIfAbsent, KeepsTheFirstValue) {
    std::map<std::string, std::string> m;
    EXPECT_TRUE(insertIfAbsent(m, "tex.png", "first"));
    EXPECT_FALSE(insertIfAbsent(m, "tex.png", "second"));
    EXPECT_EQ(m.at("tex.png"), "first");
    EXPECT_EQ(m.size(), 1u);
}

// A text shortened for a message keeps whole characters only: at every length, the characters of
// one to four bytes that fit whole (a full-width digit among them), whether the limit or the
// text's own end splits the next one. Bytes that are no UTF-8 are no character to split.
TEST(Utf8Truncated, KeepsWholeCharactersAtEveryLength) {
    // "a", "é", "€", "𝄞", "１" (full-width one), "z"
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\xEF\xBC\x91z";
    const std::size_t boundaries[] = {0, 1, 3, 6, 10, 13, 14};
    for (std::size_t n = 0; n <= text.size() + 1; ++n) {
        SCOPED_TRACE(n);
        std::size_t whole = 0;
        for (const std::size_t b : boundaries) {
            whole = b <= n ? b : whole;
        }
        EXPECT_EQ(utf8::truncated(text, n), text.substr(0, whole));
        EXPECT_EQ(utf8::truncated(text.substr(0, n), 64), text.substr(0, whole));
    }
    struct Case {
        std::string text;
        std::size_t bytes;
        std::string kept;
    };
    const Case cases[] = {
        {"", 4, ""},
        {"ab\x80\x80\x80\x80z", 6, "ab\x80\x80\x80\x80"},  // continuation bytes without a lead
        {"x\xE9t\xE9", 3, "x\xE9t"},                       // Latin-1 text
        {"x\xE9t\xE9", 4, "x\xE9t"},  // its last byte begins a character of three bytes
        {"\xFF\xFE", 2, "\xFF\xFE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::truncated(c.text, c.bytes), c.kept) << c.text;
    }
}

// Text made valid UTF-8: valid text as it is; each byte of a cut, overlong or surrogate
// sequence, of one beyond U+10FFFF and a Latin-1 byte as U+FFFD. Text is valid exactly when it
// comes back unchanged, a replacement character of its own included.
TEST(Utf8Repaired, EachByteThatIsNoUtf8BecomesAReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\xEF\xBC\x91z",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\xEF\xBC\x91z"},
        {"", ""},
        {"ab\xE2\x82", "ab" + r + r},
        {"\xE2\x82x", r + r + "x"},
        {"47\xB0 N", "47" + r + " N"},
        {"\xC0\xAF", r + r},
        {"\xE0\x80\xAF", r + r + r},
        {"\xED\xA0\x80", r + r + r},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xF8\x88\x80\x80\x80", r + r + r + r + r},
        {"a" + r + "b", "a" + r + "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::repaired(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(utf8::isValid(c.bytes), c.bytes == c.text) << c.bytes;
    }
}

// Each character has its shortest form only: at every length's boundary the overlong forms are
// no UTF-8 (each byte reads as U+FFFD, as repaired gives it), and the first code point of each
// length, just inside, is read as itself, alone and between other text. Three-byte forms of
// U+0080 to U+07FF were once taken as text.
TEST(Utf8Character, OnlyTheShortestFormOfEachCharacterIsRead) {
    const std::string r = "\xEF\xBF\xBD";
    for (const testing::Utf8Form& form : testing::utf8BoundaryForms()) {
        SCOPED_TRACE(form.what);
        std::size_t i = 0;
        char32_t c = 0;
        ASSERT_TRUE(utf8::nextCharacter(form.bytes, i, c));
        EXPECT_EQ(c, form.valid ? form.character : U'\uFFFD');
        EXPECT_EQ(i, form.valid ? form.bytes.size() : 1u);
        EXPECT_EQ(utf8::isValid(form.bytes), form.valid);
        EXPECT_EQ(utf8::isValid("a" + form.bytes + "z"), form.valid);
        std::string replaced;
        for (std::size_t k = 0; k < form.bytes.size(); ++k) {
            replaced += r;
        }
        EXPECT_EQ(utf8::repaired("a" + form.bytes + "z"),
                  "a" + (form.valid ? form.bytes : replaced) + "z");
    }
}

TEST(Utf8Case, WithoutACodecChangesOnlyAsciiLetters) {
    EXPECT_EQ(utf8::toLower("\xc3\x84"
                            "B"),
              "\xc3\x84"
              "b");
    EXPECT_EQ(utf8::toUpper("\xc3\xa4"
                            "b1_z"),
              "\xc3\xa4"
              "B1_Z");
    // Every byte value round-trips except the 52 ASCII letters.
    std::string all;
    for (int i = 1; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    const std::string lower = utf8::toLower(all);
    ASSERT_EQ(lower.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const char c = all[i];
        const char expected = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        EXPECT_EQ(lower[i], expected) << "byte " << i + 1;
    }
}

TEST(Utf8Codec, InstalledCodecTakesOverNamesCaseAndPathsButNotRealpath) {
    MarkingCodec codec;
    {
        ScopedCodec scope(&codec);
        EXPECT_EQ(utf8::encodeName("a"), "enc:a");
        EXPECT_EQ(utf8::decodeName("a"), "dec:a");
        EXPECT_EQ(utf8::toLower("A"), "lower:A");
        EXPECT_EQ(utf8::toUpper("a"), "upper:a");
        EXPECT_EQ(utf8::absolutePath("p", "b", 0), "abs:p|b|0");
        EXPECT_EQ(utf8::relativePath("p", "b", 1), "rel:p|b|1");
        EXPECT_EQ(utf8::canonicalPath(kMissingRoot + "/x"), kMissingRoot + "/x");
        EXPECT_EQ(utf8::setCodec(&codec), &codec);  // returns the one installed
    }
    EXPECT_EQ(utf8::encodeName("a"), "a");
    EXPECT_EQ(utf8::decodeName("a"), "a");
}

TEST(Utf8Codec, MakeDirectoryAndRemoveFileUseTheEncodedName) {
    ScratchDirectory dir;
    // Encodes "x:<name>" as a path inside the scratch folder.
    class PrefixCodec : public MarkingCodec {
      public:
        explicit PrefixCodec(std::string root) : root_(std::move(root)) {}
        std::string encodeName(const std::string& n) const override {
            return root_ + "/" + n.substr(2);
        }
        std::string root_;
    } codec(dir.path());
    ScopedCodec scope(&codec);
    EXPECT_TRUE(utf8::makeDirectory("x:made"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "made"));
    dir.write("gone.txt", "1");
    EXPECT_TRUE(utf8::removeFile("x:gone.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "gone.txt"));
}

TEST(Utf8Path, RelativePathOfPathsThatDoNotExist) {
    const std::string r = kMissingRoot;
    struct Case {
        std::string path, base;
        int baseIsDirectory;
        std::string expected;
    };
    const Case cases[] = {
        {r + "/a/b/c.txt", r + "/a/d/e.txt", 0, "../b/c.txt"},
        {r + "/a/b/c.txt", r + "/a/b", 1, "c.txt"},
        {r + "/a/b", r + "/a/b/c", 1, "../"},
        {r + "/a/b", r + "/a/b", 1, ""},
        {r + "/a/b/sub/file.jpg", r + "/a/b/project.orx", 0, "sub/file.jpg"},
        {r + "/a/other/file.jpg", r + "/a/b/", 1, "../other/file.jpg"},
        {r + "/a", r + "/a/b/c", 1, "../../"},
        {r + "\\a\\b\\c.txt", r + "/a/d", 1, "../b/c.txt"},  // backslashes are separators
        {r + "//a///b/c.txt", r + "/a/b", 1, "c.txt"},       // empty components dropped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::relativePath(c.path, c.base, c.baseIsDirectory), c.expected)
            << c.path << " from " << c.base;
    }
}

TEST(Utf8Path, RelativePathResolvesLinksOfExistingPaths) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "real/sub");
    dir.write("real/sub/file.jpg", "x");
    dir.write("real/project.orx", "x");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_EQ(utf8::relativePath(dir / "link/sub/file.jpg", dir / "real", 1), "sub/file.jpg");
    EXPECT_EQ(utf8::relativePath(dir / "real/sub/file.jpg", dir / "link/project.orx", 0),
              "sub/file.jpg");
}

// Where a save measures an archive already written against a file not written yet: both sides
// must be taken in the same terms, links and the current folder included.
TEST(Utf8Path, RelativePathMeasuresWrittenAndUnwrittenPathsAlike) {
    ScratchDirectory dir;
    const std::string root = std::filesystem::canonical(dir.path()).string();
    std::filesystem::create_directories(dir / "real/deeper/site.files/0");
    std::filesystem::create_directories(dir / "photos");
    dir.write("real/deeper/site.files/0/chunk.zip", "x");
    dir.write("photos/IMG_1.jpg", "x");
    std::filesystem::create_directory_symlink(dir / "real/deeper", dir / "proj");
    ScopedWorkingDirectory cwd(dir.path());
    struct Case {
        std::string path, base;
        int baseIsDirectory;
        std::string expected;
    };
    const Case cases[] = {
        // Written archive against the unwritten description beside it, reached through a link.
        {"proj/site.files/0/chunk.zip", "proj/site.files/project.zip", 0, "0/chunk.zip"},
        {root + "/real/deeper/site.files/0/chunk.zip", "proj/site.files/project.zip", 0,
         "0/chunk.zip"},
        {"proj/site.files/0/chunk.zip", root + "/proj/site.files/new/../project.zip", 0,
         "0/chunk.zip"},
        // A photo against a zipped project not written yet, in a folder not made yet.
        {root + "/photos/IMG_1.jpg", "out/p.orz", 0, "../photos/IMG_1.jpg"},
        {"photos/IMG_1.jpg", "./out//p.orz", 0, "../photos/IMG_1.jpg"},
        {root + "/photos/IMG_1.jpg", "proj/p.orz", 0, "../../photos/IMG_1.jpg"},
        {"photos/IMG_1.jpg", "", 1, "photos/IMG_1.jpg"},  // an empty base is the current folder
        {"photos/missing.jpg", "proj/new/p.orz", 0, "../../../photos/missing.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::relativePath(c.path, c.base, c.baseIsDirectory), c.expected)
            << c.path << " from " << c.base;
        // What is written is read back against the same base to the same file.
        if (!c.base.empty()) {
            EXPECT_EQ(utf8::absolutePath(c.expected, c.base, c.baseIsDirectory),
                      utf8::resolvedPath(c.path))
                << c.path << " from " << c.base;
        }
    }
}

TEST(Utf8Path, ResolvedPathResolvesTheExistingPartAndCleansTheRest) {
    ScratchDirectory dir;
    const std::string root = std::filesystem::canonical(dir.path()).string();
    std::filesystem::create_directories(dir / "real/sub");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    ScopedWorkingDirectory cwd(dir / "real");
    struct Case {
        std::string path, expected;
    };
    const Case cases[] = {
        {"", ""},
        {"/", "/"},
        {"/../..", "/"},  // ".." stops at the root
        {dir / "link", root + "/real"},
        {dir / "link/sub", root + "/real/sub"},
        {dir / "link/new/file.zip", root + "/real/new/file.zip"},
        {dir / "link/new/./x//../file.zip", root + "/real/new/file.zip"},
        {dir / "link/../real/sub", root + "/real/sub"},
        {dir / "link/new/../../link/sub", root + "/real/sub"},
        {"sub/new.zip", root + "/real/sub/new.zip"},
        {"../link/sub", root + "/real/sub"},
        {".", root + "/real"},
        {"sub\\new\\a.zip", root + "/real/sub/new/a.zip"},
        {kMissingRoot + "/a/../b", kMissingRoot + "/b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::resolvedPath(c.path), c.expected) << c.path;
    }
}

TEST(Utf8Path, AbsolutePathJoinsBaseFolderAndPath) {
    const std::string cwd = std::filesystem::current_path().string();
    const std::string r = kMissingRoot;
    struct Case {
        std::string path, base;
        int baseIsDirectory;
        std::string expected;
    };
    const Case cases[] = {
        {"/x/y", "/anything", 0, "/x/y"},
        {"/x/y", "rel", 1, "/x/y"},
        {"y", r + "/data/p.xml", 0, r + "/data/y"},
        {"y", r + "/data", 1, r + "/data/y"},
        {"y", r + "/data/", 1, r + "/data/y"},
        {"sub\\y", r + "\\data\\p.xml", 0, r + "/data/sub/y"},
        {"y", "/p.xml", 0, "/y"},  // a file in the root folder has "/" as its folder
        {"orb-missing-y", ".", 1, cwd + "/orb-missing-y"},
        {"orb-missing-y", "", 1, cwd + "/orb-missing-y"},
        {"orb-missing-y", "p.xml", 0, cwd + "/orb-missing-y"},
        {"orb-missing-y", "orb-missing-sub/p.xml", 0, cwd + "/orb-missing-sub/orb-missing-y"},
        {"", r + "/data", 1, r + "/data"},
        {"../y", r + "/data/sub/p.xml", 0, r + "/data/y"},  // a missing target is cleaned too
        {"./a//b/../y", r + "/data", 1, r + "/data/a/y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::absolutePath(c.path, c.base, c.baseIsDirectory), c.expected)
            << c.path << " against " << c.base;
    }
}

TEST(Utf8Path, AbsolutePathOfAnExistingTargetIsCanonical) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "a/b");
    dir.write("a/f.txt", "x");
    const std::string canonical = std::filesystem::canonical(dir / "a/f.txt").string();
    EXPECT_EQ(utf8::absolutePath("../f.txt", dir / "a/b", 1), canonical);
    EXPECT_EQ(utf8::absolutePath("./b/../f.txt", dir / "a/p.orx", 0), canonical);
}

TEST(Utf8Path, CanonicalPathResolvesOrReturnsTheArgument) {
    ScratchDirectory dir;
    dir.write("f", "x");
    std::filesystem::create_symlink(dir / "f", dir / "l");
    const std::string canonical = std::filesystem::canonical(dir / "f").string();
    EXPECT_EQ(utf8::canonicalPath(dir / "l"), canonical);
    EXPECT_EQ(utf8::canonicalPath(dir / "./f"), canonical);
    EXPECT_EQ(utf8::canonicalPath(dir / "missing/../f"), dir / "missing/../f");
}

TEST(Utf8Path, CurrentDirectoryIsTheWorkingFolder) {
    EXPECT_EQ(utf8::currentDirectory(), std::filesystem::current_path().string());
}

TEST(Utf8Path, SplitPathDropsEmptyComponents) {
    EXPECT_EQ(utf8::splitPath("/a//b/"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(utf8::splitPath("a"), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(utf8::splitPath("").empty());
    EXPECT_TRUE(utf8::splitPath("///").empty());
}

TEST(Utf8Wide, ConvertsInTheCurrentLocale) {
    const std::string saved = setlocale(LC_CTYPE, nullptr);
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr && setlocale(LC_CTYPE, "C.utf8") == nullptr) {
        GTEST_SKIP() << "no C.UTF-8 locale on this system; cannot check multibyte conversion";
    }
    const std::string text =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe6\x97\xa5";  // "Grüße 日"
    const std::wstring wide = utf8::toWide(text);
    EXPECT_EQ(wide, L"Gr\u00fc\u00dfe \u65e5");
    EXPECT_EQ(utf8::fromWide(wide), text);
    EXPECT_EQ(utf8::toWide("bad \xff byte"), L"");  // not convertible: empty, no crash
    EXPECT_EQ(utf8::toWide(""), L"");
    setlocale(LC_CTYPE, saved.c_str());
}

TEST(Utf8Files, MakeDirectoryAndRemoveFileReportErrno) {
    ScratchDirectory dir;
    const std::string sub = dir / "sub";
    EXPECT_TRUE(utf8::makeDirectory(sub));
    struct stat st {};
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    errno = 0;
    EXPECT_FALSE(utf8::makeDirectory(sub));
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_FALSE(utf8::makeDirectory(dir / "missing/sub"));
    EXPECT_EQ(errno, ENOENT);

    const std::string file = dir.write("f.txt", "x");
    EXPECT_TRUE(utf8::removeFile(file));
    EXPECT_FALSE(std::filesystem::exists(file));
    errno = 0;
    EXPECT_FALSE(utf8::removeFile(file));
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace utf8_test

}  // namespace orb
