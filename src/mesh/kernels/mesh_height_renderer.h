#pragma once

// The mesh height renderer: draws a render mesh from above onto a regular grid and keeps, in every
// cell, the greatest surface height found there (DEM building from a model), or marks the cells
// the mesh covers.
//
// Conventions. The renderer reads each vertex's target coordinates: u and v on the ground, w the
// height, in the frame the caller gives the corners in. Corner A = (u_a, v_a) maps to grid
// coordinates (0, 0) and corner B to (width, height): gx = (u - u_a) * width / (u_b - u_a),
// gy = (v - v_a) * height / (v_b - v_a), in single precision, so either axis may run against the
// coordinate axis. A height cell (k, r) takes the surface at grid point (k, r) exactly; a coverage
// cell samples grid point (k + 0.5, r + 0.5). Cells are covered by the triangle scan rule of
// triangle_scan.h (lower bounds open, upper closed); heights are interpolated on each
// face's plane in double. The box forms take corner A = (minimum u, maximum v) and B = (maximum u,
// minimum v): row 0 lies at the box's greatest v, columns grow with u. Corners sharing a u or a v
// value give no grid coordinates: nothing is drawn then.
//
// Threads: a renderer is set up on one thread, then may render from several (it reads the mesh
// and never changes it). The height render runs on the calling thread, the coverage render on the
// worker pool. Owns: a share of the bound mesh.
// Fails: std::runtime_error-derived null_mesh when no mesh is bound; see each render.

#include <array>
#include <cstddef>
#include <memory>

#include "foundation/typed_image.h"
#include "foundation/vector.h"
#include "mesh/kernels/render_mesh.h"

namespace orb {

class MeshHeightRenderer {
  public:
    // Binds no mesh; the caller assigns boundMesh and nodataValue before rendering.
    MeshHeightRenderer() = default;

    // The bound mesh, or null.
    RenderMesh* mesh() const { return boundMesh.get(); }

    // Fills `grid` (one channel) with the highest height per cell, nodataValue where no face
    // reaches. Faces naming a vertex the mesh lacks are skipped.
    // Fails: null_image for a grid without pixels, std::runtime_error "Wrong buffer size" for one
    // with another channel count than 1, null_mesh without a bound mesh; the grid is unchanged
    // then.
    void render(typed_image<float>& grid, const vector2<float>& a, const vector2<float>& b) const;
    // A new grid of width x height cells, rendered as above (empty for a zero size).
    // Fails: std::bad_alloc when the grid cannot be allocated; null_mesh.
    typed_image<float> render(std::size_t width, std::size_t height, const vector2<float>& a,
                              const vector2<float>& b) const;
    // The same over a box (minimum u, minimum v, maximum u, maximum v).
    typed_image<float> render(const std::array<float, 4>& box, std::size_t width,
                              std::size_t height) const;

    // A new 8-bit grid: 255 in every cell whose centre a face covers, 0 elsewhere.
    // Fails: std::bad_alloc when the grid cannot be allocated; null_mesh.
    typed_image<unsigned char> renderCoverage(std::size_t width, std::size_t height,
                                              const vector2<float>& a,
                                              const vector2<float>& b) const;
    typed_image<unsigned char> renderCoverage(const std::array<float, 4>& box, std::size_t width,
                                              std::size_t height) const;

    float nodataValue = 0;                  // written into every cell that no face covers
    std::shared_ptr<RenderMesh> boundMesh;  // the mesh drawn; shared while bound
};

}  // namespace orb
