#pragma once

// Test support for the TIFF tests: small files written directly with libtiff (an independent
// writer), reading every pixel of an opened reader, and the libtiff-tools / exiftool oracles.

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "image/core/image_reader.h"
#include "image/formats/testing/image_io_test_support.h"

namespace orb {

namespace tiff_test {

// Layout of a file written by writeLibtiffFile.
struct LibtiffLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samples = 1;
    uint16_t bits = 8;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint32_t tileWidth = 0;  // 0: stored by strips; otherwise by tiles of this size (x 16)
    uint32_t tileHeight = 0;
    const char* mode = "w";  // TIFFOpen's: "w" little-endian, "wb" big-endian, "w8" BigTIFF
};

// Writes an uncompressed TIFF with libtiff itself, striped or tiled as the layout says. `rows`
// holds the scanlines one after another as libtiff expects them (for separate planes: all rows of
// plane 0, then plane 1 ...); a tiled file takes its tiles from them, zeros beyond the image.
// `extra` sets further fields before the data. Returns false when libtiff refuses.
inline bool writeLibtiffFile(const std::string& path, const LibtiffLayout& l,
                             const std::vector<uint8_t>& rows,
                             const std::function<void(TIFF*)>& extra = {}) {
    TIFF* tif = TIFFOpen(path.c_str(), l.mode);
    if (tif == nullptr) {
        return false;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, l.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
    if (l.tileWidth > 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tileHeight);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.height);
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (extra) {
        extra(tif);
    }
    const tmsize_t line = TIFFScanlineSize(tif);
    const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
    bool ok = line > 0 && rows.size() >= static_cast<size_t>(line) * l.height * planes;
    if (l.tileWidth > 0) {
        // Byte-aligned samples only: a tile row is a run of whole pixels of the scanline.
        const size_t pixel = static_cast<size_t>(line) / l.width;
        const size_t tileRow = pixel * l.tileWidth;
        std::vector<uint8_t> tile(tileRow * l.tileHeight);
        for (int s = 0; ok && s < planes; ++s) {
            for (uint32_t ty = 0; ok && ty < l.height; ty += l.tileHeight) {
                for (uint32_t tx = 0; ok && tx < l.width; tx += l.tileWidth) {
                    std::fill(tile.begin(), tile.end(), uint8_t{0});
                    for (uint32_t r = 0; r < l.tileHeight && ty + r < l.height; ++r) {
                        const size_t cols = std::min(l.tileWidth, l.width - tx);
                        const size_t from =
                            (static_cast<size_t>(s) * l.height + ty + r) * line + tx * pixel;
                        std::memcpy(tile.data() + r * tileRow, rows.data() + from, cols * pixel);
                    }
                    ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<uint16_t>(s)) > 0;
                }
            }
        }
        TIFFClose(tif);
        return ok;
    }
    for (int s = 0; ok && s < planes; ++s) {
        for (uint32_t y = 0; ok && y < l.height; ++y) {
            std::vector<uint8_t> buf(
                rows.begin() + (static_cast<size_t>(s) * l.height + y) * line,
                rows.begin() + (static_cast<size_t>(s) * l.height + y + 1) * line);
            ok = TIFFWriteScanline(tif, buf.data(), y, static_cast<uint16_t>(s)) == 1;
        }
    }
    TIFFClose(tif);
    return ok;
}

// Every pixel of the selected image of an opened reader, rows top first (tiles assembled),
// width * channels * element size bytes per row. Empty when a read fails.
inline std::vector<uint8_t> readAllPixels(ImageReader& reader) {
    const size_t e = elementSize(reader.dataType);
    const size_t pixel = static_cast<size_t>(reader.channels) * e;
    const size_t w = static_cast<size_t>(reader.width);
    const size_t h = static_cast<size_t>(reader.height);
    std::vector<uint8_t> image(w * h * pixel);
    if (reader.tiled()) {
        const size_t tw = static_cast<size_t>(reader.tileWidth);
        const size_t th = static_cast<size_t>(reader.tileHeight);
        std::vector<uint8_t> tile(tw * th * pixel);
        for (size_t ty = 0; ty < h; ty += th) {
            for (size_t tx = 0; tx < w; tx += tw) {
                if (!reader.readTile(static_cast<int>(tx), static_cast<int>(ty), tile.data())) {
                    return {};
                }
                for (size_t r = 0; r < th && ty + r < h; ++r) {
                    const size_t cols = std::min(tw, w - tx);
                    std::memcpy(image.data() + ((ty + r) * w + tx) * pixel,
                                tile.data() + r * tw * pixel, cols * pixel);
                }
            }
        }
        return image;
    }
    for (size_t y = 0; y < h; ++y) {
        if (!reader.readRow(static_cast<int>(y), image.data() + y * w * pixel)) {
            return {};
        }
    }
    return image;
}

// The samples of a LogLuv or LogL file as libtiff itself decodes them to floats (XYZ, or Y, per
// pixel, rows top first, striped or tiled); empty when libtiff cannot decode it.
inline std::vector<float> decodeLogLuvFloats(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        return {};
    }
    uint32_t w = 0, h = 0, tw = 0, th = 0;
    uint16_t photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const size_t n = photometric == PHOTOMETRIC_LOGLUV ? 3 : 1;
    bool ok = TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT) == 1;
    std::vector<float> out(size_t{w} * h * n);
    if (ok && TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        std::vector<float> tile(size_t{tw} * th * n);
        for (uint32_t ty = 0; ok && ty < h; ty += th) {
            for (uint32_t tx = 0; ok && tx < w; tx += tw) {
                ok = TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) > 0;
                for (uint32_t r = 0; ok && r < th && ty + r < h; ++r) {
                    std::memcpy(out.data() + ((ty + r) * size_t{w} + tx) * n,
                                tile.data() + r * size_t{tw} * n,
                                std::min(tw, w - tx) * n * sizeof(float));
                }
            }
        }
    } else {
        for (uint32_t y = 0; ok && y < h; ++y) {
            ok = TIFFReadScanline(tif, out.data() + y * size_t{w} * n, y, 0) == 1;
        }
    }
    TIFFClose(tif);
    return ok ? out : std::vector<float>();
}

// A striped TIFF as libtiff itself reads it: its sample layout and every sample widened to 16 bits
// (8-bit samples as they are), pixels interleaved, rows top first.
struct LibtiffSamples {
    bool ok = false;
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 0, photometric = 0;
    std::vector<uint16_t> extra;  // ExtraSamples, empty without the tag
    std::vector<uint16_t> values;

    uint16_t at(uint32_t x, uint32_t y, int c) const {
        return values[(size_t{y} * width + x) * samples + static_cast<size_t>(c)];
    }
};

// Reads the first image of a striped, contiguous TIFF of 8- or 16-bit unsigned samples; ok false
// for any other file or a failed read.
inline LibtiffSamples readLibtiffSamples(const std::string& path) {
    LibtiffSamples s;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        return s;
    }
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t extraCount = 0;
    const uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &s.photometric);
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1) {
        s.extra.assign(extra, extra + extraCount);
    }
    bool ok = !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG && format == SAMPLEFORMAT_UINT &&
              (s.bits == 8 || s.bits == 16) && s.samples > 0;
    const size_t perRow = size_t{s.width} * s.samples;
    std::vector<uint8_t> line(ok ? static_cast<size_t>(TIFFScanlineSize(tif)) : 0);
    ok = ok && line.size() == perRow * (s.bits / 8);
    s.values.resize(ok ? perRow * s.height : 0);
    for (uint32_t y = 0; ok && y < s.height; ++y) {
        ok = TIFFReadScanline(tif, line.data(), y, 0) == 1;
        for (size_t i = 0; ok && i < perRow; ++i) {
            uint16_t v = line[i];
            if (s.bits == 16) {
                std::memcpy(&v, line.data() + 2 * i, 2);
            }
            s.values[y * perRow + i] = v;
        }
    }
    TIFFClose(tif);
    s.ok = ok;
    return s;
}

// Opens `path` with a fresh reader of type R; the stream lives in the returned holder.
template <class R>
struct OpenedFile {
    std::ifstream stream;
    R reader;
    bool ok = false;
    explicit OpenedFile(const std::string& path) : stream(path, std::ios::binary) {
        ok = stream.good() && reader.open(stream, TagMap());
    }
};

// True when every named tool is in PATH; otherwise fills `missing` with the first absent one.
inline bool haveTools(const std::vector<std::string>& tools, std::string& missing) {
    for (const std::string& t : tools) {
        if (image_test::findTool(t).empty()) {
            missing = t + " not installed (Debian package " +
                      (t == "exiftool" ? std::string("libimage-exiftool-perl")
                                       : std::string("libtiff-tools")) +
                      ")";
            return false;
        }
    }
    return true;
}

// Output of `tiffdump path` ("" when it fails).
inline std::string tiffdump(const std::string& path) {
    std::string out;
    return image_test::runTool({"tiffdump", path}, &out) == 0 ? out : std::string();
}

// The line of a tiffdump listing that starts with the tag name followed by " (", or "".
inline std::string dumpLine(const std::string& dump, const std::string& name) {
    size_t pos = 0;
    while ((pos = dump.find(name + " (", pos)) != std::string::npos) {
        if (pos == 0 || dump[pos - 1] == '\n') {
            const size_t end = dump.find('\n', pos);
            return dump.substr(pos, end - pos);
        }
        pos += name.size();
    }
    return std::string();
}

}  // namespace tiff_test

}  // namespace orb
