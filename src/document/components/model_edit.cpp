/*
 * Records face removals, face additions and vertex moves as commands that run in both directions,
 * and keeps the model's two stacks of them. A recording call fills a command without touching the
 * mesh; pushCommand then applies it through its redo and stores it only on success. Removals and
 * additions share one record whose "before" counts include the items and whose "after" counts
 * leave them out, so an addition is a removal run backwards. Clearing and cropping to a region
 * bypass commands and empty both stacks, and derived models are built as new objects.
 */
#include "document/components/model_edit.h"

#include <limits>

#include "document/components/mesh_model.h"
#include "document/photos/meta_data.h"

namespace orb {

namespace {

// The index accessors the removal records work through.
std::uint32_t& faceIndex(Mesh::Face& face, int k) {
    return face.v[std::size_t(k)];
}
std::uint32_t& texFaceIndex(Mesh::TexFace& face, int k) {
    return face.t[std::size_t(k)];
}

// The records keep 32-bit signed indices.
bool fitsRecord(std::size_t count) {
    return count <= std::size_t(std::numeric_limits<std::int32_t>::max());
}

}  // namespace

bool MeshModelCmd::removeFaces(const std::vector<std::uint8_t>& mask, bool crop) {
    const std::shared_ptr<Mesh> mesh = model_.mesh();
    if (!fitsRecord(mesh->faces.size()) || !fitsRecord(mesh->vertices.size()) ||
        !fitsRecord(mesh->texVertices.size())) {
        return false;
    }
    // Both halves are built in locals and reach the members only when both succeed, so a refusal
    // leaves an earlier recording intact.
    FaceEdit faces;
    TexFaceEdit texFaces;
    // The one mask drives both halves, so texture face i has to belong to face i.
    if (!removeFacesByMask(faces, mesh->faces, mesh->vertices, mask, crop, faceIndex) ||
        !removeFacesByMask(texFaces, mesh->texFaces, mesh->texVertices, mask, crop, texFaceIndex)) {
        return false;
    }
    faces_ = std::move(faces);
    texFaces_ = std::move(texFaces);
    isAppend_ = false;
    isMove_ = false;
    return true;
}

bool MeshModelCmd::appendFaces(const std::vector<Mesh::Face>& added) {
    const std::shared_ptr<Mesh> mesh = model_.mesh();
    const std::size_t nf = mesh->faces.size();
    const std::size_t nt = mesh->texFaces.size();
    const std::size_t nuv = mesh->texVertices.size();
    // The spare texture coordinate is counted even when the mesh has no texture faces.
    if (!fitsRecord(nf + added.size()) || !fitsRecord(nt + added.size()) || !fitsRecord(nuv + 1)) {
        return false;
    }
    for (const Mesh::Face& face : added) {
        for (std::uint32_t index : face.v) {
            if (index >= mesh->vertices.size()) {
                return false;
            }
        }
    }
    FaceEdit faces;
    TexFaceEdit texFaces;
    // Equal before and after counts make an empty list a valid record that changes nothing.
    faces.facesBefore = faces.facesAfter = nf;
    faces.itemsBefore = faces.itemsAfter = mesh->vertices.size();
    texFaces.facesBefore = texFaces.facesAfter = nt;
    texFaces.itemsBefore = texFaces.itemsAfter = nuv;
    if (!added.empty()) {
        // With 18 faces and two added, facesBefore becomes 20, facesAfter stays 18 and the new
        // faces get indices 18 and 19. The vertex counts stay equal because added faces may use
        // existing vertices only.
        faces.facesBefore = nf + added.size();
        for (std::size_t i = 0; i < added.size(); ++i) {
            faces.removedFaces.emplace_back(added[i], std::int32_t(nf + i));
        }
        if (nt != 0) {
            // All added texture faces share the one new coordinate, whose index is the old count:
            // with nuv = 16, k is 16 and itemsBefore becomes 17.
            const auto k = std::uint32_t(nuv);
            texFaces.removedItems.emplace_back(Mesh::TexVertex{0, 0}, std::int32_t(k));
            for (std::size_t i = 0; i < added.size(); ++i) {
                Mesh::TexFace t;
                t.t = {k, k, k};
                t.page = 0;
                texFaces.removedFaces.emplace_back(t, std::int32_t(nt + i));
            }
            texFaces.facesBefore = nt + added.size();
            texFaces.itemsBefore = nuv + 1;
        }
    }
    faces_ = std::move(faces);
    texFaces_ = std::move(texFaces);
    isAppend_ = true;
    isMove_ = false;
    return true;
}

// Compares the four sizes and not the contents, so whoever puts in a different mesh of equal sizes
// has to clear the history first.
bool MeshModelCmd::meshInState(bool withItems) const {
    const std::shared_ptr<Mesh> mesh = model_.mesh();
    if (withItems) {
        return mesh->faces.size() == faces_.facesBefore &&
               mesh->vertices.size() == faces_.itemsBefore &&
               mesh->texFaces.size() == texFaces_.facesBefore &&
               mesh->texVertices.size() == texFaces_.itemsBefore;
    }
    return mesh->faces.size() == faces_.facesAfter && mesh->vertices.size() == faces_.itemsAfter &&
           mesh->texFaces.size() == texFaces_.facesAfter &&
           mesh->texVertices.size() == texFaces_.itemsAfter;
}

bool MeshModelCmd::moveVertices(std::vector<std::uint32_t> indices,
                                std::vector<vector3<float>> positions) {
    const std::shared_ptr<Mesh> mesh = model_.mesh();
    if (indices.size() != positions.size()) {
        return false;
    }
    for (const std::uint32_t i : indices) {
        if (i >= mesh->vertices.size()) {
            return false;
        }
    }
    isMove_ = true;
    isAppend_ = false;
    moved_ = false;
    moveVertexCount_ = mesh->vertices.size();
    moveIndices_ = std::move(indices);
    movePositions_ = std::move(positions);
    // Drops what an earlier face recording left, so that faceEdit() and texFaceEdit() are empty
    // for a move.
    faces_ = FaceEdit();
    texFaces_ = TexFaceEdit();
    return true;
}

// The same loop serves redo and undo: after each swap movePositions_ holds what the mesh had
// before it. The direction is not checked here but by the callers, through moved_.
bool MeshModelCmd::swapPositions() {
    const std::shared_ptr<Mesh> mesh = model_.mesh();
    // The indices were checked against this count when recorded, so an equal count keeps them in
    // range.
    if (mesh->vertices.size() != moveVertexCount_) {
        return false;
    }
    for (std::size_t k = 0; k < moveIndices_.size(); ++k) {
        std::swap(mesh->vertices[moveIndices_[k]].position, movePositions_[k]);
    }
    moved_ = !moved_;
    return true;
}

bool MeshModelCmd::canUndo() const {
    if (isMove_) {
        return moved_ && model_.mesh()->vertices.size() == moveVertexCount_;
    }
    // An addition is applied when the items are present, a removal when they are absent; canRedo
    // asks for the opposite state.
    return meshInState(isAppend_);
}

bool MeshModelCmd::canRedo() const {
    if (isMove_) {
        return !moved_ && model_.mesh()->vertices.size() == moveVertexCount_;
    }
    return meshInState(!isAppend_);
}

bool MeshModelCmd::insertItems() {
    const std::shared_ptr<Mesh> mesh = model_.mesh();
    // The sizes were checked as a whole, so neither half refuses.
    return growByRecord(faces_, mesh->faces, mesh->vertices, faceIndex) &&
           growByRecord(texFaces_, mesh->texFaces, mesh->texVertices, texFaceIndex);
}

bool MeshModelCmd::removeItems() {
    const std::shared_ptr<Mesh> mesh = model_.mesh();
    return shrinkByRecord(faces_, mesh->faces, mesh->vertices, faceIndex) &&
           shrinkByRecord(texFaces_, mesh->texFaces, mesh->texVertices, texFaceIndex);
}

bool MeshModelCmd::redo() {
    if (isMove_) {
        return canRedo() && swapPositions();
    }
    if (!canRedo() || !(isAppend_ ? insertItems() : removeItems())) {
        return false;
    }
    // Inserted faces bring their selection bit with them and removed ones take it away, so the
    // count has to be taken again.
    model_.updateSelection();
    model_.updateStatistics();
    return true;
}

bool MeshModelCmd::undo() {
    if (isMove_) {
        return canUndo() && swapPositions();
    }
    if (!canUndo() || !(isAppend_ ? removeItems() : insertItems())) {
        return false;
    }
    model_.updateSelection();
    model_.updateStatistics();
    return true;
}

// --- The model's history and edits ---

bool MeshModel::pushCommand(const std::shared_ptr<MeshModelCmd>& command) {
    // The command is applied before either stack changes, so one that refuses leaves the history
    // as it was.
    if (!command || !command->redo()) {
        return false;
    }
    // The commands waiting for redo were recorded against a state that this edit has just
    // replaced.
    redoStack_.clear();
    undoStack_.push_back(command);
    setModified(true, 1);
    return true;
}

bool MeshModel::undo() {
    if (undoStack_.empty()) {
        return false;
    }
    const std::shared_ptr<MeshModelCmd> command = undoStack_.back();
    undoStack_.pop_back();
    const bool ok = command->undo();
    // The command changes stacks even when it refused, so the next undo reaches the entry below
    // it.
    redoStack_.push_back(command);
    setModified(true, 1);
    return ok;
}

bool MeshModel::redo() {
    if (redoStack_.empty()) {
        return false;
    }
    const std::shared_ptr<MeshModelCmd> command = redoStack_.back();
    redoStack_.pop_back();
    const bool ok = command->redo();
    undoStack_.push_back(command);
    setModified(true, 1);
    return ok;
}

// Can be false with a non-empty stack, when the mesh no longer matches the newest command.
bool MeshModel::canUndo() const {
    return !undoStack_.empty() && undoStack_.back()->canUndo();
}

bool MeshModel::canRedo() const {
    return !redoStack_.empty() && redoStack_.back()->canRedo();
}

void MeshModel::clearHistory() {
    undoStack_.clear();
    redoStack_.clear();
}

void MeshModel::removeSelection(bool crop) {
    const std::shared_ptr<Mesh> m = mesh();
    std::vector<std::uint8_t> mask(m->faces.size());
    bool any = false;
    for (std::size_t f = 0; f < mask.size(); ++f) {
        mask[f] = std::uint8_t(m->faces[f].flags & Mesh::kSelected);
        any = any || mask[f] != 0;
    }
    // Returns for a crop too, which would otherwise remove every face when none is selected.
    if (!any) {
        return;
    }
    auto command = std::make_shared<MeshModelCmd>(*this);
    if (command->removeFaces(mask, crop) && pushCommand(command)) {
        setModified(true, 1);
    }
}

bool MeshModel::removeFaces(const std::vector<std::uint8_t>& mask) {
    auto command = std::make_shared<MeshModelCmd>(*this);
    if (!command->removeFaces(mask, false) || !pushCommand(command)) {
        return false;
    }
    setModified(true, 1);
    return true;
}

bool MeshModel::appendFaces(const std::vector<Mesh::Face>& faces) {
    // Succeeds without pushing a command, so the redo stack survives.
    if (faces.empty()) {
        return true;
    }
    auto command = std::make_shared<MeshModelCmd>(*this);
    if (!command->appendFaces(faces) || !pushCommand(command)) {
        return false;
    }
    setModified(true, 1);
    return true;
}

void MeshModel::clearMesh() {
    const std::shared_ptr<Mesh> m = mesh();
    m->vertices.clear();
    m->faces.clear();
    m->texVertices.clear();
    m->texFaces.clear();
    // The recorded indices refer to the arrays just emptied.
    clearHistory();
}

void MeshModel::cropToRegion(const Region& region, double tolerance) {
    textures_.clear();
    clearHistory();
    const std::shared_ptr<Mesh> m = mesh();
    m->cropToRegion(region, tolerance);
    // Quietly (no listener), but the crop must reach the next save of the archive.
    m->modified = true;
    setModified(true, 0);
}

// The new model gets its own copy of the meta data, so editing one does not alter the other.
// Textures are not passed on.
std::shared_ptr<MeshModel> MeshModel::cropped(const Region& region, double tolerance) const {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh()->cropped(region, tolerance));
    model->meta_ = std::make_shared<MetaData>(*meta_);
    model->color_ = color_;
    return model;
}

std::shared_ptr<MeshModel> MeshModel::subset(const std::vector<std::size_t>& faceIndices) const {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh()->subset(faceIndices));
    model->meta_ = std::make_shared<MetaData>(*meta_);
    model->color_ = color_;
    return model;
}

// The page's image is stored again under id 0, whatever its id here. A negative page attaches no
// texture, and neither meta data nor colour is passed on.
std::shared_ptr<MeshModel> MeshModel::withMesh(std::int32_t page) const {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh()->pageMesh(page));
    if (page >= 0) {
        if (const std::shared_ptr<Texture> texture = textureById(std::uint64_t(page))) {
            model->setTexture(0, Texture::fromData(texture->imageData));
        }
    }
    return model;
}

}  // namespace orb
