#pragma once

// The reading half of the image format interface: the header record of an image (ImageInfo) and
// the reader protocol every format implements (ImageReader), with the factory of readers.
//
// Borrows: a reader reads from a caller-owned stream that must outlive it and is never closed.
// Owns: its codec state, released by its destructor. Threads: one reader is used by one thread at
// a time; different readers may run at once. Fails: false from every step; only std::bad_alloc
// leaves a reader.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <utility>

#include "foundation/variant.h"
#include "image/core/image.h"
#include "image/core/image_format.h"

namespace orb {

// The header record of one image of a file, as a reader reports it and as a writer is asked for
// and answers. Roles are channel indices as in ChannelLayout, -1 when absent. An image is tiled
// only when tileWidth and tileHeight are both non-zero. Tags are keyed by ImageTag
// (image/image_tag.h) and carry metadata, coding parameters and write options.
struct ImageInfo {
    uint64_t width = 0;                            // pixels per row
    uint64_t height = 0;                           // rows
    int32_t channels = 0;                          // interleaved channels per pixel
    ImageDataType dataType = ImageDataType::None;  // sample type
    int32_t tileWidth = 0;                         // pixels; 0 when stored by rows
    int32_t tileHeight = 0;                        // pixels; 0 when stored by rows
    int32_t R = -1;
    int32_t G = -1;
    int32_t B = -1;
    int32_t A = -1;
    int32_t I = -1;
    int32_t Z = -1;
    TagMap tags;

    // True when both tile sizes are non-zero.
    bool tiled() const { return tileWidth != 0 && tileHeight != 0; }

    // Bytes of one tile: tileWidth * tileHeight (0 when either is negative) times channels *
    // elementSize(dataType) (0 when channels is negative or the type has no element size).
    size_t tileBytes() const;

    // Bytes of one row: width * channels * elementSize(dataType); 0 when channels is negative or
    // the type has no element size.
    size_t rowBytes() const;

    // The channel count and roles as a ChannelLayout (source slots -1).
    ChannelLayout layout() const;
};

// Reads one image file format from a caller-owned input stream.
//
// Protocol: open() once; seekImage(index) (also for index 0); then, when the header is tiled,
// readTile() for every tile in rows of tiles from the top, left to right, else readRow() for rows
// 0, 1, 2 ... in ascending order, each once (readers may refuse other orders). The reader is
// destroyed after use; its destructor releases codec state. Every failure of the stream, the data
// or the format library is a false result: no exception leaves a reader apart from std::bad_alloc.
//
// The inherited ImageInfo fields hold the header of the currently selected image.
class ImageReader : public ImageInfo {
  public:
    ImageReader() = default;
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;
    virtual ~ImageReader();

    // Reads the file header at the stream's current position, selects image 0 and fills the
    // header fields. Keeps a pointer to the stream (not owned; it must outlive the reader). False
    // when the stream does not hold this format or cannot be decoded; the reader then holds no
    // stream. Options are read options keyed by ImageTag (most readers ignore them).
    [[nodiscard]] virtual bool open(std::istream& stream, const TagMap& options) = 0;

    // Ends decoding, frees the codec state and forgets the stream. False when ending failed; the
    // reader is closed either way.
    [[nodiscard]] virtual bool close() = 0;

    // Index of the selected image (page, directory, level or frame); 0 unless overridden.
    virtual int currentImage() const;

    // Selects another image of the file and refills the header fields and tags. The base accepts
    // only the current index (single-image formats). False when there is no such image.
    [[nodiscard]] virtual bool seekImage(int index);

    // Writes row y (0 = top) of the selected image to dst: width * channels samples of dataType,
    // interleaved, in the reader's own layout. False on any failure (short or corrupt data, row
    // out of range or out of order); dst contents are then unspecified.
    [[nodiscard]] virtual bool readRow(int y, void* dst) = 0;

    // Writes the whole tile whose top-left pixel is (x, y) to dst: tileHeight rows of tileWidth
    // pixels, rows one after another, also at the right and bottom edges. Formats without tiles
    // return false.
    [[nodiscard]] virtual bool readTile(int x, int y, void* dst) = 0;

    // Writes every row of the selected, untiled image to dst, row y at dst + y * stride bytes
    // (stride >= rowBytes()), in the reader's own layout: one call in place of the readRow()
    // sequence, never mixed with it. Readers that must hold the whole image to deliver rows
    // (interlaced PNG, bottom-up BMP) decode straight into dst here instead of into a copy of
    // their own. Rows past the first one the data cannot supply are not written, except by a
    // reader that decodes parts of the image at once (the TIFF reader's runs of strips), whose
    // other parts may have been written: on failure the rows are not to be used. False on any
    // failure, and for tiled images. The base calls readRow() for rows 0, 1, 2 ... into dst.
    [[nodiscard]] virtual bool readWhole(void* dst, size_t stride);

    // Bytes the reader allocates by itself to deliver the selected image, beyond the caller's
    // rows, tiles or destination: a decoded copy of the whole image, coefficient buffers, raw
    // sensor data. `whole` true: for readWhole(); false: for the readRow()/readTile() sequence.
    // Computed from the header without allocating; saturates at UINT64_MAX. The decoding budget
    // (image/core/decode_budget.h) is checked against it, with the destination, before a whole
    // image is read. The base gives 0 (a few rows at most).
    virtual uint64_t workingBytes(bool whole) const;

    // The size the file declares for the selected image, in pixels, as errors name it: width and
    // height (the base), or the stored size where the reader delivers a reduced one (a JPEG
    // decoded at one eighth).
    virtual void declaredSize(uint64_t& declaredWidth, uint64_t& declaredHeight) const;

    // The header fields as a plain record.
    const ImageInfo& info() const { return *this; }

    // Why the last failing open() or seekImage() failed, in the format library's words where it
    // gave some ("Not a JPEG file: starts with 0x89 0x50", a libtiff message), or a failing
    // readRow() or readTile() where the reader says (the OpenEXR reader's blocks that do not hold
    // their pixels); empty when the reader said nothing. Readers record it instead of printing it.
    const std::string& failure() const { return failure_; }

  protected:
    // Records the reason of a failure (replacing an earlier one).
    void setFailure(std::string reason) { failure_ = std::move(reason); }

  private:
    std::string failure_;
};

// A new reader of the format, owned by the caller: JPEG, TIFF, PNG, BMP, EXR, PNM, SGI, CR2, SEQ.
// Null for None, BZip2 (handled by the front end) and every other value.
std::unique_ptr<ImageReader> createImageReader(ImageFormat format);

}  // namespace orb
