// Product folders that a killed build, edit or save left beside a frame's archive go with the next
// committed save, and nothing any component names, nothing held and nothing of another name does.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/components/component_registry.h"
#include "document/components/masks.h"
#include "document/components/testing/mask_fixtures.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/product_folders.h"
#include "foundation/file_change_gate.h"
#include "foundation/file_utils.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/archive/project_xml_storage.h"
#include "project/archive/testing/save_faults.h"
#include "project/loading/workspace.h"

namespace orb {
namespace leftover_product_folders_test {

namespace fs = std::filesystem;

std::shared_ptr<Masks> masksOf(const std::shared_ptr<Chunk>& chunk, unsigned char value) {
    auto masks = std::make_shared<Masks>();
    masks->setMask(chunk->cameraAt(0)->key, mask_test::uniformMask(value), 0);
    return masks;
}

// The folders in a folder, links included, by name.
std::set<std::string> foldersIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_directory() || entry.is_symlink()) {
            out.insert(entry.path().filename().string());
        }
    }
    return out;
}

// The mask value of the first camera of each chunk, as the project opens.
std::string masksText(const std::string& projectFile) {
    auto w = std::make_shared<Workspace>();
    if (!w->openProject(projectFile)) {
        return "unreadable";
    }
    std::string out;
    for (const auto& chunk : w->chunks()) {
        const auto masks = chunk->frameAt(0)->masks();
        const auto mask = masks ? masks->mask(chunk->cameraAt(0)->key, 0) : nullptr;
        out += std::to_string(mask ? int(mask->image().at(0, 0, 0)) : -1) + " ";
    }
    return out;
}

TEST(ProductFolderNames, AreSlotNamesAloneOrWithANumber) {
    const struct {
        const char* name;
        bool product;
    } kCases[] = {{"orthomosaic", true},      {"orthomosaic.1", true},   {"orthomosaic.12", true},
                  {"elevation.1", true},      {"tiled_model.1", true},   {"masks.0", true},
                  {"orthomosaic.", false},    {"orthomosaic.1a", false}, {"orthomosaic.-1", false},
                  {"orthomosaic.1.2", false}, {"orthomosaics", false},   {"xorthomosaic", false},
                  {"Orthomosaic", false},     {"notes", false},          {"", false}};
    for (const auto& c : kCases) {
        EXPECT_EQ(isProductFolderName(c.name), c.product) << c.name;
    }
}

class LeftoverProductFolders : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        installProjectXmlStorage();
    }
    void TearDown() override { testing::failSaveOperation(0); }

    // Two chunks of one frame with masks; the second chunk's frame names its masks archive in a
    // folder of the first frame's ("masks.7"), as a project may.
    void SetUp() override {
        {
            auto w = std::make_shared<Workspace>();
            for (std::int32_t key : {0, 1}) {
                auto chunk = Chunk::create();
                chunk->addFrame();
                chunk->addCamera();
                chunk->frameAt(0)->setMasks(masksOf(chunk, std::uint8_t(10 + key)));
                ASSERT_TRUE(w->insertChunkWithKey(key, chunk));
            }
            ASSERT_NE(w->saveAll(project(), ProgressCallback()), nullptr);
        }
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(project()));
        const auto second = w->chunkByKey(1);
        auto shared = masksOf(second, 77);
        ASSERT_TRUE(shared->writeArchive(first() + "/masks.7/masks.zip", ProgressCallback()));
        second->frameAt(0)->setMasks(shared);
        w->setActiveChunk(w->chunkByKey(0));  // opening reads the first chunk only
        ASSERT_TRUE(w->saveData(ProgressCallback()));
        ASSERT_EQ(masksText(project()), "10 77 ");
        ASSERT_EQ(foldersIn(first()), (std::set<std::string>{"masks", "masks.7", "thumbnails"}));
    }

    std::string project() const { return dir / "site.orx"; }
    std::string first() const { return dir / "site.files/0/0"; }
    std::string second() const { return dir / "site.files/1/0"; }

    // A folder holding a file, as a killed build leaves one.
    void leaveFolder(const std::string& path) const {
        fs::create_directories(path);
        dir.write(fs::relative(path + "/tile-0-0.tif", dir.path()).string(), "tile");
    }

    ScratchDirectory dir;
};

TEST_F(LeftoverProductFolders, GoWithTheNextCommittedSave) {
    // Leftovers of killed builds and edits beside the first frame's archive, and folders that
    // are not leftovers: of other names, a link named like one, and one a running task holds.
    for (const char* name : {"elevation.1", "orthomosaic.1", "tiled_model.1", "orthomosaic",
                             "orthomosaic.x", "notes", "orthomosaic.1.bak"}) {
        leaveFolder(first() + "/" + name);
    }
    leaveFolder(dir / "outside");
    fs::create_directory_symlink(dir / "outside", first() + "/dense_cloud.2");
    // A leftover beside the second frame's archive, a frame not read before the save.
    leaveFolder(second() + "/elevation.1");

    testing::LogCapture quiet;
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(project()));
    w->chunkByKey(0)->frameAt(0)->load(ProgressCallback());
    const ProductFolderHold held(first() + "/model");
    ASSERT_EQ(held.folder(), first() + "/model");

    // A save that fails before its commit removes nothing.
    testing::failSaveOperation(1);
    w->chunkByKey(0)->setLabel("edited");
    EXPECT_FALSE(w->saveData(ProgressCallback()));
    testing::failSaveOperation(0);
    EXPECT_EQ(foldersIn(first()).size(), 12u);

    ASSERT_TRUE(w->saveData(ProgressCallback()));
    EXPECT_EQ(foldersIn(first()),
              (std::set<std::string>{"masks", "masks.7", "thumbnails", "model", "orthomosaic.x",
                                     "notes", "orthomosaic.1.bak", "dense_cloud.2"}));
    EXPECT_TRUE(fs::exists(dir / "outside/tile-0-0.tif"));
    EXPECT_EQ(foldersIn(second()), (std::set<std::string>{"thumbnails"}));
    EXPECT_EQ(masksText(project()), "10 77 ");
}

// Every file under the project's folder with a digest of its bytes, links by their targets.
std::map<std::string, std::string> treeOf(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), folder).generic_string();
        if (it->is_symlink()) {
            out[name] = "-> " + fs::read_symlink(it->path()).string();
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            out[name] = std::to_string(std::hash<std::string>()(slurp(it->path())));
        } else {
            out[name] = "(folder)";
        }
    }
    return out;
}

// Refuses every change it is asked about, as a processing node's does once its item is lost.
class ClosedGate : public FileChangeGate {
  public:
    bool allows(FileChange, const std::string& path, const std::string&) override {
        asked.push_back(fileName(path));
        return false;
    }
    std::vector<std::string> asked;
};

// A writer whose thread's gate refuses changes nothing: no product folder is made or marked, no
// unsaved marker goes, and a save of an edited project fails leaving every file as it was.
TEST_F(LeftoverProductFolders, AGateThatRefusesKeepsEveryFolderAndMarkerAsItWas) {
    testing::LogCapture quiet;
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(project()));
    w->chunkByKey(0)->frameAt(0)->load(ProgressCallback());
    w->chunkByKey(0)->setLabel("edited");
    ASSERT_TRUE(markUnsaved(first() + "/masks.7"));  // as a build not yet saved leaves one
    const std::map<std::string, std::string> before = treeOf(dir.path());
    ClosedGate gate;
    {
        const FileChangeGateScope scope(&gate);
        const ProductFolderHold held(first() + "/model");
        EXPECT_EQ(held.folder(), "");
        EXPECT_FALSE(markUnsaved(second()));
        EXPECT_FALSE(clearUnsaved(first() + "/masks.7"));
        EXPECT_TRUE(clearUnsaved(second()));  // none there: nothing to change or ask
        EXPECT_FALSE(w->saveData(ProgressCallback()));
    }
    EXPECT_EQ(treeOf(dir.path()), before);
    EXPECT_TRUE(isMarkedUnsaved(first() + "/masks.7"));
    for (const std::string& name : {std::string("model"), std::string(kUnsavedMarker)}) {
        EXPECT_NE(std::find(gate.asked.begin(), gate.asked.end(), name), gate.asked.end())
            << name << " was changed without asking";
    }
    EXPECT_EQ(masksText(project()), "10 77 ");
}

// The temporaries that killed saves, builds and imports leave in the data folder go at the next
// open, once no other document (of this process or another) has the project open and the project
// file is known. Files of other names and the product folders nobody names stay (a distributed
// batch keeps its work in those between steps; a committed save takes them), and so does the
// project itself; the opened document stays unloaded.
TEST_F(LeftoverProductFolders, TemporariesGoWithTheNextOpenThatHasTheProjectAlone) {
    const std::vector<std::string> leftovers = {
        first() + "/masks/masks.zip.tmp0123456789ab",
        dir / "site.files/project.zip.tmpabcdef012345",
        first() + "/elevation.1/tile-0-0.tif.tmp00000000000f",
        dir / "site.files/1/chunk.zip.tmp999999999999",
    };
    const std::vector<std::string> kept = {
        first() + "/masks/masks.zip.tmp0123456789a",    // 11 digits
        first() + "/masks/masks.zip.tmp0123456789abc",  // 13 digits
        first() + "/masks/masks.zip.tmp0123456789AB",   // not as this program writes them
        first() + "/notes.tmp",
    };
    const auto leave = [&] {
        leaveFolder(first() + "/elevation.1");
        for (const std::string& path : leftovers) {
            fs::create_directories(fs::path(path).parent_path());
            std::ofstream(path) << "partial";
        }
        for (const std::string& path : kept) {
            fs::create_directories(fs::path(path).parent_path());
            std::ofstream(path) << "kept";
        }
    };
    testing::LogCapture quiet;
    // Another document of this process has the project open: nothing goes.
    auto other = std::make_shared<Workspace>();
    ASSERT_TRUE(other->openProject(project()));
    leave();
    const auto before = treeOf(dir.path());
    {
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(project()));
        EXPECT_EQ(treeOf(dir.path()), before);
    }
    // Nor while another process has it open (opened while this one's other document held it).
    {
        int ready[2], done[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(done), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto held = std::make_shared<Workspace>();
            const bool opened = held->openProject(project());
            (void)!::write(ready[1], "x", 1);
            char byte = 0;
            (void)!::read(done[0], &byte, 1);
            ::_exit(opened ? 0 : 1);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        other.reset();
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(project()));
        EXPECT_EQ(treeOf(dir.path()), before);
        (void)!::write(done[1], "x", 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (int fd : {ready[0], ready[1], done[0], done[1]}) {
            ::close(fd);
        }
        EXPECT_EQ(treeOf(dir.path()), before);
    }
    // Nor a load that does not know the project file (its data folder may be the user's).
    {
        auto w = std::make_shared<Workspace>();
        w->setDataPath(dir / "site.files/project.zip");
        w->setLoaded(false);
        w->load();
        EXPECT_EQ(treeOf(dir.path()), before);
    }

    // Alone, the open takes the temporaries.
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(project()));
    std::map<std::string, std::string> expected = before;
    for (const std::string& path : leftovers) {
        expected.erase(fs::relative(path, dir.path()).generic_string());
    }
    EXPECT_EQ(treeOf(dir.path()), expected);
    EXPECT_FALSE(w->chunkAt(0)->isLoaded());
    EXPECT_FALSE(w->chunkAt(1)->isLoaded());
    EXPECT_EQ(masksText(project()), "10 77 ");
}

// Folders made for data no save named yet (a product a task built or imported, a chunk's copy)
// go with the next open that has the project alone when the session that made them ended without
// saving or was killed, here in a child process; unmarked product folders nobody names stay for
// a committed save (a distributed batch keeps its work in such folders between its steps).
// A product that a save named stays, and so does its folder at every later open.
TEST_F(LeftoverProductFolders, FoldersNoSaveNamedGoWithTheNextOpen) {
    leaveFolder(first() + "/elevation.3");  // a batch's work: no mark
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto w = std::make_shared<Workspace>();
        const bool opened = w->openProject(project());
        // As an import that wrote its product, and a chunk's copy, before the kill.
        const ProductFolderHold product(first() + "/elevation");
        const ProductFolderHold copy(dir / "site.files/2");
        const bool made = !product.folder().empty() && !copy.folder().empty();
        std::ofstream(product.folder() + "/tile-0-0.tif") << "tile";
        std::ofstream(copy.folder() + "/chunk.zip") << "chunk";
        std::_Exit(opened && made ? 0 : 1);  // a kill: nothing saved, nothing cleaned up
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(isMarkedUnsaved(first() + "/elevation"));
    ASSERT_TRUE(isMarkedUnsaved(dir / "site.files/2"));

    testing::LogCapture quiet;
    {
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(project()));
        EXPECT_FALSE(fs::exists(first() + "/elevation"));
        EXPECT_FALSE(fs::exists(dir / "site.files/2"));
        EXPECT_TRUE(fs::exists(first() + "/elevation.3/tile-0-0.tif"));
        // A product made now and saved: its mark goes with the save.
        const auto chunk = w->chunkByKey(0);
        std::shared_ptr<Masks> masks;
        {
            const ProductFolderHold product(first() + "/masks.9");
            masks = masksOf(chunk, 99);
            ASSERT_TRUE(masks->writeArchive(product.folder() + "/masks.zip", ProgressCallback()));
            chunk->frameAt(0)->setMasks(masks);
        }
        ASSERT_TRUE(w->saveData(ProgressCallback()));
        EXPECT_FALSE(isMarkedUnsaved(first() + "/masks.9"));
    }
    // A mark that stayed on a folder the frame names (a writer that did not take it out) is
    // taken out by the open, and the folder stays.
    ASSERT_TRUE(markUnsaved(first() + "/masks.9"));
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(project()));
    EXPECT_TRUE(fs::exists(first() + "/masks.9/masks.zip"));
    EXPECT_FALSE(isMarkedUnsaved(first() + "/masks.9"));
    EXPECT_EQ(masksText(project()), "99 77 ");
}

// A save refused at any of its steps, after it took the marks of new data out as well as
// before, puts them back: the folders of a new product and of a chunk's copy, which no committed
// save names, still hold their marks, so that a session ending there leaves them to the next
// open as leftovers; unmarked, they would be taken for saved data and kept for ever. The save
// that commits takes the marks out for good.
TEST_F(LeftoverProductFolders, ARefusedSaveLeavesTheMarksOfItsNewFolders) {
    testing::LogCapture quiet;
    for (std::uint64_t step = 1;; ++step) {
        SCOPED_TRACE("failing save step " + std::to_string(step));
        ASSERT_LT(step, 100u) << "the save never got through";
        std::string product, copyFolder;
        {
            auto w = std::make_shared<Workspace>();
            ASSERT_TRUE(w->openProject(project()));
            const auto chunk = w->chunkByKey(0);
            chunk->frameAt(0)->load(ProgressCallback());
            {
                const ProductFolderHold folder(first() + "/masks.9");
                product = folder.folder();
                const auto masks = masksOf(chunk, 99);
                ASSERT_TRUE(masks->writeArchive(product + "/masks.zip", ProgressCallback()));
                chunk->frameAt(0)->setMasks(masks);
            }
            {
                // As Duplicate Chunk makes a copy: in a folder of its own, marked.
                const ProductFolderHold folder(dir / "site.files/2");
                copyFolder = folder.folder();
                const auto copy = chunk->copy();
                copy->setPath(copyFolder + "/chunk.zip");
                ASSERT_TRUE(w->insertChunkWithKey(2, copy));
            }
            ASSERT_TRUE(isMarkedUnsaved(product));
            ASSERT_TRUE(isMarkedUnsaved(copyFolder));
            testing::failSaveOperation(step);
            const bool saved = w->saveData(ProgressCallback());
            testing::failSaveOperation(0);
            // Past its journal a save is committed, even when a later step fails (the journal
            // completes it at the next open): the folders are the project's then, and stay.
            if (saved || masksText(project()) == "99 77 99 ") {
                EXPECT_GT(step, 2u) << "no step of the save was refused";
                w.reset();
                auto again = std::make_shared<Workspace>();
                ASSERT_TRUE(again->openProject(project()));
                EXPECT_FALSE(isMarkedUnsaved(product));
                EXPECT_FALSE(isMarkedUnsaved(copyFolder));
                EXPECT_TRUE(fs::exists(product + "/masks.zip"));
                EXPECT_TRUE(fs::exists(copyFolder + "/chunk.zip"));
                EXPECT_EQ(masksText(project()), "99 77 99 ");
                break;
            }
            EXPECT_TRUE(isMarkedUnsaved(product));
            EXPECT_TRUE(isMarkedUnsaved(copyFolder));
        }
        // The session ended without saving: the open that has the project alone takes them.
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(project()));
        EXPECT_FALSE(fs::exists(product));
        EXPECT_FALSE(fs::exists(copyFolder));
        EXPECT_EQ(masksText(project()), "10 77 ");
    }
}

// A chunk's folder that no chunk of the document names (a copy that was never saved, while the
// project stayed open) goes with the next committed save; one a task still writes stays.
TEST_F(LeftoverProductFolders, ChunkFoldersNothingNamesGoWithTheNextSave) {
    testing::LogCapture quiet;
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(project()));
    leaveFolder(dir / "site.files/5/0/masks");  // unmarked: a stopped save's, say
    const ProductFolderHold writing(dir / "site.files/6");
    w->chunkByKey(0)->setLabel("edited");
    ASSERT_TRUE(w->saveData(ProgressCallback()));
    EXPECT_FALSE(fs::exists(dir / "site.files/5"));
    EXPECT_TRUE(fs::exists(dir / "site.files/6"));
    EXPECT_TRUE(fs::exists(dir / "site.files/0/chunk.zip"));
    EXPECT_TRUE(fs::exists(dir / "site.files/1/chunk.zip"));
    EXPECT_EQ(masksText(project()), "10 77 ");
}

}  // namespace leftover_product_folders_test
}  // namespace orb
