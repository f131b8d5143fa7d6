#pragma once

// Test support: the few header bytes of image files that declare far more pixels than they hold,
// as a hostile sender would craft them (a 1 KB file claiming 24 GB), made in the test rather than
// stored as fixtures. Header-only so that the tests of libraries above the codecs can use them.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace orb {

namespace hostile_image {

inline void putBig16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
    s.push_back(static_cast<char>(v & 0xFF));
}

inline void putBig32(std::string& s, uint32_t v) {
    putBig16(s, v >> 16);
    putBig16(s, v & 0xFFFF);
}

inline void putLittle16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void putLittle32(std::string& s, uint32_t v) {
    putLittle16(s, v & 0xFFFF);
    putLittle16(s, v >> 16);
}

// A JPEG of `components` (1 or 3) 4:4:4 components, progressive (SOF2) or baseline (SOF0), that
// declares width x height and ends right after the header of its first scan: a quantisation
// table, no Huffman table (libjpeg then uses the standard ones) and no scan data at all.
inline std::string jpegWithoutScanData(uint32_t width, uint32_t height, bool progressive,
                                       int components = 3) {
    std::string s("\xFF\xD8", 2);
    s += std::string("\xFF\xDB", 2);
    putBig16(s, 67);
    s.push_back(0);  // 8-bit table 0
    s += std::string(64, '\x01');
    s += progressive ? std::string("\xFF\xC2", 2) : std::string("\xFF\xC0", 2);
    putBig16(s, static_cast<uint32_t>(8 + 3 * components));
    s.push_back(8);  // bits per sample
    putBig16(s, height);
    putBig16(s, width);
    s.push_back(static_cast<char>(components));
    for (int c = 1; c <= components; ++c) {
        s.push_back(static_cast<char>(c));
        s.push_back(0x11);  // no subsampling
        s.push_back(0);     // quantisation table 0
    }
    s += std::string("\xFF\xDA", 2);  // first scan: every component (the DC scan if progressive)
    putBig16(s, static_cast<uint32_t>(6 + 2 * components));
    s.push_back(static_cast<char>(components));
    for (int c = 1; c <= components; ++c) {
        s.push_back(static_cast<char>(c));
        s.push_back(0);
    }
    s.push_back(0);                     // Ss
    s.push_back(progressive ? 0 : 63);  // Se
    s.push_back(0);                     // Ah, Al
    s += std::string("\xFF\xD9", 2);
    return s;
}

// One PNG chunk: length, type, data, CRC.
inline std::string pngChunk(const std::string& type, const std::string& data) {
    std::string s;
    putBig32(s, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    s += body;
    putBig32(s, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                            static_cast<uInt>(body.size()))));
    return s;
}

inline std::string zlibCompress(const std::string& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        return std::string();
    }
    out.resize(size);
    return out;
}

// A gray PNG of `bitDepth` bits declaring width x height whose image data holds only `rows`
// filtered rows (of the first pass when interlaced, Adam7 pass 1 being 1/8 of the width), no
// IEND.
inline std::string pngWithFewRows(uint32_t width, uint32_t height, int bitDepth, bool interlaced,
                                  uint32_t rows) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    putBig32(ihdr, width);
    putBig32(ihdr, height);
    ihdr.push_back(static_cast<char>(bitDepth));
    ihdr.push_back(0);  // gray
    ihdr.push_back(0);  // deflate
    ihdr.push_back(0);  // adaptive filtering
    ihdr.push_back(interlaced ? 1 : 0);
    s += pngChunk("IHDR", ihdr);
    const uint64_t rowPixels = interlaced ? (uint64_t{width} + 7) / 8 : width;
    const uint64_t rowBytes = (rowPixels * static_cast<uint64_t>(bitDepth) + 7) / 8;
    std::string raw;
    for (uint32_t r = 0; r < rows; ++r) {
        raw.push_back(0);  // filter: none
        raw += std::string(rowBytes, static_cast<char>(0x5A));
    }
    s += pngChunk("IDAT", zlibCompress(raw));
    return s;
}

// A binary PPM (P6) declaring width x height and holding `dataBytes` bytes of pixels.
inline std::string ppmWithFewBytes(uint32_t width, uint32_t height, size_t dataBytes) {
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
           std::string(dataBytes, '\x7F');
}

// An uncompressed 24-bit bottom-up BMP declaring width x height and holding `dataBytes` bytes.
inline std::string bmpWithFewBytes(int32_t width, int32_t height, size_t dataBytes) {
    std::string s("BM", 2);
    putLittle32(s, static_cast<uint32_t>(54 + dataBytes));
    putLittle32(s, 0);
    putLittle32(s, 54);  // pixel data offset
    putLittle32(s, 40);  // info header size
    putLittle32(s, static_cast<uint32_t>(width));
    putLittle32(s, static_cast<uint32_t>(height));
    putLittle16(s, 1);   // planes
    putLittle16(s, 24);  // bits per pixel
    for (int i = 0; i < 6; ++i) {
        putLittle32(s, 0);  // compression, image size, resolution, colours
    }
    return s + std::string(dataBytes, '\x33');
}

// A verbatim 8-bit SGI file declaring xsize x ysize x zsize and holding `dataBytes` bytes.
inline std::string sgiWithFewBytes(uint32_t xsize, uint32_t ysize, uint32_t zsize,
                                   size_t dataBytes) {
    std::string s;
    putBig16(s, 474);  // magic
    s.push_back(0);    // verbatim
    s.push_back(1);    // one byte per sample
    putBig16(s, 3);    // dimension
    putBig16(s, xsize);
    putBig16(s, ysize);
    putBig16(s, zsize);
    s.resize(512, '\0');
    return s + std::string(dataBytes, '\x44');
}

// A little-endian, uncompressed, single-strip 8-bit gray TIFF declaring width x height and holding
// `dataBytes` bytes of pixels (the strip's byte count claims the whole image).
inline std::string tiffWithFewBytes(uint32_t width, uint32_t height, size_t dataBytes) {
    std::string s("II*\0", 4);
    putLittle32(s, 8);  // first directory
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const uint32_t entries = 8;
    const uint32_t dataOffset = 8 + 2 + entries * 12 + 4;
    const Entry kEntries[entries] = {
        {256, 4, width},       // ImageWidth, LONG
        {257, 4, height},      // ImageLength
        {258, 3, 8},           // BitsPerSample, SHORT
        {259, 3, 1},           // Compression: none
        {262, 3, 1},           // Photometric: black is zero
        {273, 4, dataOffset},  // StripOffsets
        {278, 4, height},      // RowsPerStrip
        {279, 4, static_cast<uint32_t>(std::min<uint64_t>(uint64_t{width} * height, 0xFFFFFFFFu))},
    };
    putLittle16(s, entries);
    for (const Entry& e : kEntries) {
        putLittle16(s, e.tag);
        putLittle16(s, e.type);
        putLittle32(s, 1);
        if (e.type == 3) {
            putLittle16(s, e.value);
            putLittle16(s, 0);
        } else {
            putLittle32(s, e.value);
        }
    }
    putLittle32(s, 0);  // no next directory
    return s + std::string(dataBytes, '\x55');
}

}  // namespace hostile_image

}  // namespace orb
