#include "tasks/export/texture_export_task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "crs/testing/geotiff_fixture.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace texture_export_task_test {

namespace fs = std::filesystem;
using geotiff_fixture::quote;
using geotiff_fixture::run;

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        out.insert(fs::relative(entry.path(), folder).generic_string());
    }
    return out;
}

// The size and the channel values of pixel (1, 1), read by GDAL; the fixture's pages are 4 x 4 with
// red 40 times the page number, green 100 and blue 50.
std::string sizeAndPixel(const std::string& file) {
    const std::string info = run("gdalinfo " + quote(file));
    const std::string pixel = run("gdallocationinfo -valonly " + quote(file) + " 1 1");
    std::string size = info.find("Size is 4, 4") != std::string::npos ? "4x4" : "size?";
    std::string values;
    for (char c : pixel) {
        values += c == '\n' ? ' ' : c;
    }
    return size + " " + values;
}

std::shared_ptr<Chunk> chunkOf(std::size_t frames) {
    auto chunk = Chunk::create();
    for (std::size_t i = 0; i < frames; ++i) {
        chunk->addFrame();
    }
    return chunk;
}

TEST(TextureExport, OneFrameWritesEveryPageThatGdalReadsBack) {
    if (!geotiff_fixture::haveTool("gdallocationinfo")) {
        GTEST_SKIP() << "gdallocationinfo (gdal-bin) is not installed";
    }
    ScratchDirectory out;
    auto chunk = chunkOf(1);
    chunk->frames()[0]->setModel(mesh_format_test::texturedGrid(1, {0, 3}));
    TaskExportTexture task;
    task.loadParams(ParamMap{{"path", Variant(out / "model.png")}});
    ASSERT_TRUE(task.isApplicableToChunk(chunk));
    task.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(filesIn(out.path()), (std::set<std::string>{"model.png", "model3.png"}));
    EXPECT_EQ(sizeAndPixel(out / "model.png"), "4x4 0 100 50 ");
    EXPECT_EQ(sizeAndPixel(out / "model3.png"), "4x4 120 100 50 ");
    // Converted to the format the extension names.
    task.path = out / "jpeg/model.tif";
    fs::create_directory(out / "jpeg");
    task.applyToChunk(chunk, ProgressCallback());
    EXPECT_NE(run("gdalinfo " + quote(out / "jpeg/model3.tif")).find("Driver: GTiff"),
              std::string::npos);
}

// Frame numbers and page numbers in one name: frame 1's page 1 and frame 11's page 0 were both
// model11.png, the second silently replacing the first.
TEST(TextureExport, FramesAndPagesNeverShareAName) {
    if (!geotiff_fixture::haveTool("gdallocationinfo")) {
        GTEST_SKIP() << "gdallocationinfo (gdal-bin) is not installed";
    }
    ScratchDirectory out;
    auto chunk = chunkOf(12);
    const auto frames = chunk->frames();
    frames[0]->setModel(mesh_format_test::texturedGrid(1, {0, 1}));
    frames[10]->setModel(mesh_format_test::texturedGrid(1, {0}));
    frames[11]->setModel(mesh_format_test::quadGrid(1));  // no texture: nothing written
    TaskExportTexture task;
    task.path = out / "model.png";
    task.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(filesIn(out.path()),
              (std::set<std::string>{"model1.png", "model1_1.png", "model11.png"}));
    EXPECT_EQ(sizeAndPixel(out / "model1_1.png"), "4x4 40 100 50 ");
    EXPECT_EQ(sizeAndPixel(out / "model11.png"), "4x4 0 100 50 ");
}

// The files the task names before a run (frameOutputs, which every road's check of a batch
// judges) are those the run writes: every page of each frame's model, none for a frame it passes
// over (no model, or one without textures).
TEST(TextureExport, TheFilesNamedBeforeARunAreThoseItWrites) {
    struct Case {
        const char* named;
        std::size_t frames;
        std::vector<std::vector<std::int32_t>> pages;  // of frames 0, 1, ...; none: a plain model
    };
    const Case cases[] = {
        {"pages 0 and 3 of one frame", 1, {{0, 3}}},
        {"a first page other than 0", 1, {{2}}},
        {"frames with and without textures",
         12,
         {{0, 1}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {0}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        ScratchDirectory out;
        auto chunk = chunkOf(c.frames);
        const auto frames = chunk->frames();
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
            if (!c.pages[i].empty()) {
                frames[i]->setModel(mesh_format_test::texturedGrid(1, c.pages[i]));
            } else if (i % 2 == 1) {
                frames[i]->setModel(mesh_format_test::quadGrid(1));
            }
        }
        TaskExportTexture task;
        task.path = out / "model.png";
        std::set<std::string> planned;
        for (const std::shared_ptr<Frame>& frame : frames) {
            for (const TaskOutput& file : task.frameOutputs(frame)) {
                EXPECT_TRUE(planned.insert(fs::relative(file.path, out.path()).string()).second)
                    << file.path << " named twice";
            }
        }
        task.applyToChunk(chunk, ProgressCallback());
        EXPECT_EQ(planned, filesIn(out.path()));
        EXPECT_FALSE(planned.empty());
    }
}

TEST(TextureExport, NamesOfSeveralFramesAndFailures) {
    ScratchDirectory out;
    EXPECT_EQ(numberedTexturePath("a\\b\\m.png", 1), "a/b/m2.png");
    EXPECT_EQ(numberedTexturePath("a.d/m", 0), "a.d/m1");
    EXPECT_EQ(numberedTexturePath("m.x.jpg", 9), "m.x10.jpg");
    auto chunk = chunkOf(2);
    const auto frames = chunk->frames();
    frames[1]->setModel(mesh_format_test::texturedGrid(1, {0}));
    TaskExportTexture task;
    // Only the second frame has a textured model; the first does nothing.
    EXPECT_TRUE(task.isApplicableToChunk(chunk));
    task.path = out / "t.png";
    task.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(filesIn(out.path()), std::set<std::string>{"t2.png"});
    task.path = out / "{frame}.png";  // the number is added all the same
    task.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(filesIn(out.path()).count("22.png"), 1u);
    // No extension: no image format; a folder that is a file: the write fails. Nothing is left.
    ScratchDirectory bad;
    const std::string blocker = bad.write("blocker", "x");
    for (const std::string& path : {bad / "plain", blocker + "/t.png"}) {
        task.path = path;
        try {
            task.applyToFrame(frames[1], ProgressCallback());
            ADD_FAILURE() << path << " was written";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Can't write textures: " + numberedTexturePath(path, 1));
        }
    }
    EXPECT_EQ(filesIn(bad.path()), std::set<std::string>{"blocker"});
    EXPECT_FALSE(task.isApplicableToChunk(chunkOf(2)));
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
    // A chunk none of whose frames holds a textured model has nothing to write, which is no
    // success, frame by frame as over the chunk; the frame passed over above was not alone.
    const auto plain = chunkOf(2);
    task.path = bad / "none.png";
    for (const bool whole : {true, false}) {
        try {
            whole ? task.applyToChunk(plain, ProgressCallback())
                  : task.applyToFrame(plain->frames()[0], ProgressCallback());
            ADD_FAILURE() << "a chunk without textures exported";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), TaskExportTexture::kNoTexture);
        }
    }
    EXPECT_EQ(filesIn(bad.path()), std::set<std::string>{"blocker"});
}

TEST(TextureExport, ParametersTravel) {
    ScratchDirectory dir;
    TaskExportTexture task;
    ParamMap none;
    task.saveParams(none);
    EXPECT_TRUE(none.empty());
    task.path = dir / "t.png";
    const PathRoot root{dir.path()};
    ParamMap saved;
    task.saveParams(saved, root);
    EXPECT_EQ(saved.at("path").toString(), "t.png");
    TaskExportTexture back;
    back.loadParams(saved, root);
    EXPECT_EQ(back.path, task.path);
    TaskExportTexture target;
    testing::expectRefused(target, ParamMap{{"path", Variant("../t.png")}}, "path",
                           "a path leaving the root", root);
}

}  // namespace texture_export_task_test
}  // namespace orb
