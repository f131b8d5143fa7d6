#pragma once

// The writing half of the image format interface: the writer protocol every format implements
// (ImageWriter) and the factory of writers.
//
// Borrows: a writer writes to a caller-owned stream that must outlive it and is never closed.
// Threads: one writer is used by one thread at a time; different writers may run at once. Fails:
// false from any step ends the writing; destruction finishes the file without reporting, so
// callers that must know call close() themselves.

#include <memory>
#include <ostream>

#include "image/core/image_format.h"
#include "image/core/image_reader.h"

namespace orb {

// Writes one image file format to a caller-owned output stream.
//
// Protocol: open() with the requested header; on success the caller reads the writer's own
// header fields back (channel count, data type, roles and tile sizes may differ from the request)
// and delivers every row from 0 upward, or, when the writer's header is tiled, every tile in rows
// of tiles from the top, left to right, with the part of an edge tile outside the image zero.
// Then it destroys the writer: every subclass destructor calls its own close(), so destruction
// finishes the file. A false result of any step ends the writing; callers that need to know
// whether the trailer was written call close() themselves and check its result.
//
// The inherited ImageInfo fields hold the header being written.
class ImageWriter : public ImageInfo {
  public:
    ImageWriter() = default;
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;
    virtual ~ImageWriter();

    // Copies the requested header into the writer's fields, changes channel count, data type,
    // roles and tile sizes to what the format stores, writes what comes before the pixels and
    // keeps a pointer to the stream (not owned). False when the request cannot be written or the
    // stream fails.
    [[nodiscard]] virtual bool open(std::ostream& stream, const ImageInfo& requested) = 0;

    // Writes what is still buffered and what comes after the pixels, then forgets the stream.
    // False when the stream failed at any point of the file. Calling it again (as the destructor
    // does after an explicit close) does nothing and returns true.
    [[nodiscard]] virtual bool close() = 0;

    // Takes row y: width * channels samples of the writer's data type in the writer's layout.
    [[nodiscard]] virtual bool writeRow(int y, const void* src) = 0;

    // Takes the whole tile whose top-left pixel is (x, y): tileWidth * tileHeight pixels, rows one
    // after another. The base refuses (false); only tiled writers override it.
    [[nodiscard]] virtual bool writeTile(int x, int y, const void* src);

    // The header fields as a plain record.
    const ImageInfo& info() const { return *this; }
};

// A new writer of the format, owned by the caller: JPEG, TIFF, PNG, BMP, EXR, PNM. Null for every
// other value (SGI, CR2, SEQ and BZip2 cannot be written).
std::unique_ptr<ImageWriter> createImageWriter(ImageFormat format);

}  // namespace orb
