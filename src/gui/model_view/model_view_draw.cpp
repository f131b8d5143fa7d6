// Drawing of one frame: renderer lists rebuilt by data identity, the data, the overlays and the
// offscreen capture.

#include <QCursor>
#include <QLocale>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <cmath>

#include "crs/coordinate_system.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "foundation/log.h"
#include "gui/model_view/internal/view_support.h"
#include "gui/model_view/model_view.h"
#include "gui/models/scene.h"
#include "gui/renderer/dense_renderer.h"
#include "gui/renderer/entity_overlays.h"
#include "gui/renderer/model_renderer.h"
#include "gui/renderer/point_renderer.h"
#include "gui/renderer/scene_overlays.h"
#include "gui/renderer/tiled_model_renderer.h"
#include "gui/renderer/view_geometry.h"
#include "project/loading/workspace.h"
#include "tiled/tiled_model.h"

namespace orb {

namespace {

// Draws one frame of the view into the widget, or into an offscreen framebuffer when an image is
// wanted. drawScene fixes the view of the frame, has rebuildRenderers match the renderer lists to
// the data of the drawn chunks, draws those and then the overlays. captureView changes the display
// fields, sets capturing_ and captureSize_ and grabs the widget, which runs drawScene; the picture
// comes back through captureImage_. Cleanup sits in destructors, so viewpoint, framebuffer and
// display fields come back after a failed frame too. The renderer lists outlive the frame, because
// picking looks up dense and tiled renderers in them.
constexpr Rgba8 kInfoColor(0, 0, 255, 255);

// Renderer settings of the shading drawn: (mode, colour material, wireframe).
void applyShading(ModelRenderer& r, int s) {
    // Each case sets all three fields, because a renderer is kept from frame to frame and would
    // otherwise hold on to a value of the shading drawn before. An unknown number falls to the
    // default, which has the settings of ShadingShaded.
    switch (s) {
        case ModelView::ShadingShaded:
            r.mode = ModelRenderer::Smooth, r.colorMaterial = true, r.wireframe = false;
            break;
        case ModelView::ShadingSolid:
            r.mode = ModelRenderer::Flat, r.colorMaterial = false, r.wireframe = false;
            break;
        case 3:
            r.mode = ModelRenderer::Flat, r.colorMaterial = true, r.wireframe = false;
            break;
        case ModelView::ShadingWireframe:
            r.mode = ModelRenderer::Smooth, r.colorMaterial = false, r.wireframe = true;
            break;
        case ModelView::ShadingTextured:
            r.mode = ModelRenderer::Textured, r.colorMaterial = false, r.wireframe = false;
            break;
        case 0:
            r.mode = ModelRenderer::Smooth, r.colorMaterial = false, r.wireframe = false;
            break;
        default:
            r.mode = ModelRenderer::Smooth, r.colorMaterial = true, r.wireframe = false;
            break;
    }
}

// The first renderer of the old list still drawing `data`, else a new one.
template <class Entry, class D, class Make>
Entry reuse(std::vector<Entry>& old, const std::shared_ptr<D>& data, Make make) {
    // Entries refer to their data weakly: lock() gives null once the data is gone, so a new object
    // that happens to get the same address is not taken for the old one.
    for (auto& e : old) {
        if (e.renderer && e.data.lock() == data) {
            Entry found = std::move(e);
            // The emptied entry has no renderer and cannot match again. Should the same data come
            // up twice in one frame, the second request gets a renderer of its own instead of a
            // moved-from one.
            e = Entry{};
            return found;
        }
    }
    return Entry{data, make()};
}

}  // namespace

// What a capture changes for one frame: the framebuffer it draws into and the viewpoint; both
// are undone by captureFrameEnd, which drawScene runs however the frame ends.
struct ModelView::CaptureFrame {
    Viewpoint saved;
    // Null until the size has passed the checks in captureFrameBegin, so captureFrameEnd has to
    // test it.
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
};

// The active chunk is drawn even when it is disabled or has no transform. Others join only with
// showChunks on and a complete transform on both sides, as chunks have no common space to be shown
// in otherwise: with chunk 1 active and unplaced, placed chunks 2 and 3 stay out and the result is
// {1}. resetView fits the same set.
std::set<int> ModelView::drawnChunkKeys(const Workspace& workspace) const {
    std::set<int> keys;
    const auto active = workspace.activeChunk();
    if (!active) {
        return keys;
    }
    const bool others = showChunks && hasCompleteTransform(active.get());
    for (const auto& chunk : workspace.chunks()) {
        if (chunk == active || (others && chunk->enabled() && hasCompleteTransform(chunk.get()))) {
            keys.insert(chunk->key());
        }
    }
    return keys;
}

// Aligned cameras without a complete transform mean the chunk is not placed on the globe yet, so
// it does not count even if its coordinate system is geographic. A chunk with no aligned cameras
// counts by its system alone.
bool ModelView::hasGeographicFrame(const Chunk& chunk) const {
    return !chunk.frameBase()->crs().isLocal() &&
           (hasCompleteTransform(&chunk) || chunk.alignedCameraKeys().empty());
}

// The frame is taken at the centre of orbit, so its axes turn as viewpoint_.coo moves, and a value
// kept from before such a move is out of date. Where there is no geographic frame the local axes
// are the world axes.
Matrix4x4 ModelView::localFrame() const {
    const auto chunk = activeChunk();
    if (!chunk || !hasGeographicFrame(*chunk)) {
        return Matrix4x4::identity();
    }
    return chunk->frameBase()->crs().localframe(viewpoint_.coo);
}

// The rows are the local axes in world coordinates: the matrix takes world vectors to local ones
// and its transpose takes them back. panTerrain reads the up direction from the third row.
Matrix3x3 ModelView::localRotation() const {
    return rotationPart(localFrame());
}

// Gives each chunk at most one renderer: that of the component the mode asks for, else that of the
// point cloud. As this runs for every frame, a changed frame, chunk or component is picked up
// without any notice, while unchanged data keeps its renderer.
void ModelView::rebuildRenderers(Renderer* renderer,
                                 const std::vector<std::shared_ptr<Chunk>>& chunks, int mode) {
    decltype(pointRenderers_) points;
    decltype(modelRenderers_) models;
    decltype(denseRenderers_) dense;
    decltype(tiledRenderers_) tiled;
    for (const auto& chunk : chunks) {
        const auto frame = chunk->currentFrame();
        if (!frame) {
            continue;
        }
        if (mode == DisplayDenseCloud) {
            if (auto cloud = frame->denseCloud()) {
                auto e = reuse(denseRenderers_, cloud,
                               [&] { return std::make_shared<DenseRenderer>(renderer, cloud); });
                // Set on reused renderers as well, since the colouring may have changed since the
                // last frame.
                e.renderer->colorScheme = denseColoring_;
                e.renderer->colorMaterial = true;
                e.renderer->lighting = true;
                dense.push_back(std::move(e));
                continue;
            }
        } else if (mode == DisplayModel) {
            if (auto model = frame->model()) {
                auto e = reuse(modelRenderers_, model,
                               [&] { return std::make_shared<ModelRenderer>(renderer, model); });
                applyShading(*e.renderer, effectiveShading(model.get()));
                models.push_back(std::move(e));
                continue;
            }
        } else if (mode == DisplayTiledModel) {
            if (auto model = frame->tiledModel()) {
                tiled.push_back(reuse(tiledRenderers_, model, [&] {
                    return std::make_shared<TiledModelRenderer>(renderer, model);
                }));
                continue;
            }
        }
        // Reached for the point mode and also when the component asked for is missing: in
        // DisplayModel a chunk without a mesh shows its tie points beside chunks that show their
        // meshes.
        if (auto cloud = frame->pointCloud()) {
            points.push_back(reuse(pointRenderers_, cloud, [&] {
                return std::make_shared<PointRenderer>(renderer, cloud);
            }));
        }
    }
    // The lists are replaced only after the loop because reuse searches the old ones until then.
    // Renderers that no chunk claimed are dropped from the view here.
    pointRenderers_ = std::move(points);
    modelRenderers_ = std::move(models);
    denseRenderers_ = std::move(dense);
    tiledRenderers_ = std::move(tiled);
}

void ModelView::drawData() {
    auto drawAll = [](auto& list) {
        for (auto& e : list) {
            // Caught for each renderer on its own, so that one failure is reported and the others
            // are still drawn.
            try {
                e.renderer->draw();
            } catch (const std::exception& ex) {
                internal::printViewError(ex);
            }
        }
    };
    drawAll(pointRenderers_);
    drawAll(modelRenderers_);
    drawAll(denseRenderers_);
    drawAll(tiledRenderers_);
}

// Saves the viewpoint before anything else, so that captureFrameEnd can undo the work wherever
// this throws. The exception ends in drawScene, which leaves a null image for captureView to
// notice.
void ModelView::captureFrameBegin(Renderer*) {
    captureFrame_ = std::make_unique<CaptureFrame>();
    captureFrame_->saved = viewpoint_;
    QSize size = captureSize_;
    if (size.width() >= 0 && size.height() >= 0 &&
        (size.width() != width() || size.height() != height()) && viewpoint_.width > 0) {
        // Keeps the same width of scene in the picture. mag is world units per pixel: 800 pixels
        // at mag 0.5 span 400 units, and a capture 1600 pixels wide gets mag 0.25 and spans 400
        // again. This has to run before viewpoint_.width is overwritten.
        viewpoint_.mag /= double(size.width()) / double(viewpoint_.width);
        viewpoint_.width = size.width();
        viewpoint_.height = size.height();
    } else {
        // An unset size of (-1, -1), the widget's own size or a viewpoint without width leaves
        // viewpoint_ untouched and draws at the size of the widget.
        size = QSize(width(), height());
    }
    // Sizes the device cannot hold are refused before anything is allocated.
    GLint maxSize = 0;
    context()->functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (size.width() <= 0 || size.height() <= 0 || size.width() > maxSize ||
        size.height() > maxSize) {
        throw std::runtime_error("a capture of " + std::to_string(size.width()) + " x " +
                                 std::to_string(size.height()) +
                                 " pixels exceeds what the device can render (" +
                                 std::to_string(maxSize) + " per side)");
    }
    QOpenGLFramebufferObjectFormat format;
    // Qt attaches no depth buffer unless asked; without it nearer surfaces would not hide farther
    // ones.
    format.setAttachment(QOpenGLFramebufferObject::Depth);
    format.setTextureTarget(GL_TEXTURE_2D);
    // The alpha channel is what lets captureView tell background from scene in a transparent
    // capture.
    format.setInternalTextureFormat(GL_RGBA8);
    captureFrame_->fbo = std::make_unique<QOpenGLFramebufferObject>(size, format);
    if (!captureFrame_->fbo->isValid() || !captureFrame_->fbo->bind()) {
        throw std::runtime_error("no framebuffer of " + std::to_string(size.width()) + " x " +
                                 std::to_string(size.height()) + " can be made for the capture");
    }
}

// Does nothing when no capture is running, which is why drawScene can call it at the end of every
// frame.
void ModelView::captureFrameEnd() {
    if (!captureFrame_) {
        return;
    }
    if (captureFrame_->fbo) {
        captureFrame_->fbo->release();
    }
    // The widget draws into a framebuffer of its own, not the window's.
    context()->functions()->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    viewpoint_ = captureFrame_->saved;
    captureFrame_.reset();
}

// The order follows from what each step reads. captureFrameBegin comes first because it changes
// viewpoint_, from which renderView builds the view; the lists are rebuilt before drawData walks
// them; and the image is read while the framebuffer still exists, before captureEnd releases it. A
// std::exception does not leave this method: it is printed and captureImage_ is emptied.
void ModelView::drawScene(Renderer* renderer, int eye) {
    // However the frame ends, a capture gives back the viewpoint and the framebuffer; a failed
    // frame leaves no image, and the next repaint draws a new frame.
    struct CaptureEnd {
        ModelView* view;
        ~CaptureEnd() { view->captureFrameEnd(); }
    } captureEnd{this};
    try {
        if (capturing_) {
            captureImage_ = QImage();
            captureFrameBegin(renderer);
        }
        const int mode = effectiveDisplayMode();
        const QPoint cursor = mapFromGlobal(QCursor::pos());
        // Flipped in the same way as windowPoint does, and read anew here so that a selection
        // outline ends at the pointer's place at drawing time.
        pointerPoint_ = {double(cursor.x()), double(height() - cursor.y())};
        renderer->view = renderView(eye);
        renderer->clear(backgroundColor_);
        renderer->applyView();
        renderer->setUseVertexBuffers(vboEnabled_);
        renderer->flushDeleted();
        if (Scene* scene = Scene::instance()) {
            if (auto workspace = scene->workspace()) {
                const auto keys = drawnChunkKeys(*workspace);
                rebuildRenderers(renderer, workspace->chunksByKeys({keys.begin(), keys.end()}),
                                 mode);
            }
        }
        drawData();
        drawOverlays(renderer, renderer->view);
        if (capturing_ && captureFrame_) {
            captureImage_ = captureFrame_->fbo->toImage();
        }
    } catch (const std::exception& e) {
        captureImage_ = QImage();
        internal::printViewError(e);
    }
}

// Cameras, markers and scale bars of one chunk's current frame. Labels only while fewer than
// kMaxLabelledCameras cameras of the chunk are in view.
void ModelView::drawChunkEntities(Renderer& r, const RenderView& rv, const Chunk& chunk) {
    const auto frame = chunk.currentFrame();
    if (!frame) {
        return;
    }
    // Camera centres are in chunk coordinates, whereas the view is set up in world coordinates.
    const Matrix4x4 t = chunk.frameBase()->transform().matrix();
    if (showCameras) {
        try {
            const auto cameras = frame->cameras();
            // Whether any camera gets a label depends on the total in view, so a first pass has to
            // count before the second draws.
            std::vector<bool> visible(cameras.size(), false);
            int count = 0;
            for (std::size_t i = 0; i < cameras.size(); ++i) {
                const auto& base = cameras[i]->base();
                if (base->hasTransform(0)) {
                    visible[i] = orb::isVisible(rv, transformProjective(t, base->center(0)));
                    count += visible[i] ? 1 : 0;
                }
            }
            for (std::size_t i = 0; i < cameras.size(); ++i) {
                if (count < kMaxLabelledCameras && !cameras[i]->base()->hasTransform(0)) {
                    continue;
                }
                drawCamera(r, cameras[i].get(), count < kMaxLabelledCameras && visible[i]);
            }
        } catch (const std::exception&) {
            // A camera that cannot be placed ends the camera overlay of this chunk.
        }
    }
    if (showMarkers) {
        for (const auto& m : frame->markers()) {
            try {
                drawMarker(r, m.get(), m->base()->selected());
            } catch (const std::exception&) {
                // A marker that cannot be drawn is left out.
            }
        }
    }
    for (const auto& s : frame->scalebars()) {
        try {
            drawScalebar(r, s.get(), s->base()->selected());
        } catch (const std::exception&) {
            // Left out like a marker.
        }
    }
}

namespace {

// A count with the digit grouping of the application's locale.
std::string formatCount(std::uint64_t n) {
    return QLocale().toString(qulonglong(n)).toStdString();
}

// "N points" and ", M selected" when some are selected.
std::string pointsAndSelected(std::uint64_t points, std::uint64_t selected) {
    std::string text = formatCount(points) + " points";
    if (selected != 0) {
        text += ", " + formatCount(selected) + " selected";
    }
    return text;
}

// The tie point line: the current frame's cloud, and in a chunk of several frames the sums over
// all of them, so that a user stepping through the frames sees how much the chunk holds.
std::string tiePointLine(const Chunk& chunk, const Frame* frame) {
    const auto points = frame ? frame->pointCloud() : nullptr;
    // A missing frame or cloud counts as zero and still gives a line, "0 points".
    std::string line = pointsAndSelected(points ? std::uint64_t(points->validPointCount()) : 0,
                                         points ? std::uint64_t(points->selectedCount()) : 0);
    // With three frames of 1000 points and 20 selected in the current one, an English locale gives
    // "1,000 points, 20 selected (3,000 points, 20 selected total)". With a single frame the total
    // would only repeat the first part.
    if (chunk.frameCount() >= 2) {
        std::uint64_t valid = 0, selected = 0;
        for (const auto& f : chunk.frames()) {
            if (const auto cloud = f ? f->pointCloud() : nullptr) {
                valid += std::uint64_t(cloud->validPointCount());
                selected += std::uint64_t(cloud->selectedCount());
            }
        }
        line += " (" + pointsAndSelected(valid, selected) + " total)";
    }
    return line;
}

}  // namespace

// The data line of the info overlay for the active chunk.
std::string ModelView::infoDataLine(int mode) const {
    // The point mode gives a line even without a chunk. The other modes return an empty string
    // when the frame or their component is missing, and drawOverlays then leaves the line out.
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    if (mode == DisplayPoints) {
        return chunk ? tiePointLine(*chunk, frame.get()) : "0 points";
    }
    if (!frame) {
        return {};
    }
    if (mode == DisplayDenseCloud) {
        if (const auto cloud = frame->denseCloud()) {
            return "points: " + formatCount(cloud->pointCount());
        }
    }
    if (mode == DisplayModel) {
        if (const auto model = frame->model()) {
            std::string line = "faces: " + formatCount(model->faceCount()) +
                               " vertices: " + formatCount(model->vertexCount());
            if (model->selectedCount() != 0) {
                line += " selection: " + formatCount(model->selectedCount());
            }
            return line;
        }
    }
    return {};
}

void ModelView::drawOverlays(Renderer* renderer, const RenderView& rv) {
    Renderer& r = *renderer;
    const auto chunk = activeChunk();
    if (chunk) {
        drawChunkEntities(r, rv, *chunk);
        const Chunk* c = chunk.get();
        // Centre and radius must agree with what hover passes to trackballRingAt for this tool, or
        // the pointer would catch rings beside the ones seen. The region is not drawn while this
        // tool is active.
        if (toolMode_ == ToolObjectRotate) {
            drawTrackball(r, {rv.width * 0.5, rv.height * 0.5},
                          chunk->frameBase()->transform().rotation(), hoverTrackballAxis_,
                          0.1 * viewpoint_.height);
        } else if (showRegion && toolMode_ != ToolVolumeMove && toolMode_ != ToolVolumeRotate) {
            drawRegion(r, c, false, false, -1);
        }
    }
    drawToolOverlays(r);
    if (showGrid) {
        drawGrid(r, localFrame());
    }
    const Matrix3x3 l = localRotation();
    if (showInfo) {
        drawAxesIndicator(r, l);
        // The angle is rounded to whole degrees, and the two escaped bytes are the degree sign in
        // UTF-8.
        const std::string projection =
            rv.perspective
                ? "Perspective " + std::to_string(int(std::lround(viewpoint_.fov))) + "\xc2\xb0"
                : std::string("Orthographic");
        // Text positions count from the bottom left: in a view 600 high this line sits at 580,
        // near the top edge, and the data line at 10.
        const double at[2] = {10, double(rv.height - 20)};
        r.drawText2D(at, projection, kInfoColor);
        const std::string data = infoDataLine(effectiveDisplayMode());
        if (!data.empty()) {
            const double bottom[2] = {10, 10};
            r.drawText2D(bottom, data, kInfoColor);
        }
        if (chunk && chunk->frameCount() > 1) {
            const std::string frameLine = "Frame " +
                                          std::to_string(chunk->currentFrameIndex() + 1) + "/" +
                                          std::to_string(chunk->frameCount());
            const double corner[2] = {double(rv.width - 100), double(rv.height - 20)};
            r.drawText2D(corner, frameLine, kInfoColor);
        }
    }
    if (toolMode_ == ToolMove && showTrackball) {
        // This trackball stands along the local axes, so it is drawn with the rotation from local
        // to world, the transpose of l.
        Matrix3x3 lt;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                lt(i, j) = l(j, i);
            }
        }
        drawTrackball(r, {rv.width * 0.5, rv.height * 0.5}, lt, hoverTrackballAxis_,
                      0.15 * viewpoint_.height);
    }
    if (dragOperation_ == DragSelect) {
        if (toolMode_ == ToolSelectRect) {
            drawSelectionRectangle(r, pressPoint_, pointerPoint_);
        } else if (toolMode_ == ToolSelectCircle) {
            // The press point is the centre and the pointer lies on the rim: from (100, 100) to
            // (130, 140) the radius is 50.
            const double dx = pointerPoint_.x - pressPoint_.x;
            const double dy = pointerPoint_.y - pressPoint_.y;
            drawSelectionCircle(r, pressPoint_, std::sqrt(dx * dx + dy * dy));
        }
    }
}

// Draws the view with temporary settings and returns the picture, or a null image when the frame
// failed. A negative override keeps the current mode. With CaptureWindow the widget is grabbed as
// it is and the requested size plays no part.
QImage ModelView::captureView(int width, int height, int flags, int displayOverride,
                              int shadingOverride) {
    // Every field a capture changes comes back when it ends, also when drawing throws.
    struct Saved {
        ModelView* v;
        bool info, trackball, cameras, markers, shapes, region, grid;
        int display, shading;
        unsigned background;
        // Runs at the return, before the next repaint: the update() calls below only schedule one.
        ~Saved() {
            v->showInfo = info, v->showTrackball = trackball, v->showCameras = cameras;
            v->showMarkers = markers, v->showShapes = shapes, v->showRegion = region;
            v->showGrid = grid;
            v->displayMode_ = display, v->modelShading_ = shading;
            v->backgroundColor_ = background;
            v->capturing_ = false;
            v->captureSize_ = QSize(-1, -1);
        }
    } saved{this,       showInfo, showTrackball, showCameras,   showMarkers,     showShapes,
            showRegion, showGrid, displayMode_,  modelShading_, backgroundColor_};
    QImage image;
    {
        if (flags & CaptureHideItems) {
            showInfo = showTrackball = showCameras = showMarkers = showShapes = showRegion =
                showGrid = false;
        }
        if (displayOverride >= 0) {
            displayMode_ = displayOverride;
        }
        if (shadingOverride >= 0) {
            modelShading_ = shadingOverride;
        }
        if (flags & CaptureTransparent) {
            // Clears the alpha byte and keeps the colour: 0xff336699 becomes 0x00336699.
            backgroundColor_ &= 0x00ffffffu;
        }
        const double aspect =
            this->height() > 0 && this->width() > 0 ? double(this->width()) / this->height() : 1;
        // A missing side follows from the shape of the widget, with fractions cut off. In a widget
        // of 900 x 600 a height of 300 alone gives a width of 450, and a width of 450 alone gives
        // a height of 300.
        if (width <= 0 && height > 0) {
            width = int(height * aspect);
        } else if (height <= 0 && width > 0) {
            height = int(width / aspect);
        } else if (width <= 0 && height <= 0) {
            width = this->width();
            height = this->height();
        }
        if (flags & CaptureWindow) {
            // Undoes the cleared alpha, so the picture has the background seen on screen.
            backgroundColor_ = saved.background;
            captureImage_ = grabFramebuffer();
        } else {
            captureSize_ = QSize(width, height);
            capturing_ = true;
            (void)grabFramebuffer();  // runs drawScene, which leaves captureImage_
            capturing_ = false;
        }
        image = std::move(captureImage_);
        captureImage_ = QImage();
    }
    if (image.isNull()) {
        update();
        return image;
    }
    if (flags & CaptureTransparent) {
        // Blending can leave drawn pixels with a partial alpha. Only alpha 0 counts as background;
        // any other pixel becomes opaque with its colour kept, 128 turning into 255. The
        // conversion comes first because this format holds colours not multiplied by alpha, one
        // QRgb per pixel.
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(line[x]) != 0) {
                    line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), 255);
                }
            }
        }
    } else {
        image = image.convertToFormat(QImage::Format_RGB888);
    }
    update();
    return image;
}

}  // namespace orb
