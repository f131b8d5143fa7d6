/*
 * Tests the path rules that decide what belongs to a project's data folder. Containment is judged
 * on text, so its table names paths that need not exist, while the key folder check gets a real
 * folder tree because a link in it changes the answer. Both tests run tables and print the failing
 * path.
 */
#include "project/loading/internal/workspace_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/testing/test_scratch_directory.h"

namespace orb::internal {
namespace workspace_paths_test {

namespace fs = std::filesystem;

TEST(WorkspacePaths, LexicalContainmentJudgesTheTextAlone) {
    struct Case {
        std::string path, folder;
        bool inside;
    };
    const Case kCases[] = {
        {"/p/a.files/project.zip", "/p", true},
        {"/p/./a.files//project.zip", "/p/", true},
        {"/p", "/p", false},
        {"/p/", "/p", false},
        {"/p/../p/x", "/p", true},
        {"/p/a/../../q/x", "/p", false},
        {"/pq/x", "/p", false},
        {"/../../p/x", "/p", true},  // ".." stops at the root
        {"p/x", "/p", false},        // relative: inside nothing
        {"/p/x", "p", false},
        {"", "/p", false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(isLexicallyInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
    }
}

TEST(WorkspacePaths, KeyFoldersAreDecimalNamesDirectlyInTheDataFolder) {
    ScratchDirectory dir;
    // Made canonical first, so a link somewhere above the scratch folder cannot by itself make a
    // case differ from the data folder.
    const std::string data = utf8::canonicalPath(dir.path()) + "/p.files";
    fs::create_directories(data + "/3");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", data + "/7");
    struct Case {
        std::string folder;
        bool key;
    };
    const Case kCases[] = {
        {data + "/3", true},
        {data + "/12", true},          // need not exist yet
        {data + "/4294967295", true},  // the key -1 as written
        {data + "/42949672950", false},
        {data + "/03", false},
        {data + "/-3", false},
        {data + "/3a", false},
        {data + "/", false},
        {data, false},
        {data + "/3/4", false},
        {data + "/x/../3", true},
        {data + "/../3", false},
        {dir / "elsewhere", false},
        {data + "/7", false},  // a link named like a key leading out of the project
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(isKeyFolder(c.folder, data), c.key) << c.folder;
    }
    EXPECT_EQ(keyFolderName(0), "0");
    // The name is the key read as an unsigned 32-bit number: -1 gives 4294967296 - 1 = 4294967295.
    // That is why the table accepts this name and refuses the one with a further digit.
    EXPECT_EQ(keyFolderName(-1), "4294967295");
}

}  // namespace workspace_paths_test

}  // namespace orb::internal
