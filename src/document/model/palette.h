#pragma once

// Palettes of raster transforms: lists of stops (a value and a colour), three presets, the
// plain-text palette file ("ColorMap 1 1" then one "value red green blue" line per stop) and the
// 256-entry colour lookup table through which formula values are coloured.

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace orb {

// One stop of a palette. Stops order by value, then red, green, blue.
struct PaletteStop {
    float value = 0;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool operator==(const PaletteStop&) const = default;
    bool operator<(const PaletteStop& o) const;
};

// A palette in the order it was built or read (not kept sorted; duplicates allowed).
using Palette = std::vector<PaletteStop>;

// The presets; their labels are "NDVI", "Heat", "Gray".
enum PaletteType : int { NDVI = 0, Heat = 1, Gray = 2 };

// The stops of a preset; an empty palette for any other value.
Palette defaultPalette(int type);
// Same length and, position by position, equal values (as floats: NaN never matches) and colours.
bool paletteEquals(const Palette& a, const Palette& b);
inline bool paletteDiffers(const Palette& a, const Palette& b) {
    return !paletteEquals(a, b);
}

// Writes the palette file (values in the classic locale, 6 significant digits). Fails: false when
// the stream is already failed (nothing written) or fails while writing.
[[nodiscard]] bool savePalette(const Palette& palette, std::ostream& out);
// Reads a palette file into `palette`. The first line must hold "ColorMap" (exact case), 1 or 2,
// and 1; otherwise false with the palette unchanged. After a good header the palette is emptied
// and every line of a float and three integers becomes a stop (colours keep their low 8 bits);
// other lines are skipped. A stream with no line at all gives true and leaves the palette as it
// was. Lines longer than 64 KiB are cut there, so a hostile file cannot take unbounded memory.
[[nodiscard]] bool loadPalette(Palette& palette, std::istream& in);

// A table of 256 colours (0..255 floats) spanning the smallest to the largest stop value.
// Threads: a value; build and read it on one thread.
class ColorLut {
  public:
    struct Rgb {
        float r = 0, g = 0, b = 0;
    };

    // Fills the table from a sorted copy of the palette: no stop gives 256 black entries, one stop
    // 256 entries of its colour; otherwise entry j stands for j (max - min) / 255 + min and is
    // interpolated between its two stops, or (without interpolation) takes the lower stop's
    // colour, except the last entry, which takes the upper one's. Where two stops share a value,
    // the entry takes the upper stop's colour.
    void build(const Palette& palette, bool interpolate);
    // The entry of a value: t = (x - min) / (max - min) clamped to [0, 1], index t * 255
    // truncated; NaN gives entry 0.
    Rgb lookup(float x) const;

    std::vector<Rgb> entries;
    float minValue = 0;
    float maxValue = 0;
};

}  // namespace orb
