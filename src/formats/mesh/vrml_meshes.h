#pragma once

// VRML 2.0 worlds (format 3, ".wrl"), written only: one Transform holding a Viewpoint per
// exported camera and a Shape with an IndexedFaceSet per texture page, each with only the
// vertices its faces use, optional vertex colours, normals and texture coordinates (shifted into
// the page's tile in the UDIM layout), and a material that references the page's texture file
// or has a fixed bluish diffuse colour. Reals in fixed notation with the writer's precision
// (default 3). Camera labels and texture file names are written as VRML strings, their quotes
// and backslashes escaped, so that no label can end its string and inject nodes.
//
// Threads, ownership and failures: as MeshWriter.

#include <ostream>
#include <string>

#include "formats/mesh/mesh_writer.h"

namespace orb {

class MeshWriterVRML : public MeshWriter {
  public:
    // Normals, colours and texture coordinates off, precision 3.
    MeshWriterVRML();
    // Text, texture, cameras, normals, colours, UDIM.
    int capabilities() const override;
    bool write(MeshModel* model, const std::string& path,
               const ProgressCallback& progress) override;
    bool writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                        const ProgressCallback& progress) override;
    bool writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                      const ProgressCallback& progress) override;
    // The whole text onto an open stream; `name` names the texture files.
    // Fails: false without a model, for a face index that names no vertex or texture
    // coordinate (nothing written), or a stream that fails.
    [[nodiscard]] bool writeStream(MeshModel* model, std::ostream& out, const std::string& name,
                                   const ProgressCallback& progress);

  private:
    // The document route shared by write, writeToArchive and writeToFiles.
    DocumentBody documentBody(MeshModel* model);
};

// The text as a VRML string literal: in double quotes, with '"' and '\' escaped by '\'.
std::string vrmlString(const std::string& text);

}  // namespace orb
