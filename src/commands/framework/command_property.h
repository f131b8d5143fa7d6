#pragma once

// One batch-editable setting of a command as the batch editor shows it: a name, a value, an
// optional fixed list of choices, optionally the fact that the value is a path with the caption
// and filter of its file dialog, and for a group header the properties grouped under it.
// Commands hold their properties as members and hand out pointers to them
// (AbstractCommand::properties); the editor shows valueText and edits the value; the command then
// copies the values back (AbstractCommand::applyProperties).
//
// Borrows: the children (members of the same command). Threads: a plain value, one thread at a
// time. Fails: never on ordinary input; a value that matches no choice shows as the empty text.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

#include "crs/coordinate_system.h"

namespace orb {

class CommandProperty {
  public:
    // How a path property is chosen.
    enum PathMode : int { OpenFile = 0, SaveFile = 1, Folder = 2 };

    CommandProperty() = default;
    CommandProperty(const QString& name, const QVariant& value);

    void setOpenFile(const QString& caption, const QString& filter);
    void setSaveFile(const QString& caption, const QString& filter);
    void setFolder(const QString& caption);
    void setName(const QString& name) { this->name = name; }
    void setValue(const QVariant& value) { this->value = value; }
    void clearChoices();
    void addChoice(const QString& label, const QVariant& value);
    // The label of the first choice equal to `value`; empty when none is.
    QString labelForValue(const QVariant& value) const;
    // The value of the first choice labelled `label`; invalid when none is.
    QVariant valueForLabel(const QString& label) const;
    // The display text: "Yes"/"No" for a bool (context "BatchJobDialog"), the choice's label, an
    // int in the default locale, a list of point classes as their sorted distinct numbers joined
    // by ", ", otherwise QVariant::toString (empty for a null value).
    QString valueText() const;

    QStringList choiceLabels;      // display texts of the allowed values; empty: free value
    QList<QVariant> choiceValues;  // the allowed values, same order and length as the labels
    bool isPath = false;           // the value is a path chosen through a file dialog
    int pathMode = OpenFile;       // meaningful only while isPath is set
    QString caption;               // the file dialog's caption
    QString filter;                // its file-type filter; empty for folders
    QString name;                  // the displayed name
    QVariant value;                // the current value; null for a group header
    std::vector<CommandProperty*> children;  // a group header's members, not owned
};

// A coordinate system travels in a property as the "CoordinateSystem" user type (registered on
// first use); coordinateSystemOf gives a system of kind none for a value of another type.
QVariant coordinateSystemVariant(const CoordinateSystem& crs);
CoordinateSystem coordinateSystemOf(const QVariant& value);

}  // namespace orb

Q_DECLARE_METATYPE(orb::CoordinateSystem)
