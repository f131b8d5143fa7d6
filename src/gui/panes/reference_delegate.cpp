/*
 * Lets Qt's base delegate fill in the style option, then replaces the text of floating-point
 * values and lists and right-aligns the value columns; editing uses a string editor whatever the
 * cell's type.
 */
#include "gui/panes/reference_delegate.h"

#include <QItemEditorFactory>
#include <QMetaType>

namespace orb {

TreeReferenceDelegate::TreeReferenceDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QWidget* TreeReferenceDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                             const QModelIndex& index) const {
    if (!index.isValid() || index.model() == nullptr) {
        return nullptr;
    }
    // Text for every column: the models read numbers and "a/b/c" accuracy texts alike.
    return QItemEditorFactory::defaultFactory()->createEditor(QMetaType::QString, parent);
}

void TreeReferenceDelegate::initStyleOption(QStyleOptionViewItem* option,
                                            const QModelIndex& index) const {
    // The base call comes first because it sets the text and alignment that the code below
    // overrides or keeps.
    QStyledItemDelegate::initStyleOption(option, index);
    if (option == nullptr || index.column() == 0) {
        return;
    }
    const QVariant value = index.model() ? index.data(Qt::DisplayRole) : QVariant();
    if (!value.isValid() || value.isNull()) {
        return;
    }
    const int precision = index.column() < kFirstAngleColumn ? kValuePrecision : kAnglePrecision;
    const int type = value.metaType().id();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        option->features |= QStyleOptionViewItem::HasDisplay;
        option->text = option->locale.toString(value.toDouble(), 'f', precision);
    } else if (type == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& element : value.toList()) {
            // In 'g' notation the precision counts significant digits, so with 3 the value 1.23456
            // becomes 1.23 and 2.0 becomes 2.
            parts << option->locale.toString(element.toDouble(), 'g', precision);
        }
        option->text = parts.join('/');
    }
    // Integers and strings get here too, with the base's text; empty values have already returned.
    option->displayAlignment = Qt::AlignRight;
}

}  // namespace orb
