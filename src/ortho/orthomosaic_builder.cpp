/*
 * Turns the chosen settings and the photos of a frame into a pixel grid and a bound surface
 * renderer. `initialize` runs the whole chain: the settings are checked, the photo headers give
 * channel layout and data type, `bindSurface` analyses the surface with them, and its extent and
 * pixel size estimate feed the grid, which is stored in the members once it has passed the plan
 * check. `createRenderer` takes the shorter path through `bindSurface` just to learn the surface's
 * extent. Both leave their results in the shared `settings`, `outputCrs` and renderer members, so
 * later steps depend on one of them having run.
 */
#include "ortho/orthomosaic_builder.h"

#include <algorithm>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "crs/raster_plan.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "ortho/internal/dem_surface.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/orthoimage_renderer_mesh.h"
#include "ortho/orthomosaic_grid.h"

namespace orb {

namespace {

// Written as a negation so that a NaN bound also counts as empty. Equal bounds do not: {5, 0, 5,
// 10} passes both comparisons and is a region of zero width.
bool isEmptyRegion(const OrthomosaicBuilder::Extent& e) {
    return !(e[0] <= e[2] && e[1] <= e[3]);
}

bool isMosaicDataType(ImageDataType type) {
    return type == ImageDataType::U8 || type == ImageDataType::U16 || type == ImageDataType::U32 ||
           type == ImageDataType::F32 || type == ImageDataType::F64;
}

std::shared_ptr<Chunk> chunkOfFrame(const std::shared_ptr<Frame>& frame) {
    if (!frame) {
        throw null_frame();
    }
    std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    return chunk;
}

}  // namespace

OrthomosaicBuilder::OrthomosaicBuilder() = default;

void OrthomosaicBuilder::Settings::check() const {
    if (projectionType != 0 && projectionType != 1) {
        throw std::invalid_argument("Invalid projection type");
    }
    if (orthoSurface != kElevationSurface && orthoSurface != kMeshSurface) {
        throw std::invalid_argument("Invalid surface");
    }
    if (blendingMode < 0 || blendingMode > 4) {
        throw std::invalid_argument("Invalid blending mode");
    }
    if (levelCount < 1 || levelCount > OrthoimageBlock::kMaxLevelCount - 1) {
        throw std::invalid_argument("Invalid level count");
    }
    if (jpegQuality < 0 || jpegQuality > 100) {
        throw std::invalid_argument("Invalid JPEG quality");
    }
    // A NaN has to be refused here, because `isEmptyRegion` would take it for an empty region and
    // the surface's whole extent would silently replace the request.
    for (const double v : region) {
        if (std::isnan(v)) {
            throw std::invalid_argument("Invalid region");
        }
    }
}

// Stops at the first enabled camera with a transform whose planes all have a photo with a loaded
// header. When no camera qualifies, `channelLayout` keeps the value it had, which is RGB in a new
// builder.
void OrthomosaicBuilder::scanPhotoLayouts(const Frame& frame) {
    for (const std::shared_ptr<Camera>& camera : frame.cameras()) {
        const CameraBase& base = *camera->base();
        if (!base.enabled() || !base.hasPlane(0) || !base.hasTransform()) {
            continue;
        }
        std::vector<ChannelLayout> planes;
        const int count = base.planeCount();
        for (int i = 0; i < count; ++i) {
            const std::shared_ptr<Photo> photo = camera->photo(i);
            if (!photo) {
                continue;
            }
            const ImageInfo header = photo->loadedHeader();
            if (header.channels == 0) {
                continue;
            }
            ChannelLayout layout;
            layout.count = header.channels;
            layout.R = header.R, layout.G = header.G, layout.B = header.B;
            layout.A = header.A, layout.I = header.I, layout.Z = header.Z;
            // The channel counts tested below, and the offsets later summed from them, are those
            // left after this call.
            layout.removeAlpha();
            const auto rgb = [](int role) { return role >= 0 && role <= 2; };
            // Three channels that hold only colour roles are brought to the one RGB layout
            // whatever their order: R=2, G=1, B=0 becomes `kRGB` too.
            if (layout.count == 3 && rgb(layout.R) && rgb(layout.G) && rgb(layout.B)) {
                layout = ChannelLayout(ChannelLayout::kRGB);
            }
            // A single-channel plane learns its colour from the band name in the metadata. The
            // role becomes 0 because that is the only channel index such a plane has; any other
            // band name leaves the roles as the header gave them.
            if (layout.count == 1) {
                const std::shared_ptr<MetaData> meta = photo->meta();
                const std::string band = meta ? meta->value("Pix4D/BandName") : std::string();
                layout.R = band == "Red" ? 0 : layout.R;
                layout.G = band == "Green" ? 0 : layout.G;
                layout.B = band == "Blue" ? 0 : layout.B;
            }
            if (isMosaicDataType(header.dataType)) {
                dataType = static_cast<int>(header.dataType);
            }
            planes.push_back(layout);
        }
        // One skipped plane rules the camera out: its channels would be absent from the sum, and
        // the roles of the planes after it would point at the wrong channels.
        if (planes.empty() || static_cast<int>(planes.size()) != count) {
            continue;
        }
        // The planes' channels one after another; colour roles from the first plane with each.
        ChannelLayout joined;
        // `offset` is the joined index of the current plane's first channel. Three one-channel
        // planes named Red, Green and Blue have offsets 0, 1 and 2, which gives R=0, G=1, B=2 and
        // a count of 3.
        int offset = 0;
        for (const ChannelLayout& p : planes) {
            if (joined.R < 0 && p.valid(p.R) >= 0) {
                joined.R = offset + p.R;
            }
            if (joined.G < 0 && p.valid(p.G) >= 0) {
                joined.G = offset + p.G;
            }
            if (joined.B < 0 && p.valid(p.B) >= 0) {
                joined.B = offset + p.B;
            }
            offset += p.count;
        }
        joined.count = offset;
        channelLayout = joined;
        return;
    }
}

// `extent` is both input and output: a region that is not empty is kept, an empty one is replaced
// by the surface's. The layout, data type and projection are handed over before the analysis, and
// extent and estimate are read after it.
void OrthomosaicBuilder::bindSurface(const std::shared_ptr<Frame>& frame,
                                     const ProgressCallback& progress, bool initializing,
                                     Extent& extent, double& estimate) {
    if (settings.orthoSurface == kElevationSurface) {
        demRenderer = std::make_shared<OrthoimageRendererDem>();
        meshRenderer.reset();
        demRenderer->setChannelLayout(channelLayout);
        if (initializing) {
            demRenderer->setDataType(dataType);
        }
        demRenderer->analyzeDem(frame, progress);
        // The elevation surface dictates the projection, so whatever type and system the caller
        // set are overwritten with those of the analysed DEM.
        settings.projectionType = 0;
        settings.projectionCrs = demRenderer->outputCrs();
        if (isEmptyRegion(extent)) {
            extent = demRenderer->extent();
        }
        estimate = demRenderer->resolution();
    } else if (settings.orthoSurface == kMeshSurface) {
        meshRenderer = std::make_shared<OrthoimageRendererMesh>();
        demRenderer.reset();
        meshRenderer->setChannelLayout(channelLayout);
        if (initializing) {
            meshRenderer->setDataType(dataType);
        }
        if (settings.projectionType == 1) {
            meshRenderer->setProjectionMatrix(settings.projectionMatrix);
        } else {
            meshRenderer->setCoordinateSystem(settings.projectionCrs);
        }
        // The region estimate needs only the model's extent, not its partition.
        if (initializing) {
            meshRenderer->analyzeMesh(frame, progress);
        } else {
            meshRenderer->analyzeModel(frame, progress);
        }
        if (isEmptyRegion(extent)) {
            extent = meshRenderer->extent;
        }
        estimate = meshRenderer->resolution;
    }
    // Comes last because the elevation branch may just have changed both the type and the system
    // it reads.
    outputCrs = settings.projectionType != 0 ? CoordinateSystem("LOCAL") : settings.projectionCrs;
}

// For projection type 0 this needs `outputCrs` and both grid corners in place, since the middle of
// the grid decides the side on which a longitude is placed. In the matrix product the chunk
// transform acts on the point first, the planar matrix second.
vector3<double> OrthomosaicBuilder::outputPosition(const Chunk& chunk,
                                                   const vector3<double>& point) const {
    if (settings.projectionType == 1) {
        return internal::applyProjective(
            settings.projectionMatrix * chunk.frameBase()->transform().matrix(), point);
    }
    vector3<double> out = outputCrs.project(internal::applyProjective(
        OrthoimageRendererDem::chunkToGeocentric(chunk, outputCrs), point));
    // On the mosaic's side of 180° E, as its grid runs.
    out.x = outputCrs.longitudeNear(out.x, (topLeft.x + bottomRight.x) / 2);
    return out;
}

void OrthomosaicBuilder::initialize(const std::shared_ptr<Frame>& frame, const std::string& folder,
                                    const ProgressCallback& progress) {
    settings.check();
    const std::shared_ptr<Chunk> chunk = chunkOfFrame(frame);
    // Has to precede `bindSurface`, which passes this system to the mesh renderer.
    if (!settings.projectionCrs.isValid()) {
        settings.projectionCrs = frame->frameBase()->crs();
    }
    scanPhotoLayouts(*frame);
    const ProgressAdaptor analysis(progress, 0, 2);
    // A copy, so that `settings.region` still holds what was requested after the surface's extent
    // has been filled in.
    Extent bounds = settings.region;
    double estimate = 0;
    bindSurface(frame, analysis, true, bounds, estimate);
    if (isEmptyRegion(bounds)) {
        throw std::runtime_error("Empty extent");
    }

    OrthomosaicGridRequest request;
    request.minX = bounds[0], request.minY = bounds[1];
    request.maxX = bounds[2], request.maxY = bounds[3];
    request.sizeType = settings.sizeType;
    request.resolution = settings.resolution;
    request.resolutionX = settings.resolutionX;
    request.resolutionY = settings.resolutionY;
    request.dimension = settings.dimension;
    request.estimate = estimate;
    request.outputCrs = outputCrs;
    request.northUp = settings.northUp && settings.projectionType == 0;
    request.tiffTileWidth = settings.tiffTileWidth;
    request.tiffTileHeight = settings.tiffTileHeight;
    const OrthomosaicGrid grid = computeOrthomosaicGrid(request);
    RasterPlan plan;
    plan.what = "orthomosaic";
    plan.width = grid.width;
    plan.height = grid.height;
    // No bytes: only the tiles the photos cover are written, however large the grid (its tiles
    // are bounded by requireTileGrid).
    plan.crs = outputCrs;
    // The corners are not ordered by value: a north-up grid with topLeft.y = 500 and bottomRight.y
    // = 300 needs minY = 300 and maxY = 500 in the plan.
    plan.minX = std::min(grid.topLeft.x, grid.bottomRight.x);
    plan.maxX = std::max(grid.topLeft.x, grid.bottomRight.x);
    plan.minY = std::min(grid.topLeft.y, grid.bottomRight.y);
    plan.maxY = std::max(grid.topLeft.y, grid.bottomRight.y);
    if (meshRenderer) {
        plan.surfaceHeight = meshRenderer->origin.z;  // the model box's centre
    }
    plan.folder = folder;
    // A refusal throws here, before the pixel sizes in `settings` and the grid members are
    // overwritten below.
    checkRasterPlan(plan);
    settings.resolution = grid.resolution;
    settings.resolutionX = grid.resolutionX;
    settings.resolutionY = grid.resolutionY;
    width = grid.width;
    height = grid.height;
    topLeft = grid.topLeft;
    bottomRight = grid.bottomRight;
    tileWidth = static_cast<std::int64_t>(grid.tileWidth);
    tileHeight = static_cast<std::int64_t>(grid.tileHeight);
    // The pyramid stored is levelCount deep; the line says so.
    logOut() << "generating " << width << "x" << height << " orthophoto (" << settings.levelCount
             << " levels, " << settings.resolution << " resolution)" << std::endl;
}

OrthomosaicBuilder::Extent OrthomosaicBuilder::createRenderer(const std::shared_ptr<Frame>& frame,
                                                              const ProgressCallback& progress) {
    // Called for its exceptions alone; the chunk it returns is not needed.
    chunkOfFrame(frame);
    const double big = std::numeric_limits<double>::max();
    // Inverted bounds are an empty region, which makes `bindSurface` fill in the surface's own
    // extent. Still empty afterwards means that the surface gave none or that `orthoSurface` named
    // no known surface.
    Extent extent = {big, big, -big, -big};
    double estimate = 0;
    bindSurface(frame, progress, false, extent, estimate);
    if (isEmptyRegion(extent)) {
        throw std::runtime_error("Empty region");
    }
    return extent;
}

}  // namespace orb
