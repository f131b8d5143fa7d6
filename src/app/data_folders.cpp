/*
 * Finds the program's data files and hands them to the parts that use them: geoid and coordinate
 * system registration, the translators and the script interpreter. The geoid, coordinate system
 * and script loaders go through findDataFiles, which lists the folders given by dataFolders, so
 * files beside the executable are handled before the per-user ones. Translations bypass that
 * search and are read only from the lang folder beside the executable.
 */
#include "app/data_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <string>

#include "app/application.h"
#include "crs/coordinate_system.h"
#include "crs/crs_tables.h"
#include "crs/geoid_grid.h"
#include "formats/zip/zip_reader.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "scripting/host/py_interpreter.h"

namespace orb {

namespace {

// Gives the path as UTF-8 with its length passed explicitly, so a letter such as "é" becomes two
// bytes whatever the system's locale.
std::string narrow(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void loadCoordinateSystemArchive(const std::string& path) {
    ZipReader zip;
    if (!zip.open(path)) {
        logOut() << "Can't load coordinate systems: " << path << std::endl;
        return;
    }
    for (const std::string& entry : zip.entryNames()) {
        // The extension is compared in lower case, so "A.PRJ" counts; other entries are passed
        // over without a message.
        if (fileExtensionLower(entry) != ".prj") {
            continue;
        }
        std::string text;
        if (!zip.readEntry(entry, text)) {
            continue;
        }
        // Made anew for each entry, so a text that init refuses leaves no state behind for the
        // next one.
        CoordinateSystem system;
        if (system.init(text)) {
            registerCustomCoordinateSystem(system);
        } else {
            logOut() << "Can't load coordinate systems: " << entry << std::endl;
        }
    }
}

}  // namespace

QStringList dataFolders(const QString& name, bool create) {
    QStringList folders;
    const QString appFolder = QCoreApplication::applicationDirPath();
    // With an empty base the path would become "/" + name, a folder at the root of the file
    // system.
    if (!appFolder.isEmpty()) {
        const QString path = appFolder + "/" + name;
        if (QFile::exists(path)) {
            folders << path;
        }
    }
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!location.isEmpty()) {
        const QString path = location + "/" + name;
        if (create && !QFile::exists(path)) {
            QDir().mkpath(path);
        }
        // Tested again after mkpath, whose result is not looked at: a folder that could not be
        // made is simply left out of the list.
        if (QFile::exists(path)) {
            folders << path;
        }
    }
    return folders;
}

QStringList findDataFiles(const QString& name, const QString& patterns, bool create) {
    // The patterns are split at single spaces, so "*.tif *.tiff" gives two filters.
    const QStringList filters = patterns.split(' ');
    QStringList files;
    for (const QString& folder : dataFolders(name, create)) {
        QDir dir(folder);
        dir.setNameFilters(filters);
        // QDir::Files leaves out folders, and NoSymLinks leaves out links even when they point to
        // a matching file.
        dir.setFilter(QDir::Files | QDir::NoSymLinks);
        dir.setSorting(QDir::NoSort);
        for (const QString& entry : dir.entryList()) {
            files << dir.absoluteFilePath(entry);
        }
    }
    return files;
}

QStringList availableLanguages() {
    QDir dir(QCoreApplication::applicationDirPath() + "/lang");
    QStringList languages;
    for (QString entry :
         dir.entryList(QStringList() << "orbisculp_*.qm", QDir::NoFilter, QDir::NoSort)) {
        // Cuts at the last dot, then takes what follows the first underscore: "orbisculp_pt_BR.qm"
        // becomes "orbisculp_pt_BR", then "pt_BR". Searching for the last underscore would leave
        // only "BR".
        entry.truncate(entry.lastIndexOf('.'));
        languages << entry.mid(entry.indexOf('_') + 1);
    }
    // The program's own texts are English: English needs no file and is always offered, first
    // when no file supplies it.
    if (!languages.contains(QStringLiteral("en"))) {
        languages.prepend(QStringLiteral("en"));
    }
    return languages;
}

void loadTranslations(const QString& language) {
    const QString folder = QCoreApplication::applicationDirPath() + "/lang/";
    // QTranslator::load discards the old contents first, so changing to a language without a file
    // also removes the previous language's texts. Either translator may be null and is then
    // skipped.
    if (QTranslator* qt = qtTranslator()) {
        (void)qt->load(folder + QString("qt_%1.qm").arg(language));
    }
    if (QTranslator* program = programTranslator()) {
        (void)program->load(folder + QString("orbisculp_%1.qm").arg(language));
    }
}

void loadGeoids() {
    for (const QString& file : findDataFiles("geoids", "*.tif *.tiff", false)) {
        const std::string path = narrow(file);
        if (!registerGeoid(path)) {
            logOut() << "Can't load geoid: " << path << std::endl;
        }
    }
}

void loadCoordinateSystems() {
    for (const QString& file : findDataFiles("crs", "*.prj *.zip", false)) {
        const std::string path = narrow(file);
        // Lower-cased because the name filters ignore case: "X.ZIP" is found too and must reach
        // the archive branch.
        const std::string extension = fileExtensionLower(path);
        if (extension == ".prj") {
            CoordinateSystem system;
            if (system.load(path)) {
                registerCustomCoordinateSystem(system);
            } else {
                logOut() << "Can't load coordinate system: " << path << std::endl;
            }
        } else if (extension == ".zip") {
            loadCoordinateSystemArchive(path);
        }
    }
}

void runStartupScripts() {
    // The only loader here that passes create as true, so the per-user scripts folder exists after
    // the first run even if no script does.
    for (const QString& file : findDataFiles("scripts", "*.py *.pyc", true)) {
        (void)PyInterpreter::instance().runScriptFile(narrow(file));  // reports its own failure
    }
}

}  // namespace orb
