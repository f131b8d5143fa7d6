/*
 * Builds the escaped copy byte by byte in one pass, so multi-byte UTF-8 text comes through whole
 * and an empty string gives an empty result.
 */
#include "foundation/xml_text.h"

namespace orb {

std::string xmlEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                // Where char is signed, the UTF-8 byte 0xC3 would compare as -61 without the cast
                // and be dropped as a control character.
                if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace orb
