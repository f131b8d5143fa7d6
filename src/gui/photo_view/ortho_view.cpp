#include "gui/photo_view/ortho_view.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "foundation/log.h"
#include "gui/photo_view/ortho_layer_mosaic.h"
#include "ortho/orthomosaic.h"

namespace orb {

namespace {

void printOrthoError(const std::exception& e) {
    logErr() << "Error: " << e.what() << std::endl;
}

}  // namespace

OrthoView::OrthoView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    contextMenu_ = new QMenu(this);
    askQuestion = [](const QString&) { return false; };
    markerPosition = [](const Marker& m, vector2<double>& at) {
        const auto r = m.base()->reference();
        if (!r.hasLocation || !r.enabled) {
            return false;
        }
        at = {r.location.x, r.location.y};
        return true;
    };
}

OrthoView::~OrthoView() = default;

bool OrthoView::setOrthomosaic(const std::shared_ptr<Orthomosaic>& mosaic) {
    mosaic_.reset();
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
    connect(layer.get(), &OrthoLayerMosaic::loaded, this, &OrthoView::onTileLoaded,
            Qt::QueuedConnection);
    mosaic_ = std::move(layer);
    fitView();
    return true;
}

void OrthoView::setFrame(const std::shared_ptr<Frame>& frame) {
    frame_ = frame;
    contextMarker_.reset();
    undo_.clear();
    update();
}

int OrthoView::shownLayer() const {
    return mosaic_ ? LayerOrthomosaic : LayerNone;
}

void OrthoView::setView(vector2<double> center, double zoom) {
    if (std::isfinite(center.x) && std::isfinite(center.y)) {
        center_ = center;
    }
    if (std::isfinite(zoom)) {
        zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    }
    update();
}

void OrthoView::fitView() {
    if (!mosaic_) {
        return;
    }
    const WorldRect b = mosaic_->bounds();
    const double w = b.maxX - b.minX, h = b.maxY - b.minY;
    double z = zoom_;
    // A zero-sized extent would give an infinite zoom.
    if (w > 0 && h > 0 && width() > 0 && height() > 0) {
        z = std::min(width() / w, height() / h);
    }
    setView({(b.minX + b.maxX) / 2, (b.minY + b.maxY) / 2}, z);
}

QPointF OrthoView::worldToWidget(vector2<double> p) const {
    return {width() / 2.0 + (p.x - center_.x) * zoom_, height() / 2.0 - (p.y - center_.y) * zoom_};
}

vector2<double> OrthoView::widgetToWorld(QPointF p) const {
    return {center_.x + (p.x() - width() / 2.0) / zoom_,
            center_.y - (p.y() - height() / 2.0) / zoom_};
}

WorldRect OrthoView::viewRect() const {
    const auto a = widgetToWorld(QPointF(0, 0));
    const auto b = widgetToWorld(QPointF(width(), height()));
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

void OrthoView::zoomAbout(QPointF fixed, double factor) {
    const auto before = widgetToWorld(fixed);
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

std::shared_ptr<Marker> OrthoView::markerAt(QPointF widget) const {
    const auto frame = frame_.lock();
    if (!frame || !markerPosition) {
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

void OrthoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(64, 64, 64));
    try {
        if (mosaic_) {
            mosaic_->paint(painter, width(), height(), viewRect(), true);
        }
        const auto frame = frame_.lock();
        if (!frame || !markerPosition) {
            return;
        }
        for (const auto& m : frame->markers()) {
            vector2<double> at;
            if (!markerPosition(*m, at)) {
                continue;
            }
            const QPointF w = worldToWidget(at);
            painter.setPen(QPen(m->base()->selected() ? Qt::red : Qt::green, 2));
            painter.drawLine(w - QPointF(6, 0), w + QPointF(6, 0));
            painter.drawLine(w - QPointF(0, 6), w + QPointF(0, 6));
        }
    } catch (const std::exception& e) {
        printOrthoError(e);
    }
}

void OrthoView::wheelEvent(QWheelEvent* event) {
    try {
        zoomAbout(event->position(), std::pow(1.002, event->angleDelta().y()));
    } catch (const std::exception& e) {
        printOrthoError(e);
    }
    event->accept();
}

void OrthoView::keyPressEvent(QKeyEvent* event) {
    try {
        if (event->key() == Qt::Key_Delete) {
            contextMarker_ = markerAt(hoverPoint_);
            if (!contextMarker_.expired()) {
                onContextRemoveMarker();
            }
            event->accept();
            return;
        }
        if (event->matches(QKeySequence::Undo)) {
            onEditUndo();
            event->accept();
            return;
        }
    } catch (const std::exception& e) {
        printOrthoError(e);
    }
    QWidget::keyPressEvent(event);
}

void OrthoView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        dragMode_ = DragPan;
        lastPointer_ = event->position();
    }
}

void OrthoView::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    hoverPoint_ = event->position();
    if (dragMode_ == DragPan) {
        const QPointF d = event->position() - lastPointer_;
        lastPointer_ = event->position();
        setView({center_.x - d.x() / zoom_, center_.y + d.y() / zoom_}, zoom_);
    }
}

void OrthoView::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) {
        dragMode_ = DragNone;
    }
}

void OrthoView::contextMenuEvent(QContextMenuEvent* event) {
    contextMarker_ = markerAt(event->pos());
    contextMenu_->clear();
    if (!contextMarker_.expired()) {
        contextMenu_->addAction(tr("Remove Marker"), this, &OrthoView::onContextRemoveMarker);
    }
    contextMenu_->addAction(tr("Reset View"), this, &OrthoView::onResetView);
    contextMenu_->popup(event->globalPos());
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
    RemovedMarker removed;
    removed.base = base;
    for (const auto& f : chunk->frames()) {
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
    chunk->removeMarker(base->key);
    contextMarker_.reset();
    undo_.push_back(std::move(removed));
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
    const auto base = chunk->addMarkerWithKey(removed.base->key);
    if (!base) {
        logErr() << "Error: the marker's key is taken; it cannot be restored" << std::endl;
        return;
    }
    base->copyFrom(*removed.base);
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
    update();
}

}  // namespace orb
