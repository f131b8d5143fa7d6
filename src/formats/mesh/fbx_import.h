#pragma once

// Import of FBX, 3DS, COLLADA and DXF scenes (formats 9, 2, 5 and 8) through Assimp. The file's
// own bytes tell its kind (binary or ASCII FBX, 3DS, COLLADA or DXF, whatever its name), and
// only that kind's importer reads it: a file of any other kind is refused. Every mesh of the
// scene is placed by the global transform of each node that holds it, its polygons cut into fans
// (a scene of one mesh whose polygons all have n > 3 corners records n under
// "model/mesh_face_size"), with the first vertex colours and texture coordinates; a mesh's
// material number is the texture page of its faces. Corners of equal position then share one
// vertex, and equal texture coordinates one texture vertex (document/components/mesh_weld.h):
// Assimp gives every corner its own, where the file shares its points. Normals and texture
// images are not read.
//
// Limits, checked before Assimp reads anything (formats/mesh/internal/scene_prepass.h), in one
// pass linear in the file: a file larger than the decoding budget is refused; the scene's node
// hierarchy may be at most kMaxNodeDepth levels deep (a top-level node is level 1), COLLADA nodes
// nested or instanced (instance_node) and FBX models linked to their parents, with no cycle
// among them; an FBX file's scopes ("{ }", ASCII) or lists of nested node records (binary), and
// a COLLADA file's elements that hold others (less 32 for what a node holds), nest at most
// kMaxNodeDepth levels; once every instance is expanded
// the scene holds at most one node per kBytesPerSceneNode of the decoding budget, and DXF block
// insertions copy at most one vertex per kBytesPerDxfVertex of it. The merged arrays must fit
// the decoding budget. Assimp's own parsers are the library's.
//
// Stack: Assimp's parsers, its scene checks and its scene's destruction recurse once per level.
// Measured with Assimp 5.2 (import, data structure check and destruction of the scene), a
// COLLADA node level takes about 1.3 KiB of stack, an FBX model level about 1.1 KiB, an FBX
// scope about 0.4 KiB, and the deepest 3DS hierarchy the format can state (32767 levels) fits
// in 16 MiB: kMaxNodeDepth levels need under 2 MiB. The import runs on a thread of its own with
// a stack of kImportStackBytes, whatever the caller's thread.
//
// Threads, ownership and failures: as MeshReader; Assimp's error text is the error's, and a
// refusal of the checks above says which limit was passed ("Can't import: the scene's nodes
// form a cycle through node \"a\"").

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/mesh/mesh_reader.h"

namespace orb {

class MeshReaderFBX : public MeshReader {
  public:
    bool read(MeshModel* model, const std::string& path, const ProgressCallback& progress) override;

    // The deepest node level followed, and the deepest nesting of a file's syntax.
    static constexpr int kMaxNodeDepth = 1024;
    // The stack of the thread the import runs on.
    static constexpr std::size_t kImportStackBytes = std::size_t{64} << 20;
    // Decoding budget per scene node of the expanded hierarchy (Assimp's node and its own
    // records of it).
    static constexpr std::uint64_t kBytesPerSceneNode = 4096;
    // Decoding budget per vertex that DXF block insertion copies.
    static constexpr std::uint64_t kBytesPerDxfVertex = 64;

  private:
    // Assimp's import of the file's bytes with the importer of `hint` ("fbx", "dae", "3ds",
    // "dxf"), then the scene's meshes into the model. Fails: false (error() says why).
    [[nodiscard]] bool importScene(MeshModel* model, const std::string& bytes, const char* hint,
                                   const ProgressCallback& progress);
};

}  // namespace orb
