#pragma once

// Import of FBX, 3DS, COLLADA and DXF scenes (formats 9, 2, 5 and 8) through Assimp, which
// recognises the file's kind by itself. Every mesh of the scene is placed by the global transform
// of each node that holds it, its polygons cut into fans (a scene of one mesh whose polygons all
// have n > 3 corners records n under "model/mesh_face_size"), with the first vertex colours and
// texture coordinates; a mesh's material number is the texture page of its faces. Normals and
// texture images are not read.
//
// Limits: a file larger than the decoding budget is refused before Assimp reads it, the node
// tree is walked without recursion to at most 1024 levels, and the merged arrays must fit the
// decoding budget. Assimp's own parsers are the library's.
//
// Threads, ownership and failures: as MeshReader; Assimp's error text is the error's.

#include <string>

#include "formats/mesh/mesh_reader.h"

namespace orb {

class MeshReaderFBX : public MeshReader {
  public:
    bool read(MeshModel* model, const std::string& path, const ProgressCallback& progress) override;

    // The deepest node level followed.
    static constexpr int kMaxNodeDepth = 1024;
};

}  // namespace orb
