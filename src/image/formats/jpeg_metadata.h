#pragma once

// EXIF, multi-picture index and XMP metadata of JPEG application segments, read into a TagMap.
//
// Threads: pure functions on in-memory payloads, safe on any thread. Fails: false from the segment
// parsers for a payload they cannot read; never throws for bad data; what cannot be read is
// skipped.

#include <cstddef>
#include <cstdint>

#include "foundation/variant.h"

namespace orb {

// Metadata carried in the application segments of a JPEG file: the EXIF block of APP1, the
// Multi-Picture Format (MPO) index of APP2 and the XMP packet of APP1. Every function works on a
// segment payload (the bytes after the two length bytes) held in memory, checks every read
// against the payload's bounds, never throws for bad data and skips what it cannot read. Results
// go into a TagMap under ImageTag keys (image/image_tag.h).

// Byte order of a TIFF-structured block, as its first four bytes name it.
enum class TiffByteOrder {
    Little,  // "II" 2A 00
    Big,     // "MM" 00 2A
};

// One row of a tag table: the TagMap key a tag is stored under and its TIFF tag number. A row
// with a sub-table is an IFD pointer: its value is the offset of a directory read with the
// sub-table, and its key is not used. A table ends with a row whose key is kTagTableEnd.
// A fallback row reads a tag that some cameras write into the other directory than the standard
// names (a Model in the EXIF directory; a FocalLength or FocalLengthIn35mmFilm in
// IFD0, where TIFF/EP puts the former): it gives its key only
// when no ordinary row of the same read gave it, so the standard place always wins.
struct TagTableRow {
    int32_t key;
    int32_t tag;
    const TagTableRow* subTable;  // null for an ordinary tag
    bool fallback = false;
};

// Key of the row that ends a tag table.
inline constexpr int32_t kTagTableEnd = -1;

// Tag tables for the EXIF block (IFD0 with the EXIF and GPS sub-directories) and for the MP Index
// and MP Attribute directories of an MPF block; each ends with a kTagTableEnd row.
extern const TagTableRow kExifTagTable[];
extern const TagTableRow kExifSubTagTable[];
extern const TagTableRow kGpsTagTable[];
extern const TagTableRow kMpfTagTable[];

// Identifiers at the start of the payloads: "Exif" NUL NUL (6 bytes), "MPF" NUL (4 bytes) and the
// XMP packet identifier "http://ns.adobe.com/xap/1.0/" with its terminating NUL (29 bytes).
inline constexpr unsigned char kExifIdentifier[6] = {'E', 'x', 'i', 'f', 0, 0};
inline constexpr size_t kExifIdentifierLength = sizeof(kExifIdentifier);
inline constexpr unsigned char kMpfIdentifier[4] = {'M', 'P', 'F', 0};
inline constexpr size_t kMpfIdentifierLength = sizeof(kMpfIdentifier);
inline constexpr char kXmpIdentifier[] = "http://ns.adobe.com/xap/1.0/";
inline constexpr size_t kXmpIdentifierLength = sizeof(kXmpIdentifier);  // 29, NUL included

// Bytes of a TIFF block header: the byte-order field and the offset of the first directory.
inline constexpr size_t kTiffHeaderLength = 8;

// The byte order named by the 4 bytes at p ("II" 2A 00 or "MM" 00 2A); false for anything else.
[[nodiscard]] bool tiffByteOrder(const unsigned char* p, TiffByteOrder& order);

// Reads an APP1 EXIF payload of `length` bytes into tags: IFD0 and every directory chained after
// it (IFD1 is the thumbnail's) with the EXIF table, following the EXIF and GPS pointers. Entries
// of IFD0 replace values already in tags; entries of later directories in the chain only fill
// keys that are still absent, so the thumbnail never overrides the main image's values. A chain
// that leads back to a directory already read ends there. False when the payload is shorter than
// 6 bytes, does not begin with "Exif" NUL NUL, is shorter than 10 bytes, or the 4 bytes after the
// identifier are no byte-order field; true otherwise, also when nothing could be read.
[[nodiscard]] bool parseExifSegment(const unsigned char* payload, size_t length, TagMap& tags);

// The same for an APP2 MPF payload: identifier "MPF" NUL, the block starting at payload offset 4,
// read with the MPF table (keys 121 to 124 and 129 to 137).
[[nodiscard]] bool parseMpfSegment(const unsigned char* payload, size_t length, TagMap& tags);

// Reads the directory at `offset` (counted from `base`) of the block [base, end) in the given
// byte order with `table`, storing each listed tag under its key (replacing an earlier value) and
// recursing into sub-directories; a fallback row's value is stored only when no ordinary row of
// the directory or its sub-directories gave that key. Does not follow the next-directory link.
// Types: BYTE and UNDEFINED as uint8 arrays, ASCII as a string of all its bytes (each masked to 7
// bits), SHORT uint16, LONG uint32, RATIONAL and SRATIONAL as doubles (0 when the numerator is 0; a
// non-zero numerator over 0 drops the entry, and so does 0/0 in a directory read with
// kGpsTagTable, where an undefined value must not place a photo), SBYTE int8, SSHORT int16, SLONG
// int32, FLOAT float and DOUBLE double; other types, empty values and values outside the block are
// skipped, and an entry cut off by the block's end ends the directory.
void parseIfd(const unsigned char* base, const unsigned char* end, uint32_t offset,
              TiffByteOrder order, const TagTableRow* table, TagMap& tags);

// Stores the XMP packet of an APP1 payload under ImageTagXMP as an int8 array (replacing an
// earlier packet) when the payload is longer than 28 bytes and begins with kXmpIdentifier
// (NUL included); the packet is not parsed. Returns whether the payload was an XMP packet.
[[nodiscard]] bool parseXmpSegment(const unsigned char* payload, size_t length, TagMap& tags);

}  // namespace orb
