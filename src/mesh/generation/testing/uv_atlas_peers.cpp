/*
 * Runs two UV unwrappers, xatlas under node and Blender, as child processes on a PLY mesh, and
 * scores an atlas whichever way it was made. The mesh goes out through a binary PLY whose layout
 * the embedded scripts parse by byte offset. Each script writes six floats per face to a file and
 * one timing line per round to its log, and the parent reads both back. An atlas stored in a mesh
 * is brought into the same per-corner layout, so one scoring function serves them all. Corners are
 * matched by position alone, so the mesh that is scored must have the faces of the PLY in the same
 * order.
 */
#include "mesh/generation/testing/uv_atlas_peers.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "mesh/generation/testing/screened_poisson_peer.h"

namespace orb::uv_peers {

namespace {

// The xatlas child: reads the PLY, runs createAtlas .. generateAtlas `rounds` times and times
// generateAtlas (charts, flattening and packing) alone; checks that every output corner maps back
// to the input corner's vertex and writes the last round's coordinates per corner (float32). The
// package is built for browsers only: a window object and the wasm bytes handed over make it load
// under node.
constexpr const char* kXatlasScript = R"JS(
const fs = require('fs');
const [dir, plyPath, outPath, roundsText] = process.argv.slice(2);
global.window = {}; global.document = { currentScript: null };
const factory = require(dir + '/dist/xatlas-web.js');
const wasmBinary = fs.readFileSync(dir + '/dist/xatlas-web.wasm');
const bytes = fs.readFileSync(plyPath);
const headerEnd = bytes.indexOf('end_header\n') + 'end_header\n'.length;
const header = bytes.subarray(0, headerEnd).toString('latin1');
const V = parseInt(/element vertex (\d+)/.exec(header)[1]);
const F = parseInt(/element face (\d+)/.exec(header)[1]);
const body = Buffer.from(bytes.subarray(headerEnd));
const positions = new Float32Array(V * 3), indices = new Uint32Array(F * 3);
for (let i = 0; i < V * 3; ++i) positions[i] = body.readFloatLE(4 * i);
for (let f = 0, at = V * 12; f < F; ++f, at += 13) {
  if (body[at] !== 3) throw new Error('not a triangle');
  for (let k = 0; k < 3; ++k) indices[3 * f + k] = body.readInt32LE(at + 1 + 4 * k);
}
// The package takes 16-bit indices: the faces are cut, in their order, into parts of at most
// 65,535 vertices each, all added to one atlas.
const parts = [];
{
  let local = new Map(), faces = [];
  const close = () => { if (faces.length) parts.push({ local, faces }); local = new Map(); faces = []; };
  for (let f = 0; f < F; ++f) {
    let fresh = 0;
    for (let k = 0; k < 3; ++k) if (!local.has(indices[3 * f + k])) ++fresh;
    if (local.size + fresh > 65535) close();
    for (let k = 0; k < 3; ++k) {
      const v = indices[3 * f + k];
      if (!local.has(v)) local.set(v, local.size);
    }
    faces.push(f);
  }
  close();
}
factory({ wasmBinary, print: () => {}, printErr: () => {} }).ready.then((m) => {
  const rounds = Math.max(1, parseInt(roundsText));
  for (let r = 0; r < rounds; ++r) {
    m.createAtlas();
    const ids = [];
    for (const part of parts) {
      const info = m.createMesh(part.local.size, part.faces.length * 3, false, false);
      const p = new Float32Array(m.HEAPF32.buffer, info.positionOffset, part.local.size * 3);
      for (const [v, l] of part.local) p.set(positions.subarray(3 * v, 3 * v + 3), 3 * l);
      const x = new Uint16Array(m.HEAPU16.buffer, info.indexOffset, part.faces.length * 3);
      part.faces.forEach((f, i) => { for (let k = 0; k < 3; ++k) x[3 * i + k] = part.local.get(indices[3 * f + k]); });
      if (m.addMesh() !== 0) throw new Error('addMesh failed');
      ids.push(info.meshId);
    }
    const start = process.hrtime.bigint();
    m.generateAtlas();
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    console.log('round ' + r + ' seconds ' + seconds + ' parts ' + parts.length);
    if (r === rounds - 1) {
      const corners = new Float32Array(F * 6);
      parts.forEach((part, which) => {
        const out = m.getMeshData(ids[which]);
        const n = part.faces.length;
        if (out.newIndexCount !== n * 3) throw new Error('face count changed');
        const uv = new Float32Array(m.HEAPF32.buffer, out.uvOffset, out.newVertexCount * 2);
        const original = new Uint32Array(m.HEAPU32.buffer, out.originalIndexOffset, out.newVertexCount);
        const newIndices = new Uint32Array(m.HEAPU32.buffer, out.indexOffset, n * 3);
        part.faces.forEach((f, i) => {
          for (let k = 0; k < 3; ++k) {
            const c = 3 * f + k, t = newIndices[3 * i + k];
            if (t >= out.newVertexCount || original[t] !== part.local.get(indices[c])) throw new Error('corner ' + c + ' moved');
            corners[2 * c] = uv[2 * t];
            corners[2 * c + 1] = uv[2 * t + 1];
          }
        });
      });
      fs.writeFileSync(outPath, Buffer.from(corners.buffer));
    }
    m.destroyAtlas();
  }
}).catch((e) => { console.error(e); process.exit(1); });
)JS";

// The Blender child: builds the mesh from the PLY with numpy, then per round a fresh object in
// edit mode with everything selected and Smart UV Project timed alone; the last round's loop
// coordinates are written per corner (float32), after checking the loops still name the input's
// vertices in order.
constexpr const char* kBlenderScript = R"PY(
import bpy, math, sys, time
import numpy as np
args = sys.argv[sys.argv.index('--') + 1:]
ply, out, rounds = args[0], args[1], max(1, int(args[2]))
data = open(ply, 'rb').read()
end = data.index(b'end_header\n') + len(b'end_header\n')
header = data[:end].decode('latin-1')
V = int(header.split('element vertex ')[1].split()[0])
F = int(header.split('element face ')[1].split()[0])
positions = np.frombuffer(data, dtype='<f4', count=V * 3, offset=end)
faces = np.frombuffer(data, dtype=np.dtype([('n', 'u1'), ('i', '<i4', 3)]), count=F,
                      offset=end + V * 12)
if not np.all(faces['n'] == 3):
    sys.exit('not a triangle mesh')
indices = faces['i'].astype(np.int32).ravel()
for o in list(bpy.data.objects):
    bpy.data.objects.remove(o, do_unlink=True)
for r in range(rounds):
    mesh = bpy.data.meshes.new('atlas')
    mesh.vertices.add(V)
    mesh.vertices.foreach_set('co', positions)
    mesh.loops.add(3 * F)
    mesh.loops.foreach_set('vertex_index', indices)
    mesh.polygons.add(F)
    mesh.polygons.foreach_set('loop_start', np.arange(0, 3 * F, 3, dtype=np.int32))
    mesh.polygons.foreach_set('loop_total', np.full(F, 3, dtype=np.int32))
    mesh.update(calc_edges=True)
    mesh.uv_layers.new(name='atlas')
    obj = bpy.data.objects.new('atlas', mesh)
    bpy.context.scene.collection.objects.link(obj)
    bpy.context.view_layer.objects.active = obj
    obj.select_set(True)
    bpy.ops.object.mode_set(mode='EDIT')
    bpy.ops.mesh.select_all(action='SELECT')
    start = time.perf_counter()
    bpy.ops.uv.smart_project(angle_limit=math.radians(66.0), island_margin=0.0, area_weight=0.0,
                             correct_aspect=True, scale_to_bounds=False)
    seconds = time.perf_counter() - start
    bpy.ops.object.mode_set(mode='OBJECT')
    print('round %d seconds %.6f' % (r, seconds), flush=True)
    if r == rounds - 1:
        check = np.empty(3 * F, dtype=np.int32)
        mesh.loops.foreach_get('vertex_index', check)
        if not np.array_equal(check, indices):
            sys.exit('the loops were reordered')
        uv = np.empty(6 * F, dtype=np.float32)
        mesh.uv_layers.active.data.foreach_get('uv', uv)
        uv.tofile(out)
    bpy.data.objects.remove(obj, do_unlink=True)
    bpy.data.meshes.remove(mesh)
)PY";

// Asks for execute permission and not mere existence, so a program that is present but cannot be
// run counts as absent.
bool peerExecutable(const char* path) {
    return access(path, X_OK) == 0;
}

// Replaces any earlier file. The flush comes before the state is tested because a write error may
// show only when the buffer is emptied; a failed open also ends in false, since the stream then
// ignores the output.
bool writeText(const std::string& path, const char* text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// The "round N seconds S" lines of a child's log, in order.
std::vector<double> roundsOf(const std::string& log) {
    // A log that cannot be opened gives no lines and so an empty list.
    std::ifstream in(log);
    std::vector<double> seconds;
    std::string line;
    while (std::getline(in, line)) {
        int round = 0;
        double s = 0;
        // Both numbers must parse, which skips whatever else the child prints. Text after them is
        // ignored: "round 0 seconds 1.25 parts 2" yields 1.25.
        if (std::sscanf(line.c_str(), "round %d seconds %lf", &round, &s) == 2) {
            seconds.push_back(s);
        }
    }
    return seconds;
}

// Accepts the file only at its exact size: a short one fails the byte count, a longer one fails
// the end-of-file test. Two faces need 12 floats, 48 bytes. After a short read `uv` still has its
// full size with zeros in the unread part, so the result must be checked before the values are
// used.
bool readCorners(const std::string& path, std::size_t faces, CornerUv& uv) {
    std::ifstream in(path, std::ios::binary);
    uv.assign(faces * 6, 0.0f);
    in.read(reinterpret_cast<char*>(uv.data()), std::streamsize(uv.size() * sizeof(float)));
    return in.gcount() == std::streamsize(uv.size() * sizeof(float)) && in.peek() == EOF;
}

// Shared tail of both peers: runs the child, then collects its times and coordinates. The times
// are taken even when the child failed, so rounds finished before the failure are kept. The
// coordinates are read only without an error, which also keeps the child's own message from being
// replaced by the one about missing coordinates.
void runPeer(const std::vector<std::string>& args, const std::string& log,
             const std::string& corners, std::size_t faces, double timeoutSeconds, PeerAtlas& run) {
    poisson_peer::PeerRun child;
    poisson_peer::runMeasured(args, {}, log, timeoutSeconds, child);
    run.wallSeconds = child.wallSeconds;
    run.error = child.error;
    run.roundSeconds = roundsOf(log);
    if (run.error.empty() && !readCorners(corners, faces, run.uv)) {
        run.error = "no coordinates for every corner in " + corners + "; see " + log;
    }
}

// Reads the text header only and stops at its end, before the binary data. The count sets the size
// that the child's output must have; a missing file or a header without a face line gives 0.
std::size_t facesInPly(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line) && line != "end_header") {
        unsigned long long n = 0;
        if (std::sscanf(line.c_str(), "element face %llu", &n) == 1) {
            return std::size_t(n);
        }
    }
    return 0;
}

// Twice the signed area of the triangle spanned by the two vectors, positive when the second lies
// counter-clockwise of the first: (1, 0) and (0, 1) give 1.
double cross2(double ax, double ay, double bx, double by) {
    return ax * by - ay * bx;
}

// Disjoint sets of face indices. A root is its own parent, and no parent is larger than its child,
// so the walk to the root always ends.
struct UnionFind {
    std::vector<std::uint32_t> parent;
    explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
    std::uint32_t find(std::uint32_t a) {
        while (parent[a] != a) {
            // Points each visited entry at its grandparent, which shortens the path for later
            // searches without a second pass.
            parent[a] = parent[parent[a]];
            a = parent[a];
        }
        return a;
    }
    void join(std::uint32_t a, std::uint32_t b) {
        a = find(a), b = find(b);
        if (a != b) {
            // The smaller root wins, so a set is represented by its smallest face: joining 5 with
            // 2 and then 5 with 9 leaves 2 as the root of all three. The order of the joins does
            // not change the final representative.
            parent[std::max(a, b)] = std::min(a, b);
        }
    }
};

}  // namespace

// Flattens the mesh's indexed texture coordinates to six floats per face. Missing texture faces or
// an index out of range give an empty result, which the size check in `scoreAtlas` turns down for
// any mesh with faces.
CornerUv cornerUvOf(const Mesh& mesh) {
    if (mesh.texFaces.size() != mesh.faces.size()) {
        return {};
    }
    CornerUv uv(mesh.faces.size() * 6);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t t = mesh.texFaces[f].t[k];
            if (t >= mesh.texVertices.size()) {
                return {};
            }
            // Corner k of face f sits at 6f + 2k, u before v: corner 1 of face 2 is at 14 and 15.
            uv[6 * f + 2 * k] = mesh.texVertices[t].u;
            uv[6 * f + 2 * k + 1] = mesh.texVertices[t].v;
        }
    }
    return uv;
}

// Works in passes that build on each other: input checks, charts, areas and bounds, stretch, then
// a raster for overlap. `valid` is set only at the very end, so a caller must test it first: an
// early return can leave some other fields already filled.
AtlasScore scoreAtlas(const Mesh& mesh, const CornerUv& uv, int raster) {
    AtlasScore score;
    const std::size_t faceCount = mesh.faces.size();
    if (uv.size() != faceCount * 6 || faceCount == 0 || raster < 1) {
        return score;
    }
    // Not-a-number values would pass unnoticed through the minima and maxima below and then reach
    // conversions to integers, where the result is undefined.
    for (float x : uv) {
        if (!std::isfinite(x)) {
            return score;
        }
    }
    // Checked once here, because the passes below index the vertices without a test.
    for (const Mesh::Face& face : mesh.faces) {
        for (std::uint32_t v : face.v) {
            if (v >= mesh.vertices.size()) {
                return score;
            }
        }
    }
    // Charts: faces joined across every mesh edge whose ends keep their coordinates.
    struct EdgeSide {
        // Smaller vertex in the upper 32 bits, larger in the lower, so both directions of an edge
        // share a key: 7 to 3 and 3 to 7 both give 3 * 2^32 + 7.
        std::uint64_t key;
        std::uint32_t face;
        std::uint8_t corner;  // the edge runs from this corner to the next
    };
    std::vector<EdgeSide> sides;
    sides.reserve(faceCount * 3);
    for (std::size_t f = 0; f < faceCount; ++f) {
        for (int k = 0; k < 3; ++k) {
            // Widened to 64 bits before the shift by 32, which would be undefined on a 32-bit
            // value.
            const std::uint64_t a = mesh.faces[f].v[k], b = mesh.faces[f].v[(k + 1) % 3];
            sides.push_back(
                {std::min(a, b) << 32 | std::max(a, b), std::uint32_t(f), std::uint8_t(k)});
        }
    }
    // Brings all sides of one edge next to each other, so the loop below finds its faces as one
    // run of equal keys.
    std::sort(sides.begin(), sides.end(), [](const EdgeSide& a, const EdgeSide& b) {
        return a.key != b.key ? a.key < b.key : a.face < b.face;
    });
    // Coordinates of vertex `v` in face `f`.
    const auto at = [&](std::uint32_t f, std::uint32_t v, float& u, float& w) {
        // Searches by vertex because neighbouring faces usually run along their common edge in
        // opposite directions and hold its ends at different corners.
        for (int k = 0; k < 3; ++k) {
            if (mesh.faces[f].v[k] == v) {
                u = uv[6 * f + 2 * k], w = uv[6 * f + 2 * k + 1];
                return;
            }
        }
    };
    UnionFind charts(faceCount);
    // Takes one edge per turn: the run from i up to j holds all its sides.
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t j = i + 1;
        while (j < sides.size() && sides[j].key == sides[i].key) {
            ++j;
        }
        const auto a = std::uint32_t(sides[i].key >> 32), b = std::uint32_t(sides[i].key);
        // Compares every pair, so an edge with three or more faces is handled too; a boundary edge
        // has a run of one and joins nothing.
        for (std::size_t x = i; x < j; ++x) {
            for (std::size_t y = x + 1; y < j; ++y) {
                float ua = 0, va = 0, ub = 0, vb = 0, uc = 0, vc = 0, ud = 0, vd = 0;
                at(sides[x].face, a, ua, va), at(sides[y].face, a, uc, vc);
                at(sides[x].face, b, ub, vb), at(sides[y].face, b, ud, vd);
                // The comparison is exact: coordinates that differ by a rounding step make a seam.
                // Both ends must agree, so faces that share only one texture point across the edge
                // are not joined by it.
                if (ua == uc && va == vc && ub == ud && vb == vd) {
                    charts.join(sides[x].face, sides[y].face);
                }
            }
        }
        i = j;
    }
    std::vector<std::uint32_t> chartOf(faceCount);
    for (std::size_t f = 0; f < faceCount; ++f) {
        chartOf[f] = charts.find(std::uint32_t(f));
        // Each chart has exactly one face that is its own root, so counting those counts the
        // charts.
        score.charts += chartOf[f] == f ? 1 : 0;
    }
    // Stretch, with the texture scaled to the surface's total area.
    double surfaceArea = 0, textureArea = 0;
    // Areas per face, in the texture (a2) and on the surface (a3).
    std::vector<double> a2(faceCount), a3(faceCount);
    float lo[2] = {uv[0], uv[1]}, hi[2] = {uv[0], uv[1]};
    for (std::size_t f = 0; f < faceCount; ++f) {
        const auto& p0 = mesh.vertices[mesh.faces[f].v[0]].position;
        const auto& p1 = mesh.vertices[mesh.faces[f].v[1]].position;
        const auto& p2 = mesh.vertices[mesh.faces[f].v[2]].position;
        const vector3<double> e1 = vector3<double>(p1) - vector3<double>(p0);
        const vector3<double> e2 = vector3<double>(p2) - vector3<double>(p0);
        a3[f] = e1.cross(e2).norm() / 2;
        const float* t = &uv[6 * f];
        // The absolute value lets mirrored faces add to the total instead of cancelling others.
        a2[f] = std::abs(cross2(t[2] - t[0], t[3] - t[1], t[4] - t[0], t[5] - t[1])) / 2;
        surfaceArea += a3[f];
        textureArea += a2[f];
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 2; ++c) {
                lo[c] = std::min(lo[c], t[2 * k + c]), hi[c] = std::max(hi[c], t[2 * k + c]);
            }
        }
    }
    // Written as a negated comparison so that not-a-number is caught along with zero; either would
    // spoil the divisions below.
    if (!(surfaceArea > 0) || !(textureArea > 0)) {
        return score;
    }
    // Makes a uniform, undistorted map score 1 at any texture size. Surface area 4 on texture area
    // 1 gives a scale of 0.5; one texture unit then spans 2 model units, and 2 * 0.5 = 1.
    const double scale = std::sqrt(textureArea / surfaceArea);  // texture units per model unit
    const double meanRatio = textureArea / surfaceArea;
    double weighted = 0, weight = 0;
    for (std::size_t f = 0; f < faceCount; ++f) {
        // A face without surface area has no stretch to measure and is not counted as degenerate
        // either.
        if (!(a3[f] > 0)) {
            continue;
        }
        // Relative to the mean texture density, a texture area a million times smaller is none.
        if (!(a2[f] > 1e-6 * meanRatio * a3[f])) {
            // Left out of both stretch figures, since dividing by its nearly zero texture area
            // would swamp them. The count is therefore the only place where such a face shows.
            ++score.degenerateFaces;
            continue;
        }
        const float* t = &uv[6 * f];
        const double s0 = t[0], t0 = t[1], s1 = t[2], t1 = t[3], s2 = t[4], t2 = t[5];
        const double signedTwice = cross2(s1 - s0, t1 - t0, s2 - s0, t2 - t0);
        const vector3<double> q0(mesh.vertices[mesh.faces[f].v[0]].position);
        const vector3<double> q1(mesh.vertices[mesh.faces[f].v[1]].position);
        const vector3<double> q2(mesh.vertices[mesh.faces[f].v[2]].position);
        // Derivatives of the surface position along u and v, constant over a face. Texture corners
        // (0, 0), (1, 0), (0, 1) on points (0, 0, 0), (2, 0, 0), (0, 2, 0) give ds = (2, 0, 0) and
        // dt = (0, 2, 0). The area keeps its sign here, so the division is right for mirrored
        // faces as well.
        const vector3<double> ds = (q0 * (t1 - t2) + q1 * (t2 - t0) + q2 * (t0 - t1)) / signedTwice;
        const vector3<double> dt = (q0 * (s2 - s1) + q1 * (s0 - s2) + q2 * (s1 - s0)) / signedTwice;
        // Derivatives per model unit of texture after scaling: multiply by the scale.
        const double a = ds.dot(ds) * scale * scale, b = ds.dot(dt) * scale * scale,
                     c = dt.dot(dt) * scale * scale;
        // With a, b and c as the symmetric matrix of the map's squared lengths, (a + c + root) / 2
        // is its larger eigenvalue, and the square root of that is the longest stretch in any
        // direction. For a = 4, b = 0, c = 1 the root is 3 and the stretch 2.
        const double root = std::sqrt((a - c) * (a - c) + 4 * b * b);
        score.maxStretch = std::max(score.maxStretch, std::sqrt(std::max(0.0, (a + c + root) / 2)));
        // (a + c) / 2 is the squared stretch averaged over all directions, weighted by surface
        // area so that the fineness of the triangulation does not tilt the mean.
        weighted += a3[f] * (a + c) / 2;
        weight += a3[f];
    }
    // The weight stays zero when every face was skipped, and the result is then 0 rather than a
    // division by zero.
    score.l2Stretch = weight > 0 ? std::sqrt(weighted / weight) : 0;
    const double boxArea = double(hi[0] - lo[0]) * double(hi[1] - lo[1]);
    // The face areas are summed without regard to overlap, so an atlas whose faces lie on top of
    // each other can exceed 1.
    score.packing = boxArea > 0 ? textureArea / boxArea : 0;
    // Overlap: texel centres strictly inside faces of two charts.
    if (boxArea > 0) {
        const std::size_t n = std::size_t(raster);
        // Takes eight bytes per texel, so memory grows with the square of `raster`: 1024 needs 8
        // MiB.
        std::vector<std::int64_t> owner(n * n, -1);  // chart, or -2 once two charts met there
        // Each axis is scaled on its own so that the bounding box fills the whole grid; for a box
        // that is not square, a texel covers a rectangle of the texture.
        const double sx = double(n) / double(hi[0] - lo[0]), sy = double(n) / double(hi[1] - lo[1]);
        for (std::size_t f = 0; f < faceCount; ++f) {
            double x[3], y[3];
            for (int k = 0; k < 3; ++k) {
                x[k] = (uv[6 * f + 2 * k] - lo[0]) * sx,
                y[k] = (uv[6 * f + 2 * k + 1] - lo[1]) * sy;
            }
            const double area = cross2(x[1] - x[0], y[1] - y[0], x[2] - x[0], y[2] - y[0]);
            // A face collapsed to a line has no inside, and its orientation sign would mean
            // nothing.
            if (area == 0) {
                continue;
            }
            // Turns the edge tests below the same way for mirrored faces as for the others.
            const double sign = area > 0 ? 1 : -1;
            // Lower bounds are inclusive and upper ones exclusive: a face from 2.3 to 5.1 visits
            // columns 2 to 5. The clamps keep rounding at the box's border from leaving the grid.
            const auto x0 = std::size_t(std::max(0.0, std::floor(std::min({x[0], x[1], x[2]}))));
            const auto y0 = std::size_t(std::max(0.0, std::floor(std::min({y[0], y[1], y[2]}))));
            const auto x1 = std::min(n, std::size_t(std::ceil(std::max({x[0], x[1], x[2]}))));
            const auto y1 = std::min(n, std::size_t(std::ceil(std::max({y[0], y[1], y[2]}))));
            for (std::size_t j = y0; j < y1; ++j) {
                for (std::size_t i = x0; i < x1; ++i) {
                    const double px = double(i) + 0.5, py = double(j) + 0.5;
                    bool inside = true;
                    for (int k = 0; k < 3 && inside; ++k) {
                        const int l = (k + 1) % 3;
                        // Strict, so a centre exactly on an edge belongs to neither side. Charts
                        // that merely touch along a common border thus do not count as
                        // overlapping.
                        inside = sign * cross2(x[l] - x[k], y[l] - y[k], px - x[k], py - y[k]) > 0;
                    }
                    if (!inside) {
                        continue;
                    }
                    std::int64_t& cell = owner[j * n + i];
                    // The first face to reach a texel claims it for its chart, and the texel is
                    // counted as covered once. Further faces of the same chart change nothing, so
                    // a chart folded over itself is not reported as overlap.
                    if (cell == -1) {
                        cell = chartOf[f];
                        ++score.coveredTexels;
                    } else if (cell >= 0 && cell != std::int64_t(chartOf[f])) {
                        // This mark fails the test for an owning chart, so a third chart on the
                        // texel does not count it again.
                        cell = -2;
                        ++score.overlapTexels;
                    }
                }
            }
        }
    }
    score.valid = true;
    return score;
}

// Writes beside the target and renames at the end, so a failed write does not leave a partial file
// under the final name. The layout, 12 bytes per vertex and 13 per face straight after the header,
// is what both scripts compute their offsets from and must change together with them.
bool writeMeshPly(const Mesh& mesh, const std::string& path) {
    const std::string temporary = path + ".partial";
    {
        // The inner block closes the stream before the file is renamed.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "ply\nformat binary_little_endian 1.0\nelement vertex " << mesh.vertices.size()
            << "\nproperty float x\nproperty float y\nproperty float z\nelement face "
            << mesh.faces.size() << "\nproperty list uchar int vertex_indices\nend_header\n";
        for (const Mesh::Vertex& v : mesh.vertices) {
            const float p[3] = {v.position.x, v.position.y, v.position.z};
            out.write(reinterpret_cast<const char*>(p), sizeof p);
        }
        for (const Mesh::Face& face : mesh.faces) {
            // One count byte and three 32-bit indices, packed without padding. The indices start
            // at offsets 1, 5 and 9, which are not aligned for an integer, hence the copy by
            // bytes.
            char record[13];
            record[0] = 3;
            for (int k = 0; k < 3; ++k) {
                const auto index = std::int32_t(face.v[k]);
                std::memcpy(record + 1 + 4 * k, &index, 4);
            }
            out.write(record, sizeof record);
        }
        // Flushed first, so that errors still held back by buffering are seen before the file
        // takes its final name.
        if (!out.flush()) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    // With an error code the rename reports failure through the return value and does not throw.
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

std::string xatlasDirectory() {
    // An empty variable is treated like an unset one and falls back to the default directory.
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    const std::string root = cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata";
    return root + "/npm/node_modules/xatlas-web";
}

// Needs both the node program and the package's wasm file, which the script reads from this same
// directory.
bool xatlasAvailable() {
    return peerExecutable("/usr/bin/node") &&
           std::filesystem::exists(xatlasDirectory() + "/dist/xatlas-web.wasm");
}

bool blenderAvailable() {
    return peerExecutable("/usr/bin/blender");
}

// `dir` must exist already, as opening a file for writing does not create directories. Script, log
// and coordinates have fixed names in it, so concurrent runs need separate directories.
void runXatlas(const std::string& meshPly, int rounds, const std::string& dir,
               double timeoutSeconds, PeerAtlas& run) {
    const std::string script = dir + "/xatlas_peer.js", out = dir + "/xatlas_uv.bin";
    if (!writeText(script, kXatlasScript)) {
        run.error = "cannot write " + script;
        return;
    }
    // The order after the script's name is the one in which the script unpacks its arguments. It
    // raises a round count below 1 to 1.
    runPeer({"/usr/bin/node", script, xatlasDirectory(), meshPly, out, std::to_string(rounds)},
            dir + "/xatlas.log", out, facesInPly(meshPly), timeoutSeconds, run);
}

// Follows the same steps as `runXatlas`, with file names of its own, so both peers can share a
// directory.
void runBlender(const std::string& meshPly, int rounds, int threads, const std::string& dir,
                double timeoutSeconds, PeerAtlas& run) {
    const std::string script = dir + "/blender_peer.py", out = dir + "/blender_uv.bin";
    if (!writeText(script, kBlenderScript)) {
        run.error = "cannot write " + script;
        return;
    }
    // Factory settings keep the user's preferences and add-ons from affecting the result. The exit
    // code option makes a Python exception fail the process, which Blender would otherwise end
    // normally. The thread count is kept at 1 or more because Blender takes 0 as all processors.
    // What follows "--" is left for the script to read.
    runPeer({"/usr/bin/blender", "-b", "--factory-startup", "-noaudio", "-t",
             std::to_string(std::max(1, threads)), "--python-exit-code", "1", "--python", script,
             "--", meshPly, out, std::to_string(rounds)},
            dir + "/blender.log", out, facesInPly(meshPly), timeoutSeconds, run);
}

}  // namespace orb::uv_peers
