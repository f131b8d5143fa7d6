// The orthomosaic travelling with its frame through a saved and opened project, a Save As and a
// copy that must not lean on the first project.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "document/components/component_registry.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/ortho_components.h"
#include "ortho/orthomosaic.h"
#include "project/archive/project_xml_storage.h"
#include "project/archive/testing/save_faults.h"
#include "project/loading/workspace.h"

namespace orb {
namespace ortho_project_test {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A mosaic with one tile and one image block, its files in `folder` (outside any project, as
// the build task writes them), saved there.
std::shared_ptr<Orthomosaic> builtMosaic(const std::string& folder) {
    auto m = std::make_shared<Orthomosaic>();
    m->setSize(100, 80);
    m->setTileSize(64, 64);
    m->setLevelCount(2);
    m->setExtent({0, 80}, {100, 0});
    put(folder + "/tile-1-0.tif", "tile bytes");
    put(folder + "/tile-1-0-p.tif", "partition bytes");
    put(folder + "/images0.zip", "block bytes");
    m->addTile({1, 0, folder + "/tile-1-0.tif", folder + "/tile-1-0-p.tif"});
    m->addImageBlockPath(folder + "/images0.zip");
    auto patch = std::make_shared<Orthomosaic::Patch>();
    patch->imageKeys = {5};
    m->setPatch(3, patch);
    EXPECT_TRUE(m->writeArchive(folder + "/orthomosaic.zip", ProgressCallback()));
    return m;
}

// The tile bytes, block bytes and patch keys of the project's mosaic, "" when any is missing.
std::string contents(const std::shared_ptr<Workspace>& workspace) {
    const auto m = workspace->chunkByKey(0)->frameAt(0)->orthomosaic();
    if (!m || m->tiles.size() != 1 || m->imageBlockPaths().size() != 1 || !m->patch(3)) {
        return "";
    }
    return slurp(m->tiles[0].path) + "|" + slurp(m->tiles[0].mask) + "|" +
           slurp(m->imageBlockPaths()[0]) + "|" + std::to_string(*m->patch(3)->imageKeys.begin());
}

TEST(OrthoProject, OrthomosaicTravelsWithItsFrame) {
    const ComponentFactory before = componentFactory();
    registerDocumentComponents();
    EXPECT_EQ(componentFactory().fromPath[Frame::kOrthomosaic], nullptr);
    installProjectXmlStorage();
    registerOrthoComponents();
    ASSERT_NE(componentFactory().fromPath[Frame::kOrthomosaic], nullptr);
    ScratchDirectory dir;
    auto w = std::make_shared<Workspace>();
    auto chunk = Chunk::create();
    chunk->addFrame();
    ASSERT_TRUE(w->insertChunkWithKey(0, chunk));
    chunk->frameAt(0)->setOrthomosaic(builtMosaic(dir / "built"));
    ASSERT_NE(w->saveAll(dir / "a.orx", ProgressCallback()), nullptr);
    const std::string expected = "tile bytes|partition bytes|block bytes|5";

    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(opened->openProject(dir / "a.orx"));
    EXPECT_EQ(contents(opened), expected);
    // The files now live inside the project: removing the build folder loses nothing.
    fs::remove_all(dir / "built");
    auto again = std::make_shared<Workspace>();
    ASSERT_TRUE(again->openProject(dir / "a.orx"));
    EXPECT_EQ(contents(again), expected);

    // An edit saved in place, then Save As, then the first project removed.
    again->chunkByKey(0)->frameAt(0)->orthomosaic()->removePatch(3);
    auto patch = std::make_shared<Orthomosaic::Patch>();
    patch->imageKeys = {8};
    again->chunkByKey(0)->frameAt(0)->orthomosaic()->setPatch(3, patch);
    ASSERT_NE(again->saveAll(dir / "a.orx", ProgressCallback()), nullptr);
    ASSERT_NE(again->saveAll(dir / "b.orx", ProgressCallback()), nullptr);
    fs::remove_all(dir / "a.files");
    auto copy = std::make_shared<Workspace>();
    ASSERT_TRUE(copy->openProject(dir / "b.orx"));
    EXPECT_EQ(contents(copy), "tile bytes|partition bytes|block bytes|8");
    setComponentFactory(before);
}

// Orthophotos removed and saved in place: a save that fails at any of its file operations
// leaves a project whose mosaic names only image blocks that exist (the old one, or the new one
// naming none), and the block goes with the save that commits.
TEST(OrthoProject, RemovedOrthophotosGoOnlyWithTheCommit) {
    const ComponentFactory before = componentFactory();
    registerDocumentComponents();
    installProjectXmlStorage();
    registerOrthoComponents();
    ScratchDirectory dir;
    {
        auto w = std::make_shared<Workspace>();
        auto chunk = Chunk::create();
        chunk->addFrame();
        ASSERT_TRUE(w->insertChunkWithKey(0, chunk));
        chunk->frameAt(0)->setOrthomosaic(builtMosaic(dir / "built"));
        fs::create_directories(dir / "pristine");
        ASSERT_NE(w->saveAll(dir / "pristine/a.orx", ProgressCallback()), nullptr);
    }
    // The blocks the project's mosaic names, each with whether it exists.
    const auto blocks = [&] {
        auto w = std::make_shared<Workspace>();
        EXPECT_TRUE(w->openProject(dir / "work/a.orx"));
        std::string out;
        for (const std::string& block :
             w->chunkByKey(0)->frameAt(0)->orthomosaic()->imageBlockPaths()) {
            out += fs::path(block).filename().string() + (fs::exists(block) ? "" : " missing");
        }
        return out;
    };
    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE("file operation " + std::to_string(n) + " fails");
        fs::remove_all(dir / "work");
        fs::copy(dir / "pristine", dir / "work", fs::copy_options::recursive);
        bool saved = false;
        std::uint64_t counted = 0;
        {
            auto w = std::make_shared<Workspace>();
            ASSERT_TRUE(w->openProject(dir / "work/a.orx"));
            w->chunkByKey(0)->frameAt(0)->orthomosaic()->removeOrthophotos();
            testing::failSaveOperation(n);
            saved = w->saveData(ProgressCallback());
            counted = testing::saveOperationsCounted();
            testing::failSaveOperation(0);
        }
        // A failure after the commit point leaves the new project, which the next open completes.
        const std::string named = blocks();
        EXPECT_TRUE(named == "images0.zip" || named.empty()) << named;
        if (saved) {
            EXPECT_EQ(named, "");
        }
        if (counted < n) {
            EXPECT_TRUE(saved);
            EXPECT_FALSE(fs::exists(dir / "work/a.files/0/0/orthomosaic/images0.zip"));
            break;
        }
        ASSERT_LT(n, 100u);
    }
    setComponentFactory(before);
}

}  // namespace ortho_project_test
}  // namespace orb
