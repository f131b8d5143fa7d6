/*
 * Shows one photo in a widget and turns mouse, menu and slot input into changes to its mask,
 * marker projections and display. The shared state is the view transform (zoom, offsets,
 * orientation and widget centre), and painting, hit tests and drags go through its pair of
 * photo/widget conversions, so the two must stay inverse to each other. Setting a camera drops the
 * state tied to the previous photo, takes the new size, and then reads the pixels and the mask,
 * which are both checked against that size. Mask edits are drawn as outlines, stored on the camera
 * as a raster and traced back from it; undo and redo replay outline lists through the same path.
 * Document signals, when a scene exists, trigger the matching reload or repaint. The camera and
 * markers are held weakly, so each use locks them first and gives up when they are gone.
 */
#include "gui/photo_view/photo_view.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <set>
#include <unordered_map>

#include "document/components/masks.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/image_brightness.h"
#include "document/model/marker.h"
#include "foundation/log.h"
#include "foundation/matrix.h"
#include "gui/models/scene.h"
#include "image/core/image.h"
#include "image/processing/polygon_fill.h"
#include "numeric/polyline_simplify.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// The catch blocks here log and carry on instead of rethrowing, because Qt does not support
// exceptions leaving an event handler or a slot.
void printPhotoError(const std::exception& e) {
    logErr() << "Error: " << e.what() << std::endl;
}

// The photo's pixels as a QImage without a copy: the QImage keeps the pixel block alive (a
// 100 MP photo would otherwise be held twice while it is converted).
QImage toQImage(const typed_image<unsigned char>& image) {
    // Only a non-empty three-channel image fits Format_RGB888. For others the result is a null
    // QImage, which loadImage treats like a photo that could not be read.
    if (image.width == 0 || image.height == 0 || image.channels != 3 || !image.data) {
        return {};
    }
    // This heap object holds a reference to the pixels for as long as a QImage uses them. QImage
    // calls the cleanup function with this pointer once its last shared copy is gone, so it must
    // not be deleted anywhere else.
    auto* keep = new typed_image<unsigned char>(image);
    return QImage(
        reinterpret_cast<const uchar*>(keep->data), int(keep->width), int(keep->height),
        qsizetype(keep->stride), QImage::Format_RGB888,
        [](void* p) { delete static_cast<typed_image<unsigned char>*>(p); }, keep);
}

// Clips the segment p-q to the rectangle x0..x1 x y0..y1 in place; p = q = (0, 0) when nothing
// of it is inside.
void clipSegmentToRect(vector2<double>& p, vector2<double>& q, double x0, double y0, double x1,
                       double y1) {
    // Quick rejection: both ends lie beyond the same side. A segment that passes a corner outside
    // the rectangle gets through here and is caught by the half-plane loop below.
    if (std::max(p.x, q.x) < x0 || std::min(p.x, q.x) > x1 || std::max(p.y, q.y) < y0 ||
        std::min(p.y, q.y) > y1) {
        p = q = {0, 0};
        return;
    }
    const auto inside = [&](const vector2<double>& v) {
        return v.x >= x0 && v.x <= x1 && v.y >= y0 && v.y <= y1;
    };
    if (inside(p) && inside(q)) {
        return;
    }
    // Half-planes x <= x1, x >= x0, y <= y1, y >= y0: signed values positive outside.
    const std::function<double(const vector2<double>&)> outside[] = {
        [&](const vector2<double>& v) { return v.x - x1; },
        [&](const vector2<double>& v) { return x0 - v.x; },
        [&](const vector2<double>& v) { return v.y - y1; },
        [&](const vector2<double>& v) { return y0 - v.y; }};
    // Each half-plane cuts what the previous one left, so p and q shrink towards the rectangle.
    // Both values at or above zero mean nothing lies strictly inside this side. After that test a
    // positive value implies a negative one at the other end, so sq - sp below cannot be zero.
    for (const auto& s : outside) {
        const double sp = s(p), sq = s(q);
        if (sp >= 0 && sq >= 0) {
            p = q = {0, 0};
            return;
        }
        if (sp > 0 || sq > 0) {
            // The point where the signed distance is zero, by linear interpolation. With x1 = 10,
            // p.x = 4 and q.x = 16, sp is -6 and sq is 6, so x = (4 * 6 - 16 * -6) / 12 = 10, and
            // q is the end that moves there.
            const vector2<double> at{(p.x * sq - q.x * sp) / (sq - sp),
                                     (p.y * sq - q.y * sp) / (sq - sp)};
            if (sp > 0) {
                p = at;
            } else {
                q = at;
            }
        }
    }
}

// v / |v|; zero for a vector shorter than 1e-20.
vector3<double> unitOrZero(const vector3<double>& v) {
    // The zero result lets drawMarkerRay go on without a division by zero when two directions are
    // parallel and their cross product vanishes.
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return n < 1e-20 ? vector3<double>{0, 0, 0} : vector3<double>{v.x / n, v.y / n, v.z / n};
}

// M (x, y, z, w) of a row-major 4 x 4 matrix.
vector4<double> transformed(const Matrix4x4& m, double x, double y, double z, double w) {
    return {m(0, 0) * x + m(0, 1) * y + m(0, 2) * z + m(0, 3) * w,
            m(1, 0) * x + m(1, 1) * y + m(1, 2) * z + m(1, 3) * w,
            m(2, 0) * x + m(2, 1) * y + m(2, 2) * z + m(2, 3) * w,
            m(3, 0) * x + m(3, 1) * y + m(3, 2) * z + m(3, 3) * w};
}

// The flags of the point of each projection's track (0 where the track has no point): a walk of
// both lists in track order when both are sorted by track (as stored), else a lookup table.
std::vector<std::uint32_t> trackFlags(const PointCloud::Projections& projections,
                                      const PointCloud::Points* points) {
    // The result has one entry per projection, in the projections' order, so callers can index
    // both lists with the same i. It is filled with zeros first, which is what a missing or empty
    // point list gives.
    std::vector<std::uint32_t> out(projections.elements.size(), 0);
    if (!points || points->elements.empty()) {
        return out;
    }
    const auto& pts = points->elements;
    if (PointCloud::Points::isSortedByTrack(*points) &&
        PointCloud::Projections::isSortedByTrack(projections)) {
        // j only moves forward, so the walk is linear in both lists. It stays on a matching point,
        // so several projections of one track all receive its flags. For projection tracks 2, 5, 5
        // and point tracks 2, 4, 5, j stops at 0, then at 2 for both fives.
        std::size_t j = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint32_t track = projections.elements[i].track_id;
            while (j < pts.size() && pts[j].track_id < track) {
                ++j;
            }
            if (j < pts.size() && pts[j].track_id == track) {
                out[i] = pts[j].flags;
            }
        }
        return out;
    }
    std::unordered_map<std::uint32_t, std::uint32_t> flags;
    flags.reserve(pts.size());
    for (const auto& p : pts) {
        // emplace keeps the first point of a repeated track, the same one the sorted walk above
        // would stop at.
        flags.emplace(p.track_id, p.flags);
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto it = flags.find(projections.elements[i].track_id);
        out[i] = it == flags.end() ? 0 : it->second;
    }
    return out;
}

}  // namespace

// Sets up the replaceable hooks (askText, combineOutlines) with their defaults and connects to the
// scene if there is one. Without a scene the view gets no change signals, which is why the methods
// that alter the camera also refresh the view themselves.
PhotoView::PhotoView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Needed for hovering: without tracking, Qt sends move events only while a button is held, and
    // mouseMoveEvent could not find the marker under an idle cursor.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    contextMenu_ = new QMenu(this);
    // text is both input and output: it preloads the dialog and is overwritten only on OK, so a
    // cancelled dialog leaves the caller's string as it was.
    askText = [this](const QString& title, const QString& label, QString& text) {
        bool ok = false;
        const QString entered = QInputDialog::getText(this, title, label, QLineEdit::Normal, text,
                                                      &ok, Qt::WindowCloseButtonHint);
        if (ok) {
            text = entered;
        }
        return ok;
    };
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::chunkModified, this, &PhotoView::onChunkModified);
        connect(scene, &Scene::cameraModified, this, &PhotoView::onCameraModified);
        connect(scene, &Scene::markerModified, this, [this](MarkerBase*) { update(); });
        connect(scene, &Scene::markerSelected, this, [this](MarkerBase*) { update(); });
        connect(scene, &Scene::pointCloudModified, this, [this](PointCloud*) { update(); });
        connect(scene, &Scene::pointCloudSelChanged, this, [this](PointCloud*) { update(); });
        connect(scene, &Scene::frameModified, this, [this](Frame*, int code) {
            if (code & kFrameMasks) {
                loadMask();
            }
            update();
        });
    }
    combineOutlines = [](const Outlines& a, const Outlines& b, Outlines& out, int operation,
                         vector2<int> lo,
                         vector2<int> hi) { return combinePolygons(a, b, out, operation, lo, hi); };
}

PhotoView::~PhotoView() = default;

int PhotoView::plane() const {
    const auto c = camera_.lock();
    return c ? c->masterPlane() : 0;
}

// Replaces the photo and drops whatever belonged to the old one: drag, hover, selection, mask
// outlines and both history stacks. The stacks hold outlines in the old photo's pixels, so
// carrying them over would let an undo write them to another camera. A null camera leaves the view
// empty.
void PhotoView::setCamera(const std::shared_ptr<Camera>& camera) {
    camera_ = camera;
    hoverMarker_.reset();
    contextMarker_.reset();
    dragState_ = DragNone;
    image_ = QImage();
    photoRead_ = false;
    scissors_.reset();
    selTools_.reset();
    toolsFailed_ = false;
    scissorsPoints_.clear();
    scissorsPath_.clear();
    imageWidth_ = imageHeight_ = 0;
    undoStack_.clear();
    redoStack_.clear();
    selection_.clear();
    maskOutlines_.clear();
    maskSizeMismatch_ = false;
    if (!camera) {
        update();
        return;
    }
    // The size must be known before the two loads: loadImage compares the pixels with it to decide
    // whether the tools may use them, and loadMask refuses a mask of any other size.
    const int p = camera->masterPlane();
    imageWidth_ = int(camera->base()->width(p));
    imageHeight_ = int(camera->base()->height(p));
    orientation_ = camera->base()->orientation();
    loadImage();
    loadMask();
    // Just the first photo is fitted to the widget. Later ones keep the current zoom and offsets,
    // so stepping through photos shows the same region of each, until centreOnSelection moves it.
    if (firstCamera_) {
        firstCamera_ = false;
        onResetView();
    }
    centreOnSelection();
    update();
}

// Reads the pixels again without touching the mask, selection or history, so a brightness change
// keeps the edits in progress. A failed read is logged and ends with the grey placeholder below.
void PhotoView::loadImage() {
    image_ = QImage();
    photoRead_ = false;
    // The tools are built on the pixels.
    scissors_.reset();
    selTools_.reset();
    toolsFailed_ = false;
    update();
    const auto camera = camera_.lock();
    if (!camera) {
        return;
    }
    try {
        image_ = toQImage(camera->imageOfAnySize(ChannelLayout(ChannelLayout::kRGB), true, true));
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
    // The tools read the pixels at photo coordinates: only a full-size photo serves them.
    photoRead_ =
        !image_.isNull() && image_.width() == imageWidth_ && image_.height() == imageHeight_;
    if (image_.isNull() && imageWidth_ > 0 && imageHeight_ > 0) {
        image_ = QImage(imageWidth_, imageHeight_, QImage::Format_RGB888);
        image_.fill(Qt::gray);
    }
}

// Moves the view to the first selected marker on this photo. Without one it goes to the mean
// position of the selected tie points, provided points are shown. With neither, the view stays
// where it is.
void PhotoView::centreOnSelection() {
    const auto camera = camera_.lock();
    const auto frame = camera ? camera->frame() : nullptr;
    if (!frame || imageWidth_ <= 0 || imageHeight_ <= 0) {
        return;
    }
    try {
        for (const auto& v : visibleMarkers()) {
            if (v.marker->base() && v.marker->base()->selected()) {
                centerOn(v.x, v.y);
                return;
            }
        }
        const auto cloud = showPoints ? frame->pointCloud() : nullptr;
        if (!cloud || !cloud->hasProjectionsOfCamera(*camera, plane())) {
            return;
        }
        const auto projections = cloud->projectionsOfCamera(*camera, plane());
        const auto points = cloud->points();
        if (!projections || !points) {
            return;
        }
        const std::vector<std::uint32_t> flags = trackFlags(*projections, points.get());
        constexpr std::uint32_t kValidSelected =
            PointCloud::Point::kValid | PointCloud::Point::kSelected;
        double sx = 0, sy = 0;
        std::size_t n = 0;
        for (std::size_t i = 0; i < flags.size(); ++i) {
            // Both bits are required, so a point that is selected but no longer valid does not
            // pull the centre. Selected points at (100, 200) and (300, 400) centre the view on
            // (200, 300).
            if ((flags[i] & kValidSelected) == kValidSelected) {
                const auto& pr = projections->elements[i];
                sx += pr.coord[0], sy += pr.coord[1], ++n;
            }
        }
        if (n > 0) {
            centerOn(sx / double(n), sy / double(n));
        }
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
}

// Draws in widget coordinates: each position goes through imageToWidget, so the circles keep their
// size at any zoom. paintEvent must therefore have reset the painter's transform before the call.
void PhotoView::drawPoints(QPainter& painter) const {
    const auto camera = camera_.lock();
    const auto frame = camera ? camera->frame() : nullptr;
    const auto cloud = frame ? frame->pointCloud() : nullptr;
    if (!cloud || !cloud->hasProjectionsOfCamera(*camera, plane())) {
        return;
    }
    const auto projections = cloud->projectionsOfCamera(*camera, plane());
    const auto points = cloud->points();
    if (!projections || projections->elements.empty()) {
        return;
    }
    // Status per projection: 0 no valid point, 1 valid, 3 valid and selected.
    const std::vector<std::uint32_t> flags = trackFlags(*projections, points.get());
    std::vector<unsigned char> status(flags.size(), 0);
    for (std::size_t i = 0; i < status.size(); ++i) {
        if ((flags[i] & PointCloud::Point::kValid) != 0) {
            status[i] = (flags[i] & PointCloud::Point::kSelected) != 0 ? 3 : 1;
        }
    }
    painter.save();
    painter.setPen(Qt::black);
    // Three passes: the later lie on top.
    const struct {
        unsigned char status;
        QRgb colour;
        int half;  // the box runs from -half to half - 1 around the pixel
    } passes[] = {{0, kUnmatchedPointRgb, 3}, {1, kPointRgb, 3}, {3, kSelectedPointRgb, 4}};
    // Going over all projections once per status puts selected points above valid ones and valid
    // ones above unmatched ones, whatever their order in the list.
    for (const auto& pass : passes) {
        painter.setBrush(QColor::fromRgb(pass.colour));
        for (std::size_t i = 0; i < status.size(); ++i) {
            if (status[i] != pass.status) {
                continue;
            }
            const auto& c = projections->elements[i].coord;
            const QPointF w = imageToWidget(QPointF(c[0], c[1]));
            const int x = int(w.x()), y = int(w.y());
            painter.drawEllipse(
                QRect(x - pass.half, y - pass.half, 2 * pass.half - 1, 2 * pass.half - 1));
        }
    }
    painter.restore();
}

// Rebuilds maskOutlines_ from the raster stored on the camera. The outlines are cleared first, so
// each early return leaves the view without a mask. Neither the history nor the selection is
// touched, which lets applyMaskOutlines call this after every edit.
void PhotoView::loadMask() {
    maskOutlines_.clear();
    maskSizeMismatch_ = false;
    update();
    const auto c = camera_.lock();
    if (!c || !c->frame()) {
        return;
    }
    try {
        const auto stored = c->mask(plane());
        if (!stored) {
            return;
        }
        typed_image<unsigned char> m = stored->image();
        if (m.width == 0 || m.height == 0) {
            return;
        }
        if (int(m.width) != imageWidth_ || int(m.height) != imageHeight_) {
            // Not shown, and guarded: an edit would replace it with one traced from nothing.
            maskSizeMismatch_ = true;
            logErr() << "Error: the stored mask is " << m.width << " x " << m.height
                     << " pixels, the photo " << imageWidth_ << " x " << imageHeight_
                     << "; mask editing is refused for this photo" << std::endl;
            return;
        }
        std::vector<unsigned char> raster(m.width * m.height);
        for (std::size_t y = 0; y < m.height; ++y) {
            for (std::size_t x = 0; x < m.width; ++x) {
                raster[y * m.width + x] = m.at(x, y, 0);
            }
        }
        Outlines traced;
        // Traces the areas whose value is 255, the value applyMaskOutlines writes inside the
        // outlines, so a stored edit comes back as the same area.
        traceContours(raster.data(), m.width, int(m.width), int(m.height), traced, 255);
        maskOutlines_ = simplifyPolyline(traced, 0.01f);
    } catch (const std::exception& e) {
        printPhotoError(e);
        maskOutlines_.clear();
    }
}

// Limits the result to the photo's rectangle. False means there is no usable result, and callers
// must keep what they had rather than go on with out.
bool PhotoView::combine(const Outlines& a, const Outlines& b, Outlines& out, int operation) const {
    return combineOutlines &&
           combineOutlines(a, b, out, operation, {0, 0}, {imageWidth_, imageHeight_});
}

void PhotoView::setSelection(Outlines selection) {
    selection_ = std::move(selection);
    update();
}

// Merges the selection into the mask by union or subtraction and commits the result as one
// undoable edit. Nothing happens without a selection.
void PhotoView::selectionToMask(int operation) {
    if (camera_.expired() || selection_.empty() || imageWidth_ <= 0 || imageHeight_ <= 0) {
        return;
    }
    if (maskSizeMismatch_) {
        logErr() << "Error: the stored mask has another size than the photo; not changed"
                 << std::endl;
        return;
    }
    Outlines combined;
    // The return value, not the emptiness of the result, tells failure. A subtraction that
    // succeeds and leaves nothing is a valid empty mask, which the commit turns into removing the
    // stored one.
    if (!combine(maskOutlines_, selection_, combined, operation)) {
        // An empty result here would remove the camera's mask.
        logErr() << "Error: the selection could not be combined with the mask; mask kept"
                 << std::endl;
        return;
    }
    selection_.clear();
    commitMaskEdit(combined);
}

void PhotoView::onSelectionAdd() {
    selectionToMask(kCombineUnion);
}
void PhotoView::onSelectionSubtract() {
    selectionToMask(kCombineSubtract);
}

// Subtracts the selection from a ring around the whole photo. Only the selection changes: the mask
// and its history stay as they are until the selection is added or subtracted.
void PhotoView::onSelectionInvert() {
    if (camera_.expired() || selection_.empty()) {
        return;
    }
    const float w = float(imageWidth_), h = float(imageHeight_);
    const Outlines whole{{{0, 0}, {w, 0}, {w, h}, {0, h}}};
    Outlines inverted;
    if (!combine(whole, selection_, inverted, kCombineSubtract)) {
        logErr() << "Error: the selection could not be inverted" << std::endl;
        return;
    }
    selection_ = std::move(inverted);
    update();
}

void PhotoView::onInvertMask() {
    if (camera_.expired() || imageWidth_ <= 0 || imageHeight_ <= 0) {
        return;
    }
    try {
        const std::size_t w = std::size_t(imageWidth_), h = std::size_t(imageHeight_);
        // The raster starts at 0 and the masked areas are filled with 255, so tracing the value 0
        // afterwards gives exactly the complement. Without a mask it stays 0 everywhere, and the
        // whole photo is the area that is traced.
        std::vector<unsigned char> raster(w * h);
        fillPolygons(maskOutlines_, raster.data(), w, imageWidth_, imageHeight_, 255);
        Outlines inUse;
        traceContours(raster.data(), w, imageWidth_, imageHeight_, inUse, 0);
        if (inUse.empty()) {
            // The whole photo was masked: nothing stays in use, so one ring masks it all.
            const float fw = float(w), fh = float(h);
            inUse = {{{0, 0}, {fw, 0}, {fw, fh}, {0, fh}}};
        }
        selection_.clear();
        commitMaskEdit(inUse);
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
}

// Commits an empty outline list, which applyMaskOutlines turns into removing the stored mask. It
// goes through the normal commit, so undo brings the mask back.
void PhotoView::onResetMask() {
    if (camera_.expired()) {
        return;
    }
    selection_.clear();
    commitMaskEdit({});
}

// The entry point for new mask edits. The history changes only after the edit has been stored, so
// a refused or failed edit leaves both stacks and the selection alone.
void PhotoView::commitMaskEdit(const Outlines& outlines) {
    if (camera_.expired()) {
        return;
    }
    // This copy must be taken before applying, because applyMaskOutlines ends in loadMask, which
    // replaces maskOutlines_.
    auto previous = std::make_shared<const Outlines>(maskOutlines_);
    if (!applyMaskOutlines(outlines)) {
        return;
    }
    undoStack_.push_back(std::move(previous));
    // The redo entries describe steps from a state that this edit has replaced, so they end here.
    redoStack_.clear();
    selection_.clear();
}

// Writes the outlines to the camera as a 0/255 raster of the photo's full size, or removes the
// mask when there are none. It does not touch the undo stacks: commitMaskEdit, onEditUndo and
// onEditRedo each move their entries only when it returns true.
bool PhotoView::applyMaskOutlines(const Outlines& outlines) {
    const auto c = camera_.lock();
    if (!c || !c->frame()) {
        return false;
    }
    if (maskSizeMismatch_) {
        logErr() << "Error: the stored mask has another size than the photo; not changed"
                 << std::endl;
        return false;
    }
    try {
        const int p = plane();
        if (outlines.empty()) {
            c->removeMask(p);
        } else {
            const int w = int(c->base()->width(p)), h = int(c->base()->height(p));
            if (w <= 0 || h <= 0) {
                return false;
            }
            typed_image<unsigned char> raster(std::size_t(w), std::size_t(h), 1);
            std::vector<unsigned char> bytes(std::size_t(w) * std::size_t(h));
            fillPolygons(outlines, bytes.data(), std::size_t(w), w, h, 255);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    raster.at(std::size_t(x), std::size_t(y), 0) =
                        bytes[std::size_t(y) * std::size_t(w) + std::size_t(x)];
                }
            }
            auto mask = std::make_shared<Mask>();
            mask->setImage(raster);
            c->setMask(mask, p);
        }
    } catch (const std::exception& e) {
        printPhotoError(e);
        return false;
    }
    // The view has no document signal of its own here: trace the stored result again.
    loadMask();
    return true;
}

// Swaps the current mask with the newest undo entry. With mask B shown and A on the stack, A is
// stored and B moves to the redo stack. The entry is popped after it has been applied, so a
// failure leaves both stacks unchanged and the step can be tried again.
void PhotoView::onEditUndo() {
    if (camera_.expired() || undoStack_.empty()) {
        return;
    }
    auto current = std::make_shared<const Outlines>(maskOutlines_);
    const auto entry = undoStack_.back();
    if (!applyMaskOutlines(*entry)) {
        return;
    }
    undoStack_.pop_back();
    redoStack_.push_back(std::move(current));
}

// The mirror image of onEditUndo. It pushes to the undo stack directly instead of calling
// commitMaskEdit, which would clear the redo entries that are still left.
void PhotoView::onEditRedo() {
    if (camera_.expired() || redoStack_.empty()) {
        return;
    }
    auto current = std::make_shared<const Outlines>(maskOutlines_);
    const auto entry = redoStack_.back();
    if (!applyMaskOutlines(*entry)) {
        return;
    }
    redoStack_.pop_back();
    undoStack_.push_back(std::move(current));
}

// For markers seen from one view and so without a position, draws the line on which they must lie
// in this photo. This photo needs a transform of its own, since the line is found by projecting
// into it.
void PhotoView::drawSingleViewMarkers(QPainter& painter) const {
    const auto camera = camera_.lock();
    const auto frame = camera ? camera->frame() : nullptr;
    const int p = plane();
    if (!frame || !camera->base()->hasTransform(p)) {
        return;
    }
    const auto ownGroup = camera->base()->group();
    const bool ownStation = ownGroup && ownGroup->type() == CameraGroup::Station;
    for (const auto& m : frame->markers()) {
        try {
            // A marker placed on this photo, or one with a position, already appears as a cross
            // through visibleMarkers.
            if (m->hasProjection(*camera, p) || m->hasPosition() || !m->hasSingleView()) {
                continue;
            }
            // The one view: its cameras (a station group counts once) and the last centre.
            std::set<EntityKey> cameras, stations;
            vector3<double> centre{0, 0, 0};
            bool found = false;
            for (const auto& [key, viewPlane] : m->projectionMap()) {
                const auto other = frame->cameraByKey(key);
                if (!other || !other->base()->hasTransform(viewPlane)) {
                    continue;
                }
                const auto group = other->base()->group();
                if (group && group->type() == CameraGroup::Station) {
                    stations.insert(group->key);
                } else {
                    cameras.insert(key);
                }
                // The last camera found sets the centre.
                centre = other->base()->center(viewPlane);
                found = true;
            }
            if (!found || cameras.count(camera->base()->key) != 0 ||
                (ownStation && stations.count(ownGroup->key) != 0)) {
                continue;  // seen from this very view: the ray is a point here
            }
            // For these markers position() is used as a direction: drawMarkerRay transforms it
            // with w = 0, so the translation part of the transform has no effect on it.
            drawMarkerRay(painter, *camera, centre, m->position(),
                          QString::fromStdString(m->base()->label()));
        } catch (const std::exception& e) {
            printPhotoError(e);  // this marker is skipped; the others are drawn
        }
    }
}

// Draws the image of a ray that starts at another view's centre. Seen from this camera, the points
// along the ray sweep an arc of directions, from the one towards the other centre (the ray's
// start) to the ray's own direction (its far end). The arc is walked in kRaySteps equal rotations
// and each step is projected, so the drawn line follows the lens distortion if the projection
// models it.
void PhotoView::drawMarkerRay(QPainter& painter, const Camera& camera,
                              const vector3<double>& viewCentre, const vector4<double>& direction,
                              const QString& label) const {
    const int p = plane();
    const Matrix4x4 t = camera.base()->transform(p);
    const Matrix4x4 ti = inverse(t);  // zero for a singular transform: nothing is drawn
    const vector4<double> c4 = transformed(ti, viewCentre.x, viewCentre.y, viewCentre.z, 1);
    if (c4.w == 0) {
        return;
    }
    // In this camera's frame: towards the other view, and along the marker's ray.
    const vector3<double> c = unitOrZero({c4.x / c4.w, c4.y / c4.w, c4.z / c4.w});
    const vector4<double> d4 = transformed(ti, direction.x, direction.y, direction.z, 0);
    const vector3<double> d = unitOrZero({d4.x, d4.y, d4.z});
    // The cross product is the axis that turns c into d by the shortest way. For c = (1, 0, 0) and
    // d = (0, 0, 1) it is (0, -1, 0) with an angle of 90 degrees, and each step turns by 90 /
    // kRaySteps. Parallel directions give a zero axis, so e never moves and no segment is drawn.
    const vector3<double> axis =
        unitOrZero({c.y * d.z - c.z * d.y, c.z * d.x - c.x * d.z, c.x * d.y - c.y * d.x});
    // Rounding can push the dot product of two unit vectors slightly beyond 1, where acos returns
    // NaN. The clamp prevents that.
    const double angle = std::acos(std::clamp(c.x * d.x + c.y * d.y + c.z * d.z, -1.0, 1.0));
    Matrix3x3 r;
    rodriguesToMatrix(axis * (angle / kRaySteps), r);
    // The visible part of the photo.
    const QPointF a = widgetToImage(QPointF(0, 0));
    const QPointF b = widgetToImage(QPointF(width(), height()));
    // A rotated photo swaps which widget corner has the smaller photo coordinate, so the bounds
    // are sorted before they are limited to the photo.
    const double x0 = std::max(0.0, std::min(a.x(), b.x()));
    const double x1 = std::min(double(imageWidth_), std::max(a.x(), b.x()));
    const double y0 = std::max(0.0, std::min(a.y(), b.y()));
    const double y1 = std::min(double(imageHeight_), std::max(a.y(), b.y()));
    // e is a direction in this camera's frame. It is taken as a point at distance 1 from the
    // camera and carried to the coordinates that project() expects.
    const auto pointAt = [&](const vector3<double>& e) {
        const vector4<double> q = transformed(t, e.x, e.y, e.z, 1);
        return vector4<double>{q.x / q.w, q.y / q.w, q.z / q.w, 1};
    };
    std::vector<vector2<double>> ends;
    std::vector<vector2<double>> line;
    vector3<double> e = c;
    for (int i = 0; i < kRaySteps; ++i) {
        const vector3<double> next = r * e;
        vector2<double> q1, q2;
        // A step with an end that cannot be projected is left out. The line then breaks there,
        // because the next segment no longer starts where the last one stopped.
        if (camera.base()->project(pointAt(e), q1, p) &&
            camera.base()->project(pointAt(next), q2, p)) {
            clipSegmentToRect(q1, q2, x0, y0, x1, y1);
            // Equal ends mean that clipping left nothing or that the step had no length.
            if (q1.x != q2.x || q1.y != q2.y) {
                q1 = {double(float(q1.x)), double(float(q1.y))};
                q2 = {double(float(q2.x)), double(float(q2.y))};
                ends.push_back(q1);
                ends.push_back(q2);
                // Joined steps are drawn as one polyline so that the dash pattern runs on across
                // them. When a gap appears, the part collected so far is drawn and a new one
                // begins.
                if (!line.empty() && (std::abs(line.back().x - q1.x) > 1e-12 ||
                                      std::abs(line.back().y - q1.y) > 1e-12)) {
                    drawRayPolyline(painter, line);
                    line.clear();
                }
                if (line.empty()) {
                    line.push_back(q1);
                }
                line.push_back(q2);
            }
        }
        e = next;
    }
    drawRayPolyline(painter, line);
    if (ends.empty()) {
        return;
    }
    // The label where the line leaves the visible area: of the end points nearest to each edge
    // (within 5 pixels of the nearest of them), the one farthest from the corners.
    const double edges[4][2] = {{x0, 0}, {y0, 1}, {x1, 0}, {y1, 1}};
    std::size_t nearest[4] = {0, 0, 0, 0};
    double distance[4];
    for (int k = 0; k < 4; ++k) {
        distance[k] = DBL_MAX;
        for (std::size_t i = 0; i < ends.size(); ++i) {
            const double v = edges[k][1] == 0 ? ends[i].x : ends[i].y;
            const double dk = std::abs(float(v - edges[k][0]));
            if (dk < distance[k]) {
                distance[k] = dk;
                nearest[k] = i;
            }
        }
    }
    // With edge distances 0, 40, 3 and 200 the threshold is 5, so the first and third edges stay
    // in the race. Their end points are then compared by how far each lies from its nearest
    // corner, measured as |dx| + |dy|.
    const double threshold = std::min({distance[0], distance[1], distance[2], distance[3]}) + 5;
    const vector2<double> corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    double best = -1;
    vector2<double> chosen = ends[nearest[0]];
    for (int k = 0; k < 4; ++k) {
        if (!(distance[k] < threshold)) {
            continue;
        }
        const vector2<double>& v = ends[nearest[k]];
        double toCorner = DBL_MAX;
        for (const auto& corner : corners) {
            toCorner = std::min(toCorner, std::abs(v.x - corner.x) + std::abs(v.y - corner.y));
        }
        if (toCorner > best) {
            best = toCorner;
            chosen = v;
        }
    }
    const QPointF at = imageToWidget(QPointF(chosen.x, chosen.y));
    QRect box = painter.boundingRect(QRect(int(at.x()), int(at.y()), 0, 0),
                                     Qt::AlignLeft | Qt::TextSingleLine, label);
    // Keeps the label and its 2 pixel frame inside the widget. At a width of 800, a box whose
    // right side reaches 796 or more is moved back to end at 795.
    if (box.right() >= width() - 4) {
        box.moveRight(width() - 5);
    }
    if (box.bottom() >= height() - 4) {
        box.moveBottom(height() - 5);
    }
    painter.save();
    painter.setPen(Qt::black);
    painter.setBrush(QColor(255, 255, 220));
    painter.drawRect(box.adjusted(-2, -2, 2, 2));
    painter.drawText(box, Qt::AlignLeft | Qt::TextSingleLine, label);
    painter.restore();
}

// Takes photo coordinates and draws the line twice, solid white and then dashed red, so the gaps
// show white and the line stands out on dark and bright photos. Pen width 0 is one pixel at any
// scale.
void PhotoView::drawRayPolyline(QPainter& painter,
                                const std::vector<vector2<double>>& points) const {
    if (points.size() < 2) {
        return;
    }
    QPolygonF line;
    for (const auto& v : points) {
        line << imageToWidget(QPointF(v.x, v.y));
    }
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255), 0));
    painter.drawPolyline(line);
    QPen dashes(QColor(255, 0, 0), 0);
    dashes.setDashPattern({18, 6});
    painter.setPen(dashes);
    painter.drawPolyline(line);
    painter.restore();
}

// A checkable action has already toggled when its signal arrives, so its new state is taken over
// and menu and view cannot drift apart. A direct call, or a sender that is not checkable, flips
// the current value instead.
bool PhotoView::switchState(bool current) const {
    const auto* action = qobject_cast<const QAction*>(sender());
    return action && action->isCheckable() ? action->isChecked() : !current;
}

void PhotoView::onShowMask() {
    showMask = switchState(showMask);
    update();
}

void PhotoView::onShowMarkers() {
    showMarkers = switchState(showMarkers);
    update();
}

void PhotoView::onShowPoints() {
    showPoints = switchState(showPoints);
    update();
}

void PhotoView::onRotateRight() {
    if (const auto camera = camera_.lock()) {
        camera->base()->rotateRight();
        // The camera announces it too (code 4); without a Scene the view follows at once.
        orientation_ = camera->base()->orientation();
        update();
    }
}

void PhotoView::onRotateLeft() {
    if (const auto camera = camera_.lock()) {
        camera->base()->rotateLeft();
        orientation_ = camera->base()->orientation();
        update();
    }
}

// The dialog comes from a hook. Without one, or without a photo that belongs to a chunk, the slot
// does nothing.
void PhotoView::onBrightness() {
    const auto camera = camera_.lock();
    const auto chunk = camera ? camera->base()->chunk() : nullptr;
    if (chunk && brightnessDialog) {
        brightnessDialog(*this, chunk);
    }
}

// Changes the brightness of the whole chunk, not just of this photo. Up multiplies by
// kBrightnessStep and down divides by it, and the result is rounded to two digits.
void PhotoView::stepBrightness(bool up) {
    const auto camera = camera_.lock();
    const auto chunk = camera && camera->frame() ? camera->base()->chunk() : nullptr;
    if (!chunk || !chunk->frameBase()) {
        return;
    }
    const double factor = chunk->frameBase()->imageBrightness();
    // The chunk announces the change (code 4096), upon which the photo is read again.
    chunk->setImageBrightness(
        roundToTwoDigits(up ? factor * kBrightnessStep : factor / kBrightnessStep));
}

void PhotoView::onBrightnessIncrease() {
    stepBrightness(true);
}

void PhotoView::onBrightnessDecrease() {
    stepBrightness(false);
}

// The scene reports changes of all chunks, and those of others are ignored. A new current frame or
// master channel replaces the shown camera through setCamera, which also ends the mask history. A
// change of brightness or raster transform only reads the pixels again.
void PhotoView::onChunkModified(Chunk* changed, int code) {
    const auto shown = camera_.lock();
    const auto base = shown ? shown->base() : nullptr;
    const auto chunk = base ? base->chunk() : nullptr;
    // Another chunk's change must not drop this photo's mask history.
    if (!chunk || chunk.get() != changed) {
        return;
    }
    try {
        if ((code & (kChunkCurrentFrame | kChunkMasterChannel)) != 0) {
            // The frame camera of the same key in the chunk's current frame.
            const auto frame = chunk->currentFrame();
            const auto camera = frame ? frame->cameraByKey(base->key) : nullptr;
            // If the new frame has no such camera, the photo shown so far stays.
            if (camera) {
                setCamera(camera);
            }
        } else if ((code & (kChunkImageBrightness | kChunkRasterTransform)) != 0) {
            loadImage();
        }
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
}

// A null camera is taken to concern the shown one too. The code is a set of bits, so one signal
// can update both the orientation and the mask.
void PhotoView::onCameraModified(CameraBase* camera, int code) {
    const auto shown = camera_.lock();
    if (!shown || (camera != nullptr && camera != shown->base().get())) {
        return;
    }
    if ((code & kCameraOrientation) != 0) {
        orientation_ = shown->base()->orientation();
        update();
    }
    if ((code & kCameraMask) != 0) {
        loadMask();
    }
}

// Turns the display only. The camera's stored orientation is left alone, and the next setCamera or
// orientation signal replaces this value.
void PhotoView::setOrientation(int code) {
    orientation_ = code;
    update();
}

// The photo point at the widget's centre is size * (1 - offset) / 2: offset 0 is the middle, 1 the
// left or top edge, -1 the right or bottom one. From there the pixel distance is turned back by
// the orientation and divided by the zoom. With width 4000, offset 0, zoom 0.5 and centre 400,
// widget x 500 gives 2000 + 100 / 0.5 = 2200. The result is not limited to the photo.
QPointF PhotoView::widgetToImage(QPointF p) const {
    if (imageWidth_ <= 0 || imageHeight_ <= 0 || zoom_ <= 0) {
        return {0, 0};
    }
    const float cx = float(centerX_), cy = float(centerY_);
    const float x = float(p.x()), y = float(p.y());
    float e = 0, f = 0;
    // Codes 3, 6 and 8 show the photo turned by 180, 90 clockwise and 90 degrees anticlockwise.
    // Other codes are shown unturned. A change here needs its counterpart in imageToWidget.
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

// The inverse of widgetToImage. The added 0.5 aims at the middle of the widget pixel, so cutting
// the result to int returns the same pixel: photo x 2200 from the example there gives 400 + 100 +
// 0.5 = 500.5, hence pixel 500.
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

// Solves the centre formula of widgetToImage for the offset: x = 1000 on a 4000 wide photo gives 1
// - 2000 / 4000 = 0.5. The clamp keeps the centre on the photo. Moving away from the middle ends
// the fitted state, so a later resize does not undo the move.
void PhotoView::centerOn(double x, double y) {
    if (imageWidth_ <= 0 || imageHeight_ <= 0) {
        return;
    }
    offsetX_ = float(std::clamp(1 - 2 * x / imageWidth_, -1.0, 1.0));
    offsetY_ = float(std::clamp(1 - 2 * y / imageHeight_, -1.0, 1.0));
    fitted_ = fitted_ && offsetX_ == 0 && offsetY_ == 0;
    update();
}

// Changes the zoom while the photo point under the fixed widget position stays there, as far as
// the offset limits allow. An unusable factor (zero, negative, infinite or NaN) is ignored.
void PhotoView::zoomAbout(QPointF fixed, float factor) {
    if (imageWidth_ <= 0 || imageHeight_ <= 0 || !std::isfinite(factor) || factor <= 0) {
        return;
    }
    const QPointF p = widgetToImage(fixed);
    const float next = std::clamp(zoom_ * factor, kMinZoom, kMaxZoom);
    // Taken from the clamped zoom, so at a zoom limit r is 0 and the offsets do not creep. For
    // width 4000, offset 0, a fixed point at 3000 and a doubled zoom, r is -0.5 and the new offset
    // (1.5 - 1) * -0.5 = -0.25, which puts the centre at 2500. The point was 1000 from the centre
    // and is now 500 at twice the scale, so it has not moved on screen.
    const float r = zoom_ / next - 1;
    offsetX_ =
        std::clamp((2 * float(p.x()) / imageWidth_ + offsetX_ - 1) * r + offsetX_, -1.f, 1.f);
    offsetY_ =
        std::clamp((2 * float(p.y()) / imageHeight_ + offsetY_ - 1) * r + offsetY_, -1.f, 1.f);
    zoom_ = next;
    fitted_ = false;
    repaint();
}

void PhotoView::onZoomIn() {
    zoomAbout(QPointF(centerX_, centerY_), kZoomStep);
}

void PhotoView::onZoomOut() {
    zoomAbout(QPointF(centerX_, centerY_), 1 / kZoomStep);
}

// Fits the whole photo into the widget and marks the view as fitted, so resizeEvent repeats this
// until the user zooms or pans. Without a photo the size counts as 1 x 1, which keeps the
// divisions defined.
void PhotoView::onResetView() {
    float w = float(std::max(imageWidth_, 1)), h = float(std::max(imageHeight_, 1));
    // Codes above 4 stand for quarter turns, where the photo's height runs across the widget. A
    // 4000 x 3000 photo with code 6 in a 600 x 800 widget gets min(600 / 3000, 800 / 4000) = 0.2.
    if (orientation_ > 4) {
        std::swap(w, h);
    }
    zoom_ = std::clamp(std::min(width() / w, height() / h), kMinZoom, kMaxZoom);
    offsetX_ = offsetY_ = 0;
    fitted_ = true;
    update();
}

void PhotoView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The conversions measure from this centre, so it must be updated before the fit. A view that
    // is not fitted keeps its zoom and offsets, and so the same photo point in the middle.
    centerX_ = width() / 2;
    centerY_ = height() / 2;
    if (fitted_) {
        onResetView();
    }
}

QPointF PhotoView::clampToImage(QPointF p) const {
    return {std::clamp(p.x(), 0.0, double(imageWidth_)),
            std::clamp(p.y(), 0.0, double(imageHeight_))};
}

// Collects the markers to show on this photo, in photo pixels. A stored projection is used as it
// is; otherwise a marker with a position is projected, if the camera is aligned. Painting, hit
// tests, centring and stepping share this list, so what can be clicked is what is drawn.
std::vector<PhotoView::VisibleMarker> PhotoView::visibleMarkers() const {
    std::vector<VisibleMarker> out;
    const auto c = camera_.lock();
    const auto frame = c ? c->frame() : nullptr;
    if (!frame) {
        return out;
    }
    const int p = plane();
    const bool aligned = c->base()->hasTransform(p);
    const double w = double(c->base()->width(p)), h = double(c->base()->height(p));
    for (const auto& m : frame->markers()) {
        try {
            if (m->hasProjection(*c, p)) {
                const MarkerProjection pr = m->projection(*c, p);
                out.push_back({m, pr.coord.x, pr.coord.y});
                continue;
            }
            if (!aligned || !m->hasPosition()) {
                continue;
            }
            vector2<double> at;
            // Estimated places count only on the photo itself, with the far edges excluded: at
            // width 4000, x = 3999.9 is kept and x = 4000 is not.
            if (c->base()->project(m->position(), at, p) && at.x >= 0 && at.x < w && at.y >= 0 &&
                at.y < h) {
                out.push_back({m, float(at.x), float(at.y)});
            }
        } catch (const std::exception& e) {
            printPhotoError(e);
        }
    }
    return out;
}

// Tests a square of kMarkerTolerance widget pixels to each side, so the target has the same size
// at any zoom. Where markers overlap, the first in the frame's order wins.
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
        // The image is stretched to the photo's nominal size, so one read at a different size
        // still lines up with coordinates given in photo pixels.
        painter.drawImage(QRectF(0, 0, imageWidth_, imageHeight_), image_,
                          QRectF(0, 0, image_.width(), image_.height()));
        if (showMask) {
            const auto toPath = [](const Outlines& rings) {
                QPainterPath path;
                // With the odd-even rule, a ring inside another one is a hole, whichever way its
                // points run.
                path.setFillRule(Qt::OddEvenFill);
                for (const auto& ring : rings) {
                    if (ring.size() < 3) {
                        continue;
                    }
                    path.moveTo(ring[0].x, ring[0].y);
                    for (std::size_t i = 1; i < ring.size(); ++i) {
                        path.lineTo(ring[i].x, ring[i].y);
                    }
                    path.closeSubpath();
                }
                return path;
            };
            painter.fillPath(toPath(maskOutlines_), QColor(0, 0, 0, 128));
            QPen selectionPen(Qt::red, 0, Qt::DashLine);
            painter.strokePath(toPath(selection_), selectionPen);
            drawMaskTools(painter);
        }
        // The points, rays and markers that follow are placed in widget coordinates, so the photo
        // transform has to be gone by now.
        painter.resetTransform();
        if (showPoints) {
            drawPoints(painter);
        }
        if (!showMarkers) {
            return;
        }
        drawSingleViewMarkers(painter);
        const auto hover = hoverMarker_.lock();
        const auto c = camera_.lock();
        for (const auto& v : visibleMarkers()) {
            QPointF at = imageToWidget(QPointF(v.x, v.y));
            // During a drag the stored projection is still the old one. The cross follows the
            // cursor position until the release writes it.
            if (dragState_ == DragMarker && v.marker == hover) {
                at = imageToWidget(QPointF(markerDragX_, markerDragY_));
            }
            // Pinned green, placed automatically blue, estimated grey; the hovered one yellow.
            const bool placed = v.marker->hasProjection(*c, plane());
            const bool pinned = placed && v.marker->projection(*c, plane()).pinned;
            const QColor colour = v.marker == hover ? QColor(Qt::yellow)
                                  : pinned          ? QColor(Qt::green)
                                  : placed          ? QColor(0, 128, 255)
                                                    : QColor(160, 160, 160);
            painter.setPen(QPen(colour, 2));
            painter.drawLine(at - QPointF(6, 0), at + QPointF(6, 0));
            painter.drawLine(at - QPointF(0, 6), at + QPointF(0, 6));
            const QString label = QString::fromStdString(v.marker->base()->label());
            const QPoint anchor = at.toPoint() + QPoint(20, -16);
            const QRect box = painter.boundingRect(QRect(anchor, QSize()),
                                                   Qt::AlignLeft | Qt::TextSingleLine, label);
            painter.setPen(Qt::black);
            painter.setBrush(QColor(255, 255, 220));
            painter.drawRect(box.adjusted(-2, -2, 2, 2));
            painter.drawText(box, Qt::AlignLeft | Qt::TextSingleLine, label);
            painter.setBrush(Qt::NoBrush);
        }
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
}

void PhotoView::wheelEvent(QWheelEvent* event) {
    try {
        // The exponent makes equal turns multiply the zoom equally: a delta of 120 gives about
        // 1.27, and -120 undoes it unless a zoom limit was reached. The cursor position is the
        // fixed point.
        const double k = std::pow(double(1.002f), event->angleDelta().y());
        zoomAbout(event->position(), float(k));
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
    event->accept();
}

// Decides what the drag will be. Shift pans with any tool; otherwise a hovered marker is picked up
// in move mode, or the active mask tool gets the press. If neither claims it, the press starts a
// pan.
void PhotoView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || imageWidth_ <= 0 || imageHeight_ <= 0) {
        return;
    }
    try {
        const QPointF p = widgetToImage(event->position());
        // Kept without clamping: panning holds this photo point under the cursor, even when the
        // press was beside the photo.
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
            // The drag position starts at the press, because a release without any move in between
            // reads it as well.
            markerDragX_ = float(q.x());
            markerDragY_ = float(q.y());
            return;
        }
        if (showMask && tool_ != ToolMove) {
            pressMaskTool(q, event->modifiers());
            // pressMaskTool claims the press by setting the drag state. If it is still DragNone,
            // the press falls through to panning.
            if (dragState_ != DragNone) {
                return;
            }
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
            fitted_ = false;
            // The new centre is the old one plus the press point minus the point now under the
            // cursor. With centre 2000, a press at 1500 and the cursor now over 1600, it becomes
            // 1900, which brings 1500 back under the cursor. pressX_ stays fixed, so rounding does
            // not add up over many moves.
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
            // The hovered marker is looked up only between drags, so a marker being dragged is not
            // swapped for another one it passes.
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
        if (showMask) {
            moveMaskTool(clampToImage(p), event->modifiers());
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
                // The marker may have been removed from the frame during the drag while something
                // else still keeps it alive, so a successful lock is not enough.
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
        if (dragState_ == DragPan) {
            dragState_ = DragNone;
            return;
        }
        if (dragState_ != DragMarker && showMask && !camera_.expired()) {
            releaseMaskTool(widgetToImage(event->position()), event->modifiers());
        }
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
}

// Records the clicked point and marker before the menu opens. popup() returns at once and the
// chosen action runs later, so the slots read these members rather than the cursor.
void PhotoView::contextMenuEvent(QContextMenuEvent* event) {
    const auto c = camera_.lock();
    if (!c || !c->frame() || imageWidth_ <= 0 || imageHeight_ <= 0) {
        return;
    }
    try {
        contextPoint_ = widgetToImage(QPointF(event->pos()));
        const auto m = markerAt(event->pos());
        contextMarker_ = m;
        contextMenu_->clear();
        if (tool_ == ToolMove && showMarkers) {
            buildMarkerMenu(m);
        } else {
            buildMaskMenu();
        }
        // The menu can swallow the release of a drag, so the drag state and hover are reset here.
        dragState_ = DragNone;
        hoverMarker_.reset();
        contextMenu_->popup(event->globalPos());
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
}

// Offers actions for the marker under the cursor, or creating and placing one at the clicked
// point. The camera and its frame must exist, which contextMenuEvent has checked.
void PhotoView::buildMarkerMenu(const std::shared_ptr<Marker>& m) {
    const auto c = camera_.lock();
    const auto frame = c->frame();
    const auto tr = [](const char* text) { return QCoreApplication::translate("PhotoView", text); };
    const int p = plane();
    if (m) {
        if (m->hasProjection(*c, p)) {
            contextMenu_->addAction(tr("Remove Marker"), this, &PhotoView::onContextRemoveMarker);
            if (m->projection(*c, p).pinned) {
                contextMenu_->addAction(tr("Unpin Marker"), this, &PhotoView::onContextUnpinMarker);
            } else {
                contextMenu_->addAction(tr("Pin Marker"), this, &PhotoView::onContextPinMarker);
            }
        } else {
            QAction* place =
                contextMenu_->addAction(tr("Place Marker"), this, &PhotoView::onContextPlaceMarker);
            // -1 means that no marker is named, so onContextPlaceMarker falls back to the clicked
            // one. It has to be set: an action without data reads as 0, which would be looked up
            // as a key.
            place->setData(-1);
        }
        contextMenu_->addAction(tr("Rename..."), this, &PhotoView::onContextRenameMarker);
    } else {
        // Bounds inclusive: a click on the right or bottom edge still lies on the photo.
        const bool inside = contextPoint_.x() >= 0 && contextPoint_.x() <= imageWidth_ &&
                            contextPoint_.y() >= 0 && contextPoint_.y() <= imageHeight_;
        QAction* create =
            contextMenu_->addAction(tr("Create Marker"), this, &PhotoView::onContextCreateMarker);
        create->setEnabled(inside);
        QMenu* place = contextMenu_->addMenu(tr("Place Marker"));
        int listed = 0;
        bool more = false;
        for (const auto& candidate : frame->markers()) {
            if (candidate->hasProjection(*c, p)) {
                continue;
            }
            // Tested before adding, so the extra entry appears only when at least one more
            // unplaced marker exists. Exactly kPlaceMenuLimit of them are simply listed.
            if (listed == kPlaceMenuLimit) {
                more = true;
                break;
            }
            QAction* a = place->addAction(QString::fromStdString(candidate->base()->label()), this,
                                          &PhotoView::onContextPlaceMarker);
            a->setData(qlonglong(candidate->base()->key));
            ++listed;
        }
        if (more) {
            place->addSeparator();
            QAction* a = place->addAction(tr("More..."), this, &PhotoView::onContextPlaceMarker);
            // No marker was under the cursor when this menu was built, so -1 leads
            // onContextPlaceMarker on to the chooser.
            a->setData(-1);
        }
        place->setEnabled(inside && listed > 0);
    }
    contextMenu_->addSeparator();
    contextMenu_->addAction(tr("Clear Markers"), this, &PhotoView::onContextClearMarkers);
}

// Selection commands need a selection and are greyed out without one. The tools are listed with
// the active one checked.
void PhotoView::buildMaskMenu() {
    const auto tr = [](const char* text) { return QCoreApplication::translate("PhotoView", text); };
    const bool selected = !selection_.empty();
    contextMenu_->addAction(tr("Add Selection"), this, &PhotoView::onSelectionAdd)
        ->setEnabled(selected);
    contextMenu_->addAction(tr("Subtract Selection"), this, &PhotoView::onSelectionSubtract)
        ->setEnabled(selected);
    contextMenu_->addAction(tr("Invert Selection"), this, &PhotoView::onSelectionInvert)
        ->setEnabled(selected);
    contextMenu_->addSeparator();
    const struct {
        const char* text;
        int tool;
        void (PhotoView::*slot)();
    } tools[] = {{"Navigation", ToolMove, &PhotoView::onToolMove},
                 {"Rectangle Selection", ToolSelectRect, &PhotoView::onToolSelectRect},
                 {"Intelligent Scissors", ToolScissors, &PhotoView::onToolScissors},
                 {"Intelligent Paint", ToolPaint, &PhotoView::onToolPaint},
                 {"Magic Wand", ToolWand, &PhotoView::onToolWand}};
    for (const auto& t : tools) {
        QAction* a = contextMenu_->addAction(tr(t.text), this, t.slot);
        a->setCheckable(true);
        a->setChecked(tool_ == t.tool);
    }
    contextMenu_->addSeparator();
    contextMenu_->addAction(tr("Invert Mask"), this, &PhotoView::onInvertMask);
    contextMenu_->addAction(tr("Reset Mask"), this, &PhotoView::onResetMask);
}

// Finds the marker in three steps: the key carried by the menu action, then the marker that was
// clicked, then the chooser hook with the markers not yet placed here. The result is pinned at the
// point where the menu was opened; without a marker nothing changes.
void PhotoView::onContextPlaceMarker() {
    try {
        const auto c = camera_.lock();
        const auto frame = c ? c->frame() : nullptr;
        if (!frame) {
            return;
        }
        const int p = plane();
        std::shared_ptr<Marker> m;
        if (const auto* action = qobject_cast<QAction*>(sender())) {
            const qlonglong key = action->data().toLongLong();
            if (key >= 0) {
                m = frame->markerByKey(EntityKey(key));
            }
        }
        if (!m) {
            m = contextMarker_.lock();
        }
        if (!m) {
            std::vector<std::shared_ptr<Marker>> open;
            for (const auto& candidate : frame->markers()) {
                if (!candidate->hasProjection(*c, p)) {
                    open.push_back(candidate);
                }
            }
            if (open.empty() || !chooseMarker) {
                return;
            }
            m = chooseMarker(open);
            if (!m) {
                return;
            }
        }
        MarkerProjection pr;
        pr.coord = {float(contextPoint_.x()), float(contextPoint_.y())};
        pr.pinned = true;
        m->setProjection(*c, pr, p);
        update();
    } catch (const std::exception& e) {
        printPhotoError(e);
    }
}

// Rewrites the stored projection with the same coordinates and just the pinned flag changed. An
// estimated marker has no projection to change and is left alone.
void PhotoView::setContextPinned(bool pinned) {
    const auto c = camera_.lock();
    const auto m = contextMarker_.lock();
    if (!c || !m || !m->hasProjection(*c, plane())) {
        return;
    }
    MarkerProjection pr = m->projection(*c, plane());
    pr.pinned = pinned;
    m->setProjection(*c, pr, plane());
    update();
}

void PhotoView::onContextPinMarker() {
    setContextPinned(true);
}
void PhotoView::onContextUnpinMarker() {
    setContextPinned(false);
}

void PhotoView::onContextRenameMarker() {
    const auto m = contextMarker_.lock();
    if (!m || !askText) {
        return;
    }
    QString text = QString::fromStdString(m->base()->label());
    if (askText(QCoreApplication::translate("PhotoView", "Rename Marker"),
                QCoreApplication::translate("PhotoView", "Label:"), text)) {
        m->base()->setLabel(text.toStdString());
    }
    update();
}

// Removes the markers' projections on this photo; the markers themselves and their projections on
// other photos stay. One with a position can then still show here as an estimate.
void PhotoView::onContextClearMarkers() {
    const auto c = camera_.lock();
    const auto frame = c ? c->frame() : nullptr;
    if (!frame) {
        return;
    }
    for (const auto& m : frame->markers()) {
        m->removeProjectionByKey(c->key, plane());
    }
    update();
}

// Centres on the neighbour, in list order, of the marker nearest to the view's centre. No current
// marker is stored, so stepping also continues sensibly after a pan.
void PhotoView::goToMarker(int step) {
    const auto shown = visibleMarkers();
    if (shown.empty() || imageWidth_ <= 0 || imageHeight_ <= 0) {
        return;
    }
    const double cx = (1.0 - offsetX_) * imageWidth_ * 0.5;
    const double cy = (1.0 - offsetY_) * imageHeight_ * 0.5;
    std::size_t nearest = 0;
    double best = -1;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const double dx = shown[i].x - cx, dy = shown[i].y - cy;
        const double d = dx * dx + dy * dy;
        if (best < 0 || d < best) {
            best = d;
            nearest = i;
        }
    }
    const std::size_t n = shown.size();
    // n is added before the unsigned conversion so that a step of -1 wraps instead of
    // underflowing. With n = 3, nearest 0 and step -1 the sum is 0 + 3 + 2 = 5, and 5 % 3 gives
    // the last marker.
    const std::size_t next = (nearest + n + std::size_t(step + int(n))) % n;
    centerOn(shown[next].x, shown[next].y);
}

void PhotoView::onMarkerNext() {
    goToMarker(1);
}
void PhotoView::onMarkerPrev() {
    goToMarker(-1);
}

// Which photo comes next is decided by the hook, which gets the key of the shown one. Without a
// hook nothing happens.
void PhotoView::onOpenNext() {
    const auto c = camera_.lock();
    if (c && openNextPhoto) {
        openNextPhoto(c->key);
    }
}
void PhotoView::onOpenPrev() {
    const auto c = camera_.lock();
    if (c && openPreviousPhoto) {
        openPreviousPhoto(c->key);
    }
}

// Adds a new marker to the frame and pins it at the point where the menu was opened, not where the
// cursor is now.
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

// Takes away this photo's projection only. The marker stays in the frame, along with its
// projections on other photos.
void PhotoView::onContextRemoveMarker() {
    const auto c = camera_.lock();
    const auto m = contextMarker_.lock();
    if (c && m) {
        m->removeProjectionByKey(c->key, plane());
        update();
    }
}

}  // namespace orb
