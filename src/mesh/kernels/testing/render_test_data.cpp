/*
 * Reads an ASCII PLY mesh in one pass: the header gives the counts, then come that many vertices
 * and that many faces. Whatever does not fit ends in null, so in a returned mesh every face corner
 * names an existing vertex.
 */
#include "mesh/kernels/testing/render_test_data.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orb::render_test {

std::shared_ptr<Mesh> loadBunny(std::string& path) {
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    const std::string root = cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata";
    path = root + "/opencv-doc/usr/share/doc/opencv-doc/examples/viz/data/bunny.ply";
    std::ifstream in(path);
    if (!in) {
        return nullptr;
    }
    // Header: "element vertex N" with five float properties, "element face M" as index lists.
    std::size_t vertices = 0, faces = 0;
    std::string line;
    while (std::getline(in, line) && line != "end_header") {
        std::istringstream words(line);
        std::string keyword, element;
        std::size_t count = 0;
        // "element vertex 1889" sets the vertex count; "property float x" already fails at the
        // number, and "format ascii 1.0" at the keyword.
        if (words >> keyword >> element >> count && keyword == "element") {
            (element == "vertex" ? vertices : faces) = count;
        }
    }
    if (vertices == 0 || faces == 0 || vertices > 1000000 || faces > 1000000) {
        return nullptr;
    }
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.resize(vertices);
    for (auto& v : mesh->vertices) {
        // Read only to move the stream on to the next vertex.
        float confidence = 0, intensity = 0;
        if (!(in >> v.position.x >> v.position.y >> v.position.z >> confidence >> intensity)) {
            return nullptr;
        }
    }
    mesh->faces.resize(faces);
    for (auto& f : mesh->faces) {
        int n = 0;
        if (!(in >> n >> f.v[0] >> f.v[1] >> f.v[2]) || n != 3 || f.v[0] >= vertices ||
            f.v[1] >= vertices || f.v[2] >= vertices) {
            return nullptr;
        }
    }
    return mesh;
}

}  // namespace orb::render_test
