#pragma once

// PNG reading and writing through libpng (ImageReaderPNG, ImageWriterPNG).
//
// Borrows: the caller's stream. Owns: the libpng state and a decoded copy of the image. Threads:
// one reader or writer is used by one thread at a time. Fails: false results; a reader's first row
// read throws DecodeBudgetExceeded past the decoding budget.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include "image/core/image_reader.h"
#include "image/core/image_writer.h"

// libpng's structures, declared here so that users of these classes need not see <png.h>.
struct png_struct_def;
struct png_info_def;

namespace orb {

// The most bytes deflate gives back per compressed byte (258-byte matches in 2-bit codes, about
// 1032:1); a PNG's rows, with their filter bytes, cannot be more than this times its file.
inline constexpr uint64_t kMaxDeflateRatio = 1032;

// Reads PNG files through libpng. Every PNG becomes 8-bit (U8) or 16-bit (U16) samples with one to
// four channels: palettes become RGB, gray below 8 bits is spread over 0..255, a tRNS chunk becomes
// an alpha channel, and 16-bit samples arrive in the machine's byte order. Roles: gray I 0, colour
// R 0 G 1 B 2, alpha (when present) after them. No ancillary chunk (text, gamma, time,
// resolution...) is reported and the options are ignored.
//
// open() reads the header only. The first readRow() decodes the whole image into memory of the
// reader's own (also de-interlacing), after which rows may be asked in any order and any number
// of times; readWhole() instead decodes once straight into the caller's image, so a large PNG
// needs its pixels only once. Decoding stops at the first row the data cannot supply and writes
// nothing after it; the reader's copy is not cleared beforehand, so rows never reached take no
// memory. The copy is checked against the decoding budget (image/core/decode_budget.h) before it
// is allocated: past it, readRow() throws DecodeBudgetExceeded. Any failure -- a stream that ends
// early, a damaged chunk, a bad CRC -- makes the operation return false; after a failed decode
// every later readRow() fails too, so no partly decoded image is ever delivered. libpng prints
// its own messages on standard error.
//
// Decoding (readRow, readWhole) also fails, before allocating and with a logged message, when
// the header declares more row bytes than the stream held from open() on could give back at
// deflate's largest expansion, kMaxDeflateRatio: such a file is crafted or cut short, and
// decoding it would claim memory for rows its data cannot fill. Unseekable streams are not
// measured.
class ImageReaderPNG : public ImageReader {
  public:
    ImageReaderPNG() = default;
    ~ImageReaderPNG() override;

    [[nodiscard]] bool open(std::istream& stream, const TagMap& options) override;
    // Frees the libpng structures and forgets the stream; always true. Pixels decoded so far stay
    // readable until the next open().
    bool close() override;
    // 0 after a successful open(), -1 when constructed or closed.
    int currentImage() const override;
    // Row y (0 = top) of width * channels samples; false for y outside 0..height-1, a closed reader
    // that has decoded nothing, or a decoding failure.
    [[nodiscard]] bool readRow(int y, void* dst) override;
    // Always false: PNG has no tiles.
    [[nodiscard]] bool readTile(int x, int y, void* dst) override;
    // Decodes the image straight into dst (rows `stride` bytes apart), keeping no copy; only
    // before any readRow(), and once. False on any failure.
    [[nodiscard]] bool readWhole(void* dst, size_t stride) override;
    // For readRow(): the decoded copy (height * rowBytes()) and its row table; for readWhole():
    // the row table (one pointer per row) when interlaced. Plus libpng's two working rows.
    uint64_t workingBytes(bool whole) const override;
    const char* formatName() const { return "png"; }

  private:
    // False, logged, when the declared rows cannot come from fileBytes_.
    [[nodiscard]] bool fileHoldsDeclaredRows() const;
    // Decodes the whole image into dst (rows `stride` bytes apart) and reads the end of the file;
    // false at the first failure, with no row after it written.
    [[nodiscard]] bool decodeInto(unsigned char* dst, size_t stride);

    std::istream* stream_ = nullptr;
    png_struct_def* png_ = nullptr;
    png_info_def* pngInfo_ = nullptr;
    int bitDepth_ = 0;    // after the transformations requested in open()
    int colourType_ = 0;  // after the transformations requested in open()
    int current_ = -1;
    bool interlaced_ = false;
    std::unique_ptr<unsigned char[]> pixels_;  // whole decoded image, rows top first
    bool decoded_ = false;                     // pixels_ holds a completely decoded image
    std::int64_t fileBytes_ = -1;              // bytes of the stream from open() on; -1 unknown
};

// Writes PNG files through libpng: 8-bit or 16-bit gray, gray + alpha, RGB or RGBA, not
// interlaced, with libpng's default compression and filters and no ancillary chunk; tags are kept
// but never written.
//
// open() picks the layout from the requested roles (RGB when R, G and B are all present, else
// gray; plus alpha when A is present) and the depth from the data type (one-byte types give 8-bit
// U8; the wider integer and the float types give 16-bit U16), and replaces the writer's channel
// count, roles and data type with that form, which the caller converts to. 16-bit rows are taken
// in the machine's byte order. Rows must come exactly once each, from the top down. Any write
// failure of the stream (full disk, closed pipe) or of libpng makes the operation return false;
// close() writes the end of the file and is false when anything failed or rows are missing.
class ImageWriterPNG : public ImageWriter {
  public:
    ImageWriterPNG() = default;
    // Finishes an open file (as close() does).
    ~ImageWriterPNG() override;

    // False for width or height 0 (nothing is written), a data type that has no PNG depth, or a
    // failure while writing the signature and header.
    [[nodiscard]] bool open(std::ostream& stream, const ImageInfo& requested) override;
    [[nodiscard]] bool close() override;
    // y must be the next row; false for any other row, rows past the last one, or a write failure.
    [[nodiscard]] bool writeRow(int y, const void* src) override;

  private:
    std::ostream* stream_ = nullptr;
    png_struct_def* png_ = nullptr;
    png_info_def* pngInfo_ = nullptr;
    int bitDepth_ = 0;    // 8 or 16
    int colourType_ = 0;  // 0, 2, 4 or 6
    uint64_t nextRow_ = 0;
    bool failed_ = false;  // a write of this file failed; close() then reports false
};

}  // namespace orb
