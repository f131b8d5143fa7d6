#include "app/file_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orb {

namespace {

QMap<QString, QString>& purposeFolders() {
    static QMap<QString, QString> folders;
    return folders;
}

QString& projectFolder() {
    static QString folder;
    return folder;
}

std::mutex gBackendMutex;
std::shared_ptr<FileDialogBackend>& backendSlot() {
    static std::shared_ptr<FileDialogBackend> backend;
    return backend;
}

FileDialogBackend& backend() {
    static FileDialogBackend qtDialogs;
    const std::lock_guard<std::mutex> lock(gBackendMutex);
    return backendSlot() ? *backendSlot() : qtDialogs;
}

// The purpose of the dialogs that choose photos.
constexpr const char* kPhotosPurpose = "photos";

QString settingsKey(const QString& key) {
    return QStringLiteral("folders/") + (key.isEmpty() ? QStringLiteral("default") : key);
}

// The key and the suggested name of a purpose text.
std::pair<QString, QString> splitPurpose(const QString& purpose) {
    const QStringList pieces = purpose.split('/', Qt::SkipEmptyParts);
    return {pieces.value(0), pieces.value(1)};
}

QString folderOf(const QString& file) {
    return QFileInfo(file).absolutePath();
}

}  // namespace

FileDialogBackend::~FileDialogBackend() = default;

QString FileDialogBackend::getSaveFileName(QWidget* parent, const QString& caption,
                                           const QString& folder, const QString& filter,
                                           QString* selectedFilter, QFileDialog::Options options) {
    return QFileDialog::getSaveFileName(parent, caption, folder, filter, selectedFilter, options);
}

QString FileDialogBackend::getOpenFileName(QWidget* parent, const QString& caption,
                                           const QString& folder, const QString& filter,
                                           QString* selectedFilter, QFileDialog::Options options) {
    return QFileDialog::getOpenFileName(parent, caption, folder, filter, selectedFilter, options);
}

QStringList FileDialogBackend::getOpenFileNames(QWidget* parent, const QString& caption,
                                                const QString& folder, const QString& filter,
                                                QString* selectedFilter,
                                                QFileDialog::Options options) {
    return QFileDialog::getOpenFileNames(parent, caption, folder, filter, selectedFilter, options);
}

QString FileDialogBackend::getExistingDirectory(QWidget* parent, const QString& caption,
                                                const QString& folder,
                                                QFileDialog::Options options) {
    return QFileDialog::getExistingDirectory(parent, caption, folder, options);
}

std::shared_ptr<FileDialogBackend> installFileDialogBackend(
    std::shared_ptr<FileDialogBackend> replacement) {
    const std::lock_guard<std::mutex> lock(gBackendMutex);
    return std::exchange(backendSlot(), std::move(replacement));
}

namespace {

// The folder itself when it is there, else its nearest ancestor that is: Qt's dialogs take a
// start path that names no folder as a file name to pre-fill ("Documents" in a home without
// that folder).
QString existingFolder(const QString& folder) {
    if (folder.isEmpty()) {
        return {};
    }
    QDir dir(QDir::cleanPath(QDir(folder).absolutePath()));
    while (!dir.exists() && !dir.isRoot()) {
        if (!dir.cdUp()) {
            return {};
        }
    }
    return dir.exists() ? dir.absolutePath() : QString();
}

}  // namespace

QString startFolder(const QString& key) {
    const QString used = existingFolder(purposeFolders().value(key));
    if (!used.isEmpty()) {
        return used;
    }
    // Photos stay where the camera's card was copied, seldom beside the project: the folder they
    // were last added from is still where the next ones are, after a reopen too.
    if (key == QLatin1String(kPhotosPurpose)) {
        const QString photos = QSettings().value(settingsKey(key)).toString();
        if (!photos.isEmpty() && QFileInfo(photos).isDir()) {
            return existingFolder(photos);
        }
    }
    const QString project = existingFolder(projectFolder());
    if (!project.isEmpty()) {
        return project;
    }
    const QString stored = existingFolder(QSettings().value(settingsKey(key)).toString());
    if (!stored.isEmpty()) {
        return stored;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : existingFolder(QDir::homePath());
}

void rememberFolder(const QString& key, const QString& folder) {
    if (folder.isEmpty()) {
        return;
    }
    purposeFolders()[key] = folder;
    QSettings().setValue(settingsKey(key), folder);
}

void setProjectFolder(const QString& folder) {
    projectFolder() = folder;
    purposeFolders().clear();
}

namespace {

// The patterns of one filter: those between its last parentheses ("Stanford PLY (*.ply *.PLY)"),
// or the whole text when it has none ("*.txt").
QStringList filterPatterns(const QString& one) {
    const qsizetype open = one.lastIndexOf(QLatin1Char('('));
    const qsizetype close = one.lastIndexOf(QLatin1Char(')'));
    const QString list = open >= 0 && close > open ? one.mid(open + 1, close - open - 1) : one;
    return list.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool isCatchAll(const QString& pattern) {
    return pattern == QLatin1String("*") || pattern == QLatin1String("*.*");
}

// Whether a pattern of the filter other than a catch-all takes the file name.
bool filterTakes(const QString& one, const QString& name) {
    for (const QString& pattern : filterPatterns(one)) {
        if (isCatchAll(pattern)) {
            continue;
        }
        const QRegularExpression matcher(QRegularExpression::wildcardToRegularExpression(pattern),
                                         QRegularExpression::CaseInsensitiveOption);
        if (matcher.match(name).hasMatch()) {
            return true;
        }
    }
    return false;
}

// The extension ".ply" of the filter's first pattern "*.ply"; empty for a catch-all or a pattern
// that is no plain extension.
QString filterExtension(const QString& one) {
    const QStringList patterns = filterPatterns(one);
    if (patterns.isEmpty() || isCatchAll(patterns.front())) {
        return {};
    }
    static const QRegularExpression plain(QStringLiteral("^\\*(\\.[^*?\\[\\]/.]+)+$"));
    return plain.match(patterns.front()).hasMatch() ? patterns.front().mid(1) : QString();
}

}  // namespace

QString filterOfTypedName(const QString& filters, const QString& selected, const QString& file) {
    const QString name = QFileInfo(file).fileName();
    if (!name.contains(QLatin1Char('.'))) {
        return selected;
    }
    if (filterTakes(selected, name)) {
        return selected;
    }
    for (const QString& one : filters.split(QLatin1String(";;"), Qt::SkipEmptyParts)) {
        if (filterTakes(one, name)) {
            return one;
        }
    }
    return selected;
}

QString completedSaveName(const QString& selected, const QString& file) {
    const QString name = QFileInfo(file).fileName();
    // A name the user gave an extension of their own is kept as typed.
    if (name.isEmpty() || name.contains(QLatin1Char('.'))) {
        return file;
    }
    const QString extension = filterExtension(selected);
    return extension.isEmpty() ? file : file + extension;
}

bool FileDialogBackend::confirmReplace(QWidget* parent, const QString& caption,
                                       const QString& file) {
    // Qt's own question and its translations, as its dialog asks about a typed name.
    const QString title =
        caption.isEmpty() ? QCoreApplication::translate("QFileDialog", "Save As") : caption;
    const QString text =
        QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?")
            .arg(QFileInfo(file).fileName());
    return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& purpose,
                        const QString& filter, QString* selectedFilter,
                        QFileDialog::Options options) {
    const auto [key, name] = splitPurpose(purpose);
    QString start = startFolder(key);
    if (!name.isEmpty()) {
        start += QLatin1Char('/') + name;
    }
    // Qt is always handed a selected filter, copied back when the caller wants it.
    QString selected = selectedFilter ? *selectedFilter : QString();
    QString file;
    for (;;) {
        file = backend().getSaveFileName(parent, caption, start, filter, &selected, options);
        if (file.isNull()) {
            break;
        }
        // A name typed with another format's extension means that format: its filter is the
        // one the callers take the format from, so "model.ply" is never written as OBJ; a name
        // without an extension gets the chosen format's, so the file says what it holds.
        selected = filterOfTypedName(filter, selected, file);
        const QString completed = completedSaveName(selected, file);
        if (completed == file || !QFileInfo::exists(completed) ||
            backend().confirmReplace(parent, caption, completed)) {
            file = completed;
            break;
        }
        start = completed;  // not to be replaced: asked again, on that name
    }
    if (selectedFilter != nullptr) {
        *selectedFilter = selected;
    }
    if (!file.isNull()) {
        rememberFolder(key, folderOf(file));
    }
    return file;
}

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& purpose,
                        const QString& filter, QString* selectedFilter,
                        QFileDialog::Options options) {
    const QString key = splitPurpose(purpose).first;
    const QString file = backend().getOpenFileName(parent, caption, startFolder(key), filter,
                                                   selectedFilter, options);
    if (!file.isNull()) {
        // As the save dialog does: "cams.xml" typed under the Bundler filter is an XML file,
        // whose callers take its format from the filter handed back.
        if (selectedFilter != nullptr) {
            *selectedFilter = filterOfTypedName(filter, *selectedFilter, file);
        }
        rememberFolder(key, folderOf(file));
    }
    return file;
}

PhotoFileChooser photoFileChooser(QWidget* parent) {
    QPointer<QWidget> guarded(parent);
    return [guarded](const std::string& title) {
        std::vector<std::string> paths;
        for (const QString& file :
             getOpenFileNames(guarded.data(), QString::fromStdString(title),
                              QLatin1String(kPhotosPurpose), imageFileFilter())) {
            paths.push_back(file.toUtf8().toStdString());
        }
        return paths;
    };
}

QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& purpose,
                             const QString& filter, QString* selectedFilter,
                             QFileDialog::Options options) {
    const QString key = splitPurpose(purpose).first;
    const QStringList files = backend().getOpenFileNames(parent, caption, startFolder(key), filter,
                                                         selectedFilter, options);
    if (!files.isEmpty()) {
        // The filter every file's extension names, where they name one alike.
        if (selectedFilter != nullptr) {
            const QString named = filterOfTypedName(filter, *selectedFilter, files.front());
            if (std::all_of(files.begin(), files.end(), [&](const QString& f) {
                    return filterOfTypedName(filter, *selectedFilter, f) == named;
                })) {
                *selectedFilter = named;
            }
        }
        rememberFolder(key, folderOf(files.front()));
    }
    return files;
}

QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& purpose,
                             QFileDialog::Options options) {
    const QString key = splitPurpose(purpose).first;
    const QString folder =
        backend().getExistingDirectory(parent, caption, startFolder(key), options);
    if (!folder.isNull()) {
        rememberFolder(key, folder);
    }
    return folder;
}

}  // namespace orb
