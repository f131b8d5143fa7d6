#pragma once

// Decimation of a model's mesh to a target face count by quadric-error edge collapse (the mesh
// kernels' QuadricDecimator), the common entry of every decimation: in place (source and
// destination the same model) or into another model.
//
// Target at or above the source's face count: the destination receives the source's vertices and
// faces unchanged (colours and face flags included); when source and destination are the same
// model (or share one mesh) the mesh keeps its vertices and faces. Below it: positions are handed
// to the decimator relative to the centre of the source's bounding box, edges are collapsed in
// time slices of 0.1 s with a progress report whenever the integer percentage of removed faces
// changes (0 to 99), vertices left without faces are dropped, and the destination receives the
// remaining vertices (order kept) and the live faces (order kept, selection cleared). Faces with
// a repeated vertex index are dropped there. When the decimator runs out of contractions first,
// the destination keeps more faces than the target.
// Either way the destination ends without texture coordinates and without textures, keeps the
// source's has-vertex-colours flag, has its history emptied (its commands describe the old
// mesh), is validated and has its statistics recounted. The source is read completely before the
// destination is touched.
//
// Threads: the calling thread; the models are used by one thread at a time.
// Fails: exceptions of the progress callback (such as `aborted`) pass through before the
// destination is touched; std::length_error for a mesh whose counts pass 32-bit indices;
// std::bad_alloc when memory runs out; disk_io_error when a stored mesh cannot be read.

#include <cstdint>
#include <memory>

namespace orb {

class MeshModel;
class ProgressCallback;

// Seconds of collapsing between two progress reports.
inline constexpr float kDecimationTimeSlice = 0.1f;

// `timeSlice` is kDecimationTimeSlice except in tests of the progress reports.
void decimateMesh(MeshModel& source, MeshModel& destination, const ProgressCallback& progress,
                  std::uint64_t targetFaces, float timeSlice = kDecimationTimeSlice);

// Largest part of a mesh that decimateMeshInPieces decimates as one.
inline constexpr std::uint64_t kDecimationPieceFaces = 100000;

// decimateMesh for large meshes, on the worker pool and in time linear in the faces: a mesh of
// more than `pieceFaces` faces (and a target below its face count) is cut into parts of at most
// that many faces (halved at the median of the face centres across the widest side, again and
// again), the parts are decimated at once, each to its share of the target, with the quadrics of
// the whole mesh (so a face beside a cut weighs as it does in the whole) and the vertices on the
// cuts held where they are, so the parts still fit together; the parts are then joined, the
// survivors carrying their quadrics, and decimated together to the target, which contracts the
// rings the cuts held. One decimation's heap of a whole large mesh no longer fits the caches, so
// a part costs less per face than the whole did. Otherwise as decimateMesh, which it is for a
// smaller mesh or a target at or above the face count: the same destination fields, the source
// read completely before the destination is touched. The result depends on the mesh, the target
// and `pieceFaces` only, not on the thread count; it is not the one decimateMesh gives.
// Threads: the worker pool (loopThreads) for the parts; the progress callback is called from the
// calling thread only. Fails: as decimateMesh.
void decimateMeshInPieces(MeshModel& source, MeshModel& destination,
                          const ProgressCallback& progress, std::uint64_t targetFaces,
                          std::uint64_t pieceFaces = kDecimationPieceFaces);

// A frame's model decimated into a new model: null when the source has no more faces than
// `targetFaces` (the source is then left alone). Otherwise a new model (loaded, modified) with the
// source's mesh reduced by decimateMesh, the source's vertex-colour flag, display colour and a copy
// of its metadata (a map of its own), and no textures. The source is not changed, so a failure or
// an abort leaves the caller with the model it had.
// Fails: as decimateMesh.
[[nodiscard]] std::shared_ptr<MeshModel> decimatedModel(MeshModel& source,
                                                        std::uint64_t targetFaces,
                                                        const ProgressCallback& progress);

}  // namespace orb
