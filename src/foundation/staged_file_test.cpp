#include "foundation/staged_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/exceptions.h"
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

}  // namespace staged_file_test
}  // namespace orb
