#pragma once

// Small text helpers shared by the readers and writers of foreign calibration files. Numbers are
// read independently of the process locale (decimal point, as the classic "C" locale).

#include <cstdint>
#include <ios>
#include <istream>
#include <locale>
#include <string>
#include <vector>

namespace orb {

// Sets a stream to the classic locale with default formatting (general notation, precision 6,
// space fill) for the life of the object, and restores the caller's settings afterwards.
class ClassicStreamFormat {
  public:
    explicit ClassicStreamFormat(std::ios& stream);
    ~ClassicStreamFormat();
    ClassicStreamFormat(const ClassicStreamFormat&) = delete;
    ClassicStreamFormat& operator=(const ClassicStreamFormat&) = delete;

  private:
    std::ios& stream_;
    std::locale locale_;
    std::ios::fmtflags flags_;
    std::streamsize precision_;
    std::streamsize width_;
    char fill_;
};

// The maximal runs of characters not in `delimiters`, in order; no empty tokens.
std::vector<std::string> splitAnyOf(const std::string& text, const std::string& delimiters);

// Reads one line into `line`, accepting LF, CR, CR LF and LF CR as line ends (the pair is one
// end). At the end of the stream sets eofbit, and failbit too when no character was read, so a
// last line without a line end is still delivered.
std::istream& readLineAnyEnding(std::istream& in, std::string& line);

// The leading decimal number of the text after leading white space, as atof reads it in the
// classic locale: the longest prefix that forms a number, the rest ignored; 0 when there is none.
double leadingDouble(const std::string& text);

// The leading decimal integer of the text after leading white space, as atoi reads it: the rest
// (a fraction, a carriage return) is ignored; 0 when there is none. Values beyond the 32-bit range
// saturate.
std::int32_t leadingInt32(const std::string& text);

// The current local time formatted by a strftime pattern with the classic locale's names
// (English weekdays and months).
std::string formatLocalTime(const char* pattern);

// The current local time as "hh:mm:ss dd/mm/yyyy".
std::string formatClockAndDate();

// The label with every space replaced by an underscore.
std::string underscoreSpaces(std::string label);

}  // namespace orb
