#pragma once

// Wavefront OBJ meshes (format 1, ".obj") with their material library (".mtl").
//
// Import: "v" positions, "vt" texture coordinates and "f" polygons (v, v/vt, v//vn or v/vt/vn
// corners, negative indices counted back from the items read so far), each polygon cut into the
// fan (0, m-1, m); the texture page of a face is the position of its "usemtl" name among the
// names met so far (faces before any "usemtl" use the empty name). Normals, colours, groups and
// the material library are not read, and no texture is attached. When every polygon of the file
// has the same n > 3 corners, the model's metadata "model/mesh_face_size" records n.
//
// Export: "mtllib <name>.mtl", then "v", "vn" (with normals), "vt" (with texture coordinates,
// shifted into the page's tile in the UDIM layout) and "f" lines, grouped by page under
// "usemtl <material>" ("usemtl Solid" for an untextured page). Polygons are rebuilt from their
// fans when the model records a face size n > 3 and the faces form such fans; otherwise
// triangles are written and faceSizeKept is cleared. A recorded size below 3 or unreadable
// counts as 3. The library holds the "Solid" material and, with a texture format, one material
// per texture page with its "map_Kd" file.
//
// Threads, ownership and failures: as MeshReader and MeshWriter.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "formats/mesh/mesh_reader.h"
#include "formats/mesh/mesh_writer.h"

namespace orb {

class MeshReaderOBJ : public MeshReader {
  public:
    // Fails also for a file whose first 4 KiB are no text (a photo under an ".obj" name):
    // "Can't read OBJ: the file holds binary data, not the text of an OBJ model".
    bool read(MeshModel* model, const std::string& path, const ProgressCallback& progress) override;
    // Empties the model's mesh and reads the OBJ of `size` bytes from `in` into it, then wraps
    // texture coordinates above 1 and validates the mesh.
    // Fails: false (error() says why), the mesh left empty, for a line longer than 1 MiB, a "v"
    // or "vt" line without its numbers, a face index that names no vertex or texture
    // coordinate read so far, or arrays that would pass the decoding budget. A word of the file
    // a message quotes is cut at 40 bytes, its bytes outside printable ASCII written as \xNN.
    [[nodiscard]] bool readStream(MeshModel* model, std::istream& in, std::uint64_t size,
                                  const ProgressCallback& progress);

    // The material names in page order, as the last read met them.
    std::vector<std::string> materialNames;
};

class MeshWriterOBJ : public MeshWriter {
  public:
    // Text, texture, normals, UDIM.
    int capabilities() const override;
    // The OBJ file, its material library and the texture files, each under a temporary name,
    // renamed into place together once all are complete, the OBJ file last.
    bool write(MeshModel* model, const std::string& path,
               const ProgressCallback& progress) override;
    // The OBJ file, its material library, then the texture files.
    std::vector<std::string> outputFiles(MeshModel* model, const std::string& path) const override;
    bool writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                        const ProgressCallback& progress) override;
    bool writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                      const ProgressCallback& progress) override;

    // The OBJ text onto an open stream; `name` names the material library and textures.
    // Fails: false for a model without a mesh or a stream that fails.
    [[nodiscard]] bool writeStream(MeshModel* model, std::ostream& out, const std::string& name,
                                   const ProgressCallback& progress);
    // The material library text onto an open stream.
    [[nodiscard]] bool writeMaterials(MeshModel* model, const std::string& name, std::ostream& out);
    // The material of a page: the texture file's name without its extension, blanks made "_";
    // "Solid" without a texture format.
    std::string materialName(const std::string& name, unsigned page) const;
    // The name up to its last "." followed by ".mtl" (".mtl" appended without a ".").
    static std::string materialLibraryPath(const std::string& name);
};

}  // namespace orb
