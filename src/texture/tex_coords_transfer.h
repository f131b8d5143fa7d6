#pragma once

// Carrying texture coordinates from one model of a surface to another (a decimated copy that was
// parametrised instead of the full model).
//
// Threads: runs on the calling thread; other threads stay off both meshes. Fails: null_model or
// std::runtime_error, the target then unchanged.

#include <memory>

#include "foundation/progress.h"

namespace orb {

class MeshModel;

// Gives `target` the texture coordinates of `source`, a model of the same surface (typically a
// decimated copy that was parametrised instead of the full model).
//
// Every target face gets the page of the source face nearest to its centroid. Each of its corners
// gets coordinates interpolated (extrapolated beside the face) in the plane of the source face
// nearest to the corner among those reachable from that nearest face in at most two steps through
// shared texture vertices, so a corner never takes coordinates from across a chart seam. A target
// vertex shares one texture vertex among its faces exactly when they chose the same source face
// for it. The target's texture vertices and texture faces are replaced (one texture face per
// face); its vertices and faces and the source stay as they are.
//
// Progress: 65 once the search grid is built, 100 at the end.
// Fails: throws null_model for a null model and std::runtime_error "Missing uv coordinates" when
// the target has faces and the source has no faces or not one texture face per face with indices
// inside its texture coordinates; the target is unchanged then.
// Threads: runs on the calling thread; the caller keeps other threads off both meshes.
void transferTexCoords(const std::shared_ptr<MeshModel>& source,
                       const std::shared_ptr<MeshModel>& target,
                       const ProgressCallback& progress = ProgressCallback());

}  // namespace orb
