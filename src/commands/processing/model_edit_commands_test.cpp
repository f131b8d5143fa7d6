// The mesh editing commands run as a person runs them: Close Holes changes the mesh only after
// its dialog is accepted, Decimate and Smooth remember their values, and batch jobs built by the
// factories run the same classes with their properties.

#include "commands/processing/model_edit_commands.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <memory>
#include <typeinfo>
#include <vector>

#include "commands/framework/command_types.h"
#include "commands/processing/chunk_commands.h"
#include "commands/processing/contours_command.h"
#include "commands/processing/marker_commands.h"
#include "commands/processing/orthomosaic_edit_commands.h"
#include "commands/processing/point_selection_commands.h"
#include "commands/processing/processing_commands_more.h"
#include "commands/processing/run_script_command.h"
#include "commands/processing/testing/processing_doubles.h"
#include "commands/processing/tiled_model_command.h"
#include "commands/processing/undistort_photos_command.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"

namespace orb {
namespace model_edit_commands_test {

// The 3 x 3 grid less the two faces of its middle square: one small hole and the border.
std::shared_ptr<MeshModel> holedGridModel() {
    auto mesh = mesh_test::gridMesh(3);
    mesh->faces.erase(mesh->faces.begin() + 8, mesh->faces.begin() + 10);
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

std::size_t facesIn(const std::shared_ptr<Frame>& frame) {
    return frame->model()->mesh()->faces.size();
}

TEST(CommandCloseHoles, ACancelledDialogLeavesTheMeshExactlyAsItWas) {
    testing::ProcessingDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = workspace->addChunk();
    auto frame = chunk->frames().empty() ? chunk->addFrame() : chunk->frames().front();
    frame->setModel(holedGridModel());
    const std::size_t faces = facesIn(frame);
    const std::size_t depth = frame->model()->undoDepth();

    // Nothing stored: the dialog opens at the setting's level 30, not at the task's 100 (every
    // hole, the border included).
    CommandCloseHoles cancelled;
    int shownLevel = -1;
    doubles.dialogs->acceptConfiguration = false;
    doubles.dialogs->onConfigure = [&](AbstractCommand& c) {
        shownLevel = dynamic_cast<CommandCloseHoles&>(c).closeHoles().level;
        return false;
    };
    EXPECT_FALSE(cancelled.executeChunk(chunk));
    EXPECT_EQ(shownLevel, 30);
    EXPECT_EQ(facesIn(frame), faces);
    EXPECT_EQ(frame->model()->undoDepth(), depth);
    EXPECT_FALSE(QSettings().contains("main/close_holes_level"));

    // Accepted at level 50: the middle hole (two faces) is filled, and the level remembered.
    CommandCloseHoles accepted;
    doubles.dialogs->onConfigure = [](AbstractCommand& c) {
        dynamic_cast<CommandCloseHoles&>(c).closeHoles().level = 50;
        return true;
    };
    ASSERT_TRUE(accepted.executeChunk(chunk));
    EXPECT_EQ(facesIn(frame), faces + 2);
    EXPECT_EQ(QSettings().value("main/close_holes_level").toInt(), 50);

    // The mesh lies in another frame than the current one: not applicable, nothing shown.
    auto other = chunk->addFrame();
    chunk->setCurrentFrame(1);
    const int shown = doubles.dialogs->configured;
    EXPECT_FALSE(CommandCloseHoles().executeChunk(chunk));
    EXPECT_EQ(doubles.dialogs->configured, shown);
    EXPECT_TRUE(CommandDecimateModel::isApplicable(chunk));
    EXPECT_TRUE(CommandSmoothModel::isApplicable(chunk));
    (void)other;
}

TEST(CommandCloseHoles, ABatchJobRunsTheTaskWithItsLevelOnEveryFrame) {
    testing::ProcessingDoubles doubles;
    registerMoreProcessingCommands();
    auto workspace = std::make_shared<Workspace>();
    auto chunk = workspace->addChunk();
    auto first = chunk->frames().empty() ? chunk->addFrame() : chunk->frames().front();
    auto second = chunk->addFrame();
    first->setModel(holedGridModel());
    second->setModel(holedGridModel());
    const std::size_t faces = facesIn(first);
    const std::shared_ptr<AbstractCommand> job = createCommandByType(17);
    ASSERT_TRUE(dynamic_cast<CommandCloseHoles*>(job.get()));
    const std::vector<CommandProperty*> props = job->properties();
    ASSERT_EQ(props.size(), 1u);
    EXPECT_EQ(props[0]->name.toStdString(), "Level");
    EXPECT_EQ(props[0]->value.toInt(), 100);
    props[0]->setValue(50);
    job->applyProperties();
    job->processChunk(chunk, ProgressCallback());
    EXPECT_EQ(facesIn(first), faces + 2);
    EXPECT_EQ(facesIn(second), faces + 2);
    EXPECT_EQ(doubles.dialogs->configured, 0);
}

TEST(CommandDecimateModel, TheRememberedTargetIsShownAndRunsUntouched) {
    testing::ProcessingDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = workspace->addChunk();
    auto frame = chunk->frames().empty() ? chunk->addFrame() : chunk->frames().front();
    frame->setModel(holedGridModel());
    QSettings().setValue("main/mesh_decimate_target", 5);
    std::uint64_t shown = 0;
    doubles.dialogs->onConfigure = [&](AbstractCommand& c) {
        shown = dynamic_cast<CommandDecimateModel&>(c).decimate().targetFaceCount;
        return true;
    };
    CommandDecimateModel command;
    ASSERT_TRUE(command.executeChunk(chunk));
    EXPECT_EQ(shown, 5u);
    EXPECT_LE(facesIn(frame), 5u);
    EXPECT_GT(facesIn(frame), 0u);

    // The target keeps all 64 bits, as the mesh dialog's face count does: a count beyond 32 bits
    // is neither cut nor wrapped, on the way in nor on the way out.
    QSettings().setValue("main/mesh_decimate_target", "5000000000");
    doubles.dialogs->onConfigure = [&](AbstractCommand& c) {
        auto& decimate = dynamic_cast<CommandDecimateModel&>(c);
        shown = decimate.decimate().targetFaceCount;
        decimate.decimate().targetFaceCount = 4294967297ull;
        return true;
    };
    ASSERT_TRUE(CommandDecimateModel().executeChunk(chunk));
    EXPECT_EQ(shown, 5000000000ull);
    EXPECT_EQ(QSettings().value("main/mesh_decimate_target").toULongLong(), 4294967297ull);

    // A negative or zero count, sign-extended from the property, is refused; the mesh stays.
    const std::size_t faces = facesIn(frame);
    for (int bad : {0, -1}) {
        CommandDecimateModel job;
        job.properties()[0]->setValue(bad);
        job.applyProperties();
        EXPECT_THROW(job.processChunk(chunk, ProgressCallback()), std::invalid_argument) << bad;
        EXPECT_EQ(facesIn(frame), faces);
    }
}

TEST(CommandSmoothModel, PassesComeFromTheSettingsAndACancelStoresNothing) {
    testing::ProcessingDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = workspace->addChunk();
    auto frame = chunk->frames().empty() ? chunk->addFrame() : chunk->frames().front();
    frame->setModel(holedGridModel());
    int shown = -1;
    doubles.dialogs->onConfigure = [&](AbstractCommand& c) {
        auto& smooth = dynamic_cast<CommandSmoothModel&>(c);
        shown = smooth.smooth().passes;
        smooth.smooth().passes = 7;
        return false;
    };
    EXPECT_FALSE(CommandSmoothModel().executeChunk(chunk));
    EXPECT_EQ(shown, 3);
    EXPECT_FALSE(QSettings().contains("main/smooth_passes"));
    doubles.dialogs->onConfigure = [](AbstractCommand& c) {
        dynamic_cast<CommandSmoothModel&>(c).smooth().passes = 2;
        return true;
    };
    const std::size_t depth = frame->model()->undoDepth();
    ASSERT_TRUE(CommandSmoothModel().executeChunk(chunk));
    EXPECT_EQ(QSettings().value("main/smooth_passes").toInt(), 2);
    EXPECT_EQ(frame->model()->undoDepth(), depth + 1);
}

// Every class of these commands that batch jobs use is what the factories make, by type and by
// job name; the interactive-only ones stay out.
TEST(MoreProcessingCommands, TheFactoriesMakeTheRegisteredClasses) {
    registerMoreProcessingCommands();
    registerMoreProcessingCommands();  // twice changes nothing
    struct Case {
        int type;
        const char* name;  // job name; "" for none
        const std::type_info& cls;
    };
    const Case cases[] = {
        {7, "BuildContours", typeid(CommandBuildContours)},
        {14, "BuildTiledModel", typeid(CommandBuildTiledModel)},
        {17, "CloseHoles", typeid(CommandCloseHoles)},
        {19, "DecimateModel", typeid(CommandDecimateModel)},
        {20, "DetectMarkers", typeid(CommandDetectMarkers)},
        {21, "DuplicateChunk", typeid(CommandDuplicateChunk)},
        {59, "RefineMarkers", typeid(CommandRefineMarkers)},
        {63, "ResetRegion", typeid(CommandResetRegion)},
        {65, "RunScript", typeid(CommandRunScript)},
        {67, "", typeid(CommandSelectPointsMasks)},
        {68, "SelectDensePoints", typeid(CommandSelectPointsColor)},
        {71, "", typeid(CommandThinPoints)},
        {72, "TrackMarkers", typeid(CommandTrackMarkers)},
        {73, "UndistortPhotos", typeid(CommandUndistortPhotos)},
        {74, "UpdateOrthomosaic", typeid(CommandUpdateOrthomosaic)},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<AbstractCommand> byType = createCommandByType(c.type);
        ASSERT_TRUE(byType) << c.type;
        EXPECT_EQ(typeid(*byType), c.cls) << c.type;
        EXPECT_EQ(byType->type(), c.type);
        if (c.name[0] != '\0') {
            const std::shared_ptr<AbstractCommand> byName = createCommandByName(c.name);
            ASSERT_TRUE(byName) << c.name;
            EXPECT_EQ(typeid(*byName), c.cls) << c.name;
            EXPECT_EQ(byName->name(), c.name);
        }
    }
    for (int type : {15, 60, 61, 69, 70}) {
        EXPECT_FALSE(createCommandByType(type)) << type;
    }
    EXPECT_FALSE(createCommandByName("ResetOrthomosaic"));
}

}  // namespace model_edit_commands_test
}  // namespace orb
