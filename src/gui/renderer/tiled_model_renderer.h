#pragma once

// TiledModelRenderer: draws one tiled multi-resolution model (TiledModel) by screen-space level
// of detail and answers pick rays against it. Each frame chooses the nodes to draw by the area
// their boxes cover on the screen (refined while above 4096 square pixels, and only once all the
// children are in memory, so the picture never shows holes), draws their pages, and asks the page
// cache (TiledModelCache, with its own loader thread) for every node the frame wanted; it never
// waits for a load. The index is read on the first draw. A page's texture is uploaded once and
// kept while the page is drawn frame after frame; it is released after the first frame that
// does not draw it (or once the cache has dropped the page).
//
// Owns: the node index and the page cache with its loader (ended first when the renderer goes).
// Borrows: the renderer; the model by weak reference only.
// Threads: draw and pick on the interface thread (draw with the context current).
// Fails: an index that cannot be read draws nothing and is read again at the next draw; tiles
// whose texture the device refuses are skipped; nothing throws.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "gui/renderer/internal/octree_lod.h"
#include "gui/renderer/renderer.h"

namespace orb {

class TiledModel;
class TiledModelCache;
class TiledModelData;
struct TilePage;

class TiledModelRenderer {
  public:
    static constexpr double kRefineArea = 4096.0;

    TiledModelRenderer(Renderer* renderer, const std::shared_ptr<TiledModel>& model);
    ~TiledModelRenderer();
    TiledModelRenderer(const TiledModelRenderer&) = delete;
    TiledModelRenderer& operator=(const TiledModelRenderer&) = delete;

    // Draws with the renderer's current view.
    void draw();
    // The nearest hit of the ray from nearPoint towards farPoint (chunk coordinates) against the
    // finest loaded tiles along it, in chunk coordinates. False, `hit` untouched, otherwise.
    [[nodiscard]] bool pick(const vector3<double>& nearPoint, const vector3<double>& farPoint,
                            vector3<double>& hit);

    // The last draw's choice (for tests and the view's statistics).
    const internal::LodSelection& lastSelection() const { return last_; }
    const std::shared_ptr<TiledModelCache>& cache() const { return cache_; }
    // Why the index could not be read at the last try; empty when it was.
    const std::string& indexError() const { return indexError_; }
    // Page textures held on the device now.
    std::size_t textureCount() const { return textures_.size(); }

  private:
    Matrix4x4 worldMatrix(const TiledModel& model) const;
    void drawPage(std::int32_t node, std::vector<float>& scratch);

    // A page's texture; the weak reference tells a page still in the cache from a new one at
    // the same address.
    struct PageTexture {
        std::weak_ptr<const TilePage> page;
        Renderer::Texture* texture = nullptr;
        std::uint64_t frame = 0;  // the last frame that drew it
    };
    Renderer::Texture* pageTexture(const std::shared_ptr<TilePage>& page);
    void releaseUnusedTextures();

    Renderer* renderer_;
    std::weak_ptr<TiledModel> model_;
    std::map<const TilePage*, PageTexture> textures_;
    std::uint64_t frame_ = 0;
    std::shared_ptr<TiledModelData> data_;
    std::shared_ptr<TiledModelCache> cache_;
    internal::LodSelection last_;
    std::string indexError_;
};

}  // namespace orb
