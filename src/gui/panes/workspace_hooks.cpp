/*
 * Supplies the default behaviour of the workspace hooks and keeps the one installed replacement.
 * Callers fetch the current hooks through workspaceHooks, which falls back to a built-in default
 * object when none are installed. Most defaults do nothing or report that nothing is available;
 * adding photos and choosing a colour work without a main window. The installed pointer is shared
 * state, read and swapped under one mutex.
 */
#include "gui/panes/workspace_hooks.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMutex>

#include "commands/framework/photo_adding.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "gui/models/scene.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// A function-local static is built on first use, so hooks can be installed during static
// initialisation elsewhere without depending on the order of source files.
QMutex& hooksMutex() {
    static QMutex mutex;
    return mutex;
}

std::shared_ptr<WorkspaceHooks>& installedHooks() {
    static std::shared_ptr<WorkspaceHooks> hooks;
    return hooks;
}

}  // namespace

WorkspaceHooks::~WorkspaceHooks() = default;
void WorkspaceHooks::openCameraView(const std::shared_ptr<CameraBase>&) {}
void WorkspaceHooks::openComponentView(int, const std::shared_ptr<Chunk>&) {}
void WorkspaceHooks::resetViewToCamera(const std::shared_ptr<CameraBase>&) {}
void WorkspaceHooks::filterPhotosBySelection() {}
void WorkspaceHooks::filterPhotosByMarkers() {}
void WorkspaceHooks::addPhotos(const std::shared_ptr<Chunk>& chunk,
                               const std::shared_ptr<CameraGroup>& group) {
    // A group of another chunk is no group of the target: addPhotoFiles ignores its key.
    const std::int32_t groupKey = group ? static_cast<std::int32_t>(group->key) : -1;
    // With a chooser installed, the framework handles the whole request and nothing below runs,
    // including an overridden choosePhotoFiles.
    if (hasPhotoFileChooser()) {
        // The program's folder-remembering dialog, titled "Add Photos".
        (void)orb::addPhotos(chunk, groupKey, false,
                             Scene::instance() ? Scene::instance()->workspace() : nullptr);
        return;  // errors were shown
    }
    // A virtual call, so a derived class can supply the files and still use the adding steps
    // below.
    const QStringList chosen = choosePhotoFiles(nullptr);
    if (chosen.isEmpty()) {
        return;
    }
    std::vector<std::string> files;
    for (const QString& file : chosen) {
        files.push_back(file.toStdString());
    }
    if (!chunk) {
        // No active chunk: the layout chosen makes the chunks, none for a cancelled choice.
        auto workspace = Scene::instance() ? Scene::instance()->workspace() : nullptr;
        if (workspace) {
            (void)addPhotoFilesToWorkspace(workspace, files);  // errors were shown
        }
        return;
    }
    (void)addPhotoFiles(chunk, files, groupKey);  // errors were shown
}

QStringList WorkspaceHooks::choosePhotoFiles(QWidget* parent) {
    return QFileDialog::getOpenFileNames(
        parent, QCoreApplication::translate("WorkspacePane", "Add Photos"), QString(),
        QCoreApplication::translate("WorkspacePane", "Photos") +
            " (*.jpg *.jpeg *.tif *.tiff *.png *.exr *.bmp *.pgm *.ppm *.dng);;" +
            QCoreApplication::translate("WorkspacePane", "All files") + " (*)");
}
void WorkspaceHooks::showChunkDialog(ChunkDialog, const std::shared_ptr<Chunk>&, QWidget*) {}
void WorkspaceHooks::showCameraInfo(const std::shared_ptr<CameraBase>&, QWidget*) {}
void WorkspaceHooks::showMarkerInfo(const std::shared_ptr<MarkerBase>&, QWidget*) {}
QColor WorkspaceHooks::chooseColor(const QColor& initial, QWidget* parent) {
    return QColorDialog::getColor(initial, parent);
}
QAction* WorkspaceHooks::saveChunksAction() {
    return nullptr;
}
bool WorkspaceHooks::currentViewpoint(Viewpoint&) {
    return false;
}

std::shared_ptr<WorkspaceHooks> installWorkspaceHooks(std::shared_ptr<WorkspaceHooks> hooks) {
    QMutexLocker lock(&hooksMutex());
    // After the swap the parameter holds the previous hooks, which are handed back so that a
    // caller can reinstall them later.
    std::swap(installedHooks(), hooks);
    return hooks;
}

WorkspaceHooks& workspaceHooks() {
    static WorkspaceHooks defaults;
    QMutexLocker lock(&hooksMutex());
    // The lock covers only this lookup. The reference returned does not keep installed hooks
    // alive, so fetch it for each call rather than storing it.
    WorkspaceHooks* hooks = installedHooks().get();
    return hooks ? *hooks : defaults;
}

}  // namespace orb
