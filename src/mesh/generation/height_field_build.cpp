// HeightFieldMesher::build: from a frame's points to the height-field mesh of its region.

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/region.h"
#include "mesh/generation/elevation_source.h"
#include "mesh/generation/float_grid_filters.h"
#include "mesh/generation/height_field_mesher.h"
#include "mesh/generation/internal/region_frame.h"

namespace orb {

namespace {

// Cells along an extent: floor(extent / r), at least 2. Fails: std::bad_alloc beyond what
// 64-bit sizes hold (the grid could never be addressed).
std::size_t cellsAlong(double extent, double r) {
    const double n = std::max(2.0, std::floor(extent / r));
    if (!(n < 9.2e18)) {
        throw std::bad_alloc();
    }
    return static_cast<std::size_t>(n);
}

// Binds the frame's data to the source as `sourceData` asks. Fails: "Null data source" for
// another kind.
void bindData(ElevationSource& source, const Frame& frame, DataSource sourceData) {
    if (sourceData == DataSource::DenseCloud) {
        const auto cloud = frame.denseCloud();
        if (!cloud) {
            throw null_dense_cloud();
        }
        source.setDenseCloud(cloud);
    } else if (sourceData == DataSource::TiePoints) {
        const auto points = frame.pointCloud();
        if (!points) {
            throw null_point_cloud();
        }
        source.extractPoints(points);
    } else {
        // Nothing would be bound: say so rather than report the unbound source's zero
        // resolution.
        throw std::runtime_error("Null data source");
    }
}

}  // namespace

void HeightFieldMesher::build(const std::shared_ptr<Frame>& frame, MeshModel& model,
                              const ProgressCallback& progress) {
    PointElevationSource source;
    build(frame, model, source, progress);
}

void HeightFieldMesher::build(const std::shared_ptr<Frame>& frame, MeshModel& model,
                              ElevationSource& source, const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();  // held for the whole build
    if (!chunk || !chunk->frameBase()) {
        throw null_chunk();
    }
    const Region region = chunk->frameBase()->region();
    internal::requireRegion(region.size);
    Matrix4x4 m = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m(r, c) = region.rot(r, c);
        }
        m(r, 3) = region.center[r];
    }
    const Matrix4x4 toRegion = inverse(m);
    const GridBounds bounds{-region.size.x / 2, -region.size.y / 2, region.size.x / 2,
                            region.size.y / 2};
    const CoordinateTransform transform(toRegion);
    source.setTransform(transform);
    source.setClasses(classes);
    source.setNoDataValue(kEmptyHeight);
    source.setHoleSizeLimit(holeSizeLimit);
    bindData(source, *frame, sourceData);
    progress.setProgress(10);

    const double r = source.resolution();
    if (r == 0) {
        throw std::runtime_error("Zero grid resolution");
    }
    const double dx = bounds.xmax - bounds.xmin, dy = bounds.ymax - bounds.ymin;
    const double limit = std::ldexp(r, 64);
    // Written so that a resolution or extent that is not a number fails here too.
    if (!(dx <= limit) || !(dy <= limit) || !(r > 0)) {
        throw std::runtime_error("Grid size overflow");
    }
    const std::size_t width = cellsAlong(dx, r), height = cellsAlong(dy, r);
    logOut() << "generating " << width << "x" << height << " grid (" << r << " resolution)"
             << std::endl;
    if (((std::uint64_t{1} << 62) - 1) / width / height == 0) {
        throw std::bad_alloc();
    }
    std::vector<float> grid(width * height);
    const vector2<double> low{bounds.xmin, bounds.ymin}, high{bounds.xmax, bounds.ymax};
    source.rasterizePoints(grid.data(), width, height, low, high);
    progress.setProgress(20);
    if (interpolate) {
        interpolateGrid(grid.data(), width, height, bounds, ProgressAdaptor(progress, 20, 80));
        if (minCameraCount > 0) {
            filterByCameraCoverage(grid.data(), width, height, *chunk, transform, low, high,
                                   minCameraCount, kEmptyHeight);
        }
    }
    progress.setProgress(80);
    triangulateGrid(model, grid.data(), width, height, bounds, ProgressAdaptor(progress, 80, 99));
    transformToChunk(model, toRegion, bounds);
    model.validate();
    progress.setProgress(100);
    resolution = r;
}

}  // namespace orb
