#pragma once

// Camera geometry of mesh faces for one view of the texture renderer: which faces a camera may
// see (selectFaces), and one face taken into camera coordinates, optionally culled when turned
// away, clipped to a slightly enlarged view frustum, fanned into triangles, projected into the
// photo and subdivided until its image-space edges are short (FaceProjector::clipFace).
//
// Camera coordinates of a chunk point P are rotation · (P − centre): x right, y down, z forward;
// the photo lies at z > 0. Texture positions are page-relative: s runs left to right and t top to
// bottom across the view's texture rectangle.
//
// Owns: its scratch vectors. Borrows: nothing (keeps a shared pointer to the mesh).
// Threads: a projector and its ClippedFace belong to one thread; the mesh is only read.
// Fails: selectFaces throws null_model, null_mesh or std::runtime_error "Missing uv coordinates";
// clipFace reports a face that vanishes by an empty triangle list.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

class Mesh;
class MeshModel;

// Normals and ranges shorter than this count as zero.
inline constexpr double kFaceTinyLength = 1e-20;

// One vertex of a clipped face: camera-space x, y, z; page-relative texture position s, t; pixel
// position px, py in the photo.
struct ClipVertex {
    float x = 0, y = 0, z = 0;
    float s = 0, t = 0;
    float px = 0, py = 0;
};

// A clipped face: its vertices and triangles (three vertex indices each). No triangle means
// nothing of the face is to be drawn.
struct ClippedFace {
    std::vector<ClipVertex> vertices;
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

class FaceProjector {
  public:
    // Builds the projector for a camera-to-chunk transform (row-major) and a frame-like
    // calibration (types 0 to 3: the renderer turns spherical and cylindrical sensors into cube
    // faces of the frame type first). The model's mesh is taken now; a null model throws
    // null_model.
    FaceProjector(const MeshModel* model, const Matrix4x4& transform,
                  const Calibration& calibration);
    // The same over a mesh held directly (null: null_mesh).
    FaceProjector(std::shared_ptr<const Mesh> mesh, const Matrix4x4& transform,
                  const Calibration& calibration);

    // Texture-space rectangle (uMin, vMin, uMax, vMax) mapped onto a page; (0, 0, 1, 1) default.
    void setTextureRect(const std::array<float, 4>& rect) { textureRect_ = rect; }
    // Longest image-space edge, in pixels, left unsplit; must be positive before clipFace.
    void setSubdivisionLength(double pixels) { subdivisionLength_ = pixels; }
    // Rejects faces turned away from the camera in clipFace; off by default.
    void setBackFaceCulling(bool on) { backFaceCulling_ = on; }

    // Camera coordinates of a chunk point.
    vector3<double> toCamera(const vector3<double>& p) const;
    // Unit normal (p1 − p0) × (p2 − p0) of the face's corners in camera coordinates; zero when
    // shorter than kFaceTinyLength.
    vector3<double> cameraNormal(std::uint32_t face) const;
    // True when the face's three corners all lie strictly outside one of the tight planes.
    bool outsideFrustum(std::uint32_t face) const;
    // Replaces `out` with the clipped, projected and subdivided face `face` (below the face count).
    void clipFace(std::uint32_t face, ClippedFace& out);

    const Mesh& mesh() const { return *mesh_; }
    const Calibration& calibration() const { return calibration_; }

  private:
    void setUp(const Matrix4x4& transform);
    // Clips polygon_ against one plane; false when nothing of it stays inside.
    bool clipAgainst(const vector3<double>& normal);
    void fan(ClippedFace& out) const;
    void project(ClipVertex& v) const;
    void subdivide(ClippedFace& out) const;

    std::shared_ptr<const Mesh> mesh_;
    Calibration calibration_;
    std::array<float, 4> textureRect_{0.f, 0.f, 1.f, 1.f};
    double subdivisionLength_ = 0;
    bool backFaceCulling_ = false;
    Matrix3x3 rotation_;
    vector3<double> centre_;
    std::array<vector3<double>, 5> tightPlanes_;
    std::array<vector3<double>, 5> enlargedPlanes_;
    std::vector<float> distances_;
    std::vector<std::uint8_t> classes_;
    std::vector<ClipVertex> polygon_;
    std::vector<ClipVertex> clipped_;
};

// The faces a view may see, ascending, into `faces` (replaced): those not wholly outside the
// view frustum. When none of them lies on a page whose flag is set in `pageFlags` the list is
// emptied. Throws null_model, null_mesh, or "Missing uv coordinates" when the face and texture
// face counts differ.
void selectFaces(const MeshModel* model, const Matrix4x4& transform, const Calibration& calibration,
                 const std::vector<std::uint8_t>& pageFlags, std::vector<std::int32_t>& faces);

}  // namespace orb
