#include "gui/photo_view/photo_view.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "foundation/log.h"
#include "image/core/image.h"

namespace orb {

namespace {

void printPhotoError(const std::exception& e) {
    logErr() << "Error: " << e.what() << std::endl;
}

QImage toQImage(const typed_image<unsigned char>& image) {
    if (image.width == 0 || image.height == 0 || image.channels != 3) {
        return {};
    }
    QImage out(int(image.width), int(image.height), QImage::Format_RGB888);
    for (std::size_t y = 0; y < image.height; ++y) {
        uchar* line = out.scanLine(int(y));
        for (std::size_t x = 0; x < image.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                line[3 * x + c] = image.at(x, y, c);
            }
        }
    }
    return out;
}

}  // namespace

PhotoView::PhotoView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    contextMenu_ = new QMenu(this);
}

PhotoView::~PhotoView() = default;

int PhotoView::plane() const {
    const auto c = camera_.lock();
    return c ? c->masterPlane() : 0;
}

void PhotoView::setCamera(const std::shared_ptr<Camera>& camera) {
    camera_ = camera;
    hoverMarker_.reset();
    contextMarker_.reset();
    dragState_ = DragNone;
    image_ = QImage();
    imageWidth_ = imageHeight_ = 0;
    if (!camera) {
        update();
        return;
    }
    const int p = camera->masterPlane();
    imageWidth_ = int(camera->base()->width(p));
    imageHeight_ = int(camera->base()->height(p));
    orientation_ = camera->base()->orientation();
    try {
        image_ = toQImage(camera->image(ChannelLayout(ChannelLayout::kRGB), true, true));
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
    if (image_.isNull() && imageWidth_ > 0 && imageHeight_ > 0) {
        image_ = QImage(imageWidth_, imageHeight_, QImage::Format_RGB888);
        image_.fill(Qt::gray);
    }
    if (firstCamera_) {
        firstCamera_ = false;
        onResetView();
    }
    update();
}

void PhotoView::setOrientation(int code) {
    orientation_ = code;
    update();
}

QPointF PhotoView::widgetToImage(QPointF p) const {
    if (imageWidth_ <= 0 || imageHeight_ <= 0 || zoom_ <= 0) {
        return {0, 0};
    }
    const float cx = float(centerX_), cy = float(centerY_);
    const float x = float(p.x()), y = float(p.y());
    float e = 0, f = 0;
    switch (orientation_) {
        case 6:
            e = std::trunc(y - cy), f = std::trunc(cx - x);
            break;
        case 8:
            e = std::trunc(cy - y), f = std::trunc(x - cx);
            break;
        case 3:
            e = std::trunc(cx - x), f = std::trunc(cy - y);
            break;
        default:
            e = std::trunc(x - cx), f = std::trunc(y - cy);
            break;
    }
    return {imageWidth_ * (1 - offsetX_) * 0.5f + e / zoom_,
            imageHeight_ * (1 - offsetY_) * 0.5f + f / zoom_};
}

QPointF PhotoView::imageToWidget(QPointF p) const {
    if (imageWidth_ <= 0 || imageHeight_ <= 0) {
        return {0, 0};
    }
    const float cx = float(centerX_), cy = float(centerY_);
    const float e = (float(p.x()) - imageWidth_ * (1 - offsetX_) * 0.5f) * zoom_;
    const float f = (float(p.y()) - imageHeight_ * (1 - offsetY_) * 0.5f) * zoom_;
    switch (orientation_) {
        case 3:
            return {cx - e + 0.5f, cy - f + 0.5f};
        case 6:
            return {cx - f + 0.5f, cy + e + 0.5f};
        case 8:
            return {cx + f + 0.5f, cy - e + 0.5f};
        default:
            return {cx + e + 0.5f, cy + f + 0.5f};
    }
}

void PhotoView::centerOn(double x, double y) {
    if (imageWidth_ <= 0 || imageHeight_ <= 0) {
        return;
    }
    offsetX_ = float(std::clamp(1 - 2 * x / imageWidth_, -1.0, 1.0));
    offsetY_ = float(std::clamp(1 - 2 * y / imageHeight_, -1.0, 1.0));
    update();
}

void PhotoView::zoomAbout(QPointF fixed, float factor) {
    if (imageWidth_ <= 0 || imageHeight_ <= 0 || !std::isfinite(factor) || factor <= 0) {
        return;
    }
    const QPointF p = widgetToImage(fixed);
    const float next = std::clamp(zoom_ * factor, kMinZoom, kMaxZoom);
    const float r = zoom_ / next - 1;
    offsetX_ =
        std::clamp((2 * float(p.x()) / imageWidth_ + offsetX_ - 1) * r + offsetX_, -1.f, 1.f);
    offsetY_ =
        std::clamp((2 * float(p.y()) / imageHeight_ + offsetY_ - 1) * r + offsetY_, -1.f, 1.f);
    zoom_ = next;
    repaint();
}

void PhotoView::onZoomIn() {
    zoomAbout(QPointF(centerX_, centerY_), kZoomStep);
}

void PhotoView::onZoomOut() {
    zoomAbout(QPointF(centerX_, centerY_), 1 / kZoomStep);
}

void PhotoView::onResetView() {
    float w = float(std::max(imageWidth_, 1)), h = float(std::max(imageHeight_, 1));
    if (orientation_ > 4) {
        std::swap(w, h);
    }
    zoom_ = std::clamp(std::min(width() / w, height() / h), kMinZoom, kMaxZoom);
    offsetX_ = offsetY_ = 0;
    update();
}

void PhotoView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    centerX_ = width() / 2;
    centerY_ = height() / 2;
}

QPointF PhotoView::clampToImage(QPointF p) const {
    return {std::clamp(p.x(), 0.0, double(imageWidth_)),
            std::clamp(p.y(), 0.0, double(imageHeight_))};
}

std::vector<PhotoView::VisibleMarker> PhotoView::visibleMarkers() const {
    std::vector<VisibleMarker> out;
    const auto c = camera_.lock();
    const auto frame = c ? c->frame() : nullptr;
    if (!frame) {
        return out;
    }
    const int p = plane();
    for (const auto& m : frame->markers()) {
        if (m->hasProjection(*c, p)) {
            const MarkerProjection pr = m->projection(*c, p);
            out.push_back({m, pr.coord.x, pr.coord.y});
        }
    }
    return out;
}

std::shared_ptr<Marker> PhotoView::markerAt(QPoint widget) const {
    for (const auto& v : visibleMarkers()) {
        const QPointF w = imageToWidget(QPointF(v.x, v.y));
        if (std::abs(int(w.x()) - widget.x()) <= kMarkerTolerance &&
            std::abs(int(w.y()) - widget.y()) <= kMarkerTolerance) {
            return v.marker;
        }
    }
    return nullptr;
}

void PhotoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(64, 64, 64));
    if (image_.isNull() || imageWidth_ <= 0 || imageHeight_ <= 0) {
        return;
    }
    try {
        // The photo through the view transform: photo (0, 0) and the unit axes to the widget.
        const QPointF o = imageToWidget(QPointF(0, 0)) - QPointF(0.5, 0.5);
        const QPointF ex = imageToWidget(QPointF(1, 0)) - QPointF(0.5, 0.5) - o;
        const QPointF ey = imageToWidget(QPointF(0, 1)) - QPointF(0.5, 0.5) - o;
        painter.setTransform(QTransform(ex.x(), ex.y(), ey.x(), ey.y(), o.x(), o.y()));
        painter.drawImage(QRectF(0, 0, imageWidth_, imageHeight_), image_,
                          QRectF(0, 0, image_.width(), image_.height()));
        painter.resetTransform();
        if (!showMarkers) {
            return;
        }
        const auto hover = hoverMarker_.lock();
        for (const auto& v : visibleMarkers()) {
            QPointF at = imageToWidget(QPointF(v.x, v.y));
            if (dragState_ == DragMarker && v.marker == hover) {
                at = imageToWidget(QPointF(markerDragX_, markerDragY_));
            }
            painter.setPen(QPen(v.marker == hover ? Qt::yellow : Qt::green, 2));
            painter.drawLine(at - QPointF(6, 0), at + QPointF(6, 0));
            painter.drawLine(at - QPointF(0, 6), at + QPointF(0, 6));
        }
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
}

void PhotoView::wheelEvent(QWheelEvent* event) {
    try {
        const double k = std::pow(double(1.002f), event->angleDelta().y());
        zoomAbout(event->position(), float(k));
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
    event->accept();
}

void PhotoView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || imageWidth_ <= 0 || imageHeight_ <= 0) {
        return;
    }
    try {
        const QPointF p = widgetToImage(event->position());
        pressX_ = float(p.x());
        pressY_ = float(p.y());
        const QPointF q = clampToImage(p);
        if (event->modifiers() & Qt::ShiftModifier) {
            dragState_ = DragPan;
            return;
        }
        dragState_ = DragNone;
        if (showMarkers && tool_ == ToolMove && !hoverMarker_.expired()) {
            dragState_ = DragMarker;
            markerDragX_ = float(q.x());
            markerDragY_ = float(q.y());
            return;
        }
        dragState_ = DragPan;
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
}

void PhotoView::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    if (imageWidth_ <= 0 || imageHeight_ <= 0) {
        return;
    }
    try {
        const QPointF p = widgetToImage(event->position());
        if (dragState_ == DragPan) {
            offsetX_ =
                std::clamp(1 - ((1 - offsetX_) * imageWidth_ * 0.5f + pressX_ - float(p.x())) * 2 /
                                   imageWidth_,
                           -1.f, 1.f);
            offsetY_ =
                std::clamp(1 - ((1 - offsetY_) * imageHeight_ * 0.5f + pressY_ - float(p.y())) * 2 /
                                   imageHeight_,
                           -1.f, 1.f);
            repaint();
            return;
        }
        if (showMarkers && tool_ == ToolMove) {
            if (dragState_ == DragNone) {
                const auto m = markerAt(event->position().toPoint());
                if (m != hoverMarker_.lock()) {
                    hoverMarker_ = m;
                    update();
                }
            } else if (dragState_ == DragMarker) {
                markerDragX_ = float(p.x());
                markerDragY_ = float(p.y());
                update();
            }
        }
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
}

void PhotoView::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    try {
        if (dragState_ == DragMarker && showMarkers) {
            const auto c = camera_.lock();
            const auto m = hoverMarker_.lock();
            const auto frame = c ? c->frame() : nullptr;
            if (c && m && frame) {
                const auto markers = frame->markers();
                if (std::find(markers.begin(), markers.end(), m) != markers.end()) {
                    // Clamped where it is dropped: a projection outside the photo would be
                    // handed to alignment as a measured pixel.
                    const QPointF q = clampToImage(QPointF(markerDragX_, markerDragY_));
                    MarkerProjection pr;
                    pr.coord = {float(q.x()), float(q.y())};
                    pr.pinned = true;
                    m->setProjection(*c, pr, plane());
                }
            }
            dragState_ = DragNone;
            update();
            return;
        }
        if (dragState_ != DragMarker) {
            dragState_ = DragNone;
        }
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
}

void PhotoView::contextMenuEvent(QContextMenuEvent* event) {
    const auto c = camera_.lock();
    if (!c || imageWidth_ <= 0 || imageHeight_ <= 0) {
        return;
    }
    contextPoint_ = widgetToImage(QPointF(event->pos()));
    const auto m = markerAt(event->pos());
    contextMarker_ = m;
    contextMenu_->clear();
    if (m) {
        QAction* remove =
            contextMenu_->addAction(QCoreApplication::translate("PhotoView", "Remove Marker"));
        connect(remove, &QAction::triggered, this, &PhotoView::onContextRemoveMarker);
    } else {
        QAction* create =
            contextMenu_->addAction(QCoreApplication::translate("PhotoView", "Create Marker"));
        const bool inside = contextPoint_.x() >= 0 && contextPoint_.x() <= imageWidth_ &&
                            contextPoint_.y() >= 0 && contextPoint_.y() <= imageHeight_;
        create->setEnabled(inside);
        connect(create, &QAction::triggered, this, &PhotoView::onContextCreateMarker);
    }
    contextMenu_->popup(event->globalPos());
}

void PhotoView::onContextCreateMarker() {
    try {
        const auto c = camera_.lock();
        const auto frame = c ? c->frame() : nullptr;
        if (!frame) {
            return;
        }
        const auto marker = frame->addMarker();
        MarkerProjection pr;
        pr.coord = {float(contextPoint_.x()), float(contextPoint_.y())};
        pr.pinned = true;
        marker->setProjection(*c, pr, plane());
        update();
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
}

void PhotoView::onContextRemoveMarker() {
    const auto c = camera_.lock();
    const auto m = contextMarker_.lock();
    if (c && m) {
        m->removeProjectionByKey(c->key, plane());
        update();
    }
}

}  // namespace orb
