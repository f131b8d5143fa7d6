#pragma once

// Development of the raw colour filter array image of a DNG file into 8-bit sRGB rows, for the TIFF
// reader.
//
// Threads: the state records belong to one reader, used by one thread at a time. Fails: false
// results (see each function).

#include <tiffio.h>

#include <cstdint>
#include <vector>

namespace orb {

// Development of the raw colour filter array image of a DNG file into 8-bit sRGB rows: the raw
// samples are loaded once, linearised, normalised to 16 bits with highlights clipped at the white
// balance, interpolated by the Bayer interpolation, transformed by a camera-to-sRGB matrix built
// from the DNG colour tags (the two calibrations blended half and half), optionally adjusted by
// the hue/saturation map, brightened by kDngBrightness and encoded with the sRGB curve.

// Fixed exposure gain applied to the linear sRGB values before encoding.
inline constexpr double kDngBrightness = 1.5;

// The DNG tags the development uses. Matrices are 3 x 3, row-major.
struct DngParameters {
    uint32_t version = 0;  // DNGVersion bytes, first most significant; 0 = not a DNG
    float blackLevel = 0.0f;
    uint32_t whiteLevel = 0;
    bool hasWhiteLevel = false;  // false: the DNG default 2^BitsPerSample - 1 applies
    uint16_t calibrationIlluminant2 = 0;
    float colorMatrix1[9] = {};
    float colorMatrix2[9] = {};
    float cameraCalibration1[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float cameraCalibration2[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float forwardMatrix1[9] = {};
    float forwardMatrix2[9] = {};
    float analogBalance[3] = {1, 1, 1};
    float asShotNeutral[3] = {0, 0, 0};
    bool hasAsShotNeutral = false;  // false: a neutral (1, 1, 1) white balance is used
    uint32_t cfaPattern = 0;        // CFAPattern bytes, first most significant; 0 R, 1 G, 2 B
    uint32_t activeTop = 0;
    uint32_t activeLeft = 0;
    uint32_t activeBottom = 0;
    uint32_t activeRight = 0;
    int cropX = 0;
    int cropY = 0;
    int cropWidth = 0;
    int cropHeight = 0;
    uint32_t rawWidth = 0;
    uint32_t rawHeight = 0;
    uint16_t bitsPerSample = 0;  // of the raw directory
    std::vector<uint16_t> linearizationTable;
    std::vector<float> blackLevelDeltaH;
    std::vector<float> blackLevelDeltaV;
    uint32_t hueDivisions = 0;
    uint32_t saturationDivisions = 0;
    uint32_t valueDivisions = 0;
    std::vector<float> hueSatMap1;
    std::vector<float> hueSatMap2;
};

// What development derives from the raw directory, kept between rows of one directory.
struct DngWorkState {
    double outputMatrix[9] = {};   // camera RGB (0..65535) to linear sRGB (0..65535)
    std::vector<float> hueSatMap;  // blended map, entries of (hue shift, sat scale, val scale)
    std::vector<uint16_t> raw;     // raw width * raw height samples, row-major; empty = not loaded
    std::vector<uint16_t> developedRow;  // R, G, B per active-area column
    std::vector<uint16_t> curve;         // 65536 entries: linear to sRGB-encoded 16-bit
};

// Resets p to its defaults and, when the current directory carries DNGVersion, reads the version
// and the colour tags (matrices only with exactly 9 values, balance and neutral with exactly 3).
void readDngParameters(TIFF* tif, DngParameters& p);

// Reads the CFA pattern, black and white level, active area, default crop, linearisation table,
// black level deltas and hue/saturation map of the raw directory the handle is positioned on.
// Defaults: the active area is the whole image, the crop the whole active area.
void readDngRawParameters(TIFF* tif, DngParameters& p);

// True when the active area lies inside the raw image and a non-empty crop window lies inside
// the active area; a CFA directory whose geometry fails this cannot be developed.
[[nodiscard]] bool dngGeometryValid(const DngParameters& p);

// Whether the file carries a second calibration (CalibrationIlluminant2 non-zero).
[[nodiscard]] bool hasSecondCalibration(const DngParameters& p);

// The Bayer pattern code of the four CFA pattern bytes: 0 RGGB, 1 GRBG, 2 BGGR, 3 GBRG; -1 for
// any other arrangement.
int dngPatternCode(uint32_t cfaPattern);

// Builds the camera-to-linear-sRGB matrix (row-major) from the colour tags, as development does.
void dngOutputMatrix(const DngParameters& p, double out[9]);

// Writes crop-width pixels of three bytes (R, G, B) for output row y of the DNG whose raw
// directory `tif` is positioned on. The raw samples are loaded and prepared on the first call and
// kept in work. False when the pattern is unknown, the raw data cannot be read or decoded (wrong
// tile or strip sample counts, unsupported bit depth), the geometry is invalid or y is outside
// the crop; a failed load leaves work.raw empty.
[[nodiscard]] bool developDngRow(TIFF* tif, const DngParameters& p, DngWorkState& work, int y,
                                 uint8_t* dst);

}  // namespace orb
