// The ortho view's vector overlays and their editing: shapes (drawing tools, picking,
// selection, vertex and boundary commands), contour lines and markers, each converted between
// its own coordinate system and the view's.

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <set>

#include "dem/contours.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/region.h"
#include "foundation/log.h"
#include "foundation/matrix.h"
#include "foundation/polyline_distance.h"
#include "gui/models/qimage_conversion.h"
#include "gui/models/unit_names.h"
#include "gui/photo_view/ortho_view.h"
#include "image/processing/rotate_reduce.h"
#include "numeric/polyline_simplify.h"
#include "ortho/orthomosaic.h"

namespace orb {

namespace {

// Catch blocks inside the loops over shapes, vertices, contour segments and markers call this, so
// one item that fails to convert is logged and the rest of the loop still runs.
void printShapeError(const std::exception& e) {
    logErr() << "Error: " << e.what() << std::endl;
}

// Points move between two systems only when both are real and not the same one.
bool sameSystem(const CoordinateSystem& a, const CoordinateSystem& b) {
    // An invalid system counts as the same as any other, so the convert helpers pass the
    // coordinates through unchanged.
    if (!a.isValid() || !b.isValid()) {
        return true;
    }
    // Two systems that both lack an authority are not treated as equal, even if they are otherwise
    // alike; points between them go through the full transform.
    return a.kind == b.kind && !a.authority().empty() && a.authority() == b.authority();
}

vector2<double> convert2d(vector2<double> p, const CoordinateSystem& from,
                          const CoordinateSystem& to) {
    return sameSystem(from, to) ? p : CoordinateSystem::transform2d(p, from, to);
}

vector3<double> convert3d(vector3<double> p, const CoordinateSystem& from,
                          const CoordinateSystem& to) {
    return sameSystem(from, to) ? p : CoordinateSystem::transform(p, from, to);
}

// Any type other than Point and Polyline falls into the last case and needs 3 vertices.
std::size_t minimumVertices(int type) {
    return type == Shape::Point ? 1 : type == Shape::Polyline ? 2 : 3;
}

}  // namespace

// The view holds its frame weakly, so the result is null both when the frame is gone and when it
// has no shapes yet. Callers must test it before use.
std::shared_ptr<Shapes> OrthoView::frameShapes() const {
    const auto frame = frame_.lock();
    return frame ? frame->shapes() : nullptr;
}

vector2<double> OrthoView::fromView(vector2<double> p, const CoordinateSystem& to) const {
    return convert2d(p, crs_, to);
}

// Returns one view point per stored vertex, in the same order, so an index into the result is also
// an index into vertexList; vertexAt depends on this. Heights are dropped.
std::vector<vector2<double>> OrthoView::viewVertices(const Shape& shape,
                                                     const Shapes& shapes) const {
    std::vector<vector2<double>> out;
    const CoordinateSystem from = shapes.crs();
    out.reserve(shape.vertexList.size());
    for (const auto& v : shape.vertexList) {
        out.push_back(convert2d({v.x, v.y}, from, crs_));
    }
    return out;
}

QString OrthoView::formatDms(double angle) {
    const double a = std::abs(angle);
    const double d = std::trunc(a);
    const double m = 60 * (a - d);
    const double minutes = std::trunc(m);
    const double sec = 60 * (m - minutes);
    const double seconds = std::trunc(sec);
    const double hundredths = std::trunc((sec - seconds) * 100);
    return QString::fromUtf8("%1\u00b0%2'%3.%4\"")
        .arg(qlonglong(d))
        .arg(qlonglong(minutes), 2, 10, QChar('0'))
        .arg(qlonglong(seconds), 2, 10, QChar('0'))
        .arg(qlonglong(hundredths), 2, 10, QChar('0'));
}

QString OrthoView::formatCoordinates(vector2<double> at) const {
    const auto tr = [](const char* text) { return QCoreApplication::translate("OrthoView", text); };
    // In a geographic system y is the latitude and x the longitude, and the latitude is written
    // first. A value of exactly 0 gets S or W.
    if (crs_.isValid() && crs_.isGeographic()) {
        return formatDms(at.y) + " " + (at.y > 0 ? tr("N") : tr("S")) + "  " + formatDms(at.x) +
               (at.x > 0 ? tr("E") : tr("W"));
    }
    return QString::number(at.x, 'f', 6) + " " + tr("X") + "  " + QString::number(at.y, 'f', 6) +
           " " + tr("Y");
}

// Starts from a bar of 100 pixels and, above 100 metres, rounds the length down to a multiple of
// the step and shortens the bar to match. With 0.046875 pixels per metre the length is 2133.3, n
// is 2133, the step is 50, so metres becomes 2100 and pixels int(98.4375) = 98.
void OrthoView::scaleBar(double pixelsPerMetre, double& metres, int& pixels) {
    metres = 100 / pixelsPerMetre;
    pixels = 100;
    // Written as a negation so that NaN leaves here too. Up to 100 metres the bar keeps its 100
    // pixels and its unrounded length.
    if (!(metres > 100) || !std::isfinite(metres)) {
        return;
    }
    // The cap keeps the value within the range of unsigned long long; converting a larger double
    // would be undefined.
    auto n = static_cast<unsigned long long>(std::min(metres, 1e18));
    const unsigned long long step = n > 100000  ? 5000
                                    : n > 10000 ? 500
                                    : n > 1000  ? 50
                                    : n > 100   ? 5
                                                : 1;
    n -= n % step;
    metres = double(n);
    pixels = int(metres * pixelsPerMetre);
}

QString OrthoView::formatLength(double metres) {
    return formatLengthText('g', 3, kAutomaticPower, metres);
}

void OrthoView::drawScaleBar(QPainter& painter) const {
    if (shownLayer() == LayerNone) {
        return;
    }
    double perUnit = 1;
    if (crs_.isValid() && !crs_.isLocal()) {
        // Metres per unit along x at the view's centre (degrees for a geographic system).
        perUnit = crs_.metersPerUnit(center_).first;
    }
    // The negated comparison rejects NaN along with zero and negative scales, any of which would
    // spoil the division below.
    if (!(perUnit > 0) || !std::isfinite(perUnit)) {
        return;
    }
    double metres = 0;
    int c = 0;
    // zoom_ is in pixels per unit of the view's system, so dividing it by metres per unit gives
    // the pixels per metre that scaleBar expects.
    scaleBar(zoom_ / perUnit, metres, c);
    // The bar is at most 100 pixels long, so the first test matters only in a very narrow view.
    // The length can reach 0 pixels when the 1e18 cap in scaleBar cuts an enormous distance down.
    if (c > width() - 1 || c <= 0) {
        return;
    }
    const int fh = std::max(painter.fontMetrics().height(), 0);
    // Right of the elevation legend while the model is shown.
    const bool dem = shownLayer() == LayerElevation && showLegend;
    // The legend's real label width is not known here, so a sample text stands in for it. The
    // bar's box then starts at tw + 48, one pixel past the right edge of a legend whose labels are
    // tw wide.
    const int tw = dem ? painter.fontMetrics().horizontalAdvance("00000 xx") : 0;
    // x0 equals offset + 28 in both cases. That gives the bar and the label rectangle below the
    // same centre, so x0 and offset must be changed together.
    const int x0 = dem ? tw + 52 : 28, offset = dem ? tw + 24 : 0;
    const int top = height() - fh - 37;
    painter.save();
    painter.fillRect(QRect(QPoint(x0 - 4, top), QPoint(x0 + c + 3, height() - 25)),
                     palette().brush(QPalette::Window));
    painter.setPen(Qt::black);
    painter.drawLine(x0, top + 4, x0 + c - 1, top + 4);
    painter.drawLine(x0, top + 4, x0, top + 8);
    painter.drawLine(x0 + c - 1, top + 4, x0 + c - 1, top + 8);
    painter.drawText(QRect(QPoint(offset + 32, top + 8), QPoint(offset + c + 23, top + 8 + fh - 1)),
                     Qt::AlignHCenter | Qt::AlignVCenter, formatLength(metres));
    painter.restore();
}

void OrthoView::drawElevationLegend(QPainter& painter) const {
    const auto dem = elevation_ ? elevation_->elevation() : nullptr;
    // The negated test refuses NaN limits as well as a minimum above the maximum, so a model
    // without a usable height range gets no legend.
    if (!dem || !(dem->minValue() <= dem->maxValue())) {
        return;
    }
    const float lo = dem->minValue(), hi = dem->maxValue();
    // One unit for the three labels, from the larger magnitude.
    const int power = metricPower(std::max(std::abs(double(lo)), std::abs(double(hi))));
    const auto label = [power](float v) { return formatLengthText('g', 3, power, double(v)); };
    const QString texts[3] = {label(hi), label((lo + hi) * 0.5f), label(lo)};
    const QFontMetrics metrics = painter.fontMetrics();
    const int fh = std::max(metrics.height(), 0);
    int w = 0;
    for (const QString& t : texts) {
        w = std::max(w, metrics.horizontalAdvance(t));
    }
    // The box built from this ends at height() - fh - 41, while the scale bar's box begins at
    // height() - fh - 37, which keeps the two apart for any font height.
    const int top = height() - 2 * fh - 248;
    painter.save();
    painter.fillRect(QRect(QPoint(24, top), QPoint(w + 47, top + fh + 207)),
                     palette().brush(QPalette::Window));
    // The same hue ramp the layer colours heights with (unshaded), the maximum at the top.
    const QImage ramp = qimageFromImage(makeColorRampImage(12, 200), QImage::Format_RGB32);
    const int rampTop = top + fh / 2 + 4;
    painter.drawImage(QPoint(w + 32, rampTop), ramp);
    painter.setPen(Qt::black);
    for (int i = 0; i < 3; ++i) {
        // The ramp is 200 pixels high, so steps of 100 centre the three labels on its top, middle
        // and bottom, in the order of texts: maximum, midpoint, minimum.
        const int t = rampTop - fh / 2 + 100 * i;
        painter.drawText(QRect(28, t, w, fh), Qt::AlignRight | Qt::AlignVCenter, texts[i]);
    }
    painter.restore();
}

QString OrthoView::coordinatesText(vector2<double> at) const {
    QString text = formatCoordinates(at);
    double altitude = 0;
    // altitudeAt is an optional callback. Without it, or when it reports no finite height, the
    // text holds the horizontal coordinates only.
    if (altitudeAt && altitudeAt(at, altitude) && std::isfinite(altitude)) {
        text += " " + QString::number(altitude, 'f', 3);
    }
    return text;
}

// Changing the tool completes whatever was being drawn; choosing the current tool again only
// repaints and keeps the unfinished vertices.
void OrthoView::setTool(int tool) {
    if (tool != tool_) {
        // Must run before tool_ changes, because finishDrawing reads tool_ to decide whether the
        // collected vertices become a shape or a measured length.
        finishDrawing();
        tool_ = tool;
        // finishDrawing selects the shape it made. Going to navigation keeps that selection, while
        // going to any other tool clears it again here. lastTool_ therefore never holds the
        // navigation tool.
        if (tool != ToolNavigation) {
            lastTool_ = tool;
            selectShape(nullptr, false);
        }
        if (tool == ToolDrawPoint || tool == ToolDrawPolyline || tool == ToolDrawPolygon) {
            showShapes = true;
        }
    }
    update();
}

// Turns the collected vertices into the result of the current tool and resets the drawing state.
// With too few vertices createShape returns null, so nothing is made, and the selection is cleared
// because selectShape gets null.
void OrthoView::finishDrawing() {
    if (drawVertices_.empty()) {
        return;
    }
    std::shared_ptr<Shape> made;
    if (tool_ == ToolRuler) {
        QString text = formatLengthText('f', 2, kAutomaticPower, rulerLength_);
        if (rulerLength_ > 1000) {
            text += " (" + formatLengthText('f', 2, 0, rulerLength_) + ")";
        }
        logOut() << "Measured length: " << text.toStdString() << std::endl;
    } else if (tool_ == ToolDrawPoint || tool_ == ToolDrawPolyline || tool_ == ToolDrawPolygon) {
        const int type = tool_ == ToolDrawPoint      ? Shape::Point
                         : tool_ == ToolDrawPolyline ? Shape::Polyline
                                                     : Shape::Polygon;
        made = createShape(drawVertices_, type);
    }
    drawVertices_.clear();
    rulerLength_ = 0;
    selectShape(made, false);
    update();
}

// Takes points in the view's system and stores them in that of the shapes. Returns null without a
// frame or with fewer points than the type needs, for example two points for a polygon.
std::shared_ptr<Shape> OrthoView::createShape(const std::vector<vector2<double>>& points,
                                              int type) {
    const auto frame = frame_.lock();
    if (!frame || points.size() < minimumVertices(type)) {
        return nullptr;
    }
    auto shapes = frame->shapes();
    // Every point converts before the document changes: a failure leaves it as it was.
    const CoordinateSystem target = shapes ? shapes->crs() : crs_;
    std::vector<vector3<double>> stored;
    for (const auto& p : points) {
        const auto q = convert2d(p, crs_, target);
        // A transform may give infinity or NaN for a point outside its domain. Throwing here comes
        // before both setShapes and addShape, so no empty container or partial shape is left
        // behind.
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) {
            throw std::runtime_error("a drawn point has no place in the shapes' coordinate system");
        }
        stored.push_back({q.x, q.y, 0});
    }
    // A frame's first shape creates the container in the view's own system. target was crs_ in
    // that case, so the points in stored already fit it.
    if (!shapes) {
        shapes = std::make_shared<Shapes>();
        shapes->setCrs(crs_);
        frame->setShapes(shapes);
    }
    auto shape = shapes->addShape();
    shape->type = Shape::Type(type);
    shape->setVertices(stored);
    // The stored heights of 0 are placeholders. has_z stays false until updateAltitude has found a
    // height for every vertex.
    shape->has_z = false;
    shapes->setModified(true);
    shapes->notifyModified();
    return shape;
}

// Distances are measured in widget pixels, after conversion from the shapes' system to the view's
// and then to the widget, so the picking tolerance feels the same at every zoom. Hidden shapes
// cannot be picked.
std::shared_ptr<Shape> OrthoView::shapeAt(QPointF widget) const {
    const auto shapes = showShapes ? frameShapes() : nullptr;
    if (!shapes) {
        return nullptr;
    }
    std::shared_ptr<Shape> best;
    double bestDistance = DBL_MAX;
    for (const auto& shape : shapes->shapes()) {
        try {
            std::vector<vector2<double>> line;
            for (const auto& v : viewVertices(*shape, *shapes)) {
                const QPointF w = worldToWidget(v);
                line.push_back({w.x(), w.y()});
            }
            const double d = distanceToPolylineNoIndex(line, {widget.x(), widget.y()},
                                                       shape->type == Shape::Polygon);
            // The strict comparison lets the earlier shape in the list win when two are equally
            // near.
            if (d < bestDistance) {
                bestDistance = d;
                best = shape;
            }
        } catch (const std::exception& e) {
            printShapeError(e);
        }
    }
    return bestDistance <= kShapePickDistance ? best : nullptr;
}

// With toggle, flips the given shape and leaves the others alone. Otherwise the given shape
// becomes the only selected one, and a null shape clears the whole selection, whatever toggle is.
void OrthoView::selectShape(const std::shared_ptr<Shape>& shape, bool toggle) {
    const auto shapes = frameShapes();
    if (!shapes) {
        return;
    }
    if (shape && toggle) {
        shape->setSelected(!shape->selected);
        return;
    }
    for (const auto& s : shapes->shapes()) {
        s->setSelected(s == shape);
    }
}

std::vector<std::shared_ptr<Shape>> OrthoView::selectedShapes() const {
    const auto shapes = frameShapes();
    return shapes ? shapes->shapesById(shapes->selectedShapeIds())
                  : std::vector<std::shared_ptr<Shape>>{};
}

// Null when several shapes are selected as well as when none is, so commands on a single shape
// never have to choose one of many.
std::shared_ptr<Shape> OrthoView::selectedShape() const {
    const auto selected = selectedShapes();
    return selected.size() == 1 ? selected.front() : nullptr;
}

// Returns the index into vertexList of the vertex nearest to the widget position, or -1 when the
// shape is null, shapes are hidden or no vertex is near enough.
int OrthoView::vertexAt(const std::shared_ptr<Shape>& shape, QPointF widget) const {
    const auto shapes = shape && showShapes ? frameShapes() : nullptr;
    if (!shapes) {
        return -1;
    }
    int best = -1;
    double bestSquare = DBL_MAX;
    const auto vertices = viewVertices(*shape, *shapes);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const QPointF d = worldToWidget(vertices[i]) - widget;
        const double square = d.x() * d.x() + d.y() * d.y();
        if (square < bestSquare) {
            bestSquare = square;
            best = int(i);
        }
    }
    // Both sides are squared, which avoids a square root per vertex. The initial DBL_MAX also
    // makes a shape without vertices give -1.
    return bestSquare <= kShapePickDistance * kShapePickDistance ? best : -1;
}

// Records what the context commands act on, so it has to run before them with the position of the
// click. contextAltitude_ has a meaning only while contextHasAltitude_ is true.
void OrthoView::prepareContext(QPointF widget) {
    contextPos_ = widgetToWorld(widget);
    contextHasAltitude_ =
        altitudeAt && altitudeAt(contextPos_, contextAltitude_) && std::isfinite(contextAltitude_);
    // The context shape is the single selected one, not the one under the cursor. With no such
    // shape, vertexAt receives null and contextVertex_ becomes -1.
    const auto shape = selectedShape();
    contextShape_ = shape;
    contextVertex_ = vertexAt(shape, widget);
    contextMarker_ = showMarkers ? markerAt(widget) : nullptr;
}

// Converts the recorded context position into the chunk's own coordinates. It needs an altitude,
// since a horizontal position alone fixes no point in space. The value of point is usable only
// when this returns true.
bool OrthoView::contextChunkPoint(vector3<double>& point) const {
    const auto frame = frame_.lock();
    const auto chunk = frame ? frame->chunk() : nullptr;
    if (!chunk || !contextHasAltitude_) {
        return false;
    }
    const auto base = chunk->frameBase();
    const CoordinateSystem chunkCrs = base->crs();
    const vector3<double> inView{contextPos_.x, contextPos_.y, contextAltitude_};
    // Through the geocentric frame into the chunk's own coordinates.
    const vector3<double> g = crs_.isValid() && !crs_.isLocal() ? crs_.unproject(inView)
                                                                : convert3d(inView, crs_, chunkCrs);
    const Matrix4x4 m = base->transform().matrix();
    const Matrix4x4 inv = inverse(m);
    // An inverse consisting entirely of zeros is taken as the sign that the matrix could not be
    // inverted; a single non-zero element clears the flag.
    bool singular = true;
    for (double v : inv.m) {
        singular = singular && v == 0;
    }
    if (singular) {
        // No inverse: the chunk has no usable transform to place the point with.
        return false;
    }
    // The bottom row of the matrix gives the homogeneous weight, by which the transformed point is
    // divided below. With w = 2, a transformed (4, 6, 8) becomes (2, 3, 4).
    const double w = inv.m[12] * g.x + inv.m[13] * g.y + inv.m[14] * g.z + inv.m[15];
    if (w == 0) {
        return false;
    }
    const vector3<double> p = transformPoint(inv, g);
    point = {p.x / w, p.y / w, p.z / w};
    return std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z);
}

void OrthoView::onContextCreateMarker() {
    try {
        const auto frame = frame_.lock();
        vector3<double> p;
        if (!frame || !contextChunkPoint(p)) {
            logErr() << "Error: no altitude or chunk transform at that point; no marker made"
                     << std::endl;
            return;
        }
        (void)frame->addMarkerAtPoint(p, false);  // the marker shows through the repaint
        update();
    } catch (const std::exception& e) {
        printShapeError(e);
    }
}

void OrthoView::onContextRenameMarker() {
    const auto m = contextMarker_.lock();
    if (!m || !askText) {
        return;
    }
    // The text goes in as the current label and comes back edited. The label is written only if
    // askText returns true, so a refused dialog changes nothing.
    QString text = QString::fromStdString(m->base()->label());
    if (askText(QCoreApplication::translate("OrthoView", "Rename Marker"),
                QCoreApplication::translate("OrthoView", "Label:"), text)) {
        m->base()->setLabel(text.toStdString());
    }
    update();
}

void OrthoView::onContextFilterPoint() {
    try {
        vector3<double> p;
        // The callback is tested first, so the point is worked out only if someone will use it. If
        // no point can be found the command does nothing.
        if (filterPhotosByPoint && contextChunkPoint(p)) {
            filterPhotosByPoint(p);
        }
    } catch (const std::exception& e) {
        printShapeError(e);
    }
}

void OrthoView::onContextFilterMarker() {
    const auto m = contextMarker_.lock();
    if (m && filterPhotosByMarkers) {
        filterPhotosByMarkers({m->base()->key});
    }
}

// Common end of the edits to existing shapes: sets the modified flag, notifies, then repaints.
// Call it after the vertices or properties have their new values.
void OrthoView::shapesEdited(Shapes& shapes) {
    shapes.setModified(true);
    shapes.notifyModified();
    update();
}

// Inserts the clicked position itself, not its projection on the outline, at the place in the
// vertex order that the nearest segment determines. Points are left out, as they have no segments.
void OrthoView::onContextInsertVertex() {
    try {
        const auto shapes = frameShapes();
        const auto shape = contextShape_.lock();
        if (!shapes || !shape || shape->type == Shape::Point) {
            return;
        }
        const bool closed = shape->type == Shape::Polygon;
        std::vector<vector2<double>> line;
        for (const auto& v : viewVertices(*shape, *shapes)) {
            const QPointF w = worldToWidget(v);
            line.push_back({w.x(), w.y()});
        }
        // The outline and the click are compared in widget pixels, so the nearest segment is the
        // one that looks nearest on the screen.
        const QPointF cw = worldToWidget(contextPos_);
        const vector2<double> c{cw.x(), cw.y()};
        int segment = -1;
        double d = distanceToPolyline(line, c, segment, closed);
        // segment keeps its initial -1 when no nearest segment is found, and then there is no
        // place to insert.
        if (segment < 0) {
            return;
        }
        // The new vertex goes after the segment's first end. For a polygon of 4 vertices the
        // closing edge is segment 3, so pos is 4 and the vertex is appended, between the last and
        // the first.
        std::size_t pos = std::size_t(segment) + 1;
        // An open line can also be extended. If an end vertex is as near as the line itself, the
        // click lies beyond that end. For a line from (0, 0) to (10, 0) and a click at (13, 4), d
        // and e1 are both 5, so pos becomes 2 and the line grows at its back.
        if (!closed) {
            const auto dist = [&](const vector2<double>& v) {
                return std::hypot(v.x - c.x, v.y - c.y);
            };
            const double e0 = dist(line.front()), e1 = dist(line.back());
            if (d >= e0) {
                pos = 0;
                d = e0;
            }
            if (e1 <= d) {
                pos = line.size();
            }
        }
        // Works on a copy, so the shape stays as it was if the conversion on the next line throws.
        auto vertices = shape->vertexList;
        vector3<double> v = convert3d({contextPos_.x, contextPos_.y, 0}, crs_, shapes->crs());
        v.z = 0;
        // The new height is the mean of the two neighbours, 15 between 10 and 20. In a polygon the
        // neighbours wrap around from last to first. Beyond an end of an open line both references
        // name the same end vertex, so its height is simply copied.
        if (shape->has_z && !vertices.empty()) {
            const std::size_t n = vertices.size();
            const auto& before = pos == 0 ? vertices[closed ? n - 1 : 0] : vertices[pos - 1];
            const auto& after = pos == n ? vertices[closed ? 0 : n - 1] : vertices[pos];
            v.z = (before.z + after.z) / 2;
        }
        vertices.insert(vertices.begin() + std::ptrdiff_t(pos), v);
        shape->setVertices(vertices);
        shapesEdited(*shapes);
    } catch (const std::exception& e) {
        printShapeError(e);
    }
}

void OrthoView::onContextDeleteVertex() {
    const auto shapes = frameShapes();
    const auto shape = contextShape_.lock();
    // The index was recorded when the context was prepared, so it is checked against the current
    // vertex count before it is used.
    if (!shapes || !shape || contextVertex_ < 0 ||
        std::size_t(contextVertex_) >= shape->vertexList.size()) {
        return;
    }
    const std::size_t n = shape->vertexList.size();
    // A shape never drops below the vertex count its type needs, so deleting from a triangle or a
    // two-point line does nothing.
    if (shape->type == Shape::Point || (shape->type == Shape::Polyline && n <= 2) ||
        (shape->type == Shape::Polygon && n <= 3)) {
        return;
    }
    auto vertices = shape->vertexList;
    vertices.erase(vertices.begin() + contextVertex_);
    shape->setVertices(vertices);
    // After the removal the old index would refer to the following vertex or to none. With -1 a
    // repeated command does nothing until prepareContext runs again.
    contextVertex_ = -1;
    shapesEdited(*shapes);
}

// Acts on the whole selection, not just the context shape, and only after confirmation. Without an
// askQuestion callback nothing is deleted.
void OrthoView::onContextDeleteShape() {
    const auto frame = frame_.lock();
    const auto shapes = frameShapes();
    const auto selected = selectedShapes();
    if (!frame || !shapes || selected.empty()) {
        return;
    }
    const QString question = QCoreApplication::translate("Confirmations", "Delete %n shapes?",
                                                         nullptr, int(selected.size()));
    if (!askQuestion || !askQuestion(question)) {
        return;
    }
    // The ids are gathered up front because they are needed twice, for the shapes and for the
    // orthomosaic's patches.
    std::set<std::int32_t> ids;
    for (const auto& s : selected) {
        ids.insert(s->id);
    }
    shapes->removeShapes(ids);
    if (const auto mosaic = frame->orthomosaic()) {
        // An image assignment must not outlive its shape.
        mosaic->removePatches(std::set<int>(ids.begin(), ids.end()));
    }
    update();
}

// Looks up a height for each vertex and returns how many shapes still have at least one vertex
// without one. The x and y values are not changed.
int OrthoView::updateAltitude(const std::vector<std::shared_ptr<Shape>>& list) {
    const auto shapes = frameShapes();
    if (list.empty() || !shapes) {
        return 0;
    }
    const CoordinateSystem system = shapes->crs();
    int failed = 0;
    for (const auto& shape : list) {
        auto vertices = shape->vertexList;
        bool complete = true;
        for (auto& v : vertices) {
            bool found = false;
            try {
                const auto inView = convert2d({v.x, v.y}, system, crs_);
                double z = 0;
                found = altitudeAt && altitudeAt(inView, z) && std::isfinite(z);
                if (found) {
                    // The altitude is one of the view's system: bring it into the shapes'.
                    v.z = convert3d({inView.x, inView.y, z}, crs_, system).z;
                }
            } catch (const std::exception& e) {
                printShapeError(e);
                // The flag may already be true if the conversion back to the shapes' system is
                // what threw, so it is reset here.
                found = false;
            }
            // The loop goes on after a failed vertex, so the others still get their heights. The
            // failed one keeps its old z, and has_z ends up false for the shape.
            complete = complete && found;
        }
        shape->setVertices(vertices);
        shape->has_z = complete;
        failed += complete ? 0 : 1;
    }
    shapesEdited(*shapes);
    return failed;
}

void OrthoView::onContextUpdateAltitude() {
    const auto shapes = frameShapes();
    if (!shapes) {
        return;
    }
    auto list = selectedShapes();
    // With nothing selected the command applies to all shapes, and the question below shows that
    // larger number.
    if (list.empty()) {
        list = shapes->shapes();
    }
    if (list.empty() || !askQuestion ||
        !askQuestion(QCoreApplication::translate("Confirmations", "Update altitude for %n shapes?",
                                                 nullptr, int(list.size())))) {
        return;
    }
    const int failed = updateAltitude(list);
    if (failed > 0) {
        logErr() << QCoreApplication::translate("Errors", "Can't update %n shapes", nullptr, failed)
                        .toStdString()
                 << std::endl;
    }
}

void OrthoView::setBoundary(int type) {
    const auto shapes = frameShapes();
    const auto shape = contextShape_.lock();
    // Only polygons carry a boundary role; for other types the three slots below have no effect.
    if (!shapes || !shape || shape->type != Shape::Polygon) {
        return;
    }
    shape->boundary = Shape::BoundaryType(type);
    shapesEdited(*shapes);
}

void OrthoView::onContextSetBoundaryNone() {
    setBoundary(Shape::NoBoundary);
}
void OrthoView::onContextSetBoundaryOuter() {
    setBoundary(Shape::OuterBoundary);
}
void OrthoView::onContextSetBoundaryInner() {
    setBoundary(Shape::InnerBoundary);
}

// Handles one click of a drawing tool, given both in the view's system and in widget pixels. The
// vertices build up in drawVertices_ until finishDrawing consumes them.
void OrthoView::drawingClick(vector2<double> at, QPointF widget) {
    if (!drawVertices_.empty() && drawVertices_.back().x == at.x &&
        drawVertices_.back().y == at.y) {
        return;  // a click without movement adds no vertex
    }
    // The first vertex of a new drawing clears the selection; later clicks leave it alone.
    if (drawVertices_.empty()) {
        selectShape(nullptr, false);
    }
    switch (tool_) {
        case ToolDrawPoint:
            drawVertices_.push_back(at);
            finishDrawing();
            break;
        case ToolDrawPolyline:
            drawVertices_.push_back(at);
            break;
        case ToolDrawPolygon: {
            // A click near the first vertex closes the polygon without adding a vertex, but only
            // once there are three. Before that it counts as an ordinary vertex.
            if (drawVertices_.size() >= 3) {
                const QPointF first = worldToWidget(drawVertices_.front());
                if (std::abs(first.x() - widget.x()) < kPolygonClosing &&
                    std::abs(first.y() - widget.y()) < kPolygonClosing) {
                    finishDrawing();
                    break;
                }
            }
            drawVertices_.push_back(at);
            break;
        }
        // Adds the length of each new segment to a running total. With a scale of 1, clicks at (0,
        // 0), (3, 4) and (3, 10) give 0, 5 and then 11.
        case ToolRuler: {
            if (drawVertices_.empty()) {
                rulerLength_ = 0;
            } else {
                const auto last = drawVertices_.back();
                double mx = 1, my = 1;
                // In a geographic system a unit of x and a unit of y cover different distances, so
                // each axis is scaled separately, with the factors taken at the new point.
                // Otherwise a unit counts as one metre.
                if (crs_.isValid() && !crs_.isLocal()) {
                    std::tie(mx, my) = crs_.metersPerUnit(at);
                }
                rulerLength_ += std::hypot(mx * (at.x - last.x), my * (at.y - last.y));
            }
            drawVertices_.push_back(at);
            break;
        }
        default:
            break;
    }
    update();
}

void OrthoView::drawShapes(QPainter& painter) const {
    const auto shapes = frameShapes();
    if (!shapes) {
        return;
    }
    for (const auto& shape : shapes->shapes()) {
        const auto group = shape->group.lock();
        // A shape without a group is always drawn; one in a disabled group is skipped.
        if (group && !group->enabled()) {
            continue;
        }
        try {
            QPolygonF line;
            for (const auto& v : viewVertices(*shape, *shapes)) {
                line << worldToWidget(v);
            }
            const QColor colour = shape->selected ? QColor(255, 0, 0) : QColor(255, 255, 0);
            painter.setPen(QPen(colour, 2));
            if (shape->type == Shape::Polygon) {
                // The fill uses the outline colour at an alpha of 64 out of 255, so the image
                // stays visible through the polygon.
                painter.setBrush(QColor(colour.red(), colour.green(), colour.blue(), 64));
                painter.drawPolygon(line);
            } else if (shape->type == Shape::Polyline) {
                painter.setBrush(Qt::NoBrush);
                painter.drawPolyline(line);
            }
            // Vertex dots are drawn for every type. For a point shape they are the only thing
            // drawn.
            painter.setBrush(colour);
            for (const QPointF& p : line) {
                painter.drawEllipse(p, 3, 3);
            }
        } catch (const std::exception& e) {
            printShapeError(e);
        }
    }
}

void OrthoView::drawContours(QPainter& painter) const {
    const auto frame = frame_.lock();
    const auto contours = frame && frame->hasContours() ? frame->contours() : nullptr;
    if (!contours) {
        return;
    }
    painter.setPen(QPen(QColor(255, 128, 0), 1));
    painter.setBrush(Qt::NoBrush);
    for (const auto& segment : contours->segments) {
        if (!segment) {
            continue;
        }
        try {
            // Simplified on the screen: a dense contour costs no more than its shape there, and
            // one smaller than 2 pixels is not drawn at all.
            std::vector<vector2<double>> points;
            points.reserve(segment->vertices.size());
            for (const auto& v : segment->vertices) {
                const QPointF w = worldToWidget(convert2d(v, contours->crs, crs_));
                points.push_back({w.x(), w.y()});
            }
            auto simple = simplifyPolylineDouble(points, segment->polygon, 0.5);
            if (simple.empty() && !segment->polygon && points.size() == 2) {
                simple = points;  // a straight two-point line has nothing to simplify
            }
            // The limits start out inverted, so the first point sets both the minimum and the
            // maximum.
            double minX = DBL_MAX, minY = DBL_MAX, maxX = -DBL_MAX, maxY = -DBL_MAX;
            QPolygonF line;
            for (const auto& v : simple) {
                minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
                minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
                line << QPointF(v.x, v.y);
            }
            // Both extents must be under 2 pixels for a contour to be dropped; one that is 1 pixel
            // wide and 40 high is still drawn.
            if (line.isEmpty() || (maxX - minX < 2 && maxY - minY < 2)) {
                continue;
            }
            if (segment->polygon) {
                painter.drawPolygon(line);
            } else {
                painter.drawPolyline(line);
            }
        } catch (const std::exception& e) {
            printShapeError(e);
        }
    }
}

// Finds where a marker belongs in the view's system, from its position in the chunk if it has one,
// else from its reference location. Returns false when neither can be used or the result is not
// finite.
bool OrthoView::defaultMarkerPosition(const Marker& marker, vector2<double>& at) const {
    const auto frame = frame_.lock();
    const auto chunk = frame ? frame->chunk() : nullptr;
    if (!chunk) {
        return false;
    }
    const auto base = chunk->frameBase();
    const CoordinateSystem chunkCrs = base->crs();
    const ChunkTransform transform = base->transform();
    vector3<double> inChunkCrs;
    if (marker.hasPosition()) {
        vector4<double> p = marker.position();
        // The position is homogeneous, so (4, 6, 2, 2) stands for (2, 3, 1). A zero weight is not
        // divided by; x, y and z are then taken as they are.
        if (p.w != 0) {
            p = {p.x / p.w, p.y / p.w, p.z / p.w, 1};
        }
        const Matrix4x4 m = transform.matrix();
        const double w = m.m[12] * p.x + m.m[13] * p.y + m.m[14] * p.z + m.m[15];
        const vector3<double> g = transformPoint(m, {p.x, p.y, p.z});
        if (w == 0) {
            return false;
        }
        const vector3<double> geocentric{g.x / w, g.y / w, g.z / w};
        // With a real, non-local chunk system the transformed point is geocentric and has to be
        // projected. Otherwise the transform already leads into the chunk's system.
        inChunkCrs =
            chunkCrs.isValid() && !chunkCrs.isLocal() ? chunkCrs.project(geocentric) : geocentric;
    } else {
        const auto r = marker.base()->reference();
        // The reference location is a fallback for chunks whose transform is not complete, and
        // only if the marker has one and it is enabled.
        if (transform.isComplete() || !r.hasLocation || !r.enabled) {
            return false;
        }
        inChunkCrs = r.location;
    }
    const auto v = convert3d(inChunkCrs, chunkCrs, crs_);
    at = {v.x, v.y};
    return std::isfinite(at.x) && std::isfinite(at.y);
}

void OrthoView::drawMarkers(QPainter& painter) const {
    const auto frame = frame_.lock();
    if (!frame || !markerPosition) {
        return;
    }
    painter.save();
    for (const auto& m : frame->markers()) {
        try {
            vector2<double> at;
            // markerPosition decides both whether a marker is shown and where; a false result
            // skips it.
            if (!markerPosition(*m, at)) {
                continue;
            }
            const QPointF w = worldToWidget(at);
            painter.setPen(QPen(m->base()->selected() ? Qt::red : Qt::green, 2));
            painter.drawLine(w - QPointF(6, 0), w + QPointF(6, 0));
            painter.drawLine(w - QPointF(0, 6), w + QPointF(0, 6));
            const QString label = QString::fromStdString(m->base()->label());
            // The label is measured from an empty rectangle, 20 pixels right of and 16 above the
            // marker, to learn the size of its box. The box is painted before the text, which it
            // would otherwise cover.
            const QRectF box = painter.boundingRect(QRectF(w + QPointF(20, -16), QSizeF()),
                                                    Qt::AlignLeft | Qt::TextSingleLine, label);
            painter.setPen(Qt::black);
            painter.setBrush(QColor(255, 255, 220));
            painter.drawRect(box.adjusted(-2, -2, 2, 2));
            painter.drawText(box, Qt::AlignLeft | Qt::TextSingleLine, label);
        } catch (const std::exception& e) {
            printShapeError(e);
        }
    }
    painter.restore();
}

}  // namespace orb
