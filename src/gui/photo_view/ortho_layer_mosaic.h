#pragma once

// OrthoLayerMosaic: the orthomosaic layer of the ortho view. It describes the orthomosaic's
// pyramid to its tile cache (tiles of 256 pixels of each level), reads tiles on its loader
// thread and turns them into ready-to-paint images: 8-bit display colours (16-bit values are
// shifted down by 8 bits; one channel is shown as grey), alpha 0 where the stored mask says no
// pixel, so cells without a tile stay transparent.
//
// World coordinates are those of the orthomosaic's coordinate system: level L spans
// Orthomosaic::topLeft(L) to Orthomosaic::bottomRight(L).
//
// Seamlines (the borders between the areas that different photos supply) are read per
// orthomosaic tile from its partition file by a second loader, only for the tiles a
// paintSeamlines call showed, and kept like picture tiles. reload() forgets every picture and
// seamline and reads them again from the same orthomosaic (its tiles were rebuilt, or the chunk's
// colour settings, which the shown colours follow, changed); the loaders
// read through the orthomosaic itself, never through a reader opened before.
//
// Overlays: the orthophoto of one photo (from the orthomosaic's image blocks), painted by the view
// inside a shape to preview or show the photo assigned there. Each overlay has its own cache,
// with levels of its own laid out as the mosaic's, and its own loader with its own reader of the
// image blocks; at most kMaxOverlays are kept (the oldest goes), all of them until a reload,
// which drops them and opens the image blocks again, so no reader outlives the store it reads.
// The overlap search of image assignment (findOverlappingImages) works on a copy of what it
// reads (overlapSource), taken on the interface thread, so a reload meanwhile changes nothing
// under it.
//
// Owns: the loaders (joined by the destructor, setOrthomosaic and reload) and their caches.
// Borrows: the orthomosaic by shared pointer (the loader keeps it alive while it reads). Threads:
// setOrthomosaic and paint on the interface thread; reading on the loader thread. Fails:
// setOrthomosaic returns false for a null orthomosaic or one without pixels (no layer); a tile that
// cannot be read is printed ("Error: " and the message) and stays empty. Image blocks that
// cannot be opened print "can't open image block: " and the path; the orthomosaic is shown all
// the same, without overlays, and the overlap search fails with "Null orthoimage store".

#include <QObject>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "foundation/vector.h"
#include "gui/photo_view/ortho_cache.h"
#include "gui/photo_view/ortho_tile_loader.h"

class QPainter;

namespace orb {

struct CirCalibration;
struct ColorTransform;
class Image;
class Orthomosaic;
class OrthoimageStore;
class ProgressCallback;

class OrthoLayerMosaic : public QObject {
    Q_OBJECT
  public:
    static constexpr int kTileSize = 256;
    // Pyramid levels the view shows: the first ones only, so that however far it zooms out it
    // never paints a level coarser than kViewLevels - 1 (overlays keep every level).
    static constexpr int kViewLevels = 8;
    // Overlays kept at once (each holds a loader thread and its tiles).
    static constexpr std::size_t kMaxOverlays = 16;
    // Most pixels of the polygon's window that the overlap search rasterises (and of each
    // photo's mask that it reads): a polygon too large for the pyramid's levels is refused.
    static constexpr std::uint64_t kMaxOverlapWindowPixels = std::uint64_t(1) << 26;
    // Most level-0 pixels along a side of an overlay (a photo record's extent beyond it is not
    // shown).
    static constexpr double kMaxOverlaySide = 1099511627776.0;  // 2^40
    // Side, in pixels, that the overlap search's window should exceed when a level allows it.
    static constexpr double kOverlapWindowSide = 1024;

    explicit OrthoLayerMosaic(QObject* parent = nullptr);
    ~OrthoLayerMosaic() override;

    // Stops the loader, describes the orthomosaic's levels and starts the loader again.
    [[nodiscard]] bool setOrthomosaic(const std::shared_ptr<Orthomosaic>& mosaic);
    const std::shared_ptr<Orthomosaic>& orthomosaic() const { return mosaic_; }
    // The level-0 extent (minimum x, minimum y, maximum x, maximum y); all 0 without a mosaic.
    WorldRect bounds() const;
    // Draws the visible tiles (when draw) and requests the missing ones.
    void paint(QPainter& painter, int width, int height, const WorldRect& view, bool draw);
    // True when no tile and no seamline record is waiting to be read.
    bool idle() const;
    // Forgets every loaded or requested tile and seamline record and starts over.
    void reload();
    // Draws the seamlines over the view rectangle (when draw) and requests the missing ones.
    // The view rectangle spans the painter's width x height pixels, north up.
    void paintSeamlines(QPainter& painter, int width, int height, const WorldRect& view, bool draw);
    // Bytes the tile cache holds (0 without a mosaic).
    std::size_t cacheBytes() const;

    // Reads the orthomosaic's image blocks into a new store; false (printed, the store kept as it
    // was) when one cannot be opened.
    bool openImageBlocks();
    // The image blocks; null until they were opened once.
    const std::shared_ptr<OrthoimageStore>& imageStore() const { return store_; }
    // Paints the orthophoto of the photo of `camera` over the view rectangle (when draw) and
    // requests its missing tiles, creating its overlay on first use. Nothing for a camera of
    // which the image blocks hold no photo.
    void paintOverlay(QPainter& painter, int width, int height, const WorldRect& view, int camera,
                      bool draw);
    // The cameras of the overlays, oldest first.
    std::vector<int> overlayCameras() const;
    // True when no overlay tile is waiting to be read.
    bool overlaysIdle() const;

    // What the overlap search reads: the orthomosaic, its image blocks and the cache's levels.
    struct OverlapSource {
        std::shared_ptr<Orthomosaic> mosaic;
        std::shared_ptr<OrthoimageStore> store;
        std::vector<OrthoCache::Level> levels;
    };
    OverlapSource overlapSource() const;
    // The cameras whose orthophoto covers some part of the polygon (points of the orthomosaic's
    // system): the photos whose extent meets the polygon's bounding box, of which some mask
    // pixel inside the polygon is set, tested at the coarsest level on which the box is more
    // than kOverlapWindowSide pixels across each way (level 0 when none is). `cameras` is
    // cleared first; an empty polygon or box finds nothing. Runs on any thread.
    // Fails: null_orthomosaic; std::runtime_error "Null orthoimage store", "Null orthoimage
    // reader", "Empty cache pyramid", "Can't open mask: <key>", "Can't read image: <key>", and
    // "Polygon too large" for a window beyond kMaxOverlapWindowPixels.
    static void findOverlappingImages(const OverlapSource& source,
                                      const std::vector<vector2<double>>& polygon,
                                      std::set<unsigned>& cameras,
                                      const ProgressCallback& progress);

    // How tiles are coloured, from the chunk of the orthomosaic: its CIR calibration (applied to
    // three-channel images) and raster transform, each when present and enabled, and its image
    // brightness factor (applied to the colours when no raster transform is).
    struct TileColours {
        std::shared_ptr<const CirCalibration> calibration;
        std::shared_ptr<const ColorTransform> transform;
        double brightness = 1;
        // The chunk's master channel: the source channel shown in every colour channel of
        // multispectral mosaics; -1 shows the colour channels the image's roles name.
        std::int32_t masterChannel = -1;
    };
    // Exposure of the tone mapping of floating-point mosaics.
    static constexpr double kToneMapKey = 0.18;
    // The display image of a read window (its pixels may be changed): image of the mosaic's
    // type, mask non-zero where a pixel is stored. Its channels are arranged as RGB by their
    // roles (an image without any role is taken as R, G, B in its first three channels), the
    // master channel, when set and present, feeding all three. 16-bit values are shifted down by 8
    // bits, floating-point ones tone-mapped. Fails: std::runtime_error for another data type or a
    // raster transform that cannot be applied.
    static QImage renderTile(Image image, const typed_image<unsigned char>& mask,
                             const TileColours& colours);
    // The same, coloured as stored.
    static QImage renderTile(Image image, const typed_image<unsigned char>& mask);

  Q_SIGNALS:
    void loaded();

  private:
    struct Overlay;
    void stopLoaders();
    void startLoaders();
    std::shared_ptr<Overlay> makeOverlay(int camera);
    // Reads the chunk's colour settings for the loaders (only while none runs).
    void takeColours();

    std::shared_ptr<Orthomosaic> mosaic_;
    std::shared_ptr<OrthoimageStore> store_;
    std::vector<std::shared_ptr<Overlay>> overlays_;  // interface thread only
    std::shared_ptr<TileColours> colours_ = std::make_shared<TileColours>();
    std::unique_ptr<OrthoTileLoader> loader_;
    std::unique_ptr<OrthoTileLoader> seamLoader_;
};

}  // namespace orb
