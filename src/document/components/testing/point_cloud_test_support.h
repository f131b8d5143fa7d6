#pragma once

// Test support for the tie point cloud: small holders built from literal tables, little-endian
// byte packing for hand-made PLY members, and the command-line oracles (python3 with numpy,
// unzip, zipinfo) run through the shell.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document/components/point_cloud.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/python.h"

namespace orb::point_cloud_test {

struct P {
    float x, y, z, w;
    std::uint32_t flags;
    std::uint32_t id;
};

inline std::shared_ptr<PointCloud::Points> points(const std::vector<P>& list) {
    auto h = std::make_shared<PointCloud::Points>();
    for (const P& p : list) {
        PointCloud::Point q;
        q.coord[0] = p.x;
        q.coord[1] = p.y;
        q.coord[2] = p.z;
        q.coord[3] = p.w;
        q.flags = p.flags;
        q.track_id = p.id;
        h->elements.push_back(q);
    }
    return h;
}

// Valid points at (id, 2 id, 3 id) for each id.
inline std::shared_ptr<PointCloud::Points> validPoints(const std::vector<std::uint32_t>& ids) {
    std::vector<P> list;
    for (std::uint32_t id : ids) {
        list.push_back({float(id), 2.0f * float(id), 3.0f * float(id), 1, 1, id});
    }
    return points(list);
}

// Projections at (id + 0.5, id + 0.25) with size 0 for each id.
inline std::shared_ptr<PointCloud::Projections> projections(const std::vector<std::uint32_t>& ids,
                                                            float size = 0) {
    auto h = std::make_shared<PointCloud::Projections>();
    for (std::uint32_t id : ids) {
        PointCloud::Projection p;
        p.coord[0] = float(id) + 0.5f;
        p.coord[1] = float(id) + 0.25f;
        p.size = size;
        p.track_id = id;
        h->elements.push_back(p);
    }
    return h;
}

// n tracks coloured (i, 2 i, 3 i) modulo 256.
inline std::shared_ptr<PointCloud::Tracks> tracks(std::size_t n) {
    auto h = std::make_shared<PointCloud::Tracks>();
    h->elements.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        h->elements[i].color[0] = static_cast<std::uint8_t>(i);
        h->elements[i].color[1] = static_cast<std::uint8_t>(2 * i);
        h->elements[i].color[2] = static_cast<std::uint8_t>(3 * i);
    }
    return h;
}

template <class H>
std::vector<std::uint32_t> ids(const H& holder) {
    std::vector<std::uint32_t> out;
    for (const auto& e : holder.elements) {
        out.push_back(e.track_id);
    }
    return out;
}

// Little-endian packing for hand-made members (independent of the code under test).
template <class T>
void put(std::string& s, T v) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        s.push_back(static_cast<char>(b[i]));  // the test machines are little-endian
    }
}

// Runs a shell command; its standard output, and whether it exited with 0.
inline bool run(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return false;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    return pclose(pipe) == 0;
}

// A python3 that imports numpy ("" when none does).
inline std::string numpyPython() {
    return testing::pythonWith("numpy");
}

inline bool haveTool(const char* tool) {
    std::string out;
    return run(std::string("command -v ") + tool + " >/dev/null 2>&1", out);
}

// A numpy script that reads a binary little-endian PLY file (or, given a second argument, that
// entry of the zip archive named first, through Python's zipfile) by its own header parse: the
// header up to "end_header\n", the vertex properties turned into a numpy record type, the body read
// with numpy.frombuffer from the byte after the header. Prints the count, then one line per
// record with the values separated by blanks (floats with repr).
inline const char* kNumpyPlyScript = R"PY(
import sys, numpy, zipfile
if len(sys.argv) > 2:
    data = zipfile.ZipFile(sys.argv[1]).read(sys.argv[2])
else:
    data = open(sys.argv[1], 'rb').read()
end = data.index(b'end_header\n') + len(b'end_header\n')
lines = data[:end].decode('ascii').split('\n')
assert lines[0] == 'ply' and lines[1] == 'format binary_little_endian 1.0'
types = {'uchar': 'u1', 'float': '<f4', 'uint': '<u4', 'int': '<i4'}
fields = []
count = None
for line in lines[2:]:
    w = line.split()
    if w and w[0] == 'element':
        count = int(w[2])
    elif w and w[0] == 'property':
        fields.append((w[2], types[w[1]]))
dtype = numpy.dtype(fields)
assert len(data) - end == count * dtype.itemsize, 'body size'
records = numpy.frombuffer(data, dtype=dtype, count=count, offset=end)
print(' '.join(name for name, _ in fields))
print(count)
for r in records:
    print(' '.join(repr(float(v)) if isinstance(v, numpy.floating) else str(int(v)) for v in r))
)PY";

// Writes an archive of raw entries (stored) at path. Fails: false.
inline bool writeRawArchive(const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& entries) {
    ZipWriter writer;
    if (!writer.open(path)) {
        return false;
    }
    for (const auto& [name, bytes] : entries) {
        writer.beginEntry(name, false);
        writer.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return writer.close();
}

}  // namespace orb::point_cloud_test
