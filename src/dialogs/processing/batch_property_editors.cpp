/*
 * Lets a table cell edit a typed value that lives outside the item model. The cell carries only
 * the address of a CommandProperty: the delegate reads that record to fill an editor and writes it
 * on commit, then refreshes the cell's text. createEditor chooses a widget from the property,
 * while setEditorData and setModelData recognise the widget by its class, so a new kind of editor
 * needs a branch in all three. Text typed into a plain line edit takes a longer path, through the
 * cell and convertBatchText, which keeps the type the value had before.
 */
#include "dialogs/processing/batch_property_editors.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <limits>

#include "commands/framework/command_property.h"
#include "commands/processing/command_choosers.h"
#include "dialogs/processing/internal/coordinate_system_choice.h"
#include "dialogs/processing/internal/dialog_support.h"
#include "dialogs/progress/point_class_dialogs.h"
#include "dialogs/progress/small_widgets.h"
#include "tasks/task_params.h"

namespace orb {

namespace {

// The line edit and "..." button row both editors share.
void buildEditorRow(QWidget* owner, QLineEdit*& edit, QToolButton*& button) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    edit = new QLineEdit(owner);
    edit->setObjectName("edit");
    button = new QToolButton(owner);
    button->setObjectName("button");
    button->setText("...");
    button->setFixedWidth(20);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    layout->addWidget(edit);
    layout->addWidget(button);
    // The view gives focus to the editor widget as a whole; the proxy passes it on to the line
    // edit, so typing works as soon as the cell opens.
    owner->setFocusProxy(edit);
    owner->setFocusPolicy(edit->focusPolicy());
}

bool isListValue(const QVariant& v) {
    return v.metaType().id() == QMetaType::QVariantList;
}

// The text read as the type of `old`; false when it is refused (the value then stays).
bool convertBatchText(const QString& text, const QVariant& old, QVariant& converted) {
    // Switching on the old type keeps it through the edit: text typed for a float property comes
    // back as a float, not as a string or a double.
    switch (old.metaType().id()) {
        case QMetaType::Int: {
            QString digits = text.trimmed();
            if (digits.isEmpty() || digits == "-" || digits == "+") {
                converted = 0;
                return true;
            }
            bool ok = false;
            const int v = QLocale().toInt(digits, &ok);
            // The sign rule looks at the current value only: -1 may become -5, but 40000 may not,
            // and a property once raised from -1 to 3 no longer takes -5.
            if (!ok || (v < 0 && !(old.toInt() < 0))) {
                return false;
            }
            converted = v;
            return true;
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            if (text.trimmed().isEmpty()) {
                // A null pointer with a type makes QVariant hold that type's default value, so one
                // line gives 0.0 for a double and 0.0f for a float.
                converted = QVariant(old.metaType(), nullptr);
                return true;
            }
            bool ok = false;
            const double v = text.trimmed().toDouble(&ok);
            const double before = old.toDouble();
            const bool single = old.metaType().id() == QMetaType::Float;
            if (!ok || !std::isfinite(v) || (v < 0 && !(before < 0))) {
                return false;
            }
            // A float property keeps the float the text rounds to: one that would round to an
            // infinity does not fit.
            constexpr double kFloatMax = std::numeric_limits<float>::max();
            if (single && !floatParamAccepts(v, -kFloatMax, kFloatMax)) {
                return false;
            }
            converted = single ? QVariant(static_cast<float>(v)) : QVariant(v);
            return true;
        }
        case QMetaType::QString:
            converted = text;
            return true;
        default:
            // Types with no conversion keep their value and report success, so the caller shows no
            // warning and only restores the cell's text.
            converted = old;
            return true;
    }
}

}  // namespace

// --- Path editor ---

BatchProcessPathEditor::BatchProcessPathEditor(QWidget* parent) : QWidget(parent) {
    buildEditorRow(this, edit_, button_);
    connect(button_, &QToolButton::clicked, this, &BatchProcessPathEditor::buttonClicked);
}

QString BatchProcessPathEditor::text() const {
    return edit_->text();
}

void BatchProcessPathEditor::setText(const QString& text) {
    edit_->setText(text);
}

void BatchProcessPathEditor::buttonClicked() {
    std::string answer;
    switch (mode) {
        case CommandProperty::SaveFile:
            answer = commandChoosers().saveFile(caption.toStdString(), filter.toStdString(), "");
            break;
        case CommandProperty::Folder:
            answer = commandChoosers().folder(caption.toStdString(), "");
            break;
        case CommandProperty::OpenFile:
            answer = commandChoosers().openFile(caption.toStdString(), filter.toStdString(), "");
            break;
        default:
            return;
    }
    // An empty answer means nothing was chosen and leaves the text alone. A chosen path changes
    // only the line edit; the property gets it when the delegate commits.
    if (!answer.empty()) {
        edit_->setText(QString::fromStdString(answer));
    }
}

// --- Point classes ---

BatchProcessPointClassesSelector::BatchProcessPointClassesSelector(QWidget* parent)
    : QWidget(parent) {
    buildEditorRow(this, edit_, button_);
    edit_->setReadOnly(true);
    edit_->setText(pointClassesText(classes_));
    connect(button_, &QToolButton::clicked, this, &BatchProcessPointClassesSelector::buttonClicked);
}

void BatchProcessPointClassesSelector::setClasses(const std::set<int>& classes) {
    classes_ = classes;
    edit_->setText(pointClassesText(classes_));
}

void BatchProcessPointClassesSelector::buttonClicked() {
    // No chunk: a batch job may run on any, so every class can be chosen.
    SelectClassesDialog dialog(this);
    // The dialog starts from the current set, and classes_ is replaced only on acceptance, so a
    // cancel changes neither the set nor its text.
    dialog.classes = classes_;
    if (dialog.exec() == QDialog::Accepted) {
        setClasses(dialog.classes);
    }
}

// --- Delegate ---

BatchProcessDelegate::BatchProcessDelegate(QObject* parent)
    : QItemDelegate(parent), intValidator_(new IntValidator(true, this)) {}

BatchProcessDelegate::~BatchProcessDelegate() = default;

// A row without a pointer yields an empty QVariant, which converts to 0 and so to null. Any other
// number is taken as an address unchecked: the record must live as long as its cell can be edited.
CommandProperty* BatchProcessDelegate::propertyOf(const QModelIndex& index) {
    if (!index.isValid() || index.column() != 1) {
        return nullptr;
    }
    return reinterpret_cast<CommandProperty*>(
        static_cast<quintptr>(index.data(Qt::UserRole).toULongLong()));
}

QSize BatchProcessDelegate::sizeHint(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    return QItemDelegate::sizeHint(option, index) + QSize(3, 4);
}

QWidget* BatchProcessDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    const CommandProperty* p = propertyOf(index);
    if (!p) {
        return nullptr;
    }
    if (p->value.canConvert<CoordinateSystem>() &&
        p->value.metaType() == QMetaType::fromType<CoordinateSystem>()) {
        return new internal::CoordinateSystemChoice(parent);
    }
    if (isListValue(p->value)) {
        return new BatchProcessPointClassesSelector(parent);
    }
    // Must precede the int test: a choice stored as an int, such as 1 for "High", would otherwise
    // open the number editor.
    if (!p->choiceLabels.isEmpty()) {
        auto* combo = new QComboBox(parent);
        for (int i = 0; i < p->choiceLabels.size() && i < p->choiceValues.size(); ++i) {
            combo->addItem(p->choiceLabels[i], p->choiceValues[i]);
        }
        return combo;
    }
    if (p->isPath) {
        auto* editor = new BatchProcessPathEditor(parent);
        editor->mode = p->pathMode;
        editor->caption = p->caption;
        editor->filter = p->filter;
        return editor;
    }
    if (p->value.metaType().id() == QMetaType::Bool) {
        auto* combo = new QComboBox(parent);
        combo->addItem(QCoreApplication::translate("BatchJobDialog", "Yes"), true);
        combo->addItem(QCoreApplication::translate("BatchJobDialog", "No"), false);
        return combo;
    }
    if (p->value.metaType().id() == QMetaType::Int) {
        auto* edit = new QLineEdit(parent);
        edit->setValidator(intValidator_);
        return edit;
    }
    // The base class chooses by the type of the cell's own data, which is display text, so a
    // double property gets a line edit here and not a spin box.
    return QItemDelegate::createEditor(parent, option, index);
}

void BatchProcessDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const CommandProperty* p = propertyOf(index);
    if (!p) {
        return;
    }
    if (auto* crsCombo = dynamic_cast<internal::CoordinateSystemChoice*>(editor)) {
        crsCombo->setCoordinateSystem(coordinateSystemOf(p->value));
    } else if (auto* selector = qobject_cast<BatchProcessPointClassesSelector*>(editor)) {
        // The set sorts the classes and drops duplicates: a stored list of 6, 2, 6 opens as 2, 6
        // and is committed in that form.
        std::set<int> classes;
        for (const QVariant& v : p->value.toList()) {
            classes.insert(v.toInt());
        }
        selector->setClasses(classes);
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // A value that equals no item's data selects row 0, and a commit then stores that row's
        // value.
        int found = 0;
        for (int i = 0; i < combo->count(); ++i) {
            if (combo->itemData(i) == p->value) {
                found = i;
                break;
            }
        }
        combo->setCurrentIndex(found);
    } else if (auto* path = qobject_cast<BatchProcessPathEditor*>(editor)) {
        path->setText(p->value.toString());
    } else {
        QItemDelegate::setEditorData(editor, index);
    }
}

void BatchProcessDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                        const QModelIndex& index) const {
    CommandProperty* p = propertyOf(index);
    if (!p) {
        return;
    }
    if (auto* crsCombo = dynamic_cast<internal::CoordinateSystemChoice*>(editor)) {
        const CoordinateSystem crs = crsCombo->coordinateSystem();
        p->value = coordinateSystemVariant(crs);
        model->setData(index, QString::fromStdString(crs.name()), Qt::EditRole);
        return;
    }
    if (auto* selector = qobject_cast<BatchProcessPointClassesSelector*>(editor)) {
        QVariantList list;
        for (const int c : selector->classes()) {
            list << c;
        }
        p->value = list;
        model->setData(index, pointClassesText(selector->classes()), Qt::EditRole);
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // An empty combo box has index -1 and no data; storing that would replace the value with
        // an invalid QVariant.
        if (combo->currentIndex() >= 0) {
            p->value = combo->currentData();
        }
    } else if (auto* path = qobject_cast<BatchProcessPathEditor*>(editor)) {
        p->value = path->text();
    } else {
        QItemDelegate::setModelData(editor, model, index);
        const QString text = model->data(index, Qt::EditRole).toString();
        QVariant converted;
        if (convertBatchText(text, p->value, converted)) {
            p->value = converted;
        } else {
            // After the commit: a modal box inside it would steal the focus of the editor
            // being closed and commit it again.
            const QString message =
                QCoreApplication::translate("BatchJobDialog", "Invalid number: %1").arg(text);
            // The editor is about to close, so the message hangs on its window. As the timer's
            // context object, a window destroyed before the timer fires also cancels the call.
            QPointer<QWidget> window = editor->window();
            QTimer::singleShot(0, window, [window, message] {
                if (window) {
                    warnUser(window, message);
                }
            });
        }
    }
    // After a refusal this replaces the rejected text in the cell: "-5" typed over 40000 shows the
    // text for 40000 again.
    model->setData(index, p->valueText(), Qt::EditRole);
}

}  // namespace orb
