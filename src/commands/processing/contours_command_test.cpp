// The interval Generate Contours offers over a source's range of values.

#include "commands/processing/contours_command.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "commands/processing/testing/processing_doubles.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "ortho/orthomosaic.h"
#include "project/loading/workspace.h"

namespace orb {
namespace contours_command_test {

// The smallest step of 1, 2 or 5 times a power of ten that gives at most twenty levels; a range
// just over a whole number of twenty steps takes the next step.
TEST(DefaultContourInterval, GivesAtMostTwentyLevelsInStepsOfOneTwoOrFive) {
    struct Case {
        double range;
        float interval;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case kCases[] = {
        {1.17, 0.1f}, {1, 0.05f},      {20, 1},       {20.5, 2}, {35.1, 2}, {40, 2},  {40.1, 5},
        {100, 5},     {0.01, 0.0005f}, {12000, 1000}, {0, 1},    {-3, 1},   {nan, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.range);
        EXPECT_FLOAT_EQ(defaultContourInterval(c.range), c.interval);
    }
}

// Contours of the orthomosaic through the raster transform: the step offered suits the range
// its palette spans (an index from -1 to 1: 0.1), not the 1 that drew three levels; a chunk with
// no DEM leaves the range as the task had it.
TEST(CommandBuildContours, TheStepOfferedForTheOrthomosaicFollowsThePalette) {
    testing::ProcessingDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = workspace->addChunk();
    const std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    frame->setOrthomosaic(std::make_shared<Orthomosaic>());
    auto transform = std::make_shared<ColorTransform>();
    transform->palette = {{-1, 0, 0, 0}, {0.5f, 0, 128, 0}, {1, 0, 255, 0}};
    chunk->frameBase()->setRasterTransform(transform);
    float offered = 0;
    doubles.dialogs->onConfigure = [&](AbstractCommand& c) {
        offered = dynamic_cast<CommandBuildContours&>(c).contours().interval;
        return false;  // cancelled: only what was offered counts
    };
    ASSERT_TRUE(CommandBuildContours::isApplicable(chunk));
    CommandBuildContours command;
    command.contours().sourceData = DataSource::Orthomosaic;
    EXPECT_FALSE(command.executeChunk(chunk));
    EXPECT_FLOAT_EQ(offered, 0.1f);
    EXPECT_EQ(command.contours().minValue, CommandBuildContours::kDefaultMin);
}

}  // namespace contours_command_test
}  // namespace orb
