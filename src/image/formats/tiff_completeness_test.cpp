#include "image/formats/tiff_completeness.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/file_utils.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/testing/tiff_layout.h"

namespace orb {
namespace tiff_completeness_test {

namespace fs = std::filesystem;

// A deflated 32 x 32 image and its 16 x 16 reduction, as a DEM tile with one level more is
// written: each directory after its data, tiled (16 x 16) or in strips of 8 rows.
void writePyramid(const std::string& path, bool tiled, bool bigTiff) {
    TIFF* tif = TIFFOpen(path.c_str(), bigTiff ? "w8" : "w");
    ASSERT_NE(tif, nullptr);
    for (std::uint32_t side : {32u, 16u}) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        std::vector<std::uint8_t> pixels(std::size_t{side} * side);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<std::uint8_t>(i * 7919 >> 3);  // not all one value
        }
        if (tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
            std::vector<std::uint8_t> tile(16 * 16);
            for (std::uint32_t y = 0; y < side; y += 16) {
                for (std::uint32_t x = 0; x < side; x += 16) {
                    for (std::uint32_t r = 0; r < 16; ++r) {
                        std::copy_n(&pixels[(y + r) * side + x], 16, &tile[r * 16]);
                    }
                    ASSERT_GT(TIFFWriteTile(tif, tile.data(), x, y, 0, 0), 0);
                }
            }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
            for (std::uint32_t s = 0; s < side / 8; ++s) {
                ASSERT_GT(TIFFWriteEncodedStrip(tif, s, &pixels[s * 8 * side], 8 * side), 0);
            }
        }
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    }
    TIFFClose(tif);
}

void putLe(std::string& bytes, std::uint64_t value, int n) {
    for (int i = 0; i < n; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// A little-endian TIFF whose one directory comes before its one deflated strip of `strip`
// bytes, as GDAL writes a cloud-optimised file (the strip's bytes are not inflated here).
std::string directoryFirst(std::uint32_t strip) {
    struct Tag {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    const std::uint32_t dataAt = 8 + 2 + 8 * 12 + 4;
    const Tag tags[] = {{256, 3, 64}, {257, 3, 64},     {258, 3, 8},  {259, 3, 8},
                        {262, 3, 1},  {273, 4, dataAt}, {278, 3, 64}, {279, 4, strip}};
    std::string bytes = "II";
    putLe(bytes, 42, 2);
    putLe(bytes, 8, 4);
    putLe(bytes, 8, 2);
    for (const Tag& t : tags) {
        putLe(bytes, t.tag, 2);
        putLe(bytes, t.type, 2);
        putLe(bytes, 1, 4);
        putLe(bytes, t.value, 4);
    }
    putLe(bytes, 0, 4);
    bytes.append(strip, '\x5a');
    return bytes;
}

// A TIFF cut inside the last strip or tile it names is not whole, whether the directory that
// named it went with the cut (written after its data, as every writer here does: the directory
// before it still points at it) or stands before the data; libtiff, which takes the last strip's
// length from the file's and stops counting directories at one it cannot reach, reads each as
// whole. Whole, and cut just after the last byte the file needs (nothing was lost), it is whole.
TEST(IncompleteTiff, AFileCutInsideItsLastStripOrTileIsNotWhole) {
    ScratchDirectory dir;
    struct Case {
        const char* name;
        bool tiled, bigTiff;
    };
    const Case cases[] = {
        {"tiled", true, false}, {"in strips", false, false}, {"BigTIFF, tiled", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".tif");
        writePyramid(path, c.tiled, c.bigTiff);
        EXPECT_EQ(incompleteTiff(path), "");
        std::uint64_t offset = 0, length = 0;
        ASSERT_TRUE(tiff_test::lastStripOrTile(path, offset, length));
        ASSERT_GT(length, 2u);
        const std::uint64_t size = fs::file_size(path);
        ASSERT_LT(offset + length, size);  // the directory follows its data
        fs::resize_file(path, offset + length / 2);
        EXPECT_EQ(incompleteTiff(path), "its image 1 lies past its end (" +
                                            std::to_string(offset + length / 2) +
                                            " bytes): another program cut it short");
    }
    const std::string first = dir / "directory first.tif";
    const std::string whole = directoryFirst(100);
    for (const std::size_t cut :
         {whole.size(), whole.size() + 1, whole.size() - 1, whole.size() - 99}) {
        SCOPED_TRACE("directory first, " + std::to_string(cut) + " bytes");
        std::string bytes = whole;
        bytes.resize(cut, '\0');
        std::ofstream(first, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(incompleteTiff(first),
                  cut >= whole.size() ? ""
                                      : "its image 0 reaches past its end (" + std::to_string(cut) +
                                            " bytes): another program cut it short");
    }
}

// What is no whole TIFF says so, and a hostile file (its directories in a loop, a table larger
// than the file) is refused after reading no more than the file holds.
TEST(IncompleteTiff, WhatIsNoWholeTiffSaysWhy) {
    ScratchDirectory dir;
    std::string loop = directoryFirst(16);
    loop.replace(8 + 2 + 8 * 12, 4, std::string("\x08\x00\x00\x00", 4));  // next: itself
    std::string huge = directoryFirst(16);
    huge.replace(8 + 2 + 5 * 12 + 4, 4, std::string("\xff\xff\xff\x0f", 4));  // 2^28 offsets
    struct Case {
        const char* name;
        std::string bytes;
        std::string says;
    };
    const Case cases[] = {
        {"empty", "", "it is empty"},
        {"text", "not a TIFF at all", "it is no TIFF file any more"},
        {"header only", std::string("II*\0", 4), "it is no TIFF file any more"},
        {"directory past the end", std::string("II*\0\x40\0\0\0", 8),
         "its image 0 lies past its end (8 bytes): another program cut it short"},
        {"a loop", loop, "its image 1 is damaged (its directories form a loop)"},
        {"a table larger than the file", huge,
         "its image 0 lies past its end (" + std::to_string(huge.size()) +
             " bytes): another program cut it short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "file.tif";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(incompleteTiff(path), c.says);
    }
    EXPECT_EQ(incompleteTiff(dir / "gone.tif"), "it is missing (another program removed it)");
    // A folder in its place opens with no errno: said what it is, not "(Success)".
    std::filesystem::create_directory(dir / "folder.tif");
    EXPECT_EQ(incompleteTiff(dir / "folder.tif"), "it is a folder, not a regular file");
}

}  // namespace tiff_completeness_test
}  // namespace orb
