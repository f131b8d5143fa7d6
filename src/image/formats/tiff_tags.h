#pragma once

// Tags between libtiff directories and a TagMap, and the one-time libtiff set-up that every TIFF
// user shares.
//
// Threads: the set-up runs once under std::call_once; the tag functions use the handle they are
// given, one thread per handle. Fails: tags that cannot be read are skipped.

#include <tiffio.h>

#include <cstddef>
#include <memory>
#include <string>

#include "foundation/variant.h"

namespace orb {

// Moving tags between a libtiff directory and a TagMap keyed by ImageTag (image/image_tag.h), and
// the one-time libtiff set-up that every TIFF user of the program shares.

// One row of a tag table: the TagMap key, the TIFF tag number and the TIFF field type the row
// expects (1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED, 10 SRATIONAL, 12 DOUBLE;
// 0 marks a row that is never read).
struct TiffTagRow {
    int key;
    int tag;
    int type;
};

// The baseline and GeoTIFF table (keys 5 to 31 without 20 and 21); the only table written.
inline constexpr size_t kTiffBaselineTagCount = 25;
extern const TiffTagRow kTiffBaselineTags[kTiffBaselineTagCount];
// The EXIF directory table (keys 32 to 87).
inline constexpr size_t kTiffExifTagCount = 56;
extern const TiffTagRow kTiffExifTags[kTiffExifTagCount];
// The GPS directory table (keys 88 to 120: GPS tags 0 to 30, then the vendor pitch and roll).
inline constexpr size_t kTiffGpsTagCount = 33;
extern const TiffTagRow kTiffGpsTags[kTiffGpsTagCount];

// Closes a libtiff handle; for std::unique_ptr.
struct TiffCloser {
    void operator()(TIFF* tif) const {
        if (tif != nullptr) {
            TIFFClose(tif);
        }
    }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// First call in the process: installs the program's tag extender (which registers the GeoTIFF
// fields GeoPixelScale, Intergraph TransformationMatrix, GeoTransformationMatrix, GeoTiePoints,
// GeoKeyDirectory, GeoDoubleParams, GeoASCIIParams and GDAL_NODATA with every new directory),
// replacing any earlier extender, drops libtiff's warnings, and installs an error handler that
// gives each message to the thread's innermost TiffErrorCapture, or, on a thread without one,
// to the handler it replaced (standard error by default). Later calls do nothing. Call before
// opening any TIFF handle. Thread-safe.
void initTiffHandlers();

// Name given to libtiff handles opened on a stream; messages naming it drop the name.
inline constexpr const char* kTiffStreamName = "stream";

// While alive, the libtiff error messages raised on the constructing thread are kept here instead
// of being printed, so that a reader can hand the reason of a failure to its caller. Captures
// nest; the innermost one of a thread gets the messages. Only the first message is kept (later
// ones usually follow from it), without a leading "stream: " (kTiffStreamName), cut at
// kMaxTiffErrorLength bytes.
// Threads: belongs to the thread that made it; destroy it on that thread, in reverse order.
class TiffErrorCapture {
  public:
    TiffErrorCapture();
    ~TiffErrorCapture();
    TiffErrorCapture(const TiffErrorCapture&) = delete;
    TiffErrorCapture& operator=(const TiffErrorCapture&) = delete;

    // The first message, "" when libtiff reported none.
    const std::string& message() const { return message_; }
    // Keeps `text` when no message was kept yet (the error handler calls it).
    void keep(const char* text);

  private:
    std::string message_;
    TiffErrorCapture* outer_;
};

// Longest message a TiffErrorCapture keeps, in bytes.
inline constexpr size_t kMaxTiffErrorLength = 512;

// The value of one tag of the directory `tif` is positioned on, read through libtiff's own field
// definition `field`, as a Variant: BYTE and UNDEFINED as uint8 arrays, ASCII as a string with
// every byte masked to 7 bits, SHORT uint16, LONG and IFD uint32, RATIONAL, SRATIONAL and FLOAT
// float, SBYTE int8, SSHORT int16, SLONG int32, DOUBLE double, LONG8 and IFD8 uint64, SLONG8
// int64. A single value is a one-element array. The empty Variant when the tag is absent, has no
// elements, or its definition cannot be read safely.
Variant readTiffField(TIFF* tif, const TIFFField* field);

// readTiffField by tag number; empty when libtiff knows no field of that number.
Variant readTiffTag(TIFF* tif, uint32_t tag);

// Copies the rows of one table from the current directory into tags, replacing earlier values.
// A row is skipped when libtiff has no definition of its tag, the definition's type differs from
// the row's, or the directory lacks the tag.
void readTagTable(TIFF* tif, const TiffTagRow* table, size_t rows, TagMap& tags);

// Copies the current directory's baseline and GeoTIFF tags and those of its EXIF and GPS
// directories into tags, and leaves the same directory selected. A FocalLength (where TIFF/EP
// puts it) or FocalLengthIn35mmFilm in the image directory and a Model in the EXIF directory, where
// some cameras write them, fill their keys when the standard place lacks them. A rational GPS
// value with a zero denominator (0/0, 1/0: undefined, which libtiff reads as 0) is left out as a
// missing one is, so that it never places a photo. False when returning to the directory after
// reading an EXIF or GPS directory fails.
[[nodiscard]] bool readTiffTags(TIFF* tif, TagMap& tags);

// Sets the fields of the baseline and GeoTIFF table from tags (keys 22 and 23 excepted: the
// writer sets the sample value range itself). A value is converted to the field's element type;
// a field of fixed count is set only when the value has exactly that many elements.
void writeTagTable(TIFF* tif, const TagMap& tags);

}  // namespace orb
