#pragma once

// Software renders of a model's triangle mesh as one camera sees it, given the camera's pose and
// calibration, into images the caller supplies: depth, depth and normals, silhouette mask, and
// colour (float or 8-bit).
//
// Conventions. `pose` carries camera coordinates into model coordinates (a camera's transform,
// row-major 4x4); its rotation is rotationPart(pose) and the camera centre its translation divided
// by pose(3, 3). Camera coordinates: x right, y down, z forward; depth is z, not the range. A
// corner p is seen at q = R^T (p - c), projected by Calibration::project (whose principal point
// follows the calibration's own size, whatever the target's) and shifted by half a pixel, so pixel
// (column k, row r) is sampled at its centre. Each face is a straight-edged triangle between its
// projected corners, never subdivided, clipped or culled by orientation; a face with a corner
// behind the camera is not drawn at all (q.z <= 0 for the depth and normal renders, q.z < 0 for
// the mask and image renders). Pixel coverage: the triangle scan rule of triangle_scan.h;
// values are interpolated affinely in the image, in double. Every target is zeroed first, so 0
// means "no surface" in every output. Faces naming a vertex the mesh does not have are skipped.
//
// Threads: the depth, normal and mask renders draw on the worker pool (the image split into row
// bands, each band drawing every face in face order, so results are the same at every thread
// count and equal the single-threaded form's); the image renders and
// renderModelDepthSingleThreaded run on the calling thread. The caller keeps the model and its
// mesh alive and unchanged during a call; distinct calls may run at once.
// Fails: null_model without a model; null_image for a target without pixel data; the normal map
// throws std::runtime_error "Wrong buffer size" unless depth has 1 channel, normals 3 and both the
// same size (nothing written then); std::bad_alloc when the image renders' depth buffer cannot be
// allocated.

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"

namespace orb {

class MeshModel;

// Depth (camera z) of the nearest surface per pixel into channel 0 of `depth`; of two faces at
// exactly the same depth the later in face order stays.
void renderModelDepth(const MeshModel* model, typed_image<float>& depth, const Matrix4x4& pose,
                      const Calibration& calibration);
// The same on the calling thread only.
void renderModelDepthSingleThreaded(const MeshModel* model, typed_image<float>& depth,
                                    const Matrix4x4& pose, const Calibration& calibration);
// Depth as renderModelDepth, and the unit geometric normal of the nearest face (as its winding
// gives it, in camera coordinates, (0, 0, 0) for a degenerate face) into the three channels of
// `normals`.
void renderModelNormalMap(const MeshModel* model, typed_image<float>& depth,
                          typed_image<float>& normals, const Matrix4x4& pose,
                          const Calibration& calibration);
// 255 in channel 0 of every pixel that any face covers, hidden faces included.
void renderModelMask(const MeshModel* model, typed_image<unsigned char>& mask,
                     const Matrix4x4& pose, const Calibration& calibration);
// The model's colour with hidden surfaces removed (of two faces at exactly the same depth the
// earlier in face order stays). Textured when the model has textures, one texture face per face,
// and every page the texture faces name decodes (decodeImageForDisplay, RGBA) into pixels: each
// face samples its own page bilinearly at (u, 1 - v) and all the page's channels are stored
// (storePixel). Otherwise the vertex colours (bytes / 255) go to channels 0 to 2. Channels beyond
// what is stored are 0.
void renderModelImageFloat(const MeshModel* model, typed_image<float>& image, const Matrix4x4& pose,
                           const Calibration& calibration);
void renderModelImageByte(const MeshModel* model, typed_image<unsigned char>& image,
                          const Matrix4x4& pose, const Calibration& calibration);

}  // namespace orb
