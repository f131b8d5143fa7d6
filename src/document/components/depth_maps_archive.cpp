// Reading and writing the depth maps component archive and its block archives.
#include <charconv>
#include <limits>
#include <set>

#include "document/components/component_archive.h"
#include "document/components/depth_maps.h"
#include "document/components/image_codecs.h"
#include "document/components/internal/depth_maps_root.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_staging.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_confinement.h"
#include "foundation/utf8.h"
#include "foundation/xml_document.h"
#include "project/archive/project_xml_elements.h"

namespace orb {

namespace {

using internal::kDepthMapsRootName;
// Level of the deflated "doc.xml"; depth images are stored as they are (already compressed).
const int kCompressionLevel = 6;

// The key of a "camera_id" text: text that is not a number reads as 0; a value outside the
// 32-bit key range (the -1 of "no key" included) gives no key.
bool parseCameraKey(const std::string& text, EntityKey& key) {
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' ||
                                   text[start] == '\n' || text[start] == '\r')) {
        ++start;
    }
    long long value = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') {
        ++first;
    }
    const auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
        return false;
    }
    if (result.ec != std::errc()) {
        value = 0;
    }
    if (value < 0 || value > static_cast<long long>(std::numeric_limits<EntityKey>::max())) {
        return false;
    }
    key = static_cast<EntityKey>(value);
    return true;
}

std::string joinFolder(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

std::string blockFileName(std::size_t index) {
    return "data" + std::to_string(index) + ".zip";
}

bool fileExists(const std::string& path) {
    FileInfo info;
    return fileTimes(path, info);
}

// A block archive path in `folder` named "data<i>.zip" for the first i from `index` up that is
// neither in `taken` nor an existing file; it is added to `taken`.
std::string freeBlockPath(const std::string& folder, std::size_t index,
                          std::set<std::string>& taken) {
    for (std::size_t i = index;; ++i) {
        const std::string candidate = joinFolder(folder, blockFileName(i));
        if (taken.count(candidate) == 0 && !fileExists(candidate)) {
            taken.insert(candidate);
            return candidate;
        }
    }
}

bool sameFolder(const std::string& a, const std::string& b) {
    return utf8::resolvedPath(a.empty() ? "." : a) == utf8::resolvedPath(b.empty() ? "." : b);
}

// The folder that confines the block archives of a frame's component: the frame's project
// folder, as for the frame's own components. "" for a component of no frame (no project).
std::string blockRoot(const DepthMaps& maps) {
    const std::shared_ptr<Frame> frame = maps.frame();
    return frame ? frame->projectFolder() : std::string();
}

// A "property" with an empty value is kept; one without a name is skipped.
void readDepthMapsMeta(const XMLDocument::Node& node, MetaData& meta) {
    for (const auto& property : node.children("property")) {
        const std::string name = property->attribute("name");
        if (!name.empty()) {
            meta.setValue(name, property->attribute("value"));
        }
    }
}

}  // namespace

void renameEarlierDepthMapsKeys(MetaData& meta) {
    static const char* const kEarlierFilterModeKey = "depth/filter_mode";
    if (meta.contains(kEarlierFilterModeKey) && !meta.contains(kDepthFilterModeKey)) {
        meta.setValue(kDepthFilterModeKey, meta.value(kEarlierFilterModeKey));
        meta.remove(kEarlierFilterModeKey);
    }
}

std::string depthMapEntryName(EntityKey key, const std::string& imageData) {
    std::string name = "d" + std::to_string(key);
    switch (detectImageFormatOfData(imageData)) {
        case ImageFormat::TIFF:
            return name + ".tif";
        case ImageFormat::PNG:
            return name + ".png";
        case ImageFormat::EXR:
            return name + ".exr";
        case ImageFormat::PNM:
            return name + ".pfm";
        default:
            return name;
    }
}

// --- DepthMap ---

bool DepthMap::load(const std::string& blockPath, std::string* reason) {
    return lockedLoad(loaded, this, [&]() {
        if (entrySize == 0) {
            // The entry was found in the archive and is empty: a depth map stored without an
            // image reads back as one without an image, not as a read error.
            if (blockPath.empty()) {
                if (reason) {
                    *reason = "no archive";
                }
                return false;
            }
            imageData.clear();
            modified.store(false);
            return true;
        }
        // A depth map holds one float per pixel of its calibration's image: an entry stating
        // more than such an image can take encoded is refused before anything inflates.
        ImageEntryBound bound;
        if (calibration.width != 0 && calibration.height != 0) {
            bound.mostBytes =
                encodedImageBytes(calibration.width, calibration.height, sizeof(float));
            bound.what = "a depth image of " + std::to_string(calibration.width) + " x " +
                         std::to_string(calibration.height) + " pixels";
        }
        std::string data;
        if (!readItemEntry(blockPath, ArchiveEntryRef::inArchive(entrySize, entryOffset), data,
                           reason, bound)) {
            return false;
        }
        imageData.swap(data);
        modified.store(false);
        return true;
    });
}

// --- DepthMapsBlock ---

bool DepthMapsBlock::load(const ProgressCallback& /*progress*/) {
    return lockedLoad(loaded_, this, [this]() {
        const std::string archive = path();
        ZipReader zip;
        XMLDocument doc(kDepthMapsRootName);
        if (!readComponentDocument(archive, kDepthMapsRootName, zip, doc)) {
            return false;
        }
        std::map<EntityKey, std::shared_ptr<DepthMap>> table;
        // The camera whose depth map each entry (by its local header) holds: one image under
        // many cameras would be read and held once per camera, and written once per camera by
        // every save. No block this program writes has that.
        std::map<std::uint64_t, EntityKey> cameraOfEntry;
        for (const auto& element : doc.root->children("depth_map")) {
            EntityKey key = 0;
            if (!element->hasAttribute("camera_id") ||
                !parseCameraKey(element->attribute("camera_id"), key)) {
                continue;
            }
            ArchiveEntryRef ref;
            if (!locateItemEntry(zip, element->attribute("path"), ref)) {
                continue;
            }
            const auto named = cameraOfEntry.emplace(ref.entryOffset, key);
            if (!named.second && named.first->second != key) {
                logErr() << "Can't read depth maps " << archive << ": the entry \""
                         << element->attribute("path") << "\" is named by camera "
                         << named.first->second << " and camera " << key << std::endl;
                return false;
            }
            Calibration calibration;
            if (const auto node = element->findChild("calibration")) {
                ProjectXmlElements::readCalibration(*node, calibration);
            }
            table[key] = std::make_shared<DepthMap>(calibration, ref.entrySize, ref.entryOffset);
        }
        setTable(std::move(table));
        modified_.store(false);
        return true;
    });
}

bool DepthMapsBlock::writeTo(const std::string& path, const ProgressCallback& progress) const {
    struct Written {
        EntityKey key;
        std::string name;
        Calibration calibration;
    };
    // An index not yet read would write an empty block over the depth maps it lists. Blocks are
    // only ever made through make_shared (never const objects), so reading it here is sound.
    if (!isLoaded() && !const_cast<DepthMapsBlock*>(this)->load(progress)) {
        return false;
    }
    const KeySet all = keys();
    std::vector<Written> written;
    ZipWriter writer;
    return writeComponentArchive(path, kCompressionLevel, writer, [&](ZipWriter& zip) {
        for (EntityKey k : all) {
            const std::shared_ptr<DepthMap> d = depthMap(k, true);
            if (!d) {
                continue;
            }
            Written w{k, depthMapEntryName(k, d->imageData), d->calibration};
            zip.beginEntry(w.name, false);
            if (!writeString(zip, d->imageData)) {
                return false;
            }
            written.push_back(std::move(w));
            progress.setProgress(100.0 * static_cast<double>(written.size()) /
                                 static_cast<double>(all.size()));
        }
        XMLDocument doc = newComponentDocument(kDepthMapsRootName);
        for (const Written& w : written) {
            const auto element = doc.root->addChild("depth_map");
            element->setAttribute("camera_id", std::to_string(w.key));
            element->setAttribute("path", w.name);
            ProjectXmlElements::writeCalibration(*element, w.calibration, std::string());
        }
        return writeComponentDocument(zip, doc);
    });
}

bool DepthMapsBlock::needsSave(const std::string& path) const {
    if (path != this->path() || modified_.load()) {
        return true;
    }
    if (!loaded_.load()) {
        return false;
    }
    MutexLocker lock(tableMutex());
    for (const auto& [key, d] : depthMaps_) {
        if (d && d->loaded.load() && d->modified.load()) {
            return true;
        }
    }
    return false;
}

bool DepthMapsBlock::save(const std::string& path, const ProgressCallback& progress) {
    if (!needsSave(path)) {
        return true;
    }
    // The writer places the archive under a temporary name and moves it into place only when
    // complete, so a failure leaves any archive at `path` as it was.
    if (!writeTo(path, progress)) {
        return false;
    }
    std::vector<std::shared_ptr<DepthMap>> maps;
    {
        MutexLocker lock(tableMutex());
        // A save given up leaves the block bound where it was, still to be written (its depth
        // maps were read into memory to be written).
        recordSaveUndo(path, [weak = weak_from_this(), before = path_] {
            if (const auto block = weak.lock()) {
                {
                    MutexLocker relock(block->tableMutex());
                    block->path_ = before;
                }
                block->modified_.store(true);
            }
        });
        path_ = path;
        for (const auto& [key, d] : depthMaps_) {
            maps.push_back(d);
        }
    }
    for (const auto& d : maps) {
        if (d && d->loaded.load()) {
            d->modified.store(false);
        }
    }
    modified_.store(false);
    return true;
}

std::shared_ptr<DepthMapsBlock> DepthMapsBlock::saveCopy(const std::string& path,
                                                         const ProgressCallback& progress) const {
    if (!writeTo(path, progress)) {
        return nullptr;
    }
    return std::make_shared<DepthMapsBlock>(path);
}

// --- DepthMaps ---

bool DepthMaps::load(const ProgressCallback& /*progress*/) {
    return lockedLoad(loaded_, this, [this]() { return readDocument(); });
}

bool DepthMaps::readDocument() {
    const std::string archive = archivePath();
    ZipReader zip;
    XMLDocument doc(kDepthMapsRootName);
    if (!readComponentDocument(archive, kDepthMapsRootName, zip, doc)) {
        return false;
    }
    const std::string root = blockRoot(*this);
    std::vector<std::shared_ptr<DepthMapsBlock>> list;
    // A block listed twice would be read, held and written once per mention (a few kilobytes of
    // list, thousands of archives on the next Save As); no component this program writes has it.
    std::set<std::string> listed;
    if (const auto blocksNode = doc.root->findChild("blocks")) {
        for (const auto& element : blocksNode->children("block")) {
            const std::string relative = element->attribute("path");
            // Blocks are written with paths relative to this archive; an absolute path did not
            // come from this program and is not followed.
            if (relative.empty() || relative[0] == '/' || relative[0] == '\\') {
                continue;
            }
            // Resolved with its links, so neither "../" steps nor a link leads out of the project:
            // what lies there would be read, and copied into every Save As.
            const std::string block = utf8::absolutePath(relative, archive, 0);
            if (!root.empty() && !isInsideFolder(block, root)) {
                continue;
            }
            if (!listed.insert(utf8::resolvedPath(block)).second) {
                logErr() << "Can't read depth maps " << archive << ": the block archive \""
                         << relative << "\" is listed more than once" << std::endl;
                return false;
            }
            list.push_back(std::make_shared<DepthMapsBlock>(block));
        }
    }
    std::shared_ptr<MetaData> newMeta;
    if (const auto metaNode = doc.root->findChild("meta")) {
        newMeta = std::make_shared<MetaData>();
        readDepthMapsMeta(*metaNode, *newMeta);
        // Read as current in memory; the archive keeps its text until the maps are written.
        renameEarlierDepthMapsKeys(*newMeta);
    }
    {
        MutexLocker lock(listMutex());
        blocks_ = std::move(list);
        if (newMeta) {
            meta_ = newMeta;
        }
    }
    modified_.store(false);
    return true;
}

bool DepthMaps::writeArchive(const std::string& path, const ProgressCallback& /*progress*/) {
    if (!isLoaded() && path == archivePath()) {
        return true;  // not read since opened, so unchanged: nothing to write, nothing to read
    }
    if (!isLoaded() && !load(ProgressCallback())) {
        return false;
    }
    const auto list = blocks();
    const std::string folder = directoryName(path);
    if (!folder.empty()) {
        (void)makeDirectory(folder);  // an existing folder is fine; the writers report the rest
    }

    // Paths no new block archive may take: the blocks' own and the component archive.
    std::set<std::string> taken{path};
    for (const auto& block : list) {
        taken.insert(block->path());
    }
    const std::string root = blockRoot(*this);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& block = list[i];
        std::string target = block->path();
        // A block is rewritten only inside the component's folder: one that has no archive yet,
        // or whose archive lies elsewhere (or is the component archive itself) and must be
        // rewritten, gets a new archive here instead of replacing a file it does not own. So
        // does one outside the project, which reading the component back would not follow.
        const bool foreign =
            !target.empty() && (target == path || !sameFolder(directoryName(target), folder));
        const bool outside = foreign && !root.empty() && !isInsideFolder(target, root);
        if (target.empty() || (foreign && (outside || block->needsSave(target)))) {
            target = freeBlockPath(folder, i, taken);
        }
        const bool moves = target != block->path();
        if (!block->save(target, ProgressCallback())) {
            return false;
        }
        if (moves) {
            // The list the component archive holds changed: it must be written even if this
            // write fails later on.
            modified_.store(true);
        }
    }

    if (path == archivePath() && !modified_.load()) {
        return true;
    }
    XMLDocument doc = newComponentDocument(kDepthMapsRootName);
    if (!list.empty()) {
        const auto blocksNode = doc.root->addChild("blocks");
        for (const auto& block : list) {
            const std::string blockPath = block->path();
            if (!blockPath.empty()) {
                blocksNode->addChild("block")->setAttribute(
                    "path", utf8::relativePath(blockPath, folder.empty() ? "." : folder, 1));
            }
        }
    }
    if (const std::shared_ptr<MetaData> m = meta()) {
        ProjectXmlElements::writeMeta(*doc.root, *m);
    }
    ZipWriter writer;
    if (!writeComponentArchive(path, kCompressionLevel, writer,
                               [&](ZipWriter& zip) { return writeComponentDocument(zip, doc); })) {
        return false;
    }
    // A save given up leaves the component bound where it was, still to be written.
    recordSaveUndo(path, [weak = weak_from_this(), before = archivePath()] {
        if (const auto maps = weak.lock()) {
            maps->setPath(before);
            maps->modified_.store(true);
        }
    });
    setPath(path);
    modified_.store(false);
    return true;
}

std::shared_ptr<FrameComponent> DepthMaps::save(const std::string& path,
                                                const ProgressCallback& progress) const {
    if (path.empty()) {
        return copy(progress);
    }
    auto out = std::make_shared<DepthMaps>();
    const std::string folder = directoryName(path);
    const auto list = blocks();
    std::vector<std::uint64_t> sizes;
    std::uint64_t total = 0;
    for (const auto& block : list) {
        sizes.push_back(block->dataSize());
        total += sizes.back();
    }

    // File names given so far (compared without letter case, as some file systems do), and the
    // component archive's: two blocks never land in one archive. Nor does a block replace the
    // archive of another block of this component (saving into the blocks' own folder), whose
    // depth maps may still be waiting to be read from it.
    std::set<std::string> names{utf8::toLower(fileName(path))};
    std::vector<std::string> sources;
    for (const auto& block : list) {
        const std::string p = block->path();
        sources.push_back(p.empty() ? std::string() : utf8::resolvedPath(p));
    }
    const auto takenByOther = [&](std::size_t j, const std::string& name) {
        if (names.count(utf8::toLower(name)) != 0) {
            return true;
        }
        const std::string target = utf8::resolvedPath(joinFolder(folder, name));
        for (std::size_t k = 0; k < sources.size(); ++k) {
            if (k != j && !sources[k].empty() && sources[k] == target) {
                return true;
            }
        }
        return false;
    };
    std::uint64_t before = 0;
    for (std::size_t j = 0; j < list.size(); ++j) {
        const double from = total == 0 ? 100.0 * static_cast<double>(j) / list.size()
                                       : 100.0 * static_cast<double>(before) / total;
        before += sizes[j];
        const double to = total == 0 ? 100.0 * static_cast<double>(j + 1) / list.size()
                                     : 100.0 * static_cast<double>(before) / total;
        std::string name = fileName(list[j]->path());
        if (name.empty() || takenByOther(j, name)) {
            for (std::size_t k = j;; ++k) {
                name = blockFileName(k);
                if (!takenByOther(j, name)) {
                    break;
                }
            }
        }
        names.insert(utf8::toLower(name));
        ProgressAdaptor sub(progress, from, to);
        auto copied = list[j]->saveCopy(joinFolder(folder, name), sub);
        if (!copied) {
            return nullptr;
        }
        out->blocks_.push_back(copied);
        sub.setProgress(100);
    }
    const std::shared_ptr<MetaData> source = meta();
    out->meta_ = std::make_shared<MetaData>(source ? *source : MetaData());
    if (!out->writeArchive(path, ProgressCallback())) {
        return nullptr;
    }
    return out;
}

}  // namespace orb
