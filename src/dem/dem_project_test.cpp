// The elevation model and contours travelling with their frame through a saved and opened
// project, a Save As and a copy that must not lean on the first project.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "dem/contours.h"
#include "dem/dem_components.h"
#include "dem/elevation.h"
#include "dem/elevation_tiles.h"
#include "document/components/component_registry.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/testing/tiff_layout.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"

namespace orb {
namespace dem_project_test {

namespace fs = std::filesystem;

// A DEM of 40 x 30 cells in two tiles of 32 cells, written in `folder`, cell (c, r) = c + 100 r.
std::shared_ptr<Elevation> smallDem(const std::string& folder) {
    auto dem = std::make_shared<Elevation>();
    dem->setSize(40, 30);
    dem->setTileSize(32, 32);
    dem->setLevelCount(2);
    dem->setExtent({0, 30}, {40, 0});
    for (std::uint64_t x = 0; x < 2; ++x) {
        std::uint64_t x0, y0, x1, y1;
        EXPECT_TRUE(dem->tileFootprint({x, 0, ""}, x0, y0, x1, y1));
        typed_image<float> grid(x1 - x0, y1 - y0, 1);
        for (size_t r = 0; r < grid.height; ++r) {
            for (size_t c = 0; c < grid.width; ++c) {
                grid.at(c, r, 0) = static_cast<float>(x0 + c + 100 * r);
            }
        }
        const std::string path = folder + "/tile-" + std::to_string(x) + "-0.tif";
        writeTilePyramid(path, *dem, x, 0, grid, true);
        dem->addTile({x, 0, path});
    }
    return dem;
}

float cell(const std::shared_ptr<Chunk>& chunk, std::uint64_t c, std::uint64_t r) {
    const auto dem = chunk->frameAt(0)->elevation();
    if (!dem) {
        return -1;
    }
    typed_image<float> out;
    dem->readRegion(0, c, r, 1, 1, out);
    return out.at(0, 0, 0);
}

TEST(DemProject, ElevationAndContoursTravelWithTheirFrame) {
    const ComponentFactory before = componentFactory();
    registerDocumentComponents();
    installProjectXmlStorage();
    registerDemComponents();
    ScratchDirectory dir;
    fs::create_directories(dir / "built");
    auto w = std::make_shared<Workspace>();
    auto chunk = Chunk::create();
    chunk->addFrame();
    ASSERT_TRUE(w->insertChunkWithKey(0, chunk));
    // A DEM built outside the project, as the DEM task builds into a folder of its own.
    chunk->frameAt(0)->setElevation(smallDem(dir / "built"));
    auto contours = std::make_shared<Contours>();
    auto line = std::make_shared<contours::Segment>();
    line->value = 12.5;
    line->vertices = {{1, 2}, {3, 4}};
    contours->segments.push_back(line);
    chunk->frameAt(0)->setContours(contours);
    ASSERT_NE(w->saveAll(dir / "a.orx", ProgressCallback()), nullptr);

    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(opened->openProject(dir / "a.orx"));
    const auto first = opened->chunkByKey(0);
    ASSERT_NE(first->frameAt(0)->elevation(), nullptr);
    EXPECT_EQ(cell(first, 35, 20), 35 + 2000);
    // Its tiles now live inside the project: removing the build folder loses nothing.
    fs::remove_all(dir / "built");
    auto again = std::make_shared<Workspace>();
    ASSERT_TRUE(again->openProject(dir / "a.orx"));
    EXPECT_EQ(cell(again->chunkByKey(0), 3, 1), 3 + 100);
    ASSERT_NE(again->chunkByKey(0)->frameAt(0)->contours(), nullptr);
    EXPECT_EQ(again->chunkByKey(0)->frameAt(0)->contours()->segments.size(), 1u);

    // Save As, then the first project removed: the copy holds its own tiles.
    ASSERT_NE(again->saveAll(dir / "b.orx", ProgressCallback()), nullptr);
    fs::remove_all(dir / "a.files");
    auto copy = std::make_shared<Workspace>();
    ASSERT_TRUE(copy->openProject(dir / "b.orx"));
    EXPECT_EQ(cell(copy->chunkByKey(0), 39, 29), 39 + 2900);
    EXPECT_EQ(copy->chunkByKey(0)->frameAt(0)->contours()->segments[0]->value, 12.5);
    setComponentFactory(before);
}

// A save relies on the files of a clean DEM as they stand: with one of its tiles cut short
// (halved, or cut inside its last tile, which leaves every level but the smallest whole) or
// removed by another program while the project is open, the save reports failure naming the
// tile, where it reported success and left a project that could not read it. Intact, the save
// succeeds.
TEST(DemProject, ASaveFailsWhenATileItReliesOnWasCutShortOrRemoved) {
    const ComponentFactory before = componentFactory();
    registerDocumentComponents();
    installProjectXmlStorage();
    registerDemComponents();
    struct Case {
        const char* what;
        bool cut, removed, insideLastTile;
    };
    const Case cases[] = {{"intact", false, false, false},
                          {"cut short", true, false, false},
                          {"cut inside its last tile", true, false, true},
                          {"removed", false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        fs::create_directories(dir / "built");
        {
            auto w = std::make_shared<Workspace>();
            auto chunk = Chunk::create();
            chunk->addFrame();
            ASSERT_TRUE(w->insertChunkWithKey(0, chunk));
            chunk->frameAt(0)->setElevation(smallDem(dir / "built"));
            ASSERT_NE(w->saveAll(dir / "a.orx", ProgressCallback()), nullptr);
        }
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(dir / "a.orx"));
        const auto dem = w->chunkByKey(0)->frameAt(0)->elevation();
        ASSERT_NE(dem, nullptr);
        const std::string tile = dem->tiles().back().path;
        if (c.cut && c.insideLastTile) {
            std::uint64_t offset = 0, length = 0;
            ASSERT_TRUE(tiff_test::lastStripOrTile(tile, offset, length));
            fs::resize_file(tile, offset + length / 2);
        } else if (c.cut) {
            fs::resize_file(tile, fs::file_size(tile) / 2);
        }
        if (c.removed) {
            fs::remove(tile);
        }
        w->chunkByKey(0)->setLabel("edited");
        testing::LogCapture log;
        EXPECT_EQ(w->saveData(ProgressCallback()), !c.cut && !c.removed);
        if (c.cut || c.removed) {
            EXPECT_NE(log.err().find("Can't save project: " + tile + ": "), std::string::npos)
                << log.err();
            EXPECT_NE(log.err().find(c.cut ? "another program cut it short"
                                           : "it is missing (another program removed it)"),
                      std::string::npos)
                << log.err();
        }
    }
    setComponentFactory(before);
}

}  // namespace dem_project_test
}  // namespace orb
