#pragma once

// The program's data folders and their start-up loaders. A folder is looked for by name beside
// the executable (QCoreApplication::applicationDirPath) and then in the per-user data folder that
// Qt gives for the organisation and application (QStandardPaths::AppDataLocation, on Linux
// ~/.local/share/Kestrin/Orbisculp Pro):
//   "lang"    beside the executable only: orbisculp_<language>.qm and qt_<language>.qm
//   "geoids"  both: *.tif *.tiff geoid grids, registered at start-up
//   "crs"     both: *.prj coordinate systems and *.zip archives of them, registered at start-up
//   "scripts" both: *.py *.pyc run when the interface starts (its per-user folder is created)
//   "python"  beside the executable only: the embedded interpreter's home
//
// Threads: the main thread, with the application object made (Qt's paths need it). Fails:
// a file that cannot be loaded is reported on the output stream and skipped; nothing throws.

#include <QString>
#include <QStringList>

namespace orb {

// The existing folders called `name`, the executable's first; with `create` the per-user one is
// made (with its parents) when missing.
QStringList dataFolders(const QString& name, bool create);
// The absolute paths of the files (no links, no folders) in those folders whose names match one
// of the space-separated wildcard `patterns`, case ignored; folder by folder, unsorted.
QStringList findDataFiles(const QString& name, const QString& patterns, bool create);

// The language codes with a program translation beside the executable ("de", "pt_BR"), and
// "en", the program's own texts, which need none (first when no file supplies it).
QStringList availableLanguages();
// Loads Qt's and the program's translation of `language` into the application's translators;
// a missing file leaves that translator empty.
void loadTranslations(const QString& language);

// Registers every geoid grid ("Can't load geoid: <path>" for one refused).
void loadGeoids();
// Registers every coordinate system file and archive ("Can't load coordinate system: <path>",
// "Can't load coordinate systems: <path or entry>").
void loadCoordinateSystems();
// Runs the start-up scripts in the interpreter (the interface mode, after its window is shown).
void runStartupScripts();

}  // namespace orb
