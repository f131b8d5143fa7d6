// The marker, chunk and thinning commands as a person runs them: the remembered marker settings
// and the refine question, Duplicate Chunk from the workspace tree, Reset Region, and Thin
// Points, which changes no frame unless every frame could be thinned.

#include <gtest/gtest.h>

#include <QSettings>
#include <memory>
#include <string>
#include <vector>

#include "commands/processing/chunk_commands.h"
#include "commands/processing/marker_commands.h"
#include "commands/processing/point_selection_commands.h"
#include "commands/processing/testing/processing_doubles.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/region.h"
#include "document/model/sensor.h"
#include "foundation/testing/log_capture.h"
#include "project/loading/workspace.h"

namespace orb {
namespace marker_chunk_commands_test {

// Records every progress value reported.
class ProgressLog : public ProgressCallback {
  public:
    void setProgress(double percent) const override { values.push_back(percent); }
    // Mutable because setProgress is const in the base class and still has to add to the list.
    mutable std::vector<double> values;
};

TEST(CommandDetectMarkers, SettingsFillTheDialogAndOnlyItsThreeKeysAreWritten) {
    testing::ProcessingDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = workspace->addChunk();
    chunk->addCamera();
    // Stored as the number 1 and expected to arrive in the dialog as true.
    QSettings().setValue("main/targets/target_extended", 1);
    QSettings().setValue("main/targets/target_tolerance", 70);
    bool extended = false;
    int tolerance = 0;
    doubles.dialogs->onConfigure = [&](AbstractCommand& a) {
        auto& detect = dynamic_cast<CommandDetectMarkers&>(a).detect();
        extended = detect.extended;
        tolerance = detect.tolerance;
        // Changed and then cancelled, so that a marker type found in the settings afterwards could
        // only have come from this dialog.
        detect.targetType = 9;
        return false;  // cancelled: nothing is stored
    };
    EXPECT_FALSE(CommandDetectMarkers().executeChunk(chunk));
    EXPECT_TRUE(extended);
    EXPECT_EQ(tolerance, 70);
    EXPECT_FALSE(QSettings().contains("main/targets/target_type"));

    // The batch property offers exactly the five kinds.
    CommandDetectMarkers job;
    const std::vector<CommandProperty*> props = job.properties();
    ASSERT_EQ(props.size(), 3u);
    EXPECT_EQ(props[0]->name.toStdString(), "Marker type");
    EXPECT_EQ(props[0]->choiceValues, (QList<QVariant>{3, 5, 7, 8, 9}));
    EXPECT_EQ(props[0]->valueText().toStdString(), "Circular 12 bit");
    // The label is translated to its stored value, which is 9, as the check after applyProperties
    // shows.
    props[0]->setValue(props[0]->valueForLabel("Circle (non coded)"));
    job.applyProperties();
    EXPECT_EQ(job.detect().targetType, 9);
    // None of these is among the five kinds, and the job keeps the 9 it had. 4 lies between the
    // valid 3 and 5, so a plain range test would wrongly accept it.
    for (int other : {4, 1, 0}) {
        props[0]->setValue(other);
        job.applyProperties();
        EXPECT_EQ(job.detect().targetType, 9) << other;
    }
    // The stored setting still says 1, but a job that opens no dialog does not pick it up.
    EXPECT_FALSE(job.detect().extended);  // a batch job keeps its own
}

TEST(CommandRefineMarkers, TheQuestionCountsTheSelectedMarkersAndNoRunsNothing) {
    testing::ProcessingDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = workspace->addChunk();
    chunk->addCamera();
    // A camera alone is not enough; the chunk needs markers as well.
    EXPECT_FALSE(CommandRefineMarkers::isApplicable(chunk));
    for (int i = 0; i < 4; ++i) {
        // Markers 0, 1 and 3 are selected, so the question must say 3 and not 4.
        chunk->addMarker()->setSelected(i != 2);
    }
    ASSERT_TRUE(CommandRefineMarkers::isApplicable(chunk));
    doubles.dialogs->answers = {CommandDialogs::No};
    EXPECT_FALSE(CommandRefineMarkers().executeChunk(chunk));
    EXPECT_EQ(doubles.dialogs->questions,
              (std::vector<std::string>{"Refine projections for 3 markers?"}));
}

TEST(CommandDuplicateChunk, TheTreesChunkIsCopiedAndTheDefaultCommandEndsSilently) {
    testing::ProcessingDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = workspace->addChunk();
    chunk->setLabel("Site");
    chunk->addFrame();
    // Built without a chunk, the command returns false with no dialog and no copy.
    EXPECT_FALSE(CommandDuplicateChunk().executeDocument(workspace));
    EXPECT_EQ(doubles.dialogs->configured, 0);
    EXPECT_EQ(workspace->chunkCount(), 1u);

    CommandDuplicateChunk command(chunk);
    ASSERT_TRUE(command.executeDocument(workspace));
    ASSERT_EQ(workspace->chunkCount(), 2u);
    EXPECT_EQ(workspace->chunkAt(1)->label(), "Copy of Site");
    // The frame added above is copied too.
    EXPECT_EQ(workspace->chunkAt(1)->frameCount(), chunk->frameCount());
    EXPECT_TRUE(doubles.dialogs->errors.empty());
}

TEST(CommandResetRegion, AChunkWithoutAlignedCamerasGetsAnEmptyRegion) {
    testing::ProcessingDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = workspace->addChunk();
    CommandResetRegion command;
    EXPECT_EQ(command.name(), "ResetRegion");
    EXPECT_FALSE(command.supportsNetwork(workspace));
    Region box;
    // Differs from a default region, so the reset has something to change.
    box.size = vector3<double>(1, 2, 3);
    chunk->setRegion(box);
    ASSERT_TRUE(command.executeChunk(chunk));
    EXPECT_EQ(chunk->frameBase()->region(), Region());
    // A null chunk is reported by an exception, not ignored.
    EXPECT_THROW(command.processChunk(nullptr, ProgressCallback()), std::runtime_error);
}

// A frame's tie points: one 160 x 160 camera, 20 tracks in each of the 256 grid cells.
std::shared_ptr<PointCloud> denseTies(EntityKey camera, bool withTracks) {
    auto cloud = std::make_shared<PointCloud>();
    auto projections = std::make_shared<PointCloud::Projections>();
    std::uint32_t track = 0;
    for (int cell = 0; cell < 256; ++cell) {
        for (int k = 0; k < 20; ++k) {
            PointCloud::Projection p;
            // The centre of a 10 x 10 cell in a 16 x 16 grid: cell 17 is column 1, row 1, so (15,
            // 15).
            p.coord[0] = static_cast<float>((cell % 16) * 10 + 5);
            p.coord[1] = static_cast<float>((cell / 16) * 10 + 5);
            // Sizes 1 to 20 within a cell, so the points that share a position still differ.
            p.size = static_cast<float>(k + 1);
            // A new track for each projection, 256 * 20 = 5120 in all.
            p.track_id = track++;
            projections->elements.push_back(p);
        }
    }
    cloud->setProjections(camera, projections, 0);
    auto tracks = std::make_shared<PointCloud::Tracks>();
    // Without tracks the projections still carry their ids, but no track stands behind them; the
    // last part of the thinning test uses this to make a frame fail.
    tracks->elements.resize(withTracks ? track : 0);
    cloud->setTracks(tracks);
    return cloud;
}

TEST(CommandThinPoints, EveryFrameIsThinnedOrNoneIs) {
    testing::ProcessingDoubles doubles;
    testing::LogCapture quiet;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = workspace->addChunk();
    while (chunk->frameCount() < 3) {
        chunk->addFrame();
    }
    auto sensor = chunk->addSensor();
    sensor->setSize(160, 160, 0);
    auto camera = chunk->addCamera();
    camera->setSensor(sensor);
    chunk->frameAt(0)->setPointCloud(denseTies(camera->key, true));
    // Frame 1 is left without tie points on purpose: it must neither stop the run nor gain a
    // cloud.
    chunk->frameAt(2)->setPointCloud(denseTies(camera->key, true));
    // Two points for each of the 256 cells, well under the 20 available, so the limit decides the
    // result.
    QSettings().setValue("main/match_tiepoint_limit", 512);
    int shown = 0;
    doubles.dialogs->onConfigure = [&](AbstractCommand& a) {
        shown = dynamic_cast<CommandThinPoints&>(a).tiepointLimit;
        return true;
    };
    const auto first = chunk->frameAt(0)->pointCloud();
    CommandThinPoints command;
    ASSERT_TRUE(command.executeChunk(chunk));
    EXPECT_EQ(shown, 512);
    // Thinning installs a new cloud and does not edit the old one, so a pointer held from before
    // still has the full set.
    EXPECT_NE(chunk->frameAt(0)->pointCloud(), first);
    EXPECT_EQ(chunk->frameAt(0)->pointCloud()->projections(camera->key, 0)->elements.size(), 512u);
    EXPECT_EQ(chunk->frameAt(2)->pointCloud()->projections(camera->key, 0)->elements.size(), 512u);
    EXPECT_FALSE(chunk->frameAt(1)->hasPointCloud());

    ProgressLog progress;
    command.processChunk(chunk, progress);
    // One value per frame, the one without tie points included; the second stands at a third of
    // the way.
    ASSERT_EQ(progress.values.size(), 3u);
    EXPECT_DOUBLE_EQ(progress.values[1], 100.0 / 3);

    // The last frame's selection keeps nothing: "Null point cloud", and the first frame keeps
    // the tie points it had.
    chunk->frameAt(0)->setPointCloud(denseTies(camera->key, true));
    // The frame that fails is the last, so the first has already been worked on when the error
    // comes.
    chunk->frameAt(2)->setPointCloud(denseTies(camera->key, false));
    const auto kept = chunk->frameAt(0)->pointCloud();
    EXPECT_THROW(command.processChunk(chunk, ProgressCallback()), null_point_cloud);
    // The same object as before: results are not installed until all frames have one.
    EXPECT_EQ(chunk->frameAt(0)->pointCloud(), kept);
}

}  // namespace marker_chunk_commands_test
}  // namespace orb
