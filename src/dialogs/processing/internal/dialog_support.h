#pragma once

// What the processing dialogs share: the text of a chunk row, the names of the LAS point classes
// and the warning box. Whole numbers as the user types them come from the custom widgets
// (dialogs/progress/small_widgets.h), the class names from the classification command.
//
// Threads: the interface thread. Fails: as each function says.

#include <QString>
#include <QValidator>
#include <set>

class QGroupBox;
class QIcon;
class QWidget;

namespace orb {

class Chunk;

namespace internal {

// "<label> (<n> cameras[, <n> markers][, <n> frames])[ [R]| [S]]", the counts translated in
// `context`.
QString chunkRowText(const Chunk& chunk, const char* context);
// The chunk icon for an enabled or a disabled chunk.
QIcon chunkIcon(bool enabled);

// The LAS classes 0 to 18 have names (context "PointClasses").
inline constexpr int kNamedPointClasses = 19;
// "All" for an empty set, otherwise the names (or numbers, for classes without a name) in class
// order, joined by ", ".
QString pointClassesText(const std::set<int>& classes);

// Makes a checkable group box collapse: unchecked hides its child widgets (the stand-in for the
// collapsible group box of the progress dialogs' library).
void makeCollapsible(QGroupBox* box);

// A modal warning titled with the application name, with an OK button.
void warnUser(QWidget* parent, const QString& text);
// The same as an information box.
void informUser(QWidget* parent, const QString& text);

}  // namespace internal
}  // namespace orb
