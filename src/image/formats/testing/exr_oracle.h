// OpenEXR's own writer and reader, the EXR codec tests' oracle, behind plain types: the test files
// compile without the library's headers (OpenEXR's are among the slowest to compile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orb::exr_oracle {

// Each enumerator has the value of OpenEXR's own, so traces print the library's numbers.
enum class PixelType : int { UInt = 0, Half = 1, Float = 2 };
enum class Compression : int {
    None = 0,
    Rle = 1,
    Zips = 2,
    Zip = 3,
    Piz = 4,
    Pxr24 = 5,
    B44 = 6,
    B44a = 7,
    Dwaa = 8,
    Dwab = 9,
};
enum class LevelMode : int { One = 0, Mipmap = 1, Ripmap = 2 };
enum class Rounding : int { Down = 0, Up = 1 };

struct Point {
    int x = 0;
    int y = 0;
};
// A window with inclusive corners, as OpenEXR's data windows.
struct Box {
    Point min;
    Point max;
};

struct Channel {
    std::string name;
    PixelType type;
    // Holding one value throughout (its fixture sample at pixel (0, 0) of level 0): an opaque
    // alpha, whose 4 x 4 cells B44A stores in 3 bytes each.
    bool flat = false;
};

// A file for the library to write: its channels (the library sorts them by name), data window,
// compression and tiling.
struct LibraryFile {
    std::vector<Channel> channels;
    Box window{{0, 0}, {9, 6}};
    Compression compression = Compression::Zip;
    bool tiled = false;
    int tileWidth = 4;
    int tileHeight = 4;
    LevelMode levelMode = LevelMode::One;
    Rounding rounding = Rounding::Down;
    // False: the file as it stands before the library writes its offset table (the table's
    // place all zeros), as a writer that stopped there leaves it.
    bool offsetTable = true;
};

// The sample that the library-written fixtures hold in channel j at absolute pixel (x, y) of
// level L (10 * y level + x level): multiples of 1/4 below 16, exact in HALF, FLOAT and UINT
// (UINT holds 4 times it plus 1000 j).
float fixtureValue(int j, int x, int y, int level);
unsigned fixtureUInt(int j, int x, int y, int level);

// The file the library writes for `spec`, every level filled with the fixture samples (without
// its offset table when spec.offsetTable is false).
std::string writeWithLibrary(const LibraryFile& spec);

// The named channels of a scan-line file as the library decodes them into floats, one plane per
// name over the whole data window.
std::vector<std::vector<float>> readScanlineFloats(const std::string& file,
                                                   const std::vector<std::string>& names);

// Level (level, level) of the tiled file at `path`, the named channels interleaved as floats.
std::vector<float> readTiledLevel(const std::string& path, const std::vector<std::string>& names,
                                  int level);

// The compression in the header of `file`, and whether it has a channel `name`.
Compression headerCompression(const std::string& file);
bool hasChannel(const std::string& file, const std::string& name);

// The file the library's RGBA interface writes of `rgba` (R, G, B, A floats per pixel, rows of
// `width` over a window at (0, 0)) as luminance and chroma: Y, RY and BY (and A when `alpha`),
// the chroma subsampled 2 x 2 as that interface stores it, in `compression`.
std::string writeLuminanceChroma(int width, int height, const std::vector<float>& rgba, bool alpha,
                                 Compression compression = Compression::Zip);

// R, G, B, A floats per pixel of `file` over its data window, as the library's RGBA interface
// reads them.
std::vector<float> readRgba(const std::string& file);

// The channels the library's RGBA interface finds in `file`, as letters of its RgbaChannels in
// the order R, G, B, A, Y, C ("AY" for luminance and alpha, "" for none of them).
std::string rgbaChannels(const std::string& file);

// What OpenEXR's core library makes of the blocks of part 0 of `file` (scanlines, or tiles of one
// level or mipmaps), each decompressed by its decoder, which compares it with the header's data
// window, and the sizes the format fixes by the window checked (an uncompressed block's, a B44 or
// B44A block's): 1 when it finds one corrupt (holding fewer or other bytes than the window
// declares), 0 when every block decodes, -1 when it cannot tell (a file it does not open,
// ripmaps, a coding it does not decode, any other failure). `levels`, when given, receives the
// levels of the corrupt blocks (scanlines 0; tiles the mipmap level), each once, in order.
int coreFindsACorruptBlock(const std::string& file, std::vector<int>* levels = nullptr);

// A 4 x 4 file whose channel "G" has full resolution and channel `name` is subsampled 2 x 2.
std::string writeSubsampledChannel(const std::string& name);

// A scan-line file of HALF channels "G" (full resolution) and `name`, sampled every `xSampling`
// columns and `ySampling` rows (the window's sides multiples of both), both holding the fixture
// samples at their positions, over a window at (0, 0).
struct SampledFile {
    int width = 8;
    int height = 40;
    std::string name = "Q";
    int xSampling = 1;
    int ySampling = 1;
    Compression compression = Compression::None;
};
std::string writeSampledChannel(const SampledFile& spec);

// `file` with the sampling of its channel `name` in the header's channel list replaced, the
// blocks left as they are: a header that counts that channel's samples otherwise than its blocks
// hold them.
std::string withChannelSampling(const std::string& file, const std::string& name, int xSampling,
                                int ySampling);

// A file of given samples for the library to write: `channels` (names, in the order of the
// samples of a pixel, all of `type`), `values` interleaved per pixel, rows of `width` over a
// window at (0, 0); scanlines, or tiles with every mipmap level when `mipmap` (pixel (x, y) of
// each level holds level 0's (x, y)); the chromaticities attribute when `chromaticities` holds
// its eight values (red x, y, green x, y, blue x, y, white x, y); `compression` as given.
struct ValuesFile {
    int width = 0;
    int height = 0;
    std::vector<std::string> channels;
    PixelType type = PixelType::Half;
    std::vector<float> values;
    bool tiled = false;
    int tileWidth = 4;
    int tileHeight = 4;
    bool mipmap = false;
    std::vector<float> chromaticities;
    Compression compression = Compression::Zip;
    // 2: a multi-part file of these samples as its first part ("photo") and a second part of
    // one FLOAT channel "Z" over the same window by scanlines ("depth", every sample 2).
    int parts = 1;
};
std::string writeValues(const ValuesFile& spec);

// A 4 x 3 file of deep scanlines (channels "Z" FLOAT and "A" HALF, one sample a pixel): a
// single-part file, or the first part of a multi-part file whose second part is flat scanlines.
std::string writeDeep(bool multiPart);

// `value` as a HALF sample holds it.
float halfRounded(float value);

// A ZIP scan-line file of HALF channels `channels` (names, in the order of the samples of a
// pixel) holding the given half bits exactly, interleaved per pixel, rows of `width` over a window
// at (0, 0).
std::string writeHalfBits(int width, int height, const std::vector<std::string>& channels,
                          const std::vector<uint16_t>& bits);

// The float value of the half of `bits`.
float halfValue(uint16_t bits);

// The chromaticities attribute of `file` as the library reads it (eight values, as ValuesFile's),
// empty when the header has none.
std::vector<float> fileChromaticities(const std::string& file);

// `file` with its data window's right edge (or bottom edge) moved by `columns` (`rows`), the
// blocks left as they are: a header that declares more pixels than its blocks hold.
std::string withWiderWindow(const std::string& file, int columns, int rows = 0);

// `file` (a single-part file the library wrote, with its offset table) with the table's entries
// `first` and `second` (blocks in the table's order) swapped: each names a sound block, in the
// other's place.
std::string withSwappedBlocks(const std::string& file, int first, int second);

// `file` (whose header the library wrote) with a header OpenEXR's core library reads otherwise
// than OpenEXR: its screenWindowCenter (a v2f, 8 bytes) declares 24, and an attribute "note" of
// type string follows it, whose text is what the core library, skipping the declared 24 bytes,
// takes for the next attribute: one of an unknown type declaring 1.6 GB. OpenEXR and the reader's
// own walk of the header read the v2f's 8 bytes and the note's text as text.
std::string withCoreMisledHeader(const std::string& file);

// Linear sRGB of linear RGB of the primaries and white `chromaticities` (eight values, as
// ValuesFile's): OpenEXR's own RGBtoXYZ of those, the white adapted to D65 by the Bradford
// transform, then OpenEXR's XYZtoRGB of sRGB's (Rec. 709) chromaticities.
void linearSrgbOf(const std::vector<float>& chromaticities, const double rgb[3], double srgb[3]);

// The library's process-wide worker thread count.
int globalThreadCount();

}  // namespace orb::exr_oracle
