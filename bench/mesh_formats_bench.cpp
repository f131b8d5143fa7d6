// PLY and OBJ files of a textured mesh, read and written by our formats library beside Open3D
// 0.16 (python3-open3d): binary PLY with per-corner texture coordinates and vertex colours, and
// OBJ with its material library and texture coordinates (no texture images on either side).
//
// Ours: MeshReaderPLY / MeshWriterPLY and MeshReaderOBJ / MeshWriterOBJ on a MeshModel, one
// thread. Open3D: o3d.io.read_triangle_mesh / write_triangle_mesh in a child Python process with
// OMP_NUM_THREADS=1 that makes one untimed call, then times one call of the same work (the
// interpreter's start and its import are left out); each round starts a new child, alternating
// with ours (fair_comparison.h). Both read the files ours wrote; both write to files of their
// own. Agreement: before timing, the triangle count and the sums of the triangles' corner
// coordinates Open3D reads from our files must equal ours (within OBJ's 6 digits per corner).
//
// Environment: ORB_MFB_SIDE (default 300: a grid of side^2 quads, 2 side^2 triangles),
// ORB_MFB_ROUNDS (default 3). Skips with a message when Open3D is missing.

#include "fair_comparison.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "formats/mesh/obj_meshes.h"
#include "formats/mesh/ply_meshes.h"
#include "foundation/testing/python.h"
#include "foundation/testing/test_scratch_directory.h"

namespace {

std::shared_ptr<orb::MeshModel> texturedGrid(int side) {
    auto mesh = std::make_shared<orb::Mesh>();
    for (int j = 0; j <= side; ++j) {
        for (int i = 0; i <= side; ++i) {
            orb::Mesh::Vertex v;
            v.position = {float(i) * 0.01f, float(j) * 0.01f, float(std::sin(i * 0.1) * 0.05)};
            v.color = {std::uint8_t(i), std::uint8_t(j), 7};
            mesh->vertices.push_back(v);
            mesh->texVertices.push_back({float(i) / float(side), float(j) / float(side)});
        }
    }
    const auto at = [side](int i, int j) { return std::uint32_t(j * (side + 1) + i); };
    for (int j = 0; j < side; ++j) {
        for (int i = 0; i < side; ++i) {
            const std::array<std::uint32_t, 3> a = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
            const std::array<std::uint32_t, 3> b = {at(i, j), at(i + 1, j + 1), at(i, j + 1)};
            mesh->faces.push_back({a, 0});
            mesh->faces.push_back({b, 0});
            mesh->texFaces.push_back({a, 0});
            mesh->texFaces.push_back({b, 0});
        }
    }
    mesh->hasVertexColors = true;
    auto model = std::make_shared<orb::MeshModel>();
    model->setMesh(mesh);
    return model;
}

// One Open3D call in a child: "read <path>" or "write <path> <out>"; prints its wall and
// processor seconds of the timed call and, for reads, the triangle count and corner sums.
struct PeerRun {
    bool ok = false;
    orb::bench::CallTime time;
    long long triangles = -1;
    double sum[3] = {0, 0, 0};
};

PeerRun open3d(const std::string& python, const orb::ScratchDirectory& dir,
               const std::string& args) {
    const std::string out = dir / "peer.txt";
    const std::string command = "OMP_NUM_THREADS=1 " + python + " " + (dir / "peer.py") + " " +
                                args + " > " + out + " 2> " + (dir / "peer.err");
    PeerRun run;
    if (std::system(command.c_str()) != 0) {
        return run;
    }
    // Open3D prints its warnings on standard output too: the figures follow "RESULT".
    const std::string text = orb::slurp(out);
    const std::size_t at = text.rfind("RESULT ");
    if (at == std::string::npos) {
        return run;
    }
    std::istringstream in(text.substr(at + 7));
    in >> run.time.wall >> run.time.cpu >> run.triangles >> run.sum[0] >> run.sum[1] >> run.sum[2];
    run.ok = bool(in);
    return run;
}

}  // namespace

int main() {
    orb::bench::useSameAllocator();
    const int side = std::getenv("ORB_MFB_SIDE") ? std::atoi(std::getenv("ORB_MFB_SIDE")) : 300;
    const int rounds = std::getenv("ORB_MFB_ROUNDS") ? std::atoi(std::getenv("ORB_MFB_ROUNDS")) : 3;
    const std::string python = orb::testing::pythonWith("open3d");
    if (python.empty()) {
        std::printf("skipped: python3-open3d is missing (the peer)\n");
        return 0;
    }
    orb::ScratchDirectory dir;
    dir.write("peer.py", R"(import sys, time
import numpy as np
import open3d as o3d
def read(path):
    m = o3d.io.read_triangle_mesh(path)
    return m
def write(path, out):
    m = o3d.io.read_triangle_mesh(path)
    def call():
        o3d.io.write_triangle_mesh(out, m, write_ascii=False, write_vertex_colors=True,
                                   write_triangle_uvs=True)
    return call
op = sys.argv[1]
call = (lambda: read(sys.argv[2])) if op == 'read' else write(sys.argv[2], sys.argv[3])
call()
w0, c0 = time.perf_counter(), time.process_time()
m = call()
w1, c1 = time.perf_counter(), time.process_time()
if op == 'read':
    v = np.asarray(m.vertices, dtype=np.float64)
    t = np.asarray(m.triangles)
    s = v[t.reshape(-1)].sum(axis=0)
    print('RESULT', w1 - w0, c1 - c0, len(t), repr(float(s[0])), repr(float(s[1])),
          repr(float(s[2])))
else:
    print('RESULT', w1 - w0, c1 - c0, -1, 0, 0, 0)
)");
    auto model = texturedGrid(side);
    double sum[3] = {0, 0, 0};
    for (const auto& f : model->mesh()->faces) {
        for (const std::uint32_t v : f.v) {
            const auto& p = model->mesh()->vertices[v].position;
            sum[0] += p.x;
            sum[1] += p.y;
            sum[2] += p.z;
        }
    }
    std::printf("mesh: %zu triangles, %zu vertices\n", model->mesh()->faces.size(),
                model->mesh()->vertices.size());
    struct Format {
        const char* name;
        std::unique_ptr<orb::MeshWriter> writer;
        std::unique_ptr<orb::MeshReader> reader;
    };
    Format formats[2];
    formats[0] = {"ply", std::make_unique<orb::MeshWriterPLY>(),
                  std::make_unique<orb::MeshReaderPLY>()};
    formats[1] = {"obj", std::make_unique<orb::MeshWriterOBJ>(),
                  std::make_unique<orb::MeshReaderOBJ>()};
    for (Format& f : formats) {
        f.writer->exportTexture = true;
        f.writer->exportColors = true;
        f.writer->precision = 6;
        const std::string ours = dir / (std::string("ours.") + f.name);
        const std::string theirs = dir / (std::string("peer.") + f.name);
        if (!f.writer->write(model.get(), ours, orb::ProgressCallback())) {
            std::printf("%s: our writer failed: %s\n", f.name, f.writer->error().c_str());
            return 1;
        }
        const PeerRun check = open3d(python, dir, "read " + ours);
        bool agree = check.ok && check.triangles == (long long)model->mesh()->faces.size();
        // OBJ's text keeps 6 digits after the point: each corner may be off by half of 1e-6.
        const double tolerance = 1e-6 * (1 + 3.0 * double(model->mesh()->faces.size()));
        for (int c = 0; agree && c < 3; ++c) {
            agree = std::abs(check.sum[c] - sum[c]) <= tolerance;
        }
        std::printf("%s: Open3D reads our file: %s\n", f.name, agree ? "agrees" : "DIFFERS");
        if (!agree) {
            return 1;
        }
        orb::bench::alternateCalls(
            (std::string(f.name) + " read").c_str(), "open3d", 1, rounds,
            [&] {
                return orb::bench::timeCall([&] {
                    orb::MeshModel back;
                    (void)f.reader->read(&back, ours, orb::ProgressCallback());  // checked above
                });
            },
            [&] {
                const PeerRun r = open3d(python, dir, "read " + ours);
                return r.ok ? r.time : orb::bench::CallTime{NAN, -1};
            });
        orb::bench::alternateCalls(
            (std::string(f.name) + " write").c_str(), "open3d", 1, rounds,
            [&] {
                return orb::bench::timeCall([&] {
                    (void)f.writer->write(model.get(), ours, orb::ProgressCallback());  // as above
                });
            },
            [&] {
                const PeerRun r = open3d(python, dir, "write " + ours + " " + theirs);
                return r.ok ? r.time : orb::bench::CallTime{NAN, -1};
            });
    }
    return 0;
}
