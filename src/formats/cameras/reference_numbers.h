#pragma once

// The numbers of reference data, read whole: every reader of reference numbers (locations,
// rotations, accuracies, marker coordinates, scale bar distances, a camera file's poses) takes a
// field through these functions, whatever the format (delimited text, TEL, the flight logs, the
// VisionMap report, the OPK and BINGO files, the reference and camera XML files) or the road
// (an import, a typed cell of the Reference pane). A field is a number only when the whole field,
// blanks around it aside, reads as one: "8,5" (a decimal comma), "12abc", "1e5x", "0x10", "NA"
// and "nan" are no numbers, where reading the first characters made them 8, 12, 100000, 0 and 0,
// and a latitude of "47,5" landed 55 km from 47.5.
//
// The rule the readers apply (each header says how it maps onto its format): a location (or a
// scale bar's distance, or a pose) that is no number leaves its row or entry out; a rotation or an
// accuracy that is no number leaves that part unset, as an empty field does, and the location
// stands. Each import counts what it could not read in an UnreadableNumbers and says it: in the
// log, in the Reference pane when the import is the pane's, as a RuntimeWarning to a script.
//
// Threads: pure functions; an UnreadableNumbers is a value used by one reader at a time.
// Fails: by result (FieldReading); nothing throws.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orb {

// How one field reads.
enum class FieldReading { Empty, Number, NotANumber };

// N, S, E or W (upper case only: "1e5" is a number).
bool isHemisphere(char c);

// Whether a value read from a reference field is a measured one: finite, and not the largest
// double, which is what a number past a double's range ("1e999") reads as.
bool isMeasured(double value);

// The whole field, blanks (spaces and tabs) around it aside, as one number of the classic locale:
// an optional sign, digits with an optional point ("12", "-0.5", ".5", "5."), an optional
// exponent ("1e5", "2.5E-3"), or a quotient a/b of two such numbers ("1/4", read as a divided by
// b); its value measured (isMeasured). Empty: blanks only. NotANumber: anything else, "8,5",
// "1,500" (no thousands separators), "12abc", "1e5x", "0x10", "nan", "inf", "1e999", "1/0",
// "0/0", "1/2/4". `value` is set only for Number.
[[nodiscard]] FieldReading readNumberField(std::string_view text, double& value);

// A coordinate or angle field, read whole: a number as readNumberField with a hemisphere letter
// before or after it ("45.5 S", "S45.5"), or degrees, minutes and seconds: up to three unsigned
// decimal numbers, each followed by an optional unit symbol (the degree sign in UTF-8 or
// Latin-1, ', '', " or :), after an optional sign or hemisphere letter and before an optional
// hemisphere letter ("45:30:15", "45°30'15\"N", "-45:30", "30' 10°"). Its value is
// parseDmsAngle's (reference_csv.h). NotANumber for any other text ("45,5", "45:30:15:10",
// "45:3x").
[[nodiscard]] FieldReading readAngleField(std::string_view text, double& value);

// A whole field as a decimal integer of 32 bits (an optional sign and digits, blanks around it
// aside); "6000.5", "60x0" and "99999999999" are NotANumber.
[[nodiscard]] FieldReading readIntegerField(std::string_view text, std::int32_t& value);

// The fields of one import that could not be read as numbers (readNumberField, readAngleField):
// how many, and where the first was. A text file names it by its line; a file without lines to
// speak of (an XML document) by its place ("camera \"P1\", attribute \"x\"").
struct UnreadableNumbers {
    // The words of the message: a text's rows and fields, an XML file's entries and values.
    enum class Words { Rows, Entries };

    std::size_t rows = 0;        // rows (entries) left out: a location (or pose) that is no number
    std::size_t fields = 0;      // fields that are no number, those of the rows left out included
    std::int64_t firstLine = 0;  // the line of the first such field, counted from 1
    std::string firstPlace;      // or, when not empty, its place in the file
    std::string firstText;       // and its text as written (at most 64 bytes of it, whole
                                 // characters: utf8::truncated)
    Words words = Words::Rows;

    // Counts one field of `line` (or at `place`) that is no number (the first one met is kept).
    void add(std::int64_t line, const std::string& text);
    void add(const std::string& place, const std::string& text);
    // Adds the counts of `other`, its first the first when this holds none.
    void merge(const UnreadableNumbers& other);
    bool empty() const { return fields == 0; }
    // What the import says: "1 row and 3 fields could not be read, the first on line 4: \"8,5\" is
    // no number", or for an XML file "1 entry and 1 value could not be read, the first at camera
    // \"P1\", attribute \"x\": \"8,5\" is no number"; "" when empty. UTF-8 throughout: bytes of
    // the file's that are no UTF-8 are shown as U+FFFD, control bytes as '?'.
    std::string message() const;
};

// Logs the count as a warning ("Warning: <what>: <message>", `what` naming the import, such as
// "reference import"); nothing when empty.
void logUnreadableNumbers(const std::string& what, const UnreadableNumbers& unreadable);

}  // namespace orb
