#pragma once

// The image file formats of the front end (ImageFormat) and their detection from the first bytes
// of a file or from a file name's ending.
//
// Threads: pure functions apart from reading the caller's stream; any number of threads on
// different streams. Fails: ImageFormat::None; nothing is thrown for stream errors.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace orb {

// The file formats that the image front end can read or write. The value is a stable 32-bit code
// used in requests and settings; None in a read request means "detect from the data". BZip2 is
// not an image format but bzip2 compression around another image file, which the front end
// decompresses before detecting the inner format.
enum class ImageFormat : int32_t {
    None = 0,  // not recognised; in a read request: detect from the data
    JPEG = 1,  // JPEG and MPO
    TIFF = 2,  // TIFF, also DNG
    PNG = 3,
    BMP = 4,
    EXR = 5,    // OpenEXR
    PNM = 6,    // P5 8-bit gray, P6 8-bit colour, Pf float gray
    SGI = 7,    // read only
    CR2 = 8,    // Canon raw, read only
    BZip2 = 9,  // bzip2-compressed image file, read only through the front end
    SEQ = 10,   // Norpix image sequence, read only
};

// Number of bytes that detectImageFormat reads.
inline constexpr int kImageFormatSignatureBytes = 16;

// The format of the data at the stream's current position, from its first 16 bytes; None when
// nothing matches, the stream is already bad, or fewer than 16 bytes are left. Consumes the bytes
// it reads and does not restore the position (the caller does; after a failure the stream may be
// left in the failed state). Never throws for stream errors.
ImageFormat detectImageFormat(std::istream& stream);

// The same test on a byte block already in memory (size bytes): None when size < 16.
ImageFormat detectImageFormat(const unsigned char* bytes, size_t size);

// The format named by a file name's ending, compared without regard to letter case: ".bz2" (first,
// so "a.tif.bz2" is BZip2), ".bmp", ".jpg"/".jpeg", ".png", ".tif"/".tiff", ".pgm"/".ppm"/".pfm",
// ".sgi", ".exr", ".cr2", ".seq"; None for anything else.
ImageFormat imageFormatFromExtension(const std::string& fileName);

// The endings of photo files the readers take, lower case with their dot, in the order above:
// those of imageFormatFromExtension but ".bz2" (a wrapper, not a photo), and ".dng" and ".mpo",
// which the TIFF and JPEG readers read. What a folder of photos is listed by (compare without
// regard to letter case); the readers themselves detect a photo's format from its bytes.
const std::vector<std::string>& photoFileExtensions();

}  // namespace orb
