// The Reference pane's context menus and the entries behind them: check, uncheck, clear and set
// the accuracy of the selected entries, rename, remove and create entries, and the camera entries
// shared with the workspace tree (enable, reset, align, look through, information, filters).

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QItemSelection>
#include <QMenu>
#include <QTreeView>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_types.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "gui/models/reference_tables.h"
#include "gui/panes/internal/pane_support.h"
#include "gui/panes/reference_hooks.h"
#include "gui/panes/reference_pane.h"
#include "gui/panes/workspace_action_sets.h"
#include "gui/panes/workspace_hooks.h"
#include "tasks/task.h"

namespace orb {

namespace {

// Callers test for an empty selection before they ask, so a count of 0 never gets here. The cast
// gives the int that Qt uses for %n plural forms.
bool confirmEntries(const char* text, std::size_t n) {
    return internal::confirmCount(text, static_cast<int>(n));
}

// A nullptr in the list becomes a separator; any other text is looked up as an action of the set
// by its untranslated wording, so it must match the wording the constructor gave that set. QMenu
// does not take ownership of actions added this way, so the menu can live on the stack and the
// actions outlast it.
void addEntries(QMenu& menu, WorkspaceActionSet* set, std::initializer_list<const char*> texts) {
    for (const char* text : texts) {
        if (text == nullptr) {
            menu.addSeparator();
        } else {
            menu.addAction(set->action(text));
        }
    }
}

}  // namespace

// Runs once, from the constructor, after the four action sets exist. A second call would connect
// each entry twice and so run its slot twice per click.
void ReferencePane::connectEntries() {
    // An action is found by set and text together, since wordings such as "Rename..." and "Clear"
    // occur in several sets and lead to different slots.
    const struct {
        WorkspaceActionSet* set;
        const char* text;
        void (ReferencePane::*slot)();
    } entries[] = {
        {cameraActions_, "Enable Cameras", &ReferencePane::onContextCameraEnable},
        {cameraActions_, "Disable Cameras", &ReferencePane::onContextCameraDisable},
        {cameraActions_, "Rename...", &ReferencePane::onContextCameraRename},
        {cameraActions_, "Remove Cameras", &ReferencePane::onContextCameraRemove},
        {cameraActions_, "Reset Camera Alignment", &ReferencePane::onContextCameraResetTransform},
        {cameraActions_, "Align Selected Cameras", &ReferencePane::onContextCameraAlign},
        {cameraActions_, "Create Scale Bar", &ReferencePane::onContextCameraCreateScalebar},
        {filterActions_, "Filter Photos by Selection", &ReferencePane::onContextCameraFilter},
        {cameraActions_, "Invert Selection", &ReferencePane::onContextCameraInvertSelection},
        {cameraActions_, "Look Through", &ReferencePane::onContextCameraResetView},
        {cameraActions_, "Show Info...", &ReferencePane::onContextCameraShowInfo},
        {cameraActions_, "Set Accuracy...", &ReferencePane::onContextCameraSetAccuracy},
        {cameraActions_, "Check", &ReferencePane::onContextCameraCheck},
        {cameraActions_, "Uncheck", &ReferencePane::onContextCameraUncheck},
        {cameraActions_, "Clear", &ReferencePane::onContextCameraClear},
        {markerActions_, "Create Marker", &ReferencePane::onContextMarkerCreate},
        {markerActions_, "Create Scale Bar", &ReferencePane::onContextMarkerCreateScalebar},
        {markerActions_, "Rename...", &ReferencePane::onContextMarkerRename},
        {markerActions_, "Remove Markers", &ReferencePane::onContextMarkerRemove},
        {filterActions_, "Filter Photos by Markers", &ReferencePane::onContextMarkerFilter},
        {markerActions_, "Invert Selection", &ReferencePane::onContextMarkerInvertSelection},
        {markerActions_, "Show Info...", &ReferencePane::onContextMarkerShowInfo},
        {markerActions_, "Set Accuracy...", &ReferencePane::onContextMarkerSetAccuracy},
        {markerActions_, "Check", &ReferencePane::onContextMarkerCheck},
        {markerActions_, "Uncheck", &ReferencePane::onContextMarkerUncheck},
        {markerActions_, "Clear", &ReferencePane::onContextMarkerClear},
        {scalebarActions_, "Rename...", &ReferencePane::onContextScalebarRename},
        {scalebarActions_, "Remove Scale Bars", &ReferencePane::onContextScalebarRemove},
        {scalebarActions_, "Invert Selection", &ReferencePane::onContextScalebarInvertSelection},
        {scalebarActions_, "Set Accuracy...", &ReferencePane::onContextScalebarSetAccuracy},
        {scalebarActions_, "Check", &ReferencePane::onContextScalebarCheck},
        {scalebarActions_, "Uncheck", &ReferencePane::onContextScalebarUncheck},
        {scalebarActions_, "Clear", &ReferencePane::onContextScalebarClear},
    };
    // The menus are built anew for each right click, but their actions belong to the sets, so
    // connecting them once here serves every later menu.
    for (const auto& e : entries) {
        connect(e.set->action(e.text), &QAction::triggered, this, e.slot);
    }
}

// --- Context menus ---

void ReferencePane::onContextMenuCameras(const QPoint& pos) {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    // Stored before the camera is looked up, because renameAt() later takes its row from here. For
    // a scrolling view the signal's position is already in viewport coordinates, which is what
    // indexAt() expects.
    contextIndex_ = camerasView_->indexAt(pos);
    std::shared_ptr<CameraBase> camera;
    if (contextIndex_.isValid()) {
        camera = chunk->cameraByKey(camerasModel_->cameraKeyAt(contextIndex_.row()));
    }
    // A click below the last row, or on a row whose key finds no camera, opens no menu, as the
    // camera entries need a camera under the cursor.
    if (!camera) {
        return;
    }
    // A scale bar joins exactly two ends, so the entry is greyed with one or three cameras
    // selected. The enabled state stays on the shared action between menus and has to be worked
    // out again each time.
    cameraActions_->action("Create Scale Bar")->setEnabled(chunk->selectedCameraKeys().size() == 2);
    QMenu menu(this);
    addEntries(menu, cameraActions_,
               {"Enable Cameras", "Disable Cameras", "Rename...", "Remove Cameras", nullptr,
                "Reset Camera Alignment", "Align Selected Cameras", "Create Scale Bar"});
    // The filter action lives in its own set, so the menu is filled in two runs around it to keep
    // the order of the entries.
    menu.addAction(filterActions_->action("Filter Photos by Selection"));
    addEntries(menu, cameraActions_,
               {"Invert Selection", "Look Through", "Show Info...", nullptr, "Set Accuracy...",
                "Check", "Uncheck", "Clear"});
    // Must be set before exec(), which runs its own event loop: the chosen entry's slot has
    // already run when exec() returns. The slots lock this pointer and do nothing when the camera
    // is gone by then.
    contextCamera_ = camera;
    // exec() wants global coordinates while pos is relative to the viewport, so the cursor
    // position is used instead.
    menu.exec(QCursor::pos());
}

void ReferencePane::onContextMenuMarkers(const QPoint& pos) {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    // On a miss this leaves an invalid index behind, which makes renameAt() return without
    // touching the table.
    contextIndex_ = markersView_->indexAt(pos);
    std::shared_ptr<MarkerBase> marker;
    if (contextIndex_.isValid()) {
        marker = chunk->markerByKey(markersModel_->markerKeyAt(contextIndex_.row()));
    }
    markerActions_->action("Create Scale Bar")
        ->setEnabled(chunk->frameBase()->selectedMarkerKeys().size() == 2);
    QMenu menu(this);
    // Unlike the camera and scale bar tables, this one opens a menu on empty space too, so that a
    // first marker can be created in an empty table; only the entries that need a marker are left
    // out.
    if (marker) {
        addEntries(menu, markerActions_,
                   {"Create Marker", "Create Scale Bar", nullptr, "Rename...", "Remove Markers"});
        menu.addAction(filterActions_->action("Filter Photos by Markers"));
        addEntries(menu, markerActions_,
                   {"Invert Selection", "Show Info...", nullptr, "Set Accuracy...", "Check",
                    "Uncheck", "Clear"});
    } else {
        addEntries(menu, markerActions_, {"Create Marker"});
    }
    // A miss stores null here, so the marker of an earlier menu cannot be picked up by Show Info
    // or Set Accuracy.
    contextMarker_ = marker;
    menu.exec(QCursor::pos());
}

void ReferencePane::onContextMenuScalebars(const QPoint& pos) {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    contextIndex_ = scalebarsView_->indexAt(pos);
    std::shared_ptr<ScalebarBase> scalebar;
    if (contextIndex_.isValid()) {
        scalebar = chunk->scalebarByKey(scalebarsModel_->scalebarKeyAt(contextIndex_.row()));
    }
    // There is nothing to offer without a row: scale bars are created from two selected cameras or
    // markers, in the other two menus.
    if (!scalebar) {
        return;
    }
    QMenu menu(this);
    addEntries(menu, scalebarActions_,
               {"Rename...", "Remove Scale Bars", "Invert Selection", nullptr, "Set Accuracy...",
                "Check", "Uncheck", "Clear"});
    contextScalebar_ = scalebar;
    menu.exec(QCursor::pos());
}

// Only the row of the index counts, so activating any cell of a camera's row opens that camera.
void ReferencePane::onItemActivatedCameras(const QModelIndex& index) {
    auto chunk = activeChunk();
    if (!chunk || !index.isValid()) {
        return;
    }
    if (auto camera = chunk->cameraByKey(camerasModel_->cameraKeyAt(index.row()))) {
        workspaceHooks().openCameraView(camera);
    }
}

// --- Check, uncheck, clear ---

void ReferencePane::onContextCameraCheck() {
    // Only the new state is passed; finding the selected entries is left to the table model, here
    // and in the five slots below.
    camerasModel_->setSelectedChecked(true);
}
void ReferencePane::onContextCameraUncheck() {
    camerasModel_->setSelectedChecked(false);
}
void ReferencePane::onContextMarkerCheck() {
    markersModel_->setSelectedChecked(true);
}
void ReferencePane::onContextMarkerUncheck() {
    markersModel_->setSelectedChecked(false);
}
void ReferencePane::onContextScalebarCheck() {
    scalebarsModel_->setSelectedChecked(true);
}
void ReferencePane::onContextScalebarUncheck() {
    scalebarsModel_->setSelectedChecked(false);
}

void ReferencePane::onContextCameraClear() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    // The whole loop is one guarded step: if an entry throws, the error is shown, the entries
    // before it stay cleared and those after it are not reached.
    guarded([&] {
        for (const auto& camera : chunk->camerasByKeys(chunk->selectedCameraKeys())) {
            const CameraReference& ref = camera->reference();
            // Cameras with neither location nor rotation are skipped, so they are not written to
            // without need.
            if (ref.hasLocation || ref.hasRotation) {
                // A fresh record replaces the old one as a whole, so the entry's own accuracies go
                // together with its coordinates. The entry comes out enabled even if it was
                // disabled before.
                CameraReference empty;
                empty.enabled = true;
                camera->setReference(empty);
            }
        }
    });
}

void ReferencePane::onContextMarkerClear() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    guarded([&] {
        for (const auto& marker :
             chunk->frameBase()->markersByKeys(chunk->frameBase()->selectedMarkerKeys())) {
            // A marker has only a location to test here; the rest works as for cameras.
            if (marker->reference().hasLocation) {
                MarkerReference empty;
                empty.enabled = true;
                marker->setReference(empty);
            }
        }
    });
}

void ReferencePane::onContextScalebarClear() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    guarded([&] {
        for (const auto& scalebar :
             chunk->frameBase()->scalebarsByKeys(chunk->frameBase()->selectedScalebarKeys())) {
            // For a scale bar the measured distance decides whether there is anything to clear.
            if (scalebar->reference().hasDistance) {
                ScalebarReference empty;
                empty.enabled = true;
                scalebar->setReference(empty);
            }
        }
    });
}

// --- Set Accuracy ---

void ReferencePane::onContextCameraSetAccuracy() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    // The dialog starts from the chunk's default accuracies, which are then overridden by the
    // values of the entry that was right-clicked, not by those of the first selected one.
    const Accuracies defaults = chunk->frameBase()->accuracies();
    AccuracyChoice choice{defaults.cameras, defaults.camerasYpr, false};
    if (auto camera = contextCamera_.lock()) {
        const CameraReference& ref = camera->reference();
        if (ref.hasLocation || ref.hasRotation) {
            // The two halves are taken over separately: a camera with its own location accuracy
            // but no rotation accuracy shows its own value for the first and the chunk's default
            // for the second.
            if (ref.hasAccuracy) {
                choice.location = ref.accuracy;
            }
            if (ref.hasAccuracyYpr) {
                choice.rotation = ref.accuracy_ypr;
            }
        }
    }
    // Cancelling leaves every entry as it was. The second argument asks for the rotation part,
    // which only cameras have.
    if (!referenceHooks().editAccuracy(choice, true, this)) {
        return;
    }
    guarded([&] {
        // The selection is read after the dialog has closed, and one answer is written to all
        // selected cameras, including those whose accuracies differed from the values shown.
        for (const auto& camera : chunk->camerasByKeys(chunk->selectedCameraKeys())) {
            // Taken as a copy, because setReference() writes the whole record: the coordinates and
            // the enabled flag have to travel back unchanged with the new accuracy.
            CameraReference ref = camera->reference();
            if (!ref.hasLocation && !ref.hasRotation) {
                continue;
            }
            // Both flags move together. Accepting the dialog sets both, even on a camera that has
            // only a location; Reset clears both, so the chunk's defaults apply again, and leaves
            // the old numbers in the record without effect.
            ref.hasAccuracy = ref.hasAccuracyYpr = !choice.reset;
            if (!choice.reset) {
                ref.accuracy = choice.location;
                ref.accuracy_ypr = choice.rotation;
            }
            camera->setReference(ref);
        }
    });
}

void ReferencePane::onContextMarkerSetAccuracy() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    const Accuracies defaults = chunk->frameBase()->accuracies();
    // The rotation member stays at its empty value, as the dialog is opened without that part and
    // the loop below never reads it.
    AccuracyChoice choice{defaults.markers, {}, false};
    if (auto marker = contextMarker_.lock()) {
        const MarkerReference& ref = marker->reference();
        // The clicked marker's accuracy is used only if the marker has a location; otherwise the
        // chunk's default stays in the dialog.
        if (ref.hasLocation && ref.hasAccuracy) {
            choice.location = ref.accuracy;
        }
    }
    if (!referenceHooks().editAccuracy(choice, false, this)) {
        return;
    }
    guarded([&] {
        for (const auto& marker :
             chunk->frameBase()->markersByKeys(chunk->frameBase()->selectedMarkerKeys())) {
            MarkerReference ref = marker->reference();
            // Accuracy qualifies a location, so selected markers without one are passed over and
            // get no accuracy flag.
            if (!ref.hasLocation) {
                continue;
            }
            ref.hasAccuracy = !choice.reset;
            if (!choice.reset) {
                ref.accuracy = choice.location;
            }
            marker->setReference(ref);
        }
    });
}

void ReferencePane::onContextScalebarSetAccuracy() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    const double d = chunk->frameBase()->accuracies().scalebars;
    // A scale bar has a single accuracy while the dialog edits a vector, so the number is repeated
    // in all three parts. With a default of 0.001 the dialog starts at 0.001, 0.001, 0.001.
    AccuracyChoice choice{{d, d, d}, {}, false};
    if (auto scalebar = contextScalebar_.lock()) {
        const ScalebarReference& ref = scalebar->reference();
        if (ref.hasDistance && ref.hasAccuracy) {
            choice.location = {ref.accuracy, ref.accuracy, ref.accuracy};
        }
    }
    if (!referenceHooks().editAccuracy(choice, false, this)) {
        return;
    }
    guarded([&] {
        for (const auto& scalebar :
             chunk->frameBase()->scalebarsByKeys(chunk->frameBase()->selectedScalebarKeys())) {
            ScalebarReference ref = scalebar->reference();
            if (!ref.hasDistance) {
                continue;
            }
            ref.hasAccuracy = !choice.reset;
            if (!choice.reset) {
                // Only x is read back: an answer of 0.002, 0.001, 0.001 stores 0.002.
                ref.accuracy = choice.location.x;
            }
            scalebar->setReference(ref);
        }
    });
}

// --- Rename, remove, create ---

void ReferencePane::renameAt(QTreeView* view) {
    // Shared by the three rename slots and dependent on the index kept by the last context menu,
    // so the view passed in must be the one that menu was opened on.
    if (!contextIndex_.isValid() || contextIndex_.model() == nullptr) {
        return;
    }
    // The name is edited in column 0 whichever cell was clicked: a right click on row 7, column 3
    // edits row 7, column 0.
    const QModelIndex label = view->model()->index(contextIndex_.row(), 0);
    if (label.isValid()) {
        // Making the cell current also selects its row. The explicit edit() call works whatever
        // edit triggers the view has, which matters for cameras, where a double click does not
        // edit.
        view->setCurrentIndex(label);
        view->edit(label);
    }
}

void ReferencePane::onContextCameraRename() {
    renameAt(camerasView_);
}
void ReferencePane::onContextMarkerRename() {
    renameAt(markersView_);
}
void ReferencePane::onContextScalebarRename() {
    renameAt(scalebarsView_);
}

void ReferencePane::onContextCameraRemove() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    // Copied before the question is asked, so the cameras removed are the ones that were counted,
    // even if the selection changes while the question is open.
    const KeySet keys = chunk->selectedCameraKeys();
    // The emptiness test comes first, so an empty selection ends silently instead of asking about
    // 0 cameras.
    if (keys.empty() || !confirmEntries("Remove %n cameras?", keys.size())) {
        return;
    }
    // An empty callback is passed, so this removal reports no progress, unlike the alignment reset
    // below.
    guarded([&] { chunk->removeCameras(keys, ProgressCallback()); });
}

void ReferencePane::onContextMarkerRemove() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    // Copied ahead of the question for the same reason as the camera keys.
    const KeySet keys = chunk->frameBase()->selectedMarkerKeys();
    if (keys.empty() || !confirmEntries("Remove %n markers?", keys.size())) {
        return;
    }
    guarded([&] { chunk->removeMarkers(keys); });
}

void ReferencePane::onContextScalebarRemove() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    const KeySet keys = chunk->frameBase()->selectedScalebarKeys();
    if (keys.empty() || !confirmEntries("Remove %n scale bars?", keys.size())) {
        return;
    }
    guarded([&] { chunk->removeScalebars(keys); });
}

void ReferencePane::onContextCameraCreateScalebar() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    guarded([&] {
        // The keys are resolved again when the entry runs; the test for two is made on the
        // resolved list because that is the one indexed below.
        const auto cameras = chunk->camerasByKeys(chunk->selectedCameraKeys());
        if (cameras.size() == 2) {
            (void)chunk->addCameraScalebar(cameras[0], cameras[1]);  // it announces itself
        }
    });
}

void ReferencePane::onContextMarkerCreateScalebar() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    guarded([&] {
        const auto markers =
            chunk->frameBase()->markersByKeys(chunk->frameBase()->selectedMarkerKeys());
        // Guards the two index accesses, independently of the enabled state set when the menu
        // opened.
        if (markers.size() == 2) {
            (void)chunk->addMarkerScalebar(markers[0], markers[1]);  // it announces itself
        }
    });
}

void ReferencePane::onContextMarkerCreate() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    // Needs neither a selection nor a clicked marker, so it also works from the menu on empty
    // space.
    guarded([&] { (void)chunk->addMarker(); });  // it announces itself
}

// --- Camera entries shared with the workspace tree ---

void ReferencePane::onContextCameraEnable() {
    if (auto chunk = activeChunk()) {
        // The selection is read inside the guard, so an error from reading it is shown in the same
        // way as one from the change itself.
        guarded([&] { chunk->setCamerasEnabled(chunk->selectedCameraKeys(), true); });
    }
}

void ReferencePane::onContextCameraDisable() {
    if (auto chunk = activeChunk()) {
        guarded([&] { chunk->setCamerasEnabled(chunk->selectedCameraKeys(), false); });
    }
}

void ReferencePane::onContextCameraResetTransform() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    // The count serves the question only; the job reads the keys itself when it runs.
    const std::size_t n = chunk->selectedCameraKeys().size();
    if (n == 0 || !confirmEntries("Reset alignment for %n cameras?", n)) {
        return;
    }
    (void)runCommandGuarded([&] {  // the error has been shown
        // The lambdas capture the local chunk by reference, so the job has to be over before this
        // method returns.
        runCommandJob([&](const ProgressCallback& progress) {
            // The modal progress keeps the selection as it was asked for.
            chunk->resetCameraTransforms(chunk->selectedCameraKeys(), progress);
        });
        // The guard expects a success flag from its body; reaching this line means that nothing
        // was thrown.
        return true;
    });
}

void ReferencePane::onContextCameraAlign() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    // The command is found by class name, and a negative number means that no such type is known.
    const int type = commandTypeOfClass("CommandAlignCameras");
    std::shared_ptr<AbstractCommand> command = type >= 0 ? createCommandByType(type) : nullptr;
    // A known type without a command of its own is wrapped in the generic TaskCommand. The command
    // can therefore only be null below when the type itself is unknown.
    if (!command && type >= 0) {
        command = std::make_shared<TaskCommand>(type);
    }
    if (!command) {
        return;
    }
    // The task's current parameters are saved to a map, the camera list alone is replaced and the
    // map is loaded back, so every other setting keeps its value. A command without a task runs as
    // it is. If any step throws, the command is not executed.
    if (!runCommandGuarded([&] {
            if (AbstractTask* task = command->task()) {
                ParamMap params;
                task->saveParams(params);
                const KeySet keys = chunk->selectedCameraKeys();
                // The key set is turned into a plain list for the Variant: keys 3 and 7 become a
                // list of those two numbers. An empty selection gives an empty list.
                params["cameras"] = Variant(std::vector<unsigned>(keys.begin(), keys.end()));
                task->loadParams(params);
            }
            return true;
        })) {
        return;
    }
    (void)command->executeChunk(chunk);  // the command reported its outcome
}

void ReferencePane::onContextCameraFilter() {
    workspaceHooks().filterPhotosBySelection();
}

void ReferencePane::onContextMarkerFilter() {
    workspaceHooks().filterPhotosByMarkers();
}

void ReferencePane::onContextCameraResetView() {
    // Acts on the camera under the cursor, not on the selection, since a view can look through
    // only one camera at a time.
    if (auto camera = contextCamera_.lock()) {
        workspaceHooks().resetViewToCamera(camera);
    }
}

void ReferencePane::onContextCameraShowInfo() {
    if (auto camera = contextCamera_.lock()) {
        workspaceHooks().showCameraInfo(camera, this);
    }
}

void ReferencePane::onContextMarkerShowInfo() {
    if (auto marker = contextMarker_.lock()) {
        workspaceHooks().showMarkerInfo(marker, this);
    }
}

// --- Invert selection ---

void ReferencePane::invertSelection(QTreeView* view) {
    QItemSelectionModel* selection = view->selectionModel();
    const QAbstractItemModel* model = selection ? selection->model() : nullptr;
    // Without this test an empty table would give a last row of -1 and an invalid corner for the
    // range.
    if (model == nullptr || model->rowCount() == 0 || model->columnCount() == 0) {
        return;
    }
    // The range spans every column, so whole rows flip, in keeping with the views' row selection.
    // For 5 rows and 4 columns it runs from (0, 0) to (4, 3).
    const QItemSelection all(model->index(0, 0),
                             model->index(model->rowCount() - 1, model->columnCount() - 1));
    // Toggling flips each cell in a single call: with rows 1 and 3 of five selected, rows 0, 2 and
    // 4 are selected afterwards.
    selection->select(all, QItemSelectionModel::Toggle);
}

void ReferencePane::onContextCameraInvertSelection() {
    invertSelection(camerasView_);
}
void ReferencePane::onContextMarkerInvertSelection() {
    invertSelection(markersView_);
}
void ReferencePane::onContextScalebarInvertSelection() {
    invertSelection(scalebarsView_);
}

}  // namespace orb
