// The main window's slots that edit the document without a command: chunks, folders, markers,
// scale bars, enabling, disabling and removing the selected items; and the tool dialogs: the
// mesh dialogs, camera calibration, image brightness, the magic wand and the marker sheets.

#include <QAction>
#include <QCoreApplication>
#include <QSettings>
#include <QTabWidget>

#include "app/file_dialogs.h"
#include "app/main_window.h"
#include "commands/framework/abstract_command.h"
#include "commands/framework/photo_adding.h"
#include "commands/import/marker_commands.h"
#include "commands/import/mesh_mapping_dialog.h"
#include "commands/import/mesh_statistics_dialog.h"
#include "dialogs/import/image_brightness_dialog.h"
#include "dialogs/import/magic_wand_dialog.h"
#include "dialogs/reference/calibration_dialog.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "gui/model_view/scan_view.h"
#include "gui/models/scene.h"
#include "gui/panes/workspace_pane.h"
#include "gui/panes/workspace_tree.h"
#include "gui/photo_view/photo_view.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// Null while there is no scene or the scene holds no workspace, so the slots below test the result
// before use. The shared pointer keeps the workspace alive for a slot that holds it across a
// message box or dialog.
std::shared_ptr<Workspace> currentWorkspace() {
    Scene* scene = Scene::instance();
    return scene ? scene->workspace() : nullptr;
}

// The active chunk, loaded; null without one or when it cannot be read (shown).
std::shared_ptr<Chunk> activeChunk() {
    Scene* scene = Scene::instance();
    std::shared_ptr<Chunk> chunk;
    // The chunk is assigned inside the guard: if fetching it fails there, the assignment never
    // happens and the null set above is what the caller gets. That is why the guard's own result
    // can be dropped.
    if (scene != nullptr) {
        (void)runCommandGuarded([&] {
            chunk = scene->activeChunk();
            return true;
        });
    }
    return chunk;
}

}  // namespace

void MainWindow::onChunkAdd() {
    const std::shared_ptr<Workspace> workspace = currentWorkspace();
    if (!workspace) {
        return;
    }
    const std::shared_ptr<Chunk> chunk = workspace->addChunk();
    // The workspace is asked for again once the chunk is added, and nothing is activated if the
    // scene has none by then or no chunk came back.
    if (const std::shared_ptr<Workspace> again = currentWorkspace(); again && chunk) {
        again->setActiveChunk(chunk);
    }
}

void MainWindow::onFolderAdd() {
    // The folder is asked for before the active chunk is fetched, so a cancelled choice, which
    // gives an empty path, returns without loading anything.
    const QString folder = getExistingDirectory(this, tr("Add Folder"), QStringLiteral("photos"));
    if (folder.isEmpty()) {
        return;
    }
    const std::shared_ptr<Chunk> chunk = activeChunk();
    if (!chunk) {
        // No active chunk: the layout chosen makes the chunks, none for a cancelled choice.
        if (const std::shared_ptr<Workspace> workspace = currentWorkspace()) {
            (void)addFolderToWorkspace(workspace, folder.toUtf8().toStdString());
        }
        return;
    }
    (void)addFolder(chunk, folder.toUtf8().toStdString());
}

void MainWindow::onMarkerAdd() {
    if (const std::shared_ptr<Chunk> chunk = activeChunk()) {
        (void)chunk->addMarker();
    }
}

void MainWindow::onScalebarAdd() {
    const std::shared_ptr<Chunk> chunk = activeChunk();
    if (!chunk) {
        return;
    }
    const auto cameras = chunk->camerasByKeys(chunk->selectedCameraKeys());
    std::vector<std::shared_ptr<MarkerBase>> markers;
    // A key that no longer resolves to a marker is skipped, so the test below counts markers
    // found, not keys selected.
    for (const EntityKey key : chunk->frameBase()->selectedMarkerKeys()) {
        if (auto marker = chunk->markerByKey(key)) {
            markers.push_back(marker);
        }
    }
    // Exactly two of one kind and none of the other: 2 cameras with 1 marker, or 3 cameras, end in
    // the warning.
    if (cameras.size() == 2 && markers.empty()) {
        (void)chunk->addCameraScalebar(cameras[0], cameras[1]);
    } else if (markers.size() == 2 && cameras.empty()) {
        (void)chunk->addMarkerScalebar(markers[0], markers[1]);
    } else {
        (void)messageBoxWarning(tr("Please select 2 cameras or 2 markers to create a scale bar"));
    }
}

// Switches both the selected cameras and the selected chunks in one call, unlike onItemsRemove,
// which acts on one kind only. Selected markers are left as they are.
void MainWindow::setSelectedItemsEnabled(bool enabled) {
    if (const std::shared_ptr<Workspace> workspace = currentWorkspace()) {
        workspace->setSelectedCamerasEnabled(enabled);
        workspace->setChunksEnabled(workspace->selectedChunkKeys(), enabled);
    }
}

// Removes one kind of item per call, after a question: chunks if any are selected, else cameras,
// else markers. Selected items of the other kinds stay.
void MainWindow::onItemsRemove() {
    const std::shared_ptr<Workspace> workspace = currentWorkspace();
    if (!workspace) {
        return;
    }
    const std::size_t chunks = workspace->selectedChunkCount();
    std::size_t cameras = 0;
    std::size_t markers = 0;
    // Cameras and markers inside a chunk that goes as a whole are not counted.
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunks()) {
        if (chunk && !chunk->selected()) {
            cameras += chunk->selectedCameraKeys().size();
            markers += chunk->frameBase()->selectedMarkerKeys().size();
        }
    }
    if (chunks == 0 && cameras == 0 && markers == 0) {
        return;
    }
    // With 0 chunks, 3 cameras and 2 markers selected, kind is Cameras (1), so texts[1] and
    // counts[1] ask about 3 cameras and the markers stay. Both arrays are indexed by kind and must
    // keep the order of the enum.
    enum { Chunks, Cameras, Markers } kind = chunks ? Chunks : cameras ? Cameras : Markers;
    const char* const texts[] = {"Remove %n chunks?", "Remove %n cameras?", "Remove %n markers?"};
    const std::size_t counts[] = {chunks, cameras, markers};
    const QString question =
        QCoreApplication::translate("Confirmations", texts[kind], nullptr, int(counts[kind]));
    // No default button is named, and any answer but Yes leaves the document alone.
    if (messageBoxQuestion(question, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) !=
        QMessageBox::Yes) {
        return;
    }
    switch (kind) {
        case Chunks:
            workspace->removeChunks(workspace->selectedChunkKeys());
            break;
        // Reached only when no chunk was counted as selected, so the loop above passed over no
        // selected chunk's cameras and the number asked about covers the whole workspace. The same
        // holds for markers.
        case Cameras:
            workspace->removeSelectedCameras();
            break;
        case Markers:
            workspace->removeSelectedMarkers();
            break;
    }
}

void MainWindow::onMeshStatistics() {
    (void)showMeshStatisticsDialog(activeChunk(), this);
}

void MainWindow::onMeshMapping() {
    (void)showMeshMappingDialog(activeChunk(), this);
}

void MainWindow::onCameraCalibration() {
    const std::shared_ptr<Workspace> workspace = currentWorkspace();
    // An empty workspace returns here, before activeChunk() tries to load anything.
    if (!workspace || workspace->chunkCount() == 0) {
        return;
    }
    const std::shared_ptr<Chunk> chunk = activeChunk();
    if (!chunk) {
        return;
    }
    CalibrationDialog dialog(chunk, this);
    dialog.setObjectName(QStringLiteral("calibrationDialog"));
    if (dialog.exec() == QDialog::Accepted) {
        // The tree is refreshed only after an accepted dialog.
        workspacePane_->tree()->refresh();
    }
}

void MainWindow::onImageBrightness() {
    const std::shared_ptr<Chunk> chunk = activeChunk();
    if (!chunk) {
        return;
    }
    ImageBrightnessDialog dialog(this);
    dialog.setObjectName(QStringLiteral("imageBrightnessDialog"));
    // The dialog gets a plain pointer; the local shared pointer keeps the chunk alive until exec()
    // returns.
    dialog.chunk = chunk.get();
    (void)dialog.exec();  // it applies its value itself
}

void MainWindow::onWandOptions() {
    MagicWandDialog dialog(this);
    // The dialog starts from the current tolerance and works on its own copy, so a cancel changes
    // neither the member nor the setting.
    dialog.tolerance = magicWandTolerance_;
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    magicWandTolerance_ = dialog.tolerance;
    setting::kWandTolerance.setValue(magicWandTolerance_);
    // Must follow the assignment to the member, which is where applyWandTolerance() reads the
    // value.
    applyWandTolerance();
}

// Hands the tolerance to the photo views open now, in every tab group; tabs of other kinds fail
// the cast and are passed over.
void MainWindow::applyWandTolerance() {
    for (int g = 0; g < viewArea_->groupCount(); ++g) {
        const QTabWidget* group = viewArea_->group(g);
        // The null test stands in the loop condition so that a missing group is skipped before
        // count() is called on it.
        for (int i = 0; group != nullptr && i < group->count(); ++i) {
            if (auto* photo = qobject_cast<PhotoView*>(group->widget(i))) {
                photo->wandTolerance = magicWandTolerance_;
            }
        }
    }
}

void MainWindow::onPrintMarkers() {
    CommandPrintMarkers command;
    (void)command.run();  // a cancel or a failure has been shown by the command
}

}  // namespace orb
