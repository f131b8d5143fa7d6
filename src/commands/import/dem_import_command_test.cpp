// The DEM import command: only the current frame takes the model, locally and over the network;
// a damaged file keeps the frame's model.

#include "commands/import/dem_import_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/import/testing/import_test_support.h"
#include "crs/testing/geotiff_fixture.h"
#include "dem/elevation.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"

namespace orb {
namespace dem_import_command_test {

namespace fs = std::filesystem;

// A document of one chunk of three frames saved in folders below `dir`, the middle one current.
testing::ChunkInDocument threeFrames(const ScratchDirectory& dir) {
    auto chunk = Chunk::create();
    for (int i = 0; i < 3; ++i) {
        fs::create_directories(dir / std::to_string(i));
        // Each frame gets a folder of its own, such as 0/frame.zip and 1/frame.zip, so the three
        // paths never collide.
        chunk->addFrame()->setPath(dir / (std::to_string(i) + "/frame.zip"));
    }
    chunk->setCurrentFrame(1);
    return testing::inDocument(chunk);
}

// A 2 x 2 GeoTIFF of UTM 33N made by gdal_translate.
std::string gdalDem(const ScratchDirectory& dir) {
    {
        // The inner block closes the stream, so the whole grid is on disk before gdal_translate
        // reads it.
        std::ofstream out(dir / "dem.asc");
        out << "ncols 2\nnrows 2\nxllcorner 500000\nyllcorner 5000000\ncellsize 1\n"
               "NODATA_value -9999\n1 2\n3 4\n";
    }
    // The text grid names no coordinate system, so -a_srs supplies it; 32633 is the EPSG code of
    // UTM 33N.
    geotiff_fixture::run("gdal_translate -q -a_srs EPSG:32633 " +
                         geotiff_fixture::quote(dir / "dem.asc") + " " +
                         geotiff_fixture::quote(dir / "dem.tif"));
    return dir / "dem.tif";
}

TEST(CommandImportDem, OnlyTheCurrentFrameTakesTheModelAndDamageKeepsIt) {
    // The fixture depends on an external tool, so a machine without it skips the test instead of
    // failing it.
    if (!geotiff_fixture::haveTool("gdal_translate")) {
        GTEST_SKIP() << "gdal_translate (Debian gdal-bin) is not installed";
    }
    testing::ImportCommandScope scope;
    ScratchDirectory dir;
    const auto doc = threeFrames(dir);
    const std::string dem = gdalDem(dir);
    {
        std::ofstream out(dir / "damaged.tif", std::ios::binary);
        out << "II*\0garbage";
    }
    std::string chosen = dem;
    // The handler plays the user picking a file. It captures chosen by reference, so changing that
    // variable later steers the second run without installing another handler.
    scope.dialogs->onChunk = [&](AbstractCommand& command, const std::shared_ptr<Chunk>&) {
        dynamic_cast<CommandImportDem&>(command).importTask.path = chosen;
        return true;
    };
    CommandImportDem command;
    ASSERT_TRUE(command.executeChunk(doc.chunk)) << testing::joined(scope.dialogs->errors);
    EXPECT_FALSE(doc.chunk->frameAt(0)->hasElevation());
    // This one has to stop the test on failure, because the lines below dereference the model.
    ASSERT_TRUE(doc.chunk->frameAt(1)->hasElevation());
    EXPECT_FALSE(doc.chunk->frameAt(2)->hasElevation());
    // Taken before the damaged import, so the last check can tell a kept model from a replaced
    // one.
    const auto before = doc.chunk->frameAt(1)->elevation();
    EXPECT_EQ(before->width(), 2u);

    chosen = dir / "damaged.tif";
    CommandImportDem again;
    EXPECT_FALSE(again.executeChunk(doc.chunk));
    // The count covers both runs, so exactly one error also shows that the successful import
    // reported nothing.
    ASSERT_EQ(scope.dialogs->errors.size(), 1u);
    EXPECT_NE(scope.dialogs->errors.front().find("Can't open DEM"), std::string::npos);
    EXPECT_EQ(doc.chunk->frameAt(1)->elevation(), before);
}

TEST(CommandImportDem, NetworkRecordsNameOnlyCurrentFrames) {
    ScratchDirectory dir;
    const auto doc = threeFrames(dir);
    const auto second = doc.workspace->addChunk();
    CommandImportDem command;
    command.importTask.path = "/data/dem.tif";
    std::vector<NetworkTask> tasks;
    ASSERT_TRUE(command.createChunkTasks(tasks, {doc.chunk, second}));
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].name, "ImportDem");
    // The record keeps its frames by chunk key; at() throws when the chunk has no entry, which
    // fails the test.
    const auto frames = tasks[0].frames.at(static_cast<int>(doc.chunk->key()));
    // Comparing the whole set, not just looking for the key, also proves that the neighbours at
    // index 0 and 2 were left out.
    EXPECT_EQ(frames, std::set<int>{static_cast<int>(doc.chunk->frameAt(1)->key)});
}

TEST(CommandImportDem, WithoutAChunkOrFileNothingRuns) {
    testing::ImportCommandScope scope;
    CommandImportDem command;
    // A null chunk is refused before the dialog is asked, whereas the new chunk below gets as far
    // as the dialog and fails on the empty path.
    EXPECT_FALSE(command.configureChunk(nullptr));
    EXPECT_FALSE(command.configureChunk(Chunk::create()));  // accepted without a file
    // Caught by hand because the message matters too: the text tells this failure from other
    // runtime errors, and ADD_FAILURE covers the case of no throw.
    try {
        command.processChunk(nullptr, ProgressCallback());
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Operation not applicable");
    }
}

}  // namespace dem_import_command_test
}  // namespace orb
