#pragma once

// DXF meshes, written only: polyface meshes (format 8, ".dxf": POLYLINE entities of at most
// 32767 faces and 32767 vertices, each with its VERTEX position and face records) or one 3DFACE
// entity per triangle (format 13, by number only). The file holds only an ENTITIES section; no
// texture and no colour. Corners are written in the reverse of the mesh's order (vertex 2, 1,
// 0); polyface blocks take the faces by increasing lowest z, and a 3DFACE repeats its third
// corner as the fourth. Coordinates in fixed notation with the writer's precision (default 3).
//
// Threads, ownership and failures: as MeshWriter.

#include <ostream>
#include <string>

#include "formats/mesh/mesh_writer.h"

namespace orb {

class MeshWriterDXF : public MeshWriter {
  public:
    // Polyface meshes when `polyface`, else 3DFACE entities. Precision 3.
    explicit MeshWriterDXF(bool polyface);
    // Text only.
    int capabilities() const override;
    bool write(MeshModel* model, const std::string& path,
               const ProgressCallback& progress) override;
    bool writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                        const ProgressCallback& progress) override;
    bool writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                      const ProgressCallback& progress) override;
    // The whole file onto an open stream. Fails: false without a model, for a face index that
    // names no vertex (nothing written), or a stream that fails.
    [[nodiscard]] bool writeStream(MeshModel* model, std::ostream& out,
                                   const ProgressCallback& progress);

    // The most faces and vertices one POLYLINE holds, and the distinct vertices below which a
    // block still takes a face (a face adds at most three).
    static constexpr std::size_t kMaxBlockFaces = 32767;
    static constexpr std::size_t kBlockVertexLimit = 32765;

    const bool polyface;
};

// The two DXF formats' makers for the registry.
class MeshWriterDXFPolyface : public MeshWriterDXF {
  public:
    MeshWriterDXFPolyface() : MeshWriterDXF(true) {}
};
class MeshWriterDXF3DFace : public MeshWriterDXF {
  public:
    MeshWriterDXF3DFace() : MeshWriterDXF(false) {}
};

}  // namespace orb
