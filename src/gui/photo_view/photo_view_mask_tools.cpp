// The photo view's mask selection tools: rectangle, intelligent scissors, magic wand and
// intelligent paint, their pointer and key handling and their overlays.

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "foundation/log.h"
#include "foundation/typed_image.h"
#include "gui/photo_view/photo_view.h"
#include "image/processing/polygon_fill.h"
#include "image/processing/region_select.h"
#include "image/processing/scissors.h"
#include "numeric/polyline_simplify.h"

namespace orb {

namespace {

// Tolerances handed to the polyline simplification. The coarser one is for outlines traced round
// picked or painted regions, the finer one for scissors paths and for a wand selection already
// united with an earlier one.
constexpr float kWandSimplify = 1.5f;
constexpr float kPathSimplify = 1.0f;
// The wand keeps outlines of at least 1/kWandOutlineFilter of its largest outline's points.
constexpr std::size_t kWandOutlineFilter = 20;

void printToolError(const std::exception& e) {
    logErr() << "Error: " << e.what() << std::endl;
}

// The RGB pixels of a QImage in the layout the tools read (the QImage stays the owner).
typed_image<unsigned char> rgbPixels(const QImage& image) {
    // Copies row by row, three bytes a pixel, because QImage pads its scan lines to a multiple of
    // four bytes: a 5 pixel row has 15 bytes of colour in a 16 byte line, so one block copy would
    // shift every later row. The image must already be in a 3 byte format.
    typed_image<unsigned char> out(std::size_t(image.width()), std::size_t(image.height()), 3);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        std::copy(line, line + 3 * std::size_t(image.width()), out.row(std::size_t(y)));
    }
    return out;
}

// The magic wand's pick, as a raster of 1 (picked) and 0 (width x height, row-major): the
// regions of which the colour flood fill from (x, y) covers at least half, without their pixels
// beyond the tolerance, and the fill itself. Every region merely touched (as SelTools::selectAt
// takes them) would be too much: the pixels on an edge's ridge slide to either side, so a fill
// in a uniform area touches the area beyond its border and the wand would take both; and a
// region's own pixels across the edge (a square's corners) belong to the other side. The picked
// regions are also selected in the tool, for the paint tool and later Ctrl clicks. Empty outside
// the photo.
std::vector<unsigned char> wandSelect(SelTools& tool, int x, int y) {
    // Works in three passes: fill from the clicked pixel by colour distance, count for each region
    // how much of it the fill covers, then add the remaining close pixels of the regions that
    // pass. The caller clears the tool's region selection first when the click should start
    // afresh, since this only adds to it.
    const typed_image<unsigned char>& image = tool.image;
    if (image.empty() || (image.channels != 1 && image.channels != 3) || x < 0 || y < 0 ||
        std::size_t(x) >= image.width || std::size_t(y) >= image.height) {
        return {};
    }
    const int width = int(image.width), height = int(image.height);
    // The clicked pixel is the reference colour, and each distance is measured to it, not between
    // neighbours, so a slow gradient cannot carry the fill arbitrarily far from the clicked
    // colour.
    unsigned char reference[3] = {0, 0, 0};
    for (int c = 0; c < image.channels; ++c) {
        reference[c] = image.at(std::size_t(x), std::size_t(y), c);
    }
    const std::size_t pixels = image.width * image.height;
    std::vector<unsigned char> distances(pixels);
    (void)colorDistanceImage(image.data, image.stride, distances.data(), image.width, width, height,
                             image.channels, reference);  // 1 or 3 channels, checked
    std::vector<unsigned char> picked(pixels, 0);
    floodFillBelow(distances.data(), picked.data(), width, height, x, y, tool.tolerance);
    std::vector<std::size_t> size(tool.regionCount, 0), covered(tool.regionCount, 0);
    for (std::size_t i = 0; i < pixels; ++i) {
        // Each label is used as an index, so it must be below regionCount.
        const auto r = std::size_t(tool.labels[i]);
        ++size[r];
        covered[r] += picked[i] != 0;
    }
    std::vector<unsigned char> taken(tool.regionCount, 0);
    for (std::size_t r = 0; r < tool.regionCount; ++r) {
        // Covered at least half: of 10 pixels, 5 filled ones take the region (2 * 5 >= 10) and 4
        // do not (8 < 10). The test for covered > 0 keeps out a label without pixels, for which 0
        // >= 0 would hold.
        taken[r] = covered[r] > 0 && 2 * covered[r] >= size[r];
        if (taken[r]) {
            tool.selected[r] = 1;
            tool.changed = true;
        }
    }
    for (std::size_t i = 0; i < pixels; ++i) {
        // Adds pixels of a taken region that the fill could not reach but whose colour is close
        // enough. Pixels the fill found in regions that were not taken stay picked, because
        // nothing is reset here.
        if (taken[std::size_t(tool.labels[i])] && distances[i] < tool.tolerance) {
            picked[i] = 1;
        }
    }
    return picked;
}

}  // namespace

// The unfinished outline and a running mask drag go even when the same tool is chosen again. Pan
// and marker drags are left alone, as they do not belong to a mask tool.
void PhotoView::setTool(int tool) {
    scissorsPoints_.clear();
    scissorsPath_.clear();
    if (dragState_ == DragRect || dragState_ == DragScissors || dragState_ == DragPaint ||
        dragState_ == DragWand) {
        dragState_ = DragNone;
    }
    if (tool != tool_) {
        tool_ = tool;
        // The move tool is not remembered, so that Space can return from it to the mask tool used
        // before.
        if (tool != ToolMove) {
            lastTool_ = tool;
        }
    }
    update();
}

void PhotoView::onToolMove() {
    setTool(ToolMove);
}
void PhotoView::onToolSelectRect() {
    setTool(ToolSelectRect);
}
void PhotoView::onToolScissors() {
    setTool(ToolScissors);
}
void PhotoView::onToolWand() {
    setTool(ToolWand);
    // Forgets the regions held inside the tool, while the outlines in selection_ stay. The tool
    // and the view keep separate selections, and both have to be considered when either is
    // changed.
    if (SelTools* t = selectionTools()) {
        (void)t->clearSelection();  // false only without regions: nothing to clear then
    }
}
void PhotoView::onToolPaint() {
    setTool(ToolPaint);
    if (SelTools* t = selectionTools()) {
        (void)t->clearSelection();
    }
}

// Builds the tool at first use and returns the same one afterwards. A thrown error sets
// toolsFailed_, which also stops selectionTools() from trying, so the message is not printed again
// at every pointer move. A refusal by setImage sets no flag and is tried again at the next call.
Scissors* PhotoView::scissorsTool() {
    if (scissors_) {
        return scissors_.get();
    }
    if (!photoRead_ || image_.isNull() || toolsFailed_) {
        return nullptr;
    }
    try {
        auto s = std::make_unique<Scissors>();
        if (!s->setImage(image_.constBits(), std::size_t(image_.bytesPerLine()), image_.width(),
                         image_.height(), 3)) {
            return nullptr;
        }
        // Stored only after setImage succeeded, so scissors_ never holds a tool without an image.
        scissors_ = std::move(s);
    } catch (const std::exception& e) {
        printToolError(e);
        toolsFailed_ = true;
    }
    return scissors_.get();
}

SelTools* PhotoView::selectionTools() {
    if (selTools_) {
        return selTools_.get();
    }
    if (!photoRead_ || image_.isNull() || toolsFailed_) {
        return nullptr;
    }
    try {
        auto t = std::make_unique<SelTools>();
        (void)t->setImage(rgbPixels(image_));  // always true; failures throw
        selTools_ = std::move(t);
    } catch (const std::exception& e) {
        printToolError(e);
        toolsFailed_ = true;
    }
    return selTools_.get();
}

// Replaces the live path with the vertices after the last placed point, which is left out because
// scissorsPoints_ already ends with it. The path has at least one vertex on return, its end. Edge
// following relies on searchScissorsPaths() having run from that last point.
void PhotoView::updateScissorsPath(bool edgeFollowing, float x, float y) {
    scissorsPath_.clear();
    Scissors* s = edgeFollowing ? scissorsTool() : nullptr;
    if (!s) {
        scissorsPath_.push_back({x, y});
        return;
    }
    int sx = 0, sy = 0;
    // The radius is fixed on screen, so it is divided by the zoom: 10 widget pixels are 5 photo
    // pixels at zoom 2 and 20 at zoom 0.5. The path then ends at the snapped point, not at the
    // pointer.
    s->snapToEdge(int(float(kScissorsSnapRadius) / zoom_), int(x), int(y), sx, sy);
    std::vector<vector2<float>> traced;
    if (s->tracePath(sx, sy, traced) && !traced.empty()) {
        // The open simplification keeps both ends; the first is the last placed point.
        std::vector<vector2<double>> path;
        for (const auto& p : traced) {
            path.push_back({double(p.x), double(p.y)});
        }
        auto simple = simplifyPolylineDouble(path, false, kPathSimplify);
        if (simple.empty()) {
            simple = {path.front(), path.back()};
        }
        for (std::size_t i = 1; i < simple.size(); ++i) {
            scissorsPath_.push_back({float(simple[i].x), float(simple[i].y)});
        }
    }
    // No path could be traced, or it had a single point: go straight to the snapped point.
    if (scissorsPath_.empty()) {
        scissorsPath_.push_back({float(sx), float(sy)});
    }
}

// Must run after each placed point, since tracePath() in updateScissorsPath() follows the search
// started here.
void PhotoView::searchScissorsPaths(float x, float y) {
    Scissors* s = scissorsTool();
    if (!s) {
        return;
    }
    const int ix = int(x), iy = int(y);
    // False keeps no usable search: the path to the pointer is then straight.
    if (!s->findPath(ix - kScissorsWindow, iy - kScissorsWindow, ix + kScissorsWindow,
                     iy + kScissorsWindow, ix, iy)) {
        logErr() << "Error: no edge search around the scissors point" << std::endl;
    }
}

void PhotoView::pressMaskTool(QPointF q, Qt::KeyboardModifiers modifiers) {
    const bool ctrl = modifiers & Qt::ControlModifier;
    switch (tool_) {
        case ToolSelectRect:
            if (!ctrl) {
                selection_.clear();
            }
            dragState_ = DragRect;
            rectX0_ = rectX1_ = float(q.x());
            rectY0_ = rectY1_ = float(q.y());
            break;
        case ToolScissors:
            // Cleared whatever Ctrl says, because for the scissors Ctrl means edge following and
            // not adding to the selection.
            selection_.clear();
            dragState_ = DragScissors;
            break;
        case ToolWand:
            // The wand only notes the press; the pick is made on release.
            dragState_ = DragWand;
            break;
        case ToolPaint:
            dragState_ = DragPaint;
            // The brush acts where it is pressed too, not only where it moves.
            paintRegionAt(q, ctrl);
            break;
        default:
            return;
    }
    update();
}

// Changes one region in the tool and rebuilds selection_ from all the regions selected there, so
// outlines that came from another tool are replaced and not extended.
void PhotoView::paintRegionAt(QPointF q, bool remove) {
    SelTools* t = selectionTools();
    if (!t) {
        return;
    }
    // A clamped position may equal the photo's size, one past the last pixel: in a photo 4000
    // wide, x = 4000 becomes 3999.
    const int x = std::min(int(q.x()), imageWidth_ - 1), y = std::min(int(q.y()), imageHeight_ - 1);
    const bool changed = remove ? t->removeRegionAt(x, y) : t->addRegionAt(x, y);
    // Moving about inside a region that is already added, or already removed, ends here and saves
    // tracing the outlines again.
    if (!changed) {
        return;
    }
    PolygonRings rings;
    (void)t->outline(rings);  // always true
    selection_ = simplifyPolyline(rings, kWandSimplify);
    update();
}

void PhotoView::moveMaskTool(QPointF q, Qt::KeyboardModifiers modifiers) {
    const bool ctrl = modifiers & Qt::ControlModifier;
    if (dragState_ == DragRect) {
        rectX1_ = float(q.x());
        rectY1_ = float(q.y());
        update();
    } else if (dragState_ == DragPaint) {
        // Ctrl is read at each move, so one drag can switch between adding and removing.
        paintRegionAt(q, ctrl);
    } else if (tool_ == ToolScissors && !scissorsPoints_.empty()) {
        updateScissorsPath(ctrl, float(q.x()), float(q.y()));
        update();
    }
}

void PhotoView::releaseWand(QPointF p, bool ctrl) {
    Outlines found;
    if (SelTools* t = selectionTools()) {
        // Without an earlier selection Ctrl has nothing to add to, so regions left in the tool
        // from previous clicks are dropped as well.
        if (selection_.empty() || !ctrl) {
            (void)t->clearSelection();
        }
        // Set at each click, so a changed tolerance works without building the tool again.
        t->tolerance = wandTolerance;
        // Outside the photo nothing is picked and the region selection stays as it is.
        auto picked = wandSelect(*t, int(std::floor(p.x())), int(std::floor(p.y())));
        if (!picked.empty()) {
            traceContours(picked.data(), t->image.width, int(t->image.width), int(t->image.height),
                          found, 0);
        } else if (ctrl) {
            dragState_ = DragNone;
            return;
        }
    }
    std::size_t largest = 0;
    for (const auto& ring : found) {
        largest = std::max(largest, ring.size());
    }
    Outlines kept;
    for (auto& ring : found) {
        // Drops specks by vertex count. With a largest ring of 100 points, rings of fewer than 5
        // go; below 20 points the integer division gives 0 and all rings are kept.
        if (ring.size() >= largest / kWandOutlineFilter) {
            kept.push_back(std::move(ring));
        }
    }
    kept = simplifyPolyline(kept, kWandSimplify);
    if (ctrl) {
        Outlines united;
        // The union goes into a separate list because a failed combination leaves its output
        // meaningless; selection_ then keeps its old value.
        if (combine(selection_, kept, united, kCombineUnion)) {
            selection_ = simplifyPolyline(united, kPathSimplify);
        } else {
            logErr() << "Error: the selection could not be extended" << std::endl;
        }
    } else {
        selection_ = std::move(kept);
    }
    dragState_ = DragNone;
    update();
}

// Handles one click of the outline: it closes the ring, starts it or extends it. Except on
// closing, dragState_ stays DragScissors after the button is up, which lets Escape and the Ctrl
// key still find an outline in progress between clicks.
void PhotoView::releaseScissors(QPointF q, bool ctrl) {
    auto& points = scissorsPoints_;
    const float qx = float(q.x()), qy = float(q.y());
    // Like the snap radius, a screen distance turned into photo pixels: 4 widget pixels are 2
    // photo pixels at zoom 2.
    const float closing = kScissorsClosing / zoom_;
    if (points.size() >= 3 && std::abs(points[0].x - qx) < closing &&
        std::abs(points[0].y - qy) < closing) {
        updateScissorsPath(ctrl, points[0].x, points[0].y);
        if (scissorsPath_.size() >= 2) {
            // The last vertex of the closing path is left out, since the ring closes by itself to
            // its first point. A straight closing path has only that one vertex and adds nothing.
            points.insert(points.end(), scissorsPath_.begin(), scissorsPath_.end() - 1);
        }
        selection_ = {points};
        points.clear();
        scissorsPath_.clear();
        dragState_ = DragNone;
        update();
        return;
    }
    if (points.empty()) {
        points.push_back({qx, qy});
    } else {
        updateScissorsPath(ctrl, qx, qy);
        points.insert(points.end(), scissorsPath_.begin(), scissorsPath_.end());
        scissorsPath_.clear();
    }
    // Starts from the stored last point and not from the click, because edge following may have
    // snapped it elsewhere.
    searchScissorsPaths(points.back().x, points.back().y);
    update();
}

void PhotoView::releaseMaskTool(QPointF p, Qt::KeyboardModifiers modifiers) {
    const bool ctrl = modifiers & Qt::ControlModifier;
    // The wand gets the unclamped point, so a click beside the photo picks nothing. The other
    // tools work on the nearest point of the photo.
    if (tool_ == ToolWand) {
        releaseWand(p, ctrl);
        return;
    }
    const QPointF q = clampToImage(p);
    if (dragState_ == DragRect) {
        rectX1_ = float(q.x());
        rectY1_ = float(q.y());
        const float dx = rectX1_ - rectX0_, dy = rectY1_ - rectY0_;
        Outlines r;
        // Both sides must exceed 4 photo pixels; squaring makes the test work for drags in any
        // direction. A drag of 3 by 100 gives no rectangle, so a plain click just clears the
        // selection.
        if (dx * dx > 16 && dy * dy > 16) {
            r = {{{rectX0_, rectY0_}, {rectX1_, rectY0_}, {rectX1_, rectY1_}, {rectX0_, rectY1_}}};
        }
        dragState_ = DragNone;
        if (ctrl) {
            Outlines united;
            if (combine(selection_, r, united, kCombineUnion)) {
                selection_ = std::move(united);
            } else if (!selection_.empty() || !r.empty()) {
                logErr() << "Error: the selection could not be extended" << std::endl;
            }
        } else {
            selection_ = std::move(r);
        }
        update();
    } else if (dragState_ == DragScissors) {
        releaseScissors(q, ctrl);
    } else if (dragState_ == DragPaint) {
        dragState_ = DragNone;
    }
}

void PhotoView::refreshScissorsPath(bool ctrl) {
    if (dragState_ != DragScissors || scissorsPoints_.empty()) {
        return;
    }
    // A key event carries no pointer position, so the cursor is asked for it. This lets the path
    // change as soon as Ctrl goes down or up, without a pointer move.
    const QPointF q = clampToImage(widgetToImage(QPointF(mapFromGlobal(QCursor::pos()))));
    updateScissorsPath(ctrl, float(q.x()), float(q.y()));
    update();
}

void PhotoView::keyPressEvent(QKeyEvent* event) {
    QWidget::keyPressEvent(event);
    try {
        switch (event->key()) {
            case Qt::Key_Space:
                if (tool_ == ToolMove) {
                    // Tool has no member with value 2, and the press handler has no case for it,
                    // so the rectangle tool stands in.
                    setTool(lastTool_ == 2 ? int(ToolSelectRect) : lastTool_);
                } else {
                    setTool(ToolMove);
                }
                break;
            case Qt::Key_Control:
                refreshScissorsPath(true);
                break;
            case Qt::Key_Escape:
                selection_.clear();
                // Only placed points form the ring; the live path to the pointer is dropped. With
                // fewer than 3 points there is no area, and the selection ends up empty.
                if (dragState_ == DragScissors && scissorsPoints_.size() >= 3) {
                    selection_ = {scissorsPoints_};
                }
                scissorsPoints_.clear();
                scissorsPath_.clear();
                dragState_ = DragNone;
                update();
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        printToolError(e);
    }
}

void PhotoView::keyReleaseEvent(QKeyEvent* event) {
    QWidget::keyReleaseEvent(event);
    try {
        if (event->key() == Qt::Key_Control) {
            refreshScissorsPath(false);
        }
    } catch (const std::exception& e) {
        printToolError(e);
    }
}

void PhotoView::drawMaskTools(QPainter& painter) const {
    // Width 0 makes a cosmetic pen, one pixel wide on screen at any zoom. Coordinates below are
    // photo coordinates, so the painter must already carry the photo to widget transform.
    QPen selectionPen(Qt::red, 0, Qt::DashLine);
    painter.setPen(selectionPen);
    painter.setBrush(Qt::NoBrush);
    if (dragState_ == DragRect) {
        painter.drawRect(QRectF(QPointF(rectX0_, rectY0_), QPointF(rectX1_, rectY1_)));
    }
    if (scissorsPoints_.empty()) {
        return;
    }
    QPolygonF line;
    for (const auto& p : scissorsPoints_) {
        line << QPointF(p.x, p.y);
    }
    // The live path continues from the last placed point, so both lists make one open line up to
    // the pointer.
    for (const auto& p : scissorsPath_) {
        line << QPointF(p.x, p.y);
    }
    painter.drawPolyline(line);
}

}  // namespace orb
