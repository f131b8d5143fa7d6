/*
 * Turns a node's place in the tiled model tree into a path, a box in space and file names, and
 * writes these out as an XML catalogue of nested folders. Parent links are walked leaf to root by
 * one helper, whose result feeds both the path and the cube. A second helper turns path bytes into
 * names for nodes, grid cells and mesh files alike. The catalogue writer goes through the tree
 * node by node and combines clipped boxes, cell sizes and mesh names. The index is only read, so
 * calls may come in any order once it is filled.
 */
#include "tiled/tiled_model_nodes.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "crs/projections.h"
#include "formats/zip/zip_writer.h"
#include "foundation/text_form.h"
#include "foundation/xml_document.h"

namespace orb {

namespace {

// The child indices from the node up to where the walk stops, leaf side first.
std::string upwardSlots(const TiledModelIndex& index, std::int32_t node) {
    std::string slots;
    const auto n = static_cast<std::int64_t>(index.nodes.size());
    if (node < 0 || node >= n) {
        return slots;
    }
    std::int32_t current = node;
    for (std::int64_t steps = 0; steps < n; ++steps) {
        const std::int32_t parent = index.nodes[static_cast<std::size_t>(current)].parent;
        if (parent < 0 || parent >= n) {
            break;
        }
        const auto& children = index.nodes[static_cast<std::size_t>(parent)].children;
        const auto found = std::find(children.begin(), children.end(), current);
        if (found == children.end()) {
            break;
        }
        // The position in the parent's child list is the path byte itself, so its low three bits
        // carry the x, y and z halves that nodeCube reads.
        slots.push_back(static_cast<char>(found - children.begin()));
        current = parent;
    }
    return slots;
}

// Splits the levels below the root into k folders, k being (levels - 1) / perFolder rounded up,
// and writes one segment per folder until the path runs out. Path {3, 1, 0} with 8 levels and 5
// per folder gives k = 2 and "c31/b0".
std::string nameWithFolders(const std::string& path, int levels, int perFolder) {
    if (levels < 1 || perFolder < 1) {
        return {};
    }
    const std::int64_t b = perFolder;
    const std::int64_t l = levels;
    const std::int64_t k = l == 1 ? 1 : (l + b - 2) / b;
    if (k <= 0) {
        return {};
    }
    std::string name;
    std::size_t used = 0;
    for (std::int64_t s = 0; s < k; ++s) {
        // The first folder takes the remainder and the later ones are full: 8 levels by 5 give
        // capacities 2 and 5. The split therefore depends on `levels`, and the same path can get
        // another name in a deeper tree.
        const std::int64_t capacity = s == 0 ? (l - 1) - (k - 1) * b : b;
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(path.size() - used), capacity));
        if (s != 0) {
            name += '/';
        }
        name += static_cast<char>(static_cast<unsigned char>(97 + n));
        for (std::size_t i = 0; i < n; ++i) {
            name += static_cast<char>('0' + static_cast<unsigned char>(path[used + i]));
        }
        used += n;
        // A partly filled segment ends the name. A path that exactly fills a folder goes round
        // once more and gets "a", as in "c31/a".
        if (static_cast<std::int64_t>(n) < capacity) {
            break;
        }
    }
    return name;
}

const char* meshExtension(int format) {
    switch (format) {
        case 1:
            return ".obj";
        case 2:
            return ".3ds";
        case 3:
            return ".wrl";
        case 4:
            return ".ply";
        case 5:
            return ".dae";
        case kTiledMeshFormatCtm:
            return ".ctm";
        default:
            return "";
    }
}

}  // namespace

std::string nodePath(const TiledModelIndex& index, std::int32_t node) {
    std::string slots = upwardSlots(index, node);
    std::reverse(slots.begin(), slots.end());
    return slots;
}

Box3 nodeCube(const TiledModelIndex& index, std::int32_t node) {
    double f[3] = {0, 0, 0};
    double s = 1;
    // Leaf-first order lets each step halve the offset gathered so far and add this level's half.
    // For path {2, 7} the x fraction goes 0.5, then 0.25, and y goes 0.5, then 0.75, with s ending
    // at 0.25.
    for (const char c : upwardSlots(index, node)) {
        for (int a = 0; a < 3; ++a) {
            f[a] = f[a] / 2 + (((c >> a) & 1) != 0 ? 0.5 : 0.0);
        }
        s /= 2;
    }
    const double size[3] = {index.size.x, index.size.y, index.size.z};
    const double origin[3] = {index.origin.x, index.origin.y, index.origin.z};
    Box3 cube{};
    for (int a = 0; a < 3; ++a) {
        cube[a] = origin[a] + f[a] * size[a];
        cube[a + 3] = cube[a] + s * size[a];
    }
    if (index.flatLevels) {
        // Flat levels never split along z: every cell is as tall as the root.
        cube[2] = origin[2];
        cube[5] = origin[2] + size[2];
    }
    return cube;
}

Box3 nodeBox(const TiledModelIndex& index, std::int32_t node) {
    Box3 box = nodeCube(index, node);
    for (int a = 0; a < 3; ++a) {
        box[a] = std::max(box[a], index.bounds[a]);
        box[a + 3] = std::min(box[a + 3], index.bounds[a + 3]);
    }
    return box;
}

std::string nodeName(const TiledModelIndex& index, const std::string& path, int levels) {
    return nameWithFolders(path, levels, index.levelsPerFolder);
}

// The index is ignored, so its levelsPerFolder has no effect here.
std::string flatNodeName(const TiledModelIndex& /*index*/, const std::string& path, int levels) {
    return nameWithFolders(path, levels, 1000);
}

std::string cellName(const TiledModelIndex& index, std::uint64_t x, std::uint64_t y,
                     std::uint64_t z, int depth, int levels) {
    // Beyond 64 the shift below would reach the width of the type, which is undefined.
    if (depth > 64) {
        return {};
    }
    std::string path;
    // Peels each coordinate from its highest bit down, reducing the by-value parameters. Cell (3,
    // 0, 2) at depth 2 gives bytes 5 and 1. A coordinate of 2^depth or more sets its bit at every
    // level and so gives the same path as the last cell on that axis.
    for (int d = depth - 1; d >= 0; --d) {
        const std::uint64_t p = std::uint64_t{1} << d;
        int byte = 0;
        std::uint64_t* coords[3] = {&x, &y, &z};
        for (int a = 0; a < 3; ++a) {
            if (*coords[a] >= p) {
                byte |= 1 << a;
                *coords[a] -= p;
            }
        }
        path.push_back(static_cast<char>(byte));
    }
    return nodeName(index, path, levels);
}

std::vector<std::string> meshFileNames(const TiledModelIndex& index, const std::string& path,
                                       int count) {
    std::vector<std::string> names;
    const std::string base = nodeName(index, path, static_cast<int>(index.levelCount));
    const std::string extension = meshExtension(index.meshFormat);
    for (int i = 0; i < count; ++i) {
        // The number follows the digits with no separator; the segment's letter tells them apart.
        // In "c071" the letter c covers two digits, 07, so the final 1 is the file number.
        names.push_back(base + (i == 0 ? std::string() : std::to_string(i)) + extension);
    }
    return names;
}

bool isGeoreferenced(const TiledModelIndex& index) {
    if (index.crs.isLocal()) {
        return false;
    }
    const CoordinateSystem wgs84("EPSG::4326");
    return isDatumTransformSupported(index.crs.datum(), wgs84.datum());
}

bool writeTilesXml(const TiledModelIndex& index, ZipWriter& zip, const std::string& entryName) {
    // Counts are the exporter's own, one name each: a count past int is refused, never cut.
    for (std::uint32_t c : index.meshCounts) {
        if (c > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
            return false;
        }
    }
    XMLDocument doc("document");
    // The folder element of each ancestor of the walk's current node, the parent last.
    std::vector<std::shared_ptr<XMLDocument::Node>> folders;
    for (TiledModelIndex::NodeWalk walk(index); walk.node() >= 0; walk.advance()) {
        // Drops the folders of finished branches. With parents visited before children, exactly
        // `depth` ancestors remain, and none for the root, which then hangs on the document
        // element.
        folders.resize(static_cast<std::size_t>(walk.depth()));
        const auto parent = folders.empty() ? doc.root : folders.back();
        const auto folder = parent->addChild("folder");
        const std::int32_t node = walk.node();
        const Box3 box = nodeBox(index, node);
        const auto extent = folder->addChild("extent");
        const char* names[6] = {"xmin", "xmax", "ymin", "ymax", "zmin", "zmax"};
        for (int a = 0; a < 3; ++a) {
            // The box stores three minimums and then three maximums, while the names alternate,
            // hence the two index patterns.
            extent->addChild(names[2 * a], toString(box[a]));
            extent->addChild(names[2 * a + 1], toString(box[a + 3]));
        }
        // The unclipped cube is used so that bounds cutting through a cell do not change its
        // resolution. A root of edge 4 with tile size 256 gives 0.015625.
        const Box3& cube = walk.cube();
        // The cell edge over the tile size; flat levels keep the full height in z, so their
        // edge is read along x.
        const double edge = index.flatLevels ? cube[3] - cube[0] : cube[5] - cube[2];
        folder->addChild("resolution", toString(edge / static_cast<double>(index.tileSize)));
        const auto id = static_cast<std::size_t>(node);
        // The cast cannot overflow because the loop at the top has already refused larger counts.
        const int count = id < index.meshCounts.size() ? static_cast<int>(index.meshCounts[id]) : 0;
        for (const auto& name : meshFileNames(index, walk.path(), count)) {
            folder->addChild("model")->setAttribute("mesh", name);
        }
        folders.push_back(folder);
    }
    // The entry is opened only after the whole text exists, so the early refusal leaves the
    // archive untouched.
    const std::string text = doc.toString();
    zip.beginEntry(entryName, false);
    zip.write(text.data(), static_cast<std::streamsize>(text.size()));
    return zip.good();
}

}  // namespace orb
