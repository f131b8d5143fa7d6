#pragma once

// Test support: a photo file the image readers refuse at its header, made in the test, and the
// reason they give for it, for the tests of every road that adds or reads photos.

#include <cstdint>
#include <string>

namespace orb::testing {

// What the readers say of rle8Bmp().
inline const std::string kRle8Reason =
    "a BMP of 8 bits a pixel, run-length compressed (RLE8): a form this program does not read";

// A 4 x 2 BMP of 8 bits a pixel, run-length compressed (RLE8), of a two-colour palette: a
// well-formed file of a form this program does not read.
inline std::string rle8Bmp() {
    const std::string palette("\0\0\0\0\xff\xff\xff\0", 8);
    const std::string pixels("\x04\x01\x00\x00\x04\x00\x00\x01", 8);  // 4 of 1, line; 4 of 0, end
    const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size());
    std::string file(offset, '\0');
    const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            file[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    file[0] = 'B';
    file[1] = 'M';
    put(2, offset + static_cast<std::uint32_t>(pixels.size()), 4);
    put(10, offset, 4);
    put(14, 40, 4);  // the info header's size
    put(18, 4, 4);   // width
    put(22, 2, 4);   // height
    put(26, 1, 2);   // planes
    put(28, 8, 2);   // bits a pixel
    put(30, 1, 4);   // BI_RLE8
    put(34, static_cast<std::uint32_t>(pixels.size()), 4);
    put(46, 2, 4);  // colours used
    file.replace(54, palette.size(), palette);
    return file + pixels;
}

}  // namespace orb::testing
