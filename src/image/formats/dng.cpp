/*
 * Turns the raw sensor mosaic of a DNG file into 8-bit sRGB rows. readDngParameters must run first
 * because it resets the parameter block; readDngRawParameters then adds the layout and levels of
 * the raw image, and developDngRow delivers one row of the crop at a time. The first developDngRow
 * call decodes the whole mosaic, normalises it to 16 bits and builds the tone curve, colour matrix
 * and hue/saturation map. These stay in DngWorkState, so later rows need only demosaicing, matrix,
 * optional map and curve. Levels and dimensions come from the file, so the helpers check or clamp
 * them before they are used as sizes or indices.
 */
#include "image/formats/dng.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "image/formats/bayer.h"
#include "image/formats/internal/srgb_curve.h"
#include "image/formats/lossless_jpeg.h"
#include "image/formats/tiff_tags.h"

namespace orb {

namespace {

// DNG and TIFF/EP tag numbers.
constexpr uint32_t kTagDngVersion = 50706;
// Tags read through readTiffTag. The matrix, neutral and profile tags feed readDngParameters; the
// level, crop, area and mosaic tags feed readDngRawParameters.
constexpr uint32_t kTagLinearizationTable = 50712;
constexpr uint32_t kTagBlackLevel = 50714;
constexpr uint32_t kTagBlackLevelDeltaH = 50715;
constexpr uint32_t kTagBlackLevelDeltaV = 50716;
constexpr uint32_t kTagWhiteLevel = 50717;
constexpr uint32_t kTagDefaultCropOrigin = 50719;
constexpr uint32_t kTagDefaultCropSize = 50720;
constexpr uint32_t kTagColorMatrix1 = 50721;
constexpr uint32_t kTagColorMatrix2 = 50722;
constexpr uint32_t kTagCameraCalibration1 = 50723;
constexpr uint32_t kTagCameraCalibration2 = 50724;
constexpr uint32_t kTagAnalogBalance = 50727;
constexpr uint32_t kTagAsShotNeutral = 50728;
constexpr uint32_t kTagCalibrationIlluminant2 = 50779;
constexpr uint32_t kTagActiveArea = 50829;
constexpr uint32_t kTagProfileHueSatMapDims = 50937;
constexpr uint32_t kTagProfileHueSatMapData1 = 50938;
constexpr uint32_t kTagProfileHueSatMapData2 = 50939;
constexpr uint32_t kTagForwardMatrix1 = 50964;
constexpr uint32_t kTagForwardMatrix2 = 50965;
constexpr uint32_t kTagCfaPattern = 33422;
// TIFF compression value that loadRaw sends to the lossless JPEG decoder; every other value is
// left to libtiff.
constexpr int kCompressionLosslessJpeg = 7;

// One entry for every uint16_t value, so work.curve[linear] needs no bounds check.
constexpr size_t kCurveSize = 65536;
constexpr double kSrgbLinearSlope = 12.92;
// 1 / 2.4, the exponent of the sRGB encoding curve.
constexpr double kSrgbEncodeExponent = 0.4166666666666667;
constexpr double kInv65535 = 1.5259021896696422e-05;

// Bradford cone response matrix, its inverse, and the D50 white in cone space.
constexpr double kBradford[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                                 0.0367, 0.0389, -0.0685, 1.0296};
constexpr double kBradfordInverse[9] = {
    0.9869929054667123,    -0.14705425642099013, 0.15996265166373125,
    0.43230526972339456,   0.5183602715367776,   0.0492912282128556,
    -0.008528664575177328, 0.04004282165408487,  0.9684866957875502};
constexpr double kD50Cone[3] = {0.99637379, 1.02036331, 0.81853423};
// XYZ (D50) to linear sRGB.
constexpr double kXyzToSrgb[9] = {3.13399626684,       -1.6169305593,  -0.49069810055999996,
                                  -0.97841323654,      1.91592118655,  0.033398288320000004,
                                  0.07199587201999999, -0.22896190641, 1.40494730032};

using Mat3 = std::array<double, 9>;

// Matrices are row-major; the file's floats are widened so that the products and inverses run in
// double.
Mat3 toMat(const float* m) {
    Mat3 out{};
    for (int i = 0; i < 9; ++i) {
        out[i] = m[i];
    }
    return out;
}

Mat3 toMat(const double* m) {
    Mat3 out{};
    std::copy(m, m + 9, out.begin());
    return out;
}

// In the product a * b, b acts on a vector first. The chains in dngOutputMatrix therefore read
// from right to left.
Mat3 multiply(const Mat3& a, const Mat3& b) {
    Mat3 out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
        }
    }
    return out;
}

// out must not be the same array as v, since v is still read after out[0] has been written.
void multiply(const Mat3& m, const double v[3], double out[3]) {
    for (int r = 0; r < 3; ++r) {
        out[r] = m[r * 3] * v[0] + m[r * 3 + 1] * v[1] + m[r * 3 + 2] * v[2];
    }
}

Mat3 diagonal(double a, double b, double c) {
    return Mat3{a, 0, 0, 0, b, 0, 0, 0, c};
}

// Inverse by cofactors; the zero matrix when the determinant is zero.
Mat3 inverse(const Mat3& m) {
    // Cofactors of the first row; they give the determinant here and become the first column of
    // the inverse below.
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    // Only an exact zero is caught. For a diagonal matrix this means that one zero entry yields
    // the all-zero matrix instead of an infinite reciprocal.
    if (det == 0.0) {
        return Mat3{};
    }
    const double inv = 1.0 / det;
    return Mat3{c00 * inv, (m[2] * m[7] - m[1] * m[8]) * inv, (m[1] * m[5] - m[2] * m[4]) * inv,
                c01 * inv, (m[0] * m[8] - m[2] * m[6]) * inv, (m[2] * m[3] - m[0] * m[5]) * inv,
                c02 * inv, (m[1] * m[6] - m[0] * m[7]) * inv, (m[0] * m[4] - m[1] * m[3]) * inv};
}

// Equal weights for both calibrations; the colour temperature of the shot plays no part.
void average(const float* a, const float* b, float* out, int n) {
    for (int i = 0; i < n; ++i) {
        out[i] = 0.5f * a[i] + 0.5f * b[i];
    }
}

// Truncation to int that stays defined for NaN and out-of-range values from a file.
int truncateToInt(double v) {
    // NaN is the one value that differs from itself. It must be caught before the clamp, which
    // would pass it on to a cast with undefined behaviour.
    if (!(v == v)) {
        return 0;
    }
    v = std::clamp(v, static_cast<double>(std::numeric_limits<int>::min()),
                   static_cast<double>(std::numeric_limits<int>::max()));
    return static_cast<int>(v);
}

uint16_t clampTo16(double v) {
    // Written as a negated comparison so that NaN gives 0 along with zero and negative values.
    if (!(v > 0.0)) {
        return 0;
    }
    return v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
}

// Leaves out untouched unless the tag holds exactly nine values, so a missing or malformed tag
// keeps the member's initial value from DngParameters{}.
bool readMatrix(TIFF* tif, uint32_t tag, float* out) {
    const std::vector<float> v = readTiffTag(tif, tag).toFloatVector();
    if (v.size() != 9) {
        return false;
    }
    std::copy(v.begin(), v.end(), out);
    return true;
}

// Same rule as readMatrix, for three values. The result matters for the as-shot neutral, where it
// becomes hasAsShotNeutral.
bool readTriple(TIFF* tif, uint32_t tag, float* out) {
    const std::vector<float> v = readTiffTag(tif, tag).toFloatVector();
    if (v.size() != 3) {
        return false;
    }
    std::copy(v.begin(), v.end(), out);
    return true;
}

// k = 0 is the most significant byte, the top left cell of the 2x2 pattern, and k runs row by row.
// With 0x00010102, k = 1 shifts by 16 and gives 1, and k = 3 shifts by 0 and gives 2.
uint8_t patternByte(uint32_t pattern, int k) {
    return static_cast<uint8_t>((pattern >> (24 - 8 * k)) & 0xffu);
}

// Decodes one lossless JPEG block into exactly `expected` samples in row-major order; false when
// the data does not decode or holds another number of samples.
bool decodeLosslessBlock(const std::vector<uint8_t>& data, size_t expected,
                         std::vector<uint16_t>& out) {
    // The owner closes the decoder on every return path, including the early failures below.
    const std::unique_ptr<LosslessJpegDecoder, LosslessJpegCloser> owner(
        losslessJpegOpen(data.data(), data.size()));
    LosslessJpegDecoder* decoder = owner.get();
    if (decoder == nullptr) {
        return false;
    }
    // The dimensions are signed; a negative one would become a huge size_t in the casts below.
    if (decoder->height <= 0 || decoder->width <= 0 || decoder->components <= 0) {
        return false;
    }
    // Components count as extra columns, because a mosaic can be coded as several interleaved
    // components. A 256x256 tile stored as 256 rows of 128 columns with 2 components has 256
    // samples per row and matches the expected 65536.
    const size_t rowSamples =
        static_cast<size_t>(decoder->width) * static_cast<size_t>(decoder->components);
    // Checked before the resize, so the buffer takes the caller's size and not one claimed by the
    // JPEG header.
    if (static_cast<size_t>(decoder->height) * rowSamples != expected) {
        return false;
    }
    out.resize(expected);
    for (int row = 0; row < decoder->height; ++row) {
        const uint16_t* samples = losslessJpegRow(decoder, row);
        if (samples == nullptr) {
            return false;
        }
        std::memcpy(out.data() + static_cast<size_t>(row) * rowSamples, samples,
                    rowSamples * sizeof(uint16_t));
    }
    return true;
}

// Sum of the compressed sizes of every strip or tile, at most the size of the file. Each raw
// sample takes at least one bit of compressed data, so a raw image larger than 8 samples per
// stored byte cannot be backed by this file and is refused before its buffer is allocated.
uint64_t storedBytes(TIFF* tif) {
    const TIFFSizeProc sizeProc = TIFFGetSizeProc(tif);
    // Without a size callback the limit is 0, which makes loadRaw refuse any image of 8 samples or
    // more.
    const uint64_t fileSize =
        sizeProc != nullptr ? static_cast<uint64_t>(sizeProc(TIFFClientdata(tif))) : 0;
    const uint32_t count = TIFFNumberOfStrips(tif);
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int err = 0;
        total += TIFFGetStrileByteCountWithErr(tif, i, &err);
        // An unreadable byte count yields 0 for the whole image rather than a partial sum.
        if (err != 0) {
            return 0;
        }
    }
    // The byte counts are values from the file and can claim more than exists, so the real file
    // size caps them.
    return std::min(total, fileSize);
}

// Reads each tile still compressed, bypassing libtiff's own codec, decodes it and copies the part
// that lies inside the image. raw must already hold w * h samples.
bool loadLosslessTiles(TIFF* tif, uint32_t w, uint32_t h, std::vector<uint16_t>& raw) {
    uint32_t tw = 0;
    uint32_t th = 0;
    if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) != 1 ||
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) != 1 || tw == 0 || th == 0) {
        return false;
    }
    const tmsize_t tileSize = TIFFTileSize(tif);
    if (tileSize <= 0) {
        return false;
    }
    std::vector<uint8_t> compressed;
    std::vector<uint16_t> tile;
    const size_t tileSamples = static_cast<size_t>(tw) * th;
    for (uint32_t ty = 0; ty < h; ty += th) {
        for (uint32_t tx = 0; tx < w; tx += tw) {
            // Grown back to full size for each tile, because the previous pass shrank the buffer
            // to the bytes it had read.
            compressed.resize(static_cast<size_t>(tileSize));
            const tmsize_t got = TIFFReadRawTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0),
                                                 compressed.data(), tileSize);
            if (got <= 0) {
                return false;
            }
            compressed.resize(static_cast<size_t>(got));
            // A tile at the right or bottom edge must also decode to full tile size; the padding
            // is dropped when copying.
            if (!decodeLosslessBlock(compressed, tileSamples, tile)) {
                return false;
            }
            // For w = 1000 and tw = 256 the last tile starts at 768 and contributes 232 columns.
            const uint32_t cols = std::min(tw, w - tx);
            const uint32_t rows = std::min(th, h - ty);
            for (uint32_t r = 0; r < rows; ++r) {
                std::memcpy(raw.data() + static_cast<size_t>(ty + r) * w + tx,
                            tile.data() + static_cast<size_t>(r) * tw, cols * sizeof(uint16_t));
            }
        }
    }
    return true;
}

// Strip counterpart of loadLosslessTiles. Strips span the full width, so a decoded strip is copied
// in one block.
bool loadLosslessStrips(TIFF* tif, uint32_t w, uint32_t h, std::vector<uint16_t>& raw) {
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0) {
        return false;
    }
    std::vector<uint8_t> compressed;
    std::vector<uint16_t> strip;
    // The step is limited to the rows left, so a RowsPerStrip of 0xFFFFFFFF, the TIFF default for
    // a single strip, cannot wrap start round to a small value.
    for (uint32_t start = 0; start < h; start += std::min(rowsPerStrip, h - start)) {
        const uint32_t index = TIFFComputeStrip(tif, start, 0);
        const tmsize_t size = TIFFRawStripSize(tif, index);
        if (size <= 0) {
            return false;
        }
        compressed.resize(static_cast<size_t>(size));
        const tmsize_t got = TIFFReadRawStrip(tif, index, compressed.data(), size);
        if (got <= 0) {
            return false;
        }
        compressed.resize(static_cast<size_t>(got));
        const uint32_t rows = std::min(rowsPerStrip, h - start);
        // A full strip decodes to RowsPerStrip rows; the last strip may hold only the rows left.
        const size_t full = static_cast<size_t>(std::min<uint64_t>(rowsPerStrip, h)) * w;
        // The second attempt is made only for a short last strip. With h = 1000 and 300 rows per
        // strip, the strip at row 900 is tried as 300 rows first and then as 100. Either way only
        // the 100 rows inside the image are copied.
        if (!decodeLosslessBlock(compressed, full, strip) &&
            !(rows * size_t{w} != full &&
              decodeLosslessBlock(compressed, static_cast<size_t>(rows) * w, strip))) {
            return false;
        }
        std::memcpy(raw.data() + static_cast<size_t>(start) * w, strip.data(),
                    static_cast<size_t>(rows) * w * sizeof(uint16_t));
    }
    return true;
}

// Unpacks `count` samples of `bits` (10, 12 or 16) bits, most significant bit first, into out.
void unpackRawSamples(const uint8_t* src, uint32_t count, uint16_t bits, uint16_t* out) {
    // 16-bit samples are copied as they are, since libtiff already delivers them in host byte
    // order.
    if (bits == 16) {
        std::memcpy(out, src, static_cast<size_t>(count) * sizeof(uint16_t));
        return;
    }
    // The bit position runs on across byte borders. At 12 bits the bytes AB CD EF give the samples
    // 0xABC and 0xDEF. Each call starts at bit 0, so the source pointer must be at the start of a
    // row, which begins on a byte border.
    size_t bit = 0;
    for (uint32_t x = 0; x < count; ++x) {
        unsigned v = 0;
        for (int b = 0; b < bits; ++b, ++bit) {
            v = (v << 1) | ((src[bit >> 3] >> (7 - (bit & 7))) & 1u);
        }
        out[x] = static_cast<uint16_t>(v);
    }
}

// Uncompressed raw data stored in tiles: scanline access does not work on tiled files.
bool loadUncompressedTiles(TIFF* tif, uint32_t w, uint32_t h, uint16_t bits,
                           std::vector<uint16_t>& raw) {
    uint32_t tw = 0;
    uint32_t th = 0;
    if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) != 1 ||
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) != 1 || tw == 0 || th == 0) {
        return false;
    }
    const tmsize_t tileSize = TIFFTileSize(tif);
    const tmsize_t tileRowSize = TIFFTileRowSize(tif);
    if (tileSize <= 0 || tileRowSize <= 0) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(tileRowSize);
    // unpackRawSamples does no bounds checks, so the row must hold tw packed samples and the tile
    // buffer must hold th such rows.
    if (rowBytes < (static_cast<size_t>(tw) * bits + 7) / 8 ||
        static_cast<uint64_t>(tileSize) < uint64_t{rowBytes} * th) {
        return false;
    }
    std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
    for (uint32_t ty = 0; ty < h; ty += th) {
        for (uint32_t tx = 0; tx < w; tx += tw) {
            if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) {
                return false;
            }
            // Edge tiles are stored at full size; only the columns and rows inside the image are
            // unpacked.
            const uint32_t cols = std::min(tw, w - tx);
            const uint32_t rows = std::min(th, h - ty);
            for (uint32_t r = 0; r < rows; ++r) {
                unpackRawSamples(tile.data() + static_cast<size_t>(r) * rowBytes, cols, bits,
                                 raw.data() + static_cast<size_t>(ty + r) * w + tx);
            }
        }
    }
    return true;
}

bool loadUncompressed(TIFF* tif, uint32_t w, uint32_t h, std::vector<uint16_t>& raw) {
    uint16_t bits = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    // These are the only depths that unpackRawSamples is meant for; anything else is refused here,
    // for tiles as well as for scanlines.
    if (bits != 10 && bits != 12 && bits != 16) {
        return false;
    }
    if (TIFFIsTiled(tif)) {
        return loadUncompressedTiles(tif, w, h, bits, raw);
    }
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0) {
        return false;
    }
    const size_t line = static_cast<size_t>(lineSize);
    // Rounded up to whole bytes: 4001 samples of 12 bits are 48012 bits and need 6002 bytes. A
    // shorter scanline would make the unpacking read past the buffer.
    if (line < (static_cast<size_t>(w) * bits + 7) / 8) {
        return false;
    }
    std::vector<uint8_t> buffer(line);
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif, buffer.data(), y, 0) < 0) {
            return false;
        }
        unpackRawSamples(buffer.data(), w, bits, raw.data() + static_cast<size_t>(y) * w);
    }
    return true;
}

// Reads whatever directory is current in tif, so that must still be the raw image described by the
// parameters; prepare compares the sample count afterwards.
bool loadRaw(TIFF* tif, std::vector<uint16_t>& raw) {
    uint32_t w = 0;
    uint32_t h = 0;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) != 1 ||
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) != 1 || w == 0 || h == 0) {
        return false;
    }
    const uint64_t samples = uint64_t{w} * h;
    // 4000 x 3000 samples need at least 1,500,000 stored bytes to pass. The product is formed in
    // 64 bits so that it cannot wrap.
    if (samples / 8 > storedBytes(tif)) {
        return false;
    }
    // Allocated once here; the loaders below write into it by offset and never resize it.
    raw.assign(static_cast<size_t>(samples), 0);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression == kCompressionLosslessJpeg) {
        return TIFFIsTiled(tif) ? loadLosslessTiles(tif, w, h, raw)
                                : loadLosslessStrips(tif, w, h, raw);
    }
    // Scanline and tile reads go through libtiff's decoder, so this path also serves compression
    // schemes that libtiff undoes itself.
    return loadUncompressed(tif, w, h, raw);
}

// Linearises and normalises the active area in place; false when the levels leave no range.
bool normalise(const DngParameters& p, std::vector<uint16_t>& raw) {
    // Works on samples relative to the active area; the margins around it keep their raw values.
    // It must run only once per decoded image, because a second pass would apply the table and the
    // levels to data that is already normalised.
    const size_t w = p.rawWidth;
    const size_t aw = p.activeRight - p.activeLeft;
    const size_t ah = p.activeBottom - p.activeTop;
    uint16_t* base = raw.data() + p.activeTop * w + p.activeLeft;

    // Clip levels: the as-shot neutral scaled so that its largest value is 1.
    double n[3] = {1.0, 1.0, 1.0};
    if (p.hasAsShotNeutral) {
        for (int i = 0; i < 3; ++i) {
            n[i] = p.asShotNeutral[i];
        }
    }
    // A neutral of (0.4, 0.8, 0.6) becomes (0.5, 1, 0.75). Capping each colour at its share makes
    // a fully saturated area equal to the neutral, which the output matrix renders as white,
    // instead of leaving a colour cast in the highlights.
    const double m = std::max({n[0], n[1], n[2]});
    if (m != 0.0) {
        for (double& v : n) {
            v /= m;
        }
    }
    double clip[4];
    for (int k = 0; k < 4; ++k) {
        // Pattern bytes above 2 are folded to 2 so that they cannot index past the three neutral
        // values.
        const double c = n[std::min<int>(patternByte(p.cfaPattern, k), 2)];
        clip[k] = c > 0.0 ? std::min(c, 1.0) : 0.0;  // also NaN
    }

    // The table comes before the levels because black and white are given in linearised units.
    // Samples beyond its end take the last entry.
    const std::vector<uint16_t>& table = p.linearizationTable;
    if (!table.empty()) {
        const size_t last = table.size() - 1;
        for (size_t i = 0; i < ah; ++i) {
            uint16_t* row = base + i * w;
            for (size_t j = 0; j < aw; ++j) {
                row[j] = table[std::min<size_t>(row[j], last)];
            }
        }
    }

    uint64_t white = p.whiteLevel;
    if (!p.hasWhiteLevel) {
        // Without a white level the largest value of the bit depth is used: 4095 for 12 bits, and
        // 65535 for a depth outside 1 to 16.
        white =
            p.bitsPerSample >= 1 && p.bitsPerSample <= 16 ? (1u << p.bitsPerSample) - 1 : 65535u;
    }
    // A delta list counts only if it has one entry per row (or per column, below) of the active
    // area; otherwise it is ignored.
    const bool deltaV = p.blackLevelDeltaV.size() == ah;
    // With column deltas the black level changes from pixel to pixel, so this branch works in
    // floating point per sample. The branch further down can prepare its integer scale once per
    // row.
    if (p.blackLevelDeltaH.size() == aw) {
        for (size_t i = 0; i < ah; ++i) {
            const double b = deltaV ? p.blackLevel + p.blackLevelDeltaV[i] : p.blackLevel;
            uint16_t* row = base + i * w;
            for (size_t j = 0; j < aw; ++j) {
                const double g = p.blackLevelDeltaH[j] + b;
                const double range = static_cast<double>(white) - g;
                // Position in the 2x2 pattern counted from the corner of the active area, the same
                // origin that developDngRow hands to the demosaicing.
                const int k = static_cast<int>((i % 2) * 2 + (j % 2));
                double v = 0.0;
                // A black level at or above white leaves no range to divide by; such a pixel
                // becomes 0.
                if (range > 0.0) {
                    v = std::min(clip[k], std::max(0.0, row[j] - g) / range) * 65535.0;
                }
                row[j] = clampTo16(std::trunc(v));
            }
        }
        return true;
    }
    // With white at 0 the limit white - 1 below would wrap, and no range would be left.
    if (white == 0) {
        return false;
    }
    for (size_t i = 0; i < ah; ++i) {
        const double black = deltaV ? p.blackLevel + p.blackLevelDeltaV[i] : p.blackLevel;
        // The black level is kept inside 0 .. white - 1 so that the range is never empty.
        const int64_t d = std::clamp<int64_t>(truncateToInt(black), 0, white - 1);
        const uint32_t du = static_cast<uint32_t>(d);
        const uint32_t r = static_cast<uint32_t>(white - d);
        uint32_t c[4];
        for (int k = 0; k < 4; ++k) {
            c[k] = static_cast<uint32_t>(clip[k] * r);
        }
        // Fixed-point scale that replaces a division per pixel. With black 255 and white 4095, r
        // is 3840 and q is 1118481; a full sample gives 3840 * q >> 16 = 65535, and one 1920 above
        // black gives 32767. The product fits in 32 bits because c[k] never exceeds r and r * q
        // never exceeds UINT32_MAX.
        const uint32_t q = UINT32_MAX / r;
        uint16_t* row = base + i * w;
        for (size_t j = 0; j < aw; ++j) {
            const uint32_t v = row[j];
            // Tested before the subtraction, which is unsigned and would wrap for samples darker
            // than black.
            if (v < du) {
                row[j] = 0;
                continue;
            }
            const uint32_t k = static_cast<uint32_t>((i % 2) * 2 + (j % 2));
            row[j] = static_cast<uint16_t>((std::min(c[k], v - du) * q) >> 16);
        }
    }
    return true;
}

// Maps linear 16-bit values to sRGB-encoded 16-bit values, with the linear segment near black and
// the power curve above it.
void buildCurve(std::vector<uint16_t>& curve) {
    curve.resize(kCurveSize);
    for (size_t i = 0; i + 1 < kCurveSize; ++i) {
        const double x = static_cast<double>(i) / 65535.0;
        double v = 0.0;
        if (x <= internal::kSrgbLinearLimit) {
            v = x * kSrgbLinearSlope * 65535.0;
        } else {
            v = (internal::kSrgbScale * std::pow(x, kSrgbEncodeExponent) - internal::kSrgbOffset) *
                65535.0;
        }
        curve[i] = static_cast<uint16_t>(v);
    }
    // Set directly so that full scale maps to full scale, whatever rounding and truncation in the
    // formula would give.
    curve[kCurveSize - 1] = 65535;
}

// Fills everything in work that stays the same for all rows. The order matters: the sample count
// must match the parameters before normalise, which derives its offsets from them.
bool prepare(TIFF* tif, const DngParameters& p, DngWorkState& work) {
    if (!loadRaw(tif, work.raw) ||
        work.raw.size() != static_cast<size_t>(p.rawWidth) * p.rawHeight ||
        !normalise(p, work.raw)) {
        return false;
    }
    buildCurve(work.curve);
    dngOutputMatrix(p, work.outputMatrix);
    const bool second = hasSecondCalibration(p);
    // Maps can be averaged only entry by entry, so lists of different length fall back to the
    // first map.
    if (second && p.hueSatMap1.size() == p.hueSatMap2.size()) {
        work.hueSatMap.resize(p.hueSatMap1.size());
        average(p.hueSatMap1.data(), p.hueSatMap2.data(), work.hueSatMap.data(),
                static_cast<int>(p.hueSatMap1.size()));
    } else {
        work.hueSatMap = p.hueSatMap1;
    }
    return true;
}

// Index of a map position: the integer part, kept inside 0 .. divisions - 1 (a colour outside
// the gamut, or a NaN from a broken matrix, must not leave the table).
size_t mapIndex(double position, uint32_t divisions, double& fraction) {
    if (!(position > 0.0)) {
        fraction = 0.0;
        return 0;
    }
    // For 16 divisions, a saturation of 0.5 gives position 7.5: index 7 and fraction 0.5.
    const double whole = std::floor(position);
    fraction = position - whole;
    // The fraction is kept here, but it has no effect: the caller limits the next index to the
    // same last entry, so both neighbours are equal.
    if (whole >= static_cast<double>(divisions - 1)) {
        return divisions - 1;
    }
    return static_cast<size_t>(whole);
}

// Converts one colour to hue, saturation and value, looks up a correction by interpolating between
// eight map entries, and converts back. r, g and b are on a 0 to 65535 scale on entry and on
// return. All three divisions must be at least 1 and the map must hold three floats for every
// combination; developDngRow checks this.
void applyHueSatMap(const DngParameters& p, const std::vector<float>& map, double& r, double& g,
                    double& b) {
    const uint32_t hd = p.hueDivisions;
    const uint32_t sd = p.saturationDivisions;
    const uint32_t vd = p.valueDivisions;
    r *= kInv65535;
    g *= kInv65535;
    b *= kInv65535;
    const double v = std::max({r, g, b});
    const double ch = v - std::min({r, g, b});
    const double s = v != 0.0 ? ch / v : 0.0;
    double h = 0.0;
    // Grey has no hue; h stays 0 and the division by zero is avoided.
    if (ch != 0.0) {
        if (v == r) {
            h = (g - b) / ch;
        } else if (v == g) {
            h = (b - r) / ch + 2.0;
        } else {
            h = (r - g) / ch + 4.0;
        }
        if (h < 0.0) {
            h += 6.0;
        }
        h *= 60.0;
    }
    double hf = 0.0;
    double sf = 0.0;
    double vf = 0.0;
    const double huePosition = h * hd / 360.0;
    size_t hi = 0;
    if (huePosition > 0.0) {
        const double whole = std::floor(huePosition);
        hf = huePosition - whole;
        // Hue is circular, so its index wraps instead of being clamped. Rounding can bring h to
        // exactly 360 degrees, which gives hd and is folded back to 0.
        hi = static_cast<size_t>(std::fmod(whole, static_cast<double>(hd)));
    }
    // Saturation and value have entries at both ends of their range, hence divisions - 1 steps;
    // hue has hd steps because its end meets its start.
    const size_t si = mapIndex(s * (sd - 1), sd, sf);
    const size_t vi = mapIndex(v * (vd - 1), vd, vf);

    double dh = 0.0;
    double sigma = 0.0;
    double lambda = 0.0;
    for (int j = 0; j < 2; ++j) {
        // With 90 divisions a hue of 358 degrees lies at 89.5, halfway between entry 89 and entry
        // 0.
        const size_t hIndex = (hi + j) % hd;
        const double wh = j == 0 ? 1.0 - hf : hf;
        for (int k = 0; k < 2; ++k) {
            const size_t sIndex = std::min<size_t>(si + k, sd - 1);
            const double ws = k == 0 ? 1.0 - sf : sf;
            for (int l = 0; l < 2; ++l) {
                const size_t vIndex = std::min<size_t>(vi + l, vd - 1);
                const double wv = l == 0 ? 1.0 - vf : vf;
                const double weight = wh * ws * wv;
                // Value is the outermost dimension, then hue, then saturation, with three floats
                // per entry: hue shift in degrees, saturation factor and value factor. With 30
                // saturation divisions, value 0, hue 2 and saturation 5 start at (2 * 30 + 5) * 3
                // = 195.
                const float* entry = map.data() + ((vIndex * hd + hIndex) * sd + sIndex) * 3;
                dh += entry[0] * weight;
                sigma += entry[1] * weight;
                lambda += entry[2] * weight;
            }
        }
    }
    double h2 = h + dh;
    if (h2 < 0.0) {
        h2 += 360.0;
    }
    if (h2 > 360.0) {
        h2 -= 360.0;
    }
    // Value and saturation are capped at 1 after scaling, so a map that brightens cannot push a
    // channel above full scale.
    const double v2 = std::min(1.0, v * lambda);
    const double c2 = std::min(1.0, s * sigma) * v2;
    const double h6 = h2 / 60.0;
    // Strength of the second largest channel within its 60 degree sector. At 90 degrees h6 is 1.5
    // and x is half of c2, giving red at half strength and green at full.
    const double x = c2 * (1.0 - std::fabs(h6 - 2.0 * std::floor(h6 / 2.0) - 1.0));
    const double m = v2 - c2;
    double rgb[3] = {0.0, 0.0, 0.0};
    if (h6 < 1.0) {
        rgb[0] = c2, rgb[1] = x;
    } else if (h6 < 2.0) {
        rgb[0] = x, rgb[1] = c2;
    } else if (h6 < 3.0) {
        rgb[1] = c2, rgb[2] = x;
    } else if (h6 < 4.0) {
        rgb[1] = x, rgb[2] = c2;
    } else if (h6 < 5.0) {
        rgb[0] = x, rgb[2] = c2;
    } else if (h6 < 6.0) {
        rgb[0] = c2, rgb[2] = x;
    }
    r = (rgb[0] + m) * 65535.0;
    g = (rgb[1] + m) * 65535.0;
    b = (rgb[2] + m) * 65535.0;
}

}  // namespace

// Resets p completely, then reads version, colour calibration and profile map. Must come before
// readDngRawParameters, whose results it would otherwise wipe.
void readDngParameters(TIFF* tif, DngParameters& p) {
    p = DngParameters{};
    const std::vector<unsigned char> version = readTiffTag(tif, kTagDngVersion).toUCharVector();
    // Without a four-byte version tag p.version stays at its initial value and nothing else is
    // read.
    if (version.size() != 4) {
        return;
    }
    // Packed with the major number on top: 1, 4, 0, 0 becomes 0x01040000.
    p.version = (uint32_t{version[0]} << 24) | (uint32_t{version[1]} << 16) |
                (uint32_t{version[2]} << 8) | version[3];
    if (p.version == 0) {
        return;
    }
    p.calibrationIlluminant2 = readTiffTag(tif, kTagCalibrationIlluminant2).toUShort();
    // The results are ignored on purpose of the fallback: a matrix that is absent keeps its
    // initial value.
    readMatrix(tif, kTagColorMatrix1, p.colorMatrix1);
    readMatrix(tif, kTagColorMatrix2, p.colorMatrix2);
    readMatrix(tif, kTagCameraCalibration1, p.cameraCalibration1);
    readMatrix(tif, kTagCameraCalibration2, p.cameraCalibration2);
    readMatrix(tif, kTagForwardMatrix1, p.forwardMatrix1);
    readMatrix(tif, kTagForwardMatrix2, p.forwardMatrix2);
    readTriple(tif, kTagAnalogBalance, p.analogBalance);
    p.hasAsShotNeutral = readTriple(tif, kTagAsShotNeutral, p.asShotNeutral);
    const std::vector<unsigned int> dims =
        readTiffTag(tif, kTagProfileHueSatMapDims).toUIntVector();
    if (dims.size() == 3) {
        p.hueDivisions = dims[0];
        p.saturationDivisions = dims[1];
        p.valueDivisions = dims[2];
    }
    p.hueSatMap1 = readTiffTag(tif, kTagProfileHueSatMapData1).toFloatVector();
    p.hueSatMap2 = readTiffTag(tif, kTagProfileHueSatMapData2).toFloatVector();
}

// Reads from the current directory and reports no errors itself. A missing width or height leaves
// 0, which dngGeometryValid rejects later.
void readDngRawParameters(TIFF* tif, DngParameters& p) {
    uint32_t w = 0;
    uint32_t h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    p.rawWidth = w;
    p.rawHeight = h;
    uint16_t bits = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    p.bitsPerSample = bits;

    const std::vector<unsigned char> cfa = readTiffTag(tif, kTagCfaPattern).toUCharVector();
    if (cfa.size() == 4) {
        p.cfaPattern =
            (uint32_t{cfa[0]} << 24) | (uint32_t{cfa[1]} << 16) | (uint32_t{cfa[2]} << 8) | cfa[3];
    }
    const Variant black = readTiffTag(tif, kTagBlackLevel);
    if (black.size() > 0) {
        p.blackLevel = black.toFloat();
    }
    const Variant white = readTiffTag(tif, kTagWhiteLevel);
    if (white.size() > 0) {
        p.whiteLevel = white.toUInt();
        p.hasWhiteLevel = true;
    }
    // The tag lists top, left, bottom, right. Without it the whole image counts as active.
    const std::vector<unsigned int> area = readTiffTag(tif, kTagActiveArea).toUIntVector();
    if (area.size() == 4) {
        p.activeTop = area[0];
        p.activeLeft = area[1];
        p.activeBottom = area[2];
        p.activeRight = area[3];
    } else {
        p.activeTop = 0;
        p.activeLeft = 0;
        p.activeBottom = h;
        p.activeRight = w;
    }
    // The crop origin is relative to the active area, not to the full sensor image, and fractions
    // are cut off: 8.5 becomes 8.
    const std::vector<float> origin = readTiffTag(tif, kTagDefaultCropOrigin).toFloatVector();
    if (origin.size() == 2) {
        p.cropX = truncateToInt(origin[0]);
        p.cropY = truncateToInt(origin[1]);
    }
    const std::vector<float> size = readTiffTag(tif, kTagDefaultCropSize).toFloatVector();
    if (size.size() == 2) {
        p.cropWidth = truncateToInt(size[0]);
        p.cropHeight = truncateToInt(size[1]);
    } else {
        // Subtracted in double so that a reversed area gives a negative size, which
        // dngGeometryValid refuses, and not a wrapped unsigned one.
        p.cropWidth = truncateToInt(static_cast<double>(p.activeRight) - p.activeLeft);
        p.cropHeight = truncateToInt(static_cast<double>(p.activeBottom) - p.activeTop);
    }
    p.linearizationTable = readTiffTag(tif, kTagLinearizationTable).toUShortVector();
    p.blackLevelDeltaH = readTiffTag(tif, kTagBlackLevelDeltaH).toFloatVector();
    p.blackLevelDeltaV = readTiffTag(tif, kTagBlackLevelDeltaV).toFloatVector();
}

// The offsets and buffer sizes in normalise and developDngRow rely on this check: a non-empty
// active area inside the raw image and a non-empty crop inside the active area.
bool dngGeometryValid(const DngParameters& p) {
    if (p.activeTop >= p.activeBottom || p.activeLeft >= p.activeRight ||
        p.activeBottom > p.rawHeight || p.activeRight > p.rawWidth) {
        return false;
    }
    const int64_t aw = int64_t{p.activeRight} - p.activeLeft;
    const int64_t ah = int64_t{p.activeBottom} - p.activeTop;
    // The sums are formed in 64 bits because two large ints could overflow. With an active width
    // of 6000 and cropX = 12, a crop width of 5988 passes and 5989 fails.
    return p.cropX >= 0 && p.cropY >= 0 && p.cropWidth > 0 && p.cropHeight > 0 &&
           int64_t{p.cropX} + p.cropWidth <= aw && int64_t{p.cropY} + p.cropHeight <= ah;
}

// Decides for the matrices and the hue/saturation map alike whether the second set is averaged in.
bool hasSecondCalibration(const DngParameters& p) {
    return p.calibrationIlluminant2 != 0;
}

// Accepts the four Bayer layouts, with 0 for red, 1 for green and 2 for blue: RGGB, GRBG, BGGR and
// GBRG in this order. Any other pattern gives -1, which developDngRow refuses.
int dngPatternCode(uint32_t cfaPattern) {
    switch (cfaPattern) {
        case 0x00010102u:
            return 0;
        case 0x01000201u:
            return 1;
        case 0x02010100u:
            return 2;
        case 0x01020001u:
            return 3;
        default:
            return -1;
    }
}

// Builds the matrix from normalised camera values to linear sRGB. In both branches the as-shot
// neutral is carried to D50 white, so white balance is part of this matrix and needs no separate
// step.
void dngOutputMatrix(const DngParameters& p, double out[9]) {
    float cm[9];
    float cc[9];
    float fm[9];
    if (hasSecondCalibration(p)) {
        average(p.colorMatrix1, p.colorMatrix2, cm, 9);
        average(p.cameraCalibration1, p.cameraCalibration2, cc, 9);
        average(p.forwardMatrix1, p.forwardMatrix2, fm, 9);
    } else {
        std::copy(p.colorMatrix1, p.colorMatrix1 + 9, cm);
        std::copy(p.cameraCalibration1, p.cameraCalibration1 + 9, cc);
        std::copy(p.forwardMatrix1, p.forwardMatrix1 + 9, fm);
    }
    // Without an as-shot neutral the camera's native white is taken as neutral.
    double neutral[3] = {1.0, 1.0, 1.0};
    if (p.hasAsShotNeutral) {
        for (int i = 0; i < 3; ++i) {
            neutral[i] = p.asShotNeutral[i];
        }
    }
    const Mat3 ab = diagonal(p.analogBalance[0], p.analogBalance[1], p.analogBalance[2]);
    const Mat3 abcc = multiply(ab, toMat(cc));
    Mat3 cameraToXyz{};
    // A forward matrix of all zeros means that none is available; the colour matrix is then
    // inverted instead.
    if (std::any_of(fm, fm + 9, [](float v) { return v != 0.0f; })) {
        // n undoes analog balance and camera calibration. Dividing by the neutral seen through n
        // turns that neutral into (1, 1, 1), which the forward matrix then maps to its white.
        const Mat3 n = inverse(abcc);
        double r[3];
        multiply(n, neutral, r);
        const Mat3 d = inverse(diagonal(r[0], r[1], r[2]));
        cameraToXyz = multiply(multiply(toMat(fm), d), n);
    } else {
        // The colour matrix runs from XYZ to camera, so its product with balance and calibration
        // is inverted. The result is relative to the white of the shot and still has to be adapted
        // to D50.
        const Mat3 n = inverse(multiply(abcc, toMat(cm)));
        double white[3];
        multiply(n, neutral, white);
        const Mat3 bradford = toMat(kBradford);
        double cone[3];
        multiply(bradford, white, cone);
        // Scaling is done per cone channel: the white of the shot lands exactly on the D50 white,
        // and other colours shift in proportion.
        const Mat3 scale =
            diagonal(kD50Cone[0] / cone[0], kD50Cone[1] / cone[1], kD50Cone[2] / cone[2]);
        const Mat3 adapt = multiply(multiply(toMat(kBradfordInverse), scale), bradford);
        cameraToXyz = multiply(adapt, n);
    }
    const Mat3 result = multiply(toMat(kXyzToSrgb), cameraToXyz);
    std::copy(result.begin(), result.end(), out);
}

// Writes 3 * cropWidth bytes of RGB for crop row y to dst. tif is used only until preparation has
// succeeded. Each call overwrites work.developedRow, so calls that share one work state must not
// overlap.
bool developDngRow(TIFF* tif, const DngParameters& p, DngWorkState& work, int y, uint8_t* dst) {
    const int pattern = dngPatternCode(p.cfaPattern);
    if (pattern < 0 || tif == nullptr || dst == nullptr || !dngGeometryValid(p) || y < 0 ||
        y >= p.cropHeight) {
        return false;
    }
    // An empty raw buffer marks the state as not prepared.
    if (work.raw.empty()) {
        bool ok = false;
        try {
            ok = prepare(tif, p, work);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        if (!ok) {
            // Emptied again on failure, so a half-decoded or partly normalised image is never
            // taken for a prepared one; the next call starts over.
            work.raw.clear();
            work.raw.shrink_to_fit();
            return false;
        }
    }
    // Catches a work state that was prepared for an image of another size.
    if (work.curve.size() != kCurveSize ||
        work.raw.size() != static_cast<size_t>(p.rawWidth) * p.rawHeight) {
        return false;
    }
    const size_t w = p.rawWidth;
    const size_t aw = p.activeRight - p.activeLeft;
    const size_t ah = p.activeBottom - p.activeTop;
    work.developedRow.resize(3 * aw);
    // The whole active area is handed over, with the crop applied only afterwards. Row numbers
    // count from the active area: with cropY = 8, output row 0 is active row 8.
    demosaicBayerRow16(work.raw.data() + p.activeTop * w + p.activeLeft, w, aw, ah, pattern,
                       work.developedRow.data(), static_cast<size_t>(p.cropY + y));

    const Mat3 m = toMat(work.outputMatrix);
    // The map is used only if its length fits its dimensions, for example 90 * 30 * 1 * 3 = 8100
    // floats; otherwise the colours pass unchanged.
    const bool useMap = p.hueDivisions > 0 && p.saturationDivisions > 0 && p.valueDivisions > 0 &&
                        !work.hueSatMap.empty() &&
                        work.hueSatMap.size() == static_cast<size_t>(p.hueDivisions) *
                                                     p.saturationDivisions * p.valueDivisions * 3;
    for (int x = 0; x < p.cropWidth; ++x) {
        const uint16_t* px = work.developedRow.data() + 3 * static_cast<size_t>(p.cropX + x);
        const double camera[3] = {static_cast<double>(px[0]), static_cast<double>(px[1]),
                                  static_cast<double>(px[2])};
        double rgb[3];
        multiply(m, camera, rgb);
        // The table lookup needs finite numbers. A NaN from a degenerate matrix skips it and ends
        // as 0 in clampTo16.
        if (useMap && std::isfinite(rgb[0]) && std::isfinite(rgb[1]) && std::isfinite(rgb[2])) {
            applyHueSatMap(p, work.hueSatMap, rgb[0], rgb[1], rgb[2]);
        }
        for (int c = 0; c < 3; ++c) {
            // The brightness factor is applied to linear light, before the curve. Values pushed
            // beyond the range are clamped so that they remain valid curve indices; the shift then
            // keeps the upper 8 bits.
            const uint16_t linear = clampTo16(std::trunc(rgb[c] * kDngBrightness));
            dst[3 * x + c] = static_cast<uint8_t>(work.curve[linear] >> 8);
        }
    }
    return true;
}

}  // namespace orb
