/*
 * Turns features or single shapes into the bytes of a Shapefile and puts its five files in place
 * as one set. `write` goes over a feature set twice, first to settle the shape type and the
 * columns, then to add records and values; `save` checks the limits of the format, builds the
 * bytes and stages the files. Callers may also add columns, shapes and values themselves and save.
 * A record's place in `records` ties together its shape, its index entry and its table row, so the
 * three byte builders must go through the records in the same order.
 */
#include "formats/shapes/shapefile_writer.h"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "formats/shapes/internal/shp_bytes.h"
#include "foundation/file_utils.h"
#include "foundation/staged_file.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

using internal::appendBig32;
using internal::appendDouble;
using internal::appendLittle16;
using internal::appendLittle32;

// Minimums start here and maximums at its negative, so the first finite coordinate replaces both.
constexpr double kBoundStart = std::numeric_limits<double>::max();
// dBASE allows 254 bytes a character column; one less keeps clear of readers that count a
// terminator.
constexpr int kMaxTextColumn = 253;
// The format's "no data" measure, written after the Z of a PointZ.
constexpr double kNoMeasure = -1e40;
// Offsets and lengths are 32-bit signed words in the main file and the index.
constexpr std::int64_t kMaxWords = std::numeric_limits<std::int32_t>::max();

bool isZType(std::int32_t type) {
    return type == 11 || type == 13 || type == 15;
}
bool isPointType(std::int32_t type) {
    return type == 1 || type == 11;
}

struct Bounds {
    double xmin = kBoundStart, ymin = kBoundStart, zmin = kBoundStart;
    double xmax = -kBoundStart, ymax = -kBoundStart, zmax = -kBoundStart;
    void add(double x, double y, double z) {
        // The order of the arguments matters: `std::min` and `std::max` return the first when the
        // comparison is false, so a NaN leaves the bounds as they were.
        xmin = std::min(xmin, x);
        ymin = std::min(ymin, y);
        zmin = std::min(zmin, z);
        xmax = std::max(xmax, x);
        ymax = std::max(ymax, y);
        zmax = std::max(zmax, z);
    }
};

// Point records keep their position in x, y, z and the others in `points`, so the type decides
// where to look. A record without points returns the start values.
Bounds recordBounds(const ShpRecord& r) {
    Bounds b;
    if (isPointType(r.shapeType)) {
        b.add(r.x, r.y, r.z);
    } else {
        for (const auto& p : r.points) {
            b.add(p.x, p.y, p.z);
        }
    }
    return b;
}

// The 100-byte header of the main file and the index.
std::string shpHeader(const std::vector<ShpRecord>& records, std::int64_t fileWords) {
    Bounds all;
    std::int32_t shapeType = 0;
    for (const auto& r : records) {
        // Types with heights have larger numbers than those without (11 against 1), so a mix of
        // the two is declared as the one with heights. No records leave 0, the Null shape.
        shapeType = std::max(shapeType, r.shapeType);
        const Bounds b = recordBounds(r);
        // Adding the two corners of a record's box widens the total to cover the whole box.
        all.add(b.xmin, b.ymin, b.zmin);
        all.add(b.xmax, b.ymax, b.zmax);
    }
    std::string h;
    appendBig32(h, internal::kShpFileCode);
    for (int i = 0; i < 5; ++i) {
        appendBig32(h, 0);
    }
    appendBig32(h, static_cast<std::uint32_t>(fileWords));
    appendLittle32(h, internal::kShpVersion);
    appendLittle32(h, static_cast<std::uint32_t>(shapeType));
    // The order of the format: x and y minimums, x and y maximums, then the ranges of heights and
    // measures. No range of measures is collected, so it is 0 to 0.
    for (double v : {all.xmin, all.ymin, all.xmax, all.ymax, all.zmin, all.zmax, 0.0, 0.0}) {
        appendDouble(h, v);
    }
    return h;
}

// Twice the signed area in x, y: positive for a counter-clockwise ring.
double signedArea2(const std::vector<vector3<double>>& ring) {
    // The shoelace sum: (0, 0), (1, 0), (1, 1) gives 0 + 1 + 0 = 1, twice the area of 0.5. A
    // repeated closing vertex adds a term of zero, so open and closed rings give the same result.
    double sum = 0;
    for (size_t i = 0, n = ring.size(); i < n; ++i) {
        const auto& a = ring[i];
        const auto& b = ring[(i + 1) % n];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum;
}

// `text` cut to whole characters within `length` bytes (a cut one would be no UTF-8, which
// readers of the table's code page refuse or garble) and padded with blanks.
std::string fitted(const std::string& text, int length) {
    const auto width = static_cast<size_t>(std::max(length, 0));
    // In a column of 4 bytes "Café", which takes 5, becomes "Caf" and a blank, since the two bytes
    // of the é do not both fit. The result has exactly `width` bytes, as `dbfBytes` needs to keep
    // it.
    std::string out = utf8::truncated(text, width);
    out.resize(width, ' ');
    return out;
}

}  // namespace

std::string shapefileCompanion(const std::string& path, const std::string& extension) {
    const std::string dir = directoryName(path);
    const std::string base = baseName(path);
    // A path without a directory stays relative; joining with "/" would move the file to the root.
    return dir.empty() ? base + extension : dir + "/" + base + extension;
}

// Returns the column's index, which the setters take. Columns may be added after values: rows too
// short for them are written with blanks.
int ShapefileWriter::addField(const std::string& name, char type, int length, int decimals) {
    fields.push_back(DbfField{name, type, length, decimals});
    return static_cast<int>(fields.size()) - 1;
}

// The height is kept in either case, but `shpBytes` writes it for the type with heights only. The
// index returned counts from 0, the number in the file from 1.
int ShapefileWriter::addPoint(const vector3<double>& point, bool z) {
    ShpRecord r;
    r.shapeType = z ? 11 : 1;
    r.x = point.x;
    r.y = point.y;
    r.z = point.z;
    records.push_back(std::move(r));
    return static_cast<int>(records.size()) - 1;
}

int ShapefileWriter::addPolyline(const std::vector<vector3<double>>& points, bool z) {
    ShpRecord r;
    r.shapeType = z ? 13 : 3;
    r.points = points;
    // A part of a line needs at least two points in the format, so a single one is doubled. An
    // empty list stays empty.
    if (r.points.size() == 1) {
        r.points.push_back(r.points.front());
    }
    records.push_back(std::move(r));
    return static_cast<int>(records.size()) - 1;
}

int ShapefileWriter::addPolygon(const std::vector<vector3<double>>& points, bool z) {
    ShpRecord r;
    r.shapeType = z ? 15 : 5;
    r.points = points;
    auto& ring = r.points;
    if (!ring.empty()) {
        const auto& first = ring.front();
        const auto& last = ring.back();
        // Closed is judged by x and y alone, so a ring whose ends differ in height gets no further
        // vertex. It is settled before the reversal, which needs it to spare the closing vertex.
        const bool closed = ring.size() > 1 && first.x == last.x && first.y == last.y;
        // The format wants outer rings clockwise. An open ring a b c d becomes a d c b and is then
        // closed with a; a closed a b c a becomes a c b a. A ring of zero area keeps its order.
        if (signedArea2(ring) > 0) {
            // Counter-clockwise: reverse, keeping the first vertex first.
            std::reverse(ring.begin() + 1, ring.end() - (closed ? 1 : 0));
        }
        if (!closed) {
            ring.push_back(ring.front());
        }
    }
    records.push_back(std::move(r));
    return static_cast<int>(records.size()) - 1;
}

// Indices out of range are ignored, so -1 for a column that does not exist does nothing. The text
// is stored as given and must have exactly the column's width, or `dbfBytes` writes blanks
// instead.
void ShapefileWriter::setValue(int record, int field, const std::string& text) {
    if (record < 0 || field < 0 || record >= static_cast<int>(records.size()) ||
        field >= static_cast<int>(fields.size())) {
        return;
    }
    auto& values = records[static_cast<size_t>(record)].values;
    if (values.size() < fields.size()) {
        values.resize(fields.size());
    }
    values[static_cast<size_t>(field)] = text;
}

void ShapefileWriter::setInt(int record, int field, int value) {
    // Checked here as well as in `setValue`, because the column's width is read first.
    if (field < 0 || field >= static_cast<int>(fields.size())) {
        return;
    }
    std::ostringstream out;
    // The classic locale keeps the thousands separators of a global locale out of the number.
    out.imbue(std::locale::classic());
    // `setw` pads but does not cut: 12345 in a column of 4 stays five characters long, and the
    // cell is then written blank rather than with a shortened number.
    out << std::setfill(' ') << std::setw(fields[static_cast<size_t>(field)].length) << std::right
        << value;
    setValue(record, field, out.str());
}

void ShapefileWriter::setDouble(int record, int field, double value) {
    if (field < 0 || field >= static_cast<int>(fields.size())) {
        return;
    }
    const DbfField& f = fields[static_cast<size_t>(field)];
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // With a width of 12 and 3 decimals, 123.4 becomes five blanks and "123.400".
    out << std::setfill(' ') << std::setw(f.length) << std::right << std::fixed
        << std::setprecision(f.decimals) << value;
    setValue(record, field, out.str());
}

// In 16-bit words, without the record header. A line or polygon has 48 bytes before its points
// (type, box, two counts, one part index), so 24 words, and 8 for each point; heights add 8 for
// their range and 4 for each point. `shpBytes` must write exactly this much, or the stated lengths
// and the index offsets no longer match.
std::int64_t ShapefileWriter::contentLength(const ShpRecord& record) {
    const auto n = static_cast<std::int64_t>(record.points.size());
    switch (record.shapeType) {
        case 1:
            return 10;
        case 11:
            return 18;
        case 3:
        case 5:
            return 24 + 8 * n;
        case 13:
        case 15:
            return 32 + 12 * n;
        default:
            return 0;
    }
}

std::string ShapefileWriter::shpBytes() const {
    // Summed up first, since the header at the front states the length of the whole file.
    std::int64_t words = internal::kShpHeaderWords;
    for (const auto& r : records) {
        words += 4 + contentLength(r);
    }
    std::string out = shpHeader(records, words);
    out.reserve(static_cast<size_t>(words) * 2);
    std::uint32_t number = 1;
    for (const auto& r : records) {
        appendBig32(out, number++);
        appendBig32(out, static_cast<std::uint32_t>(contentLength(r)));
        appendLittle32(out, static_cast<std::uint32_t>(r.shapeType));
        if (isPointType(r.shapeType)) {
            appendDouble(out, r.x);
            appendDouble(out, r.y);
            if (r.shapeType == 11) {
                appendDouble(out, r.z);
                // A PointZ has a fixed layout with a measure in it; in lines and polygons with
                // heights the measures are optional and left out.
                appendDouble(out, kNoMeasure);
            }
            continue;
        }
        const Bounds b = recordBounds(r);
        for (double v : {b.xmin, b.ymin, b.xmax, b.ymax}) {
            appendDouble(out, v);
        }
        // One part a record: the part count, the point count and the start index 0.
        appendLittle32(out, 1);
        appendLittle32(out, static_cast<std::uint32_t>(r.points.size()));
        appendLittle32(out, 0);
        for (const auto& p : r.points) {
            appendDouble(out, p.x);
            appendDouble(out, p.y);
        }
        if (isZType(r.shapeType)) {
            appendDouble(out, b.zmin);
            appendDouble(out, b.zmax);
            for (const auto& p : r.points) {
                appendDouble(out, p.z);
            }
        }
    }
    return out;
}

// The header is that of the main file but for the length, which is the index's own: four words for
// each record.
std::string ShapefileWriter::shxBytes() const {
    std::string out = shpHeader(
        records, internal::kShpHeaderWords + 4 * static_cast<std::int64_t>(records.size()));
    // Offsets count words from the start of the main file to the record's header. After a point at
    // 50 the next record is at 50 + 4 + 10 = 64.
    std::int64_t offset = internal::kShpHeaderWords;
    for (const auto& r : records) {
        appendBig32(out, static_cast<std::uint32_t>(offset));
        appendBig32(out, static_cast<std::uint32_t>(contentLength(r)));
        offset += 4 + contentLength(r);
    }
    return out;
}

std::string ShapefileWriter::dbfBytes() const {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // Starts at 1 for the deletion flag in front of each record.
    std::uint16_t recordLength = 1;
    for (const auto& f : fields) {
        recordLength = static_cast<std::uint16_t>(recordLength + f.length);
    }
    std::string out;
    out.push_back(3);
    // The format counts years from 1900, as `tm_year` does, while months start at 1 there and at 0
    // in `tm_mon`.
    out.push_back(static_cast<char>(utc.tm_year));
    out.push_back(static_cast<char>(utc.tm_mon + 1));
    out.push_back(static_cast<char>(utc.tm_mday));
    appendLittle32(out, static_cast<std::uint32_t>(records.size()));
    // 32 bytes of header, 32 for each column and the terminator: 97 for two columns.
    appendLittle16(out, static_cast<std::uint16_t>(32 * fields.size() + 33));
    appendLittle16(out, recordLength);
    // Fills up to byte 29, the language driver. With that byte and the two after it the header has
    // its 32 bytes.
    out.append(17, '\0');
    out.push_back(0x57);
    out.append(2, '\0');
    for (const auto& f : fields) {
        std::string d(32, '\0');
        // At most 10 bytes of the name, so byte 10 stays zero and ends it. As many bytes are
        // replaced as are copied, which keeps the descriptor at 32.
        d.replace(0, std::min<size_t>(f.name.size(), 10), f.name, 0, 10);
        d[11] = static_cast<char>(f.type);
        d[16] = static_cast<char>(f.length);
        d[17] = static_cast<char>(f.decimals);
        out += d;
    }
    out.push_back(0x0D);
    for (const auto& r : records) {
        // A blank marks a live record.
        out.push_back(' ');
        for (size_t i = 0; i < fields.size(); ++i) {
            const auto length = static_cast<size_t>(std::max(fields[i].length, 0));
            // Records have a fixed length, so a value of another size would shift the cells after
            // it; it is written as blanks, as is a missing one.
            if (i < r.values.size() && r.values[i].size() == length) {
                out += r.values[i];
            } else {
                out.append(length, ' ');
            }
        }
    }
    return out;
}

// The limits are checked before any file is touched. On failure the reason is in `error_`, which
// is cleared at the start.
bool ShapefileWriter::save(const std::string& path) {
    std::int64_t words = internal::kShpHeaderWords;
    for (const auto& r : records) {
        words += 4 + contentLength(r);
    }
    error_.clear();
    // The sum is kept in 64 bits, so a total beyond the limit is noticed before it is narrowed to
    // the 32-bit fields of the files.
    if (words > kMaxWords) {
        error_ = "its " + std::to_string(records.size()) +
                 " records pass the 4 GiB a Shapefile's 32-bit word offsets reach";
        return false;
    }
    for (const auto& f : fields) {
        // A column descriptor has one byte each for the length and the decimals.
        if (f.length < 0 || f.length > 255 || f.decimals < 0 || f.decimals > 255) {
            error_ = "the attribute column \"" + f.name + "\" is wider than 255 bytes";
            return false;
        }
    }
    StagedFileSet files;
    // What other programs keep beside a Shapefile about its geometry (GDAL's and ESRI's spatial
    // indexes) would misdescribe this one: it goes as the five are renamed.
    files.supersede({shapefileCompanion(path, ".qix"), shapefileCompanion(path, ".sbn"),
                     shapefileCompanion(path, ".sbx")});
    // All five claimed before any is written; the main file goes into place last, so that it
    // never stands beside old companions, and the code page before the table it describes (the
    // set renames in the reverse of the staging order).
    const std::string cpg = shapefileCompanion(path, ".cpg");
    // The chain stops at the first step that fails, so the commit is reached only when all five
    // files are claimed and staged.
    if (files.claim({shapefileCompanion(path, ".shx"), shapefileCompanion(path, ".dbf"), cpg,
                     shapefileCompanion(path, ".prj"), path}) &&
        files.stage(shapefileCompanion(path, ".shx"), shxBytes()) &&
        files.stage(shapefileCompanion(path, ".dbf"), dbfBytes()) &&
        files.stage(cpg, kShapefileCodePage) &&
        files.stage(shapefileCompanion(path, ".prj"), crs.wkt()) && files.stage(path, shpBytes()) &&
        files.commit(path)) {
        return true;
    }
    error_ = files.error();
    return false;
}

// Meant for a fresh writer: columns and records are added to those already there. Fails in two
// ways: false from `save`, or an exception for mixed kinds of features.
bool ShapefileWriter::write(const ShapeFeatureSet& set, const std::string& path) {
    crs = set.crs;
    // Eleven characters hold any 32-bit integer, sign included.
    const int fid = addField("FID", 'N', 11, 0);
    bool anyElevation = false, anyName = false, anyFeature = false;
    size_t nameLength = 0, layerLength = 0;
    const auto switchedOn = [this](const ShapeFeature& f) {
        return (f.type == ShapeFeature::Point && exportPoints) ||
               (f.type == ShapeFeature::Line && exportPolylines) ||
               (f.type == ShapeFeature::Area && exportPolygons);
    };
    // A Shapefile holds one shape type (readers take the header's for every record): one kind
    // of feature, and all with heights or all without.
    bool kinds[3] = {false, false, false};
    bool anyZ = false;
    for (const auto& f : set.features) {
        if (!switchedOn(f)) {
            continue;
        }
        // A feature without vertices makes no record, so it has no say in the shape type, though
        // it still counts for the columns and their widths below.
        if (!f.vertices.empty()) {
            kinds[f.type == ShapeFeature::Point ? 0 : f.type == ShapeFeature::Line ? 1 : 2] = true;
            // One feature with heights makes all records of the type with heights; the others
            // write the z their vertices hold.
            anyZ = anyZ || f.hasZ;
        }
        anyFeature = true;
        anyElevation = anyElevation || f.hasAttribute("ELEVATION");
        if (f.hasAttribute("NAME")) {
            anyName = true;
            nameLength = std::max(nameLength, f.name().size());
        }
        layerLength = std::max(layerLength, f.layerName().size());
    }
    // Thrown before `save`, so files already at the path are left as they were.
    if (int{kinds[0]} + int{kinds[1]} + int{kinds[2]} > 1) {
        throw std::runtime_error("Can't write " + path +
                                 ": a Shapefile holds one shape type; export points, polylines "
                                 "and polygons to files of their own");
    }
    // A text column of width 0 is no valid dBASE column: one blank byte at the least.
    const auto width = [](size_t length) {
        // Widths are in bytes: 0 becomes 1 and 300 becomes 253, the longer text then being cut by
        // `fitted`.
        return static_cast<int>(std::clamp<size_t>(length, 1, kMaxTextColumn));
    };
    // An index of -1 stands for a column that no exported feature needs; the loop below checks it
    // before setting a value.
    const int elevation = anyElevation ? addField("ELEVATION", 'N', 12, 3) : -1;
    const int name = anyName ? addField("NAME", 'C', width(nameLength), 0) : -1;
    const int layer = anyFeature ? addField("LAYER", 'C', width(layerLength), 0) : -1;

    for (const auto& f : set.features) {
        if (f.vertices.empty() || !switchedOn(f)) {
            continue;
        }
        int record = -1;
        if (f.type == ShapeFeature::Line) {
            record = addPolyline(f.vertices, anyZ);
        } else if (f.type == ShapeFeature::Area) {
            record = addPolygon(f.vertices, anyZ);
        } else {
            // Further vertices of a point feature are not written.
            record = addPoint(f.vertices.front(), anyZ);
        }
        // The FID is the record's index, counted from 0.
        setInt(record, fid, record);
        if (elevation >= 0) {
            // The column is there as soon as one feature has an elevation, so a feature without
            // one gets 0.000 and not a blank cell.
            setDouble(record, elevation,
                      f.hasAttribute("ELEVATION") ? f.attribute("ELEVATION").toDouble() : 0.0);
        }
        if (name >= 0) {
            setValue(record, name, fitted(f.name(), fields[static_cast<size_t>(name)].length));
        }
        if (layer >= 0) {
            setValue(record, layer,
                     fitted(f.layerName(), fields[static_cast<size_t>(layer)].length));
        }
    }
    return save(path);
}

}  // namespace orb
