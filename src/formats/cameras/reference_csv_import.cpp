// The reference import from delimited text: line reading, angles in degrees, minutes and
// seconds, and the matching of rows to cameras and markers.
#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <set>
#include <stdexcept>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "formats/cameras/internal/text_case.h"
#include "formats/cameras/reference_csv.h"
#include "formats/cameras/reference_numbers.h"
#include "foundation/input_files.h"
#include "foundation/log.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
// What a message quotes of a row's label and of a photo's path.
constexpr std::size_t kShownLabelBytes = 64;
constexpr std::size_t kShownPathBytes = 128;

// The fields of a line (see the quoting rule of reference_csv.h).
std::vector<std::string> splitFields(const std::string& line, char delimiter, bool skipEmpty) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        std::string field;
        if (line[i] == '"') {
            ++i;
            while (i < line.size()) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
        }
        while (i < line.size() && line[i] != delimiter) {
            field += line[i++];
        }
        if (!(skipEmpty && field.empty())) {
            fields.push_back(std::move(field));
        }
        if (i < line.size()) {
            ++i;  // the delimiter
            if (i == line.size() && !skipEmpty) {
                fields.emplace_back();  // one at the very end: an empty last field
            }
        }
    }
    return fields;
}

bool inRow(const std::vector<std::string>& fields, std::int32_t column) {
    return column >= 0 && static_cast<std::size_t>(column) < fields.size();
}

std::string fieldAt(const std::vector<std::string>& fields, std::int32_t column) {
    return inRow(fields, column) ? fields[static_cast<std::size_t>(column)] : std::string();
}

// The number fields of one row as they are judged: each column once (one accuracy column may
// serve all three axes), each that is no number counted in `unreadable`.
class RowNumbers {
  public:
    RowNumbers(const std::vector<std::string>& fields, std::int64_t line,
               UnreadableNumbers& unreadable)
        : fields_(fields), line_(line), unreadable_(unreadable) {}

    // How the column read by `read` reads, `value` set for a number.
    template <class Read>
    FieldReading reading(std::int32_t index, double& value, Read read) {
        const std::string text = fieldAt(fields_, index);
        const FieldReading reading = read(text, value);
        if (reading == FieldReading::NotANumber && judged_.insert(index).second) {
            unreadable_.add(line_, text);
        }
        return reading;
    }
    // The same: true with `value` set for a number.
    template <class Read>
    bool column(std::int32_t index, double& value, Read read) {
        return reading(index, value, read) == FieldReading::Number;
    }
    // A group of three number columns, when the options take it: true when all three are
    // numbers; a field that is empty or no number leaves the group unset.
    bool group(bool taken, const std::array<std::int32_t, 3>& columns, vector3<double>& value) {
        if (!taken) {
            return false;
        }
        const auto number = [](const std::string& text, double& v) {
            return readNumberField(text, v);
        };
        const bool x = column(columns[0], value.x, number);
        const bool y = column(columns[1], value.y, number);
        const bool z = column(columns[2], value.z, number);
        if (!(x && y && z)) {
            value = vector3<double>();
            return false;
        }
        return true;
    }

  private:
    const std::vector<std::string>& fields_;
    std::int64_t line_;
    UnreadableNumbers& unreadable_;
    std::set<std::int32_t> judged_;
};

// The leading decimal integer's truth (blanks and a sign allowed; none reads as 0).
bool enabledFlag(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (text[i] != '0') {
            return true;
        }
    }
    return false;
}

// Whether the line holds a byte no text line does (NUL and the other control bytes but the tab
// and the delimiter).
bool holdsControlBytes(const std::string& line, char delimiter) {
    return std::any_of(line.begin(), line.end(), [delimiter](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 || u == 0x7F) && c != '\t' && c != delimiter;
    });
}

// The photo path of a camera (plane 0 of the chunk's first frame), or "" when it has none.
std::string photoPathOf(const Chunk& chunk, const CameraBase& camera) {
    if (chunk.frameCount() == 0) {
        return {};
    }
    const auto frameCamera = chunk.frameAt(0)->cameraByKey(camera.key);
    const auto photo = frameCamera ? frameCamera->photo(0) : nullptr;
    return photo ? photo->path() : std::string();
}

// The photo path of a camera as rows are matched against it, or "" when it has none.
std::string matchPath(const Chunk& chunk, const CameraBase& camera, bool ignoreExtension) {
    std::string path = photoPathOf(chunk, camera);
    if (path.empty()) {
        return {};
    }
    for (char& c : path) {
        c = c == '\\' ? '/' : c;
    }
    if (ignoreExtension) {
        const std::size_t slash = path.rfind('/');
        const std::size_t dot = path.find('.', slash == std::string::npos ? 0 : slash + 1);
        if (dot != std::string::npos) {
            path.resize(dot);
        }
    }
    return internal::foldCase(path);
}

CameraReference cameraReferenceOf(const ReferenceRecord& row) {
    CameraReference reference;
    reference.location = row.location;
    reference.hasLocation = row.hasLocation;
    reference.rotation = row.hasRotation ? row.rotation : vector3<double>();
    reference.hasRotation = row.hasRotation;
    reference.accuracy = row.hasLocationAccuracy ? row.locationAccuracy : vector3<double>();
    reference.hasAccuracy = row.hasLocationAccuracy;
    reference.accuracy_ypr = row.hasRotationAccuracy ? row.rotationAccuracy : vector3<double>();
    reference.hasAccuracyYpr = row.hasRotationAccuracy;
    reference.enabled = row.enabled;
    reference.hasAltitude = !row.hasLocation || row.hasAltitude;
    return reference;
}

}  // namespace

std::istream& readTextLine(std::istream& in, std::string& line, std::size_t maxBytes) {
    const std::istream::sentry guard(in, true);
    if (!guard) {
        in.setstate(std::ios::failbit);
        return in;
    }
    line.clear();
    std::streambuf& buffer = *in.rdbuf();
    bool took = false;
    for (;;) {
        const int c = buffer.sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(took ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
            return in;
        }
        took = true;
        if (c == '\r' || c == '\n') {
            const int next = buffer.sgetc();
            if ((c == '\r' && next == '\n') || (c == '\n' && next == '\r')) {
                buffer.sbumpc();
            }
            return in;
        }
        if (line.size() == maxBytes) {
            in.setstate(std::ios::badbit);
            return in;
        }
        line += static_cast<char>(c);
    }
}

namespace {

// Where the refusals of this thread go while a ReferenceRefusals lives; null: to the log.
thread_local std::string* refusalSink = nullptr;

}  // namespace

void logReferenceRefusal(const std::string& why) {
    if (refusalSink != nullptr) {
        if (refusalSink->empty()) {
            *refusalSink = why;
        }
        return;
    }
    logErr() << "Can't load reference: " << why << std::endl;
}

ReferenceRefusals::ReferenceRefusals() : previous_(refusalSink) {
    refusalSink = &first_;
}

ReferenceRefusals::~ReferenceRefusals() {
    refusalSink = previous_;
}

void ReferenceRefusals::raise() const {
    if (!first_.empty()) {
        throw std::runtime_error(first_);
    }
}

bool refuseOverlongReference(const LimitedInput& in) {
    if (in.exceeded()) {
        logReferenceRefusal(inputLimitMessage("the text", kMaxReferenceTextBytes));
        return true;
    }
    if (in.bad()) {
        logReferenceRefusal("a line is longer than " + std::to_string(kMaxReferenceLineBytes) +
                            " bytes");
        return true;
    }
    return false;
}

bool openReferenceFile(const std::string& path, utf8::ifstream& in) {
    if (const std::string refused = nonRegularFileMessage(path); !refused.empty()) {
        logReferenceRefusal(refused);
        return false;
    }
    in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        logReferenceRefusal("can't open " + path);
        return false;
    }
    return true;
}

bool importReferenceCsv(ReferenceImportOptions& options, const std::string& path, Chunk* chunk) {
    const ReferenceRefusals refusals;
    utf8::ifstream in;
    const bool read = openReferenceFile(path, in) && importReferenceCsv(options, in, chunk);
    refusals.raise();
    return read;
}

bool readTextLines(std::istream& in, std::vector<std::string>& lines, int last) {
    if (!in) {
        return false;
    }
    for (int index = 0; index <= last && !in.eof(); ++index) {
        std::string line;
        if (!readTextLine(in, line)) {
            break;
        }
        lines.push_back(std::move(line));
    }
    return true;
}

double parseAngle(const std::string& text, std::size_t& pos) {
    if (pos >= text.size()) {
        return 0;
    }
    const char* const digits = "0123456789.";
    const std::size_t start = text.find_first_of(digits, pos);
    if (start == std::string::npos) {
        pos = text.size();
        return 0;
    }
    std::size_t end = text.find_first_not_of(digits, start);
    if (end == std::string::npos) {
        end = text.size();
    }
    pos = end;
    return stringToDouble(text.substr(start, end - start));
}

double parseDmsAngle(const std::string& text) {
    const bool dms = text.find_first_of("'\":\xB0") != std::string::npos;
    if (!dms) {
        // A decimal number; a hemisphere letter may stand before or after it.
        const std::size_t first = text.find_first_not_of(" \t");
        const std::size_t last = text.find_last_not_of(" \t");
        if (first == std::string::npos) {
            return 0;
        }
        char letter = 0;
        std::string number = text.substr(first, last - first + 1);
        if (isHemisphere(number.back())) {
            letter = number.back();
            number.pop_back();
        } else if (isHemisphere(number.front())) {
            letter = number.front();
            number.erase(0, 1);
        }
        const double value = stringToDouble(number);
        if (letter == 'S' || letter == 'W') {
            return -std::abs(value);
        }
        return value;
    }
    double sign = 1;
    const std::size_t letter = text.find_first_of("NSEW");
    if (letter != std::string::npos) {
        sign = text[letter] == 'S' || text[letter] == 'W' ? -1 : 1;
    } else {
        const std::size_t first = text.find_first_not_of(" \t");
        sign = first != std::string::npos && text[first] == '-' ? -1 : 1;
    }
    std::size_t pos = 0;
    const double degrees = parseAngle(text, pos);
    const double minutes = parseAngle(text, pos);
    const double seconds = parseAngle(text, pos);
    return sign * (degrees + (minutes + seconds / 60) / 60);
}

namespace {

// Whether the row reaches the z column, or the text has none (a position without an altitude).
bool holdsAltitudeField(const std::vector<std::string>& fields,
                        const ReferenceImportOptions& options) {
    return options.zColumn < 0 || inRow(fields, options.zColumn);
}

// The row's record, its enabled flag aside: false when a location field is no number (the row
// is left out). A rotation or accuracy group with a field that is no number is left unset.
bool readRecord(const ReferenceImportOptions& options, const std::vector<std::string>& fields,
                std::int64_t line, ReferenceRecord& record, UnreadableNumbers& unreadable) {
    RowNumbers numbers(fields, line, unreadable);
    const auto angle = [](const std::string& text, double& v) { return readAngleField(text, v); };
    const auto number = [](const std::string& text, double& v) { return readNumberField(text, v); };
    const std::size_t before = unreadable.fields;
    const bool x = numbers.column(options.xColumn, record.location.x, angle);
    const bool y = numbers.column(options.yColumn, record.location.y, angle);
    // A z field the row holds empty is a position without an altitude, as is every row of a
    // text without a z column; a z of text that is no number is none, and so is a row that ends
    // before its z.
    const FieldReading z = numbers.reading(options.zColumn, record.location.z, number);
    record.hasAltitude = z == FieldReading::Number;
    record.hasLocation =
        x && y &&
        (record.hasAltitude || (z == FieldReading::Empty && holdsAltitudeField(fields, options)));
    const bool locationUnreadable = unreadable.fields != before;
    record.hasRotation =
        numbers.group(options.hasRotation, options.rotationColumns, record.rotation);
    record.hasLocationAccuracy = numbers.group(
        options.hasLocationAccuracy, options.locationAccuracyColumns, record.locationAccuracy);
    record.hasRotationAccuracy = numbers.group(
        options.hasRotationAccuracy, options.rotationAccuracyColumns, record.rotationAccuracy);
    if (locationUnreadable) {
        ++unreadable.rows;
    }
    return record.hasLocation;
}

}  // namespace

bool readReferenceCsv(ReferenceImportOptions& options, std::istream& source, const Chunk* chunk,
                      ReferenceUpdate& update) {
    update = ReferenceUpdate();
    if (!source || options.delimiter.empty() || chunk == nullptr) {
        return false;
    }
    const char delimiter = options.delimiter[0];
    options.error.clear();
    options.rows = options.shortRows = 0;
    options.blankLines = options.skippedLines = options.linesWithoutLocation = 0;
    LimitedInput in(source, kMaxReferenceTextBytes);

    std::map<std::string, ReferenceRecord> rows;
    std::size_t unreadable = 0;  // lines dropped that are no text or hold a location that is none
    std::size_t shortRows = 0;   // rows with an x and a y that end before the z column
    UnreadableNumbers numbers;
    std::string line;
    for (std::int64_t index = 0; readTextLine(in, line); ++index) {
        if (index == 0 && line.compare(0, 3, kUtf8ByteOrderMark) == 0) {
            line.erase(0, 3);
            if (line.empty()) {
                continue;  // a byte order mark alone is no line of the sheet
            }
        }
        if (index < options.skipRows || (!line.empty() && line[0] == '#')) {
            ++options.skippedLines;
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            ++options.blankLines;
            continue;
        }
        const auto fields = splitFields(line, delimiter, options.skipEmptyFields);
        const std::string label = fieldAt(fields, options.labelColumn);
        const std::string x = fieldAt(fields, options.xColumn);
        const std::string y = fieldAt(fields, options.yColumn);
        if (x.empty() || y.empty() || !holdsAltitudeField(fields, options)) {
            const bool binary = holdsControlBytes(line, delimiter);
            unreadable += binary;
            shortRows += !binary && !x.empty() && !y.empty();
            options.linesWithoutLocation += !binary && (x.empty() || y.empty());
            continue;
        }
        ReferenceRecord record;
        if (!readRecord(options, fields, index + 1, record, numbers)) {
            ++unreadable;
            continue;
        }
        const std::string enabled = fieldAt(fields, options.enabledColumn);
        record.enabled = enabled.empty() || enabledFlag(enabled);
        rows[label] = record;
    }
    options.unreadable = numbers;
    if (refuseOverlongReference(in)) {
        return false;
    }
    if (rows.empty() && unreadable != 0) {
        // Nothing taken from lines that are not reference rows (random bytes, zeros, another
        // format): the chunk stays as it was and the caller learns why.
        options.error = "no line reads as a reference row (" + std::to_string(unreadable) +
                        " lines hold binary bytes, or a location that is no number)";
        logReferenceRefusal(options.error);
        return false;
    }
    if (rows.empty() && options.requireRows) {
        options.error = "no record: no line holds a location of three numbers";
        logReferenceRefusal(options.error);
        return false;
    }

    logUnreadableNumbers("reference import", numbers);
    options.ambiguous.clear();
    options.rows = rows.size();
    options.shortRows = shortRows;
    options.matched = 0;
    if (options.applyToCameras) {
        std::map<std::string, std::string> keys;
        for (const auto& entry : rows) {
            if (entry.first.empty()) {
                continue;  // a row without a label names no photo
            }
            std::string key = entry.first;
            for (char& c : key) {
                c = c == '\\' ? '/' : c;
            }
            keys[internal::foldCase(key)] = entry.first;  // later labels win
        }
        // Each camera's longest fitting label, then the labels that only one camera chose.
        std::map<std::string, std::vector<std::shared_ptr<CameraBase>>> claims;
        for (const auto& camera : chunk->cameras()) {
            const std::string path = matchPath(*chunk, *camera, options.ignoreExtension);
            if (path.empty()) {
                continue;
            }
            // The whole path, then what follows each "/", longest first.
            std::size_t start = 0;
            for (;;) {
                const auto found = keys.find(path.substr(start));
                if (found != keys.end()) {
                    claims[found->second].push_back(camera);
                    break;
                }
                const std::size_t slash = path.find('/', start);
                if (slash == std::string::npos) {
                    break;
                }
                start = slash + 1;
            }
        }
        std::set<const CameraBase*> referenced;
        for (const auto& [label, cameras] : claims) {
            if (cameras.size() == 1) {
                update.cameras.emplace_back(cameras.front(), cameraReferenceOf(rows[label]));
                referenced.insert(cameras.front().get());
                ++options.matched;
            } else {
                auto& paths = options.ambiguous[label];
                for (const auto& camera : cameras) {
                    paths.push_back(photoPathOf(*chunk, *camera));  // as the chunk holds it
                }
            }
            rows.erase(label);
        }
        options.camerasWithoutRow.clear();
        for (const auto& camera : chunk->cameras()) {
            if (referenced.count(camera.get()) == 0) {
                options.camerasWithoutRow.push_back(camera->label());
            }
        }
        // A text that located no camera would name every one: why it located none is the
        // caller's to say (whyNothingLocated), or it was the markers' file.
        if (!referenced.empty()) {
            for (const std::string& label : options.camerasWithoutRow) {
                logOut() << "camera \"" << label << "\" has no reference row" << std::endl;
            }
        }
    }
    if (options.applyToMarkers) {
        std::map<std::string, std::string> keys;
        for (const auto& entry : rows) {
            keys[internal::foldCase(entry.first)] = entry.first;
        }
        std::set<std::string> taken;
        for (const auto& marker : chunk->markers()) {
            const auto found = keys.find(internal::foldCase(marker->label()));
            if (found == keys.end()) {
                continue;
            }
            const ReferenceRecord& row = rows[found->second];
            if (!row.hasAltitude) {
                continue;  // a marker's reference has its three coordinates: it keeps its own
            }
            MarkerReference reference;
            reference.location = row.location;
            reference.hasLocation = row.hasLocation;
            reference.accuracy = row.hasLocationAccuracy ? row.locationAccuracy : vector3<double>();
            reference.hasAccuracy = row.hasLocationAccuracy;
            reference.enabled = row.enabled;
            update.markers.emplace_back(marker, reference);
            taken.insert(found->second);
            ++options.matched;
        }
        for (const auto& label : taken) {
            rows.erase(label);
        }
    }
    // A position without an altitude is a camera's; it would make no marker.
    std::erase_if(rows, [](const auto& row) { return !row.second.hasAltitude; });
    options.unmatched = std::move(rows);
    return true;
}

bool importReferenceCsv(ReferenceImportOptions& options, std::istream& in, Chunk* chunk) {
    ReferenceUpdate update;
    if (!readReferenceCsv(options, in, chunk, update)) {
        return false;
    }
    // The rows are in the chunk's own system: the records go in as they are.
    for (const auto& [camera, record] : update.cameras) {
        camera->setReference(record);
    }
    for (const auto& [marker, record] : update.markers) {
        marker->setReference(record);
    }
    return true;
}

std::string whyNothingLocated(const ReferenceImportOptions& options) {
    if (options.matched != 0) {
        return "";
    }
    const auto rows = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); };
    if (!options.ambiguous.empty()) {
        // Such rows name photos, of two flights that share file names: they were left to none.
        const auto& [label, paths] = *options.ambiguous.begin();
        std::string fits;
        for (std::size_t i = 0; i < paths.size() && i < 2; ++i) {
            fits += (i == 0 ? " fits \"" : " and \"") + utf8::truncated(paths[i], kShownPathBytes) +
                    "\"";
        }
        if (paths.size() > 2) {
            fits += " and " + std::to_string(paths.size() - 2) + " more";
        }
        return "none of its " + rows(options.rows) +
               " names one camera's photo alone or a marker of the chunk: " +
               rows(options.ambiguous.size()) + (options.ambiguous.size() == 1 ? " fits" : " fit") +
               " two or more photos (\"" + utf8::truncated(label, kShownLabelBytes) + "\"" + fits +
               "); such a row tells them apart by more of the photo's path";
    }
    if (options.rows != 0) {
        return "none of its " + rows(options.rows) +
               " names a camera's photo or a marker of the chunk";
    }
    if (options.shortRows != 0) {
        return "its " + rows(options.shortRows) + " with an x and a y end before the z column " +
               "(column " + std::to_string(options.zColumn + 1) +
               "); a sheet without altitudes is read without a z column";
    }
    // Nothing read at all: an empty sheet, one of its header alone, or rows without positions.
    const auto lines = [](std::size_t n) {
        return std::to_string(n) + (n == 1 ? " line" : " lines");
    };
    if (options.linesWithoutLocation != 0) {
        return "none of its " + lines(options.linesWithoutLocation) + " holds an x and a y " +
               "(columns " + std::to_string(options.xColumn + 1) + " and " +
               std::to_string(options.yColumn + 1) + ")";
    }
    if (options.skippedLines != 0) {
        return "it holds no reference row, only " + lines(options.skippedLines) +
               " of comments or skipped rows";
    }
    if (options.blankLines != 0) {
        return "it holds no reference row, only " + lines(options.blankLines) + " left blank";
    }
    return "it holds no reference row: the file is empty";
}

}  // namespace orb
