#pragma once

// The one mesh codec of the PLY format, used both by the model archive (its "mesh.ply" entry)
// and by the PLY import and export of the mesh formats library.
//
// The stored form of the entry: binary little-endian, one "vertex" element (float x, y, z; with
// colours also uchar red, green, blue) and one "face" element (a list of three uint
// vertex_indices; with texture coordinates a list of six float texcoord, u and v per corner;
// with pages other than 0 an int texnumber). Element counts are written as 64-bit decimals.
// Export adds double positions, ascii bodies (doubles in fixed notation), normals, "comment
// TextureFile" lines, an output coordinate system and UDIM tiles; import adds ascii and
// big-endian bodies, polygons cut into fans and per-vertex texture coordinates.
//
// Threads: stateless; one stream per call.

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/progress.h"
#include "foundation/vector.h"

namespace orb {

class Mesh;

struct PlyWriteOptions {
    bool vertexColors = false;
    // Per-face texture coordinates (and pages when any is not 0), written only when the mesh
    // has one texture face per face.
    bool textureCoordinates = true;
    // Binary little-endian with float positions (double with doublePositions); otherwise ascii
    // with double positions in fixed notation with `precision` digits after the point.
    bool binary = true;
    // Binary positions as "property double x" (and y, z): exports, whose output coordinates may
    // be georeferenced ones that float would round to half a metre. The stored form keeps
    // floats, which hold the mesh's own single-precision positions exactly.
    bool doublePositions = false;
    int precision = 6;
    // Per-vertex unit normals (Mesh::vertexNormals), float in binary, double in ascii.
    bool normals = false;
    // The type name of the vertex_indices items: "uint" in the stored form, "int" on export.
    std::string indexType = "uint";
    // One "comment TextureFile <name>" line per entry ("comment TextureFile" for an empty name),
    // written only together with texture coordinates: a texture named without coordinates
    // would show as a file that readers cannot map.
    std::vector<std::string> textureFiles;
    // Carries a position into the output coordinates; none writes the mesh's own.
    std::function<vector3<double>(const vector3<double>&)> toOutput;
    // The rotation that carries a normal at a (mesh) position into output coordinates; none
    // keeps it. The result is scaled to unit length again.
    std::function<Matrix3x3(const vector3<double>&)> normalRotation;
    // Added to the texture coordinates of a page (UDIM tiles); none adds nothing.
    std::function<vector2<double>(std::int32_t page)> pageShift;
};

// Writes the mesh to `out`, reporting 0..100; an empty mesh (no vertices, no faces) as a PLY of
// no elements. Fails: false, nothing written, for vertices without faces or faces without
// vertices; false when the stream fails.
[[nodiscard]] bool writeMeshPly(std::ostream& out, const Mesh& mesh, const PlyWriteOptions& options,
                                const ProgressCallback& progress);

struct PlyReadOptions {
    // Only the stored form (binary little-endian triangles, see above): another body kind or a
    // face of other than three corners fails. Otherwise (import) any body kind is read, faces of
    // n > 3 corners become the fan (0, m-1, m) for m = 2..n-1 (a face with a texcoord list of
    // other than 2n values, or fewer than 3 corners, is dropped), vertex properties u/s/texture_u
    // /texture_s, v/t/texture_v/texture_t and texnumber give per-vertex texture coordinates (the
    // vertices are then welded, mergeDuplicateVertices, keeping seams in texture space), and
    // per-face texcoord lists have their equal coordinates welded. A face index at or past the
    // vertex count fails the import, and so does a texture page outside 0..65535; the stored
    // form leaves indices to Mesh::validate and takes any page.
    bool storedFormOnly = true;
    // Carries a file position into mesh coordinates; none keeps it.
    std::function<vector3<double>(const vector3<double>&)> toMesh;
};

// Reads a PLY mesh of at most `byteLimit` bytes from `in` into the four arrays and
// hasVertexColors of `mesh` (replacing them), reporting 0..100. Vertex colours are taken from
// red, green and blue (clamped to 0..255); other properties and elements are skipped. The
// arrays grow as records arrive, never by the counts the header states, so memory follows the
// bytes that really arrive. Vertices need x, y and z; faces take "vertex_indices" (or
// "vertex_index").
// Fails: false, with the reason in `error` when given, for a header that is not PLY or malformed
// or longer than 64 KiB, counts the byte limit cannot hold, arrays that would need more than the
// decoding budget (image/core/decode_budget.h), data cut short or unparsable, or what the
// options refuse; in the stored form, also for a byte limit past what the header's records can
// take (checked before the body is read: the limit is the entry's stated size); the mesh is
// then emptied.
[[nodiscard]] bool readMeshPly(std::istream& in, std::uint64_t byteLimit, Mesh& mesh,
                               const ProgressCallback& progress,
                               const PlyReadOptions& options = PlyReadOptions(),
                               std::string* error = nullptr);

}  // namespace orb
