// The File menu's side of the document: new, open, save, save as, save chunks, "maybe save", and
// the window's current file, title and recent-file list following the Scene's document.

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "app/file_dialogs.h"
#include "app/main_actions.h"
#include "app/main_window.h"
#include "commands/import/document_commands.h"
#include "commands/processing/append_project_command.h"
#include "commands/processing/save_project_command.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "gui/models/scene.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

constexpr const char* kProduct = "Orbisculp";

// The save dialog's filters and the format version each writes.
struct ProjectFilter {
    const char* text;
    const char* version;
};
constexpr ProjectFilter kProjectFilters[] = {
    {QT_TRANSLATE_NOOP("MainWindow", "%1 Project (*.orx)"), ""},
    {QT_TRANSLATE_NOOP("MainWindow", "%1 Archive (*.orz)"), ""},
    {QT_TRANSLATE_NOOP("MainWindow", "%1 1.1.0 Project (*.orz)"), "1.1.0"},
    {QT_TRANSLATE_NOOP("MainWindow", "%1 1.0.0 Project (*.orz)"), "1.0.0"},
    {QT_TRANSLATE_NOOP("MainWindow", "%1 0.9.1 Project (*.orz)"), "0.9.1"},
    {QT_TRANSLATE_NOOP("MainWindow", "%1 0.9.0 Project (*.orz)"), "0.9.0"},
    {QT_TRANSLATE_NOOP("MainWindow", "%1 0.8.5 Project (*.orz)"), "0.8.5"},
};

QString filterText(const ProjectFilter& f) {
    return QCoreApplication::translate("MainWindow", f.text).arg(QLatin1String(kProduct));
}

std::string utf8Text(const QString& text) {
    return text.toUtf8().toStdString();
}

// Two paths name one file: compared after resolving links and "..", or as absolute clean paths
// while the file does not exist.
bool samePath(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) {
        return false;
    }
    const auto resolved = [](const QString& p) {
        const QFileInfo info(p);
        const QString canonical = info.canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    };
    return resolved(a) == resolved(b);
}

}  // namespace

bool isArchivePath(const QString& path) {
    return path.endsWith(QStringLiteral(".orz"), Qt::CaseInsensitive);
}

bool holdsArchiveLosses(const Workspace& workspace) {
    for (const std::shared_ptr<Chunk>& chunk : workspace.chunks()) {
        if (chunk && (chunk->hasTiledModel() || chunk->hasElevation() || chunk->hasOrthomosaic())) {
            return true;
        }
    }
    return false;
}

bool MainWindow::maybeSave() {
    if (!documentModified_) {
        return true;
    }
    const int answer = messageBoxWarning(
        tr("The document has been modified.\nDo you want to save your changes?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::NoButton);
    if (answer == QMessageBox::Save) {
        return onFileSave();
    }
    return answer == QMessageBox::Discard;
}

void MainWindow::newDocument() {
    if (Scene* scene = Scene::instance()) {
        scene->setWorkspace(std::make_shared<Workspace>());
    }
}

void MainWindow::onFileNew() {
    if (maybeSave()) {
        newDocument();
    }
}

void MainWindow::onFileOpen() {
    if (!maybeSave()) {
        return;
    }
    const QString path =
        getOpenFileName(this, tr("Open File"), QStringLiteral("project"),
                        tr("%1 Projects (*.orx *.orz)").arg(QLatin1String(kProduct)));
    if (!path.isEmpty()) {
        (void)openProject(path);
    }
}

void MainWindow::onOpenRecentFile() {
    auto* action = qobject_cast<QAction*>(sender());
    if (action != nullptr && maybeSave()) {
        (void)openProject(action->data().toString());
    }
}

void MainWindow::onFileAppend() {
    Scene* scene = Scene::instance();
    const std::shared_ptr<Workspace> workspace = scene ? scene->workspace() : nullptr;
    if (!workspace) {
        return;
    }
    const QString path =
        getOpenFileName(this, tr("Open File"), QStringLiteral("project"),
                        tr("%1 Projects (*.orx *.orz)").arg(QLatin1String(kProduct)));
    if (path.isEmpty()) {
        return;
    }
    CommandAppendProject command(utf8Text(path));
    (void)command.executeDocument(workspace);
}

bool MainWindow::openProject(const QString& path) {
    Scene* scene = Scene::instance();
    if (scene == nullptr) {
        return false;
    }
    // The old document goes before anything is read: a failed load leaves an empty, untitled one.
    newDocument();
    auto loaded = std::make_shared<Workspace>();
    CommandLoadProject command(utf8Text(path));
    if (!command.executeDocument(loaded)) {
        return false;
    }
    scene->setWorkspace(loaded);
    return true;
}

bool MainWindow::onFileSave() {
    if (currentFile_.isEmpty()) {
        return onFileSaveAs();
    }
    Scene* scene = Scene::instance();
    const std::shared_ptr<Workspace> workspace = scene ? scene->workspace() : nullptr;
    bool lossesAccepted = false;
    if (!workspace || !confirmArchiveForm(currentFile_, QString(), lossesAccepted)) {
        return false;
    }
    return saveProject(workspace, currentFile_, QString(), {}, lossesAccepted);
}

bool MainWindow::onFileSaveAs() {
    Scene* scene = Scene::instance();
    const std::shared_ptr<Workspace> workspace = scene ? scene->workspace() : nullptr;
    QString path;
    QString version;
    bool lossesAccepted = false;
    if (!workspace || !getProjectSaveFileName(path, version, lossesAccepted)) {
        return false;
    }
    return saveProject(workspace, path, version, {}, lossesAccepted);
}

void MainWindow::onFileSaveSelection() {
    Scene* scene = Scene::instance();
    const std::shared_ptr<Workspace> workspace = scene ? scene->workspace() : nullptr;
    if (!workspace) {
        return;
    }
    const ChunkKeySet keys = workspace->selectedChunkKeys();
    if (keys.empty()) {
        return;
    }
    QString path;
    QString version;
    bool lossesAccepted = false;
    if (!getProjectSaveFileName(path, version, lossesAccepted)) {
        return;
    }
    // Written over the open project, the file would hold only these chunks while the window
    // still shows (and would later save) the whole document as if it were there.
    if (samePath(path, currentFile_) ||
        samePath(path, QString::fromUtf8(workspace->path().c_str()))) {
        (void)messageBoxWarning(
            tr("Can't save the selected chunks over the open project. Choose another file."));
        return;
    }
    (void)saveProject(workspace, path, version, std::set<std::int32_t>(keys.begin(), keys.end()),
                      lossesAccepted);
}

bool MainWindow::confirmArchiveForm(const QString& path, const QString& version,
                                    bool& lossesAccepted) {
    lossesAccepted = false;
    if (!version.isEmpty() || !isArchivePath(path)) {
        return true;
    }
    Scene* scene = Scene::instance();
    const std::shared_ptr<Workspace> workspace = scene ? scene->workspace() : nullptr;
    bool losses = false;
    if (workspace && !runCommandGuarded([&] {
            losses = holdsArchiveLosses(*workspace);
            return true;
        })) {
        return false;
    }
    if (!losses) {
        return true;
    }
    lossesAccepted =
        messageBoxQuestion(tr("Archive format doesn't support tiled models, elevation models "
                              "and orthomosaics. This data will be lost. Continue?"),
                           QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::NoButton) == QMessageBox::Yes;
    return lossesAccepted;
}

bool MainWindow::getProjectSaveFileName(QString& path, QString& version, bool& lossesAccepted) {
    lossesAccepted = false;
    QStringList filters;
    for (const ProjectFilter& f : kProjectFilters) {
        filters << filterText(f);
    }
    const QString projectFilter = filters[0];
    QString selected = setting::kProjectFormat.value(QSettings(), projectFilter);
    if (selected.isEmpty()) {
        selected = projectFilter;
    }
    QString purpose = QStringLiteral("project");
    if (!currentFile_.isEmpty()) {
        purpose += QLatin1Char('/') + QFileInfo(currentFile_).completeBaseName() +
                   (selected == projectFilter ? QStringLiteral(".orx") : QStringLiteral(".orz"));
    }
    const QString chosen = getSaveFileName(this, tr("Save File"), purpose,
                                           filters.join(QStringLiteral(";;")), &selected);
    if (chosen.isEmpty()) {
        return false;
    }
    const int index = int(filters.indexOf(selected));
    const bool olderVersion = index >= 2;
    if (olderVersion) {
        if (messageBoxQuestion(tr("You are going to save project in compatibility mode. Some "
                                  "data may be lost. Continue?"),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::NoButton) != QMessageBox::Yes) {
            return false;
        }
        lossesAccepted = true;
    } else if (!confirmArchiveForm(chosen, QString(), lossesAccepted)) {
        // The form follows the name, not the filter: a ".orz" typed under the Project filter is
        // an archive too, and a ".orx" under the Archive filter loses nothing.
        return false;
    }
    setting::kProjectFormat.setValue(index >= 0 ? selected : projectFilter);
    version = index >= 0 ? QString::fromLatin1(kProjectFilters[index].version) : QString();
    path = chosen;
    return true;
}

bool MainWindow::saveProject(const std::shared_ptr<Workspace>& workspace, const QString& path,
                             const QString& version, const std::set<std::int32_t>& chunkKeys,
                             bool lossesAccepted) {
    CommandSaveProject command(utf8Text(path), utf8Text(version), chunkKeys, lossesAccepted);
    return command.executeDocument(workspace);
}

void MainWindow::onWorkspaceLoaded(Workspace* workspace) {
    if (workspace == nullptr) {
        return;
    }
    const QString path = QString::fromUtf8(workspace->path().c_str());
    setProjectFolder(path.isEmpty() ? QString() : QFileInfo(path).absolutePath());
    scheduleUpdateUI();
    setCurrentFile(path);
    setDocumentModified(false);
}

void MainWindow::onWorkspaceSaved(Workspace* workspace) {
    if (workspace == nullptr) {
        return;
    }
    const QString path = QString::fromUtf8(workspace->path().c_str());
    setProjectFolder(path.isEmpty() ? QString() : QFileInfo(path).absolutePath());
    setCurrentFile(path);
    setDocumentModified(false);
}

void MainWindow::setCurrentFile(const QString& path) {
    currentFile_ = path;
    setWindowModified(false);
    if (!path.isEmpty()) {
        mainActions().addRecentFile(path);
    }
    updateWindowTitle();
}

}  // namespace orb
