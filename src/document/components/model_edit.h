#pragma once

// Undoable changes of the faces of a model: a command records the faces (and the vertices no
// remaining face uses, and the texture half likewise) that it removes or appends, so that it can
// move the mesh between the state without those items and the state with them, in either
// direction, without a copy of the whole mesh. A command is "applied" when the mesh is in its
// after-state: the counts without the items for a removal, with them for an addition.
// A vertex move (smoothing) records the moved vertices' positions instead and swaps them with the
// mesh's both ways; it is applied after a redo, unapplied after an undo, and never changes counts.
//
// Threads: one thread at a time, the one that edits the model.
// Borrows: the model, which keeps the command on its stacks and outlives it.

#include <cstdint>
#include <memory>
#include <vector>

#include "document/components/mesh.h"
#include "document/model/edit_records.h"

namespace orb {

class MeshModel;

// The geometry half: faces and vertices with their indices in the mesh that has the items.
using FaceEdit = MeshRemovalRecord<Mesh::Vertex, Mesh::Face>;
// The texture half: texture faces and texture coordinates likewise.
using TexFaceEdit = MeshRemovalRecord<Mesh::TexVertex, Mesh::TexFace>;

class MeshModelCmd {
  public:
    // An empty command (a removal of nothing).
    explicit MeshModelCmd(MeshModel& model) : model_(model) {}

    // Records, without changing the mesh (read first when needed), the removal of the faces
    // whose mask byte is set (with `crop`: not set), with every vertex and texture coordinate
    // that no remaining face uses. Fails: false, nothing recorded, when the mask is shorter than
    // the faces or an index is out of range.
    [[nodiscard]] bool removeFaces(const std::vector<std::uint8_t>& mask, bool crop);
    // Records the addition of `faces` (flags kept) at the end of the mesh; on a mesh with texture
    // faces also one texture coordinate (0, 0) and a texture face (k, k, k, page 0) per face.
    // Fails: false, nothing recorded, when a face names a vertex that does not exist or the
    // counts pass the 32-bit indices of the record.
    [[nodiscard]] bool appendFaces(const std::vector<Mesh::Face>& faces);
    // Records moving vertex indices[k] to positions[k], without changing the mesh (read first when
    // needed); the command starts unapplied. Fails: false, nothing recorded, when the two lists
    // differ in length or an index is out of range.
    [[nodiscard]] bool moveVertices(std::vector<std::uint32_t> indices,
                                    std::vector<vector3<float>> positions);

    // Whether the mesh's four sizes are those of the applied (canUndo) or unapplied (canRedo)
    // state.
    bool canUndo() const;
    bool canRedo() const;
    // Applies, respectively reverts, the command, then recounts the selection and the
    // statistics. Fails: false, mesh unchanged, when the mesh is not in the expected state.
    [[nodiscard]] bool redo();
    [[nodiscard]] bool undo();

    bool isAppend() const { return isAppend_; }
    bool isMove() const { return isMove_; }
    const FaceEdit& faceEdit() const { return faces_; }
    const TexFaceEdit& texFaceEdit() const { return texFaces_; }

  private:
    // Whether the mesh is in the state with (true) or without the items.
    bool meshInState(bool withItems) const;
    [[nodiscard]] bool insertItems();
    [[nodiscard]] bool removeItems();
    // The move both ways: the recorded positions and the mesh's trade places.
    [[nodiscard]] bool swapPositions();

    MeshModel& model_;
    FaceEdit faces_;
    TexFaceEdit texFaces_;
    bool isAppend_ = false;
    bool isMove_ = false;
    bool moved_ = false;                         // a move command is applied
    std::size_t moveVertexCount_ = 0;            // the mesh's vertex count when recorded
    std::vector<std::uint32_t> moveIndices_;     // vertices of a move
    std::vector<vector3<float>> movePositions_;  // the positions the next swap puts in place
};

}  // namespace orb
