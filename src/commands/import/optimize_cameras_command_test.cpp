// The optimise-alignment command: the projection check (valid tie points and projections of
// markers with a position, three the least), its question, and the batch properties.

#include "commands/import/optimize_cameras_command.h"

#include <gtest/gtest.h>

#include "commands/import/testing/import_test_support.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace optimize_cameras_command_test {

using export_test::sceneChunk;

// The scene (cameras 0 and 1 aligned, 2 not, four valid tie points seen by every camera) with
// the first `invalid` points marked invalid and a marker seen by the cameras `markerCameras`.
std::shared_ptr<Chunk> scene(int invalid, const std::vector<int>& markerCameras) {
    const auto chunk = sceneChunk();
    const auto frame = chunk->frameAt(0);
    const auto points = frame->pointCloud()->points();
    for (int i = 0; i < invalid; ++i) {
        points->elements[static_cast<std::size_t>(i)].flags = 0;
    }
    if (!markerCameras.empty()) {
        const auto base = chunk->addMarker();
        const auto marker = frame->markerByKey(base->key);
        for (int c : markerCameras) {
            marker->setProjection(*frame->cameras()[static_cast<std::size_t>(c)],
                                  MarkerProjection{{10, 10}, false}, 0);
        }
    }
    return chunk;
}

TEST(CommandOptimizeCameras, ThreeProjectionsAreTheLeastThatPass) {
    struct Case {
        int invalid;
        std::vector<int> markerCameras;
        bool enough;
    };
    const Case cases[] = {
        {0, {}, true},     {1, {}, true},  // three valid tie points
        {2, {}, false},                    // two: fails
        {4, {}, false},                    // none valid
        {2, {0, 1}, true},  // two tie points and a marker seen from two aligned cameras
        {2, {0}, false},    // a marker seen once has no position: it does not count
        {2, {2}, false},    // the unaligned camera's marker view positions nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommandOptimizeCameras::checkProjections(scene(c.invalid, c.markerCameras),
                                                           ProgressCallback()),
                  c.enough)
            << c.invalid << " " << c.markerCameras.size();
    }
}

// Too few projections: the question decides; the check itself runs through the runner.
TEST(CommandOptimizeCameras, TooFewProjectionsAsk) {
    testing::ImportCommandScope scope;
    for (const auto answer : {CommandDialogs::No, CommandDialogs::Yes}) {
        CommandOptimizeCameras command;
        scope.dialogs->answers = {answer};
        scope.dialogs->questions.clear();
        EXPECT_EQ(command.configureChunk(scene(2, {})), answer == CommandDialogs::Yes);
        ASSERT_EQ(scope.dialogs->questions.size(), 1u);
        EXPECT_NE(scope.dialogs->questions[0].find("insufficient number of projections"),
                  std::string::npos);
    }
    scope.dialogs->questions.clear();
    EXPECT_TRUE(CommandOptimizeCameras().configureChunk(scene(0, {})));
    EXPECT_TRUE(scope.dialogs->questions.empty());
    scope.dialogs->acceptConfiguration = false;
    EXPECT_FALSE(CommandOptimizeCameras().configureChunk(scene(0, {})));
    EXPECT_FALSE(CommandOptimizeCameras().configureChunk(Chunk::create()));
}

TEST(CommandOptimizeCameras, PropertiesSetThePairsTogether) {
    CommandOptimizeCameras command;
    command.optimizeTask.fitCy = false;
    command.optimizeTask.fitP3 = true;
    command.optimizeTask.fitS1S2 = true;
    const auto list = command.properties();
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[1]->name, "Fit cx, cy");
    EXPECT_TRUE(list[1]->value.toBool());  // cx or cy
    list[8]->setValue(false);
    command.applyProperties();
    EXPECT_TRUE(command.optimizeTask.fitCy);
    EXPECT_FALSE(command.optimizeTask.fitP1);
    EXPECT_FALSE(command.optimizeTask.fitP2);
    EXPECT_FALSE(command.optimizeTask.fitP3);
    EXPECT_TRUE(command.optimizeTask.fitS1S2);
}

}  // namespace optimize_cameras_command_test
}  // namespace orb
