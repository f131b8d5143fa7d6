#pragma once

// What the tiled model exporters share: a node's child-index path, cube and box, the relative
// file names of nodes and of their mesh files, the tile catalogue "tiles.xml" and whether the
// model can be placed on the WGS 84 globe. All read the index and change nothing.
//
// Conventions: a node path holds one byte (0-7) per level below the root, root side first; bit 0
// of a byte selects the upper half along x, bit 1 along y, bit 2 along z. Boxes are minimum x, y,
// z, then maximum x, y, z, in the index's internal coordinates.
// Threads: free functions over a value; no shared state.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/region.h"
#include "tiled/tiled_model_index.h"

namespace orb {

class ZipWriter;

// The path of `node` from the root. Walking up stops at a parent that does not list the node
// among its children (or after as many steps as there are nodes, so linked records that loop
// cannot hold it); the path then covers only the levels below that point. An id outside the
// records gives an empty path.
std::string nodePath(const TiledModelIndex& index, std::int32_t node);
// The root cube halved once per level along the node's path.
Box3 nodeCube(const TiledModelIndex& index, std::int32_t node);
// The node cube clipped to the model bounds; a cube wholly outside gives a minimum above the
// maximum, left so.
Box3 nodeBox(const TiledModelIndex& index, std::int32_t node);

// The relative file name (no extension) of the node at `path` in a tree of `levels` levels,
// folders holding `levelsPerFolder` levels: segments "<letter><digits>" joined by "/", the
// letter counting the digits from 'a'. Empty for `levels` below 1 and for a `levelsPerFolder`
// below 1 (no folder size to split by).
std::string nodeName(const TiledModelIndex& index, const std::string& path, int levels);
// nodeName with folders of 1000 levels: one segment for up to 1001 levels.
std::string flatNodeName(const TiledModelIndex& index, const std::string& path, int levels);
// nodeName of the path that cell (x, y, z) at `depth` selects (one byte per level, the highest
// power of two first). Empty for a depth above 64 (cell coordinates are 64-bit).
std::string cellName(const TiledModelIndex& index, std::uint64_t x, std::uint64_t y,
                     std::uint64_t z, int depth, int levels);
// The `count` mesh file names of the node at `path`: the node name over `levelCount` levels,
// then "" for the first file and 1, 2, ... for the others, then the extension of `meshFormat`
// (none for an unknown format).
std::vector<std::string> meshFileNames(const TiledModelIndex& index, const std::string& path,
                                       int count);

// False for a local system; otherwise whether its datum converts to WGS 84.
bool isGeoreferenced(const TiledModelIndex& index);

// Writes the tile catalogue as the stored entry `entryName`: nested "folder" elements under
// "document" in node-walk order, each with "extent" (the node box), "resolution" (cube height /
// tileSize) and one "model" per mesh file (needs `meshCounts` for every node; a node without an
// entry has none). Fails: false, writing nothing, when a mesh count passes the int range, and
// when the writer's stream fails.
[[nodiscard]] bool writeTilesXml(const TiledModelIndex& index, ZipWriter& zip,
                                 const std::string& entryName);

}  // namespace orb
