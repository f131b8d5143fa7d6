/*
 * Turns the encoding declared by a .cpg text, a dBASE language driver id or a DXF code page into a
 * name for iconv, and converts text between such an encoding and UTF-8. The three lookups return
 * an empty string when they find no usable name; the decoder takes that as undeclared, while the
 * encoder is then not known and refuses characters. Both converters keep one iconv descriptor for
 * their lifetime and reset it before a conversion, so no shift state passes between calls, but one
 * object must not be used by two threads at once.
 */
#include "formats/shapes/internal/text_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace orb::internal {

namespace {

// iconv_open reports failure with this value, not with null. The constructors turn it into null,
// so the rest of the code has a single test for "no converter".
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

// Changes ASCII letters only and ignores the locale, so the name comparisons give the same result
// on every system.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What may be handed to iconv as a name: the characters encoding names are made of, and short.
// A name from a file never reaches the C library otherwise.
bool plausibleName(std::string_view name) {
    constexpr std::size_t kLongestName = 40;
    return !name.empty() && name.size() <= kLongestName &&
           std::all_of(name.begin(), name.end(), [](char c) {
               // The slash is left out, which keeps suffixes such as //TRANSLIT or //IGNORE, and
               // the change in conversion they bring, away from iconv_open.
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      c == '-' || c == '_' || c == '.' || c == ':';
           });
}

// A Windows or DOS code page number as its iconv name; "" for a number of none.
std::string codePageNumber(std::string_view digits) {
    // At most five digits, so atoi below cannot overflow an int.
    if (!allDigits(digits) || digits.size() > 5) {
        return {};
    }
    const int n = std::atoi(std::string(digits).c_str());
    if (n == 65001) {
        return kUtf8Encoding;
    }
    // The ranges are coarse: 438 passes and becomes "CP438". Whether such a page exists is settled
    // when iconv_open accepts or refuses the name.
    if ((n >= 437 && n <= 950) || (n >= 1250 && n <= 1258)) {
        return "CP" + std::to_string(n);
    }
    return {};
}

bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void appendLatin1(std::string& out, std::string_view bytes) {
    for (const char b : bytes) {
        // The cast to unsigned char comes first because a signed char would turn 0xE9 into a
        // negative number instead of U+00E9.
        utf8::appendCharacter(out, static_cast<unsigned char>(b));
    }
}

}  // namespace

std::string cpgEncoding(std::string_view cpgText) {
    // Only the first line counts. Without a line break find_first_of gives npos and substr keeps
    // the whole text.
    std::string_view text = cpgText.substr(0, cpgText.find_first_of("\r\n"));
    // The byte order mark has to go before the blanks are trimmed, since it would hide any that
    // follow it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    const std::string name = upper(text);
    if (name == "UTF-8" || name == "UTF8") {
        return kUtf8Encoding;
    }
    if (const std::string page = codePageNumber(name); !page.empty()) {
        return page;
    }
    if (name == "LATIN1" || name == "LATIN-1") {
        return "ISO-8859-1";
    }
    if (name == "OEM") {
        return "CP437";
    }
    // A prefix whose remainder is no page number does not end the search: "CP 1252" matches "CP"
    // first, leaves " 1252", which is not all digits, and succeeds at "CP ".
    for (const std::string_view prefix :
         {"ANSI ", "ANSI_", "OEM ", "OEM_", "CP", "CP ", "WINDOWS-", "WINDOWS_", "IBM"}) {
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
            if (const std::string page =
                    codePageNumber(std::string_view(name).substr(prefix.size()));
                !page.empty()) {
                return page;
            }
        }
    }
    // Handles joined and separated forms alike: "88591" leaves "1", "ISO-8859-15" leaves "-15" and
    // then "15". The bare "88591" gets this far because it lies outside the page ranges tried
    // above.
    for (const std::string_view prefix : {"8859", "ISO8859", "ISO-8859", "ISO_8859"}) {
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
            std::string_view part = std::string_view(name).substr(prefix.size());
            if (part.front() == '-' || part.front() == '_') {
                part.remove_prefix(1);
            }
            if (allDigits(part) && part.size() <= 2) {
                return "ISO-8859-" + std::string(part);
            }
        }
    }
    // Any other name is passed on in its own spelling, not in upper case, and iconv decides
    // whether it knows it.
    return plausibleName(text) ? std::string(text) : std::string();
}

std::string ldidEncoding(std::uint8_t ldid) {
    // The dBASE language driver ids and their code pages, as ESRI's table and GDAL give them.
    static constexpr std::pair<std::uint8_t, int> kTable[] = {
        {1, 437},    {2, 850},    {3, 1252},  {8, 865},   {9, 437},    {10, 850},   {11, 437},
        {13, 437},   {14, 850},   {15, 437},  {16, 850},  {17, 437},   {18, 850},   {19, 932},
        {20, 850},   {21, 437},   {22, 850},  {23, 865},  {24, 437},   {25, 437},   {26, 850},
        {27, 437},   {28, 863},   {29, 850},  {31, 852},  {34, 852},   {35, 852},   {36, 860},
        {37, 850},   {38, 866},   {55, 850},  {64, 852},  {77, 936},   {78, 949},   {79, 950},
        {80, 874},   {88, 1252},  {89, 1252}, {100, 852}, {101, 866},  {102, 865},  {103, 861},
        {106, 737},  {107, 857},  {108, 863}, {120, 950}, {121, 949},  {122, 936},  {123, 932},
        {124, 874},  {134, 737},  {135, 852}, {136, 857}, {200, 1250}, {201, 1251}, {202, 1254},
        {203, 1253}, {204, 1257},
    };
    // This id maps to a name without a page number, so it cannot stand in the table. An id found
    // nowhere, such as 0, yields an empty string.
    if (ldid == 0x04) {
        return "MACINTOSH";
    }
    if (ldid == 0x57) {
        return "ISO-8859-1";  // what GDAL writes under it, and reads it as
    }
    for (const auto& [id, page] : kTable) {
        if (id == ldid) {
            return "CP" + std::to_string(page);
        }
    }
    return {};
}

std::string dxfCodePageEncoding(std::string_view codePage) {
    std::string_view text = codePage;
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    const std::string name = upper(text);
    if (name == "UTF-8" || name == "UTF8") {
        return kUtf8Encoding;
    }
    // "ANSI_1252" becomes "CP1252" and "DOS437" becomes "CP437"; anything else falls through to
    // the plain name check.
    for (const std::string_view prefix : {"ANSI_", "DOS"}) {
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
            if (const std::string page =
                    codePageNumber(std::string_view(name).substr(prefix.size()));
                !page.empty()) {
                return page;
            }
        }
    }
    return plausibleName(text) ? std::string(text) : std::string();
}

TextDecoder::TextDecoder(std::string encoding) : encoding_(std::move(encoding)) {
    const std::string name = upper(encoding_);
    utf8_ = name == "UTF-8" || name == "UTF8";
    latin_ = name == "ISO-8859-1" || name == "CP1252";
    // No descriptor is opened for UTF-8, which needs no conversion, nor for ISO-8859-1, whose
    // bytes equal their code points. CP1252 does need one, as it differs in 0x80 to 0x9F.
    if (!encoding_.empty() && !utf8_ && name != "ISO-8859-1" && plausibleName(encoding_)) {
        iconv_ = iconv_open("UTF-8", encoding_.c_str());
        if (iconv_ == kNoIconv) {
            iconv_ = nullptr;
        }
    }
}

TextDecoder::~TextDecoder() {
    if (iconv_ != nullptr) {
        iconv_close(static_cast<iconv_t>(iconv_));
    }
}

TextDecoder::TextDecoder(TextDecoder&& other) noexcept
    : encoding_(std::move(other.encoding_)),
      utf8_(other.utf8_),
      latin_(other.latin_),
      iconv_(std::exchange(other.iconv_, nullptr)) {}

TextDecoder& TextDecoder::operator=(TextDecoder&& other) noexcept {
    if (this != &other) {
        if (iconv_ != nullptr) {
            iconv_close(static_cast<iconv_t>(iconv_));
        }
        encoding_ = std::move(other.encoding_);
        utf8_ = other.utf8_;
        latin_ = other.latin_;
        iconv_ = std::exchange(other.iconv_, nullptr);
    }
    return *this;
}

// An empty encoding counts as known: nothing was declared, so nothing was misunderstood.
bool TextDecoder::known() const {
    return encoding_.empty() || utf8_ || iconv_ != nullptr || upper(encoding_) == "ISO-8859-1";
}

std::string TextDecoder::toUtf8(std::string_view bytes) {
    if (isAscii(bytes)) {
        return std::string(bytes);
    }
    const bool undeclared = encoding_.empty() || !known();
    // Text that is valid UTF-8 is kept even under a Latin declaration: C3 A9 stays one character
    // instead of becoming two. A lone E9 is not valid and goes on to be converted. Other code
    // pages skip this test.
    if ((utf8_ || undeclared || latin_) && utf8::isValid(bytes)) {
        return std::string(bytes);
    }
    if (utf8_) {
        return utf8::repaired(bytes);
    }
    std::string out;
    if (iconv_ == nullptr) {
        appendLatin1(out, bytes);  // ISO-8859-1, or no encoding known: every byte a character
        return out;
    }
    const auto cd = static_cast<iconv_t>(iconv_);
    (void)iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char buffer[256];
    // A full buffer (E2BIG) is no error: iconv has moved in and inLeft forward, and the next round
    // continues from there.
    while (inLeft > 0) {
        char* to = buffer;
        std::size_t toLeft = sizeof buffer;
        const std::size_t done = iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte the code page has no character for, or a sequence cut short.
            out += "\xEF\xBF\xBD";
            // Skipping one byte guarantees progress, so the loop ends on any input; the reset
            // after it lets the following byte start afresh.
            ++in;
            --inLeft;
            (void)iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* to = buffer;
    std::size_t toLeft = sizeof buffer;
    (void)iconv(cd, nullptr, nullptr, &to, &toLeft);  // what a stateful encoding still holds
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    return out;
}

TextEncoder::TextEncoder(std::string encoding) : encoding_(std::move(encoding)) {
    if (plausibleName(encoding_)) {
        iconv_ = iconv_open(encoding_.c_str(), "UTF-8");
        if (iconv_ == kNoIconv) {
            iconv_ = nullptr;
        }
    }
}

TextEncoder::~TextEncoder() {
    if (iconv_ != nullptr) {
        iconv_close(static_cast<iconv_t>(iconv_));
    }
}

bool TextEncoder::known() const {
    return iconv_ != nullptr;
}

bool TextEncoder::append(char32_t c, std::string& out) {
    // U+FFFD marks text that was already lost, so it is refused even where the target encoding
    // could hold it.
    if (iconv_ == nullptr || c == 0xFFFD) {
        return false;
    }
    const auto cd = static_cast<iconv_t>(iconv_);
    std::string character;
    utf8::appendCharacter(character, c);
    (void)iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = character.data();
    std::size_t inLeft = character.size();
    char buffer[16];
    char* to = buffer;
    std::size_t toLeft = sizeof buffer;
    // Output is collected in the local buffer and appended only after success, so out is unchanged
    // when this returns false.
    if (iconv(cd, &in, &inLeft, &to, &toLeft) == static_cast<std::size_t>(-1) || inLeft != 0) {
        return false;
    }
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    return true;
}

bool TextEncoder::encodes(std::string_view text) {
    std::size_t i = 0;
    char32_t c = 0;
    std::string scratch;
    while (utf8::nextCharacter(text, i, c)) {
        // ASCII is not tried, so pure ASCII text passes even when known() is false. The scratch
        // string only receives the converted bytes and is dropped.
        if (c >= 0x80 && !append(c, scratch)) {
            return false;
        }
    }
    return true;
}

}  // namespace orb::internal
