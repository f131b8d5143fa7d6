/*
 * Checks DNG development at two levels: the pattern and matrix functions are called directly on
 * hand-filled parameters, and the rest goes through real files. For those, a DngSpec describes a
 * small synthetic sensor, writeDng turns it into a DNG with libtiff, and ImageReaderTIFF opens it
 * and delivers 8-bit rows. Expected bytes come from srgbByte, which repeats the encoding
 * independently of the reader. The default camera matrix makes camera RGB equal linear sRGB, so an
 * expected value needs just the sample level, the white balance and the fixed gain of 1.5.
 */
#include "image/formats/dng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"
#include "image/core/image_tag.h"
#include "image/formats/testing/tiff_test_support.h"
#include "image/formats/tiff_reader.h"

namespace orb {
namespace dng_test {

// XYZ (D50) to linear sRGB: a colour matrix equal to it describes a camera whose native RGB is
// linear sRGB, so development must reduce to the identity.
const float kSrgbCamera[9] = {3.13399626684f,  -1.6169305593f,  -0.49069810056f,
                              -0.97841323654f, 1.91592118655f,  0.03339828832f,
                              0.07199587202f,  -0.22896190641f, 1.40494730032f};

// Both sides are even, so the sensor holds whole 2 x 2 colour filter cells, and 12 rows leave a 16
// x 16 tile partly outside the image.
constexpr uint32_t kRawW = 16;
constexpr uint32_t kRawH = 12;

// Tags of a synthetic DNG; unset optionals are not written.
struct DngSpec {
    bool preview = false;  // IFD0 is an 8-bit RGB preview and the raw image its SubIFD
    // Red, green / green, blue. The raw lambdas that choose a level by colour assume this layout,
    // so changing the default breaks them.
    std::vector<uint8_t> cfa = {0, 1, 1, 2};
    std::vector<float> colorMatrix1 = std::vector<float>(kSrgbCamera, kSrgbCamera + 9);
    std::optional<std::vector<float>> asShotNeutral;
    std::optional<std::vector<float>> forwardMatrix1;
    // Held as floats like the crop fields, but writeDng converts it to integers before setting the
    // tag.
    std::optional<std::vector<float>> activeArea;  // top, left, bottom, right
    std::optional<std::vector<float>> cropOrigin;
    std::optional<std::vector<float>> cropSize;
    std::vector<uint16_t> linearization;
    std::optional<std::vector<uint32_t>> hueSatDims;
    std::vector<float> hueSatMap;
    std::function<uint16_t(uint32_t x, uint32_t y)> raw = [](uint32_t, uint32_t) {
        return uint16_t{10000};
    };
    uint32_t tileSide = 0;  // non-zero: the raw samples are stored in tiles of this size
};

// DNG tags libtiff does not know; registered on the writing handle.
TIFFFieldInfo kExtraFields[] = {
    {50964, -1, -1, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("ForwardMatrix1")},
    {50937, -1, -1, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileHueSatMapDims")},
    {50938, -1, -1, TIFF_FLOAT, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileHueSatMapData1")},
};

// Writes one raw directory, preceded by a preview directory if the spec asks for one. The result
// covers the pixel and directory writes; once one fails, the short-circuit on ok skips the rest,
// but the handle is still closed.
bool writeDng(const std::string& path, const DngSpec& spec) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) {
        return false;
    }
    // Has to come before the tags are set: libtiff rejects a TIFFSetField for a tag it has no
    // field description of.
    TIFFMergeFieldInfo(tif, kExtraFields, 3);
    const uint8_t version[4] = {1, 4, 0, 0};
    // Called for exactly one directory, the first of the file: the preview when there is one,
    // otherwise the raw image.
    auto colourTags = [&] {
        TIFFSetField(tif, 50706, version);
        // Tags of variable length take a count before the pointer; those of fixed length, such as
        // the version above, take the pointer alone.
        TIFFSetField(tif, 50721, 9, spec.colorMatrix1.data());
        if (spec.asShotNeutral) {
            TIFFSetField(tif, 50728, 3, spec.asShotNeutral->data());
        }
        if (spec.forwardMatrix1) {
            TIFFSetField(tif, 50964, 9, spec.forwardMatrix1->data());
        }
        if (spec.hueSatDims) {
            TIFFSetField(tif, 50937, 3, spec.hueSatDims->data());
            // The count is in floats, three per map entry: 8 entries give 24.
            TIFFSetField(tif, 50938, static_cast<int>(spec.hueSatMap.size()),
                         spec.hueSatMap.data());
        }
    };
    bool ok = true;
    if (spec.preview) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 3);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        colourTags();
        toff_t sub = 0;
        // Announces one SubIFD. The zero offset is a placeholder that libtiff replaces when the
        // next directory is written, which is how the raw image ends up below the preview.
        TIFFSetField(tif, TIFFTAG_SUBIFD, 1, &sub);
        std::vector<uint8_t> row(12, 50);
        for (uint32_t y = 0; y < 3; ++y) {
            ok = ok && TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
        // Finishes the preview and starts an empty directory, so the raw image's tags must all be
        // set from scratch below.
        ok = ok && TIFFWriteDirectory(tif) == 1;
    }
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kRawW);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kRawH);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (spec.tileSide != 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, spec.tileSide);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, spec.tileSide);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRawH);
    }
    if (!spec.preview) {
        colourTags();
    }
    const uint16_t repeat[2] = {2, 2};
    TIFFSetField(tif, 33421, repeat);
    TIFFSetField(tif, 33422, static_cast<int>(spec.cfa.size()), spec.cfa.data());
    // With black at 0 and white at 65535, normalising leaves a 16-bit sample unchanged, so tests
    // can use sample / 65535 as the linear value.
    const float black = 0.0f;
    const uint32_t white = 65535;
    TIFFSetField(tif, 50714, 1, &black);
    TIFFSetField(tif, 50717, 1, &white);
    if (spec.activeArea) {
        uint32_t area[4];
        for (int i = 0; i < 4; ++i) {
            area[i] = static_cast<uint32_t>((*spec.activeArea)[i]);
        }
        TIFFSetField(tif, 50829, area);
    }
    if (spec.cropOrigin) {
        TIFFSetField(tif, 50719, spec.cropOrigin->data());
    }
    if (spec.cropSize) {
        TIFFSetField(tif, 50720, spec.cropSize->data());
    }
    if (!spec.linearization.empty()) {
        TIFFSetField(tif, 50712, static_cast<int>(spec.linearization.size()),
                     spec.linearization.data());
    }
    if (spec.tileSide != 0) {
        const uint32_t side = spec.tileSide;
        std::vector<uint16_t> tile(size_t{side} * side);
        for (uint32_t ty = 0; ty < kRawH; ty += side) {
            for (uint32_t tx = 0; tx < kRawW; tx += side) {
                for (uint32_t y = 0; y < side; ++y) {
                    for (uint32_t x = 0; x < side; ++x) {
                        const bool inside = tx + x < kRawW && ty + y < kRawH;
                        // Cells beyond the sensor are stored as zero. With 16 x 16 tiles these are
                        // rows 12 to 15, and they would darken the last rows if development took
                        // them for samples.
                        tile[size_t{y} * side + x] = inside ? spec.raw(tx + x, ty + y) : 0;
                    }
                }
                ok = ok && TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) > 0;
            }
        }
    } else {
        std::vector<uint16_t> row(kRawW);
        for (uint32_t y = 0; y < kRawH; ++y) {
            for (uint32_t x = 0; x < kRawW; ++x) {
                row[x] = spec.raw(x, y);
            }
            ok = ok && TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
    }
    // Written explicitly because TIFFClose returns nothing, so a failure there would go unnoticed.
    ok = ok && TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    return ok;
}

// sRGB-encoded byte of a linear value in 0..1, as development encodes it.
int srgbByte(double linear) {
    const double x = std::min(1.0, linear);
    const double v = x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
    // Goes through 16 bits and keeps the high byte instead of rounding to 8 bits. For a linear
    // 0.2289 the curve gives about 0.5157, then 33798, then 132.
    return static_cast<int>(v * 65535) >> 8;
}

// Inverse of a row-major 3 x 3 matrix as adjugate over determinant. The matrix must be invertible,
// since the determinant is not tested for zero.
std::vector<float> inverseOf(const float* m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
                 i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {static_cast<float>((e * i - f * h) / det), static_cast<float>((c * h - b * i) / det),
            static_cast<float>((b * f - c * e) / det), static_cast<float>((f * g - d * i) / det),
            static_cast<float>((a * i - c * g) / det), static_cast<float>((c * d - a * f) / det),
            static_cast<float>((d * h - e * g) / det), static_cast<float>((b * g - a * h) / det),
            static_cast<float>((a * e - b * d) / det)};
}

// Fixture for the tests that need a file on disk. An empty result from develop means the open
// failed, so tests that loop over the pixels check the size first: a loop over nothing would pass.
class Dng : public ::testing::Test {
  protected:
    // Opens the DNG and develops every row; empty when the file cannot be opened.
    std::vector<uint8_t> develop(const DngSpec& spec, ImageInfo* info = nullptr) {
        // The counter gives each call its own file, so one test can develop several specs.
        const std::string path = dir_ / ("d" + std::to_string(count_++) + ".dng");
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(writeDng(path, spec));
        tiff_test::OpenedFile<ImageReaderTIFF> file(path);
        if (!file.ok) {
            return {};
        }
        if (info != nullptr) {
            *info = file.reader.info();
        }
        return tiff_test::readAllPixels(file.reader);
    }

    ScratchDirectory dir_;
    int count_ = 0;
};

TEST(DngPattern, MapsTheFourBayerArrangements) {
    EXPECT_EQ(dngPatternCode(0x00010102u), 0);
    EXPECT_EQ(dngPatternCode(0x01000201u), 1);
    EXPECT_EQ(dngPatternCode(0x02010100u), 2);
    EXPECT_EQ(dngPatternCode(0x01020001u), 3);
    EXPECT_EQ(dngPatternCode(0x01010101u), -1);
    // Zero is also the default of cfaPattern, so a pattern that was not read must not pass for
    // RGGB.
    EXPECT_EQ(dngPatternCode(0), -1);
}

TEST(DngMatrix, ReducesToIdentityForACameraThatSeesLinearSrgb) {
    DngParameters p;
    std::copy(kSrgbCamera, kSrgbCamera + 9, p.colorMatrix1);
    double m[9];
    dngOutputMatrix(p, m);
    for (int i = 0; i < 9; ++i) {
        // Indices 0, 4 and 8 are the diagonal.
        EXPECT_NEAR(m[i], i % 4 == 0 ? 1.0 : 0.0, 2e-3) << i;
    }
}

TEST(DngMatrix, PrefersTheForwardMatrixOverTheColourMatrix) {
    DngParameters p;
    p.colorMatrix1[0] = 5;  // a colour matrix that would give something else entirely
    p.colorMatrix1[4] = 1;
    p.colorMatrix1[8] = 1;
    // The inverse of XYZ to linear sRGB takes linear sRGB to XYZ, so it cancels against the output
    // conversion and leaves the white balance alone.
    const std::vector<float> forward = inverseOf(kSrgbCamera);
    std::copy(forward.begin(), forward.end(), p.forwardMatrix1);
    p.asShotNeutral[0] = 0.5f;
    p.asShotNeutral[1] = 1.0f;
    p.asShotNeutral[2] = 0.8f;
    p.hasAsShotNeutral = true;
    double m[9];
    dngOutputMatrix(p, m);
    // White balance by the neutral, then the identity: diag(1 / neutral).
    const double expected[9] = {2.0, 0, 0, 0, 1.0, 0, 0, 0, 1.25};
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(m[i], expected[i], 1e-4) << i;
    }
}

TEST(DngMatrix, BlendsTheTwoCalibrationsOnlyWithASecondIlluminant) {
    DngParameters one;
    std::copy(kSrgbCamera, kSrgbCamera + 9, one.colorMatrix1);
    for (int i = 0; i < 9; ++i) {
        // Moves two off-diagonal entries, by 0.4 and -0.2, so the half-and-half blend moves them
        // by 0.2 and -0.1.
        one.colorMatrix2[i] = kSrgbCamera[i] + (i == 1 ? 0.4f : 0.0f) - (i == 5 ? 0.2f : 0.0f);
    }
    double first[9];
    dngOutputMatrix(one, first);
    DngParameters onlyFirst;
    std::copy(kSrgbCamera, kSrgbCamera + 9, onlyFirst.colorMatrix1);
    double reference[9];
    dngOutputMatrix(onlyFirst, reference);
    for (int i = 0; i < 9; ++i) {
        // Exact equality: without a second illuminant, the second matrix must not enter the
        // arithmetic at all.
        EXPECT_EQ(first[i], reference[i]);  // ColorMatrix2 ignored
    }

    DngParameters two = one;
    two.calibrationIlluminant2 = 21;
    EXPECT_TRUE(hasSecondCalibration(two));
    DngParameters averaged;
    for (int i = 0; i < 9; ++i) {
        averaged.colorMatrix1[i] = 0.5f * one.colorMatrix1[i] + 0.5f * one.colorMatrix2[i];
    }
    double blended[9];
    double expected[9];
    dngOutputMatrix(two, blended);
    dngOutputMatrix(averaged, expected);
    double change = 0.0;
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(blended[i], expected[i], 1e-12) << i;
        change = std::max(change, std::abs(blended[i] - first[i]));
    }
    EXPECT_GT(change, 1e-3);  // the second matrix does take part
}

TEST_F(Dng, DevelopsAUniformGreyWithoutAsShotNeutralToGrey) {
    ImageInfo info;
    const std::vector<uint8_t> rgb = develop(DngSpec{}, &info);
    ASSERT_EQ(info.width, kRawW);
    ASSERT_EQ(info.height, kRawH);
    EXPECT_EQ(info.channels, 3);
    EXPECT_EQ(info.dataType, ImageDataType::U8);
    EXPECT_EQ(info.R, 0);
    EXPECT_EQ(info.B, 2);
    ASSERT_EQ(rgb.size(), size_t{kRawW} * kRawH * 3);
    const int expected = srgbByte(1.5 * 10000 / 65535.0);
    // Pins the literal too, so a mistake in srgbByte itself cannot go unseen.
    EXPECT_EQ(expected, 132);
    for (uint8_t v : rgb) {
        ASSERT_NEAR(v, expected, 1);
    }
}

TEST_F(Dng, WhiteBalancesAGreyObjectByTheAsShotNeutral) {
    DngSpec spec;
    spec.asShotNeutral = std::vector<float>{0.5f, 1.0f, 0.8f};
    // A grey surface under this light: each cell sees 0.3 of full scale times its neutral.
    spec.raw = [](uint32_t x, uint32_t y) {
        const double n[3] = {0.5, 1.0, 0.8};
        const int colour = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
        // Stores 9830, 19660 and 15728 for red, green and blue. Dividing by the neutral brings all
        // three back to 0.3 of full scale, hence equal output channels.
        return static_cast<uint16_t>(0.3 * n[colour] * 65535);
    };
    const std::vector<uint8_t> rgb = develop(spec);
    ASSERT_FALSE(rgb.empty());
    const int expected = srgbByte(1.5 * 0.3);
    for (size_t i = 0; i < rgb.size(); ++i) {
        ASSERT_NEAR(rgb[i], expected, 1) << i;
    }
}

TEST_F(Dng, DevelopsTheRawSubDirectoryBehindAPreviewAndCropsIt) {
    DngSpec spec;
    spec.preview = true;
    // Rows 2 to 11 and columns 2 to 15, an area 14 wide and 10 high. The crop lies inside it, and
    // its fractional width of 10.5 yields 10 pixels.
    spec.activeArea = std::vector<float>{2, 2, 12, 16};
    spec.cropOrigin = std::vector<float>{1.9f, 2.0f};
    spec.cropSize = std::vector<float>{10.5f, 6.0f};
    ImageInfo info;
    const std::vector<uint8_t> rgb = develop(spec, &info);
    EXPECT_EQ(info.width, 10u);
    EXPECT_EQ(info.height, 6u);
    EXPECT_EQ(rgb.size(), 10u * 6 * 3);
    // The compression key is that of the directory carrying the DNG version (the preview).
    ASSERT_TRUE(info.tags.count(ImageTagCompression));
    EXPECT_EQ(info.tags.at(ImageTagCompression).type(), Variant::UInt16);
    EXPECT_EQ(info.tags.at(ImageTagCompression).toInt(), COMPRESSION_PACKBITS);

    DngSpec noCrop;
    noCrop.activeArea = std::vector<float>{2, 4, 12, 16};
    develop(noCrop, &info);
    // The size differs from the 10 x 6 above on purpose: a failed open would leave info untouched
    // and be caught here.
    EXPECT_EQ(info.width, 12u);
    EXPECT_EQ(info.height, 10u);
}

TEST_F(Dng, RefusesACropOutsideTheActiveArea) {
    DngSpec spec;
    spec.cropOrigin = std::vector<float>{8, 0};
    // Columns 8 to 17 would be needed, but the area ends at 15. The file is refused at open,
    // before a row is asked for.
    spec.cropSize = std::vector<float>{10, 12};
    const std::string path = dir_ / "bad.dng";
    ASSERT_TRUE(writeDng(path, spec));
    tiff_test::OpenedFile<ImageReaderTIFF> file(path);
    EXPECT_FALSE(file.ok);
}

TEST_F(Dng, FailsEveryRowOfAnUnknownColourFilterPattern) {
    DngSpec spec;
    spec.cfa = {1, 1, 1, 1};
    const std::string path = dir_ / "cfa.dng";
    ASSERT_TRUE(writeDng(path, spec));
    tiff_test::OpenedFile<ImageReaderTIFF> file(path);
    ASSERT_TRUE(file.ok);
    std::vector<uint8_t> row(kRawW * 3);
    EXPECT_FALSE(file.reader.readRow(0, row.data()));
    // A second row is tried so that the failure is shown to persist after the first attempt.
    EXPECT_FALSE(file.reader.readRow(1, row.data()));
}

TEST_F(Dng, MapsSamplesThroughTheLinearisationTableClampingAtItsEnd) {
    DngSpec spec;
    spec.linearization.assign(4096, 0);
    spec.linearization.back() = 20000;
    // Samples run from 4095 to 30017, so all but the first index past the 4096-entry table and
    // must take its last value, 20000. Any other entry would give black.
    spec.raw = [](uint32_t x, uint32_t y) { return static_cast<uint16_t>(4095 + 997 * (x + y)); };
    const std::vector<uint8_t> rgb = develop(spec);
    ASSERT_FALSE(rgb.empty());
    const int expected = srgbByte(1.5 * 20000 / 65535.0);
    for (uint8_t v : rgb) {
        ASSERT_NEAR(v, expected, 1);
    }
}

TEST_F(Dng, AppliesAHueSaturationMapOnlyWhenItsSizeMatches) {
    DngSpec base;
    base.raw = [](uint32_t x, uint32_t y) {
        const int colour = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
        const uint16_t level[3] = {14000, 9000, 4000};  // an orange surface
        return level[colour];
    };
    const std::vector<uint8_t> plain = develop(base);
    ASSERT_FALSE(plain.empty());

    auto withMap = [&](float valueScale, size_t entries) {
        DngSpec spec = base;
        // 4 hue x 2 saturation x 1 value divisions call for 8 entries.
        spec.hueSatDims = std::vector<uint32_t>{4, 2, 1};
        for (size_t i = 0; i < entries; ++i) {
            spec.hueSatMap.insert(spec.hueSatMap.end(), {0.0f, 1.0f, valueScale});
        }
        return develop(spec);
    };
    const std::vector<uint8_t> identity = withMap(1.0f, 8);
    ASSERT_EQ(identity.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_NEAR(identity[i], plain[i], 1) << i;
    }
    const std::vector<uint8_t> darker = withMap(0.5f, 8);
    ASSERT_EQ(darker.size(), plain.size());
    // Steps over whole pixels and compares red, the strongest channel of this orange.
    for (size_t i = 0; i < plain.size(); i += 3) {
        ASSERT_LT(darker[i], plain[i]) << i;
    }
    // Compared exactly, as a map that is ignored must leave no rounding difference either.
    EXPECT_EQ(withMap(0.5f, 7), plain);  // wrong length: ignored
}

TEST_F(Dng, DevelopsUncompressedRawDataStoredInTiles) {
    // Tiles of 16 x 16 over the 16 x 12 sensor: one edge tile per row of tiles is partly
    // outside; the development must equal that of the same samples stored in a strip.
    DngSpec striped;
    striped.raw = [](uint32_t x, uint32_t y) {
        // No two cells share a value and the largest is 34400, so misplaced samples differ from
        // the right ones and nothing overflows 16 bits.
        return static_cast<uint16_t>(3000 + 700 * x + 1900 * y);
    };
    const std::vector<uint8_t> expected = develop(striped);
    ASSERT_FALSE(expected.empty());
    DngSpec tiled = striped;
    tiled.tileSide = 16;
    ImageInfo info;
    const std::vector<uint8_t> rgb = develop(tiled, &info);
    EXPECT_EQ(info.width, kRawW);
    EXPECT_EQ(info.height, kRawH);
    EXPECT_EQ(info.tileWidth, 0);  // developed rows, not tiles
    EXPECT_EQ(rgb, expected);
}

TEST_F(Dng, ChecksTheRawSamplesAgainstTheBudgetBeforeLoadingThem) {
    const std::string path = dir_ / "budget.dng";
    ASSERT_TRUE(writeDng(path, DngSpec{}));
    tiff_test::OpenedFile<ImageReaderTIFF> file(path);
    ASSERT_TRUE(file.ok);
    ImageReaderTIFF& reader = file.reader;
    EXPECT_GE(reader.workingBytes(false), uint64_t{kRawW} * kRawH * 2);
    std::vector<uint8_t> row(kRawW * 3);
    {
        // One byte short must throw, while the exact amount below must pass. The inner scope ends
        // this budget before the next one starts, and the same reader has to work again after the
        // exception.
        const ScopedDecodeBudget budget(reader.workingBytes(false) - 1);
        EXPECT_THROW((void)reader.readRow(0, row.data()), DecodeBudgetExceeded);
    }
    const ScopedDecodeBudget budget(reader.workingBytes(false));
    EXPECT_TRUE(reader.readRow(0, row.data()));
}

}  // namespace dng_test

}  // namespace orb
