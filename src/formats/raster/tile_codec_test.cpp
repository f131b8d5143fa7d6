#include "formats/raster/internal/tile_codec.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <tiffio.hxx>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/raster/geotiff_reader.h"

namespace orb {
namespace tile_codec_test {

// What libtiff decodes from one strip of `bytes.size()` grey pixels stored raw as `stream`
// under `compression`: the oracle for our encoders.
std::vector<unsigned char> libtiffDecodes(const std::vector<unsigned char>& encoded, size_t pixels,
                                          uint16_t compression) {
    initTiffHandlers();
    std::stringstream io;
    {
        TIFF* tif = TIFFStreamOpen("strip", static_cast<std::ostream*>(&io));
        EXPECT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(pixels));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t{1});
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t{8});
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        EXPECT_NE(TIFFWriteRawStrip(tif, 0, const_cast<unsigned char*>(encoded.data()),
                                    static_cast<tmsize_t>(encoded.size())),
                  -1);
        TIFFClose(tif);
    }
    std::istringstream in(io.str());
    TIFF* tif = TIFFStreamOpen("strip", static_cast<std::istream*>(&in));
    EXPECT_NE(tif, nullptr);
    std::vector<unsigned char> decoded(pixels, 0xAB);
    const tmsize_t got =
        tif == nullptr
            ? -1
            : TIFFReadEncodedStrip(tif, 0, decoded.data(), static_cast<tmsize_t>(decoded.size()));
    if (tif != nullptr) {
        TIFFClose(tif);
    }
    EXPECT_EQ(got, static_cast<tmsize_t>(pixels));
    return decoded;
}

// The size of libtiff's own LZW strip of the same bytes.
size_t libtiffLzwSize(const std::vector<unsigned char>& data) {
    initTiffHandlers();
    std::stringstream io;
    TIFF* tif = TIFFStreamOpen("strip", static_cast<std::ostream*>(&io));
    EXPECT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(data.size()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t{1});
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t{8});
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    EXPECT_NE(TIFFWriteEncodedStrip(tif, 0, const_cast<unsigned char*>(data.data()),
                                    static_cast<tmsize_t>(data.size())),
              -1);
    TIFFClose(tif);
    std::istringstream in(io.str());
    tif = TIFFStreamOpen("strip", static_cast<std::istream*>(&in));
    EXPECT_NE(tif, nullptr);
    uint64_t* counts = nullptr;
    const size_t size =
        tif != nullptr && TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1 ? counts[0] : 0;
    if (tif != nullptr) {
        TIFFClose(tif);
    }
    return size;
}

std::vector<unsigned char> noise(size_t size, unsigned seed, int levels) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, levels - 1);
    std::vector<unsigned char> bytes(size);
    for (unsigned char& b : bytes) {
        b = static_cast<unsigned char>(value(random));
    }
    return bytes;
}

// Every length from one byte to past two table clears: the code width changes and the end code
// land on each side of every boundary (511, 1023, 2047 entries, the clear at 4094) somewhere in
// the sweep, for noise of full range and of few levels (longer strings, fewer codes).
TEST(TiffLzw, LibtiffDecodesEveryLengthAcrossTheWidthBoundaries) {
    for (const int levels : {256, 4}) {
        const std::vector<unsigned char> source = noise(20000, 7, levels);
        size_t failures = 0;
        for (size_t n = 1; n <= source.size() && failures < 5; n += n < 9000 ? 1 : 97) {
            const std::vector<unsigned char> data(source.begin(), source.begin() + n);
            std::vector<unsigned char> encoded;
            internal::encodeTiffLzw(data.data(), data.size(), encoded);
            if (libtiffDecodes(encoded, n, COMPRESSION_LZW) != data) {
                ADD_FAILURE() << "length " << n << ", " << levels << " levels";
                ++failures;
            }
        }
    }
}

// Files no larger than libtiff's for the same tiles: runs, ramps, noise of few levels and of
// full range (which grows, but by less than half).
TEST(TiffLzw, CompressesAsWellAsLibtiff) {
    std::vector<unsigned char> run(256 * 256 * 4, 200);
    std::vector<unsigned char> ramp(256 * 256 * 4);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<unsigned char>((i / 4) % 256);
    }
    const std::vector<unsigned char> few = noise(256 * 256 * 4, 3, 6);
    const std::vector<unsigned char> random = noise(256 * 256, 3, 256);
    for (const std::vector<unsigned char>* data :
         std::initializer_list<const std::vector<unsigned char>*>{&run, &ramp, &few, &random}) {
        std::vector<unsigned char> encoded;
        internal::encodeTiffLzw(data->data(), data->size(), encoded);
        const size_t theirs = libtiffLzwSize(*data);
        EXPECT_LE(encoded.size(), theirs + theirs / 100 + 16) << theirs;
        EXPECT_LT(encoded.size(), data->size() * 3 / 2);
        EXPECT_EQ(libtiffDecodes(encoded, data->size(), COMPRESSION_LZW), *data);
    }
}

TEST(TiffDeflate, LibtiffDecodesTheStream) {
    const std::vector<unsigned char> data = noise(70000, 5, 8);
    std::vector<unsigned char> encoded;
    ASSERT_TRUE(internal::encodeTiffDeflate(data.data(), data.size(), encoded));
    EXPECT_EQ(libtiffDecodes(encoded, data.size(), COMPRESSION_ADOBE_DEFLATE), data);
}

}  // namespace tile_codec_test
}  // namespace orb
