/*
 * Turns the faces of the bound mesh into grid cells. Both renders map a face's ground coordinates
 * to the grid through corners A and B, drop faces that name a missing vertex or that the scan's
 * setup refuses, and write the column spans the scan reports. The height render works on one
 * thread because each cell is compared before it is written; the coverage render splits the faces
 * among threads, which works because every store writes the same value. The box overloads just
 * turn the box into two corners and forward.
 */
#include "mesh/kernels/mesh_height_renderer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "foundation/exceptions.h"
#include "foundation/parallel_for.h"
#include "mesh/kernels/triangle_scan.h"

namespace orb {
namespace {

// Marks a cell that no face has reached while a height render is under way. It is the smallest
// finite float, so a larger height replaces it.
constexpr float kLowest = std::numeric_limits<float>::lowest();

const RenderMesh& requireRenderMesh(const std::shared_ptr<RenderMesh>& mesh) {
    if (!mesh) {
        throw null_mesh();
    }
    return *mesh;
}

// The three vertices of face f, or false when it names one the mesh lacks.
bool faceVertices(const RenderMesh& mesh, std::size_t f, const MeshRenderer::UVMeshVertex* v[3]) {
    // On false, v may already hold one or two pointers of this face, so callers must drop the
    // face. The pointers lead into the mesh's own vertex storage and last as long as it is
    // unchanged.
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t i = mesh.faces[f].idx[k];
        if (i >= mesh.vertices.size()) {
            return false;
        }
        v[k] = &mesh.vertices[i];
    }
    return true;
}

// Taking the greatest v for A and the least for B makes dv negative, which puts row 0 at the top.
// The box {1, 2, 7, 6} gives A = (1, 6) and B = (7, 2); with 8 rows, v = 2 maps to (2 - 6) * 8 /
// -4 = 8.
vector2<float> cornerA(const std::array<float, 4>& box) {
    return {box[0], box[3]};
}
vector2<float> cornerB(const std::array<float, 4>& box) {
    return {box[2], box[1]};
}

}  // namespace

void MeshHeightRenderer::render(typed_image<float>& grid, const vector2<float>& a,
                                const vector2<float>& b) const {
    // The grid and mesh checks must stay ahead of the fill below, since a render that throws
    // promises to leave the grid as it was.
    if (grid.data == nullptr) {
        throw null_image();
    }
    if (grid.channels != 1) {
        throw std::runtime_error("Wrong buffer size");
    }
    const RenderMesh& mesh = requireRenderMesh(boundMesh);
    const std::size_t W = grid.width;
    const std::size_t H = grid.height;
    // Row by row, so that a grid whose rows are padded keeps its padding.
    for (std::size_t r = 0; r < H; ++r) {
        std::fill(grid.row(r), grid.row(r) + W, kLowest);
    }
    const float fw = static_cast<float>(W);
    const float fh = static_cast<float>(H);
    // Neither difference is tested for zero. Shared corner values make the divisions below yield
    // infinities or NaN, and that nothing is drawn then rests on the scan.
    const float du = b.x - a.x;
    const float dv = b.y - a.y;
    internal::TriangleScan scan;
    const MeshRenderer::UVMeshVertex* v[3];
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        if (!faceVertices(mesh, f, v)) {
            continue;
        }
        double gx[3], gy[3], w[3];
        for (int k = 0; k < 3; ++k) {
            // The arithmetic is done in float and widened on assignment. With a.x = 1, du = 6 and
            // 12 columns, u = 4 lands on 3 * 12 / 6 = 6.
            gx[k] = (v[k]->u - a.x) * fw / du;
            gy[k] = (v[k]->v - a.y) * fh / dv;
            w[k] = v[k]->w;
        }
        // The scan object is reused from face to face, so plane and forEachSpan below refer to the
        // face that was set up last.
        if (!scan.setup(gx, gy)) {
            continue;
        }
        const auto plane = scan.plane(w);
        // The writes below check no bounds; they rely on the spans staying within the width and
        // the row range passed here. k1 is one past the last column.
        scan.forEachSpan(static_cast<std::int64_t>(W), 0, static_cast<std::int64_t>(H),
                         [&](std::int64_t r, std::int64_t k0, std::int64_t k1) {
                             float* row = grid.row(static_cast<std::size_t>(r));
                             for (std::int64_t k = k0; k < k1; ++k) {
                                 const auto h = static_cast<float>(plane.at(double(k), double(r)));
                                 // For ordinary numbers this keeps the maximum, and an equal
                                 // height changes nothing. Written as a negation, it also stores a
                                 // NaN height, and lets the next face that reaches the cell
                                 // replace it.
                                 if (!(row[k] >= h)) {
                                     row[k] = h;
                                 }
                             }
                         });
    }
    // The nodata value goes in last because it may be greater than real heights: starting from 0
    // would lose a surface at -5.
    for (std::size_t r = 0; r < H; ++r) {
        std::replace(grid.row(r), grid.row(r) + W, kLowest, nodataValue);
    }
}

typed_image<float> MeshHeightRenderer::render(std::size_t width, std::size_t height,
                                              const vector2<float>& a,
                                              const vector2<float>& b) const {
    // Checked here as well, so that a missing mesh is reported before the allocation and even for
    // a zero size, which skips the other overload.
    requireRenderMesh(boundMesh);
    typed_image<float> grid(width, height, 1);
    if (width != 0 && height != 0) {
        render(grid, a, b);
    }
    return grid;
}

typed_image<float> MeshHeightRenderer::render(const std::array<float, 4>& box, std::size_t width,
                                              std::size_t height) const {
    return render(width, height, cornerA(box), cornerB(box));
}

typed_image<unsigned char> MeshHeightRenderer::renderCoverage(std::size_t width, std::size_t height,
                                                              const vector2<float>& a,
                                                              const vector2<float>& b) const {
    const RenderMesh& mesh = requireRenderMesh(boundMesh);
    typed_image<unsigned char> grid(width, height, 1);
    // The loops below write just the covered cells, so the zeros elsewhere must be in place
    // beforehand.
    grid.clear();
    if (width == 0 || height == 0 || mesh.faces.empty()) {
        return grid;
    }
    const float fw = static_cast<float>(width);
    const float fh = static_cast<float>(height);
    const float du = b.x - a.x;
    const float dv = b.y - a.y;
    const int threads = internal::loopThreads();
    internal::parallelParts(
        mesh.faces.size(), threads, [&](std::size_t, std::size_t begin, std::size_t end) {
            // Each part has its own scan and vertex pointers, because both are overwritten for
            // every face and would race if shared.
            internal::TriangleScan scan;
            const MeshRenderer::UVMeshVertex* v[3];
            for (std::size_t f = begin; f < end; ++f) {
                if (!faceVertices(mesh, f, v)) {
                    continue;
                }
                float tx[3], ty[3];
                for (int k = 0; k < 3; ++k) {
                    tx[k] = (v[k]->u - a.x) / du;
                    ty[k] = (v[k]->v - a.y) / dv;
                }
                // tx and ty are fractions of the grid, 0 at corner A and 1 at B, so a face wholly
                // beyond one side can be dropped before the scan. Faces that merely touch a side
                // go on.
                if (std::min({tx[0], tx[1], tx[2]}) > 1 || std::min({ty[0], ty[1], ty[2]}) > 1 ||
                    std::max({tx[0], tx[1], tx[2]}) < 0 || std::max({ty[0], ty[1], ty[2]}) < 0) {
                    continue;
                }
                double gx[3], gy[3];
                for (int k = 0; k < 3; ++k) {
                    // The shift by half a cell puts cell centres on the whole numbers the scan
                    // samples: in a grid 8 wide, the centre 4.5 of column 4 becomes 4.
                    gx[k] = tx[k] * fw - 0.5f;
                    gy[k] = ty[k] * fh - 0.5f;
                }
                if (!scan.setup(gx, gy)) {
                    continue;
                }
                scan.forEachSpan(static_cast<std::int64_t>(width), 0,
                                 static_cast<std::int64_t>(height),
                                 [&](std::int64_t r, std::int64_t k0, std::int64_t k1) {
                                     unsigned char* row = grid.row(static_cast<std::size_t>(r));
                                     // Faces of other threads may mark the same cell: every store
                                     // writes 255, made indivisible so that the race is well
                                     // defined.
                                     for (std::int64_t k = k0; k < k1; ++k) {
                                         // Relaxed order is enough, since no thread reads the grid
                                         // or derives anything from a mark inside the loop.
                                         std::atomic_ref<unsigned char>(row[k]).store(
                                             255, std::memory_order_relaxed);
                                     }
                                 });
            }
        });
    return grid;
}

typed_image<unsigned char> MeshHeightRenderer::renderCoverage(const std::array<float, 4>& box,
                                                              std::size_t width,
                                                              std::size_t height) const {
    return renderCoverage(width, height, cornerA(box), cornerB(box));
}

}  // namespace orb
