#include "foundation/staged_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/file_change_gate.h"
#include "foundation/file_utils.h"
#include "foundation/output_file.h"
#include "foundation/testing/output_faults.h"
#include "foundation/testing/special_files.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/utf8_stream.h"

namespace orb {
namespace staged_file_test {

std::size_t filesIn(const std::string& folder) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++n;
    }
    return n;
}

TEST(StagedFile, AFailedOrStoppedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    ScratchDirectory dir;
    const std::string path = dir.write("out.stl", "the old export");
    std::string error;
    EXPECT_FALSE(writeFileStaged(
        path,
        [](std::ostream& out) {
            out << "half";
            return false;
        },
        true, &error));
    EXPECT_EQ(error, "Can't write file: " + path);
    EXPECT_THROW((void)writeFileStaged(path,
                                       [](std::ostream& out) -> bool {
                                           out << "half";
                                           throw aborted();
                                       }),
                 aborted);
    EXPECT_EQ(slurp(path), "the old export");
    EXPECT_EQ(filesIn(dir.path()), 1u);
    const std::string missing = dir / "no/such/folder.stl";
    EXPECT_FALSE(writeFileStaged(
        missing, [](std::ostream&) { return true; }, true, &error));
    EXPECT_EQ(error, "Can't create file: " + missing + " (No such file or directory)");
    ASSERT_TRUE(writeFileStaged(path, [](std::ostream& out) {
        out << "the new export";
        return true;
    }));
    EXPECT_EQ(slurp(path), "the new export");
    EXPECT_EQ(filesIn(dir.path()), 1u);
}

TEST(StagedFile, DiscardOrDestructionLeavesTheOldFileAndCommitReplacesIt) {
    ScratchDirectory dir;
    const std::string path = dir.write("cloud.las", "old");
    {
        StagedFile file;
        ASSERT_TRUE(file.open(path));
        EXPECT_TRUE(file.isOpen());
        EXPECT_TRUE(std::filesystem::exists(file.temporaryPath()));
        file.stream() << "partial";
    }  // a writer stopped by an exception ends here
    EXPECT_EQ(slurp(path), "old");
    EXPECT_EQ(filesIn(dir.path()), 1u);

    StagedFile file;
    ASSERT_TRUE(file.open(path));
    file.stream() << "new";
    EXPECT_TRUE(file.good());
    ASSERT_TRUE(file.commit());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(slurp(path), "new");
    EXPECT_EQ(filesIn(dir.path()), 1u);
    EXPECT_FALSE(file.commit());  // nothing open any more
}

// A rename would replace a folder's or a pipe's entry with the file: such destinations are refused
// before anything is created, while a symbolic link is replaced by the new file and the file it
// named is left as it was.
TEST(StagedFile, OnlyRegularFilesAndLinksAreReplaced) {
    ScratchDirectory dir;
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const auto& [name, kind] :
         {std::pair<const char*, const char*>{"folder", "a folder"}, {"pipe", "a FIFO"}}) {
        std::string error;
        EXPECT_FALSE(replaceFileWithBytes(dir / name, "x", &error)) << name;
        EXPECT_EQ(error, "\"" + (dir / name) + "\" is " + kind + ", not a regular file") << name;
    }
    EXPECT_EQ(filesIn(dir.path()), 2u);
    const std::string target = dir.write("target.txt", "kept");
    std::filesystem::create_symlink(target, dir / "link.txt");
    ASSERT_TRUE(replaceFileWithBytes(dir / "link.txt", "new"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(slurp(dir / "link.txt"), "new");
    EXPECT_EQ(slurp(target), "kept");
}

// A disk that fills: the child may write only 4096 bytes into any file, so the writes fail part
// way (EFBIG, the signal ignored). The old file stays and no temporary remains.
TEST(StagedFileDeathTest, AFullDiskFailsTheWriteAndKeepsTheOldFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDirectory dir;
    const std::string path = dir.write("out.ply", "the old export");
    auto child = [&path] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &cap) != 0) {
            std::_Exit(3);
        }
        std::string error;
        const bool ok = writeFileStaged(
            path,
            [](std::ostream& out) {
                const std::string block(1000, 'x');
                for (int i = 0; i < 100; ++i) {
                    out << block;
                }
                return bool(out);
            },
            true, &error);
        // The message says why: the system's reason for the failed write.
        std::_Exit(ok ? 1 : error.find("(File too large)") == std::string::npos ? 2 : 0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(slurp(path), "the old export");
    EXPECT_EQ(filesIn(dir.path()), 1u);
}

// The files of a set reach their names only together: a file that fails leaves every old one
// and no temporary; a rename that fails stops before the main file, which is renamed last, so a
// new main file never stands beside an old companion. Side files go in the reverse of the order
// staged: what a file names is in place before it.
TEST(StagedFileSet, RenamesTheSetOnlyWhenWholeAndTheMainFileLast) {
    ScratchDirectory dir;
    const std::string main = dir.write("model.obj", "old obj");
    const std::string library = dir.write("model.mtl", "old mtl");
    const std::string texture = dir.write("model.jpg", "old jpg");
    {
        StagedFileSet set;
        ASSERT_TRUE(set.stage(main, std::string_view("new obj")));
        ASSERT_TRUE(set.stage(library, std::string_view("new mtl")));
        EXPECT_FALSE(set.stage(texture, [](std::ostream& out) {
            out << "half";
            return false;
        }));
        EXPECT_EQ(set.error(), "Can't write file: " + texture);
        EXPECT_EQ(filesIn(dir.path()), 5u);  // the two staged, waiting
    }
    EXPECT_EQ(slurp(main), "old obj");
    EXPECT_EQ(slurp(library), "old mtl");
    EXPECT_EQ(slurp(texture), "old jpg");
    EXPECT_EQ(filesIn(dir.path()), 3u);

    {
        StagedFileSet set;
        ASSERT_TRUE(set.stage(main, std::string_view("new obj")));
        ASSERT_TRUE(set.stage(library, std::string_view("new mtl")));
        ASSERT_TRUE(set.stage(texture, std::string_view("new jpg")));
        EXPECT_EQ(set.destinations(), (std::vector<std::string>{main, library, texture}));
        // The library's place turns into a folder: its rename fails.
        std::filesystem::remove(library);
        std::filesystem::create_directories(library + "/taken");
        EXPECT_FALSE(set.commit(main));
        EXPECT_EQ(set.error(), "Can't rename file: " + library + " (Is a directory)");
    }
    EXPECT_EQ(slurp(texture), "new jpg");  // renamed before the library that names it
    EXPECT_EQ(slurp(main), "old obj");     // the main file waits for every companion
    EXPECT_EQ(filesIn(dir.path()), 3u);

    std::filesystem::remove_all(library);
    StagedFileSet set;
    ASSERT_TRUE(set.stage(main, std::string_view("new obj")));
    ASSERT_TRUE(set.stage(texture, std::string_view("new jpg")));
    ASSERT_TRUE(set.commit(main));
    EXPECT_EQ(slurp(main), "new obj");
    EXPECT_EQ(slurp(texture), "new jpg");
    EXPECT_EQ(filesIn(dir.path()), 2u);
}

// Every file of a set is made durable before the first rename: a sync that fails, whichever
// file it is, stops the commit with that file's name before anything is renamed, keeps every old
// file and leaves no temporary; with every sync done the set is renamed, one sync a file.
TEST(StagedFileSet, SyncsEveryFileBeforeAnyRenameAndAFailedSyncStopsTheCommit) {
    ScratchDirectory dir;
    const std::vector<std::string> paths = {dir.write("model.obj", "old obj"),
                                            dir.write("model.mtl", "old mtl"),
                                            dir.write("model.jpg", "old jpg")};
    const auto stageAll = [&](StagedFileSet& set) {
        for (const std::string& path : paths) {
            ASSERT_TRUE(set.stage(path, "new " + path.substr(path.size() - 3)));
        }
    };
    struct Disarm {
        ~Disarm() { testing::failOutputSync(0); }
    } disarm;
    for (std::uint64_t failing = 1; failing <= paths.size(); ++failing) {
        SCOPED_TRACE(failing);
        {
            StagedFileSet set;
            stageAll(set);
            testing::stopAtOutputRename(0);  // counts the renames from here
            testing::failOutputSync(failing);
            EXPECT_FALSE(set.commit(paths[0]));
            // Named with the reason, as the disk's I/O error the fault stands for.
            EXPECT_EQ(set.error(),
                      "Can't write file: " + paths[failing - 1] + " (" + std::strerror(EIO) + ")");
            EXPECT_EQ(lastOutputFailure(), set.error());
            EXPECT_EQ(testing::outputSyncsCounted(), failing);
            EXPECT_EQ(testing::outputRenamesCounted(), 0u);
        }
        EXPECT_EQ(slurp(paths[0]), "old obj");
        EXPECT_EQ(slurp(paths[1]), "old mtl");
        EXPECT_EQ(slurp(paths[2]), "old jpg");
        EXPECT_EQ(filesIn(dir.path()), 3u);
    }
    StagedFileSet set;
    stageAll(set);
    testing::stopAtOutputRename(0);
    testing::failOutputSync(0);
    ASSERT_TRUE(set.commit(paths[0])) << set.error();
    EXPECT_EQ(testing::outputSyncsCounted(), 3u);
    EXPECT_EQ(testing::outputRenamesCounted(), 3u);
    EXPECT_EQ(slurp(paths[0]), "new obj");
    EXPECT_EQ(slurp(paths[2]), "new jpg");
    EXPECT_EQ(filesIn(dir.path()), 3u);
}

// A set claims every file before it writes any: one refused companion stops the output with
// its reason, and nothing is created.
TEST(StagedFileSet, ClaimsEveryFileBeforeAnyIsWritten) {
    ScratchDirectory dir;
    const std::string photo = dir.write("model.png", "a photo");
    const OutputRefuserRegistration guard =
        registerOutputRefuser([photo](const std::vector<std::string>& paths) -> std::string {
            for (const std::string& path : paths) {
                if (path == photo) {
                    return "\"" + path + "\" would write over the photo";
                }
            }
            return std::string();
        });
    StagedFileSet set;
    EXPECT_FALSE(set.claim({dir / "model.obj", dir / "model.mtl", photo}));
    EXPECT_EQ(set.error(), "\"" + photo + "\" would write over the photo");
    EXPECT_EQ(filesIn(dir.path()), 1u);
    EXPECT_FALSE(set.stage(photo, std::string_view("over")));
    EXPECT_EQ(slurp(photo), "a photo");
    EXPECT_EQ(filesIn(dir.path()), 1u);
}

std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (isOutputTemporaryName(entry.path().filename().string())) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// A model whose texture changes from JPEG to PNG, killed at each rename of its set (a forked
// child ends at the K-th): every file that a file there names is there (the texture before the
// library that names it, the library before the model), each file is whole, old or new, and the
// next claim of the set leaves none of the temporaries behind.
TEST(StagedFileSet, AKillAtAnyRenameLeavesNoNamedFileMissingAndTheNextClaimSweeps) {
    for (std::uint64_t k = 1;; ++k) {
        ScratchDirectory dir;
        const std::string obj = dir.write("model.obj", "old obj: model.mtl");
        const std::string mtl = dir.write("model.mtl", "old mtl: model.jpg");
        dir.write("model.jpg", "old jpg");
        const std::string png = dir / "model.png";
        const int status = testing::runInChild([&]() -> int {
            StagedFileSet set;
            if (!set.claim({obj, mtl, png}) ||
                !set.stage(obj, std::string_view("new obj: model.mtl")) ||
                !set.stage(mtl, std::string_view("new mtl: model.png")) ||
                !set.stage(png, std::string_view("new png"))) {
                return 2;
            }
            testing::stopAtOutputRename(k);
            return set.commit(obj) ? 0 : 3;
        });
        ASSERT_TRUE(status == 0 || status == testing::kStoppedOutputStatus) << k;
        // What each file names, by the text after its colon.
        for (const std::string& named : {obj, mtl}) {
            const std::string text = slurp(named);
            const std::string target = text.substr(text.find(": ") + 2);
            EXPECT_TRUE(std::filesystem::exists(dir / target)) << k << ": " << text;
        }
        const bool newMain = slurp(obj) == "new obj: model.mtl";
        if (newMain) {
            EXPECT_EQ(slurp(mtl), "new mtl: model.png") << k;
            EXPECT_EQ(slurp(png), "new png") << k;
        }
        EXPECT_EQ(newMain, status == 0) << k;
        {
            StagedFileSet next;
            ASSERT_TRUE(next.claim({obj, mtl, png}));
        }
        EXPECT_TRUE(temporariesIn(dir.path()).empty()) << k;
        if (status == 0) {
            EXPECT_EQ(k, 4u) << "three renames";
            break;
        }
    }
}

// Holds its thread's commit before its `at`-th rename until released: the moment another writer
// of the set would mix its files in, made to last.
class PausingGate : public FileChangeGate {
  public:
    explicit PausingGate(int at) : at_(at) {}
    bool allows(FileChange change, const std::string&, const std::string&) override {
        if (change == FileChange::Rename && ++renames_ == at_) {
            std::unique_lock<std::mutex> lock(mutex_);
            paused_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        return true;
    }
    void waitUntilPaused() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return paused_; });
    }
    void release() {
        const std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    const int at_;
    int renames_ = 0;  // on the paused thread only
    std::mutex mutex_;
    std::condition_variable changed_;
    bool paused_ = false;
    bool released_ = false;
};

// Signalled when the second writer waits for the set's lock or ends its commit.
struct Event {
    void signal() {
        const std::lock_guard<std::mutex> lock(mutex);
        happened = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return happened; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool happened = false;
};

// A Shapefile's three files, staged by `writer` with its name as their text, and committed.
bool commitSet(const std::vector<std::string>& paths, const std::string& writer,
               std::string* error = nullptr) {
    StagedFileSet set;
    if (!set.claim(paths)) {
        return false;
    }
    for (const std::string& path : paths) {
        if (!set.stage(path, writer)) {
            return false;
        }
    }
    const bool committed = set.commit(paths.back());
    if (error != nullptr) {
        *error = set.error();
    }
    return committed;
}

struct ResetSetWait {
    ~ResetSetWait() {
        testing::onOutputSetWait(nullptr);
        testing::setOutputSetWaitLimit(-1);
    }
};

// Two writers commit one set at once: the first is held after its first rename, and the second,
// in the same process (two processes exclude each other the same way), commits meanwhile. The
// second waits for the first's renames to end and then puts its whole set in place; it used to
// rename its files into the middle of the first's, which then renamed the rest of its own: a set
// of both.
TEST(StagedFileSet, TwoWritersOfOneSetCommitOneAfterTheOther) {
    ScratchDirectory dir;
    const std::vector<std::string> paths = {dir.write("a.shx", "old"), dir.write("a.dbf", "old"),
                                            dir.write("a.shp", "old")};
    const ResetSetWait reset;
    Event second;
    testing::onOutputSetWait([&second] { second.signal(); });
    PausingGate gate(2);
    bool firstDone = false, secondDone = false;
    std::thread first([&] {
        const FileChangeGateScope scope(&gate);
        firstDone = commitSet(paths, "first");
    });
    gate.waitUntilPaused();
    EXPECT_EQ(slurp(paths[1]), "first");  // renamed before the hold: the set is half in place
    std::thread other([&] {
        secondDone = commitSet(paths, "second");
        second.signal();
    });
    second.wait();  // waiting for the lock, or (without one) done
    gate.release();
    first.join();
    other.join();
    EXPECT_TRUE(firstDone);
    EXPECT_TRUE(secondDone);
    for (const std::string& path : paths) {
        EXPECT_EQ(slurp(path), "second") << path;
    }
    EXPECT_EQ(filesIn(dir.path()), 3u);  // no temporary, no lock left
}

// A writer that finds the set's lock held past the wait's limit fails, naming the main file and
// why, before it removes or renames anything: the holder's set stands whole, and nothing of the
// refused one is left. A set whose holder was killed mid-commit (the system ends its lock) is
// taken at once.
TEST(StagedFileSet, AWriterHeldPastTheWaitLimitFailsAndChangesNothing) {
    ScratchDirectory dir;
    const std::vector<std::string> paths = {dir.write("a.shx", "old"), dir.write("a.dbf", "old"),
                                            dir.write("a.shp", "old")};
    const ResetSetWait reset;
    testing::setOutputSetWaitLimit(0);
    PausingGate gate(2);
    bool firstDone = false;
    std::thread first([&] {
        const FileChangeGateScope scope(&gate);
        firstDone = commitSet(paths, "first");
    });
    gate.waitUntilPaused();
    std::string error;
    EXPECT_FALSE(commitSet(paths, "second", &error));
    EXPECT_EQ(error, "Can't rename file: " + paths[2] +
                         " (another writer of these files is still putting its own in place)");
    EXPECT_EQ(lastOutputFailure(), error);
    EXPECT_EQ(slurp(paths[0]), "old");  // the held set's, untouched
    EXPECT_EQ(slurp(paths[1]), "first");
    gate.release();
    first.join();
    EXPECT_TRUE(firstDone);
    for (const std::string& path : paths) {
        EXPECT_EQ(slurp(path), "first") << path;
    }
    EXPECT_EQ(filesIn(dir.path()), 3u);

    const int status = testing::runInChild([&]() -> int {
        StagedFileSet set;
        if (!set.claim(paths) || !set.stage(paths[0], std::string_view("killed")) ||
            !set.stage(paths[2], std::string_view("killed"))) {
            return 2;
        }
        testing::stopAtOutputRename(2);
        return set.commit(paths[2]) ? 0 : 3;
    });
    ASSERT_EQ(status, testing::kStoppedOutputStatus);
    EXPECT_TRUE(std::filesystem::exists(outputSetLockPath(paths[2])));  // its holder gone
    EXPECT_TRUE(OutputSetLock(paths[2]).acquired());
    StagedFileSet set;
    ASSERT_TRUE(set.stage(paths[2], std::string_view("next")));
    ASSERT_TRUE(set.stage(paths[0], std::string_view("next")));
    ASSERT_TRUE(set.commit(paths[2])) << set.error();
    EXPECT_EQ(slurp(paths[2]), "next");
    EXPECT_EQ(filesIn(dir.path()), 3u);
}

// The lock a set's commit takes is a temporary of the main file: swept as one, and named within
// the bytes a temporary may take however long the main file's name.
TEST(OutputSetLock, IsNamedAsATemporaryOfTheMainFile) {
    ScratchDirectory dir;
    EXPECT_EQ(outputSetLockPath(dir / "a.shp"), dir / "a.shp.tmp000000000000");
    EXPECT_TRUE(isOutputTemporaryOf("a.shp.tmp000000000000", "a.shp"));
    const std::string longName(250, 'n');
    const std::string lock = fileName(outputSetLockPath(dir / longName));
    EXPECT_TRUE(isOutputTemporaryOf(lock, longName)) << lock;
    EXPECT_LE(lock.size(), 247u);
    {
        const OutputSetLock held(dir / "a.shp");
        EXPECT_TRUE(held.acquired());
        EXPECT_TRUE(outputTemporaryInUse(dir / "a.shp.tmp000000000000"));
    }
    EXPECT_EQ(filesIn(dir.path()), 0u);
}

}  // namespace staged_file_test
}  // namespace orb
