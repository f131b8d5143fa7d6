#pragma once

// COLLADA 1.4.1 documents (format 5, ".dae"), written only: triangle geometries with positions
// and, on request, normals, colours and texture coordinates (shifted into the page's tile in the
// UDIM layout); one Phong effect and one material per texture page (sampling the page's image
// when a texture format is set and the model has that texture, else a fixed bluish colour); the
// images referenced by file name; the exported cameras; one visual scene placing them all.
// Z is up; reals in fixed notation with the writer's precision (default 3). Camera labels and
// image file names are escaped as XML text.
//
// With splitGeometries (the KMZ writer's mode) the faces, sorted by their lowest z, are cut into
// geometries of at most 65535 faces, vertices and texture coordinates each.
//
// Threads, ownership and failures: as MeshWriter.

#include <ostream>
#include <string>

#include "formats/mesh/mesh_writer.h"

namespace orb {

class MeshWriterDAE : public MeshWriter {
  public:
    // Normals and colours off, texture coordinates on, precision 3.
    MeshWriterDAE();
    // Text, texture, cameras, normals, colours, UDIM.
    int capabilities() const override;
    bool write(MeshModel* model, const std::string& path,
               const ProgressCallback& progress) override;
    bool writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                        const ProgressCallback& progress) override;
    bool writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                      const ProgressCallback& progress) override;
    // The whole document onto an open stream; `name` names the image files.
    // Fails: false without a model, for a face index that names no vertex or texture
    // coordinate (nothing written), or a stream that fails.
    [[nodiscard]] bool writeDocument(MeshModel* model, std::ostream& out, const std::string& name,
                                     const ProgressCallback& progress);

    // The most vertices (or texture coordinates) after which a split geometry takes no more
    // faces, and the most faces it holds.
    static constexpr std::size_t kSplitVertexLimit = 65532;
    static constexpr std::size_t kSplitMaxFaces = 65535;

    bool splitGeometries = false;

  private:
    // The document route shared by write, writeToArchive and writeToFiles.
    DocumentBody documentBody(MeshModel* model);
};

}  // namespace orb
