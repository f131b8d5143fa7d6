// The tiled model component and its archive "tiled_model.zip".

#include "tiled/tiled_model.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <locale>
#include <set>
#include <sstream>

#include "document/components/component_archive.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_staging.h"
#include "formats/zip/zip_writer.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/input_files.h"
#include "foundation/path_confinement.h"
#include "foundation/utf8.h"
#include "foundation/xml_document.h"
#include "tiled/tiled_model_cache.h"

namespace orb {

namespace {

constexpr const char* kTiledRootName = "tiled_model";
// The archive holds one small document: stored, not deflated.
constexpr int kTiledArchiveLevel = 0;

std::string transformText(const Matrix4x4& m) {
    std::string out;
    char buffer[32];
    for (int i = 0; i < 16; ++i) {
        // The C locale's %e, 16 digits after the point: reads back bit for bit.
        std::snprintf(buffer, sizeof(buffer), "%.16e", m.m[i]);
        out += (i == 0 ? "" : " ");
        out += buffer;
    }
    return out;
}

bool parseTransform(const std::string& text, Matrix4x4& m) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    for (int i = 0; i < 16; ++i) {
        if (!(in >> m.m[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

TiledModel::TiledModel() : meta(std::make_shared<MetaData>()), loaded_(true), modified_(true) {}

TiledModel::TiledModel(const std::string& path)
    : meta(std::make_shared<MetaData>()), path_(path), loaded_(false), modified_(false) {}

TiledModel::~TiledModel() = default;

bool TiledModel::load() {
    return lockedLoad(loaded_, this, [this] { return readDocument(); });
}

bool TiledModel::load(const ProgressCallback& /*progress*/) {
    return load();
}

bool TiledModel::readDocument() {
    ZipReader zip;
    XMLDocument doc(kTiledRootName);
    if (!readComponentDocument(path_, kTiledRootName, zip, doc)) {
        loadError_ = "the archive or its \"doc.xml\" cannot be read: " + path_;
        return false;
    }
    const std::string folder = directoryName(path_);
    ConfinedFolder confined(folder.empty() ? "." : folder);  // resolved once for every tile
    std::vector<std::string> paths;
    if (const auto tilesNode = doc.root->findChild("tiles")) {
        for (const auto& element : tilesNode->children("tile")) {
            const std::string relative = element->attribute("path");
            // Tile files are written beside the archive: a path that leads elsewhere (absolute,
            // "../" steps, links) did not come from a save, and the tile readers and the frame's
            // copy would open a file outside the component's folder.
            const std::string absolute = confined.resolve(relative);
            if (absolute.empty()) {
                loadError_ =
                    "the tile path \"" + relative + "\" leads out of the folder of " + path_;
                return false;
            }
            paths.push_back(absolute);
        }
    }
    Matrix4x4 matrix = Matrix4x4::identity();
    if (const auto node = doc.root->findChild("transform")) {
        if (!parseTransform(node->text, matrix)) {
            loadError_ = "the transform of " + path_ + " does not hold 16 numbers";
            return false;
        }
    }
    tiles = std::move(paths);
    transform = matrix;
    if (const auto node = doc.root->findChild("meta")) {
        auto values = std::make_shared<MetaData>();
        for (const auto& property : node->children("property")) {
            const std::string name = property->attribute("name");
            if (!name.empty()) {
                values->setValue(name, property->attribute("value"));
            }
        }
        meta = values;
    }
    loadError_.clear();
    modified_ = false;
    return true;
}

bool TiledModel::save(const std::string& destPath) {
    if (destPath.empty()) {
        return false;
    }
    if (destPath == path_ && !modified_) {
        return true;
    }
    XMLDocument doc = newComponentDocument(kTiledRootName);
    if (!tiles.empty()) {
        const auto node = doc.root->addChild("tiles");
        for (const auto& tile : tiles) {
            node->addChild("tile")->setAttribute("path", utf8::relativePath(tile, destPath, 0));
        }
    }
    doc.root->addChild("transform", transformText(transform));
    if (meta && meta->size() != 0) {
        const auto node = doc.root->addChild("meta");
        for (const auto& [key, value] : *meta) {
            const auto property = node->addChild("property");
            property->setAttribute("name", key);
            property->setAttribute("value", value);
        }
    }
    ZipWriter writer;
    // Level 0: "doc.xml", begun as compressed, is stored.
    if (!writeComponentArchive(destPath, kTiledArchiveLevel, writer,
                               [&](ZipWriter& zip) { return writeComponentDocument(zip, doc); })) {
        return false;
    }
    // A save given up leaves the model bound where it was, still to be written.
    recordSaveUndo(destPath, [weak = weak_from_this(), before = path_] {
        if (const auto model = weak.lock()) {
            model->path_ = before;
            model->modified_ = true;
        }
    });
    path_ = destPath;
    modified_ = false;
    return true;
}

std::shared_ptr<TiledModel> TiledModel::copyTo(const std::string& destPath,
                                               const ProgressCallback& progress) const {
    auto result = std::make_shared<TiledModel>();
    result->transform = transform;
    *result->meta = *meta;
    const std::string folder = directoryName(destPath);
    // Tile files are gathered by name in one folder: two of one name would overwrite each other.
    std::set<std::string> names;
    std::vector<std::uint64_t> sizes;
    std::uint64_t total = 0;
    for (const auto& tile : tiles) {
        if (!names.insert(fileName(tile)).second) {
            return nullptr;
        }
        FileInfo info;
        const std::uint64_t size =
            fileTimes(tile, info) && info.size > 0 ? static_cast<std::uint64_t>(info.size) : 0;
        sizes.push_back(size);
        total += size;
    }
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        // With every file empty or missing, progress goes by file count instead.
        const double from = total == 0 ? 100.0 * double(i) / double(tiles.size())
                                       : 100.0 * double(done) / double(total);
        done += sizes[i];
        const double to = total == 0 ? 100.0 * double(i + 1) / double(tiles.size())
                                     : 100.0 * double(done) / double(total);
        const std::string target = folder + "/" + fileName(tiles[i]);
        ProgressAdaptor sub(progress, from, to);
        if (!copyFile(tiles[i], target, sub, OutputUse::ProjectData)) {
            return nullptr;
        }
        result->tiles.push_back(target);
        progress.setProgress(to);
    }
    result->path_ = destPath;
    return result;
}

std::uint64_t TiledModel::saveWorkload() const {
    std::uint64_t total = 1;
    for (const auto& tile : tiles) {
        FileInfo info;
        if (fileTimes(tile, info) && info.size > 0) {
            total += static_cast<std::uint64_t>(info.size);
        }
    }
    return total;
}

std::shared_ptr<Chunk> TiledModel::chunk() const {
    const auto owner = frame();
    return owner ? owner->chunk() : nullptr;
}

bool TiledModel::writeArchive(const std::string& path, const ProgressCallback& /*progress*/) {
    // A component never loaded holds none of its tiles: writing it would store it empty.
    if (path != path_ && !load()) {
        return false;
    }
    return save(path);
}

std::shared_ptr<FrameComponent> TiledModel::copy(const ProgressCallback& /*progress*/) const {
    if (!const_cast<TiledModel*>(this)->load()) {  // the lazy load is a cache fill
        throw disk_io_error("Can't read project: " + path_);
    }
    auto result = std::make_shared<TiledModel>();
    result->tiles = tiles;
    result->transform = transform;
    *result->meta = *meta;
    return result;
}

std::shared_ptr<FrameComponent> TiledModel::save(const std::string& path,
                                                 const ProgressCallback& progress) const {
    if (!const_cast<TiledModel*>(this)->load()) {
        return nullptr;
    }
    // The tile files go into the archive's folder before the archive does.
    const std::string folder = directoryName(path);
    std::error_code ec;
    if (!folder.empty() && !makeDirectory(folder) && !std::filesystem::is_directory(folder, ec)) {
        return nullptr;
    }
    auto result = copyTo(path, progress);
    if (!result || !result->save(path)) {
        return nullptr;
    }
    return result;
}

std::string TiledModel::damagedData() const {
    // A tile file is read node by node as the view asks: what the save relies on is its header
    // and the index its trailer names, which a cut or a change of the file does not leave whole.
    for (const std::string& tile : tiles) {
        std::error_code error;
        const auto status = std::filesystem::status(utf8::encodeName(tile), error);
        if (error || !std::filesystem::is_regular_file(status)) {
            return tile + ": " + lostKeptFileReason(ENOENT);
        }
        TiledModelData data(tile);
        if (std::string why; !data.loadIndex(&why)) {
            return tile + ": it is no whole tiled model file any more (" + why +
                   "): another program cut or changed it";
        }
    }
    return std::string();
}

}  // namespace orb
