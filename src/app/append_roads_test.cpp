// File > Append... as a person uses it in the program's own window, only the operating system's
// file dialog answered by the test: the other project's chunks listed with their counts and
// state, boxes ticked and unticked with the mouse (one box of a selection ticks the selection),
// OK without a choice refused, OK appending exactly the ticked chunks in the other project's
// order while its files stay as they were; Cancel, Escape, a cancelled file dialog and a file
// that is no project leave the open project as it was, unmodified.

#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/tool_runs.h"
#include "app/testing/window_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "foundation/progress.h"
#include "project/loading/workspace.h"

namespace orb {
namespace append_roads_test {

using testing::drainEvents;
using testing::OfClass;
using testing::press;
using testing::Refusal;
using testing::WhenShown;

// The labels of the document's chunks with their camera counts, in order.
std::string chunkList(Workspace& document) {
    std::string out;
    for (const std::shared_ptr<Chunk>& chunk : document.chunks()) {
        out += chunk->label() + ":" + std::to_string(chunk->cameraCount()) + " ";
    }
    return out;
}

// Every file below `folder` with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().string()] = testing::readBytes(entry.path().string());
        }
    }
    return files;
}

QTreeWidget& chunkTree(QDialog& dialog) {
    auto* tree = dialog.findChild<QTreeWidget*>("treeChunks");
    EXPECT_NE(tree, nullptr);
    return *tree;
}

// The row whose text begins with the label.
QTreeWidgetItem* rowOf(QDialog& dialog, const char* label) {
    QTreeWidget& tree = chunkTree(dialog);
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        if (tree.topLevelItem(i)->text(0).startsWith(QString::fromLatin1(label) + " (")) {
            return tree.topLevelItem(i);
        }
    }
    ADD_FAILURE() << "no row of " << label;
    return nullptr;
}

// A click on the row's text, with the modifiers (Ctrl adds it to the selection).
void clickRow(QDialog& dialog, const char* label, Qt::KeyboardModifiers modifiers = {}) {
    QTreeWidgetItem* row = rowOf(dialog, label);
    ASSERT_NE(row, nullptr);
    QTreeWidget& tree = chunkTree(dialog);
    const QRect rect = tree.visualItemRect(row);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, modifiers,
                      QPoint(rect.left() + rect.width() / 2, rect.center().y()));
}

// A click on the row's check box.
void clickBox(QDialog& dialog, const char* label) {
    QTreeWidgetItem* row = rowOf(dialog, label);
    ASSERT_NE(row, nullptr);
    QTreeWidget& tree = chunkTree(dialog);
    QStyleOptionViewItem option;
    option.initFrom(tree.viewport());
    option.rect = tree.visualItemRect(row);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay |
                      QStyleOptionViewItem::HasDecoration;
    const QRect box =
        tree.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &tree);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, box.center());
}

// The rows as the dialog shows them: text, then "[x]" or "[ ]".
std::vector<std::string> shownRows(QDialog& dialog) {
    std::vector<std::string> rows;
    QTreeWidget& tree = chunkTree(dialog);
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = tree.topLevelItem(i);
        rows.push_back(row->text(0).toStdString() +
                       (row->checkState(0) == Qt::Checked ? " [x]" : " [ ]"));
    }
    return rows;
}

class AppendRoad : public testing::FileDialogFixture {
  protected:
    AppendRoad() : FileDialogFixture({"open"}) {}

    void SetUp() override {
        FileDialogFixture::SetUp();
        other = writeOtherProject();
        document()->addChunk()->setLabel("mine");
        (void)settled();
        document()->setModified(false);
        before = filesBelow(dir / "other");
    }

    // "north" (3 cameras, 2 markers), "south" (1 camera, disabled) and "east" (2 aligned cameras,
    // georeferenced), saved as other/other.orx.
    std::string writeOtherProject() {
        auto project = std::make_shared<Workspace>();
        const std::shared_ptr<Chunk> north = project->addChunk();
        north->setLabel("north");
        for (int i = 0; i < 3; ++i) {
            (void)north->addCamera();
        }
        (void)north->addMarker();
        (void)north->addMarker();
        const std::shared_ptr<Chunk> south = project->addChunk();
        south->setLabel("south");
        (void)south->addCamera();
        south->setEnabled(false);
        const std::shared_ptr<Chunk> east = project->addChunk();
        testing::fillAlignedChunk(east, true, false);
        east->setLabel("east");
        std::filesystem::create_directories(dir / "other");
        const std::string path = dir / "other/other.orx";
        EXPECT_TRUE(project->saveAll(path, ProgressCallback())) << path;
        return path;
    }

    // File > Append... with the other project answered in the file dialog.
    void appendOther() {
        files->answer(other);
        clickMenu("menuFile", QStringLiteral("Append..."));
        drainEvents();
    }

    void expectUnchanged(const char* named) {
        EXPECT_EQ(chunkList(*document()), "mine:0 ") << named;
        EXPECT_FALSE(window->documentModified()) << named;
        EXPECT_FALSE(document()->isModified()) << named;
        expectNoMessage();
    }

    std::string other;
    std::map<std::string, std::string> before;
};

TEST_F(AppendRoad, TheDialogListsTheChunksAndCancelOrEscapeAppendsNothing) {
    const struct {
        const char* named;
        std::function<void(QDialog&)> close;
    } ways[] = {
        {"Cancel", [](QDialog& d) { press(d, QDialogButtonBox::Cancel); }},
        {"Escape", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    };
    for (const auto& way : ways) {
        std::vector<std::string> rows;
        WhenShown dialog(OfClass{"orb::AppendProjectDialog"}, [&](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Append Project");
            rows = shownRows(d);
            way.close(d);
        });
        appendOther();
        EXPECT_EQ(dialog.seen, 1) << way.named;
        // Disabled chunks start unticked; a georeferenced one says so.
        const std::vector<std::string> expected = {"north (3 cameras, 2 markers) [x]",
                                                   "south (1 cameras) [ ]",
                                                   "east (2 cameras) [R] [x]"};
        EXPECT_EQ(rows, expected) << way.named;
        expectUnchanged(way.named);
    }
    EXPECT_EQ(filesBelow(dir / "other"), before);
}

TEST_F(AppendRoad, OkWithoutAChoiceIsRefusedAndOkAppendsTheTickedChunks) {
    testing::WarningCatcher dialogBoxes;
    std::vector<std::string> refused;
    bool keptOpen = false;
    std::vector<std::string> rows;
    WhenShown dialog(OfClass{"orb::AppendProjectDialog"}, [&](QDialog& d) {
        // Both ticked boxes unticked: OK is refused and the dialog stays.
        clickBox(d, "north");
        clickBox(d, "east");
        press(d, QDialogButtonBox::Ok);
        refused = dialogBoxes.take();
        keptOpen = d.isVisible();
        // South and east selected, then one click on south's box ticks both.
        clickRow(d, "south");
        clickRow(d, "east", Qt::ControlModifier);
        clickBox(d, "south");
        rows = shownRows(d);
        press(d, QDialogButtonBox::Ok);
    });
    appendOther();
    ASSERT_EQ(dialog.seen, 1);
    EXPECT_EQ(refused, std::vector<std::string>{"Please select at least 1 chunk to append"});
    EXPECT_TRUE(keptOpen);
    const std::vector<std::string> expected = {"north (3 cameras, 2 markers) [ ]",
                                               "south (1 cameras) [x]", "east (2 cameras) [R] [x]"};
    EXPECT_EQ(rows, expected);
    // The two, in the other project's order, after the open project's own; nothing else changes.
    EXPECT_EQ(chunkList(*document()), "mine:0 south:1 east:2 ");
    const std::shared_ptr<Chunk> east = document()->chunkAt(2);
    ASSERT_NE(east, nullptr);
    EXPECT_TRUE(east->cameraAt(0)->hasTransform(0));
    EXPECT_EQ(document()->activeChunk(), document()->chunkAt(0));
    EXPECT_TRUE(window->documentModified());
    expectNoMessage();
    EXPECT_EQ(filesBelow(dir / "other"), before);
    // The chunks keep what they hold through a save of the open project and its reading back.
    const std::string saved = dir / "saved.orx";
    ASSERT_TRUE(document()->saveAll(saved, ProgressCallback()));
    auto reread = std::make_shared<Workspace>();
    ASSERT_TRUE(reread->openProject(saved));
    reread->load();
    EXPECT_EQ(chunkList(*reread), "mine:0 south:1 east:2 ");
}

TEST_F(AppendRoad, ACancelledFileDialogOrAFileThatIsNoProjectAppendsNothing) {
    const std::string junk = dir / "junk.orx";
    std::ofstream(junk) << "not a project\n";
    WhenShown dialog(OfClass{"orb::AppendProjectDialog"},
                     [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
    expectRefused(
        [&] { clickMenu("menuFile", QStringLiteral("Append...")); },
        [&] { return chunkList(*document()); },
        {{"file dialog cancelled", "", ""},
         {"no project", junk, "Can't read project: " + junk + ": Invalid project file ("}},
        [this] { return takeBoxes(); });
    EXPECT_EQ(dialog.seen, 0);
    EXPECT_EQ(chunkList(*document()), "mine:0 ");
}

}  // namespace append_roads_test
}  // namespace orb
