#pragma once

// Binary PNM reading and writing: P5, P6 and Pf (ImageReaderPNM, ImageWriterPNM).
//
// Borrows: the caller's stream. Threads: one reader or writer is used by one thread at a time.
// Fails: false results.

#include <cstdint>
#include <istream>
#include <ostream>

#include "image/core/image_reader.h"
#include "image/core/image_writer.h"

namespace orb {

// Longest header text (magic and comments excluded) that the PNM reader accepts, in characters.
inline constexpr int kPnmMaxHeaderLength = 103;

// Reads binary PNM files: P5 (gray, I = 0), P6 (RGB, R 0 G 1 B 2) and Pf (32-bit float gray, I = 0,
// rows top first, like the 8-bit variants). P5 and P6 samples are one byte (U8) for a maximum
// value up to 255, two big-endian bytes (U16) above, and are scaled from 0..maximum to the full
// range of their type (v * 255 / maximum or v * 65535 / maximum, rounded; samples above the
// maximum read as full scale), as the format defines their intensity. Pf samples
// are little-endian when the scale is negative (as written here) and big-endian when positive.
// Rows must be read strictly in order from 0. A header longer than kPnmMaxHeaderLength, one that
// breaks off, sizes that are not positive 32-bit integers or a maximum value outside 1..65535 fail
// the open; a row that the data does not fully supply fails the read.
class ImageReaderPNM : public ImageReader {
  public:
    ~ImageReaderPNM() override;
    [[nodiscard]] bool open(std::istream& stream, const TagMap& options) override;
    bool close() override;
    [[nodiscard]] bool readRow(int y, void* dst) override;
    [[nodiscard]] bool readTile(int x, int y, void* dst) override;
    const char* formatName() const { return "pnm"; }

  private:
    std::istream* stream_ = nullptr;
    int32_t nextRow_ = 0;
    bool bigEndian_ = false;  // samples wider than a byte are stored big-endian
    unsigned maxValue_ = 0;   // of integer samples; 0 for float files
};

// Writes binary PNM files: P6 (8-bit RGB) when the request has R, G and B roles, otherwise P5
// (8-bit gray) or, for F32 and F64 requests, Pf (32-bit float gray, maximum "-1", little-endian).
// Rows must be written strictly in order from 0. A failing stream makes the operation return
// false.
class ImageWriterPNM : public ImageWriter {
  public:
    ~ImageWriterPNM() override;
    [[nodiscard]] bool open(std::ostream& stream, const ImageInfo& requested) override;
    [[nodiscard]] bool close() override;
    [[nodiscard]] bool writeRow(int y, const void* src) override;

  private:
    std::ostream* stream_ = nullptr;
    int32_t nextRow_ = 0;
    bool failed_ = false;
};

}  // namespace orb
