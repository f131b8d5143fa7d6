#pragma once

// TLS tiles (format 14, ".tls"): the system's own binary mesh of one tile of a tiled model,
// written and read. A "TILE" header (version 0, page count) is followed by one "PAGE" per
// texture page: its vertex and face counts and flags, then the blocks "INDX" (faces, uint32
// indices into the page's vertices), "VERT" (float positions), and as flagged "NORM" (float
// normals), "TEXC" (float texture coordinates), "COLR" (byte colours) and "TIMG" (a format code,
// a byte count and the page's encoded image as stored). Little-endian, no padding. A page vertex
// is one distinct (vertex, texture vertex) pair, numbered by first use. Read back, pages take
// the numbers 0, 1, 2 ... in stream order and their images those ids.
//
// Reading checks every count against the bytes that remain (and the decoding budget) before
// allocating, and every index against its page's vertices.
//
// Threads, ownership and failures: as MeshReader and MeshWriter.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "formats/mesh/mesh_reader.h"
#include "formats/mesh/mesh_writer.h"

namespace orb {

class MeshReaderTLS : public MeshReader {
  public:
    bool read(MeshModel* model, const std::string& path, const ProgressCallback& progress) override;
    bool readFromArchive(MeshModel* model, ZipReader& archive, const std::string& entry,
                         const ProgressCallback& progress) override;
    // Empties the model's mesh (keeping its textures) and reads a TLS stream of at most `size`
    // bytes from `in` into it. Fails: false (error() says why), the mesh left empty, for a wrong
    // code or version, counts the remaining bytes or the decoding budget cannot hold, an index
    // past its page's vertices, or data that end early.
    [[nodiscard]] bool readStream(MeshModel* model, std::istream& in, std::uint64_t size,
                                  const ProgressCallback& progress);
};

class MeshWriterTLS : public MeshWriter {
  public:
    // Normals, colours and texture coordinates off.
    MeshWriterTLS();
    // Binary, texture, normals, colours.
    int capabilities() const override;
    bool write(MeshModel* model, const std::string& path,
               const ProgressCallback& progress) override;
    bool writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                        const ProgressCallback& progress) override;
    bool writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                      const ProgressCallback& progress) override;
    // The whole stream. Fails: false without a model, for a face index that names no vertex or
    // texture coordinate (nothing written), or a stream that fails.
    [[nodiscard]] bool writeStream(MeshModel* model, std::ostream& out,
                                   const ProgressCallback& progress);
};

}  // namespace orb
