// A save of an XML project stopped at any moment (a failing write, a killed process) leaves a
// project that opens as exactly the old one or exactly the new one.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "document/components/component_registry.h"
#include "document/components/masks.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/components/testing/mask_fixtures.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/testing/file_edits.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/typed_image.h"
#include "project/archive/project_xml_storage.h"
#include "project/archive/testing/save_faults.h"
#include "project/loading/project_file.h"
#include "project/loading/workspace.h"

namespace orb {
namespace project_save_interruption_test {

namespace fs = std::filesystem;

// A tie point cloud of `n` points along x, scaled by `scale`, tagged in its metadata.
std::shared_ptr<PointCloud> cloudOf(int n, float scale, const std::string& tag) {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    auto points = std::make_shared<PointCloud::Points>();
    for (int i = 0; i < n; ++i) {
        tracks->elements.emplace_back();
        PointCloud::Point point;
        point.coord[0] = scale * float(i);
        point.flags = PointCloud::Point::kValid;
        point.track_id = std::uint32_t(i);
        points->elements.push_back(point);
    }
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    cloud->meta()->setValue("test/cloud", tag);
    return cloud;
}

// What a project holds, as it loads: document metadata and active chunk, then per chunk its
// label, its first camera's mask value and its tie points. "unreadable: ..." when loading fails.
std::string digestOf(const std::string& projectFile,
                     std::shared_ptr<Workspace> w = std::make_shared<Workspace>()) {
    std::ostringstream out;
    try {
        if (!w->openProject(projectFile)) {
            return "unreadable: project file";
        }
        out << w->meta()->value("test/doc") << " active " << w->activeChunkKey() << "\n";
        for (const auto& chunk : w->chunks()) {
            out << chunk->key() << " " << chunk->label() << " frames " << chunk->frameCount();
            const auto frame = chunk->frameAt(0);
            const auto masks = frame->masks();
            const auto mask = masks ? masks->mask(chunk->cameraAt(0)->key, 0) : nullptr;
            out << " mask " << (mask ? int(mask->image().at(2, 1, 0)) : -1);
            const auto cloud = frame->pointCloud();
            if (cloud) {
                out << " cloud " << cloud->meta()->value("test/cloud") << " points";
                for (const auto& point : cloud->points()->elements) {
                    out << " " << point.coord[0];
                }
            }
            out << "\n";
        }
    } catch (const std::exception& e) {
        return std::string("unreadable: ") + e.what();
    }
    return out.str();
}

class SaveInterruption : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        installProjectXmlStorage();
    }

    void SetUp() override {
        // The old project: two chunks, each with masks and tie points in its frame.
        auto w = std::make_shared<Workspace>();
        for (std::int32_t key : {0, 1}) {
            auto chunk = Chunk::create();
            chunk->setLabel("L" + std::to_string(key));
            chunk->addFrame();
            chunk->addCamera();
            chunk->addCamera();
            auto masks = std::make_shared<Masks>();
            masks->setMask(chunk->cameraAt(0)->key, mask_test::uniformMask(std::uint8_t(10 + key)),
                           0);
            chunk->frameAt(0)->setMasks(masks);
            chunk->frameAt(0)->setPointCloud(cloudOf(3 + key, 1.0f, "old" + std::to_string(key)));
            ASSERT_TRUE(w->insertChunkWithKey(key, chunk));
        }
        w->meta()->setValue("test/doc", "old");
        fs::create_directories(dir / "pristine");
        ASSERT_NE(w->saveAll(pristine(), ProgressCallback()), nullptr);
        oldDigest = digestOf(pristine());
        ASSERT_EQ(oldDigest.find("unreadable"), std::string::npos) << oldDigest;
    }

    void TearDown() override { testing::failSaveOperation(0); }

    std::string pristine() const { return dir / "pristine/site.orx"; }
    std::string work() const { return dir / "work/site.orx"; }

    void copyPristine() const {
        fs::remove_all(dir / "work");
        fs::copy(dir / "pristine", dir / "work", fs::copy_options::recursive);
    }

    // The edit that the save writes: every level of the tree changes. Chunk 0 gets a new label
    // and a mask rewritten in place; chunk 1 gets a new tie point cloud in a new folder, whose
    // old folder becomes obsolete; the document gets new metadata and an active chunk.
    static void edit(Workspace& w) {
        const auto first = w.chunkByKey(0);
        first->setLabel("L0 edited");
        first->frameAt(0)->masks()->setMask(first->cameraAt(0)->key, mask_test::uniformMask(90), 0);
        const auto second = w.chunkByKey(1);
        second->frameAt(0)->setPointCloud(cloudOf(5, 2.0f, "new1"));
        w.meta()->setValue("test/doc", "new");
        w.setActiveChunk(second);
    }

    // Opens the work copy, edits it and saves it with the `n`th file operation failing (0: none);
    // then, when `again`, saves once more without failure. The document is dropped before the
    // outcome is read, as when the process ends.
    bool interruptedSave(std::uint64_t n, bool again, std::uint64_t& counted) {
        copyPristine();
        auto w = std::make_shared<Workspace>();
        EXPECT_TRUE(w->openProject(work()));
        edit(*w);
        testing::failSaveOperation(n);
        const auto start = std::chrono::steady_clock::now();
        bool saved = w->saveData(ProgressCallback());
        saveTime = std::chrono::steady_clock::now() - start;
        counted = testing::saveOperationsCounted();
        testing::failSaveOperation(0);
        if (again) {
            saved = w->saveData(ProgressCallback());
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
    std::string oldDigest;
    std::chrono::steady_clock::duration saveTime{};  // of the last interruptedSave's first save
};

TEST_F(SaveInterruption, EachFailingWriteLeavesTheOldOrTheNewProject) {
    const std::string expectedNew = newDigest();
    int oldOutcomes = 0;
    int newOutcomes = 0;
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
        newOutcomes += digest == expectedNew;
        if (counted < n) {
            EXPECT_TRUE(saved);  // every operation of the save was tried and none failed
            break;
        }
    }
    EXPECT_GT(n, 12u) << "the save should count every archive and commit step";
    EXPECT_GT(oldOutcomes, 0);
    EXPECT_GT(newOutcomes, 1);
}

TEST_F(SaveInterruption, EachFailingWriteOfASaveAsOverAProjectLeavesOneOfThem) {
    // A document opened elsewhere is saved under the name of an existing project.
    const auto saveAs = [&](std::uint64_t n, std::uint64_t& counted) {
        copyPristine();
        auto w = std::make_shared<Workspace>();
        EXPECT_TRUE(w->openProject(pristine()));
        edit(*w);
        testing::failSaveOperation(n);
        const bool saved = w->saveAll(work(), ProgressCallback()) != nullptr;
        counted = testing::saveOperationsCounted();
        testing::failSaveOperation(0);
        return saved;
    };
    std::uint64_t counted = 0;
    ASSERT_TRUE(saveAs(0, counted));
    const std::string expectedNew = digestOf(work());
    ASSERT_NE(expectedNew, oldDigest);
    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE("file operation " + std::to_string(n) + " fails");
        const bool saved = saveAs(n, counted);
        const std::string digest = digestOf(work());
        EXPECT_TRUE(digest == oldDigest || digest == expectedNew) << digest;
        if (saved) {
            EXPECT_EQ(digest, expectedNew);
        }
        if (counted < n) {
            break;
        }
        ASSERT_LT(n, 1000u);
    }
    EXPECT_EQ(digestOf(pristine()), oldDigest) << "the source project is never written";
}

TEST_F(SaveInterruption, TheNextSaveAfterAFailedOneWritesTheNewProject) {
    const std::string expectedNew = newDigest();
    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE("file operation " + std::to_string(n) + " fails, then a second save");
        std::uint64_t counted = 0;
        EXPECT_TRUE(interruptedSave(n, true, counted));
        EXPECT_EQ(digestOf(work()), expectedNew);
        if (counted < n) {
            break;
        }
        ASSERT_LT(n, 1000u);
    }
}

// A save that fails before its commit is rolled back at once: while the document lives on, every
// file of the data folder is as the edit left it, and no temporary of the save is left (not only
// once the document closes or saves again). Past the commit the journal stands, which
// completes the new project.
TEST_F(SaveInterruption, AFailedSaveLeavesEveryFileAsItWasWhileTheDocumentLives) {
    int rolledBack = 0;
    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE("file operation " + std::to_string(n) + " fails");
        copyPristine();
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(work()));
        edit(*w);
        const auto before = testing::filesUnder(dir / "work/site.files");
        testing::failSaveOperation(n);
        const bool saved = w->saveData(ProgressCallback());
        const std::uint64_t counted = testing::saveOperationsCounted();
        testing::failSaveOperation(0);
        if (counted < n) {
            EXPECT_TRUE(saved);
            break;
        }
        ASSERT_LT(n, 1000u);
        if (saved || fs::exists(dir / "work/site.files/save.journal")) {
            continue;  // committed: the journal completes the new project
        }
        ++rolledBack;
        EXPECT_EQ(testing::filesUnder(dir / "work/site.files"), before);
    }
    EXPECT_GT(rolledBack, 10);
}

// A disk that fills during a save in place (here a child whose files may not pass 64 KB, the
// signal ignored): chunk 0's new label and shapes are staged (shapes.zip, frame.zip, chunk.zip)
// before chunk 1's new model cannot be written. The save fails naming the file, leaves every
// file as it was and no temporary behind, while the document lives on with its changes; given
// room, the next save writes them all.
TEST_F(SaveInterruption, AFullDiskLeavesNoTemporaryAndTheNextSaveWritesEverything) {
    copyPristine();
    const std::string data = dir / "work/site.files";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        auto w = std::make_shared<Workspace>();
        if (!w->openProject(work())) {
            std::_Exit(2);
        }
        const auto first = w->chunkByKey(0);
        first->setLabel("L0 with shapes");
        auto shapes = std::make_shared<Shapes>();
        const auto shape = shapes->addShape();
        shape->type = Shape::Polygon;
        shape->setVertices(std::vector<vector2<double>>{{0, 0}, {1, 0}, {1, 1}});
        shape->label = "outline";
        first->frameAt(0)->setShapes(shapes);
        auto model = std::make_shared<MeshModel>();  // some 150 KB stored
        model->setMesh(mesh_test::gridMesh(60));
        w->chunkByKey(1)->frameAt(0)->setModel(model);
        const auto before = testing::filesUnder(data);
        const rlimit cap{64 << 10, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) {
            std::_Exit(3);
        }
        std::string said;
        bool saved = false;
        {
            const SaveFailures failures;
            saved = w->saveData(ProgressCallback());
            said = failures.message();
        }
        if (saved) {
            std::_Exit(4);  // saved within 64 KB a file
        }
        if (said.rfind("Can't save project: Can't write file: " + data + "/1/0/model", 0) != 0 ||
            said.find("(File too large)") == std::string::npos) {
            std::fprintf(stderr, "said: %s\n", said.c_str());
            std::_Exit(5);
        }
        if (testing::filesUnder(data) != before) {
            std::_Exit(6);  // a temporary, or a file changed
        }
        const rlimit room{RLIM_INFINITY, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &room) != 0 || !w->saveData(ProgressCallback())) {
            std::_Exit(7);
        }
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(work()));
    EXPECT_EQ(w->chunkByKey(0)->label(), "L0 with shapes");
    const auto shapes = w->chunkByKey(0)->frameAt(0)->shapes();
    ASSERT_NE(shapes, nullptr);
    ASSERT_EQ(shapes->shapes().size(), 1u);
    EXPECT_EQ(shapes->shapes().front()->label, "outline");
    const auto model = w->chunkByKey(1)->frameAt(0)->model();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->mesh()->faces.size(), mesh_test::gridMesh(60)->faces.size());
}

TEST_F(SaveInterruption, ReopeningAfterAFailedSaveShowsTheProjectOnDisk) {
    copyPristine();
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(work()));
    edit(*w);
    testing::failSaveOperation(6);  // late enough that archives were staged
    EXPECT_FALSE(w->saveData(ProgressCallback()));
    ASSERT_EQ(testing::saveOperationsCounted(), 6u);
    testing::failSaveOperation(0);
    // The same document opens the project again: its edits are given up, staged files too.
    // (Opening keeps the document's active chunk key, so only the chunks are compared.)
    const auto chunks = [](const std::string& digest) { return digest.substr(digest.find('\n')); };
    EXPECT_EQ(chunks(digestOf(work(), w)), chunks(oldDigest));
    EXPECT_TRUE(w->saveData(ProgressCallback()));
    EXPECT_EQ(chunks(digestOf(work())), chunks(oldDigest));
}

TEST_F(SaveInterruption, AKilledSaveLeavesTheOldOrTheNewProject) {
    const std::string expectedNew = newDigest();
    // Kill moments spread over the time a save takes (and a little after it).
    const long window =
        long(std::chrono::duration_cast<std::chrono::microseconds>(saveTime).count());
    std::mt19937 random(20261217);
    std::uniform_int_distribution<long> moment(0, std::max<long>(window + window / 4, 1000));
    constexpr int kTrials = 30;
    int killed = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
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
            ::_exit(opened && w->saveData(ProgressCallback()) ? 0 : 1);
        }
        ::close(ready[1]);
        char byte = 0;
        (void)!::read(ready[0], &byte, 1);  // the child is about to save
        ::close(ready[0]);
        // The first trial is never killed: the forked save must itself work.
        if (trial != 0) {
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
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            EXPECT_EQ(digest, expectedNew);
        }
    }
    EXPECT_GT(killed, 0);
}

// A complete journal (its checksum forged) that names a link as the temporary of the project's
// description: no save stages links, so the journal is dropped and the old project opens, with
// the journal and the reason in the error log, instead of every open failing. A folder where
// the journal goes makes a save fail with its reason; moved away, the next save works.
TEST_F(SaveInterruption, AJournalNoSaveWroteNeitherBlocksTheProjectNorStaysSilent) {
    const std::string expectedNew = newDigest();
    copyPristine();
    const std::string data = dir / "work/site.files";
    const std::string temporary = "project.zip.tmp0123456789ab";
    fs::create_symlink(dir / "pristine/site.files/project.zip", data + "/" + temporary);
    const std::string body = "orbisculp-save-journal 1\nrename\t" + temporary + "\tproject.zip\n";
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a 64, as the journal's end line carries it
    for (unsigned char c : body) {
        h = (h ^ c) * 1099511628211ull;
    }
    std::ostringstream journal;
    journal << body << "end\t" << std::hex << h << "\n";
    dir.write("work/site.files/save.journal", journal.str());
    {
        testing::LogCapture log;
        EXPECT_EQ(digestOf(work()), oldDigest);
        EXPECT_EQ(log.err(), "Save journal " + data +
                                 "/save.journal ignored and removed: the temporary " + temporary +
                                 " it names is a link, which no save stages; nothing was "
                                 "renamed\n");
    }
    EXPECT_FALSE(fs::exists(data + "/save.journal"));

    fs::create_directory(data + "/save.journal");
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(work()));
    edit(*w);
    {
        testing::LogCapture log;
        EXPECT_FALSE(w->saveData(ProgressCallback()));
        EXPECT_EQ(log.err(), "Can't save project: " + data +
                                 "/save.journal is a folder, where the save writes its journal; "
                                 "move it away and save again\n");
    }
    fs::remove(data + "/save.journal");
    EXPECT_TRUE(w->saveData(ProgressCallback()));
    w.reset();
    EXPECT_EQ(digestOf(work()), expectedNew);
}

}  // namespace project_save_interruption_test

}  // namespace orb
