#pragma once

// The "params" elements of a tiled raster's component document that describe its grid:
// "extent" (left, top, right, bottom), "dimensions" (width, height, tileWidth, tileHeight) and
// "levelCount". The elevation model and the orthomosaic store them alike, so one reader and
// one writer keep the two layouts from drifting apart.

#include <cstdint>
#include <string>

#include "formats/raster/tiled_grid.h"
#include "foundation/xml_document.h"

namespace orb {

// The edges of a grid's level-0 extent.
struct GridExtent {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// Sizes and tile positions are written in full: a raster of more than 2^31 pixels a side must
// not come back truncated.
std::string gridSizeText(std::uint64_t value);
std::uint64_t readGridSize(const std::string& text);

// Overwrites the fields named by children of an "extent" or "dimensions" element (the last of
// a name wins); fields without a child keep their values.
void readGridExtent(const XMLDocument::Node& extent, GridExtent& out);
void readGridDimensions(const XMLDocument::Node& dimensions, TiledGrid& out);

// Reads one child of "params" when it is one addGridParams writes ("extent", "dimensions",
// "levelCount"); false for any other child, which the caller reads itself.
bool readGridParam(const XMLDocument::Node& child, GridExtent& extent, TiledGrid& grid);

// Whether a grid read from a document can be used: every edge of the extent and its width and
// height finite, a level
// count in 0..TiledGrid::kMaxLevel + 1 (a level above kMaxLevel cannot be addressed) and, when
// the document lists tiles (`hasTiles`), a tile size of at least 1 by 1 (a zero-sized cell
// places no tile). The elevation model and the orthomosaic refuse a document that fails it, so
// their openers cannot drift apart; each adds the checks only its own kind needs.
// Fails: false, with `reason` saying which value is out of range ("the level count 64 is outside
// 0..63").
[[nodiscard]] bool checkGridParams(const GridExtent& extent, const TiledGrid& grid, bool hasTiles,
                                   std::string& reason);

// Appends "extent", "dimensions" and "levelCount" to `params`, in that order.
void addGridParams(XMLDocument::Node& params, const GridExtent& extent, const TiledGrid& grid);

}  // namespace orb
