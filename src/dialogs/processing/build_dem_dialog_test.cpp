/*
 * Drives the DEM dialog through its widgets, as a user would, and checks what ends up in the task
 * and in the dialog's frame set. Each test prepares the fixture's task and chunk, shows a dialog
 * on them, finds widgets by object name, types or picks values and presses OK. A refusal has to
 * raise one warning and leave the task alone, while an acceptance has to write it. The tests that
 * show several dialogs share one task, so they put it back between rounds.
 */
#include "dialogs/processing/build_dem_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/region.h"
#include "project/loading/workspace.h"
#include "tasks/elevation_tasks.h"

namespace orb {
namespace build_dem_dialog_test {

using testing::press;

// One chunk of one frame holding a mesh, its region 100 x 50 x 10 units about the origin.
class BuildDemDialogTest : public ::testing::Test {
  protected:
    // The region is centred on the origin, so X runs from -50 to 50 and Y from -25 to 25. The
    // numbers expected in the tests follow from this size.
    void SetUp() override {
        chunk = workspace->addChunk();
        chunk->currentFrame()->setModel(std::make_shared<MeshModel>());
        Region region;
        region.size = {100, 50, 10};
        chunk->setRegion(region);
        task.projection = CoordinateSystem("LOCAL");
        task.sourceData = DataSource::Model;
    }
    // The task and the chunk are set before show(), so they are in place when the dialog first
    // appears. It points at the fixture's task, so a test reads there what OK wrote.
    void show(BuildDemDialog& dialog) {
        dialog.task = &task;
        dialog.chunk = chunk;
        dialog.show();
    }
    testing::DialogSettings settings;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk;
    TaskBuildDem task;
};

TEST_F(BuildDemDialogTest, ShowsTheEstimatedRegionAndTheTotalSizeOfATypedResolution) {
    BuildDemDialog dialog(nullptr);
    show(dialog);
    auto* source = dialog.findChild<QComboBox*>("comboSourceData");
    ASSERT_EQ(source->count(), 1);  // only the mesh is there
    EXPECT_EQ(source->currentText(), "Mesh");
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboInterpolation")->currentText(),
              "Enabled (default)");
    // Half of the 100 unit width to the left of the origin; Y1 below is half of the 50 unit height
    // above it.
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editRegionX0")->text(), "-50.000");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editRegionY1")->text(), "25.000");
    EXPECT_FALSE(dialog.findChild<QGroupBox*>("groupFrames")->isVisible());
    testing::typeInto(dialog, "editResolution", "0.3");  // the mesh source lets the user type it
    // The sizes are cut down to whole pixels: 100 / 0.3 = 333.3 gives 333, and 50 / 0.3 = 166.7
    // gives 166, not 167.
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editTotalWidth")->text(), "333");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editTotalHeight")->text(), "166");
    // No size can be worked out for a resolution of 0, so the width has to go blank rather than
    // keep the old 333.
    testing::typeInto(dialog, "editResolution", "0");
    EXPECT_TRUE(dialog.findChild<QLineEdit*>("editTotalWidth")->text().isEmpty());
    testing::typeInto(dialog, "editResolution", "0.5");
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(task.resolution, 0.5);
    EXPECT_EQ(task.interpolation, Interpolation::Enabled);
    EXPECT_EQ(task.sourceData, DataSource::Model);
    EXPECT_GT(task.region[0], task.region[2]);  // no user region: the empty box
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0}));
}

// Each interpolation entry the mesh source offers reaches the task as its choice.
TEST_F(BuildDemDialogTest, EachInterpolationEntryIsTheTasksChoice) {
    struct Case {
        const char* entry;
        Interpolation choice;
    };
    const Case cases[] = {
        {"Disabled", Interpolation::Disabled},
        {"Enabled (default)", Interpolation::Enabled},
        {"Extrapolated", Interpolation::Extrapolated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        BuildDemDialog dialog(nullptr);
        // OK in the round before wrote its own choice to the shared task, so each round starts
        // again from the same one.
        task.interpolation = Interpolation::Enabled;
        show(dialog);
        auto* interpolation = dialog.findChild<QComboBox*>("comboInterpolation");
        ASSERT_EQ(interpolation->count(), 3);  // a mesh's DEM may keep its holes
        testing::choose(dialog, "comboInterpolation", c.entry);
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(task.interpolation, c.choice);
    }
}

TEST_F(BuildDemDialogTest, RefusesNumbersThatAreNoneOrTooFine) {
    struct Case {
        const char* edit;
        const char* text;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {"editResolution", "nan", "Invalid resolution"},
        {"editResolution", "-1", "Invalid resolution"},
        {"editResolution", "9e-6", "Invalid resolution"},  // 100 units: 1.1e7 pixels
        {"editResolution", "2e-5", ""},                    // 5e6 pixels
        {"editRegionX0", "nan", "Invalid region"},
        {"editRegionY1", "x", "Invalid region"},
        {"editRegionX1", "60", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " " + c.text);
        // Accepted cases write to the shared task, so the copy serves both to check that a refusal
        // changed nothing and to restore the task for the next case.
        TaskBuildDem before = task;
        BuildDemDialog dialog(nullptr);
        show(dialog);
        QTest::mouseClick(dialog.findChild<QCheckBox*>("checkUserRegion"), Qt::LeftButton);
        // A valid resolution goes in first, so a region case can fail on its region alone. A
        // resolution case then types over it.
        testing::typeInto(dialog, "editResolution", "0.5");
        testing::typeInto(dialog, c.edit, c.text);
        // Created after the typing and just before OK, so the count below covers this press only.
        testing::WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        // Lets pending events run for 30 ms before the warnings are counted.
        QTest::qWait(30);
        if (*c.message) {
            ASSERT_EQ(warnings.texts.size(), 1);
            EXPECT_EQ(warnings.texts.front(), c.message);
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(task.resolution, before.resolution);
            EXPECT_EQ(task.region, before.region);
        } else {
            EXPECT_TRUE(warnings.texts.isEmpty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            // With the user region ticked the task receives a real box, its minimum not above its
            // maximum, unlike the empty box of an unticked one.
            EXPECT_LE(task.region[0], task.region[2]);
        }
        task = before;
    }
}

// The chunk starts with one frame, so two more make three. Typed ranges count from 1: "4" lies
// past the last frame and "0" before the first.
TEST_F(BuildDemDialogTest, RefusesACustomRangeThatNamesNoFrame) {
    chunk->addFrame();
    chunk->addFrame();
    // Differs from the 0.5 typed below, so a write made before the range is checked would show.
    task.resolution = 2;
    BuildDemDialog dialog(nullptr);
    show(dialog);
    ASSERT_TRUE(dialog.findChild<QGroupBox*>("groupFrames")->isVisible());
    QTest::mouseClick(dialog.findChild<QRadioButton*>("radioFrameRange"), Qt::LeftButton);
    testing::typeInto(dialog, "editResolution", "0.5");
    // The same dialog is used after each refusal, so this also shows that the user can correct the
    // range and go on.
    for (const char* range : {"4", "0"}) {
        SCOPED_TRACE(range);
        testing::typeInto(dialog, "editFrameRange", QString::fromLatin1(range));
        testing::WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        ASSERT_EQ(warnings.texts.size(), 1);
        EXPECT_EQ(warnings.texts.front(), "No frames in the custom range");
        EXPECT_DOUBLE_EQ(task.resolution, 2);  // the task left as it was
    }
    testing::typeInto(dialog, "editFrameRange", "2-3");  // the last frames
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(task.resolution, 0.5);
    // The typed frames 2 to 3 come out as the 0-based indices 1 and 2.
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{1, 2}));
}

}  // namespace build_dem_dialog_test
}  // namespace orb
