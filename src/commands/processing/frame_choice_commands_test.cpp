// The commands that choose frames and cameras: Generate Contours on the current frame only,
// Reset Masks and Check Image Paths on the chosen scope, Split Chunk and Track Markers on a range
// of frames, and the refusals where a choice names frames that do not exist.

#include <gtest/gtest.h>

#include <QSettings>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/framework/command_types.h"
#include "commands/processing/check_image_paths_command.h"
#include "commands/processing/chunk_commands.h"
#include "commands/processing/contours_command.h"
#include "commands/processing/marker_commands.h"
#include "commands/processing/orthomosaic_edit_commands.h"
#include "commands/processing/point_selection_commands.h"
#include "commands/processing/processing_commands_more.h"
#include "commands/processing/reset_masks_command.h"
#include "commands/processing/testing/processing_doubles.h"
#include "commands/processing/tiled_model_command.h"
#include "crs/coordinate_system.h"
#include "dem/contours.h"
#include "dem/elevation.h"
#include "dem/elevation_tiles.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/component_registry.h"
#include "document/components/masks.h"
#include "document/components/mesh_model.h"
#include "document/components/testing/mask_fixtures.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "document/photos/meta_data.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/testing/dense_fixtures.h"
#include "ortho/orthomosaic.h"
#include "project/loading/workspace.h"
#include "tasks/task.h"
#include "tasks/task_registry.h"

namespace orb {
namespace frame_choice_commands_test {

// A chunk of `frames` frames and `cameras` cameras in a document.
std::shared_ptr<Chunk> framedChunk(const std::shared_ptr<Workspace>& workspace, int frames,
                                   int cameras) {
    auto chunk = workspace->addChunk();
    // Starts from whatever frames addChunk already gave the chunk and adds the difference, so the
    // total is right with or without a first frame.
    while (static_cast<int>(chunk->frameCount()) < frames) {
        chunk->addFrame();
    }
    for (int i = 0; i < cameras; ++i) {
        chunk->addCamera()->setLabel("c" + std::to_string(i));
    }
    return chunk;
}

// A one-level 40 x 20 DEM of 1 m cells whose value rises 0.5 per column (0 to 19.5).
std::shared_ptr<Elevation> slopeDem(const ScratchDirectory& dir, const std::string& name) {
    const std::size_t w = 40, h = 20;
    auto dem = std::make_shared<Elevation>();
    CoordinateSystem local;
    // EXPECT and not ASSERT, because a fatal assertion leaves its function with a plain return and
    // so does not compile in one that returns a value.
    EXPECT_TRUE(local.init("LOCAL"));
    dem->setCoordinateSystem(local);
    dem->setSize(w, h);
    // Larger than the 40 x 20 grid, so the raster fits in the single tile 0, 0 added below.
    dem->setTileSize(4096, 4096);
    dem->setLevelCount(1);
    dem->setNodataValue(-32767.0f);
    // From (100, 50) to (140, 30): y falls from the first corner to the second, and 40 columns
    // over 40 units and 20 rows over 20 units give the 1 m cells.
    dem->setExtent({100, 50}, {100 + static_cast<double>(w), 50 - static_cast<double>(h)});
    typed_image<float> grid(w, h, 1);
    for (std::size_t r = 0; r < h; ++r) {
        for (std::size_t c = 0; c < w; ++c) {
            // Column 10 holds 5 and column 39 holds 19.5. The row plays no part, so the levels a
            // contour run can find depend on the interval alone.
            grid.at(c, r, 0) = 0.5f * static_cast<float>(c);
        }
    }
    // The range is set by hand and must match the grid: 0.5 * 39 = 19.5, the maximum that the
    // contour test expects to see in the dialog and in the network record.
    dem->setRange(0, 0.5f * static_cast<float>(w - 1));
    writeTilePyramid(dir / name, *dem, 0, 0, grid, true);
    dem->addTile({0, 0, dir / name});
    return dem;
}

// Gives the distinct contour values of a frame. Segments that share a level count once, and a
// frame without contours gives the same empty set as contours without segments, so tests that care
// about the difference ask hasContours.
std::set<double> levelsOf(const std::shared_ptr<Frame>& frame) {
    std::set<double> levels;
    if (const auto contours = frame->contours()) {
        for (const auto& s : contours->segments) {
            levels.insert(s->value);
        }
    }
    return levels;
}

TEST(CommandBuildContours, TheDialogSeesTheDemRangeAndOnlyTheCurrentFrameChanges) {
    testing::ProcessingDoubles doubles;
    testing::LogCapture quiet;
    ScratchDirectory dir;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = framedChunk(workspace, 3, 0);
    // All three frames get a DEM of their own, so a frame that ends without contours was left out
    // by the frame choice and not for want of input.
    for (std::size_t i = 0; i < 3; ++i) {
        chunk->frameAt(i)->setElevation(slopeDem(dir, "dem" + std::to_string(i) + ".tif"));
    }
    // The middle frame, so that a command that took the first or the last frame by mistake would
    // fail the checks.
    chunk->setCurrentFrame(1);
    float shownMin = 0, shownMax = 0;
    // Plays the user in the dialog: it notes the values the command filled in, changes the
    // interval, and accepts by returning true. A command of another type makes the reference cast
    // throw.
    doubles.dialogs->onConfigure = [&](AbstractCommand& c) {
        auto& contours = dynamic_cast<CommandBuildContours&>(c).contours();
        shownMin = contours.minValue;
        shownMax = contours.maxValue;
        contours.interval = 5;
        return true;
    };
    CommandBuildContours command;
    ASSERT_TRUE(command.executeChunk(chunk));
    EXPECT_EQ(shownMin, 0.0f);
    EXPECT_EQ(shownMax, 19.5f);
    // Multiples of 5 between 0 and 19.5. The minimum 0 itself yields no contour, and 20 lies above
    // the highest cell.
    EXPECT_EQ(levelsOf(chunk->frameAt(1)), (std::set<double>{5, 10, 15}));
    EXPECT_FALSE(chunk->frameAt(0)->hasContours());
    EXPECT_FALSE(chunk->frameAt(2)->hasContours());

    // A batch job with the default range works over the DEM's own range, also on the current
    // frame only; its network record names that frame alone.
    registerMoreProcessingCommands();
    // Frame 2 was just shown to have no contours, so those found there later come from the batch
    // job.
    chunk->setCurrentFrame(2);
    const auto job = createCommandByName("BuildContours");
    ASSERT_TRUE(job);
    const std::vector<CommandProperty*> props = job->properties();
    // Fatal on purpose: the code below indexes this list.
    ASSERT_EQ(props.size(), 5u);
    EXPECT_EQ(props[0]->valueText().toStdString(), "DEM");
    props[1]->setValue(4.0f);  // "Contour interval"
    // A value set on a property reaches the job's own settings here, so this has to come before
    // processChunk.
    job->applyProperties();
    job->processChunk(chunk, ProgressCallback());
    // The multiples of 4 below 19.5; the interval of 5 from the dialog run above has no effect on
    // this job.
    EXPECT_EQ(levelsOf(chunk->frameAt(2)), (std::set<double>{4, 8, 12, 16}));
    EXPECT_FALSE(chunk->frameAt(0)->hasContours());
    std::vector<NetworkTask> records;
    ASSERT_TRUE(job->createChunkTasks(records, {chunk}));
    ASSERT_EQ(records.size(), 1u);
    // The record maps the chunk's key to frame keys, not to positions, which is why the expected
    // set is built from the frame's key.
    EXPECT_EQ(records[0].frames.at(chunk->key()),
              (std::set<int>{static_cast<int>(chunk->frameAt(2)->key)}));
    EXPECT_EQ(records[0].params.at("max_value").toDouble(), 19.5);  // the DEM's, not 1e10
    // A node runs the record's task on the record's frames: the same contours.
    const auto local = levelsOf(chunk->frameAt(2));
    // Without this the check after the node's run would pass on the contours the local job left
    // behind.
    chunk->frameAt(2)->removeContours();
    const std::shared_ptr<AbstractTask> onNode = createTask(records[0].name);
    ASSERT_TRUE(onNode);
    onNode->loadParams(records[0].params);
    KeySet recordFrames;
    // The record stores frame keys as int while applyToFrames takes a KeySet, so they are
    // converted one by one.
    for (int key : records[0].frames.at(chunk->key())) {
        recordFrames.insert(static_cast<EntityKey>(key));
    }
    onNode->applyToFrames(chunk, recordFrames, ProgressCallback());
    EXPECT_EQ(levelsOf(chunk->frameAt(2)), local);
    EXPECT_FALSE(chunk->frameAt(0)->hasContours());

    // An interval of 0 is refused and the frame keeps its contours.
    const auto before = chunk->frameAt(2)->contours();
    props[1]->setValue(0.0f);
    job->applyProperties();
    EXPECT_ANY_THROW(job->processChunk(chunk, ProgressCallback()));
    EXPECT_EQ(chunk->frameAt(2)->contours(), before);
}

TEST(CommandBuildContours, AnOrthomosaicWithoutARasterTransformIsNotApplicable) {
    auto workspace = std::make_shared<Workspace>();
    auto chunk = framedChunk(workspace, 1, 0);
    // The frame has neither a DEM nor an orthomosaic. A null chunk is answered with false too, not
    // with an exception.
    EXPECT_FALSE(CommandBuildContours::isApplicable(chunk));
    EXPECT_FALSE(CommandBuildContours::isApplicable(nullptr));
    EXPECT_FALSE(CommandResetOrthomosaic::isApplicable(chunk));
    EXPECT_FALSE(CommandUpdateOrthomosaic::isApplicable(chunk));
    testing::ProcessingDoubles doubles;
    EXPECT_FALSE(CommandUpdateOrthomosaic().executeChunk(chunk));
    // The run ended before the user was asked anything, so the applicability test comes ahead of
    // the question.
    EXPECT_TRUE(doubles.dialogs->questions.empty());
}

TEST(CommandUpdateOrthomosaic, TheQuestionComesFirstAndACancelKeepsThePatches) {
    testing::ProcessingDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = framedChunk(workspace, 2, 0);
    auto mosaic = std::make_shared<Orthomosaic>();
    // One patch under id 3 stands for the pending edits; its id is what the checks below look for
    // after the cancelled and the failed run.
    mosaic->setPatch(3, std::make_shared<Orthomosaic::Patch>());
    // The mosaic goes into the second frame while the current frame has none, so both
    // applicability checks have to look beyond the current frame.
    chunk->frameAt(1)->setOrthomosaic(mosaic);
    ASSERT_TRUE(CommandUpdateOrthomosaic::isApplicable(chunk));
    EXPECT_TRUE(CommandResetOrthomosaic::isApplicable(chunk));
    doubles.dialogs->answers = {CommandDialogs::Cancel};
    EXPECT_FALSE(CommandUpdateOrthomosaic().executeChunk(chunk));
    EXPECT_EQ(doubles.dialogs->questions,
              (std::vector<std::string>{"Apply all edits to orthomosaic?"}));
    EXPECT_EQ(mosaic->patchIds(), (std::set<int>{3}));
    // Yes on a current frame without a mosaic: the task's error, the patches kept.
    doubles.dialogs->answers = {CommandDialogs::Yes};
    EXPECT_FALSE(CommandUpdateOrthomosaic().executeChunk(chunk));
    // The doubles are shared by both runs, so a count of one also shows that the cancelled run
    // reported no error.
    EXPECT_EQ(doubles.dialogs->errors.size(), 1u);
    EXPECT_EQ(chunk->frameAt(1)->orthomosaic()->patchIds(), (std::set<int>{3}));
}

// Two chunks of two frames and three masked cameras each.
struct MaskedDocument {
    // Default member initializers run before this body, so `workspace` exists here although it is
    // declared further down.
    MaskedDocument() {
        registerDocumentComponents();
        for (int c = 0; c < 2; ++c) {
            chunks.push_back(framedChunk(workspace, 2, 3));
            for (const auto& frame : chunks.back()->frames()) {
                // Masks are set through each frame's own cameras, 2 chunks x 2 frames x 3 cameras
                // = 12 masks, because a camera can be masked in one frame and not in another.
                for (const auto& camera : frame->cameras()) {
                    camera->setMask(mask_test::uniformMask(9), 0);
                }
            }
        }
    }
    // "1" per camera with a mask, "0" without, frame by frame, chunk by chunk.
    std::string masks() const {
        // An untouched document gives "111 111 111 111 ": two groups for the first chunk, then two
        // for the second. The space after the last group is part of the expected strings.
        std::string out;
        for (const auto& chunk : chunks) {
            for (const auto& frame : chunk->frames()) {
                for (const auto& camera : frame->cameras()) {
                    out += camera->mask(0) ? "1" : "0";
                }
                out += " ";
            }
        }
        return out;
    }
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::vector<std::shared_ptr<Chunk>> chunks;
};

TEST(CommandResetMasks, TheChosenScopeAndFramesLoseTheirMasksAndNothingElse) {
    testing::ProcessingDoubles doubles;
    struct Case {
        const char* what;
        int applyTo;
        // Zero-based positions in the chunk's frame list; an empty set means every frame.
        std::set<std::uint64_t> frames;
        const char* after;
    };
    // The selection is cameras 0 and 2 of the first chunk, so the first case leaves just the
    // middle mask in both of its frames: "010 010". With the entire workspace, position 0 is the
    // first frame of both chunks, hence "000 111" twice. Position 7 exists nowhere and clears
    // nothing, yet the command still succeeds.
    const Case cases[] = {
        {"pane rows, every frame", SelectedPhotos, {}, "010 010 111 111 "},
        {"all cameras, second frame", AllPhotos, {1}, "111 000 111 111 "},
        {"entire workspace, first frame", EntireWorkspacePhotos, {0}, "000 111 000 111 "},
        {"frames beyond the end: none, not all", AllPhotos, {7}, "111 111 111 111 "},
        {"entire workspace, every frame", EntireWorkspacePhotos, {}, "000 000 000 000 "},
    };
    for (const Case& c : cases) {
        // A new document per case, since the case before may have removed masks.
        MaskedDocument doc;
        const auto& chunk = doc.chunks[0];
        CommandResetMasks command(KeySet{chunk->cameraAt(0)->key, chunk->cameraAt(2)->key});
        bool offered = false;
        doubles.dialogs->onConfigure = [&](AbstractCommand& a) {
            auto& r = dynamic_cast<CommandResetMasks&>(a);
            // Checked before the scope is overwritten: a command built with camera keys must open
            // its dialog with the selected cameras already chosen.
            offered = r.hasSelection() && !r.hasCurrentPhoto() && r.applyTo == SelectedPhotos;
            r.applyTo = c.applyTo;
            r.framesChosen = c.frames;
            return true;
        };
        ASSERT_TRUE(command.executeChunk(chunk)) << c.what;
        EXPECT_TRUE(offered) << c.what;
        EXPECT_EQ(doc.masks(), c.after) << c.what;
    }
    // "Selected cameras" or "Current photo" with nothing there: cancelled, not every camera.
    for (int scope : {SelectedPhotos, CurrentPhoto}) {
        MaskedDocument doc;
        doubles.dialogs->onConfigure = [&](AbstractCommand& a) {
            auto& r = dynamic_cast<CommandResetMasks&>(a);
            EXPECT_FALSE(r.hasSelection() || r.hasCurrentPhoto());
            r.applyTo = scope;
            return true;
        };
        EXPECT_FALSE(CommandResetMasks().executeChunk(doc.chunks[0])) << scope;
        EXPECT_EQ(doc.masks(), "111 111 111 111 ") << scope;
    }
    // Cancelled: every mask stays.
    MaskedDocument doc;
    // Returning false from the hook is how a test cancels the dialog.
    doubles.dialogs->onConfigure = [](AbstractCommand&) { return false; };
    EXPECT_FALSE(CommandResetMasks().executeChunk(doc.chunks[0]));
    EXPECT_EQ(doc.masks(), "111 111 111 111 ");
}

TEST(CommandCheckImagePaths, ChecksTheChosenCamerasAndSaysWhenNothingIsMissing) {
    testing::ProcessingDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = framedChunk(workspace, 6, 3);
    const KeySet keys = chunk->cameraKeys();
    // The first and the last of three keys: two different cameras, with the middle one left out.
    CommandCheckImagePaths two(KeySet{*keys.begin(), *keys.rbegin()});
    doubles.dialogs->onConfigure = [](AbstractCommand& a) {
        auto& check = dynamic_cast<CommandCheckImagePaths&>(a);
        EXPECT_TRUE(check.hasSelection());
        check.cameraChoice = CommandCheckImagePaths::SelectedCameras;
        return true;
    };
    ASSERT_TRUE(two.executeChunk(chunk));
    // Two and not twelve, although the chunk has six frames: with the frame choice untouched, each
    // selected camera is checked once.
    EXPECT_EQ(doubles.choosers->checkedCounts, (std::vector<std::size_t>{2}));
    EXPECT_EQ(doubles.choosers->informed,
              (std::vector<std::string>{"No missing images detected."}));

    // All cameras of the fourth to the sixth frame: nine cameras; a missing photo: no box.
    doubles.choosers->imagesPresent = false;
    doubles.dialogs->onConfigure = [](AbstractCommand& a) {
        auto& check = dynamic_cast<CommandCheckImagePaths&>(a);
        check.cameraChoice = CommandCheckImagePaths::AllCameras;
        // Zero-based, so these are the fourth to the sixth frame, and 3 frames x 3 cameras gives
        // the 9 checked below.
        check.framesChosen = {3, 4, 5};
        return true;
    };
    EXPECT_FALSE(CommandCheckImagePaths().executeChunk(chunk));
    EXPECT_EQ(doubles.choosers->checkedCounts, (std::vector<std::size_t>{2, 9}));
    // Still the single message of the first run.
    EXPECT_EQ(doubles.choosers->informed.size(), 1u);

    // Positions that all lie beyond the chunk check nothing and say so.
    doubles.dialogs->onConfigure = [](AbstractCommand& a) {
        // The last position of a six-frame chunk is 5, so 6 is the first one beyond it. No listed
        // position exists, and that is an error here, not an empty check that passes.
        dynamic_cast<CommandCheckImagePaths&>(a).framesChosen = {6, 9};
        return true;
    };
    EXPECT_FALSE(CommandCheckImagePaths().executeChunk(chunk));
    // No third entry: the photo check was not reached.
    EXPECT_EQ(doubles.choosers->checkedCounts.size(), 2u);
    EXPECT_EQ(doubles.dialogs->errors, (std::vector<std::string>{"Frame index out of range"}));
    // A chunk without cameras ends before the dialog.
    const int shown = doubles.dialogs->configured;
    EXPECT_FALSE(CommandCheckImagePaths().executeChunk(framedChunk(workspace, 1, 0)));
    EXPECT_EQ(doubles.dialogs->configured, shown);
}

TEST(CommandSplitChunk, EachFrameOfTheRangeBecomesAChunkAndTheSourceStays) {
    testing::ProcessingDoubles doubles;
    struct Case {
        std::uint64_t first, last;  // as typed, 0-based
        // Labels of the new chunks in document order: the source's label, a space and the frame's
        // number counted from 1, so position 1 gives "L 2".
        std::vector<std::string> labels;
        // Empty when the split is expected to succeed.
        const char* error;
    };
    // The two ends are treated differently. A last frame beyond the chunk is pulled back, so 2 to
    // 9 ends at position 3. A first frame beyond it is refused, so 4 to 5 creates no chunk.
    const Case cases[] = {
        {1, 2, {"L 2", "L 3"}, ""},
        {3, 1, {"L 2", "L 3", "L 4"}, ""},  // typed backwards: swapped
        {2, 9, {"L 3", "L 4"}, ""},         // the last clamped to the chunk's last frame
        {4, 5, {}, "Frame index out of range"},
    };
    for (const Case& c : cases) {
        auto workspace = std::make_shared<Workspace>();
        auto chunk = framedChunk(workspace, 4, 1);
        chunk->setLabel("L");
        doubles.dialogs->onConfigure = [&](AbstractCommand& a) {
            auto& split = dynamic_cast<CommandSplitChunk&>(a);
            // The dialog opens with the full range, positions 0 to 3 of the four frames.
            EXPECT_EQ(split.firstFrame, 0u);
            EXPECT_EQ(split.lastFrame, 3u);
            split.firstFrame = c.first;
            split.lastFrame = c.last;
            return true;
        };
        // The doubles outlive the loop's turns, so an error from an earlier case would otherwise
        // be counted again.
        doubles.dialogs->errors.clear();
        CommandSplitChunk command;
        // The expected result is true exactly when the case names no error text.
        EXPECT_EQ(command.executeChunk(chunk), c.error[0] == '\0') << c.first;
        std::vector<std::string> labels;
        // Chunk 0 is the source, and the new chunks follow it. Each must hold a single frame.
        for (std::size_t i = 1; i < workspace->chunkCount(); ++i) {
            labels.push_back(workspace->chunkAt(i)->label());
            EXPECT_EQ(workspace->chunkAt(i)->frameCount(), 1u);
        }
        EXPECT_EQ(labels, c.labels) << c.first;
        EXPECT_EQ(chunk->frameCount(), 4u);
        if (c.error[0] != '\0') {
            EXPECT_EQ(doubles.dialogs->errors, (std::vector<std::string>{c.error}));
        }
    }
    auto workspace = std::make_shared<Workspace>();
    // With one frame there is nothing to split.
    EXPECT_FALSE(CommandSplitChunk::isApplicable(framedChunk(workspace, 1, 1)));
}

TEST(CommandTrackMarkers, TheRangeStartsAtTheCurrentFrameAndNumbersBeyondTheChunkAreRefused) {
    testing::ProcessingDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = framedChunk(workspace, 5, 1);
    chunk->addMarker();
    chunk->setCurrentFrame(1);
    // -2 is neither of the expected values, so the checks below fail if the dialog hook is not
    // run.
    std::int32_t start = -2, end = -2;
    doubles.dialogs->onConfigure = [&](AbstractCommand& a) {
        auto& track = dynamic_cast<CommandTrackMarkers&>(a);
        start = track.track().frameStart;
        end = track.track().frameEnd;
        // The field is zero-based: the last frame of five is 4, so 5 is one too many. Unlike the
        // last frame in Split Chunk, it is refused and not clamped.
        track.track().frameEnd = 5;  // the typed 6 of a five-frame chunk
        return true;
    };
    EXPECT_FALSE(CommandTrackMarkers().executeChunk(chunk));
    // The proposed range runs from the current frame, position 1, to the chunk's last frame,
    // position 4.
    EXPECT_EQ(start, 1);
    EXPECT_EQ(end, 4);
    EXPECT_EQ(doubles.dialogs->errors, (std::vector<std::string>{"Frame index out of range"}));
    EXPECT_FALSE(CommandTrackMarkers::isApplicable(framedChunk(workspace, 1, 1)));
}

TEST(CommandSelectPointsColor, ABatchJobSelectsByColourAndTheMasksJobByMasks) {
    registerMoreProcessingCommands();
    // Both jobs are looked up by type number; the parameters checked below show that 68 selects by
    // colour and 67 by masks.
    const auto color = createCommandByType(68);
    const auto masks = createCommandByType(67);
    ASSERT_TRUE(color && masks);
    ParamMap colorParams, masksParams;
    color->parameters(colorParams);
    masks->parameters(masksParams);
    // Method 1 differs from the default 0, so it is written out; a record without it would be read
    // as a selection by masks.
    EXPECT_EQ(colorParams.at("method").toInt(), 1);
    EXPECT_EQ(masksParams.count("method"), 0u);  // the default 0, by masks
    EXPECT_FALSE(color->supportsNetwork(nullptr));
}

TEST(CommandSelectPointsColor, TheRememberedColourSelectsThePointsOfThatColour) {
    testing::ProcessingDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = framedChunk(workspace, 1, 0);
    // No frame has a dense cloud yet, so there is nothing to select from.
    EXPECT_FALSE(CommandSelectPointsColor::isApplicable(chunk));
    std::vector<dense_fixtures::Input> points;
    for (int i = 0; i < 50; ++i) {
        points.push_back(dense_fixtures::oriented(i * 0.1, 0, 0, 0, 0, 1));
    }
    chunk->frameAt(0)->setDenseCloud(dense_fixtures::cloudOf(points, 0.01, 0));
    // One component per byte, the first in the lowest: 200 + 100 * 256 + 50 * 65536 = 3302600.
    const int colour = 200 | (100 << 8) | (50 << 16);  // the fixture's points
    QSettings().setValue("main/dense_select_color", colour);
    // A fractional value on purpose, to show how the command reads a tolerance that was not stored
    // as a whole number.
    QSettings().setValue("main/dense_select_tolerance", 12.9);
    int tolerance = 0, method = -1;
    doubles.dialogs->onConfigure = [&](AbstractCommand& a) {
        auto& select = dynamic_cast<CommandSelectPointsColor&>(a).select();
        tolerance = select.tolerance;
        method = select.method;
        return true;
    };
    CommandSelectPointsColor command;
    // Set to masks before the run; the dialog must still see 1, so the command imposes the colour
    // method itself.
    command.select().method = 0;
    ASSERT_TRUE(command.executeChunk(chunk));
    EXPECT_EQ(tolerance, 12);  // truncated toward zero
    EXPECT_EQ(method, 1);
    // Accepting the dialog wrote the tolerance back, so the stored 12.9 has become the whole
    // number the command worked with.
    EXPECT_EQ(QSettings().value("main/dense_select_tolerance").toString().toStdString(), "12");
    // Kept so that the batch job's result can be told apart from this one by object, even if both
    // select the same points.
    const auto selection = chunk->frameAt(0)->denseCloud()->selection();
    ASSERT_TRUE(selection);

    // The batch job of the same name selects by colour too, even with a map that says masks.
    registerMoreProcessingCommands();
    const auto job = createCommandByName("SelectDensePoints");
    ASSERT_TRUE(job);
    job->setParameters({{"color", Variant(colour)}, {"method", Variant(0)}});
    job->processChunk(chunk, ProgressCallback());
    // A removed selection would differ from the old one as well, so the next check is needed to
    // show that a new one was made.
    EXPECT_NE(chunk->frameAt(0)->denseCloud()->selection(), selection);
    EXPECT_TRUE(chunk->frameAt(0)->denseCloud()->selection());
}

TEST(CommandBuildTiledModel, TheEstimateScalesByTheChunkAndNoSizeEndsTheRun) {
    testing::ProcessingDoubles doubles;
    const ScratchDirectory project;  // where the frame is saved in folders
    auto workspace = std::make_shared<Workspace>();
    auto chunk = framedChunk(workspace, 1, 0);
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh_test::gridMesh(2));
    // Resolution in the model's own units, stored as text. With the chunk's scale of 2 it becomes
    // the 0.02 expected as pixel size.
    model->meta()->setValue("model/resolution", "0.01");
    model->meta()->setValue("model/depth_downscale", "1");
    chunk->frameAt(0)->setModel(model);
    ChunkTransform transform;
    transform.scale_ = 2;
    transform.hasScale = true;
    chunk->setTransform(transform);
    QSettings().setValue("main/tiles/face_size", 300.0);
    double shown = 0;
    doubles.dialogs->onConfigure = [&](AbstractCommand& a) {
        auto& tiled = dynamic_cast<CommandBuildTiledModel&>(a).tiled();
        shown = tiled.pixelSize;
        EXPECT_EQ(tiled.faceSize, 300.0);
        // Changed in the dialog so that the stored setting can be checked after the run.
        tiled.tileSize = 512;
        return true;
    };
    // Accepted, then refused at run time: the project is not saved in folders.
    EXPECT_FALSE(CommandBuildTiledModel().executeChunk(chunk));
    EXPECT_DOUBLE_EQ(shown, 0.02);
    // The settings are written when the dialog is accepted, so they stay although the run itself
    // is then refused.
    EXPECT_EQ(QSettings().value("main/tiles/tile_size").toInt(), 512);
    EXPECT_EQ(doubles.dialogs->errors,
              (std::vector<std::string>{"Please save project in ORX format before processing"}));
    // The project format is tested ahead of the photos, so no photo check took place.
    EXPECT_TRUE(doubles.choosers->checkedCounts.empty());
    // Saved in folders, the photos are checked first; photos the user did not resolve end the
    // run silently.
    chunk->frameAt(0)->setPath(project / "frame");
    doubles.choosers->imagesPresent = false;
    doubles.dialogs->errors.clear();
    EXPECT_FALSE(CommandBuildTiledModel().executeChunk(chunk));
    EXPECT_EQ(doubles.choosers->checkedCounts.size(), 1u);
    EXPECT_TRUE(doubles.dialogs->errors.empty());

    // No estimate: none from the model (0), or a scale that makes it NaN. "Can't estimate pixel
    // size" and no dialog.
    struct Case {
        const char* resolution;
        double scale;
    };
    // A negative resolution counts as no estimate. NaN needs its own case because comparisons such
    // as `size <= 0` are false for it, so a plain sign test would let it through to the dialog.
    const Case cases[] = {{"-0.5", 2}, {"0.01", std::numeric_limits<double>::quiet_NaN()}};
    for (const Case& c : cases) {
        model->meta()->setValue("model/resolution", c.resolution);
        transform.scale_ = c.scale;
        chunk->setTransform(transform);
        doubles.dialogs->errors.clear();
        const int configured = doubles.dialogs->configured;
        EXPECT_FALSE(CommandBuildTiledModel().executeChunk(chunk)) << c.resolution;
        // An unchanged count shows that the dialog was not opened for a size that cannot be
        // proposed.
        EXPECT_EQ(doubles.dialogs->configured, configured) << c.resolution;
        EXPECT_EQ(doubles.dialogs->errors, (std::vector<std::string>{"Can't estimate pixel size"}))
            << c.resolution;
    }
}

}  // namespace frame_choice_commands_test
}  // namespace orb
