// The state file of ElevationBuilder: the settings and geometry a distributed DEM build carries
// from one step to the next.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "dem/elevation.h"
#include "dem/elevation_builder.h"
#include "foundation/file_utils.h"
#include "foundation/staged_file.h"
#include "foundation/utf8_stream.h"

namespace orb {

namespace {

// Little-endian fields, whatever the host's order.
template <class T>
void putField(std::ostream& out, T value) {
    unsigned char bytes[sizeof(T)];
    // memcpy gives the raw bytes of any trivially copyable type without breaking the aliasing
    // rules, so integers, floats and doubles share this one path.
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(bytes, bytes + sizeof(T));
    }
    out.write(reinterpret_cast<const char*>(bytes), sizeof(T));
}

template <class T>
bool getField(std::istream& in, T& value) {
    unsigned char bytes[sizeof(T)];
    // A short read fails before value is assigned, so the caller's variable keeps what it held.
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof(T))) {
        return false;
    }
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(bytes, bytes + sizeof(T));
    }
    std::memcpy(&value, bytes, sizeof(T));
    return true;
}

// Bytes left in the stream from its position; -1 when it cannot tell.
std::streamoff bytesLeft(std::istream& in) {
    const std::streampos here = in.tellg();
    if (here < 0) {
        return -1;
    }
    // Measures by seeking to the end, then returns to the old position so that parsing goes on
    // where it was.
    in.seekg(0, std::ios_base::end);
    const std::streampos end = in.tellg();
    in.seekg(here);
    return end < 0 ? -1 : static_cast<std::streamoff>(end - here);
}

}  // namespace

// The order and widths of these writes are the file format: loadState reads the same sequence, and
// there is no tag or version field to tell a change apart. The fixed fields take 104 bytes, to
// which come 4 per class and the bytes of the system text.
bool ElevationBuilder::saveState(std::ostream& out) const {
    if (!out) {
        return false;
    }
    // The source is stored as a code from kElevationSourceCodes, the same table loadState uses to
    // turn it back.
    putField<std::int32_t>(out, dataSourceCode(settings.sourceData, kElevationSourceCodes));
    putField<std::uint32_t>(out, static_cast<std::uint32_t>(settings.classes.size()));
    for (std::int32_t c : settings.classes) {
        putField<std::int32_t>(out, c);
    }
    putField<float>(out, settings.nodataValue);
    // Flags take 32 bits each and are written as 0 or 1, though loadState takes any non-zero value
    // as true.
    putField<std::int32_t>(out, settings.cropToCoverage ? 1 : 0);
    putField<std::int32_t>(out, settings.fillHoles ? 1 : 0);
    putField<std::int32_t>(out, settings.northUp ? 1 : 0);
    const std::string wkt = crs.wkt();
    // The length counts bytes and precedes the text, because the text has no terminator in the
    // file.
    putField<std::uint32_t>(out, static_cast<std::uint32_t>(wkt.size()));
    out.write(wkt.data(), static_cast<std::streamsize>(wkt.size()));
    putField<double>(out, topLeft.x);
    putField<double>(out, topLeft.y);
    putField<double>(out, bottomRight.x);
    putField<double>(out, bottomRight.y);
    putField<double>(out, resolution);
    putField<std::uint64_t>(out, width);
    putField<std::uint64_t>(out, height);
    // The narrowing relies on the range check that writeState makes before it calls this method.
    putField<std::uint32_t>(out, static_cast<std::uint32_t>(tileWidth));
    putField<std::uint32_t>(out, static_cast<std::uint32_t>(tileHeight));
    putField<std::uint32_t>(out, blockWidth);
    putField<std::uint32_t>(out, blockHeight);
    putField<std::int32_t>(out, levelCount);
    return true;
}

bool ElevationBuilder::writeState(const std::string& path) const {
    // The tile sizes are stored in 32 bits: a larger one would come back truncated.
    if (tileWidth > UINT32_MAX || tileHeight > UINT32_MAX) {
        return false;
    }
    return writeFileStaged(
        path, [this](std::ostream& out) { return saveState(out); }, true, nullptr,
        OutputUse::ProjectData);
}

namespace {

// Returns false so that a check can record its text and refuse in a single return statement. With
// a null reason the text is dropped.
bool stateRefused(std::string* reason, const std::string& text) {
    if (reason != nullptr) {
        *reason = text;
    }
    return false;
}

// The geometry of a state file, checked as initialize would have made it: a state that fails
// here did not come from initialize, and the tile passes would size their grids by it.
struct StateGeometry {
    // loadState fills this struct by position, so the declaration order matters: the five doubles
    // share a type, and swapping two of them would still compile.
    double left, top, right, bottom, resolution;
    std::uint64_t width, height;
    std::uint32_t tileWidth, tileHeight, blockWidth, blockHeight;
    std::int32_t levels;
    float nodata;
};

// The order of the checks matters. Zero sizes are refused before the remainder and the divisions
// by tile size, and the level count is bounded before it is used as a shift.
bool checkStateGeometry(const StateGeometry& g, std::string* reason) {
    for (const double v : {g.left, g.top, g.right, g.bottom}) {
        if (!std::isfinite(v)) {
            return stateRefused(reason, "the state file's corners are not finite");
        }
    }
    // Two finite corners can still be an infinite distance apart, as with -1.79e308 and 1.79e308.
    // Only equal corners are refused otherwise; either sign of the difference passes, since top
    // normally lies above bottom.
    if (!std::isfinite(g.right - g.left) || !std::isfinite(g.bottom - g.top) || g.left == g.right ||
        g.top == g.bottom) {
        return stateRefused(reason, "the state file's corners span no finite extent");
    }
    // The negated comparison also refuses NaN, for which every ordered comparison is false;
    // infinity needs the second test.
    if (!(g.resolution > 0) || !std::isfinite(g.resolution)) {
        return stateRefused(reason, "the state file's resolution is not a positive number");
    }
    if (std::isnan(g.nodata)) {
        return stateRefused(reason, "the state file's no-data value is not a number");
    }
    if (g.width == 0 || g.height == 0 || g.tileWidth == 0 || g.tileHeight == 0 ||
        g.blockWidth == 0 || g.blockHeight == 0) {
        return stateRefused(reason, "the state file states a size of 0");
    }
    // Keeps levels - 1 from being negative and, with at most 63 levels, keeps the shifts below at
    // 62 bits or less.
    if (g.levels < 1 || g.levels > Elevation::kMaxLevel + 1) {
        return stateRefused(reason, "the state file's level count " + std::to_string(g.levels) +
                                        " is outside 1.." +
                                        std::to_string(Elevation::kMaxLevel + 1));
    }
    // The levels of a tile align with the whole raster's only when the tile size halves evenly.
    const std::uint64_t step = std::uint64_t{1} << (g.levels - 1);
    // A tile of 4096 cells allows up to 13 levels, where step is 4096. With 14 levels step is 8192
    // and the remainder 4096, so the state is refused.
    if (g.tileWidth % step != 0 || g.tileHeight % step != 0) {
        return stateRefused(reason, "the state file's tile size is no multiple of 2^" +
                                        std::to_string(g.levels - 1));
    }
    // What initialize refuses ("Resolution too fine"): the coarsest level, held whole, and one
    // record per tile must fit in memory; a tile's cells are rasterised at once, so a tile is
    // held to the same bound as the coarsest level.
    const long double baseCells = static_cast<long double>((g.width >> (g.levels - 1)) + 1) *
                                  static_cast<long double>((g.height >> (g.levels - 1)) + 1);
    // The + 1 counts a partly filled last tile, and overestimates by one when the size divides
    // evenly: 2000 columns in tiles of 4096 give 0 + 1 = 1. The products are taken in long double
    // because a product of two 64-bit counts could wrap.
    const long double tileCount = static_cast<long double>(g.width / g.tileWidth + 1) *
                                  static_cast<long double>(g.height / g.tileHeight + 1);
    const long double tileCells =
        static_cast<long double>(g.tileWidth) * static_cast<long double>(g.tileHeight);
    const auto limit = static_cast<long double>(ElevationBuilder::kMaxBaseCells);
    if (baseCells > limit || tileCount > static_cast<long double>(ElevationBuilder::kMaxTiles) ||
        tileCells > limit) {
        return stateRefused(reason, "the state file's grid of " + std::to_string(g.width) + " x " +
                                        std::to_string(g.height) + " cells in tiles of " +
                                        std::to_string(g.tileWidth) + " x " +
                                        std::to_string(g.tileHeight) + " does not fit in memory");
    }
    return true;
}

}  // namespace

// Everything is parsed into locals and checked before the first member is assigned, so a refused
// file leaves the builder as it was. Reading stops after the level count, and bytes that follow it
// are ignored.
bool ElevationBuilder::loadState(std::istream& in, std::string* reason) {
    if (!in) {
        return stateRefused(reason, "the state file cannot be read");
    }
    // Taken before the first field, so it is an upper bound for what follows: a count that passes
    // the check can still run out of bytes, which the field reads then catch. With -1 the two
    // count checks are skipped. The class count is widened before it is multiplied by 4, as
    // 0x40000000 * 4 would wrap to 0 in 32 bits.
    const std::streamoff left = bytesLeft(in);
    std::int32_t source = 0, crop = 0, fill = 0, north = 0, levels = 0;
    std::uint32_t classCount = 0, textLength = 0, tw = 0, th = 0, bw = 0, bh = 0;
    float nodata = 0;
    double l = 0, t = 0, r = 0, b = 0, res = 0;
    std::uint64_t w = 0, h = 0;
    if (!getField(in, source) || !getField(in, classCount)) {
        return stateRefused(reason, "the state file is cut short");
    }
    DataSource sourceKind = DataSource::DenseCloud;
    if (!dataSourceFromCode(source, kElevationSourceCodes, sourceKind)) {
        return stateRefused(reason, "the state file names an unknown source");
    }
    // Counts are checked against the bytes present before anything is allocated.
    if (left >= 0 &&
        static_cast<std::uint64_t>(classCount) * 4 > static_cast<std::uint64_t>(left)) {
        return stateRefused(reason, "the state file states more classes than it holds");
    }
    // A set merges classes that the file repeats, so a state saved again may hold fewer entries
    // than the one loaded.
    std::set<std::int32_t> classSet;
    for (std::uint32_t i = 0; i < classCount; ++i) {
        std::int32_t c = 0;
        if (!getField(in, c)) {
            return stateRefused(reason, "the state file is cut short");
        }
        classSet.insert(c);
    }
    if (!getField(in, nodata) || !getField(in, crop) || !getField(in, fill) ||
        !getField(in, north) || !getField(in, textLength)) {
        return stateRefused(reason, "the state file is cut short");
    }
    if (left >= 0 && textLength > static_cast<std::uint64_t>(left)) {
        return stateRefused(reason, "the state file states a longer system text than it holds");
    }
    std::string text(textLength, '\0');
    // A length of 0 skips the read, and the empty text still goes to init, which decides whether
    // it is acceptable.
    if (textLength > 0 && !in.read(text.data(), static_cast<std::streamsize>(textLength))) {
        return stateRefused(reason, "the state file is cut short");
    }
    // Initialised in a local so that a text that cannot be read does not disturb crs.
    CoordinateSystem system;
    if (!system.init(text)) {
        return stateRefused(reason, "the state file's coordinate system cannot be read");
    }
    if (!getField(in, l) || !getField(in, t) || !getField(in, r) || !getField(in, b) ||
        !getField(in, res) || !getField(in, w) || !getField(in, h) || !getField(in, tw) ||
        !getField(in, th) || !getField(in, bw) || !getField(in, bh) || !getField(in, levels)) {
        return stateRefused(reason, "the state file is cut short");
    }
    if (!checkStateGeometry({l, t, r, b, res, w, h, tw, th, bw, bh, levels, nodata}, reason)) {
        return false;
    }
    // No check follows from here on, so the members change together or not at all. Settings that
    // the file does not carry keep their present values.
    settings.sourceData = sourceKind;
    settings.classes = std::move(classSet);
    settings.nodataValue = nodata;
    settings.cropToCoverage = crop != 0;
    settings.fillHoles = fill != 0;
    settings.northUp = north != 0;
    crs = system;
    topLeft = {l, t};
    bottomRight = {r, b};
    resolution = res;
    width = w;
    height = h;
    tileWidth = tw;
    tileHeight = th;
    blockWidth = bw;
    blockHeight = bh;
    levelCount = levels;
    return true;
}

bool ElevationBuilder::readState(const std::string& path, std::string* reason) {
    // Binary mode matters on platforms whose text mode translates line endings, which would alter
    // field bytes that happen to look like them.
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    if (in.fail()) {
        return stateRefused(reason, "the state file cannot be opened");
    }
    return loadState(in, reason);
}

}  // namespace orb
