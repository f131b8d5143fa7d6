#pragma once

// DenseRenderer: draws one dense cloud (DenseCloud) in the 3D view by screen-space level of
// detail and finds the cloud point under a pick ray. The cloud's octree is read by the renderer's
// DenseCache on its own loader thread; each frame draws the nodes already in memory (a node whose
// box covers more than 4096 square pixels is replaced by its children once all of them are
// loaded) and hands the cache the nodes it wants next, so the picture refines itself while the
// view repaints on the cache's notifications. Points go to the device in batches of 40960,
// selected points (the cloud's selection) at size 4 in the selection colour, others at size 2 in
// their own or their class's colour; removed points are never drawn.
//
// A pick answers against the last draw: the points it drew (its nodes, at their level of detail)
// as it drew them (square, of their drawn size, seen through the same view), so that a click on
// a drawn point hits it whatever the cloud's size or the cache holds besides.
//
// Owns: the cache and its loader thread (joined when the renderer goes). Borrows: the renderer;
// the cloud by weak reference only.
// Threads: draw, pick and invalidate on the interface thread (draw with the context current);
// the loader reads concurrently under the cache's lock.
// Fails: a cloud that cannot be opened is reported on the error log ("Error: " and the reason)
// and then draws and picks nothing; draw passes on what the cache's selection calls throw.

#include <cstdint>
#include <memory>

#include "gui/renderer/internal/octree_lod.h"
#include "gui/renderer/renderer.h"

namespace orb {

class DenseCache;
class DenseCloud;

class DenseRenderer {
  public:
    // A node is refined while its box covers more than this many square pixels.
    static constexpr double kRefineArea = 4096.0;
    // Vertices sent per device call.
    static constexpr std::size_t kBatchSize = 40960;
    // Drawn point sizes in pixels: unselected and selected points.
    static constexpr double kPointSize = 2;
    static constexpr double kSelectedPointSize = 4;
    // Window pixels a pick reaches beyond the edge of a drawn point's square (a click lands on a
    // pixel corner, and a 2-pixel point is hard to hit exactly).
    static constexpr double kPickTolerance = 2;

    DenseRenderer(Renderer* renderer, const std::shared_ptr<DenseCloud>& cloud);
    ~DenseRenderer();
    DenseRenderer(const DenseRenderer&) = delete;
    DenseRenderer& operator=(const DenseRenderer&) = delete;

    // Draws with the renderer's current view.
    void draw();
    // The ray from nearPoint towards farPoint in chunk coordinates (a window point unprojected
    // at depth 0 and 1). Among the points the last draw drew, in the view it drew them with,
    // those whose window square (half its drawn size plus kPickTolerance pixels from the point,
    // on each axis) holds the ray where it passes the point, inside the depth range and not
    // behind nearPoint; the nearest along the ray wins (the first drawn of equals). `hit` is
    // the foot of that point's perpendicular on the ray, in chunk coordinates. False, `hit`
    // untouched, when nothing is hit, before the first draw, after invalidate until the next
    // draw, and for a cloud gone or never opened. Reads only the drawn nodes whose window box
    // reaches the ray, with the selection as it is now.
    [[nodiscard]] bool pick(const vector3<double>& nearPoint, const vector3<double>& farPoint,
                            vector3<double>& hit);
    // Every node is read again from the changed cloud, through a new reader when the cloud holds
    // its points in another form than the one read so far (an edited tile's working copy).
    void invalidate();

    // The class colour of an LAS class code (0 to 18; any other code takes class 0's).
    static Rgba8 classColor(int code);

    std::uint64_t pointsDrawn = 0;  // points handed to the device by the last draw
    int colorScheme = 0;            // 0: point colours; 1: class colours
    bool colorMaterial = true;      // unselected points follow the vertex colour
    bool lighting = false;          // lighting of unselected points

    // The last draw's level-of-detail choice (for the view's statistics and tests).
    const internal::LodSelection& lastSelection() const { return last_; }
    // The cache (null when the cloud could not be opened).
    const std::shared_ptr<DenseCache>& cache() const { return cache_; }

  private:
    void setDenseCloud(const std::shared_ptr<DenseCloud>& cloud);

    Renderer* renderer_;
    std::weak_ptr<DenseCloud> cloud_;
    std::shared_ptr<DenseCache> cache_;
    internal::LodSelection last_;
    // The last draw's cloud-to-window matrix (window x, y and depth -1 to 1 after the division).
    Matrix4x4 lastWindow_ = Matrix4x4::identity();
};

}  // namespace orb
