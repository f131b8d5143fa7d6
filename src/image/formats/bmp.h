#pragma once

// Windows bitmap reading and writing (ImageReaderBMP, ImageWriterBMP).
//
// Borrows: the caller's stream. Owns: a decoded copy of the image. Threads: one reader or writer
// is used by one thread at a time. Fails: false results; a reader's first row read throws
// DecodeBudgetExceeded past the decoding budget.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "image/core/image_reader.h"
#include "image/core/image_writer.h"

namespace orb {

// Reads Windows bitmaps with 12-, 40-, 56-, 108- and 124-byte info headers: uncompressed 4- and
// 8-bit palette images and 24- and 32-bit direct colour (32 bits also as bit fields, plain or with
// alpha, of the usual masks: red 0x00FF0000, green 0x0000FF00, blue 0x000000FF, and alpha
// 0xFF000000 or none), delivered as 8-bit RGB (R 0 G 1 B 2) or, for 32 bits, RGBA with alpha from
// the fourth byte; bit fields without an alpha mask (none given, or 0) give RGB, the fourth byte
// unused. The whole image is decoded on the first row request into a copy of the reader's own
// (checked against the decoding budget first, see image/core/decode_budget.h; past it readRow()
// throws DecodeBudgetExceeded); rows may then be read in any order. readWhole() decodes straight
// into the caller's image instead, keeping no copy. The pixel data offset counts from the stream
// position at open.
//
// Every other form is refused by open(), failure() naming it and ending "a form this program
// does not read": other depths (1, 2, 16 bits a pixel, 16 bits with the masks it has or
// implies), run-length (RLE8, RLE4), JPEG, PNG and CMYK compressions, bit fields of other masks
// or depths, and info headers of other revisions (13 to 123 bytes). open() also fails on a short
// or wrong header, non-positive widths, a zero height, a palette of more than 256 colours (named
// as damage) and images of 2^31 decoded bytes or more. A file that opens and is damaged fails at
// its row read: decoding stops at the first row the data does not supply, and palette indices
// beyond the palette or pixel data shorter than the image make every row read false.
class ImageReaderBMP : public ImageReader {
  public:
    ~ImageReaderBMP() override;
    [[nodiscard]] bool open(std::istream& stream, const TagMap& options) override;
    bool close() override;
    [[nodiscard]] bool readRow(int y, void* dst) override;
    [[nodiscard]] bool readTile(int x, int y, void* dst) override;
    // Decodes straight into dst (rows `stride` bytes apart, top row first); once, before any
    // readRow().
    [[nodiscard]] bool readWhole(void* dst, size_t stride) override;
    // A stored row and the palette; for readRow() also the decoded copy (width * height *
    // channels).
    uint64_t workingBytes(bool whole) const override;
    const char* formatName() const { return "bmp"; }

    // The 14-byte file header as read (little-endian in the file).
    struct FileHeader {
        uint16_t type = 0;
        uint32_t fileSize = 0;
        uint16_t reserved1 = 0;
        uint16_t reserved2 = 0;
        uint32_t pixelOffset = 0;  // bytes from the start of the file to the pixel rows
    };
    // The first 40 bytes of the info header as read; the 12-byte form fills size, width, height,
    // planes and bits per pixel and leaves the rest 0.
    struct InfoHeader {
        uint32_t size = 0;
        int32_t width = 0;
        int32_t height = 0;  // positive: bottom row first; negative: top row first
        uint16_t planes = 0;
        uint16_t bitsPerPixel = 0;
        uint32_t compression = 0;
        uint32_t imageSize = 0;
        int32_t xPixelsPerMetre = 0;
        int32_t yPixelsPerMetre = 0;
        uint32_t coloursUsed = 0;
        uint32_t importantColours = 0;
    };

  private:
    // Decodes the pixel rows into dst (rows `stride` bytes apart, picture order) or, when dst is
    // null, appends them to pixels_ in file order; false at the first row the data lacks.
    [[nodiscard]] bool decode(unsigned char* dst, size_t stride);
    // Moves to `offset` bytes from the start of the file: forward by skipping, so streams that
    // cannot seek work, backward by seeking.
    [[nodiscard]] bool skipTo(uint64_t offset);
    // The form of the headers read, as a refusal names it ("a BMP of 16 bits a pixel with masks
    // red 0xF800, green 0x07E0, blue 0x001F"); empty for the forms decode() reads.
    std::string unreadForm() const;
    // The alpha mask of the bit fields read; 0 where the header gives none.
    uint32_t alphaMask() const;

    std::istream* stream_ = nullptr;
    std::streampos start_{};  // position of the first byte of the file in the stream (-1: none)
    uint64_t consumed_ = 0;   // bytes of the file read so far
    std::vector<unsigned char> masks_;  // info header bytes after the first 40 (colour masks)
    FileHeader file_;
    InfoHeader info_;
    std::vector<unsigned char> pixels_;  // height * width * channels bytes, in file row order
    bool decoded_ = false;
    bool decodeFailed_ = false;
};

// Writes Windows bitmaps with a 40-byte info header: 32-bit blue, green, red, alpha when the
// request has R, G and B roles (the writer's layout is B 0 G 1 R 2 A 3), else 8-bit with a
// 256-entry gray palette (I 0). Rows may come in any order; the pixels are kept in memory and
// written by close(), which reports a failing stream as false.
class ImageWriterBMP : public ImageWriter {
  public:
    ~ImageWriterBMP() override;
    [[nodiscard]] bool open(std::ostream& stream, const ImageInfo& requested) override;
    [[nodiscard]] bool close() override;
    [[nodiscard]] bool writeRow(int y, const void* src) override;

  private:
    std::ostream* stream_ = nullptr;
    std::vector<unsigned char> pixels_;  // padded rows in file order, bottom row first
    size_t paddedRowBytes_ = 0;
    bool failed_ = false;
};

}  // namespace orb
