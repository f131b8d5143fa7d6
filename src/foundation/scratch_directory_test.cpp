#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/testing/scoped_env.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace scratch_directory_test {

// The names in `folder`, waiting up to a minute for it to empty (a watcher removes a child's
// folders just after the child ends; the minute only ends a wait for one that never does).
std::vector<std::string> leftIn(const std::string& folder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        if (names.empty() || std::chrono::steady_clock::now() > deadline) {
            return names;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(ScratchDirectory, IsRemovedWithItsFilesWhenItDies) {
    ScratchDirectory tmp;
    const testing::ScopedEnv privateTmp("TMPDIR", tmp.path());
    std::string path;
    {
        ScratchDirectory dir;
        path = dir.path();
        EXPECT_EQ(path.rfind(tmp.path() + "/orb-test-", 0), 0u) << path;
        (void)dir.write("file", "bytes");
        std::filesystem::create_directories(dir / "sub/folder");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A threadsafe death test re-executes the program, which runs the test from its start (making
// the folders again) and ends without destructors: by _exit as every capped child here does, or
// by a signal. Its folders go all the same, and only once it has ended.
TEST(ScratchDirectoryDeathTest, TheFoldersOfAReexecutedChildGoWhenItEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDirectory tmp;  // in the child: inside this process's private folder
    const testing::ScopedEnv privateTmp("TMPDIR", tmp.path());
    struct Ending {
        const char* name;
        std::function<bool(int)> status;
        void (*end)();
    };
    const std::vector<Ending> endings = {
        {"_Exit", ::testing::ExitedWithCode(0), [] { std::_Exit(0); }},
        {"SIGKILL", ::testing::KilledBySignal(SIGKILL), [] { std::raise(SIGKILL); }},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        auto child = [&e] {
            ScratchDirectory dir;
            const std::string file = dir.write("data.zip", "bytes");
            std::filesystem::create_directories(dir / "sub");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (slurp(file) != "bytes") {
                std::_Exit(1);  // removed while it lived
            }
            e.end();
            std::_Exit(2);
        };
        EXPECT_EXIT(child(), e.status, "");
        EXPECT_EQ(leftIn(tmp.path()), std::vector<std::string>{});
    }
}

}  // namespace scratch_directory_test
}  // namespace orb
