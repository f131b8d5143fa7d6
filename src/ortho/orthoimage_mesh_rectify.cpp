// The per-plane drawing of the mesh renderer: the camera depth pass and the tile kernel, both
// through the triangle scan rule of the mesh kernels (the coverage and interpolation rule that
// the model and height renders use too), and the samplers they read photos and masks with.

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "camera/calibration.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "foundation/exceptions.h"
#include "foundation/region.h"
#include "mesh/kernels/bilinear_samplers.h"
#include "mesh/kernels/triangle_scan.h"
#include "ortho/internal/photo_sampler.h"
#include "ortho/orthoimage_renderer_mesh.h"

namespace orb {
namespace {

// The camera frame of one plane: q = R^T (p - K) takes an internal point into camera
// coordinates.
struct MeshPlaneFrame {
    Matrix3x3 rotation;
    // The camera centre K in internal coordinates, already divided by the homogeneous scale of the
    // pose; meshPlaneFrame sets it.
    vector3<double> centre;
    Calibration calibration;
    bool frameType = true;  // types 0 to 3: depth is camera z and points behind are dropped

    // Multiplies by the transpose without forming it: each output component is a column of
    // `rotation` dotted with d, hence r(0, 0), r(1, 0), r(2, 0) in the first row. Reading along
    // rows instead would apply the inverse rotation.
    vector3<double> toCamera(const vector3<double>& p) const {
        const vector3<double> d = p - centre;
        const Matrix3x3& r = rotation;
        return {r(0, 0) * d.x + r(1, 0) * d.y + r(2, 0) * d.z,
                r(0, 1) * d.x + r(1, 1) * d.y + r(2, 1) * d.z,
                r(0, 2) * d.x + r(1, 2) * d.y + r(2, 2) * d.z};
    }
    // The one depth measure for both passes: renderCameraDepth stores it and rectifyTile compares
    // against it, so the two must agree. For the point (3, 0, 4) a frame type gives 4, the others
    // the range 5, which is negative nowhere.
    double depthOf(const vector3<double>& q) const {
        return frameType ? q.z : std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    }
};

// Reads pose and calibration of one plane. The translation is divided by t(3, 3) because the
// transform is homogeneous: a last column of (2, 4, 6, 2) means the centre (1, 2, 3).
MeshPlaneFrame meshPlaneFrame(const CameraBase& base, int plane) {
    MeshPlaneFrame f;
    const Matrix4x4 t = base.transform(plane);
    f.rotation = rotationPart(t);
    f.centre = vector3<double>(t(0, 3), t(1, 3), t(2, 3)) / t(3, 3);
    f.calibration = base.calibration(plane);
    // The unsigned cast makes a negative type a large number, so only 0 to 3 pass this single
    // comparison.
    f.frameType = static_cast<std::uint32_t>(f.calibration.type) <= 3;
    return f;
}

// Wraps the leaf's oriented box in the form that CameraBase::seesBox takes.
Region meshLeafRegion(const MeshPartition& leaf) {
    Region region;
    region.rot = leaf.rotation;
    region.center = leaf.center;
    region.size = leaf.size;
    return region;
}

// The photo at the normalised position (u, v): the orthorectifiers' one sampler at the pixel
// position (u width, v height).
template <class T>
void meshSamplePhoto(const typed_image<T>& photo, T* out, double u, double v) {
    (void)internal::kOrthoPhotoSampler.sample(photo, u * static_cast<double>(photo.width),
                                              v * static_cast<double>(photo.height), out,
                                              photo.channels);  // a photo has pixels
}

// Both passes turn projected pixels into image positions by the calibration's size alone, so each
// photo, mask and depth image has to match it exactly. `oneChannel` is set for depth images and
// masks, which are read as single values; photos may have several channels.
void meshCheckPlaneImage(std::size_t width, std::size_t height, int channels,
                         const Calibration& calibration, bool oneChannel) {
    if (width != calibration.width || height != calibration.height ||
        (oneChannel && channels != 1)) {
        throw std::runtime_error("Image size mismatch");
    }
}

}  // namespace

// Bilinear read at a normalised position, where u = 0.5 is the middle of the image. Photos do not
// go through here but through meshSamplePhoto, because this rounding passes through single
// precision: a double of 1 + 1e-12 comes out as 1. Integer results are truncated, not rounded: a
// blend of 254.95 gives 254. Channels of `out` beyond those of the image become 0.
template <class T>
void sampleBilinear(const T* data, std::size_t width, std::size_t height, std::size_t stride,
                    std::int32_t channels, T* out, double u, double v, std::int32_t n) {
    BilinearSampler sampler;
    sampler.rounding = BilinearRounding::singleThenTruncate;
    (void)sampler.sample(data, width, height, stride, channels, u * static_cast<double>(width),
                         v * static_cast<double>(height), out, n);  // zeros without pixels
}

// The template body lives in this source file, so code elsewhere can link only against the types
// instantiated here.
template void sampleBilinear<unsigned char>(const unsigned char*, std::size_t, std::size_t,
                                            std::size_t, std::int32_t, unsigned char*, double,
                                            double, std::int32_t);
template void sampleBilinear<unsigned short>(const unsigned short*, std::size_t, std::size_t,
                                             std::size_t, std::int32_t, unsigned short*, double,
                                             double, std::int32_t);
template void sampleBilinear<unsigned int>(const unsigned int*, std::size_t, std::size_t,
                                           std::size_t, std::int32_t, unsigned int*, double, double,
                                           std::int32_t);
template void sampleBilinear<double>(const double*, std::size_t, std::size_t, std::size_t,
                                     std::int32_t, double*, double, double, std::int32_t);

// Reads the pixel that contains the position, without blending, so a mask value is never mixed
// with its neighbour's. Positions outside the image take the nearest edge pixel: at width 4, u =
// 0.26 gives 1.04 and column 1, u = 1 gives 4 and is clamped to column 3, u = -0.5 gives column 0.
void sampleMaskNearest(const typed_image<unsigned char>& image, unsigned char* out, int n, double u,
                       double v) {
    // Has to come before the index computation: with a size of 0, `size - 1` would wrap to a huge
    // unsigned value. A negative n writes nothing.
    if (image.empty() || image.width == 0 || image.height == 0) {
        std::fill(out, out + std::max(0, n), static_cast<unsigned char>(0));
        return;
    }
    const auto index = [](double p, std::size_t size) {
        const double limit = static_cast<double>(size - 1);
        // std::clamp would hand a NaN through, and converting that to an integer is undefined, so
        // it is mapped to index 0 first. The clamp also comes before the cast, which keeps
        // negative and huge positions representable.
        const double i = std::isnan(p) ? 0.0 : std::clamp(std::trunc(p), 0.0, limit);
        return static_cast<std::size_t>(i);
    };
    const std::size_t c = index(u * static_cast<double>(image.width), image.width);
    const std::size_t r = index(v * static_cast<double>(image.height), image.height);
    for (int i = 0; i < n; ++i) {
        out[i] = i < image.channels ? image.at(c, r, i) : static_cast<unsigned char>(0);
    }
}

// Fills depthImage with the nearest depth per pixel, as depthOf measures it. The caller allocates
// the image at the calibration's size; it is not resized here. rectifyTile needs the result for
// the same camera and plane, since it decides from it which surfaces the photo shows.
void OrthoimageRendererMesh::renderCameraDepth(const std::shared_ptr<Camera>& camera, int plane,
                                               typed_image<float>& depthImage) const {
    if (!camera) {
        throw null_camera();
    }
    if (depthImage.empty()) {
        throw null_image();
    }
    const CameraBase& base = *camera->base();
    const MeshPlaneFrame frame = meshPlaneFrame(base, plane);
    meshCheckPlaneImage(depthImage.width, depthImage.height, depthImage.channels, frame.calibration,
                        true);
    // Pixels that no face covers keep kNoDepth. It also starts the minimum search below, so it has
    // to be larger than the depths drawn. The fill goes row by row through row(), without assuming
    // that rows are adjacent in memory.
    for (std::size_t r = 0; r < depthImage.height; ++r) {
        std::fill(depthImage.row(r), depthImage.row(r) + depthImage.width, kNoDepth);
    }
    const auto width = static_cast<std::int64_t>(depthImage.width);
    const auto height = static_cast<std::int64_t>(depthImage.height);

    for (const MeshPartition* leaf : MeshPartition::leaves(partition)) {
        // The leaf test asks plane 0 whatever plane is drawn, as the region selection does.
        if (!base.seesBox(meshLeafRegion(*leaf), 0)) {
            continue;
        }
        const RenderMesh& mesh = *leaf->mesh;
        for (const MeshRenderer::UVMeshFace& face : mesh.faces) {
            double x[3], y[3], depth[3];
            bool dropped = false;
            for (int k = 0; k < 3 && !dropped; ++k) {
                // A face with an index past the vertex array is skipped whole instead of reading
                // out of bounds.
                if (face.idx[k] >= mesh.vertices.size()) {
                    dropped = true;
                    break;
                }
                const MeshRenderer::UVMeshVertex& v = mesh.vertices[face.idx[k]];
                const vector3<double> q = frame.toCamera(vector3<double>(v.x, v.y, v.z));
                depth[k] = frame.depthOf(q);
                // There is no clipping at the camera plane: one corner at or behind it drops the
                // entire face, since the projection of such a point has no meaning in the image.
                // This test has to precede project(). Ranges of non-frame cameras are exempt.
                if (frame.frameType && depth[k] <= 0) {
                    dropped = true;
                    break;
                }
                const vector2<double> pixel = frame.calibration.project(q);
                // Puts pixel centres on whole grid numbers: the centre of the first pixel, 0.5,
                // becomes 0. The scan can then evaluate its planes at the integer column and row.
                x[k] = pixel.x - 0.5;
                y[k] = pixel.y - 0.5;
            }
            if (dropped) {
                continue;
            }
            // Cheap rejection of faces entirely beyond one side of the image. It may let a face
            // through that misses the image, which costs only time, as the scan is limited to
            // width and height.
            if (std::min({x[0], x[1], x[2]}) > double(width) ||
                std::min({y[0], y[1], y[2]}) > double(height) || std::max({x[0], x[1], x[2]}) < 0 ||
                std::max({y[0], y[1], y[2]}) < 0) {
                continue;
            }
            internal::TriangleScan scan;
            if (!scan.setup(x, y)) {
                continue;
            }
            // Fits depth as a linear function of column and row through the three corners, so a
            // pixel's depth needs just one evaluation.
            const internal::TriangleScan::Plane plane0 = scan.plane(depth);
            // The callback gets one row and a half-open column range [c0, c1). It indexes without
            // checks and relies on the limits passed here to stay inside the image.
            scan.forEachSpan(
                width, 0, height, [&](std::int64_t r, std::int64_t c0, std::int64_t c1) {
                    float* row = depthImage.row(static_cast<std::size_t>(r));
                    for (std::int64_t c = c0; c < c1; ++c) {
                        // Narrowed to float before the comparison, so that the new and the stored
                        // depth have the same precision. Keeping the smaller one makes the result
                        // independent of drawing order: a roof at 6 replaces ground at 10, and
                        // later ground does not replace the roof.
                        const float d = static_cast<float>(plane0.at(double(c), double(r)));
                        if (d < row[c]) {
                            row[c] = d;
                        }
                    }
                });
        }
    }
}

// Renders one tile from one photo. Each face is scanned in tile space with four interpolated
// values: height, the two photo coordinates and camera depth. A pixel goes to the highest surface,
// and only then is it asked whether the photo shows that surface. outMask is 255 where a colour
// was written and 0 elsewhere; outTile is not cleared, so its pixels mean something only where the
// mask is 255. Corner a maps to the start of column 0 and row 0, b to the opposite end, and they
// must differ in both x and y.
template <class T>
void OrthoimageRendererMesh::rectifyTile(
    const std::shared_ptr<Camera>& camera, int plane, const typed_image<T>& photo,
    const typed_image<unsigned char>& photoMask, const typed_image<float>& depthImage,
    const vector2<double>& a, const vector2<double>& b, std::uint64_t tileWidth,
    std::uint64_t tileHeight, typed_image<T>& outTile, typed_image<unsigned char>& outMask) const {
    if (!camera) {
        throw null_camera();
    }
    if (photo.empty() || depthImage.empty()) {
        throw null_image();
    }
    const CameraBase& base = *camera->base();
    const MeshPlaneFrame frame = meshPlaneFrame(base, plane);
    meshCheckPlaneImage(photo.width, photo.height, photo.channels, frame.calibration, false);
    meshCheckPlaneImage(depthImage.width, depthImage.height, depthImage.channels, frame.calibration,
                        true);
    // An empty mask means that no part of the photo is excluded.
    if (!photoMask.empty()) {
        meshCheckPlaneImage(photoMask.width, photoMask.height, photoMask.channels,
                            frame.calibration, true);
    }
    // Buffers of the right shape are reused, so a caller can pass the same tile and mask again;
    // any other shape is replaced.
    if (outMask.width != tileWidth || outMask.height != tileHeight || outMask.channels != 1 ||
        outMask.empty()) {
        outMask = typed_image<unsigned char>(tileWidth, tileHeight, 1);
    }
    if (outTile.width != tileWidth || outTile.height != tileHeight ||
        outTile.channels != photo.channels || outTile.empty()) {
        if (photo.channels < 0) {
            throw std::runtime_error("Negative channel count");
        }
        outTile = typed_image<T>(tileWidth, tileHeight, photo.channels);
    }

    // The height buffer starts at the lowest value, the mirror image of the depth pass: here the
    // largest value wins, so the first face to reach a pixel is accepted.
    std::vector<float> heights(static_cast<std::size_t>(tileWidth * tileHeight), -kNoDepth);
    outMask.clear();
    // Placed after the allocations, so an empty tile still returns outputs of the requested shape,
    // and before the divisions and row accesses below.
    if (tileWidth == 0 || tileHeight == 0) {
        return;
    }
    // The u and v of the mesh vertices are relative to `origin`, so the tile corners are moved
    // into the same system before they are compared or mapped.
    const double ax = a.x - origin.x, ay = a.y - origin.y;
    const double bx = b.x - origin.x, by = b.y - origin.y;
    // A north-up tile has a.y above b.y, so the overlap test with the leaf needs sorted bounds.
    // The mapping of vertices keeps the unsorted corners, because their order carries the
    // direction of the axes.
    const double boxMinX = std::min(ax, bx), boxMaxX = std::max(ax, bx);
    const double boxMinY = std::min(ay, by), boxMaxY = std::max(ay, by);
    const double tw = static_cast<double>(tileWidth), th = static_cast<double>(tileHeight);
    const double photoW = static_cast<double>(frame.calibration.width);
    const double photoH = static_cast<double>(frame.calibration.height);
    const auto width = static_cast<std::int64_t>(tileWidth);
    const auto height = static_cast<std::int64_t>(tileHeight);
    std::vector<T> colour(static_cast<std::size_t>(std::max(0, photo.channels)));

    for (const MeshPartition* leaf : MeshPartition::leaves(partition)) {
        const UVRect& e = leaf->uvBounds;
        // uvBounds is ordered minimum u, minimum v, maximum u, maximum v. Boxes that merely touch
        // are kept.
        if (boxMinX > e[2] || boxMaxX < e[0] || boxMinY > e[3] || boxMaxY < e[1]) {
            continue;
        }
        const RenderMesh& mesh = *leaf->mesh;
        for (const MeshRenderer::UVMeshFace& face : mesh.faces) {
            if (face.idx[0] >= mesh.vertices.size() || face.idx[1] >= mesh.vertices.size() ||
                face.idx[2] >= mesh.vertices.size()) {
                continue;
            }
            double gx[3], gy[3], s[3], t[3], h[3], u[3], v[3], d[3];
            vector3<double> p[3];
            bool behind = false;
            for (int k = 0; k < 3; ++k) {
                const MeshRenderer::UVMeshVertex& vertex = mesh.vertices[face.idx[k]];
                p[k] = vector3<double>(vertex.x, vertex.y, vertex.z);
                // The signed divisor handles flipped axes without a special case. With ay = 4.5,
                // by = -4.5 and 30 rows, a vertex at v = 1.5 gets t = -3 / -9 = 1/3 and grid row
                // 10 - 0.5 = 9.5. The half pixel puts pixel centres on whole numbers, as in the
                // depth pass.
                s[k] = (double(vertex.u) - ax) / (bx - ax);
                t[k] = (double(vertex.v) - ay) / (by - ay);
                gx[k] = tw * s[k] - 0.5;
                gy[k] = th * t[k] - 0.5;
                // Lifting by a hair lets a face win over the lower of two coincident surfaces.
                const double z = vertex.w;
                // The absolute value makes the shift go upward for negative heights too: 100
                // becomes 100.01 and -100 becomes -99.99.
                h[k] = z + std::abs(z) * 0.0001;
                const vector3<double> q = frame.toCamera(p[k]);
                const double depth = frame.depthOf(q);
                // Unlike in renderCameraDepth, a corner behind the camera does not drop the face
                // here; it is only noted, because the face still takes part in the height test.
                behind = behind || depth <= 0;
                const vector2<double> pixel = frame.calibration.project(q);
                u[k] = pixel.x / photoW;
                v[k] = pixel.y / photoH;
                // Slack of a thousandth for the visibility test, so that a surface does not hide
                // itself through rounding or the blended depth read. Ground at depth 10 is tested
                // as 9.99 against its own stored 10 and passes, while a roof at 6 in front still
                // hides it.
                d[k] = 0.999 * depth;
            }
            if (std::min({s[0], s[1], s[2]}) > 1 || std::min({t[0], t[1], t[2]}) > 1 ||
                std::max({s[0], s[1], s[2]}) < 0 || std::max({t[0], t[1], t[2]}) < 0) {
                continue;
            }
            // The cross product of two edges gives a normal toward the side from which the corners
            // run counter-clockwise. For the edges (1, 0, 0) and (0, 1, 0) it is (0, 0, 1); a
            // camera 10 above gives a dot product of 10, so the face is turned toward it. Zero,
            // meaning edge-on or without area, counts as turned away. The winding of the mesh
            // therefore decides which faces take colour.
            const vector3<double> e1 = p[1] - p[0], e2 = p[2] - p[0];
            const vector3<double> n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                                    e1.x * e2.y - e1.y * e2.x);
            const vector3<double> toCamera = frame.centre - p[0];
            const bool facesAway = toCamera.x * n.x + toCamera.y * n.y + toCamera.z * n.z <= 0;
            if (behind || facesAway) {
                // Still drawn, so that it hides lower surfaces, but it takes no colour.
                for (int k = 0; k < 3; ++k) {
                    // With -1 at all three corners the interpolated position is negative across
                    // the whole face, so the range test in the scan rejects each pixel. This has
                    // to happen before the planes for u and v are built.
                    u[k] = v[k] = -1;
                }
            }
            internal::TriangleScan scan;
            if (!scan.setup(gx, gy)) {
                continue;
            }
            const internal::TriangleScan::Plane hp = scan.plane(h);
            const internal::TriangleScan::Plane up = scan.plane(u);
            const internal::TriangleScan::Plane vp = scan.plane(v);
            const internal::TriangleScan::Plane dp = scan.plane(d);
            scan.forEachSpan(
                width, 0, height, [&](std::int64_t r, std::int64_t c0, std::int64_t c1) {
                    const double rr = static_cast<double>(r);
                    float* heightRow = heights.data() + static_cast<std::size_t>(r) * tileWidth;
                    unsigned char* maskRow = outMask.row(static_cast<std::size_t>(r));
                    T* tileRow = outTile.row(static_cast<std::size_t>(r));
                    for (std::int64_t c = c0; c < c1; ++c) {
                        const double cc = static_cast<double>(c);
                        const float hc = static_cast<float>(hp.at(cc, rr));
                        // Only a strictly higher stored surface stops the pixel; at equal height
                        // the face drawn later takes over.
                        if (heightRow[c] > hc) {
                            continue;
                        }
                        // Height and mask are updated before any visibility test. If the new,
                        // higher surface turns out to be hidden in the photo or outside it, the
                        // pixel must end as 0 and not keep the mask of the lower surface it
                        // covers.
                        heightRow[c] = hc;
                        maskRow[c] = 0;
                        const double uc = up.at(cc, rr), vc = vp.at(cc, rr);
                        // Written so that a position that is not a number counts as outside.
                        if (!(uc >= 0 && vc >= 0 && uc <= 1 && vc <= 1)) {
                            continue;
                        }
                        if (!photoMask.empty()) {
                            unsigned char m = 0;
                            // The mask is tested by its nearest pixel, and any value other than 0
                            // lets the position through.
                            sampleMaskNearest(photoMask, &m, 1, uc, vc);
                            if (m == 0) {
                                continue;
                            }
                        }
                        float seen = 0;
                        // Depth is blended between neighbouring pixels, so the border between a
                        // near and a far surface is smeared by about one photo pixel. The stride
                        // is passed because rows may be longer than the width.
                        sampleBilinear(depthImage.data, depthImage.width, depthImage.height,
                                       depthImage.stride, 1, &seen, uc, vc, 1);
                        if (dp.at(cc, rr) >= seen) {
                            continue;  // the photo shows another surface in front of this one
                        }
                        meshSamplePhoto(photo, colour.data(), uc, vc);
                        std::copy(colour.begin(), colour.end(),
                                  tileRow + static_cast<std::size_t>(c) * colour.size());
                        // Set last, after every test has passed and the colour is in place.
                        maskRow[c] = 255;
                    }
                });
        }
    }
}

// One instantiation for each pixel type that renderTile dispatches to; keep the two sets in step.
template void OrthoimageRendererMesh::rectifyTile<unsigned char>(
    const std::shared_ptr<Camera>&, int, const typed_image<unsigned char>&,
    const typed_image<unsigned char>&, const typed_image<float>&, const vector2<double>&,
    const vector2<double>&, std::uint64_t, std::uint64_t, typed_image<unsigned char>&,
    typed_image<unsigned char>&) const;
template void OrthoimageRendererMesh::rectifyTile<unsigned short>(
    const std::shared_ptr<Camera>&, int, const typed_image<unsigned short>&,
    const typed_image<unsigned char>&, const typed_image<float>&, const vector2<double>&,
    const vector2<double>&, std::uint64_t, std::uint64_t, typed_image<unsigned short>&,
    typed_image<unsigned char>&) const;
template void OrthoimageRendererMesh::rectifyTile<unsigned int>(
    const std::shared_ptr<Camera>&, int, const typed_image<unsigned int>&,
    const typed_image<unsigned char>&, const typed_image<float>&, const vector2<double>&,
    const vector2<double>&, std::uint64_t, std::uint64_t, typed_image<unsigned int>&,
    typed_image<unsigned char>&) const;
template void OrthoimageRendererMesh::rectifyTile<float>(
    const std::shared_ptr<Camera>&, int, const typed_image<float>&,
    const typed_image<unsigned char>&, const typed_image<float>&, const vector2<double>&,
    const vector2<double>&, std::uint64_t, std::uint64_t, typed_image<float>&,
    typed_image<unsigned char>&) const;
template void OrthoimageRendererMesh::rectifyTile<double>(
    const std::shared_ptr<Camera>&, int, const typed_image<double>&,
    const typed_image<unsigned char>&, const typed_image<float>&, const vector2<double>&,
    const vector2<double>&, std::uint64_t, std::uint64_t, typed_image<double>&,
    typed_image<unsigned char>&) const;

namespace {

// Bridges the untyped images of renderTile to the typed kernel. T comes from the renderer's data
// type, and the photo must already have it: converting an Image of another type throws
// std::bad_cast, so an 8-bit photo given to a float renderer is refused, not converted.
template <class T>
void meshRenderTileAs(const OrthoimageRendererMesh& renderer, const std::shared_ptr<Camera>& camera,
                      int plane, const Image& photo, const typed_image<unsigned char>& photoMask,
                      const typed_image<float>& depthImage, const vector2<double>& a,
                      const vector2<double>& b, std::uint64_t tileWidth, std::uint64_t tileHeight,
                      Image& outTile, typed_image<unsigned char>& outMask) {
    const typed_image<T> typedPhoto(photo);
    typed_image<T> typedTile;
    // The check avoids that same exception for the output: a tile of another type, or one not yet
    // set, is left out and rectifyTile allocates a new one.
    if (outTile.dataType == ImageDataTypeOf<T>::value) {
        typedTile = typed_image<T>(outTile);
    }
    renderer.rectifyTile<T>(camera, plane, typedPhoto, photoMask, depthImage, a, b, tileWidth,
                            tileHeight, typedTile, outMask);
    // Reached only when the kernel returned normally, so outTile is not reassigned after an
    // exception.
    outTile = Image(typedTile);
}

}  // namespace

// Chooses the pixel type at run time from the renderer's dataType, not from the photo's.
void OrthoimageRendererMesh::renderTile(const std::shared_ptr<Camera>& camera, int plane,
                                        const Image& photo,
                                        const typed_image<unsigned char>& photoMask,
                                        const typed_image<float>& depthImage,
                                        const vector2<double>& a, const vector2<double>& b,
                                        std::uint64_t tileWidth, std::uint64_t tileHeight,
                                        Image& outTile, typed_image<unsigned char>& outMask) const {
    switch (dataType) {
        case 2:
            return meshRenderTileAs<unsigned char>(*this, camera, plane, photo, photoMask,
                                                   depthImage, a, b, tileWidth, tileHeight, outTile,
                                                   outMask);
        case 4:
            return meshRenderTileAs<unsigned short>(*this, camera, plane, photo, photoMask,
                                                    depthImage, a, b, tileWidth, tileHeight,
                                                    outTile, outMask);
        case 6:
            return meshRenderTileAs<unsigned int>(*this, camera, plane, photo, photoMask,
                                                  depthImage, a, b, tileWidth, tileHeight, outTile,
                                                  outMask);
        case 7:
            return meshRenderTileAs<float>(*this, camera, plane, photo, photoMask, depthImage, a, b,
                                           tileWidth, tileHeight, outTile, outMask);
        case 10:
            return meshRenderTileAs<double>(*this, camera, plane, photo, photoMask, depthImage, a,
                                            b, tileWidth, tileHeight, outTile, outMask);
        // Thrown before the photo or the outputs are touched. Supporting another type takes a new
        // case above.
        default:
            throw std::runtime_error("Unsupported orthomosaic data type");
    }
}

}  // namespace orb
