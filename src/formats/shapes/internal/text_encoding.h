#pragma once

// The code pages in which the older peers of the shape formats store text, and the conversion of
// that text to and from the UTF-8 every string of the system holds (through the C library's
// iconv). Shared by the Shapefile and DXF readers and writers.
//
// The encodings are named as iconv names them ("CP1252", "ISO-8859-1", "UTF-8"); the functions
// below turn what the files say (a ".cpg" text, a dBASE language driver byte, a DXF
// $DWGCODEPAGE) into such a name.
//
// What every decoding guarantees: the result is valid UTF-8, whatever the bytes were. A byte the
// encoding has no character for becomes U+FFFD. Text undeclared, or declared in an encoding iconv
// does not know, is taken as UTF-8 when it is valid UTF-8, and otherwise one character a byte
// (ISO-8859-1), so no byte is lost. Text declared as CP1252 or ISO-8859-1 that is valid UTF-8 and
// holds a byte of 0x80 or more is taken as UTF-8 too: such byte pairs ("Ã©") are no text anyone
// writes in those code pages, while writers that store UTF-8 under a Windows ANSI declaration are
// common (GDAL's DXF writer, our own Shapefiles before they had a ".cpg").

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/utf8.h"

namespace orb::internal {

inline constexpr const char* kUtf8Encoding = "UTF-8";

// The encoding a ".cpg" file names: its first line without blanks around it ("UTF-8", "UTF8" and
// "65001" give UTF-8; "1252", "CP1252", "ANSI 1252", "Windows-1252" give CP1252; "88591",
// "8859-1", "LATIN1", "ISO-8859-1" give ISO-8859-1; "OEM" gives CP437; any other name of letters,
// digits and "-_.:" is given as it stands, for iconv to know or not). "" when the text names
// nothing usable (empty, or characters no encoding name has).
std::string cpgEncoding(std::string_view cpgText);

// The encoding a dBASE language driver id (byte 29 of the table header) stands for, as GDAL and
// ESRI map them (0x57 ISO-8859-1, 0x03 CP1252, 0x01 CP437, 0x02 CP850, 0xC8 CP1250, 0xC9
// CP1251...); "" for 0 (none declared) and ids of no known code page.
std::string ldidEncoding(std::uint8_t ldid);

// The encoding a DXF $DWGCODEPAGE value names ("ANSI_1252" gives CP1252, "DOS850" CP850,
// "UTF-8" UTF-8); "" for an empty value, other names as they stand (letters, digits, "-_.:").
std::string dxfCodePageEncoding(std::string_view codePage);

// Text of one declared encoding into UTF-8.
// Owns: its iconv descriptor. Threads: one thread at a time.
class TextDecoder {
  public:
    // For text in `encoding`; "" for text whose encoding nothing declares.
    explicit TextDecoder(std::string encoding = {});
    ~TextDecoder();
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;
    TextDecoder(TextDecoder&& other) noexcept;
    TextDecoder& operator=(TextDecoder&& other) noexcept;

    // The encoding it was made for.
    const std::string& encoding() const { return encoding_; }
    // False when an encoding was named that iconv does not know (its text is then decoded as
    // undeclared text is).
    bool known() const;
    // `bytes` as UTF-8, by the rules at the top of this file.
    std::string toUtf8(std::string_view bytes);

  private:
    std::string encoding_;
    bool utf8_ = false;
    bool latin_ = false;  // CP1252 or ISO-8859-1: valid UTF-8 is taken as UTF-8
    void* iconv_ = nullptr;
};

// UTF-8 text into one single-byte encoding, with what it has no byte for left to the caller.
// Owns: its iconv descriptor. Threads: one thread at a time.
class TextEncoder {
  public:
    // For `encoding`, an iconv name.
    explicit TextEncoder(std::string encoding);
    ~TextEncoder();
    TextEncoder(const TextEncoder&) = delete;
    TextEncoder& operator=(const TextEncoder&) = delete;

    // Whether iconv knows the encoding.
    bool known() const;
    // Whether every character of `text` has its byte in the encoding.
    bool encodes(std::string_view text);
    // `text` in the encoding; each character it has no byte for (and, when `escapeAll`, every
    // character outside ASCII) is written as `escape` gives it. Bytes of `text` that are no
    // UTF-8 are taken as U+FFFD.
    template <class Escape>
    std::string fromUtf8(std::string_view text, Escape escape, bool escapeAll = false) {
        std::string out;
        std::size_t i = 0;
        char32_t c = 0;
        while (utf8::nextCharacter(text, i, c)) {
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else if (escapeAll || !append(c, out)) {
                out += escape(c);
            }
        }
        return out;
    }

  private:
    // Appends the encoding's bytes for `c`; false when it has none.
    bool append(char32_t c, std::string& out);
    std::string encoding_;
    void* iconv_ = nullptr;
};

}  // namespace orb::internal
