// The report's preview images from the orthomosaic and the elevation model.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "camera/calibration.h"
#include "document/model/camera_base.h"
#include "foundation/colour_ramp.h"

#include "crs/coordinate_system.h"
#include "crs/projections.h"
#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tree.h"
#include "document/components/image_codecs.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/texture.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/raster_export/geo_image.h"
#include "formats/raster_export/raster_source.h"
#include "formats/report/report_data.h"
#include "foundation/exceptions.h"
#include "foundation/matrix.h"
#include "foundation/parallel_for.h"
#include "image/core/convert.h"
#include "image/core/image.h"
#include "image/processing/tone.h"
#include "mesh/kernels/rasterizer.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_raster_levels.h"
#include "tiled/tile_record.h"

namespace orb {

namespace {

// The two preview corners back through the inverse projection (geocentric) and into `crs`.
std::pair<vector2<double>, vector2<double>> cornersIn(const ReportImages& data,
                                                      const CoordinateSystem& crs,
                                                      const PreviewCorner& topLeft,
                                                      const PreviewCorner& bottomRight) {
    // The projection takes geocentric coordinates to the preview plane, so its inverse takes a
    // preview corner back to geocentric, which is what crs.project receives below. The stored
    // values are copied in the order Matrix4x4 keeps them, the same layout that chunkToPreview
    // relies on.
    Matrix4x4 m;
    std::copy(data.projection.begin(), data.projection.end(), m.m);
    const Matrix4x4 back = inverse(m);
    const auto corner = [&](const PreviewCorner& c) {
        // A preview corner has no height, so it is placed at preview height 0. Both corners
        // therefore lie on the same plane before the conversion to the target system.
        const double p[4] = {c[0], c[1], 0, 1};
        double q[4] = {0, 0, 0, 0};
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < 4; ++k) {
                q[r] += back(r, k) * p[k];
            }
        }
        // A zero w would divide by zero, so it is replaced by 1 and the coordinates pass through
        // unscaled. For an affine projection w is 1 and the division changes nothing.
        const double w = q[3] != 0 ? q[3] : 1;
        const vector3<double> projected = crs.project({q[0] / w, q[1] / w, q[2] / w});
        return vector2<double>{projected.x, projected.y};
    };
    return {corner(topLeft), corner(bottomRight)};
}

// Gate for the two raster routes. They send the preview corners through geocentric space in
// cornersIn, which says nothing about a chunk whose transform is incomplete; such a chunk is drawn
// from its model or points instead.
bool referencedChunk(const Chunk& chunk) {
    return hasCompleteTransform(&chunk);
}

}  // namespace

// Resamples the orthomosaic straight onto the preview grid: the two corners are expressed in the
// chunk's own coordinate system and the raster source fills width by height pixels between them.
// Pixels the source's mask leaves out become white, like the untouched pixels of the other colour
// renderers.
typed_image<unsigned char> renderOrthomosaicColors(const ReportImages& data,
                                                   const std::shared_ptr<Frame>& frame,
                                                   std::size_t width, std::size_t height,
                                                   const PreviewCorner& topLeft,
                                                   const PreviewCorner& bottomRight) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const std::shared_ptr<Orthomosaic> mosaic = frame->orthomosaic();
    if (!mosaic) {
        throw null_orthomosaic();
    }
    const FrameBase& base = *chunk->frameBase();
    const CoordinateSystem crs = base.crs();
    const auto [c1, c2] = cornersIn(data, crs, topLeft, bottomRight);
    const auto raster = base.rasterTransform();
    // The mode also decides about brightness further down: the chunk's image brightness is applied
    // just in mode 0, so an enabled raster transform is not brightened a second time.
    const int mode = raster && raster->enabled ? 2 : 0;

    RasterSource source;
    source.setLevels(std::make_shared<OrthomosaicRasterLevels>(mosaic));
    source.setRasterTransform(mode);
    source.setBand(base.masterChannel());
    // The level is chosen from the same size, corners and system that readBlock gets. Change one
    // call and the other has to follow, or the level no longer suits the block being read.
    const int level = source.levelFor(width, height, c1, c2, crs);
    GeoImage block;
    source.readBlock(block, width, height, c1, c2, crs, level);
    if (mode == 0 && base.imageBrightness() != 1.0) {
        adjustBrightness(block.image, base.imageBrightness());
    }
    // Whatever type and channel layout the block has, the preview needs 8-bit RGB. The conversion
    // comes after the brightness step, so brightness acts on the source values and not on already
    // rounded ones.
    typed_image<unsigned char> colours(
        convertImage(block.image, ChannelLayout{ChannelLayout::kRGB}, ImageDataType::U8));
    if (colours.empty() || block.mask.empty()) {
        throw null_image();
    }
    // Colours and mask are separate images, so both loops stop at the smaller of the two sizes and
    // neither is read past its end.
    for (std::size_t y = 0; y < colours.height && y < block.mask.height; ++y) {
        for (std::size_t x = 0; x < colours.width && x < block.mask.width; ++x) {
            if (block.mask.at(x, y, 0) == 0) {
                for (int c = 0; c < 3; ++c) {
                    colours.at(x, y, c) = 255;
                }
            }
        }
    }
    return colours;
}

// Reads the elevation raster onto the preview grid as floats. Unlike the orthomosaic route, the
// corners are expressed in the geographic form of the chunk's system with its vertical part
// removed, and the block is read in that same system.
typed_image<float> renderDemElevation(const ReportImages& data, const std::shared_ptr<Frame>& frame,
                                      std::size_t width, std::size_t height,
                                      const PreviewCorner& topLeft,
                                      const PreviewCorner& bottomRight, float noData) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const std::shared_ptr<Elevation> dem = frame->elevation();
    if (!dem) {
        throw null_elevation();
    }
    CoordinateSystem crs = chunk->frameBase()->crs();
    crs.removeVertical();
    crs.makeGeographic();
    const auto [c1, c2] = cornersIn(data, crs, topLeft, bottomRight);
    RasterSource source;
    source.setElevation(dem);
    // Set before the read, so that cells without data come back with the value the caller tests
    // for. renderPreviewImages passes kNoElevation, which is later compared for exact equality.
    source.setNoDataValue(noData);
    const int level = source.levelFor(width, height, c1, c2, crs);
    GeoImage block;
    source.readBlock(block, width, height, c1, c2, crs, level);
    return typed_image<float>(block.image);
}

namespace {

// Starting value of the depth buffers, meaning that nothing has been drawn there yet. It is minus
// the largest finite float, because numeric_limits<float>::min() is a tiny positive number and
// would hide negative heights. The preview looks down along z', so the greater z' wins.
constexpr float kLowestDepth = -std::numeric_limits<float>::max();

// Point through a 4 x 4 with the perspective divide.
vector3<double> mapPoint(const Matrix4x4& m, double x, double y, double z) {
    // The matrix is read row by row, with the last row giving w. A w of zero is replaced by 1, so
    // the result stays finite for finite input of ordinary size.
    const double w0 = m[12] * x + m[13] * y + m[14] * z + m[15];
    const double w = w0 != 0 ? w0 : 1;
    return {(m[0] * x + m[1] * y + m[2] * z + m[3]) / w,
            (m[4] * x + m[5] * y + m[6] * z + m[7]) / w,
            (m[8] * x + m[9] * y + m[10] * z + m[11]) / w};
}

// The pixel of preview point (x', y'), or false when it falls outside the grid. Grid
// coordinates outside the grid (or not finite) are refused before any integer conversion.
bool previewPixel(double x, double y, std::size_t width, std::size_t height,
                  const PreviewCorner& topLeft, const PreviewCorner& bottomRight, std::size_t& c,
                  std::size_t& r) {
    // The division uses the signed extent, so it also works when y decreases downwards. With top
    // 50, bottom 0 and height 100, y = 40 gives v = 20, and 20 - 0.5 truncates to row 19.
    const double u = (x - topLeft[0]) / (bottomRight[0] - topLeft[0]) * double(width);
    const double v = (y - topLeft[1]) / (bottomRight[1] - topLeft[1]) * double(height);
    // Truncation goes towards zero, so a point slightly left of or above the first pixel still
    // lands in it: u = 0.3 gives -0.2, which truncates to -0 and passes the >= 0 test. From u =
    // -0.5 downwards the result is -1 or less and is refused.
    const double cu = std::trunc(u - 0.5), rv = std::trunc(v - 0.5);
    // The comparisons are written as negated ranges on purpose: a NaN fails both >= and <, so the
    // negation refuses it. Rewritten as cu < 0 || cu >= width, a NaN would slip through to the
    // integer conversion.
    if (!(cu >= 0 && cu < double(width)) || !(rv >= 0 && rv < double(height))) {
        return false;
    }
    c = std::size_t(cu);
    r = std::size_t(rv);
    return true;
}

// Matrix from chunk coordinates to the preview. The product applies its right-hand factor first,
// so a point goes through the chunk transform and then the projection; swapping the factors would
// break every renderer that uses mapPoint with it.
Matrix4x4 chunkToPreview(const ReportImages& data, const Chunk& chunk) {
    Matrix4x4 projection;
    std::copy(data.projection.begin(), data.projection.end(), projection.m);
    return projection * chunk.frameBase()->transform().matrix();
}

}  // namespace

// Splats the tie points one pixel each and keeps the highest z' per pixel. The output image
// doubles as the depth buffer, so no second array is needed.
typed_image<float> renderTiePointElevation(const ReportImages& data,
                                           const std::shared_ptr<Frame>& frame, std::size_t width,
                                           std::size_t height, const PreviewCorner& topLeft,
                                           const PreviewCorner& bottomRight, float noData) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const auto cloud = frame->pointCloud();
    if (!cloud) {
        throw null_point_cloud();
    }
    typed_image<float> out(width, height, 1);
    std::fill(out.data, out.data + width * height, kLowestDepth);
    const Matrix4x4 m = chunkToPreview(data, *chunk);
    if (const auto points = cloud->points()) {
        for (const PointCloud::Point& p : points->elements) {
            // Besides invalid points, those with a zero fourth coordinate are skipped: in
            // homogeneous coordinates they lie at infinity and have no position to plot.
            if (!p.valid() || p.coord[3] == 0) {
                continue;
            }
            const vector3<double> q = mapPoint(m, p.coord[0], p.coord[1], p.coord[2]);
            std::size_t c = 0, r = 0;
            // previewPixel has to succeed before out.at is evaluated, since c and r are set just
            // on success. A NaN height fails the > test and leaves the pixel as it was.
            if (previewPixel(q.x, q.y, width, height, topLeft, bottomRight, c, r) &&
                float(q.z) > out.at(c, r, 0)) {
                out.at(c, r, 0) = float(q.z);
            }
        }
    }
    // The marker is swapped for noData after all points are in. Filling with noData from the start
    // would go wrong whenever noData is above a real height, because that height would then lose
    // the depth test.
    for (std::size_t i = 0; i < width * height; ++i) {
        if (out.data[i] == kLowestDepth) {
            out.data[i] = noData;
        }
    }
    return out;
}

// Colour counterpart of renderTiePointElevation, using the same matrix, point filter and pixel
// rule. Since the output holds colours, the heights are kept in a separate depth array indexed by
// r * width + c.
typed_image<unsigned char> renderTiePointColors(const ReportImages& data,
                                                const std::shared_ptr<Frame>& frame,
                                                std::size_t width, std::size_t height,
                                                const PreviewCorner& topLeft,
                                                const PreviewCorner& bottomRight) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const auto cloud = frame->pointCloud();
    if (!cloud) {
        throw null_point_cloud();
    }
    typed_image<unsigned char> out(width, height, 3);
    std::fill(out.data, out.data + width * height * 3, std::uint8_t(255));
    std::vector<float> depth(width * height, kLowestDepth);
    const auto tracks = cloud->tracks();
    const auto points = cloud->points();
    // A cloud without tracks or points is not an error: the preview stays white. A missing cloud,
    // by contrast, throws above.
    if (!tracks || !points) {
        return out;
    }
    const Matrix4x4 m = chunkToPreview(data, *chunk);
    for (const PointCloud::Point& p : points->elements) {
        if (!p.valid() || p.coord[3] == 0) {
            continue;
        }
        const vector3<double> q = mapPoint(m, p.coord[0], p.coord[1], p.coord[2]);
        std::size_t c = 0, r = 0;
        // A point is rejected just when it is strictly lower, so of two points at equal height the
        // later one sets the colour.
        if (!previewPixel(q.x, q.y, width, height, topLeft, bottomRight, c, r) ||
            float(q.z) < depth[r * width + c]) {
            continue;
        }
        depth[r * width + c] = float(q.z);
        static const std::uint8_t kBlack[3] = {0, 0, 0};
        // The colour belongs to the track, not the point. A track id beyond the track list gives
        // black instead of reading outside the array.
        const std::uint8_t* colour =
            p.track_id < tracks->elements.size() ? tracks->elements[p.track_id].color : kBlack;
        for (int k = 0; k < 3; ++k) {
            out.at(c, r, k) = colour[k];
        }
    }
    return out;
}

namespace {

// The face's three vertices in pixel coordinates (centres on integers) with their depth z';
// false for a face whose indices lie outside the vertex list.
bool faceVertices(const Mesh& mesh, const Mesh::Face& face, const Matrix4x4& m, std::size_t width,
                  std::size_t height, const PreviewCorner& topLeft,
                  const PreviewCorner& bottomRight, RasterVertex (&out)[3]) {
    for (int k = 0; k < 3; ++k) {
        // The indices come from the mesh data and are checked before use. When one is bad the
        // function returns at once, possibly with part of out already filled, so callers must not
        // draw after false.
        if (face.v[std::size_t(k)] >= mesh.vertices.size()) {
            return false;
        }
        const Mesh::Vertex& v = mesh.vertices[face.v[std::size_t(k)]];
        const vector3<double> q = mapPoint(m, v.position.x, v.position.y, v.position.z);
        // Callers reuse one vertex array for all faces, so each vertex is reset first. Otherwise
        // texture coordinates or colours left by the previous face would carry over.
        out[k] = RasterVertex();
        // The half pixel moves centres onto integers. With 100 pixels across 0 to 10, x = 2.55 is
        // 25.5 pixels from the left edge and becomes 25.0, the centre of column 25. Nothing is
        // clipped here, so vertices may lie outside the grid or be negative.
        out[k][0] = float((q.x - topLeft[0]) / (bottomRight[0] - topLeft[0]) * double(width) - 0.5);
        out[k][1] =
            float((q.y - topLeft[1]) / (bottomRight[1] - topLeft[1]) * double(height) - 0.5);
        out[k][2] = float(q.z);
    }
    return true;
}

}  // namespace

// Rasterizes the mesh with the output image itself as the depth buffer, so the depth left in each
// pixel is the elevation. No colour buffer is attached and the faces are drawn with a default
// context.
typed_image<float> renderModelElevation(const ReportImages& data,
                                        const std::shared_ptr<Frame>& frame, std::size_t width,
                                        std::size_t height, const PreviewCorner& topLeft,
                                        const PreviewCorner& bottomRight, float noData) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const auto model = frame->model();
    if (!model) {
        throw null_model();
    }
    typed_image<float> out(width, height, 1);
    std::fill(out.data, out.data + width * height, kLowestDepth);
    RasterTarget target;
    target.depth = out.data;
    target.width = width;
    target.height = height;
    const Matrix4x4 m = chunkToPreview(data, *chunk);
    // A model without a mesh leaves the buffer untouched, so the loop below turns the whole image
    // into noData.
    if (const auto mesh = model->mesh()) {
        RasterVertex v[3];
        for (const Mesh::Face& face : mesh->faces) {
            if (faceVertices(*mesh, face, m, width, height, topLeft, bottomRight, v)) {
                rasterizeTriangle(v[0], v[1], v[2], RasterContext(), target);
            }
        }
    }
    for (std::size_t i = 0; i < width * height; ++i) {
        if (out.data[i] == kLowestDepth) {
            out.data[i] = noData;
        }
    }
    return out;
}

// Draws the mesh through the rasterizer into a white RGB image, with a separate depth array
// deciding which face shows. Faces take their colour from a texture page where one can be used and
// from their vertices otherwise; the choice is made per face, so one mesh can mix both.
typed_image<unsigned char> renderModelColors(const ReportImages& data,
                                             const std::shared_ptr<Frame>& frame, std::size_t width,
                                             std::size_t height, const PreviewCorner& topLeft,
                                             const PreviewCorner& bottomRight) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const auto model = frame->model();
    if (!model) {
        throw null_model();
    }
    typed_image<unsigned char> out(width, height, 3);
    std::fill(out.data, out.data + width * height * 3, std::uint8_t(255));
    std::vector<float> depth(width * height, kLowestDepth);
    RasterTarget target;
    target.depth = depth.data();
    target.color8 = out.data;
    target.channels = 3;
    target.width = width;
    target.height = height;
    const Matrix4x4 m = chunkToPreview(data, *chunk);
    const auto mesh = model->mesh();
    if (!mesh) {
        return out;
    }
    // Faces grouped by the page they use, in face order within a group: the pages are decoded
    // one at a time (an 8k page holds some 200 MB of texels), each when its faces are drawn.
    // Faces without a usable page come first, coloured by their vertices. Only faces at exactly
    // equal depth on two pages can differ from drawing in plain face order.
    const bool textured = mesh->texFaces.size() == mesh->faces.size();
    const auto ids = model->textureIds();
    std::map<std::uint64_t, std::vector<std::size_t>> facesOfPage;
    std::vector<std::size_t> plainFaces;
    for (std::size_t i = 0; i < mesh->faces.size(); ++i) {
        const Mesh::TexFace* tf = textured ? &mesh->texFaces[i] : nullptr;
        // The order of these tests matters: a negative page has to be refused before the cast to
        // an unsigned id, where -1 would become a huge number. The vertex check lets drawFace
        // index texVertices later without testing again.
        const bool inRange =
            tf != nullptr && tf->page >= 0 && ids.count(std::uint64_t(tf->page)) != 0 &&
            std::all_of(tf->t.begin(), tf->t.end(),
                        [&](std::uint32_t k) { return k < mesh->texVertices.size(); });
        if (inRange) {
            facesOfPage[std::uint64_t(tf->page)].push_back(i);
        } else {
            plainFaces.push_back(i);
        }
    }
    RasterVertex v[3];
    // Draws one face by its index. A null page means vertex colours. The vertex array and the
    // target are shared between calls, so this must not be run from several threads at once.
    const auto drawFace = [&](std::size_t i, const typed_image<unsigned char>* page) {
        const Mesh::Face& face = mesh->faces[i];
        if (!faceVertices(*mesh, face, m, width, height, topLeft, bottomRight, v)) {
            return;
        }
        if (page != nullptr) {
            const Mesh::TexFace& tf = mesh->texFaces[i];
            for (int k = 0; k < 3; ++k) {
                const Mesh::TexVertex& tv = mesh->texVertices[tf.t[std::size_t(k)]];
                v[k][9] = tv.u;
                // The v coordinate is flipped because the mesh counts it from the bottom while
                // image rows count from the top: v = 0.25 becomes 0.75, three quarters of the way
                // down the page.
                v[k][10] = 1 - tv.v;
                v[k][11] = 1;
            }
        } else {
            for (int k = 0; k < 3; ++k) {
                const auto& colour = mesh->vertices[face.v[std::size_t(k)]].color;
                for (int c = 0; c < 3; ++c) {
                    // The factor is 1/255, bringing 8-bit colours to the range 0 to 1: 255 becomes
                    // 1 and 51 becomes 0.2.
                    v[k][5 + c] = float(colour[std::size_t(c)]) * 0.003921569f;
                }
            }
        }
        // The context holds a pointer to this view, and the view points into the page's pixels.
        // Both live on the stack until the rasterizer returns, and the page must outlive the call
        // too.
        TextureView view;
        RasterContext context;
        if (page != nullptr) {
            view.data8 = page->data;
            view.width = page->width;
            view.height = page->height;
            view.channels = 3;
            view.stride = page->stride;
            context.texture = &view;
        }
        rasterizeTriangle(v[0], v[1], v[2], context, target);
    };
    for (const std::size_t i : plainFaces) {
        drawFace(i, nullptr);
    }
    // The map runs through the pages in ascending id. All pages share one depth array, so faces of
    // a later page are still hidden by nearer faces drawn earlier.
    for (const auto& [id, faces] : facesOfPage) {
        // RGB, white where no chart reaches (alpha 0 beyond one texel).
        const auto texture = model->textureById(id);
        // A missing texture leaves this image empty, so it takes the same fallback as a page that
        // fails to decode. The channel check protects the read of channel 3 below.
        typed_image<unsigned char> rgba;
        if (texture) {
            rgba =
                decodeImageForDisplay(texture->imageData, ChannelLayout{ChannelLayout::kRGBA}, 1.0);
        }
        if (rgba.empty() || rgba.channels != 4) {
            // A page that cannot be decoded leaves its faces to the vertex colours.
            for (const std::size_t i : faces) {
                drawFace(i, nullptr);
            }
            continue;
        }
        // This must run while the alpha channel is still there, because the RGB copy made next has
        // no way to tell a covered texel from an empty one.
        dilateAlpha(rgba);
        typed_image<unsigned char> page(rgba.width, rgba.height, 3);
        for (std::size_t y = 0; y < rgba.height; ++y) {
            for (std::size_t x = 0; x < rgba.width; ++x) {
                const bool covered = rgba.at(x, y, 3) != 0;
                for (int c = 0; c < 3; ++c) {
                    page.at(x, y, c) = covered ? rgba.at(x, y, c) : 255;
                }
            }
        }
        // Releases the four-channel image before drawing, so the RGB page is the one large copy
        // held while the faces are rasterized.
        rgba = typed_image<unsigned char>();
        for (const std::size_t i : faces) {
            drawFace(i, &page);
        }
    }
    return out;
}

namespace {

// A node's area above this many square preview pixels is refined into its children.
constexpr double kDenseRefineArea = 512;

// Walks the dense cloud's octree depth first, refining nodes whose projected box is large, and
// hands every drawn point (preview coordinates and its record) to `draw`. Only nodes that meet
// the view are read. The walk is bounded by the tree's depth limit and visits each node number
// at most once, so a damaged node table cannot make it loop.
template <class Draw>
void walkDenseCloud(const std::shared_ptr<DenseCloud>& cloud, const Matrix4x4& m, std::size_t width,
                    std::size_t height, const PreviewCorner& topLeft,
                    const PreviewCorner& bottomRight, Draw&& draw) {
    DenseReader reader;
    reader.open(cloud);
    const DenseTree::Index& index = reader.index();
    if (index.nodes.empty()) {
        return;
    }
    // Sorted into minimum x, minimum y, maximum x, maximum y. The corners cannot be used as they
    // are, because top may be greater than bottom.
    const std::array<double, 4> view = {
        std::min(topLeft[0], bottomRight[0]), std::min(topLeft[1], bottomRight[1]),
        std::max(topLeft[0], bottomRight[0]), std::max(topLeft[1], bottomRight[1])};
    std::vector<bool> seen(index.nodes.size(), false);
    // One buffer is reused for all nodes. readNode replaces its contents, so draw must copy what
    // it wants to keep from a point.
    DenseTree::NodeData data;
    const auto boxOf = [](const DenseTree::NodeCursor& c) {
        return Box3{c.minimum[0], c.minimum[1], c.minimum[2],
                    c.maximum[0], c.maximum[1], c.maximum[2]};
    };
    const auto drawNode = [&](const DenseTree::NodeCursor& cursor) {
        reader.readNode(cursor, data);
        for (std::uint64_t i = 0; i < data.count; ++i) {
            const DenseTree::Point& p = data.points[i];
            if (p.isRemoved()) {
                continue;
            }
            double xyz[3];
            for (int k = 0; k < 3; ++k) {
                // A point stores its place as a cell number along each side of the node's cube,
                // with 256 cells to a side (0.00390625 is 1/256). The half puts it in the middle
                // of its cell: in a cube from 0 to 256, position 10 decodes to 10.5.
                xyz[k] = cursor.minimum[k] + (cursor.maximum[k] - cursor.minimum[k]) *
                                                 (p.position[k] + 0.5) * 0.00390625;
            }
            draw(mapPoint(m, xyz[0], xyz[1], xyz[2]), p);
        }
    };
    // Each entry: a node whose children are being visited, and the next slot to try.
    struct Entry {
        // The cursor is held by value, so an entry keeps its own cube bounds. The stack holds the
        // chain of refined ancestors, which makes its size the current depth.
        DenseTree::NodeCursor cursor;
        int nextSlot;
    };
    std::vector<Entry> stack;
    // Visits one node: skipped, drawn, or pushed to descend.
    const auto visit = [&](const DenseTree::NodeCursor& cursor) {
        if (cursor.node < 0 || std::size_t(cursor.node) >= index.nodes.size() ||
            seen[std::size_t(cursor.node)]) {
            return;  // not a node of the table, or met twice: a damaged table
        }
        // Marked before the view test, so a node that is out of view counts as visited as well and
        // is not tested again through another parent.
        seen[std::size_t(cursor.node)] = true;
        const Box3 box = boxOf(cursor);
        if (!boxIntersectsView(box, m, view)) {
            return;
        }
        const DenseTree::Node& node = index.nodes[std::size_t(cursor.node)];
        const bool hasChild = std::any_of(std::begin(node.child), std::end(node.child),
                                          [](std::int32_t c) { return c >= 0; });
        // A refined node is not drawn itself; its children stand in for it. With a limit of 512, a
        // box covering 30 by 30 pixels (900) is refined, while one of 20 by 20 (400) is drawn as
        // it is. A node without children, or at the depth limit, is drawn whatever its size.
        if (hasChild && stack.size() < std::size_t(DenseTree::kMaxDenseLevels) &&
            projectedBoxArea(box, m, width, height, view) > kDenseRefineArea) {
            stack.push_back({cursor, 0});
        } else {
            drawNode(cursor);
        }
    };
    // Node 0 is the root. Its cube comes from the index, and the cubes of all other nodes are
    // derived from it by childCube on the way down.
    DenseTree::NodeCursor root;
    root.node = 0;
    for (int k = 0; k < 3; ++k) {
        root.minimum[k] = index.rootOrigin[k];
        root.maximum[k] = index.rootOrigin[k] + index.rootSize[k];
    }
    visit(root);
    while (!stack.empty()) {
        Entry& top = stack.back();
        const DenseTree::Node& node = index.nodes[std::size_t(top.cursor.node)];
        // The slot bound is tested first, so child[8] is not read once all eight slots have been
        // tried.
        while (top.nextSlot < 8 && node.child[top.nextSlot] < 0) {
            ++top.nextSlot;
        }
        if (top.nextSlot == 8) {
            stack.pop_back();
            continue;
        }
        // The slot is advanced before the child is visited. If it were done afterwards, it would
        // write through a reference that a push may have left dangling, and the walk could try the
        // same slot again.
        const int slot = top.nextSlot++;
        DenseTree::NodeCursor child;
        child.node = node.child[slot];
        child.slot = slot;
        DenseTree::childCube(top.cursor.minimum, top.cursor.maximum, slot, child.minimum,
                             child.maximum);
        visit(child);  // may push, invalidating `top`
    }
}

// A dense point passes through the cloud's own transform into chunk coordinates first, then
// through the chunk transform and the projection.
Matrix4x4 denseToPreview(const ReportImages& data, const Chunk& chunk, const DenseCloud& cloud) {
    return chunkToPreview(data, chunk) * cloud.transform();
}

}  // namespace

// Highest z' per pixel from the dense cloud, with the output image as its own depth buffer. It
// walks the cloud with the same matrix and view as renderDenseColors, so both pick the same nodes
// and fill matching pixels.
typed_image<float> renderDenseElevation(const ReportImages& data,
                                        const std::shared_ptr<Frame>& frame, std::size_t width,
                                        std::size_t height, const PreviewCorner& topLeft,
                                        const PreviewCorner& bottomRight, float noData) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const auto cloud = frame->denseCloud();
    if (!cloud) {
        throw null_dense_cloud();
    }
    typed_image<float> out(width, height, 1);
    std::fill(out.data, out.data + width * height, kLowestDepth);
    walkDenseCloud(cloud, denseToPreview(data, *chunk, *cloud), width, height, topLeft, bottomRight,
                   [&](const vector3<double>& q, const DenseTree::Point&) {
                       std::size_t c = 0, r = 0;
                       if (previewPixel(q.x, q.y, width, height, topLeft, bottomRight, c, r) &&
                           float(q.z) > out.at(c, r, 0)) {
                           out.at(c, r, 0) = float(q.z);
                       }
                   });
    for (std::size_t i = 0; i < width * height; ++i) {
        if (out.data[i] == kLowestDepth) {
            out.data[i] = noData;
        }
    }
    return out;
}

typed_image<unsigned char> renderDenseColors(const ReportImages& data,
                                             const std::shared_ptr<Frame>& frame, std::size_t width,
                                             std::size_t height, const PreviewCorner& topLeft,
                                             const PreviewCorner& bottomRight) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const auto cloud = frame->denseCloud();
    if (!cloud) {
        throw null_dense_cloud();
    }
    typed_image<unsigned char> out(width, height, 3);
    std::fill(out.data, out.data + width * height * 3, std::uint8_t(255));
    std::vector<float> depth(width * height, kLowestDepth);
    walkDenseCloud(cloud, denseToPreview(data, *chunk, *cloud), width, height, topLeft, bottomRight,
                   [&](const vector3<double>& q, const DenseTree::Point& p) {
                       std::size_t c = 0, r = 0;
                       // As with the tie points, a point at equal height replaces the earlier
                       // colour. The test on previewPixel comes first because c and r are not set
                       // when it fails.
                       if (!previewPixel(q.x, q.y, width, height, topLeft, bottomRight, c, r) ||
                           float(q.z) < depth[r * width + c]) {
                           return;
                       }
                       depth[r * width + c] = float(q.z);
                       for (int k = 0; k < 3; ++k) {
                           out.at(c, r, k) = p.colour[k];
                       }
                   });
    return out;
}

// Picks the best source the frame has: orthomosaic, then model, dense cloud and tie points. An
// orthomosaic that cannot be placed, because the chunk is not referenced or the datums cannot be
// converted, is passed over and not treated as an error.
typed_image<unsigned char> renderColorPreview(const ReportImages& data,
                                              const std::shared_ptr<Frame>& frame,
                                              std::size_t width, std::size_t height,
                                              const PreviewCorner& topLeft,
                                              const PreviewCorner& bottomRight) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    // The null check has to stay first, since the datum test reads through the mosaic pointer.
    if (const auto mosaic = frame->orthomosaic();
        mosaic && referencedChunk(*chunk) &&
        isDatumTransformSupported(chunk->frameBase()->crs().datum(), mosaic->crs.datum())) {
        return renderOrthomosaicColors(data, frame, width, height, topLeft, bottomRight);
    }
    if (frame->hasModel()) {
        return renderModelColors(data, frame, width, height, topLeft, bottomRight);
    }
    if (frame->hasDenseCloud()) {
        return renderDenseColors(data, frame, width, height, topLeft, bottomRight);
    }
    if (frame->hasPointCloud()) {
        return renderTiePointColors(data, frame, width, height, topLeft, bottomRight);
    }
    // With no source at all the result is an empty image, which renderPreviewImages checks for
    // before it touches any pixel.
    return {};
}

// Same order of choice as renderColorPreview, with the elevation model in place of the
// orthomosaic. The two choose separately, so a frame with an orthomosaic but no elevation model
// gets its colours from the raster and its heights from the mesh.
typed_image<float> renderElevationPreview(const ReportImages& data,
                                          const std::shared_ptr<Frame>& frame, std::size_t width,
                                          std::size_t height, const PreviewCorner& topLeft,
                                          const PreviewCorner& bottomRight, float noData) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    if (const auto dem = frame->elevation();
        dem && referencedChunk(*chunk) &&
        isDatumTransformSupported(chunk->frameBase()->crs().datum(), dem->crs().datum())) {
        return renderDemElevation(data, frame, width, height, topLeft, bottomRight, noData);
    }
    if (frame->hasModel()) {
        return renderModelElevation(data, frame, width, height, topLeft, bottomRight, noData);
    }
    if (frame->hasDenseCloud()) {
        return renderDenseElevation(data, frame, width, height, topLeft, bottomRight, noData);
    }
    if (frame->hasPointCloud()) {
        return renderTiePointElevation(data, frame, width, height, topLeft, bottomRight, noData);
    }
    return {};
}

namespace {

// Side of a square tile in preview pixels. It is both the unit of parallel work and the unit for
// which cameras are ruled out as a whole.
constexpr std::size_t kOverlapTile = 100;
// |q|^2 below |p|^2 times this is a point at the camera's centre (the square of float epsilon).
constexpr double kCentreRatio = 1.4210854715202004e-14;

bool panoramic(Calibration::Type type) {
    return type == Calibration::spherical || type == Calibration::transverse_spherical ||
           type == Calibration::cylindrical || type == Calibration::transverse_cylindrical;
}

}  // namespace

// Counts, for each preview pixel with a height, the cameras whose image contains that ground
// point, then colours the counts. It works from data.elevation, so the elevation must be rendered
// first, and it changes data: heights no camera sees are erased and meanOverlap is set.
typed_image<unsigned char> renderOverlapPreview(ReportImages& data,
                                                const std::shared_ptr<Frame>& frame,
                                                std::size_t width, std::size_t height,
                                                const PreviewCorner& topLeft,
                                                const PreviewCorner& bottomRight,
                                                const ProgressCallback& progress) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    typed_image<float>& heights = data.elevation;
    // The loops index heights over the full width and height, so a smaller image is refused here.
    // A larger one is accepted and its extra pixels are left alone.
    if (heights.empty() || heights.width < width || heights.height < height) {
        throw null_image();
    }
    std::vector<std::uint32_t> counts(width * height, 0);
    Matrix4x4 projection;
    std::copy(data.projection.begin(), data.projection.end(), projection.m);
    const Matrix4x4 toPreview = projection * chunk->frameBase()->transform().matrix();
    const Matrix4x4 toChunk = inverse(toPreview);
    const double x0 = topLeft[0], y0 = topLeft[1];
    // Size of one pixel in preview units, with its sign: top 50, bottom 0 and 100 rows give dy =
    // -0.5, so rows run downwards as y decreases.
    const double dx = (bottomRight[0] - x0) / double(width);
    const double dy = (bottomRight[1] - y0) / double(height);
    const auto cameras = chunk->cameras();

    // Rounds up so that the remainder gets a tile of its own: a width of 250 gives (250 + 99) /
    // 100 = 3 tiles, and countTile clips the last one to columns 200 to 249.
    const std::size_t tilesX = (width + kOverlapTile - 1) / kOverlapTile;
    const std::size_t tilesY = (height + kOverlapTile - 1) / kOverlapTile;
    const std::size_t tileCount = tilesX * tilesY;
    // One tile's counts: its pixels only, so tiles run on any thread in any order and the
    // counts are the same on every thread count.
    const auto countTile = [&](std::size_t tx, std::size_t ty) {
        const std::size_t c0 = tx * kOverlapTile, c1 = std::min(c0 + kOverlapTile, width);
        const std::size_t r0 = ty * kOverlapTile, r1 = std::min(r0 + kOverlapTile, height);
        // The bounds start inverted, so the first pixel with a height sets all four. They are
        // meaningful just when any is true, which is why the function returns early otherwise.
        std::size_t cmin = c1, cmax = 0, rmin = r1, rmax = 0;
        float zmin = 0, zmax = 0;
        bool any = false;
        for (std::size_t r = r0; r < r1; ++r) {
            for (std::size_t c = c0; c < c1; ++c) {
                const float e = heights.at(c, r, 0);
                if (e == kNoElevation) {
                    continue;
                }
                zmin = any ? std::min(zmin, e) : e;
                zmax = any ? std::max(zmax, e) : e;
                cmin = std::min(cmin, c);
                cmax = std::max(cmax, c);
                rmin = std::min(rmin, r);
                rmax = std::max(rmax, r);
                any = true;
            }
        }
        if (!any) {
            return;
        }
        // Eight corners enclosing the tile's known heights, in chunk coordinates. A tile with a
        // single known pixel yields repeated corners, which is harmless for a visibility test.
        std::vector<vector3<double>> box;
        for (const float z : {zmin, zmax}) {
            for (const std::size_t r : {rmin, rmax}) {
                for (const std::size_t c : {cmin, cmax}) {
                    box.push_back(mapPoint(toChunk, x0 + dx * double(c), y0 + dy * double(r), z));
                }
            }
        }
        for (const auto& camera : cameras) {
            // Drops a camera for the whole tile before the costly per-pixel work. This runs on
            // several threads over the same cameras, so whatever is called on them here must cope
            // with concurrent calls.
            if (!camera->hasTransform(0) || !camera->hasPlane(0) || !camera->seesPoints(box, 0)) {
                continue;
            }
            // The camera transform leads from camera to chunk and toPreview on to the preview, so
            // the inverse of their product takes a preview point directly into camera coordinates.
            // It is computed once per camera and tile, outside the pixel loops.
            const Matrix4x4 k = inverse(toPreview * camera->transform(0));
            const Calibration calibration = camera->calibration(0);
            const double w = double(camera->width(0)), h = double(camera->height(0));
            // Panoramas see behind them too: only a frame or fisheye camera drops points
            // with z <= 0.
            const bool frontOnly = !panoramic(calibration.type);
            for (std::size_t r = r0; r < r1; ++r) {
                for (std::size_t c = c0; c < c1; ++c) {
                    const float e = heights.at(c, r, 0);
                    if (e == kNoElevation) {
                        continue;
                    }
                    const double px = x0 + dx * double(c), py = y0 + dy * double(r);
                    const vector3<double> q = mapPoint(k, px, py, e);
                    const double qq = q.x * q.x + q.y * q.y + q.z * q.z;
                    const double pp = px * px + py * py + double(e) * e;
                    // A point at the camera's centre has no viewing direction to project. The
                    // limit scales with the size of the preview coordinates, where rounding errors
                    // come from: at a distance of 1,000,000 from the origin, anything closer than
                    // about 0.12 is skipped.
                    if ((frontOnly && q.z <= 0) || qq < pp * kCentreRatio) {
                        continue;
                    }
                    const vector2<double> uv = calibration.project(q);
                    // The range is half open: in an image 4000 wide, 0 counts and 4000 does not. A
                    // NaN from the projection fails the comparisons and is not counted.
                    if (uv.x >= 0 && uv.x < w && uv.y >= 0 && uv.y < h) {
                        // No lock is needed, because this pixel belongs to one tile and each tile
                        // is handled by one call.
                        ++counts[r * width + c];
                    }
                }
            }
        }
    };
    // A row of tiles at a time on the worker pool, progress reported between rows on the
    // calling thread.
    const int threads = internal::loopThreads();
    for (std::size_t ty = 0; ty < tilesY; ++ty) {
        // With 3 by 2 tiles this reports 0 and then 50; the final 100 comes from
        // renderPreviewImages.
        progress.setProgress(100.0 * double(ty * tilesX) / double(tileCount));
        internal::parallelFor(tilesX, 1, threads, [&](std::size_t tx) { countTile(tx, ty); });
    }

    typed_image<unsigned char> overlap(width, height, 3);
    double sum = 0;
    std::size_t covered = 0;
    for (std::size_t r = 0; r < height; ++r) {
        for (std::size_t c = 0; c < width; ++c) {
            const std::uint32_t n = counts[r * width + c];
            std::uint32_t colour = 0xffffff;
            if (n == 0) {
                // Erasing the height here is what later makes renderPreviewImages whiten the same
                // pixel in the colour image. It is done after the parallel part, during which the
                // heights are just read.
                heights.at(c, r, 0) = kNoElevation;
            } else {
                // One image gives 1, four give about 0.67 and ten give 0. More than ten give a
                // negative value, which is handed to the ramp as it is.
                colour = colorRamp(128, double((10.0f - float(n)) / 9.0f));
                sum += n;
                ++covered;
            }
            // The lowest byte of the packed colour goes to the first channel.
            overlap.at(c, r, 0) = std::uint8_t(colour & 255);
            overlap.at(c, r, 1) = std::uint8_t((colour >> 8) & 255);
            overlap.at(c, r, 2) = std::uint8_t((colour >> 16) & 255);
        }
    }
    // The mean covers seen pixels only: counts of 0, 2 and 4 give 3, not 2. With nothing covered
    // it is 0, which avoids dividing by zero.
    data.meanOverlap = covered > 0 ? sum / double(covered) : 0;
    return overlap;
}

// Fills the colour, elevation and overlap images and the mean overlap from the stored size, bounds
// and projection, which must be set beforehand. The order is fixed: overlap reads and edits the
// elevation, and the final whitening uses the edited elevation.
void ReportImages::renderPreviewImages(const std::shared_ptr<Frame>& frame,
                                       const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    const PreviewCorner topLeft{left, top}, bottomRight{right, bottom};
    colors = renderColorPreview(*this, frame, imageWidth, imageHeight, topLeft, bottomRight);
    elevation = renderElevationPreview(*this, frame, imageWidth, imageHeight, topLeft, bottomRight,
                                       kNoElevation);
    // Cleared first, so that a second run without any elevation does not keep the overlap of the
    // previous one.
    overlap = typed_image<unsigned char>();
    meanOverlap = 0;
    if (!elevation.empty()) {
        overlap = renderOverlapPreview(*this, frame, imageWidth, imageHeight, topLeft, bottomRight,
                                       progress);
    }
    // Gives the images one common outline: where the elevation is missing or was erased by the
    // overlap step, the colours turn white. The loops are bounded by both images as well as the
    // requested size, since a raster source may return a different size.
    if (!colors.empty() && !elevation.empty()) {
        for (std::size_t r = 0; r < imageHeight && r < colors.height && r < elevation.height; ++r) {
            for (std::size_t c = 0; c < imageWidth && c < colors.width && c < elevation.width;
                 ++c) {
                if (elevation.at(c, r, 0) == kNoElevation) {
                    for (int k = 0; k < 3; ++k) {
                        colors.at(c, r, k) = 255;
                    }
                }
            }
        }
    }
    progress.setProgress(100);
}

}  // namespace orb
