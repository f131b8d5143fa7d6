#pragma once

// The cell delegate of the Reference pane's three tables. The item models hand values out as
// numbers (reference_table.h); this delegate gives them their text: fixed notation with 6 digits
// after the point in columns 1 to 5 (coordinates, location accuracy and error) and 3 from column 6
// on (angles, rotation accuracy and error, pixel errors), and a list of numbers (a compact
// accuracy triple) as its elements in general notation with that precision joined by "/". Every
// value column is right-aligned; the labels of column 0 keep the base's text and alignment. Text
// and integer values keep their text. The option's locale decides the decimal separator (the
// application's default, C at start-up).
//
// Editing: every editable cell gets a plain line edit (Qt's editor for strings); the model parses
// what was typed and its flags decide which cells are editable.
//
// Threads: interface thread only. Fails: a value it cannot format keeps the base's text.

#include <QStyledItemDelegate>

namespace orb {

class TreeReferenceDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    // Digits of the two column groups.
    static constexpr int kValuePrecision = 6;
    static constexpr int kAnglePrecision = 3;
    // The first column of the 3-digit group.
    static constexpr int kFirstAngleColumn = 6;

    explicit TreeReferenceDelegate(QObject* parent = nullptr);

    // No editor for an invalid index; a line edit parented to `parent` for any other.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace orb
