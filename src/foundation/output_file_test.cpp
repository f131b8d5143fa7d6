#include "foundation/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/file_utils.h"
#include "foundation/staged_file.h"
#include "foundation/testing/output_faults.h"
#include "foundation/testing/special_files.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/xml_document.h"

namespace orb {
namespace output_file_test {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A refuser of every path that contains `word`, as a document refuses its own files.
OutputRefuserRegistration refuseContaining(const std::string& word, int order = 0) {
    return registerOutputRefuser(
        [word](const std::vector<std::string>& paths) -> std::string {
            for (const std::string& path : paths) {
                if (path.find(word) != std::string::npos) {
                    return "\"" + path + "\" is kept by " + word;
                }
            }
            return std::string();
        },
        order);
}

TEST(OutputFile, TemporariesAreNewEmptyUniqueAndBesideTheDestination) {
    ScratchDirectory dir;
    std::vector<OutputFile> files;
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        files.emplace_back(dir / "out.tif");
        const OutputFile& file = files.back();
        ASSERT_TRUE(file.isOpen()) << file.error();
        EXPECT_EQ(directoryName(file.temporaryPath()), dir.path());
        EXPECT_TRUE(isOutputTemporaryOf(fileName(file.temporaryPath()), "out.tif"));
        EXPECT_EQ(fs::file_size(file.temporaryPath()), 0u);
        EXPECT_TRUE(outputTemporaryInUse(file.temporaryPath()));
        names.insert(file.temporaryPath());
    }
    EXPECT_EQ(names.size(), 20u);
    files.clear();
    EXPECT_TRUE(namesIn(dir.path()).empty());  // none committed: every temporary removed

    const OutputFile missing(dir / "missing/out.tif");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.error(),
              "Can't create file: " + (dir / "missing/out.tif") + " (No such file or directory)");
}

// A replaced file's successor keeps its permission bits, as an overwrite would.
TEST(OutputFile, ACommittedFileReplacesTheOldOneWithItsPermissions) {
    ScratchDirectory dir;
    const std::string path = dir.write("private.txt", "old");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(replaceFileWithBytes(path, "new"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(slurp(path), "new");
}

// Whatever a rename would replace that is no file is refused for every use, with its kind; a

// A file whose name holds as many bytes as a file name can (255) is written like any other: its
// temporary, named after a shorter part of that name, still fits beside it, is a temporary of
// it and is swept by the next claim once its writer is gone; so are names on either side of
// where a temporary's name is cut (231 bytes) and of where "<name>.tmp<12 digits>" would pass
// 255 bytes (239), which failed with "File name too long". A temporary is no temporary of a name
// that begins the same and ends otherwise.
TEST(OutputFile, ANameAsLongAsAFileNameCanBeIsWritten) {
    ScratchDirectory dir;
    for (const std::size_t bytes : {231u, 232u, 239u, 240u, 255u}) {
        SCOPED_TRACE(bytes);
        const std::string name = std::string(bytes - 4, 'n') + ".obj";
        const std::string path = dir / name;
        std::string error;
        ASSERT_TRUE(replaceFileWithBytes(path, "model", &error)) << error;
        EXPECT_EQ(slurp(path), "model");
        const std::string stale = OutputFile(path).release();  // as a killed writer leaves it
        ASSERT_FALSE(stale.empty());
        EXPECT_LE(fileName(stale).size(), 247u) << "no room for its scratch beside it";
        EXPECT_TRUE(isOutputTemporaryOf(fileName(stale), name)) << stale;
        EXPECT_TRUE(isOutputTemporaryName(fileName(stale))) << stale;
        EXPECT_FALSE(isOutputTemporaryOf(fileName(stale), "other" + name.substr(5))) << stale;
        // Nor of a name that ends otherwise (tiles of one long template), past the cut too.
        EXPECT_FALSE(isOutputTemporaryOf(fileName(stale), std::string(bytes - 5, 'n') + "m.obj"))
            << stale;
        ASSERT_TRUE(OutputClaim(path).granted());
        EXPECT_FALSE(fs::exists(stale));
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{name});
        fs::remove(path);
    }
    // One past what a name holds is the system's refusal, said as it says it.
    std::string error;
    EXPECT_FALSE(replaceFileWithBytes(dir / std::string(256, 'n'), "model", &error));
    EXPECT_NE(error.find("(File name too long)"), std::string::npos) << error;
}
// link is replaced itself, so a link to a device may be written (the device stays).
TEST(OutputClaim, RefusesWhatARenameMustNotReplaceForEveryUse) {
    ScratchDirectory dir;
    struct Case {
        std::string path;
        std::string kind;  // "" when it may be written
    };
    std::vector<Case> cases = {{"/dev/null", "a character device"}};
    for (const testing::SpecialFile& special : testing::makeSpecialFiles(dir.path())) {
        const bool link = special.name.rfind("link", 0) == 0;
        cases.push_back({special.path, link                       ? ""
                                       : special.name == "FIFO"   ? "a FIFO"
                                       : special.name == "socket" ? "a socket"
                                                                  : "a folder"});
    }
    ASSERT_EQ(cases.size(), 6u) << "every kind of special file could be made";
    for (const Case& c : cases) {
        for (const OutputUse use : {OutputUse::Export, OutputUse::ProjectData}) {
            const OutputClaim claim(c.path, use);
            const std::string refusal =
                c.kind.empty() ? "" : "\"" + c.path + "\" is " + c.kind + ", not a regular file";
            EXPECT_EQ(claim.refusal(), refusal) << c.path;
            const OutputFile file(c.path, use);
            EXPECT_EQ(file.isOpen(), c.kind.empty()) << c.path;
        }
    }
    struct stat info {};
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// Exports ask every registered refuser, in their order; the project's own data asks none; a
// registration that ends refuses no more. A refused claim writes nothing, through any writer.
TEST(OutputClaim, ExportsAskEveryRegisteredRefuserAndTheProjectsOwnDataNone) {
    ScratchDirectory dir;
    const std::string kept = dir.write("kept.jpg", "photo");
    const std::string path = dir / "kept-by-both.tif";
    {
        OutputRefuserRegistration late = refuseContaining("both", 1);
        OutputRefuserRegistration early = refuseContaining("kept");
        EXPECT_EQ(OutputClaim(path).refusal(), "\"" + path + "\" is kept by kept");
        early.reset();
        EXPECT_EQ(OutputClaim(path).refusal(), "\"" + path + "\" is kept by both");
        EXPECT_TRUE(OutputClaim(path, OutputUse::ProjectData).granted());
        EXPECT_TRUE(OutputClaim(dir / "other.tif").granted());
        OutputRefuserRegistration moved = std::move(late);
        EXPECT_FALSE(OutputClaim(path).granted());
    }
    EXPECT_TRUE(OutputClaim(path).granted());

    const OutputRefuserRegistration guard = refuseContaining("kept");
    const OutputClaim claim({dir / "fine.tif", kept});
    EXPECT_EQ(claim.refusal(), "\"" + kept + "\" is kept by kept");
    EXPECT_FALSE(OutputFile(claim, dir / "fine.tif").isOpen());
    std::string error;
    EXPECT_FALSE(replaceFileWithBytes(kept, "over", &error));
    EXPECT_EQ(error, "\"" + kept + "\" is kept by kept");
    StagedFile staged;
    EXPECT_FALSE(staged.open(kept));
    EXPECT_FALSE(XMLDocument("document").save(kept));
    EXPECT_FALSE(copyFile(kept, dir / "kept-copy.jpg", ProgressCallback()));
    EXPECT_TRUE(copyFile(kept, dir / "kept-copy.jpg", ProgressCallback(), OutputUse::ProjectData));
    EXPECT_EQ(slurp(kept), "photo");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"kept.jpg", "kept-copy.jpg"}));
}

// The next claim of a name removes what a stopped write of it left, but no temporary a writer
// still holds, in this process or another, and no file that only looks like one.
TEST(OutputClaim, SweepsWhatAStoppedWriteLeftButNoTemporaryAWriterHolds) {
    ScratchDirectory dir;
    const std::string target = dir / "tile-0-1.png";
    const std::string stale = OutputFile(target).release();  // as a killed writer leaves it
    ASSERT_FALSE(outputTemporaryInUse(stale));
    const std::string lookalike = dir.write("tile-0-1.png.tmpXYZ", "user's");
    const std::string otherName = OutputFile(dir / "tile-0-2.png").release();
    OutputFile live(target);
    ASSERT_TRUE(live.isOpen());

    // A writer of another process holds one too, until it is killed.
    int ready[2];
    int hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        OutputFile theirs(target);
        const std::string name = theirs.temporaryPath() + "\n";
        (void)!::write(ready[1], name.data(), name.size());
        char byte;
        (void)!::read(hold[0], &byte, 1);  // until the parent closes its end
        std::_Exit(0);                     // as a kill: the temporary stays behind
    }
    ::close(ready[1]);
    ::close(hold[0]);
    std::string theirs;
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') {
        theirs += c;
    }
    ::close(ready[0]);

    ASSERT_TRUE(OutputClaim(target).granted());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live.temporaryPath()));
    EXPECT_TRUE(fs::exists(theirs));
    EXPECT_TRUE(fs::exists(lookalike));
    EXPECT_TRUE(fs::exists(otherName));  // a temporary of another name

    ::close(hold[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(OutputClaim(target, OutputUse::ProjectData).granted());
    EXPECT_TRUE(fs::exists(theirs)) << "the project's own data sweeps nothing";
    ASSERT_TRUE(OutputClaim({dir / "tile-0-2.png", target}).granted());
    EXPECT_FALSE(fs::exists(theirs));
    EXPECT_FALSE(fs::exists(otherName));
    EXPECT_TRUE(fs::exists(live.temporaryPath()));
    ASSERT_TRUE(live.commit());
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"tile-0-1.png", "tile-0-1.png.tmpXYZ"}));
}

// A sweep with a test of its own judges each temporary while it holds the temporary's lock, so
// that a writer's new temporary, found in the moment before its writer locks it, cannot be
// removed from under that writer; one a writer holds is spared unasked, and a link is not
// followed.
TEST(OutputTemporaries, ATemporaryIsJudgedUnderItsLockAndOneAWriterHoldsIsSpared) {
    ScratchDirectory dir;
    const std::string stale = OutputFile(dir / "roads.shp").release();  // as a killed writer
    const auto lockedMeanwhile = [&stale] {
        const int fd = ::open(stale.c_str(), O_RDONLY | O_CLOEXEC);
        const bool refused = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0) {
            ::close(fd);
        }
        return refused;
    };
    int asked = 0;
    bool heldWhileAsked = false;
    EXPECT_FALSE(removeUnheldOutputTemporary(stale, [&] {
        ++asked;
        heldWhileAsked = lockedMeanwhile();
        return false;  // still known to its sweeper: kept
    }));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(heldWhileAsked) << "a writer could have locked the file while it was judged";
    EXPECT_TRUE(fs::exists(stale));
    EXPECT_FALSE(lockedMeanwhile()) << "the sweep's lock outlived it";

    OutputFile live(dir / "roads.shx");  // a claim of its own name would sweep `stale`
    ASSERT_TRUE(live.isOpen());
    EXPECT_FALSE(removeUnheldOutputTemporary(live.temporaryPath(), [&] { return ++asked, true; }));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(fs::exists(live.temporaryPath()));

    const std::string link = dir / "roads.dbf.tmp0123456789ab";
    fs::create_symlink(stale, link);
    EXPECT_FALSE(removeUnheldOutputTemporary(link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(removeUnheldOutputTemporary(stale, [&] { return ++asked, true; }));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(fs::exists(stale));
}

// What a stopped writer left goes with its temporary: a temporary of the temporary (a library
// that staged its own write into it) and the temporary's scratch, file or folder, also once
// the temporary itself is gone; what belongs to a temporary a writer holds stays, and so does a
// user's file that only looks like one.
TEST(OutputClaim, SweepsATemporarysOwnTemporariesAndScratchWithIt) {
    ScratchDirectory dir;
    const std::string target = dir / "p.orz";
    const std::string stale = OutputFile(target).release();
    const std::string chained = dir.write(fileName(stale) + ".tmp0123456789ab", "half");
    fs::create_directories(outputScratchPath(stale));
    (void)dir.write(fileName(outputScratchPath(stale)) + "/model.zip", "scratch");
    // The temporary of an earlier kill is gone; its scratch and its own temporary are not.
    const std::string orphanScratch = dir.write("p.orz.tmpaaaaaaaaaaaa.scratch", "scratch");
    const std::string orphanChain = dir.write("p.orz.tmpbbbbbbbbbbbb.tmpcccccccccccc", "half");
    OutputFile live(target);
    ASSERT_TRUE(live.isOpen());
    fs::create_directories(outputScratchPath(live.temporaryPath()));
    const std::string lookalikes[] = {dir.write("p.orz.tmp0123456789ab.bak", "user's"),
                                      dir.write("p.orz.tmp0123456789ab.scratch2", "user's"),
                                      dir.write("q.orz.tmp0123456789ab.scratch", "other name")};
    ASSERT_TRUE(OutputClaim(target).granted());
    for (const std::string& gone :
         {stale, chained, outputScratchPath(stale), orphanScratch, orphanChain}) {
        EXPECT_FALSE(fs::exists(gone)) << gone;
    }
    EXPECT_TRUE(fs::exists(live.temporaryPath()));
    EXPECT_TRUE(fs::exists(outputScratchPath(live.temporaryPath())));
    for (const std::string& kept : lookalikes) {
        EXPECT_TRUE(fs::exists(kept)) << kept;
    }
    // A sweep of the whole folder takes the other name's scratch too, once no writer holds
    // its temporary (it has none).
    removeStaleOutputTemporariesIn(dir.path());
    EXPECT_FALSE(fs::exists(lookalikes[2]));
    EXPECT_TRUE(fs::exists(lookalikes[0]));
    EXPECT_TRUE(fs::exists(outputScratchPath(live.temporaryPath())));
}

// Two writers of one destination, here in two processes: each keeps its own temporaries, the
// files of a set written and waiting for the set's rename included, so neither finds its
// temporary swept by the other's claim; the later rename wins, and the set stays whole.
TEST(OutputClaim, TwoWritersOfOneSetEachKeepTheirOwnTemporaries) {
    ScratchDirectory dir;
    const std::string main = dir / "roads.shp";
    const std::string side = dir / "roads.dbf";
    int staged[2], go[2];
    ASSERT_EQ(::pipe(staged), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(staged[0]);
        ::close(go[1]);
        StagedFileSet set;
        const bool written = set.claim({side, main}) &&
                             set.stage(side, std::string_view("child dbf")) &&
                             set.stage(main, std::string_view("child shp"));
        (void)!::write(staged[1], "s", 1);
        char byte;
        (void)!::read(go[0], &byte, 1);  // while the parent claims, writes and renames its own
        std::_Exit(written && set.commit(main) ? 0 : 1);
    }
    ::close(staged[1]);
    ::close(go[0]);
    char byte;
    ASSERT_EQ(::read(staged[0], &byte, 1), 1);
    {
        StagedFileSet set;
        ASSERT_TRUE(set.claim({side, main}));  // sweeps what no writer holds
        ASSERT_TRUE(set.stage(side, std::string_view("parent dbf")));
        ASSERT_TRUE(set.stage(main, std::string_view("parent shp")));
        ASSERT_TRUE(set.commit(main)) << set.error();
    }
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's commit failed";
    EXPECT_EQ(slurp(main), "child shp");
    EXPECT_EQ(slurp(side), "child dbf");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"roads.dbf", "roads.shp"}));
}

// Every lock of the output files fails so (as on a file system without locks) until the end of
// the case; the set's wait is given back then too.
struct LocksFailing {
    explicit LocksFailing(int error) { testing::failOutputLocks(error); }
    ~LocksFailing() {
        testing::failOutputLocks(0);
        testing::setOutputSetWaitLimit(-1);
    }
    LocksFailing(const LocksFailing&) = delete;
    LocksFailing& operator=(const LocksFailing&) = delete;
};

// On a file system without locks every lock fails, with ENOLCK, EOPNOTSUPP or EINVAL: a set of
// files is still staged, kept from the sweep of another writer's claim (its temporaries and a
// scratch beside them, which no sweep can tell from a stopped writer's there), and committed
// whole, leaving no lock file. Only a lock that another writer holds (EWOULDBLOCK) holds the
// commit back: past the wait it fails, saying so, and the old set stands. Every export of a set
// (a Shapefile, a raster and its world file, a model and its material) used to fail on such a
// mount with that false reason; a sweep there used to take a live writer's scratch.
TEST(OutputLocks, WithoutLocksASetIsWrittenWholeAndOnlyAHeldLockHoldsItBack) {
    const struct Case {
        const char* what;
        int lockError;       // every lock fails so; 0: the system's own locks
        bool heldByAnother;  // another writer holds the set's lock past the wait (0 s)
    } cases[] = {
        {"ENOLCK: a network mount without a lock service", ENOLCK, false},
        {"EOPNOTSUPP: a file system whose driver has no locks", EOPNOTSUPP, false},
        {"EINVAL: a file that takes no lock", EINVAL, false},
        {"the system's locks, none held", 0, false},
        {"EWOULDBLOCK: the set's lock held by another writer", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        const std::vector<std::string> paths = {
            dir.write("a.shx", "old"), dir.write("a.dbf", "old"), dir.write("a.shp", "old")};
        const std::string setLock = outputSetLockPath(paths[2]);
        int holder = -1;
        if (c.heldByAnother) {
            holder = ::open(setLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        const LocksFailing failing(c.lockError);
        testing::setOutputSetWaitLimit(0);
        bool committed = false;
        std::string error;
        {
            StagedFileSet set;
            ASSERT_TRUE(set.claim(paths)) << set.error();
            for (const std::string& path : paths) {
                ASSERT_TRUE(set.stage(path, std::string_view("new"))) << set.error();
            }
            std::vector<std::string> temporaries;
            for (const std::string& name : namesIn(dir.path())) {
                if (isOutputTemporaryName(name) && dir / name != setLock) {
                    temporaries.push_back(dir / name);
                }
            }
            ASSERT_EQ(temporaries.size(), 3u);
            const std::string scratch = outputScratchPath(temporaries[0]);
            (void)dir.write(fileName(scratch), "the writer's scratch");
            for (const std::string& temporary : temporaries) {
                EXPECT_EQ(outputTemporaryInUse(temporary), c.lockError == 0) << temporary;
            }
            EXPECT_TRUE(rivalOutputTemporariesIn(dir.path()).empty());  // ours, or none held
            ASSERT_TRUE(OutputClaim(paths).granted());  // another writer's: sweeps what it may
            for (const std::string& kept :
                 {temporaries[0], temporaries[1], temporaries[2], scratch}) {
                EXPECT_TRUE(fs::exists(kept)) << kept;
            }
            committed = set.commit(paths[2]);
            error = set.error();
        }
        if (holder >= 0) {
            fs::remove(setLock);  // as its holder lets go
            ::close(holder);
        }
        EXPECT_EQ(committed, !c.heldByAnother) << error;
        if (c.heldByAnother) {
            EXPECT_EQ(error, "Can't rename file: " + paths[2] +
                                 " (another writer of these files is still putting its own in "
                                 "place)");
        }
        for (const std::string& path : paths) {
            EXPECT_EQ(slurp(path), c.heldByAnother ? "old" : "new") << path;
        }
        // The scratch of a temporary now gone is a leftover: the next claim takes it.
        ASSERT_TRUE(OutputClaim(paths).granted());
        EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.dbf", "a.shp", "a.shx"}));
    }
}

// A file that cannot be made says which and why, as the system says it, and so does the message
// of whoever asked for it (an export, several layers up): a missing folder, a path through a
// file, a folder where the file should go (the guard's refusal, which names its own file).
TEST(OutputFile, AFailureNamesTheFileAndTheSystemsReason) {
    ScratchDirectory dir;
    const std::string file = dir.write("plain.txt", "x");
    fs::create_directory(dir / "folder.ply");
    struct Case {
        std::string path;
        std::string error;    // the file's own
        std::string message;  // "Can't write points: <path>" and its reason
    };
    const std::string missing = dir / "nowhere/points.ply";
    const std::string through = file + "/points.ply";
    const std::string folder = dir / "folder.ply";
    const Case cases[] = {
        {missing, "Can't create file: " + missing + " (No such file or directory)",
         "Can't write points: " + missing + " (No such file or directory)"},
        {through, "Can't create file: " + through + " (Not a directory)",
         "Can't write points: " + through + " (Not a directory)"},
        {folder, "\"" + folder + "\" is a folder, not a regular file",
         "Can't write points: " + folder + " (\"" + folder + "\" is a folder, not a regular file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        clearOutputFailure();
        OutputFile out(c.path);
        EXPECT_FALSE(out.isOpen());
        EXPECT_EQ(out.error(), c.error);
        EXPECT_EQ(lastOutputFailure(), c.error);
        EXPECT_EQ(outputFailureMessage("Can't write points: " + c.path), c.message);
    }
    clearOutputFailure();
    EXPECT_EQ(outputFailureMessage("Can't write points: " + missing),
              "Can't write points: " + missing);
}

// A folder the user may not write into: as this user, or, when the tests run as root (whom modes
// do not stop), as the unprivileged user "nobody" in a child.
TEST(OutputFileDeathTest, AReadOnlyFolderIsRefusedWithThePermissionDenied) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDirectory dir;
    fs::create_directory(dir / "locked");
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    const std::string path = dir / "locked/ortho.tif";
    const auto child = [&path] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            std::_Exit(3);
        }
        clearOutputFailure();
        OutputFile out(path);
        const bool said =
            !out.isOpen() && outputFailureMessage("Can't export orthomosaic: " + path) ==
                                 "Can't export orthomosaic: " + path + " (Permission denied)";
        std::_Exit(said ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_TRUE(namesIn(dir / "locked").empty());
}

TEST(OutputFile, TemporaryNamesAreTheDestinationsWithTwelveHexDigits) {
    struct Case {
        std::string name;
        std::string base;
        bool of;    // a temporary of `base`
        bool some;  // a temporary of some file
    };
    const Case cases[] = {
        {"a.tif.tmp0123456789ab", "a.tif", true, true},
        {"a.tif.tmp0123456789a", "a.tif", false, false},       // eleven digits
        {"a.tif.tmp0123456789abc", "a.tif", false, false},     // thirteen digits
        {"a.tif.tmp0123456789aB", "a.tif", false, false},      // upper case
        {"b.tif.tmp0123456789ab", "a.tif", false, true},       // of another file
        {".tmp0123456789ab", "", false, false},                // of no file
        {"a.tif.tmp0123456789ab.png", "a.tif", false, false},  // renamed by a user
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isOutputTemporaryOf(c.name, c.base), c.of) << c.name;
        EXPECT_EQ(isOutputTemporaryName(c.name), c.some) << c.name;
    }
}

// A writer that alone may replace a file now finds the temporary of that file which another
// process holds, a writer stopped before its rename, and removes it: going on, that writer's
// rename finds nothing to put in place and the file keeps the later writer's bytes. Its own
// temporaries and a stale one (for the sweeps) are no rival's.
TEST(OutputTemporaries, ARivalProcesssTemporaryIsFoundAndGoesBeforeARename) {
    ScratchDirectory dir;
    const std::string target = dir.write("frame.zip", "earlier");
    const std::string otherName = OutputFile(dir / "chunk.zip").release();
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        StagedFile late;
        const bool opened = late.open(target, OutputUse::ProjectData);
        late.stream() << "late";
        const std::string name = (opened ? late.temporaryPath() : std::string()) + "\n";
        (void)!::write(ready[1], name.data(), name.size());
        char byte;
        (void)!::read(go[0], &byte, 1);  // stopped until the parent has written its own
        std::_Exit(late.commit() ? 0 : 3);
    }
    ::close(ready[1]);
    ::close(go[0]);
    std::string theirs;
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') {
        theirs += c;
    }
    ::close(ready[0]);
    ASSERT_TRUE(fs::exists(theirs)) << "the child staged nothing";

    OutputFile ours(target, OutputUse::ProjectData);
    ASSERT_TRUE(ours.isOpen());
    {
        std::ofstream out(ours.temporaryPath(), std::ios::binary);  // output: ours' temporary
        out << "later";
    }
    // Made after every claim of the name, each of which sweeps what no writer holds.
    const std::string stale = OutputFile(target).release();
    const OutputFile heldHere(dir / "doc.xml");  // this process holds it
    EXPECT_EQ(rivalOutputTemporariesIn(dir.path()), std::vector<std::string>{theirs});
    ASSERT_TRUE(removeFile(theirs));
    EXPECT_TRUE(rivalOutputTemporariesIn(dir.path()).empty());
    EXPECT_TRUE(fs::exists(ours.temporaryPath()));
    EXPECT_TRUE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(otherName));
    ASSERT_TRUE(ours.commit());

    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the stopped writer's rename went through";
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "later");
}

}  // namespace output_file_test
}  // namespace orb
