#pragma once

// The tiled model component of a frame: the paths of its tile files ("tiled_model.tls", laid out
// as tiled_model_index.h says), the transform from tile coordinates to the chunk's internal
// coordinates and the build parameters. It lives in the archive "tiled_model.zip" (one stored
// "doc.xml", root "tiled_model"); the tile files lie beside the archive and are named relative
// to it.
//
// Owns: its tile list, transform and metadata; not the tile files' lifetime (the frame deletes a
// replaced component's folder).
// Threads: no lock of its own beyond the lazy load (several threads may call load at once); the
// frame installs and loads it under its locks, the builder fills one no other thread sees.
// Fails: load, save and copyTo report by their result and never throw for a missing or damaged
// archive; loadError() says why the last load failed.

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "document/model/frame_component.h"
#include "foundation/matrix.h"

namespace orb {

class Chunk;
class MetaData;

// The build parameters the builder records.
inline constexpr const char* kTiledMetaSourceData = "tiled_model/source_data";
inline constexpr const char* kTiledMetaTileSize = "tiled_model/tile_size";
inline constexpr const char* kTiledMetaLevelCount = "tiled_model/nlevels";
inline constexpr const char* kTiledMetaNodeCount = "tiled_model/nnodes";
inline constexpr const char* kTiledMetaResolution = "tiled_model/resolution";
inline constexpr const char* kTiledMetaDuration = "tiled_model/duration";

class TiledModel : public TiledModelSlot, public std::enable_shared_from_this<TiledModel> {
  public:
    // Loaded and modified, no path, no tiles, identity transform, empty metadata.
    TiledModel();
    // Bound to the archive at `path`, neither loaded nor modified; reads nothing.
    explicit TiledModel(const std::string& path);
    ~TiledModel() override;

    // Reads the archive unless loaded. Tile paths are made absolute against the archive's
    // folder. Fails: false, with loadError() set and the component still unloaded, when the
    // archive cannot be read, "doc.xml" is missing, empty or does not parse, the root is not
    // "tiled_model", the transform has fewer than 16 numbers, or a tile path is absolute or
    // leads out of the archive's folder (a path from a project file never names a file
    // elsewhere).
    [[nodiscard]] bool load();
    // Writes the archive at `destPath` through "<destPath>.tmp" renamed into place; does
    // nothing when `destPath` is the component's own path and it is not modified. Tiles are
    // named relative to the archive's folder. Fails: false; the path and flags are unchanged and
    // any archive at `destPath` is as it was.
    [[nodiscard]] bool save(const std::string& destPath);
    // A new component (loaded, modified) with this transform, a copy of the metadata and every
    // tile file copied into the folder of `destPath` (which the caller creates) under its own
    // name, with progress by bytes; its path is `destPath`, and the caller saves it there.
    // Fails: null when a copy fails (files already copied stay) or two tiles share a file name.
    [[nodiscard]] std::shared_ptr<TiledModel> copyTo(const std::string& destPath,
                                                     const ProgressCallback& progress) const;

    void addTile(const std::string& path) { tiles.push_back(path); }
    void setTransform(const Matrix4x4& matrix) { transform = matrix; }
    // Weight of saving for progress: 1 plus the bytes of every tile file that exists.
    std::uint64_t saveWorkload() const;
    // Always false: the code that creates a tiled model writes its archive.
    bool isModified() const { return false; }
    // The owning frame's chunk; empty when the frame or its chunk is gone.
    std::shared_ptr<Chunk> chunk() const;
    // Why the last load failed; empty after a successful one.
    std::string loadError() const { return loadError_; }

    // --- The frame's component protocol ---
    [[nodiscard]] bool load(const ProgressCallback& progress) override;
    bool isLoaded() const override { return loaded_; }
    std::string archivePath() const override { return path_; }
    std::uint64_t modifiedDataSize() const override { return 0; }
    std::uint64_t dataSize() const override { return saveWorkload(); }
    // save(path) after a load.
    [[nodiscard]] bool writeArchive(const std::string& path,
                                    const ProgressCallback& progress) override;
    // A copy in memory naming the same tile files (no path). Fails: disk_io_error
    // "Can't read project: " and the path when the archive cannot be read.
    std::shared_ptr<FrameComponent> copy(const ProgressCallback& progress) const override;
    // copyTo(path), then save(path) of the copy; null on failure.
    std::shared_ptr<FrameComponent> save(const std::string& path,
                                         const ProgressCallback& progress) const override;
    // The first of its files that is missing or cut short, named, with why (see FrameComponent).
    std::string damagedData() const override;

    std::vector<std::string> tiles;               // absolute paths of the tile files, in order
    Matrix4x4 transform = Matrix4x4::identity();  // tile to chunk internal coordinates
    std::shared_ptr<MetaData> meta;               // never null

  private:
    bool readDocument();

    std::string path_;
    std::atomic<bool> loaded_{false};
    bool modified_ = false;
    std::string loadError_;
};

// Installs the tiled model's maker in the process-wide component factory (after
// registerDocumentComponents()).
void registerTiledModelComponent();

}  // namespace orb
