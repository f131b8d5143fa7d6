#pragma once

// Texture coordinates for a model's mesh: the UV atlas builder with its four mappings.
//
// - build: the generic mapping. The whole mesh goes to the texturing code's chart packer, which
//   cuts it into charts, flattens and packs them onto `pageCount` pages.
// - buildOrthophotoMapping: faces that face the model's best-fitting plane (cosine to its normal
//   at least `orthoThreshold`) are projected onto that plane in one chart; steeper faces (except
//   islands of at most four) go through the generic path. Threshold 0 projects every face.
// - buildSphericalMapping: longitude and latitude around the centre of a given frame, cut at the
//   seam (longitude +-pi) and over the poles, each piece laid on a rectangle.
// - buildCameraMapping: coordinates straight from one camera's photo; faces the camera does not
//   see collapse onto one texture vertex in the page margin.
//
// Conventions: texture coordinates are page coordinates, 0 to 1 across a page; texture face i
// belongs to face i. A mapping replaces the mesh's texture vertex and texture face lists (and
// marks the mesh modified, with the model's statistics recounted) only when it succeeds; vertices,
// faces and the model's textures are never changed. The orthophoto and spherical mappings pack
// onto one page with fixed chart limits (kFixed*), whatever the record's packing fields say.
// Printing: the packer's "Packing <n> charts..." when `verbose` (generic mapping only); the
// spherical mapping's "warning: failed to fill holes" once per chart whose inner holes could not
// all be closed.
// Threads: the record holds settings only; each mapping runs on the calling thread (the
// renumbering of chart faces on foundation's worker pool) and uses the model alone.
// Fails: the mappings return false, with the mesh unchanged, as each comment says; exceptions of
// the progress callback (such as `aborted`) and std::bad_alloc pass through, the mesh unchanged;
// disk_io_error when a stored mesh cannot be read.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/vector.h"
#include "texture/atlas/chart_packer.h"

namespace orb {

class CameraBase;
struct Calibration;
class Mesh;
class MeshModel;
class ProgressCallback;

// The atlas code's logger over a progress callback: percentages go to setProgress, messages to
// setStatus; never cancelled (the callback's own exceptions stop a mapping instead).
// Borrows: the callback, which must outlive the logger.
// Threads: used on the thread running the mapping.
class ProgressAtlas : public geom::ProgressLogger {
  public:
    explicit ProgressAtlas(const ProgressCallback& progress) : progress_(progress) {}
    void progress(int percent) override;
    void message(const std::string& text) override;
    bool isCancelled() override { return false; }

  private:
    const ProgressCallback& progress_;
};

// Settings of the mappings; the constructor gives the defaults below.
// Threads: a plain value; the mappings only read it.
struct AtlasBuilder {
    // Flattening: 0 least-squares conformal maps ("lscm"), 1 angle-based flattening ("abf"),
    // 2 linearised angle-based flattening ("linabf"), 3 none (charts are split down to single
    // faces laid out with their edge lengths). Generic, orthophoto and spherical mappings.
    std::int32_t parameterizer = 0;
    // Page size in pixels (camera mapping).
    std::int32_t textureWidth = 2048;
    std::int32_t textureHeight = 2048;
    // Smallest cosine between a face normal and the projection direction for a face to be
    // projected (orthophoto mapping); 0 projects every face.
    float orthoThreshold = 0.5f;
    // Chart acceptance limits of the generic mapping: a flattened chart breaking one is cut
    // further (task keys "max_overlap", "max_scaling", "min_fill_ratio").
    double maxOverlap = 0.1;
    double maxScaling = 120.0;
    double minFillRatio = 0.25;
    // Number of pages to pack into (generic mapping).
    std::uint64_t pageCount = 1;
    // Page units per model unit; 0 or less derives the scale from the chart area and page count.
    double atlasScale = 0.0;
    // Columns per page side of the packer's placement profile (generic mapping).
    std::int32_t packingResolution = 1024;
    // Lets the packer print "Packing <n> charts..." (generic mapping).
    bool verbose = true;

    AtlasBuilder() = default;

    // Chart limits of the orthophoto and spherical mappings.
    static constexpr double kFixedMaxOverlap = 0.1;
    static constexpr double kFixedMaxScaling = 120.0;
    static constexpr double kFixedMinFillRatio = 0.25;
    // Page margin of the camera mapping, pixels on each side.
    static constexpr int kCameraMargin = 10;
    // Steep faces of an orthophoto mapping in edge-connected groups of at most this many faces
    // are projected with the rest.
    static constexpr std::size_t kSmallIsland = 4;

    // The generic mapping. Fails: false, nothing written, for a `parameterizer` outside 0 to 3, a
    // mesh without faces, a face naming a vertex out of range or twice, or a failed packing.
    [[nodiscard]] bool build(MeshModel& model, const ProgressCallback& progress) const;

    // The orthophoto mapping (adaptive when `orthoThreshold` is not 0). Fails: false, nothing
    // written, for a mesh without faces, a `parameterizer` outside 0 to 3, a face naming a vertex
    // out of range or twice, or a failed packing (such as positions that are not finite).
    [[nodiscard]] bool buildOrthophotoMapping(MeshModel& model,
                                              const ProgressCallback& progress) const;

    // The spherical mapping around `sphereFrame` (row-major 4 x 4, applied to (x, y, z, 1) and
    // divided by the fourth row; it takes model coordinates to the sphere's frame, centre at the
    // origin, poles on z). Fails: false, nothing written, as the orthophoto mapping.
    [[nodiscard]] bool buildSphericalMapping(MeshModel& model, const Matrix4x4& sphereFrame,
                                             const ProgressCallback& progress) const;

    // The camera mapping from plane 0 of `camera`: visible faces get their pixel positions in the
    // photo, scaled uniformly into the page inside a 10-pixel margin (photo rows running down the
    // page, v = 1 at the top); invisible faces have all three corners on texture vertex (0, 0).
    // A vertex used by visible and invisible faces gets one extra texture vertex (0, 0) for the
    // invisible ones. Reports no progress.
    // Fails: false, nothing written, when the page is not larger than its margins (width or
    // height at most 20), the camera is not aligned, its photo size is 0, or its calibration
    // type is not a pinhole, frame or fisheye type (the panoramic types have no projection
    // matrix for the visibility test).
    [[nodiscard]] bool buildCameraMapping(MeshModel& model, const CameraBase& camera) const;
    // The same from explicit camera geometry: the calibration, the camera-to-model transform
    // (row-major 4 x 4, rotation columns along the camera's x, y and viewing axes, the centre in
    // the last column) and the photo size in pixels.
    // Fails: as above, and false for a transform that is not finite or has a zero corner.
    [[nodiscard]] bool buildCameraMapping(MeshModel& model, const Calibration& calibration,
                                          const Matrix4x4& cameraTransform,
                                          std::uint64_t photoWidth,
                                          std::uint64_t photoHeight) const;

    // Writes the packer's finished charts into the mesh: texture face s from each chart face
    // with source s >= 0 (page = the chart's page), every chart vertex's (u, v) as a texture
    // vertex, charts in packer order.
    // Fails: false, the mesh unchanged, unless every face of the mesh is written exactly once
    // (a source out of range or repeated, a face missing) or when the texture vertices pass
    // 32-bit indices.
    [[nodiscard]] static bool writeCharts(const geom::ChartPacker& packer, Mesh& mesh);
};

// A chart of the whole mesh: one chart vertex per mesh vertex (u = v = 0), one chart face per
// mesh face with source = its index; flags false, page 0, neighbours unset.
geom::ChartPtr chartFromMesh(const Mesh& mesh);

// A chart of the faces of `chart` whose flag equals `keep` (flags has one byte per face), in
// face order, without the vertices that no kept face uses (the others keep their order).
geom::ChartPtr chartSubset(const geom::Chart& chart, const std::vector<std::uint8_t>& flags,
                           bool keep);

// Centroid and the two main directions (unit, largest spread first) of a point list, from the
// scatter matrix in double precision.
struct PrincipalAxes {
    vector3<float> centroid;
    vector3<float> first;
    vector3<float> second;
};
PrincipalAxes principalAxes(const std::vector<vector3<float>>& points);

// The orthophoto projection frame of a mesh: centroid c, axes a1, a2 of all vertex positions and
// the normal n = a1 x a2, with a2 and n negated when the faces' unit normals sum to the back of n.
struct OrthoFrame {
    vector3<float> centroid;
    vector3<float> a1;
    vector3<float> a2;
    vector3<float> normal;
};
// Fails: false, frame untouched, for a mesh without vertices.
[[nodiscard]] bool orthoProjectionFrame(const Mesh& mesh, OrthoFrame& frame);

// Unit normal of the triangle (zero when (b - a) x (c - a) is shorter than 1e-20).
vector3<float> unitFaceNormal(const vector3<float>& a, const vector3<float>& b,
                              const vector3<float>& c);

// Visibility of each face from the camera of the row-major 3 x 4 projection `P` (model points to
// homogeneous pixels, third component positive in front) over a photo of `width` x `height`
// pixels: a face is visible when its centroid projects in front of the camera into a cell of the
// 8-pixel grid over the photo and no other face whose projection covers that cell lies on the
// segment from the camera centre to the centroid (endpoints included). One byte per face, 1 for
// visible. Faces with a vertex behind the camera hide nothing. Every face must name vertices of
// the mesh.
// Fails: std::bad_alloc when the grid cannot be allocated.
void cameraVisibleFaces(const Mesh& mesh, const std::array<double, 12>& P, std::uint64_t width,
                        std::uint64_t height, std::vector<std::uint8_t>& flags);

}  // namespace orb
