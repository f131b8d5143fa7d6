#pragma once

// JPEG and multi-picture (MPO) reading and writing through libjpeg (ImageReaderJPEG,
// ImageWriterJPEG).
//
// Borrows: the caller's stream. Owns: the libjpeg state, released when closed. Threads: one reader
// or writer is used by one thread at a time. Fails: false results; nothing throws apart from
// std::bad_alloc.

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include "image/core/image_reader.h"
#include "image/core/image_writer.h"

namespace orb {

// Reads JPEG files, and multi-picture (MPO) files, through libjpeg.
//
// Each image decodes to 8-bit samples: gray (one channel, role I) or RGB (R 0, G 1, B 2). CMYK
// and YCCK images are converted to RGB as image/core/ink_convert.h says (no colour profile,
// as djpeg and ImageMagick do), their ink taken as complemented (255 none) when the Adobe
// segment marks the file, as Photoshop, libjpeg and ImageMagick write them, and as ink amounts
// (0 none) without it. An image of two, or five and more, components is in no colour model:
// seekImage() refuses it, failure() saying so. Read options (ImageTag keys): ImageTagJpegGray
// non-zero decodes to gray (libjpeg's luma; from ink, the intensity of its RGB);
// ImageTagJpegScale exactly 8 decodes at one eighth of the size (rounded up) with the fastest
// integer IDCT and no smoothing, for previews. The tags of the selected image hold its EXIF,
// GPS, MPF and XMP metadata (image/jpeg_metadata.h).
//
// Images of a multi-picture file are those listed in the first image's MP index; seekImage()
// positions on any of them, seeking the stream, so the stream must be seekable for images beyond
// the first. Rows are read strictly in order from 0. A file whose compressed data is damaged or
// cut short fails the row read at the damage (libjpeg's warning still goes to standard error)
// rather than delivering made-up pixels; a library error closes the reader. Nothing throws apart
// from std::bad_alloc.
class ImageReaderJPEG : public ImageReader {
  public:
    // One image of a multi-picture file as its MP entry lists it; offsets count from the first
    // byte of the first image's MPF block (0 for the first image).
    struct MPEntry {
        uint32_t attribute = 0;
        uint32_t size = 0;    // bytes
        uint32_t offset = 0;  // bytes
        uint16_t dependentImage1 = 0;
        uint16_t dependentImage2 = 0;
    };

    ImageReaderJPEG();
    ~ImageReaderJPEG() override;

    // Remembers the stream and copies the options, then selects image 0 (seekImage(0)). On
    // failure the reader holds no stream.
    [[nodiscard]] bool open(std::istream& stream, const TagMap& options) override;
    // Reads the rows not yet delivered of a started image (so the stream ends up behind it) and
    // releases the decoder. True unless libjpeg fails while doing so. Forgets the stream; the
    // current image becomes -1 and the MP entry list empties.
    [[nodiscard]] bool close() override;
    // The selected image, -1 when none.
    int currentImage() const override;
    // Positions on image `index` (0, or below the number of MP entries) and reads its header and
    // tags; selecting the current image again does nothing. False for an index that does not
    // exist, an unusable stream, or data at the entry's position that is no JPEG image (the
    // reader then holds no stream until the next open()).
    [[nodiscard]] bool seekImage(int index) override;
    // Decodes row y (only the next row is accepted) into dst: width * channels bytes. Before the
    // first row, the decoder's memory (workingBytes) is checked against the decoding budget
    // (image/core/decode_budget.h): past it DecodeBudgetExceeded is thrown and nothing is
    // allocated; libjpeg's own requests are capped at the budget as well.
    [[nodiscard]] bool readRow(int y, void* dst) override;
    // JPEG has no tiles: always false.
    [[nodiscard]] bool readTile(int x, int y, void* dst) override;
    // libjpeg's row groups and, for progressive and other multi-scan images, the coefficient
    // buffers of every component at full size (2 bytes per coefficient, also for one-eighth
    // output), from the header alone.
    uint64_t workingBytes(bool whole) const override;
    // The stored size (also when decoding at one eighth).
    void declaredSize(uint64_t& declaredWidth, uint64_t& declaredHeight) const override;
    const char* formatName() const { return "jpeg"; }

    // The images listed by the first image's MP index; empty for a plain JPEG file.
    const std::vector<MPEntry>& mpEntries() const { return entries_; }

  private:
    struct Decoder;

    // Releases the decoder without reading further and forgets the stream (after a failure).
    void abandon();
    // Finds the stream position of image `index` (>= 1) from the first image's MPF block; false
    // when the stream cannot be positioned.
    [[nodiscard]] bool findImagePosition(int index, std::streamoff& position);

    std::istream* stream_ = nullptr;
    TagMap options_;
    std::streampos start_ = -1;
    std::unique_ptr<Decoder> decoder_;
    int current_ = -1;
    int nextRow_ = 0;
    std::vector<MPEntry> entries_;
};

// Writes baseline JPEG files through libjpeg: 8-bit gray when the request lacks a valid R, G or B
// role, else 8-bit RGB (stored as YCbCr with the library's default subsampling). Tags read:
// ImageTagJpegQuality (0..100, default kDefaultQuality) and ImageTagXMP, written as an APP1 XMP
// segment right after the start of the file when it holds at least one byte. Rows must come in
// order from 0; close() fails, and the file stays incomplete, unless every row was written. A
// failing stream fails the operation that notices it. Nothing throws apart from std::bad_alloc.
class ImageWriterJPEG : public ImageWriter {
  public:
    // Quality used when the tags hold none.
    static constexpr int kDefaultQuality = 90;

    ImageWriterJPEG();
    ~ImageWriterJPEG() override;

    // Starts the file. False (the writer stays closed and nothing is written) for a width or
    // height of 0 or above 65500, an XMP packet too long for one segment, or a failing stream.
    [[nodiscard]] bool open(std::ostream& stream, const ImageInfo& requested) override;
    // Finishes the file when every row was written; otherwise abandons it and returns false.
    // Without an open file: false once after a failed writeRow(), else true.
    [[nodiscard]] bool close() override;
    // Compresses row y (only the next row is accepted): width * channels bytes.
    [[nodiscard]] bool writeRow(int y, const void* src) override;

  private:
    struct Encoder;

    // Releases the encoder and forgets the stream.
    void abandon();

    std::ostream* stream_ = nullptr;
    std::unique_ptr<Encoder> encoder_;
    int nextRow_ = 0;
    bool failed_ = false;  // a row failed; the next close() reports it
};

}  // namespace orb
