/*
 * Holds the mosaic's in-memory behaviour: level geometry, the patch and image-block lists, change
 * notification, and the size and integrity checks over its files. Geometry queries take the public
 * fields as they stand at the call, so a setter shows in the next query. Edits to patches and
 * blocks change the container under the process-wide mutex, release it, set the modified flag and
 * then notify. Listeners sit in one list for the whole process behind a second mutex. Neither
 * mutex is recursive, so code holding one must not call a method that takes it.
 */
#include "ortho/orthomosaic.h"

#include <system_error>

#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/photos/meta_data.h"
#include "formats/raster/tiled_grid.h"
#include "formats/zip/zip_staging.h"
#include "foundation/file_utils.h"
#include "image/formats/tiff_completeness.h"

namespace orb {

namespace {

struct ListenerList {
    std::mutex mutex;
    int next = 1;
    std::vector<std::pair<int, Orthomosaic::Listener>> list;
};

// A function-local static is built on first use, so a listener may be registered even while other
// globals are still being initialised.
ListenerList& listeners() {
    static ListenerList instance;
    return instance;
}

}  // namespace

// The flags start true in the class, so load() has nothing to read here; meta_ must exist because
// saving and copying dereference it unchecked.
Orthomosaic::Orthomosaic() : meta_(std::make_shared<MetaData>()) {}

Orthomosaic::Orthomosaic(const std::string& path) : Orthomosaic() {
    // The delegated constructor has left both flags true; clearing loaded_ is what makes the first
    // load() read the archive.
    binding_.bind(path);
    loaded_ = false;
    modified_ = false;
}

Orthomosaic::~Orthomosaic() = default;

TiledGrid Orthomosaic::grid() const {
    return {widthPixels, heightPixels, tileWidth, tileHeight, levelCount};
}

std::uint64_t Orthomosaic::width(int level) const {
    // Partial pixels round up: 1001 columns give 501 at level 1 and 126 at level 3.
    return TiledGrid::levelSize(widthPixels, level);
}

std::uint64_t Orthomosaic::height(int level) const {
    return TiledGrid::levelSize(heightPixels, level);
}

vector2<double> Orthomosaic::topLeft(int level) const {
    // With level-0 pixels 0.5 units wide, level 2 shifts by (4 - 1) / 2 = 1.5 pixels, so a left
    // edge of 100 becomes 99.25.
    return levelTopLeft(extent(), grid(), level, LevelAnchor::pixelCentre);
}

vector2<double> Orthomosaic::bottomRight(int level) const {
    // For 1001 columns at level 1, the padded grid spans 501 x 2 = 1002 level-0 pixels from -0.5,
    // ending at 1001.5, half a pixel past the raster.
    return levelBottomRight(extent(), grid(), level, LevelAnchor::pixelCentre);
}

double Orthomosaic::resolution(int level) const {
    return levelResolution(crs, extent(), grid(), level, LevelAnchor::pixelCentre);
}

bool Orthomosaic::tileFootprint(const Tile& tile, std::uint64_t& x0, std::uint64_t& y0,
                                std::uint64_t& x1, std::uint64_t& y1) const {
    return grid().tileFootprint(tile.x, tile.y, x0, y0, x1, y1);
}

bool Orthomosaic::hasTiles(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                           std::uint64_t h) const {
    return grid().hasTilesInRegion(tiles, level, x, y, w, h);
}

void Orthomosaic::setSize(std::uint64_t width, std::uint64_t height) {
    widthPixels = width;
    heightPixels = height;
}

void Orthomosaic::setTileSize(std::uint64_t width, std::uint64_t height) {
    tileWidth = width;
    tileHeight = height;
}

void Orthomosaic::setExtent(const vector2<double>& topLeft, const vector2<double>& bottomRight) {
    left = topLeft.x;
    top = topLeft.y;
    right = bottomRight.x;
    bottom = bottomRight.y;
}

std::vector<std::string> Orthomosaic::imageBlockPaths() const {
    std::lock_guard<std::mutex> lock(mutex());
    return imageBlockPaths_;
}

void Orthomosaic::addImageBlockPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex());
    imageBlockPaths_.push_back(path);
}

std::vector<std::string> Orthomosaic::removedImageBlockPaths() const {
    std::lock_guard<std::mutex> lock(mutex());
    return removedImageBlockPaths_;
}

void Orthomosaic::removeOrthophotos() {
    // Must run before the lock below, since it takes the same mutex. Its listeners are called
    // while the blocks are still listed.
    clearPatches();  // patches name photos whose orthophotos go away
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (imageBlockPaths_.empty()) {
            return;
        }
        // Appended, not assigned: blocks from an earlier removal may still be waiting for a save
        // to delete them.
        removedImageBlockPaths_.insert(removedImageBlockPaths_.end(), imageBlockPaths_.begin(),
                                       imageBlockPaths_.end());
        imageBlockPaths_.clear();
    }
    modified_ = true;
    notify(kOrthophotosRemoved);
}

// Hands out the stored object itself, so changing it bypasses the mutex, the modified flag and the
// listeners; edits belong in setPatch. Null means either no entry or an entry stored as null.
std::shared_ptr<Orthomosaic::Patch> Orthomosaic::patch(int id) const {
    std::lock_guard<std::mutex> lock(mutex());
    const auto it = patches_.find(id);
    return it == patches_.end() ? nullptr : it->second;
}

std::set<int> Orthomosaic::patchIds() const {
    std::lock_guard<std::mutex> lock(mutex());
    std::set<int> ids;
    for (const auto& entry : patches_) {
        ids.insert(entry.first);
    }
    return ids;
}

void Orthomosaic::setPatch(int id, const std::shared_ptr<Patch>& patch) {
    {
        std::lock_guard<std::mutex> lock(mutex());
        patches_[id] = patch;
    }
    modified_ = true;
    notify(kPatchesChanged);
}

void Orthomosaic::removePatches(const std::set<int>& ids) {
    {
        std::lock_guard<std::mutex> lock(mutex());
        for (auto it = patches_.begin(); it != patches_.end();) {
            // erase() returns the following element; stepping from the erased iterator would be
            // undefined.
            it = ids.count(it->first) != 0 ? patches_.erase(it) : std::next(it);
        }
    }
    modified_ = true;
    notify(kPatchesChanged);
}

void Orthomosaic::clearPatches() {
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (patches_.empty()) {
            return;
        }
        patches_.clear();
    }
    modified_ = true;
    notify(kPatchesChanged);
}

std::set<int> Orthomosaic::removeAppliedPatches(const std::map<int, Patch>& applied) {
    std::set<int> erased;
    {
        std::lock_guard<std::mutex> lock(mutex());
        for (const auto& [id, done] : applied) {
            const auto it = patches_.find(id);
            // Compared by value under the same lock as the erase, so no setPatch can slip in
            // between. If photos {3, 5} were applied but the entry now lists {3, 5, 8}, it stays;
            // so does a null entry.
            if (it != patches_.end() && it->second && it->second->imageKeys == done.imageKeys &&
                it->second->excluded == done.excluded) {
                patches_.erase(it);
                erased.insert(id);
            }
        }
    }
    if (!erased.empty()) {
        modified_ = true;
        notify(kPatchesChanged);
    }
    return erased;
}

int Orthomosaic::addListener(Listener listener) {
    ListenerList& all = listeners();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.list.emplace_back(all.next, std::move(listener));
    return all.next++;
}

// An unknown id is ignored. A notify() that has already taken its copy may still call the listener
// after this returns, so whatever it captures must outlive that call.
void Orthomosaic::removeListener(int id) {
    ListenerList& all = listeners();
    std::lock_guard<std::mutex> lock(all.mutex);
    std::erase_if(all.list, [id](const auto& entry) { return entry.first == id; });
}

void Orthomosaic::notify(int code) {
    // Blocked changes are dropped, not queued: unblocking does not replay them, though the
    // modified flag is still set.
    if (blocked_.load()) {
        return;
    }
    // Called on a copy, outside the list's lock: a listener may add or remove listeners.
    std::vector<std::pair<int, Listener>> copy;
    {
        ListenerList& all = listeners();
        std::lock_guard<std::mutex> lock(all.mutex);
        copy = all.list;
    }
    for (const auto& entry : copy) {
        entry.second(this, code);
    }
}

// One mutex for all mosaics lets copyFieldsTo read one object's patches and fill another's under a
// single lock, with no lock order to keep.
std::mutex& Orthomosaic::mutex() {
    static std::mutex instance;
    return instance;
}

std::string Orthomosaic::archivePath() const {
    return binding_.path();
}

void Orthomosaic::bindPath(const std::string& path) {
    binding_.bind(path);
}

std::uint64_t Orthomosaic::dataSize() const {
    // Starting at 1 keeps a modified mosaic without files distinct from an unmodified one, for
    // which modifiedDataSize() gives 0.
    std::uint64_t total = 1;
    for (const Tile& tile : tiles) {
        total += fileSize(tile.path) + fileSize(tile.mask);
    }
    // Iterates over a copy, so the mutex is not held during file access.
    for (const std::string& block : imageBlockPaths()) {
        total += fileSize(block);
    }
    return total;
}

std::shared_ptr<Chunk> Orthomosaic::chunk() const {
    // Holding the owner in a local keeps the frame alive while its base is queried.
    const std::shared_ptr<Frame> owner = frame();
    if (!owner || !owner->frameBase()) {
        return nullptr;
    }
    return owner->frameBase()->chunk();
}

std::string Orthomosaic::damagedData() const {
    // Tiles are read only as far as a region asks: what the save relies on is that every strip
    // and tile each names is still in the file.
    for (const Tile& tile : tiles) {
        for (const std::string* file : {&tile.path, &tile.mask}) {
            // An empty name means the tile records no such file, which does not count as damage.
            if (file->empty()) {
                continue;
            }
            if (const std::string why = incompleteTiff(*file); !why.empty()) {
                return *file + ": " + why;
            }
        }
    }
    for (const std::string& block : imageBlockPaths()) {
        if (const std::string why = damagedArchive(block); !why.empty()) {
            return block + ": " + why;
        }
    }
    return std::string();
}

}  // namespace orb
