#pragma once

// PLY meshes (format 4, ".ply"): import of ascii and binary files of either byte order, and
// export as binary little-endian or ascii. The codec itself is the model archive's
// (document/components/mesh_ply.h), so the project's "mesh.ply" entries and PLY exports are
// written and read by one implementation.
//
// Export layout: "ply", the format line, one "comment TextureFile <name>" line per texture id
// from 0 to the largest (a bare "comment TextureFile" for a missing id) when a texture format is
// set and texture coordinates are written (below), "element vertex V" with double x, y, z (in
// both encodings: output coordinates may be georeferenced ones, which float would round to
// half a metre; Assimp, Open3D, CloudCompare and MeshLab read doubles), then nx, ny, nz
// (float in binary, double in ascii) with normals and uchar red, green, blue with colours,
// "element face F" with "property list uchar int vertex_indices", then "property list uchar
// float texcoord" (six values a face: u, v per corner, shifted into the page's tile in the UDIM
// layout) when texture coordinates are on and the mesh has one texture face per face, and
// "property int texnumber" when any page is not 0. The model archive's stored form keeps float
// positions (document/components/mesh_ply.h).
//
// Threads, ownership and failures: as MeshReader and MeshWriter.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "formats/mesh/mesh_reader.h"
#include "formats/mesh/mesh_writer.h"

namespace orb {

class Mesh;

class MeshReaderPLY : public MeshReader {
  public:
    bool read(MeshModel* model, const std::string& path, const ProgressCallback& progress) override;
    bool readFromArchive(MeshModel* model, ZipReader& archive, const std::string& entry,
                         const ProgressCallback& progress) override;
    // Empties the model's mesh, reads at most `size` bytes of PLY from `in` into it, wraps the
    // texture coordinates above 1 and validates the mesh. Faces of more than three corners
    // become fans; face indices must name vertices.
    // Fails: false (error() says why), the mesh left empty.
    [[nodiscard]] bool readModel(MeshModel* model, std::istream& in, std::uint64_t size,
                                 const ProgressCallback& progress);
};

class MeshWriterPLY : public MeshWriter {
  public:
    // Defaults: normals, colours and texture coordinates off, precision 3, binary. Texture
    // files are named in the header only with texture coordinates on; exportTexture must be
    // switched on for a textured export to be mapped.
    MeshWriterPLY();
    // Text, binary, texture, normals, colours, UDIM.
    int capabilities() const override;
    bool write(MeshModel* model, const std::string& path,
               const ProgressCallback& progress) override;
    bool writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                        const ProgressCallback& progress) override;
    bool writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                      const ProgressCallback& progress) override;
    // The PLY onto an open stream; `name` (path or entry name) names the texture files of the
    // comment lines. Fails: false for a model without vertices or faces (nothing written) or a
    // stream that fails.
    [[nodiscard]] bool writeStream(MeshModel* model, std::ostream& out, const std::string& name,
                                   const ProgressCallback& progress);

  private:
    // The document route shared by write, writeToArchive and writeToFiles.
    DocumentBody documentBody(MeshModel* model);
};

}  // namespace orb
