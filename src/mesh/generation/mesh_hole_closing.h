#pragma once

// Closing the holes of a model's mesh: every boundary loop is triangulated from its own vertices
// (no vertex is added), and the triangles of the smallest holes, up to a share of the total hole
// area, join the mesh as selected faces in one undoable edit, after the topology repair
// (mesh_topology_repair.h) has removed the faces that would make the loops ambiguous.
//
// Loops: the boundary edges (an edge of one face only) are linked into loops by turning around
// the end vertex of each edge through the faces that share its edges, until the next boundary
// edge; loops are traced in the order of their first face and slot. Each loop is triangulated by
// ear clipping: the ear (predecessor T, vertex V, successor N of an entry whose edge and its
// predecessor's lie in different faces) with the greatest |(V - T) x (N - T)| / longest squared
// side is clipped first, the first of equal ones; the new face (N, V, T) runs each of its edges
// opposite to the boundary edge it closes, so it takes the orientation of the faces around.
//
// Budget: with v = level / 100, the holes are taken smallest area first (equal areas in the order
// found) while the sum of their areas stays within v x (total x 1.01 x v); level 100 and above
// fills every hole, 0 only holes of zero area, a negative level acts as its absolute value.
//
// Threads: the caller's; the model is edited by one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orb {

class Mesh;
class MeshModel;

// The triangles that fill one boundary loop (vertex indices of the mesh) and their area (each
// triangle's in single precision, summed in double).
struct MeshHole {
    std::vector<std::array<std::uint32_t, 3>> triangles;
    double area = 0;
};

// One hole per boundary loop of the mesh, in the order the loops are first met; a loop in which
// no ear can be chosen gives a hole without triangles.
// Fails: std::runtime_error "Can't close holes" (after "Error: multiple edges detected" or
// "Error: flipped normals detected" on the log) for an edge of more than two faces or two faces
// that run a shared edge the same way; std::length_error for more faces than 32-bit indices
// number. Vertex indices out of range fail as "Can't close holes" too.
[[nodiscard]] std::vector<MeshHole> findMeshHoles(const Mesh& mesh);

// The indices of the holes that fit the budget of `level` (above), in the order they are taken.
[[nodiscard]] std::vector<std::size_t> holesWithinBudget(const std::vector<MeshHole>& holes,
                                                         int level);

// Repairs the topology (one undoable edit when it removes faces), then fills the holes within
// the budget of `level` as new faces with the selected flag, in one undoable edit (none when no
// triangle is added). Returns the number of faces added.
// Fails: null_model for a null model; as findMeshHoles (the repair stays applied, nothing is
// filled); disk_io_error when the stored mesh cannot be read.
std::size_t closeHoles(MeshModel* model, int level);

}  // namespace orb
