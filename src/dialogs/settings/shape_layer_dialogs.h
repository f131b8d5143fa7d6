#pragma once

// The dialogs that edit the shape layers (ShapeGroup) and shapes of a frame's Shapes component:
//
//   ShapeNewLayerDialog    asks for a label and adds a layer (Shapes::addGroup, then setLabel)
//   ShapeEditLayerDialog   renames one layer (ShapeGroup::setLabel, also to the same label)
//   ShapePropertiesDialog  shows the types of the selected shapes ("Point", "Polygon",
//                          "Polyline" in that order, joined by ", ") and edits their label and
//                          layer; Add Layer and Edit Layer open the two dialogs above
//
// They change the document directly and OK applies only what differs: a label typed for
// several shapes is given to all of them, an empty field on several keeps every label (one
// shape's label can be cleared); a layer is applied only when an entry is current, and a
// selection whose shapes lie in different layers starts with none. Anything changed sets the
// component modified and notifies it once; nothing changed notifies nothing. The default layer
// ("No Layer", id 0) cannot be renamed from here; any other layer can, wherever it stands in the
// list.
//
// An empty label in the layer dialogs is refused with the warning "Please enter the label" and
// the dialog stays open. Without a component or layer the dialogs close accepted, changing
// nothing.
//
// Owns: its controls. Borrows: nothing; the component, layer and shapes are held by shared
// reference for the dialog's run. Threads: interface thread only. Fails: never.

#include <QDialog>

#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace orb {

class Shape;
class ShapeGroup;
class Shapes;

class ShapeNewLayerDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ShapeNewLayerDialog(QWidget* parent = nullptr);

    std::shared_ptr<Shapes> shapes;

    void accept() override;

  private:
    QLineEdit* editName_ = nullptr;
};

class ShapeEditLayerDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ShapeEditLayerDialog(QWidget* parent = nullptr);

    std::shared_ptr<ShapeGroup> group;

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLineEdit* editName_ = nullptr;
};

class ShapePropertiesDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ShapePropertiesDialog(QWidget* parent = nullptr);

    std::vector<std::shared_ptr<Shape>> selection;  // entries may be empty
    std::shared_ptr<Shapes> shapes;

    void accept() override;
    // Rebuilds the type, label and layer fields from the document.
    void refresh();

  public Q_SLOTS:
    void onNewLayer();
    void onEditLayer();
    void onCurrentIndexChanged(int index);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLabel* labelType_ = nullptr;
    QLineEdit* editLabel_ = nullptr;
    QComboBox* comboLayer_ = nullptr;
    QToolButton* buttonNewLayer_ = nullptr;
    QToolButton* buttonEditLayer_ = nullptr;
};

// The openers of the views and the workspace tree: Shape Properties for the selected shapes of
// a component (nothing without a selection or component), and New Shape Layer for a component;
// the latter returns whether a layer was added.
void openShapePropertiesDialog(QWidget* parent,
                               const std::vector<std::shared_ptr<Shape>>& selection,
                               const std::shared_ptr<Shapes>& shapes);
bool openNewShapeLayerDialog(QWidget* parent, const std::shared_ptr<Shapes>& shapes);

}  // namespace orb
