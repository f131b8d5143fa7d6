#include "image/formats/bmp.h"

#include "image/core/decode_budget.h"
#include "image/formats/internal/little_endian.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace orb {

namespace {

constexpr size_t kBmpFileHeaderBytes = 14;
constexpr size_t kBmpInfoCoreBytes = 40;  // the part of every info header that is interpreted
constexpr uint32_t kBmpCoreHeaderBytes = 12;
constexpr uint32_t kBmpInfoHeaderSizes[] = {40, 56, 108, 124};
constexpr uint32_t kBmpColourPixelOffset = 54;
constexpr uint32_t kBmpGrayPixelOffset = 1078;
constexpr uint32_t kBmpGrayPaletteEntries = 256;
constexpr uint32_t kBmpMaxPaletteEntries = 256;
// Compression codes. Plain rows are none, and bit fields with the usual 32-bit
// blue-green-red-alpha masks; the others are named when a file is refused.
constexpr uint32_t kBmpCompressionNone = 0;
constexpr uint32_t kBmpCompressionRle8 = 1;
constexpr uint32_t kBmpCompressionRle4 = 2;
constexpr uint32_t kBmpCompressionBitFields = 3;
constexpr uint32_t kBmpCompressionJpeg = 4;
constexpr uint32_t kBmpCompressionPng = 5;
constexpr uint32_t kBmpCompressionAlphaBitFields = 6;
constexpr uint32_t kBmpCompressionCmyk = 11;
constexpr uint32_t kBmpCompressionCmykRle8 = 12;
constexpr uint32_t kBmpCompressionCmykRle4 = 13;
constexpr uint32_t kBmpRedMask = 0x00FF0000u;
constexpr uint32_t kBmpGreenMask = 0x0000FF00u;
constexpr uint32_t kBmpBlueMask = 0x000000FFu;
// The alpha mask of the fourth byte; 0 (or none given) says the byte holds no alpha.
constexpr uint32_t kBmpAlphaMask = 0xFF000000u;
// The masks a 16-bit file without bit fields implies: 5 bits each of red, green and blue.
constexpr uint32_t kBmp16RedMask = 0x7C00u;
constexpr uint32_t kBmp16GreenMask = 0x03E0u;
constexpr uint32_t kBmp16BlueMask = 0x001Fu;
constexpr uint32_t kBmpLargestInfoHeaderBytes = 124;
constexpr const char* kBmpFormRefused = ": a form this program does not read";
// Decoded images of 2^31 bytes or more are beyond what the reader supports.
constexpr uint64_t kBmpMaxDecodedBytes = 0x7FFFFFFFu;

void put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

size_t paddedRow(size_t bytes) {
    return (bytes + 3) / 4 * 4;
}

// Reads exactly n bytes; false when the stream gives fewer or throws.
bool readExactly(std::istream& stream, void* dst, size_t n) {
    try {
        stream.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
        return static_cast<size_t>(stream.gcount()) == n;
    } catch (...) {
        return false;
    }
}

std::string pixelDepth(uint32_t bits) {
    return std::to_string(bits) + (bits == 1 ? " bit a pixel" : " bits a pixel");
}

std::string hexMask(uint32_t mask, int digits) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*X", digits, mask);
    return text;
}

// "with masks red 0xF800, green 0x07E0, blue 0x001F" (alpha too where the file gives one).
std::string masksText(uint32_t bits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    const int digits = bits <= 16 ? 4 : 8;
    std::string text = "with masks red " + hexMask(red, digits) + ", green " +
                       hexMask(green, digits) + ", blue " + hexMask(blue, digits);
    if (alpha != 0) {
        text += ", alpha " + hexMask(alpha, digits);
    }
    return text;
}

}  // namespace

std::string ImageReaderBMP::unreadForm() const {
    const uint32_t bits = info_.bitsPerPixel;
    const std::string depth = "a BMP of " + pixelDepth(bits);
    switch (info_.compression) {
        case kBmpCompressionNone:
            if (bits == 4 || bits == 8 || bits == 24 || bits == 32) {
                return "";
            }
            return bits == 16
                       ? depth + " " +
                             masksText(bits, kBmp16RedMask, kBmp16GreenMask, kBmp16BlueMask, 0)
                       : depth;
        case kBmpCompressionBitFields:
        case kBmpCompressionAlphaBitFields: {
            const uint32_t red = internal::le32(masks_.data());
            const uint32_t green = internal::le32(masks_.data() + 4);
            const uint32_t blue = internal::le32(masks_.data() + 8);
            const uint32_t alpha = alphaMask();
            if (bits == 32 && red == kBmpRedMask && green == kBmpGreenMask &&
                blue == kBmpBlueMask && (alpha == kBmpAlphaMask || alpha == 0)) {
                return "";
            }
            return depth + " " + masksText(bits, red, green, blue, alpha);
        }
        case kBmpCompressionRle8:
            return depth + ", run-length compressed (RLE8)";
        case kBmpCompressionRle4:
            return depth + ", run-length compressed (RLE4)";
        case kBmpCompressionJpeg:
            return "a BMP whose pixels are a JPEG image";
        case kBmpCompressionPng:
            return "a BMP whose pixels are a PNG image";
        case kBmpCompressionCmyk:
            return "a BMP of CMYK colours, " + pixelDepth(bits);
        case kBmpCompressionCmykRle8:
            return "a BMP of CMYK colours, " + pixelDepth(bits) + ", run-length compressed (RLE8)";
        case kBmpCompressionCmykRle4:
            return "a BMP of CMYK colours, " + pixelDepth(bits) + ", run-length compressed (RLE4)";
        default:
            return depth + " of compression " + std::to_string(info_.compression);
    }
}

uint32_t ImageReaderBMP::alphaMask() const {
    // Headers of 56 bytes and more give an alpha mask, and so does the 40-byte header with
    // alpha bit fields; the 40-byte header with plain bit fields gives none.
    return masks_.size() >= 16 ? internal::le32(masks_.data() + 12) : 0;
}

ImageReaderBMP::~ImageReaderBMP() {
    stream_ = nullptr;
}

bool ImageReaderBMP::open(std::istream& stream, const TagMap& /*options*/) {
    stream_ = &stream;
    decoded_ = false;
    decodeFailed_ = false;
    pixels_.clear();
    const auto fail = [this] {
        stream_ = nullptr;
        return false;
    };
    try {
        start_ = stream.tellg();
    } catch (...) {
        start_ = std::streampos(-1);
    }
    unsigned char fh[kBmpFileHeaderBytes];
    if (!readExactly(stream, fh, sizeof(fh))) {
        return fail();
    }
    if (!((fh[0] == 'B' && fh[1] == 'M') || (fh[0] == 'M' && fh[1] == 'B'))) {
        return fail();
    }
    file_.type = internal::le16(fh);
    file_.fileSize = internal::le32(fh + 2);
    file_.reserved1 = internal::le16(fh + 6);
    file_.reserved2 = internal::le16(fh + 8);
    file_.pixelOffset = internal::le32(fh + 10);

    unsigned char sizeBytes[4];
    if (!readExactly(stream, sizeBytes, 4)) {
        return fail();
    }
    info_ = InfoHeader();
    info_.size = internal::le32(sizeBytes);
    masks_.clear();
    if (info_.size == kBmpCoreHeaderBytes) {
        unsigned char core[8];
        if (!readExactly(stream, core, sizeof(core))) {
            return fail();
        }
        info_.width = internal::le16(core);
        info_.height = internal::le16(core + 2);
        info_.planes = internal::le16(core + 4);
        info_.bitsPerPixel = internal::le16(core + 6);
    } else {
        bool known = false;
        for (uint32_t size : kBmpInfoHeaderSizes) {
            known = known || size == info_.size;
        }
        if (!known) {
            // Sizes between the known ones are other revisions of the header (OS/2's 16 to 64
            // bytes, Adobe's 52); others are no header at all.
            if (info_.size > kBmpCoreHeaderBytes && info_.size < kBmpLargestInfoHeaderBytes) {
                setFailure("a BMP with an info header of " + std::to_string(info_.size) + " bytes" +
                           kBmpFormRefused);
            }
            return fail();
        }
        std::vector<unsigned char> rest(info_.size - 4);
        if (!readExactly(stream, rest.data(), rest.size())) {
            return fail();
        }
        const unsigned char* p = rest.data() - 4;  // offsets below are from the header start
        info_.width = static_cast<int32_t>(internal::le32(p + 4));
        info_.height = static_cast<int32_t>(internal::le32(p + 8));
        info_.planes = internal::le16(p + 12);
        info_.bitsPerPixel = internal::le16(p + 14);
        info_.compression = internal::le32(p + 16);
        info_.imageSize = internal::le32(p + 20);
        info_.xPixelsPerMetre = static_cast<int32_t>(internal::le32(p + 24));
        info_.yPixelsPerMetre = static_cast<int32_t>(internal::le32(p + 28));
        info_.coloursUsed = internal::le32(p + 32);
        info_.importantColours = internal::le32(p + 36);
        // Colour masks of the longer headers follow the 40 interpreted bytes.
        masks_.assign(rest.begin() + (kBmpInfoCoreBytes - 4), rest.end());
    }
    consumed_ = kBmpFileHeaderBytes + info_.size;
    const bool bitFields = info_.compression == kBmpCompressionBitFields ||
                           info_.compression == kBmpCompressionAlphaBitFields;
    if (bitFields && masks_.size() < 12) {
        // The 40-byte header keeps its red, green and blue masks right after it, and the alpha
        // mask after those with alpha bit fields.
        masks_.resize(info_.compression == kBmpCompressionAlphaBitFields ? 16 : 12);
        if (!readExactly(stream, masks_.data(), masks_.size())) {
            return fail();
        }
        consumed_ += masks_.size();
    }
    // What the rows hold is known from the headers: a form that is not read is refused here,
    // naming it, not at the first row.
    if (const std::string form = unreadForm(); !form.empty()) {
        setFailure(form + kBmpFormRefused);
        return fail();
    }
    if (info_.bitsPerPixel <= 8 && info_.coloursUsed > kBmpMaxPaletteEntries) {
        setFailure("a BMP of " + pixelDepth(info_.bitsPerPixel) + " declaring " +
                   std::to_string(info_.coloursUsed) + " palette colours, beyond " +
                   std::to_string(kBmpMaxPaletteEntries) + ": the file is damaged");
        return fail();
    }

    // Sizes from the file are checked before anything is sized from them.
    if (info_.width <= 0 || info_.height == 0 || info_.height == INT32_MIN) {
        return fail();
    }
    const uint64_t w = static_cast<uint64_t>(info_.width);
    const uint64_t h =
        static_cast<uint64_t>(info_.height < 0 ? -int64_t(info_.height) : int64_t(info_.height));
    // Bit fields without an alpha mask leave the fourth byte unused: no alpha.
    const bool alpha = info_.bitsPerPixel == 32 && (!bitFields || alphaMask() == kBmpAlphaMask);
    const int32_t n = alpha ? 4 : 3;
    if (w * h * static_cast<uint64_t>(n) > kBmpMaxDecodedBytes) {
        return fail();
    }

    width = w;
    height = h;
    channels = n;
    dataType = ImageDataType::U8;
    tileWidth = 0;
    tileHeight = 0;
    tags.clear();
    R = 0;
    G = 1;
    B = 2;
    A = n == 4 ? 3 : -1;
    I = -1;
    Z = -1;
    return true;
}

bool ImageReaderBMP::close() {
    stream_ = nullptr;
    pixels_.clear();
    pixels_.shrink_to_fit();
    decoded_ = false;
    return true;
}

bool ImageReaderBMP::skipTo(uint64_t offset) {
    if (offset >= consumed_) {
        const uint64_t gap = offset - consumed_;
        // ignore() works on streams that cannot seek, such as decompressed data.
        try {
            stream_->ignore(static_cast<std::streamsize>(gap));
            if (static_cast<uint64_t>(stream_->gcount()) != gap) {
                return false;
            }
        } catch (...) {
            return false;
        }
        consumed_ = offset;
        return true;
    }
    if (start_ == std::streampos(-1)) {
        return false;
    }
    try {
        stream_->clear();
        stream_->seekg(start_ + static_cast<std::streamoff>(offset));
        if (!stream_->good()) {
            return false;
        }
    } catch (...) {
        return false;
    }
    consumed_ = offset;
    return true;
}

bool ImageReaderBMP::decode(unsigned char* dst, size_t stride) {
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t n = static_cast<size_t>(channels);
    const uint32_t bpp = info_.bitsPerPixel;
    std::vector<unsigned char> fileRow;
    // Into the caller's image: file row r is picture row r (top-down files) or h - 1 - r. Into
    // the reader's copy: rows are appended as data arrives, in file order, so a file that claims
    // a huge image but holds little data never fills more than it read.
    const bool topDown = info_.height < 0;
    const auto rowOut = [&](size_t row) {
        if (dst != nullptr) {
            return dst + (topDown ? row : h - 1 - row) * stride;
        }
        const size_t base = pixels_.size();
        pixels_.resize(base + w * n);
        return pixels_.data() + base;
    };
    pixels_.clear();

    // open() let through plain rows only: 4 or 8 bits of palette index, 24 or 32 bits of blue,
    // green, red (and alpha).
    if (bpp == 24 || bpp == 32) {
        if (!skipTo(file_.pixelOffset)) {
            return false;
        }
        const size_t stored = bpp / 8;
        fileRow.resize(paddedRow(w * stored));
        for (size_t row = 0; row < h; ++row) {
            if (!readExactly(*stream_, fileRow.data(), fileRow.size())) {
                return false;
            }
            unsigned char* out = rowOut(row);
            for (size_t x = 0; x < w; ++x) {
                const unsigned char* px = fileRow.data() + x * stored;
                out[x * n + 0] = px[2];
                out[x * n + 1] = px[1];
                out[x * n + 2] = px[0];
                if (n == 4) {
                    out[x * n + 3] = px[3];
                }
            }
        }
        return true;
    }

    if (!skipTo(kBmpFileHeaderBytes + info_.size)) {
        return false;
    }
    const uint32_t entries = info_.coloursUsed != 0 ? info_.coloursUsed : (1u << bpp);
    // The 12-byte header's palette has three bytes per entry, the others four.
    const size_t entryBytes = info_.size == kBmpCoreHeaderBytes ? 3 : 4;
    std::vector<unsigned char> palette(entries * entryBytes);
    if (!readExactly(*stream_, palette.data(), palette.size())) {
        return false;
    }
    consumed_ += palette.size();
    fileRow.resize(paddedRow(bpp == 8 ? w : (w + 1) / 2));
    for (size_t row = 0; row < h; ++row) {
        if (!readExactly(*stream_, fileRow.data(), fileRow.size())) {
            return false;
        }
        unsigned char* out = rowOut(row);
        for (size_t x = 0; x < w; ++x) {
            unsigned index = 0;
            if (bpp == 8) {
                index = fileRow[x];
            } else {
                const unsigned char byte = fileRow[x / 2];
                index = x % 2 == 0 ? byte >> 4 : byte & 0x0F;
            }
            if (index >= entries) {
                return false;  // the file refers to a colour it does not define
            }
            const unsigned char* entry = palette.data() + index * entryBytes;
            out[x * n + 0] = entry[2];
            out[x * n + 1] = entry[1];
            out[x * n + 2] = entry[0];
        }
    }
    return true;
}

bool ImageReaderBMP::readRow(int y, void* dst) {
    if (stream_ == nullptr && !decoded_) {
        return false;
    }
    if (!decoded_ && !decodeFailed_) {
        checkDecodeBudget(workingBytes(false), width, height);
        // Reserved (not filled) at its final size: appending rows then never copies the image.
        pixels_.reserve(static_cast<size_t>(width) * static_cast<size_t>(channels) *
                        static_cast<size_t>(height));
        decodeFailed_ = !decode(nullptr, 0);
        decoded_ = !decodeFailed_;
        if (decodeFailed_) {
            pixels_.clear();
            pixels_.shrink_to_fit();
        }
    }
    if (decodeFailed_ || y < 0 || static_cast<uint64_t>(y) >= height) {
        return false;
    }
    const size_t rowSize = static_cast<size_t>(width) * static_cast<size_t>(channels);
    const size_t fileRow =
        info_.height < 0 ? static_cast<size_t>(y) : static_cast<size_t>(height - 1 - y);
    std::memcpy(dst, pixels_.data() + fileRow * rowSize, rowSize);
    return true;
}

bool ImageReaderBMP::readTile(int /*x*/, int /*y*/, void* /*dst*/) {
    return false;
}

bool ImageReaderBMP::readWhole(void* dst, size_t stride) {
    if (stream_ == nullptr || decoded_ || decodeFailed_ || dst == nullptr || stride < rowBytes()) {
        return false;
    }
    checkDecodeBudget(workingBytes(true), width, height);
    const bool ok = decode(static_cast<unsigned char*>(dst), stride);
    // The data is consumed either way: later row reads have nothing left to decode.
    decodeFailed_ = true;
    pixels_.clear();
    pixels_.shrink_to_fit();
    return ok;
}

uint64_t ImageReaderBMP::workingBytes(bool whole) const {
    // One stored row (at most 4 bytes a pixel, padded) and the palette.
    const uint64_t fileRow = budgetSum(budgetProduct(width, 4), 4);
    const uint64_t own = budgetSum(fileRow, uint64_t{kBmpMaxPaletteEntries} * 4);
    if (whole) {
        return own;
    }
    return budgetSum(own, budgetProduct(width, height, static_cast<uint64_t>(channels)));
}

ImageWriterBMP::~ImageWriterBMP() {
    // A destructor cannot report; callers that need the result call close() first.
    (void)ImageWriterBMP::close();
}

bool ImageWriterBMP::open(std::ostream& stream, const ImageInfo& requested) {
    stream_ = &stream;
    failed_ = false;
    pixels_.clear();
    static_cast<ImageInfo&>(*this) = requested;
    const bool colour = requested.R >= 0 && requested.G >= 0 && requested.B >= 0;
    R = G = B = A = I = Z = -1;
    if (colour) {
        channels = 4;
        B = 0;
        G = 1;
        R = 2;
        A = 3;
    } else {
        channels = 1;
        I = 0;
    }
    dataType = ImageDataType::U8;

    const uint32_t offset = colour ? kBmpColourPixelOffset : kBmpGrayPixelOffset;
    paddedRowBytes_ = paddedRow(static_cast<size_t>(width) * static_cast<size_t>(channels));
    const uint64_t fileSize =
        offset + static_cast<uint64_t>(paddedRowBytes_) * static_cast<uint64_t>(height);
    if (width > static_cast<uint64_t>(INT32_MAX) || height > static_cast<uint64_t>(INT32_MAX) ||
        fileSize > UINT32_MAX) {
        stream_ = nullptr;
        return false;  // the header fields cannot hold these sizes
    }

    std::vector<unsigned char> header(offset, 0);
    header[0] = 'B';
    header[1] = 'M';
    put32(&header[2], static_cast<uint32_t>(fileSize));
    put32(&header[10], offset);
    put32(&header[14], static_cast<uint32_t>(kBmpInfoCoreBytes));
    put32(&header[18], static_cast<uint32_t>(width));
    put32(&header[22], static_cast<uint32_t>(height));
    put16(&header[26], 1);
    put16(&header[28], colour ? 32 : 8);
    if (!colour) {
        put32(&header[46], kBmpGrayPaletteEntries);
        put32(&header[50], kBmpGrayPaletteEntries);
        for (uint32_t i = 0; i < kBmpGrayPaletteEntries; ++i) {
            unsigned char* entry = &header[kBmpColourPixelOffset + 4 * i];
            entry[0] = entry[1] = entry[2] = static_cast<unsigned char>(i);
        }
    }
    try {
        stream.write(reinterpret_cast<const char*>(header.data()),
                     static_cast<std::streamsize>(header.size()));
        failed_ = !stream.good();
    } catch (...) {
        failed_ = true;
    }
    if (failed_) {
        stream_ = nullptr;
        return false;
    }
    return true;
}

bool ImageWriterBMP::close() {
    if (stream_ == nullptr) {
        pixels_.clear();
        return true;
    }
    bool ok = !failed_;
    try {
        if (ok && !pixels_.empty()) {
            stream_->write(reinterpret_cast<const char*>(pixels_.data()),
                           static_cast<std::streamsize>(pixels_.size()));
        }
        stream_->flush();
        ok = ok && stream_->good();
    } catch (...) {
        ok = false;
    }
    stream_ = nullptr;
    pixels_.clear();
    pixels_.shrink_to_fit();
    return ok;
}

bool ImageWriterBMP::writeRow(int y, const void* src) {
    if (stream_ == nullptr || y < 0 || static_cast<uint64_t>(y) >= height) {
        return false;
    }
    if (pixels_.empty()) {
        pixels_.assign(paddedRowBytes_ * static_cast<size_t>(height), 0);
    }
    const size_t fileRow = static_cast<size_t>(height) - 1 - static_cast<size_t>(y);
    std::memcpy(pixels_.data() + fileRow * paddedRowBytes_, src,
                static_cast<size_t>(width) * static_cast<size_t>(channels));
    return true;
}

}  // namespace orb
