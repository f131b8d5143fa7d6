/*
 * Converts a tiled grid's extent, sizes and level count to and from the children of an XML
 * element. On reading, a caller hands over one child at a time, in whatever order they come, and
 * the values gather in a GridExtent and a TiledGrid. Range checks are separate: checkGridParams
 * judges the gathered values afterwards, since parsing alone rejects no range. The writer emits
 * the same element names the readers look up.
 */
#include "formats/raster/tiled_grid_xml.h"

#include <cmath>
#include <string>

#include "foundation/text_form.h"

namespace orb {

// The cast settles on one integer type for the text conversion, whichever type std::uint64_t names
// on the platform.
std::string gridSizeText(std::uint64_t value) {
    return toString(static_cast<unsigned long long>(value));
}

std::uint64_t readGridSize(const std::string& text) {
    return static_cast<std::uint64_t>(fromString<unsigned long long>(text));
}

void readGridExtent(const XMLDocument::Node& extent, GridExtent& out) {
    for (const auto& c : extent.children("left")) {
        out.left = fromString<double>(c->text);
    }
    for (const auto& c : extent.children("top")) {
        out.top = fromString<double>(c->text);
    }
    for (const auto& c : extent.children("right")) {
        out.right = fromString<double>(c->text);
    }
    for (const auto& c : extent.children("bottom")) {
        out.bottom = fromString<double>(c->text);
    }
}

void readGridDimensions(const XMLDocument::Node& dimensions, TiledGrid& out) {
    for (const auto& c : dimensions.children("width")) {
        out.width = readGridSize(c->text);
    }
    for (const auto& c : dimensions.children("height")) {
        out.height = readGridSize(c->text);
    }
    for (const auto& c : dimensions.children("tileWidth")) {
        out.tileWidth = readGridSize(c->text);
    }
    for (const auto& c : dimensions.children("tileHeight")) {
        out.tileHeight = readGridSize(c->text);
    }
}

// True means the name was recognised, not that its values are usable.
bool readGridParam(const XMLDocument::Node& child, GridExtent& extent, TiledGrid& grid) {
    if (child.name == "extent") {
        readGridExtent(child, extent);
    } else if (child.name == "dimensions") {
        readGridDimensions(child, grid);
    } else if (child.name == "levelCount") {
        grid.levelCount = fromString<int>(child.text);
    } else {
        return false;
    }
    return true;
}

// Stops at the first failure and leaves `reason` untouched on success. Edges come first, because
// the span test below presumes finite ones: -1.7e308 and 1.7e308 each pass, yet their difference
// overflows to infinity.
bool checkGridParams(const GridExtent& extent, const TiledGrid& grid, bool hasTiles,
                     std::string& reason) {
    if (!std::isfinite(extent.left) || !std::isfinite(extent.top) || !std::isfinite(extent.right) ||
        !std::isfinite(extent.bottom)) {
        reason = "the extent is not finite";
        return false;
    }
    // Pixel sizes are the spans over the pixel counts: a span past the largest double (edges of
    // text beyond the range read as the largest doubles) would make every pixel infinite.
    if (!std::isfinite(extent.right - extent.left) || !std::isfinite(extent.bottom - extent.top)) {
        reason = "the extent spans more than a double holds";
        return false;
    }
    // The upper bound is one past kMaxLevel because this is a count: levels 0..kMaxLevel make
    // kMaxLevel + 1 of them. A count of 0 passes.
    if (grid.levelCount < 0 || grid.levelCount > TiledGrid::kMaxLevel + 1) {
        reason = "the level count " + std::to_string(grid.levelCount) + " is outside 0.." +
                 std::to_string(TiledGrid::kMaxLevel + 1);
        return false;
    }
    if (hasTiles && (grid.tileWidth == 0 || grid.tileHeight == 0)) {
        reason = "tiles are listed but the tile size is 0";
        return false;
    }
    return true;
}

// A name changed here must change in the readers too: they skip unknown children of "extent" and
// "dimensions" silently, so the field would just keep its earlier value.
void addGridParams(XMLDocument::Node& params, const GridExtent& extent, const TiledGrid& grid) {
    const auto extentNode = params.addChild("extent");
    extentNode->addChild("left", toString(extent.left));
    extentNode->addChild("top", toString(extent.top));
    extentNode->addChild("right", toString(extent.right));
    extentNode->addChild("bottom", toString(extent.bottom));
    const auto dimensions = params.addChild("dimensions");
    dimensions->addChild("width", gridSizeText(grid.width));
    dimensions->addChild("height", gridSizeText(grid.height));
    dimensions->addChild("tileWidth", gridSizeText(grid.tileWidth));
    dimensions->addChild("tileHeight", gridSizeText(grid.tileHeight));
    params.addChild("levelCount", toString(grid.levelCount));
}

}  // namespace orb
