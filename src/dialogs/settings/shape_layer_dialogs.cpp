/*
 * Builds the dialogs that add a shape layer, rename one, and edit the type, label and layer view
 * of selected shapes. The caller fills a dialog's public fields between construction and exec();
 * showing the properties or rename dialog loads the widgets from them, and accept() writes back.
 * The properties dialog opens the other two on top of itself and then rebuilds its layer list from
 * the shared shapes. Layers added or renamed that way are stored at once and stay even if the
 * properties dialog is then cancelled, while changes to the shapes themselves wait for its OK.
 */
#include "dialogs/settings/shape_layer_dialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <optional>
#include <set>
#include <string>

#include "dialogs/settings/dialog_shell.h"
#include "document/components/shapes.h"

namespace orb {

namespace {

// The id of the default layer, which keeps its name.
constexpr std::int32_t kDefaultLayerId = 0;

// Connects the buttons to the dialog's own slots. accept() is virtual, so naming QDialog::accept
// here still runs the override of the dialog at hand, which is where labels are checked and
// stored.
QDialogButtonBox* layerButtons(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         Qt::Horizontal, dialog);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// The label form shared by the new-layer and edit-layer dialogs.
QLineEdit* buildLabelForm(QDialog* dialog, const char* objectName, const char* title) {
    // The object name doubles as the translation context, so changing it also changes where the
    // title and the label text are looked up.
    dialog->setObjectName(QString::fromLatin1(objectName));
    dialog->setWindowTitle(QCoreApplication::translate(objectName, title));
    dialog->resize(235, 73);
    auto* grid = new QGridLayout(dialog);
    grid->setObjectName(QStringLiteral("gridLayout"));
    auto* label = new QLabel(QCoreApplication::translate(objectName, "Label:"), dialog);
    label->setObjectName(QStringLiteral("label"));
    grid->addWidget(label, 0, 0);
    auto* edit = new QLineEdit(dialog);
    edit->setObjectName(QStringLiteral("editName"));
    grid->addWidget(edit, 0, 1);
    // The empty row 1 takes up spare height, which keeps the field at the top and the buttons at
    // the bottom when the dialog grows.
    grid->setRowStretch(1, 1);
    grid->addWidget(layerButtons(dialog), 2, 0, 1, 2);
    return edit;
}

// The typed label, or a warning and nothing when it is empty.
std::optional<std::string> typedLabel(QDialog* dialog, const QLineEdit* edit, const char* context) {
    // Only a label without any character is refused; a single space passes. The caller returns
    // without closing when it gets nothing, so the person can correct the entry.
    if (edit->text().isEmpty()) {
        dialogShell().showWarning(dialog,
                                  QCoreApplication::translate(context, "Please enter the label"));
        return std::nullopt;
    }
    // Labels are stored as UTF-8 and read back with fromUtf8; the two have to match, or letters
    // outside ASCII would come back garbled.
    return edit->text().toUtf8().toStdString();
}

// A shape refers to its layer weakly and does not keep it alive, so the result is null for a shape
// without a layer and for one whose layer is gone.
std::shared_ptr<ShapeGroup> liveLayer(const Shape& shape) {
    return shape.group.lock();
}

}  // namespace

// --- ShapeNewLayerDialog ---

ShapeNewLayerDialog::ShapeNewLayerDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    editName_ = buildLabelForm(this, "ShapeNewLayerDialog", "New Shape Layer");
}

// Adds the layer on OK. An empty label returns before QDialog::accept, which leaves the dialog
// open, and no layer has been created by then. Without shapes the dialog just closes.
void ShapeNewLayerDialog::accept() {
    if (shapes) {
        const std::optional<std::string> label = typedLabel(this, editName_, "ShapeNewLayerDialog");
        if (!label) {
            return;
        }
        // The label is not compared with those of existing layers, so two layers may bear the same
        // one; they are told apart by id.
        shapes->addGroup()->setLabel(*label);
    }
    QDialog::accept();
}

// --- ShapeEditLayerDialog ---

ShapeEditLayerDialog::ShapeEditLayerDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    editName_ = buildLabelForm(this, "ShapeEditLayerDialog", "Edit Shape Layer");
}

// The label is loaded here and not in the constructor, because the group is assigned only after
// construction.
void ShapeEditLayerDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (group) {
        editName_->setText(QString::fromUtf8(group->label().c_str()));
    }
}

// Writes the label straight to the shared layer, so whoever holds that layer sees the new name as
// soon as the dialog closes.
void ShapeEditLayerDialog::accept() {
    if (group) {
        const std::optional<std::string> label =
            typedLabel(this, editName_, "ShapeEditLayerDialog");
        if (!label) {
            return;
        }
        group->setLabel(*label);
    }
    QDialog::accept();
}

// --- ShapePropertiesDialog ---

ShapePropertiesDialog::ShapePropertiesDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    const auto text = [](const char* source) {
        return QCoreApplication::translate("ShapePropertiesDialog", source);
    };
    setObjectName(QStringLiteral("ShapePropertiesDialog"));
    setWindowTitle(text("Shape Properties"));
    resize(266, 124);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    // Places a caption in the first column of the given row; the matching field goes in the second
    // column.
    const auto label = [&](const char* name, const QString& t, int row) {
        auto* l = new QLabel(t, this);
        l->setObjectName(QString::fromLatin1(name));
        grid->addWidget(l, row, 0);
    };
    label("label_3", text("Type:"), 0);
    labelType_ = new QLabel(this);
    labelType_->setObjectName(QStringLiteral("labelType"));
    grid->addWidget(labelType_, 0, 1);
    label("label_4", text("Label:"), 1);
    editLabel_ = new QLineEdit(this);
    editLabel_->setObjectName(QStringLiteral("editLabel"));
    grid->addWidget(editLabel_, 1, 1);
    label("label_5", text("Layer:"), 2);
    auto* layerRow = new QHBoxLayout;
    layerRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    comboLayer_ = new QComboBox(this);
    comboLayer_->setObjectName(QStringLiteral("comboLayer"));
    comboLayer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layerRow->addWidget(comboLayer_);
    auto* tools = new QHBoxLayout;
    tools->setObjectName(QStringLiteral("horizontalLayout"));
    tools->setSpacing(0);
    buttonNewLayer_ = new QToolButton(this);
    buttonNewLayer_->setObjectName(QStringLiteral("buttonNewLayer"));
    buttonNewLayer_->setIcon(QIcon(QStringLiteral(":/images/icon16_add.png")));
    buttonNewLayer_->setToolTip(text("Add Layer"));
    // The size hint takes the icon into account, so the icon has to be set before the size is
    // fixed.
    buttonNewLayer_->setFixedSize(buttonNewLayer_->sizeHint());
    buttonEditLayer_ = new QToolButton(this);
    buttonEditLayer_->setObjectName(QStringLiteral("buttonEditLayer"));
    buttonEditLayer_->setIcon(QIcon(QStringLiteral(":/images/icon16_edit.png")));
    buttonEditLayer_->setText(QStringLiteral("..."));
    buttonEditLayer_->setToolTip(text("Edit Layer"));
    tools->addWidget(buttonNewLayer_);
    tools->addWidget(buttonEditLayer_);
    layerRow->addLayout(tools);
    grid->addLayout(layerRow, 2, 1);
    grid->setRowStretch(3, 1);
    auto* buttons = layerButtons(this);
    grid->addWidget(buttons, 4, 0, 1, 2);
    // Each call links one widget to the next, and the chain has to be built front to back: label,
    // layer list, add, edit, buttons.
    setTabOrder(editLabel_, comboLayer_);
    setTabOrder(comboLayer_, buttonNewLayer_);
    setTabOrder(buttonNewLayer_, buttonEditLayer_);
    setTabOrder(buttonEditLayer_, buttons);

    connect(buttonNewLayer_, &QToolButton::clicked, this, &ShapePropertiesDialog::onNewLayer);
    connect(buttonEditLayer_, &QToolButton::clicked, this, &ShapePropertiesDialog::onEditLayer);
    // This also fires while refresh() refills the list, which is how the edit button follows the
    // layer without refresh() touching it.
    connect(comboLayer_, &QComboBox::currentIndexChanged, this,
            &ShapePropertiesDialog::onCurrentIndexChanged);
}

// The selection and the shapes are set after construction, so the fields can be filled only when
// the dialog is shown.
void ShapePropertiesDialog::showEvent(QShowEvent* event) {
    editLabel_->clearFocus();
    QDialog::showEvent(event);
    refresh();
}

void ShapePropertiesDialog::refresh() {
    // The first shape must not be null because its label is read below; later null entries are
    // skipped.
    if (selection.empty() || !shapes || !selection.front()) {
        return;
    }
    std::set<int> types;
    bool mixed = false;
    // The layer all the shapes share, as a flag and an id rather than an optional, which GCC's
    // flow analysis misreads as uninitialised.
    bool anyLayer = false;
    // The starting value is never compared: the id is read only after the flag says that a layer
    // was found.
    std::int32_t commonId = -1;
    for (const std::shared_ptr<Shape>& shape : selection) {
        if (!shape) {
            continue;
        }
        types.insert(shape->type);
        if (const std::shared_ptr<ShapeGroup> layer = liveLayer(*shape)) {
            if (!anyLayer) {
                anyLayer = true;
                commonId = layer->id;
            } else if (commonId != layer->id) {
                mixed = true;
            }
        }
    }
    // Shapes on layers 3 and 3 share layer 3; shapes on 3 and 5 share none. Shapes without a live
    // layer do not count either way, and if no shape has one there is nothing in common.
    const bool hasCommon = anyLayer && !mixed;
    const auto text = [](const char* source) {
        return QCoreApplication::translate("ShapePropertiesDialog", source);
    };
    QStringList names;
    // The table fixes the order of the names: a polyline selected before a point still reads
    // "Point, Polyline". Each type appears once however many shapes have it.
    const struct {
        int type;
        const char* name;
    } order[] = {
        {Shape::Point, "Point"}, {Shape::Polygon, "Polygon"}, {Shape::Polyline, "Polyline"}};
    for (const auto& o : order) {
        if (types.count(o.type) != 0) {
            names << text(o.name);
        }
    }
    labelType_->setText(names.join(QStringLiteral(", ")));
    if (selection.size() == 1) {
        editLabel_->setText(QString::fromUtf8(selection.front()->label.c_str()));
    } else {
        // With several shapes the field stays empty behind a hint. accept() takes an empty field
        // as leaving the labels alone, so a common text must not be filled in here.
        editLabel_->setPlaceholderText(text("Multiple shapes selected"));
        editLabel_->clear();
    }
    comboLayer_->clear();
    for (const std::shared_ptr<ShapeGroup>& layer : shapes->groups()) {
        // The layer's id travels with the item, so later lookups depend neither on the row nor on
        // the label.
        comboLayer_->addItem(QString::fromUtf8(layer->label().c_str()), int(layer->id));
        if (hasCommon && layer->id == commonId) {
            comboLayer_->setCurrentIndex(comboLayer_->count() - 1);
        }
    }
    if (!hasCommon) {
        // A combo box selects the first item added to an empty list by itself. Without this reset,
        // OK on shapes of different layers would move them all to the first layer.
        comboLayer_->setCurrentIndex(-1);
    }
}

void ShapePropertiesDialog::onCurrentIndexChanged(int index) {
    // The default layer keeps its name; every other one may be renamed, also when it is first.
    const QVariant id = index >= 0 ? comboLayer_->itemData(index) : QVariant();
    // With nothing selected, index -1, the id is invalid and the button is disabled; layer 0
    // disables it as well, and layer 7 enables it.
    buttonEditLayer_->setEnabled(id.isValid() && id.toInt() != kDefaultLayerId);
}

void ShapePropertiesDialog::onNewLayer() {
    ShapeNewLayerDialog dialog(this);
    dialog.shapes = shapes;
    if (dialog.exec() == QDialog::Accepted) {
        refresh();
        // The new layer is taken to be the last of the groups, so the last row is selected after
        // the list has been rebuilt. The shapes move to it only when this dialog is accepted.
        comboLayer_->setCurrentIndex(comboLayer_->count() - 1);
    }
}

void ShapePropertiesDialog::onEditLayer() {
    if (!shapes) {
        return;
    }
    // Remembered before the rename because refresh() rebuilds the list and goes back to the layer
    // the shapes share, which may not be the one just edited. Renaming adds and removes no layer,
    // so the row still fits.
    const int index = comboLayer_->currentIndex();
    const QVariant id = comboLayer_->currentData();
    const std::shared_ptr<ShapeGroup> layer = id.isValid() ? shapes->group(id.toInt()) : nullptr;
    // Reached when no row is selected or when the id no longer names a layer; there is nothing to
    // rename then.
    if (!layer) {
        return;
    }
    ShapeEditLayerDialog dialog(this);
    dialog.group = layer;
    if (dialog.exec() == QDialog::Accepted) {
        refresh();
        comboLayer_->setCurrentIndex(index);
    }
}

// Writes label and layer to the selected shapes, touching only what differs, and reports once for
// the whole selection.
void ShapePropertiesDialog::accept() {
    if (selection.empty() || !shapes) {
        QDialog::accept();
        return;
    }
    const std::string label = editLabel_->text().toUtf8().toStdString();
    // An empty field clears the label of a single shape but leaves several shapes as they are.
    // With three shapes, typing "A" labels all three "A".
    const bool applyLabel = !label.empty() || selection.size() == 1;
    // No current row means that the shapes had no layer in common and none was picked, so each
    // keeps its own.
    const bool applyLayer = comboLayer_->currentIndex() >= 0;
    const QVariant id = comboLayer_->currentData();
    const std::shared_ptr<ShapeGroup> chosen =
        applyLayer && id.isValid() ? shapes->group(id.toInt()) : nullptr;
    bool changed = false;
    for (const std::shared_ptr<Shape>& shape : selection) {
        if (!shape) {
            continue;
        }
        if (applyLabel && shape->label != label) {
            shape->label = label;
            changed = true;
        }
        // Compares the layers themselves and not their labels, so moving a shape between two
        // layers of the same name counts as a change.
        if (applyLayer && liveLayer(*shape) != chosen) {
            shape->group = chosen;
            changed = true;
        }
    }
    // OK without an edit neither marks the shapes as modified nor notifies. Otherwise the flag is
    // set first, so that whoever is notified finds it already up to date.
    if (changed) {
        shapes->setModified(true);
        shapes->notifyModified();
    }
    QDialog::accept();
}

// --- Openers ---

void openShapePropertiesDialog(QWidget* parent,
                               const std::vector<std::shared_ptr<Shape>>& selection,
                               const std::shared_ptr<Shapes>& shapes) {
    // Without a selection or shapes no dialog opens at all. Otherwise the call returns once the
    // dialog is closed, and the caller is not told whether anything was accepted.
    if (selection.empty() || !shapes) {
        return;
    }
    ShapePropertiesDialog dialog(parent);
    dialog.selection = selection;
    dialog.shapes = shapes;
    dialog.exec();
}

bool openNewShapeLayerDialog(QWidget* parent, const std::shared_ptr<Shapes>& shapes) {
    if (!shapes) {
        return false;
    }
    // Counted before the dialog runs, since its accept() adds the layer. The result is true only
    // if the dialog was accepted and the number of layers grew, for example from 2 to 3.
    const std::size_t before = shapes->groups().size();
    ShapeNewLayerDialog dialog(parent);
    dialog.shapes = shapes;
    return dialog.exec() == QDialog::Accepted && shapes->groups().size() > before;
}

}  // namespace orb
