#pragma once

// OpenCTM meshes (format 11, ".ctm"), through the OpenCTM library (libopenctm): import of the
// positions, triangles, the first UV map (with the texture file it names) and a "Color"
// attribute map; export with optional normals, texture coordinates (one output vertex per
// distinct vertex and texture coordinate pair), colours, a file comment and the texture images.
//
// Export positions are floats (the RAW method): output coordinates less MeshWriter::floatShift
// (the caller's shift, or an automatic one when a coordinate reaches 32768 units). A shift
// that is not zero is stated as the comment's last line, "shift X Y Z" (X Y Z in their
// shortest exact form, after the writer's comment and a line feed when there is one); add it
// back to every position.
//
// Import limits: the header's vertex, triangle and map counts must fit the decoding budget
// before the library allocates for them, and the texture file the mesh names is loaded only
// when it lies inside the mesh's folder (in an archive: a safe entry name beside the mesh's);
// an absolute name or one whose ".." steps or links lead out is ignored with a warning, as is a
// texture that cannot be read. A texture file whose image declares more than the decoding
// budget fails the whole read; a texture entry of an archive is inflated only within what an
// image may take (loadTextureFromArchive) and is otherwise ignored with the same warning.
//
// Threads, ownership and failures: as MeshReader and MeshWriter.

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>

#include "formats/mesh/mesh_reader.h"
#include "formats/mesh/mesh_writer.h"

namespace orb {

// The read callback handed to OpenCTM: up to `count` bytes from the std::istream `userData`
// into `buffer`; the number of bytes read (fewer at the end of the data), 0 once the stream is
// bad.
std::uint32_t ctmReadStream(void* buffer, std::uint32_t count, void* userData);

class MeshReaderCTM : public MeshReader {
  public:
    bool read(MeshModel* model, const std::string& path, const ProgressCallback& progress) override;
    bool readFromArchive(MeshModel* model, ZipReader& archive, const std::string& entry,
                         const ProgressCallback& progress) override;
    // Empties the model's mesh and reads the CTM of `size` bytes from `in` into it; `name` (path
    // or entry name) places the texture file, which textureFile then holds (folder included;
    // empty when the file names none or an unsafe one).
    // Fails: false (error() says why), the mesh left empty, for data that are not OpenCTM, are
    // damaged, or state counts past the decoding budget.
    [[nodiscard]] bool readStream(MeshModel* model, std::istream& in, std::uint64_t size,
                                  const std::string& name);

    std::string textureFile;

  private:
    // Runs `load` (the texture of textureFile into the model); false from it is a warning.
    // Fails: false (error() says why), the mesh emptied, when it throws (a texture past the
    // decoding budget).
    [[nodiscard]] bool loadTextureOrFail(MeshModel* model, const std::function<bool()>& load);
};

class MeshWriterCTM : public MeshWriter {
  public:
    // Normals, colours and texture coordinates off; binary.
    MeshWriterCTM();
    // Binary, texture, normals, colours, comment.
    int capabilities() const override;
    bool write(MeshModel* model, const std::string& path,
               const ProgressCallback& progress) override;
    bool writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                        const ProgressCallback& progress) override;
    bool writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                      const ProgressCallback& progress) override;
    // The CTM file onto an open stream; `name` names the texture of page 0.
    // Fails: false for a model without faces, a face index that names no vertex or texture
    // coordinate, an OpenCTM error, or a stream that fails.
    [[nodiscard]] bool writeStream(MeshModel* model, std::ostream& out, const std::string& name);

  private:
    // The document route shared by write, writeToArchive and writeToFiles.
    DocumentBody documentBody(MeshModel* model);
};

}  // namespace orb
