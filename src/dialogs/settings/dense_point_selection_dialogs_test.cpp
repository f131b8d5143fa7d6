/*
 * Tests both point selection dialogs from the task through the controls and back. Each test fills
 * a task, hands it to a dialog, shows it so that the controls load, acts with mouse or keyboard
 * and presses OK where the stored result matters. A scripted picker replaces the platform colour
 * dialog, and a small chunk supplies cameras that each differ in one condition. The checks read
 * both the controls and the task, since a wrong value could arise on either way.
 */
#include "dialogs/settings/dense_point_selection_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/settings/color_edit.h"
#include "dialogs/settings/testing/settings_test_support.h"
#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "foundation/typed_image.h"
#include "tasks/editing_tasks.h"

// The dense point selection dialogs as a person uses them: the colour picked, the slider
// dragged with the keyboard, channel boxes clicked, cameras checked in the list, OK.

namespace orb {
namespace dense_point_selection_dialogs_test {

// Finds a control by type and object name. It uses EXPECT because gtest's ASSERT works only in
// functions returning void; the name in the message tells which control was missing.
template <class T>
T* control(QWidget* dialog, const char* name) {
    T* w = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Scripted colour picker for the scope of a test.
struct PickerScope {
    // The stored function captures this object's address, so it must not outlive the scope; the
    // destructor puts the empty chooser back.
    explicit PickerScope(QColor answer) {
        ColorEdit::setChooser([this, answer](const QColor& initial) {
            offered = initial;
            ++opened;
            return answer;
        });
    }
    ~PickerScope() { ColorEdit::setChooser(nullptr); }
    // The colour the dialog offered the picker, kept to check how the task's number was unpacked.
    QColor offered;
    int opened = 0;
};

TEST(SelectPointsColorDialog, DefaultsShowBlackToleranceTenAndRgb) {
    testing::ShellScope shell;
    TaskSelectDensePoints task;
    SelectPointsColorDialog dialog;
    dialog.task = &task;
    // The task has to be set before this, because showing is what loads the controls.
    dialog.show();
    EXPECT_EQ(control<QLabel>(&dialog, "labelColor")->text(), "#000000");
    // The expected values are the defaults of a new task: colour 0, tolerance 10 and the three
    // lowest channel bits.
    EXPECT_EQ(control<QSlider>(&dialog, "sliderTolerance")->value(), 10);
    EXPECT_EQ(control<QLineEdit>(&dialog, "editTolerance")->text(), "10");
    const struct {
        const char* name;
        bool checked;
    } boxes[] = {{"checkChannelR", true},  {"checkChannelG", true},  {"checkChannelB", true},
                 {"checkChannelH", false}, {"checkChannelS", false}, {"checkChannelV", false}};
    for (const auto& b : boxes) {
        EXPECT_EQ(control<QCheckBox>(&dialog, b.name)->isChecked(), b.checked) << b.name;
    }
}

TEST(SelectPointsColorDialog, PickedColourToleranceAndChannelsReachTheTask) {
    testing::ShellScope shell;
    PickerScope picker(QColor(0x12, 0x34, 0x56));
    TaskSelectDensePoints task;
    task.color = 0x0000ff;  // red
    task.channels = 7 | 8;  // bit 8 is not one of the dialog's
    SelectPointsColorDialog dialog;
    dialog.task = &task;
    dialog.show();
    // The click runs the whole chain: ColorEdit asks the scripted picker, stores the answer and
    // signals, and the dialog writes the task.
    QTest::mouseClick(control<QPushButton>(&dialog, "buttonColor"), Qt::LeftButton);
    // Red sits in the lowest byte, so 0x0000ff is offered as pure red and not as blue.
    EXPECT_EQ(picker.offered, QColor(255, 0, 0));
    EXPECT_EQ(task.color, 0x563412);  // written at once, before OK
    auto* swatch = control<QLabel>(&dialog, "labelColor");
    EXPECT_EQ(swatch->text(), "#123456");
    // The swatch is painted in the colour: a pixel right of its text, inside its frame.
    const QImage painted = swatch->grab().toImage();
    EXPECT_EQ(QColor(painted.pixel(painted.width() - 4, painted.height() / 2)),
              QColor(0x12, 0x34, 0x56));
    auto* slider = control<QSlider>(&dialog, "sliderTolerance");
    slider->setFocus();
    // End moves the slider to its maximum, which also checks that the range reaches 100.
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(control<QLineEdit>(&dialog, "editTolerance")->text(), "100");
    // Three boxes go off and Saturation goes on, which leaves 32. The clicks aim near the left
    // edge, at the box itself, because the centre of a stretched check box can lie beyond the part
    // that reacts.
    for (const char* name : {"checkChannelR", "checkChannelG", "checkChannelB", "checkChannelS"}) {
        QTest::mouseClick(control<QCheckBox>(&dialog, name), Qt::LeftButton, {}, QPoint(4, 4));
    }
    testing::press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.tolerance, 100);
    // Bit 8, set at the start, is gone too: the dialog stores only the bits it has boxes for.
    EXPECT_EQ(task.channels, 32);
}

TEST(SelectPointsColorDialog, CancelledPickerKeepsTheColourAndNoChannelGivesZero) {
    testing::ShellScope shell;
    // An invalid colour is how a chooser reports a cancel.
    PickerScope picker{QColor()};
    TaskSelectDensePoints task;
    task.color = 0x203040;
    task.channels = 1;
    SelectPointsColorDialog dialog;
    dialog.task = &task;
    dialog.show();
    QTest::mouseClick(control<QPushButton>(&dialog, "buttonColor"), Qt::LeftButton);
    // Shows that the picker really was asked, so the unchanged colour below is due to the cancel
    // and not to a missed click.
    EXPECT_EQ(picker.opened, 1);
    EXPECT_EQ(task.color, 0x203040);
    // The bytes appear in reverse order, as red is lowest: 0x203040 has red 40, green 30 and blue
    // 20.
    EXPECT_EQ(control<QLabel>(&dialog, "labelColor")->text(), "#403020");
    QTest::mouseClick(control<QCheckBox>(&dialog, "checkChannelR"), Qt::LeftButton, {},
                      QPoint(4, 4));
    testing::press(dialog, QDialogButtonBox::Ok);
    // Red was the only channel, so clicking it off leaves none, and OK stores that as 0.
    EXPECT_EQ(task.channels, 0);
}

// A chunk of one frame with five cameras: aligned with a mask, aligned without a mask, a mask
// but not aligned, no photo at all, and aligned with a mask but disabled.
struct MaskedCameras {
    MaskedCameras() {
        chunk = Chunk::create();
        // The frame is added before the cameras; the loop then looks up in it the camera that
        // belongs to each new key.
        frame = chunk->addFrame();
        frame->setMasks(std::make_shared<Masks>());
        const struct {
            const char* label;
            bool photo, mask, aligned, enabled;
        } kinds[] = {{"ready", true, true, true, true},
                     {"no mask", true, false, true, true},
                     {"not aligned", true, true, false, true},
                     {"no photo", false, true, true, true},
                     {"disabled", true, true, true, false}};
        for (const auto& k : kinds) {
            auto base = chunk->addCamera();
            base->setLabel(k.label);
            base->setEnabled(k.enabled);
            if (k.aligned) {
                base->setTransform(Matrix4x4::identity());
            }
            auto camera = frame->cameraByKey(base->key);
            if (k.photo) {
                auto photo = Photo::create();
                // The path leads to no file: the dialog asks only whether there is a photo.
                photo->setPath("/nowhere/photo.jpg");
                camera->setPhoto(photo, 0);
            }
            if (k.mask) {
                auto mask = std::make_shared<Mask>();
                mask->setImage(typed_image<unsigned char>(4, 4, 1));
                camera->setMask(mask, 0);
            }
            // Keys are kept in the order of the table, so keys[0] is "ready", keys[1] "no mask"
            // and keys[4] "disabled".
            keys.push_back(base->key);
        }
    }
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::vector<EntityKey> keys;
};

// Returns the labels in list order. Each flag narrows the result, and with both false every item
// is returned.
QStringList listed(QTreeWidget* tree, bool enabledOnly, bool checkedOnly) {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        if ((enabledOnly && !(item->flags() & Qt::ItemIsEnabled)) ||
            (checkedOnly && item->checkState(0) != Qt::Checked)) {
            continue;
        }
        out << item->text(0);
    }
    return out;
}

TEST(SelectPointsMasksDialog, ListsCamerasWithPhotosAndOffersOnlyMaskedAlignedOnes) {
    testing::ShellScope shell;
    MaskedCameras scene;
    TaskSelectDensePoints task;
    task.softness = 4.5f;
    SelectPointsMasksDialog dialog;
    dialog.task = &task;
    dialog.chunk = scene.chunk.get();
    dialog.show();
    auto* tree = control<QTreeWidget>(&dialog, "treeCameras");
    EXPECT_EQ(listed(tree, false, false),
              (QStringList{"ready", "no mask", "not aligned", "disabled"}));
    // A camera that is switched off can still be chosen; its state affects the icon, not whether
    // the item is enabled.
    EXPECT_EQ(listed(tree, true, false), (QStringList{"ready", "disabled"}));
    // No selection: every usable camera starts checked.
    EXPECT_EQ(listed(tree, false, true), (QStringList{"ready", "disabled"}));
    // The 4.5 of the task loses its fraction, as the slider moves in whole steps.
    EXPECT_EQ(control<QSlider>(&dialog, "sliderSoftness")->value(), 4);
    EXPECT_EQ(control<QLineEdit>(&dialog, "editSoftness")->text(), "4");

    // Uncheck "ready" from the keyboard: the item made current, then Space.
    tree->setFocus();
    tree->setCurrentItem(tree->topLevelItem(0));
    QTest::keyClick(tree, Qt::Key_Space);
    // Stops the test if the key press did not reach the item, since the stored set would then
    // prove nothing.
    ASSERT_EQ(tree->topLevelItem(0)->checkState(0), Qt::Unchecked);
    auto* slider = control<QSlider>(&dialog, "sliderSoftness");
    slider->setFocus();
    // Three single steps take the slider from 4 to 7.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(slider, Qt::Key_Right);
    }
    testing::press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(task.softness, 7.0f);
    // Two cameras were checked and "ready" was cleared, so only the last of the five keys is left.
    EXPECT_EQ(task.cameras, (KeySet{scene.keys[4]}));
}

TEST(SelectPointsMasksDialog, ASelectionChecksOnlyItsUsableCameras) {
    testing::ShellScope shell;
    MaskedCameras scene;
    TaskSelectDensePoints task;
    // The set is not empty, so it is taken as it is: "disabled" is usable but stays unchecked.
    task.cameras = {scene.keys[0], scene.keys[1]};  // "no mask" cannot be chosen
    SelectPointsMasksDialog dialog;
    dialog.task = &task;
    dialog.chunk = scene.chunk.get();
    dialog.show();
    EXPECT_EQ(listed(control<QTreeWidget>(&dialog, "treeCameras"), false, true),
              QStringList{"ready"});
    testing::press(dialog, QDialogButtonBox::Ok);
    // Two keys went in and one comes out, since OK keeps only what is checked.
    EXPECT_EQ(task.cameras, (KeySet{scene.keys[0]}));
}

TEST(SelectPointsMasksDialog, NothingCheckedLeavesTheCamerasEmpty) {
    testing::ShellScope shell;
    MaskedCameras scene;
    TaskSelectDensePoints task;
    SelectPointsMasksDialog dialog;
    dialog.task = &task;
    dialog.chunk = scene.chunk.get();
    dialog.show();
    auto* tree = control<QTreeWidget>(&dialog, "treeCameras");
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        // Set from code, which also works on the disabled items that a user could not change.
        tree->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    }
    testing::press(dialog, QDialogButtonBox::Ok);
    // Showing the dialog had put all camera keys into the empty set, so finding it empty proves
    // that OK cleared it.
    EXPECT_TRUE(task.cameras.empty());
}

}  // namespace dense_point_selection_dialogs_test
}  // namespace orb
