// The registry of mesh formats: one row per format number with its extension and the makers of
// its reader and writer. Adding a format is its own file plus one row here.

#include <memory>
#include <string>

#include "formats/mesh/ctm_meshes.h"
#include "formats/mesh/dae_meshes.h"
#include "formats/mesh/dxf_meshes.h"
#include "formats/mesh/fbx_export.h"
#include "formats/mesh/fbx_import.h"
#include "formats/mesh/kmz_meshes.h"
#include "formats/mesh/mesh_format.h"
#include "formats/mesh/mesh_reader.h"
#include "formats/mesh/mesh_writer.h"
#include "formats/mesh/meshes_3ds.h"
#include "formats/mesh/obj_meshes.h"
#include "formats/mesh/ply_meshes.h"
#include "formats/mesh/stl_meshes.h"
#include "formats/mesh/tls_meshes.h"
#include "formats/mesh/u3d_meshes.h"
#include "formats/mesh/vrml_meshes.h"
#include "foundation/file_utils.h"

namespace orb {

namespace {

// Gives each class a plain function of the same signature, so that a constant table can hold its
// address. The object is made by the default constructor, so a format's default settings must be
// set there.
template <class T>
std::unique_ptr<MeshReader> makeMeshReader() {
    return std::make_unique<T>();
}

template <class T>
std::unique_ptr<MeshWriter> makeMeshWriter() {
    return std::make_unique<T>();
}

// The number is the key for the factories and the extension the key for paths; neither may occur
// twice, since both searches stop at the first match.
struct MeshFormatRow {
    MeshFormat format;
    // Compared exactly with a lowered extension, so it must be in lower case and start with the
    // dot.
    const char* extension;  // "" for a format reached only by number
    std::unique_ptr<MeshReader> (*reader)();
    std::unique_ptr<MeshWriter> (*writer)();
};

// Formats whose classes are not built yet have null makers: asking for them gives null.
constexpr MeshFormatRow kMeshFormats[] = {
    {kMeshFormatOBJ, ".obj", &makeMeshReader<MeshReaderOBJ>, &makeMeshWriter<MeshWriterOBJ>},
    {kMeshFormat3DS, ".3ds", &makeMeshReader<MeshReaderFBX>, &makeMeshWriter<MeshWriter3DS>},
    {kMeshFormatVRML, ".wrl", nullptr, &makeMeshWriter<MeshWriterVRML>},
    {kMeshFormatPLY, ".ply", &makeMeshReader<MeshReaderPLY>, &makeMeshWriter<MeshWriterPLY>},
    {kMeshFormatDAE, ".dae", &makeMeshReader<MeshReaderFBX>, &makeMeshWriter<MeshWriterDAE>},
    {kMeshFormatU3D, ".u3d", &makeMeshReader<MeshReaderU3D>, &makeMeshWriter<MeshWriterU3D>},
    {kMeshFormatPDF, ".pdf", nullptr, &makeMeshWriter<MeshWriterPDF>},
    {kMeshFormatDXF, ".dxf", &makeMeshReader<MeshReaderFBX>,
     &makeMeshWriter<MeshWriterDXFPolyface>},
    {kMeshFormatFBX, ".fbx", &makeMeshReader<MeshReaderFBX>, &makeMeshWriter<MeshWriterFBX>},
    {kMeshFormatKMZ, ".kmz", nullptr, &makeMeshWriter<MeshWriterKMZ>},
    {kMeshFormatCTM, ".ctm", &makeMeshReader<MeshReaderCTM>, &makeMeshWriter<MeshWriterCTM>},
    {kMeshFormatSTL, ".stl", &makeMeshReader<MeshReaderSTL>, &makeMeshWriter<MeshWriterSTL>},
    {kMeshFormatDXF3DFace, "", nullptr, &makeMeshWriter<MeshWriterDXF3DFace>},
    {kMeshFormatTLS, ".tls", &makeMeshReader<MeshReaderTLS>, &makeMeshWriter<MeshWriterTLS>},
};

// Null for a number without a row, such as 0, -1 or 15. The row is part of the constant table and
// is never freed.
const MeshFormatRow* meshFormatRow(MeshFormat format) {
    for (const MeshFormatRow& row : kMeshFormats) {
        if (row.format == format) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

MeshFormat meshFormatFromPath(const std::string& path) {
    const std::string ext = fileExtensionLower(path);
    // Without this test a path such as "model" would equal the empty extension of the 3DFACE row
    // and give 13 instead of 0.
    if (ext.empty()) {
        return kMeshFormatUnknown;
    }
    // "/out/MODEL.OBJ" arrives as ".obj" and gives 1; ".plyx" equals no row and falls through to
    // 0.
    for (const MeshFormatRow& row : kMeshFormats) {
        if (ext == row.extension) {
            return row.format;
        }
    }
    return kMeshFormatUnknown;
}

// Null has two causes, no row or a row without a reader: 10 finds the KMZ row, whose reader is
// null. Callers must test the result. The maker takes no arguments, so the reader shared by 3DS,
// DAE, DXF and FBX isn't told which number was asked for.
std::unique_ptr<MeshReader> MeshReader::create(MeshFormat format) {
    const MeshFormatRow* row = meshFormatRow(format);
    return row && row->reader ? row->reader() : nullptr;
}

// Each call makes a new writer that the caller owns. The numbers 8 and 13 give different classes,
// and 13 can be reached only here, as no path leads to it.
std::unique_ptr<MeshWriter> MeshWriter::create(MeshFormat format) {
    const MeshFormatRow* row = meshFormatRow(format);
    return row && row->writer ? row->writer() : nullptr;
}

}  // namespace orb
