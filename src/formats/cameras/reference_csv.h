#pragma once

// Reference data as delimited text: the measured positions, orientations and accuracies of a
// chunk's cameras and markers (and scale bar lengths), with the alignment's estimates and errors
// on export. Written by the reference pane's export and the scripting method saveReference
// ("csv"), read by the reference pane's import and loadReference ("csv"); the telemetry and
// flight-log readers fill the same import options.
//
// Units: numbers in the chunk's coordinate system (longitude and latitude in degrees for a
// geographic one); angles in degrees; distances, accuracies and errors in metres.
//
// Quoting: a field that begins with a double quote runs to the matching closing quote, a doubled
// quote inside standing for one, so that a label may hold the delimiter; the export quotes every
// label that holds the separator, a double quote or a line end.
//
// Matching: a row finds its camera by the camera's photo path (plane 0 of the chunk's first
// frame) and its marker by label, both without regard to letter case (ICU case folding). A row
// label may be the whole path or any trailing part of it that starts after a "/"; each camera
// takes the longest label that fits its path. A row that is the best fit of two or more cameras
// (IMG_0001.JPG when two flight folders hold that name) is applied to none of them and reported
// in `ambiguous`, so that no camera receives another's reference.
//
// Threads: the caller's; no state between calls. Setting a reference notifies as the document
// model says.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "formats/cameras/reference_numbers.h"
#include "formats/cameras/reference_update.h"
#include "foundation/input_files.h"
#include "foundation/utf8_stream.h"
#include "foundation/vector.h"

namespace orb {

class Chunk;

// Which items a reference export writes.
enum class ReferenceItems : std::int32_t { Cameras = 0, Markers = 1, Scalebars = 2 };

struct ReferenceExportOptions {
    // Written whole between two columns (may be longer than one character).
    std::string separator = "\t";
    ReferenceItems items = ReferenceItems::Cameras;
    // Accuracy columns.
    bool exportAccuracy = false;
    // Yaw, pitch and roll columns (cameras only).
    bool exportRotation = true;
    // Error columns and the closing "# Total error" line.
    bool exportErrors = true;
    // Estimated value columns.
    bool exportEstimated = true;
    // Digits after the decimal point of every number (fixed notation); 0 to 17.
    std::int32_t precision = 6;
};

// Writes the header lines, one row per item of the chunk's current frame and, with
// exportErrors, the total line (which has no line end). A camera position without an altitude
// (CameraReference::hasAltitude) writes its "Z/Altitude" field empty, which the import reads back
// as such a position, and leaves its error fields empty (it is no 3D reference).
// Fails: false, nothing written, for a stream already failed, a missing chunk, no current frame
// or a precision outside 0 to 17; false when the stream fails during the write. Exceptions of the
// coordinate system (a vertical datum missing) pass through.
[[nodiscard]] bool exportReferenceCsv(const ReferenceExportOptions& options, std::ostream& out,
                                      const Chunk* chunk);
// The same into a file, written under a temporary name beside it and renamed into place once
// complete: a failed export leaves an earlier file as it was and no temporary behind.
[[nodiscard]] bool exportReferenceCsv(const ReferenceExportOptions& options,
                                      const std::string& path, const Chunk* chunk);

// One parsed row. An empty record has all numbers 0 and all flags false, enabled included.
struct ReferenceRecord {
    vector3<double> location;
    vector3<double> rotation;  // yaw, pitch, roll in degrees
    vector3<double> locationAccuracy;
    vector3<double> rotationAccuracy;
    bool hasLocation = false;
    bool hasRotation = false;
    bool hasLocationAccuracy = false;
    bool hasRotationAccuracy = false;
    bool enabled = false;
    // The location's z field held a number; a location without one (its z field empty) is a
    // camera position without an altitude, with z 0 (CameraReference::hasAltitude).
    bool hasAltitude = false;
    bool operator==(const ReferenceRecord&) const = default;
};

struct ReferenceImportOptions {
    // Its first character separates fields; empty makes the import fail.
    std::string delimiter = "\t";
    // Empty fields are dropped before columns are counted (runs of delimiters count as one).
    bool skipEmptyFields = false;
    bool hasRotation = true;
    bool hasLocationAccuracy = false;
    bool hasRotationAccuracy = false;
    bool applyToCameras = true;
    bool applyToMarkers = true;
    // Photo paths are matched without their extension (cut at the first "." of the file name).
    bool ignoreExtension = false;
    // A text from which no row is read is refused (false, nothing changed, `error` saying so),
    // as a flight log without a record is; otherwise such a text reads as an empty table.
    bool requireRows = false;
    // Leading lines ignored, counted as physical lines (comments and empty lines included).
    std::int32_t skipRows = 0;
    // Columns counted from 0; an index below 0 or beyond a row's fields gives an empty value.
    // A zColumn below 0 is a text without altitudes (a phone's log of label, longitude and
    // latitude): each of its rows is a camera position without an altitude.
    std::int32_t enabledColumn = -1;
    std::int32_t labelColumn = 0;
    std::int32_t xColumn = 1;
    std::int32_t yColumn = 2;
    std::int32_t zColumn = 3;
    std::array<std::int32_t, 3> locationAccuracyColumns{7, 7, 7};
    std::array<std::int32_t, 3> rotationColumns{4, 5, 6};
    std::array<std::int32_t, 3> rotationAccuracyColumns{8, 8, 8};
    // Output: the rows that matched no camera and no marker, by label; a row without an
    // altitude is a camera's only and is never among them.
    std::map<std::string, ReferenceRecord> unmatched;
    // Output: the rows that fit two or more cameras equally well, by label, with the photo paths
    // of those cameras; none of them was changed.
    std::map<std::string, std::vector<std::string>> ambiguous;
    // Output: the rows read with a location, a label counted once (its last row); 0 after an
    // import that took nothing.
    std::size_t rows = 0;
    // Output: the rows left out, their x and y there, because they end before the z column (a
    // text without altitudes read with a z column).
    std::size_t shortRows = 0;
    // Output: the cameras and markers that received a row.
    std::size_t matched = 0;
    // Output: the lines that held no row: comments and the skipRows lines (`skippedLines`),
    // lines of blanks only (`blankLines`), and text lines without an x or a y field
    // (`linesWithoutLocation`).
    std::size_t skippedLines = 0;
    std::size_t blankLines = 0;
    std::size_t linesWithoutLocation = 0;
    // Output: why the import took nothing ("" after an import that read rows).
    std::string error;
    // Output: the fields that were no number (rows left out, rotations and accuracies left
    // unset); logged by the import as a warning.
    UnreadableNumbers unreadable;
    // Output: the labels of the cameras (when applyToCameras) that received no row, in chunk
    // order, ambiguous ones included; once a camera received one, each is also logged ("camera
    // \"<label>\" has no reference row"), so that a user sees which photos the file leaves
    // without a position. A text that located no camera logs none of them: they would be all
    // the chunk's, and whyNothingLocated says why (or the text was the markers').
    std::vector<std::string> camerasWithoutRow;
};

// The longest line of a reference text: a label (a photo path) and a few dozen numbers.
inline constexpr std::size_t kMaxReferenceLineBytes = 65536;
// The largest reference text: 256 MiB, millions of rows, more than any chunk has cameras and
// markers.
inline constexpr std::uint64_t kMaxReferenceTextBytes = std::uint64_t{256} << 20;

// Reads one line ending in LF, CR, CR LF or LF CR (the end not kept). An empty line gives an
// empty text; a last line without an end is still read; at the end of the input the stream
// turns failed only when this call took no character. A line longer than `maxBytes` turns the
// stream bad (badbit) with the first maxBytes bytes in `line`.
std::istream& readTextLine(std::istream& in, std::string& line,
                           std::size_t maxBytes = kMaxReferenceLineBytes);
// Appends lines until the line of index `last` (from 0) or the end. Fails: false, nothing
// appended, for a stream already failed.
[[nodiscard]] bool readTextLines(std::istream& in, std::vector<std::string>& lines, int last);
// The next unsigned number ("0123456789." runs) at or after pos; pos moves past it. 0 (pos at
// the end) when there is none.
double parseAngle(const std::string& text, std::size_t& pos);
// A coordinate or angle: a decimal number, or degrees, minutes and seconds (with any of ° ' " :
// as separators, the order deciding which is which). A hemisphere letter S or W makes it
// negative, N or E positive: anywhere in a DMS text, at the start or end of a decimal one
// ("45.5 S" is -45.5; "1E5" stays a number). It reads what it can of any text; the import takes
// a field only when the whole field is such a form (UnreadableNumbers).
double parseDmsAngle(const std::string& text);

// Reads the rows and replaces the reference of each matched camera and marker whole (a part the
// row lacks is cleared; a group of the rotation or accuracies with an empty field is lacking).
// A row whose x and y are numbers and whose z field it holds empty (blanks only, or a delimiter
// ending the line) is a camera position without an altitude, as the export writes one: a camera
// takes it with hasAltitude clear, while a marker's reference, which has its three coordinates,
// is left as it was, and such a row matching no camera is dropped; every row of a text without
// a z column (zColumn below 0) is such a position. Rows without an x or y field or ending before
// the z column are dropped, and so are rows with a location field that is no
// number (UnreadableNumbers: the whole field must read as one, z included: a z of text is no
// empty one); a group of the rotation or accuracies that the options take with a field that is
// no number is lacking, as with an empty one, and the row's location stands. Those fields are
// counted in `unreadable` and logged as a warning naming the first with its line and text. A
// later row with a label replaces an earlier one.
// A UTF-8 byte order mark at the start is skipped. Fills `unmatched` and `ambiguous`.
// Fails: false, nothing changed, for a stream already failed, an empty delimiter or a missing
// chunk, (logged with the reason) for a line longer than kMaxReferenceLineBytes or a text past
// kMaxReferenceTextBytes, and for a text that yields no row while some of its lines are no
// reference rows (binary bytes, a location that is no number: random bytes, zeros, another
// format; `error` says why, and the error log too), or with
// `requireRows` for any text that yields no row (logged the same way); true otherwise, also when
// no row matched (the unmatched rows may become markers) or the text holds none (comments only,
// rows without locations: whyNothingLocated says so).
[[nodiscard]] bool importReferenceCsv(ReferenceImportOptions& options, std::istream& in,
                                      Chunk* chunk);
// The same reading and matching without changing the chunk: `update` receives the record of
// each camera and marker that a row located (in the rows' system, which the caller states), for
// a caller that converts what the rows leave out before committing (reference_update.h). The
// outputs of `options` are filled alike. Fails: as importReferenceCsv, `update` empty.
[[nodiscard]] bool readReferenceCsv(ReferenceImportOptions& options, std::istream& in,
                                    const Chunk* chunk, ReferenceUpdate& update);
// The same on a file, where a refusal is the one message the caller gives: Fails: false when
// the file holds no reference rows; std::runtime_error with the reason alone, not logged, when
// the reading refused the file (the path not a regular file or not to be opened, a line or the
// text past its bound, no line a reference row): a caller prints it after the path.
[[nodiscard]] bool importReferenceCsv(ReferenceImportOptions& options, const std::string& path,
                                      Chunk* chunk);
// Why an import that returned true located no camera and no marker: its rows named none of the
// chunk's (options.rows) or, when some fit two or more photos (options.ambiguous), none alone,
// quoting the first such row with two of its photos; or every row with an x and a y ended before
// the z column (options.shortRows); or the text held nothing to locate: none of its lines has an
// x and a y, or it holds comments and skipped rows only (a header line), blank lines only, or
// nothing at all. "" when it located one.
std::string whyNothingLocated(const ReferenceImportOptions& options);

// Opens `path` for a reference import: false, with the reason logged, when it is not a regular
// file or cannot be opened.
[[nodiscard]] bool openReferenceFile(const std::string& path, utf8::ifstream& in);
// Logs why a reference import refused its input ("Can't load reference: <why>"), or, while a
// ReferenceRefusals lives on the thread, keeps it there instead.
void logReferenceRefusal(const std::string& why);

// The refusals of the reference readers on this thread while it lives, kept instead of logged,
// so that an import of a file says why in one message (the readers of paths use it). Nests.
// Threads: the thread that made it.
class ReferenceRefusals {
  public:
    ReferenceRefusals();
    ~ReferenceRefusals();
    ReferenceRefusals(const ReferenceRefusals&) = delete;
    ReferenceRefusals& operator=(const ReferenceRefusals&) = delete;
    // Throws std::runtime_error with the first refusal kept; nothing when none was.
    void raise() const;

  private:
    std::string first_;
    std::string* previous_;
};
// True, with the reason logged, when a reference text read through `in` (bounded at
// kMaxReferenceTextBytes, lines read by readTextLine) passed one of its bounds.
[[nodiscard]] bool refuseOverlongReference(const LimitedInput& in);

}  // namespace orb
