/*
 * Turns the oriented points of a dense cloud into a coloured triangle mesh by sampling a surface
 * function on a regular grid and extracting its iso-surface. build takes the region from the
 * chunk, derives resolution, grid and block sizes, and then runs the stages in a fixed order.
 * generateSurface works in the region frame, whose origin is the region's centre, and goes through
 * the grid block by block to bound the sample memory. transformToChunk then moves the vertices to
 * chunk coordinates, and welding and face clean-up finish the mesh. The stages share the region,
 * resolution and size fields, so these must be set before generateSurface runs.
 */
#include "mesh/generation/mls_mesher.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tree.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/mesh_weld.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/block_pool.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"
#include "mesh/generation/internal/region_frame.h"
#include "mesh/kernels/iso_surface_extractor.h"
#include "mesh/kernels/mls_surface.h"
#include "mesh/kernels/splat_kd_tree.h"

namespace orb {

namespace {

using Index3 = std::array<std::int32_t, 3>;

constexpr float kSupportScale = 3.0f;  // splat balls: 3 point radii

vector3<double> times(const Matrix3x3& m, const vector3<double>& v) {
    return {m(0, 0) * v.x + m(0, 1) * v.y + m(0, 2) * v.z,
            m(1, 0) * v.x + m(1, 1) * v.y + m(1, 2) * v.z,
            m(2, 0) * v.x + m(2, 1) * v.y + m(2, 2) * v.z};
}

// The sums run down the columns of m. For a rotation the transpose is the inverse, so with the
// region's rotation this takes chunk directions into the region frame.
vector3<double> transposedTimes(const Matrix3x3& m, const vector3<double>& v) {
    return {m(0, 0) * v.x + m(1, 0) * v.y + m(2, 0) * v.z,
            m(0, 1) * v.x + m(1, 1) * v.y + m(2, 1) * v.z,
            m(0, 2) * v.x + m(1, 2) * v.y + m(2, 2) * v.z};
}

// The points of the cloud's deepest level, in the region frame, with their colours.
struct MlsPoints {
    // Both arrays run in step: colours[i] belongs to splats[i]. evaluateCorners looks colours up
    // by a neighbour's splat index, so a point must be added to both or to neither.
    std::vector<Splat> splats;
    std::vector<std::array<std::uint8_t, 3>> colours;
};

// How stored points map into the region frame: the cloud's transform split into unit axes, a
// uniform scale and a translation, followed by the region's inverse.
struct PointTransform {
    Matrix3x3 toRegion;  // Rnᵀ U
    double scale = 0;
    vector3<double> offset;  // Rnᵀ (t − centre)

    PointTransform(const Matrix4x4& T, const Matrix3x3& rn, const vector3<double>& centre) {
        Matrix3x3 m;
        double sum = 0;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                m(r, c) = T(r, c);
                sum += T(r, c) * T(r, c);
            }
        }
        // A uniform scale s makes the nine squares sum to 3 s²: for s = 2 the sum is 12, and
        // sqrt(12 / 3) gives 2 back. An all-zero matrix gives scale 0.
        scale = sum > 0 ? std::sqrt(sum / 3) : 0.0;
        const Matrix3x3 u = internal::unitColumns(m);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // Entry (r, c) multiplies column r of rn with column c of u, which applies the
                // transpose of rn without forming it.
                toRegion(r, c) = rn(0, r) * u(0, c) + rn(1, r) * u(1, c) + rn(2, r) * u(2, c);
            }
        }
        // The translation is divided by the homogeneous element T(3, 3) before the region's centre
        // is subtracted and the result is turned into the region's axes.
        const vector3<double> t{T(0, 3) / T(3, 3), T(1, 3) / T(3, 3), T(2, 3) / T(3, 3)};
        offset = transposedTimes(rn, t - centre);
    }
};

// Collects the points that are not removed and whose class is wanted; an empty class set accepts
// every class. Each splat gets the same radius, whatever the spacing of the points around it.
MlsPoints readPoints(DenseCloud& cloud, const PointTransform& transform,
                     const std::set<std::int32_t>& classes, float radius) {
    std::array<bool, 256> accepted{};
    for (const std::int32_t c : classes) {
        // Class numbers outside 0 to 255 are dropped here, because they would index past the
        // table.
        if (c >= 0 && c < 256) {
            accepted[static_cast<std::size_t>(c)] = true;
        }
    }
    DenseReader reader;
    reader.openFromCloud(cloud);
    MlsPoints out;
    DenseTree::NodeData data;
    for (const DenseTree::NodeCursor& cursor :
         DenseTree::nodesAtDepth(reader.index(), reader.index().levels - 1)) {
        reader.readNode(cursor, data);
        for (std::uint64_t i = 0; i < data.count; ++i) {
            const DenseTree::Point& p = data.points[i];
            // Only the low six bits of the class byte are compared: a byte of 69 is looked up as
            // class 5.
            if (p.isRemoved() || (!classes.empty() && !accepted[p.classByte & 63])) {
                continue;
            }
            const vector3<double> stored = DenseTree::pointPosition(cursor, p);
            // Normals are stored as scaled integers; a component of 127 stands for 1.
            const vector3<double> n{p.normal[0] * (1.0f / 127), p.normal[1] * (1.0f / 127),
                                    p.normal[2] * (1.0f / 127)};
            Splat s;
            const vector3<double> position =
                times(transform.toRegion, stored) * transform.scale + transform.offset;
            // A normal is only rotated. Scale and offset belong to positions and would change its
            // length and direction.
            const vector3<double> normal = times(transform.toRegion, n);
            s.position = {static_cast<float>(position.x), static_cast<float>(position.y),
                          static_cast<float>(position.z)};
            s.normal = {static_cast<float>(normal.x), static_cast<float>(normal.y),
                        static_cast<float>(normal.z)};
            s.radius = radius;
            out.splats.push_back(s);
            out.colours.push_back({p.colour[0], p.colour[1], p.colour[2]});
        }
    }
    return out;
}

}  // namespace

// What the corner evaluation reads, shared by all threads.
struct MlsMesher::Evaluation {
    // Holds references only, so the surface, the colours and the sample buffer must outlive it.
    // The threads read the first two and write samples, each at its own corners.
    const SPSS& surface;
    const std::vector<std::array<std::uint8_t, 3>>& colours;
    std::vector<GridSample>& samples;
};

// Splits g corners into n parts of roughly 256 and returns the part size, rounded up. For g =
// 1000, n is 1128 / 256 = 4 and the size 250; 383 stays one block, while 384 becomes two of 192. A
// small grid such as 100 would give n = 0, which the lower bound of 1 prevents. The sum is taken
// in 64 bits because g may be close to the int32 limit.
std::int32_t MlsMesher::blockSizeFor(std::int32_t g) {
    const std::int64_t n = std::max<std::int64_t>(1, (std::int64_t{g} + 128) / 256);
    return static_cast<std::int32_t>((g + n - 1) / n);
}

Matrix3x3 MlsMesher::normalisedRotation() const {
    return internal::unitColumns(regionRotation);
}

void MlsMesher::build(const std::shared_ptr<Frame>& frame, MeshModel& model,
                      const ProgressCallback& progress) {
    // A missing frame and a frame without a chunk end in the same error.
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk) {
        throw std::runtime_error("Null chunk");  // no region to build in
    }
    const Region region = chunk->frameBase()->region();
    regionRotation = region.rot;
    regionCenter = region.center;
    regionSize = region.size;
    const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    if (!cloud) {
        throw null_dense_cloud();
    }
    const std::shared_ptr<MetaData> meta = cloud->meta();
    // A resolution stored with the cloud wins. Without one, the longer of the region's x and y
    // sides is cut into 4096 steps, so a region of 1024 by 2048 gives 0.5; z plays no part.
    if (meta && meta->contains("dense_cloud/resolution")) {
        resolution = stringToDouble(meta->value("dense_cloud/resolution"));
    } else {
        resolution = std::max(regionSize.y, regionSize.x) / 4096;
    }
    // Must precede the grid loop, which divides by the resolution.
    if (resolution == 0) {
        throw std::runtime_error("Zero resolution");
    }
    internal::requireRegion(regionSize);
    for (int a = 0; a < 3; ++a) {
        // A negative, NaN or huge ratio would make the conversion undefined and the grid endless.
        const double cells = regionSize[a] / resolution;
        if (!(cells >= 0) || cells >= std::numeric_limits<std::int32_t>::max() - 1) {
            throw std::runtime_error("Invalid grid size");
        }
        // This counts corners, not cells: a ratio of 10.7 is cut to 10 steps, which need 11
        // corners. The upper limit tested above leaves room for the added 1.
        gridSize[a] = static_cast<std::int32_t>(cells) + 1;
        blockSize[a] = blockSizeFor(gridSize[a]);
    }
    logOut() << "grid size: " << gridSize[0] << "x" << gridSize[1] << "x" << gridSize[2]
             << std::endl;
    logOut() << "block size: " << blockSize[0] << "x" << blockSize[1] << "x" << blockSize[2]
             << std::endl;
    logOut() << "resolution: " << resolution << std::endl;

    // The checks above run before the model is touched, so a failure there leaves its old mesh in
    // place; a failure from here on does not. The pointer is fetched after clearing, because the
    // stages below work partly on it and partly through the model and must meet the same mesh.
    model.clearMesh();
    const std::shared_ptr<Mesh> mesh = model.mesh();
    generateSurface(*cloud, *mesh, progress);
    transformToChunk(model);
    // The order matters: welding can give two corners of a face the same index and can make two
    // faces equal, so both removals have to follow it. Emptiness is tested last, when no stage can
    // drop further faces.
    mergeDuplicateVertices(*mesh);
    removeDegenerateFaces(*mesh);
    removeRepeatedFaces(*mesh);
    if (mesh->faces.empty()) {
        throw std::runtime_error("Empty surface");
    }
}

void MlsMesher::generateSurface(DenseCloud& cloud, Mesh& mesh,
                                const ProgressCallback& progress) const {
    internal::requireRegion(regionSize);
    // The splat radius equals the grid step, so with kSupportScale a splat's ball reaches three
    // steps from its point.
    const float radius = static_cast<float>(resolution);
    const PointTransform transform(cloud.transform(), normalisedRotation(), regionCenter);
    const MlsPoints points = readPoints(cloud, transform, classes, radius);
    logOut() << "point count: " << points.splats.size() << std::endl;

    SplatKdTree tree(points.splats);
    tree.setRadiusScale(kSupportScale);
    logOut() << "initializing... " << std::flush;
    internal::StageClock::time_point start = internal::StageClock::now();
    tree.build();
    logOut() << "done in " << internal::secondsSince(start) << " sec" << std::endl;
    const SPSS surface(tree, SpssParameters::forMesher(radius));

    // The region frame has its origin at the region's centre, so the grid starts at minus half the
    // size: a side of 10 begins at -5.
    const vector3<float> origin{static_cast<float>(-regionSize.x / 2),
                                static_cast<float>(-regionSize.y / 2),
                                static_cast<float>(-regionSize.z / 2)};
    IsoSurfaceExtractor extractor;
    // This is the value evaluateCorners writes where the surface function gives no result; both
    // sides must use the same marker.
    extractor.setMarker(kGridNoValue);
    extractor.setGrid(origin, {radius, radius, radius}, gridSize);

    logOut() << "generating surface... " << std::flush;
    start = internal::StageClock::now();
    {
        // One buffer serves all blocks, sized for the largest: a block of 192 steps has 193
        // corners along that side. A smaller block at the far end packs its samples at the front.
        // The enclosing scope frees the buffer before the mesh arrays are filled.
        std::vector<GridSample> samples(static_cast<std::size_t>(blockSize[0] + 1) *
                                        (blockSize[1] + 1) * (blockSize[2] + 1));
        const Evaluation state{surface, points.colours, samples};
        Index3 blocks{};
        for (int a = 0; a < 3; ++a) {
            blocks[a] = (gridSize[a] + blockSize[a] - 1) / blockSize[a];
        }
        const std::int64_t total = std::int64_t{blocks[0]} * blocks[1] * blocks[2];
        std::int64_t k = 0;
        for (std::int32_t iz = 0; iz < blocks[2]; ++iz) {
            for (std::int32_t iy = 0; iy < blocks[1]; ++iy) {
                for (std::int32_t ix = 0; ix < blocks[0]; ++ix, ++k) {
                    // Whole percents of the blocks already finished: with 8 blocks, k = 3 reports
                    // 300 / 8 = 37. The value stays below 100, since k ends at total - 1.
                    progress.setProgress(static_cast<double>(k * 100 / total));
                    const Index3 first{ix * blockSize[0], iy * blockSize[1], iz * blockSize[2]};
                    Index3 counts{};
                    vector3<float> blockOrigin;
                    for (int a = 0; a < 3; ++a) {
                        // Neighbouring blocks share a layer of corners, so the cells between them
                        // are not lost. With 384 corners and blocks of 192, the first block covers
                        // corners 0 to 192 and the second 192 to 383, where the grid's end cuts
                        // its count to 192.
                        counts[a] = std::min(blockSize[a] + 1, gridSize[a] - first[a]);
                        blockOrigin[a] = origin[a] + static_cast<float>(first[a]) * radius;
                    }
                    evaluateCorners(state, first, counts, blockOrigin);
                    if (!extractor.extractBlock(samples, first, counts)) {
                        throw std::runtime_error("Invalid grid size");
                    }
                }
            }
        }
    }
    logOut() << "done in " << internal::secondsSince(start) << " sec" << std::endl;
    // The sizes are logged before takeVertices and takeFaces hand the arrays over.
    logOut() << "generated " << extractor.vertices().size() << " vertices, "
             << extractor.faces().size() << " faces" << std::endl;

    mesh.vertices = extractor.takeVertices();
    const std::vector<IsoSurfaceExtractor::Face> faces = extractor.takeFaces();
    mesh.faces.resize(faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f) {
        mesh.faces[f] = Mesh::Face{faces[f], 0};
    }
    mesh.hasVertexColors = true;
}

void MlsMesher::evaluateCorners(const Evaluation& state, const Index3& /*first*/,
                                const Index3& counts, const vector3<float>& origin) const {
    const float step = static_cast<float>(resolution);
    const int threads = internal::loopThreads();
    // Each slot has its own neighbour list, so threads do not share one and its storage can be
    // reused from corner to corner.
    std::vector<std::vector<SplatNeighbour>> lists(static_cast<std::size_t>(std::max(1, threads)));
    internal::parallelForSlots(
        static_cast<std::size_t>(counts[2]), 1, threads, [&](std::size_t z, int slot) {
            std::vector<SplatNeighbour>& neighbours = lists[static_cast<std::size_t>(slot)];
            for (std::int32_t y = 0; y < counts[1]; ++y) {
                for (std::int32_t x = 0; x < counts[0]; ++x) {
                    const vector3<float> q{origin.x + static_cast<float>(x) * step,
                                           origin.y + static_cast<float>(y) * step,
                                           origin.z + static_cast<float>(z) * step};
                    // x runs fastest, then y, then z, packed by this block's counts and not by the
                    // buffer's full size. With counts of 193, corner (2, 1, 1) is sample 2 + 193 *
                    // (1 + 193) = 37444. Each z layer is handled by one thread, so no two write
                    // the same sample.
                    GridSample& sample =
                        state.samples[static_cast<std::size_t>(x) +
                                      static_cast<std::size_t>(counts[0]) *
                                          (static_cast<std::size_t>(y) +
                                           static_cast<std::size_t>(counts[1]) * z)];
                    float value = 0;
                    if (!state.surface.value(q, neighbours, value)) {
                        // The colour is left as an earlier block wrote it, so the marker alone
                        // tells that this corner is empty.
                        sample.value = kGridNoValue;
                        continue;
                    }
                    sample.value = value;
                    float weights = 0;
                    std::array<float, 3> sums{};
                    // The corner's colour is the weighted mean over the neighbours that the
                    // surface evaluation has just left in the list. Weights 1 and 3 with channel
                    // values 100 and 200 sum to 700, and 700 / 4 gives 175.
                    for (const SplatNeighbour& n : neighbours) {
                        weights += n.weight;
                        const auto& c = state.colours[static_cast<std::size_t>(n.index)];
                        for (int ch = 0; ch < 3; ++ch) {
                            sums[ch] += n.weight * static_cast<float>(c[ch]);
                        }
                    }
                    // A total weight of zero gives black instead of a division by zero. The clamp
                    // below keeps the sum within a byte before the conversion, which cuts off the
                    // fraction.
                    const float inverse = weights > 0 ? 1.0f / weights : 0.0f;
                    for (int ch = 0; ch < 3; ++ch) {
                        sample.color[ch] =
                            static_cast<std::uint8_t>(std::clamp(sums[ch] * inverse, 0.0f, 255.0f));
                    }
                }
            }
        });
}

// Applies p -> Rn p + centre, the reverse of the rotation and shift that PointTransform put on the
// points. It must run exactly once per generated mesh and with the region fields generateSurface
// used, as a second call would move the vertices again.
void MlsMesher::transformToChunk(MeshModel& model) const {
    internal::requireRegion(regionSize);
    const Matrix3x3 rn = normalisedRotation();
    float r[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i][j] = static_cast<float>(rn(i, j));
        }
    }
    const vector3<float> c{static_cast<float>(regionCenter.x), static_cast<float>(regionCenter.y),
                           static_cast<float>(regionCenter.z)};
    for (Mesh::Vertex& v : model.mesh()->vertices) {
        const vector3<float> p = v.position;
        v.position = {r[0][0] * p.x + r[0][1] * p.y + r[0][2] * p.z + c.x,
                      r[1][0] * p.x + r[1][1] * p.y + r[1][2] * p.z + c.y,
                      r[2][0] * p.x + r[2][1] * p.y + r[2][2] * p.z + c.z};
    }
}

// Compares indices only: a thin face on three different vertices stays, and so do vertices that no
// face uses any more.
void removeDegenerateFaces(Mesh& mesh) {
    std::erase_if(mesh.faces, [](const Mesh::Face& f) {
        return f.v[0] == f.v[1] || f.v[1] == f.v[2] || f.v[0] == f.v[2];
    });
}

void removeRepeatedFaces(Mesh& mesh) {
    for (Mesh::Face& f : mesh.faces) {
        // Rotating the smallest index to the front keeps the cyclic order and thus the
        // orientation. (5, 2, 7) becomes (2, 7, 5), while its reverse (7, 2, 5) becomes (2, 5, 7),
        // so faces that differ in orientation both stay. Faces with a repeated index must be gone
        // by now: (2, 5, 2) and (2, 2, 5) are the same cycle but would not compare equal.
        const auto smallest = std::min_element(f.v.begin(), f.v.end());
        std::rotate(f.v.begin(), smallest, f.v.end());
    }
    // std::unique drops only adjacent equals, so equal faces must be brought together first. The
    // sort reorders mesh.faces alone; an array that runs parallel to it, such as texFaces, would
    // no longer match.
    std::stable_sort(mesh.faces.begin(), mesh.faces.end(),
                     [](const Mesh::Face& a, const Mesh::Face& b) { return a.v < b.v; });
    const auto last =
        std::unique(mesh.faces.begin(), mesh.faces.end(),
                    [](const Mesh::Face& a, const Mesh::Face& b) { return a.v == b.v; });
    mesh.faces.erase(last, mesh.faces.end());
}

}  // namespace orb
