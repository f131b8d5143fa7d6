#pragma once

// Small tiled model files made in memory for the tests: a four-node index whose node ids are not
// in pre-order, tile records of a few bytes each, and helpers to patch fields.

#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tiled/tiled_model_index.h"

namespace orb::testing {

// Root 0 with children in slot 2 (node 3) and slot 4 (node 2); node 3 has node 1 in slot 7.
// Pre-order: 0, 3, 1, 2. Node 1 has no tile.
inline TiledModelIndex sampleIndex() {
    TiledModelIndex index;
    index.origin = {-1, -2, -3};
    index.size = {4, 4, 4};
    index.levelCount = 3;
    index.tileSize = 256;
    index.bounds = {-0.5, -1.5, -2.5, 2.0, 1.0, 0.75};
    index.transform = Matrix4x4::identity();
    index.transform.m[3] = 0.1;  // not exactly representable: must come back bit for bit
    index.transform.m[7] = -1e300;
    index.nodes.resize(4);
    index.nodes[0].children[2] = 3;
    index.nodes[0].children[4] = 2;
    index.nodes[3].children[7] = 1;
    index.nodes[3].parent = 0;
    index.nodes[2].parent = 0;
    index.nodes[1].parent = 3;
    index.offsets.assign(4, 0);
    index.sizes.assign(4, 0);
    return index;
}

struct FileParts {
    TiledModelIndex index;
    // Tile bytes per node id (filled by makeTiledFile when empty: node i gets "tile i" repeated
    // i + 1 times, node 1 none).
    std::vector<std::string> tileBytes;
    // Whether the index gets the records' checksums (as TiledModelWriter gives them).
    bool withChecksums = false;
    // Set by makeTiledFile.
    std::uint64_t indexOffset = 0;
    std::size_t wktLength = 0;
};

// Header, the tiles in node id order, then the index; offsets and sizes of the index are filled.
inline std::string makeTiledFile(FileParts& parts) {
    std::ostringstream out;
    if (!writeTiledModelFileHeader(out)) {
        throw std::runtime_error("header");
    }
    auto& index = parts.index;
    if (!index.nodes.empty() && parts.tileBytes.empty()) {
        for (std::size_t i = 0; i < index.nodes.size(); ++i) {
            std::string t;
            for (std::size_t k = 0; i != 1 && k <= i; ++k) {
                t += "tile " + std::to_string(i) + ";";
            }
            parts.tileBytes.push_back(t);
        }
    }
    std::vector<std::uint64_t> at(parts.tileBytes.size());
    for (std::size_t i = 0; i < parts.tileBytes.size(); ++i) {
        at[i] = static_cast<std::uint64_t>(out.tellp());
        out << parts.tileBytes[i];
    }
    parts.indexOffset = static_cast<std::uint64_t>(out.tellp());
    if (!index.nodes.empty()) {
        for (std::size_t i = 0; i < parts.tileBytes.size(); ++i) {
            index.sizes[i] = static_cast<std::uint32_t>(parts.tileBytes[i].size());
            index.offsets[i] = index.sizes[i] != 0 ? at[i] : parts.indexOffset;
        }
        if (parts.withChecksums) {
            index.checksums.clear();
            for (const std::string& bytes : parts.tileBytes) {
                index.checksums.push_back(tileRecordChecksum(bytes));
            }
        }
    }
    if (!index.write(out)) {
        throw std::runtime_error("index");
    }
    parts.wktLength = index.crs.isValid() ? index.crs.wkt().size() : 0;
    return out.str();
}

// Writes the low `bytes` bytes of `value` little-endian at `at`.
inline void patchLe(std::string& file, std::size_t at, std::uint64_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) {
        file.at(at + static_cast<std::size_t>(b)) = static_cast<char>((value >> (8 * b)) & 0xff);
    }
}

}  // namespace orb::testing
