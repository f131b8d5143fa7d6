#pragma once

// PointRenderer: draws the tie points of one chunk (its PointCloud) in the 3D view, each in its
// track's colour, selected points larger in the selection colour. The valid points go to device
// buffers once per change of the cloud, finite points and points at infinity (w = 0, a
// direction) apart; each frame only groups them into runs of equal flags, so a selection change
// costs no rebuild. The finite points are drawn when there are any, otherwise the directions,
// placed around the centre of the chunk's first aligned camera.
//
// Owns: its device buffers (released through the renderer). Borrows: the renderer; the cloud by
// weak reference only.
// Threads: the interface thread, with the renderer's context current.
// Fails: draw passes on what the cloud's loaders throw; a buffer the device refuses leaves its
// points undrawn until the next rebuild; a cloud whose point count changed without invalidate
// draws nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "gui/renderer/renderer.h"

namespace orb {

class PointCloud;

class PointRenderer {
  public:
    PointRenderer(Renderer* renderer, const std::shared_ptr<PointCloud>& cloud);
    ~PointRenderer();
    PointRenderer(const PointRenderer&) = delete;
    PointRenderer& operator=(const PointRenderer&) = delete;

    void draw();
    // The next draw rebuilds the buffers.
    void invalidate() { valid_ = false; }
    // Selection flags are read at every draw: nothing to do.
    void invalidateSelection() {}

    // Draw calls of the last draw as (first vertex, count, selected) for tests and statistics.
    struct Run {
        std::size_t first = 0;
        std::size_t count = 0;
        bool selected = false;
        bool operator==(const Run&) const = default;
    };
    const std::vector<Run>& lastRuns() const { return runs_; }

  private:
    void releaseBuffers();
    void buildBuffers();
    void drawRuns(Renderer::VertexBuffer* buffer, const std::vector<std::uint64_t>& indices);

    Renderer* renderer_;
    std::weak_ptr<PointCloud> cloud_;
    Renderer::VertexBuffer* finiteBuffer_ = nullptr;
    Renderer::VertexBuffer* infiniteBuffer_ = nullptr;
    std::vector<std::uint64_t> finiteIndices_;
    std::vector<std::uint64_t> infiniteIndices_;
    std::uint64_t pointCount_ = 0;
    bool valid_ = false;
    std::vector<Run> runs_;
};

}  // namespace orb
