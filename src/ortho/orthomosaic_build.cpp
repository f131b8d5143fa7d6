// The local orthomosaic build end to end: from an initialised builder's grid and renderer to a
// saved archive whose tiles, partition files and image block lie in one folder.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/file_change_gate.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/orthoimage_renderer_mesh.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_builder.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/orthomosaic_layout.h"

namespace orb {

namespace {

// Refuses a grid of more tiles than selectTiles walks before any photo is rectified, so that
// settings asking for an absurd mosaic fail at once instead of after the long part.
void requireTileGrid(std::uint64_t width, std::uint64_t height, std::int64_t tileWidth,
                     std::int64_t tileHeight) {
    // Checked before the casts: a negative size would turn into a huge unsigned one, and zero
    // would be divided by below.
    if (tileWidth <= 0 || tileHeight <= 0) {
        throw std::runtime_error("Invalid tile size");
    }
    const auto tw = static_cast<std::uint64_t>(tileWidth);
    const auto th = static_cast<std::uint64_t>(tileHeight);
    // Rounds up without adding tw - 1 to the width, a sum that could overflow. A width of 560 with
    // tiles of 512 gives 1 + 1 = 2 columns.
    const std::uint64_t columns = width / tw + (width % tw != 0 ? 1 : 0);
    const std::uint64_t rows = height / th + (height % th != 0 ? 1 : 0);
    // Dividing the limit avoids the product rows * columns, which could wrap around and pass. The
    // test on columns guards that division when the grid is empty.
    if (columns != 0 && rows > kMaxTileGridCells / columns) {
        throw std::runtime_error("Too many tiles: " + std::to_string(columns) + "x" +
                                 std::to_string(rows));
    }
}

// The folder part of a path: before its last '/', empty without one.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A stream starts with the global locale, which may write a decimal comma or group digits. The
// classic locale keeps the stored text the same everywhere, such as 12.5, so that it can be parsed
// back.
std::string secondsText(double seconds) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(15);
    out << seconds;
    return out.str();
}

}  // namespace

// Keys are cleared before the frame is checked, so the caller holds an empty set even when this
// throws. A mesh renderer's answer replaces the DEM renderer's rather than adding to it. With
// neither renderer the set stays empty, which build() reports as an empty camera list.
void OrthomosaicBuilder::computeFootprints(const std::shared_ptr<Frame>& frame,
                                           std::set<int>& keys) const {
    keys.clear();
    if (!frame) {
        throw null_frame();
    }
    if (demRenderer) {
        keys = demRenderer->camerasForRegion(frame, topLeft, bottomRight);
    }
    if (meshRenderer) {
        keys.clear();
        for (const EntityKey key : meshRenderer->camerasForRegion(frame, topLeft, bottomRight)) {
            keys.insert(static_cast<int>(key));
        }
    }
}

// Having no renderer is an error here, unlike in computeFootprints. The mesh renderer takes its
// own key type, so the keys are copied into a KeySet for it.
void OrthomosaicBuilder::calculateColorCorrection(const std::shared_ptr<Frame>& frame,
                                                  const std::set<int>& keys,
                                                  const ProgressCallback& progress) {
    progress.setStatus("Calculating color correction...");
    if (demRenderer) {
        demRenderer->calculateColorCorrection(frame, keys, progress);
    } else if (meshRenderer) {
        KeySet meshKeys;
        for (const int key : keys) {
            meshKeys.insert(static_cast<EntityKey>(key));
        }
        meshRenderer->calculateColorCorrection(frame, meshKeys, progress);
    } else {
        throw std::runtime_error("Null renderer");
    }
}

// Copies the grid held by the builder, so initialize() must have run. The result has no image
// blocks or tiles yet; build() adds them.
std::shared_ptr<Orthomosaic> OrthomosaicBuilder::createOrthomosaic() const {
    auto mosaic = std::make_shared<Orthomosaic>();
    mosaic->setCoordinateSystem(outputCrs);
    mosaic->setSize(width, height);
    mosaic->setBlendingMode(settings.blendingMode);
    mosaic->setHoleFillingDepth(settings.holeFillingDepth);
    mosaic->setTileSize(static_cast<std::uint64_t>(tileWidth),
                        static_cast<std::uint64_t>(tileHeight));
    mosaic->setLevelCount(settings.levelCount);
    mosaic->setDataType(dataType);
    mosaic->setChannelLayout(channelLayout);
    mosaic->setExtent(topLeft, bottomRight);
    // The rasters in the image blocks carry these; the mosaic's tiles follow them.
    mosaic->tiffTileWidth = settings.tiffTileWidth;
    mosaic->tiffTileHeight = settings.tiffTileHeight;
    mosaic->jpegQuality = settings.jpegQuality;
    // Metadata values are text: the surface and blending mode are stored as their numbers, the
    // correction flag as a word.
    if (const std::shared_ptr<MetaData> meta = mosaic->meta()) {
        meta->setValue("orthomosaic/ortho_surface", std::to_string(settings.orthoSurface));
        meta->setValue("orthomosaic/blending_mode", std::to_string(settings.blendingMode));
        meta->setValue("orthomosaic/color_correction", settings.colorCorrection ? "true" : "false");
    }
    return mosaic;
}

// Opens every block the mosaic lists, then replaces the contents of tiles with the tiles selected
// from them. The blocks must be complete on disk, and one that fails to load ends the build with
// its path in the message.
std::shared_ptr<OrthoimageStore> OrthomosaicBuilder::openImageBlocks(
    const Orthomosaic& mosaic, std::vector<std::pair<std::uint64_t, std::uint64_t>>& tiles) const {
    auto store = std::make_shared<OrthoimageStore>();
    for (const std::string& path : mosaic.imageBlockPaths()) {
        auto block = std::make_shared<OrthoimageBlock>();
        if (!block->load(path)) {
            throw std::runtime_error("Can't open image block: " + path);
        }
        store->addBlock(block);
    }
    tiles = selectTiles(mosaic, *store);
    return store;
}

// The order matters. Settings, tile count and cameras are checked before the folder is made, so a
// refused build leaves nothing behind. Photos are then rectified into one image block, tiles are
// chosen from that block, and the editor fills them. The archive comes last, so a build that fails
// or is cancelled in an earlier stage saves none.
void OrthomosaicBuilder::build(const std::shared_ptr<Frame>& frame, const std::string& archivePath,
                               const ProgressCallback& progress) {
    // A steady clock is used because changes to the system time do not affect it.
    const auto start = std::chrono::steady_clock::now();
    const std::string folder = folderOf(archivePath);
    initialize(frame, folder, progress);
    requireTileGrid(width, height, tileWidth, tileHeight);

    std::set<int> keys;
    computeFootprints(frame, keys);
    logOut() << "selected " << keys.size() << " cameras" << std::endl;
    if (keys.empty()) {
        throw std::runtime_error("Empty camera list");
    }

    // An archive path without a slash has no folder part, so there is nothing to make.
    if (!folder.empty()) {
        std::error_code error;
        // Asked first, as every folder made is (a node that lost its work item makes none).
        if (!std::filesystem::is_directory(folder, error) &&
            !fileChangeAllowed(FileChange::MakeFolder, folder)) {
            throw std::runtime_error("Can't create folder: " + folder + " (" +
                                     std::strerror(errno) + ")");
        }
        std::filesystem::create_directories(folder, error);
        // Looks at the result as well as the error code, so the build goes on only with a real
        // directory.
        if (error || !std::filesystem::is_directory(folder, error)) {
            throw std::runtime_error("Can't create folder: " + folder);
        }
    }

    // Start of the rectification's share of the progress. Without colour correction it takes
    // 2..50; with it, correction takes 2..22 and rectification 22..50, so the reported percentage
    // has no gap.
    double rectifyFrom = 2;
    if (settings.colorCorrection) {
        const ProgressAdaptor correction(progress, 2, 22);
        calculateColorCorrection(frame, keys, correction);
        rectifyFrom = 22;
    }
    const std::string blockPath = imageBlockPath(folder, 0);
    {
        const ProgressAdaptor rectification(progress, rectifyFrom, 50);
        rectifyImages(frame, keys, blockPath, rectification);
    }

    std::shared_ptr<Orthomosaic> mosaic = createOrthomosaic();
    mosaic->addImageBlockPath(blockPath);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> tiles;
    // Possible only now: rectifyImages has written the block, and the mosaic has been given its
    // path.
    std::shared_ptr<OrthoimageStore> store = openImageBlocks(*mosaic, tiles);
    // Only selected tiles are registered, each with two files: the tile itself and its partition,
    // such as tile-1-0.tif and tile-1-0-p.tif.
    for (const auto& [column, row] : tiles) {
        mosaic->addTile(
            {column, row, tilePath(folder, column, row), partitionTilePath(folder, column, row)});
    }
    {
        // The inner scope ends the editor's life before the metadata is completed and the archive
        // is written.
        OrthomosaicEditor editor(mosaic, store);
        const ProgressAdaptor mosaicking(progress, 50, 100);
        editor.build(mosaicking);
    }

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // The duration has to be set before writeArchive to be saved with the mosaic, so it leaves out
    // the time spent writing the archive.
    if (const std::shared_ptr<MetaData> meta = mosaic->meta()) {
        meta->setValue("orthomosaic/duration", secondsText(std::max(0.0, elapsed.count())));
    }
    // Gets a default callback instead of the caller's, whose progress has already been given its
    // full range up to 100.
    if (!mosaic->writeArchive(archivePath, ProgressCallback())) {
        throw std::runtime_error("Can't save orthomosaic: " + archivePath);
    }
}

}  // namespace orb
