/*
 * Turns a region box and a set of points into input for the Poisson solver, then carries the
 * solver's unit-cube surface back into chunk coordinates. Each build settles the region, cellSize
 * and depth in the builder's fields and hands a point stream to initSolver; extractSurface later
 * reads the same fields again. Both directions take the cube's edge as cellSize * 2^depth, so
 * changing the region, cellSize or depth between a build and extractSurface would misplace the
 * surface.
 */
#include "mesh/generation/mesh_builder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/region.h"
#include "mesh/generation/internal/region_frame.h"
#include "mesh/generation/poisson_point_stream.h"

namespace orb {

namespace {

// The smallest depth whose 2^depth cells cover m cells, at most 15.
std::int32_t depthFor(std::int64_t m) {
    // Zero or one cell needs no subdivision. Otherwise the powers are tried upwards: 120 cells
    // fail at 64 and fit in 128, giving 7, while exactly 4 gives 2.
    if (m <= 1) {
        return 0;
    }
    for (std::int32_t d = 1; d <= 15; ++d) {
        if ((std::int64_t{1} << d) >= m) {
            return d;
        }
    }
    return 15;
}

}  // namespace

void ProgressPoisson::setProgress(double percent) {
    progress_->setProgress(percent);
}

void ProgressPoisson::checkAborted() {
    progress_->checkAborted();
}

MeshBuilder::MeshBuilder() = default;
MeshBuilder::~MeshBuilder() = default;

void MeshBuilder::adoptRegion(const std::shared_ptr<Frame>& frame) {
    // A size set by the caller wins over the chunk's region. An adopted region stays in the
    // fields, so a second build on the same builder keeps it even if the chunk's region has
    // changed.
    if (internal::isUnsetRegion(regionSize)) {
        const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
        if (chunk && chunk->frameBase()) {
            const Region region = chunk->frameBase()->region();
            regionRotation = region.rot;
            regionCenter = region.center;
            regionSize = region.size;
        }
    }
    internal::requireRegion(regionSize);
}

void MeshBuilder::buildFromDenseCloud(const std::shared_ptr<Frame>& frame,
                                      const std::set<std::int32_t>& classes,
                                      const ProgressCallback& progress) {
    adoptRegion(frame);
    const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    if (!cloud) {
        throw null_dense_cloud();
    }
    DenseReader reader;
    reader.openFromCloud(*cloud);
    const std::int32_t levels = reader.index().levels;
    const std::int32_t level = denseLevel < 0 ? levels - 1 : denseLevel;
    if (cellSize == 0) {
        const std::shared_ptr<MetaData> meta = cloud->meta();
        if (meta && meta->contains("dense_cloud/resolution")) {
            cellSize = stringToDouble(meta->value("dense_cloud/resolution"));
        } else {
            cellSize = std::max(regionSize.x, regionSize.y) / 4096;
        }
        // Tested before the floor further down, which would otherwise turn a zero resolution into
        // largest / 32768 and hide it.
        if (cellSize == 0) {
            throw std::runtime_error("Zero resolution");
        }
        // Level numbers grow towards the finest, and each step below it doubles the cell: 0.01
        // three levels down becomes 0.08. This sits inside the derived branch, so a caller's cell
        // is not scaled.
        if (level < levels - 1) {
            cellSize *= std::ldexp(1.0, levels - 1 - level);
        }
    }
    std::vector<std::uint8_t> table;
    // An empty table stands for every class, a table of zeros for none: {300} passes this test but
    // marks nothing, so it selects no point.
    if (!classes.empty()) {
        table.assign(256, 0);
        for (const std::int32_t c : classes) {
            if (c >= 0 && c < 256) {
                table[static_cast<std::size_t>(c)] = 1;
            }
        }
    }
    const double largest = std::max({regionSize.x, regionSize.y, regionSize.z});
    // The floor holds the grid to 32768 cells a side, the most depthFor can cover. The order of
    // the arguments matters: std::max returns the first when the comparison is false, so a
    // cellSize that is not a number survives to be caught below.
    cellSize = std::max(cellSize, largest / 32768);
    // A resolution that is not a number, or a region that is not finite, would make the grid
    // counts undefined: report it like a missing resolution.
    if (!(cellSize > 0) || !std::isfinite(cellSize) || !std::isfinite(largest)) {
        throw std::runtime_error("Zero resolution");
    }
    std::array<std::int32_t, 3> counts{};
    for (int a = 0; a < 3; ++a) {
        const double n = regionSize[a] / cellSize;  // at most 32768 after the floor above
        counts[a] = n > 0 ? static_cast<std::int32_t>(n) : 0;
    }
    logOut() << "Grid size: " << counts[0] << " x " << counts[1] << " x " << counts[2] << std::endl;
    depth = depthFor(std::max({counts[0], counts[1], counts[2]}));
    logOut() << "Tree depth: " << depth << std::endl;
    minNodeSamples = 2.0f;
    const float d = static_cast<float>(depth);
    // The last term counts the levels skipped. A 1.2 region with 0.01 cells has depth 7 and gets
    // 2.4; one level coarser the depth falls to 6 and the term adds 1, so it is 2.4 again.
    clipThreshold = std::min(d - 1.0f, d - 4.6f + static_cast<float>(levels - (level + 1)));

    PoissonPointStream stream(reader, level);
    stream.setClassFilter(table);
    initSolver(stream, progress);
}

void MeshBuilder::buildFromPointCloud(const std::shared_ptr<Frame>& frame,
                                      const ProgressCallback& progress) {
    adoptRegion(frame);
    const std::shared_ptr<PointCloud> points = frame->pointCloud();
    if (!points) {
        throw null_point_cloud();
    }
    points->cleanup(ProgressCallback());  // the base ignores every report
    depth = 9;
    minNodeSamples = 6.0f;
    clipThreshold = 4.4f;
    // With depth 9 the cube has 512 cells a side, so its edge equals the largest region extent.
    // The 0.0 keeps the cell from going negative.
    cellSize = std::max({0.0, regionSize.x, regionSize.y, regionSize.z}) / 512;
    PoissonPointStream stream(*points);
    initSolver(stream, progress);
}

void MeshBuilder::initSolver(PoissonPointStream& stream, const ProgressCallback& progress) {
    internal::requireRegion(regionSize);
    solver = std::make_shared<PoissonSolver>();
    const Matrix3x3 rn = internal::unitColumns(regionRotation);
    // Edge of the solver's cube, which is centred on the region and can be larger than it: 128
    // cells of 0.01 give 1.28 around a 1.2 box.
    const double w = std::ldexp(cellSize, depth);
    PoissonPointStream::Mapping m;
    m.region.rot = regionRotation;
    m.region.center = regionCenter;
    m.region.size = regionSize;
    for (int i = 0; i < 3; ++i) {
        const double half = w / 2;
        // Half an edge back from the centre along all three box axes: unrotated, with centre x 0.4
        // and edge 1.28, this is -0.24.
        m.corner[i] = static_cast<float>(regionCenter[i] -
                                         (rn(i, 0) * half + rn(i, 1) * half + rn(i, 2) * half));
        // The region's own bounds inside the cube: 0.5 -/+ 1.2 / 2.56 gives 0.03125 to 0.96875.
        m.boxMin[i] = static_cast<float>(0.5 - regionSize[i] / (2 * w));
        m.boxMax[i] = static_cast<float>(0.5 + regionSize[i] / (2 * w));
        for (int j = 0; j < 3; ++j) {
            // Stored transposed: for perpendicular unit axes the transpose is the inverse, turning
            // chunk directions into box directions.
            m.rnT[static_cast<std::size_t>(i * 3 + j)] = static_cast<float>(rn(j, i));
        }
    }
    m.inverseWidth = static_cast<float>(1 / w);
    stream.setTransform(m);
    solver->depth = depth;
    solver->minNodeSamples = minNodeSamples;
    solver->interpolationWeight = interpolationWeight;
    ProgressPoisson sink(progress);
    if (!solver->buildTree(stream, &sink)) {
        throw std::runtime_error("Can't initialize solver");
    }
}

void MeshBuilder::extractSurface(const std::shared_ptr<MeshModel>& model,
                                 const ProgressCallback& progress) {
    if (!solver) {
        throw std::runtime_error("Null solver");
    }
    if (solver->pointCount == 0) {
        model->clearMesh();
        return;
    }
    ProgressPoisson sink(progress);
    if (!solver->buildSurface(&sink)) {
        throw std::runtime_error("Can't build surface");
    }
    if (clipEnabled) {
        solver->clipSurface(clipThreshold);
    }
    // Built aside and swapped in, so that a failure in the mapping leaves the model as it was.
    Mesh built;
    built.vertices.resize(solver->vertices.size());
    for (std::size_t i = 0; i < built.vertices.size(); ++i) {
        const auto& v = solver->vertices[i];
        built.vertices[i].position = {v.x, v.y, v.z};
    }
    built.faces.resize(solver->faces.size());
    for (std::size_t i = 0; i < built.faces.size(); ++i) {
        const std::array<int, 3>& f = solver->faces[i];
        built.faces[i].v = {static_cast<std::uint32_t>(f[0]), static_cast<std::uint32_t>(f[1]),
                            static_cast<std::uint32_t>(f[2])};
    }
    toWorld(built);
    const std::shared_ptr<Mesh> mesh = model->mesh();
    mesh->vertices = std::move(built.vertices);
    mesh->faces = std::move(built.faces);
    Region region;
    region.rot = regionRotation;
    region.center = regionCenter;
    region.size = regionSize;
    model->cropToRegion(region, 0.1 * cellSize);
    progress.setProgress(100);
}

void MeshBuilder::toWorld(Mesh& mesh) const {
    internal::requireRegion(regionSize);
    const Matrix3x3 rn = internal::unitColumns(regionRotation);
    const float w = static_cast<float>(std::ldexp(cellSize, depth));
    float r[3][3];
    float t[3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i][j] = static_cast<float>(rn(i, j));
        }
        // The centre in box axes less half an edge, so that a cube coordinate of 0.5 lands on the
        // region's centre once scaled, shifted and turned back.
        t[i] = static_cast<float>(rn(0, i) * regionCenter.x + rn(1, i) * regionCenter.y +
                                  rn(2, i) * regionCenter.z - std::ldexp(cellSize, depth) / 2);
    }
    for (Mesh::Vertex& v : mesh.vertices) {
        const float q[3] = {w * v.position.x + t[0], w * v.position.y + t[1],
                            w * v.position.z + t[2]};
        v.position = {r[0][0] * q[0] + r[0][1] * q[1] + r[0][2] * q[2],
                      r[1][0] * q[0] + r[1][1] * q[1] + r[1][2] * q[2],
                      r[2][0] * q[0] + r[2][1] * q[1] + r[2][2] * q[2]};
    }
}

}  // namespace orb
