#pragma once

// The depth maps of a frame: one depth map per camera, keyed by the camera key, grouped into
// blocks. Each block is a zip archive of its own (normally "data<N>.zip" beside the component
// archive); the component archive ("depth_maps.zip") only lists the block archives and holds the
// metadata. A block written elsewhere (by a processing node) can be attached by its path with
// addBlock, without its depth maps being copied.
//
// Loading is two-level and lazy: the component reads its block list on first use, each block
// reads its index when the component first needs it (blocks()), and the encoded image of a depth
// map is read only when that depth map is asked for, by seeking to its entry.
//
// Archive layout. Component archive: the single deflated entry "doc.xml" with root "depth_maps"
// (version "1.2.0"), an optional "blocks" element holding one "block" per block with a path
// (relative to the component archive's folder) and an optional "meta" element with one
// "property" (name, value) per metadata item. Block archive: one stored entry per depth map in
// ascending key order, named "d<key>" plus ".tif", ".png", ".exr" or ".pfm" after the format of
// the bytes (no extension for any other), then the deflated "doc.xml" with root "depth_maps"
// holding one "depth_map" (camera_id, path) per depth map, each with the project's
// "calibration" element (ProjectXmlElements::writeCalibration, which names every projection
// type, so fisheye and the types 0 and 3 come back as themselves).
//
// Threads: any operation may be called from any thread. One process-wide mutex guards the
// depth map table of every block and another the block list of every component; they are never
// held together, nor while anything is read from disk. Loads run under the pool mutex of the
// object loaded. Depth maps handed out are shared: changing one changes it for every holder.
// The component must not be changed while it is being written.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/model/entity_table.h"
#include "document/model/frame_component.h"
#include "foundation/progress.h"
#include "foundation/thread.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb {

class Camera;
class Chunk;
class MetaData;

// The processing parameters depth maps record in their metadata (integers as text): the
// downscale and the filter mode they were built at, written by whatever builds them (the local
// task, the network job) and read by everything after them. A product built from the depth maps
// copies each under its own prefix ("dense_cloud/depth_filter_mode", then "model/...", "dem/...").
inline constexpr const char* kDepthDownscaleKey = "depth/depth_downscale";
inline constexpr const char* kDepthFilterModeKey = "depth/depth_filter_mode";
// The seconds the depth stage took (doubleToString), written beside the two above; the dense
// cloud built from the depth maps keeps a copy under the same key.
inline constexpr const char* kDepthDurationKey = "depth/duration";

// One camera's depth map: the encoded depth image and the camera model it is expressed in.
// A new depth map has no image, a default calibration, entry size and offset 0 and is loaded
// and modified; one read from a block archive is neither, with its entry's size and offset.
// Threads: load may run on several threads at once; the fields are otherwise one thread at a
// time (a caller sharing a depth map orders setImage against its readers itself).
class DepthMap : public std::enable_shared_from_this<DepthMap> {
  public:
    DepthMap() = default;
    // A depth map whose bytes wait in a block archive (entry of `size` bytes whose local header
    // lies at `offset`): not loaded, not modified.
    DepthMap(const Calibration& calibration, std::uint64_t size, std::uint64_t offset);
    DepthMap(const DepthMap&) = delete;
    DepthMap& operator=(const DepthMap&) = delete;

    // A new depth map (loaded, modified, no entry) with the same calibration and image bytes as
    // held now: a depth map whose bytes were never read gives a copy without an image.
    std::shared_ptr<DepthMap> copy() const;

    // True at once when loaded; otherwise reads exactly entrySize bytes of the entry at
    // entryOffset of the block archive at `blockPath` (without its directory) into imageData,
    // sets loaded and clears modified. An entry of size 0 (a depth map stored without an image)
    // loads as no image, without opening the archive. Fails: false for an empty path, an archive
    // that cannot be opened, an entry stating more than its image can take or the decoding budget
    // allows (readItemEntry, component_archive.h), more than a float image of the calibration's
    // width x height can take encoded (checked before anything inflates; no bound when the
    // calibration has no size) or an entry that is damaged or short; the depth map stays
    // unloaded and `reason`, when given, says why.
    [[nodiscard]] bool load(const std::string& blockPath, std::string* reason = nullptr);

    // The depth image: one float channel, depth per pixel, 0 for no depth. Decoded from
    // imageData in whatever format the bytes hold. Fails: the empty image when there are no
    // bytes, they cannot be decoded or they declare an image past the decoding budget.
    typed_image<float> image() const;
    // Encodes the image into imageData as OpenEXR with PXR24 compression; an image without
    // pixels empties imageData. No flag changes: store the depth map again (setDepthMap) for the
    // change to reach the archive. Fails: imageData unchanged when encoding fails.
    void setImage(const typed_image<float>& image);
    // renderDepthImage of image(); the empty image when there are no bytes.
    typed_image<unsigned char> renderImage(const ChannelLayout& layout) const;

    std::string imageData;          // encoded depth image; empty without one or not in memory
    Calibration calibration;        // the camera model of the depth image
    std::uint64_t entrySize = 0;    // bytes of the entry in the block archive, 0 when never stored
    std::uint64_t entryOffset = 0;  // local-header offset of that entry
    std::atomic<bool> loaded{true};
    std::atomic<bool> modified{true};
};

// A group of depth maps stored in one block archive.
// Threads: see the file comment.
class DepthMapsBlock : public std::enable_shared_from_this<DepthMapsBlock> {
  public:
    // An empty block made in memory: loaded, modified, no path.
    DepthMapsBlock();
    // An unloaded block for the block archive at `path` (UTF-8): nothing is read.
    explicit DepthMapsBlock(const std::string& path);
    DepthMapsBlock(const DepthMapsBlock&) = delete;
    DepthMapsBlock& operator=(const DepthMapsBlock&) = delete;

    // Whether the block holds the key (the camera's key).
    bool contains(EntityKey key) const;
    bool containsCamera(const Camera& camera) const;
    // The keys held, ascending.
    KeySet keys() const;
    // The stored depth map of the key without reading its bytes; null when absent.
    std::shared_ptr<DepthMap> depthMapHandle(EntityKey key) const;
    // The depth map of the key with its bytes read; null when absent. With keep the block's own
    // object is loaded and the bytes stay cached in it; without, a private copy is read and the
    // block's object stays unloaded (passes over many cameras keep no image in memory).
    // Fails: disk_io_error "Can't read project: " + block path, then the camera and the reason,
    // when the bytes cannot be read.
    std::shared_ptr<DepthMap> depthMap(EntityKey key, bool keep = true) const;
    std::shared_ptr<DepthMap> depthMapOfCamera(const Camera& camera) const;
    // Inserts or replaces the depth map of the key (stored itself, not copied); marks the block
    // modified.
    void setDepthMap(EntityKey key, const std::shared_ptr<DepthMap>& depthMap);
    void setDepthMapOfCamera(const Camera& camera, const std::shared_ptr<DepthMap>& depthMap);
    // Erases the keys; marks the block modified when one was held.
    void removeKeys(const KeySet& keys);
    void remove(EntityKey key);
    void removeCamera(const Camera& camera);

    // Bytes of the depth maps: the image bytes when held, the entry size otherwise.
    std::uint64_t dataSize() const;
    // dataSize() when the block is modified, 0 otherwise.
    std::uint64_t modifiedDataSize() const;
    // The block archive path ("" before the first save) and its folder.
    std::string path() const;
    std::string folder() const;
    bool isLoaded() const { return loaded_.load(); }
    bool isModified() const { return modified_.load(); }

    // A new empty block (loaded, modified, no path) holding copies of all depth maps, their
    // bytes read. Progress 100 i / n after the i-th of n keys.
    // Fails: disk_io_error when a depth map's bytes cannot be read.
    std::shared_ptr<DepthMapsBlock> copy(const ProgressCallback& progress) const;

    // True at once when loaded; otherwise reads the index of the block archive at path() (its
    // "doc.xml"), replacing the table. Depth maps are not read. Skips a "depth_map" without a
    // camera_id in 0 .. 2^32 - 1, without a path or whose entry is not in the archive.
    // Fails: false when the archive cannot be opened, has no readable "doc.xml" or another root;
    // the block stays as it was.
    [[nodiscard]] bool load(const ProgressCallback& progress);
    // Writes the block archive at exactly `path` (placed when complete), reading and caching
    // every depth map's bytes first; progress 100 w / n after the w-th written. A block not yet
    // loaded is loaded first. Fails: false when the block cannot be loaded or the archive cannot
    // be written (nothing at `path` changes); disk_io_error when a depth map's bytes cannot be
    // read.
    [[nodiscard]] bool writeTo(const std::string& path, const ProgressCallback& progress) const;
    // Whether save(path) would write: the path differs from the block's, the block is
    // modified, or (loaded) one of its loaded depth maps is modified.
    bool needsSave(const std::string& path) const;
    // Writes the block at `path` when it moved or changed (the path differs, the block is
    // modified, or a loaded depth map is modified), then adopts the path and clears the modified
    // flags of the block and of its loaded depth maps. Nothing is written otherwise.
    // Fails: false (path and flags unchanged); disk_io_error as writeTo.
    [[nodiscard]] bool save(const std::string& path, const ProgressCallback& progress);
    // Writes the block at `path` and returns a new unloaded block for that archive; this block
    // is not changed (besides the bytes it reads and caches). Fails: null; disk_io_error as
    // writeTo.
    std::shared_ptr<DepthMapsBlock> saveCopy(const std::string& path,
                                             const ProgressCallback& progress) const;

  private:
    // The process-wide mutex of every block's table and path.
    static Mutex& tableMutex();
    // Replaces the table (the loader's last step).
    void setTable(std::map<EntityKey, std::shared_ptr<DepthMap>> table);

    std::map<EntityKey, std::shared_ptr<DepthMap>> depthMaps_;  // under the block mutex
    std::string path_;                                          // under the block mutex
    std::atomic<bool> loaded_;
    std::atomic<bool> modified_;
};

// The depth maps component of a frame (the frame's depth maps slot).
// Lookups visit the blocks in list order and take the first block that holds the key; new depth
// maps go into the first block. A block without a path gets one in the component's folder when
// the component archive is written.
// Threads: see the file comment.
class DepthMaps : public DepthMapsSlot, public std::enable_shared_from_this<DepthMaps> {
  public:
    // An empty component made in memory: no blocks, new empty metadata, loaded and modified.
    DepthMaps();
    // An unloaded component for the component archive at `path` (UTF-8); nothing is read.
    explicit DepthMaps(const std::string& path);
    DepthMaps(const DepthMaps&) = delete;
    DepthMaps& operator=(const DepthMaps&) = delete;

    // --- Lifecycle ---
    // True at once when loaded; otherwise reads the block list and metadata of the component
    // archive (the blocks themselves are read by blocks()), the metadata made current by
    // renameEarlierDepthMapsKeys (below; the archive is not rewritten for it). Progress is not
    // used. A block path that is absolute, or (for a component of a frame) that leads out of the
    // frame's projectFolder() once ".." steps and links are resolved, is not followed: the block
    // is left out, as the frame leaves out a component named outside the project.
    // Fails: false when the archive cannot be opened, has no readable "doc.xml" or another
    // root; the component stays unloaded and unchanged.
    [[nodiscard]] bool load(const ProgressCallback& progress) override;
    bool isLoaded() const override { return loaded_.load(); }
    std::string archivePath() const override;
    std::string path() const { return archivePath(); }
    bool isModified() const { return modified_.load(); }
    // Marks the component changed (its metadata edited in place, say): the next writeArchive at
    // its own path writes the component archive again.
    void setModified(bool modified) { modified_.store(modified); }
    // A component not loaded is unchanged: at its own path nothing is read or written; at
    // another path it is loaded first (false when it cannot be). Otherwise:
    // saves every block (a block without a path, or with one outside the folder of `path`
    // whose archive must be rewritten or, for a component of a frame, that lies outside the
    // frame's projectFolder() and could not be read back from there, gets a new archive
    // "data<i>.zip" in that folder, never one taken by another block or file), then writes the
    // component archive at `path` when the path moved or the component is modified, and binds the
    // component to it. Progress is not used. Fails: false (blocks already saved stay saved, and a
    // block that moved leaves the component modified; the component keeps its path); disk_io_error
    // when a block cannot be read.
    [[nodiscard]] bool writeArchive(const std::string& path,
                                    const ProgressCallback& progress) override;
    // A new component (a DepthMaps) bound to a copy written at `path`: every block is written as
    // a block archive in the folder of `path`, under its own file name ("data<j>.zip" for a
    // block without a path; a name already given to an earlier block is replaced by a free
    // "data<j>.zip"), then the component archive. With an empty path, copy(progress). This
    // component is unchanged. Fails: null; disk_io_error when a block cannot be read.
    std::shared_ptr<FrameComponent> save(const std::string& path,
                                         const ProgressCallback& progress) const override;
    // A deep copy (a DepthMaps) held in memory: no path, loaded, modified, no frame.
    // Fails: disk_io_error when a block or a depth map cannot be read.
    std::shared_ptr<FrameComponent> copy(const ProgressCallback& progress) const override;
    // 1 + the blocks' dataSize. Fails: disk_io_error when a block cannot be read.
    std::uint64_t dataSize() const override;
    // The blocks' modifiedDataSize, + 1 when the component is modified. Reads nothing: a block
    // not yet read is unchanged.
    std::uint64_t modifiedDataSize() const override;
    // The first block archive that is missing or no whole archive (another program removed it
    // or cut it short), named, with why; "" when each is whole (one this save staged is read as
    // staged). Reads the archives' directories, never the depth maps.
    std::string damagedData() const override;

    // --- Content ---
    // Every operation below reads the component archive first when the component is not loaded
    // yet (Fails: disk_io_error "Can't read project: " + archive path when it cannot be read),
    // so that nothing works on an empty block list in place of the archive's.
    // The processing parameters recorded with the depth maps (shared, changed in place).
    std::shared_ptr<MetaData> meta() const;
    // A copy of the block list with every block loaded.
    // Fails: disk_io_error "Can't read project: " + block path for a block that cannot be read
    // (it stays unloaded and is tried again next time).
    std::vector<std::shared_ptr<DepthMapsBlock>> blocks() const;
    // The block archive paths in list order ("" for a block never written), without reading
    // the blocks themselves. Fails: disk_io_error as above when the component archive cannot be
    // read.
    std::vector<std::string> blockPaths() const;
    // Appends an unloaded block for the block archive at `path`; marks the component modified.
    void addBlock(const std::string& path);
    // Stores the depth map (itself, shared) in the first block, creating that block when there
    // is none. A depth map of the key in a later block stays there, hidden.
    // Fails: disk_io_error when the first block cannot be read.
    void setDepthMap(EntityKey key, const std::shared_ptr<DepthMap>& depthMap);
    void setDepthMapOfCamera(const Camera& camera, const std::shared_ptr<DepthMap>& depthMap);
    // The depth map of the key from the first block that holds it, bytes read (see
    // DepthMapsBlock::depthMap for keep); null when no block holds it.
    // Fails: disk_io_error when a block or the bytes cannot be read.
    std::shared_ptr<DepthMap> depthMap(EntityKey key, bool keep = true) const;
    std::shared_ptr<DepthMap> depthMapOfCamera(const Camera& camera) const;
    bool contains(EntityKey key) const;
    bool containsCamera(const Camera& camera) const;
    // The keys held by any block, ascending.
    KeySet items() const;
    // Removes the keys from every block.
    void removeKeys(const KeySet& keys) override;
    void remove(EntityKey key);
    void removeCamera(const Camera& camera);
    // The chunk of the owning frame; null when the frame or the chunk is gone.
    std::shared_ptr<Chunk> chunk() const;

  private:
    // The process-wide mutex of every component's block list, path and metadata pointer.
    static Mutex& listMutex();
    // Loads the component when it is not loaded yet.
    // Fails: disk_io_error "Can't read project: " + archive path.
    void requireLoaded() const;
    std::shared_ptr<DepthMaps> copyDepthMaps(const ProgressCallback& progress) const;
    bool readDocument();
    void setPath(const std::string& path);

    std::vector<std::shared_ptr<DepthMapsBlock>> blocks_;  // under the depth-maps mutex
    std::shared_ptr<MetaData> meta_;                       // under the depth-maps mutex
    std::string path_;                                     // under the depth-maps mutex
    std::atomic<bool> loaded_;
    std::atomic<bool> modified_;
};

// Depth maps' metadata as a project holds it, made current: earlier versions of this program
// recorded the filter mode as "depth/filter_mode", which nothing reads; that key, when no
// kDepthFilterModeKey stands beside it, is taken as kDepthFilterModeKey and removed. Anything
// else stays as read.
void renameEarlierDepthMapsKeys(MetaData& meta);

// The entry name of a depth map in a block archive: "d" + key + the extension of the format of
// `imageData` (".tif", ".png", ".exr", ".pfm"; none for any other format or no bytes).
std::string depthMapEntryName(EntityKey key, const std::string& imageData);

// Validity weights of a depth grid (the dense cloud's `DepthImage::validityWeights` is this
// computation over a depth image; the two names are one concept): each pixel's distance to the
// nearest pixel without depth (0), scaled so that 2% of the image width weighs 1, clamped to
// [1e-6, 1]. `weights` holds width x height floats in row order (provided by the caller); rows
// of the depth image are taken as contiguous. Nothing happens for an image without pixels.
// `parallel` spreads the distance transform over the cores (same result).
// Fails: std::bad_alloc when the transform's working memory cannot be allocated.
void depthConfidenceWeights(const typed_image<float>& depth, float* weights, bool parallel);

// A viewable 8-bit image of a depth image: inverse depth scaled between the farthest (0 grey,
// blue) and the nearest (255 grey, red) measured depth; pixels without depth are black. The
// layout's channel count selects grey (1) or colour (3, RGB). When every measured pixel has the
// same depth, they all show as nearest.
// Fails: the empty image for a depth image without pixels or another channel count.
typed_image<unsigned char> renderDepthImage(const typed_image<float>& depth,
                                            const ChannelLayout& layout);

}  // namespace orb
