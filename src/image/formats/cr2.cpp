/*
 * Reads CR2 raw photographs from a stream and delivers them as 8-bit RGB rows. Opening walks the
 * TIFF directories, collecting tags, sensor geometry, white-balance levels and the position of the
 * compressed strip, and then checks that geometry. The first row request decompresses the whole
 * strip, undoes its slice layout, and scales the samples in place to balanced 16-bit values. Each
 * row is then demosaiced, taken to sRGB by a matrix, gamma coded and cropped. The stream is
 * borrowed and is read again at that first row request, so it must outlive a successful open.
 */
#include "image/formats/cr2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "image/core/decode_budget.h"
#include "image/core/image_tag.h"
#include "image/formats/bayer.h"
#include "image/formats/internal/little_endian.h"
#include "image/formats/internal/tiff_field_types.h"
#include "image/formats/lossless_jpeg.h"
#include "image/formats/tiff_tags.h"

namespace orb {

namespace {

// The 8-byte TIFF header followed by "CR", two version bytes and, at byte 12, the offset of the
// raw directory.
constexpr size_t kHeaderBytes = 16;
// One directory entry: tag (2 bytes), type (2), count (4), then 4 bytes holding either the value
// itself or its offset.
constexpr size_t kEntryBytes = 12;
constexpr uint16_t kTiffMagic = 42;
constexpr uint8_t kCr2Major = 2;
constexpr uint8_t kCr2Minor = 0;

// The values of these first three tags are offsets of further directories, which the parse
// functions below follow.
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagGpsIfd = 0x8825;
constexpr uint16_t kTagMakerNote = 0x927C;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagSlices = 0xC640;

constexpr uint16_t kMakerShotInfo = 0x0004;
constexpr uint16_t kMakerModelId = 0x0010;
constexpr uint16_t kMakerWhiteBalanceTable = 0x0029;
constexpr uint16_t kMakerSensorInfo = 0x00E0;
constexpr uint16_t kMakerColourData = 0x4001;
constexpr size_t kSensorInfoCount = 17;
// Enough for each of the level offsets used in parseMakerNote even when the count is in bytes: the
// furthest read ends at byte 150.
constexpr uint32_t kColourDataMinCount = 501;

// Bytes read per step when a value's size comes from the file: memory grows only as data
// actually arrives, so a forged size cannot make us allocate more than the file holds.
constexpr uint64_t kValueReadChunk = uint64_t{1} << 20;

// A valid lossless JPEG code is at least one bit long, so a strip of n bytes cannot hold more
// than 8 n samples; a sensor size beyond that is forged and is refused before allocating.
constexpr uint64_t kMaxSamplesPerStripByte = 8;

// IFD0 rows {key, tag}.
constexpr int kIfd0Keys[] = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24};
constexpr uint16_t kIfd0Tags[] = {0x0103, 0x010D, 0x010E, 0x010F, 0x0110, 0x0112,
                                  0x011A, 0x011B, 0x011D, 0x0128, 0x0129, 0x0131,
                                  0x0132, 0x013B, 0x013C, 0x0154, 0x0155, 0x02BC};
// readIfdTags pairs the two lists by position, so a tag added to one needs its key at the same
// place in the other.
static_assert(std::size(kIfd0Keys) == std::size(kIfd0Tags));

// GPS directory: key = ImageTagGPSVersionID + tag for tags 0 to 30.
constexpr int kGpsTagCount = 31;

// White-balance table row per shot-info white-balance index (0x0029 entry).
constexpr int kWhiteBalanceRow[18] = {0, 1, 2, 3, 4, 7, 8, 0, 0, 0, 0, 0, 0, 0, 5, 8, 9, 6};
// A row is 32 bytes and row 0 starts 8 bytes into the table, so row 7 starts at byte 8 + 7 * 32 =
// 232. Only the first four 32-bit values of a row are used.
constexpr uint64_t kWhiteBalanceRowBytes = 32;
constexpr uint64_t kWhiteBalanceFirstRow = 8;
// Byte offset within the shot-info value, that is, 16-bit element 7.
constexpr uint64_t kShotInfoWhiteBalance = 14;

// sRGB (D65) to CIE XYZ, rows.
constexpr double kSrgbToXyz[9] = {0.412453, 0.35758,  0.180423, 0.212671, 0.71516,
                                  0.072169, 0.019334, 0.119193, 0.950227};

// In the 65536-entry curve this puts indexes 0 to 199 on the straight segment, since 199 / 65535
// is about 0.003037 and 200 / 65535 about 0.003052.
constexpr double kCr2GammaLinearLimit = 0.00304;

// Entries without a measured matrix of their own carry the default matrix.
#define ORB_CR2_DEFAULT_MATRIX \
    { 0.6347, -0.0479, -0.0972, -0.8297, 1.5954, 0.248, -0.1968, 0.2131, 0.7649 }

// clang-format off
const Cr2Camera kCameras[] = {
    {0x02230000, 0, 128, 4095,
     {0.8796, -0.377, 0.0311, -0.4148, 1.1362, 0.3197, -0.0598, 0.0982, 0.588}},
    {0x02460000, 0, 128, 4095, ORB_CR2_DEFAULT_MATRIX},
    {0x02490000, 3, 128, 4095, ORB_CR2_DEFAULT_MATRIX},
    {0x02700000, 0, 128, 4095, ORB_CR2_DEFAULT_MATRIX},
    {0x02720000, 0, 128, 4095, ORB_CR2_DEFAULT_MATRIX},
    {0x02920000, 0, 128, 4000, ORB_CR2_DEFAULT_MATRIX},
    {0x02950000, 0, 128, 4000, ORB_CR2_DEFAULT_MATRIX},
    {0x03080000, 0, 512, 16000, ORB_CR2_DEFAULT_MATRIX},
    {0x03110000, 3, 128, 4000, ORB_CR2_DEFAULT_MATRIX},
    {0x03330000, 3, 128, 4000, ORB_CR2_DEFAULT_MATRIX},
    {0x03340000, 0, 128, 4000, ORB_CR2_DEFAULT_MATRIX},
    {0x03360000, 3, 128, 4000, ORB_CR2_DEFAULT_MATRIX},
    {0x03540000, 0, 128, 4000, ORB_CR2_DEFAULT_MATRIX},
    {0x03550000, 0, 127, 4000, ORB_CR2_DEFAULT_MATRIX},
    {0x03640000, 0, 513, 16000, ORB_CR2_DEFAULT_MATRIX},
    {0x03750000, 0, 128, 4000, ORB_CR2_DEFAULT_MATRIX},
    {0x03780000, 0, 512, 4000, ORB_CR2_DEFAULT_MATRIX},
    {0x80000169, 0, 1024, 15100, ORB_CR2_DEFAULT_MATRIX},
    {0x80000174, 0, 128, 3700, ORB_CR2_DEFAULT_MATRIX},
    {0x80000175, 0, 128, 4095, ORB_CR2_DEFAULT_MATRIX},
    {0x80000176, 0, 1024, 16000, ORB_CR2_DEFAULT_MATRIX},
    {0x80000188, 3, 128, 3700, ORB_CR2_DEFAULT_MATRIX},
    {0x80000189, 0, 256, 4095, ORB_CR2_DEFAULT_MATRIX},
    {0x80000190, 0, 1024, 16100, ORB_CR2_DEFAULT_MATRIX},
    {0x80000213, 0, 128, 3650,
     {0.7284, -0.1569, -0.0425, -0.6726, 1.4015, 0.2993, -0.0926, 0.1258, 0.7774}},
    {0x80000215, 0, 1024, 15100, ORB_CR2_DEFAULT_MATRIX},
    {0x80000218, 3, 1024, 15600, ORB_CR2_DEFAULT_MATRIX},
    {0x80000232, 0, 128, 3700, ORB_CR2_DEFAULT_MATRIX},
    {0x80000234, 0, 128, 4071, ORB_CR2_DEFAULT_MATRIX},
    {0x80000236, 0, 256, 4058, ORB_CR2_DEFAULT_MATRIX},
    {0x80000250, 3, 2047, 13600,
     {1.162, -0.635, 0.0005, -0.2558, 1.0146, 0.2813, 0.0024, 0.0858, 0.6926}},
    {0x80000252, 0, 1024, 13200, ORB_CR2_DEFAULT_MATRIX},
    {0x80000254, 0, 256, 3600, ORB_CR2_DEFAULT_MATRIX},
    {0x80000261, 3, 1026, 15500, ORB_CR2_DEFAULT_MATRIX},
    {0x80000269, 0, 2048, 15100, ORB_CR2_DEFAULT_MATRIX},
    {0x80000270, 3, 2048, 15000, ORB_CR2_DEFAULT_MATRIX},
    {0x80000281, 3, 2048, 15100, ORB_CR2_DEFAULT_MATRIX},
    {0x80000285, 0, 2048, 15000, ORB_CR2_DEFAULT_MATRIX},
    {0x80000286, 3, 2048, 13926, ORB_CR2_DEFAULT_MATRIX},
    {0x80000287, 3, 2048, 12279, ORB_CR2_DEFAULT_MATRIX},
    {0x80000288, 0, 2046, 15000, ORB_CR2_DEFAULT_MATRIX},
    {0x80000289, 0, 2047, 13400, ORB_CR2_DEFAULT_MATRIX},
    {0x80000301, 0, 2047, 12277, ORB_CR2_DEFAULT_MATRIX},
    {0x80000302, 0, 2047, 15000, ORB_CR2_DEFAULT_MATRIX},
    {0x80000325, 0, 2049, 15000, ORB_CR2_DEFAULT_MATRIX},
    {0x80000326, 0, 2048, 15000, ORB_CR2_DEFAULT_MATRIX},
    {0x80000327, 3, 2048, 15000, ORB_CR2_DEFAULT_MATRIX},
    {0x80000331, 0, 2048, 15000, ORB_CR2_DEFAULT_MATRIX},
    {0x80000346, 0, 2047, 12277, ORB_CR2_DEFAULT_MATRIX},
    {0x80000355, 0, 2048, 11222, ORB_CR2_DEFAULT_MATRIX},
};
// clang-format on
#undef ORB_CR2_DEFAULT_MATRIX

// Builds each value from its bytes by shifting, so the result does not depend on the byte order or
// alignment rules of the host. The caller must supply count * sizeof(T) readable bytes.
template <class T>
std::vector<T> littleEndianValues(const uint8_t* bytes, size_t count) {
    std::vector<T> values(count);
    for (size_t i = 0; i < count; ++i) {
        uint64_t v = 0;
        for (size_t b = 0; b < sizeof(T); ++b) {
            v |= static_cast<uint64_t>(bytes[i * sizeof(T) + b]) << (8 * b);
        }
        // For floating types the assembled integer is the bit pattern of the number, so it is
        // copied bit for bit; a cast would convert its numeric value instead.
        if constexpr (std::is_floating_point_v<T>) {
            if constexpr (sizeof(T) == 4) {
                const uint32_t u = static_cast<uint32_t>(v);
                std::memcpy(&values[i], &u, sizeof(T));
            } else {
                std::memcpy(&values[i], &v, sizeof(T));
            }
        } else {
            values[i] = static_cast<T>(v);
        }
    }
    return values;
}

// The Variant of one entry's value bytes; empty when the entry is dropped (a rational with a zero
// denominator).
Variant entryVariant(uint16_t type, const uint8_t* bytes, size_t count) {
    // Count must be at least 1, because the text case looks at the last byte; readIfdTags skips
    // entries of size zero before calling.
    switch (type) {
        case internal::kTypeByte:
        case internal::kTypeUndefined:
            return Variant(bytes, count);
        case internal::kTypeAscii: {
            // All bytes, 7-bit, with a terminating NUL appended when the value has none.
            const bool terminated = bytes[count - 1] == 0;
            // For example, the 3 bytes "abc" without a NUL get a 4-character string, while "ab"
            // with its NUL keeps a count of 3. The loop writes only the bytes from the file.
            Variant value(Variant::String, terminated ? count : count + 1);
            char* text = static_cast<char*>(value.data());
            for (size_t i = 0; i < count; ++i) {
                text[i] = static_cast<char>(bytes[i] & 0x7F);
            }
            return value;
        }
        case internal::kTypeShort:
            return Variant(littleEndianValues<unsigned short>(bytes, count));
        case internal::kTypeLong:
            return Variant(littleEndianValues<unsigned int>(bytes, count));
        case internal::kTypeSByte:
            return Variant(reinterpret_cast<const signed char*>(bytes), count);
        case internal::kTypeSShort:
            return Variant(littleEndianValues<short>(bytes, count));
        case internal::kTypeSLong:
            return Variant(littleEndianValues<int>(bytes, count));
        case internal::kTypeFloat:
            return Variant(littleEndianValues<float>(bytes, count));
        case internal::kTypeDouble:
            return Variant(littleEndianValues<double>(bytes, count));
        case internal::kTypeRational:
        case internal::kTypeSRational: {
            // Each rational is a pair of 32-bit integers, numerator first, so count values need 2
            // * count integers. The pair 1, 200 gives 0.005.
            const std::vector<int> parts = littleEndianValues<int>(bytes, 2 * count);
            std::vector<double> values(count);
            for (size_t i = 0; i < count; ++i) {
                // One zero denominator drops the entire entry, including values already converted,
                // so a tag is stored complete or not at all.
                if (parts[2 * i + 1] == 0) {
                    return Variant();
                }
                values[i] = static_cast<double>(parts[2 * i]) / parts[2 * i + 1];
            }
            return Variant(values);
        }
        default:
            return Variant();
    }
}

// The level index (red, green, green, blue) of Bayer position q = 2 (y & 1) + (x & 1) for each
// pattern code is q XOR this value.
constexpr int kLevelIndexXor[4] = {0, 1, 3, 2};

// Inverts a row-major matrix by dividing the transposed cofactors by the determinant. A zero
// determinant fills the output with zeros, so a caller that ignores the result still has defined
// values, and every pixel then comes out black.
bool invert3x3(const double m[9], double out[9]) {
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (det == 0.0) {
        std::fill(out, out + 9, 0.0);
        return false;
    }
    out[0] = c00 / det;
    out[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    out[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    out[3] = c01 / det;
    out[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    out[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    out[6] = c02 / det;
    out[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    out[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    return true;
}

}  // namespace

// The pointer refers to the static table and must not be freed. Null means the model is not
// listed, and parse then keeps the default pattern, levels and matrix.
const Cr2Camera* findCr2Camera(uint32_t modelId) {
    for (const Cr2Camera& camera : kCameras) {
        if (camera.modelId == modelId) {
            return &camera;
        }
    }
    return nullptr;
}

// Maps a linear 16-bit value to an sRGB-coded 16-bit value, truncating rather than rounding. On
// the straight segment, input 100 gives about 100 * 12.92 = 1292.
std::vector<uint16_t> buildSrgbCurve() {
    std::vector<uint16_t> curve(65536);
    for (int i = 0; i < 65535; ++i) {
        const double x = i / 65535.0;
        const double y =
            x <= kCr2GammaLinearLimit ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
        curve[i] = static_cast<uint16_t>(static_cast<int>(y * 65535));
    }
    // Set directly because the power formula can land just below 1.0 at the top, and truncation
    // would then turn full white into 65534.
    curve[65535] = 65535;
    return curve;
}

ImageReaderCR2::~ImageReaderCR2() {
    close();
}

// Only forgets the stream, which belongs to the caller. The decoded samples stay allocated until
// the next open or the destruction of the reader.
bool ImageReaderCR2::close() {
    stream_ = nullptr;
    return true;
}

// The image is delivered through readRow, and open sets both tile sizes to 0 accordingly.
bool ImageReaderCR2::readTile(int, int, void*) {
    return false;
}

// Only metadata and the first bytes of the strip are read here; the samples are decoded on the
// first readRow. On failure the stream pointer is null again.
bool ImageReaderCR2::open(std::istream& stream, const TagMap&) {
    close();
    stream_ = &stream;
    // Without this reset, readRow would take the samples of a previously opened file for those of
    // the new one.
    decoded_ = false;
    raw_.clear();
    raw_.shrink_to_fit();
    // Tags are gathered in a local map and moved over at the end, so a failed open leaves the
    // reader's tags member as it was.
    TagMap parsed;
    if (!parse(parsed)) {
        stream_ = nullptr;
        return false;
    }
    // Has to follow parse, which finds the strip's offset and length.
    if (holdsLuminanceChroma()) {
        setFailure(
            "a Canon sRAW or mRAW CR2 (raw luminance and chroma, not a colour filter array): "
            "not developed by this program");
        stream_ = nullptr;
        return false;
    }
    channels = 3;
    dataType = ImageDataType::U8;
    tileWidth = 0;
    tileHeight = 0;
    width = static_cast<uint64_t>(outputWidth_);
    height = static_cast<uint64_t>(outputHeight_);
    const ChannelLayout layout(ChannelLayout::kRGB);
    R = layout.R;
    G = layout.G;
    B = layout.B;
    A = layout.A;
    I = layout.I;
    Z = layout.Z;
    tags = std::move(parsed);
    return true;
}

// Opens a decoder on the start of the strip merely to look at its frame headers. If they cannot be
// read or understood the answer is false, so open still succeeds and the error appears when
// readRow decodes the full strip.
bool ImageReaderCR2::holdsLuminanceChroma() {
    // The headers of the strip's lossless JPEG come first and take well under this.
    constexpr uint64_t kHeaderBytes = 4096;
    std::vector<uint8_t> head;
    if (stripByteCount_ == 0 ||
        !readAt(stripOffset_, std::min<uint64_t>(kHeaderBytes, stripByteCount_), head)) {
        return false;  // the first row read reports it
    }
    LosslessJpegDecoderPtr decoder(losslessJpegOpen(head.data(), head.size()));
    // Several samples of the first component per position: Y of a YCbCr frame, as Canon's small
    // raws store them (dcraw tells them so too), not a mosaic.
    return decoder && decoder->extraSamples > 0;
}

// Reads size bytes at an offset counted from where the file began in the stream. Afterwards out
// holds exactly size bytes, or is empty if the call failed.
bool ImageReaderCR2::readAt(uint64_t offset, uint64_t size, std::vector<uint8_t>& out) {
    out.clear();
    std::istream& in = *stream_;
    // An earlier read past the end leaves the fail bit set, and seekg would then refuse to move.
    in.clear();
    // The comparison is arranged as a subtraction so that base_ + offset cannot overflow; parse
    // has already ensured that base_ is not negative.
    if (offset > static_cast<uint64_t>(std::numeric_limits<std::streamoff>::max() - base_) ||
        !in.seekg(base_ + static_cast<std::streamoff>(offset))) {
        return false;
    }
    while (out.size() < size) {
        // A 2.5 MiB value is read in steps of 1, 1 and 0.5 MiB, and a short file stops the loop at
        // the first step it cannot fill.
        const size_t step =
            static_cast<size_t>(std::min<uint64_t>(kValueReadChunk, size - out.size()));
        const size_t at = out.size();
        out.resize(at + step);
        if (!in.read(reinterpret_cast<char*>(out.data() + at),
                     static_cast<std::streamsize>(step))) {
            out.clear();
            return false;
        }
    }
    return true;
}

// On failure the destination is left untouched, so callers keep whatever they had put there.
bool ImageReaderCR2::readU16At(uint64_t offset, uint16_t* values, size_t count) {
    std::vector<uint8_t> bytes;
    if (!readAt(offset, 2 * count, bytes)) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        values[i] = internal::le16(bytes.data() + 2 * i);
    }
    return true;
}

bool ImageReaderCR2::readU32At(uint64_t offset, uint32_t* values, size_t count) {
    std::vector<uint8_t> bytes;
    if (!readAt(offset, 4 * count, bytes)) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        values[i] = internal::le32(bytes.data() + 4 * i);
    }
    return true;
}

// Fills the geometry, level and strip members as well as the tags, then validates what later steps
// index with. The sensor size and crop box are reached only through IFD0, the Exif directory and
// the maker note, in that order.
bool ImageReaderCR2::parse(TagMap& tags) {
    std::istream& in = *stream_;
    if (in.bad()) {
        return false;
    }
    // Offsets in the file count from its first byte, so the starting position is remembered; the
    // file need not begin at position 0 of the stream.
    base_ = in.tellg();
    if (base_ < 0) {
        return false;
    }
    uint8_t header[kHeaderBytes];
    if (!in.read(reinterpret_cast<char*>(header), kHeaderBytes)) {
        return false;
    }
    // "MM" is accepted only with the magic stored little-endian, as some writers do; every value
    // is read little-endian.
    const bool order =
        (header[0] == 'I' && header[1] == 'I') || (header[0] == 'M' && header[1] == 'M');
    if (!order || internal::le16(header + 2) != kTiffMagic || header[8] != 'C' ||
        header[9] != 'R' || header[10] != kCr2Major || header[11] != kCr2Minor) {
        return false;
    }
    // A reader can be opened again, and a file that lacks one of these entries must not inherit
    // the value of the previous file.
    modelId_ = 0;
    rawWidth_ = rawHeight_ = 0;
    left_ = top_ = right_ = bottom_ = 0;
    std::fill(std::begin(levels_), std::end(levels_), uint16_t{0});
    sliceCount_ = sliceWidth_ = lastSliceWidth_ = 0;
    stripOffset_ = stripByteCount_ = 0;
    outputWidth_ = outputHeight_ = 0;

    if (!parseIfd0(internal::le32(header + 4), tags) || !parseRawIfd(internal::le32(header + 12))) {
        return false;
    }
    // Both stay 0 when no sensor-info entry was found.
    if (rawWidth_ == 0 || rawHeight_ == 0) {
        return false;
    }
    // The crop box must lie inside the sensor data: rows are developed from it.
    if (left_ < 0 || top_ < 0 || left_ > right_ || top_ > bottom_ || right_ >= rawWidth_ ||
        bottom_ >= rawHeight_) {
        return false;
    }
    // The right and bottom borders are inclusive: left 142 and right 5325 give 5325 - 142 + 1 =
    // 5184 columns.
    outputWidth_ = right_ - left_ + 1;
    outputHeight_ = bottom_ - top_ + 1;
    // Without slices the whole sensor width counts as the single last slice, which lets
    // readRawSamples use one loop for both cases.
    if (sliceCount_ == 0) {
        lastSliceWidth_ = static_cast<uint16_t>(rawWidth_);
    }
    // The slices must cover a row exactly. With 2 slices of 1728 and a last one of 1888, the sum
    // 5344 has to equal the sensor width. readRawSamples relies on this to stay inside each row
    // and to leave no column unwritten.
    if (static_cast<int64_t>(sliceCount_) * sliceWidth_ + lastSliceWidth_ != rawWidth_) {
        return false;
    }

    // The defaults go in first so that an unlisted model, or a file without a model number, still
    // has a full set of values.
    pattern_ = kCr2DefaultPattern;
    black_ = kCr2DefaultBlack;
    white_ = kCr2DefaultWhite;
    std::copy(std::begin(kCr2DefaultMatrix), std::end(kCr2DefaultMatrix), cameraMatrix_);
    if (const Cr2Camera* camera = findCr2Camera(modelId_)) {
        pattern_ = camera->pattern;
        black_ = camera->black;
        white_ = camera->white;
        std::copy(std::begin(camera->matrix), std::end(camera->matrix), cameraMatrix_);
    }
    return true;
}

bool ImageReaderCR2::readIfdEntries(uint32_t offset, std::vector<Entry>& entries) {
    entries.clear();
    uint16_t count = 0;
    // The cap is applied before the entries are read, which bounds the memory a directory can ask
    // for.
    if (!readU16At(offset, &count, 1) || count > kCr2MaxIfdEntries) {
        return false;
    }
    std::vector<uint8_t> bytes;
    // The 4 extra bytes are the link to the next directory. They are not followed, but a directory
    // cut off before them is rejected.
    if (!readAt(uint64_t{offset} + 2, count * kEntryBytes + 4, bytes)) {
        return false;
    }
    entries.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = bytes.data() + i * kEntryBytes;
        Entry& entry = entries[i];
        entry.tag = internal::le16(e);
        entry.type = internal::le16(e + 2);
        entry.count = internal::le32(e + 4);
        // The same 4 bytes are kept twice: as a number, for offsets and single LONG values, and in
        // file order, for small values stored inside the entry.
        entry.value = internal::le32(e + 8);
        std::memcpy(entry.field, e + 8, 4);
    }
    return true;
}

// Stores the entries whose tag is in tagNumbers under the key at the same position in keys.
// Unlisted tags and unknown types are skipped, but an out-of-line value that cannot be read fails
// the whole directory. When a tag occurs twice, the later usable entry wins.
bool ImageReaderCR2::readIfdTags(const std::vector<Entry>& entries, const int* keys,
                                 const uint16_t* tagNumbers, size_t rows, TagMap& tags) {
    std::vector<uint8_t> bytes;
    for (const Entry& entry : entries) {
        const uint16_t* found = std::find(tagNumbers, tagNumbers + rows, entry.tag);
        if (found == tagNumbers + rows || entry.type < 1 || entry.type > 12) {
            continue;
        }
        // Computed in 64 bits because a 32-bit count times the element size can exceed 32 bits.
        const uint64_t size = uint64_t{entry.count} * internal::kTypeSize[entry.type];
        if (size == 0) {
            continue;
        }
        const uint8_t* value = entry.field;
        // Values of up to 4 bytes sit in the entry itself and longer ones are stored elsewhere:
        // two SHORTs (4 bytes) are inline, while three (6 bytes) are reached through the offset.
        if (size > 4) {
            if (!readAt(entry.value, size, bytes)) {
                return false;
            }
            value = bytes.data();
        }
        Variant v = entryVariant(entry.type, value, entry.count);
        if (v.isValid()) {
            tags[keys[found - tagNumbers]] = std::move(v);
        }
    }
    return true;
}

// Links to the Exif and GPS directories are followed only from here, and the directories below do
// not lead back, so files whose offsets form a loop cannot cause endless recursion.
bool ImageReaderCR2::parseIfd0(uint32_t offset, TagMap& tags) {
    std::vector<Entry> entries;
    if (!readIfdEntries(offset, entries) ||
        !readIfdTags(entries, kIfd0Keys, kIfd0Tags, std::size(kIfd0Tags), tags)) {
        return false;
    }
    for (const Entry& entry : entries) {
        if (entry.tag == kTagExifIfd && !parseExifIfd(entry.value, tags)) {
            return false;
        }
        if (entry.tag == kTagGpsIfd && !parseGpsIfd(entry.value, tags)) {
            return false;
        }
    }
    return true;
}

// Splits the shared Exif table into the two parallel arrays readIfdTags expects, then follows the
// maker note, which supplies sensor data rather than tags.
bool ImageReaderCR2::parseExifIfd(uint32_t offset, TagMap& tags) {
    int keys[kTiffExifTagCount];
    uint16_t tagNumbers[kTiffExifTagCount];
    for (size_t i = 0; i < kTiffExifTagCount; ++i) {
        keys[i] = kTiffExifTags[i].key;
        tagNumbers[i] = static_cast<uint16_t>(kTiffExifTags[i].tag);
    }
    std::vector<Entry> entries;
    if (!readIfdEntries(offset, entries) ||
        !readIfdTags(entries, keys, tagNumbers, kTiffExifTagCount, tags)) {
        return false;
    }
    for (const Entry& entry : entries) {
        // The maker note is itself laid out as a directory, so the entry's offset is parsed like
        // any other.
        if (entry.tag == kTagMakerNote && !parseMakerNote(entry.value)) {
            return false;
        }
    }
    return true;
}

// The keys are computed rather than listed, which requires the GPS keys to be consecutive and in
// tag order.
bool ImageReaderCR2::parseGpsIfd(uint32_t offset, TagMap& tags) {
    int keys[kGpsTagCount];
    uint16_t tagNumbers[kGpsTagCount];
    for (int i = 0; i < kGpsTagCount; ++i) {
        keys[i] = ImageTagGPSVersionID + i;
        tagNumbers[i] = static_cast<uint16_t>(i);
    }
    std::vector<Entry> entries;
    return readIfdEntries(offset, entries) &&
           readIfdTags(entries, keys, tagNumbers, kGpsTagCount, tags);
}

// Takes the model number, levels and sensor geometry from the entries in file order. That order
// matters: the shot-info entry must come before the white-balance table that uses its index, and
// when both level sources are present the later one sets levels_.
bool ImageReaderCR2::parseMakerNote(uint32_t offset) {
    std::vector<Entry> entries;
    if (!readIfdEntries(offset, entries)) {
        return false;
    }
    uint16_t whiteBalance = 0;
    for (const Entry& entry : entries) {
        switch (entry.tag) {
            case kMakerShotInfo:
                if (!readU16At(uint64_t{entry.value} + kShotInfoWhiteBalance, &whiteBalance, 1)) {
                    return false;
                }
                break;
            case kMakerModelId:
                if (entry.type != internal::kTypeLong || entry.count != 1) {
                    return false;
                }
                modelId_ = entry.value;
                break;
            case kMakerWhiteBalanceTable: {
                // An index beyond the list falls back to row 0, as does a table met before any
                // shot info. Index 5 selects row 7.
                const int row =
                    whiteBalance < std::size(kWhiteBalanceRow) ? kWhiteBalanceRow[whiteBalance] : 0;
                uint32_t v[4];
                if (!readU32At(uint64_t{entry.value} + kWhiteBalanceFirstRow +
                                   kWhiteBalanceRowBytes * static_cast<uint64_t>(row),
                               v, 4)) {
                    return false;
                }
                // The table stores green, red, blue, green, while levels_ is ordered red, green,
                // green, blue as prepareColour expects.
                levels_[0] = static_cast<uint16_t>(v[1]);
                levels_[1] = static_cast<uint16_t>(v[0]);
                levels_[2] = static_cast<uint16_t>(v[3]);
                levels_[3] = static_cast<uint16_t>(v[2]);
                break;
            }
            case kMakerSensorInfo: {
                if (entry.type != internal::kTypeShort || entry.count != kSensorInfoCount) {
                    return false;
                }
                uint16_t s[kSensorInfoCount];
                if (!readU16At(entry.value, s, kSensorInfoCount)) {
                    return false;
                }
                // Elements 1 and 2 are the full sensor size and 5 to 8 the crop borders. They are
                // checked against each other in parse, once all directories have been read.
                rawWidth_ = s[1];
                rawHeight_ = s[2];
                left_ = s[5];
                top_ = s[6];
                right_ = s[7];
                bottom_ = s[8];
                break;
            }
            case kMakerColourData: {
                if (entry.type != internal::kTypeUndefined && entry.type != internal::kTypeShort) {
                    return false;
                }
                if (entry.count < kColourDataMinCount) {
                    return false;
                }
                // The position of the levels depends on the length of the block. It is a byte
                // offset, so 126 means 16-bit element 63. The four values there are already in the
                // order of levels_.
                const uint64_t skip = entry.count == 582    ? 50
                                      : entry.count == 653  ? 68
                                      : entry.count == 5120 ? 142
                                                            : 126;
                if (!readU16At(uint64_t{entry.value} + skip, levels_, 4)) {
                    return false;
                }
                break;
            }
            default:
                break;
        }
    }
    return true;
}

// Finds the compressed strip and its slice layout. Missing entries leave zeros: a zero strip
// length makes readRawSamples fail, and a zero slice count means an unsliced image.
bool ImageReaderCR2::parseRawIfd(uint32_t offset) {
    std::vector<Entry> entries;
    if (!readIfdEntries(offset, entries)) {
        return false;
    }
    for (const Entry& entry : entries) {
        if (entry.tag == kTagStripOffsets || entry.tag == kTagStripByteCounts) {
            // A single LONG fits in the entry, so entry.value below is the number itself and not
            // an offset.
            if (entry.type != internal::kTypeLong || entry.count != 1) {
                return false;
            }
            (entry.tag == kTagStripOffsets ? stripOffset_ : stripByteCount_) = entry.value;
        } else if (entry.tag == kTagSlices) {
            // Three SHORTs take 6 bytes, so they are read through the offset: the number of equal
            // slices, their width, and the width of the one last slice after them.
            if (entry.type != internal::kTypeShort || entry.count != 3) {
                return false;
            }
            uint16_t s[3];
            if (!readU16At(entry.value, s, 3)) {
                return false;
            }
            sliceCount_ = s[0];
            sliceWidth_ = s[1];
            lastSliceWidth_ = s[2];
        }
    }
    return true;
}

// Decompresses the strip and puts its samples back in sensor order. Example: a 6 x 2 sensor with
// one slice of 4 and a last slice of 2 takes stream samples 0-3 and 4-7 for columns 0-3 of rows 0
// and 1, then 8-9 and 10-11 for columns 4-5.
bool ImageReaderCR2::readRawSamples(std::vector<uint16_t>& samples) {
    samples.clear();
    if (stream_ == nullptr || stripByteCount_ == 0) {
        return false;
    }
    const uint64_t total = uint64_t(rawWidth_) * uint64_t(rawHeight_);
    if (total > kMaxSamplesPerStripByte * stripByteCount_) {
        return false;
    }
    std::vector<uint8_t> strip;
    if (!readAt(stripOffset_, stripByteCount_, strip)) {
        return false;
    }
    LosslessJpegDecoderPtr decoder(losslessJpegOpen(strip.data(), strip.size()));
    if (!decoder) {
        return false;
    }
    const uint64_t rowSamples = uint64_t(decoder->width) * uint64_t(decoder->components);
    // The coded frame must hold every sensor sample; a shorter one would leave pixels undefined.
    if (uint64_t(std::max(decoder->height, 0)) * rowSamples < total) {
        return false;
    }
    samples.resize(total);

    // The decoder's rows form one continuous sample stream; each slice takes the next slice-width
    // samples of it for every sensor row, top to bottom.
    int nextRow = 0;
    const uint16_t* row = nullptr;
    // Starting with a used-up row makes the first pass of the loop fetch row 0.
    uint64_t used = rowSamples;
    for (int slice = 0; slice <= sliceCount_; ++slice) {
        const int sliceColumns = slice == sliceCount_ ? lastSliceWidth_ : sliceWidth_;
        const size_t firstColumn = size_t{sliceWidth_} * static_cast<size_t>(slice);
        for (int y = 0; y < rawHeight_; ++y) {
            uint16_t* out = samples.data() + size_t(y) * size_t(rawWidth_) + firstColumn;
            int filled = 0;
            while (filled < sliceColumns) {
                if (used == rowSamples) {
                    row = losslessJpegRow(decoder.get(), nextRow++);
                    used = 0;
                }
                // Decoder rows and slice rows usually differ in length, so each copy stops at
                // whichever ends first. The size check above guarantees that no row past the end
                // of the frame is requested.
                const uint64_t n =
                    std::min<uint64_t>(rowSamples - used, uint64_t(sliceColumns - filled));
                std::copy(row + used, row + used + n, out + filled);
                used += n;
                filled += static_cast<int>(n);
            }
        }
    }
    // Decoding goes on through errors and they are counted, so the check comes after the last row
    // has been fetched; one error discards all samples.
    if (decoder->codingErrors != 0) {
        samples.clear();
        return false;
    }
    return true;
}

// The samples must be loaded before prepareColour, which rewrites them in place. It may run only
// once per load, since a second pass would subtract the black level again.
bool ImageReaderCR2::decodeRaw() {
    if (!readRawSamples(raw_)) {
        return false;
    }
    prepareColour();
    srgbCurve_ = buildSrgbCurve();
    // Sized for the full sensor width, because demosaicing produces the uncropped row, with 3
    // values per column.
    interpolated_.assign(3 * size_t(rawWidth_), 0);
    return true;
}

// Subtracts black, balances the channels and stretches them to 16 bits, then derives the
// camera-to-sRGB matrix used by readRow.
void ImageReaderCR2::prepareColour() {
    const int64_t range = int64_t{white_} - black_;
    // The channel with the smallest level keeps the full range, and the others clip earlier in
    // proportion. With range 3967, a smallest level of 1024 and a red level of 2000, red clips at
    // 1024 * 3967 / 2000 = 2031.
    const int64_t g = int64_t{*std::min_element(levels_, levels_ + 4)} * range;
    uint32_t clip[4];
    uint32_t scale[4];
    const int pattern = pattern_ & 3;
    for (int q = 0; q < 4; ++q) {
        // Converts a position in the 2 x 2 cell to its level. With pattern 3 the XOR value is 2,
        // so positions 0 to 3 use levels 2, 3, 0, 1: green, blue, red, green.
        const int k = q ^ kLevelIndexXor[pattern];
        // If the file gave no levels, all four are 0 and each position uses the plain range, which
        // applies no balance.
        const int64_t c = levels_[k] != 0 ? g / levels_[k] : range;
        clip[q] = static_cast<uint32_t>(std::clamp<int64_t>(c, 0, 4294967295LL));
        scale[q] = clip[q] != 0 ? 4294967295u / clip[q] : 0;
    }
    for (int y = 0; y < rawHeight_; ++y) {
        uint16_t* row = raw_.data() + size_t(y) * size_t(rawWidth_);
        for (int x = 0; x < rawWidth_; ++x) {
            const int q = 2 * (y & 1) + (x & 1);
            const int64_t v =
                std::min<int64_t>(std::max<int64_t>(int64_t{row[x]} - black_, 0), clip[q]);
            // Since v is at most clip, the product fits in 32 bits. With clip 2031 the scale is
            // 2114705, so v = 2031 gives 65535 and v = 1000 gives 32267.
            row[x] = static_cast<uint16_t>((static_cast<uint32_t>(v) * scale[q]) >> 16);
        }
    }

    // The product of XYZ-to-camera and sRGB-to-XYZ, which takes linear sRGB to camera colour. Each
    // row is divided by its sum, so equal sRGB inputs give equal camera values and the inverse
    // keeps balanced greys grey.
    double camRgb[9];
    for (int r = 0; r < 3; ++r) {
        double sum = 0.0;
        for (int c = 0; c < 3; ++c) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k) {
                v += cameraMatrix_[3 * r + k] * kSrgbToXyz[3 * k + c];
            }
            camRgb[3 * r + c] = v;
            sum += v;
        }
        // Camera white maps to sRGB white.
        for (int c = 0; c < 3; ++c) {
            camRgb[3 * r + c] /= sum;
        }
    }
    invert3x3(camRgb, outputMatrix_);
}

// Estimates the memory for decoding. The argument makes no difference, because even one row needs
// the entire strip and all sensor samples. A 5344 x 3516 sensor takes 37,579,008 bytes for
// samples, plus the strip and 85,504 bytes for rows.
uint64_t ImageReaderCR2::workingBytes(bool /*whole*/) const {
    const uint64_t sensor =
        budgetProduct(static_cast<uint64_t>(std::max(rawWidth_, 0)),
                      static_cast<uint64_t>(std::max(rawHeight_, 0)), sizeof(uint16_t));
    // Decoder rows and the interpolated row: a few rows of the sensor width, 3 samples each.
    const uint64_t rows =
        budgetProduct(static_cast<uint64_t>(std::max(rawWidth_, 0)), 8 * sizeof(uint16_t));
    return budgetSum(budgetSum(sensor, stripByteCount_), rows);
}

// Writes 3 * outputWidth_ bytes to dst. Once decoding has succeeded, rows can be requested in any
// order and repeatedly, as all sensor samples stay in raw_.
bool ImageReaderCR2::readRow(int y, void* dst) {
    if (y < 0 || y >= outputHeight_) {
        return false;
    }
    if (!decoded_) {
        // The budget is checked before decodeRaw makes its large allocations.
        checkDecodeBudget(workingBytes(false), width, height);
        if (!decodeRaw()) {
            // decoded_ stays false after a failure, so the next call tries the decode again
            // instead of using partial data.
            raw_.clear();
            return false;
        }
        decoded_ = true;
    }
    // Works in sensor coordinates, hence y + top_ here and left_ + x below. This keeps the colour
    // pattern in step with the crop and lets border pixels draw on samples outside it.
    demosaicBayerRow16(raw_.data(), size_t(rawWidth_), size_t(rawWidth_), size_t(rawHeight_),
                       pattern_, interpolated_.data(), size_t(y + top_));
    uint8_t* out = static_cast<uint8_t*>(dst);
    for (int x = 0; x < outputWidth_; ++x) {
        const uint16_t* p = interpolated_.data() + 3 * size_t(left_ + x);
        for (int i = 0; i < 3; ++i) {
            const double v = outputMatrix_[3 * i] * p[0] + outputMatrix_[3 * i + 1] * p[1] +
                             outputMatrix_[3 * i + 2] * p[2];
            // The matrix can give results below 0 or above 65535. Limiting them as doubles keeps
            // the integer conversion in range, and the second clamp makes the value a valid curve
            // index.
            const int64_t t = static_cast<int64_t>(std::clamp(v, -1.0, 65536.0));
            const int clamped = static_cast<int>(std::clamp<int64_t>(t, 0, 65535));
            // Keeps the high byte of the 16-bit curve value, so 65535 becomes 255.
            out[3 * x + i] = static_cast<uint8_t>(srgbCurve_[clamped] >> 8);
        }
    }
    return true;
}

}  // namespace orb
