/*
 * Finds the faces of a model's mesh that topology repair removes and takes them out as one
 * undoable command. analyze turns the mesh's index triples into an edge table and lets
 * markTopologyDefects fill marks_; apply later hands those marks to the model. Between the two
 * calls marks_ alone carries the result, so the mesh must keep the number and order of its faces.
 */
#include "mesh/generation/mesh_topology_repair.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "document/components/mesh_model.h"
#include "document/components/model_edit.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "mesh/generation/internal/edge_ring_table.h"
#include "mesh/generation/internal/mesh_faces.h"

namespace orb {

void CmdFixMesh::analyze(const ProgressCallback& progress) {
    if (model_ == nullptr) {
        throw null_model();
    }
    progress.setStatus("Analyzing mesh...");
    const std::shared_ptr<Mesh> mesh = model_->mesh();
    const internal::EdgeRingTable table(internal::faceIndexTriples(*mesh));
    const internal::TopologyDefects found = internal::markTopologyDefects(table, marks_);
    const std::pair<bool, const char*> lines[] = {
        {found.nullFaces, "null faces detected - fixed"},
        {found.duplicateFaces, "duplicate faces detected - fixed"},
        {found.multipleEdges, "multiple edges detected - fixed"},
        {found.flippedNormals, "flipped normals detected - fixed"},
        {found.floatingFaces, "floating faces detected - fixed"},
    };
    for (const auto& [present, text] : lines) {
        if (present) {
            logOut() << text << std::endl;
        }
    }
}

std::uint64_t CmdFixMesh::apply() {
    if (model_ == nullptr) {
        return 0;
    }
    const std::shared_ptr<Mesh> mesh = model_->mesh();
    const std::size_t faces = mesh->faces.size();
    // The range stops at the shorter of the two arrays, so marks_ left from a mesh of another size
    // is not read past its end.
    const auto count = static_cast<std::uint64_t>(
        std::count_if(marks_.begin(),
                      marks_.begin() + static_cast<std::ptrdiff_t>(std::min(faces, marks_.size())),
                      [](std::uint8_t m) { return m != 0; }));
    if (faces == 0 || count == 0) {
        return 0;
    }
    auto command = std::make_shared<MeshModelCmd>(*model_);
    // The size test comes first, so removeFaces never sees marks of the wrong length, and the
    // command is pushed only once it has accepted them.
    if (marks_.size() != faces || !command->removeFaces(marks_, false) ||
        !model_->pushCommand(command)) {
        throw std::runtime_error("Mesh changed since its analysis");
    }
    logOut() << "total " << count << " faces removed" << std::endl;
    return count;
}

}  // namespace orb
