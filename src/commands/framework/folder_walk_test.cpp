// The walk of a photo folder over links, cycles and folders it cannot read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/framework/folder_walk.h"

namespace orb {
namespace folder_walk_test {

namespace fs = std::filesystem;

class Tree {
  public:
    Tree() : root(fs::temp_directory_path() / ("orb_walk_" + std::to_string(::getpid()))) {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~Tree() {
        std::error_code ec;
        for (const auto& p : locked) {
            fs::permissions(p, fs::perms::owner_all, ec);
        }
        fs::remove_all(root, ec);
    }
    void file(const std::string& rel) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << "x";
    }
    std::string at(const std::string& rel) const { return (root / rel).string(); }
    fs::path root;
    std::vector<fs::path> locked;
};

TEST(FolderWalk, LinkCycleEndsWithEveryFileOnceInNaturalOrder) {
    Tree tree;
    tree.file("img10.jpg");
    tree.file("img2.jpg");
    tree.file("a/b/deep.jpg");
    tree.file("a/one.jpg");
    fs::create_directory_symlink(tree.root, tree.root / "a" / "b" / "loop");  // back to the top
    fs::create_directory_symlink(tree.root / "a", tree.root / "z_again");     // a second way in
    fs::create_symlink(tree.root / "img2.jpg", tree.root / "link.jpg");
    fs::create_symlink(tree.root / "missing", tree.root / "broken.jpg");
    const FolderWalkResult r = walkPhotoFolder(tree.root.string());
    const std::vector<std::string> expected = {tree.at("img2.jpg"), tree.at("img10.jpg"),
                                               tree.at("link.jpg"), tree.at("a/one.jpg"),
                                               tree.at("a/b/deep.jpg")};
    EXPECT_EQ(r.files, expected);
    // The cycle, the second way into a/ and the broken link each say so.
    EXPECT_EQ(r.messages.size(), 3u);
}

// The walk as a user without rights on locked folders: this process, or, when it runs as root
// (whom permissions do not stop), a child that drops to the unprivileged user "nobody" and sends
// its result back one line per entry ("F" files, "M" messages).
FolderWalkResult walkAsUser(const std::string& folder) {
    if (::geteuid() != 0) {
        return walkPhotoFolder(folder);
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        const FolderWalkResult r = walkPhotoFolder(folder);
        std::string out;
        for (const std::string& f : r.files) {
            out += "F" + f + "\n";
        }
        for (const std::string& m : r.messages) {
            out += "M" + m + "\n";
        }
        const ssize_t written = ::write(fds[1], out.data(), out.size());
        ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 4);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged walk failed";
    FolderWalkResult r;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start + 1, end - start - 1);
        (text[start] == 'F' ? r.files : r.messages).push_back(line);
    }
    return r;
}

TEST(FolderWalk, UnreadableFoldersAreSkippedWithAMessage) {
    Tree tree;
    tree.file("keep.jpg");
    tree.file("closed/hidden.jpg");
    tree.file("open/seen.jpg");
    fs::permissions(tree.root, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    fs::permissions(tree.root / "closed", fs::perms::none);
    tree.locked.push_back(tree.root / "closed");
    const FolderWalkResult r = walkAsUser(tree.root.string());
    EXPECT_EQ(r.files, (std::vector<std::string>{tree.at("keep.jpg"), tree.at("open/seen.jpg")}));
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].find("closed"), std::string::npos) << r.messages[0];
}

TEST(FolderWalk, MissingFolderAndLimitsSaySo) {
    Tree tree;
    FolderWalkResult r = walkPhotoFolder(tree.at("nowhere"));
    EXPECT_TRUE(r.files.empty());
    EXPECT_EQ(r.messages.size(), 1u);

    tree.file("1.jpg");
    tree.file("2.jpg");
    tree.file("d1/d2/3.jpg");
    FolderWalkOptions options;
    options.maxFiles = 2;  // just enough for the top folder
    options.maxDepth = 2;  // just enough for d1/d2
    r = walkPhotoFolder(tree.root.string(), options);
    EXPECT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.messages.size(), 1u);  // stopped at the third file
    options.maxFiles = 3;
    r = walkPhotoFolder(tree.root.string(), options);
    EXPECT_EQ(r.files.size(), 3u);
    EXPECT_TRUE(r.messages.empty());
    options.maxDepth = 1;
    r = walkPhotoFolder(tree.root.string(), options);
    EXPECT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.messages.size(), 1u);  // d1/d2 too deep
    options.maxDepth = 0;
    EXPECT_FALSE(options.check().empty());
}

}  // namespace folder_walk_test
}  // namespace orb
