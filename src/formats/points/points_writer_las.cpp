/*
 * Turns points into LAS records and writes them after a header that is written twice: once at open
 * to reserve its space, and again at close with the final count and box. Single points and batches
 * share one record formatter, so both paths give the same bytes and checks; batches are formatted
 * apart and merged into the count and box when written. The version, colour setting, scale, offset
 * and transform must not change between open and close, because the header length and record
 * layout follow from them. Compressed files send the same records through an encoder.
 */
#include "formats/points/points_writer_las.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "formats/points/internal/laz_encoder.h"
#include "formats/points/points_writer_text.h"
#include "foundation/log.h"
#include "foundation/product_title.h"

namespace orb {

namespace {

// The header sizes must equal the sum of the fields that header() appends, because the offset to
// the point data is computed from them. The 1.4 header is the 227 bytes of 1.2 plus 148: 8 + 8 + 4
// + 8 + 8 + 14 x 8.
constexpr std::size_t kHeaderSize12 = 227;
constexpr std::size_t kHeaderSize14 = 375;
constexpr std::size_t kVlrHeaderSize = 54;
constexpr double kMaxQuantised = 2147483647.0;
// The highest class LAS 1.2 keeps: bits 5-7 of its class byte are the synthetic, key-point and
// withheld flags.
constexpr std::int32_t kMaxClass12 = 31;
constexpr std::int32_t kMaxClass14 = 255;
constexpr std::uint16_t kGeoKeyDirectoryRecord = 34735;
constexpr std::uint16_t kGeoDoubleParamsRecord = 34736;
constexpr std::uint16_t kGeoAsciiParamsRecord = 34737;
constexpr std::uint16_t kWktRecord = 2112;
// Global encoding bit: the coordinate system is given as WKT (required with formats 6 to 10).
constexpr std::uint16_t kWktEncodingBit = 16;
// Return byte of LAS 1.2: return 1 of 1, scan direction flag set.
constexpr std::uint8_t kReturnByte12 = 0x49;
// LAS 1.4: return 1 of 1; then the flags byte with the scan direction flag (bit 6).
constexpr std::uint8_t kReturnByte14 = 0x11;
constexpr std::uint8_t kFlagsByte14 = 0x40;
// The key directory of a file without a usable coordinate system: version 1, revision 1.0, four
// keys: model type 0, raster type 1 (pixel is area), geographic type 0, angular unit degree.
constexpr std::uint16_t kLocalKeyDirectory[20] = {1, 1, 0,    4, 1024, 0, 1,    0, 1025, 0,
                                                  1, 1, 2048, 0, 1,    0, 2054, 0, 1,    9001};

// The record that describes the compressed point layout of a LAZ file.
constexpr std::uint16_t kLaszipRecord = 22204;
constexpr std::uint16_t kLaszipReserved = 0xAABB;

// One variable-length record. The defaults suit the coordinate system records; the compression
// record sets its own user and reserved value.
struct Vlr {
    std::uint16_t record = 0;
    std::string payload;
    const char* user = "LASF_Projection";
    std::uint16_t reserved = 0;
};

// The longest record written (format 7: 36 bytes).
constexpr std::size_t kMaxRecordLength = 36;

// Stores the bytes of an arithmetic value at `at` in little-endian order; returns the end.
template <class T>
char* storeLittleEndian(char* at, T value) {
    static_assert(std::is_arithmetic_v<T>);
    // Copied bytewise because record fields need not be aligned for their type.
    std::memcpy(at, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(at, at + sizeof(T));
    }
    return at + sizeof(T);
}

// Lays out the 54-byte record header (2 + 16 + 2 + 2 + 32) and the payload. The payload length is
// stored in 16 bits, so a payload may have at most 65535 bytes.
std::string vlrBytes(const Vlr& vlr) {
    std::string out;
    internal::putLittleEndian(out, vlr.reserved);
    std::string user(16, '\0');
    std::memcpy(user.data(), vlr.user, std::min<std::size_t>(16, std::strlen(vlr.user)));
    out += user;
    internal::putLittleEndian(out, vlr.record);
    internal::putLittleEndian(out, static_cast<std::uint16_t>(vlr.payload.size()));
    out.append(32, '\0');
    out += vlr.payload;
    return out;
}

// Appends a field of exactly `width` bytes: shorter text is padded with zeros, longer text is cut
// and then has no terminator.
void putText(std::string& out, const char* text, std::size_t width) {
    std::string field(width, '\0');
    std::memcpy(field.data(), text, std::min(width, std::strlen(text)));
    out += field;
}

}  // namespace

// The cast at the end truncates towards zero, so a half with the sign of the quotient is added
// first. With offset 10 and scale 1, 12.5 gives 2.5, then 3.0, stored as 3; 7.5 gives -2.5, then
// -3.0, stored as -3.
std::int32_t quantiseLasCoordinate(double value, double offset, double scale) {
    double h = (value - offset) / scale;
    h = h >= 0 ? h + 0.5 : h - 0.5;
    // Negated so that a NaN quotient (0 / 0 with a zero scale) also returns here; casting NaN or
    // an out-of-range double to an integer is undefined.
    if (!(h > -kMaxQuantised)) {
        return -2147483647;
    }
    if (h > kMaxQuantised) {
        return 2147483647;
    }
    return static_cast<std::int32_t>(h);
}

PointsWriterLAS::PointsWriterLAS(bool compressed) : compressed_(compressed) {
    colors = true;
}

// A highest class of 31 or a count of 4294967295 still gives 2; 32 or 4294967296 gives 4.
int PointsWriterLAS::chooseVersionMinor() const {
    const bool wideClasses = expectedMaxClass > kMaxClass12;
    const bool manyPoints = expectedPointCount > std::numeric_limits<std::uint32_t>::max();
    return wideClasses || manyPoints ? 4 : 2;
}

// The length of the result depends on the settings and not on `count` or `when`, which fill
// fixed-width fields. This lets close write it over the one from open without moving the points.
std::string PointsWriterLAS::header(std::uint64_t count, std::time_t when) const {
    const bool las14 = minor_ == 4;
    // The coordinate system's records: GeoTIFF keys in 1.2, WKT in 1.4.
    std::vector<Vlr> vlrs;
    const CoordinateSystem& crs = transform.crs();
    // A georeferenced system that is neither geographic nor projected, such as a geocentric one,
    // counts as unusable: 1.2 then gets the local key directory and 1.4 no coordinate system
    // record.
    const bool usable = transform.isGeoreferenced() && (crs.isGeographic() || crs.isProjected());
    if (las14) {
        if (usable) {
            std::string wkt = crs.wkt();
            // The terminating zero is part of the payload and of the size test: 65534 characters
            // plus the zero just fit the 16-bit length.
            wkt.push_back('\0');
            if (wkt.size() <= std::numeric_limits<std::uint16_t>::max()) {
                vlrs.push_back({kWktRecord, wkt});
            }
        }
    } else {
        std::vector<std::uint16_t> keys;
        std::vector<double> doubles;
        std::string ascii;
        // toGeoKeys runs only for a usable system. When it fails or yields no keys, the parameters
        // are cleared as well, so the local directory is not followed by values it does not refer
        // to.
        if (!usable || !crs.toGeoKeys(keys, doubles, ascii) || keys.empty()) {
            keys.assign(std::begin(kLocalKeyDirectory), std::end(kLocalKeyDirectory));
            doubles.clear();
            ascii.clear();
        }
        Vlr directory{kGeoKeyDirectoryRecord, {}};
        for (std::uint16_t k : keys) {
            internal::putLittleEndian(directory.payload, k);
        }
        vlrs.push_back(directory);
        if (!doubles.empty()) {
            Vlr params{kGeoDoubleParamsRecord, {}};
            for (double d : doubles) {
                internal::putLittleEndian(params.payload, d);
            }
            vlrs.push_back(params);
        }
        if (!ascii.empty()) {
            vlrs.push_back({kGeoAsciiParamsRecord, ascii});
        }
    }
    if (compressed_) {
        vlrs.push_back(
            {kLaszipRecord, internal::lazVlrPayload(colors), "laszip encoded", kLaszipReserved});
    }
    std::string records;
    for (const Vlr& vlr : vlrs) {
        records += vlrBytes(vlr);
    }

    const std::size_t headerSize = las14 ? kHeaderSize14 : kHeaderSize12;
    // Bit 7 marks the records as LASzip-compressed.
    const std::uint8_t format = static_cast<std::uint8_t>(
        (las14 ? (colors ? 7 : 6) : (colors ? 2 : 0)) | (compressed_ ? 0x80 : 0));
    // Colours add three 16-bit values, hence 6 bytes more than the plain record. The same choice
    // is made in open and formatBatch, and all must match what formatRecord writes.
    const std::uint16_t recordLength = las14 ? (colors ? 36 : 30) : (colors ? 26 : 20);
    std::tm utc{};
    gmtime_r(&when, &utc);

    std::string h;
    h += "LASF";
    internal::putLittleEndian(h, std::uint16_t{1});  // file source
    internal::putLittleEndian(h, las14 ? kWktEncodingBit : std::uint16_t{0});
    h.append(16, '\0');  // project GUID
    h.push_back('\1');
    h.push_back(static_cast<char>(minor_));
    putText(h, kProductTitle, 32);
    putText(h, kProductTitle, 32);
    // tm_yday counts from 0 and the field from 1: 1 February has tm_yday 31 and is stored as 32.
    // tm_year counts from 1900.
    internal::putLittleEndian(h, static_cast<std::uint16_t>(utc.tm_yday + 1));
    internal::putLittleEndian(h, static_cast<std::uint16_t>(utc.tm_year + 1900));
    internal::putLittleEndian(h, static_cast<std::uint16_t>(headerSize));
    // Where the points start. In 1.2 with the local directory alone this is 227 + 54 + 40 = 321.
    internal::putLittleEndian(h, static_cast<std::uint32_t>(headerSize + records.size()));
    internal::putLittleEndian(h, static_cast<std::uint32_t>(vlrs.size()));
    h.push_back(static_cast<char>(format));
    internal::putLittleEndian(h, recordLength);
    // Formats 6 to 10 leave the 32-bit counts at 0; the 64-bit ones below hold them.
    const std::uint32_t legacy = las14 ? 0 : static_cast<std::uint32_t>(count);
    // The total, then the number of first returns, which is equal because each point is return 1
    // of 1; the 16 zero bytes are the counts of returns 2 to 5. countFits keeps the count of a 1.2
    // file within 32 bits.
    internal::putLittleEndian(h, legacy);
    internal::putLittleEndian(h, legacy);
    h.append(16, '\0');
    for (int a = 0; a < 3; ++a) {
        internal::putLittleEndian(h, scale[a]);
    }
    for (int a = 0; a < 3; ++a) {
        internal::putLittleEndian(h, offset[a]);
    }
    for (int a = 0; a < 3; ++a) {
        // The box comes from the stored integers, so it agrees with what a reader computes:
        // maximum 1500, scale 0.001 and offset 100 give 101.5. With no points the integers still
        // hold their inverted start values, so the offset is used. The format puts the maximum
        // before the minimum on each axis.
        const double high = count == 0 ? offset[a] : maximum_[a] * scale[a] + offset[a];
        const double low = count == 0 ? offset[a] : minimum_[a] * scale[a] + offset[a];
        internal::putLittleEndian(h, high);
        internal::putLittleEndian(h, low);
    }
    if (las14) {
        internal::putLittleEndian(h, std::uint64_t{0});  // waveform data
        internal::putLittleEndian(h, std::uint64_t{0});  // first extended record
        internal::putLittleEndian(h, std::uint32_t{0});  // extended record count
        internal::putLittleEndian(h, count);
        internal::putLittleEndian(h, count);  // all points are first returns
        // Counts of returns 2 to 15, all zero.
        h.append(14 * 8, '\0');
    }
    return h + records;
}

// Defined here, where LazPointEncoder is complete; the class header only declares it, and the
// unique_ptr needs the full type to delete it.
PointsWriterLAS::~PointsWriterLAS() = default;

bool PointsWriterLAS::open(const std::string& path) {
    // An abandoned LAZ export can leave its encoder behind, and writePoint chooses its path by
    // whether one exists.
    encoder_.reset();
    // Chosen first, since the record length, the header and the point checks all read minor_.
    minor_ = chooseVersionMinor();
    if (compressed_ && minor_ != 2) {
        logErr() << "Can't write LAZ: these points need LAS 1.4 (a class above 31 or more than "
                    "4294967295 points), whose compressed layout is not written; export as LAS "
                    "instead"
                 << std::endl;
        return false;
    }
    count_ = 0;
    const std::size_t recordLength = minor_ == 4 ? (colors ? 36 : 30) : (colors ? 26 : 20);
    // A whole number of records, so a full block ends on a record boundary: 2048 x 26 = 53248
    // bytes.
    block_.assign(kBlockRecords * recordLength, '\0');
    blockUsed_ = 0;
    // An inverted box: the first point replaces both ends on each axis.
    std::fill(std::begin(minimum_), std::end(minimum_), 2147483647);
    std::fill(std::begin(maximum_), std::end(maximum_), -2147483647);
    if (!file_.open(path)) {
        return false;
    }
    const std::string h = header(0, std::time(nullptr));
    file_.stream().write(h.data(), static_cast<std::streamsize>(h.size()));
    // Kept for close, which finds the chunk table placeholder at this offset.
    dataOffset_ = h.size();
    if (compressed_) {
        // The chunk table's position, patched at close; -1 until then.
        std::string placeholder;
        internal::putLittleEndian(placeholder, std::int64_t{-1});
        file_.stream().write(placeholder.data(), static_cast<std::streamsize>(placeholder.size()));
        encoder_ =
            std::make_unique<internal::LazPointEncoder>(colors, [this](const std::string& b) {
                file_.stream().write(b.data(), static_cast<std::streamsize>(b.size()));
            });
    }
    if (!file_.good()) {
        // The encoder goes first because its callback writes to the stream that discard gives up.
        encoder_.reset();
        file_.discard();
        return false;
    }
    return true;
}

// The records of one batch, formatted on any thread: their bytes, their count, the box of their
// quantised coordinates and, when a point could not be held, why.
struct LasRecordBatch : PointsWriter::PointBatch {
    std::string bytes;
    std::uint64_t count = 0;
    std::int32_t minimum[3] = {2147483647, 2147483647, 2147483647};
    std::int32_t maximum[3] = {-2147483647, -2147483647, -2147483647};
    // Empty when all points were held. The text travels with the batch, and writeBatch logs it.
    std::string error;
};

// Both checks come before the first write, so a refused point changes neither the box nor
// `record`. Otherwise the result is the record length: 20, 26, 30 or 36.
std::size_t PointsWriterLAS::formatRecord(const PointRecord& p, char* record, std::int32_t* minimum,
                                          std::int32_t* maximum, std::string& error) const {
    const bool las14 = minor_ == 4;
    const double position[3] = {p.x, p.y, p.z};
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
        error = "Can't write LAS: a point has a non-finite coordinate";
        return 0;
    }
    const std::int32_t highest = las14 ? kMaxClass14 : kMaxClass12;
    if (p.pointClass < 0 || p.pointClass > highest) {
        error = "Can't write LAS 1." + std::to_string(minor_) + ": point class " +
                std::to_string(p.pointClass) + " is outside 0.." + std::to_string(highest);
        return 0;
    }
    char* at = record;
    for (int a = 0; a < 3; ++a) {
        const std::int32_t q = quantiseLasCoordinate(position[a], offset[a], scale[a]);
        minimum[a] = std::min(minimum[a], q);
        maximum[a] = std::max(maximum[a], q);
        at = storeLittleEndian(at, q);
    }
    const int grey = colourIntensity(p.red, p.green, p.blue);
    // 257 spreads 0..255 over the full 16 bits: 255 x 257 = 65535. The colours below are scaled
    // likewise.
    at = storeLittleEndian(at, static_cast<std::uint16_t>(257 * grey));
    if (las14) {
        *at++ = static_cast<char>(kReturnByte14);
        *at++ = static_cast<char>(kFlagsByte14);
        *at++ = static_cast<char>(p.pointClass);
        *at++ = '\0';                                  // user data
        at = storeLittleEndian(at, std::int16_t{0});   // scan angle
        at = storeLittleEndian(at, std::uint16_t{1});  // point source
        // Formats 6 and 7 have a GPS time in each record, so the field is filled with 0.
        at = storeLittleEndian(at, 0.0);               // GPS time
    } else {
        *at++ = static_cast<char>(kReturnByte12);
        *at++ = static_cast<char>(p.pointClass);
        *at++ = '\0';  // scan angle rank
        *at++ = '\0';  // user data
        at = storeLittleEndian(at, std::uint16_t{1});
    }
    if (colors) {
        at = storeLittleEndian(at, static_cast<std::uint16_t>(257 * p.red));
        at = storeLittleEndian(at, static_cast<std::uint16_t>(257 * p.green));
        at = storeLittleEndian(at, static_cast<std::uint16_t>(257 * p.blue));
    }
    return static_cast<std::size_t>(at - record);
}

bool PointsWriterLAS::countFits(std::uint64_t more) const {
    const std::uint64_t most = minor_ == 4 ? std::numeric_limits<std::uint64_t>::max()
                                           : std::numeric_limits<std::uint32_t>::max();
    // Subtracting from the limit avoids the overflow that count_ + more could have; the min keeps
    // the subtraction from wrapping. In 1.2 with 4294967290 points written, 5 more pass and 6 are
    // refused.
    if (more <= most - std::min(count_, most)) {
        return true;
    }
    logErr() << "Can't write LAS 1." << minor_ << ": more points than its count holds" << std::endl;
    return false;
}

bool PointsWriterLAS::writePoint(const PointRecord& p) {
    char record[kMaxRecordLength];
    std::string error;
    const std::size_t length = formatRecord(p, record, minimum_, maximum_, error);
    if (length == 0) {
        logErr() << error << std::endl;
        return false;
    }
    if (!countFits(1)) {
        return false;
    }
    if (encoder_) {
        encoder_->write(reinterpret_cast<const std::uint8_t*>(record));
    } else {
        // Whole blocks go to the stream: one call per block instead of one per record.
        if (block_.size() - blockUsed_ < length) {
            // Empties the block, so the record then fits.
            flushBlock();
        }
        std::memcpy(block_.data() + blockUsed_, record, length);
        blockUsed_ += length;
    }
    ++count_;
    return true;
}

std::unique_ptr<PointsWriter::PointBatch> PointsWriterLAS::newBatch() const {
    return std::make_unique<LasRecordBatch>();
}

// Records have a fixed length, so point i starts at i x recordLength. The first refused point ends
// the work with no bytes, a count of 0 and the reason in the batch; the good points before it are
// dropped too.
bool PointsWriterLAS::formatBatch(const PointRecord* points, std::size_t count,
                                  PointBatch& batch) const {
    auto& b = static_cast<LasRecordBatch&>(batch);
    // The bytes keep their room from batch to batch.
    std::fill(std::begin(b.minimum), std::end(b.minimum), 2147483647);
    std::fill(std::begin(b.maximum), std::end(b.maximum), -2147483647);
    b.count = 0;
    // Batches are reused: a message left from an earlier use would make writeBatch refuse this
    // one.
    b.error.clear();
    const std::size_t recordLength = minor_ == 4 ? (colors ? 36 : 30) : (colors ? 26 : 20);
    b.bytes.resize(count * recordLength);
    char* at = b.bytes.data();
    for (std::size_t i = 0; i < count; ++i, at += recordLength) {
        if (formatRecord(points[i], at, b.minimum, b.maximum, b.error) == 0) {
            b.bytes.clear();
            return false;
        }
    }
    b.count = count;
    return true;
}

bool PointsWriterLAS::writeBatch(PointBatch& batch) {
    // The cast is unchecked, so the batch must come from this class's newBatch.
    auto& b = static_cast<LasRecordBatch&>(batch);
    if (!b.error.empty()) {
        logErr() << b.error << std::endl;
        return false;
    }
    if (!countFits(b.count)) {
        return false;
    }
    for (int a = 0; a < 3 && b.count > 0; ++a) {
        minimum_[a] = std::min(minimum_[a], b.minimum[a]);
        maximum_[a] = std::max(maximum_[a], b.maximum[a]);
    }
    if (encoder_) {
        encoder_->writeRecords(reinterpret_cast<const std::uint8_t*>(b.bytes.data()), b.count);
    } else {
        if (blockUsed_ > 0) {
            // Points from earlier writePoint calls may still wait in the block and must reach the
            // file before this batch to keep their order.
            flushBlock();
        }
        file_.stream().write(b.bytes.data(), static_cast<std::streamsize>(b.bytes.size()));
    }
    count_ += b.count;
    return true;
}

// Writes the used part of the block. A stream failure is not reported here; close tests for it.
void PointsWriterLAS::flushBlock() {
    file_.stream().write(block_.data(), static_cast<std::streamsize>(blockUsed_));
    blockUsed_ = 0;
}

bool PointsWriterLAS::close() {
    if (!file_.isOpen()) {
        return false;
    }
    // Must come before the seeks below, while the stream still stands at the end of the points.
    // For LAZ the block is empty and nothing is written.
    flushBlock();
    if (encoder_) {
        const std::uint64_t table = encoder_->finish();
        encoder_.reset();
        std::string position;
        // The table position counts from the encoder's first byte, which follows the 8-byte
        // placeholder. With data at 500 and the table at 12000, the absolute position is 500 + 8 +
        // 12000 = 12508.
        internal::putLittleEndian(position, static_cast<std::int64_t>(dataOffset_ + 8 + table));
        file_.stream().seekp(static_cast<std::streamoff>(dataOffset_));
        file_.stream().write(position.data(), static_cast<std::streamsize>(position.size()));
    }
    // Must be as long as the header from open: a longer one would overwrite the first points.
    const std::string h = header(count_, std::time(nullptr));
    file_.stream().seekp(0);
    file_.stream().write(h.data(), static_cast<std::streamsize>(h.size()));
    // Tested before finish, so a file with a failed write is discarded instead of completed.
    if (!file_.good()) {
        file_.discard();
        return false;
    }
    return finish();
}

}  // namespace orb
