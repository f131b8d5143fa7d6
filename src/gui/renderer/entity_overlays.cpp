/*
 * Draws markers, cameras, scale bars, shapes and measurements over the 3D view. Entities are
 * placed through their chunk's transform or coordinate system, and one that cannot be placed is
 * left out. Icons keep a fixed pixel size: their position is projected first and they are drawn
 * between applyWindowView and applyView, which returns to the 3D view. Lighting, blending, depth
 * test and line width live in the shared renderer and carry over from call to call, so the order
 * of the setter calls matters.
 */
#include "gui/renderer/entity_overlays.h"

#include <array>
#include <cmath>

#include "crs/coordinate_system.h"
#include "crs/projections.h"
#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "gui/renderer/internal/overlay_support.h"
#include "gui/renderer/view_geometry.h"
#include "gui/renderer/view_style.h"

namespace orb {

using internal::plainMaterial;
using internal::unitOrZero;

namespace {

// Icon width and height in pixels. The drawing functions centre a disc by subtracting 8, half of
// this, so a change here must reach them too.
constexpr int kIcon = 16;

using Icon = std::array<std::uint8_t, kIcon * kIcon * 4>;

// A disc of `radius` pixels centred in the icon, a rim one pixel wide in `rim`.
Icon discIcon(double radius, Rgba8 fill, Rgba8 rim) {
    Icon icon{};
    for (int y = 0; y < kIcon; ++y) {
        for (int x = 0; x < kIcon; ++x) {
            // Adding 0.5 measures from the pixel's centre, while the icon's centre lies at 8,
            // between pixels 7 and 8. Pixel (8, 8) is thus about 0.71 away.
            const double d = std::hypot(x + 0.5 - kIcon / 2.0, y + 0.5 - kIcon / 2.0);
            Rgba8 c;
            // With radius 4, distances up to 3 take the fill and those up to 4 the rim; pixels
            // further out keep the default colour.
            if (d <= radius - 1) {
                c = fill;
            } else if (d <= radius) {
                c = rim;
            }
            // Four bytes per pixel, row by row: x = 2, y = 1 starts at 4 * (16 + 2) = 72.
            std::uint8_t* p = &icon[static_cast<std::size_t>(4 * (y * kIcon + x))];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = c.a;
        }
    }
    return icon;
}

// A blue flag: a pole 3 pixels wide up the left edge, the cloth over the upper ten rows.
Icon flagIcon() {
    Icon icon{};
    for (int y = 0; y < kIcon; ++y) {
        for (int x = 0; x < kIcon; ++x) {
            Rgba8 c;
            // Rows count from the bottom, so y >= 6 is the upper ten. The pole takes columns 0 to
            // 2 and the cloth columns 3 to 13.
            if (x < 3) {
                c = Rgba8(40, 40, 40, 255);
            } else if (y >= kIcon - 10 && x < 14) {
                c = Rgba8(30, 90, 220, 255);
            }
            std::uint8_t* p = &icon[static_cast<std::size_t>(4 * (y * kIcon + x))];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = c.a;
        }
    }
    return icon;
}

// The icons are built on first use and live until the program ends, so the pixel pointer drawIcon
// hands on stays valid. `which` must be 0 to 4, in the order of the list.
const Icon& icon(int which) {
    static const Icon icons[5] = {
        discIcon(4, Rgba8(255, 200, 0, 255), Rgba8(60, 40, 0, 255)),        // marker dot
        discIcon(5, Rgba8(230, 30, 30, 255), Rgba8(60, 0, 0, 255)),         // highlighted marker
        flagIcon(),                                                         // marker flag
        discIcon(5, Rgba8(255, 255, 255, 255), Rgba8(128, 128, 128, 255)),  // vertex dot
        discIcon(5, Rgba8(255, 0, 0, 255), Rgba8(128, 128, 128, 255)),      // highlighted vertex
    };
    return icons[which];
}

// x and y give the icon's corner in window pixels, not its centre, and the window view must
// already be applied.
void drawIcon(Renderer& r, int which, double x, double y) {
    Renderer::PixelBlock block;
    block.width = block.height = kIcon;
    block.pixels = icon(which).data();
    const double pos[2] = {x, y};
    r.drawPixels(pos, block);
}

// Divides by w: (2, 4, 6, 2) becomes (1, 2, 3). With w = 0 the first three components are returned
// undivided.
vector3<double> cartesian(const vector4<double>& p) {
    const vector3<double> v(p.x, p.y, p.z);
    return p.w != 0 ? v / p.w : v;
}

}  // namespace

// The window view is in force for this one line only; applyView afterwards lets a caller go on
// drawing in space. The former line width is put back.
void drawLine2D(Renderer& r, vector2<double> from, vector2<double> to, Rgba8 color, int lineWidth) {
    const double width = r.lineWidth();
    r.setLineWidth(lineWidth);
    r.applyWindowView();
    r.drawLine2D(from, to, color);
    r.setLineWidth(width);
    r.applyView();
}

void drawProjectedLine(Renderer& r, const vector3<double>& from, const vector3<double>& to,
                       Rgba8 color, int lineWidth) {
    // Only x and y of the projections are used, so the line is drawn flat in the window, without
    // the depth of its ends.
    const vector3<double> a = r.view.project(from), b = r.view.project(to);
    drawLine2D(r, {a.x, a.y}, {b.x, b.y}, color, lineWidth);
}

void drawPolyline(Renderer& r, const std::vector<vector3<double>>& points, Rgba8 color,
                  int lineWidth, bool closed) {
    if (points.size() < 2) {
        return;
    }
    const double width = r.lineWidth();
    r.setLineWidth(lineWidth);
    r.setLighting(false);
    r.setBlending(true);
    // The first pass ignores depth and draws the whole line at alpha 127; the second draws the
    // unhidden parts over it at 255. Stretches behind the model therefore stay faintly visible.
    // This order also leaves the depth test on.
    for (const bool visiblePass : {false, true}) {
        r.setDepthTest(visiblePass);
        const Rgba8 c = color.withAlpha(visiblePass ? 255 : 127);
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            r.drawLine(points[i], points[i + 1], c);
        }
        // Three points make two segments in the loop, and this adds the third from the last point
        // back to the first.
        if (closed) {
            r.drawLine(points.back(), points.front(), c);
        }
    }
    // The width returns to the caller's value, but lighting and blending end at fixed values, on
    // and off.
    r.setLineWidth(width);
    r.setLighting(true);
    r.setBlending(false);
}

void drawVertexMarker2D(Renderer& r, vector2<double> at, bool highlighted) {
    r.applyWindowView();
    r.setLighting(false);
    r.setBlending(true);
    // Icons 3 and 4 are the white and the red vertex dot; subtracting 8 puts the icon's centre on
    // the point.
    drawIcon(r, highlighted ? 4 : 3, at.x - 8, at.y - 8);
    r.applyView();
    r.setLighting(true);
    r.setBlending(false);
}

void drawVertexMarker(Renderer& r, const vector3<double>& at, bool highlighted) {
    const vector3<double> w = r.view.project(at);
    drawVertexMarker2D(r, {w.x, w.y}, highlighted);
}

void drawMeasurement(Renderer& r, const std::vector<vector3<double>>& points,
                     const std::string& label) {
    const ViewStyle& style = viewStyle();
    // Draws nothing for fewer than two points, so a single point gets its dot below but neither
    // line nor label.
    drawPolyline(r, points, style.measureColor, style.measureLineWidth, false);
    if (points.empty()) {
        return;
    }
    for (const auto& p : points) {
        drawVertexMarker(r, p, false);
    }
    if (points.size() < 2) {
        return;
    }
    const vector3<double> w = r.view.project(points.back());
    // Without the depth test the model cannot hide the label. It is turned on again afterwards, as
    // drawPolyline left it.
    r.setDepthTest(false);
    const double at[2] = {w.x, w.y + 10};
    r.drawText2D(at, label, style.textColor);
    r.setDepthTest(true);
}

void drawMarker(Renderer& r, const Marker* marker, bool highlighted) {
    if (marker == nullptr) {
        return;
    }
    const auto chunk = marker->base()->chunk();
    if (!chunk) {
        return;
    }
    const auto frameBase = chunk->frameBase();
    const ChunkTransform transform = frameBase->transform();
    vector3<double> position;
    // A marker with a position is placed through the chunk's transform. One without is left out
    // when that transform is complete; otherwise its reference location is used, if it has one and
    // it is enabled.
    if (marker->hasPosition()) {
        position = transformProjective(transform.matrix(), cartesian(marker->position()));
    } else if (transform.isComplete()) {
        return;
    } else {
        const MarkerReference reference = marker->base()->reference();
        if (!reference.hasLocation || !reference.enabled) {
            return;
        }
        position = frameBase->crs().unproject(reference.location);
    }
    // Tested before projecting, because a point behind the eye can also yield window coordinates.
    if (!isVisible(r.view, position)) {
        return;
    }
    const vector3<double> w = r.view.project(position);
    r.applyWindowView();
    r.setLighting(false);
    r.setBlending(true);
    drawIcon(r, highlighted ? 1 : 0, w.x - 8, w.y - 8);
    // The pole is 3 pixels wide, so moving the flag 1 pixel left stands it over the point; its
    // foot is 4 pixels above.
    drawIcon(r, 2, w.x - 1, w.y + 4);
    // The label starts at x + 16, clear of the flag, whose cloth ends at x + 13.
    const double at[2] = {w.x + 16, w.y + 8};
    r.drawText2D(at, marker->base()->label(), viewStyle().textColor);
    r.applyView();
    r.setBlending(false);
}

void drawCamera(Renderer& r, const Camera* camera, bool withLabel) {
    if (camera == nullptr) {
        return;
    }
    const CameraBase& base = *camera->base();
    const auto chunk = base.chunk();
    if (!chunk) {
        return;
    }
    // Selection comes first: a disabled camera that is selected still gets the selected colour.
    const Rgba8 color = base.selected()  ? kCameraSelectedColor
                        : base.enabled() ? kCameraColor
                                         : kCameraDisabledColor;
    const Matrix4x4 m = chunk->frameBase()->transform().matrix();
    const Rgba8 text = viewStyle().textColor;
    if (base.hasTransform(0)) {
        const Matrix4x4 t = base.transform(0);
        // Column 3 of the camera's transform is its centre, columns 0 to 2 are its axes. The
        // centre is a point and takes the whole of m, translation included.
        const vector3<double> c = transformProjective(m, {t(0, 3), t(1, 3), t(2, 3)});
        vector3<double> axis[3];
        for (int k = 0; k < 3; ++k) {
            const vector3<double> column(t(0, k), t(1, k), t(2, k));
            vector3<double> w;
            for (int i = 0; i < 3; ++i) {
                // An axis is a direction, so only the 3 by 3 part of m applies. unitOrZero then
                // removes the chunk's scale, leaving the symbol's size to u alone.
                w[i] = m(i, 0) * column.x + m(i, 1) * column.y + m(i, 2) * column.z;
            }
            axis[k] = unitOrZero(w);
        }
        // The length that 50 pixels cover at the camera's centre, so the symbol keeps about the
        // same size on screen at any distance.
        const double u = 50 * pixelSize(r.view, c);
        r.setLighting(false);
        const int type = static_cast<int>(base.sensorType(0));
        if (type == Calibration::spherical || type == Calibration::cylindrical) {
            r.setLighting(true);
            // The body is drawn half transparent: culling keeps its far side from blending into
            // the near one, and the polygon offset pushes the surface back so that the circle on
            // it is not swallowed.
            r.setCullFace(true);
            r.setBlending(true);
            r.setPolygonOffset(1, 1);
            const Renderer::Material kept = r.material();
            r.setMaterial(plainMaterial(color.withAlpha(128)));
            if (type == Calibration::spherical) {
                r.drawSphere(c, 40, 20, 0.6 * u);
            } else {
                r.drawCylinder(c, axis[1], 40, 20, 0.6 * u);
            }
            r.setMaterial(kept);
            r.setPolygonOffset(0, 0);
            r.setLighting(false);
            r.setLineWidth(1);
            r.drawCircle(c, axis[1], Rgba8(0, 0, 0, 255), 0.6 * u);
            r.setLighting(true);
            r.setBlending(false);
            r.setCullFace(false);
        } else {
            const vector3<double> f = c + axis[2] * u;
            // Half the width and half the height of the image plane: 0.4 * 50 = 20 and 0.3 * 50 =
            // 15 pixels, so the quad is about 40 by 30 seen face on.
            const vector3<double> x = axis[0] * (0.4 * u), y = axis[1] * (0.3 * u);
            r.fillQuad(f - x - y, f + x - y, f + x + y, f - x + y, color.withAlpha(255));
            r.setLineWidth(1);
            r.drawLine(c, f, Rgba8(0, 0, 0, 255));
        }
        if (withLabel) {
            const double p[3] = {c.x, c.y, c.z};
            r.drawText3D(p, base.label(), text);
        }
        return;
    }
    // Without a transform there are no axes to draw, so the camera becomes a small sphere at its
    // reference location. Unlike drawMarker, this asks only whether there is a location, not
    // whether it is enabled.
    const CameraReference reference = base.reference();
    if (!reference.hasLocation) {
        return;
    }
    const vector3<double> p = chunk->frameBase()->crs().unproject(reference.location);
    r.setLighting(true);
    const Renderer::Material kept = r.material();
    r.setMaterial(plainMaterial(color.withAlpha(255)));
    r.drawSphere(p, 20, 10, 5 * pixelSize(r.view, p));
    r.setMaterial(kept);
    if (withLabel) {
        const double at[3] = {p.x, p.y, p.z};
        r.drawText3D(at, base.label(), text);
    }
}

void drawScalebar(Renderer& r, const Scalebar* scalebar, bool highlighted) {
    if (scalebar == nullptr) {
        return;
    }
    vector3<double> ends[2];
    // Either end may be a marker or a camera, and a marker with a position is preferred. If one
    // end has neither, no bar is drawn.
    for (int i = 0; i < 2; ++i) {
        const auto marker = i == 0 ? scalebar->point0Marker() : scalebar->point1Marker();
        const auto camera =
            i == 0 ? scalebar->base()->point0Camera() : scalebar->base()->point1Camera();
        if (marker && marker->hasPosition()) {
            ends[i] = cartesian(marker->position());
        } else if (camera && camera->hasTransform(0)) {
            ends[i] = camera->center(0);
        } else {
            return;
        }
    }
    const auto chunk = scalebar->base()->chunk();
    // Until here the ends are in the chunk's own coordinates; without a chunk they are used as
    // they are.
    if (chunk) {
        const Matrix4x4 m = chunk->frameBase()->transform().matrix();
        ends[0] = transformProjective(m, ends[0]);
        ends[1] = transformProjective(m, ends[1]);
    }
    if (!r.view.intersectsFrustum({ends[0], ends[1]})) {
        return;
    }
    r.setLighting(false);
    r.setBlending(true);
    r.setLineWidth(3);
    r.drawLine(ends[0], ends[1], highlighted ? Rgba8(240, 33, 33, 255) : Rgba8(240, 169, 13, 255));
    r.applyWindowView();
    // The middle is taken in space and then projected; under perspective it differs from the
    // middle of the two projected ends.
    const vector3<double> w = r.view.project((ends[0] + ends[1]) / 2.0);
    const double at[2] = {w.x + 16, w.y + 8};
    r.drawText2D(at, scalebar->base()->label(), viewStyle().textColor);
    r.applyView();
    r.setBlending(false);
}

namespace {

// The shape's vertices in the chunk's geocentric frame; empty when it cannot be placed.
std::vector<vector3<double>> shapeVertices(const Shapes& shapes, const Shape& shape) {
    std::vector<vector3<double>> out;
    const auto chunk = shapes.chunk();
    if (!chunk || shape.vertexList.empty()) {
        return out;
    }
    const CoordinateSystem layer = shapes.crs();
    // The layer may use another datum than the chunk. unproject gives geocentric coordinates on
    // the layer's datum and this matrix takes them to the chunk's; it is the same for all
    // vertices, so it is computed once.
    const Matrix4x4 toChunk = datumTransform(layer.datum(), chunk->frameBase()->crs().datum());
    out.reserve(shape.vertexList.size());
    for (const auto& v : shape.vertexList) {
        out.push_back(transformProjective(toChunk, layer.unproject(v)));
    }
    return out;
}

vector2<double> windowOf(const Renderer& r, const vector3<double>& p) {
    const vector3<double> w = r.view.project(p);
    return {w.x, w.y};
}

}  // namespace

void drawShape(Renderer& r, const Shapes* shapes, const Shape* shape, bool highlighted,
               bool showVertices, int activeVertex) {
    if (shapes == nullptr || shape == nullptr) {
        return;
    }
    const std::vector<vector3<double>> v = shapeVertices(*shapes, *shape);
    if (v.empty()) {
        return;
    }
    const ViewStyle& style = viewStyle();
    const Rgba8 color = highlighted ? style.selectedShapeColor : style.shapeColor;
    // A point shape is only a dot at its first vertex, so it ends here, before the line and the
    // vertex dots.
    if (shape->type == Shape::Point) {
        drawVertexMarker(r, v.front(), highlighted);
        return;
    }
    drawPolyline(r, v, color, style.shapeLineWidth, shape->type == Shape::Polygon);
    if (showVertices) {
        for (std::size_t j = 0; j < v.size(); ++j) {
            // An activeVertex that is no index of the shape, such as -1, leaves all dots plain.
            drawVertexMarker(r, v[j], static_cast<int>(j) == activeVertex);
        }
    }
}

void drawShapeEditing(Renderer& r, const Shapes* shapes, const Shape* shape, int editedVertex,
                      vector2<double> mouse) {
    if (shapes == nullptr || shape == nullptr) {
        return;
    }
    const std::vector<vector3<double>> v = shapeVertices(*shapes, *shape);
    if (v.empty()) {
        return;
    }
    const ViewStyle& style = viewStyle();
    const Rgba8 color = style.selectedShapeColor;
    const int width = style.shapeLineWidth;
    const int n = static_cast<int>(v.size());
    const int e = editedVertex;
    auto at = [&](int i) { return v[static_cast<std::size_t>(i)]; };
    // The outline is drawn as if vertex e were at the mouse. With n = 5 and e = 2, this part draws
    // 0-1 and a line from 1 to the mouse. With e = n it draws all vertices and a line from the
    // last one to the mouse, as for a vertex being added.
    if (e > 0 && e <= n) {
        drawPolyline(r, std::vector<vector3<double>>(v.begin(), v.begin() + e), color, width,
                     false);
        drawLine2D(r, windowOf(r, at(e - 1)), mouse, color, width);
    }
    // The part after the edited vertex: with n = 5 and e = 2 it draws 3-4 and a line from 3 to the
    // mouse. Nothing follows when e is the last vertex.
    if (e >= 0 && e < n - 1) {
        drawPolyline(r, std::vector<vector3<double>>(v.begin() + e + 1, v.end()), color, width,
                     false);
        drawLine2D(r, windowOf(r, at(e + 1)), mouse, color, width);
    }
    // The edge closing a polygon joins the last vertex and the first. If one of them is being
    // edited, the edge runs from the other to the mouse: for n = 5 and e = 4, from vertex 0. A
    // single vertex has no such edge.
    if (shape->type == Shape::Polygon && n > 1) {
        if (e == 0) {
            drawLine2D(r, windowOf(r, at(n - 1)), mouse, color, width);
        } else if (e == n - 1) {
            drawLine2D(r, windowOf(r, at(0)), mouse, color, width);
        } else {
            drawProjectedLine(r, at(0), at(n - 1), color, width);
        }
    }
    for (int j = 0; j < n; ++j) {
        // The stored place of the edited vertex gets no dot; the highlighted one at the mouse
        // stands for it and is drawn last, over the others.
        if (j != e) {
            drawVertexMarker(r, at(j), false);
        }
    }
    drawVertexMarker2D(r, mouse, true);
}

}  // namespace orb
