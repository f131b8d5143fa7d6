/*
 * Drives the property tree's delegate through mouse and key events on a shown QTreeWidget, so
 * opening, focus and commit run as they do in the dialog. A typical test puts CommandProperty
 * records into rows by address, opens a cell, acts on the editor and then checks both the record
 * and the cell's text. Typed text is committed with Enter, the composite editors by moving the
 * current index away. Work that the delegate or the view queues for later needs a short wait
 * before its result can be checked.
 */
#include "dialogs/processing/batch_property_editors.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <limits>

#include "commands/framework/command_property.h"
#include "commands/processing/testing/processing_doubles.h"
#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"

namespace orb {
namespace batch_property_editors_test {

// A property tree as the batch job dialog builds it: name, value text, the record's pointer.
class PropertyTree : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.setColumnCount(2);
        tree.setItemDelegate(new BatchProcessDelegate(&tree));
        tree.resize(400, 300);
        tree.show();
        // The clicks below are aimed by item geometry, so the window must be laid out and on
        // screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    }
    QTreeWidgetItem* addRow(CommandProperty& p) {
        auto* item = new QTreeWidgetItem(&tree);
        item->setText(0, p.name);
        item->setText(1, p.valueText());
        // A QTreeWidgetItem is not editable by default, and without the flag the view opens no
        // editor.
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        // Only the address is stored, as the unsigned 64-bit number propertyOf reads, so p must
        // live as long as its cell is edited.
        item->setData(1, Qt::UserRole,
                      QVariant::fromValue<qulonglong>(reinterpret_cast<quintptr>(&p)));
        return item;
    }
    // Double-clicks a cell as a person opens its editor; the editor that took the focus.
    QWidget* openEditor(QTreeWidgetItem* item, int column) {
        const QRect row = tree.visualItemRect(item);
        const int x = tree.header()->sectionViewportPosition(column) + 10;
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, QPoint(x, row.center().y()));
        QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, QPoint(x, row.center().y()));
        // Editors are direct children of the viewport. One that was just closed can linger hidden
        // until its deferred deletion, hence the visibility test.
        for (QWidget* child : tree.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isVisible()) {
                return child;
            }
        }
        return nullptr;
    }
    // Types into the open line edit and presses Enter (the commit).
    void typeAndCommit(QWidget* editor, const QString& text) {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    testing::DialogSettings settings;
    QTreeWidget tree;
};

TEST_F(PropertyTree, NumbersAreCommittedOrRefusedWithAMessage) {
    struct Case {
        QVariant start;
        const char* typed;
        QVariant expected;
        bool refused;
    };
    // Floats stop near 3.40282347e38, and text up to about 3.40282357e38 still rounds to that
    // value: 3.4028235e38 lies below this bound and is kept, 3.4028236e38 lies above it and is
    // refused.
    const Case cases[] = {
        {QVariant(40000), "50000", QVariant(50000), false},
        {QVariant(40000), "", QVariant(0), false},
        {QVariant(40000), "-5", QVariant(40000), true},
        {QVariant(-1), "-5", QVariant(-5), false},  // a property that may be negative
        {QVariant(2.5), "3.75", QVariant(3.75), false},
        {QVariant(2.5), "nan", QVariant(2.5), true},
        {QVariant(2.5), "inf", QVariant(2.5), true},
        {QVariant(2.5), "-0.5", QVariant(2.5), true},
        {QVariant(1.0f), "0.25", QVariant(0.25f), false},
        // A float keeps the float nearest the text, up to the largest float as a file writes it;
        // beyond, the text does not fit a float.
        {QVariant(1.0f), "0.000001", QVariant(1e-6f), false},
        {QVariant(1.0f), "3.4028235e38", QVariant(std::numeric_limits<float>::max()), false},
        {QVariant(1.0f), "3.4028236e38", QVariant(1.0f), true},
        {QVariant(1.0f), "1e39", QVariant(1.0f), true},
        {QVariant(QString("a")), "b c", QVariant(QString("b c")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start.toString().toStdString()) + " <- " + c.typed);
        tree.clear();
        CommandProperty p("Value", c.start);
        QTreeWidgetItem* item = addRow(p);
        testing::WarningCatcher warnings;
        typeAndCommit(openEditor(item, 1), c.typed);
        // A refusal's message is queued with a zero timer, so the event loop has to run before the
        // warnings are counted.
        QTest::qWait(30);
        EXPECT_EQ(p.value, c.expected);
        // QVariant compares numbers across types, so 0.25 as a double would equal 0.25f; the type
        // needs its own check.
        EXPECT_EQ(p.value.metaType(), c.expected.metaType());
        EXPECT_EQ(item->text(1), p.valueText());
        EXPECT_EQ(warnings.texts.size(), c.refused ? 1 : 0);
        if (c.refused && !warnings.texts.isEmpty()) {
            EXPECT_EQ(warnings.texts.front(), QString("Invalid number: %1").arg(c.typed));
        }
    }
}

TEST_F(PropertyTree, ChoicesAndYesNoAreEditedWithComboBoxes) {
    CommandProperty choice("Accuracy", QVariant(1));
    choice.addChoice("Highest", 0);
    choice.addChoice("High", 1);
    choice.addChoice("Medium", 2);
    CommandProperty flag("Fix", QVariant(true));
    QTreeWidgetItem* choiceRow = addRow(choice);
    QTreeWidgetItem* flagRow = addRow(flag);
    auto* combo = qobject_cast<QComboBox*>(openEditor(choiceRow, 1));
    ASSERT_NE(combo, nullptr);  // a choice with an int value: not the number editor
    EXPECT_EQ(combo->currentText(), "High");
    // The value 1 sits at row 1, so one step down selects row 2, whose data is 2 and whose label
    // is "Medium".
    QTest::keyClick(combo, Qt::Key_Down);
    QTest::keyClick(combo, Qt::Key_Return);
    QTest::qWait(10);  // the delegate commits after the key press, from the event loop
    EXPECT_EQ(choice.value, QVariant(2));
    EXPECT_EQ(choiceRow->text(1), "Medium");
    auto* yesNo = qobject_cast<QComboBox*>(openEditor(flagRow, 1));
    ASSERT_NE(yesNo, nullptr);
    ASSERT_EQ(yesNo->count(), 2);
    EXPECT_EQ(yesNo->itemText(0), "Yes");
    // The value true opened on row 0, "Yes"; one step down reaches "No", whose data is a bool, so
    // the property stays a bool.
    QTest::keyClick(yesNo, Qt::Key_Down);
    QTest::keyClick(yesNo, Qt::Key_Return);
    QTest::qWait(10);
    EXPECT_EQ(flag.value, QVariant(false));
    EXPECT_EQ(flagRow->text(1), "No");
}

TEST_F(PropertyTree, TheNameColumnOpensNoEditor) {
    CommandProperty p("Value", QVariant(3));
    QTreeWidgetItem* item = addRow(p);
    // The item's editable flag covers both columns, so the refusal comes from the delegate:
    // propertyOf gives null for column 0 and createEditor then returns null.
    EXPECT_EQ(openEditor(item, 0), nullptr);
}

TEST_F(PropertyTree, AFolderPathIsChosenThroughTheFolderDialogAndACancelKeepsIt) {
    auto choosers = std::make_shared<testing::ScriptedChoosers>();
    const std::shared_ptr<CommandChoosers> previous = installCommandChoosers(choosers);
    CommandProperty p("Folder", QVariant(QString("/data/old")));
    p.setFolder("Choose folder");
    QTreeWidgetItem* item = addRow(p);
    auto* editor = qobject_cast<BatchProcessPathEditor*>(openEditor(item, 1));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "/data/old");
    auto* button = editor->findChild<QToolButton*>("button");
    QTest::mouseClick(button, Qt::LeftButton);  // no answer: cancelled
    EXPECT_EQ(editor->text(), "/data/old");
    choosers->folders = {"/data/new"};
    QTest::mouseClick(button, Qt::LeftButton);
    // The cancelled request is counted too, and both went to the folder chooser, which shows that
    // setFolder set the path mode.
    EXPECT_EQ(choosers->asked, (std::vector<std::string>{"folder", "folder"}));
    tree.setCurrentIndex(QModelIndex());  // ends the edit as the job dialog's OK does
    EXPECT_EQ(p.value, QVariant(QString("/data/new")));
    EXPECT_EQ(item->text(1), "/data/new");
    installCommandChoosers(previous);
}

TEST_F(PropertyTree, PointClassesAreChosenInTheClassDialog) {
    CommandProperty p("Point classes", QVariant(QVariantList{}));
    QTreeWidgetItem* item = addRow(p);
    auto* selector = qobject_cast<BatchProcessPointClassesSelector*>(openEditor(item, 1));
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->findChild<QLineEdit*>("edit")->text(), "All");
    // Registered before the click, because the click handler runs the dialog modally and returns
    // only when it has closed.
    testing::onNextModal("SelectClassesDialog", [](QDialog& d) {
        auto* tree = d.findChild<QTreeWidget*>("treeClasses");
        for (int row = 0; row < tree->topLevelItemCount(); ++row) {  // keep Ground and Building
            QTreeWidgetItem* item = tree->topLevelItem(row);
            const int c = item->data(0, Qt::UserRole).toInt();
            // The step only unchecks, so it relies on the dialog opening an empty set with 2 and 6
            // checked.
            if (c != 2 && c != 6) {
                item->setCheckState(0, Qt::Unchecked);
            }
        }
        testing::press(d, QDialogButtonBox::Ok);
    });
    QTest::mouseClick(selector->findChild<QToolButton*>("button"), Qt::LeftButton);
    // Moving the current index away makes the view commit the open editor; until then the choice
    // lives only in the selector.
    tree.setCurrentIndex(QModelIndex());
    EXPECT_EQ(p.value, QVariant(QVariantList{2, 6}));
    EXPECT_EQ(item->text(1), "Ground, Building");
}

}  // namespace batch_property_editors_test
}  // namespace orb
