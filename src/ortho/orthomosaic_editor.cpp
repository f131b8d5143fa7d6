// The editor's operations on tiles: partition and mosaic rebuilds, and seamline patches.

#include "ortho/orthomosaic_editor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "document/components/shapes.h"
#include "document/model/frame.h"
#include "formats/raster/tiled_grid.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "ortho/internal/image_view.h"
#include "ortho/orthomosaic_tiles.h"

namespace orb {

namespace {

// Rows of a polygon fill handed to a thread at a time.
constexpr std::size_t kPolygonRowsPerUnit = 10;

// A patch ready to apply: its polygon and what it says, as read at the start of the run.
struct PatchToApply {
    // The shape id is also the key under which applyPatches reports the patch. The patch is held
    // by value, so the run works with what was read at its start.
    int id = 0;
    std::vector<vector2<double>> vertices;
    Orthomosaic::Patch patch;
};

// The patches that can act: polygon shapes of the frame with a patch that names photos, by
// ascending shape id. Empty without a frame's shapes; `hasShapes` tells which.
std::vector<PatchToApply> usablePatches(const Orthomosaic& mosaic, bool& hasShapes) {
    // The shared pointer keeps the frame alive while its shapes are read. A missing frame is an
    // error, whereas a frame without shapes is reported through hasShapes and an empty list.
    const std::shared_ptr<Frame> frame = mosaic.lockFrame();
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Shapes> shapes = frame->shapes<Shapes>();
    hasShapes = shapes != nullptr;
    std::vector<PatchToApply> out;
    if (!shapes) {
        return out;
    }
    std::set<std::int32_t> ids;
    for (const int id : mosaic.patchIds()) {
        ids.insert(id);
    }
    for (const std::shared_ptr<Shape>& shape : shapes->shapesById(ids)) {
        // Ids without a usable polygon are skipped instead of failing the run, so one stale patch
        // does not block the others.
        if (!shape || shape->type != Shape::Polygon) {
            continue;
        }
        const std::shared_ptr<Orthomosaic::Patch> patch = mosaic.patch(shape->id);
        std::vector<vector2<double>> vertices = shape->vertices();
        // A patch without photos has nothing to assign or exclude, and one without vertices covers
        // nothing.
        if (!patch || patch->imageKeys.empty() || vertices.empty()) {
            continue;
        }
        out.push_back({shape->id, std::move(vertices), *patch});
    }
    return out;
}

// Level-0 pixel size of the mosaic in map units (negative along an axis that runs backwards).
vector2<double> pixelSize(const Orthomosaic& m) {
    // With top 50, bottom 0 and 500 rows, the y size is -0.1. Keeping the sign lets callers step
    // from the top left corner by plain addition on either axis.
    return {(m.right - m.left) / static_cast<double>(m.width(0)),
            (m.bottom - m.top) / static_cast<double>(m.height(0))};
}

}  // namespace

OrthomosaicEditor::OrthomosaicEditor(std::shared_ptr<Orthomosaic> mosaic)
    : mosaic_(std::move(mosaic)) {}

void OrthomosaicEditor::requireSize(std::uint64_t w, std::uint64_t h, std::uint64_t limit) {
    // Dividing the limit avoids computing w * h, which could wrap around for huge sizes. With a
    // limit of 100 and w = 30, the quotient is 3, so h = 3 passes (90) and h = 4 is refused (120).
    // A zero width passes and would otherwise divide by zero.
    if (w != 0 && h > limit / w) {
        throw std::runtime_error("Tile too large: " + std::to_string(w) + "x" + std::to_string(h));
    }
}

void OrthomosaicEditor::openImageBlocks() {
    // The blocks are opened on first use and then kept, so the methods below can call this freely.
    if (store_) {
        return;
    }
    auto store = std::make_shared<OrthoimageStore>();
    for (const std::string& path : mosaic_->imageBlockPaths()) {
        auto block = std::make_shared<OrthoimageBlock>();
        if (!block->load(path)) {
            throw std::runtime_error("Can't open image block: " + path);
        }
        store->addBlock(block);
    }
    // The member is set only once every block has loaded. After a failure it stays null, and the
    // next call starts again instead of working with a partial store.
    store_ = store;
}

std::vector<std::size_t> OrthomosaicEditor::selectTiles(const std::set<TileKey>& keys) const {
    std::vector<std::size_t> selected;
    // The result holds indices into the mosaic's tile list, in list order, so that list must not
    // change while they are in use. Keys that match no tile are ignored.
    for (std::size_t i = 0; i < mosaic_->tiles.size(); ++i) {
        if (keys.count({mosaic_->tiles[i].x, mosaic_->tiles[i].y}) != 0) {
            selected.push_back(i);
        }
    }
    logOut() << "selected " << selected.size() << " tiles" << std::endl;
    return selected;
}

void OrthomosaicEditor::updatePartition(const std::set<TileKey>& keys,
                                        const ProgressCallback& progress) {
    const std::vector<std::size_t> selected = selectTiles(keys);
    // Returning here comes before the image blocks are opened, so a selection without tiles
    // succeeds even if a block cannot be read.
    if (selected.empty()) {
        return;
    }
    openImageBlocks();
    progress.setStatus("Updating partition...");
    const auto start = internal::StageClock::now();
    const double n = static_cast<double>(selected.size());
    for (std::size_t k = 0; k < selected.size(); ++k) {
        // Each tile gets an equal share of the progress range: the second of four runs from 25 to
        // 50.
        const ProgressAdaptor part(progress, double(k) * 100 / n, double(k + 1) * 100 / n);
        const Orthomosaic::Tile& tile = mosaic_->tiles[selected[k]];
        std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // The footprint is half open in level-0 pixels, so x1 - x0 is the width with nothing
        // added.
        if (!mosaic_->tileFootprint(tile, x0, y0, x1, y1)) {
            throw std::runtime_error("Can't write tile: tile outside the orthomosaic");
        }
        // The size is checked before the partition is allocated.
        requireSize(x1 - x0, y1 - y0, kMaxTilePixels);
        typed_image<unsigned int> partition(x1 - x0, y1 - y0, 1);
        // The empty arguments are the places where applyToTile passes a patch's wanted photos, its
        // excluded photos and its polygon mask. Here the whole tile is computed without regard to
        // patches.
        computePartition(std::int64_t(x0), std::int64_t(y0), partition, {}, {}, {}, part);
        // Tiles are written as they are finished. If a later one throws, those already written
        // keep their new partition.
        writePartitionTile(tile, partition);
        part.setProgress(100);
    }
    logOut() << "partition updated in " << internal::secondsSince(start) << " sec" << std::endl;
}

void OrthomosaicEditor::buildMosaic(const std::set<TileKey>& keys,
                                    const ProgressCallback& progress) {
    const std::vector<std::size_t> selected = selectTiles(keys);
    if (selected.empty()) {
        return;
    }
    openImageBlocks();
    progress.setStatus("Updating orthomosaic...");
    const auto start = internal::StageClock::now();
    const double n = static_cast<double>(selected.size());
    for (std::size_t k = 0; k < selected.size(); ++k) {
        const ProgressAdaptor part(progress, double(k) * 100 / n, double(k + 1) * 100 / n);
        // This blends and stores one tile at a time, so the levels of one tile are released before
        // the next is begun.
        writeMosaicTile(mosaic_->tiles[selected[k]], part);
        part.setProgress(100);
    }
    logOut() << "orthomosaic updated in " << internal::secondsSince(start) << " sec" << std::endl;
}

void OrthomosaicEditor::build(const ProgressCallback& progress) {
    std::set<TileKey> keys;
    for (const Orthomosaic::Tile& tile : mosaic_->tiles) {
        keys.insert({tile.x, tile.y});
    }
    // All partitions are written before the first tile is blended, so no blend starts while a
    // neighbouring tile still has its old partition. The partition takes the first quarter of the
    // progress.
    updatePartition(keys, ProgressAdaptor(progress, 0, 25));
    buildMosaic(keys, ProgressAdaptor(progress, 25, 100));
}

void OrthomosaicEditor::writeMosaicTile(const Orthomosaic::Tile& tile,
                                        const ProgressCallback& progress) {
    std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!mosaic_->tileFootprint(tile, x0, y0, x1, y1)) {
        throw std::runtime_error("Can't write tile: tile outside the orthomosaic");
    }
    std::vector<std::shared_ptr<Level>> levels;
    blendTile(std::int64_t(x0), std::int64_t(y0), std::int64_t(x1 - x0), std::int64_t(y1 - y0),
              levels, progress);
    // A stored level holds the tile's own pixels: the blend's extra column and row at coarser
    // levels belong to the neighbouring tile.
    std::vector<OrthomosaicTileLevel> stored;
    for (std::size_t level = 0; level < levels.size(); ++level) {
        const Level& l = *levels[level];
        const int shift = static_cast<int>(level);
        const std::uint64_t w = TiledGrid::levelSize(x1 - x0, shift);
        const std::uint64_t h = TiledGrid::levelSize(y1 - y0, shift);
        // The crop below cuts from the top left corner, so the level has to start exactly at the
        // tile's origin at that scale, such as x0 = 4096 at level 2 giving 1024. It must also be
        // at least as large as the tile.
        if (l.x != std::int64_t(x0 >> shift) || l.y != std::int64_t(y0 >> shift) ||
            l.image.width < w || l.image.height < h) {
            throw std::runtime_error("Can't write tile: " + tile.path +
                                     " level does not cover the tile");
        }
        OrthomosaicTileLevel out;
        out.image = l.image;
        // Only the pixel counts shrink. The stride stays that of the blended image, so the rows
        // are still found at their old distances.
        out.image.width = w;
        out.image.height = h;
        out.mask = internal::subView(l.mask, 0, 0, w, h);
        stored.push_back(out);
    }
    std::string error;
    if (!writeTileImage(*mosaic_, tile, stored, error)) {
        throw std::runtime_error(error);
    }
}

std::set<std::size_t> OrthomosaicEditor::tilesOfPolygon(
    const std::vector<vector2<double>>& vertices) const {
    std::set<std::size_t> selected;
    // The bounding box below starts from the first vertex, so an empty polygon has to leave here.
    if (vertices.empty()) {
        return selected;
    }
    vector2<double> lo = vertices[0], hi = vertices[0];
    for (const vector2<double>& v : vertices) {
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y)};
    }
    // The spans carry the sign of the pixel size. With top 50 and a y span of -25, tile row 0
    // reaches from 50 down to 25, which is why the comparison below orders both ends with min and
    // max.
    const vector2<double> d = pixelSize(*mosaic_);
    const double spanX = static_cast<double>(mosaic_->tileWidth) * d.x;
    const double spanY = static_cast<double>(mosaic_->tileHeight) * d.y;
    for (std::size_t i = 0; i < mosaic_->tiles.size(); ++i) {
        const Orthomosaic::Tile& tile = mosaic_->tiles[i];
        const double ax = mosaic_->left + static_cast<double>(tile.x) * spanX;
        const double ay = mosaic_->top + static_cast<double>(tile.y) * spanY;
        const double bx = ax + spanX, by = ay + spanY;
        // Only the bounding box is compared, and touching an edge counts. A tile may thus be
        // selected without holding any of the polygon's pixels, in which case applyToTile leaves
        // its partition values as they were.
        if (std::min(ax, bx) <= hi.x && std::max(ax, bx) >= lo.x && std::min(ay, by) <= hi.y &&
            std::max(ay, by) >= lo.y) {
            selected.insert(i);
        }
    }
    return selected;
}

void OrthomosaicEditor::rasterizePolygon(const std::vector<vector2<double>>& vertices,
                                         typed_image<unsigned char>& mask,
                                         const vector2<double>& topLeft,
                                         const vector2<double>& bottomRight) {
    // A mask that is empty or has several channels is left as it is, without an error.
    if (mask.empty() || mask.channels != 1) {
        return;
    }
    const std::size_t w = mask.width, h = mask.height;
    std::vector<vector2<double>> uv;
    uv.reserve(vertices.size());
    for (const vector2<double>& v : vertices) {
        // The corners map to 0 and to the full width or height, and a negative axis cancels out:
        // with y from 50 down to 40 over 100 rows, y = 45 gives -500 / -10 = row 50.
        uv.push_back({(v.x - topLeft.x) * static_cast<double>(w) / (bottomRight.x - topLeft.x),
                      (v.y - topLeft.y) * static_cast<double>(h) / (bottomRight.y - topLeft.y)});
    }
    // Rows do not depend on each other: a thread writes only the rows it was given, and the
    // converted vertices are only read.
    internal::parallelFor(h, kPolygonRowsPerUnit, internal::loopThreads(), [&](std::size_t r) {
        unsigned char* row = mask.row(r);
        std::fill(row, row + w, static_cast<unsigned char>(0));
        const double y = static_cast<double>(r) + 0.5;
        for (std::size_t k = 0; k < uv.size(); ++k) {
            const vector2<double>& a = uv[k];
            // The last vertex joins the first, so the outline need not repeat its starting point.
            // If it does, the extra edge has no height and is skipped.
            const vector2<double>& b = uv[(k + 1) % uv.size()];
            // An edge leaves out its lower end and includes its upper one, so a vertex exactly on
            // the scan line between a rising pair of edges is counted once, not twice. Horizontal
            // edges never pass, which also keeps the division below from dividing by zero.
            if (!((a.y < y && y <= b.y) || (b.y < y && y <= a.y))) {
                continue;
            }
            const double t = std::clamp((y - a.y) / (b.y - a.y), 0.0, 1.0);
            // The added half turns the cast into a choice by pixel centre. A crossing at 3.2 gives
            // 3.7 and pixel 3, whose centre 3.5 lies to its right; a crossing at 3.7 gives 4.2 and
            // starts at pixel 4.
            const double u = (1 - t) * a.x + t * b.x + 0.5;
            if (!(u < static_cast<double>(w))) {
                continue;  // right of the mask (or not a number)
            }
            // A crossing left of the mask is marked on pixel 0, so the row starts with the right
            // parity when the polygon begins outside.
            const std::size_t p = u > 0 ? static_cast<std::size_t>(u) : 0;
            // Flipping instead of setting lets two crossings on the same pixel cancel out.
            row[p] = static_cast<unsigned char>(~row[p]);
        }
        unsigned char inside = 0;
        for (std::size_t c = 0; c < w; ++c) {
            // The running exclusive or turns the marks into filled spans: marks at 2 and 5 set
            // pixels 2, 3 and 4 to 255. Where a polygon overlaps itself an even number of times,
            // the pixels count as outside.
            inside ^= row[c];
            row[c] = inside;
        }
    });
}

namespace {

// The partition of one tile with the patches applied, written back.
void applyToTile(const OrthomosaicEditor& editor, const Orthomosaic& mosaic,
                 const Orthomosaic::Tile& tile, const std::vector<PatchToApply>& patches) {
    std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!mosaic.tileFootprint(tile, x0, y0, x1, y1)) {
        throw std::runtime_error("Can't write tile: tile outside the orthomosaic");
    }
    const std::size_t w = x1 - x0, h = y1 - y0;
    OrthomosaicEditor::requireSize(w, h, OrthomosaicEditor::kMaxTilePixels);
    const vector2<double> d = pixelSize(mosaic);
    // These are the map positions of the footprint's corners, not of pixel centres, which is what
    // rasterizePolygon expects.
    const vector2<double> a{mosaic.left + static_cast<double>(x0) * d.x,
                            mosaic.top + static_cast<double>(y0) * d.y};
    const vector2<double> b{mosaic.left + static_cast<double>(x1) * d.x,
                            mosaic.top + static_cast<double>(y1) * d.y};
    typed_image<unsigned int> partition;
    // The stored partition is the starting point, so pixels outside the polygons keep their photo.
    mosaic.readPartition(x0, y0, w, h, partition);
    typed_image<unsigned char> region(w, h, 1);
    for (const PatchToApply& p : patches) {
        // One mask serves all patches, because the fill clears each row first. Patches work in
        // turn on the same partition, so where polygons overlap the one with the higher shape id
        // acts last.
        OrthomosaicEditor::rasterizePolygon(p.vertices, region, a, b);
        // The bounds start inverted, so they stay that way if no pixel is set. The upper ones are
        // exclusive: a single pixel at (5, 7) gives 5 to 6 and 7 to 8.
        std::size_t i0 = w, j0 = h, i1 = 0, j1 = 0;
        for (std::size_t j = 0; j < h; ++j) {
            for (std::size_t i = 0; i < w; ++i) {
                unsigned char& m = region.at(i, j, 0);
                // The fill leaves 255 for inside; the mask handed on holds 1.
                m = m != 0 ? 1 : 0;
                if (m != 0) {
                    i0 = std::min(i0, i);
                    j0 = std::min(j0, j);
                    i1 = std::max(i1, i + 1);
                    j1 = std::max(j1, j + 1);
                }
            }
        }
        if (i0 >= i1 || j0 >= j1) {
            continue;  // the polygon holds no pixel centre of this tile
        }
        // The view shares its pixels with the partition, so what is computed for the patch's
        // rectangle lands directly in the tile that is written at the end.
        typed_image<unsigned int> view = internal::subView(partition, i0, j0, i1 - i0, j1 - j0);
        const std::set<std::uint32_t> none;
        // The origin is given in mosaic pixels, so the rectangle's offset is added to the tile's.
        // The patch's photos go into the first set if they are to be used and into the second if
        // they are excluded; the other set stays empty.
        editor.computePartition(std::int64_t(x0 + i0), std::int64_t(y0 + j0), view,
                                p.patch.excluded ? none : p.patch.imageKeys,
                                p.patch.excluded ? p.patch.imageKeys : none,
                                internal::subView(region, i0, j0, i1 - i0, j1 - j0),
                                ProgressCallback());
    }
    editor.writePartitionTile(tile, partition);
}

}  // namespace

void OrthomosaicEditor::applyPatchesToTile(const Orthomosaic::Tile& tile) {
    bool hasShapes = false;
    const std::vector<PatchToApply> patches = usablePatches(*mosaic_, hasShapes);
    // Without a shape layer the tile stays as stored. Otherwise only its partition is rewritten
    // here; the mosaic's pixels are blended by buildMosaic.
    if (!hasShapes) {
        return;
    }
    openImageBlocks();
    applyToTile(*this, *mosaic_, tile, patches);
}

std::map<int, Orthomosaic::Patch> OrthomosaicEditor::applyPatches(
    const ProgressCallback& progress) {
    bool hasShapes = false;
    const std::vector<PatchToApply> patches = usablePatches(*mosaic_, hasShapes);
    std::map<int, Orthomosaic::Patch> applied;
    if (!hasShapes) {
        logOut() << "no shape layer" << std::endl;
        return applied;
    }
    std::set<std::size_t> selected;
    for (const PatchToApply& p : patches) {
        const std::set<std::size_t> tiles = tilesOfPolygon(p.vertices);
        // A patch whose polygon misses every tile is not reported as applied, so update does not
        // hand it on for removal.
        if (!tiles.empty()) {
            applied[p.id] = p.patch;
        }
        selected.insert(tiles.begin(), tiles.end());
    }
    logOut() << "selected " << selected.size() << " tiles" << std::endl;
    if (selected.empty()) {
        return {};
    }
    openImageBlocks();
    std::set<TileKey> keys;
    {
        const ProgressAdaptor part(progress, 0, 20);
        part.setStatus("Updating partition...");
        const auto start = internal::StageClock::now();
        std::size_t k = 0;
        for (const std::size_t i : selected) {
            const Orthomosaic::Tile& tile = mosaic_->tiles[i];
            // Each selected tile gets the full patch list, not just the patches that selected it;
            // those without a pixel centre there are skipped inside.
            applyToTile(*this, *mosaic_, tile, patches);
            keys.insert({tile.x, tile.y});
            part.setProgress(double(++k) * 100 / double(selected.size()));
        }
        logOut() << "partition updated in " << internal::secondsSince(start) << " sec" << std::endl;
    }
    // Blending waits until the partition of every selected tile has been written, and it covers
    // exactly those tiles.
    buildMosaic(keys, ProgressAdaptor(progress, 20, 80));
    return applied;
}

void OrthomosaicEditor::reset(const ProgressCallback& progress) {
    // The partition is computed anew without patches, so seams changed by earlier patches are
    // overwritten. Listeners are told only after the tiles have been written.
    build(progress);
    mosaic_->notify(Orthomosaic::kPixelsChanged);
}

std::set<int> OrthomosaicEditor::update(const ProgressCallback& progress) {
    const std::map<int, Orthomosaic::Patch> applied = applyPatches(progress);
    // The patches are passed with the contents that were applied, not just their ids. If applying
    // throws, nothing is removed and no notification is sent.
    const std::set<int> removed = mosaic_->removeAppliedPatches(applied);
    mosaic_->notify(Orthomosaic::kPixelsChanged);
    return removed;
}

}  // namespace orb
