/*
 * Uses one photo as the texture: vertices of visible faces get their pixel positions, hidden faces
 * collapse onto (0, 0). The overload taking a camera passes its geometry on to the explicit one,
 * which builds a projection matrix, asks cameraVisibleFaces for the flags and then fills the
 * texture lists. Visibility takes two passes over a grid of 8-pixel cells: first each centroid is
 * filed in its cell, then each face hides the centroids behind it. The matrix serves visibility
 * only; the coordinates come from calibration.project.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "camera/calibration.h"
#include "document/components/mesh_model.h"
#include "document/model/camera_base.h"
#include "mesh/generation/atlas_builder.h"
#include "mesh/generation/internal/atlas_mapping.h"
#include "numeric/projection_matrix.h"
#include "numeric/vector_kernels.h"

namespace orb {
namespace {

constexpr double kCellScale = 0.125;  // cells of 8 x 8 pixels
// Cells at the ends of the 32-bit pixel range: -2^31 / 8 = -2^28, and (2^31 - 1) / 8 truncates to
// 2^28 - 1. cameraVisibleFaces refuses grids with more than kCellAbove cells a side, so both
// limits lie outside every grid.
constexpr std::int64_t kCellBelow = -(std::int64_t(1) << 28);
constexpr std::int64_t kCellAbove = (std::int64_t(1) << 28) - 1;
// Bits that are combined per vertex; a vertex shared by visible and hidden faces has both, value
// 3.
constexpr std::uint32_t kUsedByHidden = 1;
constexpr std::uint32_t kUsedByVisible = 2;

// Grid cell of a pixel coordinate, truncated toward zero; far (or NaN) coordinates land outside.
std::int64_t cellOf(double pixel) {
    // Written as a negation so that NaN, which fails every comparison, is caught here before the
    // integer conversion.
    if (!(pixel >= -2147483648.0)) {
        return kCellBelow;
    }
    if (pixel > 2147483647.0) {
        return kCellAbove;
    }
    // Pixel 20 gives 2.5 and so cell 2; pixel -5 gives -0.625 and so cell 0; cell -1 starts at
    // pixel -8.
    return std::int64_t(pixel * kCellScale);
}

// Homogeneous pixel of a point: (x, y, w).
void projectPoint(const std::array<double, 12>& P, const vector3<float>& p, double (&q)[3]) {
    for (int r = 0; r < 3; ++r) {
        // No division here: callers check that the third component is positive before they divide
        // by it.
        q[r] = P[4 * r] * p.x + P[4 * r + 1] * p.y + P[4 * r + 2] * p.z + P[4 * r + 3];
    }
}

// One linked list per cell, all stored in a single vector. If faces 4 and 9 fall into the same
// cell, items holds {4, -1} and {9, 0} and the head is 1, so a walk meets 9, then 4, then stops at
// -1.
struct FaceGrid {
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    std::vector<std::int64_t> heads;                          // first entry per cell, -1 none
    std::vector<std::pair<std::size_t, std::int64_t>> items;  // face, next entry
};

// Hides every listed face (other than k) whose centroid lies behind face k as seen from the
// centre, over the cells the projection of face k covers.
void hideBehind(const Mesh& mesh, std::size_t k, const std::array<double, 12>& P,
                const vector3<float>& centre, const std::vector<vector3<float>>& centroids,
                const FaceGrid& grid, std::vector<std::uint8_t>& flags) {
    const auto& v = mesh.faces[k].v;
    // The box starts inverted, so the first corner sets all four bounds.
    std::int64_t c0 = kCellAbove, c1 = kCellBelow, r0 = kCellAbove, r1 = kCellBelow;
    for (std::uint32_t i : v) {
        double q[3];
        projectPoint(P, mesh.vertices[i].position, q);
        if (!(q[2] > 0.0)) {
            return;  // a face reaching behind the camera hides nothing
        }
        const std::int64_t c = cellOf(q[0] / q[2]), r = cellOf(q[1] / q[2]);
        c0 = std::min(c0, c), c1 = std::max(c1, c), r0 = std::min(r0, r), r1 = std::max(r1, r);
    }
    // Clips the box to the grid. For a face entirely off the photo a lower bound ends up above its
    // upper bound, and the loops below do not run.
    c0 = std::max<std::int64_t>(c0, 0), r0 = std::max<std::int64_t>(r0, 0);
    c1 = std::min(c1, grid.columns - 1), r1 = std::min(r1, grid.rows - 1);
    const vector3<float>& a = mesh.vertices[v[0]].position;
    const vector3<float>& b = mesh.vertices[v[1]].position;
    const vector3<float>& c = mesh.vertices[v[2]].position;
    // Visits the whole bounding box, which can hold more cells than the triangle touches; the ray
    // test decides for each centroid.
    for (std::int64_t row = r0; row <= r1; ++row) {
        for (std::int64_t col = c0; col <= c1; ++col) {
            for (std::int64_t e = grid.heads[std::size_t(row * grid.columns + col)]; e >= 0;
                 e = grid.items[std::size_t(e)].second) {
                const std::size_t j = grid.items[std::size_t(e)].first;
                // A centroid lies on its own face, which would otherwise hide itself.
                if (j == k) {
                    continue;
                }
                float t = 0, u = 0, w = 0;
                // The direction is not normalised: t = 0 is the camera centre and t = 1 the
                // centroid, so a hit at t = 0.5 lies halfway and hides the face, while one at t =
                // 1.2 lies behind it.
                if (intersectRayTriangle(centre, centroids[j] - centre, a, b, c, t, u, w) &&
                    t >= 0.0f && t <= 1.0f) {
                    // Flags only ever drop to 0 here, so the order of the faces does not matter. A
                    // face that is itself hidden still hides others.
                    flags[j] = 0;
                }
            }
        }
    }
}

}  // namespace

void cameraVisibleFaces(const Mesh& mesh, const std::array<double, 12>& P, std::uint64_t width,
                        std::uint64_t height, std::vector<std::uint8_t>& flags) {
    // Only the centre C is used below, as the origin of the sight lines.
    Matrix3x3 K, R;
    vector3<double> C;
    (void)decomposeProjection(P.data(), K, R, C);  // always succeeds
    const vector3<float> centre{float(C.x), float(C.y), float(C.z)};
    const std::size_t faceCount = mesh.faces.size();
    std::vector<vector3<float>> centroids(faceCount);
    for (std::size_t f = 0; f < faceCount; ++f) {
        const auto& v = mesh.faces[f].v;
        const vector3<float> sum = mesh.vertices[v[0]].position + mesh.vertices[v[1]].position +
                                   mesh.vertices[v[2]].position;
        centroids[f] = {sum.x / 3.0f, sum.y / 3.0f, sum.z / 3.0f};
    }
    FaceGrid grid;
    // Rounds up so that a partial cell at the edge counts: 4000 pixels give 500 columns, 4001 give
    // 501.
    const std::uint64_t columns = width / 8 + (width % 8 != 0 ? 1 : 0);
    const std::uint64_t rows = height / 8 + (height % 8 != 0 ? 1 : 0);
    // Checked before the multiplication: the product of columns and rows, at 8 bytes a cell, must
    // fit size_t. The test for zero rows guards the division.
    if (columns > std::uint64_t(kCellAbove) || rows > std::uint64_t(kCellAbove) ||
        (rows != 0 && columns > std::numeric_limits<std::size_t>::max() / 8 / rows)) {
        throw std::bad_alloc();
    }
    grid.columns = std::int64_t(columns), grid.rows = std::int64_t(rows);
    grid.heads.assign(std::size_t(columns * rows), -1);
    // Every face starts hidden, so those behind the camera or off the photo stay 0 without further
    // work.
    flags.assign(faceCount, 0);
    for (std::size_t f = 0; f < faceCount; ++f) {
        double q[3];
        projectPoint(P, centroids[f], q);
        if (!(q[2] > 0.0)) {
            continue;
        }
        const std::int64_t col = cellOf(q[0] / q[2]), row = cellOf(q[1] / q[2]);
        if (col < 0 || row < 0 || col >= grid.columns || row >= grid.rows) {
            continue;
        }
        flags[f] = 1;
        std::int64_t& head = grid.heads[std::size_t(row * grid.columns + col)];
        // The old head becomes the new entry's successor, so it must be stored before the head is
        // overwritten.
        grid.items.push_back({f, head});
        head = std::int64_t(grid.items.size() - 1);
    }
    // Needs the finished grid: a face handled earlier would miss centroids filed after it.
    for (std::size_t k = 0; k < faceCount; ++k) {
        hideBehind(mesh, k, P, centre, centroids, grid, flags);
    }
}

bool AtlasBuilder::buildCameraMapping(MeshModel& model, const CameraBase& camera) const {
    if (!camera.hasTransform(0)) {
        return false;  // an unaligned camera has no pose to project with
    }
    return buildCameraMapping(model, camera.calibration(0), camera.transform(0), camera.width(0),
                              camera.height(0));
}

bool AtlasBuilder::buildCameraMapping(MeshModel& model, const Calibration& calibration,
                                      const Matrix4x4& cameraTransform, std::uint64_t photoWidth,
                                      std::uint64_t photoHeight) const {
    const int W = textureWidth, H = textureHeight;
    // A side of 20 pixels is all margin, 21 leaves one. The type test relies on the order of the
    // enumerators, with the accepted types up to equisolid_fisheye.
    if (W <= 2 * kCameraMargin || H <= 2 * kCameraMargin || photoWidth == 0 || photoHeight == 0 ||
        calibration.type > Calibration::equisolid_fisheye ||
        !std::all_of(std::begin(cameraTransform.m), std::end(cameraTransform.m),
                     [](double x) { return std::isfinite(x); }) ||
        cameraTransform(3, 3) == 0.0) {
        return false;
    }
    const std::shared_ptr<Mesh> mesh = model.mesh();
    const std::size_t n = mesh->vertices.size();
    for (const Mesh::Face& f : mesh->faces) {
        // cameraVisibleFaces and the loops below index the vertices without checks, so bad faces
        // must be refused first.
        if (f.v[0] >= n || f.v[1] >= n || f.v[2] >= n) {
            return false;
        }
    }
    // Camera frame: unit rotation columns R and the centre t; pose = [R^T | -R^T t].
    const Matrix3x3 rotation = rotationPart(cameraTransform);
    double Rm[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            Rm[r][c] = rotation(r, c);
        }
    }
    const double t[3] = {cameraTransform(0, 3) / cameraTransform(3, 3),
                         cameraTransform(1, 3) / cameraTransform(3, 3),
                         cameraTransform(2, 3) / cameraTransform(3, 3)};
    // The principal point is stored as an offset from the image centre: width 4000 with cx = 12
    // gives 2012.
    const double K[3][3] = {{calibration.f + calibration.b1, calibration.b2,
                             double(calibration.width) / 2 + calibration.cx},
                            {0, calibration.f, double(calibration.height) / 2 + calibration.cy},
                            {0, 0, 1}};
    double pose[3][4];
    for (int r = 0; r < 3; ++r) {
        pose[r][3] = 0;
        for (int c = 0; c < 3; ++c) {
            // The swapped indices transpose the rotation, which inverts it: the given transform
            // leads from camera to model, the projection needs the opposite.
            pose[r][c] = Rm[c][r];
            pose[r][3] -= Rm[c][r] * t[c];
        }
    }
    std::array<double, 12> P{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            for (int k = 0; k < 3; ++k) {
                P[std::size_t(4 * r + c)] += K[r][k] * pose[k][c];
            }
        }
    }
    std::vector<std::uint8_t> visible;
    cameraVisibleFaces(*mesh, P, photoWidth, photoHeight, visible);
    std::vector<std::uint32_t> use(n, 0);
    for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
        for (std::uint32_t v : mesh->faces[f].v) {
            use[v] |= visible[f] != 0 ? kUsedByVisible : kUsedByHidden;
        }
    }
    // The smaller ratio keeps the whole photo inside the margins. For a 4000 x 3000 photo on a
    // 2048 x 2048 page the ratios are 2028 / 3000 = 0.676 and 2028 / 4000 = 0.507; with 0.507 the
    // right edge lands at 2028 + 10 = 2038.
    const float s = std::min(float(H - 2 * kCameraMargin) / float(photoHeight),
                             float(W - 2 * kCameraMargin) / float(photoWidth));
    std::vector<Mesh::TexVertex> texVertices(n);
    std::vector<std::int64_t> extra(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        if ((use[i] & kUsedByVisible) != 0) {
            const vector3<float>& p = mesh->vertices[i].position;
            const double d[3] = {p.x - t[0], p.y - t[1], p.z - t[2]};
            const vector3<double> q{Rm[0][0] * d[0] + Rm[1][0] * d[1] + Rm[2][0] * d[2],
                                    Rm[0][1] * d[0] + Rm[1][1] * d[1] + Rm[2][1] * d[2],
                                    Rm[0][2] * d[0] + Rm[1][2] * d[1] + Rm[2][2] * d[2]};
            const vector2<double> pixel = calibration.project(q);
            texVertices[i].u = float(pixel.x * s + kCameraMargin) / float(W);
            // Photo rows run downwards, v upwards: on a 2048-pixel page, row 0 gets 1 - 10 / 2048,
            // about 0.995.
            texVertices[i].v = 1.0f - float(pixel.y * s + kCameraMargin) / float(H);
        }
        // Only shared vertices need a second slot, since their own holds a photo position. With
        // 100 vertices, the first shared one gets slot 100.
        if (use[i] == (kUsedByVisible | kUsedByHidden)) {
            extra[i] = std::int64_t(texVertices.size());
            texVertices.push_back({0.0f, 0.0f});
        }
    }
    if (texVertices.size() > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    std::vector<Mesh::TexFace> texFaces(mesh->faces.size());
    for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = mesh->faces[f].v[k];
            // A hidden face without an extra slot can use v itself: no visible face uses that
            // vertex, so its entry is still (0, 0).
            texFaces[f].t[k] = visible[f] == 0 && extra[v] >= 0 ? std::uint32_t(extra[v]) : v;
        }
        texFaces[f].page = 0;
    }
    // The mesh is first changed here, after the last check that can fail.
    mesh->texVertices = std::move(texVertices);
    mesh->texFaces = std::move(texFaces);
    internal::textureListsReplaced(model, *mesh);
    return true;
}

}  // namespace orb
