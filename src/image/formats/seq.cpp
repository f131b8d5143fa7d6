/*
 * Turns a recording of fixed-size frames into images by computing each frame's stream position
 * from the header. open() keeps the raw header in header_ and the getters decode fields from it on
 * demand. seekImage() checks that a frame exists, stores its time tag and marks the buffered frame
 * stale; the pixels are read later, when readRow() calls loadFrame(). The non-null stream_ is the
 * sign of a successful open(), and without it seekImage() and readRow() refuse.
 */
#include "image/formats/seq.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

#include "image/core/image_tag.h"
#include "image/formats/bayer.h"

namespace orb {

namespace {

// Header field offsets (unsigned 32-bit little-endian).
constexpr size_t kOffsetMagic = 0;
constexpr size_t kOffsetHeaderSize = 32;
constexpr size_t kOffsetWidth = 548;
constexpr size_t kOffsetHeight = 552;
constexpr size_t kOffsetBitDepth = 556;
constexpr size_t kOffsetImageSize = 564;
constexpr size_t kOffsetImageFormat = 568;
constexpr size_t kOffsetAllocatedFrames = 572;
constexpr size_t kOffsetTrueImageSize = 580;
constexpr size_t kOffsetBayerPattern = 608;
constexpr uint32_t kBitDepth = 8;

// Bytes read per step: the frame buffer grows only as data actually arrives, so a forged image
// size cannot make us allocate more than the file holds.
constexpr size_t kFrameReadChunk = size_t{1} << 20;

}  // namespace

// open() does not check this field, so an unknown value still yields a picture, interpolated as if
// the field were 1.
int seqBayerPattern(uint32_t field) {
    switch (field) {
        case 0:
            return kBayerGBRG;
        case 1:
            return kBayerGRBG;
        case 2:
            return kBayerBGGR;
        case 3:
            return kBayerRGGB;
        default:
            return kBayerGRBG;
    }
}

ImageReaderSEQ::~ImageReaderSEQ() {
    close();
}

bool ImageReaderSEQ::close() {
    // Enough to make seekImage() and readRow() fail. The header fields, tags and frame buffer stay
    // as they were until the next open().
    stream_ = nullptr;
    current_ = -1;
    return true;
}

// Assembles the value byte by byte, so neither host byte order nor alignment matters: bytes ED FE
// 00 00 give 0xFEED. The caller must keep offset + 4 within the 1024 header bytes.
uint32_t ImageReaderSEQ::field(size_t offset) const {
    const uint8_t* p = header_ + offset;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t ImageReaderSEQ::frameCount() const {
    return field(kOffsetAllocatedFrames);
}
uint32_t ImageReaderSEQ::imageSize() const {
    return field(kOffsetImageSize);
}
uint32_t ImageReaderSEQ::trueImageSize() const {
    return field(kOffsetTrueImageSize);
}
uint32_t ImageReaderSEQ::imageFormat() const {
    return field(kOffsetImageFormat);
}
int ImageReaderSEQ::bayerPattern() const {
    return seqBayerPattern(field(kOffsetBayerPattern));
}

uint64_t ImageReaderSEQ::frameStart(int index) const {
    // The product is formed in 64 bits: frame 900 of 5000008-byte steps starts at 4500008224, past
    // the 32-bit range. Index -1, the state before any seekImage(), counts as frame 0, so rows
    // read right after open() come from the first frame.
    return uint64_t{kSeqHeaderSize} + uint64_t(std::max(index, 0)) * trueImageSize();
}

bool ImageReaderSEQ::open(std::istream& stream, const TagMap&) {
    stream_ = nullptr;
    current_ = -1;  // a fresh stream: no frame is selected yet
    // Without this a reader opened a second time would serve rows of the previous stream's frame.
    frameLoaded_ = false;
    if (stream.bad()) {
        return false;
    }
    // The file may begin anywhere in the stream; later seeks add base_. A stream that cannot
    // report its position gives -1 and is refused, because frames are found by seeking.
    base_ = stream.tellg();
    if (base_ < 0 || !stream.read(reinterpret_cast<char*>(header_), kSeqHeaderSize)) {
        return false;
    }
    const uint32_t format = imageFormat();
    // Held in 64 bits so that the product of two values, each limited to the int range below,
    // cannot overflow when compared with the image size.
    const uint64_t w = field(kOffsetWidth);
    const uint64_t h = field(kOffsetHeight);
    if (field(kOffsetMagic) != kSeqMagic || field(kOffsetHeaderSize) != kSeqHeaderSize ||
        (format != kSeqMonochrome8 && format != kSeqBayer8) ||
        field(kOffsetBitDepth) != kBitDepth) {
        return false;
    }
    // A frame must hold every pixel of the image (rows are served from its bytes), and frames
    // must not overlap.
    if (w == 0 || h == 0 || w > uint64_t(std::numeric_limits<int>::max()) ||
        h > uint64_t(std::numeric_limits<int>::max()) || w * h > imageSize() ||
        trueImageSize() < imageSize()) {
        return false;
    }
    // The stream's length, when it can seek, bounds the frames that exist: a header may claim
    // billions of allocated frames.
    streamEnd_ = -1;
    if (stream.seekg(0, std::ios::end)) {
        streamEnd_ = stream.tellg();
    }
    // A failed seek to the end leaves failbit set, which would make the next seekg() fail as well.
    stream.clear();
    stream.seekg(base_ + static_cast<std::streamoff>(kSeqHeaderSize));
    stream_ = &stream;
    // A Bayer frame stores one byte per pixel but is delivered as three.
    channels = format == kSeqMonochrome8 ? 1 : 3;
    dataType = ImageDataType::U8;
    width = w;
    height = h;
    tileWidth = 0;
    tileHeight = 0;
    const ChannelLayout layout(format == kSeqMonochrome8 ? ChannelLayout::kGray
                                                         : ChannelLayout::kRGB);
    R = layout.valid(layout.R);
    G = layout.valid(layout.G);
    B = layout.valid(layout.B);
    A = layout.valid(layout.A);
    I = layout.valid(layout.I);
    Z = layout.valid(layout.Z);
    tags.clear();
    return true;
}

int ImageReaderSEQ::currentImage() const {
    return current_;
}

bool ImageReaderSEQ::seekImage(int index) {
    if (stream_ == nullptr || index < 0 || uint64_t(index) >= frameCount()) {
        return false;
    }
    // Counts the pixels but not the timestamp, so a last frame that ends right after its pixels is
    // accepted. With 24-byte images 40 bytes apart and base_ 0, frame 2 starts at 1104 and needs a
    // stream of at least 1128 bytes.
    if (streamEnd_ >= 0 &&
        uint64_t(base_) + frameStart(index) + imageSize() > uint64_t(streamEnd_)) {
        return false;  // the frame's pixels are not in the file
    }
    // Leaves the stream position, the tag and the loaded frame untouched, so selecting the same
    // frame again costs no second read.
    if (index == current_) {
        return true;
    }
    std::istream& in = *stream_;
    const uint64_t start = frameStart(index);
    uint32_t seconds = 0;
    uint8_t stamp[4];
    in.clear();
    // The time follows the pixels directly, at image size and not at true image size. If the seek
    // or read fails, seconds stays 0.
    if (in.seekg(base_ + static_cast<std::streamoff>(start + imageSize())) &&
        in.read(reinterpret_cast<char*>(stamp), sizeof(stamp))) {
        seconds = static_cast<uint32_t>(stamp[0]) | (static_cast<uint32_t>(stamp[1]) << 8) |
                  (static_cast<uint32_t>(stamp[2]) << 16) | (static_cast<uint32_t>(stamp[3]) << 24);
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[80];
    std::snprintf(text, sizeof(text), "%04d:%02d:%02d %02d:%02d:%02d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    tags[ImageTagDateTime] = Variant(std::string(text));
    // A timestamp missing at the end of the file has set the error bits; they must go before the
    // stream can be positioned on the pixels.
    in.clear();
    in.seekg(base_ + static_cast<std::streamoff>(start));
    // Changed after the checks have passed, so a refused index leaves the earlier frame selected
    // and readable.
    current_ = index;
    frameLoaded_ = false;
    return true;
}

// Reads the selected frame's pixels into frame_. Needs a non-null stream_, which readRow() checks
// first. On failure frame_ is left empty and frameLoaded_ false, so the next row request tries
// again.
bool ImageReaderSEQ::loadFrame() {
    std::istream& in = *stream_;
    in.clear();
    if (!in.seekg(base_ + static_cast<std::streamoff>(frameStart(current_)))) {
        return false;
    }
    const size_t size = imageSize();
    frame_.clear();
    while (frame_.size() < size) {
        const size_t at = frame_.size();
        // A 5000000-byte frame takes four steps of 1048576 bytes and a last one of 805696.
        const size_t step = std::min(kFrameReadChunk, size - at);
        frame_.resize(at + step);
        if (!in.read(reinterpret_cast<char*>(frame_.data() + at),
                     static_cast<std::streamsize>(step))) {
            frame_.clear();
            return false;
        }
    }
    return true;
}

bool ImageReaderSEQ::readRow(int y, void* dst) {
    if (stream_ == nullptr || y < 0 || uint64_t(y) >= height) {
        return false;
    }
    if (!frameLoaded_) {
        if (!loadFrame()) {
            return false;
        }
        frameLoaded_ = true;
    }
    uint8_t* out = static_cast<uint8_t*>(dst);
    if (imageFormat() == kSeqMonochrome8) {
        // Rows are packed without padding, so row y starts y * width bytes into the frame.
        const uint8_t* row = frame_.data() + uint64_t(y) * width;
        std::copy(row, row + width, out);
        return true;
    }
    // Gets the whole frame, not one row, because interpolation draws on neighbouring rows.
    return demosaicBayerRow8(frame_.data(), width, width, height, bayerPattern(), out,
                             static_cast<size_t>(y));
}

bool ImageReaderSEQ::readTile(int, int, void*) {
    // Images are delivered by rows; open() sets both tile sizes to 0.
    return false;
}

}  // namespace orb
