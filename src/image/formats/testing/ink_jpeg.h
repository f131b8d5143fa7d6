// CMYK, YCCK and other many-component JPEG files written through libjpeg itself, behind plain
// types: fixtures for the JPEG reader's colour conversion that no command-line tool makes
// (ImageMagick writes YCCK only, and always with the Adobe segment).
#pragma once

#include <string>
#include <vector>

namespace orb::ink_jpeg {

// How the file stores its four components.
enum class Coding {
    Cmyk,  // as given
    Ycck,  // libjpeg's YCCK transform of them (the Adobe segment's transform 2)
};

// A baseline JPEG of quality 100 without chroma subsampling, holding `samples` (width * height
// pixels of four bytes, rows from the top) exactly as given: libjpeg complements nothing. With
// `adobeMarker` false the Adobe segment libjpeg writes for four components is left out (YCCK
// needs it, so Ycck always has it). Fails: the empty string on a libjpeg error.
std::string write(int width, int height, const std::vector<unsigned char>& samples, Coding coding,
                  bool adobeMarker);

// A JPEG of `components` components of no colour model (libjpeg's JCS_UNKNOWN: neither the JFIF
// nor the Adobe segment), holding `samples` (width * height * components bytes). Fails: the
// empty string.
std::string writeComponents(int width, int height, int components,
                            const std::vector<unsigned char>& samples);

}  // namespace orb::ink_jpeg
