#include "dialogs/processing/build_orthomosaic_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "commands/framework/testing/command_doubles.h"
#include "dem/elevation.h"
#include "dialogs/processing/testing/dialog_fixture.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"
#include "tasks/orthomosaic_tasks.h"

namespace orb {
namespace build_orthomosaic_dialog_test {

using testing::clickOk;

void retypeOrtho(QDialog& dialog, const char* name, const QString& text) {
    auto* edit = dialog.findChild<QLineEdit*>(name);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void chooseOrtho(QDialog& dialog, const char* box, const QString& text) {
    auto* combo = dialog.findChild<QComboBox*>(box);
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
}

QString orthoText(QDialog& dialog, const char* name) {
    return dialog.findChild<QLineEdit*>(name)->text();
}

// A chunk in a local system (not georeferenced) of one frame with a mesh; the estimates have
// nothing to work on and are answered by the scripted dialogs.
class BuildOrthomosaicDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous = installCommandDialogs(scripted);
        chunk = workspace->addChunk();
        chunk->currentFrame()->setModel(std::make_shared<MeshModel>());
        task.projection = CoordinateSystem("LOCAL");
        task.projectionType = 1;
    }
    void TearDown() override { installCommandDialogs(previous); }
    void show(BuildOrthomosaicDialog& dialog) {
        dialog.setGeographicEnabled(false);
        dialog.setResolutionEnabled(true);
        dialog.task = &task;
        dialog.chunk = chunk;
        dialog.show();
    }
    testing::DialogSettings settings;
    std::shared_ptr<testing::ScriptedDialogs> scripted =
        std::make_shared<testing::ScriptedDialogs>();
    std::shared_ptr<CommandDialogs> previous;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk;
    TaskBuildOrthomosaic task;
};

TEST_F(BuildOrthomosaicDialogTest, APlanarTopViewTurnedBy90StoresTheTurnedAxes) {
    BuildOrthomosaicDialog dialog(nullptr);
    show(dialog);
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("radioPlanar")->isChecked());
    EXPECT_FALSE(dialog.findChild<QRadioButton*>("radioGeographic")->isEnabled());
    auto* surface = dialog.findChild<QComboBox*>("comboOrthoSurface");
    ASSERT_EQ(surface->count(), 1);
    EXPECT_EQ(surface->currentText(), "Mesh");
    EXPECT_TRUE(surface->isEnabled());  // Top XY at 0 degrees of a chunk not referenced
    chooseOrtho(dialog, "comboRotation", "90");
    EXPECT_FALSE(surface->isEnabled());
    chooseOrtho(dialog, "comboBlendingMode", "Average");
    clickOk(&dialog);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.projectionType, 1);
    const Matrix4x4& m = task.planarProjection;
    const double expected[12] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0};  // (y, -x, x cross y)
    for (int i = 0; i < 12; ++i) {
        EXPECT_DOUBLE_EQ(m.m[i], expected[i]) << i;
    }
    EXPECT_EQ(task.blendingMode, 0);
    EXPECT_EQ(task.orthoSurface, 1);
    EXPECT_EQ(task.sizeType, 0);
    EXPECT_GT(task.region[0], task.region[2]);  // no user region
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0}));
}

TEST_F(BuildOrthomosaicDialogTest, TheTotalSizeFollowsThePixelSizeOrTheMaximumDimension) {
    BuildOrthomosaicDialog dialog(nullptr);
    show(dialog);
    QTest::mouseClick(dialog.findChild<QCheckBox*>("checkUserRegion"), Qt::LeftButton,
                      Qt::NoModifier, QPoint(6, 8));
    retypeOrtho(dialog, "editRegionX0", "1000");  // reversed bounds are swapped
    retypeOrtho(dialog, "editRegionX1", "0");
    retypeOrtho(dialog, "editRegionY0", "0");
    retypeOrtho(dialog, "editRegionY1", "500");
    retypeOrtho(dialog, "editPixelSizeX", "0.3");
    retypeOrtho(dialog, "editPixelSizeY", "0.3");
    EXPECT_EQ(orthoText(dialog, "editTotalWidth"), "3333");
    EXPECT_EQ(orthoText(dialog, "editTotalHeight"), "1666");
    retypeOrtho(dialog, "editPixelSizeX", "0");
    EXPECT_TRUE(orthoText(dialog, "editTotalWidth").isEmpty());
    QTest::mouseClick(dialog.findChild<QRadioButton*>("radioDimension"), Qt::LeftButton,
                      Qt::NoModifier, QPoint(6, 8));
    retypeOrtho(dialog, "editDimension", "4096");
    EXPECT_EQ(orthoText(dialog, "editTotalWidth"), "4096");
    EXPECT_EQ(orthoText(dialog, "editTotalHeight"), "2048");
    retypeOrtho(dialog, "editDimension", "0");  // no division by zero
    EXPECT_TRUE(orthoText(dialog, "editTotalWidth").isEmpty());
    retypeOrtho(dialog, "editDimension", "2048");
    clickOk(&dialog);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.sizeType, 1);
    EXPECT_EQ(task.dimension, 2048);
    EXPECT_EQ(task.region, (std::array<double, 4>{0, 0, 1000, 500}));
}

TEST_F(BuildOrthomosaicDialogTest, RefusesSizesAndRegionsThatAreNoneOrOutOfRange) {
    struct Case {
        bool byDimension;
        const char* edit;
        const char* text;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {false, "editPixelSizeX", "nan", "Invalid pixel size"},
        {false, "editPixelSizeY", "-0.5", "Invalid pixel size"},
        {false, "editPixelSizeX", "inf", "Invalid pixel size"},
        {false, "editPixelSizeX", "5e-5", "Invalid pixel size"},  // 2e7 pixels > 2^24
        {false, "editPixelSizeX", "1e-4", ""},                    // 1e7 pixels
        {false, "editRegionX0", "x", "Invalid region"},
        {true, "editDimension", "0", "Invalid dimension"},
        {true, "editDimension", "16777217", "Invalid dimension"},
        {true, "editDimension", "16777216", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " " + c.text);
        const TaskBuildOrthomosaic before = task;
        BuildOrthomosaicDialog dialog(nullptr);
        show(dialog);
        QTest::mouseClick(dialog.findChild<QCheckBox*>("checkUserRegion"), Qt::LeftButton,
                          Qt::NoModifier, QPoint(6, 8));
        retypeOrtho(dialog, "editRegionX0", "0");
        retypeOrtho(dialog, "editRegionX1", "1000");
        retypeOrtho(dialog, "editRegionY0", "0");
        retypeOrtho(dialog, "editRegionY1", "500");
        retypeOrtho(dialog, "editPixelSizeX", "0.5");
        retypeOrtho(dialog, "editPixelSizeY", "0.5");
        if (c.byDimension) {
            QTest::mouseClick(dialog.findChild<QRadioButton*>("radioDimension"), Qt::LeftButton,
                              Qt::NoModifier, QPoint(6, 8));
        }
        retypeOrtho(dialog, c.edit, c.text);
        testing::WarningCatcher warnings;
        clickOk(&dialog);
        QTest::qWait(30);
        if (*c.message) {
            ASSERT_EQ(warnings.texts.size(), 1);
            EXPECT_EQ(warnings.texts.front(), c.message);
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(task.region, before.region);
            EXPECT_EQ(task.resolutionX, before.resolutionX);
            EXPECT_EQ(task.dimension, before.dimension);
        } else {
            EXPECT_TRUE(warnings.texts.isEmpty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
        task = before;
    }
}

TEST_F(BuildOrthomosaicDialogTest, TheMarkerPlaneNeedsTwoPairsOfDifferentMarkers) {
    chunk->currentFrame()->addMarker();
    chunk->currentFrame()->addMarker();
    BuildOrthomosaicDialog dialog(nullptr);
    show(dialog);
    chooseOrtho(dialog, "comboPlane", "Markers");
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboPointY1")->currentIndex(), -1);
    testing::WarningCatcher warnings;
    clickOk(&dialog);
    QTest::qWait(30);
    dialog.findChild<QComboBox*>("comboPointY1")->setCurrentIndex(0);  // Y0 is marker 0 too
    clickOk(&dialog);
    QTest::qWait(30);
    EXPECT_EQ(warnings.texts,
              (QStringList{"Not enough markers for plane definition.",
                           "A pair of different markers for each axis is required."}));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(task.planarProjection, TaskBuildOrthomosaic().planarProjection);
}

TEST_F(BuildOrthomosaicDialogTest, WithoutAMeshOnlyTheGeographicProjectionOnTheDem) {
    chunk->currentFrame()->removeModel();
    chunk->currentFrame()->setElevation(std::make_shared<Elevation>());
    task.orthoSurface = 0;
    BuildOrthomosaicDialog dialog(nullptr);
    show(dialog);
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("radioGeographic")->isChecked());
    EXPECT_FALSE(dialog.findChild<QRadioButton*>("radioPlanar")->isEnabled());
    auto* surface = dialog.findChild<QComboBox*>("comboOrthoSurface");
    ASSERT_EQ(surface->count(), 1);
    EXPECT_EQ(surface->currentText(), "DEM");
    clickOk(&dialog);
    EXPECT_EQ(task.projectionType, 0);
    EXPECT_EQ(task.orthoSurface, 0);
}

}  // namespace build_orthomosaic_dialog_test
}  // namespace orb
