#pragma once

// The UV atlas's peers, xatlas (npm `xatlas-web`, run under node) and Blender's Smart UV Project
// (`blender -b`), each run as a child on one binary PLY of the mesh, timing its own unwrap and
// packing and writing back its texture coordinates per face corner; and one scorer that rates
// every side's coordinates alike (charts, stretch, packing, overlap).
//
// Threads: every function may run on many threads at once on distinct files and directories.
// Fails: a peer's run reports its failure in PeerAtlas::error (a missing program, a timeout, a
// child that exits with an error or writes no coordinates); writeMeshPly by its result; the
// scorer does not fail.

#include <cstddef>
#include <string>
#include <vector>

#include "document/components/mesh.h"

namespace orb::uv_peers {

// Texture coordinates per face corner: u0 v0 u1 v1 u2 v2 for every face, in face order.
using CornerUv = std::vector<float>;

// The mesh's own texture coordinates per corner (empty when the mesh has none or they don't match
// its faces).
CornerUv cornerUvOf(const Mesh& mesh);

// What the scorer says of one atlas.
//  charts: faces joined across a mesh edge whose two ends have the same coordinates on both sides.
//  stretch: per face the singular values G >= g of the map from texture to surface (Sander et al.),
//    with the texture scaled so that its total area equals the surface's; l2Stretch is
//    sqrt(sum A (G^2 + g^2) / 2 / sum A) over faces of surface area A (1 for an isometry, more
//    otherwise) and maxStretch the largest G over faces with texture area.
//  degenerateFaces: faces of surface area whose texture triangle has (relative) zero area; they
//    are left out of the stretch.
//  packing: summed texture area of the faces over the area of the coordinates' bounding box.
//  overlapTexels: texel centres on a raster of `raster` x `raster` over that box that lie strictly
//    inside faces of two different charts; coveredTexels: those inside any face.
struct AtlasScore {
    bool valid = false;  // false for coordinates that don't match the faces or aren't finite
    std::size_t charts = 0;
    double l2Stretch = 0;
    double maxStretch = 0;
    std::size_t degenerateFaces = 0;
    double packing = 0;
    std::size_t overlapTexels = 0;
    std::size_t coveredTexels = 0;
};

AtlasScore scoreAtlas(const Mesh& mesh, const CornerUv& uv, int raster = 4096);

// The mesh as binary little-endian PLY (float x, y, z; uchar count and int indices), written
// under a temporary name and renamed. False when it cannot be written.
[[nodiscard]] bool writeMeshPly(const Mesh& mesh, const std::string& path);

// Where xatlas-web is looked for: $ORB_TESTDATA_DIR (default /var/cache/orbisculp-testdata)
// /npm/node_modules/xatlas-web, installed there by scripts/setup --tests.
std::string xatlasDirectory();
bool xatlasAvailable();   // node and the package are there
bool blenderAvailable();  // /usr/bin/blender is there

// A peer's run: the seconds of each round's unwrap and packing as the child timed them, the
// coordinates of the last round, the child's wall time and an error (empty on success).
struct PeerAtlas {
    std::vector<double> roundSeconds;
    CornerUv uv;
    double wallSeconds = 0;
    std::string error;
};

// xatlas's generateAtlas with its default options, `rounds` times in one node process, on the
// PLY at `meshPly`; working files go into `dir`. Single-threaded (the package is built without
// threads).
void runXatlas(const std::string& meshPly, int rounds, const std::string& dir,
               double timeoutSeconds, PeerAtlas& run);

// Blender's Smart UV Project with its defaults (angle limit 66 degrees, no island margin, no area
// weight, aspect corrected, not scaled to bounds), `rounds` times in one `blender -b` process with
// `-t threads`, on the PLY at `meshPly`; working files go into `dir`.
void runBlender(const std::string& meshPly, int rounds, int threads, const std::string& dir,
                double timeoutSeconds, PeerAtlas& run);

}  // namespace orb::uv_peers
