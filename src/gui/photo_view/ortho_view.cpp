/*
 * Shows an orthomosaic and an elevation layer in one pannable, zoomable widget and lets the user
 * select, draw and edit shapes and markers on top. State is kept in world coordinates of the shown
 * layer: center_ and zoom_ define the mapping, and whatever changes the set of layers has to call
 * updateCrs() so that crs_ follows shownLayer(). Mouse handlers work as a small state machine over
 * dragMode_ and tool_, while keys and the context menu first call prepareContext() and then run
 * the same onContext handlers. Removing a marker records it in undo_, and undo and redo pass it
 * between the two stacks.
 */
#include "gui/photo_view/ortho_view.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "dem/elevation.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "gui/models/scene.h"
#include "gui/photo_view/ortho_layer_elevation.h"
#include "gui/photo_view/ortho_layer_mosaic.h"
#include "ortho/orthomosaic.h"

namespace orb {

namespace {

// Event handlers end their try blocks here, since an exception must not leave a handler and travel
// through Qt's event loop.
void printOrthoError(const std::exception& e) {
    logErr() << "Error: " << e.what() << std::endl;
}

}  // namespace

OrthoView::OrthoView(QWidget* parent) : QWidget(parent) {
    // Closing the widget deletes it, so a pointer kept by its creator is dangling after the close
    // unless it is guarded.
    setAttribute(Qt::WA_DeleteOnClose);
    // Without tracking, Qt sends move events only while a button is held; the coordinate read-out,
    // the dashed drawing line and the hover point used by the keys would stop following the
    // pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    contextMenu_ = new QMenu(this);
    hillshading_ = setting::kHillshading.value();
    // The hooks set from here on are defaults that let the view work alone. This one answers no,
    // so a marker is not removed until the owner installs a real question.
    askQuestion = [](const QString&) { return false; };
    markerPosition = [this](const Marker& m, vector2<double>& at) {
        return defaultMarkerPosition(m, at);
    };
    altitudeAt = [this](vector2<double> at, double& altitude) {
        return defaultAltitude(at, altitude);
    };
    // The default runs the job directly on the calling thread with a default-constructed callback,
    // so the call returns when the job has finished.
    runWithProgress = [](const std::function<void(const ProgressCallback&)>& job) {
        job(ProgressCallback());
    };
    showError = [](const QString& message) {
        logErr() << "Error: " << message.toStdString() << std::endl;
    };
    // Takes the value showError has at this moment; replacing showError later leaves warnings
    // going to the log.
    showWarning = showError;
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::chunkModified, this, &OrthoView::onChunkModified);
        connect(scene, &Scene::orthomosaicModified, this, &OrthoView::onOrthomosaicModified);
        connect(scene, &Scene::shapesModified, this, [this](Shapes*) { update(); });
        connect(scene, &Scene::shapeGroupModified, this, [this](ShapeGroup*) { update(); });
        connect(scene, &Scene::markerModified, this, [this](MarkerBase*) { update(); });
        connect(scene, &Scene::frameModified, this, &OrthoView::onFrameModified);
        connect(scene, &Scene::workspaceLoaded, this, [this](Workspace*) { onWorkspaceLoaded(); });
        connect(scene, &Scene::elevationModified, this, [this](Elevation*) { update(); });
    }
    // The text argument is both the initial content and the result: it is overwritten only when
    // the dialog is accepted, so a cancel leaves the caller's string as it was.
    askText = [this](const QString& title, const QString& label, QString& text) {
        bool ok = false;
        const QString entered = QInputDialog::getText(this, title, label, QLineEdit::Normal, text,
                                                      &ok, Qt::WindowCloseButtonHint);
        if (ok) {
            text = entered;
        }
        return ok;
    };
}

OrthoView::~OrthoView() = default;

// Drops the old layer first and updates the coordinate system at once, so the early returns leave
// a consistent view: either the elevation layer or nothing is shown. The new layer becomes mosaic_
// only after it has accepted the orthomosaic, hence a failed one never gets painted. A null
// pointer is a valid way to clear the layer and returns true.
bool OrthoView::setOrthomosaic(const std::shared_ptr<Orthomosaic>& mosaic) {
    mosaic_.reset();
    highlightedCamera_ = -1;
    updateCrs();
    if (!mosaic) {
        update();
        return true;
    }
    auto layer = std::make_unique<OrthoLayerMosaic>();
    if (!layer->setOrthomosaic(mosaic)) {
        logErr() << "can't load orthomosaic" << std::endl;
        update();
        return false;
    }
    // Queued, so that onTileLoaded runs from the view's event loop and not inside the call that
    // emits the signal.
    connect(layer.get(), &OrthoLayerMosaic::loaded, this, &OrthoView::onTileLoaded,
            Qt::QueuedConnection);
    mosaic_ = std::move(layer);
    updateCrs();
    fitView();
    return true;
}

void OrthoView::setElevation(const std::shared_ptr<Elevation>& elevation) {
    elevation_.reset();
    if (elevation) {
        auto layer = std::make_unique<OrthoLayerElevation>();
        layer->setHillshading(hillshading_);
        layer->setElevation(elevation);
        connect(layer.get(), &OrthoLayerElevation::loaded, this, &OrthoView::onTileLoaded,
                Qt::QueuedConnection);
        elevation_ = std::move(layer);
    }
    // The view is fitted only when no orthomosaic is there to define it; adding elevation beside
    // an orthomosaic keeps the current centre and zoom.
    const bool first = !mosaic_ && elevation_;
    updateCrs();
    if (first) {
        fitView();
    }
    update();
}

// Stores a wish, not the result: shownLayer() falls back while the chosen layer is absent.
// Choosing elevation before one is set still shows the orthomosaic, and the choice takes effect
// once setElevation() supplies the layer.
void OrthoView::setShownLayer(int layer) {
    chosenLayer_ = layer;
    updateCrs();
    update();
}

// Relies on shownLayer() naming a layer only when its pointer is set, which is why neither pointer
// is tested here. With no layer, the system is a default-constructed one.
void OrthoView::updateCrs() {
    const int shown = shownLayer();
    crs_ = shown == LayerOrthomosaic ? mosaic_->orthomosaic()->coordinateSystem()
           : shown == LayerElevation ? elevation_->elevation()->crs()
                                     : CoordinateSystem();
}

// Converts the point from the view's system to that of the elevation before sampling. Without a
// layer, on the nodata value or on a value that is not finite it returns false and leaves altitude
// untouched, so callers must check the result.
bool OrthoView::defaultAltitude(vector2<double> at, double& altitude) const {
    if (!elevation_ || !elevation_->elevation()) {
        return false;
    }
    const auto dem = elevation_->elevation();
    const vector2<double> p = fromView(at, dem->crs());
    const float v = elevation_->valueAt(p.x, p.y);
    if (v == elevation_->nodataValue() || !std::isfinite(v)) {
        return false;
    }
    altitude = v;
    return true;
}

void OrthoView::setFrame(const std::shared_ptr<Frame>& frame) {
    frame_ = frame;
    drawVertices_.clear();
    rulerLength_ = 0;
    dragMode_ = DragNone;
    hoverVertex_ = -1;
    contextShape_.reset();
    contextMarker_.reset();
    // Undo and redo find their chunk through frame_, so entries kept from an earlier frame could
    // be replayed into a different chunk.
    undo_.clear();
    redo_.clear();
    update();
}

int OrthoView::shownLayer() const {
    if (chosenLayer_ == LayerElevation && elevation_) {
        return LayerElevation;
    }
    return mosaic_ ? LayerOrthomosaic : elevation_ ? LayerElevation : LayerNone;
}

void OrthoView::setView(vector2<double> center, double zoom) {
    // Any explicit move or zoom ends the fitted state, so a later resize keeps what the user
    // chose. Values that are not finite are ignored one by one: a bad centre still lets a good
    // zoom through.
    fitted_ = false;
    if (std::isfinite(center.x) && std::isfinite(center.y)) {
        center_ = center;
    }
    if (std::isfinite(zoom)) {
        zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    }
    update();
}

void OrthoView::fitView() {
    const int shown = shownLayer();
    if (shown == LayerNone) {
        return;
    }
    const WorldRect b = shown == LayerOrthomosaic ? mosaic_->bounds() : elevation_->bounds();
    const double w = b.maxX - b.minX, h = b.maxY - b.minY;
    double z = zoom_;
    // A zero-sized extent would give an infinite zoom.
    if (w > 0 && h > 0 && width() > 0 && height() > 0) {
        // The smaller ratio makes the whole extent visible. An extent of 200 x 100 units in a
        // widget of 800 x 600 pixels gives min(4, 6) = 4 pixels per unit, which setView() then
        // clamps to the zoom limits.
        z = std::min(width() / w, height() / h);
    }
    setView({(b.minX + b.maxX) / 2, (b.minY + b.maxY) / 2}, z);
    // Has to come after setView(), which clears the flag.
    fitted_ = true;
}

void OrthoView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A view is laid out after its layer is set: a fitted one is fitted to its real size.
    if (fitted_) {
        fitView();
    }
}

// World y grows upwards and widget y downwards, hence the minus sign. In an 800 x 600 widget with
// centre (100, 50) and zoom 2, the point (110, 60) lands at (420, 280); widgetToWorld() turns that
// back into (110, 60), and the two have to stay exact inverses.
QPointF OrthoView::worldToWidget(vector2<double> p) const {
    return {width() / 2.0 + (p.x - center_.x) * zoom_, height() / 2.0 - (p.y - center_.y) * zoom_};
}

vector2<double> OrthoView::widgetToWorld(QPointF p) const {
    return {center_.x + (p.x() - width() / 2.0) / zoom_,
            center_.y - (p.y() - height() / 2.0) / zoom_};
}

// The widget's top left corner has the largest world y, so the corners are sorted to give a
// rectangle with its minimum first.
WorldRect OrthoView::viewRect() const {
    const auto a = widgetToWorld(QPointF(0, 0));
    const auto b = widgetToWorld(QPointF(width(), height()));
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

void OrthoView::zoomAbout(QPointF fixed, double factor) {
    const auto before = widgetToWorld(fixed);
    // Clamped before the centre is computed, because the centre must match the zoom that setView()
    // will really use. At a zoom limit z equals zoom_, the centre comes out unchanged, and further
    // wheel steps do not make the picture drift.
    const double z = std::clamp(zoom_ * factor, kMinZoom, kMaxZoom);
    // Keep the world point under `fixed` in place.
    const vector2<double> c{before.x - (fixed.x() - width() / 2.0) / z,
                            before.y + (fixed.y() - height() / 2.0) / z};
    setView(c, z);
}

void OrthoView::onZoomIn() {
    zoomAbout(QPointF(width() / 2.0, height() / 2.0), kZoomStep);
}

void OrthoView::onZoomOut() {
    zoomAbout(QPointF(width() / 2.0, height() / 2.0), 1 / kZoomStep);
}

void OrthoView::onTileLoaded() {
    update();
}

// Compares in widget pixels, so the catch area is a square of the same size on screen at every
// zoom. Where markers overlap, the first in the frame's order is returned, not the nearest. Hidden
// markers cannot be hit.
std::shared_ptr<Marker> OrthoView::markerAt(QPointF widget) const {
    const auto frame = frame_.lock();
    if (!frame || !markerPosition || !showMarkers) {
        return nullptr;
    }
    for (const auto& m : frame->markers()) {
        vector2<double> at;
        if (!markerPosition(*m, at)) {
            continue;
        }
        const QPointF w = worldToWidget(at);
        if (std::abs(w.x() - widget.x()) <= kMarkerTolerance &&
            std::abs(w.y() - widget.y()) <= kMarkerTolerance) {
            return m;
        }
    }
    return nullptr;
}

// Later items cover earlier ones: layers, seamlines, patches, contours, shapes, the unfinished
// drawing, markers, then legend and scale bar. An exception in one step skips the steps after it
// for this repaint.
void OrthoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(kBackgroundRgb));
    try {
        // The hidden layer still requests its tiles, so switching shows them at once.
        const bool dem = shownLayer() == LayerElevation;
        if (mosaic_) {
            mosaic_->paint(painter, width(), height(), viewRect(), !dem);
        }
        if (elevation_) {
            elevation_->paint(painter, width(), height(), viewRect(), dem);
        }
        if (mosaic_ && showSeamlines) {
            mosaic_->paintSeamlines(painter, width(), height(), viewRect(), !dem);
        }
        drawPatches(painter);
        if (showContours) {
            drawContours(painter);
        }
        if (showShapes) {
            drawShapes(painter);
        }
        if (!drawVertices_.empty()) {
            QPolygonF line;
            for (const auto& v : drawVertices_) {
                line << worldToWidget(v);
            }
            // The drawn vertices are world points and need converting, while hoverPoint_ is
            // already in widget pixels. It closes the line at the pointer to preview the next
            // segment.
            line << hoverPoint_;
            painter.setPen(QPen(Qt::red, 2, Qt::DashLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(line);
        }
        if (showMarkers) {
            drawMarkers(painter);
        }
        if (showLegend && shownLayer() == LayerElevation) {
            drawElevationLegend(painter);
        }
        if (showScaleBar) {
            drawScaleBar(painter);
        }
    } catch (const std::exception& e) {
        printOrthoError(e);
    }
}

void OrthoView::wheelEvent(QWheelEvent* event) {
    try {
        // The exponential makes equal turns forward and back cancel out. A usual wheel notch of
        // 120 gives a factor of about 1.27, one of -120 about 0.79, and the fine steps of a
        // touchpad add up to the same total.
        zoomAbout(event->position(), std::pow(1.002, event->angleDelta().y()));
    } catch (const std::exception& e) {
        printOrthoError(e);
    }
    event->accept();
}

void OrthoView::keyPressEvent(QKeyEvent* event) {
    // While a drag is going on, the editing keys are handed to the base class, so a shape cannot
    // be deleted or lose a vertex while the mouse is still moving it.
    if (dragMode_ != DragNone) {
        QWidget::keyPressEvent(event);
        return;
    }
    try {
        if (event->matches(QKeySequence::Undo)) {
            onEditUndo();
            event->accept();
            return;
        }
        if (event->matches(QKeySequence::Redo)) {
            onEditRedo();
            event->accept();
            return;
        }
        switch (event->key()) {
            case Qt::Key_Space:
                // Space switches between navigation and the tool used last. If that was navigation
                // too, it starts the polygon tool, so the key never leaves the tool unchanged.
                setTool(tool_ != ToolNavigation       ? int(ToolNavigation)
                        : lastTool_ == ToolNavigation ? int(ToolDrawPolygon)
                                                      : lastTool_);
                break;
            case Qt::Key_Escape:
                finishDrawing();
                break;
            case Qt::Key_I:
                // The context handlers act on the stored context fields, which may date from an
                // earlier menu; they are refreshed for the pointer position before each keyboard
                // command.
                prepareContext(hoverPoint_);
                onContextInsertVertex();
                break;
            case Qt::Key_R:
                prepareContext(hoverPoint_);
                onContextDeleteVertex();
                break;
            case Qt::Key_E:
                prepareContext(hoverPoint_);
                onContextProperties();
                break;
            case Qt::Key_Delete:
                prepareContext(hoverPoint_);
                // A marker takes precedence over a vertex and a vertex over the whole shape, so
                // the smallest thing under the pointer goes first.
                if (!contextMarker_.expired()) {
                    onContextRemoveMarker();
                } else if (contextVertex_ < 0) {
                    onContextDeleteShape();
                } else {
                    onContextDeleteVertex();
                }
                break;
            default:
                QWidget::keyPressEvent(event);
                return;
        }
        event->accept();
    } catch (const std::exception& e) {
        printOrthoError(e);
    }
}

void OrthoView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (ignoreNextRelease_) {
        return;
    }
    lastPointer_ = event->position();
    pressPointer_ = event->position();
    const bool modifiers = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    if (event->button() == Qt::RightButton) {
        // A right drag pans; a right click (no movement) opens the menu on release.
        dragMode_ = DragPan;
        rightPress_ = true;
        movedSincePress_ = false;
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        dragMode_ = DragPan;
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // With a drawing tool and no modifier, dragMode_ is left alone here; the vertex is added by
    // the release, which reaches drawingClick() only when no drag is active.
    if (tool_ != ToolNavigation) {
        // Shift or Ctrl pans with every tool; without them the drawing goes on at the release.
        if (modifiers) {
            dragMode_ = DragPan;
        }
        update();
        return;
    }
    try {
        dragMode_ = DragPan;
        // Vertices of the selected shape are tested before shapes, so that a handle can be grabbed
        // even where another shape lies under it.
        hoverVertex_ = vertexAt(selectedShape(), event->position());
        if (hoverVertex_ >= 0) {
            dragMode_ = DragVertex;
        } else {
            const auto shape = shapeAt(event->position());
            // A press on a shape selects it (Ctrl toggles it, Shift selects it alone); the drag
            // then pans all the same.
            if (shape || !selectedShapes().empty()) {
                selectShape(shape, event->modifiers() & Qt::ControlModifier);
            }
        }
        update();
    } catch (const std::exception& e) {
        printOrthoError(e);
    }
}

void OrthoView::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    hoverPoint_ = event->position();
    try {
        // Panning keeps the same world point under the pointer, so the coordinate text would not
        // change.
        if (dragMode_ != DragPan) {
            Q_EMIT coordinatesChanged(coordinatesText(widgetToWorld(event->position())));
        }
        if (dragMode_ == DragPan) {
            if (event->position() != pressPointer_) {
                movedSincePress_ = true;
            }
            const QPointF d = event->position() - lastPointer_;
            lastPointer_ = event->position();
            // The centre moves against the drag, and y has the opposite sign because the axes
            // differ. At zoom 2, dragging 10 pixels right and 10 down moves the centre by -5 in x
            // and +5 in y.
            setView({center_.x - d.x() / zoom_, center_.y + d.y() / zoom_}, zoom_);
            return;
        }
        if (dragMode_ == DragVertex) {
            const auto shapes = frameShapes();
            const auto shape = selectedShape();
            // The index was found at the press and the shape may have changed since, so it is
            // checked again on each move.
            if (shapes && shape && hoverVertex_ >= 0 &&
                std::size_t(hoverVertex_) < shape->vertexList.size()) {
                const auto p = widgetToWorld(event->position());
                const auto q = fromView(p, shapes->crs());
                // Works on a copy of the list and replaces x and y only, so the vertex keeps its
                // other values, and the shape gets the result through setVertices(). The point is
                // converted because shapes may use another coordinate system than the view.
                auto vertices = shape->vertexList;
                vertices[std::size_t(hoverVertex_)].x = q.x;
                vertices[std::size_t(hoverVertex_)].y = q.y;
                shape->setVertices(vertices);
                shapesEdited(*shapes);
            }
            return;
        }
        if (!drawVertices_.empty()) {
            update();
        }
    } catch (const std::exception& e) {
        printOrthoError(e);
    }
}

void OrthoView::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (ignoreNextRelease_) {
        ignoreNextRelease_ = false;
        return;
    }
    // Has to precede the general drag test: a right press also sets DragPan, and that branch would
    // end the drag without opening the menu.
    if (event->button() == Qt::RightButton && rightPress_) {
        rightPress_ = false;
        dragMode_ = DragNone;
        if (!movedSincePress_) {
            showContextMenu(event->position().toPoint(), event->globalPosition().toPoint());
        }
        return;
    }
    // Ends a pan or vertex drag before the drawing code, so panning with Shift or Ctrl during a
    // drawing adds no vertex.
    if (dragMode_ == DragPan || dragMode_ == DragVertex) {
        dragMode_ = DragNone;
        return;
    }
    if (event->button() != Qt::LeftButton || tool_ == ToolNavigation) {
        return;
    }
    try {
        drawingClick(widgetToWorld(event->position()), event->position());
    } catch (const std::exception& e) {
        printOrthoError(e);
    }
}

void OrthoView::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget::mouseDoubleClickEvent(event);
    ignoreNextRelease_ = true;
    if (event->button() != Qt::LeftButton || tool_ == ToolRuler) {
        return;
    }
    try {
        finishDrawing();
    } catch (const std::exception& e) {
        printOrthoError(e);
    }
}

void OrthoView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    if (event->reason() == QContextMenuEvent::Mouse && rightPress_) {
        return;  // the release decides: a click opens the menu, a drag has panned
    }
    showContextMenu(event->pos(), event->globalPos());
}

void OrthoView::showContextMenu(QPoint widget, QPoint global) {
    try {
        if (!drawVertices_.empty()) {
            // The right button ends a drawing instead of opening the menu.
            finishDrawing();
            return;
        }
        prepareContext(QPointF(widget));
    } catch (const std::exception& e) {
        printOrthoError(e);
        return;
    }
    // The menu is rebuilt at each opening because its entries depend on what prepareContext()
    // found and on which optional hooks are set; an entry whose hook is empty is not added at all.
    contextMenu_->clear();
    QAction* create =
        contextMenu_->addAction(tr("Create Marker"), this, &OrthoView::onContextCreateMarker);
    create->setEnabled(contextHasAltitude_);
    if (!contextMarker_.expired()) {
        contextMenu_->addAction(tr("Remove Marker"), this, &OrthoView::onContextRemoveMarker);
        contextMenu_->addAction(tr("Rename..."), this, &OrthoView::onContextRenameMarker);
        if (filterPhotosByMarkers) {
            contextMenu_->addAction(tr("Filter Photos by Marker"), this,
                                    &OrthoView::onContextFilterMarker);
        }
    }
    if (filterPhotosByPoint) {
        contextMenu_
            ->addAction(tr("Filter Photos by Point"), this, &OrthoView::onContextFilterPoint)
            ->setEnabled(contextHasAltitude_);
    }
    const auto selected = selectedShapes();
    if (!selected.empty()) {
        contextMenu_->addSeparator();
        const auto shape = contextShape_.lock();
        QAction* insert =
            contextMenu_->addAction(tr("Insert Vertex"), this, &OrthoView::onContextInsertVertex);
        insert->setEnabled(shape && shape->type != Shape::Point);
        QAction* remove =
            contextMenu_->addAction(tr("Delete Vertex"), this, &OrthoView::onContextDeleteVertex);
        const std::size_t n = shape ? shape->vertexList.size() : 0;
        // Keeps the shape valid: a polyline needs two vertices and a polygon three. A polygon of
        // four may lose one, and with three the entry is greyed out.
        remove->setEnabled(shape && contextVertex_ >= 0 &&
                           ((shape->type == Shape::Polyline && n > 2) ||
                            (shape->type == Shape::Polygon && n > 3)));
        contextMenu_->addAction(tr("Delete Shape"), this, &OrthoView::onContextDeleteShape);
        contextMenu_->addSeparator();
        if (shownLayer() == LayerOrthomosaic && assignImages) {
            contextMenu_->addAction(tr("Assign Images..."), this, &OrthoView::onContextAssignImage)
                ->setEnabled(selected.size() == 1 && shape && shape->type == Shape::Polygon);
        }
        QMenu* boundary = contextMenu_->addMenu(
            QCoreApplication::translate("ShapesActions", "Set Boundary Type"));
        if (shape && shape->type == Shape::Polygon) {
            const struct {
                const char* text;
                int type;
                void (OrthoView::*slot)();
            } kinds[] = {
                {"None", Shape::NoBoundary, &OrthoView::onContextSetBoundaryNone},
                {"Outer Boundary", Shape::OuterBoundary, &OrthoView::onContextSetBoundaryOuter},
                {"Inner Boundary", Shape::InnerBoundary, &OrthoView::onContextSetBoundaryInner}};
            for (const auto& k : kinds) {
                QAction* a = boundary->addAction(tr(k.text), this, k.slot);
                a->setCheckable(true);
                a->setChecked(shape->boundary == k.type);
            }
        } else {
            boundary->setEnabled(false);
        }
        if (measureShape) {
            contextMenu_->addAction(tr("Measure..."), this, &OrthoView::onContextMeasure)
                ->setEnabled(selected.size() == 1);
        }
        if (shapeProperties) {
            contextMenu_->addAction(tr("Properties..."), this, &OrthoView::onContextProperties);
        }
    }
    // Offered for a selection or for any frame that has shapes, but enabled only with an elevation
    // layer to take the altitudes from.
    if (!selected.empty() || (frameShapes() && !frameShapes()->shapes().empty())) {
        contextMenu_->addAction(tr("Update Altitudes"), this, &OrthoView::onContextUpdateAltitude)
            ->setEnabled(elevation_ != nullptr);
    }
    contextMenu_->addSeparator();
    contextMenu_->addAction(tr("Reset View"), this, &OrthoView::onResetView);
    // popup() returns at once and the handlers run later, which is why they read the context from
    // members. Marker and shape are held weakly there, so one deleted meanwhile is found expired.
    contextMenu_->popup(global);
}

void OrthoView::onContextRemoveMarker() {
    const auto marker = contextMarker_.lock();
    if (!marker) {
        return;
    }
    const auto base = marker->base();
    const auto chunk = base ? base->chunk() : nullptr;
    if (!chunk) {
        return;
    }
    // The whole marker goes, with its projections on every photo of every frame.
    if (!askQuestion ||
        !askQuestion(tr("Remove marker %1?").arg(QString::fromStdString(base->label())))) {
        return;
    }
    contextMarker_.reset();
    // The record is made by the removal itself, so the stack holds the marker as it was at that
    // moment.
    undo_.push_back(removeMarker(*chunk, base));
    redo_.clear();  // a new edit ends the redo history
    update();
}

// Collects the projections of every frame before the chunk forgets the marker, since they are
// looked up through its key. They are stored by frame key, then by camera and plane, so undo can
// put each one back in its place. The record shares ownership of the base marker, whose properties
// are copied back later.
OrthoView::RemovedMarker OrthoView::removeMarker(Chunk& chunk,
                                                 const std::shared_ptr<MarkerBase>& base) {
    RemovedMarker removed;
    removed.base = base;
    for (const auto& f : chunk.frames()) {
        const auto m = f ? f->markerByKey(base->key) : nullptr;
        if (!m) {
            continue;
        }
        auto& list = removed.projections[f->key];
        for (const auto& [camera, plane] : m->projectionMap()) {
            const MarkerProjection p = m->projectionByKey(camera, plane);
            list.push_back({{camera, plane}, {p.coord, p.pinned}});
        }
    }
    chunk.removeMarker(base->key);
    return removed;
}

void OrthoView::onEditRedo() {
    if (redo_.empty()) {
        return;
    }
    const auto frame = frame_.lock();
    const auto chunk = frame ? frame->chunk() : nullptr;
    if (!chunk) {
        return;
    }
    // Only the key is stored, as the removal builds a fresh undo record. The entry is taken off
    // the stack after the chunk is known, so a redo without a chunk loses nothing. Unlike a new
    // removal, this leaves the rest of redo_ in place for further steps.
    const std::uint32_t key = redo_.back();
    redo_.pop_back();
    // The restored marker may have been edited since; the removal records it as it is now.
    const auto base = chunk->markerByKey(key);
    if (!base) {
        return;  // already gone: nothing to remove again
    }
    undo_.push_back(removeMarker(*chunk, base));
    update();
}

void OrthoView::onEditUndo() {
    if (undo_.empty()) {
        return;
    }
    const auto frame = frame_.lock();
    const auto chunk = frame ? frame->chunk() : nullptr;
    if (!chunk) {
        return;
    }
    RemovedMarker removed = std::move(undo_.back());
    undo_.pop_back();
    // The marker is recreated under its old key, which the stored projections and the redo entry
    // depend on. If the key is taken, the record has already left the stack and the step is
    // dropped.
    const auto base = chunk->addMarkerWithKey(removed.base->key);
    if (!base) {
        logErr() << "Error: the marker's key is taken; it cannot be restored" << std::endl;
        return;
    }
    base->copyFrom(*removed.base);
    // Runs after the marker was added, because each frame is asked for its own marker by that key.
    // Frames without a record, or added since the removal, are skipped.
    for (const auto& f : chunk->frames()) {
        const auto it = f ? removed.projections.find(f->key) : removed.projections.end();
        const auto m = f ? f->markerByKey(base->key) : nullptr;
        if (it == removed.projections.end() || !m) {
            continue;
        }
        for (const auto& [key, value] : it->second) {
            MarkerProjection p;
            p.coord = value.first;
            p.pinned = value.second;
            m->setProjectionByKey(key.first, p, key.second);
        }
    }
    // Removing marker 7 leaves undo_ with 7 and redo_ empty; undo moves 7 to redo_, and redo moves
    // it back.
    redo_.push_back(base->key);
    update();
}

}  // namespace orb
