#pragma once

// 3DS meshes (format 2, ".3ds"), written only, through the chunk writer (io3ds.h). The 16-bit
// counts of the format and its one texture coordinate per point shape the export: a vertex is
// split by the texture coordinates it carries, faces are sorted by their lowest z, grouped by
// page into materials m0, m1, ... and cut into meshes mesh1, mesh2, ... of at most 64000 faces
// and 64000 points, each with a keyframer node. Cameras become 3DS cameras with targets and
// nodes, their labels shortened to 10 characters (all become camera1, camera2, ... when two
// would be equal).
//
// Texture names: a material's texture file name may hold 12 characters. A longer name is
// shortened keeping its extension and ending in the page number (model_texture1.jpg becomes
// model_t1.jpg; "tex<page>" plus the extension when shortened names would collide), and the
// texture file is written under that same name beside the 3DS file, so the reference finds it.
//
// Georeferenced coordinates: points and camera positions are floats, so they are output
// coordinates less MeshWriter::floatShift (the caller's shift, or an automatic one when a
// coordinate reaches 32768 units). The format has no place to state it: an automatic shift is
// logged; add it back to every point.
//
// Threads, ownership and failures: as MeshWriter.

#include <ostream>
#include <string>
#include <vector>

#include "formats/mesh/mesh_writer.h"

namespace orb {

class MeshWriter3DS : public MeshWriter {
  public:
    // Binary, texture, cameras, UDIM.
    int capabilities() const override;
    // The 3DS file and its texture files, renamed into place together, the 3DS file last.
    bool write(MeshModel* model, const std::string& path,
               const ProgressCallback& progress) override;
    // The 3DS file, then the texture files under their short names.
    std::vector<std::string> outputFiles(MeshModel* model, const std::string& path) const override;
    bool writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                        const ProgressCallback& progress) override;
    bool writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                      const ProgressCallback& progress) override;
    // The 3DS bytes onto a seekable stream; `name` names the textures.
    // Fails: false without a model, for a face index that names no vertex or texture
    // coordinate (nothing written), or a stream that fails (a file past 4 GiB among them).
    [[nodiscard]] bool writeStream(MeshModel* model, std::ostream& out, const std::string& name,
                                   const ProgressCallback& progress);
    // Shortens the camera labels to 3DS object names, in place: a label over 10 characters
    // loses its extension, then all but its first 10 characters; when two labels are then
    // equal, every camera is named camera1, camera2, ... by its place in the list.
    void normalizeCameraNames();
    // The texture file name, without folder, of every texture id from 0 to the largest, as
    // written and referenced (see above); empty for an id without a texture, and no names at
    // all without a texture format.
    std::vector<std::string> textureNames(MeshModel* model, const std::string& name) const;

    // The most faces of one mesh, and the points after which a mesh takes no more faces.
    static constexpr std::size_t kMaxPartFaces = 64000;
    static constexpr std::size_t kPartPointLimit = 63997;
    static constexpr std::size_t kMaxTextureName = 12;
    static constexpr std::size_t kMaxCameraName = 10;

  private:
    template <class WriteOne>
    bool writeShortTextures(MeshModel* model, const std::string& name,
                            const ProgressCallback& progress, const WriteOne& writeOne);
};

}  // namespace orb
