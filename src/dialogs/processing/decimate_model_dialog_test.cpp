/*
 * Drives the dialog as a user would, typing a target and pressing OK, then compares the task and
 * the chosen frames with the input. The fixture gives both tests a chunk, a task and a fixed
 * default locale, and show() hands the first two to each new dialog. One test follows an accepted
 * target with only the current frame chosen; the other walks the limits of the target and checks
 * that a refusal leaves the task alone and the dialog open.
 */
#include "dialogs/processing/decimate_model_dialog.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/default_locale.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"

namespace orb {
namespace decimate_model_dialog_test {

using testing::press;

// Counts are shown with English digit grouping; the chunk has three frames.
class DecimateModelDialogTest : public ::testing::Test {
  protected:
    // Two frames join the one the chunk starts with, which gives the indices 0, 1 and 2 expected
    // below.
    void SetUp() override {
        chunk = workspace->addChunk();
        chunk->addFrame();
        chunk->addFrame();
        task.targetFaceCount = 200000;
    }
    // Task and chunk are set before the dialog is shown, because its showEvent reads both.
    void show(DecimateModelDialog& dialog) {
        dialog.task = &task;
        dialog.chunk = chunk;
        dialog.show();
    }
    testing::DialogSettings settings;
    // The dialog formats and parses with the default locale, so it is fixed here; another locale
    // could group 1234 differently.
    const testing::DefaultLocale locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk;
    TaskDecimateModel task;
};

TEST_F(DecimateModelDialogTest, ShowsTheSourceFacesAndTakesATypedTarget) {
    auto model = std::make_shared<MeshModel>();
    auto mesh = std::make_shared<Mesh>();
    mesh->faces.resize(1234);
    model->setMesh(mesh);
    chunk->currentFrame()->setModel(model);
    DecimateModelDialog dialog(nullptr);
    show(dialog);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editFaceCount")->text(), "1,234");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editDecimateTarget")->text(), "200,000");
    EXPECT_TRUE(dialog.findChild<QGroupBox*>("groupFrames")->isVisible());
    testing::typeInto(dialog, "editDecimateTarget",
                      "5000");  // more than the source: taken as typed
    // Clicked near the left edge, since a radio button reacts on its indicator and text, not on
    // empty width beside them.
    QTest::mouseClick(dialog.findChild<QRadioButton*>("radioFrameCurrent"), Qt::LeftButton,
                      Qt::NoModifier, QPoint(6, 8));
    press(dialog, QDialogButtonBox::Ok);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.targetFaceCount, 5000u);
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0}));
}

TEST_F(DecimateModelDialogTest, RefusesAnEmptyZeroOrTooLargeTarget) {
    struct Case {
        const char* typed;
        std::uint64_t stored;  // 0: refused
    };
    // 2147483647 is 2^31 - 1, the last value accepted, and 2147483648 is the first one refused.
    const Case cases[] = {
        {"", 0}, {"0", 0}, {"2147483648", 0}, {"99999999999", 0}, {"2147483647", 2147483647},
        {"1", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Reset for each case, because an accepted target overwrites it and the refusal check
        // compares with 200000.
        task.targetFaceCount = 200000;
        DecimateModelDialog dialog(nullptr);
        show(dialog);
        EXPECT_EQ(dialog.findChild<QLineEdit*>("editFaceCount")->text(), "0");  // no model
        testing::typeInto(dialog, "editDecimateTarget", c.typed);
        testing::WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        QTest::qWait(30);
        if (c.stored == 0) {
            ASSERT_EQ(warnings.texts.size(), 1);
            EXPECT_EQ(warnings.texts.front(), "Invalid target face count");
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(task.targetFaceCount, 200000u);
        } else {
            EXPECT_TRUE(warnings.texts.isEmpty());
            EXPECT_EQ(task.targetFaceCount, c.stored);
            // With the frame choice left alone, OK takes all three frames.
            EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0, 1, 2}));
        }
    }
}

}  // namespace decimate_model_dialog_test
}  // namespace orb
