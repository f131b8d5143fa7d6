/*
 * Drives the default applicability check with one chunk that gains contents step by step. The
 * first part records each command's answer at four stages of that growth and compares the answers
 * with a table. The second part adds an elevation, an orthomosaic and a second frame to the same
 * chunk, so its checks rely on everything set up before them.
 */
#include "gui/panes/workspace_hooks.h"

#include <gtest/gtest.h>

#include "commands/framework/command_types.h"
#include "dem/elevation.h"
#include "document/components/mesh_model.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "gui/panes/testing/panes_test_support.h"
#include "ortho/orthomosaic.h"

namespace orb {
namespace workspace_hooks_test {

class Applicability : public testing::PanesFixture {};

TEST_F(Applicability, FollowsWhatTheChunkHolds) {
    struct Case {
        // Name handed to commandTypeOfClass; it must resolve to a number of 0 or more, or the
        // lookup assertion in record fails.
        const char* className;
        // Expected answers in the order of the four record() calls; CommandBuildTexture, for
        // example, expects false, false, false, true.
        bool empty, withPhotos, aligned, withModel;
    };
    // Each column adds to the one before: cameras, then an aligned one, then a mesh.
    const Case cases[] = {
        {"CommandAlignPhotos", false, true, true, true},
        {"CommandBuildDenseCloud", false, false, true, true},
        {"CommandOptimizeCameras", false, false, true, true},
        {"CommandBuildTexture", false, false, false, true},
        {"CommandBuildOrthomosaic", false, false, false, true},
        {"CommandExportModel", false, false, false, true},
        {"CommandExportDem", false, false, false, false},
        {"CommandExportOrthomosaicKmz", false, false, false, false},
        {"CommandSplitChunk", false, false, false, false},
        {"CommandExportCameras", true, true, true, true},
    };
    std::vector<std::vector<bool>> seen(std::size(cases));
    // Appends one answer per command, so the number of calls must match the number of expected
    // columns.
    const auto record = [&] {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const int type = commandTypeOfClass(cases[i].className);
            // A failed assertion leaves only this lambda; the test body carries on.
            ASSERT_GE(type, 0) << cases[i].className;
            seen[i].push_back(defaultCommandApplicable(type, chunk));
        }
    };
    record();
    auto camera = chunk->addCamera();
    record();
    camera->setTransform(Matrix4x4::identity());
    record();
    chunk->currentFrame()->setModel(std::make_shared<MeshModel>());
    record();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(seen[i], (std::vector<bool>{c.empty, c.withPhotos, c.aligned, c.withModel}))
            << c.className;
    }
    // The products the exports write, and a second frame for splitting.
    chunk->currentFrame()->setElevation(std::make_shared<Elevation>());
    chunk->currentFrame()->setOrthomosaic(std::make_shared<Orthomosaic>());
    EXPECT_TRUE(defaultCommandApplicable(commandTypeOfClass("CommandExportDem"), chunk));
    EXPECT_TRUE(defaultCommandApplicable(commandTypeOfClass("CommandExportOrthomosaicKmz"), chunk));
    // One frame is not enough for splitting; the second one added next turns the answer to true.
    EXPECT_FALSE(defaultCommandApplicable(commandTypeOfClass("CommandSplitChunk"), chunk));
    chunk->addFrame();
    EXPECT_TRUE(defaultCommandApplicable(commandTypeOfClass("CommandSplitChunk"), chunk));
    EXPECT_FALSE(defaultCommandApplicable(commandTypeOfClass("CommandAlignPhotos"), nullptr));
    // An unknown class name gives -1, which is why record insists on 0 or more.
    EXPECT_EQ(commandTypeOfClass("CommandNoSuchThing"), -1);
}

}  // namespace workspace_hooks_test
}  // namespace orb
