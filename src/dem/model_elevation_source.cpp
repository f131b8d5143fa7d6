/*
 * Turns a mesh into height grids in two stages. Binding carries the vertices through the transform
 * once, stores them as offsets from a local origin and builds a partition over them; each grid
 * request then moves its window to the same origin, picks the leaves it touches and renders those.
 * The transform is read only while binding, so changing it later has no effect until the model is
 * bound again, whereas the no-data value is read at each request.
 */
#include "dem/model_elevation_source.h"

#include <algorithm>
#include <stdexcept>

#include "document/components/mesh_model.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/text_form.h"
#include "mesh/kernels/mesh_height_renderer.h"
#include "mesh/kernels/mesh_partition.h"
#include "mesh/kernels/render_mesh.h"

namespace orb {

ModelElevationSource::ModelElevationSource() : extent_(emptyBox()) {}
ModelElevationSource::~ModelElevationSource() = default;

void ModelElevationSource::setModel(const std::shared_ptr<MeshModel>& model) {
    if (!model) {
        throw null_model();
    }
    double resolution = 0;
    if (model->meta() && model->meta()->contains("model/resolution")) {
        resolution = fromString<double>(model->meta()->value("model/resolution"));
    }
    // Zero stands for both a missing and a zero metadata entry, and either way the model computes
    // its own estimate.
    if (resolution == 0) {
        resolution = model->resolution(ProgressCallback());
    }
    resolution_ = resolution;
    const CoordinateTransform& t = transform_;
    const Box3 box =
        model->boundsIn([&t](const vector3<double>& p) { return t.transformPoint(p); });
    if (isEmptyBox(box)) {
        throw std::runtime_error("Empty extent");
    }
    std::shared_ptr<RenderMesh> mesh;
    buildRenderMesh(mesh, model.get());
    const Box3f bounds = renderMeshBounds(*mesh);
    if (mesh->vertices.empty() || bounds[0] > bounds[3] || bounds[1] > bounds[4] ||
        bounds[2] > bounds[5]) {
        throw std::runtime_error("Empty model");
    }
    // The centre must be taken before the loop below: it is in the mesh's own coordinates, and its
    // transformed x and y become the origin of the offsets.
    const vector3<double> centre{(bounds[0] + bounds[3]) * 0.5f, (bounds[1] + bounds[4]) * 0.5f,
                                 (bounds[2] + bounds[5]) * 0.5f};
    const vector3<double> o = t.transformPoint(centre);
    const vector2<double> origin{o.x, o.y};
    internal::parallelForEach(mesh->vertices.size(), [&](size_t i) {
        MeshRenderer::UVMeshVertex& v = mesh->vertices[i];
        const vector3<double> q = t.transformPoint({v.x, v.y, v.z});
        // The subtraction is done in double before narrowing. Near 5,000,000 a float has steps of
        // 0.5, which would wreck the horizontal shape, while offsets from the centre stay small.
        // The height in w gets no offset, so rendered values are absolute.
        v.u = static_cast<float>(q.x - origin.x);
        v.v = static_cast<float>(q.y - origin.y);
        v.w = static_cast<float>(q.z);
    });
    auto partition = std::make_shared<MeshPartition>();
    partition->mesh = mesh;
    MeshPartition::build(*partition, t.localRotation(centre), 0);
    // Stored last, after the steps that can throw, so a failed call leaves the earlier model,
    // partition, origin and extent matching each other.
    model_ = model;
    partition_ = partition;
    origin_ = origin;
    extent_ = box;
}

void ModelElevationSource::rasterize(typed_image<float>& grid, const vector2<double>& c0,
                                     const vector2<double>& c1) const {
    if (!partition_) {
        throw std::runtime_error("Null data source");
    }
    if (grid.empty()) {
        throw null_image();
    }
    // Grid points of the renderer sit at cell corners: shift the window by half a cell so that
    // each cell takes the surface at its centre.
    const double hx = 0.5 * (c1.x - c0.x) / static_cast<double>(grid.width);
    const double hy = 0.5 * (c1.y - c0.y) / static_cast<double>(grid.height);
    // Both corners move by the same signed half cell, so the spacing is unchanged: for 4 cells
    // from 0 to 4 the renderer gets 0.5 to 4.5, and cell 0 samples at 0.5, cell 3 at 3.5.
    const vector2<float> a{static_cast<float>(c0.x + hx - origin_.x),
                           static_cast<float>(c0.y + hy - origin_.y)};
    const vector2<float> b{static_cast<float>(c1.x + hx - origin_.x),
                           static_cast<float>(c1.y + hy - origin_.y)};
    const vector2<float> a0{static_cast<float>(c0.x - origin_.x),
                            static_cast<float>(c0.y - origin_.y)};
    const vector2<float> b0{static_cast<float>(c1.x - origin_.x),
                            static_cast<float>(c1.y - origin_.y)};
    // The leaves are chosen with the unshifted window, which holds all the cell centres. Either
    // axis may run downwards, so the corners are sorted into minimum and maximum first.
    const UVRect query{std::min(a0.x, b0.x), std::min(a0.y, b0.y), std::max(a0.x, b0.x),
                       std::max(a0.y, b0.y)};
    MeshHeightRenderer renderer;
    renderer.boundMesh = MeshPartition::leavesInBox(*partition_, query);
    if (!renderer.boundMesh) {
        throw std::runtime_error("Null uv mesh");
    }
    logOut() << "selected " << renderer.boundMesh->faces.size() << " faces" << std::endl;
    renderer.nodataValue = nodata_;
    renderer.render(grid, a, b);
}

}  // namespace orb
