#pragma once

// Laplacian smoothing of a model's mesh: in each pass every vertex moves to the weighted mean of
// its neighbours, computed from the positions at the start of the pass (double precision, stored
// as float). A vertex on the border of the surface (an edge of one face only) moves to the mean of
// its neighbours along the border, so borders stay borders; a vertex of no face keeps its place.
//
// Weights: equal (each face edge from a vertex to a neighbour counts once), or cotangent: an
// interior edge (a, b) of a face whose third vertex is c weighs cot(angle at c) in both
// directions, so an edge between two faces gets the sum of its two opposite cotangents. A face
// with two coincident corners gives its edges weight 1. Cotangents are clamped to
// [0, kMaxCotangentWeight]: unclamped, a nearly degenerate face puts a huge positive and a huge
// negative weight around one vertex whose sum is near zero, and the vertex flies off; clamped,
// every new position is a convex combination of neighbours. A vertex whose weights sum to 0
// (every opposite angle right or obtuse) keeps its position in that pass.
//
// Threads: the caller's; the model is edited by one thread at a time.

#include <vector>

#include "foundation/vector.h"

namespace orb {

class Mesh;
class MeshModel;

// The largest weight a cotangent may give an edge: an opposite angle of about 5.7 degrees.
inline constexpr double kMaxCotangentWeight = 10.0;

// The vertex positions after `passes` passes (none for passes <= 0). Face vertex indices out of
// range are ignored with their faces.
[[nodiscard]] std::vector<vector3<float>> smoothedPositions(const Mesh& mesh, int passes,
                                                            bool cotangentWeights);

// Smooths the model's mesh in place as one undoable edit of the vertex positions (only the
// vertices that moved are recorded); texture coordinates, colours, faces and textures are
// untouched. Returns the number of vertices that moved; nothing is recorded when none did.
// Fails: null_model for a null model.
std::size_t smoothMesh(MeshModel* model, int passes, bool cotangentWeights);

}  // namespace orb
