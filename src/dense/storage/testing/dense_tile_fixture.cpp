/*
 * Makes a small hand-built tile, serialises it and finds places in the resulting bytes. The
 * serialiser writes header, node records and index in that order, taking each record's offset and
 * size from the stream position. The offset functions work from the end of the file: its last
 * bytes lead to the index, and the index to its arrays.
 */
#include "dense/storage/testing/dense_tile_fixture.h"

#include <sstream>
#include <stdexcept>

#include "dense/storage/dense_tile_format.h"

namespace orb::testing {

DenseTree::Point samplePoint(int seed) {
    DenseTree::Point p;
    for (int a = 0; a < 3; ++a) {
        p.position[a] = static_cast<std::uint8_t>(seed * 7 + a * 31);
        // For seeds from 0 up the remainder is 0 to 254, so the normal stays within -127 to 127;
        // seed 10 on axis 1 gives 135 - 127 = 8.
        p.normal[a] = static_cast<std::int8_t>((seed * 13 + a * 5) % 255 - 127);
        p.colour[a] = static_cast<std::uint8_t>(seed * 11 + a * 3);
    }
    p.classByte = static_cast<std::uint8_t>(seed % 64);
    return p;
}

TileSpec sampleTile() {
    TileSpec spec;
    auto& idx = spec.index;
    idx.nodes.resize(4);
    // Node 2 sits in a lower child slot than node 1, so pre-order is 0, 2, 1, 3 and differs from
    // the table order.
    idx.nodes[0].child[1] = 2;
    idx.nodes[0].child[6] = 1;
    idx.nodes[1].parent = 0;
    idx.nodes[2].parent = 0;
    idx.nodes[1].child[0] = 3;
    idx.nodes[3].parent = 1;
    idx.levels = 3;
    for (int a = 0; a < 3; ++a) {
        idx.rootOrigin[a] = 10.0 * (a + 1);
        idx.rootSize[a] = 8.0;
    }
    idx.bounds = {10, 20, 30, 18, 28, 38};
    // Node 2 has no points. Seeds run on across the nodes, so node 1 starts with seed 4 and node 3
    // with seed 9.
    const int counts[4] = {3, 5, 0, 7};
    int seed = 1;
    spec.points.resize(4);
    for (int n = 0; n < 4; ++n) {
        for (int i = 0; i < counts[n]; ++i) {
            spec.points[static_cast<std::size_t>(n)].push_back(samplePoint(seed++));
        }
    }
    return spec;
}

std::string nodeFileBytes(const TileSpec& spec, bool reverse) {
    std::ostringstream out(std::ios_base::binary);
    DenseOctree octree;
    octree.index() = spec.index;
    const std::size_t n = spec.index.nodes.size();
    octree.index().offsets.assign(n, 0);
    octree.index().sizes.assign(n, 0);
    if (!writeOc3Header(out)) {
        throw std::runtime_error("header");
    }
    std::vector<std::uint8_t> planes;
    for (std::size_t k = 0; k < n; ++k) {
        // Reversing changes only where the records lie, the last node coming first; offsets and
        // sizes are still stored under the node's own number.
        const std::size_t node = reverse ? n - 1 - k : k;
        DenseTree::NodeData data;
        data.storage = spec.points[node];
        data.adoptStorage();
        octree.index().offsets[node] = static_cast<std::uint64_t>(out.tellp());
        if (!writeOc3NodePoints(data, out, planes)) {
            throw std::runtime_error("record");
        }
        octree.index().sizes[node] = static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(out.tellp()) - octree.index().offsets[node]);
    }
    if (!writeOc3Index(octree, out)) {
        throw std::runtime_error("index");
    }
    return out.str();
}

std::uint64_t indexOffset(const std::string& bytes) {
    return peek<std::uint64_t>(bytes, bytes.size() - 32 + 16);
}

std::uint64_t arrayOffset(const std::string& bytes, const char* tag) {
    std::uint64_t at = indexOffset(bytes) + 160;
    const std::uint32_t count = peek<std::uint32_t>(bytes, indexOffset(bytes) + 20);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A non-empty tag needs four readable characters, as memcmp looks at four. An empty one
        // matches nothing, so the walk passes every array and ends just behind the last.
        if (*tag != '\0' && std::memcmp(bytes.data() + at + 16, tag, 4) == 0) {
            return at;
        }
        // The length counts from the start of this array's own header, so adding it lands on the
        // next one.
        at += peek<std::uint64_t>(bytes, at + 8);
    }
    if (*tag == '\0') {
        return at;
    }
    throw std::runtime_error(std::string("no array ") + tag);
}

std::uint64_t coordinateOffset(const std::string& bytes) {
    return arrayOffset(bytes, "");
}

}  // namespace orb::testing
