#include "tasks/export/tiled_model_export_task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "crs/testing/geotiff_fixture.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/shapes/testing/constant_geoid.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/testing/param_map_checks.h"
#include "tiled/testing/tiled_source_file.h"
#include "tiled/tiled_model.h"
#include "tiled/tiled_model_cache.h"

namespace orb {
namespace tiled_model_export_task_test {

namespace fs = std::filesystem;
using geotiff_fixture::quote;
using geotiff_fixture::run;

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// The entry names of a zip archive, as unzip lists them.
std::string listing(const std::string& zip) {
    return run("unzip -Z1 " + quote(zip));
}

// A chunk of `frames` frames, each but the second with a tiled model over the five-node source
// file in `folder`; the tiled model lifts its tiles by 10 on z.
std::shared_ptr<Chunk> tiledChunk(const std::string& folder, std::size_t frames = 1) {
    static_cast<void>(testing::TiledSourceFile(folder + "/source.tls"));
    auto chunk = Chunk::create();
    for (std::size_t i = 0; i < frames; ++i) {
        const auto frame = chunk->addFrame();
        if (i == 1) {
            continue;
        }
        auto model = std::make_shared<TiledModel>();
        model->addTile(folder + "/source.tls");
        model->transform.m[11] = 10;
        frame->setTiledModel(model);
    }
    return chunk;
}

TEST(TiledModelExport, EachFormatFromTheParameterMapReadsBack) {
    if (!geotiff_fixture::haveTool("unzip")) {
        GTEST_SKIP() << "unzip is not installed";
    }
    ScratchDirectory src;
    ScratchDirectory out;
    auto chunk = tiledChunk(src.path());
    // The tiled model file: our reader finds every node and the transform through the chunk.
    TaskExportTiledModel tls;
    tls.loadParams(ParamMap{{"format", Variant(0)}, {"path", Variant(out / "m{frame}.tls")}});
    ASSERT_TRUE(tls.isApplicableToChunk(chunk));
    tls.applyToChunk(chunk, ProgressCallback());
    TiledModelData data(out / "m1.tls");
    ASSERT_TRUE(data.loadIndex());
    EXPECT_EQ(data.index.nodes.size(), 5u);
    EXPECT_EQ(data.index.transform.m[11], 10);
    // The LOD tree holds COLLADA tiles whatever the mesh format says.
    TaskExportTiledModel lod;
    lod.loadParams(ParamMap{{"mesh_format", Variant(2)}, {"path", Variant(out / "m.zip")}});
    ParamMap saved;
    lod.saveParams(saved);
    EXPECT_EQ(saved.at("mesh_format").toInt(), 2);
    lod.applyToChunk(chunk, ProgressCallback());
    const std::string tree = listing(out / "m.zip");
    EXPECT_NE(tree.find("LODTreeExport.xml"), std::string::npos) << tree;
    EXPECT_NE(tree.find("Tile.xml"), std::string::npos) << tree;
    EXPECT_NE(tree.find(".dae"), std::string::npos) << tree;
    EXPECT_EQ(tree.find(".3ds"), std::string::npos) << tree;
    // The tile archive in PLY: no KML tree for a chunk that is not georeferenced.
    TaskExportTiledModel archive;
    archive.loadParams(ParamMap{
        {"format", Variant(2)}, {"mesh_format", Variant(4)}, {"path", Variant(out / "t.zip")}});
    archive.applyToChunk(chunk, ProgressCallback());
    const std::string tiles = listing(out / "t.zip");
    EXPECT_NE(tiles.find("index.dat"), std::string::npos) << tiles;
    EXPECT_NE(tiles.find("tiles.xml"), std::string::npos) << tiles;
    EXPECT_NE(tiles.find(".ply"), std::string::npos) << tiles;
    EXPECT_EQ(tiles.find(".kml"), std::string::npos) << tiles;
}

// A georeferenced chunk exports in its own system: the tile archive then carries the KML tree,
// which places the tiles on the globe near the chunk's ground point.
TEST(TiledModelExport, AGeoreferencedChunkGetsItsSystemAndTheKmlTree) {
    if (!geotiff_fixture::haveTool("unzip")) {
        GTEST_SKIP() << "unzip is not installed";
    }
    // The system's heights are above the geoid: a constant one stands in for EGM96.
    ASSERT_TRUE(testing::registerConstantEgm96());
    ScratchDirectory src;
    ScratchDirectory out;
    auto chunk = tiledChunk(src.path());
    export_test::georeference(*chunk);
    TaskExportTiledModel archive;
    archive.format = 2;
    archive.meshFormat = 4;
    archive.path = out / "geo.zip";
    archive.applyToChunk(chunk, ProgressCallback());
    const std::string tiles = listing(archive.path);
    ASSERT_NE(tiles.find(".kml"), std::string::npos) << tiles;
    std::string kmlEntry;
    for (std::size_t at = 0; at < tiles.size();) {
        const std::size_t end = tiles.find('\n', at);
        const std::string name = tiles.substr(at, end - at);
        if (name.size() > 4 && name.substr(name.size() - 4) == ".kml") {
            kmlEntry = name;
            break;
        }
        at = end == std::string::npos ? tiles.size() : end + 1;
    }
    const std::string kml = run("unzip -p " + quote(archive.path) + " " + quote(kmlEntry));
    EXPECT_NE(kml.find("<kml"), std::string::npos) << kml;
    EXPECT_NE(kml.find("LatLonAltBox"), std::string::npos) << kml;
    // Without its scale the transform is incomplete: "LOCAL", no KML tree.
    ChunkTransform partial = chunk->frameBase()->transform();
    partial.hasScale = false;
    chunk->setTransform(partial);
    archive.path = out / "local.zip";
    archive.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(listing(archive.path).find(".kml"), std::string::npos);
}

TEST(TiledModelExport, FailuresLeaveNoFile) {
    ScratchDirectory src;
    ScratchDirectory out;
    auto chunk = tiledChunk(src.path());
    TaskExportTiledModel task;
    task.loadParams(ParamMap{{"format", Variant(3)}, {"path", Variant(out / "x.zip")}});
    try {
        task.applyToChunk(chunk, ProgressCallback());
        ADD_FAILURE() << "format 3 was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unsupported format");
    }
    const std::string blocker = out.write("blocker", "x");
    for (int format : {0, 1, 2}) {
        task.format = format;
        task.path = blocker + "/x.zip";
        try {
            task.applyToChunk(chunk, ProgressCallback());
            ADD_FAILURE() << format << " wrote into a file";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Can't export tiled model: " + task.path + " (Not a directory)");
        }
    }
    task.format = 2;
    task.meshFormat = 9999;  // no such mesh writer
    task.path = out / "bad.zip";
    EXPECT_THROW(task.applyToChunk(chunk, ProgressCallback()), std::runtime_error);
    EXPECT_EQ(filesIn(out.path()), std::set<std::string>{"blocker"});
    // The second frame has no tiled model: the walk stops there, the first frame's file stays.
    auto several = tiledChunk(src.path(), 2);
    task.meshFormat = 4;
    task.path = out / "f{frame}.zip";
    EXPECT_TRUE(task.isApplicableToChunk(several));
    EXPECT_THROW(task.applyToChunk(several, ProgressCallback()), null_tiled_model);
    EXPECT_EQ(filesIn(out.path()), (std::set<std::string>{"blocker", "f1.zip"}));
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
    EXPECT_THROW(task.applyToFrame(nullptr, ProgressCallback()), null_frame);
}

TEST(TiledModelExport, ParametersTravel) {
    ScratchDirectory dir;
    TaskExportTiledModel task;
    EXPECT_EQ(task.format, 1);
    EXPECT_EQ(task.meshFormat, 5);
    ParamMap none;
    task.saveParams(none);
    EXPECT_TRUE(none.empty());
    task.format = 0;
    task.path = dir / "sub/m.tls";
    const PathRoot root{dir.path()};
    ParamMap saved;
    task.saveParams(saved, root);
    EXPECT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved.at("path").toString(), "sub/m.tls");
    TaskExportTiledModel back;
    back.loadParams(saved, root);
    EXPECT_TRUE(testing::sameMaps(testing::snapshot(task), testing::snapshot(back)));
    EXPECT_EQ(back.path, task.path);
    TaskExportTiledModel target;
    testing::expectRefused(target, ParamMap{{"path", Variant("../m.tls")}}, "path",
                           "a path leaving the root", root);
}

}  // namespace tiled_model_export_task_test
}  // namespace orb
