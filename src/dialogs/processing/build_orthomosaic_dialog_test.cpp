/*
 * Drives the Build Orthomosaic dialog through its child widgets, found by object name, and checks
 * what OK writes into the task or which message refuses it. The fixture supplies a chunk of one
 * frame with a mesh, a task set to the planar projection, and scripted answers for command
 * dialogs. A test adapts the chunk and the task first, then shows the dialog, since the dialog
 * takes both before it opens; after that it types, clicks and presses OK. The task belongs to the
 * fixture and outlives the dialogs, so tests that loop over cases put it back to a known state
 * between rounds.
 */
#include "dialogs/processing/build_orthomosaic_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include <QInputDialog>
#include <QPushButton>
#include "commands/framework/testing/command_doubles.h"
#include "crs/coordinate_transform_records.h"
#include "dem/elevation.h"
#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "gui/panes/workspace_hooks.h"
#include "project/loading/workspace.h"
#include "tasks/orthomosaic_tasks.h"

namespace orb {
namespace build_orthomosaic_dialog_test {

using testing::press;

// The name must be the object name of a line edit inside the dialog, because the pointer found is
// used without a check.
QString orthoText(QDialog& dialog, const char* name) {
    return dialog.findChild<QLineEdit*>(name)->text();
}

// A chunk in a local system (not georeferenced) of one frame with a mesh; the estimates have
// nothing to work on and are answered by the scripted dialogs.
class BuildOrthomosaicDialogTest : public ::testing::Test {
  protected:
    // Installing the scripted dialogs hands back the ones that were active; they are kept for
    // TearDown. The mesh is an empty model: its presence is what makes "Mesh" a surface to choose.
    // Projection type 1 is planar, 0 geographic.
    void SetUp() override {
        previous = installCommandDialogs(scripted);
        chunk = workspace->addChunk();
        chunk->currentFrame()->setModel(std::make_shared<MeshModel>());
        task.projection = CoordinateSystem("LOCAL");
        task.projectionType = 1;
    }
    // Puts the earlier dialogs back, so that the scripted ones do not stay installed for the tests
    // that follow.
    void TearDown() override { installCommandDialogs(previous); }
    // Opens the dialog without entering a modal loop, so the test body goes on and can operate the
    // widgets. The switches, the task and the chunk are set first because the dialog expects them
    // before it opens. Tests of a georeferenced chunk do these steps themselves, as this helper
    // turns the geographic projection off.
    void show(BuildOrthomosaicDialog& dialog) {
        dialog.setGeographicEnabled(false);
        dialog.setResolutionEnabled(true);
        dialog.task = &task;
        dialog.chunk = chunk;
        dialog.show();
    }
    // Declared first, so it is constructed before the other members and destroyed after them.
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
    // The frame has a mesh and no DEM, which leaves one surface in the list.
    ASSERT_EQ(surface->count(), 1);
    EXPECT_EQ(surface->currentText(), "Mesh");
    EXPECT_TRUE(surface->isEnabled());  // Top XY at 0 degrees of a chunk not referenced
    testing::choose(dialog, "comboRotation", "90");
    EXPECT_FALSE(surface->isEnabled());
    testing::choose(dialog, "comboBlendingMode", "Average");
    press(dialog, QDialogButtonBox::Ok);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.projectionType, 1);
    const Matrix4x4& m = task.planarProjection;
    // The first three rows are the plane's x axis, y axis and normal, each followed by a 0. Top XY
    // starts from x = (1, 0, 0) and y = (0, 1, 0); a turn by 90 makes the new x the old y, (0, 1,
    // 0), and the new y the old x negated, (-1, 0, 0). Their cross product is still (0, 0, 1).
    const double expected[12] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0};  // (y, -x, x cross y)
    for (int i = 0; i < 12; ++i) {
        EXPECT_DOUBLE_EQ(m.m[i], expected[i]) << i;
    }
    EXPECT_EQ(task.blendingMode, 0);
    EXPECT_EQ(task.orthoSurface, 1);
    EXPECT_EQ(task.sizeType, 0);
    // A lower X bound above the upper one is how the task holds "no region", so the two must not
    // come out ordered here.
    EXPECT_GT(task.region[0], task.region[2]);  // no user region
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0}));
}

TEST_F(BuildOrthomosaicDialogTest, TheTotalSizeFollowsThePixelSizeOrTheMaximumDimension) {
    BuildOrthomosaicDialog dialog(nullptr);
    show(dialog);
    // The click goes to a point near the left edge, on the box itself. The default is the middle
    // of the widget, which can lie beyond the label in a wide layout and then toggles nothing.
    QTest::mouseClick(dialog.findChild<QCheckBox*>("checkUserRegion"), Qt::LeftButton,
                      Qt::NoModifier, QPoint(6, 8));
    testing::typeInto(dialog, "editRegionX0", "1000");  // reversed bounds are swapped
    testing::typeInto(dialog, "editRegionX1", "0");
    testing::typeInto(dialog, "editRegionY0", "0");
    testing::typeInto(dialog, "editRegionY1", "500");
    testing::typeInto(dialog, "editPixelSizeX", "0.3");
    testing::typeInto(dialog, "editPixelSizeY", "0.3");
    // The totals are cut, not rounded: 1000 / 0.3 = 3333.3 gives 3333, and 500 / 0.3 = 1666.7
    // gives 1666.
    EXPECT_EQ(orthoText(dialog, "editTotalWidth"), "3333");
    EXPECT_EQ(orthoText(dialog, "editTotalHeight"), "1666");
    testing::typeInto(dialog, "editPixelSizeX", "0");
    EXPECT_TRUE(orthoText(dialog, "editTotalWidth").isEmpty());
    QTest::mouseClick(dialog.findChild<QRadioButton*>("radioDimension"), Qt::LeftButton,
                      Qt::NoModifier, QPoint(6, 8));
    // The maximum dimension applies to the longer side, here X with 1000 units; the other side
    // follows in proportion, 4096 * 500 / 1000 = 2048.
    testing::typeInto(dialog, "editDimension", "4096");
    EXPECT_EQ(orthoText(dialog, "editTotalWidth"), "4096");
    EXPECT_EQ(orthoText(dialog, "editTotalHeight"), "2048");
    testing::typeInto(dialog, "editDimension", "0");  // no division by zero
    EXPECT_TRUE(orthoText(dialog, "editTotalWidth").isEmpty());
    // A valid dimension has to be back before OK, which refuses 0.
    testing::typeInto(dialog, "editDimension", "2048");
    press(dialog, QDialogButtonBox::Ok);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.sizeType, 1);
    EXPECT_EQ(task.dimension, 2048);
    // The order is X0, Y0, X1, Y1. X was typed as 1000 to 0 and is stored in ascending order.
    EXPECT_EQ(task.region, (std::array<double, 4>{0, 0, 1000, 500}));
}

TEST_F(BuildOrthomosaicDialogTest, RefusesSizesAndRegionsThatAreNoneOrOutOfRange) {
    struct Case {
        bool byDimension;
        const char* edit;
        const char* text;
        const char* message;  // empty: accepted
    };
    // With a region 1000 units wide, a pixel size of 5e-5 asks for 1000 / 5e-5 = 2e7 pixels, above
    // the limit of 16777216, while 1e-4 asks for 1e7 and passes. The last two rows sit on both
    // sides of that limit for the dimension: 16777216 is accepted, one more is refused.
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
        // This copy serves twice: a refusal is compared with it, and the task is restored from it
        // at the end of the round.
        const TaskBuildOrthomosaic before = task;
        BuildOrthomosaicDialog dialog(nullptr);
        show(dialog);
        QTest::mouseClick(dialog.findChild<QCheckBox*>("checkUserRegion"), Qt::LeftButton,
                          Qt::NoModifier, QPoint(6, 8));
        // The region and pixel sizes typed here are valid, so the one entry the case replaces
        // afterwards is the sole reason for a refusal.
        testing::typeInto(dialog, "editRegionX0", "0");
        testing::typeInto(dialog, "editRegionX1", "1000");
        testing::typeInto(dialog, "editRegionY0", "0");
        testing::typeInto(dialog, "editRegionY1", "500");
        testing::typeInto(dialog, "editPixelSizeX", "0.5");
        testing::typeInto(dialog, "editPixelSizeY", "0.5");
        if (c.byDimension) {
            QTest::mouseClick(dialog.findChild<QRadioButton*>("radioDimension"), Qt::LeftButton,
                              Qt::NoModifier, QPoint(6, 8));
        }
        testing::typeInto(dialog, c.edit, c.text);
        // Must exist before OK is pressed, so that it is there when the message appears.
        testing::WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        // Lets the event loop run for a moment before the messages are counted.
        QTest::qWait(30);
        // Tests the first character: an empty message marks a case that OK accepts.
        if (*c.message) {
            // An assertion rather than an expectation, because it leaves the test before front()
            // would be called on an empty list.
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
        // An accepted case has written its values into the shared task; without this the next case
        // would start from them.
        task = before;
    }
}

TEST_F(BuildOrthomosaicDialogTest, TheMarkerPlaneNeedsTwoPairsOfDifferentMarkers) {
    chunk->currentFrame()->addMarker();
    chunk->currentFrame()->addMarker();
    BuildOrthomosaicDialog dialog(nullptr);
    show(dialog);
    testing::choose(dialog, "comboPlane", "Markers");
    // Two markers cannot fill the four boxes, so the last one starts with no selection. That makes
    // the first OK fail for a missing marker.
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboPointY1")->currentIndex(), -1);
    testing::WarningCatcher warnings;
    press(dialog, QDialogButtonBox::Ok);
    QTest::qWait(30);
    // Now every box has a marker, but both ends of the Y axis are the same one, which leads to the
    // second message.
    dialog.findChild<QComboBox*>("comboPointY1")->setCurrentIndex(0);  // Y0 is marker 0 too
    press(dialog, QDialogButtonBox::Ok);
    QTest::qWait(30);
    // One catcher spans both presses, so this checks the texts and their order together.
    EXPECT_EQ(warnings.texts,
              (QStringList{"Not enough markers for plane definition.",
                           "A pair of different markers for each axis is required."}));
    EXPECT_TRUE(dialog.isVisible());
    // Compared with a freshly constructed task: neither refusal may have touched the matrix.
    EXPECT_EQ(task.planarProjection, TaskBuildOrthomosaic().planarProjection);
}

// The fixture's show() switches the geographic projection off and the task starts as planar, yet
// with a DEM and no mesh the dialog must end up geographic, since the planar choice is then
// disabled. OK has to turn the stored type from 1 into 0.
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
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(task.projectionType, 0);
    EXPECT_EQ(task.orthoSurface, 0);
}

// A chunk georeferenced in WGS 84 with its origin on the equator at longitude 0: "Metres..."
// turns a size in metres into degrees there (111,319.49 m per degree of longitude, 110,574 m
// per degree of latitude on the ellipsoid); entries that are no positive number are refused
// and leave the sizes alone, as does cancelling.
TEST_F(BuildOrthomosaicDialogTest, MetresBecomeDegreesAtTheChunkOrigin) {
    CoordinateSystem wgs;
    ASSERT_TRUE(wgs.init("EPSG::4326"));
    chunk->setCrs(wgs);
    ChunkTransform t;
    // Geocentric metres: the semi-major axis of the WGS 84 ellipsoid along X, which is a point on
    // its surface.
    t.translation_ = {6378137, 0, 0};
    t.hasTranslation = t.hasRotation = t.hasScale = true;
    chunk->setTransform(t);
    task.projection = wgs;
    task.projectionType = 0;
    BuildOrthomosaicDialog dialog(nullptr);
    dialog.setGeographicEnabled(true);
    dialog.setResolutionEnabled(true);
    dialog.task = &task;
    dialog.chunk = chunk;
    dialog.show();
    ASSERT_TRUE(dialog.findChild<QRadioButton*>("radioGeographic")->isChecked());
    auto* metres = dialog.findChild<QPushButton*>("buttonMetres");
    ASSERT_NE(metres, nullptr);
    ASSERT_TRUE(metres->isEnabled());
    struct Case {
        const char* typed;  // null: the input is cancelled
        bool refused;
    };
    // Cancelling differs from a bad entry in that it gives no message, although both leave the
    // sizes as they were.
    const Case kCases[] = {
        {"2", false}, {"abc", true}, {"-1", true}, {"0", true}, {nullptr, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.typed ? c.typed : "cancelled");
        testing::typeInto(dialog, "editPixelSizeX", "1e-05");
        testing::typeInto(dialog, "editPixelSizeY", "1e-05");
        QString offered;
        // Must be registered before the click: the input dialog is modal, so mouseClick returns
        // after it has closed, and this handler runs in between. The offered text is captured by
        // reference and checked afterwards.
        testing::onNextModal("inputResolutionMetres", [&](QDialog& d) {
            auto* input = static_cast<QInputDialog*>(&d);
            offered = input->textValue();
            if (c.typed == nullptr) {
                input->reject();
                return;
            }
            input->setTextValue(c.typed);
            input->accept();
        });
        testing::WarningCatcher warnings;
        QTest::mouseClick(metres, Qt::LeftButton);
        // About 1.1 m: the shown 1e-05 degrees in metres, the mean of both directions.
        EXPECT_NEAR(offered.toDouble(), 1e-05 * (111319.49 + 110574.0) / 2, 0.01);
        EXPECT_EQ(warnings.texts.size(), c.refused ? 1 : 0);
        if (c.typed != nullptr && !c.refused) {
            // 2 m is about 1.79663e-05 degrees in X and 1.80874e-05 in Y. The tolerance of 1e-9
            // leaves room for a display of 6 digits, yet is far below the 1.2e-07 between the two,
            // so exchanged axes would fail.
            EXPECT_NEAR(orthoText(dialog, "editPixelSizeX").toDouble(), 2 / 111319.49, 1e-9);
            EXPECT_NEAR(orthoText(dialog, "editPixelSizeY").toDouble(), 2 / 110574.0, 1e-9);
        } else {
            // Comparing the text, not the number, shows that the edit was not rewritten at all.
            EXPECT_EQ(orthoText(dialog, "editPixelSizeX"), "1e-05");
            EXPECT_EQ(orthoText(dialog, "editPixelSizeY"), "1e-05");
        }
    }
    // In a planar projection there are no degrees to convert to.
    QTest::mouseClick(dialog.findChild<QRadioButton*>("radioPlanar"), Qt::LeftButton,
                      Qt::NoModifier, QPoint(6, 8));
    EXPECT_FALSE(metres->isEnabled());
}

// The estimated pixel size of a geographic orthomosaic is shown with 6 digits, and built with
// every digit while its edit is left as shown (or typed back as shown); a size the user typed is
// built as typed.
TEST_F(BuildOrthomosaicDialogTest, AGeographicEstimateLeftAsShownKeepsEveryDigit) {
    CoordinateSystem wgs;
    ASSERT_TRUE(wgs.init("EPSG::4326"));
    chunk->setCrs(wgs);
    ChunkTransform t;
    t.translation_ = {6378137, 0, 0};
    t.hasTranslation = t.hasRotation = t.hasScale = true;
    chunk->setTransform(t);
    const auto [mx, my] = wgs.metersPerUnitAt(t.translation_);
    ASSERT_GT(mx, 0);
    ASSERT_GT(my, 0);
    // Chosen so that the X size is 3.35546506e-07 degrees, which 6 digits show as 3.35547e-07: the
    // display visibly loses digits.
    const double estimate = 3.35546506e-07 * mx;  // metres per pixel
    struct Case {
        const char* named;
        const char* typedX;  // null: left as shown
        double x;
        double y;
    };
    // Divided back from the estimate instead of reusing the literal, because multiplying and
    // dividing can change the last bit and the results below are compared exactly.
    const double exactX = estimate / mx;
    const double exactY = estimate / my;
    ASSERT_NE(exactX, QString::number(exactX, 'g', 6).toDouble()) << "the fixture shows no loss";
    // Y is never typed, so it keeps the exact estimate in each row. Typing X just as it is
    // displayed counts as unchanged; one step in the last shown digit counts as the user's own
    // value.
    const Case cases[] = {
        {"left as shown", nullptr, exactX, exactY},
        {"typed back as shown", "3.35547e-07", exactX, exactY},
        {"typed one digit on", "3.35548e-07", 3.35548e-07, exactY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        // The previous round's OK wrote into this same task, so the fields that decide the
        // starting page and size type are set anew.
        task.projection = wgs;
        task.projectionType = 0;
        task.sizeType = 0;
        BuildOrthomosaicDialog dialog(nullptr);
        dialog.setGeographicEnabled(true);
        dialog.setResolutionEnabled(true);
        // A value other than 0 counts as already estimated, so the dialog has a pixel size to show
        // for the mesh.
        dialog.resolutionEstimateMesh = estimate;
        dialog.task = &task;
        dialog.chunk = chunk;
        dialog.show();
        ASSERT_TRUE(dialog.findChild<QRadioButton*>("radioGeographic")->isChecked());
        ASSERT_TRUE(dialog.findChild<QRadioButton*>("radioResolution")->isChecked());
        EXPECT_EQ(orthoText(dialog, "editPixelSizeX"), "3.35547e-07");
        if (c.typedX != nullptr) {
            testing::typeInto(dialog, "editPixelSizeX", c.typedX);
        }
        press(dialog, QDialogButtonBox::Ok);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        // Exact equality is intended: a tolerance could hide the very rounding this test looks
        // for.
        EXPECT_EQ(task.resolutionX, c.x);
        EXPECT_EQ(task.resolutionY, c.y);
    }
}

// The 3D view's screen axes through the workspace hooks.
struct ViewHooks : WorkspaceHooks {
    // Returning false stands for "no 3D view" and leaves the caller's viewpoint untouched.
    bool currentViewpoint(Viewpoint& v) override {
        if (!hasView) {
            return false;
        }
        v = view;
        return true;
    }
    bool hasView = true;
    Viewpoint view;
};

// "Current View" takes the screen's right and up directions as the plane's axes, never turned;
// without a 3D view it is refused and the task keeps its plane.
TEST_F(BuildOrthomosaicDialogTest, TheCurrentViewPlaneIsTheScreenPlane) {
    auto hooks = std::make_shared<ViewHooks>();
    // Looking down -y: screen right is x, screen up is z, towards the eye +y... turned about z.
    const double c = std::cos(0.3), sn = std::sin(0.3);
    hooks->view.rot = Matrix3x3::identity();
    // Stored row by row, so an axis is read down a column: the first is (cos 0.3, sin 0.3, 0),
    // about (0.955, 0.296, 0). The third equals the first crossed with the second, which keeps
    // this a proper rotation. The oblique angle makes the plane differ from those along the
    // chunk's axes.
    const double rot[9] = {c, 0, -sn, sn, 0, c, 0, -1, 0};  // columns: right, up, towards eye
    std::copy(std::begin(rot), std::end(rot), hooks->view.rot.m);
    const auto previousHooks = installWorkspaceHooks(hooks);
    for (const bool hasView : {true, false}) {
        SCOPED_TRACE(hasView);
        hooks->hasView = hasView;
        // The accepted first round stores the view's plane; resetting to identity lets the refused
        // second round show that nothing was written.
        task.planarProjection = Matrix4x4::identity();
        BuildOrthomosaicDialog dialog(nullptr);
        show(dialog);
        testing::choose(dialog, "comboPlane", "Current View");
        EXPECT_FALSE(dialog.findChild<QComboBox*>("comboRotation")->isEnabled());
        // The box is disabled but its value is still set to 90, to show that the value is ignored
        // and not merely out of the user's reach.
        testing::choose(dialog, "comboRotation", "90");  // not applied to the view's plane
        testing::WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        if (!hasView) {
            EXPECT_EQ(warnings.texts.size(), 1);
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(task.planarProjection, Matrix4x4::identity());
            // A refused dialog stays open with no matrix to compare, so the remaining checks are
            // skipped.
            continue;
        }
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        const vector3<double> x = hooks->view.xAxis(), y = hooks->view.yAxis();
        const vector3<double> z = x.cross(y);
        // Rows are the x axis, the y axis and their cross product, and the last row is 0, 0, 0, 1.
        // Had the 90 degrees been applied, the first row would hold the view's y axis.
        const double expected[16] = {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0,
                                     z.x, z.y, z.z, 0, 0,   0,   0,   1};
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(task.planarProjection.m[i], expected[i], 1e-12) << i;
        }
        // Ties xAxis() to the matrix given above; otherwise the expected values would rest on the
        // viewpoint's own accessors alone.
        EXPECT_NEAR(x.x, c, 1e-12);  // the first column of rot
    }
    // Puts back the hooks that were active before this test.
    installWorkspaceHooks(previousHooks);
}

}  // namespace build_orthomosaic_dialog_test
}  // namespace orb
