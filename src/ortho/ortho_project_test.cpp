// The orthomosaic travelling with its frame through a saved and opened project, a Save As and a
// copy that must not lean on the first project.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "document/components/component_registry.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/testing/tiff_layout.h"
#include "ortho/ortho_components.h"
#include "ortho/orthomosaic.h"
#include "project/archive/project_xml_storage.h"
#include "project/archive/testing/save_faults.h"
#include "project/loading/project_file.h"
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

// A grey TIFF of two levels whose pixels are all `value`, as a mosaic tile is written: a 4 x 4
// image and its 2 x 2 reduction, each in one strip, each directory after its data.
void putTiff(const std::string& path, std::uint8_t value) {
    fs::create_directories(fs::path(path).parent_path());
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (const std::uint32_t side : {4u, 2u}) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, side == 4 ? 0 : FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
        std::uint8_t pixels[16];
        std::fill(std::begin(pixels), std::end(pixels), value);
        EXPECT_GT(TIFFWriteEncodedStrip(tif, 0, pixels, side * side), 0);
        EXPECT_EQ(TIFFWriteDirectory(tif), 1);
    }
    TIFFClose(tif);
}

// An archive of one entry holding `text`.
void putArchive(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    ZipWriter zip;
    ASSERT_TRUE(zip.open(path));
    zip.beginEntry("doc.xml", true) << text;
    ASSERT_TRUE(zip.close());
}

// A mosaic with one tile and one image block, its files in `folder` (outside any project, as
// the build task writes them), saved there.
std::shared_ptr<Orthomosaic> builtMosaic(const std::string& folder) {
    auto m = std::make_shared<Orthomosaic>();
    m->setSize(100, 80);
    m->setTileSize(64, 64);
    m->setLevelCount(2);
    m->setExtent({0, 80}, {100, 0});
    putTiff(folder + "/tile-1-0.tif", 10);
    putTiff(folder + "/tile-1-0-p.tif", 20);
    putArchive(folder + "/images0.zip", "block");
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

// What contents() gives for the mosaic's files as builtMosaic wrote them in `folder`, with the
// patch's key.
std::string builtContents(const std::string& folder, int key) {
    return slurp(folder + "/tile-1-0.tif") + "|" + slurp(folder + "/tile-1-0-p.tif") + "|" +
           slurp(folder + "/images0.zip") + "|" + std::to_string(key);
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
    const std::string expected = builtContents(dir / "built", 5);
    const std::string edited = builtContents(dir / "built", 8);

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
    EXPECT_EQ(contents(copy), edited);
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

// A save relies on the files of a clean mosaic as they stand: a tile cut inside its last strip
// (its full level left whole: libtiff reads such a file as whole), a partition file removed or an
// image block cut short by another program while the project is open fails the save, naming the
// file, where it reported success and left a project whose mosaic could not be exported. Intact,
// the save succeeds.
TEST(OrthoProject, ASaveFailsWhenAFileItReliesOnWasCutShortOrRemoved) {
    const ComponentFactory before = componentFactory();
    registerDocumentComponents();
    installProjectXmlStorage();
    registerOrthoComponents();
    struct Case {
        const char* what;
        int file;  // 0 the tile, 1 its partition, 2 the image block; -1 none
        bool removed;
        const char* says;
    };
    const Case cases[] = {
        {"intact", -1, false, ""},
        {"tile cut inside its last strip", 0, false, "another program cut it short"},
        {"partition removed", 1, true, "it is missing (another program removed it)"},
        {"block cut short", 2, false, "it is no whole archive any more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        {
            auto w = std::make_shared<Workspace>();
            auto chunk = Chunk::create();
            chunk->addFrame();
            ASSERT_TRUE(w->insertChunkWithKey(0, chunk));
            chunk->frameAt(0)->setOrthomosaic(builtMosaic(dir / "built"));
            ASSERT_NE(w->saveAll(dir / "a.orx", ProgressCallback()), nullptr);
        }
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(dir / "a.orx"));
        const auto m = w->chunkByKey(0)->frameAt(0)->orthomosaic();
        ASSERT_NE(m, nullptr);
        const std::string files[] = {m->tiles[0].path, m->tiles[0].mask, m->imageBlockPaths()[0]};
        if (c.file == 0) {
            std::uint64_t offset = 0, length = 0;
            ASSERT_TRUE(tiff_test::lastStripOrTile(files[0], offset, length));
            fs::resize_file(files[0], offset + length / 2);
        } else if (c.file > 0 && c.removed) {
            fs::remove(files[c.file]);
        } else if (c.file > 0) {
            fs::resize_file(files[c.file], fs::file_size(files[c.file]) - 30);
        }
        w->chunkByKey(0)->setLabel("edited");
        const SaveFailures failures;
        EXPECT_EQ(w->saveData(ProgressCallback()), c.file < 0);
        if (c.file >= 0) {
            const std::string said = failures.message();
            EXPECT_EQ(said.rfind("Can't save project: " + files[c.file] + ": ", 0), 0u) << said;
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
        }
    }
    setComponentFactory(before);
}

}  // namespace ortho_project_test
}  // namespace orb
