// The DEM renderer's analysis: tile boxes, the extent the aligned cameras see and the ground
// resolution estimate (metadata first, else the mean camera distance over the seen cells).

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

#include "crs/coordinate_transform.h"
#include "dem/elevation.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/photos/meta_data.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "ortho/internal/dem_surface.h"
#include "ortho/internal/image_view.h"
#include "ortho/orthoimage_renderer_dem.h"

namespace orb {

namespace {

// A quadtree over one tile's cells, refined only where a camera sees a large relative depth
// range, so that the mean camera distance over the cells costs a few corner projections per
// node. Built per tile and camera pass, dropped afterwards.
class DemTileTree {
  public:
    // A rectangle of cells, with x and y counted from the tile's first cell. The box fits the
    // valid cells tightly rather than the whole rectangle, and count holds the valid cells only,
    // which makes it the node's weight in the mean.
    struct Node {
        std::uint64_t x = 0, y = 0, width = 0, height = 0;
        Box3 box = emptyBox();
        std::uint64_t count = 0;
        // True once the children are built, or from the start for a single cell, which cannot be
        // divided.
        bool split = false;
        std::vector<Node> children;
    };

    // `cells` is a view (stride in elements) of the tile; corner1 is the outer corner of cell
    // (0, 0) and corner2 the one after the last cell, in the surface system.
    DemTileTree(const typed_image<float>& cells, const vector2<double>& corner1,
                const vector2<double>& corner2, const CoordinateTransform& transform, float nodata)
        : cells_(cells),
          left_(corner1.x),
          top_(corner1.y),
          right_(corner2.x),
          bottom_(corner2.y),
          nodata_(nodata),
          transform_(transform) {
        // Only the root is built here, after the members that buildNode reads are set. Children
        // follow when a camera needs them.
        root_ = buildNode(0, 0, cells.width, cells.height);
    }

    // Scans the rectangle once for the valid cells' index range and height range, then turns the
    // indices into surface coordinates. It does not touch the tree, so the caller decides whether
    // to keep the node.
    Node buildNode(std::uint64_t x, std::uint64_t y, std::uint64_t width,
                   std::uint64_t height) const {
        Node node;
        node.x = x, node.y = y, node.width = width, node.height = height;
        node.split = height < 2 && width < 2;
        // The minima start at the largest value so that the first valid cell replaces them. They
        // mean nothing while count is 0, which is why that case returns before they are used.
        std::uint64_t i0 = ~0ull, i1 = 0, k0 = ~0ull, k1 = 0;
        float z0 = 0, z1 = 0;
        for (std::uint64_t i = 0; i < height; ++i) {
            const float* row = cells_.row(y + i) + x;
            for (std::uint64_t k = 0; k < width; ++k) {
                const float z = row[k];
                if (z == nodata_) {
                    continue;
                }
                if (node.count == 0) {
                    z0 = z1 = z;
                }
                ++node.count;
                i0 = std::min(i0, i), i1 = std::max(i1, i);
                k0 = std::min(k0, k), k1 = std::max(k1, k);
                z0 = z < z0 ? z : z0;
                z1 = z > z1 ? z : z1;
            }
        }
        if (node.count == 0) {
            return node;
        }
        const double tx = (right_ - left_) / static_cast<double>(cells_.width);
        const double ty = (bottom_ - top_) / static_cast<double>(cells_.height);
        // The + 1 takes the far edge of the last valid cell. With left 0, tx 0.5, x 128 and valid
        // columns 0 to 127, the box runs from 64 to 128.
        const double xa = left_ + x * tx + k0 * tx, xb = left_ + x * tx + (k1 + 1) * tx;
        const double ya = top_ + y * ty + i0 * ty, yb = top_ + y * ty + (i1 + 1) * ty;
        // The steps are negative where coordinates fall along rows or columns, as in a DEM with
        // north at the top, so the edges are sorted here.
        node.box = {std::min(xa, xb), std::min(ya, yb), z0, std::max(xa, xb), std::max(ya, yb), z1};
        return node;
    }

    // Adds the cell-weighted distances of the cells the camera sees (in surface units through
    // M, surface to camera coordinates) to sum and count.
    void meanDistanceSum(const CameraBase& camera, const Matrix4x4& m, const Calibration& k,
                         double& sum, std::uint64_t& count) {
        // The camera's origin taken back through M gives its centre in the surface system. It has
        // to be set for each camera before the descent, which uses it for the nearest box point.
        eye_ = internal::applyProjective(inverse(m), {0, 0, 0});
        accumulateDistance(root_, camera, m, k, sum, count);
    }

  private:
    // Depth is bounded by the tile size (a 256-cell tile splits at most nine times).
    bool accumulateDistance(Node& node, const CameraBase& camera, const Matrix4x4& m,
                            const Calibration& k, double& sum, std::uint64_t& count) {
        // A node without valid cells has no usable box and no weight.
        if (node.count == 0 || isEmptyBox(node.box)) {
            return false;
        }
        // An unseen box ends the descent here, so none of its cells enter the sum and no children
        // are built for it.
        if (!camera.seesBox(internal::boxRegionThrough(transform_, node.box), 0)) {
            return false;
        }
        // Relies on the order of the calibration types: from spherical on, distance is the length
        // of the ray, and for those before it the depth along the camera's z axis.
        const bool radial = k.type >= Calibration::spherical;
        double d0 = std::numeric_limits<double>::max(), d1 = -d0;
        // A ray length can be shortest inside the box (a panorama right above the ground), so
        // for the radial types the box point nearest the camera joins the eight corners.
        const vector3<double> nearest = {std::clamp(eye_.x, node.box[0], node.box[3]),
                                         std::clamp(eye_.y, node.box[1], node.box[4]),
                                         std::clamp(eye_.z, node.box[2], node.box[5])};
        for (int c = 0; c < (radial ? 9 : 8); ++c) {
            const vector3<double> q =
                internal::applyProjective(m, c < 8 ? internal::boxCornerOf(node.box, c) : nearest);
            const double d = radial ? std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z) : q.z;
            d0 = std::min(d0, d);
            d1 = std::max(d1, d);
        }
        // Comparisons with NaN leave d0 and d1 at their start values, so a node for which every
        // projected point gives NaN stops here.
        if (d0 > d1) {
            return false;
        }
        const double mid = (d1 + d0) / 2;
        // Accepts the node when its depth range is under a tenth of its middle distance. Distances
        // 58 to 62 give 6 > 4, so all its cells count as 60 away; 50 to 70 give 6 > 20, so it is
        // divided. A negative middle, behind the camera, never passes.
        if (0.1 * mid > d1 - d0) {
            sum += static_cast<double>(node.count) * mid;
            count += node.count;
            return true;
        }
        if (!node.split) {
            // Halves are rounded up so that two steps cover the side: a width of 5 gives children
            // of 3 and 2, and a width of 1 gives a single column. There are thus at most four
            // children.
            const std::uint64_t hw = (node.width + 1) >> 1, hh = (node.height + 1) >> 1;
            node.children.reserve(4);
            for (std::uint64_t cx = 0; cx < node.width; cx += hw) {
                for (std::uint64_t cy = 0; cy < node.height; cy += hh) {
                    Node child = buildNode(node.x + cx, node.y + cy, std::min(hw, node.width - cx),
                                           std::min(hh, node.height - cy));
                    // Empty quarters are dropped, and the counts of those kept still add up to the
                    // parent's.
                    if (child.count != 0) {
                        node.children.push_back(std::move(child));
                    }
                }
            }
            // The children stay in the tree, so the next camera that needs this node divided finds
            // them ready.
            node.split = true;
        }
        for (Node& child : node.children) {
            // A single cell that failed the test above has no children, so it adds nothing to the
            // sum or the count.
            accumulateDistance(child, camera, m, k, sum, count);
        }
        return true;
    }

    // The tree keeps references to the cell view and to the transform, so both must outlive it.
    const typed_image<float>& cells_;
    double left_, top_, right_, bottom_;
    float nodata_;
    const CoordinateTransform& transform_;
    Node root_;
    vector3<double> eye_;  // the camera centre in the surface system, linearised
};

// The box of the valid cells of one tile of the window (empty without any).
Box3 tileBoxOf(const typed_image<float>& tile, std::uint64_t gx, std::uint64_t gy, double left,
               double top, double sx, double sy, float nodata) {
    std::uint64_t a0 = ~0ull, a1 = 0, b0 = ~0ull, b1 = 0;
    float z0 = 0, z1 = 0;
    bool any = false;
    for (std::uint64_t r = 0; r < tile.height; ++r) {
        const float* row = tile.row(r);
        for (std::uint64_t c = 0; c < tile.width; ++c) {
            const float z = row[c];
            if (z == nodata) {
                continue;
            }
            if (!any) {
                z0 = z1 = z;
                any = true;
            }
            a0 = std::min(a0, c), a1 = std::max(a1, c);
            b0 = std::min(b0, r), b1 = std::max(b1, r);
            z0 = z < z0 ? z : z0;
            z1 = z > z1 ? z : z1;
        }
    }
    if (!any) {
        return emptyBox();
    }
    // gx + a0 is the cell's index in the whole DEM. With left 0, sx 0.5 and gx 256, valid columns
    // 0 to 43 give edges at 128 and 150.
    const double xa = left + static_cast<double>(gx + a0) * sx;
    const double xb = left + static_cast<double>(gx + a1 + 1) * sx;
    const double ya = top + static_cast<double>(gy + b0) * sy;
    const double yb = top + static_cast<double>(gy + b1 + 1) * sy;
    return {std::min(xa, xb), std::min(ya, yb), z0, std::max(xa, xb), std::max(ya, yb), z1};
}

}  // namespace

// Records the DEM's grid, then walks it window by window: first the tile boxes, then, for tiles
// that cameras see, the distances and the extent. The resolution and viewing side are settled
// after the walk. The members are overwritten on the way, so a throw at the end leaves them
// changed.
void OrthoimageRendererDem::estimateTileBounds(const std::shared_ptr<Frame>& frame,
                                               const std::shared_ptr<Elevation>& dem,
                                               const ProgressCallback& progress) {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk) {
        throw null_chunk();
    }
    if (!dem) {
        throw null_elevation();
    }
    const std::uint64_t W = dem->width(0), H = dem->height(0);
    // Rounded up so that a partial tile counts: 300 cells in tiles of 256 give (300 + 255) / 256 =
    // 2 columns.
    const std::uint64_t columns = (W + kTileSize - 1) / kTileSize;
    const std::uint64_t rows = (H + kTileSize - 1) / kTileSize;
    // The limit is divided by the columns because columns * rows might overflow. The test comes
    // before any member changes and before the box table is allocated.
    if (columns != 0 && rows > kMaxSurfaceTiles / columns) {
        throw std::runtime_error("DEM too large to orthorectify: " + std::to_string(W) + " x " +
                                 std::to_string(H) + " cells");
    }
    surfaceCrs_ = dem->crs();
    tileColumns_ = columns;
    tileRows_ = rows;
    gridWidth_ = W;
    gridHeight_ = H;
    tileWidth_ = tileHeight_ = kTileSize;
    // Clears the boxes of an earlier analysis.
    tileBoxes_.assign(tileColumns_ * tileRows_, emptyBox());
    nodataValue_ = dem->nodataValue();
    topLeft_ = dem->topLeft(0);
    bottomRight_ = dem->bottomRight(0);
    const double left = topLeft_.x, top = topLeft_.y;
    // The steps keep their sign, so sy is negative when the top has the larger coordinate.
    const double sx = (bottomRight_.x - left) / static_cast<double>(W);
    const double sy = (bottomRight_.y - top) / static_cast<double>(H);

    progress.setStatus("Analyzing DEM...");
    const auto start = internal::StageClock::now();
    logOut() << "estimating tile boundaries... ";

    const std::vector<std::shared_ptr<Camera>> cameras =
        frame->camerasByKeys(frame->enabledCameraKeys());
    // Zero stands for a resolution not yet known, and the tests after the walk depend on that.
    resolution_ = 0;
    if (const std::shared_ptr<MetaData> meta = dem->meta()) {
        const double r = stringToDouble(meta->value("dem/resolution"));
        const int d = stringToInt(meta->value("dem/depth_downscale"));
        // Both values must be positive to be used. A resolution of 0.5 with a downscale of 4 gives
        // 0.125. The walk still runs in that case, since the boxes and the extent come from it.
        if (d > 0 && r > 0) {
            resolution_ = r / d;
        }
    }
    // Uses surfaceCrs_, so it must come after the DEM's system has been stored above.
    const CoordinateTransform transform = chunkTransformTo(*chunk, surfaceCrs_, longitudeCentre());

    double distanceSum = 0;
    std::uint64_t cellCount = 0;
    Extent seen = emptyExtent();
    const std::uint64_t windowRows = (H + kAnalysisWindow - 1) / kAnalysisWindow;
    const std::uint64_t windowColumns = (W + kAnalysisWindow - 1) / kAnalysisWindow;
    typed_image<float> window;
    // Reading by window keeps only one window of cells in memory. kAnalysisWindow has to be a
    // multiple of kTileSize, or a tile would straddle two windows and the later part would replace
    // its box.
    for (std::uint64_t y0 = 0; y0 < H; y0 += kAnalysisWindow) {
        for (std::uint64_t x0 = 0; x0 < W; x0 += kAnalysisWindow) {
            const std::uint64_t w = std::min(kAnalysisWindow, W - x0);
            const std::uint64_t h = std::min(kAnalysisWindow, H - y0);
            dem->readRegion(0, x0, y0, w, h, window);
            // Tile boxes and the window's box.
            Box3 windowBox = emptyBox();
            for (std::uint64_t by = 0; by < h; by += kTileSize) {
                for (std::uint64_t bx = 0; bx < w; bx += kTileSize) {
                    const typed_image<float> tile = internal::subView(
                        window, bx, by, std::min(kTileSize, w - bx), std::min(kTileSize, h - by));
                    const std::uint64_t X = x0 + bx, Y = y0 + by;
                    const Box3 box = tileBoxOf(tile, X, Y, left, top, sx, sy, nodataValue_);
                    // The shift by 8 divides by 256, so it has to change together with kTileSize.
                    tileBoxes_[(Y >> 8) * tileColumns_ + (X >> 8)] = box;
                    if (!isEmptyBox(box)) {
                        addBoxToBox(windowBox, box);
                    }
                }
            }
            if (isEmptyBox(windowBox)) {
                continue;
            }
            const Region windowRegion = internal::boxRegionThrough(transform, windowBox);
            std::vector<std::shared_ptr<Camera>> seers;
            for (const std::shared_ptr<Camera>& camera : cameras) {
                // Tests each camera once against the whole window, which spares the tile loop
                // those that cannot see it. It also drops cameras without a transform, which the
                // matrix M below needs.
                if (camera->base()->hasTransform() && camera->base()->seesBox(windowRegion, 0)) {
                    seers.push_back(camera);
                }
            }
            if (seers.empty()) {
                continue;
            }
            // A second pass over the same tiles, because the list of seers needs the finished
            // window box.
            for (std::uint64_t bx = 0; bx < w; bx += kTileSize) {
                for (std::uint64_t by = 0; by < h; by += kTileSize) {
                    const std::uint64_t X = x0 + bx, Y = y0 + by;
                    const Box3& box = tileBoxes_[(Y >> 8) * tileColumns_ + (X >> 8)];
                    if (isEmptyBox(box)) {
                        continue;
                    }
                    const std::uint64_t tw = std::min(kTileSize, w - bx);
                    const std::uint64_t th = std::min(kTileSize, h - by);
                    const typed_image<float> tile = internal::subView(window, bx, by, tw, th);
                    const vector2<double> corner1 = {left + static_cast<double>(X) * sx,
                                                     top + static_cast<double>(Y) * sy};
                    const vector2<double> corner2 = {corner1.x + static_cast<double>(tw) * sx,
                                                     corner1.y + static_cast<double>(th) * sy};
                    // One tree serves all seers of the tile, so nodes divided for one camera are
                    // reused by the next.
                    DemTileTree tree(tile, corner1, corner2, transform, nodataValue_);
                    const Region tileRegion = internal::boxRegionThrough(transform, box);
                    for (const std::shared_ptr<Camera>& camera : seers) {
                        const CameraBase& base = *camera->base();
                        if (!base.seesBox(tileRegion, 0)) {
                            continue;
                        }
                        const Calibration k = base.calibration(0);
                        const vector3<double> c = {(box[0] + box[3]) / 2, (box[1] + box[4]) / 2,
                                                   (box[2] + box[5]) / 2};
                        // The transform is replaced by its linear form at the centre of the tile's
                        // box, so one matrix can project every corner in the tree.
                        const Matrix4x4 local =
                            transform.localMatrix(transform.inverseTransformPoint(c));
                        // Read from right to left: surface system to chunk, then chunk to camera.
                        const Matrix4x4 m = inverse(base.transform(0)) * inverse(local);
                        double s = 0;
                        std::uint64_t n = 0;
                        tree.meanDistanceSum(base, m, k, s, n);
                        if (n != 0) {
                            // Angular resolution times distance is the ground size of a pixel:
                            // 0.001 at a distance of 60 gives 0.06. The sum weighs it by cells,
                            // and a cell seen by three cameras counts three times.
                            distanceSum += k.angularResolution() * s;
                            cellCount += n;
                        }
                        // The extent grows by the tile's whole box, even if the camera sees only
                        // part of it or the tree accepted no cells. All eight corners are taken
                        // since the change of system can turn or bend the box.
                        for (int corner = 0; corner < 8; ++corner) {
                            const vector3<double> p = CoordinateSystem::transform(
                                internal::boxCornerOf(box, corner), surfaceCrs_, outputCrs_);
                            seen[0] = std::min(seen[0], p.x), seen[1] = std::min(seen[1], p.y);
                            seen[2] = std::max(seen[2], p.x), seen[3] = std::max(seen[3], p.y);
                        }
                    }
                }
            }
            // Computed from the window's position rather than a running counter, so windows
            // skipped above cause no lag in later values.
            progress.setProgress(100.0 *
                                 static_cast<double>((y0 / kAnalysisWindow) * windowColumns +
                                                     x0 / kAnalysisWindow + 1) /
                                 static_cast<double>(windowRows * windowColumns));
        }
    }
    // The cell-weighted mean, brought to ground units by the chunk's scale. Before scaling, 100
    // cells at 0.06 and 300 at 0.02 give 12 / 400 = 0.03.
    const double estimate = cellCount != 0 ? chunk->frameBase()->transform().scale() * distanceSum /
                                                 static_cast<double>(cellCount)
                                           : 0;
    extent_ = seen;
    // Has to follow the walk, since it reads the finished tile boxes.
    decideViewingSide(*frame);
    // A resolution from the metadata wins, and the estimate only fills the gap.
    if (resolution_ == 0) {
        resolution_ = estimate;
    }
    if (resolution_ == 0) {
        throw std::runtime_error("Zero resolution");
    }
    // Stays empty when no camera sees a tile with valid cells, or when the DEM has no cells.
    if (isEmptyExtent(extent_)) {
        throw std::runtime_error("Empty extent");
    }
    logOut() << "done in " << internal::secondsSince(start) << " sec" << std::endl;
}

// Each enabled, aligned camera votes on whether it lies above or below the ground near it, and the
// majority sets seenFromBelow_. Besides the frame it needs the tile boxes, grid size and corners,
// whether they come from the analysis or from load.
void OrthoimageRendererDem::decideViewingSide(const Frame& frame) {
    seenFromBelow_ = false;
    const std::shared_ptr<Chunk> chunk = frame.chunk();
    if (!chunk) {
        throw null_chunk();
    }
    Box3 all = emptyBox();
    for (const TileBox& box : tileBoxes_) {
        if (!isEmptyBox(box)) {
            addBoxToBox(all, box);
        }
    }
    // Without valid cells there is no height to compare with, and the zero sizes would be divisors
    // below. The result stays false.
    if (isEmptyBox(all) || gridWidth_ == 0 || gridHeight_ == 0) {
        return;
    }
    const Matrix4x4 toGeocentric = chunkToGeocentric(*chunk, surfaceCrs_);
    // A tile's side in surface units (the last column and row of tiles may be cut short).
    const double tileX = (bottomRight_.x - topLeft_.x) * static_cast<double>(tileWidth_) /
                         static_cast<double>(gridWidth_);
    // Keeps the sign of the y step, so the division below gives positive row numbers in either
    // direction. A side of 150 units over 300 cells makes a tile of 256 cells 128 units long.
    const double tileY = (bottomRight_.y - topLeft_.y) * static_cast<double>(tileHeight_) /
                         static_cast<double>(gridHeight_);
    int above = 0, below = 0;
    for (const std::shared_ptr<Camera>& camera : frame.camerasByKeys(frame.enabledCameraKeys())) {
        const CameraBase& base = *camera->base();
        if (!base.hasTransform()) {
            continue;
        }
        vector3<double> c =
            surfaceCrs_.project(internal::applyProjective(toGeocentric, base.center(0)));
        // Shifts the longitude by whole turns towards the centre used for the surface, so that a
        // camera across the 180 degree line is compared with the right tile.
        c.x = surfaceCrs_.longitudeNear(c.x, longitudeCentre());
        // The ground under the camera: the box of its tile, else the whole DEM's.
        const Box3* under = &all;
        // Floor gives -1 just outside the near edge, where a plain cast would give 0. The range is
        // tested on the doubles because converting a negative or huge value to an index is
        // undefined.
        const double i = std::floor((c.x - topLeft_.x) / tileX);
        const double j = std::floor((c.y - topLeft_.y) / tileY);
        if (i >= 0 && j >= 0 && i < static_cast<double>(tileColumns_) &&
            j < static_cast<double>(tileRows_)) {
            const TileBox& box = tileBoxes_[static_cast<std::size_t>(j) * tileColumns_ +
                                            static_cast<std::size_t>(i)];
            // A tile without valid cells has no height, so the whole DEM's box stands in for it.
            under = isEmptyBox(box) ? under : &box;
        }
        // Entries 2 and 5 are the box's lowest and highest z.
        const double middle = ((*under)[2] + (*under)[5]) / 2;
        above += c.z > middle ? 1 : 0;
        below += c.z < middle ? 1 : 0;
    }
    // A tie, or no aligned camera at all, counts as seen from above.
    seenFromBelow_ = below > above;
}

}  // namespace orb
