/*
 * Supplies the functions that views and panes call when they need a dialog or a command, so that
 * those classes do not have to build the dialogs themselves. Control comes in through a hook; the
 * handler looks up the chunk, frame or shapes it needs at that moment, gives up quietly where a
 * needed one is missing, then runs a dialog on the stack or executes a command. The hooks come in
 * two kinds: those stored in one view or in a hooks struct passed in, and the program-wide ones
 * that installWindowDialogHooks sets and removeWindowDialogHooks clears. The program-wide handlers
 * capture nothing, so they hold no pointer that could go stale between calls.
 */
#include "app/window_dialog_hooks.h"

#include <QMimeData>
#include <QWidget>

#include "app/file_dialogs.h"
#include "app/main_window.h"
#include "app/view_helpers.h"
#include "commands/export/camera_export_commands.h"
#include "commands/framework/abstract_command.h"
#include "commands/import/files_import_command.h"
#include "commands/import/mask_commands.h"
#include "commands/processing/align_photos_command.h"
#include "commands/processing/analyze_photos_command.h"
#include "commands/processing/check_image_paths_command.h"
#include "commands/processing/photo_relocation.h"
#include "commands/processing/reset_masks_command.h"
#include "dialogs/export/capture_view_dialog.h"
#include "dialogs/import/image_brightness_dialog.h"
#include "dialogs/import/information_dialog.h"
#include "dialogs/import/master_channel_dialog.h"
#include "dialogs/import/matches_dialog.h"
#include "dialogs/progress/distortion_widget.h"
#include "dialogs/progress/raster_calculator_dialog.h"
#include "dialogs/reference/assign_image_dialog.h"
#include "dialogs/settings/frame_dialogs.h"
#include "dialogs/settings/reference_settings_dialog.h"
#include "dialogs/settings/select_components_dialog.h"
#include "dialogs/settings/select_marker_dialog.h"
#include "dialogs/settings/select_points_dialog.h"
#include "dialogs/settings/shape_layer_dialogs.h"
#include "dialogs/settings/shape_measure_dialogs.h"
#include "dialogs/settings/small_option_dialogs.h"
#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "gui/model_view/model_view.h"
#include "gui/models/photos_model.h"
#include "gui/models/scene.h"
#include "gui/models/workspace_model.h"
#include "gui/panes/photos_pane.h"
#include "gui/panes/timeline_pane.h"
#include "gui/panes/workspace_hooks.h"
#include "gui/photo_view/ortho_view.h"
#include "gui/photo_view/photo_view.h"

namespace orb {

namespace {

// The document a drop outside any chunk adds its chunk to.
std::shared_ptr<Workspace> dropWorkspace() {
    // Looked up at each drop, not when the handler is installed, so a scene or workspace replaced
    // in between is picked up. Without a scene the import command is given a null workspace.
    Scene* scene = Scene::instance();
    return scene ? scene->workspace() : nullptr;
}

// The dialogs' parent: the widget that asked, else the main window.
QWidget* parentOr(QWidget* parent) {
    return parent != nullptr ? parent : mainWindowInstance();
}

// Null when the chunk, its current frame or that frame's shapes are missing, so the caller needs
// only one test.
std::shared_ptr<Shapes> currentShapes(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    return frame ? frame->shapes() : nullptr;
}

// The raster calculator on copies of the chunk's transform and calibration (reset ones when it
// has none): the dialog hands the chunk fresh copies on apply.
void runRasterCalculator(const std::shared_ptr<Chunk>& chunk, QWidget* parent) {
    // The chunk is dereferenced without a test: showWindowChunkDialog has already returned on a
    // null one. A chunk with no frame base has no transform or calibration to edit, so nothing
    // opens.
    const std::shared_ptr<FrameBase> base = chunk->frameBase();
    if (!base) {
        return;
    }
    const std::shared_ptr<ColorTransform> transform =
        editableColorTransform(base->rasterTransform());
    const std::shared_ptr<CirCalibration> calibration =
        editableCirCalibration(base->cirCalibration());
    RasterCalculatorDialog dialog(parent);
    dialog.transform = transform;
    dialog.calibration = calibration;
    // The dialog takes a raw pointer and does not own the chunk. The caller's shared pointer has
    // to hold it until exec returns; the dialog itself is a local and ends with this function.
    dialog.chunk = chunk.get();
    // The bands are analyzed once the transform, calibration and chunk are set, and before the
    // window is shown. A false result means the dialog never appears.
    if (dialog.analyzeBands()) {
        dialog.exec();
    }
}

// Runs one command of the 3D view. Chunk, frame and shapes are read afresh for each request and
// may be null, as may the Photos pane, so a case that needs one of them tests it. A command value
// without a case falls through the switch and does nothing.
void onViewCommand(ModelView& view, const ModelView::ViewCommandRequest& request) {
    const std::shared_ptr<Chunk> chunk = view.activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    const std::shared_ptr<Shapes> shapes = frame ? frame->shapes() : nullptr;
    PhotosPane* photos = PhotosPane::instance();
    switch (request.command) {
        case ModelView::CommandCaptureView: {
            CaptureViewDialog dialog(&view);
            dialog.view = &view;
            dialog.exec();  // it writes the picture itself
            break;
        }
        case ModelView::CommandGradualSelection:
            // The view asks only for the tie points or the model it shows.
            if (request.displayMode == ModelView::DisplayModel) {
                // Components belong to the model and points to the tie points, so the display mode
                // sent with the request picks the dialog, not a later look at the view.
                SelectComponentsDialog dialog(&view);
                dialog.exec();
            } else {
                SelectPointsDialog dialog(&view);
                dialog.exec();
            }
            break;
        case ModelView::CommandMeasureShape:
            // Both the shape and its component are needed. The frame needs no test of its own:
            // shapes is non-null only if it was read from a frame.
            if (const std::shared_ptr<Shape> shape = view.selectedShape(); shape && shapes) {
                openShapeMeasureDialog3D(&view, frame, shapes, shape);
            }
            break;
        case ModelView::CommandShapeProperties:
            openShapePropertiesDialog(&view, view.selectedShapes(), shapes);
            break;
        case ModelView::CommandFilterBySelection:
            if (photos != nullptr) {
                photos->filterBySelectedCameras();
            }
            break;
        case ModelView::CommandFilterByPoints:
            if (photos != nullptr) {
                photos->filterBySelectedPoints();
            }
            break;
        case ModelView::CommandFilterByMarkers:
            if (photos != nullptr) {
                photos->filterBySelectedMarkers();
            }
            break;
        case ModelView::CommandFilterByPoint:
            if (photos != nullptr) {
                // Unlike the three filters above, this one does not use a selection: the point and
                // its occlusion setting travel in the request.
                photos->filterByPoint(request.point, request.occlusion);
            }
            break;
    }
}

// Returns true only when the user accepts. On a cancel the caller's set keeps what it held before,
// so the result must be tested before the set is used.
bool chooseFramesToRemove(QWidget* parent, const std::shared_ptr<Chunk>& chunk,
                          std::set<std::size_t>& indices) {
    RemoveFramesDialog dialog(parentOr(parent));
    dialog.chunk = chunk.get();
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // Replaces the whole set and does not merge: if the caller passed {1, 2} and the user chose
    // {4}, the set is {4} afterwards.
    indices = dialog.frames;
    return true;
}

// The export commands start from the pane's selection and the photo shown.
template <class C>
std::shared_ptr<AbstractCommand> cameraExport(const KeySet& keys) {
    // C has to be a command with a public choice that has selectedCameras and currentCamera; a
    // command that takes its keys in the constructor does not fit here. If no photo is shown,
    // currentCamera keeps the default that the command gave it.
    auto command = std::make_shared<C>();
    command->choice.selectedCameras = keys;
    if (const std::shared_ptr<CameraBase> shown = currentPhotoViewCamera()) {
        command->choice.currentCamera = shown->key;
    }
    return command;
}

// Only builds the command; running it is left to the runCommand hook. There is no default case,
// which lets a compiler warn about an enum value that was added without a command. Such a value
// yields null, and runCommand tests for that.
std::shared_ptr<AbstractCommand> photosPaneCommand(PhotosPaneCommand command, const KeySet& keys) {
    switch (command) {
        case PhotosPaneCommand::AlignCameras:
            return std::make_shared<CommandAlignCameras>(keys);
        case PhotosPaneCommand::AnalyzePhotos:
            return std::make_shared<CommandAnalyzePhotos>(keys);
        case PhotosPaneCommand::CheckImagePaths:
            return std::make_shared<CommandCheckImagePaths>(keys);
        case PhotosPaneCommand::ImportMasks:
            return std::make_shared<CommandImportMasks>(keys);
        case PhotosPaneCommand::ExportMasks:
            // The two exports go through cameraExport because they also need the photo on show,
            // while the other commands work from the keys alone.
            return cameraExport<CommandExportMasks>(keys);
        case PhotosPaneCommand::InvertMasks:
            return std::make_shared<CommandInvertMasks>(keys);
        case PhotosPaneCommand::ResetMasks:
            return std::make_shared<CommandResetMasks>(keys);
        case PhotosPaneCommand::ExportDepth:
            return cameraExport<CommandExportDepth>(keys);
    }
    return nullptr;
}

}  // namespace

void installPhotoViewDialogs(PhotoView& photo) {
    // The function lives in the view, so the view outlives every call.
    photo.chooseMarker = [view = &photo](const std::vector<std::shared_ptr<Marker>>& markers) {
        // The view is both the parent and the place the function is stored, so the captured
        // pointer is valid for as long as the function can be called. Copying or moving the
        // function elsewhere would break that.
        SelectMarkerDialog dialog(view);
        dialog.markers = markers;
        // A cancel gives an empty pointer even if a marker was highlighted in the list, so the
        // view can tell a choice from a refusal by testing the pointer.
        return dialog.exec() == QDialog::Accepted ? dialog.marker : std::shared_ptr<Marker>();
    };
}

// These hooks are handed the view at each call, so unlike the photo view's marker hook they
// capture nothing, and the same functions would serve any ortho view.
void installOrthoShapeDialogs(OrthoView& ortho) {
    ortho.assignImages = [](OrthoView& view, const std::shared_ptr<Frame>& frame,
                            const std::shared_ptr<Orthomosaic>& mosaic,
                            const std::shared_ptr<Shape>& shape,
                            const std::vector<unsigned>& ranked) {
        // The highlight callback holds a copy of this pointer and not a reference to the lambda's
        // parameter. The dialog calls it with a camera key to preview that image in the view.
        OrthoView* shown = &view;
        return runAssignImageDialog(
            shown, [shown](int key) { shown->setHighlightedCamera(key); }, frame, mosaic, shape,
            ranked);
    };
    ortho.measureShape = [](OrthoView& view, const std::shared_ptr<Shape>& shape,
                            const std::shared_ptr<Shapes>& shapes,
                            const std::shared_ptr<Frame>& frame) {
        // The opener measures behind its own progress dialog and shows its own failure.
        OrthoView::PreparedDialog prepared;
        // exec is called after this lambda has returned, so it cannot refer to the parameters. The
        // shape, component and frame are captured as shared pointers, which keeps them alive until
        // then; the view is held as a plain pointer and must still exist when exec runs.
        OrthoView* shown = &view;
        prepared.exec = [shown, shape, shapes, frame] {
            (void)openShapeMeasureDialog(shown, frame, shapes, shape);
        };
        return prepared;
    };
    ortho.shapeProperties = [](OrthoView& view, const std::vector<std::shared_ptr<Shape>>& shapes,
                               const std::shared_ptr<Shapes>& component) {
        openShapePropertiesDialog(&view, shapes, component);
    };
}

// Sets five members of the struct and leaves the others as they are, so it can be combined with
// code that fills the rest.
void addPhotosPaneDialogs(PhotosPaneHooks& hooks) {
    hooks.showInfo = [](QWidget* parent, const std::shared_ptr<CameraBase>& camera) {
        // No camera test is needed here: showCameraInformation returns at once on null.
        showCameraInformation(camera, parent);
    };
    hooks.viewMatches = [](QWidget* parent, const std::shared_ptr<CameraBase>& camera) {
        // The matches are looked up in the camera's own chunk, so a camera that no longer belongs
        // to one opens nothing.
        const std::shared_ptr<Chunk> chunk = camera ? camera->chunk() : nullptr;
        if (!chunk) {
            return;
        }
        MatchesDialog matches(parentOr(parent), chunk);
        // Selected before exec, because exec blocks until the window is closed and the dialog has
        // to open on the camera that was asked about.
        matches.selectCamera(camera->key);
        matches.exec();
    };
    hooks.relocatePhotos = [](const std::shared_ptr<CameraBase>& base) {
        // The relocation works on the photos of the chunk's current frame.
        const std::shared_ptr<Chunk> chunk = base ? base->chunk() : nullptr;
        // The pane may pass a camera base that is not the current frame's camera, so the key is
        // used to find that one. A base with key 7, for example, leads to the camera with key 7 in
        // the current frame, and to nothing if that frame has none.
        const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
        if (const std::shared_ptr<Camera> camera =
                frame ? frame->cameraByKey(base->key) : nullptr) {
            (void)relocatePhotos(camera);  // refusals and errors are shown by it
        }
    };
    hooks.runCommand = [](PhotosPaneCommand command, const std::shared_ptr<Chunk>& chunk,
                          const KeySet& keys) {
        // The command is built before the chunk is tested, which has no effect on the document:
        // the work starts in executeChunk. An unknown command or a null chunk ends here silently.
        if (const std::shared_ptr<AbstractCommand> made = photosPaneCommand(command, keys);
            made && chunk) {
            // A cancel or a failure has been shown by the command.
            (void)made->executeChunk(chunk);
        }
    };
    hooks.exportDepthApplicable = [](const std::shared_ptr<Chunk>& chunk) {
        // Asks a temporary command without keys, so the answer depends on the chunk and not on the
        // selected cameras. The rule stays in the command, and the pane's menu cannot drift away
        // from it.
        return CommandExportDepth().applicable(chunk);
    };
}

// Opens one dialog of the chunk and returns when it is closed. Each dialog lives in the braces of
// its case, so it is destroyed before the function returns and may hold the chunk as a raw
// pointer.
void showWindowChunkDialog(ChunkDialog dialog, const std::shared_ptr<Chunk>& chunk,
                           QWidget* parent) {
    if (!chunk) {
        return;
    }
    // Resolved once for the whole switch, so the cases below, and the helpers they call, can use
    // parent directly.
    parent = parentOr(parent);
    switch (dialog) {
        case ChunkDialog::Info: {
            InformationDialog information(parent);
            // The window is shown only if the chunk could be loaded into it; on false it is
            // dropped unseen.
            if (information.setChunk(chunk)) {
                information.exec();
            }
            break;
        }
        case ChunkDialog::ReferenceSettings: {
            ReferenceSettingsDialog settings(parent);
            settings.chunk = chunk;
            settings.exec();
            break;
        }
        case ChunkDialog::ImageBrightness: {
            ImageBrightnessDialog brightness(parent);
            brightness.chunk = chunk.get();
            brightness.exec();
            break;
        }
        case ChunkDialog::MasterChannel: {
            MasterChannelDialog channel(parent);
            channel.chunk = chunk.get();
            // This call comes first and decides whether the window is needed; on false the dialog
            // is never shown. The chunk has to be set before it.
            if (channel.runSetMasterChannel()) {
                channel.exec();
            }
            break;
        }
        case ChunkDialog::RasterCalculator:
            runRasterCalculator(chunk, parent);
            break;
        case ChunkDialog::NewShapeLayer:
            // A chunk without a current frame, or a frame without shapes, has nowhere to put a
            // layer, so no window opens.
            if (const std::shared_ptr<Shapes> shapes = currentShapes(chunk)) {
                (void)openNewShapeLayerDialog(parent, shapes);
            }
            break;
    }
}

// Also serves as the Photos pane's showInfo hook, so the null test here covers both ways in.
void showCameraInformation(const std::shared_ptr<CameraBase>& camera, QWidget* parent) {
    if (!camera) {
        return;
    }
    InformationDialog information(parentOr(parent));
    information.setCamera(camera);
    information.exec();
}

void showMarkerInformation(const std::shared_ptr<MarkerBase>& marker, QWidget* parent) {
    if (!marker) {
        return;
    }
    InformationDialog information(parentOr(parent));
    information.setMarker(marker);
    information.exec();
}

// Sets the program-wide hooks. Whatever is added here needs a matching line in
// removeWindowDialogHooks, or it stays set after the window is gone.
void installWindowDialogHooks() {
    ModelView::setCommandHook(onViewCommand);
    ModelView::setDropHandler(
        [](const std::vector<std::string>& paths, const std::shared_ptr<Chunk>& chunk) {
            // A null chunk is passed on as it is: the workspace given beside it is where the
            // command then adds a new one.
            CommandImportFiles command(paths, dropWorkspace());
            (void)command.executeDrop(chunk);  // shows its own errors
        });
    setWorkspaceFileDropHandler([](const std::shared_ptr<Chunk>& chunk, const QMimeData& data) {
        // The tree hands over the raw drop data, so the command is built from that and not from a
        // list of paths; from there on the drop runs like one on the 3D view.
        CommandImportFiles command(data, dropWorkspace());
        (void)command.executeDrop(chunk);
    });
    // Files dropped on the Photos pane go to the chunk it shows as a drop on the 3D view does
    // (models imported, then photos added; files of neither kind named); a pane that shows no
    // frame has no chunk, and the files then make one.
    setAddPhotoFilesHandler(
        [](const std::shared_ptr<Chunk>& chunk, const std::vector<std::string>& paths, int) {
            CommandImportFiles command(paths, dropWorkspace());
            // The result tells success from failure and is not a number of photos: a successful
            // drop of five files returns 1. The handler's last argument is not used.
            return command.executeDrop(chunk) ? 1 : 0;  // shows its own errors
        });
    (void)RasterCalculatorDialog::setFileChooser([](QWidget* parent, bool save) {
        // Asked for at each call. One chooser serves both directions, and the save flag picks the
        // dialog as well as the remembered folder, so loading a palette does not move the folder
        // used for saving.
        const QString filter = RasterCalculatorDialog::paletteFileFilter();
        return save ? getSaveFileName(parent, QString(), QStringLiteral("export"), filter)
                    : getOpenFileName(parent, QString(), QStringLiteral("import"), filter);
    });
    (void)DistortionWidget::setSavePathChooser([](QWidget* parent, const QString& filter) {
        return getSaveFileName(parent, QString(), QStringLiteral("export"), filter);
    });
    // Both functions are set before the struct is moved into the installer; it must not be used
    // after that.
    TimelineDialogs timeline;
    timeline.editFrameRate = [](QWidget* parent, float& rate) {
        // The rate is passed by reference through to the editor, and the returned value goes back
        // to the pane unchanged.
        return editTimelineFrameRate(parentOr(parent), rate);
    };
    timeline.chooseFramesToRemove = chooseFramesToRemove;
    (void)installTimelineDialogs(std::move(timeline));
}

// Clears the same seven hooks that installWindowDialogHooks sets, by giving each an empty value.
// The hooks stored in a photo view, an ortho view or a PhotosPaneHooks struct are not touched
// here; they go with their owner.
void removeWindowDialogHooks() {
    ModelView::setCommandHook({});
    ModelView::setDropHandler({});
    setWorkspaceFileDropHandler({});
    setAddPhotoFilesHandler({});
    (void)RasterCalculatorDialog::setFileChooser({});
    (void)DistortionWidget::setSavePathChooser({});
    (void)installTimelineDialogs({});
}

}  // namespace orb
