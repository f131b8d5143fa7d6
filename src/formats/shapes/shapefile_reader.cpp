/*
 * Reads a Shapefile set into a list of features with their attributes, text encoding and
 * coordinate system. Control runs one way: read() clears the old result, then takes the geometry
 * from the main file, the rows from the attribute table and, where they can be used, the code page
 * and projection from two optional companions. The two main passes are tied by recordEnds_, which
 * notes after each shape record how many features exist so far; the table pass turns it back into
 * the features that each row describes. That makes the order fixed: geometry first, table second.
 * Any failure leaves a message in error_ and comes back as false.
 */
#include "formats/shapes/shapefile_reader.h"

#include <cmath>
#include <istream>
#include <limits>

#include "crs/coordinate_system.h"
#include "formats/shapes/internal/shp_bytes.h"
#include "formats/shapes/internal/text_encoding.h"
#include "foundation/input_files.h"
#include "foundation/log.h"
#include "foundation/utf8.h"
#include "foundation/utf8_stream.h"

namespace orb {

namespace {

using internal::big32;
using internal::little16;
using internal::little32;
using internal::littleDouble;

// Whether every vertex of the features from `first` on is finite: a NaN or infinite vertex
// would poison every product built on the shape.
bool finiteVertices(const std::vector<ShapeFeature>& features, std::size_t first) {
    for (std::size_t i = first; i < features.size(); ++i) {
        for (const vector3<double>& v : features[i].vertices) {
            if (!v.isFinite()) {
                return false;
            }
        }
    }
    return true;
}

// Only a full read counts as success. A short one also leaves the stream in a failed state, so the
// callers stop there instead of trying to go on.
bool readBytes(std::istream& in, unsigned char* out, std::streamsize n) {
    in.read(reinterpret_cast<char*>(out), n);
    return in.gcount() == n;
}

// Bytes left in the stream from its position, or -1 when it cannot seek.
std::int64_t remainingBytes(std::istream& in) {
    const auto here = in.tellg();
    if (here < 0) {
        return -1;
    }
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    // The position is put back before the result is judged, so the caller goes on reading from
    // where it was and may ask again.
    in.seekg(here);
    if (end < 0 || !in) {
        return -1;
    }
    return static_cast<std::int64_t>(end - here);
}

bool isZShape(std::uint32_t type) {
    return type == 11 || type == 13 || type == 15 || type == 18;
}

}  // namespace

// Always returns false, so that a caller can record the message and leave in one statement.
bool ShapefileReader::fail(const std::string& message) {
    error_ = message;
    return false;
}

// Appends to featureSet without clearing it, so the list must be empty on entry: readDbf counts
// features from index 0.
bool ShapefileReader::readShp(std::istream& in) {
    if (!in) {
        return fail("the main file cannot be read");
    }
    unsigned char header[100];
    if (!readBytes(in, header, 100)) {
        return fail("the main file ends within its header");
    }
    if (big32(header) != static_cast<std::uint32_t>(internal::kShpFileCode)) {
        return fail("not a Shapefile (file code is not 9994)");
    }
    // Lengths in the main file count 16-bit words, not bytes. A file with a single flat point has
    // 100 + 8 + 20 = 128 bytes and states 64. The value is taken as signed, so one with its top
    // bit set turns negative and is refused by the next test.
    const std::int64_t fileWords = static_cast<std::int32_t>(big32(header + 24));
    if (fileWords < internal::kShpHeaderWords) {
        return fail("the header states a file length below its own");
    }
    // Words still to be read according to the header. In the 64-word example this starts at 14;
    // the record header takes 4 and the point's content 10, which leaves 0 and ends the loop.
    std::int64_t left = fileWords - internal::kShpHeaderWords;
    std::vector<unsigned char> content;
    ShapeBudget budget(limits);
    const auto overBudget = [&] { return fail(budget.refusal()); };
    recordEnds_.clear();
    for (std::uint64_t record = 1; left > 4; ++record) {
        unsigned char recordHeader[8];
        if (!readBytes(in, recordHeader, 8)) {
            return fail("the main file ends before the length its header states");
        }
        left -= 4;
        const std::int64_t words = static_cast<std::int32_t>(big32(recordHeader + 4));
        // Both sides are words here. Passing this test keeps left from going below zero when the
        // content is subtracted.
        if (words < 0 || words > left) {
            return fail("a record is longer than the file its header states");
        }
        // The record's whole content is read at once: its length is bounded by the bytes the
        // file really holds, so no stated count can make us allocate more than the file.
        const std::int64_t bytes = 2 * words;
        const std::int64_t present = remainingBytes(in);
        if (present >= 0 && bytes > present) {
            return fail("the main file ends within a record");
        }
        content.resize(static_cast<size_t>(bytes));
        if (!readBytes(in, content.data(), static_cast<std::streamsize>(bytes))) {
            return fail("the main file ends within a record");
        }
        left -= words;
        // Every record has its row in the table, whatever features it makes (none, or one for
        // each part and point).
        if (bytes < 4) {
            recordEnds_.push_back(featureSet.features.size());
            continue;  // no shape type: nothing to read
        }
        // Marks where this record's features begin, so that the check after the branches looks at
        // the new ones only and the whole file is not scanned again for each record.
        const std::size_t before = featureSet.features.size();
        const unsigned char* p = content.data();
        const size_t size = content.size();
        const std::uint32_t type = little32(p);
        const bool z = isZShape(type);
        const auto tooShort = [&](size_t need) { return need > size; };
        if (type == 1 || type == 11) {
            // Four bytes of type and two doubles make 20; a height adds 8 for 28. Bytes beyond
            // that, such as a measure, are not read.
            if (tooShort(type == 11 ? 28 : 20)) {
                return fail("a point record is shorter than its point");
            }
            // The budget is asked before the feature is built, so a refusal comes before the
            // memory is spent.
            if (!budget.takeFeature() || !budget.takeVertices(1)) {
                return overBudget();
            }
            ShapeFeature f;
            f.type = ShapeFeature::Point;
            f.hasZ = z;
            f.vertices.push_back(
                {littleDouble(p + 4), littleDouble(p + 12), z ? littleDouble(p + 20) : 0.0});
            featureSet.features.push_back(std::move(f));
        } else if (type == 3 || type == 5 || type == 13 || type == 15) {
            // The fixed start of the record: 4 bytes of type, 32 of bounding box, then the two
            // 4-byte counts at offsets 36 and 40.
            if (tooShort(44)) {
                return fail("a line or polygon record is shorter than its counts");
            }
            const std::uint64_t parts = little32(p + 36);
            const std::uint64_t points = little32(p + 40);
            // Part indices, points, and for Z types the range and the heights, must lie within
            // the record (64-bit sums: the counts are 32-bit, so nothing overflows).
            const std::uint64_t need = 44 + 4 * parts + 16 * points + (z ? 16 + 8 * points : 0);
            // For a Z polygon with 2 parts and 8 points the need is 44 + 8 + 128 + 16 + 64 = 260
            // bytes. Every offset used below relies on this test.
            if (need > size) {
                return fail("a record's part or point count exceeds the record");
            }
            const unsigned char* partIndex = p + 44;
            const unsigned char* xy = partIndex + 4 * parts;
            // The extra 16 bytes skip the minimum and maximum height that stand before the
            // heights. The pointer is read through only for Z types.
            const unsigned char* zs = xy + 16 * points + 16;
            std::uint64_t previous = 0;
            for (std::uint64_t i = 0; i < parts; ++i) {
                const std::uint64_t start = little32(partIndex + 4 * i);
                // Starts may repeat but not go back, and none passes the point count. This is what
                // keeps end - start from wrapping below zero and each vertex index inside the
                // record.
                if (start > points || start < previous) {
                    return fail("a record's part index lies outside its points");
                }
                previous = start;
            }
            for (std::uint64_t i = 0; i < parts; ++i) {
                const std::uint64_t start = little32(partIndex + 4 * i);
                const std::uint64_t end =
                    i + 1 < parts ? little32(partIndex + 4 * (i + 1)) : points;
                // Each part is a feature of its own. With starts 0 and 5 and 8 points, the parts
                // take vertices 0 to 4 and 5 to 7. An empty part still makes a feature, one
                // without vertices, and is counted as such.
                if (!budget.takeFeature() || !budget.takeVertices(end - start)) {
                    return overBudget();
                }
                ShapeFeature f;
                f.type = type == 3 || type == 13 ? ShapeFeature::Line : ShapeFeature::Area;
                f.hasZ = z;
                if (start < end) {
                    f.vertices.reserve(static_cast<size_t>(end - start));
                }
                for (std::uint64_t k = start; k < end; ++k) {
                    f.vertices.push_back({littleDouble(xy + 16 * k), littleDouble(xy + 16 * k + 8),
                                          z ? littleDouble(zs + 8 * k) : 0.0});
                }
                // A ring is stored closed; the feature keeps it without the repeated vertex.
                if (f.type == ShapeFeature::Area && f.vertices.size() > 1 &&
                    f.vertices.front().x == f.vertices.back().x &&
                    f.vertices.front().y == f.vertices.back().y &&
                    f.vertices.front().z == f.vertices.back().z) {
                    // A square stored as five vertices is kept as four. The size test above saves
                    // a ring of one vertex from being emptied, and a ring whose ends differ in
                    // height keeps both.
                    f.vertices.pop_back();
                }
                featureSet.features.push_back(std::move(f));
            }
        } else if (type == 8 || type == 18) {
            // Like the line record but with a single count: 4 bytes of type, 32 of bounding box
            // and 4 for the number of points.
            if (tooShort(40)) {
                return fail("a multipoint record is shorter than its count");
            }
            const std::uint64_t points = little32(p + 36);
            const std::uint64_t need = 40 + 16 * points + (z ? 16 + 8 * points : 0);
            if (need > size) {
                return fail("a multipoint record's point count exceeds the record");
            }
            const unsigned char* xy = p + 40;
            const unsigned char* zs = xy + 16 * points + 16;
            for (std::uint64_t k = 0; k < points; ++k) {
                if (!budget.takeFeature() || !budget.takeVertices(1)) {
                    return overBudget();
                }
                ShapeFeature f;
                f.type = ShapeFeature::Point;
                f.hasZ = z;
                f.vertices.push_back({littleDouble(xy + 16 * k), littleDouble(xy + 16 * k + 8),
                                      z ? littleDouble(zs + 8 * k) : 0.0});
                featureSet.features.push_back(std::move(f));
            }
        }
        // Any other type (Null, measured, MultiPatch) makes no feature.
        if (!finiteVertices(featureSet.features, before)) {
            return fail("record " + std::to_string(record) +
                        ": a coordinate is not a finite number");
        }
        // Pushed once per record even when nothing was added, since readDbf compares the number of
        // entries with the table's row count.
        recordEnds_.push_back(featureSet.features.size());
    }
    return true;
}

// Needs the recordEnds_ and features of a finished readShp. The stream is read straight through
// from its start, with no seeking.
bool ShapefileReader::readDbf(std::istream& in, std::string_view cpgText) {
    textEncoding.clear();
    textEncodingKnown = true;
    if (!in) {
        return fail("the attribute table cannot be read");
    }
    unsigned char header[32];
    if (!readBytes(in, header, 32)) {
        return fail("the attribute table ends within its header");
    }
    const std::uint32_t recordCount = little32(header + 4);
    // Rows and shapes are matched by position alone, so unequal counts would leave some without a
    // partner.
    if (recordCount != recordEnds_.size()) {
        return fail("the attribute table has " + std::to_string(recordCount) + " records for " +
                    std::to_string(recordEnds_.size()) + " shapes in the main file");
    }
    const std::int64_t headerLength = little16(header + 8);
    if (headerLength < 32) {
        return fail("the attribute table's header length is below its own");
    }
    // The ".cpg" names the code page where there is one; else the language driver byte does.
    const std::string cpg = internal::cpgEncoding(cpgText);
    // Built before the descriptors are read, because the field names go through it as well as the
    // cell values.
    internal::TextDecoder decoder(!cpg.empty() ? cpg : internal::ldidEncoding(header[29]));
    textEncoding = decoder.encoding();
    textEncodingKnown = decoder.known();
    fields.clear();
    // The header is 32 bytes, 32 for each field and a closing byte. A length of 97 leaves 65, then
    // 33, then 1, so two descriptors are read and the terminator remains.
    for (std::int64_t left = headerLength - 32; left > 32; left -= 32) {
        unsigned char d[32];
        if (!readBytes(in, d, 32)) {
            return fail("the attribute table ends within its field descriptors");
        }
        DbfField f;
        size_t n = 0;
        // A name fills at most 11 bytes and ends at the first zero byte, if there is one.
        while (n < 11 && d[n] != 0) {
            ++n;
        }
        f.name = decoder.toUtf8(std::string_view(reinterpret_cast<const char*>(d), n));
        f.type = d[11];
        f.length = d[16];
        f.decimals = d[17];
        fields.push_back(std::move(f));
    }
    unsigned char terminator = 0;
    if (!readBytes(in, &terminator, 1) || terminator != 0x0D) {
        return fail("the attribute table's field descriptors are not terminated");
    }
    std::string cell;
    // Holds pointers into fields, so that vector must not grow or be reordered while the rows are
    // read.
    std::vector<std::pair<const DbfField*, std::string>> row;
    // The features were counted as the main file was read; their attributes are counted here,
    // once for each feature that takes them.
    ShapeBudget budget(limits);
    // The features of a row run from first up to, but not including, end. With ends 2, 2, 3 the
    // first row goes to features 0 and 1, the second to none and the third to feature 2. A row
    // without features is still read, to keep the stream in step.
    std::size_t first = 0;
    for (const std::size_t end : recordEnds_) {
        unsigned char flag = 0;
        if (!readBytes(in, &flag, 1)) {
            return fail("the attribute table ends before its last record");
        }
        // A space marks a live row. Any other flag fails the whole read, as the rows are paired
        // with shapes by position.
        if (flag != ' ') {
            return fail("the attribute table holds a deleted or damaged record");
        }
        row.clear();
        for (const auto& field : fields) {
            cell.resize(static_cast<size_t>(field.length));
            if (!readBytes(in, reinterpret_cast<unsigned char*>(cell.data()), field.length)) {
                return fail("the attribute table ends before its last record");
            }
            // Cut at the first zero byte, then trimmed, then decoded. The value stays text
            // whatever type the descriptor gives.
            row.emplace_back(&field, decoder.toUtf8(trim(cell.substr(0, cell.find('\0')))));
        }
        // The record's values go to each feature it made: every ring of a polygon, every part
        // of a line, every point of a multipoint.
        for (std::size_t i = first; i < end; ++i) {
            ShapeFeature& feature = featureSet.features[i];
            for (const auto& [field, value] : row) {
                if (field->name == "LAYER" && value == feature.layerName()) {
                    continue;  // the fallback name of the kind: no layer of its own
                }
                if (!budget.takeAttribute(field->name, value)) {
                    return fail(budget.refusal());
                }
                feature.setAttribute(field->name, AttributeValue(value));
            }
        }
        first = end;
    }
    return true;
}

namespace {

// Why a file of the set did not open, in the system's words where it gives them.
std::string whyUnopened(const std::string& path) {
    const std::string why = unreadableFileReason(path);
    return why.empty() ? "the file cannot be opened" : why;
}

}  // namespace

// The main file and its table are required; the code page and projection files are not. After a
// false return, featureSet and fields may still hold what was read before the failure.
bool ShapefileReader::read(const std::string& path) {
    featureSet = ShapeFeatureSet();
    fields.clear();
    // Asked before opening, because opening a FIFO can wait for a writer.
    if (const std::string why = nonRegularFileReason(path); !why.empty()) {
        error_ = path + ": " + why;
        return false;
    }
    error_.clear();
    // Puts the path in front of the bare message that fail() stored, so it must run once per
    // failure.
    const auto failed = [&] {
        error_ = path + ": " + error_;
        return false;
    };
    {
        utf8::ifstream shp(path, std::ios::binary);
        if (!shp.is_open()) {
            (void)fail(whyUnopened(path));
            return failed();
        }
        if (!readShp(shp)) {
            return failed();
        }
    }
    {
        const std::string dbfPath = shapefileCompanion(path, ".dbf");
        utf8::ifstream dbf(dbfPath, std::ios::binary);
        if (!dbf.is_open()) {
            (void)fail("its attribute table " + dbfPath + ": " + whyUnopened(dbfPath));
            return failed();
        }
        // The code page of the table, when a ".cpg" names it: its first line is all it holds.
        constexpr std::streamsize kMaxCpgBytes = 256;
        // Something other than a file there (a FIFO would block the read) names nothing.
        const std::string cpgPath = shapefileCompanion(path, ".cpg");
        std::string cpg;
        if (nonRegularFileReason(cpgPath).empty()) {
            utf8::ifstream cpgFile(cpgPath, std::ios::binary);
            if (cpgFile.is_open()) {
                cpg.resize(kMaxCpgBytes);
                cpgFile.read(cpg.data(), kMaxCpgBytes);
                // Cuts the buffer to what was really read, as a shorter file is the normal case.
                // An absent file leaves the text empty, and the table's driver byte then decides.
                cpg.resize(static_cast<std::size_t>(cpgFile.gcount()));
            }
        }
        if (!readDbf(dbf, cpg)) {
            return failed();
        }
        // Only a warning: the attributes have been decoded by the fallback and the read goes on.
        if (!textEncodingKnown) {
            logOut() << "warning: " << dbfPath << ": code page \"" << textEncoding
                     << "\" is not known; its text is read as UTF-8 where it is UTF-8, else as "
                        "ISO-8859-1"
                     << std::endl;
        }
    }
    utf8::ifstream prj(shapefileCompanion(path, ".prj"));
    // The size is checked before any line is read, which bounds the text held in memory. A
    // projection file that is missing, too long or unable to seek is passed over, and the read
    // still succeeds.
    if (prj.is_open() && remainingBytes(prj) >= 0 &&
        remainingBytes(prj) <= static_cast<std::int64_t>(kMaxPrjTextBytes)) {
        std::string text, line;
        while (std::getline(prj, line)) {
            text += line;
        }
        CoordinateSystem crs;
        // Parsed into a local object, so text that init() refuses leaves the feature set's
        // coordinate system as it was.
        if (crs.init(text)) {
            featureSet.crs = crs;
        }
    }
    return true;
}

}  // namespace orb
