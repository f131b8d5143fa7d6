#pragma once

// The warning every dialog of this library shows for a refused entry: the dialog as parent, the
// program's name as title, the message and one OK button. The dialog stays open.
//
// Threads: the interface thread.

class QString;
class QWidget;

namespace orb::internal {

void warnRefused(QWidget* dialog, const QString& message);

}  // namespace orb::internal
