/*
 * Tests the form on a small chunk, and once through the command that opens it. The first three
 * tests show the dialog directly with the fixture's two tasks, change widgets by object name,
 * press OK and read the tasks back. The last one lets the command open the dialog modally and
 * follows the mapping mode into and out of the settings.
 */
#include "dialogs/processing/build_texture_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/build_texture_command.h"
#include "dialogs/processing/processing_dialogs.h"
#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh_model.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {
namespace build_texture_dialog_test {

using testing::press;

// Returns the texts in list order, so the comparisons below check the order of the items as well
// as their presence.
QStringList textureItems(QDialog& dialog, const char* box) {
    auto* combo = dialog.findChild<QComboBox*>(box);
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) {
        texts << combo->itemText(i);
    }
    return texts;
}

// A chunk of one frame with a mesh, three cameras of which the last two are aligned.
class BuildTextureDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        chunk = workspace->addChunk();
        chunk->currentFrame()->setModel(std::make_shared<MeshModel>());
        for (int i = 0; i < 3; ++i) {
            cameras.push_back(chunk->addCamera());
            cameras.back()->setLabel("IMG_" + std::to_string(i));
            // The first camera gets no transform and so does not count as aligned. The camera list
            // is expected to hold IMG_1 and IMG_2 only.
            if (i > 0) {
                cameras.back()->setTransform(Matrix4x4::identity());
            }
        }
    }
    void show(BuildTextureDialog& dialog) {
        // The chunk and both tasks have to be in place before show(), since showEvent fills the
        // form from them and does nothing without the tasks.
        dialog.chunk = chunk;
        dialog.uvTask = &uv;
        dialog.textureTask = &texture;
        dialog.show();
    }
    testing::DialogSettings settings;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk;
    std::vector<std::shared_ptr<CameraBase>> cameras;
    TaskBuildUV uv;
    TaskBuildTexture texture;
};

TEST_F(BuildTextureDialogTest, SingleCameraSwapsTheBlendingRowForTheAlignedCameras) {
    // A count other than 1 makes the later reset by the single camera mapping visible.
    uv.textureCount = 4;
    BuildTextureDialog dialog(nullptr);
    show(dialog);
    EXPECT_EQ(textureItems(dialog, "comboMappingMode"),
              (QStringList{"Generic", "Orthophoto", "Adaptive orthophoto", "Spherical",
                           "Single camera"}));  // no "Keep uv" without texture coordinates
    EXPECT_FALSE(dialog.findChild<QGroupBox*>("groupFrames")->isVisible());
    auto* count = dialog.findChild<QSpinBox*>("spinTextureCount");
    EXPECT_EQ(count->value(), 4);
    EXPECT_TRUE(count->isEnabled());
    EXPECT_FALSE(dialog.findChild<QLabel*>("labelPhoto")->isVisible());
    testing::choose(dialog, "comboMappingMode", "Single camera");
    EXPECT_FALSE(dialog.findChild<QComboBox*>("comboBlendMode")->isVisible());
    EXPECT_TRUE(dialog.findChild<QComboBox*>("comboPhoto")->isVisible());
    EXPECT_EQ(textureItems(dialog, "comboPhoto"), (QStringList{"IMG_1", "IMG_2"}));
    EXPECT_EQ(count->value(), 1);
    EXPECT_FALSE(count->isEnabled());
    testing::choose(dialog, "comboMappingMode", "Generic");
    EXPECT_TRUE(dialog.findChild<QComboBox*>("comboBlendMode")->isVisible());
    EXPECT_EQ(textureItems(dialog, "comboPhoto"), (QStringList{"All photos"}));
    EXPECT_TRUE(count->isEnabled());
    // Back in generic mapping the count can be edited again, but the 4 from the task is not
    // restored.
    EXPECT_EQ(count->value(), 1);
    // The mode has to be chosen before the camera, because the change of mode rebuilds the camera
    // list.
    testing::choose(dialog, "comboMappingMode", "Single camera");
    testing::choose(dialog, "comboPhoto", "IMG_2");
    testing::typeInto(dialog, "editTextureSize", "2048");
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(uv.mappingMode, 4);
    // IMG_2 is the third camera added but the second in the list, so this also shows that the key
    // is stored and not the list position.
    EXPECT_EQ(uv.camera, static_cast<std::uint32_t>(cameras[2]->key));
    EXPECT_EQ(uv.textureCount, 1);
    EXPECT_EQ(texture.textureSize, 2048);
    // The frame choice was left untouched, and the chunk's one frame has index 0.
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0}));
}

TEST_F(BuildTextureDialogTest, KeepsUvWhenOfferedAndWritesBlendingAndChecks) {
    uv.mappingMode = 0;
    texture.blendingMode = 1;
    texture.fillHoles = true;
    texture.colorCorrection = false;
    BuildTextureDialog dialog(nullptr);
    // Set before the show, which is when "Keep uv" is added. Without that item the stored mode 0
    // would find no match in the list.
    dialog.modelHasUV = true;
    show(dialog);
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboMappingMode")->currentText(), "Keep uv");
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboBlendMode")->currentText(), "Min intensity");
    EXPECT_FALSE(dialog.findChild<QSpinBox*>("spinTextureCount")->isEnabled());
    testing::choose(dialog, "comboBlendMode", "Max intensity");
    // The Advanced group starts collapsed, so it is opened before the mouse clicks on its check
    // boxes.
    dialog.findChild<QGroupBox*>("groupAdvanced")->setChecked(true);
    // Each click inverts what the task supplied: colour correction goes from false to true and
    // hole filling from true to false.
    QTest::mouseClick(dialog.findChild<QCheckBox*>("checkColorCorrection"), Qt::LeftButton,
                      Qt::NoModifier, QPoint(6, 8));
    QTest::mouseClick(dialog.findChild<QCheckBox*>("checkFillHoles"), Qt::LeftButton,
                      Qt::NoModifier, QPoint(6, 8));
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(uv.mappingMode, 0);
    EXPECT_EQ(uv.camera, TaskBuildUV::kNoCamera);  // "All photos"
    EXPECT_EQ(texture.blendingMode, 2);
    EXPECT_TRUE(texture.colorCorrection);
    EXPECT_FALSE(texture.fillHoles);
}

TEST_F(BuildTextureDialogTest, RefusesAPageSizeThatIsNoneOrOutOfRange) {
    struct Case {
        const char* typed;
        int stored;  // 0: refused
    };
    // 32769 is one above kMaxTextureSize, while 32768 and 1 are the ends of the accepted range.
    // "1e3" is refused because toInt takes no exponent, and " 512 " passes because the text is
    // trimmed. 0 can mark a refusal since it is never an accepted size.
    const Case cases[] = {{"abc", 0}, {"", 0},          {"0", 0}, {"-4096", 0},  {"32769", 0},
                          {"1e3", 0}, {"32768", 32768}, {"1", 1}, {" 512 ", 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        texture.textureSize = 4096;
        uv.mappingMode = 1;
        BuildTextureDialog dialog(nullptr);
        show(dialog);
        // Chosen so that the form differs from the stored mode 1. A refused OK must leave the 1,
        // which shows that a bad page size also holds back the other task; an accepted one stores
        // 3.
        testing::choose(dialog, "comboMappingMode", "Orthophoto");
        testing::typeInto(dialog, "editTextureSize", c.typed);
        testing::WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        QTest::qWait(30);
        if (c.stored == 0) {
            ASSERT_EQ(warnings.texts.size(), 1);
            EXPECT_EQ(warnings.texts.front(), "Invalid texture size");
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(texture.textureSize, 4096);
            EXPECT_EQ(uv.mappingMode, 1);
        } else {
            EXPECT_TRUE(warnings.texts.isEmpty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(texture.textureSize, c.stored);
            EXPECT_EQ(uv.mappingMode, 3);
        }
    }
}

TEST_F(BuildTextureDialogTest, TheCommandOffersGenericForAStoredKeepUvAndStoresOk) {
    auto scripted = std::make_shared<testing::ScriptedDialogs>();
    // Kept so that the last line of the test can put the earlier dialogs back, as the installation
    // outlives this test.
    const std::shared_ptr<CommandDialogs> previous = installCommandDialogs(scripted);
    (void)installProcessingDialogs(nullptr);
    // The fixture's mesh has no texture coordinates, so the list lacks "Keep uv" and the dialog
    // alone would show no selection for 0. Seeing "Generic" below means that the command passed on
    // mode 1 instead.
    QSettings().setValue("main/texture_mapping_mode", 0);
    CommandBuildTexture command;
    // Registered before configureChunk, which does not return until the modal dialog has been
    // closed.
    testing::onNextModal("BuildTextureDialog", [](QDialog& d) {
        EXPECT_EQ(d.findChild<QComboBox*>("comboMappingMode")->currentText(), "Generic");
        testing::choose(d, "comboMappingMode", "Spherical");
        press(d, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(command.configureChunk(chunk));
    // Cancel leaves the stored 0 as it was, although the dialog had shown "Generic" and
    // "Spherical" was chosen.
    EXPECT_EQ(QSettings().value("main/texture_mapping_mode").toInt(), 0);
    testing::onNextModal("BuildTextureDialog", [](QDialog& d) {
        testing::choose(d, "comboMappingMode", "Spherical");
        press(d, QDialogButtonBox::Ok);
    });
    EXPECT_TRUE(command.configureChunk(chunk));
    // After OK the choice is found both in the command's task and in the settings, where 5
    // replaces the 0.
    EXPECT_EQ(command.uv.mappingMode, 5);
    EXPECT_EQ(QSettings().value("main/texture_mapping_mode").toInt(), 5);
    installCommandDialogs(previous);
}

}  // namespace build_texture_dialog_test
}  // namespace orb
