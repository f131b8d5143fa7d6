// The orthomosaic archive: "doc.xml" with the mosaic's parameters, tiles, image blocks, patches
// and metadata; and the copy of its files into another folder.

#include <sstream>
#include <string>
#include <vector>

#include "document/components/component_archive.h"
#include "document/components/tiled_raster.h"
#include "document/photos/meta_data.h"
#include "formats/raster/tiled_grid_xml.h"
#include "formats/zip/zip_staging.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_confinement.h"
#include "foundation/text_form.h"
#include "foundation/utf8.h"
#include "foundation/xml_document.h"
#include "ortho/orthomosaic.h"

namespace orb {

namespace {

constexpr const char* kOrthomosaicRoot = "orthomosaic";

struct DataTypeWord {
    ImageDataType type;
    const char* word;
};
constexpr DataTypeWord kDataTypeWords[] = {{ImageDataType::U8, "uint8"},
                                           {ImageDataType::U16, "uint16"},
                                           {ImageDataType::U32, "uint32"},
                                           {ImageDataType::F32, "float32"},
                                           {ImageDataType::F64, "float64"}};

// The fields "params" carries, read into a scratch record so that a failed read changes nothing.
struct OrthoParams {
    CoordinateSystem crs;
    GridExtent extent;
    TiledGrid grid;
    int channelCount = 0, blendingMode = 0, holeFillingDepth = 0, dataType = 0;
    int red = -1, green = -1, blue = -1;
    std::string unknownDataType;  // a "dataType" word of none of the five types
};

void readParams(const XMLDocument::Node& params, OrthoParams& p) {
    for (size_t i = 0; i < params.childCount(); ++i) {
        const auto node = params.child(i);
        const std::string& name = node->name;
        if (name == "crs") {
            CoordinateSystem crs;
            if (crs.init(node->text)) {
                p.crs = crs;
            }
        } else if (readGridParam(*node, p.extent, p.grid)) {
            continue;
        } else if (name == "channelCount") {
            p.channelCount = fromString<int>(node->text);
        } else if (name == "blendingMode") {
            p.blendingMode = fromString<int>(node->text);
        } else if (name == "holeFillingDepth") {
            p.holeFillingDepth = fromString<int>(node->text);
        } else if (name == "dataType") {
            bool known = false;
            for (const DataTypeWord& entry : kDataTypeWords) {
                if (node->text == entry.word) {
                    p.dataType = static_cast<int>(entry.type);
                    known = true;
                }
            }
            if (known) {
                p.unknownDataType.clear();  // the last of the name wins
            } else {
                p.unknownDataType = node->text;
            }
        } else if (name == "channels") {
            for (const auto& c : node->children("red")) {
                p.red = fromString<int>(c->text);
            }
            for (const auto& c : node->children("green")) {
                p.green = fromString<int>(c->text);
            }
            for (const auto& c : node->children("blue")) {
                p.blue = fromString<int>(c->text);
            }
        }
    }
}

// Whether the parameters describe a mosaic that can be read: the grid checks the elevation model
// shares, then what only a mosaic has. Numbers that size buffers or drive loops are checked
// before anything takes them. Fails: false with `reason`.
bool checkMosaicParams(const OrthoParams& p, bool hasTiles, std::string& reason) {
    if (!checkGridParams(p.extent, p.grid, hasTiles, reason)) {
        return false;
    }
    if (p.channelCount < 0 || p.channelCount > Orthomosaic::kMaxChannels) {
        reason = "the channel count " + std::to_string(p.channelCount) + " is outside 0.." +
                 std::to_string(Orthomosaic::kMaxChannels);
        return false;
    }
    if (!p.unknownDataType.empty()) {
        reason = "the data type \"" + p.unknownDataType + "\" is none of the five a mosaic stores";
        return false;
    }
    if (p.blendingMode < Orthomosaic::kAverageBlending ||
        p.blendingMode > Orthomosaic::kDisabledBlending) {
        reason = "the blending mode " + std::to_string(p.blendingMode) + " is outside 0.." +
                 std::to_string(Orthomosaic::kDisabledBlending);
        return false;
    }
    return true;
}

// The keys of an "image_keys" text: decimal numbers separated by blanks; pieces that are not a
// 32-bit unsigned number are skipped.
std::set<std::uint32_t> readKeys(const std::string& text) {
    std::set<std::uint32_t> keys;
    std::istringstream in(text);
    std::string piece;
    while (in >> piece) {
        if (piece.find_first_not_of("0123456789") != std::string::npos || piece.size() > 10) {
            continue;
        }
        const unsigned long long value = fromString<unsigned long long>(piece);
        if (value <= 0xFFFFFFFFull) {
            keys.insert(static_cast<std::uint32_t>(value));
        }
    }
    return keys;
}

std::string keysText(const std::set<std::uint32_t>& keys) {
    std::string text;
    for (const std::uint32_t key : keys) {
        text += (text.empty() ? "" : " ") + std::to_string(key);
    }
    return text;
}

}  // namespace

bool Orthomosaic::load(const ProgressCallback& /*progress*/) {
    return lockedLoad(loaded_, this, [this] { return readArchive(); });
}

bool Orthomosaic::readArchive() {
    const std::string archive = archivePath();
    XMLDocument doc(kOrthomosaicRoot);
    const auto params = readRasterParams(archive, kOrthomosaicRoot, doc);
    if (!params) {
        return false;
    }
    OrthoParams p;
    (void)p.crs.init("LOCAL");  // the built-in local system always exists
    p.dataType = dataType;
    readParams(*params, p);

    // Files named by the archive: relative to its folder and inside it, or dropped. An absolute
    // path did not come from this program, and one leading out of the mosaic's folder would
    // have the editor, a copy or a save write, copy or delete files the mosaic does not own. The
    // folder is resolved once for all the entries.
    ConfinedFolder folder(archiveEntryFolder(archive));
    std::vector<std::string> blocks;
    if (const auto images = doc.root->findChild("images")) {
        for (const auto& block : images->children("block")) {
            const std::string path = folder.resolve(block->attribute("path"));
            if (!path.empty()) {
                blocks.push_back(path);
            }
        }
    }
    std::vector<Tile> list;
    for (TileRecord& record : readTileRecords(*doc.root, folder, {"path", "mask"})) {
        list.push_back(
            {record.x, record.y, std::move(record.files[0]), std::move(record.files[1])});
    }
    std::string reason;
    if (!checkMosaicParams(p, !list.empty(), reason)) {
        logErr() << "Can't read orthomosaic " << archive << ": " << reason << std::endl;
        return false;
    }
    std::map<int, std::shared_ptr<Patch>> patches;
    if (const auto patchesNode = doc.root->findChild("patches")) {
        for (const auto& element : patchesNode->children("patch")) {
            const std::string id = element->attribute("shape_id");
            const int shape = fromString<int>(id.empty() ? "-1" : id);
            if (shape == -1) {
                continue;
            }
            auto patch = std::make_shared<Patch>();
            for (const auto& c : element->children("image_keys")) {
                patch->imageKeys = readKeys(c->text);
            }
            for (const auto& c : element->children("excluded")) {
                patch->excluded = parseBool(c->text);
            }
            patches[shape] = patch;
        }
    }
    const std::shared_ptr<MetaData> newMeta = readMetaProperties(*doc.root);

    crs = p.crs;
    left = p.extent.left;
    top = p.extent.top;
    right = p.extent.right;
    bottom = p.extent.bottom;
    widthPixels = p.grid.width;
    heightPixels = p.grid.height;
    tileWidth = p.grid.tileWidth;
    tileHeight = p.grid.tileHeight;
    levelCount = p.grid.levelCount;
    blendingMode = p.blendingMode;
    holeFillingDepth = p.holeFillingDepth;
    dataType = p.dataType;
    channelLayout = ChannelLayout();
    channelLayout.count = p.channelCount;
    channelLayout.R = p.red;
    channelLayout.G = p.green;
    channelLayout.B = p.blue;
    tiles = std::move(list);
    {
        std::lock_guard<std::mutex> lock(mutex());
        imageBlockPaths_ = std::move(blocks);
        for (auto& [id, patch] : patches) {
            patches_[id] = patch;
        }
    }
    if (newMeta) {
        meta_ = newMeta;
    }
    modified_ = false;
    return true;
}

XMLDocument Orthomosaic::buildDocument(const std::string& archive) const {
    XMLDocument doc = newComponentDocument(kOrthomosaicRoot);
    const auto params = doc.root->addChild("params");
    if (crs.isValid()) {
        params->addChild("crs", crs.wkt());
    }
    addGridParams(*params, extent(), grid());
    params->addChild("channelCount", toString(channelLayout.count));
    for (const DataTypeWord& entry : kDataTypeWords) {
        if (dataType == static_cast<int>(entry.type)) {
            params->addChild("dataType", entry.word);
        }
    }
    params->addChild("blendingMode", toString(blendingMode));
    params->addChild("holeFillingDepth", toString(holeFillingDepth));
    if (channelLayout.R >= 0 || channelLayout.G >= 0 || channelLayout.B >= 0) {
        const auto channels = params->addChild("channels");
        if (channelLayout.R >= 0) {
            channels->addChild("red", toString(channelLayout.R));
        }
        if (channelLayout.G >= 0) {
            channels->addChild("green", toString(channelLayout.G));
        }
        if (channelLayout.B >= 0) {
            channels->addChild("blue", toString(channelLayout.B));
        }
    }
    const std::vector<std::string> blocks = imageBlockPaths();
    if (!blocks.empty()) {
        const auto images = doc.root->addChild("images");
        for (const std::string& block : blocks) {
            images->addChild("block")->setAttribute("path", utf8::relativePath(block, archive, 0));
        }
    }
    if (!tiles.empty()) {
        const auto tilesNode = doc.root->addChild("tiles");
        for (const Tile& tile : tiles) {
            addTileRecord(*tilesNode, tile.x, tile.y, {{"path", tile.path}, {"mask", tile.mask}},
                          archive);
        }
    }
    const std::set<int> ids = patchIds();
    if (!ids.empty()) {
        const auto patchesNode = doc.root->addChild("patches");
        for (const int id : ids) {
            const std::shared_ptr<Patch> p = patch(id);
            if (!p) {
                continue;  // removed in between
            }
            const auto element = patchesNode->addChild("patch");
            element->setAttribute("shape_id", toString(id));
            if (!p->imageKeys.empty()) {
                element->addChild("image_keys", keysText(p->imageKeys));
                element->addChild("excluded", p->excluded ? "true" : "false");
            }
        }
    }
    addMetaProperties(*doc.root, *meta_);
    return doc;
}

bool Orthomosaic::writeArchive(const std::string& path, const ProgressCallback& /*progress*/) {
    if (path.empty()) {
        return false;
    }
    const std::string oldPath = archivePath();
    if (path == oldPath && !modified_) {
        return true;
    }
    // A mosaic never loaded holds none of its description: writing it would store an empty one.
    if (!load(ProgressCallback())) {
        return false;
    }
    const XMLDocument doc = buildDocument(path);
    (void)makeDirectory(directoryName(path));  // may exist; a failure fails the write
    if (!writeRasterDocument(path, doc)) {
        return false;
    }
    bindPath(path);
    modified_ = false;
    // Removed image blocks go once no archive names them: inside a project save, after its
    // commit (until then the old archive on disk names them). Only files of the mosaic's own
    // folder (old or new) are ever deleted.
    std::vector<std::string> removed;
    {
        std::lock_guard<std::mutex> lock(mutex());
        removed.swap(removedImageBlockPaths_);
    }
    // A save given up leaves the mosaic bound where it was, still to be written, and the blocks
    // it no longer names still to be removed (their removal goes with the save).
    recordSaveUndo(path, [weak = weak_from_this(), before = oldPath, removed] {
        if (const auto mosaic = weak.lock()) {
            mosaic->bindPath(before);
            mosaic->modified_ = true;
            std::lock_guard<std::mutex> lock(mosaic->mutex());
            auto& blocks = mosaic->removedImageBlockPaths_;
            blocks.insert(blocks.end(), removed.begin(), removed.end());
        }
    });
    for (const std::string& block : removed) {
        const bool own = (!oldPath.empty() && isInsideFolder(block, directoryName(oldPath))) ||
                         isInsideFolder(block, directoryName(path));
        if (own) {
            removeFileAfterCommit(block);
        }
    }
    return true;
}

void Orthomosaic::copyFieldsTo(Orthomosaic& target) const {
    target.crs = crs;
    target.left = left;
    target.top = top;
    target.right = right;
    target.bottom = bottom;
    target.widthPixels = widthPixels;
    target.heightPixels = heightPixels;
    target.tileWidth = tileWidth;
    target.tileHeight = tileHeight;
    target.tiffTileWidth = tiffTileWidth;
    target.tiffTileHeight = tiffTileHeight;
    target.jpegQuality = jpegQuality;
    target.levelCount = levelCount;
    target.blendingMode = blendingMode;
    target.holeFillingDepth = holeFillingDepth;
    target.channelLayout = channelLayout;
    target.dataType = dataType;
    *target.meta_ = *meta_;
    std::lock_guard<std::mutex> lock(mutex());
    for (const auto& [id, patch] : patches_) {
        target.patches_[id] = patch ? std::make_shared<Patch>(*patch) : nullptr;
    }
}

std::shared_ptr<FrameComponent> Orthomosaic::copy(const ProgressCallback& /*progress*/) const {
    if (!const_cast<Orthomosaic*>(this)->load(ProgressCallback())) {  // the lazy load is a cache
        throw disk_io_error("Can't read project: " + archivePath());
    }
    auto result = std::make_shared<Orthomosaic>();
    copyFieldsTo(*result);
    result->tiles = tiles;
    for (const std::string& block : imageBlockPaths()) {
        result->addImageBlockPath(block);
    }
    return result;
}

std::shared_ptr<Orthomosaic> Orthomosaic::copyTo(const std::string& path,
                                                 const ProgressCallback& progress) const {
    return copyFilesTo(path, false, progress);
}

std::shared_ptr<Orthomosaic> Orthomosaic::linkTo(const std::string& path,
                                                 const ProgressCallback& progress) const {
    return copyFilesTo(path, true, progress);
}

std::shared_ptr<Orthomosaic> Orthomosaic::copyFilesTo(const std::string& path, bool link,
                                                      const ProgressCallback& progress) const {
    if (!const_cast<Orthomosaic*>(this)->load(ProgressCallback())) {
        return nullptr;
    }
    const std::vector<std::string> blocks = imageBlockPaths();
    // Every file in copy order: per tile its image and partition, then the blocks.
    std::vector<std::string> sources;
    for (const Tile& tile : tiles) {
        sources.push_back(tile.path);
        sources.push_back(tile.mask);
    }
    sources.insert(sources.end(), blocks.begin(), blocks.end());
    std::vector<std::string> targets;
    if (!copyComponentFiles(sources, directoryName(path), link, progress, targets)) {
        return nullptr;
    }
    auto result = std::make_shared<Orthomosaic>();
    copyFieldsTo(*result);
    for (size_t t = 0; t < tiles.size(); ++t) {
        result->tiles.push_back({tiles[t].x, tiles[t].y, targets[2 * t], targets[2 * t + 1]});
    }
    for (size_t b = 0; b < blocks.size(); ++b) {
        result->addImageBlockPath(targets[2 * tiles.size() + b]);
    }
    result->bindPath(path);
    return result;
}

std::shared_ptr<FrameComponent> Orthomosaic::save(const std::string& path,
                                                  const ProgressCallback& progress) const {
    const std::shared_ptr<Orthomosaic> result = copyTo(path, progress);
    if (!result || !result->writeArchive(path, ProgressCallback())) {
        return nullptr;
    }
    return result;
}

}  // namespace orb
