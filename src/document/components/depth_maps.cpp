/*
 * Holds depth maps on three levels that are read only when needed: a component lists blocks, a
 * block maps camera keys to depth maps, and a depth map carries encoded bytes. A lookup on the
 * component goes through blocks(), which loads the component and then its blocks, before a block
 * reads the bytes of the depth map asked for. One process-wide mutex guards the tables and another
 * the lists; pointers and paths are copied out under them, and loading starts after they are
 * released. Reads that fail end in a disk_io_error.
 */
#include "document/components/depth_maps.h"

#include <filesystem>
#include <system_error>

#include "document/components/component_archive.h"
#include "document/components/internal/depth_maps_root.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_staging.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/input_files.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

EntityKey cameraKey(const Camera& camera) {
    return camera.base()->key;
}

[[noreturn]] void throwCantRead(const std::string& path) {
    throw disk_io_error(withUnreadableReason("Can't read project: " + path, path));
}

// The same for a depth maps archive (the component's or a block's) that did not load: what the
// system says of a file it cannot read, else what is wrong inside (which member, and how).
[[noreturn]] void throwCantReadArchive(const std::string& path) {
    const std::string message = "Can't read project: " + path;
    const std::string unreadable = withUnreadableReason(message, path);
    std::error_code error;
    // A changed message already carries the reason. An empty path or a missing file has no content
    // to examine, so only a file that exists goes on to the check of its document. Passing the
    // error code keeps a failing existence check from throwing its own exception in place of this
    // one.
    if (unreadable != message || path.empty() ||
        !std::filesystem::exists(utf8::encodeName(stagedFileSource(path)), error)) {
        throw disk_io_error(unreadable);  // a missing file: its name says it
    }
    const std::string why = componentDocumentFailure(path, internal::kDepthMapsRootName);
    throw disk_io_error(why.empty() ? message : message + ": " + why);
}

}  // namespace

// --- DepthMap ---

DepthMap::DepthMap(const Calibration& calibration, std::uint64_t size, std::uint64_t offset)
    : calibration(calibration),
      entrySize(size),
      entryOffset(offset),
      loaded(false),
      modified(false) {}

std::shared_ptr<DepthMap> DepthMap::copy() const {
    auto d = std::make_shared<DepthMap>();
    d->calibration = calibration;
    // The flag is tested before the bytes are touched, because a load on another thread may still
    // be filling them.
    if (loaded.load()) {
        d->imageData = imageData;
    }
    return d;
}

// --- DepthMapsBlock ---

Mutex& DepthMapsBlock::tableMutex() {
    static Mutex mutex;
    return mutex;
}

// The old table is swapped into the parameter, which outlives the lock, so the depth maps it held
// are released after the mutex is free.
void DepthMapsBlock::setTable(std::map<EntityKey, std::shared_ptr<DepthMap>> table) {
    MutexLocker lock(tableMutex());
    depthMaps_.swap(table);
}

DepthMapsBlock::DepthMapsBlock() : loaded_(true), modified_(true) {}

DepthMapsBlock::DepthMapsBlock(const std::string& path)
    : path_(path), loaded_(false), modified_(false) {}

bool DepthMapsBlock::contains(EntityKey key) const {
    MutexLocker lock(tableMutex());
    return depthMaps_.count(key) != 0;
}

bool DepthMapsBlock::containsCamera(const Camera& camera) const {
    return contains(cameraKey(camera));
}

KeySet DepthMapsBlock::keys() const {
    MutexLocker lock(tableMutex());
    KeySet out;
    for (const auto& [key, depthMap] : depthMaps_) {
        // The map yields its keys in ascending order, so the end is the right hint for each
        // insertion.
        out.insert(out.end(), key);
    }
    return out;
}

std::shared_ptr<DepthMap> DepthMapsBlock::depthMapHandle(EntityKey key) const {
    MutexLocker lock(tableMutex());
    auto it = depthMaps_.find(key);
    return it == depthMaps_.end() ? nullptr : it->second;
}

std::shared_ptr<DepthMap> DepthMapsBlock::depthMap(EntityKey key, bool keep) const {
    std::shared_ptr<DepthMap> d = depthMapHandle(key);
    // A key that is absent and a key stored with a null pointer both give null here.
    if (!d || d->loaded.load()) {
        return d;
    }
    if (!keep) {
        // A private unloaded twin: its bytes go away with it, the block's object stays unloaded.
        d = std::make_shared<DepthMap>(d->calibration, d->entrySize, d->entryOffset);
    }
    // The path is copied out first so that the table mutex is not held while the bytes are read.
    const std::string blockPath = path();
    std::string reason;
    if (!d->load(blockPath, &reason)) {
        throwCantRead(blockPath + ": depth map of camera " + std::to_string(key) + ": " +
                      (reason.empty() ? std::string("not read") : reason));
    }
    return d;
}

std::shared_ptr<DepthMap> DepthMapsBlock::depthMapOfCamera(const Camera& camera) const {
    return depthMap(cameraKey(camera), true);
}

// Callers that still hold a replaced depth map keep it alive; only the table lets go of it.
void DepthMapsBlock::setDepthMap(EntityKey key, const std::shared_ptr<DepthMap>& depthMap) {
    {
        MutexLocker lock(tableMutex());
        depthMaps_[key] = depthMap;
    }
    modified_.store(true);
}

void DepthMapsBlock::setDepthMapOfCamera(const Camera& camera,
                                         const std::shared_ptr<DepthMap>& depthMap) {
    setDepthMap(cameraKey(camera), depthMap);
}

void DepthMapsBlock::removeKeys(const KeySet& keys) {
    // Counts what was really erased, so that keys the block does not hold cause no rewrite:
    // removing 3 and 9 from a block holding only 3 counts 1 and marks it modified, while removing
    // 9 alone counts 0 and leaves the flag as it was.
    std::size_t erased = 0;
    {
        MutexLocker lock(tableMutex());
        for (EntityKey key : keys) {
            erased += depthMaps_.erase(key);
        }
    }
    if (erased != 0) {
        modified_.store(true);
    }
}

void DepthMapsBlock::remove(EntityKey key) {
    removeKeys(KeySet{key});
}

void DepthMapsBlock::removeCamera(const Camera& camera) {
    remove(cameraKey(camera));
}

std::uint64_t DepthMapsBlock::dataSize() const {
    MutexLocker lock(tableMutex());
    std::uint64_t sum = 0;
    for (const auto& [key, d] : depthMaps_) {
        if (!d) {
            continue;
        }
        // The bytes are looked at only once loaded: a load in progress fills them first.
        const bool held = d->loaded.load() && !d->imageData.empty();
        // A loaded image of 500 bytes and an unread entry of 300 add up to 800. A loaded depth map
        // without an image counts its entry size, which is 0 when it was never stored.
        sum += held ? d->imageData.size() : d->entrySize;
    }
    return sum;
}

std::uint64_t DepthMapsBlock::modifiedDataSize() const {
    // One changed key makes the whole block count, since a block archive is written as a whole.
    return modified_.load() ? dataSize() : 0;
}

std::string DepthMapsBlock::path() const {
    MutexLocker lock(tableMutex());
    return path_;
}

std::string DepthMapsBlock::folder() const {
    return directoryName(path());
}

std::shared_ptr<DepthMapsBlock> DepthMapsBlock::copy(const ProgressCallback& progress) const {
    auto out = std::make_shared<DepthMapsBlock>();
    const KeySet all = keys();
    std::size_t i = 0;
    for (EntityKey k : all) {
        // The bytes must be read before DepthMap::copy, which takes only what is in memory.
        // Reading with keep also leaves them cached in this block, so both blocks hold the images
        // afterwards. A key removed by another thread since keys() was taken gives null and is
        // skipped.
        std::shared_ptr<DepthMap> d = depthMap(k, true);
        if (d) {
            out->setDepthMap(k, d->copy());
        }
        reportItemProgress(progress, i++, all.size());
    }
    return out;
}

// --- DepthMaps ---

Mutex& DepthMaps::listMutex() {
    static Mutex mutex;
    return mutex;
}

// A component made in memory has to count as loaded, otherwise requireLoaded would try to read an
// archive that has no path.
DepthMaps::DepthMaps() : meta_(std::make_shared<MetaData>()), loaded_(true), modified_(true) {}

DepthMaps::DepthMaps(const std::string& path)
    : meta_(std::make_shared<MetaData>()), path_(path), loaded_(false), modified_(false) {}

std::string DepthMaps::archivePath() const {
    MutexLocker lock(listMutex());
    return path_;
}

void DepthMaps::setPath(const std::string& path) {
    MutexLocker lock(listMutex());
    path_ = path;
}

std::shared_ptr<MetaData> DepthMaps::meta() const {
    MutexLocker lock(listMutex());
    return meta_;
}

void DepthMaps::requireLoaded() const {
    // Working on the block list of a component not yet read would hide (or, once written,
    // lose) what its archive holds. Components are only ever made through make_shared (never
    // const objects), so loading one here is sound.
    if (!isLoaded() && !const_cast<DepthMaps*>(this)->load(ProgressCallback())) {
        throwCantReadArchive(archivePath());
    }
}

std::vector<std::shared_ptr<DepthMapsBlock>> DepthMaps::blocks() const {
    requireLoaded();
    std::vector<std::shared_ptr<DepthMapsBlock>> list;
    {
        MutexLocker lock(listMutex());
        list = blocks_;
    }
    // Blocks already loaded return at once, so repeated calls cost little. The first block that
    // cannot be read ends the call, so a lookup fails even when another block holds its key.
    for (const auto& block : list) {
        if (!block->load(ProgressCallback())) {
            throwCantReadArchive(block->path());
        }
    }
    return list;
}

std::vector<std::string> DepthMaps::blockPaths() const {
    requireLoaded();
    // The list is copied because path() takes the block mutex, and the two mutexes are not to be
    // held together.
    std::vector<std::shared_ptr<DepthMapsBlock>> list;
    {
        MutexLocker lock(listMutex());
        list = blocks_;
    }
    std::vector<std::string> paths;
    for (const auto& block : list) {
        paths.push_back(block->path());
    }
    return paths;
}

std::string DepthMaps::damagedData() const {
    // A block is read depth map by depth map as they are asked for: what the save relies on is
    // that each block archive is still whole.
    for (const std::string& block : blockPaths()) {
        if (block.empty()) {
            continue;  // never written: nothing on disk to rely on
        }
        if (const std::string why = damagedArchive(block); !why.empty()) {
            return block + ": " + why;
        }
    }
    return std::string();
}

void DepthMaps::addBlock(const std::string& path) {
    requireLoaded();
    {
        MutexLocker lock(listMutex());
        // The archive is not opened here, so an unreadable one shows only when the blocks are next
        // loaded. Paths are not compared: adding one twice lists two blocks for the same archive.
        blocks_.push_back(std::make_shared<DepthMapsBlock>(path));
    }
    modified_.store(true);
}

void DepthMaps::setDepthMap(EntityKey key, const std::shared_ptr<DepthMap>& depthMap) {
    requireLoaded();
    std::shared_ptr<DepthMapsBlock> first;
    {
        MutexLocker lock(listMutex());
        if (blocks_.empty()) {
            blocks_.push_back(std::make_shared<DepthMapsBlock>());
            // The component is marked only when its block list grows; storing into an existing
            // block marks that block alone.
            modified_.store(true);
        }
        first = blocks_.front();
    }
    // Loading replaces the block's table with its archive's, so it must come before the store.
    if (!first->load(ProgressCallback())) {
        throwCantReadArchive(first->path());
    }
    first->setDepthMap(key, depthMap);
}

void DepthMaps::setDepthMapOfCamera(const Camera& camera,
                                    const std::shared_ptr<DepthMap>& depthMap) {
    setDepthMap(cameraKey(camera), depthMap);
}

std::shared_ptr<DepthMap> DepthMaps::depthMap(EntityKey key, bool keep) const {
    for (const auto& block : blocks()) {
        if (std::shared_ptr<DepthMap> d = block->depthMap(key, keep)) {
            return d;
        }
    }
    return nullptr;
}

std::shared_ptr<DepthMap> DepthMaps::depthMapOfCamera(const Camera& camera) const {
    // The image stays cached in the block after this call. A pass over many cameras that should
    // not keep them uses depthMap with keep off.
    return depthMap(cameraKey(camera), true);
}

bool DepthMaps::contains(EntityKey key) const {
    for (const auto& block : blocks()) {
        if (block->contains(key)) {
            return true;
        }
    }
    return false;
}

bool DepthMaps::containsCamera(const Camera& camera) const {
    return contains(cameraKey(camera));
}

KeySet DepthMaps::items() const {
    KeySet out;
    for (const auto& block : blocks()) {
        const KeySet keys = block->keys();
        // A key held by several blocks appears once: blocks with keys 1, 4 and 4, 9 give 1, 4, 9.
        out.insert(keys.begin(), keys.end());
    }
    return out;
}

void DepthMaps::removeKeys(const KeySet& keys) {
    // Every block is visited, because erasing a key from the first block alone would bring a
    // hidden depth map of a later block back into view.
    for (const auto& block : blocks()) {
        block->removeKeys(keys);
    }
}

void DepthMaps::remove(EntityKey key) {
    removeKeys(KeySet{key});
}

void DepthMaps::removeCamera(const Camera& camera) {
    remove(cameraKey(camera));
}

std::uint64_t DepthMaps::dataSize() const {
    // Starts at 1, so a component without blocks still reports a size above zero.
    std::uint64_t sum = 1;
    for (const auto& block : blocks()) {
        sum += block->dataSize();
    }
    return sum;
}

std::uint64_t DepthMaps::modifiedDataSize() const {
    // A block not yet read holds no change, so the sum needs no block read (and cannot fail on
    // a block archive that went missing).
    std::vector<std::shared_ptr<DepthMapsBlock>> list;
    {
        MutexLocker lock(listMutex());
        list = blocks_;
    }
    // A modified component with one unread block and one modified block of 800 bytes gives 801.
    std::uint64_t sum = modified_.load() ? 1 : 0;
    for (const auto& block : list) {
        if (block->isLoaded()) {
            sum += block->modifiedDataSize();
        }
    }
    return sum;
}

std::shared_ptr<DepthMaps> DepthMaps::copyDepthMaps(const ProgressCallback& progress) const {
    auto out = std::make_shared<DepthMaps>();
    const auto list = blocks();
    const double n = static_cast<double>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Each block gets an equal share of the progress: with 4 blocks, the second runs from 25
        // to 50. An empty list skips the loop, so there is no division by zero.
        ProgressAdaptor sub(progress, 100.0 * static_cast<double>(i) / n,
                            100.0 * static_cast<double>(i + 1) / n);
        // The new component's list is filled without the mutex, as no other thread can see it yet.
        out->blocks_.push_back(list[i]->copy(sub));
        sub.setProgress(100);
    }
    const std::shared_ptr<MetaData> source = meta();
    // The metadata is copied, not shared, so later edits to either component leave the other
    // alone. A null source gives empty metadata.
    out->meta_ = std::make_shared<MetaData>(source ? *source : MetaData());
    return out;
}

std::shared_ptr<FrameComponent> DepthMaps::copy(const ProgressCallback& progress) const {
    return copyDepthMaps(progress);
}

std::shared_ptr<Chunk> DepthMaps::chunk() const {
    // Holding the frame in a local pointer keeps it alive while its chunk is asked for.
    std::shared_ptr<Frame> f = frame();
    return f ? f->chunk() : nullptr;
}

}  // namespace orb
