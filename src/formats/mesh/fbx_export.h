#pragma once

// FBX 7.4 files (format 9, ".fbx"), written only, binary or ASCII (MeshWriter::binary) by our own
// writer of the FBX node layout: one "Model" mesh node (control points, polygons, and layer
// elements for vertex colours, normals, the "DiffuseUV" texture coordinates and the polygons'
// materials), one Phong material per texture page with its texture file or a fixed bluish colour,
// and one camera node per exported camera (film size in inches, focal length in millimetres,
// position, interest position and up vector, the node placed by the camera's pose). Z is up,
// right-handed. Texture images are written beside the file by the base, never embedded.
//
// The model's recorded polygon size ("model/mesh_face_size", n > 3) is kept when its faces are
// fans of n - 2 triangles (facesFormPolygons): each fan is written back as one polygon; otherwise
// triangles are written and faceSizeKept is cleared.
//
// Names (camera labels, texture file names, the comment) are written as length-prefixed strings
// in binary files and as quoted strings with quotes and line breaks escaped in ASCII ones; a NUL
// or the 0x01 byte, which FBX uses between a name and its class, is dropped.
//
// Threads, ownership and failures: as MeshWriter; FBX is written only to a file (the archive and
// file-map routes are the base's, which refuse).

#include <string>

#include "formats/mesh/mesh_writer.h"

namespace orb {

class MeshWriterFBX : public MeshWriter {
  public:
    // Binary, colours and texture on, normals off.
    MeshWriterFBX();
    // Text, binary, texture, cameras, normals, colours, comment; not UDIM.
    int capabilities() const override;
    bool write(MeshModel* model, const std::string& path,
               const ProgressCallback& progress) override;
    // The whole file onto an open stream; `name` names the texture files.
    // Fails: false without a model, for a face index that names no vertex or texture
    // coordinate (nothing written), or a stream that fails.
    [[nodiscard]] bool writeDocument(MeshModel* model, std::ostream& out, const std::string& name);
};

}  // namespace orb
