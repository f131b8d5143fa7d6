#pragma once

// Topology repair of a model's triangle mesh: finds the faces that break a clean, consistently
// oriented two-manifold surface and removes them in one undoable edit of the model. Analysis and
// removal are two calls, so that a caller can show the analysis under a progress display and
// skip the removal when the analysis failed or was stopped:
//
//   CmdFixMesh job(model.get());
//   job.analyze(progress);   // marks faces, prints what it found
//   job.apply();             // removes them as one edit on the model's undo stack
//
// Removed, in this order, marked faces taking no further part: null faces (a repeated vertex
// index); all but one face of a group on the same three vertices (either orientation; the one
// kept is the first, or the first of the other orientation when that one agrees better with the
// faces around it), so a duplicated face leaves no hole; on an edge shared by more than two
// faces, faces in index order until two remain;
// of two faces running a shared edge the same way, the lower-indexed; finally faces that share
// no edge with another face. With each removal go the vertices no remaining face uses.
// Printing: per defect kind found, "null faces detected - fixed", "duplicate faces detected -
// fixed", "multiple edges detected - fixed", "flipped normals detected - fixed", "floating faces
// detected - fixed" (by analyze); "total <n> faces removed" (by apply, when it removed any).
//
// Borrows: the model, which the caller keeps alive. Owns: the removal marks, one byte per face.
// Threads: one thread at a time, the one that may edit the model.

#include <cstdint>
#include <vector>

namespace orb {

class MeshModel;
class ProgressCallback;

class CmdFixMesh {
  public:
    explicit CmdFixMesh(MeshModel* model) : model_(model) {}

    bool hasModel() const { return model_ != nullptr; }

    // Sets the status "Analyzing mesh..." and marks the faces to remove. Vertex indices are only
    // compared, so out-of-range ones do not disturb it.
    // Fails: null_model without a model; std::length_error for more faces than 32-bit face
    // numbers count; disk_io_error when the stored mesh cannot be read; exceptions of the
    // callback pass through.
    void analyze(const ProgressCallback& progress);

    // Removes the marked faces as one undoable edit and returns how many it removed; with no
    // face marked (or no face at all) nothing happens and 0 is returned.
    // Fails: std::runtime_error "Mesh changed since its analysis" when the mesh's face count is no
    // longer the analysed one or the model refuses the edit (nothing changes then).
    std::uint64_t apply();

    // One byte per face of the analysed mesh, 1 = removed by apply.
    const std::vector<std::uint8_t>& marks() const { return marks_; }

  private:
    MeshModel* model_;
    std::vector<std::uint8_t> marks_;
};

}  // namespace orb
