#include "foundation/path_confinement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/testing/test_scratch_directory.h"
#include "foundation/utf8.h"

namespace orb {
namespace path_confinement_test {

namespace fs = std::filesystem;

// A root with a sub-folder, a sibling folder whose name starts like the root's, a folder
// elsewhere and links: "root/link" leads out, "root/inner" leads back in, "root/out.tif" is a
// file link that leads out, "root/dangling" leads nowhere.
struct Tree {
    Tree() {
        fs::create_directories(dir / "root/sub");
        fs::create_directories(dir / "root2");
        fs::create_directories(dir / "elsewhere");
        dir.write("elsewhere/secret.tif", "x");
        dir.write("root/sub/tile.tif", "x");
        fs::create_directory_symlink(dir / "elsewhere", dir / "root/link");
        fs::create_directory_symlink(dir / "root/sub", dir / "root/inner");
        fs::create_symlink(dir / "elsewhere/secret.tif", dir / "root/out.tif");
        fs::create_symlink(dir / "missing.tif", dir / "root/dangling");
        root = dir / "root";
    }
    ScratchDirectory dir;
    std::string root;
};

TEST(PathConfinement, InsideFolderMeansStrictlyBelowAfterResolvingLinksAndDots) {
    const Tree t;
    const std::string& root = t.root;
    struct Case {
        std::string path;
        bool inside;
    };
    const Case cases[] = {
        {root + "/sub", true},
        {root + "/sub/missing/file.zip", true},
        {root + "/missing/../sub/x", true},
        {root + "/x", true},  // just inside: one name below the root
        {root, false},        // just outside: the root itself
        {root + "/", false},
        {root + "/.", false},
        {root + "/sub/..", false},
        {root + "/../root2/x", false},
        {root + "2/x", false},
        {root + "/link/x", false},
        {root + "/out.tif", false},
        {root + "/inner/tile.tif", true},
        {root + "/sub/../../elsewhere", false},
        {root + "/a/../../elsewhere", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isInsideFolder(c.path, root), c.inside) << c.path;
    }
    EXPECT_FALSE(isInsideFolder(root + "/sub", ""));
}

// The cheap form gives what the entry resolved against its base and tested with
// isInsideFolder gives, for every way in and out.
TEST(PathConfinement, ConfinedFolderAgreesWithTheFullResolution) {
    const Tree t;
    const std::string& root = t.root;
    const char* entries[] = {"sub/tile.tif", "sub/missing.tif", "new/deeper/file.tif",
                             "./sub//tile.tif", "sub\\tile.tif", "missing/../sub/tile.tif",
                             "inner/tile.tif", "inner/../sub/tile.tif", "dangling", "x",
                             // refused
                             "", ".", "sub/..", "../root2/x", "../elsewhere/secret.tif",
                             "link/secret.tif", "link/../root/x", "out.tif", "/etc/passwd",
                             "\\etc\\passwd", "sub/../../root2/x",
                             "a/b/../../../elsewhere/secret.tif",
                             // back inside after a step out
                             "../root/sub/tile.tif"};
    for (const std::string& base : {root, root + "/sub"}) {
        ConfinedFolder folder(root, base);
        for (const std::string entry : entries) {
            const std::string full =
                entry.empty() ? std::string() : utf8::absolutePath(entry, base + "/", 1);
            const bool inside =
                !entry.empty() && entry[0] != '/' && entry[0] != '\\' && isInsideFolder(full, root);
            EXPECT_EQ(folder.resolve(entry), inside ? full : std::string())
                << "entry \"" << entry << "\" from " << base;
        }
    }
    ConfinedFolder none("");
    EXPECT_EQ(none.resolve("x"), "");
    EXPECT_EQ(ConfinedFolder(root).resolve(std::string("a\0b", 3)), "");
}

// Canonicalising each entry of a long list cost a few calls per component of its path (a
// fifth of a millisecond an entry): the cheap form resolves each folder once and answers the
// entries of a folder from one listing of it.
TEST(PathConfinement, ConfinedFolderChecksEntriesByName) {
    const Tree t;
    fs::create_directories(t.dir / "root/a/very/deep/folder/of/tiles");
    ConfinedFolder folder(t.root);
    const std::string resolvedRoot = utf8::resolvedPath(t.root);
    constexpr std::size_t kEntries = 100000;
    for (std::size_t i = 0; i < kEntries; ++i) {
        const std::string entry = "a/very/deep/folder/of/tiles/" + std::to_string(i) + ".tif";
        ASSERT_EQ(folder.resolve(entry), resolvedRoot + "/" + entry);
    }
    // Six folders, the first last parts one by one, then one listing of the folder.
    EXPECT_LE(folder.fileSystemCalls(), 6 + ConfinedFolder::kListAfter + 1);

    // Once a folder is listed its links are still followed: the one that leads out is refused,
    // the one that leads nowhere is taken by name, as before the listing.
    ConfinedFolder listed(t.root);
    for (std::size_t i = 0; i < 2 * ConfinedFolder::kListAfter; ++i) {
        ASSERT_EQ(listed.resolve("f" + std::to_string(i) + ".tif"),
                  resolvedRoot + "/f" + std::to_string(i) + ".tif");
    }
    EXPECT_EQ(listed.resolve("out.tif"), "");
    EXPECT_EQ(listed.resolve("dangling"), resolvedRoot + "/dangling");
    EXPECT_EQ(listed.resolve("inner"), resolvedRoot + "/sub");
}

}  // namespace path_confinement_test
}  // namespace orb
