// The pointer tools of the model view beyond navigation: selection by rectangle, circle and
// free-form outline (data, cameras, markers), the region's resize and rotate drags, the drawing
// tools with the ruler and the shapes they create, looking through a camera, the camera context
// commands and files dropped on the view.

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <cmath>
#include <numbers>

#include "crs/coordinate_system.h"
#include "crs/projections.h"
#include "dense/storage/dense_cache.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "foundation/log.h"
#include "foundation/region.h"
#include "foundation/typed_image.h"
#include "gui/model_view/internal/view_support.h"
#include "gui/model_view/model_view.h"
#include "gui/models/unit_names.h"
#include "gui/renderer/dense_renderer.h"
#include "gui/renderer/entity_overlays.h"
#include "gui/renderer/scene_overlays.h"
#include "gui/renderer/view_geometry.h"
#include "gui/renderer/view_style.h"
#include "image/processing/polygon_fill.h"

namespace orb {

namespace {

// Hit tests compare squared distances, so no square root is needed. The reach is five pixels and
// the comparison is strict: an offset of (3, 3) gives 18 and hits, while (3, 4) gives exactly 25
// and misses.
constexpr double kHitTolerance2 = 25;  // squared pixels
// A press and release less than two pixels apart count as a click: a movement of (1, 1) gives 2
// and clicks, (2, 0) gives 4 and is already a drag.
constexpr double kClick2 = 4;          // squared pixels of movement below which a press clicks
// Fraction of the viewport height, so a view 800 pixels high gets a ball of radius 80. Press, move
// and drawing have to use the same fraction, or the ball on screen would not be the one the
// pointer turns.
constexpr double kRegionBallRadius = 0.1;

// The handler lives in a function-local static, created on the first call and shared by all views.
// The reference lets the setter assign through it. It is empty until set, so callers test it
// before they call it.
ModelView::DropHandler& dropHandler() {
    static ModelView::DropHandler handler;
    return handler;
}

ModelView::CommandHook& commandHook() {
    static ModelView::CommandHook hook;
    return hook;
}

ModelView::QuestionHook& questionHook() {
    static ModelView::QuestionHook hook;
    return hook;
}

// Depth is ignored, since only the window position matters for a hit. A projection that yields NaN
// compares false against the tolerance and therefore never hits.
double squaredWindowDistance(const vector3<double>& w, vector2<double> p) {
    return (w.x - p.x) * (w.x - p.x) + (w.y - p.y) * (w.y - p.y);
}

// For a rotation the transpose is also the inverse, which is how moveRegionRotate uses it.
Matrix3x3 transpose3(const Matrix3x3& m) {
    Matrix3x3 t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t(i, j) = m(j, i);
        }
    }
    return t;
}

// [rot | centre] as a 4x4 matrix.
Matrix4x4 placement(const Matrix3x3& rot, const vector3<double>& centre) {
    // Starting from identity leaves the bottom row at 0 0 0 1, so the result is an affine map from
    // region coordinates to those of the centre.
    Matrix4x4 m = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = rot(i, j);
        }
    }
    m(0, 3) = centre.x;
    m(1, 3) = centre.y;
    m(2, 3) = centre.z;
    return m;
}

// The region corner k in region coordinates: bit 1 +x, bit 2 +y, bit 4 +z.
vector3<double> regionCorner(const vector3<double>& size, int k) {
    // With size (4, 2, 6), k = 5 has bits 1 and 4 set and gives (2, -1, 3). Flipping one bit gives
    // the corner mirrored across that axis, which moveRegionHandle relies on when a drag crosses a
    // face.
    return {(k & 1) ? size.x / 2 : -size.x / 2, (k & 2) ? size.y / 2 : -size.y / 2,
            (k & 4) ? size.z / 2 : -size.z / 2};
}

// The marker's world position; false without one.
bool markerWorld(const Marker& marker, const Matrix4x4& t, vector3<double>& out) {
    if (!marker.hasPosition()) {
        return false;
    }
    // Homogeneous position: (2, 4, 6, 2) becomes (1, 2, 3). A zero w is left undivided to avoid a
    // division by zero.
    vector4<double> h = marker.position();
    if (h.w != 0) {
        h = {h.x / h.w, h.y / h.w, h.z / h.w, 1};
    }
    out = transformProjective(t, {h.x, h.y, h.z});
    // `out` has already been written when a non-finite result returns false, so a caller must test
    // the return value before it reads the position.
    return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
}

double distance3(const vector3<double>& a, const vector3<double>& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

// Applies a selection mode to one item: replace sets `inside`, add selects what is inside,
// subtract deselects it.
template <class Item>
void applyMode(Item& item, bool inside, int mode) {
    // Zero replaces, a positive mode adds and a negative one subtracts. In the last two cases an
    // item outside keeps whatever selection it had.
    if (mode == 0) {
        item.setSelected(inside);
    } else if (inside) {
        item.setSelected(mode > 0);
    }
}

}  // namespace

// Replaces the one handler shared by all views, not a handler of a single view. Passing an empty
// one makes dropEvent ignore the files.
void ModelView::setDropHandler(DropHandler handler) {
    dropHandler() = std::move(handler);
}

void ModelView::setQuestionHook(QuestionHook hook) {
    questionHook() = std::move(hook);
}

void ModelView::setCommandHook(CommandHook hook) {
    commandHook() = std::move(hook);
}

bool internal::runViewCommand(ModelView& view, const ModelView::ViewCommandRequest& request) {
    // False means that no hook is installed. True says only that the hook was called, not that the
    // command succeeded.
    if (!commandHook()) {
        return false;
    }
    commandHook()(view, request);
    return true;
}

bool internal::askQuestion(const QString& text) {
    // Without a hook the answer is no, so a command that needs confirmation, such as removing
    // cameras, does not go ahead unasked.
    return questionHook() && questionHook()(text);
}

// --- Hit tests ---

int ModelView::regionCornerAt(vector2<double> p, const Chunk& chunk) const {
    // Corners go from region to chunk coordinates through the placement, then to world through the
    // chunk transform, and are compared with the pointer in window pixels. The first corner within
    // tolerance is returned, so the lowest index wins where two overlap on screen.
    const RenderView rv = renderView(0);
    const Region region = chunk.frameBase()->region();
    const Matrix4x4 w =
        chunk.frameBase()->transform().matrix() * placement(region.rot, region.center);
    for (int k = 0; k < 8; ++k) {
        const vector3<double> world = transformProjective(w, regionCorner(region.size, k));
        if (squaredWindowDistance(rv.project(world), p) < kHitTolerance2) {
            return k;
        }
    }
    return -1;
}

// Returns the first marker in frame order within the tolerance. Hidden markers cannot be hit, so
// the pointer never picks something the user does not see.
std::shared_ptr<Marker> ModelView::markerAt(vector2<double> p) const {
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    if (!showMarkers || !frame) {
        return nullptr;
    }
    const RenderView rv = renderView(0);
    const Matrix4x4 t = chunk->frameBase()->transform().matrix();
    for (const auto& m : frame->markers()) {
        // The try block sits inside the loop so that one marker that throws does not end the
        // search through the others.
        try {
            vector3<double> world;
            if (markerWorld(*m, t, world) &&
                squaredWindowDistance(rv.project(world), p) < kHitTolerance2) {
                return m;
            }
        } catch (const std::exception&) {
            // A marker without a usable position cannot be hit.
        }
    }
    return nullptr;
}

// --- Selection ---

void ModelView::releaseSelection(vector2<double> r, int mode) {
    // The press point is the fixed corner of the rectangle or the centre of the circle, and `r` is
    // where the button was released. Both are in window pixels with y counted from the bottom.
    const vector2<double> p0 = pressPoint_;
    const double dx = r.x - p0.x, dy = r.y - p0.y;
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return;
    }
    // A click on the highlighted marker changes the marker selection alone.
    if (const auto hovered = hoverMarker_.lock();
        showMarkers && hovered && dx * dx + dy * dy < kClick2) {
        for (const auto& m : frame->markers()) {
            if (mode == 0) {
                m->base()->setSelected(m == hovered);
            } else if (m == hovered) {
                m->base()->setSelected(mode > 0);
            }
        }
        return;
    }
    const RenderView rv = renderView(0);
    typed_image<unsigned char> mask;
    // Only the free-form tool needs a mask. It is rasterised once here, so that each later test is
    // a single pixel lookup rather than a point-in-polygon calculation.
    if (toolMode_ == ToolSelectRegion && rv.width > 0 && rv.height > 0) {
        mask.resize(std::size_t(rv.width), std::size_t(rv.height), 1);
        PolygonRings rings(1);
        for (const auto& q : selectionPoints_) {
            rings[0].push_back({float(q.x), float(q.y)});
        }
        // Window y counts from the bottom, as the mask's rows do for the selection calls.
        fillPolygons(rings, mask.data, mask.stride, int(mask.width), int(mask.height), 0);
    }
    // Window-space test shared by cameras and markers. Rectangle corners are sorted, so a drag
    // works in any direction. A circle from (100, 100) to (103, 104) has squared radius 25.
    // Borders are excluded in both, so a click without movement contains nothing and in replace
    // mode deselects the entities shown. For the outline, bounds are checked before the unsigned
    // casts, which would otherwise turn a negative coordinate into an invalid index.
    const std::function<bool(double, double)> inside = [&](double x, double y) {
        if (toolMode_ == ToolSelectRect) {
            return std::min(p0.x, r.x) < x && x < std::max(p0.x, r.x) && std::min(p0.y, r.y) < y &&
                   y < std::max(p0.y, r.y);
        }
        if (toolMode_ == ToolSelectCircle) {
            return (x - p0.x) * (x - p0.x) + (y - p0.y) * (y - p0.y) < dx * dx + dy * dy;
        }
        return x >= 0 && x < double(mask.width) && y >= 0 && y < double(mask.height) &&
               mask.at(std::size_t(x), std::size_t(y), 0) != 0;
    };
    // Entities go through the inside test one by one, while the data components get the raw shape
    // or the mask and do their own testing. The outline is cleared last, ready for the next drag.
    selectEntities(r, mode, inside);
    selectData(r, mode, mask);
    if (toolMode_ == ToolSelectRegion) {
        selectionPoints_.clear();
    }
}

// Cameras and markers of the current frame whose window point passes the inside test.
void ModelView::selectEntities(vector2<double>, int mode,
                               const std::function<bool(double, double)>& in) {
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return;
    }
    const RenderView rv = renderView(0);
    const Matrix4x4 t = chunk->frameBase()->transform().matrix();
    const CoordinateSystem crs = chunk->frameBase()->crs();
    // Non-finite projections are rejected here, before the inside test, because casting a NaN to a
    // mask index would be undefined.
    auto test = [&](const vector3<double>& world) {
        const vector3<double> w = rv.project(world);
        return std::isfinite(w.x) && std::isfinite(w.y) && in(w.x, w.y);
    };
    // Hidden cameras are skipped altogether, so even a replacing selection leaves their state as
    // it was. The same holds for hidden markers below.
    if (showCameras) {
        for (const auto& camera : frame->cameras()) {
            const auto& base = camera->base();
            bool inside = false;
            try {
                // A camera with a transform is tested at its centre, which is in chunk coordinates
                // and needs `t`. Otherwise its reference location serves, and unproject already
                // gives world coordinates, so `t` is not applied. With neither, or with an invalid
                // coordinate system, the camera counts as outside.
                if (base->hasTransform(0)) {
                    inside = test(transformProjective(t, base->center(0)));
                } else if (const CameraReference ref = base->reference(); ref.hasLocation) {
                    inside = crs.isValid() && test(crs.unproject(ref.location));
                }
            } catch (const std::exception& e) {
                internal::printViewError(e);
            }
            // Runs after a caught exception too: `inside` is then still false, so replace mode
            // deselects the item and the other modes leave it alone.
            applyMode(*base, inside, mode);
        }
    }
    if (showMarkers) {
        for (const auto& marker : frame->markers()) {
            bool inside = false;
            try {
                vector3<double> world;
                inside = markerWorld(*marker, t, world) && test(world);
            } catch (const std::exception& e) {
                internal::printViewError(e);
            }
            applyMode(*marker->base(), inside, mode);
        }
    }
}

// Tie points, dense points or faces of the shown component.
void ModelView::selectData(vector2<double> r, int mode, const typed_image<unsigned char>& mask) {
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return;
    }
    const RenderView rv = renderView(0);
    const Matrix4x4 window = modelviewProjection(rv);
    const vector2<double> p0 = pressPoint_;
    const double dx = r.x - p0.x, dy = r.y - p0.y;
    const double radius = std::sqrt(dx * dx + dy * dy);
    // Same threshold as in releaseSelection, so both agree on what counts as a click.
    const bool click = dx * dx + dy * dy < kClick2;
    switch (effectiveDisplayMode()) {
        case DisplayPoints:
            if (auto points = frame->pointCloud()) {
                if (toolMode_ == ToolSelectRect) {
                    points->selectRectangle(window, p0, r, mode);
                } else if (toolMode_ == ToolSelectCircle) {
                    // Here the mode comes before the radius, while the dense cache takes the
                    // radius first. Both are numbers and convert silently, so swapping them would
                    // compile and select the wrong points.
                    points->selectCircle(window, p0, mode, radius);
                } else {
                    points->selectFreeform(window, mask, mode);
                }
            }
            break;
        case DisplayDenseCloud: {
            const auto cloud = frame->denseCloud();
            std::shared_ptr<DenseCache> cache;
            // Dense selection goes through the cache of the renderer that shows this cloud;
            // without such a renderer nothing is selected. The test for a null cloud matters,
            // because an expired entry also locks to null and would otherwise compare equal to it.
            for (const auto& e : denseRenderers_) {
                if (cloud && e.data.lock() == cloud && e.renderer) {
                    cache = e.renderer->cache();
                    break;
                }
            }
            if (!cache) {
                break;
            }
            // The cache works in chunk coordinates.
            RenderView local = rv;
            // The pose maps view to world coordinates. Multiplying by the inverse chunk transform
            // on the left makes it map view to chunk coordinates, so the points themselves need no
            // conversion.
            local.pose = inverse(chunk->frameBase()->transform().matrix()) * rv.pose;
            if (toolMode_ == ToolSelectRect) {
                cache->selectRectangle(local, p0, r, mode);
            } else if (toolMode_ == ToolSelectCircle) {
                cache->selectCircle(local, p0, radius, mode);
            } else {
                cache->selectFreeform(local, mask, mode);
            }
            break;
        }
        case DisplayModel:
            if (auto model = frame->model()) {
                // A rectangle or circle under two pixels wide would hardly contain a face, so a
                // click selects at the release point instead. The free-form tool is excluded
                // because its outline may end where it began and still enclose an area.
                if (click && toolMode_ != ToolSelectRegion) {
                    model->selectPoint(window, r, mode);
                } else if (toolMode_ == ToolSelectRect) {
                    model->selectRectangle(window, p0, r, mode);
                } else if (toolMode_ == ToolSelectCircle) {
                    model->selectCircle(window, p0, mode, radius);
                } else {
                    model->selectFreeform(window, mask, mode);
                }
            }
            break;
        default:
            break;
    }
}

// --- Region ---

vector2<double> ModelView::regionCentreOnScreen(const Chunk& chunk) const {
    // The origin of region coordinates is the region centre, so projecting (0, 0, 0) through the
    // placement gives the pivot used for rotating and for drawing the trackball. Its depth is
    // dropped.
    const Region region = chunk.frameBase()->region();
    const Matrix4x4 w =
        chunk.frameBase()->transform().matrix() * placement(region.rot, region.center);
    const vector3<double> c = renderView(0).project(transformProjective(w, {0, 0, 0}));
    return {c.x, c.y};
}

void ModelView::pressRegionRotate(vector2<double> p) {
    const auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    const vector2<double> c = regionCentreOnScreen(*chunk);
    // The rotation and pointer position at the press are stored because every later move is
    // computed from them. Nothing accumulates, so rounding errors do not build up during a long
    // drag.
    dragOperation_ = DragRegionRotate;
    dragRotation_ = chunk->frameBase()->region().rot;
    pressPoint_ = p;
    dragBallVector_ = trackballVector(p.x - c.x, p.y - c.y, kRegionBallRadius * viewpoint_.height);
}

void ModelView::moveRegionRotate(vector2<double> p) {
    const auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    const vector2<double> c = regionCentreOnScreen(*chunk);
    const double radius = kRegionBallRadius * viewpoint_.height;
    const auto t0 = trackballVector(pressPoint_.x - c.x, pressPoint_.y - c.y, radius);
    const auto t1 = trackballVector(p.x - c.x, p.y - c.y, radius);
    const Matrix3x3 rt = chunk->frameBase()->transform().rotation();
    const Matrix3x3 rc = rotationPart(renderView(0).pose);
    // Takes a vector from view axes to world axes and then into the region's axes as they were at
    // the press. The transpose stands in for the inverse of the product of the two rotations.
    const Matrix3x3 toRegion = transpose3(rt * dragRotation_) * rc;
    const Matrix3x3 d = trackballRotation(toRegion * t0, toRegion * t1, hoverTrackballAxis_);
    Region region = chunk->frameBase()->region();
    // `d` is expressed in the region's own axes, so it multiplies on the right, and it is applied
    // to the rotation at the press. Applying it to the current rotation would add the whole drag
    // again at every move.
    region.rot = dragRotation_ * d;
    chunk->setRegion(region);
}

void ModelView::moveRegionHandle(vector2<double> p) {
    const auto chunk = activeChunk();
    if (!chunk || hoverRegionHandle_ < 0) {
        return;
    }
    Region region = chunk->frameBase()->region();
    const Matrix4x4 w =
        chunk->frameBase()->transform().matrix() * placement(region.rot, region.center);
    const Matrix4x4 winv = inverse(w);
    const RenderView rv = renderView(0);
    // The pointer's positions at window depth 0 and 1 are the two ends of the view ray through it,
    // here brought into region coordinates, where the box is aligned with the axes.
    const vector3<double> n = transformProjective(winv, unproject(rv, {p.x, p.y, 0}));
    const vector3<double> f = transformProjective(winv, unproject(rv, {p.x, p.y, 1}));
    vector3<double> d{n.x - f.x, n.y - f.y, n.z - f.z};
    const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // A ray too short to normalise becomes zero. The determinant below is then zero, `a` and `b`
    // are zero, the corner stays where it was and the region keeps its size and centre.
    d = len < 1e-20 ? vector3<double>{0, 0, 0} : vector3<double>{d.x / len, d.y / len, d.z / len};
    // The screen axes as region directions (no translation).
    const Matrix3x3 rc = rotationPart(rv.pose);
    // Transforming both the axis and the origin and subtracting cancels the translation of `winv`
    // but keeps its scale, so the result is a direction in region units.
    auto direction = [&](int column) {
        const vector3<double> a =
            transformPoint(winv, {rc(0, column), rc(1, column), rc(2, column)});
        const vector3<double> o = transformPoint(winv, {0, 0, 0});
        return vector3<double>{a.x - o.x, a.y - o.y, a.z - o.z};
    };
    const vector3<double> x = direction(0), y = direction(1);
    const int k = hoverRegionHandle_;
    const vector3<double> corner = regionCorner(region.size, k);
    // D l + X a + Y b = n - corner, by Cramer's rule (all zero when singular).
    const vector3<double> rhs{n.x - corner.x, n.y - corner.y, n.z - corner.z};
    auto det3 = [](const vector3<double>& a, const vector3<double>& b, const vector3<double>& c) {
        return a.x * (b.y * c.z - b.z * c.y) - b.x * (a.y * c.z - a.z * c.y) +
               c.x * (a.y * b.z - a.z * b.y);
    };
    const double det = det3(d, x, y);
    const double a = det == 0 ? 0 : det3(d, rhs, y) / det;
    const double b = det == 0 ? 0 : det3(d, x, rhs) / det;
    const double pp[3] = {corner.x + a * x.x + b * y.x, corner.y + a * x.y + b * y.y,
                          corner.z + a * x.z + b * y.z};
    const double s[3] = {region.size.x, region.size.y, region.size.z};
    double lo[3], hi[3], size[3], mid[3];
    int handle = k;
    // The face opposite the dragged corner stays put on each axis. With size 4 and the bit set, a
    // pointer at 5 gives lo = -2, hi = 5, size 7 and midpoint 1.5, so the far face remains at -2.
    // A pointer at -3 gives size -1, which becomes 1 with midpoint -2.5 and the bit cleared; the
    // corner on the minus side is then at -3, again under the pointer.
    for (int i = 0; i < 3; ++i) {
        if (k & (1 << i)) {
            lo[i] = -s[i] / 2;
            hi[i] = pp[i];
        } else {
            lo[i] = pp[i];
            hi[i] = s[i] / 2;
        }
        size[i] = hi[i] - lo[i];
        mid[i] = (lo[i] + hi[i]) / 2;
        if (size[i] < 0) {
            // Dragged across the opposite face: the drag goes on with the mirrored corner.
            size[i] = -size[i];
            handle ^= 1 << i;
        }
    }
    // Leaves before anything is stored, so a degenerate projection changes neither the region nor
    // the active handle.
    if (!std::isfinite(size[0]) || !std::isfinite(size[1]) || !std::isfinite(size[2])) {
        return;
    }
    // The midpoint is measured along the region's axes, while the centre is in chunk coordinates,
    // so it has to be rotated before it is added.
    const vector3<double> shift = region.rot * vector3<double>{mid[0], mid[1], mid[2]};
    region.center = {region.center.x + shift.x, region.center.y + shift.y,
                     region.center.z + shift.z};
    region.size = {size[0], size[1], size[2]};
    // The handle must change together with the region. The next move starts from the stored size
    // and this index, and with the old index it would pull the wrong corner after a crossing.
    hoverRegionHandle_ = handle;
    chunk->setRegion(region);
}

// --- Drawing tools and shapes ---

void ModelView::releaseDrawing(vector2<double> r) {
    // The first click of a new drawing clears the shape selection, even when the pick below
    // misses.
    if (drawPoints_.empty()) {
        selectShape(nullptr, false);
    }
    // Picking takes widget coordinates with y from the top: in a view 600 high, a window y of 200
    // becomes 400.
    const QPoint widget(int(std::lround(r.x)), int(std::lround(height() - r.y)));
    vector3<double> hit;
    if (!pick(widget, hit)) {
        return;
    }
    if (!drawPoints_.empty()) {
        const auto& last = drawPoints_.back();
        // Exactly the same point twice in a row is dropped, as a double click can produce it, and
        // would add a segment of no length.
        if (last.x == hit.x && last.y == hit.y && last.z == hit.z) {
            return;
        }
    }
    drawPoints_.push_back(hit);
    const auto chunk = activeChunk();
    const Matrix4x4 t = chunk->frameBase()->transform().matrix();
    switch (toolMode_) {
        case ToolDrawPoint:
            finishDrawing();
            break;
        case ToolDrawPolygon:
            // Closing takes at least three corners plus the click near the first one. With A, B, C
            // and a fourth point within 5 of A in projected coordinates, the fourth is removed and
            // the remaining three are just enough for createShape. The projected depth counts in
            // that distance too.
            if (drawPoints_.size() > 3) {
                const RenderView rv = renderView(0);
                const vector3<double> a = rv.project(transformProjective(t, drawPoints_.back()));
                const vector3<double> b = rv.project(transformProjective(t, drawPoints_.front()));
                if (distance3(a, b) < 5) {
                    drawPoints_.pop_back();
                    finishDrawing();
                }
            }
            break;
        case ToolRuler:
            // The first point restarts the total and each further one adds only the newest
            // segment, so segments of 3 and 4 give 7. Lengths are taken in world coordinates, so
            // the scale of the chunk transform is included.
            if (drawPoints_.size() <= 1) {
                rulerLength_ = 0;
            } else {
                rulerLength_ +=
                    distance3(transformProjective(t, drawPoints_.back()),
                              transformProjective(t, drawPoints_[drawPoints_.size() - 2]));
            }
            break;
        default:
            break;
    }
}

vector3<double> ModelView::chunkPointToShapeVertex(const vector3<double>& point, const Chunk& chunk,
                                                   const CoordinateSystem& shapes) const {
    const CoordinateSystem own = chunk.frameBase()->crs();
    if (!own.isValid() || !shapes.isValid()) {
        return point;
    }
    // The chain runs from chunk to world, then from the chunk's datum to that of the shapes, and
    // last through the projection. The datum shift applies to world coordinates, so it has to come
    // before project.
    const vector3<double> world =
        transformProjective(chunk.frameBase()->transform().matrix(), point);
    return shapes.project(transformProjective(datumTransform(own.datum(), shapes.datum()), world));
}

vector3<double> ModelView::shapeVertexToWorld(const vector3<double>& vertex,
                                              const CoordinateSystem& shapes,
                                              const Chunk& chunk) const {
    const CoordinateSystem own = chunk.frameBase()->crs();
    if (!own.isValid() || !shapes.isValid()) {
        return vertex;
    }
    // Opposite direction: the vertex is unprojected first and then shifted to the chunk's datum.
    // The result is in world coordinates; the chunk transform is not undone.
    return transformProjective(datumTransform(shapes.datum(), own.datum()),
                               shapes.unproject(vertex));
}

std::shared_ptr<Shape> ModelView::createShape(const std::vector<vector3<double>>& points,
                                              int type) {
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    // Smallest vertex count by type: one for a point, two for a polyline, three for a polygon. The
    // range of `type` is tested before it is used as an index.
    const std::size_t minimum[3] = {1, 2, 3};
    if (!frame || type < 0 || type > 2 || points.size() < minimum[type]) {
        return nullptr;
    }
    auto shapes = frame->shapes();
    // The container is created on first use with the chunk's coordinate system. An existing one
    // keeps its own, which may differ, and so the points below are converted to `crs` rather than
    // stored as they are.
    if (!shapes) {
        shapes = std::make_shared<Shapes>();
        shapes->setCrs(chunk->frameBase()->crs());
        frame->setShapes(shapes);
    }
    // Converted before anything is added, so that a failed transformation changes nothing.
    const CoordinateSystem crs = shapes->crs();
    std::vector<vector3<double>> vertices;
    vertices.reserve(points.size());
    for (const auto& p : points) {
        vertices.push_back(chunkPointToShapeVertex(p, *chunk, crs));
    }
    auto shape = shapes->addShape();
    shape->type = Shape::Type(type);
    shape->setVertices(vertices);
    shape->has_z = true;
    shapes->setModified(true);
    shapes->notifyModified();
    return shape;
}

std::string ModelView::formatRulerLength(double length) {
    // Above 1000 a second text with the power fixed at 0 follows in brackets. A length of 1500
    // gets both texts, exactly 1000 only the first.
    QString text = formatLengthText('f', 2, kAutomaticPower, length);
    if (length > 1000) {
        text += " (" + formatLengthText('f', 2, 0, length) + ")";
    }
    return text.toStdString();
}

void ModelView::finishDrawing() {
    if (drawPoints_.empty()) {
        return;
    }
    std::shared_ptr<Shape> shape;
    // Cleared first: a failed conversion must not leave the drawing half-done.
    const std::vector<vector3<double>> points = std::move(drawPoints_);
    // A moved-from vector is valid but its content is unspecified; clearing it makes sure that the
    // next click starts a new drawing.
    drawPoints_.clear();
    switch (toolMode_) {
        case ToolDrawPoint:
            shape = createShape(points, 0);
            break;
        case ToolDrawPolyline:
            shape = createShape(points, 1);
            break;
        case ToolDrawPolygon:
            shape = createShape(points, 2);
            break;
        case ToolRuler:
            logOut() << "Measured length: " << formatRulerLength(rulerLength_) << std::endl;
            break;
        default:
            break;
    }
    // `shape` is null for the ruler and when there were too few points. In that case this call
    // clears the shape selection instead of selecting the new shape.
    selectShape(shape, false);
    update();
}

std::vector<std::shared_ptr<Shape>> ModelView::selectedShapes() const {
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    const auto shapes = frame ? frame->shapes() : nullptr;
    if (!shapes) {
        return {};
    }
    return shapes->shapesById(shapes->selectedShapeIds());
}

std::shared_ptr<Shape> ModelView::selectedShape() const {
    auto selected = selectedShapes();
    // With two or more shapes selected the result is null, so commands and vertex handles meant
    // for a single shape stay inactive.
    return selected.size() == 1 ? selected.front() : nullptr;
}

void ModelView::selectShape(const std::shared_ptr<Shape>& shape, bool toggle) {
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    const auto shapes = frame ? frame->shapes() : nullptr;
    if (!shapes) {
        return;
    }
    // Toggling changes this shape alone. A null shape skips this branch even with `toggle` set,
    // and the loop below then deselects everything.
    if (shape && toggle) {
        shape->setSelected(!shape->selected);
        return;
    }
    for (const auto& s : shapes->shapes()) {
        s->setSelected(s == shape);
    }
}

// The drawing in progress, the free-form outline, the region handles and its trackball, and the
// shapes of the active chunk's current frame.
void ModelView::drawToolOverlays(Renderer& r) {
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    if (frame && showShapes) {
        if (const auto shapes = frame->shapes()) {
            const auto one = selectedShape();
            for (const auto& s : shapes->shapes()) {
                // While a vertex is dragged the stored shape still has its old outline, so drawing
                // it here would show it twice.
                if (dragOperation_ == DragVertex && s == one) {
                    continue;  // drawn as edited below
                }
                drawShape(r, shapes.get(), s.get(), s->selected, s == one,
                          s == one ? hoverVertex_ : -1);
            }
        }
    }
    // The points are kept in chunk coordinates and converted at each redraw, so the unfinished
    // drawing follows a change of the chunk transform.
    if (chunk && !drawPoints_.empty()) {
        const Matrix4x4 t = chunk->frameBase()->transform().matrix();
        std::vector<vector3<double>> world;
        for (const auto& p : drawPoints_) {
            world.push_back(transformProjective(t, p));
        }
        if (toolMode_ == ToolRuler) {
            drawMeasurement(r, world, formatRulerLength(rulerLength_));
        } else {
            drawPolyline(r, world, viewStyle().shapeColor, viewStyle().shapeLineWidth, false);
            for (const auto& w : world) {
                drawVertexMarker(r, w, false);
            }
        }
    }
    if (frame && dragOperation_ == DragVertex) {
        if (const auto shapes = frame->shapes()) {
            drawShapeEditing(r, shapes.get(), selectedShape().get(), hoverVertex_, pointerPoint_);
        }
    }
    if (dragOperation_ == DragSelect && toolMode_ == ToolSelectRegion) {
        drawSelectionPolygon(r, selectionPoints_);
    }
    if (chunk && toolMode_ == ToolVolumeMove) {
        drawRegion(r, chunk.get(), false, true, hoverRegionHandle_);
    } else if (chunk && toolMode_ == ToolVolumeRotate) {
        drawRegion(r, chunk.get(), false, false, -1);
        const Region region = chunk->frameBase()->region();
        // Centre and radius are computed just as in pressRegionRotate and moveRegionRotate, so the
        // ball drawn is the one the pointer grabs.
        drawTrackball(r, regionCentreOnScreen(*chunk),
                      chunk->frameBase()->transform().rotation() * region.rot, hoverTrackballAxis_,
                      kRegionBallRadius * viewpoint_.height);
    }
}

// --- Camera ---

void ModelView::lookThroughCamera(const std::shared_ptr<CameraBase>& camera) {
    // The height divides the magnification below, so a view without a size is refused here.
    if (!camera || viewpoint_.height <= 0) {
        return;
    }
    // This is the chunk the camera belongs to, which need not be the active one.
    const auto chunk = camera->chunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame || !camera->hasTransform(0)) {
        return;
    }
    // The target decides only how far ahead the view centre is placed, not where the view looks.
    // The identity matrix keeps the bounds in chunk coordinates, like the camera centre. A model
    // is preferred to tie points.
    vector3<double> target;
    bool haveTarget = false;
    if (const auto model = frame->model()) {
        const Box3 box = model->bounds(Matrix4x4::identity());
        target = {(box[0] + box[3]) / 2, (box[1] + box[4]) / 2, (box[2] + box[5]) / 2};
        haveTarget = true;
    } else if (const auto points = frame->pointCloud()) {
        const Box3 box = points->bounds(Matrix4x4::identity(), Region{});
        target = {(box[0] + box[3]) / 2, (box[1] + box[4]) / 2, (box[2] + box[5]) / 2};
        haveTarget = true;
    }
    // The roll turns the view for cameras whose images are stored rotated. For code 6 the cosine
    // is 0 and the sine 1, which makes the upper rows of `rzt` (0, 1, 0) and (-1, 0, 0).
    double roll = 0;
    switch (camera->orientation()) {
        case 3:
            roll = std::numbers::pi;
            break;
        case 6:
            roll = std::numbers::pi / 2;
            break;
        case 8:
            roll = 3 * std::numbers::pi / 2;
            break;
        default:
            break;
    }
    const Matrix4x4 ct = camera->transform(0);
    const Matrix3x3 r = rotationPart(ct);
    // The transpose of rotationZ(roll), then the flip of y and z: the view looks along +z of the
    // camera with image rows running down.
    const double c = std::cos(roll), s = std::sin(roll);
    Matrix3x3 rzt = Matrix3x3::identity();
    rzt(0, 0) = c;
    rzt(0, 1) = s;
    rzt(1, 0) = -s;
    rzt(1, 1) = c;
    Matrix3x3 flip = Matrix3x3::identity();
    flip(1, 1) = -1;
    flip(2, 2) = -1;
    Viewpoint v = viewpoint_;
    v.rot = r * rzt * flip;
    const vector3<double> centre = camera->center(0);
    // Normalises the translation of a homogeneous matrix; a zero in the corner counts as 1 to
    // avoid dividing by it.
    const double w = ct(3, 3) != 0 ? ct(3, 3) : 1;
    const vector3<double> t{ct(0, 3) / w, ct(1, 3) / w, ct(2, 3) / w};
    double dist = haveTarget ? distance3(centre, target) : 0;
    // The negated comparison catches NaN as well as zero. The distance has to be positive, or the
    // magnification would be zero.
    if (!(dist > 0) || !std::isfinite(dist)) {
        dist = 1;
    }
    const vector3<double> z = v.zAxis();
    // The view's z axis points back towards the viewer, so subtracting it moves forward. For an
    // unrotated camera at the origin with distance 5, z is (0, 0, -1) and the centre lands at (0,
    // 0, 5), in front of the camera.
    v.coo = {t.x - dist * z.x, t.y - dist * z.y, t.z - dist * z.z};
    // Visible height at the view centre divided by the pixel height. A distance of 10 in a view
    // 500 pixels high gives 0.04 times the tangent.
    v.mag = 2 * dist * Viewpoint::kOrthographicTangent / v.height;
    // Up to here the viewpoint is in chunk coordinates. Undoing the inverse chunk transform
    // applies the transform itself and brings it into world coordinates, which has to happen
    // before setViewpoint.
    Viewpoint::inverseTransform(v, inverse(chunk->frameBase()->transform().matrix()));
    setViewpoint(v);
}

void ModelView::onContextCameraEnable() {
    if (const auto chunk = activeChunk()) {
        chunk->setCamerasEnabled(chunk->selectedCameraKeys(), true);
    }
}

void ModelView::onContextCameraDisable() {
    if (const auto chunk = activeChunk()) {
        chunk->setCamerasEnabled(chunk->selectedCameraKeys(), false);
    }
}

void ModelView::onContextCameraRemove() {
    const auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    const KeySet keys = chunk->selectedCameraKeys();
    // Leaves before the question, so the user is not asked to confirm the removal of zero cameras.
    if (keys.empty()) {
        return;
    }
    const QString text = QObject::tr("Remove %n cameras?", "Confirmations", int(keys.size()));
    if (!internal::askQuestion(text)) {
        return;
    }
    chunk->removeCameras(keys, {});
    update();
}

void ModelView::onContextCreateMarker() {
    // Qt does not support exceptions leaving a slot or event handler, so a failed pick or marker
    // creation is reported here instead of propagating.
    try {
        const auto chunk = activeChunk();
        const auto frame = chunk ? chunk->currentFrame() : nullptr;
        vector3<double> hit;
        if (frame && pick(contextPoint_, hit)) {
            frame->addMarkerAtPoint(hit, true);
            update();
        }
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
}

void ModelView::onContextCreateScalebar() {
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return;
    }
    const auto markers = frame->markersByKeys(frame->selectedMarkerKeys());
    const auto cameras = frame->camerasByKeys(chunk->selectedCameraKeys());
    // Exactly two of a kind are required, and markers come first. Two markers and two cameras give
    // a marker scalebar, three markers and two cameras a camera scalebar.
    if (markers.size() == 2) {
        chunk->addMarkerScalebar(markers[0]->base(), markers[1]->base());
    } else if (cameras.size() == 2) {
        chunk->addCameraScalebar(cameras[0]->base(), cameras[1]->base());
    } else {
        return;
    }
    update();
}

// --- Commands of the application ---

namespace {

ModelView::ViewCommandRequest requestOf(ModelView::ViewCommand command, int mode) {
    ModelView::ViewCommandRequest r;
    r.command = command;
    r.displayMode = mode;
    return r;
}

}  // namespace

void ModelView::onCaptureView() {
    (void)internal::runViewCommand(*this, requestOf(CommandCaptureView, effectiveDisplayMode()));
}

void ModelView::onSelectionGradual() {
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    const int mode = effectiveDisplayMode();
    // Gradual selection applies only to tie points or a model, and only when the component on
    // display really exists. In other modes the command does nothing.
    if (frame && ((mode == DisplayPoints && frame->hasPointCloud()) ||
                  (mode == DisplayModel && frame->hasModel()))) {
        (void)internal::runViewCommand(*this, requestOf(CommandGradualSelection, mode));
    }
}

void ModelView::onContextMeasure() {
    // Measuring needs exactly one selected shape, whereas the properties command below accepts any
    // number from one up.
    if (selectedShape()) {
        (void)internal::runViewCommand(*this,
                                       requestOf(CommandMeasureShape, effectiveDisplayMode()));
    }
}

void ModelView::onContextProperties() {
    if (!selectedShapes().empty()) {
        (void)internal::runViewCommand(*this,
                                       requestOf(CommandShapeProperties, effectiveDisplayMode()));
    }
}

void ModelView::onContextFilterSelection() {
    (void)internal::runViewCommand(*this,
                                   requestOf(CommandFilterBySelection, effectiveDisplayMode()));
}

void ModelView::onContextFilterPoints() {
    (void)internal::runViewCommand(*this, requestOf(CommandFilterByPoints, effectiveDisplayMode()));
}

void ModelView::onContextFilterMarkers() {
    (void)internal::runViewCommand(*this,
                                   requestOf(CommandFilterByMarkers, effectiveDisplayMode()));
}

void ModelView::onContextFilterPoint() {
    try {
        vector3<double> hit;
        if (!pick(contextPoint_, hit)) {
            return;
        }
        // The request is filled in only after the pick has succeeded, so the hook never receives a
        // point that was not on a surface.
        ViewCommandRequest r = requestOf(CommandFilterByPoint, effectiveDisplayMode());
        r.point = hit;
        // Cameras for which the model hides the point are left out.
        r.occlusion = r.displayMode == DisplayModel;
        (void)internal::runViewCommand(*this, r);
        update();
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
}

// --- Drops ---

void ModelView::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers the drop only if the drag was accepted on entry. Whether the URLs are local
    // files is checked later, in dropEvent.
    if (event->mimeData() != nullptr && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void ModelView::dropEvent(QDropEvent* event) {
    try {
        const QMimeData* data = event->mimeData();
        // The handler is empty until the application sets one, and calling an empty std::function
        // would throw.
        if (data != nullptr && data->hasUrls() && dropHandler()) {
            std::vector<std::string> paths;
            for (const QUrl& url : data->urls()) {
                // Only local files: a remote URL names nothing this machine can read.
                if (url.isLocalFile()) {
                    paths.push_back(url.toLocalFile().toStdString());
                }
            }
            // Also with nothing local or no chunk: the importer says why nothing came, or
            // makes the chunk.
            dropHandler()(paths, activeChunk());
        }
    } catch (const std::exception& e) {
        internal::printViewError(e);
    }
    // Placed after the catch, so the drop is accepted even when the handler threw.
    event->setDropAction(event->proposedAction());
    event->accept();
}

}  // namespace orb
