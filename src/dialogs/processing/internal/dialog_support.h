#pragma once

// What the processing dialogs share: the text of a chunk row, the names of the LAS point classes
// and the warning box. Whole numbers as the user types them come from the custom widgets
// (dialogs/progress/small_widgets.h), the class names from the classification command.
//
// Threads: the interface thread. Fails: as each function says.

#include <QString>
#include <QValidator>
#include <set>
#include "commands/framework/point_classes.h"
#include "dialogs/progress/small_widgets.h"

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

// Makes a checkable group box collapse: unchecked hides its child widgets (the stand-in for the
// collapsible group box of the progress dialogs' library).
void makeCollapsible(QGroupBox* box);

}  // namespace internal
}  // namespace orb
