#pragma once

// The PLY form of the model's "mesh.ply" entry: binary little-endian, one "vertex" element
// (float x, y, z; with colours also uchar red, green, blue) and one "face" element (a list of
// three uint vertex_indices; with texture coordinates a list of six float texcoord, u and v per
// corner; with pages other than 0 an int texnumber). Element counts are written as 64-bit
// decimals.
//
// Threads: stateless; one stream per call.

#include <cstdint>
#include <istream>
#include <ostream>

#include "foundation/progress.h"

namespace orb {
class Mesh;
}

namespace orb::internal {

struct PlyWriteOptions {
    bool vertexColors = false;
    // Per-face texture coordinates (and pages when any is not 0), written only when the mesh
    // has one texture face per face.
    bool textureCoordinates = true;
};

// Writes the mesh to `out`, reporting 0..100. Fails: false, nothing written, for a mesh without
// vertices or faces; false when the stream fails.
[[nodiscard]] bool writeMeshPly(std::ostream& out, const Mesh& mesh, const PlyWriteOptions& options,
                                const ProgressCallback& progress);

// Reads a binary little-endian PLY triangle mesh of at most `byteLimit` bytes from `in` into the
// four arrays and hasVertexColors of `mesh` (replacing them), reporting 0..100. Vertex colours
// are taken from red, green and blue; per-face texture coordinates become three texture
// coordinates per face; other properties and elements are skipped. The arrays grow as records
// arrive, never by the counts the header states, so memory follows the bytes that really
// inflate. Indices are not checked here (Mesh::validate repairs).
// Fails: false for another format, a header longer than 64 KiB or malformed, a face that is not
// a triangle, counts the byte limit cannot hold, arrays that would need more than the decoding
// budget (image/core/decode_budget.h), or data cut short; the mesh is then emptied.
[[nodiscard]] bool readMeshPly(std::istream& in, std::uint64_t byteLimit, Mesh& mesh,
                               const ProgressCallback& progress);

}  // namespace orb::internal
