#pragma once

// Test support: writes small GeoTIFF fixtures with libtiff directly (independent of the reader
// under test) and runs the command-line tools used as oracles (gdal-bin, geotiff-bin).

#include <tiffio.h>

#include <unistd.h>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/formats/tiff_tags.h"

namespace orb {

namespace geotiff_fixture {

// One image directory to write. Pixels are packed rows of width * samples elements of
// bits / 8 bytes each (1-bit data: rows of ceil(width / 8) bytes).
struct Page {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tileWidth = 0;  // 0: strips
    uint32_t tileHeight = 0;
    uint32_t rowsPerStrip = 0;  // 0: leave the tag out (one strip)
    uint16_t samples = 1;
    uint16_t bits = 32;
    uint16_t sampleFormat = SAMPLEFORMAT_IEEEFP;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::vector<double> tiepoint;  // ModelTiepoint, left out when empty
    std::vector<double> scale;     // ModelPixelScale, left out when empty
    std::vector<double> matrix;    // ModelTransformation, left out when empty
    std::vector<uint16_t> keys;    // GeoKeyDirectory, left out when empty
    std::vector<double> doubles;   // GeoDoubleParams, left out when empty
    std::string ascii;             // GeoAsciiParams, left out when empty
    std::string description;       // ImageDescription, left out when empty
    bool hasNoData = false;
    std::string noData;  // GDAL_NODATA text
    std::vector<unsigned char> pixels;
};

// Packs floats into a page's pixel bytes.
inline std::vector<unsigned char> floatPixels(const std::vector<float>& values) {
    std::vector<unsigned char> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Writes the pages as one TIFF file; false on any libtiff failure.
inline bool write(const std::string& path, const std::vector<Page>& pages) {
    initTiffHandlers();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) {
        return false;
    }
    bool ok = true;
    for (const Page& p : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (!p.tiepoint.empty()) {
            TIFFSetField(tif, 33922, static_cast<uint16_t>(p.tiepoint.size()), p.tiepoint.data());
        }
        if (!p.scale.empty()) {
            TIFFSetField(tif, 33550, static_cast<uint16_t>(p.scale.size()), p.scale.data());
        }
        if (!p.matrix.empty()) {
            TIFFSetField(tif, 34264, static_cast<uint16_t>(p.matrix.size()), p.matrix.data());
        }
        if (!p.keys.empty()) {
            TIFFSetField(tif, 34735, static_cast<uint16_t>(p.keys.size()), p.keys.data());
        }
        if (!p.doubles.empty()) {
            TIFFSetField(tif, 34736, static_cast<uint16_t>(p.doubles.size()), p.doubles.data());
        }
        if (!p.ascii.empty()) {
            TIFFSetField(tif, 34737, p.ascii.c_str());
        }
        if (!p.description.empty()) {
            TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, p.description.c_str());
        }
        if (p.hasNoData) {
            TIFFSetField(tif, 42113, p.noData.c_str());
        }
        const size_t rowBytes = p.bits == 1 ? (static_cast<size_t>(p.width) * p.samples + 7) / 8
                                            : static_cast<size_t>(p.width) * p.samples * p.bits / 8;
        if (p.tileWidth != 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileWidth);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tileHeight);
            const size_t pixelBytes = static_cast<size_t>(p.samples) * p.bits / 8;
            std::vector<unsigned char> tile(TIFFTileSize(tif), 0);
            for (uint32_t ty = 0; ty < p.height; ty += p.tileHeight) {
                for (uint32_t tx = 0; tx < p.width; tx += p.tileWidth) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (uint32_t r = 0; r < p.tileHeight && ty + r < p.height; ++r) {
                        const uint32_t n = std::min(p.tileWidth, p.width - tx);
                        std::memcpy(tile.data() + r * p.tileWidth * pixelBytes,
                                    p.pixels.data() + (ty + r) * rowBytes + tx * pixelBytes,
                                    n * pixelBytes);
                    }
                    ok = ok && TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
                }
            }
        } else {
            if (p.rowsPerStrip != 0) {
                TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
            }
            std::vector<unsigned char> row(rowBytes);
            for (uint32_t y = 0; y < p.height; ++y) {
                std::memcpy(row.data(), p.pixels.data() + y * rowBytes, rowBytes);
                ok = ok && TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
            }
        }
        ok = ok && TIFFWriteDirectory(tif) == 1;
    }
    TIFFClose(tif);
    return ok;
}

// True when `tool` is on the PATH.
inline bool haveTool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The argument between single quotes for /bin/sh.
inline std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs a shell command; its standard output (standard error dropped), "" when it fails.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) {
        out.append(buffer.data(), n);
    }
    if (pclose(p) != 0) {
        out.clear();
    }
    return out;
}

// Runs the commands at once (the tools start slowly) and returns their standard outputs in
// order; an empty text for a command that failed.
inline std::vector<std::string> runAll(const std::vector<std::string>& commands) {
    char folder[] = "/tmp/orb-geotiff-fixture-XXXXXX";
    std::vector<std::string> outputs(commands.size());
    if (mkdtemp(folder) == nullptr) {
        return outputs;
    }
    std::string script;
    for (size_t i = 0; i < commands.size(); ++i) {
        script += "(" + commands[i] + ") > " + std::string(folder) + "/" + std::to_string(i) +
                  " 2>/dev/null & ";
    }
    script += "wait";
    run(script);
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::string path = std::string(folder) + "/" + std::to_string(i);
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            std::array<char, 4096> buffer;
            size_t n;
            while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
                outputs[i].append(buffer.data(), n);
            }
            std::fclose(f);
        }
        std::remove(path.c_str());
    }
    rmdir(folder);
    return outputs;
}

}  // namespace geotiff_fixture

}  // namespace orb
