/*
 * Keeps a cloud's points in device buffers and draws them as runs of equal flags. Building writes
 * the vertices and, beside each buffer, a list that leads from vertex number back to point number;
 * drawing uses that list to read the current flags. A buffer and its list therefore have to be
 * built and dropped together. The draw method decides when to rebuild, and checks the cloud and
 * its point count before any run is formed.
 */
#include "gui/renderer/point_renderer.h"

#include <cstring>

#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"

namespace orb {

PointRenderer::PointRenderer(Renderer* renderer, const std::shared_ptr<PointCloud>& cloud)
    : renderer_(renderer), cloud_(cloud) {}

// Goes through the renderer, which therefore has to outlive this object.
PointRenderer::~PointRenderer() {
    releaseBuffers();
}

// Also resets the point count, so draw stops at its count check if a rebuild ends early. The
// valid_ flag is left to the callers.
void PointRenderer::releaseBuffers() {
    renderer_->releaseVertexBuffer(finiteBuffer_);
    renderer_->releaseVertexBuffer(infiniteBuffer_);
    finiteBuffer_ = infiniteBuffer_ = nullptr;
    pointCount_ = 0;
    finiteIndices_.clear();
    infiniteIndices_.clear();
}

namespace {

// Fills one buffer with the valid points of one kind; null when the device refuses it.
Renderer::VertexBuffer* fillBuffer(Renderer& r, int format, const PointCloud::Points& points,
                                   const PointCloud::Tracks& tracks, bool finite,
                                   std::vector<std::uint64_t>& indices) {
    // On entry indices has one place per point of the wanted kind, counted by the caller; its size
    // is the buffer's capacity. The selection test in the loop must agree with that count, or the
    // writes run past the end.
    if (indices.empty()) {
        return nullptr;
    }
    Renderer::VertexBuffer* buffer = r.createVertexBuffer(format, indices.size());
    if (buffer == nullptr) {
        return nullptr;
    }
    auto* out = static_cast<std::uint8_t*>(r.mapVertexBuffer(buffer));
    if (out == nullptr) {
        // From here on, each failure gives the buffer back, as the caller only sees null.
        r.releaseVertexBuffer(buffer);
        return nullptr;
    }
    std::size_t k = 0;
    std::uint8_t rgb[3] = {0, 0, 0};
    for (std::size_t i = 0; i < points.elements.size(); ++i) {
        const PointCloud::Point& p = points.elements[i];
        if (!p.valid() || (p.coord[3] != 0) != finite) {
            continue;
        }
        // A track index from the project file is checked: a point without a track keeps the
        // colour before it (black for the first) instead of reading past the table.
        if (p.track_id < tracks.elements.size()) {
            std::memcpy(rgb, tracks.elements[p.track_id].color, 3);
        }
        // Both formats take 16 bytes: three floats and four colour bytes.
        std::uint8_t* v = out + 16 * k;
        if (format == C4UB_V3F) {
            const std::uint8_t c[4] = {rgb[0], rgb[1], rgb[2], 255};
            std::memcpy(v, c, 4);
            std::memcpy(v + 4, p.coord, 12);
        } else {
            // This format has the colour after the position and with red and blue exchanged.
            const std::uint8_t c[4] = {rgb[2], rgb[1], rgb[0], 255};
            std::memcpy(v, p.coord, 12);
            std::memcpy(v + 12, c, 4);
        }
        // Vertex k came from point i; drawRuns needs this to find the flags.
        indices[k++] = i;
    }
    if (!r.unmapVertexBuffer(buffer)) {
        r.releaseVertexBuffer(buffer);
        return nullptr;
    }
    return buffer;
}

}  // namespace

// Starts from nothing, so each early return leaves no buffers. The points are gone over twice:
// once to count each kind, then once per buffer to fill it.
void PointRenderer::buildBuffers() {
    releaseBuffers();
    int format = 0;
    if (renderer_->isVertexFormatSupported(C4UB_V3F)) {
        format = C4UB_V3F;
    } else if (renderer_->isVertexFormatSupported(V3F_C4UB)) {
        format = V3F_C4UB;
    } else {
        return;
    }
    const auto cloud = cloud_.lock();
    if (!cloud) {
        return;
    }
    const auto tracks = cloud->tracks();
    const auto points = cloud->points();
    if (!tracks || !points || tracks->elements.empty() || points->elements.empty()) {
        return;
    }
    // Counts invalid points too, because draw compares it with the size of the whole table.
    pointCount_ = points->elements.size();
    std::size_t finite = 0, infinite = 0;
    for (const auto& p : points->elements) {
        if (p.valid()) {
            (p.coord[3] != 0 ? finite : infinite)++;
        }
    }
    finiteIndices_.resize(finite);
    infiniteIndices_.resize(infinite);
    if (finite > 0) {
        finiteBuffer_ = fillBuffer(*renderer_, format, *points, *tracks, true, finiteIndices_);
        if (finiteBuffer_ == nullptr) {
            // Leaves the directions unbuilt as well, so they do not appear in place of finite
            // points that were refused.
            return;
        }
    }
    if (infinite > 0) {
        infiniteBuffer_ = fillBuffer(*renderer_, format, *points, *tracks, false, infiniteIndices_);
    }
}

// Relies on draw, which holds the cloud and has checked its tables and count, so neither is tested
// again. For flags A A B B A, where A and B are valid, the runs are (0, 2), (2, 2) and (4, 1).
void PointRenderer::drawRuns(Renderer::VertexBuffer* buffer,
                             const std::vector<std::uint64_t>& indices) {
    const auto cloud = cloud_.lock();
    const auto points = cloud->points();
    Renderer::Material selected;
    selected.colorMode = Renderer::ColorNone;
    selected.emission = kSelectionColor;
    const Renderer::Material other;
    std::size_t first = 0;
    while (first < indices.size()) {
        const std::uint32_t flags = points->elements[indices[first]].flags;
        std::size_t end = first + 1;
        // Compares whole flag words, so a difference in any bit ends the run, not just selection.
        while (end < indices.size() && points->elements[indices[end]].flags == flags) {
            ++end;
        }
        // The buffer may hold points that lost their valid flag after it was built; they are
        // skipped here.
        if (flags & PointCloud::Point::kValid) {
            const bool isSelected = (flags & PointCloud::Point::kSelected) != 0;
            renderer_->setLighting(isSelected);
            renderer_->setMaterial(isSelected ? selected : other);
            renderer_->setPointSize(isSelected ? 4 : 2);
            renderer_->drawVertexBuffer(Points, end - first, buffer, first);
            runs_.push_back({first, end - first, isSelected});
        }
        first = end;
    }
}

// The order matters: stale buffers are released first, then the cloud is looked up, then buffers
// are rebuilt, and only then is renderer state changed. The early returns thus leave the
// renderer's view and material alone.
void PointRenderer::draw() {
    runs_.clear();
    // Either buffer may have lost its storage (vertex buffers switched): both are checked, so a
    // cloud of directions only does not vanish.
    if ((finiteBuffer_ != nullptr && !finiteBuffer_->hasStorage()) ||
        (infiniteBuffer_ != nullptr && !infiniteBuffer_->hasStorage())) {
        valid_ = false;
        releaseBuffers();
    } else if (!valid_) {
        // Done before the cloud is looked up, so the buffers are given back even if it is gone.
        releaseBuffers();
    }
    const auto cloud = cloud_.lock();
    if (!cloud) {
        return;
    }
    const auto chunk = cloud->chunk();
    const auto tracks = cloud->tracks();
    const auto points = cloud->points();
    if (!valid_ || !tracks || !points || tracks->elements.empty() || points->elements.empty()) {
        buildBuffers();
        // Set even when the build failed, so a refused buffer is not requested again at each draw.
        valid_ = true;
        if (!tracks || !points || tracks->elements.empty() || points->elements.empty()) {
            return;
        }
    }
    // The index lists belong to the table that was counted; with a shorter one they would reach
    // past its end.
    if (points->elements.size() != pointCount_) {
        return;
    }
    const Matrix4x4 m = chunk ? chunk->frameBase()->transform().matrix() : Matrix4x4::identity();
    renderer_->setLighting(false);
    const Renderer::Material saved = renderer_->material();
    const RenderView keptView = renderer_->view;
    float f[16];
    if (finiteBuffer_ != nullptr && !finiteIndices_.empty()) {
        // The buffers hold chunk coordinates. The chunk's transform is applied here, so moving the
        // chunk needs no rebuild.
        toFloats(renderer_->view.modelview() * m, f);
        renderer_->setModelview(f);
        drawRuns(finiteBuffer_, finiteIndices_);
    } else if (infiniteBuffer_ != nullptr && !infiniteIndices_.empty()) {
        vector3<double> c;
        if (chunk) {
            const auto cameras = chunk->camerasByKeys(chunk->alignedCameraKeys());
            if (!cameras.empty() && cameras.front()) {
                c = cameras.front()->center(0);
            }
        }
        Matrix4x4 t = Matrix4x4::identity();
        t(0, 3) = c.x;
        t(1, 3) = c.y;
        t(2, 3) = c.z;
        // The shift acts first, in chunk coordinates: direction (1, 0, 0) around a centre at (5,
        // 0, 0) lands at (6, 0, 0).
        toFloats(renderer_->view.modelview() * m * t, f);
        renderer_->setModelview(f);
        drawRuns(infiniteBuffer_, infiniteIndices_);
    }
    // Back to the identity, which code that passes eye-space vertices expects.
    toFloats(Matrix4x4::identity(), f);
    renderer_->setModelview(f);
    renderer_->setMaterial(saved);
    renderer_->view = keptView;
    renderer_->applyView();
}

}  // namespace orb
