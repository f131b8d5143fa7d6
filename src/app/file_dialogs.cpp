#include "app/file_dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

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

QString startFolder(const QString& key) {
    const QString used = purposeFolders().value(key);
    if (!used.isEmpty()) {
        return used;
    }
    if (!projectFolder().isEmpty()) {
        return projectFolder();
    }
    const QString stored = QSettings().value(settingsKey(key)).toString();
    if (!stored.isEmpty()) {
        return stored;
    }
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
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

QString filterOfTypedName(const QString& filters, const QString& selected, const QString& file) {
    const QString name = QFileInfo(file).fileName();
    if (!name.contains(QLatin1Char('.'))) {
        return selected;
    }
    // Whether a pattern of the filter's list "(*.ply *.PLY)" other than a catch-all takes the name.
    const auto takes = [&name](const QString& one) {
        const qsizetype open = one.lastIndexOf(QLatin1Char('('));
        const qsizetype close = one.lastIndexOf(QLatin1Char(')'));
        if (open < 0 || close < open) {
            return false;
        }
        const QStringList patterns =
            one.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& pattern : patterns) {
            if (pattern == QLatin1String("*") || pattern == QLatin1String("*.*")) {
                continue;
            }
            const QRegularExpression matcher(
                QRegularExpression::wildcardToRegularExpression(pattern),
                QRegularExpression::CaseInsensitiveOption);
            if (matcher.match(name).hasMatch()) {
                return true;
            }
        }
        return false;
    };
    if (takes(selected)) {
        return selected;
    }
    for (const QString& one : filters.split(QLatin1String(";;"), Qt::SkipEmptyParts)) {
        if (takes(one)) {
            return one;
        }
    }
    return selected;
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
    const QString file =
        backend().getSaveFileName(parent, caption, start, filter, &selected, options);
    if (selectedFilter != nullptr) {
        // A name typed with another format's extension means that format: its filter is the
        // one the callers take the format from, so "model.ply" is never written as OBJ.
        *selectedFilter = file.isNull() ? selected : filterOfTypedName(filter, selected, file);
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
        rememberFolder(key, folderOf(file));
    }
    return file;
}

PhotoFileChooser photoFileChooser(QWidget* parent) {
    QPointer<QWidget> guarded(parent);
    return [guarded](const std::string& title) {
        std::vector<std::string> paths;
        for (const QString& file : getOpenFileNames(guarded.data(), QString::fromStdString(title),
                                                    QStringLiteral("photos"), imageFileFilter())) {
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
