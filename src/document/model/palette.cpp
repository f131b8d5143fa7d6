/*
 * Keeps palettes as plain text and turns them into the 256-entry table that colours values.
 * savePalette and loadPalette are counterparts: both use the classic locale whatever the program's
 * locale is, and loadPalette takes in what savePalette writes. ColorLut::build sorts a copy of the
 * stops, so a palette may come in any order, and leaves the range and the entries that lookup
 * relies on. Call build before lookup; a table never built answers black.
 */
#include "document/model/palette.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>

namespace orb {

namespace {

// Longest palette line read; longer lines are cut, their rest skipped.
constexpr std::size_t kMaxPaletteLine = 65536;
// The divisor and factor 255 in build and lookup belong to this size: entry 0 stands for the
// smallest stop value, entry 255 for the largest. Change them together.
constexpr int kLutSize = 256;

// Reads one line of at most kMaxPaletteLine bytes; false at the end of the stream.
bool readBoundedLine(std::istream& in, std::string& line) {
    line.clear();
    char c;
    bool any = false;
    while (in.get(c)) {
        // Set by a newline too, so an empty line counts as a line. A last line without a newline
        // is still returned; only a stream with no byte left gives false.
        any = true;
        if (c == '\n') {
            return true;
        }
        if (line.size() < kMaxPaletteLine) {
            line.push_back(c);
        }
    }
    return any;
}

}  // namespace

// The colour tie-breaks fix the order of stops that share a value. std::sort is not stable, so
// without them the table could depend on the order of the palette.
bool PaletteStop::operator<(const PaletteStop& o) const {
    if (value != o.value) {
        return value < o.value;
    }
    if (red != o.red) {
        return red < o.red;
    }
    if (green != o.green) {
        return green < o.green;
    }
    return blue < o.blue;
}

Palette defaultPalette(int type) {
    switch (type) {
        case NDVI:
            return {{-1.0f, 5, 24, 82},  {0.0f, 255, 255, 255}, {0.1f, 191, 165, 127},
                    {0.3f, 135, 184, 0}, {0.6f, 0, 115, 0},     {1.0f, 0, 0, 0}};
        case Heat:
            return {{0.0f, 0, 0, 255},
                    {0.25f, 0, 255, 255},
                    {0.5f, 0, 255, 0},
                    {0.75f, 255, 255, 0},
                    {1.0f, 255, 0, 0}};
        case Gray:
            return {{0.0f, 0, 0, 0}, {1.0f, 255, 255, 255}};
        default:
            return {};
    }
}

bool paletteEquals(const Palette& a, const Palette& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i].value == b[i].value) || a[i].red != b[i].red || a[i].green != b[i].green ||
            a[i].blue != b[i].blue) {
            return false;
        }
    }
    return true;
}

bool savePalette(const Palette& palette, std::ostream& out) {
    if (!out) {
        return false;
    }
    // Composed in a stream of its own, so that the locale and precision set on the caller's stream
    // do not change the numbers.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "ColorMap 1 1\n";
    for (const PaletteStop& s : palette) {
        // The casts to int matter: a std::uint8_t would be written as a character, not as a
        // number.
        text << static_cast<double>(s.value) << ' ' << int(s.red) << ' ' << int(s.green) << ' '
             << int(s.blue) << '\n';
    }
    if (palette.empty()) {
        // An empty palette becomes the header and a blank line, which loadPalette skips, so it
        // reads back as empty.
        text << '\n';
    }
    out << text.str();
    return static_cast<bool>(out);
}

bool loadPalette(Palette& palette, std::istream& in) {
    std::string line;
    if (!readBoundedLine(in, line)) {
        return true;
    }
    {
        std::istringstream header(line);
        header.imbue(std::locale::classic());
        std::string word;
        long first = 0;
        long second = 0;
        if (!(header >> word >> first >> second) || word != "ColorMap" ||
            (first != 1 && first != 2) || second != 1) {
            return false;
        }
    }
    palette.clear();
    while (readBoundedLine(in, line)) {
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        float value = 0;
        long r = 0;
        long g = 0;
        long b = 0;
        if (fields >> value >> r >> g >> b) {
            // Masked, not clamped: 300 becomes 44 and -1 becomes 255.
            palette.push_back({value, static_cast<std::uint8_t>(r & 0xff),
                               static_cast<std::uint8_t>(g & 0xff),
                               static_cast<std::uint8_t>(b & 0xff)});
        }
    }
    return true;
}

void ColorLut::build(const Palette& palette, bool interpolate) {
    Palette stops = palette;
    std::sort(stops.begin(), stops.end());
    // The range starts inverted so that the first stop sets both ends.
    minValue = std::numeric_limits<float>::max();
    maxValue = -std::numeric_limits<float>::max();
    for (const PaletteStop& s : stops) {
        minValue = std::min(minValue, s.value);
        maxValue = std::max(maxValue, s.value);
    }
    entries.assign(kLutSize, Rgb{});
    if (stops.empty()) {
        return;
    }
    // With one stop the range has zero width and lookup divides by zero. Filling the whole table
    // with one colour makes the resulting index irrelevant.
    if (stops.size() == 1) {
        entries.assign(kLutSize,
                       Rgb{float(stops[0].red), float(stops[0].green), float(stops[0].blue)});
        return;
    }
    for (int j = 0; j < kLutSize; ++j) {
        const float v = float(j) * (maxValue - minValue) / 255.0f + minValue;
        // Rounding can put v of entry 255 slightly above the last stop; the search then finds
        // nothing and this default holds.
        std::size_t upper = stops.size() - 1;
        // Starts at 1 so that a lower neighbour exists. In the Heat preset entry 63 (about 0.247)
        // lies between 0 and 0.25, entry 64 (about 0.251) between 0.25 and 0.5.
        for (std::size_t k = 1; k < stops.size(); ++k) {
            if (!(stops[k].value < v)) {
                upper = k;
                break;
            }
        }
        const PaletteStop& hi = stops[upper];
        const PaletteStop& lo = stops[upper - 1];
        Rgb& e = entries[j];
        if (interpolate) {
            const float span = hi.value - lo.value;
            // Two stops of equal value give a span of 0; the weight 1 avoids dividing by it.
            const float w = span > 0 ? (v - lo.value) / span : 1.0f;
            e.r = float(hi.red) * w + float(lo.red) * (1 - w);
            e.g = float(hi.green) * w + float(lo.green) * (1 - w);
            e.b = float(hi.blue) * w + float(lo.blue) * (1 - w);
        } else {
            // The last entry stands for the largest value; with the lower stop there, the top
            // stop's colour would never appear in a stepped table.
            const PaletteStop& s = j == kLutSize - 1 ? hi : lo;
            e = {float(s.red), float(s.green), float(s.blue)};
        }
    }
}

ColorLut::Rgb ColorLut::lookup(float x) const {
    if (entries.empty()) {
        return {};
    }
    // In the NDVI preset (-1 to 1) the value 0 gives t = 0.5, then 127.5 and entry 127, which
    // stands for about -0.004.
    float t = (x - minValue) / (maxValue - minValue);
    if (t < 0) {
        t = 0;
    } else if (t > 1) {
        t = 1;
    }
    const float scaled = t * 255.0f;
    int index = 0;
    // Converting NaN to int is undefined behaviour, so the conversion happens only after this
    // test.
    if (scaled > 0) {  // false for NaN
        index = std::min(static_cast<int>(scaled), kLutSize - 1);
    }
    // The entries are public and may have been given another length, hence the second bound.
    return entries[std::min<std::size_t>(index, entries.size() - 1)];
}

}  // namespace orb
