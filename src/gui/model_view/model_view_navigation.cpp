// Navigation of the model view: the viewpoint and its render view, the trackball, pointer and
// wheel drags, presets, quarter turns, Reset View and the keys.

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "foundation/angles.h"
#include "foundation/log.h"
#include "foundation/region.h"
#include "gui/model_view/internal/view_support.h"
#include "gui/model_view/model_view.h"
#include "gui/models/scene.h"
#include "gui/renderer/dense_renderer.h"
#include "gui/renderer/tiled_model_renderer.h"
#include "gui/renderer/view_geometry.h"
#include "project/loading/workspace.h"
#include "tiled/tiled_model.h"

namespace orb {

namespace {

// Turns pointer, wheel and key input into changes of viewpoint_, and viewpoint_ into the render
// view that drawing and picking share. A press stores a drag operation with the point and rotation
// it starts from; moves are measured against these and go to the navigation or to the active tool;
// the release completes the tool's work and ends the drag. While no drag runs, moves fill the
// hover fields, which the next press and drag read. Points are window pixels counted from the
// bottom left. Navigating clears fitted_, and resetView sets it.
constexpr double kTiny = 1e-20;
// At a view height of 600 the navigation ball has a radius of 90 pixels and the tool ball one of
// 60. drawOverlays writes out the same fractions, so both places have to change together.
constexpr double kNavigationRadius = 0.15;  // of the view height
constexpr double kToolRadius = 0.1;

vector3<double> normalised(vector3<double> v) {
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A vector too short to have a direction becomes zero instead of dividing by nearly nothing,
    // so callers must not count on length 1.
    return n < kTiny ? vector3<double>{0, 0, 0} : vector3<double>{v.x / n, v.y / n, v.z / n};
}

Matrix3x3 transposed(const Matrix3x3& m) {
    Matrix3x3 t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t(i, j) = m(j, i);
        }
    }
    return t;
}

bool finite(const Matrix3x3& m) {
    for (int i = 0; i < 9; ++i) {
        if (!std::isfinite(m[i])) {
            return false;
        }
    }
    return true;
}

bool finite(const vector3<double>& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The rotation by `angle` radians about the unit axis (Rodrigues' formula).
Matrix3x3 axisAngle(const vector3<double>& k, double angle) {
    // k must have length 1, or the result is no rotation. A positive angle turns counterclockwise
    // as seen from the tip of k: 90 degrees about (0, 0, 1) takes x to y.
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    Matrix3x3 r;
    r(0, 0) = c + k.x * k.x * t;
    r(0, 1) = k.x * k.y * t - k.z * s;
    r(0, 2) = k.x * k.z * t + k.y * s;
    r(1, 0) = k.y * k.x * t + k.z * s;
    r(1, 1) = c + k.y * k.y * t;
    r(1, 2) = k.y * k.z * t - k.x * s;
    r(2, 0) = k.z * k.x * t - k.y * s;
    r(2, 1) = k.z * k.y * t + k.x * s;
    r(2, 2) = c + k.z * k.z * t;
    return r;
}

// Expects nine numbers written row by row. In the presets below the view's X, Y and Z axes are the
// columns, so each axis is read downwards through the three rows.
Matrix3x3 fromRows(std::initializer_list<double> v) {
    Matrix3x3 m;
    int i = 0;
    for (double x : v) {
        m[i++] = x;
    }
    return m;
}

// Shift wins when both keys are held: -1 with Shift, 1 with Ctrl alone, 0 with neither.
// releaseTool passes the number on to releaseSelection.
int selectionMode(Qt::KeyboardModifiers m) {
    if (m & Qt::ShiftModifier) {
        return -1;
    }
    return (m & Qt::ControlModifier) ? 1 : 0;
}

}  // namespace

// Qt counts y from the top and the view from the bottom: in a widget 600 high, y 590 becomes 10.
vector2<double> ModelView::windowPoint(const QPointF& p) const {
    return {p.x(), double(height()) - p.y()};
}

// A non-finite value keeps the present mag; std::clamp alone would let a NaN through. Drags, the
// wheel and the fit all set mag here, which keeps it between kMinMag and kMaxMag.
void ModelView::setMag(double mag) {
    if (!std::isfinite(mag)) {
        return;
    }
    viewpoint_.mag = std::clamp(mag, kMinMag, kMaxMag);
}

// A non-finite centre, rotation or field of view rejects the whole viewpoint and leaves the
// present one, whereas a non-finite mag only keeps the old mag. The field of view is held between
// 0, which means orthographic, and 175, because the tangent in renderView grows without bound
// towards 180.
void ModelView::setViewpoint(const Viewpoint& v) {
    if (!finite(v.coo) || !finite(v.rot) || !std::isfinite(v.fov)) {
        logErr() << "Error: a viewpoint with non-finite values is refused" << std::endl;
        return;
    }
    Viewpoint next = v;
    next.mag = std::isfinite(v.mag) ? std::clamp(v.mag, kMinMag, kMaxMag) : viewpoint_.mag;
    next.fov = std::clamp(v.fov, 0.0, 175.0);
    viewpoint_ = next;
    fitted_ = false;
    update();
}

// The pose is scaled by s, so that in eye space the viewpoint's distance is 5 whatever the zoom.
// Lengths in the returned frustum are therefore world lengths divided by s.
RenderView ModelView::renderView(int eye) const {
    RenderView rv;
    rv.width = viewpoint_.width;
    rv.height = viewpoint_.height;
    const double distance = viewpoint_.distance();
    const double s = distance / 5;
    const vector3<double> eyePos = viewpoint_.center();
    Matrix4x4 pose = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            pose(i, j) = viewpoint_.rot(i, j) * s;
        }
    }
    pose(0, 3) = eyePos.x;
    pose(1, 3) = eyePos.y;
    pose(2, 3) = eyePos.z;
    // Both planes come out the same at any zoom, 0.05 and 500. At a distance of 20, s is 4, the
    // near plane is 0.2 / 4 and the far plane 2000 / 4.
    rv.nearPlane = (distance / 100) / s;
    rv.farPlane = (distance * 100) / s;
    if (viewpoint_.fov != 0) {
        rv.perspective = true;
        // fov is the full vertical angle, so half of it gives the top edge: at 90 degrees the
        // tangent is 1 and top equals nearPlane. The width follows from the shape of the window,
        // with a square one assumed if there is no height yet.
        rv.top = std::tan(viewpoint_.fov * 0.5 * std::numbers::pi / 180) * rv.nearPlane;
        rv.bottom = -rv.top;
        rv.right = rv.height > 0 ? rv.width * rv.top / rv.height : rv.top;
        rv.left = -rv.right;
    } else {
        rv.perspective = false;
        // mag is world units per pixel: 600 pixels at mag 0.1 show 60 units, 30 of them above the
        // centre, which are then divided by s like the pose.
        rv.top = 0.5 * rv.height * viewpoint_.mag / s;
        rv.bottom = -rv.top;
        rv.right = 0.5 * rv.width * viewpoint_.mag / s;
        rv.left = -rv.right;
    }
    if (eye == 1 || eye == 2) {
        const double c = stereoBase_ * 5 / 20;
        const double sign = eye == 1 ? -1 : 1;
        Matrix4x4 shift = Matrix4x4::identity();
        shift(0, 3) = sign * c / 2;
        pose = pose * shift;
        rv.left += sign * (c / 2) * rv.nearPlane / 5;
        rv.right += sign * (c / 2) * rv.nearPlane / 5;
    }
    rv.pose = pose;
    return rv;
}

// Lifts a point, given relative to the centre of the ball, onto a sphere of radius r, and farther
// out onto a sheet that flattens towards the rim. The two surfaces meet at the same height, so a
// drag crosses over without a jump and goes on turning outside the ball. With r 100, (60, 0) gets
// z 80 and returns (0.6, 0, 0.8); (100, 0) gets z 50.
vector3<double> ModelView::trackballVector(double dx, double dy, double r) {
    const double d2 = dx * dx + dy * dy;
    const double z = d2 <= r * r / 2 ? std::sqrt(r * r - d2) : r * r / (2 * std::sqrt(d2));
    return normalised({dx, dy, z});
}

// The rotation that takes a to b about their cross product. An axis from 0 to 2 restricts it to
// one ring: with that component dropped from both vectors, the cross product can only lie along
// the axis. An axis of -1 leaves the turn free.
Matrix3x3 ModelView::trackballRotation(vector3<double> a, vector3<double> b, int axis) {
    if (axis >= 0 && axis <= 2) {
        double* pa[3] = {&a.x, &a.y, &a.z};
        double* pb[3] = {&b.x, &b.y, &b.z};
        *pa[axis] = 0;
        *pb[axis] = 0;
        a = normalised(a);
        b = normalised(b);
    }
    const vector3<double> c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    const double len = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    // Without a cross product there is no axis to turn about, as when the pointer has not moved or
    // a dropped component left a zero vector.
    if (len == 0) {
        return Matrix3x3::identity();
    }
    // atan2 of sine and cosine does not depend on the lengths of a and b, and it stays exact for
    // the tiny angles of a slow drag, where an arc cosine loses digits.
    const double angle = std::atan2(len, a.x * b.x + a.y * b.y + a.z * b.z);
    return axisAngle({c.x / len, c.y / len, c.z / len}, angle);
}

// Takes the pointer relative to the centre of the ball in pixels, and m, the rotation from the
// ball's axes to the view's. The result is the axis of the ring under the pointer or -1; a hidden
// trackball has no rings to catch.
int ModelView::trackballRingAt(double dx, double dy, const Matrix3x3& m, double r) const {
    if (!showTrackball || r <= 0) {
        return -1;
    }
    const double a = dx / r, b = dy / r;
    const double d2 = a * a + b * b;
    // The point of the unit ball under the pointer, or outside the ball the nearest point of its
    // outline.
    const vector3<double> s =
        d2 < 1 ? vector3<double>{a, b, std::sqrt(1 - d2)} : normalised({a, b, 0});
    const Matrix3x3 mt = transposed(m);
    int best = -1;
    double bestD = 0;
    for (int k = 0; k < 3; ++k) {
        // Ring k is the great circle across axis k. Dropping component k in the ball's own axes
        // and stretching the rest to length 1 gives the point of that circle nearest to s; it is
        // turned back into the view and compared with the pointer in pixels.
        vector3<double> q = mt * s;
        double* pq[3] = {&q.x, &q.y, &q.z};
        *pq[k] = 0;
        const vector3<double> p = normalised(m * q);
        const double ex = p.x * r - dx, ey = p.y * r - dy;
        const double d = ex * ex + ey * ey;
        if (best < 0 || d < bestD) {
            best = k;
            bestD = d;
        }
    }
    // bestD is a squared distance, so a ring is caught from less than 5 pixels away.
    return bestD < 25 ? best : -1;
}

// preset has the view's axes in the local frame as its columns, and the transposed frame turns
// them into world coordinates. Centre and mag stay, so only the direction of view changes.
void ModelView::setViewOrientation(const Matrix3x3& preset) {
    viewpoint_.rot = transposed(viewFrame()) * preset;
    fitted_ = false;
    update();
}

// As in localRotation, the rows are the axes of the frame in world coordinates. The presets and
// resetView rely on the transpose being the inverse, so a region that gives no usable rotation is
// replaced by the world axes.
Matrix3x3 ModelView::viewFrame() const {
    const auto chunk = activeChunk();
    if (!chunk || hasGeographicFrame(*chunk)) {
        return localRotation();
    }
    // Without a geographic frame the world axes are those alignment left, whose z often points
    // away from the cameras: the top view would look at the surface from behind, unlit. The
    // region's third axis points towards the cameras.
    Region region = chunk->frameBase()->region();
    if (region.size.x == 0 && region.size.y == 0 && region.size.z == 0) {
        return Matrix3x3::identity();
    }
    region.applyTransform(chunk->frameBase()->transform().matrix());
    Matrix3x3 rows = transposed(region.rot);
    const vector3<double> x(rows(0, 0), rows(0, 1), rows(0, 2));
    const vector3<double> y(rows(1, 0), rows(1, 1), rows(1, 2));
    const vector3<double> z(rows(2, 0), rows(2, 1), rows(2, 2));
    const double det = x.cross(y).dot(z);
    // A rotation has determinant 1 and a mirrored one -1; other values mean the axes cannot serve
    // as a frame. finite is tested as well because a NaN determinant compares false with the limit
    // and would pass.
    if (!finite(rows) || std::abs(std::abs(det) - 1) > 1e-6) {
        return Matrix3x3::identity();
    }
    if (det < 0) {
        // A mirrored box would show the scene mirrored: turn its first axis round.
        rows(0, 0) = -x.x, rows(0, 1) = -x.y, rows(0, 2) = -x.z;
    }
    return rows;
}

// The eye lies on the view's Z axis, seen from the centre of orbit. Here it stands on local +z,
// with +y up in the picture.
void ModelView::onViewTop() {
    setViewOrientation(fromRows({1, 0, 0, 0, 1, 0, 0, 0, 1}));
}
// Y is (0, -1, 0) and Z is (0, 0, -1): the eye stands below, and x still runs to the right.
void ModelView::onViewBottom() {
    setViewOrientation(fromRows({1, 0, 0, 0, -1, 0, 0, 0, -1}));
}
// The columns are X (1, 0, 0), Y (0, 0, 1) and Z (0, -1, 0): the eye stands on the -y side with +z
// up in the picture.
void ModelView::onViewFront() {
    setViewOrientation(fromRows({1, 0, 0, 0, 0, -1, 0, 1, 0}));
}
// The eye stands on the +y side, so x runs to the left in the picture.
void ModelView::onViewBack() {
    setViewOrientation(fromRows({-1, 0, 0, 0, 0, 1, 0, 1, 0}));
}
// The eye stands on the +x side, with y running to the right and z up.
void ModelView::onViewRight() {
    setViewOrientation(fromRows({0, 0, 1, 1, 0, 0, 0, 1, 0}));
}
// The eye stands on the -x side, with y running to the left and z up.
void ModelView::onViewLeft() {
    setViewOrientation(fromRows({0, 0, -1, -1, 0, 0, 0, 1, 0}));
}

// rot := rot x M, M's columns giving the new columns in terms of the old X, Y, Z.
void ModelView::onViewRotateUp() {
    // The new Y is the old -Z and the new Z the old Y, so the eye moves to where up was. From the
    // front view Y becomes (0, 1, 0) and Z (0, 0, 1), which is the top view.
    viewpoint_.rot = viewpoint_.rot * fromRows({1, 0, 0, 0, 0, 1, 0, -1, 0});
    fitted_ = false;
    update();
}
void ModelView::onViewRotateDown() {
    // The inverse of onViewRotateUp: the eye moves to where down was, from the front view to the
    // bottom view.
    viewpoint_.rot = viewpoint_.rot * fromRows({1, 0, 0, 0, 0, -1, 0, 1, 0});
    fitted_ = false;
    update();
}
void ModelView::onViewRotateLeft() {
    // The new X is the old Z and the new Z the old -X: the eye goes round to the left side, from
    // the front view to the left view.
    viewpoint_.rot = viewpoint_.rot * fromRows({0, 0, -1, 0, 1, 0, 1, 0, 0});
    fitted_ = false;
    update();
}
void ModelView::onViewRotateRight() {
    // The inverse of onViewRotateLeft, from the front view to the right view.
    viewpoint_.rot = viewpoint_.rot * fromRows({0, 0, 1, 0, 1, 0, -1, 0, 0});
    fitted_ = false;
    update();
}

// Looks at the drawn chunks from the top of viewFrame with all of them in the window. viewpoint_
// is first written after the last early return, so with no workspace, no chunks, no extent or an
// unbounded box the view stays as it was.
void ModelView::resetView() {
    Scene* scene = Scene::instance();
    const auto workspace = scene != nullptr ? scene->workspace() : nullptr;
    if (!workspace) {
        return;
    }
    const auto keys = drawnChunkKeys(*workspace);
    const auto chunks = workspace->chunksByKeys({keys.begin(), keys.end()});
    if (chunks.empty()) {
        return;
    }
    // What is fitted: each chunk's region, else (no region yet) the box of what it shows.
    std::vector<vector3<double>> corners;
    Box3 box = emptyBox();
    for (const auto& chunk : chunks) {
        Region region = chunk->frameBase()->region();
        if (region.size.x != 0 || region.size.y != 0 || region.size.z != 0) {
            region.applyTransform(chunk->frameBase()->transform().matrix());
            for (int k = 0; k < 8; ++k) {
                corners.push_back(region.corner(k));
            }
            continue;
        }
        const Box3 b = chunk->boundingBox();
        if (isEmptyBox(b)) {
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            // The three bits of k choose the low or high side in x, y and z. For k = 5 bits 0 and
            // 2 are set, which gives (b[3], b[1], b[5]).
            corners.push_back({b[(k & 1) ? 3 : 0], b[(k & 2) ? 4 : 1], b[(k & 4) ? 5 : 2]});
        }
    }
    for (const auto& p : corners) {
        addToBox(box, p);
    }
    if (isEmptyBox(box)) {
        return;
    }
    const vector3<double> centre{(box[0] + box[3]) / 2, (box[1] + box[4]) / 2,
                                 (box[2] + box[5]) / 2};
    // A box of infinite or NaN extent (unbounded data) would leave no finite transform.
    if (!finite(centre) || !std::isfinite(box[3] - box[0]) || !std::isfinite(box[4] - box[1]) ||
        !std::isfinite(box[5] - box[2])) {
        logErr() << "Error: the bounding box of the data is not finite; the view is kept"
                 << std::endl;
        return;
    }
    // The order matters: viewFrame may take the local frame at viewpoint_.coo, so the centre is
    // set before the rotation, and fittingMag measures the corners from the new centre along the
    // new axes, so mag comes last.
    viewpoint_.coo = centre;
    viewpoint_.rot = transposed(viewFrame());
    setMag(fittingMag(corners));
    fitted_ = true;
    if (navigationMode_ == NavigationTerrain) {
        // The middle of the box may hang above or below the ground, and terrain navigation wants a
        // centre of orbit on the surface.
        recenterOnSurface();
    }
    update();
}

// Reads the centre, rotation, field of view and window size of viewpoint_, which must already be
// those of the view being fitted.
double ModelView::fittingMag(const std::vector<vector3<double>>& corners) const {
    const double w = std::max(1, viewpoint_.width), h = std::max(1, viewpoint_.height);
    const vector3<double> x = viewpoint_.xAxis(), y = viewpoint_.yAxis();
    const vector3<double> z(viewpoint_.rot(0, 2), viewpoint_.rot(1, 2), viewpoint_.rot(2, 2));
    // In perspective the eye stands mag * k from the centre of orbit; a point dz nearer than
    // the centre (towards the eye) shows larger by k / (k - dz / mag). The smallest mag that
    // keeps every corner inside the window: mag >= 2 |dx| / w + dz / k, the same with dy / h.
    const double tangent =
        viewpoint_.fov != 0 ? std::tan(viewpoint_.fov * std::numbers::pi / 360) : 0;
    // The eye's distance in pixels at the scale of the centre: with a height of 600 and a field of
    // view of 90 degrees the tangent is 1 and k is 300. 0 stands for orthographic, where depth
    // does not change the size.
    const double k = tangent > 0 ? 0.5 * h / tangent : 0;
    double mag = 0;
    for (const vector3<double>& p : corners) {
        const vector3<double> d = p - viewpoint_.coo;
        const double dx = std::abs(d.dot(x)), dy = std::abs(d.dot(y)), dz = d.dot(z);
        const double nearer = k > 0 ? dz / k : 0;
        // With h 600 and k 300, a corner with dx 0, dy 30 and dz 30 needs 60 / 600 + 30 / 300 =
        // 0.2. The eye then stands 60 from the centre and 30 from the corner's depth, where 30
        // units are just half the height of the window.
        mag = std::max({mag, 2 * dx / w + nearer, 2 * dy / h + nearer});
        // A corner on the view axis has dx and dy 0, and the rule above would put the eye right on
        // it: dz 30 and k 300 give mag 0.1, a distance of 30. The factor raises mag to 0.125 and
        // the distance to 37.5.
        if (k > 0 && dz > 0) {
            mag = std::max(mag, 1.25 * dz / k);  // the eye well clear of the nearest corner
        }
    }
    // A single point: a view 4 units wide, as for any degenerate box.
    return mag > 0 ? mag : 4 / w;
}

// Finds what the current frame shows at a widget position. The hit is in chunk coordinates, so
// callers apply the chunk's transform before using it with the viewpoint; it means nothing when
// the result is false.
bool ModelView::pick(QPoint widget, vector3<double>& hit) const {
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return false;
    }
    const RenderView rv = renderView(0);
    const double wx = widget.x(), wy = double(height() - widget.y());
    // The ray is brought into chunk coordinates, where the data is stored, running from depth 0 at
    // the near plane to depth 1 at the far plane.
    const Matrix4x4 toChunk = inverse(chunk->frameBase()->transform().matrix());
    const vector3<double> n = transformProjective(toChunk, unproject(rv, {wx, wy, 0}));
    const vector3<double> f = transformProjective(toChunk, unproject(rv, {wx, wy, 1}));
    switch (effectiveDisplayMode()) {
        case DisplayPoints:
            if (auto points = frame->pointCloud()) {
                return points->pick(n, f, hit);
            }
            return false;
        case DisplayDenseCloud:
            // Through the renderer that drew the cloud: what the click hits is what it drew.
            if (const auto cloud = frame->denseCloud()) {
                for (const auto& e : denseRenderers_) {
                    // The entry can be empty: reuse takes renderers out of the old list, and a
                    // rebuild that threw leaves the gaps behind.
                    if (e.renderer && e.data.lock() == cloud) {
                        return e.renderer->pick(n, f, hit);
                    }
                }
            }
            return false;
        case DisplayModel:
            if (auto model = frame->model()) {
                vector3<float> h;
                // The mesh is tested in single precision, and a negative result means a miss.
                if (model->pick({float(n.x), float(n.y), float(n.z)},
                                {float(f.x), float(f.y), float(f.z)}, h) >= 0) {
                    hit = {h.x, h.y, h.z};
                    return true;
                }
            }
            return false;
        case DisplayTiledModel:
            if (const auto model = frame->tiledModel()) {
                for (const auto& e : tiledRenderers_) {
                    if (e.renderer && e.data.lock() == model) {
                        return e.renderer->pick(n, f, hit);
                    }
                }
            }
            return false;
        default:
            return false;
    }
}

// Puts the centre of orbit on the surface seen in the middle of the window without moving the eye
// in perspective. The view stays as it is when nothing is hit there.
void ModelView::recenterOnSurface() {
    const auto chunk = activeChunk();
    vector3<double> hit;
    if (!chunk || height() <= 0 || !pick(QPoint(width() / 2, height() / 2), hit)) {
        return;
    }
    // Read before the centre changes, because the eye's position follows from the viewpoint.
    const vector3<double> eye = viewpoint_.center();
    auto dist = [](const vector3<double>& a, const vector3<double>& b) {
        return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                         (a.z - b.z) * (a.z - b.z));
    };
    const double d0 = dist(viewpoint_.coo, eye);
    const vector3<double> world =
        transformProjective(chunk->frameBase()->transform().matrix(), hit);
    if (!finite(world)) {
        return;
    }
    viewpoint_.coo = world;
    // In perspective the eye's distance is proportional to mag, so mag shrinks or grows with the
    // distance to the new centre. With the eye 100 away and the surface hit at 80, a mag of 0.5
    // becomes 0.4. In orthographic view mag alone sets the scale and is kept.
    if (viewpoint_.fov != 0 && d0 > 0) {
        setMag(viewpoint_.mag * dist(world, eye) / d0);
    }
}

// Only the centre moves. As mag and rotation stay, the eye moves along with it and the chosen
// point comes to the middle of the window.
void ModelView::onContextCenterView() {
    try {
        const auto chunk = activeChunk();
        vector3<double> hit;
        if (chunk && pick(contextPoint_, hit)) {
            const vector3<double> world =
                transformProjective(chunk->frameBase()->transform().matrix(), hit);
            if (finite(world)) {
                viewpoint_.coo = world;
                fitted_ = false;
                update();
            }
        }
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
}

void ModelView::onResetView() {
    try {
        resetView();
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
}

// --- Pointer ---

void ModelView::mouseDoubleClickEvent(QMouseEvent* event) {
    ModelWidgetGL::mouseDoubleClickEvent(event);
    // Qt sends press, release, double click, release. The flag swallows the last release, so that
    // it neither adds a point to the drawing just finished nor acts for a tool.
    ignoreNextPress_ = true;
    try {
        // The ruler goes on across double clicks: its points are measured, not a shape.
        if (event->button() == Qt::LeftButton && toolMode_ != ToolRuler) {
            finishDrawing();
        }
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
}

// The navigation modes swap the buttons: in object mode the left button rotates and the right or
// middle one pans, otherwise the reverse. Ctrl with the left button pans and Shift zooms in either
// mode. Further buttons start no drag.
void ModelView::pressNavigation(QMouseEvent* event, vector2<double> p) {
    const Qt::MouseButton button = event->button();
    if (button == Qt::RightButton || button == Qt::MiddleButton) {
        if (button == Qt::RightButton) {
            // releaseTool opens the menu only for a right click without motion, so the flag starts
            // afresh with each right press.
            pointerMoved_ = false;
        }
        dragOperation_ = navigationMode_ == NavigationObject ? DragPan : DragRotate;
    } else if (button == Qt::LeftButton) {
        if (event->modifiers() & Qt::ControlModifier) {
            dragOperation_ = DragPan;
        } else if (event->modifiers() & Qt::ShiftModifier) {
            dragOperation_ = DragZoom;
        } else {
            dragOperation_ = navigationMode_ == NavigationObject ? DragRotate : DragPan;
        }
    } else {
        return;
    }
    pressPoint_ = p;
    // Object rotation is worked out from this rotation and pressPoint_ at each move, not from the
    // move before, so rounding errors do not add up over a long drag.
    dragRotation_ = viewpoint_.rot;
    dragBallVector_ = trackballVector(p.x - viewpoint_.width / 2.0, p.y - viewpoint_.height / 2.0,
                                      kNavigationRadius * viewpoint_.height);
}

void ModelView::mousePressEvent(QMouseEvent* event) {
    ModelWidgetGL::mousePressEvent(event);
    if (ignoreNextPress_) {
        ignoreNextPress_ = false;
        return;
    }
    try {
        const vector2<double> p = windowPoint(event->position());
        // The left button belongs to the tool; the other buttons navigate under every tool, so the
        // view can be moved in the middle of a drawing.
        if (event->button() == Qt::LeftButton && toolMode_ != ToolMove) {
            pressTool(event, p);
        } else {
            pressNavigation(event, p);
            if (event->button() == Qt::LeftButton) {
                // Comes after pressNavigation has filled in the drag, so what a shape under the
                // pointer changes in it is not overwritten.
                pressShapes(event, p);
            }
        }
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
    update();
}

void ModelView::moveNavigation(vector2<double> p) {
    // A press without motion keeps the view counted as fitted.
    if (p.x != pressPoint_.x || p.y != pressPoint_.y) {
        fitted_ = false;
    }
    const double h = std::max(1, viewpoint_.height);
    const Matrix3x3 l = localRotation();
    const Matrix3x3 lt = transposed(l);
    if (dragOperation_ == DragRotate) {
        if (navigationMode_ == NavigationObject) {
            const double cx = viewpoint_.width / 2.0, cy = viewpoint_.height / 2.0;
            const double r = kNavigationRadius * h;
            const auto t0 = trackballVector(pressPoint_.x - cx, pressPoint_.y - cy, r);
            const auto t1 = trackballVector(p.x - cx, p.y - cy, r);
            const Matrix3x3 ld = l * dragRotation_;
            // ld takes view directions at the press to the local frame, so a caught ring turns
            // about a local axis, the one it is drawn around.
            const Matrix3x3 d = trackballRotation(ld * t0, ld * t1, hoverTrackballAxis_);
            // The viewpoint turns by the inverse of d, taken from local into world axes by lt and
            // l. Turning the eye backwards makes the scene follow the pointer.
            viewpoint_.rot = lt * transposed(d) * l * dragRotation_;
        } else {
            // A quarter turn about X between the view's axes and those the yaw, pitch and roll
            // angles refer to. transposed(t) takes it out again below, so without motion, roll or
            // clamping the rotation stays as it was.
            const Matrix3x3 t = fromRows({1, 0, 0, 0, 0, 1, 0, -1, 0});
            vector3<double> ypr = mat2ypr(l * dragRotation_ * t);
            // Terrain rotation allows no roll.
            ypr.z = 0;
            // A drag over the full view height turns by 100 degrees: at a height of 600, 60 pixels
            // give 10. Pitch is then held between -90 and 0.
            ypr.x += (p.x - pressPoint_.x) * 100 / h;
            ypr.y -= (p.y - pressPoint_.y) * 100 / h;
            ypr.y = ypr.y < -90 ? -90 : std::min(0.0, ypr.y);
            viewpoint_.rot = lt * ypr2mat(ypr) * transposed(t);
            // The next move starts from the clamped result. Pointer travel past the limit is not
            // stored up, so the view answers at once when the pointer turns back.
            dragRotation_ = viewpoint_.rot;
            pressPoint_ = p;
        }
    } else if (dragOperation_ == DragPan) {
        const vector3<double> x = viewpoint_.xAxis();
        const vector3<double> y = viewpoint_.yAxis();
        const double dx = pressPoint_.x - p.x, dy = pressPoint_.y - p.y;
        if (navigationMode_ == NavigationObject) {
            const double m = viewpoint_.mag;
            // dx and dy run from the pointer back to the press, so the centre moves against the
            // pointer and the scene goes along with it. At mag 0.5 a pointer step of 10 pixels
            // moves the centre 5 units.
            viewpoint_.coo = {viewpoint_.coo.x + m * (dx * x.x + dy * y.x),
                              viewpoint_.coo.y + m * (dx * x.y + dy * y.y),
                              viewpoint_.coo.z + m * (dx * x.z + dy * y.z)};
        } else {
            panTerrain(p);
        }
        // The step has been applied to the centre; measured from the old point, the next move
        // would add it again.
        pressPoint_ = p;
    } else if (dragOperation_ == DragZoom) {
        // Equal strokes change the scale by equal ratios at any zoom: 139 pixels up about halve
        // mag, as 1.005 to the power of -139 is close to 0.5, and the same stroke down doubles it.
        setMag(viewpoint_.mag * std::pow(1.005, pressPoint_.y - p.y));
        pressPoint_ = p;
    }
}

// Moves the centre by the difference of two ground points, the one under the previous pointer
// position minus the one under the present one, so the ground stays under the pointer. Both lie in
// the horizontal plane through the centre, which therefore keeps its height.
void ModelView::panTerrain(vector2<double> p) {
    const Matrix3x3 l = localRotation();
    const vector3<double> x = viewpoint_.xAxis();
    const double dx = pressPoint_.x - p.x, dy = pressPoint_.y - p.y;
    // The third row of the local rotation is the up direction in world coordinates.
    const vector3<double> u{l(2, 0), l(2, 1), l(2, 2)};
    const vector3<double> coo = viewpoint_.coo;
    const RenderView rv = renderView(0);
    // Where the pick ray of a window point meets the horizontal plane through coo, in front.
    auto ground = [&](vector2<double> w, vector3<double>& hit) {
        const vector3<double> o = unproject(rv, {w.x, w.y, 0});
        const vector3<double> f = unproject(rv, {w.x, w.y, 1});
        const vector3<double> d = normalised({f.x - o.x, f.y - o.y, f.z - o.z});
        const double ud = u.x * d.x + u.y * d.y + u.z * d.z;
        // The ray runs parallel to the plane and never meets it.
        if (ud == 0) {
            return false;
        }
        const double t = ((coo.x - o.x) * u.x + (coo.y - o.y) * u.y + (coo.z - o.z) * u.z) / ud;
        // Written as a negation so that NaN is refused too. A t of 0 or less lies at or behind the
        // start of the ray.
        if (!(t > 0) || !std::isfinite(t)) {
            return false;
        }
        hit = {o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
        return true;
    };
    vector3<double> h0, h1;
    if (ground(pressPoint_, h0) && ground(p, h1)) {
        vector3<double> delta{h0.x - h1.x, h0.y - h1.y, h0.z - h1.z};
        const double s = std::sqrt(dx * dx + dy * dy);
        if (s > 0) {
            const double len = std::sqrt(delta.x * delta.x + delta.y * delta.y + delta.z * delta.z);
            // Ground covered per pixel in relation to the scale at the centre, growing as the view
            // gets flatter. The divisor below is 1 at k = 1, so damping sets in without a step; it
            // is 1.2 at k = 11 and 21 at k = 101.
            const double k = len / viewpoint_.scaleAt(coo) / s;
            if (k >= 1) {
                // Rays grazing the plane would throw the centre far away: damped.
                const double damp = 0.002 * (k - 1) * (k - 1) + 1;
                delta = {delta.x / damp, delta.y / damp, delta.z / damp};
            }
        }
        viewpoint_.coo = {coo.x + delta.x, coo.y + delta.y, coo.z + delta.z};
        return;
    }
    // Rays parallel to the ground or meeting it behind the eye: along the ground in screen
    // terms, so that vertical pointer motion moves the centre over the plane, not up and down.
    const vector3<double> g{u.y * x.z - u.z * x.y, u.z * x.x - u.x * x.z, u.x * x.y - u.y * x.x};
    // g is the cross product of up and the view's X axis, so it is horizontal and points away from
    // the viewer. scaleAt turns pixels into world units at the centre.
    const double m = viewpoint_.scaleAt(coo);
    viewpoint_.coo = {coo.x + m * (dx * x.x + dy * g.x), coo.y + m * (dx * x.y + dy * g.y),
                      coo.z + m * (dx * x.z + dy * g.z)};
}

// Runs only while no drag is active, so the ring, handle or vertex found last stays fixed for the
// whole drag that follows. -1 means that nothing is under the pointer.
void ModelView::hover(vector2<double> p) {
    if (toolMode_ == ToolMove) {
        // Terrain navigation never catches a ring, because its rotation works with yaw and pitch
        // instead of the ball.
        hoverVertex_ = shapeVertexAt(selectedShape(), p);
        hoverTrackballAxis_ =
            navigationMode_ == NavigationTerrain
                ? -1
                : trackballRingAt(p.x - viewpoint_.width / 2.0, p.y - viewpoint_.height / 2.0,
                                  transposed(viewpoint_.rot) * transposed(localRotation()),
                                  kNavigationRadius * viewpoint_.height);
    } else if (toolMode_ == ToolVolumeMove) {
        const auto chunk = activeChunk();
        hoverRegionHandle_ = chunk ? regionCornerAt(p, *chunk) : -1;
    } else if (toolMode_ == ToolVolumeRotate) {
        const auto chunk = activeChunk();
        if (chunk) {
            const vector2<double> c = regionCentreOnScreen(*chunk);
            // Takes the region's axes through the chunk into world coordinates; the transposed
            // view rotation then takes them into the view. The offsets count from the region's
            // centre on screen, not from the middle of the window.
            const Matrix3x3 w =
                chunk->frameBase()->transform().rotation() * chunk->frameBase()->region().rot;
            hoverTrackballAxis_ =
                trackballRingAt(p.x - c.x, p.y - c.y, transposed(viewpoint_.rot) * w,
                                kToolRadius * viewpoint_.height);
        } else {
            hoverTrackballAxis_ = -1;
        }
    } else if (toolMode_ == ToolSelectRect || toolMode_ == ToolSelectCircle ||
               toolMode_ == ToolSelectRegion) {
        hoverMarker_ = markerAt(p);
    } else if (toolMode_ == ToolObjectRotate) {
        const auto chunk = activeChunk();
        hoverTrackballAxis_ =
            chunk ? trackballRingAt(
                        p.x - viewpoint_.width / 2.0, p.y - viewpoint_.height / 2.0,
                        transposed(viewpoint_.rot) * chunk->frameBase()->transform().rotation(),
                        kToolRadius * viewpoint_.height)
                  : -1;
    }
}

void ModelView::mouseMoveEvent(QMouseEvent* event) {
    ModelWidgetGL::mouseMoveEvent(event);
    try {
        const vector2<double> p = windowPoint(event->position());
        // Has to come before moveNavigation, which shifts pressPoint_ to the pointer during pans
        // and zooms, so that the comparison would find no motion.
        if (p.x != pressPoint_.x || p.y != pressPoint_.y) {
            pointerMoved_ = true;
        }
        if (dragOperation_ == DragNone) {
            hover(p);
        } else if (dragOperation_ == DragRotate || dragOperation_ == DragPan ||
                   dragOperation_ == DragZoom) {
            moveNavigation(p);
        } else {
            moveTool(p);
        }
        pointerPoint_ = p;
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
    update();
}

void ModelView::mouseReleaseEvent(QMouseEvent* event) {
    ModelWidgetGL::mouseReleaseEvent(event);
    if (ignoreNextPress_) {
        ignoreNextPress_ = false;
        return;
    }
    try {
        // The pan kept the centre at one height while the ground below may rise or fall, so the
        // centre is put back onto the surface for the next rotation.
        if (dragOperation_ == DragPan && navigationMode_ == NavigationTerrain) {
            recenterOnSurface();
        }
        releaseTool(event, windowPoint(event->position()));
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
    // Cleared after releaseTool, which chooses its action by the running drag, and outside the try
    // block, so that an exception does not leave the drag going.
    dragOperation_ = DragNone;
    update();
}

void ModelView::wheelEvent(QWheelEvent* event) {
    try {
        fitted_ = false;
        const double delta = event->angleDelta().y();
        if (event->modifiers() & Qt::ControlModifier) {
            // A usual wheel notch reports 120, which makes 5 degrees. Turned down to 0 the view
            // becomes orthographic; mag is not touched.
            const double fov = viewpoint_.fov + delta / 24;
            viewpoint_.fov = fov < 0 ? 0 : std::min(175.0, fov);
        } else {
            // One notch of 120 multiplies mag by about 0.887, and a notch back undoes it exactly
            // unless a limit was reached.
            setMag(viewpoint_.mag * std::pow(1.001, -delta));
        }
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
    event->accept();
    update();
}

void ModelView::keyPressEvent(QKeyEvent* event) {
    ModelWidgetGL::keyPressEvent(event);
    // Keys are ignored during a drag, as a change of tool or a deletion would pull away what the
    // drag is working on.
    if (dragOperation_ != DragNone) {
        return;
    }
    try {
        switch (event->key()) {
            case Qt::Key_Space:
                // Space switches between ToolMove and the tool used last. When lastTool_ is 1 or
                // less there is none to go back to, and the rectangle selection is taken.
                if (toolMode_ != ToolMove) {
                    setToolMode(ToolMove);
                } else if (lastTool_ >= 2 && lastTool_ <= 10) {
                    setToolMode(lastTool_);
                } else if (lastTool_ <= 1) {
                    setToolMode(ToolSelectRect);
                }
                break;
            case Qt::Key_PageUp:
            case Qt::Key_PageDown: {
                const int mode = effectiveDisplayMode();
                const auto chunk = activeChunk();
                const auto frame = chunk ? chunk->currentFrame() : nullptr;
                const auto model = frame ? frame->model() : nullptr;
                if ((mode == DisplayModel || mode == DisplayTiledModel) && model &&
                    model->selectedCount() > 0) {
                    // The number of rings the selection grows or shrinks by for one key press.
                    const int rings = (event->modifiers() & Qt::ShiftModifier) ? 5 : 1;
                    (void)(event->key() == Qt::Key_PageUp ? model->growSelection(rings)
                                                          : model->shrinkSelection(rings));
                }
                break;
            }
            case Qt::Key_Delete:
                // A hovered vertex of the one selected shape, else the selected shapes, else
                // the selection of the shown component.
                if (selectedShape() && hoverVertex_ >= 0) {
                    onContextDeleteVertex();
                } else if (!selectedShapes().empty()) {
                    onContextDeleteShape();
                } else {
                    onEditDelete();
                }
                break;
            case Qt::Key_Escape:
                finishDrawing();
                break;
            case Qt::Key_E:
                onContextProperties();
                break;
            case Qt::Key_I:
                // Insert Vertex at the pointer.
                setContextPoint(mapFromGlobal(QCursor::pos()));
                onContextInsertVertex();
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
}

// --- Tools: selection and object rotation ---

void ModelView::pressTool(QMouseEvent* event, vector2<double> p) {
    refitOnRegion_ = false;  // the region the user edits is not framed anew
    switch (toolMode_) {
        case ToolSelectRect:
        case ToolSelectCircle:
        case ToolSelectRegion:
            dragOperation_ = DragSelect;
            pressPoint_ = p;
            pointerPoint_ = p;
            // Starts a new outline with the press point as its only entry; moveTool adds to it for
            // the free-form selection alone.
            selectionPoints_.assign(1, p);
            break;
        case ToolVolumeMove:
            // The handle was found by the last hover. A press away from any handle moves the view
            // instead.
            if (hoverRegionHandle_ >= 0 && activeChunk()) {
                dragOperation_ = DragRegionHandle;
            } else {
                pressNavigation(event, p);
            }
            break;
        case ToolVolumeRotate:
            pressRegionRotate(p);
            break;
        case ToolDrawPoint:
        case ToolDrawPolyline:
        case ToolDrawPolygon:
        case ToolRuler:
            // A click adds a point at the release; with points drawn, Shift or Ctrl pans.
            pressPoint_ = p;
            // Otherwise dragOperation_ stays DragNone, by which releaseTool knows a click that
            // adds a point. With DragPan the same release adds nothing.
            if (!drawPoints_.empty() &&
                (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
                dragOperation_ = DragPan;
            }
            break;
        case ToolObjectRotate: {
            const auto chunk = activeChunk();
            if (!chunk) {
                return;
            }
            const ChunkTransform t = chunk->frameBase()->transform();
            dragOperation_ = DragObjectRotate;
            // For this tool dragRotation_ holds the rotation of the chunk, not of the viewpoint as
            // in pressNavigation.
            dragRotation_ = t.rotation();
            dragTransform_ = t.matrix();
            pressPoint_ = p;
            dragBallVector_ =
                trackballVector(p.x - viewpoint_.width / 2.0, p.y - viewpoint_.height / 2.0,
                                kToolRadius * viewpoint_.height);
            break;
        }
        default:
            pressNavigation(event, p);
            break;
    }
}

// Rectangle and circle need no points here, since drawOverlays draws them from pressPoint_ and
// pointerPoint_. A dragged vertex has no branch either: releaseTool moves it once at the end.
void ModelView::moveTool(vector2<double> p) {
    if (dragOperation_ == DragSelect) {
        if (toolMode_ == ToolSelectRegion) {
            selectionPoints_.push_back(p);
        }
        return;
    }
    if (dragOperation_ == DragRegionHandle) {
        moveRegionHandle(p);
        return;
    }
    if (dragOperation_ == DragRegionRotate) {
        moveRegionRotate(p);
        return;
    }
    if (dragOperation_ != DragObjectRotate) {
        return;
    }
    const auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    const double cx = viewpoint_.width / 2.0, cy = viewpoint_.height / 2.0;
    const double r = kToolRadius * viewpoint_.height;
    const auto t0 = trackballVector(pressPoint_.x - cx, pressPoint_.y - cy, r);
    const auto t1 = trackballVector(p.x - cx, p.y - cy, r);
    const Matrix3x3 rc = rotationPart(renderView(0).pose);
    // Takes view directions through the world into the chunk's axes as they were at the press, so
    // that a caught ring turns about an axis of the chunk itself.
    const Matrix3x3 toChunk = transposed(dragRotation_) * rc;
    const Matrix3x3 d = trackballRotation(toChunk * t0, toChunk * t1, hoverTrackballAxis_);
    Matrix4x4 dm = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            dm(i, j) = d(i, j);
        }
    }
    ChunkTransform next = chunk->frameBase()->transform();
    const Matrix4x4 current = next.matrix();
    // Worked out from the transform at the press, with dm on the right because it is a turn in
    // chunk axes. Starting from the press, repeated moves do not pile up rounding errors. Only the
    // rotation is replaced in the chunk's present transform.
    next.rotation_ = rotationPart(dragTransform_ * dm);
    next.hasRotation = true;
    // The centre of orbit moves with the chunk, so the view keeps looking at the same part.
    viewpoint_.coo =
        transformPoint(next.matrix(), transformPoint(inverse(current), viewpoint_.coo));
    // Quiet while dragging; the release announces the change once.
    const bool was = chunk->blockNotifications(true);
    chunk->setTransform(next);
    // Puts back the state found, not simply false, so notifications blocked by a caller stay
    // blocked.
    chunk->blockNotifications(was);
}

// The tests run in order: object rotation first, then a click of a drawing tool, a dragged vertex,
// the context menu and last the selection. A pan or zoom with the left button matches none of them
// and ends without further effect.
void ModelView::releaseTool(QMouseEvent* event, vector2<double> r) {
    if (dragOperation_ == DragObjectRotate) {
        if (event->button() == Qt::LeftButton) {
            if (const auto chunk = activeChunk()) {
                // The drag stored the transform silently: announce it now, so that every pane
                // and view sees the rotated chunk.
                chunk->notifyModified(kChunkTransform);
            }
        }
        return;
    }
    const bool drawing = toolMode_ == ToolDrawPoint || toolMode_ == ToolDrawPolyline ||
                         toolMode_ == ToolDrawPolygon || toolMode_ == ToolRuler;
    if (drawing && event->button() == Qt::LeftButton && dragOperation_ == DragNone) {
        releaseDrawing(r);
        return;
    }
    if (dragOperation_ == DragVertex) {
        if (event->button() == Qt::LeftButton) {
            moveVertex(r);
        }
        return;
    }
    if (event->button() == Qt::RightButton && !pointerMoved_) {
        // A right click while drawing ends the drawing and opens no menu.
        dragOperation_ = DragNone;
        // The drag begun by the right press is cleared before this call, so pointer moves that
        // arrive while the menu is open do not navigate.
        showContextMenu(event->position().toPoint(), event->globalPosition().toPoint());
        return;
    }
    if (dragOperation_ != DragSelect) {
        return;
    }
    // Releasing another button gives the selection up. mouseReleaseEvent then clears the drag, so
    // a later release of the left button selects nothing.
    if (event->button() != Qt::LeftButton) {
        selectionPoints_.clear();
        return;
    }
    releaseSelection(r, selectionMode(event->modifiers()));
}

}  // namespace orb
