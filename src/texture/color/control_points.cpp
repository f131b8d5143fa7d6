// Control points on the model, their projections into the cameras and the sampling of the photos.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <tuple>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "mesh/kernels/model_render.h"
#include "texture/color/internal/visibility.h"
#include "texture/color/radiometric_correction.h"

namespace orb {
namespace {

using Cell = std::tuple<std::int32_t, std::int32_t, std::int32_t>;

// The grid cell of one coordinate: the quotient truncated toward zero, held inside the 32-bit
// range (a not-a-number goes to cell 0) so that no conversion overflows.
std::int32_t cellOf(double offset, double edge) {
    // Truncation puts quotients between -1 and 1 into cell 0, so a candidate that rounding moves
    // just below the minimum still shares the first cell. An offset of 5 with an edge of 2 gives
    // 2.5 and so cell 2.
    const double q = std::trunc(offset / edge);
    if (!(q == q)) {
        return 0;
    }
    // A double holds both 32-bit limits exactly, so the clamped value fits; converting a larger
    // one directly would be undefined behaviour.
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(q, lo, hi));
}

vector3<double> toDouble(const vector3<float>& v) {
    return {v.x, v.y, v.z};
}

// Adds the free-cell candidates of one triangle to `points`.
void sampleTriangle(const vector3<double> (&v)[3], const vector3<double>& minimum, double edge,
                    std::set<Cell>& taken, std::vector<vector3<float>>& points) {
    // j and k are tenths of the weights of v[0] and v[1], and v[2] gets the rest. The walk starts
    // at v[2], which matters because the first candidate in a cell wins.
    for (int j = 0; j <= 10; ++j) {
        for (int k = 0; k <= 10; ++k) {
            const double a = 0.1 * j;
            const double b = 0.1 * k;
            // On the edge v[0]-v[1] this rest is zero up to rounding: j = 3, k = 7 gives about
            // -1.1e-16 and is dropped. Reordering the subtraction can change which of those
            // candidates survive.
            const double c = (1 - a) - b;
            if (c < 0) {
                continue;
            }
            const vector3<double> p{c * v[2].x + b * v[1].x + a * v[0].x,
                                    c * v[2].y + b * v[1].y + a * v[0].y,
                                    c * v[2].z + b * v[1].z + a * v[0].z};
            const Cell cell{cellOf(p.x - minimum.x, edge), cellOf(p.y - minimum.y, edge),
                            cellOf(p.z - minimum.z, edge)};
            // The set outlives this call, so a cell filled by an earlier triangle turns away
            // candidates of later ones.
            if (taken.insert(cell).second) {
                points.push_back(
                    {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
            }
        }
    }
}

}  // namespace

// Candidates gather in a local list and join the caller's points only after the whole mesh is
// walked, so a refused frame, model or resolution leaves that list as it was.
void RadiometricCorrection::collectControlPoints(const std::shared_ptr<Frame>& frame,
                                                 std::vector<vector3<float>>& points) {
    if (!frame) {
        throw null_frame();
    }
    std::shared_ptr<MeshModel> model = frame->model();
    if (!model) {
        throw null_model();
    }
    const auto start = internal::StageClock::now();
    logOut() << "collecting control points... " << std::flush;
    const double resolution = frame->resolution(ProgressCallback());
    // The cell edge is a multiple of this value and a divisor in cellOf, so zero would give
    // infinite or not-a-number quotients.
    if (resolution == 0) {
        throw std::runtime_error("Zero resolution");
    }
    const double edge = 16 * resolution;
    std::vector<vector3<float>> found;
    if (std::shared_ptr<Mesh> mesh = model->mesh()) {
        constexpr double big = std::numeric_limits<double>::max();
        vector3<double> minimum{big, big, big};
        for (const Mesh::Vertex& vertex : mesh->vertices) {
            minimum.x = std::min(minimum.x, double(vertex.position.x));
            minimum.y = std::min(minimum.y, double(vertex.position.y));
            minimum.z = std::min(minimum.z, double(vertex.position.z));
        }
        std::set<Cell> taken;
        const std::size_t vertexCount = mesh->vertices.size();
        for (const Mesh::Face& face : mesh->faces) {
            if (face.v[0] >= vertexCount || face.v[1] >= vertexCount || face.v[2] >= vertexCount) {
                continue;  // a damaged face names no position
            }
            const vector3<double> v[3] = {toDouble(mesh->vertices[face.v[0]].position),
                                          toDouble(mesh->vertices[face.v[1]].position),
                                          toDouble(mesh->vertices[face.v[2]].position)};
            sampleTriangle(v, minimum, edge, taken, found);
        }
    }
    points.insert(points.end(), found.begin(), found.end());
    logOut() << "collected " << points.size() << " points in " << internal::secondsSince(start)
             << " sec" << std::endl;
}

// Appends to the record without clearing it. An entry of record.points is an index into the given
// points, and the entry of record.coords at the same position is its pixel: if points 0 and 2 of
// three are seen, the indices 0 and 2 are added with two pixels.
void RadiometricCorrection::collectProjections(const Camera& camera,
                                               const std::vector<vector3<float>>& points,
                                               Projections& record, int plane) {
    std::shared_ptr<Frame> frame = camera.frame();
    if (!frame) {
        throw null_frame();
    }
    std::shared_ptr<MeshModel> model = frame->model();
    if (!model) {
        throw null_model();
    }
    const CameraBase& base = *camera.base();
    const std::uint64_t width = base.width(plane);
    const std::uint64_t height = base.height(plane);
    const Calibration calibration = base.calibration(plane);
    const Matrix4x4 pose = base.transform(plane);
    // The zero matrix for a singular pose: every point then lies at z = 0 and is left out.
    const Matrix4x4 toCamera = inverse(pose);
    if (width == 0 || height == 0) {
        return;
    }
    typed_image<float> depth(width, height, 1);
    // The renderer takes the pose itself while the points below go through its inverse. Both must
    // belong to the same plane, because each point is tested against this depth map.
    renderModelDepth(model.get(), depth, pose, calibration);

    const double* m = toCamera.m;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const vector3<double> p = toDouble(points[i]);
        // The matrix is stored row by row, so w comes from the fourth row. It is 1, and the
        // divisions change nothing, when that row is 0, 0, 0, 1.
        const double w = m[12] * p.x + m[13] * p.y + m[14] * p.z + m[15];
        const vector3<double> q{(m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3]) / w,
                                (m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7]) / w,
                                (m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]) / w};
        vector2<double> pixel;
        if (internal::seenInDepth(calibration, depth, q, pixel)) {
            record.points.push_back(static_cast<std::int32_t>(i));
            record.coords.emplace_back(static_cast<float>(pixel.x), static_cast<float>(pixel.y));
        }
    }
}

// Returns false when there is nothing to sample: no frame, camera, stored projections or photo. A
// photo that is present but yields no pixels throws instead, before the stored record is touched.
bool RadiometricCorrection::analyzeImage(const std::shared_ptr<Frame>& frame,
                                         const Camera* camera) {
    if (!frame || !camera) {
        return false;
    }
    const auto it = projections_.find(camera->base()->key);
    if (it == projections_.end() || !it->second) {
        return false;
    }
    std::shared_ptr<Photo> photo = camera->photo(0);
    if (!photo) {
        return false;
    }
    const typed_image<float> image = camera->floatImage(layout_);
    if (image.empty()) {
        throw std::runtime_error(photo->loadFailureMessage());
    }
    it->second->at(0).filterImage(Image(image));
    return true;
}

}  // namespace orb
