/*
 * Draws the scene's overlays by switching device state on the Renderer, issuing shapes and then
 * putting the state back. Window-space overlays switch to the window view and return through
 * applyView; the trackball instead installs a temporary view of its own, and the region box and
 * grid draw in the current 3D view. Lighting and blending are set to fixed values at the end
 * rather than saved, while line width and material are read first where they are restored. The
 * order of state changes and draws therefore matters in each function.
 */
#include "gui/renderer/scene_overlays.h"

#include <algorithm>
#include <cmath>

#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "gui/renderer/internal/overlay_support.h"
#include "gui/renderer/view_geometry.h"
#include "gui/renderer/view_style.h"

namespace orb {

using internal::plainMaterial;
using internal::unitOrZero;

namespace {

vector3<double> row(const Matrix3x3& m, int r) {
    return {m(r, 0), m(r, 1), m(r, 2)};
}

vector3<double> col(const Matrix3x3& m, int c) {
    return {m(0, c), m(1, c), m(2, c)};
}

// Clamps before narrowing, because a plain cast would wrap: 300 would become 44 instead of 255.
std::uint8_t alphaByte(int alpha) {
    return static_cast<std::uint8_t>(std::clamp(alpha, 0, 255));
}

}  // namespace

void drawAxesIndicator(Renderer& r, const Matrix3x3& axes) {
    const Matrix4x4 mv = r.view.modelview();
    // The first two rows of the modelview matrix are the screen's right and up directions in world
    // coordinates. Normalising them removes any scale, so the arrows keep their length at every
    // zoom.
    const vector3<double> a = unitOrZero({mv(0, 0), mv(0, 1), mv(0, 2)});
    const vector3<double> b = unitOrZero({mv(1, 0), mv(1, 1), mv(1, 2)});
    const vector2<double> anchor(r.view.width - 55.0, 55.0);
    r.applyWindowView();
    const double width = r.lineWidth();
    r.setLineWidth(2);
    const Rgba8 colors[3] = {{192, 0, 0, 255}, {0, 192, 0, 255}, {0, 0, 192, 255}};
    const char* labels[3] = {"X", "Y", "Z"};
    vector2<double> d[3];
    for (int k = 0; k < 3; ++k) {
        const vector3<double> t = row(axes, k);
        // Projects the axis onto the screen by dropping its depth part. An axis pointing straight
        // at the viewer gives (0, 0), so its line shrinks to a point and its label sits on the
        // anchor.
        d[k] = {a.dot(t), b.dot(t)};
        r.drawLine2D(anchor, anchor + d[k] * 40.0, colors[k]);
    }
    // Labels come after all three lines, at 45 against 40 pixels, so they sit just past the line
    // ends.
    for (int k = 0; k < 3; ++k) {
        const vector2<double> at = anchor + d[k] * 45.0;
        const double p[2] = {at.x, at.y};
        r.drawText2D(p, labels[k], Rgba8(0, 0, 0, 255));
    }
    r.setLineWidth(width);
    r.applyView();
}

void drawTrackball(Renderer& r, vector2<double> centre, const Matrix3x3& axes, int activeAxis,
                   double radius) {
    // The renderer's view is replaced below and must be put back before returning, or later
    // drawing would use the trackball's projection.
    const RenderView saved = r.view;
    RenderView own = saved;
    // An identity pose with a parallel projection over the window makes one unit one pixel, so
    // centre and radius can be used directly as coordinates.
    own.pose = Matrix4x4::identity();
    own.left = 0;
    own.right = saved.width;
    own.bottom = 0;
    own.top = saved.height;
    // The ball reaches from -radius to radius in depth, so this range holds it with room to spare.
    // The radius must be positive, or the two planes coincide.
    own.nearPlane = -2 * radius;
    own.farPlane = 2 * radius;
    own.perspective = false;
    r.view = own;
    r.applyView();
    r.setLighting(true);
    // With culling only one side of the translucent ball is blended; otherwise front and back
    // would add up.
    r.setCullFace(true);
    r.setBlending(true);
    // Clears the scene's depth so that objects in front do not hide the ball.
    r.clearDepth();
    // Pushes the ball's surface slightly back in depth. The rings have the same radius and would
    // otherwise flicker against it.
    r.setPolygonOffset(1, 1);
    const Renderer::Material kept = r.material();
    r.setMaterial(plainMaterial(Rgba8(192, 192, 192, 64)));
    const vector3<double> c(centre.x, centre.y, 0);
    r.drawSphere(c, 40, 20, radius);
    r.setMaterial(kept);
    r.setPolygonOffset(0, 0);
    r.setLighting(false);
    // The temporary view has no rotation, so the saved view's rotation is applied to the ring axes
    // instead. The transpose serves as the inverse of a rotation.
    const Matrix3x3 rot = rotationPart(saved.pose);
    Matrix3x3 rt;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            rt(i, j) = rot(j, i);
        }
    }
    r.setLineWidth(1);
    const Rgba8 colors[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int k = 0; k < 3; ++k) {
        const vector3<double> n = rt * col(axes, k);
        // An activeAxis outside 0 to 2 matches no ring and leaves all three faint.
        r.drawCircle(c, n, colors[k].withAlpha(k == activeAxis ? 255 : 64), radius);
    }
    r.setLighting(true);
    r.setBlending(false);
    r.setCullFace(false);
    // The saved view has to be assigned before applyView, which sends the current r.view to the
    // device.
    r.view = saved;
    r.applyView();
}

namespace {

// Half-transparent, so it depends on the blending that beginSelection turns on.
const Rgba8 kSelectionFill{176, 128, 128, 128};
const Rgba8 kSelectionOutline{204, 128, 128, 128};

// Pairs with endSelection around each selection shape; shapes drawn in between use window pixels.
void beginSelection(Renderer& r) {
    r.setLighting(false);
    r.setBlending(true);
    r.applyWindowView();
}

// Sets the scene's usual state instead of the caller's earlier one: lighting ends on and blending
// off whatever they were before.
void endSelection(Renderer& r) {
    r.applyView();
    r.setLighting(true);
    r.setBlending(false);
}

}  // namespace

void drawSelectionRectangle(Renderer& r, vector2<double> a, vector2<double> b) {
    beginSelection(r);
    r.fillRectangle2D(a, b, kSelectionFill);
    r.drawRectangle2D(a, b, kSelectionOutline);
    endSelection(r);
}

void drawSelectionCircle(Renderer& r, vector2<double> centre, double radius) {
    beginSelection(r);
    r.fillCircle2D(centre, kSelectionFill, radius);
    r.drawCircle2D(centre, kSelectionOutline, radius);
    endSelection(r);
}

void drawSelectionPolygon(Renderer& r, const std::vector<vector2<double>>& points) {
    // Returns before beginSelection, so an empty polygon leaves lighting and blending untouched
    // too.
    if (points.empty()) {
        return;
    }
    beginSelection(r);
    r.fillPolygon2D(points, kSelectionFill);
    r.drawPolygon2D(points, kSelectionOutline);
    endSelection(r);
}

void drawRegion(Renderer& r, const Chunk* chunk, bool showFaces, bool showHandles,
                int activeHandle) {
    if (chunk == nullptr) {
        return;
    }
    const Region region = chunk->frameBase()->region();
    const Matrix4x4 m = chunk->frameBase()->transform().matrix();
    vector3<double> corner[8];
    // The bits of i choose the side: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 (binary 101)
    // is +x, -y, +z; corners 0 to 3 form the bottom and 4 to 7 the top. The edge, face and handle
    // indices below rely on this numbering.
    for (int i = 0; i < 8; ++i) {
        const vector3<double> local((i & 1 ? 0.5 : -0.5) * region.size.x,
                                    (i & 2 ? 0.5 : -0.5) * region.size.y,
                                    (i & 4 ? 0.5 : -0.5) * region.size.z);
        // The region's own rotation and centre apply first, then the transform of the chunk's
        // frame.
        corner[i] = transformProjective(m, region.center + region.rot * local);
    }
    const ViewStyle& style = viewStyle();
    const Rgba8 edge1 = style.bboxColor1.withAlpha(alphaByte(style.bboxAlpha));
    const Rgba8 edge2 = style.bboxColor2.withAlpha(alphaByte(style.bboxAlpha));
    // Faces get half the edge alpha, halved before clamping: a setting of 300 gives edges 255 and
    // faces 150.
    const Rgba8 face1 = style.bboxColor1.withAlpha(alphaByte(style.bboxAlpha / 2));
    const Rgba8 face2 = style.bboxColor2.withAlpha(alphaByte(style.bboxAlpha / 2));
    const double width = r.lineWidth();
    r.setBlending(true);
    if (showHandles) {
        r.setLighting(true);
        for (int i = 0; i < 8; ++i) {
            const Renderer::Material kept = r.material();
            r.setMaterial(plainMaterial(i == activeHandle ? Rgba8(58, 110, 165, 255)
                                                          : Rgba8(58, 110, 165, 128)));
            // Scaling by the pixel size at that corner keeps each handle at a radius of about 5
            // pixels, whatever its distance.
            r.drawSphere(corner[i], 20, 10, 5 * pixelSize(r.view, corner[i]));
            r.setMaterial(kept);
        }
    }
    r.setLighting(false);
    r.setLineWidth(style.bboxLineWidth + 1);
    for (const auto& e : {std::pair{0, 1}, std::pair{2, 3}, std::pair{0, 2}, std::pair{1, 3}}) {
        r.drawLine(corner[e.first], corner[e.second], edge2);
    }
    const vector3<double> bottom = (corner[0] + corner[1] + corner[2] + corner[3]) / 4.0;
    const vector3<double> xAxis = unitOrZero(corner[1] - corner[0]);
    const vector3<double> yAxis = unitOrZero(corner[2] - corner[0]);
    // Half the length of a cross arm: a tenth of the shorter bottom side. Sides of 10 and 4 give h
    // = 0.4, a cross 0.8 wide.
    const double h =
        0.2 * std::min((corner[1] - corner[0]).norm(), (corner[2] - corner[0]).norm()) / 2;
    r.drawLine(bottom - xAxis * h, bottom + xAxis * h, edge2);
    r.drawLine(bottom - yAxis * h, bottom + yAxis * h, edge2);
    r.setLineWidth(style.bboxLineWidth);
    for (const auto& e : {std::pair{4, 5}, std::pair{6, 7}, std::pair{4, 6}, std::pair{5, 7},
                          std::pair{0, 4}, std::pair{2, 6}, std::pair{1, 5}, std::pair{3, 7}}) {
        r.drawLine(corner[e.first], corner[e.second], edge1);
    }
    const vector3<double> up = corner[4] - corner[0];
    // Ticks are 5 percent of the box height, so a height of 20 gives ticks of 1. They point
    // towards each other from the middles of the top and bottom edges on the -y side.
    const double tick = 0.05 * up.norm();
    const vector3<double> upUnit = unitOrZero(up);
    const vector3<double> topMid = (corner[4] + corner[5]) / 2.0;
    const vector3<double> bottomMid = (corner[0] + corner[1]) / 2.0;
    r.drawLine(topMid, topMid - upUnit * tick, edge1);
    r.drawLine(bottomMid, bottomMid + upUnit * tick, edge1);
    if (showFaces) {
        r.setLighting(true);
        // The corner order of each quad runs counter-clockwise seen from outside, as long as the
        // transform does not mirror. Keep it when editing, since it decides which way a face
        // points.
        r.fillQuad(corner[0], corner[2], corner[3], corner[1], face2);
        r.fillQuad(corner[4], corner[5], corner[7], corner[6], face1);
        r.fillQuad(corner[0], corner[1], corner[5], corner[4], face1);
        r.fillQuad(corner[2], corner[6], corner[7], corner[3], face1);
        r.fillQuad(corner[0], corner[4], corner[6], corner[2], face1);
        r.fillQuad(corner[1], corner[3], corner[7], corner[5], face1);
    }
    r.setLighting(true);
    r.setBlending(false);
    r.setLineWidth(width);
}

void drawGrid(Renderer& r, const Matrix4x4& toGrid) {
    const ViewStyle& style = viewStyle();
    // `toGrid` must be invertible: the grid's origin is found by mapping (0, 0, 0) back to world
    // coordinates.
    const Matrix4x4 fromGrid = inverse(toGrid);
    const vector3<double> centre = transformProjective(fromGrid, {0, 0, 0});
    // Picks the two grid axes spanning the plane: 0 is x and y, 1 is x and z, 2 is y and z.
    int rows[2] = {0, 1};
    if (style.gridPlane == 1) {
        rows[1] = 2;
    } else if (style.gridPlane == 2) {
        rows[0] = 1;
        rows[1] = 2;
    }
    vector3<double> axis1, axis2;
    if (style.gridPlane >= 0 && style.gridPlane <= 2) {
        // For a rotation, with or without uniform scale, a row of the matrix is the matching grid
        // axis seen in world coordinates. Normalising leaves the spacing to `c` alone.
        axis1 = unitOrZero({toGrid(rows[0], 0), toGrid(rows[0], 1), toGrid(rows[0], 2)});
        axis2 = unitOrZero({toGrid(rows[1], 0), toGrid(rows[1], 1), toGrid(rows[1], 2)});
    }
    // In pixel mode the cell is converted at the grid's centre, so its world size follows the
    // zoom.
    const double c = style.gridCellInPixels ? style.gridCellSize * pixelSize(r.view, centre)
                                            : static_cast<double>(style.gridCellSize);
    const int n = std::max(style.gridLineCount, 0);
    const int half = n / 2, odd = n % 2;
    // An odd number of cells puts the centre in the middle of a cell, hence the half-cell shift.
    const double offset = odd * 0.5;
    const double e = (half + offset) * c;
    const double width = r.lineWidth();
    r.setLighting(false);
    r.setBlending(true);
    r.setLineWidth(style.gridLineWidth);
    const Rgba8 minor = style.gridColor.withAlpha(alphaByte(style.gridAlpha));
    // Major lines are twice as opaque, capped at 255: 100 becomes 200, and 200 becomes 255.
    const Rgba8 major = style.gridColor.withAlpha(alphaByte(std::min(2 * style.gridAlpha, 255)));
    int k = 0;
    // Draws n + 1 lines each way to bound n cells. For n = 3, half = 1 and j runs from -1 to 2,
    // giving p = -1.5c, -0.5c, 0.5c, 1.5c, which matches e = 1.5c. For n = 0 the one remaining
    // line has no length.
    for (int j = -half; j <= half + odd; ++j, ++k) {
        const double p = (j - offset) * c;
        const Rgba8 color = k % 5 == 0 ? major : minor;
        r.drawLine(centre + axis2 * p - axis1 * e, centre + axis2 * p + axis1 * e, color);
        r.drawLine(centre + axis1 * p - axis2 * e, centre + axis1 * p + axis2 * e, color);
    }
    // A small diagonal cross marks the origin, reaching a quarter cell along both axes: 2 units
    // each way for c = 8.
    const vector3<double> d1 = (axis1 + axis2) * (c / 4), d2 = (axis1 - axis2) * (c / 4);
    r.drawLine(centre - d1, centre + d1, major);
    r.drawLine(centre + d2, centre - d2, major);
    r.setLighting(true);
    r.setBlending(false);
    r.setLineWidth(width);
}

}  // namespace orb
