// The test data cache's entries for derived data: keys that tell every input apart, an entry made
// once however many processes ask for it, and nothing half-made ever found under its key.

#include "foundation/testing/testdata_cache.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/testing/scoped_env.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace testdata_cache_test {

using testing::cachedEntry;
using testing::CacheKey;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TestdataCacheKey, TellsTextFilesAndTheirFramingApart) {
    ScratchDirectory dir;
    const std::string a = dir.write("a", "the same bytes");
    const std::string b = dir.write("b", "the same bytes");
    const std::string c = dir.write("c", "other bytes!!!");
    EXPECT_EQ(CacheKey().add("ab").add("c").hex(), CacheKey().add("ab").add("c").hex());
    EXPECT_NE(CacheKey().add("ab").add("c").hex(), CacheKey().add("a").add("bc").hex());
    EXPECT_NE(CacheKey().add("").hex(), CacheKey().hex());
    EXPECT_NE(CacheKey().add(1).hex(), CacheKey().add(2).hex());
    // A file counts by its bytes, not its name; text and a file of the same bytes differ.
    EXPECT_EQ(CacheKey().addFile(a).hex(), CacheKey().addFile(b).hex());
    EXPECT_NE(CacheKey().addFile(a).hex(), CacheKey().addFile(c).hex());
    EXPECT_NE(CacheKey().addFile(a).hex(), CacheKey().add("the same bytes").hex());
    // Every byte of a long input counts, the last one of an odd length too.
    std::string long1(100003, 'x'), long2 = long1;
    long2.back() = 'y';
    EXPECT_NE(CacheKey().add(long1).hex(), CacheKey().add(long2).hex());
    const std::string hex = CacheKey().add("x").hex();
    EXPECT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
}

TEST(TestdataCacheKey, SaysWhatItCouldNotRead) {
    CacheKey missing;
    missing.add("x").addFile("/nonexistent/file");
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("/nonexistent/file"), std::string::npos) << missing.error();
    CacheKey library;
    library.addLibrary("no_such_library");
    EXPECT_FALSE(library.ok());
    EXPECT_NE(library.error().find("no_such_library"), std::string::npos) << library.error();
    CacheKey package;
    package.addPackage("no-such-package-of-any-distribution");
    EXPECT_FALSE(package.ok());
    EXPECT_NE(package.error().find("no-such-package"), std::string::npos) << package.error();
    const testing::ScopedEnv unset("ORB_SOURCE_DIR", "");
    EXPECT_FALSE(CacheKey().addSource("src/foundation/testdata_cache_test.cpp").ok());
}

// The build lists its libraries above the test program, each with the archives of what it uses.
TEST(TestdataCacheKey, LibrariesAreTheirArchivesAndThoseTheyUse) {
    const std::vector<std::string> foundation = CacheKey::libraryArchives("foundation");
    ASSERT_EQ(foundation.size(), 1u) << CacheKey::libraryList();
    EXPECT_TRUE(std::filesystem::exists(foundation[0])) << foundation[0];
    const std::vector<std::string> zip = CacheKey::libraryArchives("formats_zip");
    ASSERT_EQ(zip.size(), 2u);
    EXPECT_EQ(zip[0], foundation[0]);
    const CacheKey key = CacheKey().addLibrary("formats_zip");
    EXPECT_TRUE(key.ok()) << key.error();
    EXPECT_NE(key.hex(), CacheKey().addLibrary("foundation").hex());
}

// A peer tool's package counts by its installed version (dpkg itself is always installed).
TEST(TestdataCacheKey, PackagesCountByTheirInstalledVersion) {
    const std::string version = CacheKey::packageVersion("dpkg");
    ASSERT_FALSE(version.empty());
    const CacheKey key = CacheKey().addPackage("dpkg");
    EXPECT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key.hex(), CacheKey().add("dpkg").add(version).hex());
}

TEST(TestdataCacheEntry, IsMadeOnceAndFoundCompleteAfterwards) {
    ScratchDirectory cache;
    const testing::ScopedEnv env("ORB_TESTDATA_DIR", cache.path());
    const CacheKey key = CacheKey().add("entry");
    int calls = 0;
    const auto make = [&](const std::string& folder) {
        ++calls;
        std::ofstream(folder + "/data") << "made";
        return true;
    };
    const std::string first = cachedEntry("kind", key, make);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, cache / ("kind/" + key.hex()));
    EXPECT_EQ(readAll(first + "/data"), "made");
    EXPECT_EQ(cachedEntry("kind", key, make), first);
    EXPECT_EQ(calls, 1);
    // Another kind or key is another entry.
    EXPECT_NE(cachedEntry("other", key, make), first);
    EXPECT_NE(cachedEntry("kind", CacheKey().add("entry2"), make), first);
    EXPECT_EQ(calls, 3);
}

TEST(TestdataCacheEntry, AFailedOrThrowingMakerLeavesNothing) {
    ScratchDirectory cache;
    const testing::ScopedEnv env("ORB_TESTDATA_DIR", cache.path());
    const CacheKey key = CacheKey().add("failing");
    EXPECT_EQ(cachedEntry("kind", key,
                          [](const std::string& folder) {
                              std::ofstream(folder + "/half") << "half";
                              return false;
                          }),
              "");
    EXPECT_THROW(cachedEntry("kind", key,
                             [](const std::string& folder) -> bool {
                                 std::ofstream(folder + "/half") << "half";
                                 throw std::runtime_error("maker failed");
                             }),
                 std::runtime_error);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(cache / "kind")) {
        if (e.is_directory()) {
            left.push_back(e.path().filename().string());
        }
    }
    EXPECT_TRUE(left.empty()) << left.front();
    // A key that could not read its inputs is never an entry.
    CacheKey bad;
    bad.addFile("/nonexistent/file");
    bool called = false;
    EXPECT_EQ(cachedEntry("kind", bad,
                          [&](const std::string&) {
                              called = true;
                              return true;
                          }),
              "");
    EXPECT_FALSE(called);
}

// A maker killed midway leaves its partial folder; the next maker removes it and makes the entry.
TEST(TestdataCacheEntry, WhatAKilledMakerLeftIsRemovedByTheNext) {
    ScratchDirectory cache;
    const testing::ScopedEnv env("ORB_TESTDATA_DIR", cache.path());
    const CacheKey key = CacheKey().add("killed");
    const std::string left = cache / ("kind/.partial-" + key.hex() + "-999999");
    std::filesystem::create_directories(left);
    const std::string entry = cachedEntry("kind", key, [](const std::string& folder) {
        std::ofstream(folder + "/data") << "whole";
        return true;
    });
    ASSERT_FALSE(entry.empty());
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(readAll(entry + "/data"), "whole");
}

// Processes that ask for one entry at once: one makes it, the others wait and find it whole.
TEST(TestdataCacheEntry, ConcurrentProcessesShareOneMaking) {
    ScratchDirectory cache;
    const testing::ScopedEnv env("ORB_TESTDATA_DIR", cache.path());
    const CacheKey key = CacheKey().add("shared");
    const std::string counter = cache / "makings";
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string entry = cachedEntry("kind", key, [&](const std::string& folder) {
                std::ofstream(counter, std::ios::app) << "x";
                ::usleep(200000);  // long enough for the others to ask meanwhile
                std::ofstream(folder + "/data") << "whole";
                return true;
            });
            std::_Exit(!entry.empty() && readAll(entry + "/data") == "whole" ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(readAll(counter), "x");
}

}  // namespace testdata_cache_test
}  // namespace orb
