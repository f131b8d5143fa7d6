/*
 * Drives the choosers through their real widgets, found by object name, and checks what ends up in
 * `selected` and in the dialog's result. The description is tested as a plain function with a
 * table of counts. The last test goes through the whole layout step: it builds proposals from a
 * job, installs the chooser and answers the modal dialog from a callback.
 */
#include "dialogs/reference/add_photos_dialog.h"

#include "commands/framework/testing/photo_fixtures.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/testing/reference_test_support.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

// The layout choosers as a person uses them: rows shown, one clicked, OK or Cancel.

namespace orb {
namespace add_photos_dialog_test {

using testing::ApplicationFirst;
using testing::ensureApplication;

// ApplicationFirst is a base because bases are constructed before members: a Qt widget such as
// `dialog` needs the application to exist already.
struct Chooser : ApplicationFirst {
    AddPhotosDialog dialog;
    Chooser() {
        dialog.items = {
            {"Create camera from each file", "add 12 cameras", QPixmap(32, 32)},
            {"Create chunk from each folder", "add 2 chunks, 5 - 7 cameras", QPixmap(32, 32)}};
        // The items are set before this call because the rows are created from them when the
        // dialog is shown.
        dialog.show();
    }
    QListWidget* list() { return dialog.findChild<QListWidget*>("listItems"); }
    void press(QDialogButtonBox::StandardButton which) { testing::press(dialog, which); }
};

TEST(AddPhotosDialog, OpensOnTheFirstRowWithBoldTitlesAndFixedRowHeight) {
    Chooser chooser;
    EXPECT_EQ(chooser.dialog.windowTitle(), "Add Photos");
    ASSERT_EQ(chooser.list()->count(), 2);
    EXPECT_EQ(chooser.list()->currentRow(), 0);
    // The height comes from the row delegate, so this fails if the delegate is no longer set on
    // the list.
    EXPECT_EQ(chooser.list()->visualItemRect(chooser.list()->item(1)).height(), 52);
    const auto labels =
        chooser.list()->itemWidget(chooser.list()->item(1))->findChildren<QLabel*>();
    bool boldTitle = false;
    // The row holds three labels, one of them the icon with no text, so the title is found by its
    // text and not by position.
    for (const QLabel* label : labels) {
        if (label->text() == "Create chunk from each folder") {
            boldTitle = label->font().bold();
        }
    }
    EXPECT_TRUE(boldTitle);
    chooser.press(QDialogButtonBox::Ok);
    // OK without any click gives the row that was current on opening.
    EXPECT_EQ(chooser.dialog.selected, 0);
}

TEST(AddPhotosDialog, ChoosesTheClickedRowAndCancelChoosesNothing) {
    Chooser chooser;
    QListWidget* list = chooser.list();
    // visualItemRect is in viewport coordinates, so the click is sent to the viewport and not to
    // the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    chooser.press(QDialogButtonBox::Ok);
    EXPECT_EQ(chooser.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(chooser.dialog.selected, 1);

    Chooser cancelled;
    cancelled.press(QDialogButtonBox::Cancel);
    // Only the result is checked, because Cancel leaves `selected` at its starting 0, which looks
    // the same as a choice of the first row.
    EXPECT_EQ(cancelled.dialog.result(), QDialog::Rejected);

    Chooser none;
    // With no current row OK still accepts the dialog and stores -1. This is why the installed
    // chooser tests the row as well as the result.
    none.list()->setCurrentRow(-1);
    none.press(QDialogButtonBox::Ok);
    EXPECT_EQ(none.dialog.selected, -1);
}

TEST(AddFramesDialog, IsTheSameChooserWithItsOwnTitle) {
    ensureApplication();
    AddFramesDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Add Frames");
    EXPECT_EQ(dialog.objectName(), "AddFramesDialog");
}

// The cases cover a range, a single group, equal counts that shrink to one number, and one group
// going into the current chunk. The plural stays in "add 1 chunks" because the source text is used
// when no translation is loaded.
TEST(PhotoLayoutDescription, ComposesCounts) {
    struct Case {
        std::vector<int> groups;
        bool multiframe, current;
        const char* text;
    } cases[] = {
        {{10, 11, 12}, false, false, "add 3 chunks, 10 - 12 cameras"},
        {{24}, false, false, "add 1 chunks, 24 cameras"},
        {{5, 8}, false, false, "add 2 chunks, 5 - 8 cameras"},
        {{8, 8}, true, false, "add 2 multiframe chunks, 8 cameras"},
        {{12}, false, true, "add 12 cameras"},
        {{12}, true, true, "add 12 multiframe cameras"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describePhotoLayout(c.groups, c.multiframe, c.current), c.text) << c.text;
    }
}

// The texts of every label of the dialog's rows.
QStringList rowTexts(QWidget* dialog) {
    QStringList texts;
    for (const QLabel* label :
         dialog->findChild<QListWidget*>("listItems")->findChildren<QLabel*>()) {
        texts << label->text();
    }
    return texts;
}

TEST(AddPhotosChooser, TheLayoutStepAsksThroughTheDialog) {
    ensureApplication();
    AddPhotosJob job;
    for (const char* name : {"a", "b"}) {
        PhotoGroup group{std::string("/p/") + name, name, {}};
        // Folder a gets 3 files and folder b gets 4, since the comparison adds 1 for b. These
        // counts are behind "3 - 4 cameras" and the total of 7 expected below.
        for (int i = 1; i <= 3 + (name[0] == 'b'); ++i) {
            group.files.push_back(
                testing::loadedPhotoFile(group.folderPath + "/" + std::to_string(i) + ".jpg"));
        }
        job.groups.push_back(group);
    }
    const auto layouts = buildPhotoLayouts(job);
    // An assertion and not an expectation, because the callback below clicks the row at index 1.
    ASSERT_GE(layouts.size(), 2u);
    // The replaced chooser is kept so that it can be put back at the end; otherwise later tests
    // would open this dialog.
    const PhotoLayoutChooser previous = installAddPhotosChooser();

    QStringList texts;
    bool seen = false;
    // Armed before choosePhotoLayout is called, because that call blocks in the dialog's exec
    // until something closes it.
    testing::onNextModal(
        [&texts](QDialog& modal) {
            texts = rowTexts(&modal);
            auto* list = modal.findChild<QListWidget*>("listItems");
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(1)).center());
            testing::press(modal, QDialogButtonBox::Ok);
        },
        &seen);
    EXPECT_EQ(choosePhotoLayout(layouts, job), std::optional<std::size_t>(1));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(texts.contains("Create chunk from each folder")) << texts.join("|").toStdString();
    EXPECT_TRUE(texts.contains("add 2 chunks, 3 - 4 cameras")) << texts.join("|").toStdString();
    // No target chunk: the first proposal makes one.
    EXPECT_TRUE(texts.contains("add 1 chunks, 7 cameras")) << texts.join("|").toStdString();

    // Cancel has to come back as no choice, not as the preselected row 0.
    testing::onNextModal([](QDialog& modal) { testing::press(modal, QDialogButtonBox::Cancel); });
    EXPECT_EQ(choosePhotoLayout(layouts, job), std::nullopt);
    (void)installPhotoLayoutChooser(previous);
}

}  // namespace add_photos_dialog_test
}  // namespace orb
