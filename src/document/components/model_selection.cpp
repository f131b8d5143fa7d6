// Face selection of a model in the 3D view: by window point, rectangle, circle or freeform mask,
// and the ring, inversion and clearing operations. The selection is bit 0 of each face's flags.

#include <cmath>

#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"

namespace orb {

namespace {

// A vertex in window coordinates: x, y in pixels and depth; `visible` when depth is in [-1, 1].
struct WindowPoint {
    double x = 0;
    double y = 0;
    bool visible = false;
};

WindowPoint project(const Matrix4x4& m, const vector3<float>& p) {
    const double x = p.x;
    const double y = p.y;
    const double z = p.z;
    // The last row gives the divisor w of the perspective division. When w is 0, the depth becomes
    // infinite or NaN and the point counts as not visible.
    const double w = m[12] * x + m[13] * y + m[14] * z + m[15];
    const double depth = (m[8] * x + m[9] * y + m[10] * z + m[11]) / w;
    WindowPoint out;
    out.x = (m[0] * x + m[1] * y + m[2] * z + m[3]) / w;
    out.y = (m[4] * x + m[5] * y + m[6] * z + m[7]) / w;
    out.visible = depth >= -1 && depth <= 1;  // false for NaN too
    return out;
}

// The scene point of a window point at a depth. Fails: false for a singular matrix (zero
// inverse) or a point at infinity.
bool unproject(const Matrix4x4& inverseM, double x, double y, double depth, vector3<float>& out) {
    const double in[4] = {x, y, depth, 1};
    double p[4] = {};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            p[r] += inverseM(r, c) * in[c];
        }
    }
    // Has to come before the division; isfinite also catches a NaN divisor.
    if (p[3] == 0 || !std::isfinite(p[3])) {
        return false;
    }
    out = vector3<float>(float(p[0] / p[3]), float(p[1] / p[3]), float(p[2] / p[3]));
    return true;
}

// Sets bit 0 of the faces with any (or all) marked vertices to `value`.
void applyMarks(Mesh& mesh, const std::vector<std::uint8_t>& marks, bool anyVertex, bool value) {
    for (Mesh::Face& face : mesh.faces) {
        // Marks must be exactly 0 or 1 and there must be one per vertex, so that the sum is the
        // number of marked corners.
        const int n = marks[face.v[0]] + marks[face.v[1]] + marks[face.v[2]];
        if (anyVertex ? n > 0 : n == 3) {
            face.flags = value ? (face.flags | Mesh::kSelected) : (face.flags & ~Mesh::kSelected);
        }
    }
}

}  // namespace

// The frame's transform stands on the right, so it acts on a point first: model to scene, then
// scene to window. Without an owning chunk, model coordinates are taken as scene coordinates.
Matrix4x4 MeshModel::windowFromModel(const Matrix4x4& windowFromScene) const {
    if (const std::shared_ptr<Chunk> owner = chunk()) {
        return windowFromScene * owner->frameBase()->transform().matrix();
    }
    return windowFromScene;
}

void MeshModel::clearSelection() {
    mesh()->clearSelection();
    selectedCount_ = 0;
    notifySelectionChanged();
}

void MeshModel::updateSelection() {
    // The count is updated before the notification, so listeners that read it see the new value.
    selectedCount_ = mesh()->selectedFaceCount();
    notifySelectionChanged();
}

void MeshModel::invertSelection() {
    mesh()->invertSelection();
    updateSelection();
}

bool MeshModel::growSelection(int rings) {
    const bool ok = mesh()->growSelection(rings);
    // Recounts and notifies even when growing failed; the result is still passed on.
    updateSelection();
    return ok;
}

bool MeshModel::shrinkSelection(int rings) {
    const bool ok = mesh()->shrinkSelection(rings);
    updateSelection();
    return ok;
}

std::int64_t MeshModel::pick(const vector3<float>& origin, const vector3<float>& target,
                             vector3<float>& hit) const {
    return mesh()->pick(origin, target, hit);
}

void MeshModel::selectFreeform(const Matrix4x4& windowFromScene,
                               const typed_image<unsigned char>& mask, int mode) {
    // Mode 0 replaces the selection, -1 takes faces out of it and other values add to it. Clearing
    // comes before the early return, so an empty mask with mode 0 still clears.
    if (mode == 0) {
        clearSelection();
    }
    const std::shared_ptr<Mesh> m = mesh();
    if (m->vertices.empty() || m->faces.empty() || mask.empty()) {
        return;
    }
    const Matrix4x4 M = windowFromModel(windowFromScene);
    const double width = double(mask.width);
    const double height = double(mask.height);
    std::vector<std::uint8_t> marks(m->vertices.size(), 0);
    for (std::size_t i = 0; i < m->vertices.size(); ++i) {
        const WindowPoint p = project(M, m->vertices[i].position);
        // The negated comparisons also skip NaN coordinates.
        if (!p.visible || !(p.x >= 0) || !(p.y >= 0) || p.x > width || p.y > height) {
            continue;
        }
        // The range test above has to come first, as converting a negative or huge double to an
        // unsigned integer is undefined. It lets x equal to the width through: with a width of
        // 100, x = 99.7 gives column 99, but x = 100 gives 100, which the next test rejects.
        const auto xi = std::size_t(p.x);
        const auto yi = std::size_t(p.y);
        if (xi < mask.width && yi < mask.height && mask.row(yi)[xi] != 0) {
            marks[i] = 1;
        }
    }
    applyMarks(*m, marks, true, mode != -1);
    updateSelection();
}

void MeshModel::selectInView(const Matrix4x4& windowFromScene, bool isCircle, bool anyVertex,
                             bool value, double x, double y, double w, double h) {
    if (!isCircle) {
        // Moves the corner so that the extent is positive: x = 50 with w = -20 becomes x = 30 with
        // w = 20.
        if (w < 0) {
            x += w;
            w = -w;
        }
        if (h < 0) {
            y += h;
            h = -h;
        }
    }
    const std::shared_ptr<Mesh> m = mesh();
    if (m->vertices.empty() || m->faces.empty()) {
        return;
    }
    const Matrix4x4 M = windowFromModel(windowFromScene);
    // Zero width and height mean a click, which goes on to the pick below.
    if (w != 0 || h != 0) {
        std::vector<std::uint8_t> marks(m->vertices.size(), 0);
        for (std::size_t i = 0; i < m->vertices.size(); ++i) {
            const WindowPoint p = project(M, m->vertices[i].position);
            if (!p.visible) {
                continue;
            }
            const double dx = p.x - x;
            const double dy = p.y - y;
            // The upper bounds are strict: with x = 30 and w = 20, a vertex at 30 is inside and
            // one at 50 is not. A circle of radius 5 leaves out an offset of (3, 4), since 25 > 25
            // is false. A rectangle with just one zero extent therefore marks nothing.
            const bool inside = isCircle ? w * w + h * h > dx * dx + dy * dy
                                         : dx >= 0 && dy >= 0 && w > dx && h > dy;
            marks[i] = inside ? 1 : 0;
        }
        applyMarks(*m, marks, anyVertex, value);
        return;
    }
    // M includes the frame's transform, so its inverse leads straight to model coordinates, where
    // the pick works. The window point at depths 0 and 1 gives the two points of the ray.
    const Matrix4x4 inverseM = inverse(M);
    vector3<float> origin;
    vector3<float> target;
    if (!unproject(inverseM, x, y, 0, origin) || !unproject(inverseM, x, y, 1, target)) {
        return;
    }
    vector3<float> hit;
    const std::int64_t face = m->pick(origin, target, hit);
    // A negative index means that the ray hit no face.
    if (face >= 0) {
        Mesh::Face& f = m->faces[std::size_t(face)];
        f.flags = value ? (f.flags | Mesh::kSelected) : (f.flags & ~Mesh::kSelected);
    }
}

void MeshModel::selectCircle(const Matrix4x4& windowFromScene, const vector2<double>& centre,
                             int mode, double radius) {
    if (mode == 0) {
        clearSelection();
    }
    // The radius goes in as w with h = 0, so w * w + h * h is its square. A radius of 0 ends up as
    // a pick.
    selectInView(windowFromScene, true, true, mode != -1, centre.x, centre.y, radius, 0);
    updateSelection();
}

void MeshModel::selectRectangle(const Matrix4x4& windowFromScene, const vector2<double>& corner1,
                                const vector2<double>& corner2, int mode) {
    if (mode == 0) {
        clearSelection();
    }
    // The corners may come in any order, as negative extents are turned round in selectInView.
    selectInView(windowFromScene, false, true, mode != -1, corner1.x, corner1.y,
                 corner2.x - corner1.x, corner2.y - corner1.y);
    updateSelection();
}

void MeshModel::selectPoint(const Matrix4x4& windowFromScene, const vector2<double>& point,
                            int mode) {
    if (mode == 0) {
        clearSelection();
    }
    // Zero extents lead to the pick, where anyVertex plays no part.
    selectInView(windowFromScene, false, false, mode != -1, point.x, point.y, 0, 0);
    updateSelection();
}

}  // namespace orb
