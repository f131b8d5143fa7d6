#pragma once

// Canon CR2 camera raw reading, developed into 8-bit sRGB (ImageReaderCR2).
//
// Borrows: the caller's stream. Owns: the decoded raw image. Threads: one reader is used by one
// thread at a time. Fails: false results; DecodeBudgetExceeded past the decoding budget.

#include <cstdint>
#include <istream>
#include <vector>

#include "image/core/image_reader.h"

namespace orb {

// Reads Canon CR2 camera raw files: a little-endian TIFF-structured container whose raw directory
// holds the sensor data as one lossless JPEG strip cut into vertical slices. The raw data is
// developed into 8-bit sRGB (R 0, G 1, B 2) of the sensor's crop area: black and white level
// scaling with the as-shot white balance, Bayer interpolation, the camera's colour matrix and the
// sRGB tone curve. The file's TIFF, EXIF and GPS tags land in the reader's tags under ImageTag
// keys (the maker note's raw bytes under ImageTagMakerNote).
//
// The whole raw image is decoded at the first row request and kept (16 bits per sample); rows
// can then be read in any order. Every problem is a false result: open() refuses a wrong header,
// an unreadable or oversized directory (more than kCr2MaxIfdEntries entries), unreadable tag
// values, maker note or strip entries of the wrong type or count, a missing sensor size, a crop
// box outside the sensor, or a slice layout that does not add up to the sensor width; it also
// refuses a small raw (sRAW, mRAW: luminance and chroma, not a mosaic), failure() naming it,
// which is not developed. readRow()
// fails while the strip cannot be read, is not lossless JPEG, holds fewer samples than the sensor
// or is corrupt; the next readRow() then tries again. Before the raw image is decoded, its memory
// (workingBytes) is checked against the decoding budget (image/core/decode_budget.h): past it the
// first readRow() throws DecodeBudgetExceeded and allocates nothing.
class ImageReaderCR2 : public ImageReader {
  public:
    ~ImageReaderCR2() override;
    [[nodiscard]] bool open(std::istream& stream, const TagMap& options) override;
    bool close() override;
    [[nodiscard]] bool readRow(int y, void* dst) override;
    [[nodiscard]] bool readTile(int x, int y, void* dst) override;
    // The sensor's samples (2 bytes each), the compressed strip, and the decoder's and
    // interpolation's rows.
    uint64_t workingBytes(bool whole) const override;
    const char* formatName() const { return "cr2"; }

    // Reads the compressed strip of the opened file and reassembles its slices into rawWidth() x
    // rawHeight() sensor samples, row by row, as stored (no scaling). False as for readRow().
    [[nodiscard]] bool readRawSamples(std::vector<uint16_t>& samples);

    // What open() found. Crop coordinates are inclusive sensor sample positions; the white
    // balance levels are in the order red, green, green, blue.
    uint32_t modelId() const { return modelId_; }
    int rawWidth() const { return rawWidth_; }
    int rawHeight() const { return rawHeight_; }
    int cropLeft() const { return left_; }
    int cropTop() const { return top_; }
    int cropRight() const { return right_; }
    int cropBottom() const { return bottom_; }
    const uint16_t* whiteBalanceLevels() const { return levels_; }
    int sliceCount() const { return sliceCount_; }
    int sliceWidth() const { return sliceWidth_; }
    int lastSliceWidth() const { return lastSliceWidth_; }
    int bayerPattern() const { return pattern_; }
    int blackLevel() const { return black_; }
    int whiteLevel() const { return white_; }
    const double* cameraMatrix() const { return cameraMatrix_; }
    // Camera RGB to linear sRGB, row-major; valid after the first successful readRow().
    const double* outputMatrix() const { return outputMatrix_; }

  private:
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        uint32_t value;  // the 4-byte value field, little-endian
        uint8_t field[4];
    };

    [[nodiscard]] bool parse(TagMap& tags);
    // Whether the raw strip's lossless JPEG frame is a small raw's luminance and chroma (its
    // first component sampled more than once per position); false also when it cannot be read.
    [[nodiscard]] bool holdsLuminanceChroma();
    [[nodiscard]] bool readIfdEntries(uint32_t offset, std::vector<Entry>& entries);
    [[nodiscard]] bool readIfdTags(const std::vector<Entry>& entries, const int* keys,
                                   const uint16_t* tagNumbers, size_t rows, TagMap& tags);
    [[nodiscard]] bool parseIfd0(uint32_t offset, TagMap& tags);
    [[nodiscard]] bool parseExifIfd(uint32_t offset, TagMap& tags);
    [[nodiscard]] bool parseGpsIfd(uint32_t offset, TagMap& tags);
    [[nodiscard]] bool parseMakerNote(uint32_t offset);
    [[nodiscard]] bool parseRawIfd(uint32_t offset);
    [[nodiscard]] bool decodeRaw();
    void prepareColour();
    [[nodiscard]] bool readAt(uint64_t offset, uint64_t size, std::vector<uint8_t>& out);
    [[nodiscard]] bool readU16At(uint64_t offset, uint16_t* values, size_t count);
    [[nodiscard]] bool readU32At(uint64_t offset, uint32_t* values, size_t count);

    uint32_t modelId_ = 0;
    int rawWidth_ = 0;
    int rawHeight_ = 0;
    int left_ = 0;
    int top_ = 0;
    int right_ = 0;
    int bottom_ = 0;
    uint16_t levels_[4] = {};
    uint16_t sliceCount_ = 0;
    uint16_t sliceWidth_ = 0;
    uint16_t lastSliceWidth_ = 0;
    uint32_t stripOffset_ = 0;
    uint32_t stripByteCount_ = 0;
    int outputWidth_ = 0;
    int outputHeight_ = 0;
    double cameraMatrix_[9] = {};
    int pattern_ = 0;
    int black_ = 0;
    int white_ = 0;
    std::vector<uint16_t> raw_;
    std::vector<uint16_t> interpolated_;
    std::vector<uint16_t> srgbCurve_;
    double outputMatrix_[9] = {};
    bool decoded_ = false;
    std::istream* stream_ = nullptr;
    std::streamoff base_ = 0;  // stream position of the file's first byte
};

// Largest IFD entry count a CR2 directory may have.
inline constexpr int kCr2MaxIfdEntries = 512;

// One camera of the CR2 table, looked up by the maker note's model id: its Bayer pattern code,
// black and white level, and its colour matrix (the camera's red, green and blue response to CIE
// X, Y, Z; row-major).
struct Cr2Camera {
    uint32_t modelId;
    int pattern;
    int black;
    int white;
    double matrix[9];
};

// The camera of a model id; null when the table has none (the defaults below apply then).
const Cr2Camera* findCr2Camera(uint32_t modelId);

// Settings of cameras that are not in the table.
inline constexpr int kCr2DefaultPattern = 0;
inline constexpr int kCr2DefaultBlack = 128;
inline constexpr int kCr2DefaultWhite = 4095;
inline constexpr double kCr2DefaultMatrix[9] = {0.6347, -0.0479, -0.0972, -0.8297, 1.5954,
                                                0.248,  -0.1968, 0.2131,  0.7649};

// The 65536-entry sRGB tone curve over 16-bit linear values: entry i = 65535 * f(i / 65535)
// truncated, f(x) = 12.92 x up to 0.00304, else 1.055 x^(1/2.4) - 0.055; entry 65535 = 65535.
std::vector<uint16_t> buildSrgbCurve();

}  // namespace orb
