// The test support that lets the processes of one test program share a fixture: the folder is
// this build's, the lock keeps a second holder out until the first lets go.

#include "foundation/testing/program_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orb {
namespace program_cache_test {

// The build id is the linker's note, in hex; the folder sits beside the program under its name.
TEST(ProgramCache, FolderIsNamedAfterThisBuildBesideTheProgram) {
    const std::string id = testing::programBuildId();
    if (id.empty()) {
        GTEST_SKIP() << "the program was linked without a build id";
    }
    EXPECT_GE(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    const std::string folder = testing::programCacheFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(std::filesystem::path(folder),
              std::filesystem::path(program.string() + ".cache") / id);
    // A second call finds the same folder and keeps what is in it.
    const std::string kept = folder + "/kept";
    {
        const testing::FileLock lock(kept);
        ASSERT_TRUE(lock.locked());
    }
    EXPECT_EQ(testing::programCacheFolder(), folder);
    EXPECT_TRUE(std::filesystem::exists(kept));
    std::filesystem::remove(kept);
}

// While one FileLock holds the file another process cannot lock it; once released it can.
TEST(ProgramCache, FileLockKeepsAnotherProcessOutUntilReleased) {
    const std::string folder = testing::programCacheFolder();
    if (folder.empty()) {
        GTEST_SKIP() << "no cache folder (no build id)";
    }
    const std::string path = folder + "/lock-test-" + std::to_string(::getpid());
    // 0 when a child process could take the lock without waiting, 1 when it could not.
    auto otherCanLock = [&path] {
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(path.c_str(), O_RDWR);
            std::_Exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    {
        const testing::FileLock lock(path);
        ASSERT_TRUE(lock.locked());
        EXPECT_FALSE(otherCanLock());
    }
    EXPECT_TRUE(otherCanLock());
    std::filesystem::remove(path);
}

}  // namespace program_cache_test
}  // namespace orb
