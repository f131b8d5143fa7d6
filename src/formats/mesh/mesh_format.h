#pragma once

// The persistent numbers of the mesh file formats, as the model import and export tasks and the
// scripting interface carry them, and the file extensions that name them.
//
//   0 unknown                 5 COLLADA ".dae"         10 KMZ ".kmz"
//   1 Wavefront OBJ ".obj"    6 U3D ".u3d"             11 OpenCTM ".ctm"
//   2 3DS ".3ds"              7 3D PDF ".pdf"          12 STL ".stl"
//   3 VRML ".wrl"             8 DXF polyfaces ".dxf"   13 DXF 3DFACE entities (by number only)
//   4 PLY ".ply"              9 FBX ".fbx"             14 tiled-model tile ".tls"
//
// Which numbers have a reader or a writer is the registry's (mesh_format_registry.cpp), through
// MeshReader::create and MeshWriter::create.
//
// Threads: stateless.

#include <string>

namespace orb {

using MeshFormat = int;

inline constexpr MeshFormat kMeshFormatUnknown = 0;
inline constexpr MeshFormat kMeshFormatOBJ = 1;
inline constexpr MeshFormat kMeshFormat3DS = 2;
inline constexpr MeshFormat kMeshFormatVRML = 3;
inline constexpr MeshFormat kMeshFormatPLY = 4;
inline constexpr MeshFormat kMeshFormatDAE = 5;
inline constexpr MeshFormat kMeshFormatU3D = 6;
inline constexpr MeshFormat kMeshFormatPDF = 7;
inline constexpr MeshFormat kMeshFormatDXF = 8;
inline constexpr MeshFormat kMeshFormatFBX = 9;
inline constexpr MeshFormat kMeshFormatKMZ = 10;
inline constexpr MeshFormat kMeshFormatCTM = 11;
inline constexpr MeshFormat kMeshFormatSTL = 12;
inline constexpr MeshFormat kMeshFormatDXF3DFace = 13;
inline constexpr MeshFormat kMeshFormatTLS = 14;

// The format whose extension equals the path's (fileExtensionLower: from the last "." of the
// file name, compared without letter case); 0 for no extension or one not in the table
// ("model.ply.bak" gives 0, "MODEL.PLY" gives 4). A ".dxf" path always gives 8.
MeshFormat meshFormatFromPath(const std::string& path);

}  // namespace orb
