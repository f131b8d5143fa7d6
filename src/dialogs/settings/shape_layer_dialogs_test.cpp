/*
 * Drives the three shape layer dialogs through their real controls and checks the document
 * afterwards. LayeredShapes builds a component with three layers, item() finds a control by its
 * object name, and ShapesListener counts the component's notifications. A test fills the public
 * members of a dialog before show(), because the fields are built from them at that point. Where a
 * press opens a nested dialog, the answer is registered with onNextModal beforehand, since the
 * press does not return until that dialog has closed.
 */
#include "dialogs/settings/shape_layer_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/settings/testing/settings_test_support.h"
#include "document/components/shapes.h"

// The shape layer and properties dialogs as a person uses them: labels typed, layers chosen in
// the combo from the keyboard, the Add and Edit Layer buttons pressed and the nested dialog
// answered, OK; the document read back with its notifications counted.

namespace orb {
namespace shape_layer_dialogs_test {

// Looks a control up by type and object name, so renaming a control in a dialog breaks the tests
// here. EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a
// value.
template <class T>
T* item(QWidget* dialog, const char* name) {
    T* w = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Counts the component notifications while alive.
struct ShapesListener {
    int count = 0;
    ShapesListener() {
        // The signal is static and shared by all components, so changes made while building a
        // document would count too. Tests therefore create the listener after the fixture and its
        // shapes.
        Shapes::modifiedSignal().connect(this, [this](Shapes*) { ++count; });
    }
    // The lambda writes to this object, so the connection, keyed by `this`, must end with it.
    ~ShapesListener() { Shapes::modifiedSignal().disconnect(this); }
};

// A component with the default layer, layers "A" and "B", and shapes of each type.
struct LayeredShapes {
    // The default layer comes first, so the combo indexes the tests rely on are 0 for "No Layer",
    // 1 for "A" and 2 for "B".
    LayeredShapes() {
        shapes = std::make_shared<Shapes>();
        shapes->defaultGroup()->setLabel("No Layer");
        a = shapes->addGroup();
        a->setLabel("A");
        b = shapes->addGroup();
        b->setLabel("B");
    }
    // Fills the fields of the shape directly, without the dialogs. A null layer leaves the shape
    // in no layer. The type is a plain int so that the table of cases below can hold it in a pair.
    std::shared_ptr<Shape> add(int type, const std::shared_ptr<ShapeGroup>& layer,
                               const std::string& label = "") {
        auto shape = shapes->addShape();
        shape->type = static_cast<Shape::Type>(type);
        shape->group = layer;
        shape->label = label;
        return shape;
    }
    std::shared_ptr<Shapes> shapes;
    std::shared_ptr<ShapeGroup> a, b;
};

// The first case selects the polygon before the point and still expects "Point, Polygon". In the
// third, two shapes lie in "A" and one in no layer, and "A" still counts as the common layer. In
// the fourth, "A" and "B" disagree, so no entry is current.
TEST(ShapePropertiesDialog, TypesInFixedOrderAndTheCommonLayer) {
    testing::ShellScope shell;
    LayeredShapes doc;
    const struct {
        std::vector<std::pair<int, int>> shapes;  // type, layer (0 none, 1 A, 2 B)
        QString types;
        QString current;  // empty: no entry
    } cases[] = {
        {{{Shape::Polygon, 1}, {Shape::Point, 1}}, "Point, Polygon", "A"},
        {{{Shape::Polyline, 2}, {Shape::Polygon, 2}}, "Polygon, Polyline", "B"},
        {{{Shape::Point, 1}, {Shape::Point, 1}, {Shape::Point, 0}}, "Point", "A"},
        {{{Shape::Point, 1}, {Shape::Point, 2}}, "Point", ""},
    };
    // The document is shared by the cases. Its shapes pile up, but no layer is added, so the combo
    // holds three entries each time.
    for (const auto& c : cases) {
        ShapePropertiesDialog dialog;
        dialog.shapes = doc.shapes;
        for (const auto& [type, layer] : c.shapes) {
            dialog.selection.push_back(doc.add(type, layer == 1   ? doc.a
                                                     : layer == 2 ? doc.b
                                                                  : nullptr));
        }
        dialog.show();
        EXPECT_EQ(item<QLabel>(&dialog, "labelType")->text(), c.types);
        auto* combo = item<QComboBox>(&dialog, "comboLayer");
        EXPECT_EQ(combo->count(), 3);
        // With no current entry the combo's text is empty, which is how the last case is
        // recognised.
        EXPECT_EQ(combo->currentText(), c.current) << c.types.toStdString();
        EXPECT_EQ(item<QLineEdit>(&dialog, "editLabel")->placeholderText(),
                  "Multiple shapes selected");
    }
}

TEST(ShapePropertiesDialog, MixedLayersUntouchedAndLabelsOnlyWhenTyped) {
    testing::ShellScope shell;
    LayeredShapes doc;
    auto first = doc.add(Shape::Point, doc.a, "one");
    auto second = doc.add(Shape::Point, doc.b, "two");
    ShapesListener listener;
    {
        ShapePropertiesDialog dialog;
        dialog.shapes = doc.shapes;
        // The empty entry in the middle must be passed over without disturbing the two real
        // shapes.
        dialog.selection = {first, nullptr, second};
        dialog.show();
        testing::press(dialog, QDialogButtonBox::Ok);  // nothing typed, no layer current
    }
    EXPECT_EQ(first->label, "one");
    EXPECT_EQ(second->group.lock(), doc.b);
    EXPECT_EQ(listener.count, 0);
    {
        ShapePropertiesDialog dialog;
        dialog.shapes = doc.shapes;
        dialog.selection = {first, second};
        dialog.show();
        testing::typeInto(dialog, "editLabel", "both");
        testing::press(dialog, QDialogButtonBox::Ok);
    }
    EXPECT_EQ(first->label, "both");
    EXPECT_EQ(second->label, "both");
    EXPECT_EQ(first->group.lock(), doc.a);  // layers stay mixed
    // Two labels changed but one notification arrived; the first dialog above added none to the
    // same count.
    EXPECT_EQ(listener.count, 1);
    EXPECT_TRUE(doc.shapes->isModified());
}

// Label and layer both change under one OK, which must still give a single notification.
TEST(ShapePropertiesDialog, OneShapesLabelCanBeClearedAndItsLayerChosen) {
    testing::ShellScope shell;
    LayeredShapes doc;
    auto shape = doc.add(Shape::Polygon, doc.a, "roof");
    ShapesListener listener;
    ShapePropertiesDialog dialog;
    dialog.shapes = doc.shapes;
    dialog.selection = {shape};
    dialog.show();
    EXPECT_EQ(item<QLineEdit>(&dialog, "editLabel")->text(), "roof");
    testing::typeInto(dialog, "editLabel", "");
    auto* combo = item<QComboBox>(&dialog, "comboLayer");
    combo->setFocus();
    // The shape lies in "A" at index 1, so one step down reaches "B" at index 2.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), "B");
    testing::press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(shape->label, "");
    EXPECT_EQ(shape->group.lock(), doc.b);
    EXPECT_EQ(listener.count, 1);
}

TEST(ShapePropertiesDialog, AddLayerMakesTheNewLayerCurrentAndOkMovesTheShapes) {
    testing::ShellScope shell;
    LayeredShapes doc;
    auto first = doc.add(Shape::Point, doc.a);
    // This shape starts without a layer, so OK has to give it one as well as move the first shape
    // out of "A".
    auto second = doc.add(Shape::Polyline, nullptr);
    ShapePropertiesDialog dialog;
    dialog.shapes = doc.shapes;
    dialog.selection = {first, second};
    dialog.show();
    // An empty label is refused first; then a label is typed.
    testing::onNextModal([&](QDialog& modal) {
        EXPECT_EQ(modal.objectName(), "ShapeNewLayerDialog");
        testing::press(modal, QDialogButtonBox::Ok);
        // The whole list is compared, so a second warning would fail the test as surely as a
        // missing one.
        EXPECT_EQ(shell.shell->warnings, (std::vector<QString>{"Please enter the label"}));
        EXPECT_TRUE(modal.isVisible());
        testing::typeInto(modal, "editName", "New");
        testing::press(modal, QDialogButtonBox::Ok);
    });
    QTest::mouseClick(item<QToolButton>(&dialog, "buttonNewLayer"), Qt::LeftButton);
    // The default layer, "A" and "B" plus the new one make four; the refused empty label must not
    // have added a layer.
    ASSERT_EQ(doc.shapes->groups().size(), 4u);
    auto* combo = item<QComboBox>(&dialog, "comboLayer");
    EXPECT_EQ(combo->currentText(), "New");
    testing::press(dialog, QDialogButtonBox::Ok);
    const auto added = doc.shapes->groups().back();
    EXPECT_EQ(added->label(), "New");
    EXPECT_EQ(first->group.lock(), added);
    EXPECT_EQ(second->group.lock(), added);
}

TEST(ShapePropertiesDialog, EditLayerRenamesAnyLayerButTheDefault) {
    testing::ShellScope shell;
    LayeredShapes doc;
    auto shape = doc.add(Shape::Point, doc.shapes->defaultGroup());
    ShapePropertiesDialog dialog;
    dialog.shapes = doc.shapes;
    dialog.selection = {shape};
    dialog.show();
    auto* combo = item<QComboBox>(&dialog, "comboLayer");
    auto* edit = item<QToolButton>(&dialog, "buttonEditLayer");
    // The shape lies in the default layer, which is the first entry. From here Down reaches "A"
    // and Up returns, switching the Edit Layer button on and off again.
    EXPECT_EQ(combo->currentIndex(), 0);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_TRUE(edit->isEnabled());
    QTest::keyClick(combo, Qt::Key_Up);
    EXPECT_FALSE(edit->isEnabled());  // the default layer keeps its name
    // Index -1 means no current entry, so there is no layer to rename.
    combo->setCurrentIndex(-1);
    EXPECT_FALSE(edit->isEnabled());

    combo->setCurrentIndex(2);
    testing::onNextModal([](QDialog& modal) {
        EXPECT_EQ(item<QLineEdit>(&modal, "editName")->text(), "B");
        testing::typeInto(modal, "editName", "Bridges");
        testing::press(modal, QDialogButtonBox::Ok);
    });
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_EQ(doc.b->label(), "Bridges");
    // The new label has to appear in the combo while the same entry stays current.
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(combo->currentText(), "Bridges");
}

// Tells a check of the layer's id from a check of its position: "Only" stands at index 0 here but
// has id 1, so Edit Layer must be enabled.
TEST(ShapePropertiesDialog, ALayerMovedFirstInTheListCanStillBeRenamed) {
    testing::ShellScope shell;
    auto shapes = std::make_shared<Shapes>();
    auto only = shapes->addGroup();  // id 1
    only->setLabel("Only");
    auto shape = shapes->addShapeWithId(7);
    shape->group = only;
    shapes->reorderGroups({1, 0});  // the default layer second
    ShapePropertiesDialog dialog;
    dialog.shapes = shapes;
    dialog.selection = {shape};
    dialog.show();
    EXPECT_EQ(item<QComboBox>(&dialog, "comboLayer")->currentIndex(), 0);
    EXPECT_TRUE(item<QToolButton>(&dialog, "buttonEditLayer")->isEnabled());
}

TEST(ShapePropertiesDialog, WithoutLayersOnlyLabelsChange) {
    testing::ShellScope shell;
    auto shapes = std::make_shared<Shapes>();
    auto shape = shapes->addShapeWithId(1);
    shape->group.reset();
    ShapePropertiesDialog dialog;
    dialog.shapes = shapes;
    dialog.selection = {shape};
    dialog.show();
    // Compared with the component's own layer count, so the test holds whatever layers a new
    // component starts with.
    EXPECT_EQ(item<QComboBox>(&dialog, "comboLayer")->count(), int(shapes->groups().size()));
    testing::typeInto(dialog, "editLabel", "tree");
    testing::press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(shape->label, "tree");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(ShapeLayerDialogs, NewAndEditRefuseAnEmptyLabelAndCloseWithoutAComponent) {
    testing::ShellScope shell;
    LayeredShapes doc;
    ShapesListener listener;
    ShapeNewLayerDialog add;
    add.shapes = doc.shapes;
    add.show();
    testing::press(add, QDialogButtonBox::Ok);
    EXPECT_TRUE(add.isVisible());
    // Still the three layers of the fixture: the refusal happens before anything is added.
    EXPECT_EQ(doc.shapes->groups().size(), 3u);
    testing::typeInto(add, "editName", "Roads");
    testing::press(add, QDialogButtonBox::Ok);
    EXPECT_FALSE(add.isVisible());
    ASSERT_EQ(doc.shapes->groups().size(), 4u);
    EXPECT_EQ(doc.shapes->groups().back()->label(), "Roads");

    ShapeEditLayerDialog edit;
    edit.group = doc.a;
    edit.show();
    testing::typeInto(edit, "editName", "");
    testing::press(edit, QDialogButtonBox::Ok);
    EXPECT_TRUE(edit.isVisible());
    EXPECT_EQ(doc.a->label(), "A");
    // One warning came from the New dialog and one from the Edit dialog; the accepted "Roads"
    // added none.
    EXPECT_EQ(shell.shell->warnings.size(), 2u);

    // The label is empty here too, yet the dialog closes accepted, so a missing component must be
    // handled before the label is checked.
    ShapeNewLayerDialog orphan;
    orphan.show();
    testing::press(orphan, QDialogButtonBox::Ok);
    EXPECT_EQ(orphan.result(), QDialog::Accepted);
}

TEST(ShapeLayerDialogs, OpenersRunTheirDialogsAndSkipMissingInput) {
    testing::ShellScope shell;
    LayeredShapes doc;
    testing::onNextModal([](QDialog& modal) {
        testing::typeInto(modal, "editName", "Walls");
        testing::press(modal, QDialogButtonBox::Ok);
    });
    EXPECT_TRUE(openNewShapeLayerDialog(nullptr, doc.shapes));
    EXPECT_EQ(doc.shapes->groups().back()->label(), "Walls");
    // Cancel leaves the opener with no added layer to report, hence false.
    testing::onNextModal([](QDialog& modal) { testing::press(modal, QDialogButtonBox::Cancel); });
    EXPECT_FALSE(openNewShapeLayerDialog(nullptr, doc.shapes));
    // No answer is registered for this call, so it has to return without opening a dialog.
    EXPECT_FALSE(openNewShapeLayerDialog(nullptr, nullptr));

    auto shape = doc.add(Shape::Point, doc.a, "gate");
    testing::onNextModal([](QDialog& modal) {
        EXPECT_EQ(modal.objectName(), "ShapePropertiesDialog");
        testing::typeInto(modal, "editLabel", "door");
        testing::press(modal, QDialogButtonBox::Ok);
    });
    openShapePropertiesDialog(nullptr, {shape}, doc.shapes);
    EXPECT_EQ(shape->label, "door");
    openShapePropertiesDialog(nullptr, {}, doc.shapes);  // returns at once: no dialog to answer
}

}  // namespace shape_layer_dialogs_test
}  // namespace orb
