/*
 * Keeps the orthoimage pyramids of photos in a zip archive and reads single rasters from it
 * without unpacking. The writer encodes each photo's levels as TIFF images and masks, stores them
 * uncompressed, and on closing adds an XML index of extents, centers and entry names. Loading
 * turns that index into a flat table of offsets and sizes, by which a block reader seeks to a
 * raster and hands its file stream to the TIFF reader. A store joins several blocks under one run
 * of image indices. Readers must open a raster before reading a region, and the writer takes
 * photos only between open and close.
 */
#include "ortho/orthoimage_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "document/components/component_archive.h"
#include "formats/raster/geotiff_writer.h"
#include "formats/raster/masked_blocks.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/log.h"
#include "foundation/text_form.h"
#include "foundation/xml_document.h"

namespace orb {

namespace {

constexpr const char* kBlockRoot = "orthomosaic";
// The zip local header stands before each entry's data: 30 fixed bytes, then the entry name and an
// extra field of varying length.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kLocalHeaderBytes = 30;
// When this flag is set, the sizes follow the data and the header's own size field can't be relied
// on.
constexpr std::uint16_t kDataDescriptorFlag = 1u << 3;
// Largest raster a stored entry's 32-bit size field can state.
constexpr std::uint64_t kMaxRasterBytes = 0xFFFFFFFEull;

// Goes from the highest byte down, so the result doesn't depend on the host's byte order: the
// bytes 0x34, 0x12 give 0x1234. At most four bytes fit.
std::uint32_t littleEndian(const unsigned char* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

// The id is printed as unsigned, so a negative one puts no minus sign in the name: level 2, kind c
// and id -1 give 2/c4294967295.tif.
std::string rasterName(int level, char kind, std::int32_t id) {
    return std::to_string(level) + "/" + kind + std::to_string(static_cast<std::uint32_t>(id)) +
           ".tif";
}

// The (first) child of `node` named `name`, as the last of that name counts.
const XMLDocument::Node* lastChild(const XMLDocument::Node& node, const std::string& name) {
    const XMLDocument::Node* found = nullptr;
    for (const auto& child : node.children(name)) {
        found = child.get();
    }
    return found;
}

// A missing node or child counts as 0, so a photo without an extent or center still loads.
double childNumber(const XMLDocument::Node* node, const char* name) {
    if (node == nullptr) {
        return 0;
    }
    const XMLDocument::Node* child = lastChild(*node, name);
    return child ? fromString<double>(child->text) : 0;
}

// Whether an image of 8-bit red, green, blue (and alpha) samples, which JPEG holds.
bool isJpegImage(const Image& image) {
    return image.dataType == ImageDataType::U8 && image.R == 0 && image.G == 1 && image.B == 2 &&
           (image.channels == 3 || (image.channels == 4 && image.A == 3));
}

}  // namespace

// --- OrthoimageBlock ---

bool OrthoimageBlock::load(const std::string& archive) {
    // Emptied first, so a failed load leaves an empty block and not the previous archive's. The
    // new content is gathered in locals and moved in only when the whole index has been read.
    images.clear();
    entries.clear();
    path.clear();
    levelCount = 0;
    ZipReader zip;
    if (!zip.open(archive, true)) {
        logOut() << "can't open file: " << archive << "\n";
        return false;
    }
    XMLDocument doc(kBlockRoot);
    ZipReader index;
    if (!readComponentDocument(archive, kBlockRoot, index, doc)) {
        return false;
    }
    const auto imagesNode = doc.root->findChild("images");
    if (!imagesNode) {
        return false;
    }
    const int count = fromString<int>(imagesNode->attribute("level_count"));
    // Bounding the count here also keeps the products below small. Zero passes and gives photos
    // without rasters, which openRaster then refuses.
    if (count < 0 || count > kMaxLevelCount) {
        return false;
    }
    const auto imageNodes = imagesNode->children("image");
    // Two entries per photo and level: an index claiming far more rasters than the archive
    // holds would only make memory for absent ones.
    const std::uint64_t claimed = std::uint64_t{imageNodes.size()} * 2 * std::uint64_t(count);
    // Allows up to half of the claimed rasters to be absent: 10 photos of 3 levels claim 60, so
    // the archive needs at least 30 entries.
    if (claimed > 2 * std::uint64_t{zip.entryNames().size()}) {
        return false;
    }
    std::vector<ImageInfo> records;
    std::vector<Entry> table;
    records.reserve(imageNodes.size());
    table.reserve(claimed);
    for (const auto& node : imageNodes) {
        ImageInfo info;
        const std::string id = node->attribute("id");
        info.id = id.empty() ? -1 : fromString<int>(id);
        const XMLDocument::Node* extent = lastChild(*node, "extent");
        const XMLDocument::Node* center = lastChild(*node, "center");
        const XMLDocument::Node* pyramid = lastChild(*node, "pyramid");
        info.left = childNumber(extent, "left");
        info.top = childNumber(extent, "top");
        info.right = childNumber(extent, "right");
        info.bottom = childNumber(extent, "bottom");
        info.centerX = childNumber(center, "x");
        info.centerY = childNumber(center, "y");
        // Each photo gets a full run of slots, an image and a mask per level, even when its
        // pyramid lacks some. Without the unfilled slots, the positions of later photos would
        // shift.
        const std::size_t first = table.size();
        table.resize(first + 2 * static_cast<std::size_t>(count));
        if (pyramid) {
            for (const auto& level : pyramid->children("level")) {
                const std::string text = level->attribute("index");
                const int at = text.empty() ? -1 : fromString<int>(text);
                std::uint64_t imageSize = 0, imageOffset = 0, maskSize = 0, maskOffset = 0;
                // A level with a bad index, or with either entry absent from the archive, is
                // skipped without failing the load. Image and mask are thus recorded as a pair or
                // not at all.
                if (at < 0 || at >= count ||
                    !zip.locateEntry(level->attribute("path"), imageSize, imageOffset) ||
                    !zip.locateEntry(level->attribute("mask"), maskSize, maskOffset)) {
                    continue;
                }
                table[first + 2 * at] = {imageOffset, imageSize};
                table[first + 2 * at + 1] = {maskOffset, maskSize};
            }
        }
        records.push_back(info);
    }
    images = std::move(records);
    entries = std::move(table);
    levelCount = count;
    path = archive;
    return true;
}

// The reader keeps the block alive through a shared pointer, so the block must itself be owned by
// one. Otherwise the result is null, as it is when the archive can't be opened.
std::shared_ptr<OrthoimageBlock::Reader> OrthoimageBlock::createReader() const {
    const std::shared_ptr<const OrthoimageBlock> self = weak_from_this().lock();
    if (!self) {
        return nullptr;
    }
    auto reader = std::make_shared<Reader>(self);
    if (!reader->file_.is_open()) {
        return nullptr;
    }
    return reader;
}

OrthoimageBlock::Reader::Reader(std::shared_ptr<const OrthoimageBlock> block)
    : block_(std::move(block)) {
    // Each reader has its own stream, so two readers of one block don't move each other's file
    // position.
    file_.open(block_->path, std::ios::binary);
}

bool OrthoimageBlock::Reader::openImage(int imageIndex, int level) {
    return openRaster(imageIndex, level, 0);
}

bool OrthoimageBlock::Reader::openMask(int imageIndex, int level) {
    return openRaster(imageIndex, level, 1);
}

bool OrthoimageBlock::Reader::openRaster(int imageIndex, int level, int which) {
    // Cleared first, so that after a failed open readRegion refuses instead of reading the raster
    // opened before.
    open_ = false;
    const OrthoimageBlock& b = *block_;
    if (level < 0 || level >= b.levelCount || imageIndex < 0) {
        return false;
    }
    // Follows the order in which load fills the table. With 3 levels, the mask of image 2 at level
    // 1 is at (1 + 2 * 3) * 2 + 1 = 15. The sum is done in 64 bits so that a large index can't
    // wrap round before the bound check.
    const std::uint64_t position =
        (std::uint64_t(level) + std::uint64_t(imageIndex) * std::uint64_t(b.levelCount)) * 2 +
        std::uint64_t(which);
    if (position >= b.entries.size()) {
        return false;
    }
    const Entry& entry = b.entries[position];
    // An earlier read may have left the stream in a failed state, in which the seek below would
    // fail too.
    file_.clear();
    if (!file_.is_open() || entry.size == 0 || entry.size > kMaxRasterBytes) {
        return false;
    }
    unsigned char header[kLocalHeaderBytes];
    file_.seekg(static_cast<std::streamoff>(entry.offset));
    if (!file_.read(reinterpret_cast<char*>(header), kLocalHeaderBytes)) {
        return false;
    }
    // Read in place: only an entry stored whole, with its real size in the header, holds the
    // TIFF bytes right after its name and extra field.
    if (littleEndian(header, 4) != kLocalHeaderSignature ||
        (littleEndian(header + 6, 2) & kDataDescriptorFlag) != 0 ||
        littleEndian(header + 8, 2) != 0 || littleEndian(header + 22, 4) != entry.size) {
        return false;
    }
    // Both lengths come from the local header, as its extra field may differ from the one in the
    // central directory. An entry at 1000 named 0/c5.tif, with no extra field, has its data at
    // 1000 + 30 + 8 = 1038.
    const std::uint64_t data = entry.offset + kLocalHeaderBytes + littleEndian(header + 26, 2) +
                               littleEndian(header + 28, 2);
    file_.seekg(static_cast<std::streamoff>(data));
    if (!file_ || !tiff_.openStream(file_)) {
        return false;
    }
    open_ = true;
    return true;
}

bool OrthoimageBlock::Reader::readRegion(std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                         std::uint32_t h, Image& out) {
    // Serves the raster opened last. Images and masks share one slot, so opening a mask ends the
    // reading of the image.
    return open_ && tiff_.readRegion(x, y, w, h, out);
}

// --- OrthoimageStore ---

std::vector<OrthoimageBlock::ImageInfo> OrthoimageStore::allImages() const {
    // A photo's position in this list is the imageIndex that the store's reader expects, since
    // both go through the blocks in the same order.
    std::vector<OrthoimageBlock::ImageInfo> all;
    for (const auto& block : blocks) {
        all.insert(all.end(), block->images.begin(), block->images.end());
    }
    return all;
}

std::shared_ptr<OrthoimageStore::Reader> OrthoimageStore::createReader() const {
    const std::shared_ptr<const OrthoimageStore> self = weak_from_this().lock();
    return self ? std::make_shared<Reader>(self) : nullptr;
}

OrthoimageStore::Reader::Reader(std::shared_ptr<const OrthoimageStore> store)
    : store_(std::move(store)) {}

bool OrthoimageStore::Reader::openImage(int imageIndex, int level) {
    return open(imageIndex, level, false);
}

bool OrthoimageStore::Reader::openMask(int imageIndex, int level) {
    return open(imageIndex, level, true);
}

bool OrthoimageStore::Reader::open(int imageIndex, int level, bool mask) {
    if (imageIndex < 0) {
        return false;
    }
    std::size_t index = static_cast<std::size_t>(imageIndex);
    // Takes off each block's photo count until the index falls inside one. With blocks of 4 and 3
    // photos, index 5 becomes image 1 of the second block, and 7 runs past the end and fails.
    for (const auto& block : store_->blocks) {
        if (index >= block->images.size()) {
            index -= block->images.size();
            continue;
        }
        // The block reader is kept between calls and replaced only when the photo lies in another
        // block, so going through photos in order opens each archive once.
        if (!reader_ || &reader_->block() != block.get()) {
            reader_ = block->createReader();
            if (!reader_) {
                return false;
            }
        }
        const int local = static_cast<int>(index);
        return mask ? reader_->openMask(local, level) : reader_->openImage(local, level);
    }
    return false;
}

// --- OrthoimageBlockWriter ---

OrthoimageBlockWriter::~OrthoimageBlockWriter() = default;

bool OrthoimageBlockWriter::open(const std::string& path, const Settings& settings) {
    // An archive in progress must be closed before another is begun.
    if (zip_) {
        return false;
    }
    auto zip = std::make_unique<ZipWriter>();
    zip->setCompressionLevel(0);  // rasters are read in place: every entry stored
    if (!zip->open(path, OutputUse::ProjectData)) {
        return false;
    }
    // Taken over only once the file is open, so a failed open leaves the writer closed and free to
    // try again.
    zip_ = std::move(zip);
    settings_ = settings;
    levelCount_ = 0;
    written_.clear();
    return true;
}

// Encodes all the photo's rasters in memory before writing any, so a level of the wrong size or a
// failed encoding adds nothing to the archive. The first photo accepted fixes the level count for
// the rest, because the index states one count for all.
bool OrthoimageBlockWriter::addImage(const OrthoimageBlock::ImageInfo& info,
                                     const std::vector<OrthomosaicTileLevel>& levels) {
    const int count = static_cast<int>(levels.size());
    // A second photo of one id would write entries of the same names over the first's.
    const bool repeated = std::any_of(written_.begin(), written_.end(),
                                      [&](const auto& done) { return done.id == info.id; });
    // The order of the tests matters: levels[0] is touched only once there is known to be at least
    // one level.
    if (!zip_ || repeated || count < 1 || count > OrthoimageBlock::kMaxLevelCount ||
        (levelCount_ != 0 && count != levelCount_) || levels[0].image.width == 0 ||
        levels[0].image.height == 0) {
        return false;
    }
    const std::uint64_t w0 = levels[0].image.width;
    const std::uint64_t h0 = levels[0].image.height;
    // Size of a base pixel in map units, with its sign: dy is negative when bottom is less than
    // top.
    const double dx = (info.right - info.left) / static_cast<double>(w0);
    const double dy = (info.bottom - info.top) / static_cast<double>(h0);
    std::vector<std::string> images(levels.size()), masks(levels.size());
    for (int level = 0; level < count; ++level) {
        const OrthomosaicTileLevel& l = levels[static_cast<std::size_t>(level)];
        // Sizes halve from level to level, rounding up: a base width of 101 needs 51 at level 1
        // and 26 at level 2.
        const std::uint64_t w = (w0 + (std::uint64_t{1} << level) - 1) >> level;
        const std::uint64_t h = (h0 + (std::uint64_t{1} << level) - 1) >> level;
        if (l.image.width != w || l.image.height != h || l.mask.width != w || l.mask.height != h ||
            l.mask.channels != 1) {
            return false;
        }
        // A pixel of this level spans scale base pixels, and the corner moves out so that the
        // first pixel's center stays on that of the first base pixel. At level 1, half is -0.5:
        // the raster starts half a base pixel before info.left, and its first center, one base
        // pixel further, is at left + 0.5 dx. The far corner is counted from there in whole
        // pixels, so it need not meet info.right.
        const double scale = std::ldexp(1.0, level);
        const double half = 0.5 * (1.0 - scale);
        const vector2<double> a{info.left + dx * half, info.top + dy * half};
        const vector2<double> b{a.x + static_cast<double>(w) * scale * dx,
                                a.y + static_cast<double>(h) * scale * dy};
        for (int which = 0; which < 2; ++which) {
            std::stringstream bytes;
            TiffWriter tiff;
            if (!tiff.openStream(bytes, false)) {
                return false;
            }
            tiff.setTileSize(static_cast<std::uint32_t>(settings_.tiffTileWidth),
                             static_cast<std::uint32_t>(settings_.tiffTileHeight));
            bool ok;
            if (which == 0) {
                ChannelLayout layout;
                layout.count = l.image.channels;
                layout.R = l.image.R;
                layout.G = l.image.G;
                layout.B = l.image.B;
                layout.A = l.image.A;
                layout.I = l.image.I;
                ok = tiff.beginImage(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                     layout, l.image.dataType);
                tiff.setGeoreference(settings_.crs, a, b);
                if (isJpegImage(l.image)) {
                    tiff.setCompression(7);
                    tiff.setJpegQuality(settings_.jpegQuality);
                    // The masked blocks are filled in a fresh copy, so the caller's level keeps
                    // its pixels.
                    const typed_image<unsigned char> view(l.image);
                    typed_image<unsigned char> filled(w, h, view.channels);
                    for (std::size_t r = 0; r < h; ++r) {
                        std::memcpy(filled.row(r), view.row(r),
                                    w * static_cast<std::size_t>(view.channels));
                    }
                    fillMaskedBlocks(filled, l.mask);
                    ok = ok && tiff.writeRegion(0, 0, Image(filled));
                } else {
                    tiff.setCompression(5);
                    ok = ok && tiff.writeRegion(0, 0, l.image);
                }
            } else {
                ok = tiff.beginImageChannels(static_cast<std::uint32_t>(w),
                                             static_cast<std::uint32_t>(h), 1, ImageDataType::U8);
                tiff.setGeoreference(settings_.crs, a, b);
                tiff.setBilevel(true);
                ok = ok && tiff.writeRegion(0, 0, Image(l.mask));
            }
            if (!ok || !tiff.close()) {
                return false;
            }
            // Taken only after the TIFF has closed successfully, so the string holds the finished
            // file.
            std::string data = bytes.str();
            if (data.size() > kMaxRasterBytes) {
                return false;  // a stored entry's header could not state its size
            }
            (which == 0 ? images : masks)[static_cast<std::size_t>(level)] = std::move(data);
        }
    }
    // One photo's entries together: masks from the coarsest level down, then the images.
    for (int which = 1; which >= 0; --which) {
        // For id 5 with two levels the order is 1/m5.tif, 0/m5.tif, 1/c5.tif, 0/c5.tif.
        for (int level = count - 1; level >= 0; --level) {
            const std::string name = rasterName(level, which == 0 ? 'c' : 'm', info.id);
            const std::string& data =
                (which == 0 ? images : masks)[static_cast<std::size_t>(level)];
            if (!writeString(zip_->beginEntry(name, false), data)) {
                return false;
            }
        }
    }
    levelCount_ = count;
    // Recorded after the last entry is written, so the index never lists a photo whose rasters
    // failed.
    written_.push_back(info);
    return true;
}

// Writes the index last, when the photos and their level count are known. An archive without
// photos gets a level count of 0, which load accepts.
bool OrthoimageBlockWriter::close() {
    if (!zip_) {
        return false;
    }
    XMLDocument doc = newComponentDocument(kBlockRoot);
    const auto imagesNode = doc.root->addChild("images");
    imagesNode->setAttribute("level_count", toString(levelCount_));
    for (const OrthoimageBlock::ImageInfo& info : written_) {
        const auto image = imagesNode->addChild("image");
        image->setAttribute("id", toString(info.id));
        const auto extent = image->addChild("extent");
        extent->addChild("left", toString(info.left));
        extent->addChild("top", toString(info.top));
        extent->addChild("right", toString(info.right));
        extent->addChild("bottom", toString(info.bottom));
        const auto center = image->addChild("center");
        center->addChild("x", toString(info.centerX));
        center->addChild("y", toString(info.centerY));
        const auto pyramid = image->addChild("pyramid");
        for (int level = 0; level < levelCount_; ++level) {
            const auto element = pyramid->addChild("level");
            element->setAttribute("index", toString(level));
            // Built by the same function as the entry names in addImage; load finds the rasters by
            // these strings, so the two must agree.
            element->setAttribute("path", rasterName(level, 'c', info.id));
            element->setAttribute("mask", rasterName(level, 'm', info.id));
        }
    }
    const bool ok = writeComponentDocument(*zip_, doc) && zip_->close();
    // Dropped whether or not closing worked: a second close returns false, and open can begin a
    // new archive.
    zip_.reset();
    return ok;
}

}  // namespace orb
