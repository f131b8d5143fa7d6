/*
 * Writes points one at a time to a staged file whose header must state how many there are, a
 * number known only at the end. Opening writes a header with count 0, each point appends a record
 * and raises the counter, and closing builds the header again and writes it over the first before
 * committing. This works only while both headers have the same length, so the options must not
 * change between open and close: switching colours off, for example, would shorten the header and
 * leave remains of the old one before the records. The Expe writer shares the PLY record code and
 * replaces only the header and the binary position type.
 */
#include "formats/points/points_writer_ply.h"

#include <cstring>
#include <limits>

namespace orb {

namespace {

// Counts are padded to this width, so 0 and 999999999999 take the same room in the header.
constexpr std::size_t kCountWidth = 12;
constexpr std::size_t kCl3HeaderSize = 120;

bool writeBytes(StagedFile& file, const std::string& bytes) {
    file.stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.good();
}

// Rewrites the header at the start of the file and commits it.
bool rewriteHeader(StagedFile& file, const std::string& header) {
    // Writing from the start replaces bytes in place and inserts nothing, so a longer header would
    // run into the first record. If an earlier write failed, the stream's error state persists,
    // this write fails too, and the file is discarded instead of committed.
    file.stream().seekp(0);
    if (!writeBytes(file, header)) {
        file.discard();
        return false;
    }
    return file.commit();
}

// Copies exactly `length` bytes without a terminator; the rest of a field keeps the zeros the
// header was filled with. The caller must keep offset + length within the header, as nothing is
// checked here.
void putField(std::string& header, std::size_t offset, const char* text, std::size_t length) {
    std::memcpy(&header[offset], text, length);
}

}  // namespace

// --- PLY ---

PointsWriterPLY::PointsWriterPLY() {
    normals = true;
    colors = true;
    binary = true;
}

// The property order and types must match the records of writePoint: position, normal, colour.
// Binary normals are declared float and ASCII ones double.
std::string PointsWriterPLY::header(std::uint64_t count) const {
    std::string h = "ply\n";
    h += binary ? "format binary_little_endian 1.0\n" : "format ascii 1.0\n";
    h += "element vertex " + internal::leftJustified(count, kCountWidth) + "\n";
    const char* type = binary ? "float" : "double";
    // PLY positions are doubles in both encodings: output coordinates are often georeferenced
    // ones, which float would round to half a metre.
    for (const char* axis : {"x", "y", "z"}) {
        h += std::string("property ") + (doublePositions() ? "double " : "float ") + axis + "\n";
    }
    if (normals) {
        for (const char* axis : {"nx", "ny", "nz"}) {
            h += std::string("property ") + type + " " + axis + "\n";
        }
    }
    if (colors) {
        h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    }
    h += "end_header\n";
    return h;
}

std::string PointsWriterExpe::header(std::uint64_t count) const {
    std::string h = binary ? "[Expe/PointSet/Binary/0.2]\n" : "[Expe/PointSet/Ascii/0.2]\n";
    h += "property position 3 r32\n";
    if (normals) {
        h += "property normal 3 r32\n";
    }
    if (colors) {
        h += "property color 3 ui8\n";
    }
    // The count line comes after the properties here, but it is padded the same way, so the
    // rewrite at close still fits.
    h += "nofpoints " + internal::leftJustified(count, kCountWidth) + "\n";
    h += "data\n";
    return h;
}

bool PointsWriterPLY::open(const std::string& path) {
    count_ = 0;
    // header() is virtual, so an Expe writer gets its own header from this same open.
    return file_.open(path) && writeBytes(file_, header(0));
}

bool PointsWriterPLY::writePoint(const PointRecord& p) {
    // Tested before anything is written, so the counter never needs a thirteenth digit, which
    // would lengthen the final header.
    if (count_ >= internal::kMaxTwelveDigitCount) {
        return false;
    }
    record_.clear();
    if (binary) {
        if (doublePositions()) {
            internal::putLittleEndian(record_, p.x);
            internal::putLittleEndian(record_, p.y);
            internal::putLittleEndian(record_, p.z);
        } else {
            internal::putLittleEndian(record_, static_cast<float>(p.x));
            internal::putLittleEndian(record_, static_cast<float>(p.y));
            internal::putLittleEndian(record_, static_cast<float>(p.z));
        }
        if (normals) {
            internal::putLittleEndian(record_, p.nx);
            internal::putLittleEndian(record_, p.ny);
            internal::putLittleEndian(record_, p.nz);
        }
        if (colors) {
            record_.push_back(static_cast<char>(p.red));
            record_.push_back(static_cast<char>(p.green));
            record_.push_back(static_cast<char>(p.blue));
        }
    } else {
        const double values[6] = {p.x, p.y, p.z, p.nx, p.ny, p.nz};
        // Normals sit behind the position in the array, so the loop bound alone decides whether
        // they are written.
        for (int i = 0; i < (normals ? 6 : 3); ++i) {
            if (i > 0) {
                record_.push_back(' ');
            }
            internal::appendFixed(record_, values[i], precision);
        }
        if (colors) {
            for (std::uint8_t c : {p.red, p.green, p.blue}) {
                record_.push_back(' ');
                // Formatted as a number: red 10 becomes the two characters "10", not a byte of
                // value 10.
                internal::appendInteger(record_, c);
            }
        }
        record_.push_back('\n');
    }
    (void)writeBytes(file_, record_);  // a failed write shows at close
    // Counted even if the write failed, which does no harm because close then refuses to commit.
    ++count_;
    return true;
}

bool PointsWriterPLY::close() {
    if (!file_.isOpen()) {
        return false;
    }
    return rewriteHeader(file_, header(count_));
}

// --- CL3 ---

PointsWriterCL3::PointsWriterCL3() {
    colors = true;
}

std::string PointsWriterCL3::header(std::uint32_t count, std::time_t when) const {
    // Starts as 120 zero bytes, so what no field covers stays zero and the length never depends on
    // the count or the options.
    std::string h(kCl3HeaderSize, '\0');
    putField(h, 0, "CL3_0.7", 7);
    putField(h, 32, "GLS1000", 7);
    putField(h, 44, "1.00", 4);
    putField(h, 48, "1.00", 4);
    putField(h, 52, "0000", 4);
    putField(h, 56, "01", 2);
    std::tm utc{};
    gmtime_r(&when, &utc);
    char stamp[16] = {};
    // strftime returns the number of characters written. A date that does not give exactly 8, such
    // as a five-digit year, is left as zeros so that it cannot spill into the time field at offset
    // 72.
    if (std::strftime(stamp, sizeof stamp, "%Y%m%d", &utc) == 8) {
        putField(h, 64, stamp, 8);
    }
    if (std::strftime(stamp, sizeof stamp, "%H%M%S", &utc) == 6) {
        putField(h, 72, stamp, 6);
    }
    // Nine bytes placed at 110: the integer 1 at 110 to 113, the colour flag at 114 and the count
    // at 115 to 118. Byte 119 stays zero.
    std::string tail;
    internal::putLittleEndian(tail, std::int32_t{1});
    tail.push_back(colors ? '\1' : '\0');
    internal::putLittleEndian(tail, count);
    putField(h, 110, tail.data(), tail.size());
    return h;
}

bool PointsWriterCL3::open(const std::string& path) {
    count_ = 0;
    return file_.open(path) && writeBytes(file_, header(0, std::time(nullptr)));
}

bool PointsWriterCL3::writePoint(const PointRecord& p) {
    // Keeps the 64-bit counter within the header's 32-bit field, so the cast in close loses
    // nothing.
    if (count_ >= std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    std::string record;
    internal::putLittleEndian(record, p.x);
    internal::putLittleEndian(record, p.y);
    internal::putLittleEndian(record, p.z);
    const double sum = 0.3 * p.red + 0.59 * p.green + 0.11 * p.blue;
    // The weights add up to 1, so white gives 255 and an intensity of 1. Narrowing to float before
    // the division rounds away tiny errors in the double sum.
    internal::putLittleEndian(record, static_cast<float>(sum) / 255.0f);
    if (colors) {
        record.push_back(static_cast<char>(p.red));
        record.push_back(static_cast<char>(p.green));
        record.push_back(static_cast<char>(p.blue));
    }
    (void)writeBytes(file_, record);
    ++count_;
    return true;
}

bool PointsWriterCL3::close() {
    if (!file_.isOpen()) {
        return false;
    }
    // The time is taken again, so the finished file carries the moment of closing, not of opening.
    return rewriteHeader(file_, header(static_cast<std::uint32_t>(count_), std::time(nullptr)));
}

}  // namespace orb
