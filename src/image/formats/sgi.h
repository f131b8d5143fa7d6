#pragma once

// SGI image reading, verbatim or run-length encoded (ImageReaderSGI).
//
// Borrows: the caller's seekable stream. Threads: one reader is used by one thread at a time.
// Fails: false results; never stale or made-up pixels.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

#include "image/core/image_reader.h"

namespace orb {

// Magic number at the start of every SGI image file (big-endian 16-bit).
inline constexpr uint16_t kSgiMagic = 474;
// Size of the SGI file header; verbatim pixel data and run-length tables start right after it.
inline constexpr size_t kSgiHeaderBytes = 512;

// Reads SGI image files (.sgi, .rgb, .rgba, .bw), verbatim or run-length encoded, with one or two
// bytes per sample: one-byte files give U8, two-byte files U16 (converted from big-endian to the
// machine's order). The channel count is the header's zsize; roles as SGI defines them: 1
// channel gray (I 0), 2 gray + alpha (I 0 A 1), 3 RGB (R 0 G 1 B 2), 4 RGBA (R 0 G 1 B 2 A 3),
// any other count no roles. No tags are read; options are ignored.
//
// Rows are delivered in file order: row 0 is the first stored scanline, which SGI defines as the
// bottom row of the picture. Rows may be read in any order; each one seeks to its data, so the
// stream must be seekable. Offsets in the file count from the stream position at open().
//
// A file whose colour map field is not NORMAL (0) holds no channels of colours (dithered 3-3-2
// bits, display colour map indices, or a colour map itself): open() refuses it, failure() naming
// it.
//
// A damaged file never yields stale or made-up pixels: open() fails on a short header, a wrong
// magic, a sample size other than 1 or 2, or a run-length table that is cut short or points past
// the end of the stream; readRow() fails when the stream cannot supply the row or when a
// run-length row does not decode to exactly one row (runs overflowing the row, data ending
// inside a packet, or too few samples). Memory held is one row per channel plus, for run-length
// files, the tables and the longest compressed row, all bounded by the stream's size.
class ImageReaderSGI : public ImageReader {
  public:
    ImageReaderSGI() = default;
    ~ImageReaderSGI() override;

    [[nodiscard]] bool open(std::istream& stream, const TagMap& options) override;
    // Forgets the stream; always true.
    bool close() override;
    // Row y (0 = first stored, bottom row): width * channels interleaved samples. False for y
    // outside 0..height-1, a closed reader, or a row the file cannot supply. With zsize 0 it
    // succeeds without writing.
    [[nodiscard]] bool readRow(int y, void* dst) override;
    // Always false: SGI has no tiles.
    [[nodiscard]] bool readTile(int x, int y, void* dst) override;
    const char* formatName() const { return "sgi"; }

  private:
    // Reads the samples of channel c of row y into scanline_ (bytesPerSample_ bytes each, as
    // stored). False when the stream falls short or the row's run-length data is damaged.
    [[nodiscard]] bool readChannelRow(int y, int c);

    std::istream* stream_ = nullptr;
    std::streamoff base_ = 0;  // stream position of the file's first byte
    bool rle_ = false;
    int bytesPerSample_ = 1;
    uint32_t xsize_ = 0;
    uint32_t ysize_ = 0;
    uint32_t zsize_ = 0;
    std::vector<uint32_t> rowTable_;            // run-length: ysize*zsize starts, then lengths
    std::vector<unsigned char> compressedRow_;  // run-length: longest compressed row
    std::vector<unsigned char> scanline_;       // one channel of one row, as stored
};

}  // namespace orb
