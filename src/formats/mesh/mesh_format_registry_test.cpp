// Format numbers from file names, and the readers and writers the factories make.
#include <gtest/gtest.h>

#include <string>

#include "formats/mesh/ctm_meshes.h"
#include "formats/mesh/dxf_meshes.h"
#include "formats/mesh/fbx_import.h"
#include "formats/mesh/mesh_format.h"
#include "formats/mesh/mesh_reader.h"
#include "formats/mesh/mesh_writer.h"
#include "formats/mesh/obj_meshes.h"
#include "formats/mesh/ply_meshes.h"
#include "formats/mesh/stl_meshes.h"
#include "formats/mesh/tls_meshes.h"

namespace orb {
namespace mesh_format_registry_test {

// The paths giving 0 cover a missing extension, a known one that isn't last, a dot in a folder
// name, a bare final dot and a longer extension that begins like a known one. The last case has
// backslashes as separators.
TEST(MeshFormatRegistry, ExtensionsGiveTheirNumbersWithoutLetterCase) {
    const struct {
        const char* path;
        MeshFormat format;
    } cases[] = {
        {"/out/model.obj", 1}, {"/out/MODEL.OBJ", 1}, {"a.Obj", 1},
        {"x.3ds", 2},          {"x.wrl", 3},          {"x.ply", 4},
        {"x.dae", 5},          {"x.u3d", 6},          {"x.pdf", 7},
        {"x.dxf", 8},          {"x.fbx", 9},          {"x.kmz", 10},
        {"x.ctm", 11},         {"x.stl", 12},         {"x.tls", 14},
        {"model", 0},          {"model.ply.bak", 0},  {"run.ply/model", 0},
        {"model.", 0},         {"model.plyx", 0},     {"C:\\out\\model.STL", 12},
    };
    // The path is printed on failure, because the line number is the same for every case.
    for (const auto& c : cases) {
        EXPECT_EQ(meshFormatFromPath(c.path), c.format) << c.path;
    }
}

TEST(MeshFormatRegistry, FactoriesMakeTheFormatsClassesAndNullOtherwise) {
    // The cast looks at the real class behind the base pointer. The temporary owner lives until
    // the end of the statement, so the pointer is valid while it is compared.
    EXPECT_NE(dynamic_cast<MeshReaderPLY*>(MeshReader::create(kMeshFormatPLY).get()), nullptr);
    EXPECT_NE(dynamic_cast<MeshWriterPLY*>(MeshWriter::create(kMeshFormatPLY).get()), nullptr);
    EXPECT_NE(dynamic_cast<MeshReaderOBJ*>(MeshReader::create(kMeshFormatOBJ).get()), nullptr);
    EXPECT_NE(dynamic_cast<MeshWriterOBJ*>(MeshWriter::create(kMeshFormatOBJ).get()), nullptr);
    EXPECT_NE(dynamic_cast<MeshReaderSTL*>(MeshReader::create(kMeshFormatSTL).get()), nullptr);
    EXPECT_NE(dynamic_cast<MeshWriterSTL*>(MeshWriter::create(kMeshFormatSTL).get()), nullptr);
    // Held in variables because several checks below use the same objects.
    const auto polyface = MeshWriter::create(kMeshFormatDXF);
    const auto faces = MeshWriter::create(kMeshFormatDXF3DFace);
    // These are fatal checks, since the lines below dereference the result of the same cast.
    ASSERT_NE(dynamic_cast<MeshWriterDXF*>(polyface.get()), nullptr);
    ASSERT_NE(dynamic_cast<MeshWriterDXF*>(faces.get()), nullptr);
    // Both numbers give writers derived from one DXF base, and this flag is what tells them apart.
    EXPECT_TRUE(dynamic_cast<MeshWriterDXF*>(polyface.get())->polyface);
    EXPECT_FALSE(dynamic_cast<MeshWriterDXF*>(faces.get())->polyface);
    EXPECT_EQ(polyface->precision, 3);
    EXPECT_EQ(polyface->capabilities(), 1);
    // One scene importer for the four formats it recognises by itself.
    for (const MeshFormat f : {kMeshFormat3DS, kMeshFormatDAE, kMeshFormatDXF, kMeshFormatFBX}) {
        EXPECT_NE(dynamic_cast<MeshReaderFBX*>(MeshReader::create(f).get()), nullptr) << f;
    }
    // Export-only formats have no reader; numbers outside the table nothing at all.
    for (const MeshFormat f :
         {kMeshFormatVRML, kMeshFormatPDF, kMeshFormatKMZ, kMeshFormatDXF3DFace, 0, -1, 15}) {
        EXPECT_EQ(MeshReader::create(f), nullptr) << f;
    }
    // A shorter list than for readers, because each row of the table has a writer.
    for (const MeshFormat f : {0, -1, 15}) {
        EXPECT_EQ(MeshWriter::create(f), nullptr) << f;
    }
}

// The writers are checked as they leave the factory, so a changed constructor default shows up
// here. Capabilities are compared as whole numbers: gaining or losing a single flag fails the
// test.
TEST(MeshFormatRegistry, WritersCarryTheirFormatsDefaults) {
    const auto ply = MeshWriter::create(kMeshFormatPLY);
    EXPECT_EQ(ply->capabilities(), 0xB7);
    EXPECT_EQ(ply->precision, 3);
    // PLY starts with colours, texture and normals switched off, so a caller who wants them must
    // ask. The texture default differs by format: on for OBJ and DAE, off for PLY and VRML.
    EXPECT_FALSE(ply->exportColors);
    EXPECT_FALSE(ply->exportTexture);
    EXPECT_FALSE(ply->exportNormals);
    EXPECT_TRUE(ply->binary);
    const auto obj = MeshWriter::create(kMeshFormatOBJ);
    EXPECT_EQ(obj->capabilities(), 0x95);
    EXPECT_EQ(obj->precision, 6);
    EXPECT_TRUE(obj->exportTexture);
    const auto vrml = MeshWriter::create(kMeshFormatVRML);
    EXPECT_EQ(vrml->capabilities(), 0xBD);
    EXPECT_EQ(vrml->precision, 3);
    EXPECT_FALSE(vrml->exportTexture);
    const auto dae = MeshWriter::create(kMeshFormatDAE);
    EXPECT_EQ(dae->capabilities(), 0xBD);
    EXPECT_EQ(dae->precision, 3);
    EXPECT_TRUE(dae->exportTexture);
    // For these formats only the flags are checked, so a temporary writer is enough.
    EXPECT_EQ(MeshWriter::create(kMeshFormat3DS)->capabilities(), 0x8E);
    EXPECT_EQ(MeshWriter::create(kMeshFormatCTM)->capabilities(), 0x76);
    EXPECT_EQ(MeshWriter::create(kMeshFormatTLS)->capabilities(), 0x36);
    EXPECT_NE(dynamic_cast<MeshReaderTLS*>(MeshReader::create(kMeshFormatTLS).get()), nullptr);
    EXPECT_NE(dynamic_cast<MeshReaderCTM*>(MeshReader::create(kMeshFormatCTM).get()), nullptr);
    const auto stl = MeshWriter::create(kMeshFormatSTL);
    EXPECT_EQ(stl->capabilities(), 3);
    EXPECT_EQ(stl->precision, 6);
    EXPECT_EQ(stl->textureFormat, 0);
    // The base class can be created by itself and reports no capabilities, so a writer that
    // doesn't override the method offers none.
    EXPECT_EQ(MeshWriter().capabilities(), 0);
}

}  // namespace mesh_format_registry_test
}  // namespace orb
