// A dense cloud saved with its project: its node file takes part in the project's save
// transaction, so a save stopped at any moment (a failing write or rename, a killed process)
// leaves the project's last saved cloud or the new one whole, never the archive of one with the
// node file of the other.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "document/components/component_registry.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/zip/zip_staging.h"
#include "foundation/file_utils.h"
#include "foundation/testing/file_edits.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/archive/project_xml_storage.h"
#include "project/archive/save_journal.h"
#include "project/archive/testing/save_faults.h"
#include "project/loading/project_file.h"
#include "project/loading/workspace.h"

namespace orb {
namespace dense_cloud_save_test {

namespace fs = std::filesystem;

using testing::loadedCloud;
using testing::readAllNodes;
using testing::sameNodes;

const ProgressCallback kQuiet;

// Every point byte of every node with its cube, and the counters: what a cloud holds.
std::string cloudDigest(const std::shared_ptr<DenseCloud>& cloud) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over cubes and point bytes
    const auto mix = [&](const void* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            hash = (hash ^ static_cast<const unsigned char*>(bytes)[i]) * 1099511628211ull;
        }
    };
    for (const auto& node : readAllNodes(cloud)) {
        mix(node.cursor.minimum, sizeof(node.cursor.minimum));
        mix(node.points.data(), node.points.size() * sizeof(DenseTree::Point));
    }
    std::ostringstream out;
    out << "total " << cloud->totalCount() << " valid " << cloud->pointCount() << " classes";
    for (int c = 0; c < 8; ++c) {
        out << " " << cloud->classCounts()[std::size_t(c)];
    }
    out << " points " << std::hex << hash;
    return out.str();
}

// Files whose names hold ".tmp" below the folder: temporaries a save left behind.
std::size_t temporariesIn(const std::string& folder) {
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        n += entry.path().filename().string().find(".tmp") != std::string::npos;
    }
    return n;
}

std::shared_ptr<DenseCloud> builtCloud(const DensePoints& points) {
    auto cloud = testing::cloudWith(testing::pointsTile(points));
    cloud->updateStatistics(kQuiet);
    return cloud;
}

// The node file of a stored cloud is staged like the archive beside it: the project's files keep
// the last saved cloud until the commit, while this process reads the saved one.
class StagedNodeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        archive = folder() + "/0/0/dense_cloud/dense_cloud.zip";
        fs::create_directories(directoryName(archive));
        ASSERT_TRUE(builtCloud(testing::samplePoints(20000, 4, 0.004, 5))->save(archive));
        oldBytes = slurp(nodeFile());
        oldDigest = cloudDigest(loadedCloud(archive));
    }
    void TearDown() override { testing::failSaveOperation(0); }

    std::string folder() const { return dir / "p.files"; }
    std::string nodeFile() const { return directoryName(archive) + "/dense_cloud.oc3"; }

    ScratchDirectory dir;
    std::string archive;
    std::string oldBytes;
    std::string oldDigest;
};

TEST_F(StagedNodeFile, ReplacesTheOldFileOnlyAtTheCommit) {
    const auto cloud = loadedCloud(archive);
    cloud->assignClass({}, 9, kQuiet);
    const std::string edited = cloudDigest(cloud);
    auto owner = std::make_shared<int>(0);
    ASSERT_TRUE(beginProjectSave(owner, folder()));
    ASSERT_TRUE(cloud->save(archive));
    EXPECT_FALSE(cloud->isModified());
    EXPECT_EQ(slurp(nodeFile()), oldBytes);
    EXPECT_EQ(cloudDigest(cloud), edited);
    EXPECT_EQ(cloudDigest(loadedCloud(archive)), edited);  // this process reads what it staged

    // Edits after the staged save start from the staged file, and the next save supersedes it.
    cloud->removePoints({9}, kQuiet);
    const std::string twice = cloudDigest(cloud);
    ASSERT_TRUE(cloud->save(archive));
    EXPECT_EQ(slurp(nodeFile()), oldBytes);
    EXPECT_EQ(temporariesIn(folder()), 2u);  // one staged archive, one staged node file

    ASSERT_TRUE(commitProjectSave(folder()));
    EXPECT_NE(slurp(nodeFile()), oldBytes);
    owner.reset();
    EXPECT_EQ(cloudDigest(loadedCloud(archive)), twice);
    EXPECT_EQ(cloudDigest(cloud), twice);
    EXPECT_EQ(temporariesIn(folder()), 0u);
}

TEST_F(StagedNodeFile, AnOwnerGoneBeforeTheCommitLeavesTheLastSavedCloud) {
    auto owner = std::make_shared<int>(0);
    {
        const auto cloud = loadedCloud(archive);
        cloud->assignClass({}, 9, kQuiet);
        ASSERT_TRUE(beginProjectSave(owner, folder()));
        ASSERT_TRUE(cloud->save(archive));
    }
    owner.reset();
    ASSERT_TRUE(recoverProjectSave(folder()));  // drops what the gone owner staged
    EXPECT_EQ(slurp(nodeFile()), oldBytes);
    EXPECT_EQ(cloudDigest(loadedCloud(archive)), oldDigest);
    EXPECT_EQ(temporariesIn(folder()), 0u);
}

// A save whose archive fails after the node file was staged takes the node file back: nothing of
// it stays staged, the edits wait in the working copy, and the next save completes it.
TEST_F(StagedNodeFile, AFailedArchiveTakesTheStagedNodeFileBack) {
    const auto cloud = loadedCloud(archive);
    cloud->assignClass({}, 9, kQuiet);
    const std::string edited = cloudDigest(cloud);
    auto owner = std::make_shared<int>(0);
    ASSERT_TRUE(beginProjectSave(owner, folder()));
    testing::failSaveOperation(3);  // archive opened, node file staged, archive not completed
    EXPECT_FALSE(cloud->save(archive));
    testing::failSaveOperation(0);
    EXPECT_TRUE(cloud->isModified());
    EXPECT_FALSE(cloud->firstTile()->workingPath.empty());
    EXPECT_EQ(cloudDigest(cloud), edited);
    EXPECT_EQ(cloudDigest(loadedCloud(archive)), oldDigest);  // nothing staged
    EXPECT_EQ(stagedFileSource(nodeFile()), nodeFile());
    EXPECT_EQ(temporariesIn(folder()), 1u);  // the working copy alone
    ASSERT_TRUE(cloud->save(archive));
    ASSERT_TRUE(commitProjectSave(folder()));
    owner.reset();
    EXPECT_EQ(cloudDigest(loadedCloud(archive)), edited);
}

// The working copy of edits is a temporary of the node file: the project's save spares the one
// a live cloud holds and sweeps the one a stopped process left behind (it would take the size of
// the node file for good).
TEST_F(StagedNodeFile, TheSaveSweepsAWorkingCopyLeftBehindAndSparesALiveOne) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto cloud = loadedCloud(archive);
        cloud->assignClass({}, 9, kQuiet);
        ::_exit(cloud->firstTile()->workingPath.empty() ? 1 : 0);  // stops, keeping everything
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(temporariesIn(folder()), 1u);

    const auto cloud = loadedCloud(archive);
    cloud->assignClass({}, 8, kQuiet);
    const std::string working = cloud->firstTile()->workingPath;
    const std::string edited = cloudDigest(cloud);
    auto owner = std::make_shared<int>(0);
    ASSERT_TRUE(beginProjectSave(owner, folder()));
    EXPECT_EQ(temporariesIn(folder()), 1u);
    EXPECT_TRUE(fs::exists(working));
    ASSERT_TRUE(cloud->save(archive));
    ASSERT_TRUE(commitProjectSave(folder()));
    owner.reset();
    EXPECT_EQ(temporariesIn(folder()), 0u);
    EXPECT_EQ(cloudDigest(loadedCloud(archive)), edited);
}

// A project of two chunks, each with a dense cloud in its frame, saved and then changed: chunk 0's
// stored cloud is edited (its node file is replaced in place by the save) and chunk 1 gets a newly
// built cloud (a node file written whole, in a folder of its own).
class ProjectSave : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        registerDenseCloudComponent();
        installProjectXmlStorage();
    }

    void TearDown() override { testing::failSaveOperation(0); }

    // The pristine project with clouds of `stored` points; `built` points for the new cloud.
    void makeProject(std::size_t stored, std::size_t built) {
        fresh = testing::samplePoints(built, 8, 0.004, 77);
        auto w = std::make_shared<Workspace>();
        for (std::int32_t key : {0, 1}) {
            auto chunk = Chunk::create();
            chunk->addFrame();
            chunk->frameAt(0)->setDenseCloud(
                builtCloud(testing::samplePoints(stored, 4, 0.004, unsigned(key + 1))));
            ASSERT_TRUE(w->insertChunkWithKey(key, chunk));
        }
        fs::create_directories(dir / "pristine");
        ASSERT_NE(w->saveAll(pristine(), kQuiet), nullptr);
        oldDigest = digestOf(pristine());
        ASSERT_EQ(oldDigest.find("unreadable"), std::string::npos) << oldDigest;
    }

    void edit(Workspace& w) const {
        const auto stored = w.chunkByKey(0)->frameAt(0)->denseCloud();
        stored->assignClass({1}, 6, kQuiet);
        stored->removePoints({2}, kQuiet);
        w.chunkByKey(1)->frameAt(0)->setDenseCloud(builtCloud(fresh));
    }

    // Each chunk's cloud as the project on disk loads; "unreadable: ..." when it does not.
    static std::string digestOf(const std::string& project) {
        std::ostringstream out;
        try {
            auto w = std::make_shared<Workspace>();
            if (!w->openProject(project)) {
                return "unreadable: project file";
            }
            for (const auto& chunk : w->chunks()) {
                const auto cloud = chunk->frameAt(0)->denseCloud();
                out << chunk->key() << ": " << (cloud ? cloudDigest(cloud) : "none") << "\n";
            }
        } catch (const std::exception& e) {
            return std::string("unreadable: ") + e.what();
        }
        return out.str();
    }

    std::string pristine() const { return dir / "pristine/site.orx"; }
    std::string work() const { return dir / "work/site.orx"; }

    void copyPristine() const {
        fs::remove_all(dir / "work");
        fs::copy(dir / "pristine", dir / "work", fs::copy_options::recursive);
    }

    // Opens the work copy, edits it and saves it with the `n`th file operation failing (0: none),
    // then, when `again`, saves once more. The document is dropped before the outcome is read,
    // as when the process ends. `counted`: the operations the first save counted.
    bool interruptedSave(std::uint64_t n, bool again, std::uint64_t& counted) {
        copyPristine();
        auto w = std::make_shared<Workspace>();
        EXPECT_TRUE(w->openProject(work()));
        edit(*w);
        testing::failSaveOperation(n);
        const auto start = std::chrono::steady_clock::now();
        bool saved = w->saveData(kQuiet);
        saveTime = std::chrono::steady_clock::now() - start;
        counted = testing::saveOperationsCounted();
        testing::failSaveOperation(0);
        if (again) {
            saved = w->saveData(kQuiet);
        }
        return saved;
    }

    std::string newDigest() {
        std::uint64_t counted = 0;
        EXPECT_TRUE(interruptedSave(0, false, counted));
        const std::string digest = digestOf(work());
        EXPECT_NE(digest, oldDigest);
        EXPECT_EQ(digest.find("unreadable"), std::string::npos) << digest;
        return digest;
    }

    ScratchDirectory dir;
    DensePoints fresh;
    std::string oldDigest;
    std::chrono::steady_clock::duration saveTime{};
};

// A save relies on a clean cloud's node file as it stands: cut short or removed by another
// program while the project is open, the save reports failure naming it, where it reported
// success and left a project whose cloud could not be read. Intact, the save succeeds.
TEST_F(ProjectSave, FailsWhenANodeFileItReliesOnWasCutShortOrRemoved) {
    makeProject(3000, 10);
    struct Case {
        const char* what;
        bool cut, removed;
    };
    const Case cases[] = {
        {"intact", false, false}, {"cut short", true, false}, {"removed", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        copyPristine();
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(work()));
        const auto cloud = w->chunkByKey(0)->frameAt(0)->denseCloud();
        ASSERT_NE(cloud, nullptr);
        ASSERT_FALSE(cloud->tiles().empty());
        const std::string node = cloud->tiles().front()->path;
        if (c.cut) {
            fs::resize_file(node, fs::file_size(node) - 40);
        }
        if (c.removed) {
            fs::remove(node);
        }
        w->chunkByKey(0)->setLabel("edited");
        testing::LogCapture log;
        EXPECT_EQ(w->saveData(kQuiet), !c.cut && !c.removed);
        if (c.cut || c.removed) {
            EXPECT_NE(log.err().find("Can't save project: " + node + ": "), std::string::npos)
                << log.err();
        }
    }
}

// A save refused because a node file it relies on is gone or cut short changes no file (the
// chunk's new label is not committed, nothing is left staged), says what is lost and the ways
// out, and so does a save under a new name (nothing of the new project is made); each way out
// it names then lets the save through: the cloud removed from the chunk, or the file put back.
TEST_F(ProjectSave, ARefusedSaveChangesNoFileAndEachWayOutItNamesWorks) {
    makeProject(3000, 10);
    struct Case {
        const char* what;
        bool cut;      // else removed
        bool putBack;  // the way out taken: the file put back, else the cloud removed
        const char* why;
    };
    const Case cases[] = {
        {"removed, then the cloud removed", false, false,
         "it is missing (another program removed it)"},
        {"cut short, then put back", true, true, "it no longer ends in its index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        copyPristine();
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(work()));
        const auto chunk = w->chunkByKey(0);
        const auto cloud = chunk->frameAt(0)->denseCloud();
        ASSERT_NE(cloud, nullptr);
        const std::string node = cloud->tiles().front()->path;
        const std::string kept = slurp(node);
        if (c.cut) {
            fs::resize_file(node, fs::file_size(node) - 40);
        } else {
            fs::remove(node);
        }
        chunk->setLabel("edited");
        const auto before = testing::filesUnder(dir / "work");
        const std::string said = "Can't save project: " + node + ": " + c.why;
        const std::string wayOut =
            "; put the file back, or remove the dense cloud of chunk \"edited\", then save again";
        {
            const SaveFailures failures;
            EXPECT_FALSE(w->saveData(kQuiet));
            EXPECT_EQ(failures.message().rfind(said, 0), 0u) << failures.message();
            EXPECT_NE(failures.message().find(wayOut), std::string::npos) << failures.message();
        }
        EXPECT_EQ(testing::filesUnder(dir / "work"), before);
        fs::create_directories(dir / "elsewhere");  // a new folder, as a user picks one
        {
            const SaveFailures failures;
            EXPECT_EQ(w->saveAll(dir / "elsewhere/copy.orx", kQuiet), nullptr);
            EXPECT_EQ(failures.message().rfind(said, 0), 0u) << failures.message();
            EXPECT_NE(failures.message().find(wayOut), std::string::npos) << failures.message();
        }
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
        EXPECT_EQ(testing::filesUnder(dir / "work"), before);
        if (c.putBack) {
            dir.write(fs::relative(node, dir.path()).string(), kept);
        } else {
            chunk->frameAt(0)->removeDenseCloud();
        }
        ASSERT_TRUE(w->saveData(kQuiet));
        w.reset();
        const std::string rest = oldDigest.substr(oldDigest.find('\n') + 1);  // chunk 1's
        EXPECT_EQ(digestOf(work()), c.putBack ? oldDigest : "0: none\n" + rest);
        auto reopened = std::make_shared<Workspace>();
        ASSERT_TRUE(reopened->openProject(work()));
        EXPECT_EQ(reopened->chunkByKey(0)->label(), "edited");
    }
}

TEST_F(ProjectSave, EachFailingWriteOrRenameLeavesTheOldOrTheNewClouds) {
    makeProject(6000, 9000);
    const std::string expectedNew = newDigest();
    int oldOutcomes = 0;
    std::uint64_t n = 1;
    for (;; ++n) {
        SCOPED_TRACE("file operation " + std::to_string(n) + " fails");
        std::uint64_t counted = 0;
        const bool saved = interruptedSave(n, false, counted);
        const std::string digest = digestOf(work());
        EXPECT_TRUE(digest == oldDigest || digest == expectedNew) << digest;
        if (saved) {
            EXPECT_EQ(digest, expectedNew) << "a save reported done must have written the new";
        }
        oldOutcomes += digest == oldDigest;
        // The same document saving again after the failure writes the new clouds.
        EXPECT_TRUE(interruptedSave(n, true, counted));
        EXPECT_EQ(digestOf(work()), expectedNew);
        if (counted < n) {
            break;  // every operation of the save was tried
        }
        ASSERT_LT(n, 200u);
    }
    // Archives of the project, chunks, frames and clouds, the two node files, the commit.
    EXPECT_GT(n, 14u);
    EXPECT_GT(oldOutcomes, 10);
}

TEST_F(ProjectSave, AKilledSaveLeavesTheOldOrTheNewClouds) {
    makeProject(100000, 400000);
    const std::string expectedNew = newDigest();
    // The kill moments are drawn from the save's measured length; on a busy machine a child may
    // save faster than the measurement said, so each trial that ended with the new clouds halves
    // the window, and the trials go on (within a cap) until a kill left the old clouds.
    long window = long(std::chrono::duration_cast<std::chrono::microseconds>(saveTime).count());
    std::mt19937 random(20261217);
    constexpr int kTrials = 7;
    constexpr int kMaxTrials = 40;
    int killed = 0;
    int oldOutcomes = 0;
    for (int trial = 0; trial < kMaxTrials && (trial < kTrials || killed == 0 || oldOutcomes == 0);
         ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        copyPristine();
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            auto w = std::make_shared<Workspace>();
            const bool opened = w->openProject(work());
            edit(*w);
            (void)!::write(ready[1], "x", 1);
            ::_exit(opened && w->saveData(kQuiet) ? 0 : 1);
        }
        ::close(ready[1]);
        char byte = 0;
        (void)!::read(ready[0], &byte, 1);  // the child is about to save
        ::close(ready[0]);
        if (trial != 0) {  // the first child saves to the end: the forked save must work
            std::uniform_int_distribution<long> moment(0,
                                                       std::max<long>(window + window / 4, 1000));
            ::usleep(useconds_t(moment(random)));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (trial == 0) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        killed += WIFSIGNALED(status);
        const std::string digest = digestOf(work());
        EXPECT_TRUE(digest == oldDigest || digest == expectedNew) << digest;
        oldOutcomes += digest == oldDigest;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            EXPECT_EQ(digest, expectedNew);
        }
        if (trial != 0 && digest == expectedNew) {
            window /= 2;
        }
    }
    EXPECT_GT(killed, 0);
    EXPECT_GT(oldOutcomes, 0);
}

}  // namespace dense_cloud_save_test
}  // namespace orb
