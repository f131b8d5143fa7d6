#pragma once

// Test support: the byte forms at UTF-8's length boundaries, one table for every reader of
// UTF-8 (foundation's utf8::isValid and nextCharacter, and the readers that trust text only
// where it is valid UTF-8, as the shape readers' code-page decoding does). Each character has one
// form only, the shortest: the same code point in more bytes (an overlong form, which a decoder
// that took it would let "/" or NUL pass a check made on the shortest) is no UTF-8. The cases
// are the ends of each length's range of overlong forms and the first code point that takes
// each length, just inside.

#include <string>
#include <vector>

namespace orb::testing {

struct Utf8Form {
    const char* what;
    std::string bytes;
    char32_t character;  // what the bytes hold, valid or not
    bool valid;          // the shortest form of `character`
};

inline const std::vector<Utf8Form>& utf8BoundaryForms() {
    static const std::vector<Utf8Form> forms = {
        {"U+0000 in two bytes", "\xC0\x80", 0x0000, false},
        {"U+007F in two bytes", "\xC1\xBF", 0x007F, false},
        {"U+0080 in two bytes, the first", "\xC2\x80", 0x0080, true},
        {"U+07FF in two bytes, the last", "\xDF\xBF", 0x07FF, true},
        {"U+0000 in three bytes", "\xE0\x80\x80", 0x0000, false},
        {"U+007F in three bytes", "\xE0\x81\xBF", 0x007F, false},
        {"U+0080 in three bytes", "\xE0\x82\x80", 0x0080, false},
        {"U+00E9 in three bytes", "\xE0\x83\xA9", 0x00E9, false},
        {"U+07FF in three bytes", "\xE0\x9F\xBF", 0x07FF, false},
        {"U+0800 in three bytes, the first", "\xE0\xA0\x80", 0x0800, true},
        {"U+0000 in four bytes", "\xF0\x80\x80\x80", 0x0000, false},
        {"U+0080 in four bytes", "\xF0\x80\x82\x80", 0x0080, false},
        {"U+0800 in four bytes", "\xF0\x80\xA0\x80", 0x0800, false},
        {"U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", 0xFFFF, false},
        {"U+10000 in four bytes, the first", "\xF0\x90\x80\x80", 0x10000, true},
    };
    return forms;
}

}  // namespace orb::testing
