#pragma once

// Assimp as an independent reader of the mesh files we write, behind plain types so that its
// headers stay out of the test files.

#include <array>
#include <string>
#include <vector>

namespace orb::assimp_oracle {

// The meshes of a file as Assimp reads them (triangulated, nothing else changed), concatenated
// in scene order: every face's corners as positions, and per corner the first texture
// coordinate set when the mesh has one.
struct Corners {
    std::vector<std::array<double, 3>> positions;  // 3 per face
    std::vector<std::array<double, 2>> uv;         // 3 per face, or empty
    std::vector<std::string> textureFiles;         // diffuse texture paths of the materials
    std::size_t meshes = 0;
    bool hasColors = false;
    bool hasNormals = false;
};

// A scene as Assimp reads it with no post-processing: polygons keep their corner counts.
struct SceneMaterial {
    std::string name;
    std::array<double, 3> diffuse{};
    std::string texture;  // the diffuse texture's path, "" without one
};
struct SceneCamera {
    std::string name;
    double aspect = 0;
    double horizontalFov = 0;          // as Assimp gives it (radians)
    std::array<double, 3> position{};  // the node's place in the scene
    std::array<double, 3> forward{};   // the look direction in the scene
    std::array<double, 3> up{};
};
struct ScenePolygon {
    std::vector<std::array<double, 3>> positions;
    std::vector<std::array<double, 2>> uv;       // per corner, empty without texture coordinates
    std::vector<std::array<double, 4>> colors;   // per corner, empty without colours
    std::vector<std::array<double, 3>> normals;  // per corner, empty without normals
    std::string material;
};
struct Scene {
    std::vector<ScenePolygon> polygons;
    std::vector<SceneMaterial> materials;
    std::vector<SceneCamera> cameras;
    std::vector<std::string> rootChildren;
};
Scene readScene(const std::string& path);

// Every vertex of every mesh of a file, faces or none (a point cloud), as Assimp reads it with no
// post-processing: normals and the first colour set only where the mesh has them.
struct SceneVertex {
    std::array<double, 3> position{};
    std::vector<std::array<double, 3>> normal;  // one, or none
    std::vector<std::array<double, 4>> color;   // one, or none
};
std::vector<SceneVertex> readVertices(const std::string& path);

// Whether Assimp was found when the tests were built.
bool available();

// Reads the file. Fails: std::runtime_error with Assimp's message when it cannot; throws
// std::logic_error when Assimp is not available.
Corners read(const std::string& path);

// Reads `in` (no post-processing) and writes it with Assimp's exporter of the format id ("fbx",
// "fbxa", "collada", "obj", ...) to `out`. Fails: std::runtime_error with Assimp's message.
void convert(const std::string& in, const std::string& out, const std::string& formatId);

}  // namespace orb::assimp_oracle
