/*
 * Drives the dialog through its widgets, found by object name, and compares the task and `frames`
 * after OK. The fixture supplies a one-frame chunk with a mesh and no dense cloud; the second test
 * adds a cloud and another frame to reach the remaining choices. Dialogs are shown without exec(),
 * so control returns to the test, which types, presses and reads the outcome itself.
 */
#include "dialogs/processing/build_tiled_model_dialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "dense/storage/dense_cloud.h"
#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"
#include "tasks/tiled_model_task.h"

namespace orb {
namespace build_tiled_model_dialog_test {

using testing::press;

// Texts of the named combo box in list order; the name must exist in the dialog, as the pointer is
// used unchecked.
QStringList tiledItems(QDialog& dialog, const char* box) {
    auto* combo = dialog.findChild<QComboBox*>(box);
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) {
        texts << combo->itemText(i);
    }
    return texts;
}

class BuildTiledModelDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        chunk = workspace->addChunk();
        chunk->currentFrame()->setModel(std::make_shared<MeshModel>());
        // More than six significant digits, so the text shown must be rounded.
        task.pixelSize = 0.0123456789;
        task.tileSize = 1024;
    }
    void show(BuildTiledModelDialog& dialog) {
        // Task and chunk must be set before show(), since showEvent() reads them to fill the
        // widgets.
        dialog.task = &task;
        dialog.chunk = chunk;
        dialog.show();
    }
    testing::DialogSettings settings;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk;
    TaskBuildTiledModel task;
};

TEST_F(BuildTiledModelDialogTest, OffersTheCurrentFramesSourcesAndWritesOk) {
    BuildTiledModelDialog dialog(nullptr);
    show(dialog);
    EXPECT_EQ(tiledItems(dialog, "comboSourceData"), QStringList{"Mesh"});  // dense cloud: none
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editPixelSize")->text(), "0.0123457");
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboTileSize")->currentText(), "1024");
    EXPECT_FALSE(dialog.findChild<QGroupBox*>("groupFrames")->isVisible());
    dialog.hide();
    dialog.show();  // a second show rebuilds the list, not adds to it
    EXPECT_EQ(tiledItems(dialog, "comboSourceData"), QStringList{"Mesh"});
    testing::typeInto(dialog, "editPixelSize", "0.05");
    // Index 0 is the smallest tile, 256.
    dialog.findChild<QComboBox*>("comboTileSize")->setCurrentIndex(0);
    press(dialog, QDialogButtonBox::Ok);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.sourceData, DataSource::Model);
    EXPECT_DOUBLE_EQ(task.pixelSize, 0.05);
    EXPECT_EQ(task.tileSize, 256);
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0}));
}

TEST_F(BuildTiledModelDialogTest, RefusesPixelSizesThatAreNoneAndAMissingTileSize) {
    chunk->currentFrame()->setDenseCloud(std::make_shared<DenseCloud>());
    // With two frames, an accepted dialog must return both indices, 0 and 1.
    chunk->addFrame();
    struct Case {
        const char* typed;
        int tileSize;
        const char* message;  // empty: accepted
    };
    // "0,05" fails to parse because the decimal sign is a point in any locale; "nan" and "inf"
    // parse but are not finite; 300 is in no list entry, so no tile size is selected.
    const Case cases[] = {{"0,05", 1024, "Invalid pixel size"},
                          {"nan", 1024, "Invalid pixel size"},
                          {"-0.1", 1024, "Invalid pixel size"},
                          {"inf", 1024, "Invalid pixel size"},
                          {"0.02", 300, "Invalid tile size"},
                          {"0", 8192, ""},
                          {"1e-05", 8192, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Copied before the case sets its tile size, so the restore at the loop's end undoes that
        // too.
        const TaskBuildTiledModel before = task;
        task.tileSize = c.tileSize;
        BuildTiledModelDialog dialog(nullptr);
        show(dialog);
        EXPECT_EQ(tiledItems(dialog, "comboSourceData"), (QStringList{"Dense cloud", "Mesh"}));
        testing::typeInto(dialog, "editPixelSize", c.typed);
        testing::WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        // Gives pending events time to run before the messages are counted.
        QTest::qWait(30);
        if (*c.message) {
            ASSERT_EQ(warnings.texts.size(), 1);
            EXPECT_EQ(warnings.texts.front(), c.message);
            EXPECT_TRUE(dialog.isVisible());
            // Holds for the tile size case as well: 0.02 is a valid pixel size, yet it must not be
            // written when a later check refuses.
            EXPECT_EQ(task.pixelSize, before.pixelSize);
        } else {
            EXPECT_TRUE(warnings.texts.isEmpty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(task.tileSize, 8192);
            EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0, 1}));
        }
        task = before;
    }
}

}  // namespace build_tiled_model_dialog_test
}  // namespace orb
