#pragma once

// The area of a model's faces and the volume its closed surface encloses, in world units: the
// measurement command and the scripting module's area and volume report these.
//
// The surface counts as closed when every face edge is shared with another face (an edge used by
// three or more faces still counts as shared); an edge used once, or twice by the same face, opens
// it. Faces whose corners run counter-clockwise seen from outside give a positive volume; an
// inside-out surface gives a negative one. Each face is measured in double from its stored
// single-precision corners, so any coordinates float holds give finite sums and georeferenced
// coordinates (UTM metres) keep the precision of their differences.
//
// Threads: runs on the calling thread, takes no locks and only reads the model.

#include <memory>

namespace orb {

class MeshModel;

// The result record: the enclosed volume (0 for an open surface) and the total area.
struct MeshMetrics {
    double volume = 0;
    double area = 0;
};

// Fills both fields of `metrics` from the model's mesh. When the model belongs to a chunk, the
// values are taken from chunk to world units by the chunk transform's scale s (the root mean
// square of the columns of its 3 x 3 block): area times s², volume times s³; a transform whose
// 3 x 3 block is zero gives 0 for both. A model outside a chunk keeps the mesh's own units. Faces
// with a vertex index out of range are left out of both sums and of the closedness test.
// Fails: throws null_model ("Null model") when the model is null or has no mesh (its mesh is
// null or empty: no vertices and no faces); `metrics` is then left as it was.
void measureAreaVolume(MeshMetrics& metrics, const std::shared_ptr<MeshModel>& model);

}  // namespace orb
