#pragma once

// Universal 3D files (ECMA-363, format 6, ".u3d"), written and read by our own code. The writer
// declares the "No Compression" profile (0x00000004), so every value of every block is stored as
// its plain little-endian bytes; the scene is one model node "ModelNode1" (placed at the centre
// of the mesh's box) whose CLOD mesh "ModelResource1" is all base mesh (minimum resolution =
// maximum resolution), a shading modifier with one lit texture shader and one material per
// texture page (the page's image embedded as a PNG continuation image), a directional light
// when the model is not textured, and a view "Camera1".
//
// The reader takes the first model node of a file and its CLOD base mesh: positions through the
// node's matrix, diffuse colours when there is one per position, texture coordinates (v turned
// back) with the face's shading as the page, and the PNG or JPEG images of each shading's
// texture. It reads the uncompressed form only (files whose profile does not declare it are
// refused), walks blocks without recursion, checks every size and count against the bytes
// present before allocating, and skips blocks it does not know.
//
// Georeferenced coordinates: positions and the node's place are floats, so the scene is written
// in output coordinates less MeshWriter::floatShift (the caller's shift, or an automatic one
// when a coordinate reaches 32768 units); the format has no place to state it, so an automatic
// shift is logged. The 3D PDF's view is shifted with the scene.
//
// Threads, ownership and failures: as MeshWriter and MeshReader; U3D is written and read only as
// a file (the archive and file-map routes are the bases', which refuse).

#include <string>

#include "formats/mesh/mesh_reader.h"
#include "formats/mesh/mesh_writer.h"

namespace orb {

class MeshWriterU3D : public MeshWriter {
  public:
    // Normals off, colours and texture on.
    MeshWriterU3D();
    // Binary, texture, normals, colours.
    int capabilities() const override;
    bool write(MeshModel* model, const std::string& path,
               const ProgressCallback& progress) override;
    // The file alone: textures are held inside it.
    std::vector<std::string> outputFiles(MeshModel*, const std::string& path) const override {
        return {path};
    }
    // The whole file onto an open stream. Fails: false without a model, for a face index that
    // names no vertex, or a stream that fails.
    [[nodiscard]] bool writeDocument(MeshModel* model, std::ostream& out);
};

// 3D PDF documents (format 7, ".pdf"), written only: the U3D scene of MeshWriterU3D, written to
// a temporary file beside the PDF, handed to the 3D PDF service (pdf3d.h) with `viewpoint`
// (carried into output coordinates with the transform) and `comment` as the page text. The
// temporary U3D file is removed whatever happens; when the PDF cannot be written nothing is left
// under the PDF's name (the file there before stays).
class MeshWriterPDF : public MeshWriterU3D {
  public:
    // Binary, texture, normals, colours, comment.
    int capabilities() const override;
    bool write(MeshModel* model, const std::string& path,
               const ProgressCallback& progress) override;
};

class MeshReaderU3D : public MeshReader {
  public:
    bool read(MeshModel* model, const std::string& path, const ProgressCallback& progress) override;
    // Reads the bytes of a whole file. Fails: false (error() says why), the model unchanged.
    [[nodiscard]] bool readBytes(MeshModel* model, const std::string& bytes);
};

}  // namespace orb
