/*
 * Writes a tiled model as a zip archive of level-of-detail trees: a folder of meshes with a
 * Tile.xml for each tile, and a root LODTreeExport.xml naming the tiles. exportFile opens the
 * source, builds the matrix M from model to output coordinates, picks the nodes at tileDepth as
 * tiles and drives a LodExport through them. For each tile the meshes go first, because
 * writeTileFile reads index.meshCounts, which starts at zero. The root file comes last, when the
 * tile names are known, and success also needs the archive to close.
 */
#include "tiled/lod_tree_exporter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "formats/zip/zip_writer.h"
#include "foundation/log.h"
#include "foundation/text_form.h"
#include "foundation/xml_document.h"
#include "tiled/tiled_model.h"
#include "tiled/tiled_model_export.h"
#include "tiled/tiled_model_nodes.h"

namespace orb {

namespace {

// Matrices are row-major and act on column vectors: translation sits in m[3], m[7] and m[11].
// Dividing by w allows a projective last row; with 0, 0, 0, 1 there it divides by 1.
vector3<double> lodApply(const Matrix4x4& m, const vector3<double>& p) {
    const double w = m.m[12] * p.x + m.m[13] * p.y + m.m[14] * p.z + m.m[15];
    return {(m.m[0] * p.x + m.m[1] * p.y + m.m[2] * p.z + m.m[3]) / w,
            (m.m[4] * p.x + m.m[5] * p.y + m.m[6] * p.z + m.m[7]) / w,
            (m.m[8] * p.x + m.m[9] * p.y + m.m[10] * p.z + m.m[11]) / w};
}

vector3<double> lodBoxCentre(const Box3& box) {
    return {(box[0] + box[3]) / 2, (box[1] + box[4]) / 2, (box[2] + box[5]) / 2};
}

// Systems with a place on the Earth, whose output is east-north-up about the model.
bool lodOnTheEarth(const CoordinateSystem& crs) {
    return crs.kind == CoordinateSystem::Horizontal || crs.kind == CoordinateSystem::Compound;
}

std::string lodTileName(const TiledModelIndex& index, std::int32_t node) {
    std::string name = "Tile";
    // Path elements are slot numbers, not characters: slots 0, 3, 7 give "Tile037".
    for (char slot : nodePath(index, node)) {
        name += static_cast<char>('0' + slot);
    }
    return name;
}

bool lodWriteEntry(ZipWriter& zip, const std::string& name, const XMLDocument& doc) {
    const std::string text = doc.toString();
    zip.beginEntry(name, true);
    zip.write(text.data(), static_cast<std::streamsize>(text.size()));
    return zip.good();
}

// The state of one export shared by its steps.
struct LodExport {
    std::istream& in;
    ZipWriter& zip;
    TiledModelIndex& index;
    Matrix4x4 M;
    double scale = 0;
    int meshFormat = 5;
    int textureFormat = 1;
    std::size_t exported = 0;
    const ProgressCallback& progress;

    // Gives both the shift of a node's mesh and its Center element. The two must agree, or the
    // mesh would be placed beside its true position.
    vector3<double> centreOf(std::int32_t node) const {
        return lodApply(M, lodBoxCentre(nodeBox(index, node)));
    }

    // The meshes of the tile's nodes, depth by depth, each relative to its own centre.
    bool exportTileNodes(std::int32_t tile, const std::string& prefix) {
        for (std::int32_t n : levelOrder(index, tile)) {
            const vector3<double> c = centreOf(n);
            Matrix4x4 Mn = M;
            const double shift[3] = {c.x, c.y, c.z};
            for (int r = 0; r < 3; ++r) {
                for (int k = 0; k < 4; ++k) {
                    // Subtracting the shift times the last row equals a translation by -c applied
                    // after M, even when w is not 1. With a last row of 0, 0, 0, 1 only the fourth
                    // column changes: a centre x of 10 takes 10 from m[3].
                    Mn.m[4 * r + k] -= shift[r] * M.m[12 + k];
                }
            }
            if (!exportTiledNode(in, zip, index, n, Mn, prefix, meshFormat, textureFormat)) {
                return false;
            }
            ++exported;
            progress.setProgress(100.0 * static_cast<double>(exported) /
                                 static_cast<double>(index.nodes.size()));
        }
        return true;
    }

    // "Tile.xml" of the tile: its node tree in pre-order, children in slot order.
    bool writeTileFile(std::int32_t tile, const std::string& name, int tileDepth) {
        XMLDocument doc("LODTreeExport");
        const auto tileElement = doc.root->addChild("Tile");
        tileElement->setAttribute("name", name);
        std::size_t count = 0;
        int maxChildren = 0;
        // Each entry carries the XML element its node belongs under, so the loop can build nested
        // elements without recursion, however deep the tree.
        std::vector<std::pair<std::int32_t, std::shared_ptr<XMLDocument::Node>>> stack{
            {tile, tileElement}};
        std::vector<std::uint8_t> seen(index.nodes.size(), 0);
        while (!stack.empty()) {
            const auto [n, parent] = stack.back();
            stack.pop_back();
            const auto id = static_cast<std::size_t>(n);
            if (seen[id] != 0) {
                continue;  // links that do not form a tree: each node once
            }
            seen[id] = 1;
            ++count;
            const Box3 box = nodeBox(index, n);
            const Box3 cell = nodeCube(index, n);
            const double diagonal = std::sqrt((box[3] - box[0]) * (box[3] - box[0]) +
                                              (box[4] - box[1]) * (box[4] - box[1]) +
                                              (box[5] - box[2]) * (box[5] - box[2]));
            const double radius = 0.5 * diagonal * scale;
            // Pixel size comes from the cube, the radius from the box. With a cube edge of 2, a
            // tileSize of 256, a box diagonal of 2 and scale 1, pixel is 1/128, radius 1 and
            // MinRange 128. Scale cancels out of MinRange; a zero product gives 0 instead of a
            // division by zero.
            const double pixel = (cell[3] - cell[0]) / static_cast<double>(index.tileSize);
            const double minRange = pixel * scale != 0 ? radius / (pixel * scale) : 0;
            const vector3<double> c = centreOf(n);
            const auto node = parent->addChild("Node");
            node->addChild("MinRange", toString(minRange));
            node->addChild("Radius", toString(radius));
            const auto centre = node->addChild("Center");
            centre->setAttribute("x", toString(c.x));
            centre->setAttribute("y", toString(c.y));
            centre->setAttribute("z", toString(c.z));
            const int files =
                id < index.meshCounts.size() ? static_cast<int>(index.meshCounts[id]) : 0;
            for (const auto& file : meshFileNames(index, nodePath(index, n), files)) {
                node->addChild("ModelPath", file);
            }
            int children = 0;
            const auto& slots = index.nodes[id].children;
            // Pushed from slot 7 down so that slot 0 is popped first and the elements come out in
            // slot order; negative or out-of-range links are passed over.
            for (int slot = 7; slot >= 0; --slot) {
                const std::int32_t child = slots[static_cast<std::size_t>(slot)];
                if (child >= 0 && static_cast<std::size_t>(child) < index.nodes.size()) {
                    ++children;
                    stack.emplace_back(child, node);
                }
            }
            maxChildren = std::max(maxChildren, children);
        }
        const auto stats = doc.root->addChild("Stats");
        stats->addChild("NumTiles", "1");
        stats->addChild("NumNodes", std::to_string(count));
        // Counts levels from the tile's own downward: 12 levels with tile depth 4 give 8.
        stats->addChild("MaxLevel",
                        std::to_string(static_cast<std::int64_t>(index.levelCount) - tileDepth));
        stats->addChild("MaxNumChildren", std::to_string(maxChildren));
        return lodWriteEntry(zip, name + "/Tile.xml", doc);
    }
};

}  // namespace

LODTreeExporter::LODTreeExporter() : transform(Matrix4x4::identity()), crs("LOCAL") {}

int LODTreeExporter::tileDepth(std::uint32_t levelCount) {
    // Leaves at most 8 levels in a tile: 12 levels give depth 4, while 8 or fewer give 0 and the
    // root is the one tile. The comparison guards the unsigned subtraction, where 5 - 8 would wrap
    // round.
    return levelCount > 8 ? static_cast<int>(levelCount - 8) : 0;
}

bool LODTreeExporter::exportTiles(const std::shared_ptr<TiledModel>& model, const std::string& path,
                                  const ProgressCallback& progress) {
    const std::string* source = firstTileFile(model);
    return source && exportFile(*source, path, progress);
}

bool LODTreeExporter::exportFile(const std::string& source, const std::string& path,
                                 const ProgressCallback& progress) {
    TiledExportSource src;
    if (!src.openFor(source, path, transform, crs)) {
        return false;
    }
    TiledModelIndex& index = src.index;
    index.meshFormat = meshFormat;
    index.levelsPerFolder = 1000;

    const vector3<double> c = lodApply(transform, lodBoxCentre(index.bounds));
    const Matrix4x4 H = lodOnTheEarth(crs) ? crs.localframe(c) : Matrix4x4::identity();
    // The transform acts first, then H, which is the local frame at the model's centre for systems
    // on the Earth and the identity otherwise.
    const Matrix4x4 M = H * transform;
    // Sum of squares of the 3x3 part, unchanged by rotation: a uniform scale of 2 gives 12, and
    // sqrt(12 / 3) is 2. Unequal axis scales give their root mean square.
    double squares = 0;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            squares += M.m[4 * r + k] * M.m[4 * r + k];
        }
    }
    ZipWriter zip;
    if (!zip.open(path)) {
        logOut() << "can't create zip archive" << std::endl;
        return false;
    }
    index.meshCounts.assign(index.nodes.size(), 0);
    // Aggregate initialisation follows the field order of LodExport; meshFormat and textureFormat
    // are both int there, so swapping those fields would still compile.
    LodExport job{
        *src.in,    zip,           index, M,       squares > 0 ? std::sqrt(squares / 3) : 0,
        meshFormat, textureFormat, 0,     progress};

    // The tiles: the nodes at the tile depth, in pre-order; branches that end above it give none.
    const int depth = tileDepth(index.levelCount);
    std::vector<std::int32_t> tiles;
    std::vector<std::pair<std::int32_t, int>> stack{{0, 0}};
    std::vector<std::uint8_t> seen(index.nodes.size(), 0);
    while (!stack.empty()) {
        const auto [n, d] = stack.back();
        stack.pop_back();
        if (seen[static_cast<std::size_t>(n)] != 0) {
            continue;
        }
        seen[static_cast<std::size_t>(n)] = 1;
        // A tile takes its whole subtree with it, so this walk stops here; exportTileNodes and
        // writeTileFile go on below.
        if (d == depth) {
            tiles.push_back(n);
            continue;
        }
        const auto& slots = index.nodes[static_cast<std::size_t>(n)].children;
        for (int slot = 7; slot >= 0; --slot) {
            const std::int32_t child = slots[static_cast<std::size_t>(slot)];
            if (child >= 0 && static_cast<std::size_t>(child) < index.nodes.size()) {
                stack.emplace_back(child, d + 1);
            }
        }
    }
    std::vector<std::string> names;
    for (std::int32_t t : tiles) {
        const std::string name = lodTileName(index, t);
        if (!job.exportTileNodes(t, name + "/") || !job.writeTileFile(t, name, depth)) {
            return false;  // the archive is abandoned: the path keeps what it held
        }
        names.push_back(name);
    }

    XMLDocument doc("LODTreeExport");
    doc.root->setAttribute("version", "1.0");
    const std::string authority = crs.authority();
    // rfind at position 0 is a prefix test. "EPSG::4326" becomes "EPSG:4326"; any other form of
    // authority leaves SRS out.
    if (authority.rfind("EPSG::", 0) == 0) {
        doc.root->addChild("SRS", "EPSG:" + authority.substr(6));
    }
    // M is H * transform, so transform * inverse(M) reduces to the inverse of H: it takes the
    // output origin back to the coordinates that transform produces. With H the identity this
    // gives 0, 0, 0. It relies on M being invertible.
    const vector3<double> p = lodApply(transform * inverse(M), {0, 0, 0});
    const vector3<double> local = lodOnTheEarth(crs) ? crs.project(p) : p;
    const auto localElement = doc.root->addChild("Local");
    localElement->setAttribute("x", toString(local.x));
    localElement->setAttribute("y", toString(local.y));
    localElement->setAttribute("z", toString(local.z));
    doc.root->addChild("ModelOriginMode", "NodeCenter");
    for (const auto& name : names) {
        const auto tile = doc.root->addChild("Tile");
        tile->setAttribute("name", name);
        tile->setAttribute("path", name + "/Tile.xml");
    }
    return lodWriteEntry(zip, "LODTreeExport.xml", doc) && zip.close();
}

}  // namespace orb
