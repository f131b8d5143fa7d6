// The ortho view's commands on the orthomosaic and the chunk rather than on shapes: image
// assignment and the patches it leaves, the raster calculator, the image brightness steps, the
// shape measurement and properties dialogs, and the Scene's change signals.

#include <QAction>
#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "dem/elevation.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/image_brightness.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "gui/models/scene.h"
#include "gui/photo_view/ortho_layer_mosaic.h"
#include "gui/photo_view/ortho_view.h"
#include "ortho/orthoimage_block.h"
#include "ortho/orthomosaic.h"

namespace orb {

namespace {

// Resets the highlighted camera however the assignment dialog ends.
class HighlightReset {
  public:
    explicit HighlightReset(OrthoView& view) : view_(view) {}
    // Runs on a normal return and while an exception from the dialog hook unwinds. The extra
    // repaint is asked because setHighlightedCamera returns before its own when there is no mosaic
    // layer. The view is held by reference and must outlive this object.
    ~HighlightReset() {
        view_.setHighlightedCamera(-1);
        view_.update();
    }
    HighlightReset(const HighlightReset&) = delete;
    HighlightReset& operator=(const HighlightReset&) = delete;

  private:
    OrthoView& view_;
};

}  // namespace

void OrthoView::setHighlightedCamera(int camera) {
    // Without a mosaic layer the stored camera stays as it is, even when the caller passes -1.
    if (!mosaic_) {
        return;
    }
    highlightedCamera_ = camera;
    update();
}

std::shared_ptr<Chunk> OrthoView::frameChunk() const {
    const auto frame = frame_.lock();
    return frame ? frame->chunk() : nullptr;
}

std::vector<unsigned> OrthoView::rankImages(const std::set<unsigned>& found,
                                            const OrthoimageStore& store, const Orthomosaic& mosaic,
                                            vector2<double> centre) {
    // Differences in map units are scaled to level-0 pixels before squaring, so x and y weigh
    // alike even when a pixel's width and height differ in units. With 1000 x 1000 pixels over 100
    // x 100 units, a photo centre 3 units east and 4 north is 30 and 40 pixels away and gets 2500.
    // As y points north, the y scale is negative; squaring removes the sign.
    const double w = double(mosaic.width(0)), h = double(mosaic.height(0));
    const vector2<double> tl = mosaic.topLeft(0), br = mosaic.bottomRight(0);
    std::map<unsigned, double> distance;
    for (const auto& record : store.allImages()) {
        const auto key = unsigned(record.id);
        // A negative id is rejected before the lookup, because its unsigned form is a large number
        // that could pass for a camera key.
        if (record.id < 0 || !found.count(key)) {
            continue;
        }
        const double dx = (record.centerX - centre.x) * w / (br.x - tl.x);
        const double dy = (record.centerY - centre.y) * h / (br.y - tl.y);
        distance[key] = dx * dx + dy * dy;  // a later record of the key wins
    }
    std::vector<std::pair<double, unsigned>> pairs;
    for (const unsigned key : found) {
        const auto it = distance.find(key);
        // A key without a record gets distance 0 and so lands at the front. This can happen to a
        // camera that comes from the shape's stored patch rather than from the search.
        pairs.push_back({it == distance.end() ? 0.0 : it->second, key});
    }
    // Pairs compare by distance first and key second, which makes the order repeatable: 7 and 3 at
    // 25 and 9 without a record come out as 9, 3, 7.
    std::sort(pairs.begin(), pairs.end());
    std::vector<unsigned> ranked;
    for (const auto& p : pairs) {
        ranked.push_back(p.second);
    }
    return ranked;
}

void OrthoView::onContextAssignImage() {
    const auto shape = contextShape_.lock();
    const auto shapes = frameShapes();
    if (!shape || !shapes || !assignImages) {
        return;
    }
    // The shared pointer keeps the orthomosaic alive through the progress and assignment dialogs,
    // even if the layer is replaced meanwhile.
    const auto mosaic = mosaic_ ? mosaic_->orthomosaic() : nullptr;
    const auto owner = mosaic ? mosaic->frame() : nullptr;
    if (!mosaic || !owner) {
        return;
    }
    // The polygon in the orthomosaic's system, whatever system the shapes keep.
    std::vector<vector2<double>> polygon;
    for (const auto& v : viewVertices(*shape, *shapes)) {
        // viewVertices gives points in the shown layer's system, which is the elevation model's
        // when that layer is shown, so a second conversion is needed to reach the orthomosaic's.
        polygon.push_back(fromView(v, mosaic->coordinateSystem()));
    }
    if (polygon.empty()) {
        return;
    }
    double minX = polygon[0].x, maxX = minX, minY = polygon[0].y, maxY = minY;
    for (const auto& v : polygon) {
        minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
    }
    // A box without width or height has no area to search. The negated form also stops on a NaN
    // bound, since every ordered comparison with NaN is false.
    if (!(maxX > minX) || !(maxY > minY)) {
        return;
    }
    // This is the middle of the bounding box, not the centroid: a box from 0 to 10 in x and 0 to 4
    // in y gives (5, 2) whatever the outline inside it.
    const vector2<double> centre{(minX + maxX) / 2, (minY + maxY) / 2};
    // A copy of what the search reads: a reload during the progress dialog cannot change it.
    const OrthoLayerMosaic::OverlapSource source = mosaic_->overlapSource();
    std::set<unsigned> found;
    try {
        // The job fills the local set by reference, so runWithProgress must have finished the job
        // when it returns. After an exception a partly filled set is dropped with the return
        // below.
        runWithProgress([&](const ProgressCallback& progress) {
            OrthoLayerMosaic::findOverlappingImages(source, polygon, found, progress);
        });
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
        return;
    }
    // Tested before the patch's cameras are added, so a polygon that no photo overlaps ends with
    // the warning even if it already has a patch.
    if (found.empty()) {
        showWarning(QCoreApplication::translate("Errors", "No overlapping images found"));
        return;
    }
    logOut() << "found " << found.size() << " overlapping images" << std::endl;
    // Adding the stored cameras lets the dialog offer the present assignment even where the search
    // missed it; the set drops duplicates.
    if (const auto patch = mosaic->patch(shape->id)) {
        found.insert(patch->imageKeys.begin(), patch->imageKeys.end());
    }
    const std::vector<unsigned> ranked = rankImages(found, *source.store, *mosaic, centre);
    bool accepted = false;
    {
        // The inner block ends the preview before the orthomosaic is marked as modified below.
        const HighlightReset reset(*this);
        accepted = assignImages(*this, owner, mosaic, shape, ranked);
    }
    if (accepted) {
        mosaic->setModified(true);
    }
}

void OrthoView::drawPatches(QPainter& painter) {
    const auto shapes = frameShapes();
    const auto mosaic = mosaic_ ? mosaic_->orthomosaic() : nullptr;
    if (!shapes || !mosaic || shownLayer() != LayerOrthomosaic) {
        return;
    }
    const WorldRect view = viewRect();
    for (const auto& shape : shapes->shapes()) {
        int camera = -1;
        bool hatched = false;
        // While a camera is highlighted it takes precedence over the stored patch in every
        // selected shape. Otherwise the patch decides: cameras {4} draw photo 4, {4, 9} are
        // hatched, and {4} marked excluded is hatched too.
        if (shape->selected && highlightedCamera_ != -1) {
            camera = highlightedCamera_;
        } else {
            const auto patch = mosaic->patch(shape->id);
            if (!patch || patch->imageKeys.empty()) {
                continue;
            }
            if (patch->imageKeys.size() > 1 || patch->excluded) {
                hatched = true;
            } else {
                camera = int(*patch->imageKeys.begin());
                // The largest unsigned key turns into -1 here, which stands for no camera.
                if (camera == -1) {
                    continue;
                }
            }
        }
        const auto vertices = viewVertices(*shape, *shapes);
        if (vertices.size() < 3) {
            continue;
        }
        QPolygonF outline;
        for (const auto& v : vertices) {
            const QPointF w = worldToWidget(v);
            outline << QPointF(float(w.x()), float(w.y()));
        }
        QPainterPath path;
        path.addPolygon(outline);
        path.closeSubpath();
        if (hatched) {
            painter.fillPath(path, QBrush(Qt::blue, Qt::DiagCrossPattern));
            continue;
        }
        // The background goes down first, so pixels that the overlay leaves unpainted do not show
        // the orthomosaic underneath.
        painter.fillPath(path, QColor::fromRgb(kBackgroundRgb));
        // The clip replaces whatever clip the painter had. Without the restore, the patches of
        // later shapes would be cut to this shape's outline when hatched.
        painter.save();
        painter.setClipPath(path, Qt::ReplaceClip);
        mosaic_->paintOverlay(painter, width(), height(), view, camera, true);
        painter.restore();
    }
}

void OrthoView::onColorTransform() {
    const auto chunk = frameChunk();
    if (!chunk || !chunk->frameBase() || !colorTransformDialog) {
        return;
    }
    const auto& base = chunk->frameBase();
    const std::shared_ptr<ColorTransform> transform =
        editableColorTransform(base->rasterTransform());
    const std::shared_ptr<CirCalibration> calibration =
        editableCirCalibration(base->cirCalibration());
    colorTransformDialog(*this, chunk, transform, calibration);
}

void OrthoView::onContextMeasure() {
    const auto frame = frame_.lock();
    const auto shapes = frameShapes();
    const auto shape = contextShape_.lock();
    if (!frame || !shapes || !shape || !measureShape) {
        return;
    }
    const PreparedDialog dialog = measureShape(*this, shape, shapes, frame);
    // Calling an empty std::function throws, so both members are tested before use.
    if (dialog.job) {
        try {
            runWithProgress(dialog.job);
        } catch (const std::exception& e) {
            showError(QString::fromUtf8(e.what()));
            return;
        }
    }
    if (dialog.exec) {
        dialog.exec();
    }
}

void OrthoView::onContextProperties() {
    const auto shapes = frameShapes();
    const auto selected = selectedShapes();
    if (!shapes || selected.empty() || !shapeProperties) {
        return;
    }
    shapeProperties(*this, selected, shapes);
}

void OrthoView::onBrightness() {
    if (const auto chunk = frameChunk(); chunk && brightnessDialog) {
        brightnessDialog(*this, chunk);
    }
}

void OrthoView::stepBrightness(bool up) {
    const auto chunk = frameChunk();
    if (!chunk || !chunk->frameBase()) {
        return;
    }
    // Each step starts from the stored, already rounded factor: from 1.0, steps up give 1.2, then
    // 1.4 (from 1.44), then 1.7 (from 1.68). The mosaic tiles are not reloaded here;
    // onChunkModified does that on the brightness code.
    const double factor = chunk->frameBase()->imageBrightness();
    chunk->setImageBrightness(
        roundToTwoDigits(up ? factor * kBrightnessStep : factor / kBrightnessStep));
}

void OrthoView::onBrightnessIncrease() {
    stepBrightness(true);
}

void OrthoView::onBrightnessDecrease() {
    stepBrightness(false);
}

bool OrthoView::switchState(bool current) const {
    // sender() is null when the slot is called directly, and the flag is then toggled. A checkable
    // action has already flipped itself when it emits triggered, so its checked state is the
    // wanted new state.
    const auto* action = qobject_cast<const QAction*>(sender());
    return action && action->isCheckable() ? action->isChecked() : !current;
}

void OrthoView::onViewElevation() {
    setShownLayer(LayerElevation);
}

void OrthoView::onViewMosaic() {
    setShownLayer(LayerOrthomosaic);
}

void OrthoView::setHillshading(bool on) {
    if (!elevation_) {
        return;
    }
    hillshading_ = on;
    elevation_->setHillshading(on);
    update();
}

void OrthoView::saveSettings() const {
    setting::kHillshading.setValue(hillshading_);
}

void OrthoView::onHillshadingMode() {
    if (!elevation_) {
        // Nothing to shade: the switch keeps showing the view's state.
        if (auto* action = qobject_cast<QAction*>(sender()); action && action->isCheckable()) {
            // The click has already flipped the action, so it is put back. setChecked emits
            // toggled but not triggered.
            action->setChecked(hillshading_);
        }
        return;
    }
    setHillshading(switchState(hillshading_));
    saveSettings();
}

void OrthoView::onShowSeamlines() {
    showSeamlines = switchState(showSeamlines);
    update();
}

void OrthoView::onShowShapes() {
    showShapes = switchState(showShapes);
    // Leaving the drawing tool also finishes a drawing in progress, through setTool. The ruler
    // makes no shape and may stay.
    if (!showShapes && tool_ != ToolNavigation && tool_ != ToolRuler) {
        setTool(ToolNavigation);
    }
    update();
}

void OrthoView::onShowContours() {
    showContours = switchState(showContours);
    update();
}

void OrthoView::onShowMarkers() {
    showMarkers = switchState(showMarkers);
    update();
}

void OrthoView::onChunkModified(Chunk* chunk, int code) {
    const int reloading = kChunkMasterChannel | kChunkImageBrightness | kChunkRasterTransform;
    const auto mosaic = mosaic_ ? mosaic_->orthomosaic() : nullptr;
    // The codes are bit flags, so one signal can carry several changes. The null test matters
    // because an orthomosaic without a chunk would otherwise match a null pointer.
    if ((code & reloading) != 0 && mosaic && chunk != nullptr && mosaic->chunk().get() == chunk) {
        mosaic_->reload();
    }
    const auto shown = frame_.lock();
    if ((code & kChunkCurrentFrame) != 0 && chunk != nullptr && shown &&
        shown->chunk().get() == chunk) {
        try {
            // The frame is set first, since updateLayers reads its components from it. Exceptions
            // are caught here because Qt does not support them leaving a slot.
            setFrame(chunk->currentFrame());
            updateLayers();
        } catch (const std::exception& e) {
            logErr() << "Error: " << e.what() << std::endl;
        }
    }
    update();
}

void OrthoView::onFrameModified(Frame* frame, int code) {
    const auto shown = frame_.lock();
    if (shown && shown.get() == frame && (code & (kFrameOrthomosaic | kFrameElevation)) != 0) {
        updateLayers();
    }
    update();
}

void OrthoView::onWorkspaceLoaded() {
    try {
        Scene* scene = Scene::instance();
        const auto chunk = scene ? scene->activeChunk() : nullptr;
        setFrame(chunk ? chunk->currentFrame() : nullptr);
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
        // A document whose frame cannot be read leaves the view without one, and updateLayers then
        // removes both layers.
        setFrame(nullptr);
    }
    updateLayers();
}

void OrthoView::updateLayers() {
    const auto frame = frame_.lock();
    // Both start null, so a failure on the orthomosaic leaves both absent, while one on the
    // elevation model keeps the orthomosaic already read.
    std::shared_ptr<Orthomosaic> mosaic;
    std::shared_ptr<Elevation> elevation;
    try {
        if (frame) {
            mosaic = frame->orthomosaic();
            elevation = frame->elevation();
        }
    } catch (const std::exception& e) {
        // A component that cannot be read is shown as absent.
        logErr() << "Error: " << e.what() << std::endl;
    }
    // Taken before the setters below, which can create or remove layers and refit the view.
    const bool hadLayer = mosaic_ || elevation_;
    const vector2<double> centre = center_;
    const double zoom = zoom_;
    // Layers are matched by object identity, so an unchanged component keeps its loaded tiles.
    if (!elevation_ || elevation_->elevation() != elevation) {
        setElevation(elevation);
    }
    if ((mosaic_ ? mosaic_->orthomosaic() : nullptr) != mosaic) {
        (void)setOrthomosaic(mosaic);  // false: printed, no layer
    }
    if (hadLayer) {
        setView(centre, zoom);  // a replaced layer keeps the place the user looked at
    }
    update();
}

void OrthoView::onOrthomosaicModified(Orthomosaic* mosaic, int code) {
    if (!mosaic_ || mosaic_->orthomosaic().get() != mosaic) {
        return;
    }
    // Other codes leave the tiles valid and need just the repaint.
    if ((code & (Orthomosaic::kPixelsChanged | Orthomosaic::kOrthophotosRemoved)) != 0) {
        mosaic_->reload();
    }
    update();  // patches are drawn over the mosaic
}

}  // namespace orb
