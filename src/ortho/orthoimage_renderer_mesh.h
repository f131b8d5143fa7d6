#pragma once

// The orthophoto surface of an orthomosaic built over the frame's mesh model. The builder gives
// the renderer the mosaic's channel layout, pixel data type and output projection (a coordinate
// system: system mode; or a planar 4 x 4 matrix: planar mode; the last setter called decides),
// then has it analyse the model: analyzeModel only measures the extent (a quick region
// estimate), analyzeMesh converts the model into a render mesh whose vertices carry their output
// coordinates, partitions it (MeshPartition) and derives the extent and a ground resolution.
// After that the renderer orthorectifies photos (renderBlock), chooses the cameras that see a
// region (camerasForRegion), gives each camera's footprint and evens out the photos' colours
// (calculateColorCorrection).
//
// Conventions. Chunk (internal) coordinates are those of the camera transforms; T below is the
// chunk transform's matrix (internal to geocentric). Output coordinates: in system mode the output
// system's x, y and height, the longitudes of a geographic system within half a turn of the model
// box centre's (CoordinateSystem::longitudeNear), so that a model across 180° E has one unbroken
// range (running on past 180 or -180) as a DEM's grid does; in planar mode the planar matrix
// applied projectively to geocentric points. Render-mesh vertices keep their output position as
// float offsets (u, v, w) from `origin`, so large projected coordinates keep their precision.
// Windows and tiles are given by the output positions of the outer corners of their first and last
// pixels; either axis may run against the coordinate axis (a north-up grid has its second y below
// its first). Pixel centres of every grid the rasteriser draws lie on integers: a position in pixel
// units from the image corner is turned into grid coordinates by subtracting 0.5; a triangle covers
// a pixel (c, r) when y_low < r <= y_high and min(x_a, x_b) < c <= max(x_a, x_b) on that row, so
// faces sharing an edge draw every pixel of it once. Camera depth: camera z for the frame types 0
// to 3, the distance from the centre for the spherical and cylindrical types 4 to 7. An orthophoto
// is an image of the renderer's data type and an 8-bit mask, 255 where the photo supplied the
// pixel.
//
// Data types: 2 (U8), 4 (U16), 6 (U32), 7 (F32), 10 (F64); any other tag fails with
// "Unsupported orthomosaic data type" where pixels are produced.
//
// Owns: its partition (the render mesh and its nodes, shared with nothing else), its correction
// map and coordinate system. Borrows: frames, cameras and photos for the duration of a call.
// Threads: configuration, analysis and colour correction run on one thread and may use the
// worker pool inside; afterwards renderBlock, cameraFootprint and camerasForRegion only read the
// renderer and may run on many threads at once.
// Fails: std::runtime_error-derived errors with the texts named at each operation.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <vector>

#include "alignment/bundle/color_correction.h"
#include "crs/coordinate_system.h"
#include "document/model/entity_table.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"
#include "image/core/image.h"
#include "mesh/kernels/mesh_partition.h"
#include "texture/color/radiometric_correction.h"

namespace orb {

class Camera;
class Frame;
class Photo;
class ProgressCallback;

// A 2D box: minimum x, minimum y, maximum x, maximum y; empty when a minimum exceeds its maximum.
using OrthoExtent = std::array<double, 4>;

class OrthoimageRendererMesh {
  public:
    // The marker of a depth-image pixel that no surface reached.
    static constexpr float kNoDepth = 3.4028235e38f;

    // Defaults: U8, the RGB layout, planar mode with an all-zero matrix, empty extent,
    // resolution 0, an empty partition.
    OrthoimageRendererMesh();

    // --- Configuration ---
    void setChannelLayout(const ChannelLayout& layout) { channelLayout = layout; }
    // Stored unchecked; an unsupported tag fails only when rendering.
    void setDataType(int type) { dataType = type; }
    // System mode through a copy of `crs`.
    void setCoordinateSystem(const CoordinateSystem& crs);
    // Planar mode through this matrix (row-major, geocentric to the output plane).
    void setProjectionMatrix(const Matrix4x4& matrix);
    // The output system (kind none in planar mode).
    CoordinateSystem coordinateSystem() const { return outputCrs; }

    // --- Analysis ---
    // Sets `extent` to the output box of the model's vertices; nothing else changes.
    // Fails: null_frame, null_chunk, null_model; "Unsupported datum transformation" in system
    // mode when the chunk's datum cannot be carried to the output datum, before any output
    // coordinate is computed; the first projection error of the vertex loop (vertical datum
    // missing or out of range), rethrown after the loop.
    void analyzeModel(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    // Rebuilds the render mesh and partition and recomputes origin, outputMatrix, outputRotation,
    // extent and resolution from the configured projection; running it again gives the same
    // state. The resolution is the model's "model/resolution" / "model/depth_downscale" times
    // the chunk scale, else an estimate over the model and the aligned cameras (0 when none).
    // Fails: as analyzeModel; errors of the resolution estimate (the progress callback's abort).
    void analyzeMesh(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);

    // --- Camera selection ---
    // Output box of the partition leaves that plane 0 of the camera sees (their oriented boxes,
    // not the triangles); empty when it sees none. Fails: null_camera.
    OrthoExtent cameraFootprint(const std::shared_ptr<Camera>& camera) const;
    // Keys of the enabled, aligned cameras whose plane 0 sees the box around the surface inside
    // the rectangle between two output points (either order; touching counts). Empty when the
    // frame's chunk is gone or no face meets the rectangle.
    KeySet camerasForRegion(const std::shared_ptr<Frame>& frame, const vector2<double>& first,
                            const vector2<double>& second) const;

    // --- Rendering ---
    // The orthophoto of the camera over a window of width x height output pixels: image (the
    // renderer's data type, the photos' channels) and mask. A multi-plane camera stacks its
    // planes' channels (planes without a photo skipped) and ANDs their masks. The camera's
    // colour correction (cameraCorrections) is applied to its photos first.
    // Fails: null_camera; null_photo (ordinary camera without a photo); "Can't load image: "
    // and the path; "Image size mismatch: " and the path for a photo of another size than its
    // sensor's (the camera's read), "Image size mismatch" for a mask of another size; "Unsupported
    // orthomosaic data type"; std::bad_alloc. No partial result is promised after a failure.
    void renderBlock(const std::shared_ptr<Camera>& camera, const vector2<double>& first,
                     const vector2<double>& second, std::uint64_t width, std::uint64_t height,
                     Image& image, typed_image<unsigned char>& mask) const;
    // The layout a plane's photo is loaded in for a multi-plane camera: the photo's channels
    // without alpha, the RGB preset for three channels with R, G, B in 0..2. The header is read
    // from the photo's bytes when it holds them (as Photo::image decodes them), else from its file.
    // Fails: null_photo; "Can't load image: " and the path for a header without channels.
    static ChannelLayout photoChannelLayout(const std::shared_ptr<Photo>& photo);
    // One plane from its loaded photo (final layout, data type and correction) and its mask
    // (possibly empty): depth pass, then the window cut into tiles of 1024 to 3071 pixels a
    // side, each drawn by renderTile into views of image and mask.
    // Fails: null_camera, null_image, "Image size mismatch", "Negative channel count",
    // "Invalid data type", std::bad_alloc, and renderTile's errors.
    void renderPlane(const std::shared_ptr<Camera>& camera, int plane, const Image& photo,
                     const typed_image<unsigned char>& photoMask, const vector2<double>& first,
                     const vector2<double>& second, std::uint64_t width, std::uint64_t height,
                     Image& image, typed_image<unsigned char>& mask) const;
    // Fills the depth image (the plane calibration's size, one channel) with the nearest camera
    // depth of the surface per pixel, kNoDepth where none. Leaves that plane 0 does not see are
    // skipped; faces with a vertex behind a frame-type camera are dropped, never clipped.
    // Fails: null_camera, null_image, "Image size mismatch" before the image is touched.
    void renderCameraDepth(const std::shared_ptr<Camera>& camera, int plane,
                           typed_image<float>& depthImage) const;
    // One output tile through the rectifyTile member of the renderer's data type; `a` and `b`
    // are the outer corners of the tile's first and last pixels.
    // Fails: "Unsupported orthomosaic data type"; std::bad_cast for a photo of another type;
    // rectifyTile's errors.
    void renderTile(const std::shared_ptr<Camera>& camera, int plane, const Image& photo,
                    const typed_image<unsigned char>& photoMask,
                    const typed_image<float>& depthImage, const vector2<double>& a,
                    const vector2<double>& b, std::uint64_t tileWidth, std::uint64_t tileHeight,
                    Image& outTile, typed_image<unsigned char>& outMask) const;
    // The tile kernel for element type T (unsigned char, unsigned short, unsigned int, float,
    // double): draws the surface from above keeping the highest face per pixel, and takes the
    // photo's colour where that face is seen (front-facing, in the photo, not masked out, not
    // behind the depth image by 0.1 %). Pixels with mask 0 are left as they were.
    // Fails: null_camera, null_image, "Image size mismatch", "Negative channel count", before
    // anything is drawn.
    template <class T>
    void rectifyTile(const std::shared_ptr<Camera>& camera, int plane, const typed_image<T>& photo,
                     const typed_image<unsigned char>& photoMask,
                     const typed_image<float>& depthImage, const vector2<double>& a,
                     const vector2<double>& b, std::uint64_t tileWidth, std::uint64_t tileHeight,
                     typed_image<T>& outTile, typed_image<unsigned char>& outMask) const;

    // --- Colour correction ---
    // Fits one correction per camera of `keys` from control points on the model seen by several
    // photos and stores it in cameraCorrections (cameras without an estimate keep their entry).
    // Prints "analyzing N images... ", "*" or "?" per camera, " done in T sec". Progress 0 to 50
    // collecting, 50 to 100 estimating.
    // Fails: null_frame; the control points' errors (null_model, "Zero resolution"); the first
    // error of any camera after all have finished (cameraCorrections unchanged then).
    void calculateColorCorrection(const std::shared_ptr<Frame>& frame, const KeySet& keys,
                                  const ProgressCallback& progress);
    // One record per plane that has a photo: the control points it sees with their positions
    // and smoothed colours. Fails: null_chunk; "Can't load image: " and the path.
    std::shared_ptr<RadiometricCorrection::ProjectionsList> collectCameraProjections(
        const std::shared_ptr<Camera>& camera, const std::vector<vector3<float>>& points) const;
    void setCameraCorrection(EntityKey key, const ImageColorCorrection& correction) {
        cameraCorrections[key] = correction;
    }

    // --- State streams (distributed processing) ---
    // Writes the configuration and derived members as a plain sequence of little-endian fields:
    // origin, the output matrix (in planar mode the projection as configured, so that the
    // restoring analysis applies the chunk transform once), the output system's WKT, rotation,
    // mode, the corrections in ascending key order, channel layout, data type, resolution,
    // extent. The render mesh is not stored. Fails: false when the stream is or becomes bad
    // (nothing written when it already was).
    [[nodiscard]] bool save(std::ostream& stream) const;
    // Reads what save wrote, then runs analyzeMesh on the frame's model, which rebuilds the
    // partition and recomputes the derived members. Lengths and counts are checked against the
    // bytes the stream actually holds before anything is kept.
    // Fails: false for a missing frame or model, a failed, short or damaged stream or a system
    // text that does not parse (members read before keep their new values); analyzeMesh's
    // exceptions.
    [[nodiscard]] bool load(std::istream& stream, const std::shared_ptr<Frame>& frame);

    // --- State ---
    vector3<double> origin;      // output position of the model box centre
    Matrix4x4 outputMatrix;      // after analyzeMesh: internal to output plane or geocentric
    Matrix4x4 projectionMatrix;  // the planar projection as given (geocentric to output plane)
    CoordinateSystem outputCrs;  // output system in system mode
    Matrix3x3 outputRotation;    // internal directions to output axes; the partition's box axes
    bool useCrs = false;         // system mode (true) or planar mode
    std::map<EntityKey, ImageColorCorrection> cameraCorrections;
    int dataType = 2;
    ChannelLayout channelLayout{ChannelLayout::kRGB};
    double resolution = 0;  // ground size of a photo pixel, 0 when unknown
    OrthoExtent extent{kEmptyExtent};
    MeshPartition partition;  // render mesh (u, v, w = output offsets) and its tree

    static constexpr double kBigDouble = 1.7976931348623157e308;
    static constexpr OrthoExtent kEmptyExtent = {kBigDouble, kBigDouble, -kBigDouble, -kBigDouble};
};

// Bilinear sample of n channels at the normalised position (u, v) (0 and 1 the outer borders):
// foundation's BilinearSampler at the pixel position (u * width, v * height), taps clamped to the
// image (the outermost half pixel repeats the edge pixel), with the float32 rounding rule
// (BilinearRounding::singleThenTruncate: the blend rounded to single precision, then integers
// truncated and clamped to T's range). Channels at or beyond `channels` give 0. The renderer's
// own photo sampling does not use it: it takes the orthorectifiers' rule (truncation of the
// double blend, ortho/internal/photo_sampler.h), which keeps 32-bit and double photos exact.
template <class T>
void sampleBilinear(const T* data, std::size_t width, std::size_t height, std::size_t stride,
                    std::int32_t channels, T* out, double u, double v, std::int32_t n);

// The 8-bit pixel nearest to the normalised position (u, v) (integer part of u * width and
// v * height, clamped); n channels into out, 0 beyond the image's channels.
void sampleMaskNearest(const typed_image<unsigned char>& image, unsigned char* out, int n, double u,
                       double v);

}  // namespace orb
