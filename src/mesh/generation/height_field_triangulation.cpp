/*
 * Thins a height grid into a triangle mesh and, as a separate step, moves mesh vertices into chunk
 * coordinates. The caller's grid buffer plays three roles in turn: input heights, filled and
 * lowered heights that the triangulation reads, and finally a table of vertex indices for building
 * faces. A byte mask taken first remembers which cells held data, because the buffer no longer
 * tells after filling. The order mask, fill, lower, insert, number vertices, emit faces is
 * therefore fixed.
 */
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "document/components/mesh_model.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"
#include "mesh/generation/float_grid_filters.h"
#include "mesh/generation/height_field_mesher.h"
#include "mesh/generation/height_grid_holes.h"
#include "mesh/kernels/delaunay_triangulation.h"

namespace orb {
namespace {

constexpr float kHoleDepthCells = 10.0f;  // filled holes sink by this many cell sizes
constexpr std::uint64_t kProgressInterval = 100000;

// The cell-to-vertex map written over the grid's heights: a 32-bit index, -1 for none.
void storeIndex(float* cell, std::int32_t index) {
    // Copying the bytes keeps the int in float storage without breaking the aliasing rules. From
    // then on the cell holds no height and must be read through loadIndex.
    std::memcpy(cell, &index, sizeof index);
}
std::int32_t loadIndex(const float* cell) {
    std::int32_t index = 0;
    std::memcpy(&index, cell, sizeof index);
    return index;
}

// Inserts points until the budget or the error threshold is met.
void insertPoints(DelaunayTriangulation& triangulation, std::uint64_t target, double threshold,
                  const ProgressCallback& progress) {
    // The budget is tested after an insertion, so one point is added even when the corners already
    // meet it: faceCount 2 gives target 1, yet the mesh gets 5 points.
    for (std::uint64_t counter = 1;; ++counter) {
        if (!triangulation.insertNext()) {
            return;
        }
        if (target > 0) {
            if (triangulation.pointCount() >= target) {
                return;
            }
            if (counter % kProgressInterval == 0) {
                // Integer division gives whole percents, 250 of 1000 points reporting 25. The
                // return above keeps the value below 100.
                progress.setProgress(double(triangulation.pointCount() * 100 / target));
            }
        } else if (triangulation.maxError() < threshold) {
            return;
        }
    }
}

}  // namespace

void HeightFieldMesher::triangulateGrid(MeshModel& model, float* grid, std::size_t width,
                                        std::size_t height, const GridBounds& bounds,
                                        const ProgressCallback& progress) const {
    if (grid == nullptr) {
        throw null_image();
    }
    const std::size_t cells = width * height;
    std::vector<std::uint8_t> mask(cells);
    for (std::size_t c = 0; c < cells; ++c) {
        mask[c] = grid[c] != kEmptyHeight ? 255 : 0;
    }
    interpolateHoles(grid, width, height, kEmptyHeight);
    const double px = (bounds.xmax - bounds.xmin) / double(width);
    const double py = (bounds.ymax - bounds.ymin) / double(height);
    // For 64 x 48 cells over 8 x 6 units px and py are both 0.125, so holes sink by 1.25 and the
    // error threshold is 0.0625.
    const double meanCell = (px + py) / 2;
    const auto start = std::chrono::steady_clock::now();
    logOut() << "triangulating..." << std::flush;

    // The pits are dug before the triangulation evaluates its first two triangles: dug after,
    // a flat field whose corners are holes would leave those triangles without a candidate and
    // the mesh empty.
    const float depth = kHoleDepthCells * float(meanCell);
    internal::parallelForEach(height, [&](std::size_t j) {
        for (std::size_t c = j * width; c < (j + 1) * width; ++c) {
            // A grid without any data stays empty after filling; its cells keep the exact marker,
            // since later tests compare against it.
            if (mask[c] == 0 && grid[c] != kEmptyHeight) {
                grid[c] -= depth;
            }
        }
    });
    DelaunayTriangulation triangulation(HeightGrid{width, height, grid});
    // A triangulation has roughly two triangles per point, hence the halving. faceCount 1 halves
    // to 0, which selects the threshold.
    insertPoints(triangulation, faceCount / 2, meanCell / 2, progress);
    logOut() << " " << triangulation.pointCount() << " points" << std::flush;

    const std::shared_ptr<Mesh> mesh = model.mesh();
    mesh->vertices.clear();
    mesh->faces.clear();
    const std::vector<std::uint8_t>& used = triangulation.usedGrid();
    const auto isVertex = [&](std::size_t c) {
        return used[c] != 0 && mask[c] != 0 && grid[c] != kEmptyHeight;
    };
    // Counting needs the heights intact, so it runs as its own pass before the loop below
    // overwrites cells with indices.
    std::size_t vertexCount = 0;
    for (std::size_t c = 0; c < cells; ++c) {
        vertexCount += isVertex(c) ? 1 : 0;
    }
    if (vertexCount > std::size_t(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("Too many height-field vertices");
    }
    mesh->vertices.reserve(vertexCount);
    const float fx = float(px), fy = float(py);
    for (std::size_t j = 0; j < height; ++j) {
        for (std::size_t i = 0; i < width; ++i) {
            float* cell = grid + j * width + i;
            if (!isVertex(j * width + i)) {
                // Every cell without a vertex needs the -1, otherwise leftover height bits would
                // pass for an index.
                storeIndex(cell, -1);
                continue;
            }
            Mesh::Vertex vertex;
            vertex.position = {(float(i) + 0.5f) * fx, (float(j) + 0.5f) * fy, *cell};
            // The height was copied on the line above, before this overwrites it; the size before
            // push_back is the new vertex's index.
            storeIndex(cell, std::int32_t(mesh->vertices.size()));
            mesh->vertices.push_back(vertex);
        }
    }
    mesh->faces.reserve(triangulation.triangleCount());
    for (const DelaunayTriangle* t = triangulation.triangles(); t != nullptr; t = t->next) {
        Mesh::Face face;
        bool complete = true;
        for (int k = 0; k < 3; ++k) {
            const GridPoint& p = t->vertices[k];
            const std::int32_t index = loadIndex(grid + std::size_t(p.y) * width + p.x);
            // A corner in a hole reads -1 and drops the whole face, so the wrapped unsigned value
            // stored next never reaches the mesh.
            complete = complete && index >= 0;
            face.v[k] = std::uint32_t(index);
        }
        if (complete) {
            mesh->faces.push_back(face);
        }
    }
    mesh->modified = true;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    logOut() << " " << triangulation.triangleCount() << " faces done in "
             << std::max(0.0, elapsed.count()) << " sec" << std::endl;
}

void HeightFieldMesher::transformToChunk(MeshModel& model, const Matrix4x4& inverseMatrix,
                                         const GridBounds& bounds) {
    const Matrix4x4 m = inverse(inverseMatrix);
    const Matrix3x3 r = rotationPart(m);
    float rf[9];
    for (int k = 0; k < 9; ++k) {
        rf[k] = float(r.m[k]);
    }
    const float x0 = float(bounds.xmin), y0 = float(bounds.ymin);
    // Folds the region centre and the turned rectangle corner into one shift; z has no corner term
    // because heights already count from the region's origin. With a quarter turn about z, centre
    // (10, 20, 30) and corner (-4, -3) the offset is (13, 16, 30), and vertex (1, 2, 3) lands at
    // (11, 17, 33).
    const float offset[3] = {float(m(0, 3)) + (rf[0] * x0 + rf[1] * y0),
                             float(m(1, 3)) + (rf[3] * x0 + rf[4] * y0),
                             float(m(2, 3)) + (rf[6] * x0 + rf[7] * y0)};
    const std::shared_ptr<Mesh> mesh = model.mesh();
    internal::parallelForEach(mesh->vertices.size(), [&](std::size_t i) {
        vector3<float>& p = mesh->vertices[i].position;
        const float v[3] = {p.x, p.y, p.z};
        float out[3];
        for (int r3 = 0; r3 < 3; ++r3) {
            out[r3] =
                rf[3 * r3] * v[0] + rf[3 * r3 + 1] * v[1] + rf[3 * r3 + 2] * v[2] + offset[r3];
        }
        p = {out[0], out[1], out[2]};
    });
    mesh->modified = true;
}

}  // namespace orb
