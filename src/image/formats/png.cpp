#include "image/formats/png.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "image/core/decode_budget.h"
#include "image/formats/internal/stream_flush.h"

namespace orb {

namespace {

// libpng's own handlers print to standard error. A codec reports failure by its result, never
// by printing: the error handler only jumps back to the call's setjmp point, and warnings (a bad
// CRC in an ancillary chunk, a damaged text chunk) change nothing that is returned.
[[noreturn]] void pngQuietError(png_structp png, png_const_charp /*message*/) {
    png_longjmp(png, 1);
}

void pngQuietWarning(png_structp /*png*/, png_const_charp /*message*/) {}

// Length of the PNG signature that open() reads and checks before libpng is involved.
constexpr size_t kPngSignatureBytes = 8;

// Bytes from the stream's position to its end; -1 when it cannot seek (the position is kept).
std::int64_t bytesLeft(std::istream& stream) {
    const std::istream::pos_type here = stream.tellg();
    if (here == std::istream::pos_type(-1) || !stream.seekg(0, std::ios::end)) {
        stream.clear(stream.rdstate() & ~std::ios::failbit);
        return -1;
    }
    const std::istream::pos_type end = stream.tellg();
    stream.seekg(here);
    return end == std::istream::pos_type(-1) ? -1 : static_cast<std::int64_t>(end - here);
}

// PNG colour type bits.
constexpr int kPngColourBit = PNG_COLOR_MASK_COLOR;  // 2
constexpr int kPngAlphaBit = PNG_COLOR_MASK_ALPHA;   // 4

// libpng stores 16-bit samples big-endian; the program holds them in the machine's order.
constexpr bool kSwap16 = std::endian::native == std::endian::little;

// The stream calls live in their own functions so that no C++ object is alive in the adaptor
// frames that png_error() leaves by longjmp, and no exception crosses libpng's C frames.
bool readFromStream(std::istream* stream, png_bytep data, size_t length) noexcept {
    try {
        stream->read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(length));
        return static_cast<size_t>(stream->gcount()) == length;
    } catch (...) {
        return false;
    }
}

bool writeToStream(std::ostream* stream, png_const_bytep data, size_t length) noexcept {
    try {
        stream->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
        return !stream->fail();
    } catch (...) {
        return false;
    }
}

// A short read is an error: libpng would otherwise decode whatever its buffer held before.
void pngReadAdaptor(png_structp png, png_bytep data, png_size_t length) {
    if (!readFromStream(static_cast<std::istream*>(png_get_io_ptr(png)), data, length)) {
        png_error(png, "Read Error");
    }
}

void pngWriteAdaptor(png_structp png, png_bytep data, png_size_t length) {
    if (!writeToStream(static_cast<std::ostream*>(png_get_io_ptr(png)), data, length)) {
        png_error(png, "Write Error");
    }
}

void pngFlushAdaptor(png_structp png) {
    if (!internal::flushStream(*static_cast<std::ostream*>(png_get_io_ptr(png)))) {
        png_error(png, "Write Error");
    }
}

// Header fields after the read transformations.
struct PngHeader {
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colourType;
    size_t rowBytes;
    bool interlaced;
};

// Each function below is one jump point: a libpng error returns false from it. Only trivially
// destructible locals live in these frames.
bool readPngHeader(png_structp png, png_infop info, std::istream* stream, PngHeader* header) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_read_fn(png, stream, pngReadAdaptor);
    png_set_sig_bytes(png, static_cast<int>(kPngSignatureBytes));
    // Only IHDR, PLTE, tRNS, IDAT and IEND matter here. Skipping every other chunk unread also
    // keeps a forged length (say a 2 GB tEXt in a 200-byte file) from making libpng allocate
    // and clear that much memory before it finds the data missing.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);

    const int colourType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
        png_set_tRNS_to_alpha(png);
    }
    if (bitDepth > 8 && kSwap16) {
        png_set_swap(png);
    }
    // libpng 1.6 wants interlace handling requested before the update when png_read_image runs
    // the passes later.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->bitDepth = png_get_bit_depth(png, info);
    header->colourType = png_get_color_type(png, info);
    header->rowBytes = png_get_rowbytes(png, info);
    header->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    return true;
}

bool decodePngImage(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

// One row of a non-interlaced image, so that nothing below it is touched when the data ends.
bool decodePngRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_row(png, row, nullptr);
    return true;
}

bool finishPngRead(png_structp png) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_end(png, nullptr);
    return true;
}

bool writePngHeader(png_structp png, png_infop info, std::ostream* stream, png_uint_32 width,
                    png_uint_32 height, int bitDepth, int colourType) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_write_fn(png, stream, pngWriteAdaptor, pngFlushAdaptor);
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    if (bitDepth == 16 && kSwap16) {
        png_set_swap(png);
    }
    return true;
}

bool writePngRow(png_structp png, png_const_bytep row) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_write_row(png, row);
    return true;
}

bool finishPng(png_structp png) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reader

ImageReaderPNG::~ImageReaderPNG() {
    close();
}

bool ImageReaderPNG::open(std::istream& stream, const TagMap& /*options*/) {
    close();
    pixels_.reset();
    decoded_ = false;

    const auto fail = [this] {
        close();
        return false;
    };

    stream_ = &stream;
    current_ = 0;
    fileBytes_ = bytesLeft(stream);

    png_byte signature[kPngSignatureBytes] = {};
    if (!readFromStream(&stream, signature, kPngSignatureBytes) ||
        png_sig_cmp(signature, 0, kPngSignatureBytes) != 0) {
        return fail();
    }

    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngQuietError, pngQuietWarning);
    if (png_ == nullptr) {
        return fail();
    }
    pngInfo_ = png_create_info_struct(png_);
    if (pngInfo_ == nullptr) {
        return fail();
    }

    PngHeader header{};
    if (!readPngHeader(png_, pngInfo_, &stream, &header)) {
        return fail();
    }
    if (header.bitDepth != 8 && header.bitDepth != 16) {
        return fail();  // cannot happen after the expansions; refuse rather than misreport
    }

    bitDepth_ = header.bitDepth;
    colourType_ = header.colourType;
    interlaced_ = header.interlaced;

    ImageInfo& info = *this;
    info = ImageInfo{};  // roles, tiles and tags of an earlier file are dropped
    width = header.width;
    height = header.height;
    int count = 1;
    if ((colourType_ & kPngColourBit) != 0) {
        R = 0;
        G = 1;
        B = 2;
        count = 3;
    } else {
        I = 0;
    }
    if ((colourType_ & kPngAlphaBit) != 0) {
        A = count;
        ++count;
    }
    channels = count;
    dataType = bitDepth_ == 16 ? ImageDataType::U16 : ImageDataType::U8;

    if (header.rowBytes != rowBytes()) {
        return fail();  // libpng's row would not match the rows promised to the caller
    }
    return true;
}

bool ImageReaderPNG::fileHoldsDeclaredRows() const {
    // Deflate expands its data at most kMaxDeflateRatio times: a file too short for the rows
    // its header declares (a crafted header, a truncated file) is refused before any memory is
    // claimed for them.
    const uint64_t declared = budgetProduct(budgetSum(rowBytes(), 1), height);
    if (fileBytes_ < 0 || declared / kMaxDeflateRatio <= static_cast<uint64_t>(fileBytes_)) {
        return true;
    }
    logErr() << "PNG image of " << width << " x " << height << " pixels declares " << declared
             << " bytes of rows, more than its " << fileBytes_ << " bytes can hold" << std::endl;
    return false;
}

bool ImageReaderPNG::close() {
    if (png_ != nullptr) {
        png_destroy_read_struct(&png_, pngInfo_ != nullptr ? &pngInfo_ : nullptr, nullptr);
    }
    png_ = nullptr;
    pngInfo_ = nullptr;
    stream_ = nullptr;
    current_ = -1;
    return true;
}

int ImageReaderPNG::currentImage() const {
    return current_;
}

uint64_t ImageReaderPNG::workingBytes(bool whole) const {
    const uint64_t rowSize = rowBytes();
    const uint64_t libraryRows = budgetProduct(2, budgetSum(rowSize, 1));
    const uint64_t rowTable = budgetProduct(height, sizeof(png_bytep));
    if (whole) {
        return budgetSum(libraryRows, interlaced_ ? rowTable : 0);
    }
    return budgetSum(budgetSum(libraryRows, rowTable), budgetProduct(height, rowSize));
}

bool ImageReaderPNG::decodeInto(unsigned char* dst, size_t stride) {
    if (!interlaced_) {
        for (uint64_t y = 0; y < height; ++y) {
            if (!decodePngRow(png_, dst + y * stride)) {
                return false;
            }
        }
        return finishPngRead(png_);
    }
    // Adam7 passes revisit every row: libpng needs all row pointers at once.
    std::vector<png_bytep> rows(height);
    for (size_t r = 0; r < rows.size(); ++r) {
        rows[r] = dst + r * stride;
    }
    return decodePngImage(png_, rows.data());
}

bool ImageReaderPNG::readRow(int y, void* dst) {
    if (y < 0 || static_cast<uint64_t>(y) >= height) {
        return false;
    }
    const size_t rowSize = rowBytes();
    if (!decoded_) {
        if (png_ == nullptr) {
            return false;
        }
        checkDecodeBudget(workingBytes(false), width, height);
        if (!fileHoldsDeclaredRows()) {
            close();
            return false;
        }
        // Not cleared: decoding writes every row it reaches, and rows it never reaches (the data
        // ended) are never handed out.
        pixels_.reset(new unsigned char[std::max<size_t>(rowSize * height, 1)]);
        if (!decodeInto(pixels_.get(), rowSize)) {
            // Part of the image may be stale or undecoded: never hand any of it out.
            close();
            pixels_.reset();
            return false;
        }
        decoded_ = true;
    }
    std::memcpy(dst, pixels_.get() + static_cast<size_t>(y) * rowSize, rowSize);
    return true;
}

bool ImageReaderPNG::readWhole(void* dst, size_t stride) {
    if (png_ == nullptr || decoded_ || dst == nullptr || stride < rowBytes()) {
        return false;
    }
    checkDecodeBudget(workingBytes(true), width, height);
    if (!fileHoldsDeclaredRows()) {
        close();
        return false;
    }
    const bool ok = decodeInto(static_cast<unsigned char*>(dst), stride);
    // The data is consumed either way: later reads have nothing to decode.
    close();
    return ok;
}

bool ImageReaderPNG::readTile(int /*x*/, int /*y*/, void* /*dst*/) {
    return false;
}

// ---------------------------------------------------------------------------------------------
// Writer

ImageWriterPNG::~ImageWriterPNG() {
    // A destructor cannot report; callers that need the result call close() first.
    (void)close();
}

bool ImageWriterPNG::open(std::ostream& stream, const ImageInfo& requested) {
    (void)close();  // an earlier file's result belonged to its own close()

    ImageInfo& info = *this;
    info = requested;
    failed_ = false;
    nextRow_ = 0;

    if (width == 0 || height == 0) {
        return false;
    }

    colourType_ = R >= 0 && G >= 0 && B >= 0 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    if (A >= 0) {
        colourType_ |= kPngAlphaBit;
    }

    switch (requested.dataType) {
        case ImageDataType::S8:
        case ImageDataType::U8:
            bitDepth_ = 8;
            dataType = ImageDataType::U8;
            break;
        case ImageDataType::S16:
        case ImageDataType::U16:
        case ImageDataType::S32:
        case ImageDataType::U32:
        case ImageDataType::F32:
        case ImageDataType::F64:
            bitDepth_ = 16;
            dataType = ImageDataType::U16;
            break;
        default:
            // No sample type that rows could be converted from: refuse instead of writing rows of
            // the wrong size.
            return false;
    }

    R = G = B = A = I = Z = -1;
    switch (colourType_) {
        case PNG_COLOR_TYPE_GRAY:
            channels = 1;
            I = 0;
            break;
        case PNG_COLOR_TYPE_RGB:
            channels = 3;
            R = 0;
            G = 1;
            B = 2;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            channels = 2;
            I = 0;
            A = 1;
            break;
        default:  // PNG_COLOR_TYPE_RGB_ALPHA
            channels = 4;
            R = 0;
            G = 1;
            B = 2;
            A = 3;
            break;
    }

    if (width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) {
        return false;
    }

    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngQuietError, pngQuietWarning);
    if (png_ != nullptr) {
        pngInfo_ = png_create_info_struct(png_);
    }
    if (png_ == nullptr || pngInfo_ == nullptr ||
        !writePngHeader(png_, pngInfo_, &stream, static_cast<png_uint_32>(width),
                        static_cast<png_uint_32>(height), bitDepth_, colourType_)) {
        if (png_ != nullptr) {
            png_destroy_write_struct(&png_, pngInfo_ != nullptr ? &pngInfo_ : nullptr);
        }
        png_ = nullptr;
        pngInfo_ = nullptr;
        return false;
    }
    stream_ = &stream;
    return true;
}

bool ImageWriterPNG::writeRow(int y, const void* src) {
    if (png_ == nullptr || failed_ || y < 0 || static_cast<uint64_t>(y) != nextRow_ ||
        nextRow_ >= height) {
        return false;
    }
    if (!writePngRow(png_, static_cast<png_const_bytep>(src))) {
        failed_ = true;
        return false;
    }
    ++nextRow_;
    return true;
}

bool ImageWriterPNG::close() {
    if (png_ == nullptr) {
        stream_ = nullptr;
        return true;
    }
    // After a libpng error its state is undefined, and with rows missing the image data would be
    // cut short: in both cases no end chunk is written and the file is reported as failed.
    bool ok = !failed_ && nextRow_ == height;
    if (ok) {
        ok = finishPng(png_) && internal::flushStream(*stream_);
    }
    png_destroy_write_struct(&png_, &pngInfo_);
    png_ = nullptr;
    pngInfo_ = nullptr;
    stream_ = nullptr;
    failed_ = false;
    return ok;
}

}  // namespace orb
