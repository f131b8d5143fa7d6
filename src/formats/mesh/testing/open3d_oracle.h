#pragma once

// Open3D (python3-open3d) as an independent reader of the mesh files we write: it reads the file
// and gives the triangle count and the sums of the triangles' corner coordinates, which do not
// depend on how a reader shares vertices between corners, or every vertex in double precision
// (Assimp reads positions as floats, so it cannot judge millimetres at UTM coordinates).

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/testing/python.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb::open3d_oracle {

struct CornerSums {
    long long triangles = -1;  // -1 when Open3D could not read the file
    std::array<double, 3> sum{};
};

// The interpreter with open3d, or "" when it is missing.
inline std::string python() {
    return testing::pythonWith("open3d");
}

// One Python start for all the files (importing Open3D takes seconds); one result per path.
inline std::vector<CornerSums> read(const std::vector<std::string>& paths) {
    ScratchDirectory dir;
    dir.write("read.py", R"(import sys
import numpy as np
import open3d as o3d
for path in sys.argv[1:]:
    m = o3d.io.read_triangle_mesh(path)
    v = np.asarray(m.vertices, dtype=np.float64)
    t = np.asarray(m.triangles)
    s = v[t.reshape(-1)].sum(axis=0) if len(t) else np.zeros(3)
    print(len(t), repr(float(s[0])), repr(float(s[1])), repr(float(s[2])))
)");
    const std::string out = dir / "out.txt";
    std::string command = python() + " " + (dir / "read.py");
    for (const std::string& path : paths) {
        command += " '" + path + "'";
    }
    command += " > " + out + " 2> " + (dir / "err.txt");
    std::vector<CornerSums> all(paths.size());
    if (std::system(command.c_str()) != 0) {
        return all;
    }
    std::istringstream in(slurp(out));
    for (CornerSums& sums : all) {
        in >> sums.triangles >> sums.sum[0] >> sums.sum[1] >> sums.sum[2];
    }
    return all;
}

// Every vertex of each file as Open3D reads it (doubles, in the file's order); an empty list
// for a file Open3D could not read. One Python start for all the files.
inline std::vector<std::vector<std::array<double, 3>>> vertices(
    const std::vector<std::string>& paths) {
    ScratchDirectory dir;
    dir.write("vertices.py", R"(import sys
import numpy as np
import open3d as o3d
for path in sys.argv[1:]:
    v = np.asarray(o3d.io.read_triangle_mesh(path).vertices, dtype=np.float64)
    print(len(v))
    for p in v:
        print(repr(float(p[0])), repr(float(p[1])), repr(float(p[2])))
)");
    const std::string out = dir / "out.txt";
    std::string command = python() + " " + (dir / "vertices.py");
    for (const std::string& path : paths) {
        command += " '" + path + "'";
    }
    command += " > " + out + " 2> " + (dir / "err.txt");
    std::vector<std::vector<std::array<double, 3>>> all(paths.size());
    if (std::system(command.c_str()) != 0) {
        return all;
    }
    std::istringstream in(slurp(out));
    for (auto& list : all) {
        std::size_t n = 0;
        in >> n;
        list.resize(n);
        for (auto& p : list) {
            in >> p[0] >> p[1] >> p[2];
        }
    }
    return all;
}

}  // namespace orb::open3d_oracle
