// The save transaction of a project's data folder: staging, commit, replay and sweeping.

#include "project/archive/save_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_staging.h"
#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"
#include "foundation/output_file.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/archive/testing/save_faults.h"

namespace orb {
namespace save_journal_test {

namespace fs = std::filesystem;

// Writes a one-entry archive holding `text`; the outcome of close().
bool writeArchive(const std::string& path, const std::string& text) {
    ZipWriter zip;
    if (!zip.open(path)) {
        return false;
    }
    zip.beginEntry("doc.xml", true) << text;
    return zip.close();
}

// The text of the archive's entry as a reader of this process sees it; "" when unreadable.
std::string readArchive(const std::string& path) {
    ZipReader zip;
    std::string text;
    return zip.open(path) && zip.readEntry("doc.xml", text) ? text : std::string();
}

// The entry text of the archive on disk, read by a fresh reader after all transactions of this
// process on the folder are gone (the owner is dropped first by the callers).
std::string onDisk(const std::string& path) {
    return readArchive(path);
}

// Files whose names hold ".tmp" below the folder: temporaries left behind.
std::vector<std::string> temporaries(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().find(".tmp") != std::string::npos) {
            out.push_back(entry.path().string());
        }
    }
    return out;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::shared_ptr<const void> newOwner() {
    return std::make_shared<int>(0);
}

class SaveJournal : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = dir / "p.files";
        fs::create_directories(folder + "/0");
        ASSERT_TRUE(writeArchive(folder + "/project.zip", "old project"));
        ASSERT_TRUE(writeArchive(folder + "/0/chunk.zip", "old chunk"));
    }
    void TearDown() override { testing::failSaveOperation(0); }

    // Stages new descriptions of both archives under `owner`.
    void stageBoth(const std::shared_ptr<const void>& owner) {
        ASSERT_TRUE(beginProjectSave(owner, folder));
        ASSERT_TRUE(writeArchive(folder + "/0/chunk.zip", "new chunk"));
        ASSERT_TRUE(writeArchive(folder + "/project.zip", "new project"));
    }

    ScratchDirectory dir;
    std::string folder;
};

TEST_F(SaveJournal, StagedArchivesReplaceTheirTargetsOnlyAtCommit) {
    const std::string oldBytes = slurp(folder + "/0/chunk.zip");
    auto owner = newOwner();
    stageBoth(owner);
    // The targets still hold the old bytes; this process reads what it staged.
    EXPECT_EQ(slurp(folder + "/0/chunk.zip"), oldBytes);
    EXPECT_EQ(readArchive(folder + "/0/chunk.zip"), "new chunk");
    EXPECT_EQ(temporaries(folder).size(), 2u);

    ASSERT_TRUE(commitProjectSave(folder));
    EXPECT_NE(slurp(folder + "/0/chunk.zip"), oldBytes);
    owner.reset();
    EXPECT_EQ(onDisk(folder + "/project.zip"), "new project");
    EXPECT_EQ(onDisk(folder + "/0/chunk.zip"), "new chunk");
    EXPECT_TRUE(temporaries(folder).empty());
    EXPECT_FALSE(fs::exists(folder + "/" + kSaveJournalName));
}

TEST_F(SaveJournal, APathTheJournalCannotCarryIsRenamedAtOnce) {
    auto owner = newOwner();
    ASSERT_TRUE(beginProjectSave(owner, folder));
    // Staged, this name would go into a journal whose replay refuses ".." steps.
    ASSERT_TRUE(writeArchive(folder + "/0/../0/chunk.zip", "new chunk"));
    ASSERT_TRUE(writeArchive(folder + "/project.zip", "new project"));
    EXPECT_EQ(temporaries(folder).size(), 1u);
    ASSERT_TRUE(commitProjectSave(folder));
    owner.reset();
    EXPECT_EQ(onDisk(folder + "/0/chunk.zip"), "new chunk");
    EXPECT_EQ(onDisk(folder + "/project.zip"), "new project");
}

TEST_F(SaveJournal, AnOwnerDroppedBeforeCommitLeavesTheOldProject) {
    auto owner = newOwner();
    stageBoth(owner);
    owner.reset();
    EXPECT_EQ(onDisk(folder + "/project.zip"), "old project");
    EXPECT_EQ(onDisk(folder + "/0/chunk.zip"), "old chunk");
    EXPECT_TRUE(temporaries(folder).empty());  // the dead owner's staged files went
}

TEST_F(SaveJournal, AFailedSaveIsCommittedByTheOwnersNextSave) {
    auto owner = newOwner();
    ASSERT_TRUE(beginProjectSave(owner, folder));
    ASSERT_TRUE(writeArchive(folder + "/0/chunk.zip", "new chunk"));
    // The save stops here (a later write failed); the same document saves again.
    ASSERT_TRUE(beginProjectSave(owner, folder));
    ASSERT_TRUE(writeArchive(folder + "/project.zip", "new project"));
    ASSERT_TRUE(commitProjectSave(folder));
    owner.reset();
    EXPECT_EQ(onDisk(folder + "/0/chunk.zip"), "new chunk");
    EXPECT_EQ(onDisk(folder + "/project.zip"), "new project");
}

// A save given up is rolled back: its writers' undo records run, newest first, and the files
// they staged go, so the folder holds the old project and nothing else while the owner lives;
// a file whose writer recorded no undo stays staged (what the writer holds reads it) and the
// owner's next save commits it. A commit drops the records without running them.
TEST_F(SaveJournal, ARolledBackSaveUndoesItsWritersAndLeavesWhatNoneTookBack) {
    struct Case {
        const char* name;
        bool projectUndo;  // whether the writer of project.zip recorded one too
    };
    const Case cases[] = {{"every writer undoes", true}, {"one writer does not", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ran;
        auto owner = newOwner();
        ASSERT_TRUE(beginProjectSave(owner, folder));
        ASSERT_TRUE(writeArchive(folder + "/0/chunk.zip", "new chunk"));
        recordSaveUndo(folder + "/0/chunk.zip", [&] { ran.push_back("chunk"); });
        recordSaveUndo(folder + "/0/chunk.zip", [&] { ran.push_back("chunk again"); });
        ASSERT_TRUE(writeArchive(folder + "/project.zip", "new project"));
        if (c.projectUndo) {
            recordSaveUndo(folder + "/project.zip", [&] { ran.push_back("project"); });
        }
        rollBackProjectSave(folder);
        const std::vector<std::string> expected =
            c.projectUndo ? std::vector<std::string>{"project", "chunk again", "chunk"}
                          : std::vector<std::string>{"chunk again", "chunk"};
        EXPECT_EQ(ran, expected);
        EXPECT_EQ(readArchive(folder + "/0/chunk.zip"), "old chunk");
        EXPECT_EQ(readArchive(folder + "/project.zip"),
                  c.projectUndo ? "old project" : "new project");
        EXPECT_EQ(temporaries(folder).size(), c.projectUndo ? 0u : 1u);
        // Closed when nothing stays staged: another document may save; else the owner commits.
        auto other = newOwner();
        EXPECT_EQ(beginProjectSave(other, folder), c.projectUndo);
        if (c.projectUndo) {
            rollBackProjectSave(folder);
        } else {
            ASSERT_TRUE(beginProjectSave(owner, folder));
            ASSERT_TRUE(commitProjectSave(folder));
            EXPECT_EQ(onDisk(folder + "/project.zip"), "new project");
            EXPECT_EQ(onDisk(folder + "/0/chunk.zip"), "old chunk");
            ASSERT_TRUE(writeArchive(folder + "/project.zip", "old project"));
        }
        EXPECT_TRUE(temporaries(folder).empty());
        EXPECT_EQ(ran, expected) << "nothing runs twice";
    }
    std::vector<std::string> ran;
    auto owner = newOwner();
    stageBoth(owner);
    recordSaveUndo(folder + "/0/chunk.zip", [&] { ran.push_back("chunk"); });
    ASSERT_TRUE(commitProjectSave(folder));
    rollBackProjectSave(folder);  // nothing open any more
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(onDisk(folder + "/0/chunk.zip"), "new chunk");
}

// A save rolled back while a staged file has no undo (a dense cloud's node file, which the cloud
// goes on reading there) stays open for the owner's next save, but keeps nothing of the removals
// the failed save queued: the document still names those folders after the rollback, and the
// next commit would delete them. What the next save queues itself goes after its commit.
TEST_F(SaveJournal, ARollbackThatKeepsAStagedFileKeepsNoQueuedRemoval) {
    const std::string node = folder + "/0/dense_cloud/dense_cloud.oc3";
    fs::create_directories(folder + "/0/dense_cloud");
    writeFile(node, "old node");
    fs::create_directories(folder + "/0/dense_cloud.1");
    fs::create_directories(folder + "/0/model.2");
    writeFile(folder + "/0/dense_cloud.1/kept.txt", "named again after the rollback");
    auto owner = newOwner();
    ASSERT_TRUE(beginProjectSave(owner, folder));
    ASSERT_TRUE(writeArchive(folder + "/0/chunk.zip", "new chunk"));
    recordSaveUndo(folder + "/0/chunk.zip", [] {});
    const std::string temporary = OutputFile(node, OutputUse::ProjectData).release();
    writeFile(temporary, "new node");
    ASSERT_TRUE(stageFileReplacement(node, temporary));  // no undo: the cloud reads it there
    ASSERT_TRUE(deferFolderRemoval(folder + "/0/dense_cloud.1"));
    rollBackProjectSave(folder);
    EXPECT_EQ(stagedFileSource(node), temporary) << "stays staged for the next save";
    EXPECT_TRUE(fs::exists(folder + "/0/dense_cloud.1/kept.txt"));

    ASSERT_TRUE(beginProjectSave(owner, folder));
    ASSERT_TRUE(deferFolderRemoval(folder + "/0/model.2"));
    ASSERT_TRUE(commitProjectSave(folder));
    EXPECT_EQ(slurp(node), "new node");
    EXPECT_EQ(slurp(folder + "/0/dense_cloud.1/kept.txt"), "named again after the rollback");
    EXPECT_FALSE(fs::exists(folder + "/0/model.2"));
    EXPECT_EQ(onDisk(folder + "/0/chunk.zip"), "old chunk");
    EXPECT_TRUE(temporaries(folder).empty());
}

TEST_F(SaveJournal, AnotherDocumentCannotSaveOverAStagedFailedSave) {
    auto first = newOwner();
    stageBoth(first);
    auto second = newOwner();
    EXPECT_FALSE(beginProjectSave(second, folder));
    first.reset();  // its save is given up: the folder is free again
    EXPECT_TRUE(beginProjectSave(second, folder));
    EXPECT_TRUE(commitProjectSave(folder));
}

TEST_F(SaveJournal, EveryFailingStepOfACommitLeavesOldOrNew) {
    // Steps of the commit of two staged archives: 1 journal, 2 and 3 renames, 4 journal removal.
    for (std::uint64_t step = 1; step <= 4; ++step) {
        SCOPED_TRACE("failing commit step " + std::to_string(step));
        ASSERT_TRUE(writeArchive(folder + "/project.zip", "old project"));
        ASSERT_TRUE(writeArchive(folder + "/0/chunk.zip", "old chunk"));
        auto owner = newOwner();
        stageBoth(owner);
        testing::failSaveOperation(step);
        const bool committed = commitProjectSave(folder);
        testing::failSaveOperation(0);
        owner.reset();
        ASSERT_TRUE(recoverProjectSave(folder));  // what opening the project does first
        const std::string project = onDisk(folder + "/project.zip");
        const std::string chunk = onDisk(folder + "/0/chunk.zip");
        const bool isNew = project == "new project" && chunk == "new chunk";
        const bool isOld = project == "old project" && chunk == "old chunk";
        EXPECT_TRUE(isNew || isOld) << project << " / " << chunk;
        EXPECT_EQ(isNew, step >= 2) << "the journal is the moment of commit";
        EXPECT_EQ(committed, step == 4) << "a commit whose journal stays reports success";
        EXPECT_FALSE(fs::exists(folder + "/" + kSaveJournalName));
        ASSERT_TRUE(beginProjectSave(newOwner(), folder));  // sweeps the journal's leftovers
        EXPECT_TRUE(temporaries(folder).empty());
    }
}

TEST_F(SaveJournal, TheNextSaveSweepsTemporariesAKilledSaveLeft) {
    // Named as the writers name them, in the data folder and below; and files that only look so.
    const std::vector<std::string> stale = {
        OutputFile(folder + "/0/chunk.zip", OutputUse::ProjectData).release(),
        OutputFile(folder + "/project.zip", OutputUse::ProjectData).release(),
        OutputFile(folder + "/save.journal", OutputUse::ProjectData).release()};
    for (const auto& path : stale) {
        ASSERT_FALSE(path.empty());
    }
    const std::vector<std::string> kept = {"p.files/0/notes.txt", "p.files/0/chunk.zip.tmpXYZ",
                                           "p.files/0/x.tmp0123456789abc"};
    for (const auto& name : kept) {
        dir.write(name, "user's");
    }
    auto owner = newOwner();
    ASSERT_TRUE(beginProjectSave(owner, folder));
    for (const auto& path : stale) {
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    for (const auto& name : kept) {
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    }
    EXPECT_EQ(readArchive(folder + "/0/chunk.zip"), "old chunk");
}

// What a save staged holds no lock (its writer handed it over to the save), so only the open
// saves of this process tell a sweep here to spare it: a sweep of the data folder (as an open of
// the project does) or of each staged file's own name (as another writer's claim of it does),
// made while the save is open, leaves every staged file, and the commit puts each in place.
TEST_F(SaveJournal, SweepsOfThisProcessSpareAnOpenSavesStagedFiles) {
    const std::string node = folder + "/0/node.bin";
    writeFile(node, "old node");
    const std::vector<std::string> targets = {folder + "/project.zip", folder + "/0/chunk.zip",
                                              node};
    const std::vector<std::pair<const char*, std::function<void()>>> sweeps = {
        {"the data folder's", [&] { removeStaleTemporariesIn(folder); }},
        {"each target's",
         [&] {
             for (const std::string& target : targets) {
                 removeStaleTemporaries(target);
             }
         }},
    };
    for (const auto& [name, sweep] : sweeps) {
        SCOPED_TRACE(name);
        const std::string text = std::string("after ") + name;
        auto owner = newOwner();
        ASSERT_TRUE(beginProjectSave(owner, folder));
        ASSERT_TRUE(writeArchive(targets[0], text));
        ASSERT_TRUE(writeArchive(targets[1], text));
        const std::string component = OutputFile(node, OutputUse::ProjectData).release();
        writeFile(component, text);
        ASSERT_TRUE(stageFileReplacement(node, component));
        const std::vector<std::string> found = temporaries(folder);
        const std::set<std::string> staged(found.begin(), found.end());
        ASSERT_EQ(staged.size(), 3u);
        for (const std::string& path : staged) {
            ASSERT_FALSE(outputTemporaryInUse(path)) << path;  // the registry alone keeps it
        }
        sweep();
        const std::vector<std::string> left = temporaries(folder);
        EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), staged);
        EXPECT_TRUE(commitProjectSave(folder));
        owner.reset();
        EXPECT_EQ(onDisk(targets[0]), text);
        EXPECT_EQ(onDisk(targets[1]), text);
        EXPECT_EQ(slurp(node), text);
        EXPECT_TRUE(temporaries(folder).empty());
    }
}

TEST_F(SaveJournal, FoldersMadeObsoleteGoOnlyAfterTheCommit) {
    fs::create_directories(folder + "/7/0");
    auto owner = newOwner();
    ASSERT_TRUE(beginProjectSave(owner, folder));
    ASSERT_TRUE(deferFolderRemoval(folder + "/7"));
    EXPECT_TRUE(fs::exists(folder + "/7/0"));
    ASSERT_TRUE(commitProjectSave(folder));
    EXPECT_FALSE(fs::exists(folder + "/7"));
    EXPECT_FALSE(deferFolderRemoval(folder + "/0")) << "no save open: the caller deletes now";
}

// FNV-1a 64 as the journal's end line carries it, to forge journals that pass the checksum.
std::string journalOf(const std::string& body) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : body) {
        h = (h ^ c) * 1099511628211ull;
    }
    std::ostringstream out;
    out << body << "end\t" << std::hex << h << "\n";
    return out.str();
}

TEST_F(SaveJournal, JournalsThatAreTornDamagedOrLeadOutsideAreIgnored) {
    const std::string header = "orbisculp-save-journal 1\n";
    const std::string good = "rename\t0/chunk.zip.tmp0123456789ab\t0/chunk.zip\n";
    struct Case {
        const char* name;
        std::string journal;
        bool replayed;
    };
    const std::vector<Case> cases = {
        {"complete", journalOf(header + good), true},
        {"torn before its end line", header + good, false},
        {"wrong checksum", header + good + "end\t0123\n", false},
        {"another header", journalOf("orbisculp-save-journal 2\n" + good), false},
        {"climbing out", journalOf(header + "rename\t../x.zip.tmp0123456789ab\t../x.zip\n"), false},
        {"absolute", journalOf(header + "rename\t/tmp/x.tmp0123456789ab\t/tmp/x\n"), false},
        {"not its temporary", journalOf(header + "rename\tproject.zip\t0/chunk.zip\n"), false},
        {"dot step", journalOf(header + "rename\t./0/chunk.zip.tmp0123456789ab\t./0/chunk.zip\n"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeArchive(folder + "/0/chunk.zip", "old chunk"));
        const std::string temporary = folder + "/0/chunk.zip.tmp0123456789ab";
        fs::copy_file(folder + "/project.zip", temporary, fs::copy_options::overwrite_existing);
        dir.write("p.files/save.journal", c.journal);
        testing::LogCapture log;
        ASSERT_TRUE(recoverProjectSave(folder));
        EXPECT_EQ(log.err().find("Save journal " + folder + "/save.journal ignored and removed"),
                  c.replayed ? std::string::npos : 0u)
            << log.err();
        EXPECT_EQ(onDisk(folder + "/0/chunk.zip"), c.replayed ? "old project" : "old chunk");
        EXPECT_EQ(onDisk(folder + "/project.zip"), "old project");
        EXPECT_FALSE(fs::exists(folder + "/" + kSaveJournalName));
        fs::remove(temporary);
    }
}

// A complete journal whose temporary is a link or a folder, or whose target is a folder, is
// no save's: it is dropped whole (the first, good entry is not renamed either), the error log
// names the journal and what was refused, and the folder opens and saves as before.
TEST_F(SaveJournal, AJournalNamingALinkOrAFolderIsDroppedWholeAndSaysWhy) {
    const std::string header = "orbisculp-save-journal 1\n";
    const std::string first = "rename\t0/chunk.zip.tmp0123456789ab\t0/chunk.zip\n";
    const std::string second = "rename\tproject.zip.tmpba9876543210\tproject.zip\n";
    const std::string otherTarget = "rename\tdir.zip.tmpba9876543210\tdir.zip\n";
    struct Case {
        const char* name;
        std::string journal;
        std::function<void()> make;  // puts the hostile file in place
        std::string said;            // in the error log; "" when the journal is replayed
    };
    const std::string linkTarget = dir / "elsewhere.zip";
    ASSERT_TRUE(writeArchive(linkTarget, "outside"));
    const std::string temporary2 = folder + "/project.zip.tmpba9876543210";
    const std::vector<Case> cases = {
        {"regular temporaries", journalOf(header + first + second),
         [&] { fs::copy_file(folder + "/project.zip", temporary2); }, ""},
        {"a link as temporary", journalOf(header + first + second),
         [&] { fs::create_symlink(linkTarget, temporary2); },
         "the temporary project.zip.tmpba9876543210 it names is a link"},
        {"a link to a folder as temporary", journalOf(header + first + second),
         [&] { fs::create_directory_symlink(folder + "/0", temporary2); },
         "the temporary project.zip.tmpba9876543210 it names is a link"},
        {"a folder as temporary", journalOf(header + first + second),
         [&] { fs::create_directory(temporary2); },
         "the temporary project.zip.tmpba9876543210 it names is a folder"},
        {"a folder as target", journalOf(header + first + otherTarget),
         [&] {
             fs::create_directory(folder + "/dir.zip");
             writeFile(folder + "/dir.zip.tmpba9876543210", "x");
         },
         "the archive dir.zip it names is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeArchive(folder + "/0/chunk.zip", "old chunk"));
        ASSERT_TRUE(writeArchive(folder + "/project.zip", "old project"));
        const std::string temporary1 = folder + "/0/chunk.zip.tmp0123456789ab";
        ASSERT_TRUE(writeArchive(temporary1, "new chunk"));
        c.make();
        dir.write("p.files/save.journal", c.journal);
        testing::LogCapture log;
        ASSERT_TRUE(recoverProjectSave(folder));
        const bool replayed = c.said.empty();
        EXPECT_EQ(onDisk(folder + "/0/chunk.zip"), replayed ? "new chunk" : "old chunk");
        EXPECT_EQ(onDisk(folder + "/project.zip"), "old project");
        EXPECT_FALSE(fs::exists(folder + "/" + kSaveJournalName));
        if (replayed) {
            EXPECT_EQ(log.err(), "");
        } else {
            EXPECT_NE(log.err().find("Save journal " + folder + "/save.journal ignored"),
                      std::string::npos)
                << log.err();
            EXPECT_NE(log.err().find(c.said), std::string::npos) << log.err();
        }
        EXPECT_EQ(onDisk(linkTarget), "outside");
        // The folder saves again.
        auto owner = newOwner();
        stageBoth(owner);
        EXPECT_TRUE(commitProjectSave(folder));
        owner.reset();
        EXPECT_EQ(onDisk(folder + "/0/chunk.zip"), "new chunk");
        EXPECT_EQ(onDisk(folder + "/project.zip"), "new project");
        for (const char* left : {"/0/chunk.zip.tmp0123456789ab", "/project.zip.tmpba9876543210",
                                 "/dir.zip", "/dir.zip.tmpba9876543210"}) {
            fs::remove_all(folder + left);
        }
    }
}

// The commit renames its journal to "save.journal": a folder of that name is refused when the
// save begins, saying why, and nothing is staged; a link of that name is replaced as a file is.
TEST_F(SaveJournal, AFolderWhereTheJournalGoesIsRefusedWithItsReason) {
    const std::string journal = folder + "/" + kSaveJournalName;
    fs::create_directory(journal);
    {
        testing::LogCapture log;
        auto owner = newOwner();
        EXPECT_FALSE(beginProjectSave(owner, folder));
        EXPECT_NE(log.err().find("Can't save project: " + journal + " is a folder"),
                  std::string::npos)
            << log.err();
        ASSERT_TRUE(writeArchive(folder + "/0/chunk.zip", "new chunk"));  // renamed at once
        EXPECT_TRUE(temporaries(folder).empty());
    }
    fs::remove(journal);
    const std::string outside = dir / "outside.txt";
    writeFile(outside, "kept");
    fs::create_symlink(outside, journal);
    auto owner = newOwner();
    stageBoth(owner);
    EXPECT_TRUE(commitProjectSave(folder));
    owner.reset();
    EXPECT_EQ(onDisk(folder + "/project.zip"), "new project");
    EXPECT_FALSE(fs::exists(fs::symlink_status(journal)));
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

TEST_F(SaveJournal, ReplayingADoneJournalAgainChangesNothing) {
    auto owner = newOwner();
    stageBoth(owner);
    testing::failSaveOperation(4);  // the journal stays after every rename was done
    ASSERT_TRUE(commitProjectSave(folder));
    testing::failSaveOperation(0);
    ASSERT_TRUE(fs::exists(folder + "/" + kSaveJournalName));
    owner.reset();
    ASSERT_TRUE(writeArchive(folder + "/0/chunk.zip", "edited later"));
    ASSERT_TRUE(recoverProjectSave(folder));
    EXPECT_EQ(onDisk(folder + "/0/chunk.zip"), "edited later");
    EXPECT_FALSE(fs::exists(folder + "/" + kSaveJournalName));
}

// A file a component keeps beside its archive is staged, read and committed as archives are, and
// a component whose save failed can take its staged file back.
TEST_F(SaveJournal, AComponentFileIsStagedWithTheArchivesOrTakenBack) {
    const std::string node = folder + "/0/node.bin";
    writeFile(node, "old node");
    const auto stage = [&](const std::string& text) {
        const std::string temporary = OutputFile(node, OutputUse::ProjectData).release();
        writeFile(temporary, text);
        return temporary;
    };
    auto owner = newOwner();
    ASSERT_TRUE(beginProjectSave(owner, folder));
    const std::string taken = stage("taken back");
    ASSERT_TRUE(stageFileReplacement(node, taken));
    EXPECT_EQ(stagedFileSource(node), taken);
    EXPECT_FALSE(withdrawFileReplacement(node, taken + "x"));  // not the staged file
    ASSERT_TRUE(withdrawFileReplacement(node, taken));
    EXPECT_EQ(stagedFileSource(node), node);
    EXPECT_EQ(slurp(taken), "taken back");  // the caller's again
    ASSERT_TRUE(removeFile(taken));

    const std::string kept = stage("new node");
    ASSERT_TRUE(stageFileReplacement(node, kept));
    EXPECT_EQ(slurp(node), "old node");
    ASSERT_TRUE(commitProjectSave(folder));
    EXPECT_EQ(slurp(node), "new node");
    EXPECT_FALSE(withdrawFileReplacement(node, kept));  // no transaction any more
    EXPECT_FALSE(stageFileReplacement(node, kept));
    EXPECT_TRUE(temporaries(folder).empty());
}

TEST(SaveTemporaries, StaleTemporariesOfATargetAreRemovedAndNothingElse) {
    ScratchDirectory dir;
    struct Case {
        const char* name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"site.orz.tmp0123456789ab", true},   {"site.orz.tmp00000000000f", true},
        {"site.orz.tmp0123456789AB", false},  {"site.orz.tmp0123456789a", false},
        {"site.orz.tmp0123456789abc", false}, {"other.orz.tmp0123456789ab", false},
        {"site.orz.tmpzz23456789ab", false},  {"site.orz", false},
    };
    for (const Case& c : cases) {
        dir.write(c.name, "x");
    }
    const std::vector<std::string> before = temporaries(dir.path());
    ZipWriter open;  // a save of the same target in progress keeps its temporary
    ASSERT_TRUE(open.open(dir / "site.orz"));
    removeStaleTemporaries(dir / "site.orz");
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    }
    EXPECT_EQ(temporaries(dir.path()).size(), before.size() - 2 + 1);  // the writer's own stays
    open.beginEntry("doc.xml", true) << "text";
    EXPECT_TRUE(open.close());
    EXPECT_EQ(readArchive(dir / "site.orz"), "text");
}

}  // namespace save_journal_test

}  // namespace orb
