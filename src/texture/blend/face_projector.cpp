/*
 * Turns textured mesh faces into small projected triangles for one photo, and picks the faces that
 * photo may show. Construction derives the chunk-to-camera motion and two sets of view planes from
 * the transform and calibration, and both later paths depend on them. The selection path tests
 * whole faces against the tight planes. The clipping path moves one face into camera space, culls
 * it, cuts it by the enlarged planes, fans the remaining polygon, projects its vertices and then
 * splits long triangles. Its working buffers are members reused from face to face, so one
 * projector cannot clip two faces at the same time.
 */
#include "texture/blend/face_projector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "foundation/exceptions.h"

namespace orb {

namespace {

// How far the clipping frustum reaches beyond the photo, in units of the plane z = 1.
constexpr double kClipMargin = 0.1;
// Vertices closer to a plane than this count as lying on it.
constexpr float kOnPlane = 1e-5f;

// Vertices on the plane form a class of their own, so that clipping keeps them without also
// computing a crossing next to them.
enum : std::uint8_t { kInside = 0, kOutside = 1, kOnPlaneClass = 2 };

// Returns the zero vector for lengths below kFaceTinyLength instead of dividing by them. A zero
// normal has dot product 0 with everything, so sign tests treat it as neither in front nor behind.
vector3<double> normalOrZero(const vector3<double>& n) {
    const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (length < kFaceTinyLength) {
        return {0, 0, 0};
    }
    return {n.x / length, n.y / length, n.z / length};
}

// The five frustum planes through the centre for the bounds of the photo on the plane z = 1,
// inside where n · p >= 0: top, right, bottom, left, front.
std::array<vector3<double>, 5> frustumPlanes(double xmin, double xmax, double ymin, double ymax) {
    // Unit normals make n · p a distance, which is what kOnPlane is compared with. For ymin = -0.5
    // the first plane is (0, 1, 0.5) normalised: the point (0, -0.4, 1) gives about 0.09 and is
    // inside.
    return {normalOrZero({0, 1, -ymin}), normalOrZero({-1, 0, xmax}), normalOrZero({0, -1, ymax}),
            normalOrZero({1, 0, -xmin}), vector3<double>{0, 0, 1}};
}

double dot(const vector3<double>& a, const vector3<double>& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Interpolates position and texture coordinates only. The pixel position px, py does not vary
// linearly along an edge in space, so a new vertex has to go through project() before it is used.
ClipVertex lerp(const ClipVertex& a, const ClipVertex& b, float t) {
    ClipVertex r;
    r.x = a.x + t * (b.x - a.x);
    r.y = a.y + t * (b.y - a.y);
    r.z = a.z + t * (b.z - a.z);
    r.s = a.s + t * (b.s - a.s);
    r.t = a.t + t * (b.t - a.t);
    return r;
}

// Rejects a null model only; a model without a mesh yields a null pointer here, which the callers
// test for themselves.
std::shared_ptr<const Mesh> meshOf(const MeshModel* model) {
    if (model == nullptr) {
        throw null_model();
    }
    return model->mesh();
}

// Left squared because subdivide() compares it with a squared limit.
float squaredPixelLength(const ClipVertex& a, const ClipVertex& b) {
    const float dx = a.px - b.px;
    const float dy = a.py - b.py;
    return dx * dx + dy * dy;
}

}  // namespace

FaceProjector::FaceProjector(const MeshModel* model, const Matrix4x4& transform,
                             const Calibration& calibration)
    : FaceProjector(meshOf(model), transform, calibration) {}

FaceProjector::FaceProjector(std::shared_ptr<const Mesh> mesh, const Matrix4x4& transform,
                             const Calibration& calibration)
    : mesh_(std::move(mesh)), calibration_(calibration) {
    if (!mesh_) {
        throw null_mesh();
    }
    setUp(transform);
}

void FaceProjector::setUp(const Matrix4x4& transform) {
    // Rows of the chunk-to-camera rotation are the normalised columns of the transform.
    const Matrix3x3 columns = rotationPart(transform);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rotation_.m[3 * r + c] = columns.m[3 * c + r];
        }
    }
    // The translation column is divided by the homogeneous scale: with m[3] = 6 and w = 2 the
    // centre's x is 3.
    const double w = transform.m[15];
    centre_ = {transform.m[3] / w, transform.m[7] / w, transform.m[11] / w};

    const double W = static_cast<double>(calibration_.width);
    const double H = static_cast<double>(calibration_.height);
    // Edge midpoints are sampled as well as corners, since lens distortion can bow the photo's
    // border so that an edge reaches further out than its ends.
    const vector2<double> border[8] = {{0, 0},     {0, H},     {W, 0},     {W, H},
                                       {0, H / 2}, {W, H / 2}, {W / 2, 0}, {W / 2, H}};
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    for (int i = 0; i < 8; ++i) {
        const vector3<double> d = calibration_.unproject(border[i]);
        // Frame-like calibrations unproject onto z = 1; others are brought onto it.
        const double x = d.z != 0 && d.z != 1 ? d.x / d.z : d.x;
        const double y = d.z != 0 && d.z != 1 ? d.y / d.z : d.y;
        xmin = i == 0 ? x : std::min(xmin, x);
        xmax = i == 0 ? x : std::max(xmax, x);
        ymin = i == 0 ? y : std::min(ymin, y);
        ymax = i == 0 ? y : std::max(ymax, y);
    }
    // The tight planes decide whether a face is seen at all, the enlarged ones where it is cut.
    // With xmax = 0.5 the cut lies at 0.6 on z = 1, and ten times further out at z = 10.
    tightPlanes_ = frustumPlanes(xmin, xmax, ymin, ymax);
    enlargedPlanes_ = frustumPlanes(xmin - kClipMargin, xmax + kClipMargin, ymin - kClipMargin,
                                    ymax + kClipMargin);
}

vector3<double> FaceProjector::toCamera(const vector3<double>& p) const {
    return rotation_ * vector3<double>{p.x - centre_.x, p.y - centre_.y, p.z - centre_.z};
}

// The direction follows the winding of the face's vertices; a degenerate face gives the zero
// vector.
vector3<double> FaceProjector::cameraNormal(std::uint32_t face) const {
    const auto& f = mesh_->faces[face];
    vector3<double> p[3];
    for (int j = 0; j < 3; ++j) {
        const auto& v = mesh_->vertices[f.v[j]].position;
        p[j] = toCamera({v.x, v.y, v.z});
    }
    return normalOrZero((p[1] - p[0]).cross(p[2] - p[0]));
}

// True only when all three corners lie strictly behind the same plane. The test is conservative: a
// face that misses the photo but has its corners behind different planes is still reported as not
// outside.
bool FaceProjector::outsideFrustum(std::uint32_t face) const {
    const auto& f = mesh_->faces[face];
    vector3<double> corners[3];
    for (int j = 0; j < 3; ++j) {
        const auto& p = mesh_->vertices[f.v[j]].position;
        corners[j] = toCamera({p.x, p.y, p.z});
    }
    for (const auto& n : tightPlanes_) {
        if (dot(n, corners[0]) < 0 && dot(n, corners[1]) < 0 && dot(n, corners[2]) < 0) {
            return true;
        }
    }
    return false;
}

// When the face is culled or clipped away, `out` has no triangles but still holds the three
// unclipped, unprojected corners, so callers must go by the triangles. The mesh needs a texture
// face for this index, which is not checked here.
void FaceProjector::clipFace(std::uint32_t face, ClippedFace& out) {
    out.vertices.clear();
    out.triangles.clear();
    const auto& f = mesh_->faces[face];
    const auto& tf = mesh_->texFaces[face];
    const auto [uMin, vMin, uMax, vMax] = textureRect_;
    polygon_.assign(3, ClipVertex{});
    for (int j = 0; j < 3; ++j) {
        const auto& p = mesh_->vertices[f.v[j]].position;
        const vector3<double> c = toCamera({p.x, p.y, p.z});
        const auto& uv = mesh_->texVertices[tf.t[j]];
        ClipVertex& v = polygon_[j];
        v.x = static_cast<float>(c.x);
        v.y = static_cast<float>(c.y);
        v.z = static_cast<float>(c.z);
        // Maps textureRect_ to [0, 1] with t running downwards from vMax: for vMin = 0, vMax = 0.5
        // and v = 0.125, t is 0.75. The rectangle must have a non-zero width and height.
        v.s = (uv.u - uMin) / (uMax - uMin);
        v.t = (vMax - uv.v) / (vMax - vMin);
    }
    out.vertices = polygon_;
    if (backFaceCulling_) {
        const vector3<double> p0{polygon_[0].x, polygon_[0].y, polygon_[0].z};
        const vector3<double> e1{polygon_[1].x - p0.x, polygon_[1].y - p0.y, polygon_[1].z - p0.z};
        const vector3<double> e2{polygon_[2].x - p0.x, polygon_[2].y - p0.y, polygon_[2].z - p0.z};
        const vector3<double> n = normalOrZero(
            {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x});
        // The camera sits at the origin, so p0 is also the viewing direction, and a positive
        // product means the face points away. Edge-on and degenerate faces give 0 and go on to
        // clipping.
        if (dot(n, p0) > 0) {
            return;
        }
    }
    // The front plane, index 4, is not needed: for z < 0 no x satisfies both xmin * z <= x and x
    // <= xmax * z, so the side planes already remove what lies behind the camera, up to the
    // tolerance.
    for (int k = 0; k < 4; ++k) {
        if (!clipAgainst(enlargedPlanes_[k])) {
            return;
        }
    }
    fan(out);
    // Projection waits until after the fan, because clipping and the centroid add vertices that
    // have no pixel position yet, and subdivide() measures in pixels.
    for (ClipVertex& v : out.vertices) {
        project(v);
    }
    subdivide(out);
}

// Cuts the convex polygon_ by one plane, walking its edges in order so the winding survives.
// Returns false, leaving polygon_ as it was, if no vertex is strictly inside; a polygon that
// merely touches the plane is therefore dropped.
bool FaceProjector::clipAgainst(const vector3<double>& normal) {
    const size_t n = polygon_.size();
    distances_.resize(n);
    classes_.resize(n);
    bool anyInside = false, anyOutside = false;
    for (size_t i = 0; i < n; ++i) {
        const ClipVertex& v = polygon_[i];
        const float d = static_cast<float>(normal.x * v.x + normal.y * v.y + normal.z * v.z);
        distances_[i] = d;
        classes_[i] = d >= kOnPlane ? kInside : d <= -kOnPlane ? kOutside : kOnPlaneClass;
        anyInside |= classes_[i] == kInside;
        anyOutside |= classes_[i] == kOutside;
    }
    if (!anyInside) {
        return false;
    }
    if (!anyOutside) {
        return true;
    }
    clipped_.clear();
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        if (classes_[i] != kOutside) {
            clipped_.push_back(polygon_[i]);
        }
        const bool crosses = (classes_[i] == kInside && classes_[j] == kOutside) ||
                             (classes_[i] == kOutside && classes_[j] == kInside);
        if (crosses) {
            // The fraction of the edge at which the distance reaches zero: distances 3 and -1 give
            // 0.75. Both ends are at least kOnPlane away on opposite sides, so the divisor cannot
            // be zero.
            const float a = distances_[i] / (distances_[i] - distances_[j]);
            clipped_.push_back(lerp(polygon_[i], polygon_[j], a));
        }
    }
    polygon_.swap(clipped_);
    return true;
}

// A triangle is passed on as it is. A larger polygon gets its centroid as vertex n and one
// triangle per edge: a quad becomes 5 vertices and the triangles {0,1,4}, {1,2,4}, {2,3,4},
// {3,0,4}.
void FaceProjector::fan(ClippedFace& out) const {
    out.vertices = polygon_;
    const auto n = static_cast<std::uint32_t>(polygon_.size());
    if (n < 3) {
        return;
    }
    if (n == 3) {
        out.triangles.push_back({0, 1, 2});
        return;
    }
    ClipVertex centroid;
    for (const ClipVertex& v : polygon_) {
        centroid.x += v.x;
        centroid.y += v.y;
        centroid.z += v.z;
        centroid.s += v.s;
        centroid.t += v.t;
    }
    const float inv = 1.0f / static_cast<float>(n);
    centroid.x *= inv;
    centroid.y *= inv;
    centroid.z *= inv;
    centroid.s *= inv;
    centroid.t *= inv;
    out.vertices.push_back(centroid);
    for (std::uint32_t k = 0; k < n; ++k) {
        out.triangles.push_back({k, (k + 1) % n, n});
    }
}

void FaceProjector::project(ClipVertex& v) const {
    const vector2<double> p = calibration_.project({v.x, v.y, v.z});
    v.px = static_cast<float>(p.x);
    v.py = static_cast<float>(p.y);
}

// Halves the longest edge of each triangle until it is shorter than subdivisionLength_ in pixels.
// A length of 16 gives a limit of 256, so an edge of 20 pixels (400) is split, and so is one of
// exactly 16.
void FaceProjector::subdivide(ClippedFace& out) const {
    const float W = static_cast<float>(calibration_.width);
    const float H = static_cast<float>(calibration_.height);
    const float limit =
        static_cast<float>(subdivisionLength_) * static_cast<float>(subdivisionLength_);
    if (!(subdivisionLength_ > 0) || !std::isfinite(limit)) {
        return;  // no usable length: splitting would never end
    }
    auto& tris = out.triangles;
    auto& verts = out.vertices;
    for (size_t i = 0; i < tris.size();) {
        // Copies, not references: the push_back calls below may reallocate verts.
        const ClipVertex P = verts[tris[i][0]], Q = verts[tris[i][1]], R = verts[tris[i][2]];
        const bool offImage = std::min({P.px, Q.px, R.px}) > W ||
                              std::min({P.py, Q.py, R.py}) > H ||
                              std::max({P.px, Q.px, R.px}) < 0 || std::max({P.py, Q.py, R.py}) < 0;
        const float pq = squaredPixelLength(P, Q);
        const float qr = squaredPixelLength(Q, R);
        const float rp = squaredPixelLength(R, P);
        const float longest = (rp > pq && rp > qr) ? rp : qr > pq ? qr : pq;
        // Triangles wholly beyond one side of the photo stay coarse. The negated comparison also
        // ends the work on a triangle whose longest length is NaN.
        if (offImage || !(longest >= limit)) {
            ++i;
            continue;
        }
        const auto [a, b, c] = tris[i];
        const auto m = static_cast<std::uint32_t>(verts.size());
        // These tests must pick the same edge as `longest` above. One half replaces triangle i,
        // which is examined again because i does not advance; the other joins the end of the list
        // and is reached later. Both halves keep the winding.
        if (rp > pq && rp > qr) {
            verts.push_back(lerp(R, P, 0.5f));
            tris[i] = {a, b, m};
            tris.push_back({c, m, b});
        } else if (qr > pq) {
            verts.push_back(lerp(Q, R, 0.5f));
            tris[i] = {a, m, c};
            tris.push_back({b, m, a});
        } else {
            verts.push_back(lerp(P, Q, 0.5f));
            tris[i] = {m, b, c};
            tris.push_back({a, m, c});
        }
        project(verts.back());
    }
}

// Lists the faces not outside the photo, but empties the list unless at least one of them lies on
// a page flagged in pageFlags. Once one does, faces on other pages are listed too.
void selectFaces(const MeshModel* model, const Matrix4x4& transform, const Calibration& calibration,
                 const std::vector<std::uint8_t>& pageFlags, std::vector<std::int32_t>& faces) {
    const std::shared_ptr<const Mesh> mesh = meshOf(model);
    if (!mesh) {
        throw null_mesh();
    }
    if (mesh->faces.size() != mesh->texFaces.size()) {
        throw std::runtime_error("Missing uv coordinates");
    }
    // Built from the mesh already fetched, so that the projector and the loop below index the same
    // faces. The checks and this construction come before faces.clear(), so if they throw, the
    // caller's list is unchanged.
    const FaceProjector projector(mesh, transform, calibration);
    faces.clear();
    bool useful = false;
    for (size_t i = 0; i < mesh->faces.size(); ++i) {
        if (projector.outsideFrustum(static_cast<std::uint32_t>(i))) {
            continue;
        }
        faces.push_back(static_cast<std::int32_t>(i));
        const std::int32_t page = mesh->texFaces[i].page;
        // A negative page or one past the end of pageFlags counts as not flagged.
        if (page >= 0 && static_cast<size_t>(page) < pageFlags.size() && pageFlags[page] != 0) {
            useful = true;
        }
    }
    if (!useful) {
        faces.clear();
    }
}

}  // namespace orb
