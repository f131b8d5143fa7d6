#pragma once

// The icons the view models show, by the file name of the application's icon set ("marker.png",
// "photo_enabled.png"...). The main window fills the set from its resources when it is built;
// until then (and for names never set) a model shows the null icon.
//
// Threads: interface thread only.

#include <QIcon>
#include <QString>

namespace orb {

// The icon registered under the file name; a null icon when none was.
QIcon modelIcon(const QString& fileName);
// Registers (or replaces) the icon of a file name.
void setModelIcon(const QString& fileName, const QIcon& icon);

}  // namespace orb
