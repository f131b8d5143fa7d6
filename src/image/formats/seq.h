#pragma once

// Norpix sequence (".seq") reading: every frame one image (ImageReaderSEQ).
//
// Borrows: the caller's stream. Owns: the frame read last. Threads: one reader is used by one
// thread at a time. Fails: false results.

#include <cstdint>
#include <istream>
#include <vector>

#include "image/core/image_reader.h"

namespace orb {

// Reads Norpix sequence files (".seq"): recordings of uncompressed 8-bit frames, monochrome
// (image format 100, delivered as gray, I 0) or raw Bayer (101, interpolated to RGB, R 0 G 1
// B 2), each frame followed by its capture time. Every frame is one image of the reader:
// seekImage(k) selects frame k and stores its capture time (UTC) under ImageTagDateTime as
// "YYYY:MM:DD hh:mm:ss". A frame is read from the stream once, at the first row request, and then
// served from memory; rows may be read in any order.
//
// Layout: a 1024-byte header (little-endian fields at fixed offsets, see seq.cpp), then frame k
// at 1024 + k * true image size: image size bytes of pixels, rows of width bytes, then the
// timestamp (uint32 seconds since 1970, uint16 milliseconds, uint16 microseconds). Offsets are
// 64-bit. open() fails for a wrong magic, header size, bit depth or image format, a zero width or
// height, an image size smaller than width x height, or a true image size smaller than the image
// size. seekImage() fails for an index not below the allocated frames and, on a stream that can
// tell its length, for a frame whose pixels do not lie wholly inside it; a missing timestamp
// reads as 0 seconds. readRow() fails when the frame's pixels cannot all be read (a truncated
// file), so no row ever shows another frame's or missing data.
class ImageReaderSEQ : public ImageReader {
  public:
    ~ImageReaderSEQ() override;
    [[nodiscard]] bool open(std::istream& stream, const TagMap& options) override;
    bool close() override;
    int currentImage() const override;
    [[nodiscard]] bool seekImage(int index) override;
    [[nodiscard]] bool readRow(int y, void* dst) override;
    [[nodiscard]] bool readTile(int x, int y, void* dst) override;
    const char* formatName() const { return "seq"; }

    // Header fields of the opened file.
    uint32_t frameCount() const;     // allocated frames
    uint32_t imageSize() const;      // bytes of pixels per frame
    uint32_t trueImageSize() const;  // bytes from one frame to the next
    uint32_t imageFormat() const;    // 100 monochrome, 101 raw Bayer
    int bayerPattern() const;        // BayerPattern code of the header's pattern field

  private:
    uint32_t field(size_t offset) const;
    uint64_t frameStart(int index) const;
    [[nodiscard]] bool loadFrame();

    std::istream* stream_ = nullptr;
    std::streamoff base_ = 0;        // stream position of the file's first byte
    std::streamoff streamEnd_ = -1;  // stream position of the end, -1 when unknown
    uint8_t header_[1024] = {};
    int current_ = -1;
    std::vector<uint8_t> frame_;
    bool frameLoaded_ = false;
};

// Size of the header in bytes and the only accepted header size field.
inline constexpr uint32_t kSeqHeaderSize = 1024;
// The magic number at offset 0.
inline constexpr uint32_t kSeqMagic = 0xFEED;
// Image format codes.
inline constexpr uint32_t kSeqMonochrome8 = 100;
inline constexpr uint32_t kSeqBayer8 = 101;

// BayerPattern code of the header's Bayer pattern field: 0 -> GBRG, 1 -> GRBG, 2 -> BGGR,
// 3 -> RGGB, anything larger -> GRBG.
int seqBayerPattern(uint32_t field);

}  // namespace orb
