// Shapes under the navigation tool: picking a shape or one of its vertices, dragging a vertex
// onto the surface, inserting and deleting vertices, deleting shapes, and the context menu of a
// right click.

#include <QMenu>
#include <QMouseEvent>

#include <cmath>
#include <limits>

#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/polyline_distance.h"
#include "gui/model_view/internal/view_support.h"
#include "gui/model_view/model_view.h"
#include "gui/renderer/view_geometry.h"
#include "ortho/orthomosaic.h"

namespace orb {

namespace {

// A pick at exactly this distance still counts. shapeAt compares distances with it, and
// shapeVertexAt compares squared distances with its square.
constexpr double kVertexTolerance = 5;  // pixels

// The frame's shapes component, or null.
std::shared_ptr<Shapes> shapesOf(const std::shared_ptr<Chunk>& chunk) {
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    return frame ? frame->shapes() : nullptr;
}

}  // namespace

// Every action is a child of the view, so the view deletes it and it outlives any one menu. The
// actions are reused from click to click, which is why fillContextMenu sets the enabled state of
// those that depend on the selection or the surface.
ModelView::ContextActions::ContextActions(ModelView* view) {
    auto make = [view](const char* text, void (ModelView::*slot)()) {
        auto* a = new QAction(QObject::tr(text), view);
        QObject::connect(a, &QAction::triggered, view, [view, slot] {
            // The slots run inside Qt's signal delivery, which an exception must not cross, so a
            // failure is printed here and the event loop goes on.
            try {
                (view->*slot)();
            } catch (const std::exception& e) {
                internal::printViewError(e);
            }
        });
        return a;
    };
    centerView = make("Center View", &ModelView::onContextCenterView);
    createMarker = make("Create Marker", &ModelView::onContextCreateMarker);
    // Both scale bar actions have the same text and slot. They differ only in when they are
    // enabled, and a menu shows just one of them.
    createMarkerScalebar = make("Create Scale Bar", &ModelView::onContextCreateScalebar);
    createCameraScalebar = make("Create Scale Bar", &ModelView::onContextCreateScalebar);
    enableCameras = make("Enable Cameras", &ModelView::onContextCameraEnable);
    disableCameras = make("Disable Cameras", &ModelView::onContextCameraDisable);
    removeCameras = make("Remove Cameras", &ModelView::onContextCameraRemove);
    resetCameras = make("Reset Camera Alignment", &ModelView::onContextCameraReset);
    insertVertex = make("Insert Vertex", &ModelView::onContextInsertVertex);
    deleteVertex = make("Delete Vertex", &ModelView::onContextDeleteVertex);
    deleteShape = make("Delete Shape", &ModelView::onContextDeleteShape);
    captureView = make("Capture View", &ModelView::onCaptureView);
    filterPoint = make("Filter Photos by Point", &ModelView::onContextFilterPoint);
    filterSelection = make("Filter Photos by Selection", &ModelView::onContextFilterSelection);
    filterPoints = make("Filter Photos by Points", &ModelView::onContextFilterPoints);
    filterMarkers = make("Filter Photos by Markers", &ModelView::onContextFilterMarkers);
    measure = make("Measure...", &ModelView::onContextMeasure);
    properties = make("Properties...", &ModelView::onContextProperties);
}

// The actions are made on first use and kept after that, so each is created and connected once per
// view.
ModelView::ContextActions& ModelView::contextActions() {
    if (!contextActions_) {
        contextActions_ = std::make_unique<ContextActions>(this);
    }
    return *contextActions_;
}

// --- Hit tests ---

std::shared_ptr<Shape> ModelView::shapeAt(vector2<double> p) const {
    const auto chunk = activeChunk();
    const auto shapes = shapesOf(chunk);
    if (!showShapes || !shapes) {
        return nullptr;
    }
    const RenderView rv = renderView(0);
    const CoordinateSystem crs = shapes->crs();
    std::shared_ptr<Shape> best;
    double bestDistance = std::numeric_limits<double>::max();
    for (const auto& s : shapes->shapes()) {
        std::vector<vector2<double>> window;
        for (const auto& v : s->vertexList) {
            const vector3<double> w = rv.project(shapeVertexToWorld(v, crs, *chunk));
            window.push_back({w.x, w.y});
        }
        // A shape without vertices has no outline to measure, so it can't be picked.
        if (window.empty()) {
            continue;
        }
        // The last argument closes a polygon, so the edge from its last vertex back to the first
        // can be hit too.
        const double d = distanceToPolylineNoIndex(window, p, s->type == Shape::Polygon);
        if (d < bestDistance) {
            bestDistance = d;
            best = s;
        }
    }
    return bestDistance <= kVertexTolerance ? best : nullptr;
}

// Returns the index of the nearest vertex, or -1 for a null shape, hidden shapes or no vertex
// within reach. Distances stay squared to save the root: an offset of 3 and 4 pixels gives 25,
// which equals the squared tolerance and is a hit.
int ModelView::shapeVertexAt(const std::shared_ptr<Shape>& shape, vector2<double> p) const {
    const auto chunk = activeChunk();
    const auto shapes = shapesOf(chunk);
    if (!shape || !showShapes || !shapes || shape->vertexList.empty()) {
        return -1;
    }
    const RenderView rv = renderView(0);
    const CoordinateSystem crs = shapes->crs();
    int best = -1;
    double bestDistance2 = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < shape->vertexList.size(); ++i) {
        const vector3<double> w = rv.project(shapeVertexToWorld(shape->vertexList[i], crs, *chunk));
        const double d2 = (w.x - p.x) * (w.x - p.x) + (w.y - p.y) * (w.y - p.y);
        if (d2 < bestDistance2) {
            bestDistance2 = d2;
            best = int(i);
        }
    }
    return bestDistance2 <= kVertexTolerance * kVertexTolerance ? best : -1;
}

// The navigation tool's left press on shapes: a vertex of the selected shape starts its drag,
// otherwise the shape under the pointer is selected (Ctrl toggles) and navigation goes on.
void ModelView::pressShapes(QMouseEvent* event, vector2<double> p) {
    // The index is stored even when it is -1, so a press away from the vertices also clears the
    // previous one. A null selected shape is fine here, since shapeVertexAt answers -1 for it.
    hoverVertex_ = shapeVertexAt(selectedShape(), p);
    if (hoverVertex_ >= 0) {
        dragOperation_ = DragVertex;
        return;
    }
    // A press on empty space passes a null shape on, together with the Ctrl state.
    selectShape(shapeAt(p), (event->modifiers() & Qt::ControlModifier) != 0);
}

// --- Vertex edits ---

void ModelView::moveVertex(vector2<double> p) {
    const auto chunk = activeChunk();
    const auto shapes = shapesOf(chunk);
    const auto shape = selectedShape();
    if (!shapes || !shape || hoverVertex_ < 0 || hoverVertex_ >= int(shape->vertexList.size())) {
        return;
    }
    vector3<double> hit;
    // pick takes widget pixels with y downwards, while p has y upwards, so y is flipped: in a view
    // 600 high, p.y 450 becomes 150. If nothing is hit, the vertex stays where it was.
    if (!pick(QPoint(int(std::lround(p.x)), int(std::lround(height() - p.y))), hit)) {
        return;
    }
    // The edit is made on a copy and handed over whole through setVertices. The modified flag is
    // set before the notification, so listeners already see it.
    std::vector<vector3<double>> vertices = shape->vertexList;
    vertices[std::size_t(hoverVertex_)] = chunkPointToShapeVertex(hit, *chunk, shapes->crs());
    shape->setVertices(vertices);
    shapes->setModified(true);
    shapes->notifyModified();
}

// The new vertex is the surface point under the right click, but its place in the list is chosen
// in the window, by the segment drawn nearest to that click. No pixel tolerance applies here.
void ModelView::onContextInsertVertex() {
    const auto chunk = activeChunk();
    const auto shapes = shapesOf(chunk);
    const auto shape = selectedShape();
    if (!shapes || !shape || (shape->type != Shape::Polyline && shape->type != Shape::Polygon)) {
        return;
    }
    vector3<double> hit;
    if (!pick(contextPoint_, hit)) {
        return;
    }
    const CoordinateSystem crs = shapes->crs();
    const vector3<double> vertex = chunkPointToShapeVertex(hit, *chunk, crs);
    const RenderView rv = renderView(0);
    std::vector<vector2<double>> window;
    for (const auto& v : shape->vertexList) {
        const vector3<double> w = rv.project(shapeVertexToWorld(v, crs, *chunk));
        window.push_back({w.x, w.y});
    }
    // The stored click has y downwards and the projected vertices have y upwards, so it is flipped
    // before distances are taken.
    const vector2<double> c{double(contextPoint_.x()), double(height() - contextPoint_.y())};
    int segment = -1;
    double d = distanceToPolyline(window, c, segment, shape->type == Shape::Polygon);
    if (segment < 0) {
        return;
    }
    // Inserting before the end vertex of the segment puts the new one between its two ends. For a
    // polygon of 4 vertices, the closing segment 3 gives index 4, which appends.
    std::size_t index = std::size_t(segment) + 1;
    if (index > window.size()) {
        index = 0;
    }
    if (shape->type == Shape::Polyline) {
        // Clicks beyond an end extend the line there.
        auto dist = [&](const vector2<double>& q) {
            return std::sqrt((q.x - c.x) * (q.x - c.x) + (q.y - c.y) * (q.y - c.y));
        };
        const double a = dist(window.front()), b = dist(window.back());
        // The nearest point of the line is its first vertex when the line is no closer than that
        // vertex. For a line from (0,0) to (10,0) and a click at (-3,4), d and a are both 5 and b
        // is about 13.6, so the index is 0. A click at (13,4) swaps a and b, and the vertex is
        // appended. If both ends are equally near, the later test wins and appends.
        if (d >= a) {
            index = 0;
            d = a;
        }
        if (b <= d) {
            index = window.size();
        }
    }
    std::vector<vector3<double>> vertices = shape->vertexList;
    vertices.insert(vertices.begin() + std::ptrdiff_t(index), vertex);
    shape->setVertices(vertices);
    shapes->setModified(true);
    shapes->notifyModified();
    update();
}

// Deletes the vertex at hoverVertex_. A polygon keeps at least 3 vertices and a polyline at least
// 2, and other types are left alone. fillContextMenu enables the action by the same limits.
void ModelView::onContextDeleteVertex() {
    const auto shapes = shapesOf(activeChunk());
    const auto shape = selectedShape();
    if (!shapes || !shape || hoverVertex_ < 0 || hoverVertex_ >= int(shape->vertexList.size())) {
        return;
    }
    const std::size_t n = shape->vertexList.size();
    const bool allowed =
        (shape->type == Shape::Polygon && n > 3) || (shape->type == Shape::Polyline && n > 2);
    if (!allowed) {
        return;
    }
    std::vector<vector3<double>> vertices = shape->vertexList;
    vertices.erase(vertices.begin() + hoverVertex_);
    shape->setVertices(vertices);
    // The old index would now name the following vertex, or lie past the end, so it is dropped
    // before anyone is notified.
    hoverVertex_ = -1;
    shapes->setModified(true);
    shapes->notifyModified();
    update();
}

// Works on the whole selection, unlike the vertex edits. Nothing is changed until the user has
// confirmed.
void ModelView::onContextDeleteShape() {
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    const auto shapes = frame ? frame->shapes() : nullptr;
    if (!shapes) {
        return;
    }
    const auto selected = selectedShapes();
    if (selected.empty()) {
        return;
    }
    const QString text = QObject::tr("Delete %n shapes?", "Confirmations", int(selected.size()));
    if (!internal::askQuestion(text)) {
        return;
    }
    const auto mosaic = frame->orthomosaic();
    // The ids are gathered first because the same set serves two removals, the shapes and then the
    // orthomosaic patches.
    std::set<std::int32_t> ids;
    for (const auto& s : selected) {
        ids.insert(s->id);
    }
    shapes->removeShapes(ids);
    if (mosaic) {
        // The patches bound to the deleted shapes go with them.
        mosaic->removePatches(std::set<int>(ids.begin(), ids.end()));
    }
    update();
}

// --- Context menu ---

void ModelView::fillContextMenu(QMenu& menu, QPoint widget) {
    // The slots take no arguments, so the click position reaches them through this member. It is
    // kept in widget pixels, as pick expects.
    contextPoint_ = widget;
    ContextActions& a = contextActions();
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    const std::size_t cameras = chunk ? chunk->frameBase()->selectedCameraCount() : 0;
    const std::size_t markers = frame ? frame->selectedMarkerKeys().size() : 0;
    const auto points = frame && frame->hasPointCloud() ? frame->pointCloud() : nullptr;
    const bool tiePoints = points && points->selectedCount() > 0;
    const int mode = effectiveDisplayMode();
    // Display modes other than points need only a frame here, while the points mode also needs a
    // point cloud to pick from.
    const bool surface = frame && (mode != DisplayPoints || frame->hasPointCloud());
    a.centerView->setEnabled(surface);
    a.createMarker->setEnabled(surface);
    a.filterPoint->setEnabled(surface);
    a.enableCameras->setEnabled(cameras > 0);
    a.disableCameras->setEnabled(cameras > 0);
    a.removeCameras->setEnabled(cameras > 0);
    a.resetCameras->setEnabled(cameras > 0);
    a.filterSelection->setEnabled(cameras > 0);
    a.filterPoints->setEnabled(tiePoints);
    a.filterMarkers->setEnabled(markers > 0);
    a.createMarkerScalebar->setEnabled(markers == 2);
    a.createCameraScalebar->setEnabled(cameras == 2);
    menu.addAction(a.centerView);
    menu.addAction(a.captureView);
    menu.addSeparator();
    menu.addAction(a.createMarker);
    // One scale bar entry is shown, and markers take precedence. Two cameras without two markers
    // give the camera entry; two of both give the marker entry; one of each gives the marker
    // entry, disabled.
    menu.addAction(markers == 2 || cameras != 2 ? a.createMarkerScalebar : a.createCameraScalebar);
    menu.addSeparator();
    menu.addAction(a.enableCameras);
    menu.addAction(a.disableCameras);
    menu.addAction(a.removeCameras);
    menu.addAction(a.resetCameras);
    menu.addSeparator();
    menu.addAction(a.filterPoint);
    menu.addAction(a.filterSelection);
    menu.addAction(a.filterPoints);
    menu.addAction(a.filterMarkers);
    const auto selected = selectedShapes();
    if (selected.empty()) {
        return;
    }
    // Vertex edits and measuring need exactly one selected shape, so this is null for a larger
    // selection. Deleting and properties accept any number.
    const auto one = selected.size() == 1 ? selected.front() : nullptr;
    const std::size_t n = one ? one->vertexList.size() : 0;
    a.insertVertex->setEnabled(one && one->type != Shape::Point);
    a.deleteVertex->setEnabled(
        one && hoverVertex_ >= 0 &&
        ((one->type == Shape::Polyline && n > 2) || (one->type == Shape::Polygon && n > 3)));
    a.deleteShape->setEnabled(true);
    a.measure->setEnabled(one != nullptr);
    a.properties->setEnabled(true);
    menu.addSeparator();
    menu.addAction(a.insertVertex);
    menu.addAction(a.deleteVertex);
    menu.addAction(a.deleteShape);
    menu.addSeparator();
    menu.addAction(a.measure);
    menu.addAction(a.properties);
}

// While points are being drawn, a right click ends the drawing and no menu opens.
void ModelView::showContextMenu(QPoint widget, QPoint global) {
    if (!drawPoints_.empty()) {
        finishDrawing();
        return;
    }
    // The menu lives only for this call. It doesn't own the actions added to it, so they remain
    // for the next click.
    QMenu menu(this);
    fillContextMenu(menu, widget);
    menu.exec(global);
}

}  // namespace orb
