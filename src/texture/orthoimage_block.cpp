/*
 * Opens single TIFF rasters in place inside a zip archive: a photo and level become an index into
 * the block's entries, the entry's local header is checked, and the TIFF reader takes over at the
 * first data byte. The reader is itself the file stream, so the seeks, header reads and TIFF
 * decoding share one position and one failure state. A call to open must come first, since it
 * measures the file length that bounds the entries.
 */
#include "texture/orthoimage_block.h"

#include <array>
#include <limits>

namespace orb {
inline namespace texture_blocks {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr size_t kLocalHeaderBytes = 30;
constexpr uint16_t kDataDescriptorFlag = 0x0008;  // general-purpose bit 3
constexpr uint16_t kMethodStored = 0;

// Builds the value byte by byte, so neither the host's byte order nor alignment matters: bytes
// 0x50 0x4b give 0x4b50.
uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(le16(p)) | (static_cast<uint32_t>(le16(p + 2)) << 16);
}

}  // namespace

// On failure the reader is dropped together with its error text; a caller sees only null.
std::shared_ptr<OrthoimageBlock::Reader> OrthoimageBlock::createReader() {
    auto reader = std::make_shared<Reader>(shared_from_this());
    if (!reader->open()) {
        return nullptr;
    }
    return reader;
}

OrthoimageBlock::Reader::Reader(std::shared_ptr<OrthoimageBlock> block)
    : block_(std::move(block)) {}

OrthoimageBlock::Reader::~Reader() = default;

bool OrthoimageBlock::Reader::refuse(std::string why) {
    error_ = std::move(why);
    return false;
}

bool OrthoimageBlock::Reader::open() {
    if (!block_) {
        return refuse("no orthoimage block");
    }
    // Qualified because the class's own open hides the stream's.
    utf8::ifstream::open(block_->path, std::ios_base::in | std::ios_base::binary);
    if (!good()) {
        return refuse("can't open archive: " + block_->path);
    }
    // The file's length bounds every entry; a failing tell leaves 0, which refuses all entries.
    seekg(0, std::ios_base::end);
    const std::streamoff end = tellg();
    fileSize_ = end > 0 ? static_cast<int64_t>(end) : 0;
    seekg(0, std::ios_base::beg);
    if (!good()) {
        return refuse("can't read archive: " + block_->path);
    }
    error_.clear();
    return true;
}

bool OrthoimageBlock::Reader::openImage(int32_t photo, int32_t level) {
    return openEntry(photo, level, 0);
}

bool OrthoimageBlock::Reader::openMask(int32_t photo, int32_t level) {
    return openEntry(photo, level, 1);
}

bool OrthoimageBlock::Reader::openEntry(int32_t photo, int32_t level, int32_t which) {
    if (!block_) {
        return refuse("no orthoimage block");
    }
    // The combined index alone would not catch this: photo 0 at level 2 of two levels would land
    // on entry 4, photo 1's raster.
    if (level < 0 || level >= block_->levelCount) {
        return refuse("level out of range");
    }
    // Computed wide: a photo index so large that 32-bit arithmetic would wrap must not select
    // another photo's raster.
    const int64_t e =
        (static_cast<int64_t>(level) + static_cast<int64_t>(photo) * block_->levelCount) * 2 +
        which;
    // A negative photo ends below 0 because level is less than levelCount: photo -1 at level 1 of
    // two gives -2, or -1 for its mask.
    if (e < 0 || e >= static_cast<int64_t>(block_->entries.size())) {
        return refuse("photo out of range");
    }
    if (!seekEntry(block_->entries[static_cast<size_t>(e)])) {
        return false;
    }
    if (!tiff_.openStream(*this)) {
        // The failure lies in this entry's bytes (libtiff may have read past them and left the
        // stream failed); the archive itself is fine, so the other rasters stay readable.
        clear();
        return refuse("can't open TIFF of entry " + std::to_string(e));
    }
    error_.clear();
    return true;
}

bool OrthoimageBlock::Reader::seekEntry(const OrthoimageBlock::Entry& entry) {
    if (fail() || bad()) {
        return refuse("archive stream failed");
    }
    // Subtracting from the file length avoids overflow for a huge offset; a file shorter than 30
    // bytes makes the limit negative and refuses every offset.
    if (entry.offset < 0 || entry.offset > fileSize_ - static_cast<int64_t>(kLocalHeaderBytes)) {
        return refuse("entry header outside the archive");
    }
    std::array<unsigned char, kLocalHeaderBytes> header{};
    seekg(entry.offset, std::ios_base::beg);
    read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    if (!good()) {
        return refuse("can't read entry header");
    }
    if (le32(&header[0]) != kLocalHeaderSignature) {
        return refuse("not a local file header");
    }
    // With this flag the sizes may follow the data instead, leaving nothing in the header to
    // compare with the index.
    if ((le16(&header[6]) & kDataDescriptorFlag) != 0) {
        return refuse("entry sizes in a data descriptor");
    }
    if (le16(&header[8]) != kMethodStored) {
        return refuse("entry compressed");
    }
    if (le32(&header[22]) != entry.size) {
        return refuse("entry size differs from the index");
    }
    // The name and extra field vary in length: a header at 0 with a 6-byte name and no extra field
    // puts the data at 36.
    const int64_t data = entry.offset + static_cast<int64_t>(kLocalHeaderBytes) +
                         le16(&header[26]) + le16(&header[28]);
    // Sizes are below 2^32 here (they matched a 32-bit field), so nothing overflows.
    if (data + static_cast<int64_t>(entry.size) > fileSize_) {
        return refuse("entry data past the end of the archive");
    }
    seekg(data, std::ios_base::beg);
    if (!good()) {
        return refuse("can't seek to entry data");
    }
    return true;
}

int32_t OrthoimageBlock::Reader::width() const {
    return static_cast<int32_t>(tiff_.width);
}

int32_t OrthoimageBlock::Reader::height() const {
    return static_cast<int32_t>(tiff_.height);
}

int32_t OrthoimageBlock::Reader::channelCount() const {
    return tiff_.channelCount;
}

std::pair<double, double> OrthoimageBlock::Reader::origin() const {
    return {tiff_.topLeft[0], tiff_.topLeft[1]};
}

std::pair<double, double> OrthoimageBlock::Reader::pixelSize() const {
    if (tiff_.width == 0 || tiff_.height == 0) {
        return {0, 0};
    }
    // Model y falls as rows go down, so top minus bottom is positive: 2 rows from 2000 to 1999.5
    // are 0.25 each.
    return {(tiff_.bottomRight[0] - tiff_.topLeft[0]) / tiff_.width,
            (tiff_.topLeft[1] - tiff_.bottomRight[1]) / tiff_.height};
}

bool OrthoimageBlock::Reader::readRegion(int32_t column, int32_t row, uint32_t width,
                                         uint32_t height, Image& image) {
    // The casts below would turn a negative position into a huge unsigned one.
    if (column < 0 || row < 0) {
        return false;
    }
    return tiff_.readRegion(static_cast<uint32_t>(column), static_cast<uint32_t>(row), width,
                            height, image);
}

}  // namespace texture_blocks
}  // namespace orb
