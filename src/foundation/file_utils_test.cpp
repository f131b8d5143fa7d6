#include "foundation/file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/file_change_gate.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace file_utils_test {

// Records every percentage reported; optionally aborts at the first report.
class RecordingProgress : public ProgressCallback {
  public:
    // The percentage is stored before the throw, so an aborting run still shows the report that
    // stopped it.
    void setProgress(double percent) const override {
        reports.push_back(percent);
        if (abortAtFirst) {
            throw aborted();
        }
    }
    // Mutable because setProgress is const in the base class, yet has to append here.
    mutable std::vector<double> reports;
    bool abortAtFirst = false;
};

// Runs with TZ set to UTC, so local times have known values; restores TZ afterwards.
class UtcZone {
  public:
    UtcZone() {
        // The value is copied into old_ before setenv runs, since the pointer from getenv may no
        // longer be valid once the variable changes. had_ keeps an unset TZ apart from an empty
        // one, so the destructor can restore either state.
        const char* tz = getenv("TZ");
        had_ = tz != nullptr;
        if (had_) {
            old_ = tz;
        }
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // The C library keeps its own copy of the zone, so it has to be told to read TZ again
        // after the restore as well.
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

// 2016-03-07 09:05:02 UTC.
constexpr time_t kSampleTime = 1457341502;

// Bytes whose value depends on the position, so misplaced chunks show.
std::string patternBytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // The first term alone repeats every 256 bytes, so chunks swapped at 10 MiB boundaries
        // would look the same. The i / 4093 term shifts the pattern: offsets 0, 10485760 and
        // 20971520 give 0, 1 and 3.
        s[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    }
    return s;
}

// Names directly inside the folder, without descending; links are listed under their own names.
// The sorted set makes comparisons independent of the order in which the system lists entries, and
// a leftover temporary file shows up as an extra name.
std::set<std::string> entriesOf(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

TEST(FilePath, TakesPathsApartWithEitherSeparator) {
    struct Case {
        std::string path, name, base, folder, ext, extLower;
    };
    // The row with \xc3\x84 holds a two-byte UTF-8 letter: lowering must leave both bytes alone
    // and change only the ASCII B after them. Its literals are split because B is a hex digit and
    // would otherwise be read as part of the escape.
    const Case cases[] = {
        {"/x/archive.tar.gz", "archive.tar.gz", "archive.tar", "/x", ".gz", ".gz"},
        {"/x/.hidden", ".hidden", "", "/x", ".hidden", ".hidden"},
        {"/x/noext", "noext", "noext", "/x", "", ""},
        {"/file", "file", "file", "", "", ""},
        {"file", "file", "file", "", "", ""},
        {"a.jpg", "a.jpg", "a", "", ".jpg", ".jpg"},
        {"/a/b/c", "c", "c", "/a/b", "", ""},
        {"/x/a.JPG", "a.JPG", "a", "/x", ".JPG", ".jpg"},
        {"/x.y/z", "z", "z", "/x.y", "", ""},
        {"C:\\photos\\IMG_1.Tif", "IMG_1.Tif", "IMG_1", "C:\\photos", ".Tif", ".tif"},
        {"mixed/dir\\f.\xc3\x84"
         "B",
         "f.\xc3\x84"
         "B",
         "f", "mixed/dir",
         ".\xc3\x84"
         "B",
         ".\xc3\x84"
         "b"},
        {"/dir/", "", "", "/dir", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileName(c.path), c.name) << c.path;
        EXPECT_EQ(baseName(c.path), c.base) << c.path;
        EXPECT_EQ(directoryName(c.path), c.folder) << c.path;
        EXPECT_EQ(fileExtension(c.path), c.ext) << c.path;
        EXPECT_EQ(fileExtensionLower(c.path), c.extLower) << c.path;
    }
}

TEST(FileTime, FormatsExifDates) {
    struct Case {
        DateTime t;
        std::string expected;
    };
    // The last row shows that a three-digit year is padded to four places and that a nonzero
    // reserved field does not reach the text.
    const Case cases[] = {
        {{2016, 3, 7, 9, 5, 2, 0}, "2016:03:07 09:05:02"},
        {{1999, 12, 31, 23, 59, 59, 0}, "1999:12:31 23:59:59"},
        {{987, 1, 1, 0, 0, 0, 5}, "0987:01:01 00:00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatExifDateTime(c.t), c.expected);
    }
}

TEST(FileTime, LocalDateTimeBreaksDownLocalTime) {
    UtcZone utc;
    DateTime t;
    // A value other than the default 0, so the check below proves that localDateTime writes the
    // field.
    t.reserved = 99;
    localDateTime(kSampleTime, t);
    EXPECT_EQ(formatExifDateTime(t), "2016:03:07 09:05:02");
    EXPECT_EQ(t.reserved, 0);
}

TEST(FileTime, FileTimesReadsSizeAndTimes) {
    UtcZone utc;
    ScratchDirectory dir;
    const std::string path = dir.write("f.bin", "12345");
    // utimes takes the access time first and the modification time second. They are 60 seconds
    // apart, so mixing up the two fields would show as 09:06:02 against 09:05:02.
    const struct timeval times[2] = {{kSampleTime + 60, 0}, {kSampleTime, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);

    FileInfo info;
    ASSERT_TRUE(fileTimes(path, info));
    EXPECT_EQ(info.size, 5);
    EXPECT_EQ(formatExifDateTime(info.modified), "2016:03:07 09:05:02");
    EXPECT_EQ(formatExifDateTime(info.accessed), "2016:03:07 09:06:02");
    // The status change time cannot be set through utimes; the system stamps it with the current
    // time, so only a lower bound can be checked.
    EXPECT_GE(info.changed.year, 2016);

    FileInfo untouched;
    untouched.size = 77;
    EXPECT_FALSE(fileTimes(dir / "missing", untouched));
    EXPECT_EQ(untouched.size, 77);
}

// A result of 0 covers an empty file, a missing one and a folder alike, so a caller cannot tell
// them apart by the size alone.
TEST(FileSize, IsTheByteCountOrZero) {
    ScratchDirectory dir;
    EXPECT_EQ(fileSize(dir.write("f", std::string(12345, 'a'))), 12345u);
    EXPECT_EQ(fileSize(dir.write("empty", "")), 0u);
    EXPECT_EQ(fileSize(dir / "missing"), 0u);
    // A folder opens as a stream on Linux and seeks to a bogus end of 2^63-1.
    EXPECT_EQ(fileSize(dir.path()), 0u);
}

TEST(FileOps, RenameFileTakesTheNewNameFirst) {
    ScratchDirectory dir;
    const std::string oldName = dir.write("old", "payload");
    EXPECT_TRUE(renameFile(dir / "new", oldName));
    EXPECT_FALSE(std::filesystem::exists(oldName));
    EXPECT_EQ(slurp(dir / "new"), "payload");
    EXPECT_FALSE(renameFile(dir / "other", dir / "missing"));
}

TEST(FileOps, RemoveFileAndMakeDirectoryReportFailure) {
    ScratchDirectory dir;
    EXPECT_TRUE(makeDirectory(dir / "d"));
    // An existing folder counts as a failure here, whereas makeUniqueDirectory moves on to the
    // next number.
    EXPECT_FALSE(makeDirectory(dir / "d"));
    EXPECT_TRUE(removeFile(dir.write("f", "x")));
    EXPECT_FALSE(removeFile(dir / "f"));
}

TEST(MakeUniqueDirectory, TakesTheNextFreeNumber) {
    ScratchDirectory dir;
    const std::string base = dir / "out";
    EXPECT_EQ(makeUniqueDirectory(base), base);
    // Made by hand, so that the next call finds both "out" and "out.1" taken and has to settle on
    // "out.2".
    ASSERT_TRUE(std::filesystem::create_directory(base + ".1"));
    EXPECT_EQ(makeUniqueDirectory(base), base + ".2");
    EXPECT_TRUE(std::filesystem::is_directory(base + ".2"));
    dir.write("file", "x");  // a file of that name is taken as well
    EXPECT_EQ(makeUniqueDirectory(dir / "file"), dir / "file.1");
}

TEST(MakeUniqueDirectory, ReturnsEmptyWhenTheParentIsMissing) {
    ScratchDirectory dir;
    EXPECT_EQ(makeUniqueDirectory(dir / "missing/out"), "");
}

TEST(MakeUniqueDirectory, ConcurrentCallersGetDifferentFolders) {
    ScratchDirectory dir;
    constexpr int kThreads = 8, kPerThread = 10;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each thread appends only to its own inner vector, and the outer one keeps its
                // size while they run, so no lock is needed. t is captured by value because the
                // loop goes on changing it.
                made[t].push_back(makeUniqueDirectory(dir / "job"));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::set<std::string> all;
    for (const auto& v : made) {
        for (const auto& name : v) {
            EXPECT_FALSE(name.empty());
            all.insert(name);
        }
    }
    // The set drops duplicates, so 80 names left from 8 threads with 10 calls each means that no
    // two calls got the same folder. The count on disk then shows that no call made a folder it
    // did not return.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(entriesOf(dir.path()).size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(RemoveDirectoryTree, RemovesEverythingBelowButNotLinkTargets) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "tree/a/b/c");
    dir.write("tree/a/f1", "1");
    dir.write("tree/a/b/c/f2", "2");
    std::filesystem::create_directories(dir / "outside");
    const std::string kept = dir.write("outside/keep", "k");
    // One link to a folder and one to a file, both pointing outside the tree: following either
    // would destroy "keep", which is read back after the removal.
    std::filesystem::create_directory_symlink(dir / "outside", dir / "tree/a/link");
    std::filesystem::create_symlink(kept, dir / "tree/filelink");

    EXPECT_TRUE(removeDirectoryTree(dir / "tree"));
    EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
    EXPECT_EQ(slurp(kept), "k");
    EXPECT_FALSE(removeDirectoryTree(dir / "tree"));
}

// A gate that answers yes to the first removal of a file or folder called `name` only after
// `meanwhile` has run, ungated: a processing node stopped between its question and the removal
// while another node did the same work again and a later batch took the folder's name.
class LateRemoval : public FileChangeGate {
  public:
    LateRemoval(std::string name, std::function<void()> meanwhile)
        : name_(std::move(name)), meanwhile_(std::move(meanwhile)) {}
    bool allows(FileChange change, const std::string& path, const std::string&) override {
        // Matches on the last part of the path, so the name given must occur once in the tree for
        // the moment to be well defined. answered_ is set before meanwhile_ runs, so the
        // interruption happens a single time.
        if (change == FileChange::Remove && fileName(path) == name_ && !answered_) {
            answered_ = true;
            // Takes this gate off the thread while meanwhile_ works, so changes made there are not
            // put to it.
            const FileChangeGateScope others(nullptr);
            meanwhile_();
        }
        return true;
    }
    bool answered() const { return answered_; }

  private:
    std::string name_;
    std::function<void()> meanwhile_;
    bool answered_ = false;
};

// A tree removal that goes on after its folder went and another was made under its name, holding
// what the old one held at the same place (a file, an empty folder, nothing): the late removal
// reaches nothing of the other folder.
TEST(RemoveDirectoryTree, ARemovalThatGoesOnLateLeavesTheFolderMadeUnderItsName) {
    struct Case {
        const char* heldAt;  // the name whose removal goes on late
        const char* made;    // what the new folder holds there: a file, or a folder ("/" last)
    };
    // Since the walk goes depth first, the old folder is already empty when "sub" or "tree" comes
    // up. The new one is empty too, so a plain removal by path would succeed on it and delete the
    // wrong folder.
    const Case cases[] = {
        {"leaf.dat", "tree/sub/leaf.dat"},
        {"sub", "tree/sub/"},
        {"tree", "tree/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heldAt);
        ScratchDirectory dir;
        std::filesystem::create_directories(dir / "tree/sub");
        dir.write("tree/sub/leaf.dat", "old");
        dir.write("tree/other.dat", "old");
        const std::string made = c.made;
        // The trailing slash decides whether the replacement is an empty folder or a file
        // containing "new".
        const bool folder = made.back() == '/';
        LateRemoval gate(c.heldAt, [&] {
            // Runs between the gate's question and the removal it allows: the old tree goes
            // completely, then a new one takes the same path.
            std::filesystem::remove_all(dir / "tree");
            if (folder) {
                std::filesystem::create_directories(dir / made);
            } else {
                std::filesystem::create_directories(
                    std::filesystem::path(dir / made).parent_path());
                dir.write(made, "new");
            }
        });
        {
            const FileChangeGateScope scope(&gate);
            // False even though nothing of the old tree remains: the walk's own removal did not
            // take place as asked.
            EXPECT_FALSE(removeDirectoryTree(dir / "tree"));
        }
        // Without this the case could pass with the interruption never having happened.
        ASSERT_TRUE(gate.answered());
        if (folder) {
            EXPECT_TRUE(std::filesystem::is_directory(dir / made));
        } else {
            EXPECT_EQ(slurp(dir / made), "new");
        }
        EXPECT_TRUE(removeDirectoryTree(dir / "tree"));  // the new folder's own removal
        EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
    }
}

// Folders nested deeper than a removal goes are left as they are, with ELOOP; one level less, the
// whole chain goes.
TEST(RemoveDirectoryTree, AChainDeeperThanTheWalkGoesIsLeft) {
    for (const int depth : {256, 257}) {
        SCOPED_TRACE(depth);
        ScratchDirectory dir;
        std::filesystem::path deepest = dir / "tree";
        // Starts at 1 because "tree" itself counts as a level: depth 256 is "tree" plus 255
        // folders named "d".
        for (int i = 1; i < depth; ++i) {
            deepest /= "d";
        }
        std::filesystem::create_directories(deepest);
        errno = 0;
        const bool removed = removeDirectoryTree(dir / "tree");
        EXPECT_EQ(removed, depth <= 256);
        // Looks at the deepest folder, which a depth-first walk would remove first, so its
        // presence shows that the refused chain was not eaten away from the bottom.
        EXPECT_EQ(std::filesystem::exists(deepest), depth > 256);
        if (!removed) {
            EXPECT_EQ(errno, ELOOP);
        }
    }
}

TEST(ReadFile, ReadsInChunksWithProgress) {
    ScratchDirectory dir;
    // Chunks of 10, 10 and 5 MiB, each reported once it is read: 10/25 is 40 percent, 20/25 is 80
    // and 25/25 is 100.
    const size_t size = 25 * 1048576;  // three chunks of at most 10 MiB
    const std::string bytes = patternBytes(size);
    const std::string path = dir.write("big.bin", bytes);
    RecordingProgress progress;
    std::vector<char> data;
    ASSERT_TRUE(readFile(path, data, progress));
    ASSERT_EQ(data.size(), size);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin()));
    ASSERT_EQ(progress.reports.size(), 3u);
    EXPECT_DOUBLE_EQ(progress.reports[0], 40.0);
    EXPECT_DOUBLE_EQ(progress.reports[1], 80.0);
    EXPECT_DOUBLE_EQ(progress.reports[2], 100.0);
}

TEST(ReadFile, EmptyMissingOrFolderGiveFalseWithoutData) {
    ScratchDirectory dir;
    ProgressCallback quiet;
    for (const std::string& path : {dir.write("empty", ""), dir / "missing", dir.path()}) {
        // Filled beforehand, so the emptiness check proves that a failed read clears old contents
        // instead of leaving them to be taken for the file's.
        std::vector<char> data(5, 'x');
        EXPECT_FALSE(readFile(path, data, quiet)) << path;
        EXPECT_TRUE(data.empty()) << path;
    }
}

TEST(ReadFileData, FailsWhenTheFileIsShorterThanAsked) {
    ScratchDirectory dir;
    const std::string path = dir.write("short", "abc");
    ProgressCallback quiet;
    std::vector<char> buffer(10, '\0');
    // Ten bytes asked of a three-byte file is a failure, not a short success. Asking for 0 bytes
    // fails as well, while asking for fewer than the file holds is fine.
    EXPECT_FALSE(readFileData(path, buffer.data(), buffer.size(), quiet));
    EXPECT_FALSE(readFileData(path, buffer.data(), 0, quiet));
    EXPECT_TRUE(readFileData(path, buffer.data(), 2, quiet));
    EXPECT_EQ(std::string(buffer.data(), 2), "ab");
}

TEST(CopyFile, CopiesInChunksWithProgress) {
    ScratchDirectory dir;
    const std::string bytes = patternBytes(21 * 1048576);
    const std::string source = dir.write("src.bin", bytes);
    RecordingProgress progress;
    ASSERT_TRUE(copyFile(source, dir / "dst.bin", progress));
    // Compared inside EXPECT_TRUE so that a mismatch does not print 21 MiB of bytes.
    EXPECT_TRUE(slurp(dir / "dst.bin") == bytes);
    ASSERT_EQ(progress.reports.size(), 3u);
    EXPECT_DOUBLE_EQ(progress.reports.back(), 100.0);
    EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"src.bin", "dst.bin"}));
}

TEST(CopyFile, AgreesWithTheSystemCopyTool) {
    // The shell returns 0 when it finds cmp; without the tool the test is skipped rather than
    // failed.
    if (std::system("command -v cmp >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "cmp (diffutils) is not installed; cannot cross-check the copy";
    }
    ScratchDirectory dir;
    const std::string source = dir.write("src", patternBytes(3 * 1048576 + 17));
    ProgressCallback quiet;
    ASSERT_TRUE(copyFile(source, dir / "dst", quiet));
    const std::string cmd = "cmp -s '" + source + "' '" + (dir / "dst") + "'";
    // With -s, cmp prints nothing and answers through its exit status, which is 0 only for
    // identical files.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(CopyFile, EmptySourceGivesEmptyDestination) {
    ScratchDirectory dir;
    ProgressCallback quiet;
    // Earlier contents make sure that a size of 0 comes from a real replacement. Copying an empty
    // file succeeds, unlike readFile, which returns false for one.
    const std::string dst = dir.write("dst", "previous");
    EXPECT_TRUE(copyFile(dir.write("src", ""), dst, quiet));
    EXPECT_TRUE(std::filesystem::exists(dst));
    EXPECT_EQ(std::filesystem::file_size(dst), 0u);
}

TEST(CopyFile, MissingSourceCreatesNothing) {
    ScratchDirectory dir;
    ProgressCallback quiet;
    EXPECT_FALSE(copyFile(dir / "missing", dir / "dst", quiet));
    EXPECT_TRUE(entriesOf(dir.path()).empty());
}

TEST(CopyFile, RefusesToCopyAFileOntoItself) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "sub");
    const std::string source = dir.write("sub/photo.jpg", "precious bytes");
    std::filesystem::create_symlink(source, dir / "link.jpg");
    std::filesystem::create_hard_link(source, dir / "hard.jpg");
    ProgressCallback quiet;
    // Comparing path texts would catch only the first of these. The dotted paths and the symbolic
    // link resolve to the same path, but the hard link is a separate name that only the file's
    // identity gives away.
    const std::string sameFile[] = {source, dir / "sub/./photo.jpg", dir / "sub/../sub/photo.jpg",
                                    dir / "link.jpg", dir / "hard.jpg"};
    for (const std::string& destination : sameFile) {
        errno = 0;
        EXPECT_FALSE(copyFile(source, destination, quiet)) << destination;
        // Checked straight after the copy, before slurp has a chance to change errno.
        EXPECT_EQ(errno, EINVAL) << destination;
        EXPECT_EQ(slurp(source), "precious bytes") << destination;
        // ...and from the other name onto the first one
        EXPECT_FALSE(copyFile(destination, source, quiet)) << destination;
        EXPECT_EQ(slurp(source), "precious bytes") << destination;
    }
    EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"sub", "link.jpg", "hard.jpg"}));
    EXPECT_EQ(entriesOf(dir / "sub"), (std::set<std::string>{"photo.jpg"}));
}

TEST(CopyFile, AbortLeavesTheDestinationAsItWasAndNoTemporaryFile) {
    ScratchDirectory dir;
    // 11 MiB takes two chunks, so the throw at the first report comes while the copy is still
    // incomplete.
    const std::string source = dir.write("src", patternBytes(11 * 1048576));
    const std::string destination = dir.write("dst", "old destination");
    RecordingProgress progress;
    progress.abortAtFirst = true;
    // The callback's exception passes through copyFile to the caller; the cast to void is there
    // because the result is marked nodiscard.
    EXPECT_THROW((void)copyFile(source, destination, progress), aborted);
    EXPECT_EQ(slurp(destination), "old destination");
    EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"src", "dst"}));
}

TEST(CopyFile, FailedCopyLeavesTheDestinationAsItWas) {
    ScratchDirectory dir;
    ProgressCallback quiet;
    // A folder as the source opens but cannot be read.
    const std::string destination = dir.write("dst", "old destination");
    std::filesystem::create_directory(dir / "folder");
    EXPECT_FALSE(copyFile(dir / "folder", destination, quiet));
    EXPECT_EQ(slurp(destination), "old destination");
    EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"dst", "folder"}));
    // A destination in a missing folder.
    EXPECT_FALSE(copyFile(destination, dir / "missing/dst", quiet));
}

TEST(CopyFile, ReplacingKeepsPermissionsAndLinks) {
    ScratchDirectory dir;
    ProgressCallback quiet;
    const std::string source = dir.write("src", "new contents");
    const std::string target = dir.write("target", "old");
    // The copy arrives as a new file renamed into place, so the old mode survives only if it is
    // carried over. 0640 is set explicitly to have a known value to look for.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    std::filesystem::create_symlink(target, dir / "link");

    ASSERT_TRUE(copyFile(source, dir / "link", quiet));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(slurp(target), "new contents");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type that
    // st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"src", "target", "link"}));
}

}  // namespace file_utils_test

}  // namespace orb
