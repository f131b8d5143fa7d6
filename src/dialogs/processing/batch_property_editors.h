#pragma once

// The editors of the batch job dialog's property tree. BatchProcessDelegate is the tree's item
// delegate: column 1 of a row that carries a CommandProperty pointer (user role, as an unsigned
// 64-bit number) is edited with the editor that fits the property, tested in this order: a
// coordinate system (a combo box of systems), a list (point classes:
// BatchProcessPointClassesSelector), choices (a combo box of the labels), a path
// (BatchProcessPathEditor), a bool (a combo box "Yes", "No"), an int (a line edit of whole
// numbers), anything else (a line edit). A committed value is written into the CommandProperty
// and the cell shows CommandProperty::valueText; the command gets it only through
// applyProperties.
//
// Refusals: a number typed for an int, double or float property that is not finite or does not
// fit (for a float: would round to an infinity), and a negative one for a property whose value
// was not negative (limits, sizes, intervals), keep the old value and say why ("Invalid number:
// <text>"). An emptied number gives 0. Column 0 never gets an editor.
//
// Borrows: the CommandProperty records (members of the job's command, which outlives the tree).
// Threads: the interface thread.

#include <QItemDelegate>
#include <QWidget>
#include <set>

class QLineEdit;
class QToolButton;

namespace orb {

class CommandProperty;

// A path in a line edit, with "..." for the file or folder dialog of its mode
// (CommandProperty::PathMode). The dialogs go through the processing commands' choosers seam.
class BatchProcessPathEditor : public QWidget {
    Q_OBJECT
  public:
    explicit BatchProcessPathEditor(QWidget* parent);
    QString text() const;

    QString caption;  // the dialog's title
    QString filter;   // the file filter
    int mode = 0;     // CommandProperty::PathMode

  public Q_SLOTS:
    void setText(const QString& text);

  private Q_SLOTS:
    void buttonClicked();

  private:
    QLineEdit* edit_;
    QToolButton* button_;
};

// A set of point classes (empty: all) shown as their names, with "..." for the class dialog.
class BatchProcessPointClassesSelector : public QWidget {
    Q_OBJECT
  public:
    explicit BatchProcessPointClassesSelector(QWidget* parent);
    void setClasses(const std::set<int>& classes);
    const std::set<int>& classes() const { return classes_; }

  private Q_SLOTS:
    void buttonClicked();

  private:
    QLineEdit* edit_;
    QToolButton* button_;
    std::set<int> classes_;
};

class BatchProcessDelegate : public QItemDelegate {
    Q_OBJECT
  public:
    explicit BatchProcessDelegate(QObject* parent);
    ~BatchProcessDelegate() override;

    // The property a cell edits; null for column 0 and for rows without one.
    static CommandProperty* propertyOf(const QModelIndex& index);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

  private:
    QValidator* intValidator_;
};

}  // namespace orb
