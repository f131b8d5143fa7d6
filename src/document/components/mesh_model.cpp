/*
 * Binds a triangle mesh, its texture pages and its metadata to one zip archive, and reads the
 * heavy parts as late as possible. load() parses the document entry and makes records that hold an
 * offset and a size; mesh() and textureById() fill a record at first use by reading from path_.
 * Setters report through setModified(), whose code bits decide which flags rise. saveArchive()
 * consults those flags and the ones of the loaded parts, and moves path_ only after a successful
 * write, since an offset has a meaning only in the archive it came from.
 */
#include "document/components/mesh_model.h"

#include <limits>

#include "document/components/component_archive.h"
#include "document/components/model_edit.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_reader.h"
#include "foundation/exceptions.h"
#include "foundation/input_files.h"
#include "foundation/log.h"
#include "foundation/text_form.h"
#include "image/core/decode_budget.h"

namespace orb {

sigslot::signal2<MeshModel*, int> modelModifiedSignal;
sigslot::signal1<MeshModel*> modelSelectionSignal;

namespace {

// A stored mesh's PLY header is at most this long (readMeshPly refuses a longer one), and no
// record of its stored form is longer than this: a vertex of three doubles, three normal doubles
// and a colour, a face of three 64-bit indices, six texture floats and a page.
constexpr std::uint64_t kMostStoredHeaderBytes = 64 * 1024;
// The six doubles of a vertex take 48 bytes, and so do the three 64-bit indices and six 4-byte
// floats of a face, which leaves 16 bytes for the colour or the page. If the PLY form ever stores
// more per record, this must grow too, or load() computes too small a bound.
constexpr std::uint64_t kMostStoredRecordBytes = 64;

// A callback that ignores every report, for the lazy reads that have no caller's callback.
const ProgressCallback& silentProgress() {
    static const ProgressCallback silent;
    return silent;
}

}  // namespace

MeshModel::MeshModel() : mesh_(std::make_shared<Mesh>()), meta_(std::make_shared<MetaData>()) {}

// Both flags must override the class defaults of true: load() has to see an unread model, and a
// save to this same path has to find nothing to write.
MeshModel::MeshModel(const std::string& path)
    : mesh_(std::make_shared<Mesh>()),
      meta_(std::make_shared<MetaData>()),
      path_(path),
      loaded_(false),
      modified_(false) {}

MeshModel::~MeshModel() = default;

// Const because a lazy read fills the shared Mesh and leaves the mesh_ pointer alone. The order of
// the && chain matters: meshFailureReported_ is set only after load() has failed. Later calls ask
// load() again but log nothing.
std::shared_ptr<Mesh> MeshModel::mesh() const {
    std::shared_ptr<Mesh> mesh = mesh_;
    std::string reason;
    // A failed read leaves the mesh empty (the getters never throw); the log says once which
    // model and why, so an empty model and a refused save have a cause the user can see.
    if (!mesh->loaded.load() && !mesh->load(path_, silentProgress(), &reason) &&
        !meshFailureReported_.exchange(true)) {
        logErr() << "Can't read the mesh of model " << path_ << ": " << reason
                 << "; the model is shown without it" << std::endl;
    }
    return mesh;
}

// The strict counterpart of mesh(): the frame's accessors must not mistake an unreadable mesh for
// an empty one, so a mesh still unloaded after the attempt becomes an exception.
const Mesh& MeshModel::readableMesh() const {
    const std::shared_ptr<Mesh> m = mesh();
    if (!m->loaded.load()) {
        throw disk_io_error(withUnreadableReason("Can't read project: " + path_, path_));
    }
    // The reference outlives the local pointer only because mesh_ holds the same Mesh; don't keep
    // it across setMesh().
    return *m;
}

void MeshModel::setMesh(const std::shared_ptr<Mesh>& mesh) {
    mesh_ = mesh ? mesh : std::make_shared<Mesh>();
    // The recorded commands index the old mesh; applied to a new one of matching sizes they
    // would scramble it.
    clearHistory();
    // Comes last, so listeners already see the new mesh and an empty history. The statistics still
    // describe the old mesh until updateStatistics() runs.
    setModified(true, 1);
}

std::shared_ptr<Texture> MeshModel::textureById(std::uint64_t id) const {
    std::shared_ptr<Texture> texture = textureHandle(id);
    std::string reason;
    // A failed read leaves the texture without bytes; the log says once which page and why.
    if (texture && !texture->loaded.load() && !texture->load(path_, &reason) &&
        !texture->failureReported.exchange(true)) {
        logErr() << "Can't read texture " << id << " of model " << path_ << ": " << reason
                 << "; the model is shown without it" << std::endl;
    }
    return texture;
}

std::shared_ptr<Texture> MeshModel::textureHandle(std::uint64_t id) const {
    const auto found = textures_.find(id);
    return found == textures_.end() ? nullptr : found->second;
}

std::set<std::uint64_t> MeshModel::textureIds() const {
    std::set<std::uint64_t> ids;
    for (const auto& entry : textures_) {
        ids.insert(entry.first);
    }
    return ids;
}

void MeshModel::setTexture(std::uint64_t id, const std::shared_ptr<Texture>& texture) {
    // Code 2 leaves modified_ alone; saveArchive() learns of the new page from the texture's own
    // loaded and modified flags.
    textures_[id] = texture;
    setModified(true, 2);
}

void MeshModel::clearTextures() {
    if (textures_.empty()) {
        return;
    }
    textures_.clear();
    // Set by hand because code 2 doesn't do it, and an erased texture leaves no record whose flag
    // could tell saveArchive() to write.
    modified_ = true;
    setModified(true, 2);
}

void MeshModel::removeTexture(std::uint64_t id) {
    if (textures_.erase(id) != 0) {
        modified_ = true;
    }
    setModified(true, 2);
}

void MeshModel::updateStatistics() {
    const std::shared_ptr<Mesh> m = mesh();
    statFaces_ = m->faces.size();
    statVertices_ = m->vertices.size();
    statUV_ = !m->texFaces.empty() && m->texFaces.size() == m->faces.size();
    statColors_ = m->hasVertexColors;
}

// The code is a set of bits: 1 raises modified_, 2 and 4 mark the frame, and 3 would do both
// before a single announcement. The flags rise first, so listeners see the new state. Through this
// method, only code 0 can clear modified_.
void MeshModel::setModified(bool flag, int code) {
    if (code == 0) {
        modified_ = flag;
        return;
    }
    if (!flag) {
        return;
    }
    if (code & 1) {
        modified_ = true;
    }
    if (code & (2 | 4)) {
        if (const std::shared_ptr<Frame> owner = frame()) {
            owner->setModifiedFlag(true, 0);
        }
    }
    notifyModified(code);
}

void MeshModel::notifyModified(int code) {
    if (!blocked_) {
        modelModifiedSignal.emit(this, code);
    }
}

void MeshModel::notifySelectionChanged() {
    if (!blocked_) {
        modelSelectionSignal.emit(this);
    }
}

bool MeshModel::blockNotifications(bool blocked) {
    const bool previous = blocked_;
    blocked_ = blocked;
    return previous;
}

std::shared_ptr<Chunk> MeshModel::chunk() const {
    const std::shared_ptr<Frame> owner = frame();
    return owner ? owner->chunk() : nullptr;
}

bool MeshModel::load(const ProgressCallback&) {
    return lockedLoad(loaded_, this, [this]() {
        ZipReader zip;
        XMLDocument doc(kRootName);
        if (!readComponentDocument(path_, kRootName, zip, doc)) {
            return false;
        }
        // Everything is gathered in locals, starting from the current values, and reaches the
        // members only after the whole document was accepted; a false return on the way leaves the
        // model as it was.
        std::shared_ptr<Mesh> mesh = mesh_;
        std::map<std::uint64_t, std::shared_ptr<Texture>> textures;
        std::shared_ptr<MetaData> meta = meta_;
        // The id whose texture each entry (by its local header) holds: one entry under several
        // ids would be read, held, copied and written once per id, a few megabytes of archive
        // growing into gigabytes. No model this program writes has that.
        std::map<std::uint64_t, std::uint64_t> idOfEntry;
        std::uint64_t faces = statFaces_;
        std::uint64_t vertices = statVertices_;
        bool uv = statUV_;
        bool colors = statColors_;
        for (std::size_t i = 0; i < doc.root->childCount(); ++i) {
            const std::shared_ptr<XMLDocument::Node> node = doc.root->child(i);
            ArchiveEntryRef ref;
            if (node->name == "mesh") {
                if (!locateItemEntry(zip, node->attribute("path"), ref)) {
                    continue;
                }
                // A fresh record, so a Mesh handle given out earlier isn't turned back to unread.
                // If several mesh elements name existing entries, the last one wins.
                mesh = std::make_shared<Mesh>();
                mesh->entrySize = ref.entrySize;
                mesh->entryOffset = ref.entryOffset;
                mesh->loaded = false;
                mesh->modified = false;
                faces = fromString<unsigned long long>(node->attribute("faceCount", "0"));
                vertices = fromString<unsigned long long>(node->attribute("vertexCount", "0"));
                // What a stored mesh of those counts can take: its header and no more than
                // kMostStoredRecordBytes per face and per vertex. Without counts, no bound.
                if (faces != 0 || vertices != 0) {
                    // For example, 18 faces and 16 vertices give 65536 + 34 * 64 = 67712 bytes.
                    mesh->entryBound = budgetSum(
                        kMostStoredHeaderBytes,
                        budgetProduct(budgetSum(faces, vertices), kMostStoredRecordBytes));
                }
                colors = parseBool(node->attribute("hasVertexColors"));
                uv = parseBool(node->attribute("hasUV"));
            } else if (node->name == "texture") {
                const std::uint64_t id = fromString<unsigned long long>(node->attribute("id", "0"));
                if (!locateItemEntry(zip, node->attribute("path"), ref)) {
                    continue;
                }
                // emplace() keeps the first id seen at an offset. If ids 0 and 1 name one entry,
                // the second call returns the pair of id 0 and the load fails; the same id listed
                // twice passes, because it still means one texture.
                const auto named = idOfEntry.emplace(ref.entryOffset, id);
                if (!named.second && named.first->second != id) {
                    logErr() << "Can't read model " << path_ << ": its texture entry \""
                             << node->attribute("path") << "\" is named by texture "
                             << named.first->second << " and texture " << id << std::endl;
                    return false;
                }
                textures[id] = std::make_shared<Texture>(ref.entrySize, ref.entryOffset);
            } else if (node->name == "meta") {
                // Unlike the project's property lists, a model keeps properties with empty values.
                meta = std::make_shared<MetaData>();
                for (const auto& property : node->children("property")) {
                    const std::string name = property->attribute("name");
                    if (!name.empty()) {
                        meta->setValue(name, property->attribute("value"));
                    }
                }
            }
        }
        mesh_ = mesh;
        textures_ = std::move(textures);
        meta_ = meta;
        statFaces_ = faces;
        statVertices_ = vertices;
        statUV_ = uv;
        statColors_ = colors;
        setModified(false, 0);
        return true;
    });
}

std::shared_ptr<FrameComponent> MeshModel::save(const std::string& path,
                                                const ProgressCallback& progress) const {
    if (!writeArchiveFile(path, progress)) {
        return nullptr;
    }
    return std::make_shared<MeshModel>(path);
}

bool MeshModel::saveArchive(const std::string& path, const ProgressCallback& progress) {
    // The paths are compared as text, so another spelling of the same file counts as a new
    // destination.
    bool needed = path != path_ || modified_;
    // Before load() the mesh is an empty placeholder, and an unread record can't carry an edit, so
    // only loaded parts are asked.
    if (loaded_.load()) {
        if (mesh_->loaded.load() && mesh_->modified) {
            needed = true;
        }
        for (const auto& entry : textures_) {
            if (entry.second && entry.second->loaded.load() && entry.second->modified) {
                needed = true;
            }
        }
    }
    if (!needed) {
        return true;
    }
    if (!writeArchiveFile(path, progress)) {
        return false;
    }
    // Rebinding has to follow the write: writing first reads every part from the old path, so no
    // record is left whose offset belongs to the old archive.
    path_ = path;
    setModified(false, 0);
    if (mesh_->loaded.load()) {
        mesh_->modified = false;
    }
    for (const auto& entry : textures_) {
        if (entry.second && entry.second->loaded.load()) {
            entry.second->modified = false;
        }
    }
    return true;
}

// Fills the fields directly, so no listener hears of the copy. The default constructor already
// gives it the loaded and modified state and an empty path, which makes its first save write.
std::shared_ptr<MeshModel> MeshModel::copy() const {
    auto model = std::make_shared<MeshModel>();
    model->color_ = color_;
    model->statFaces_ = statFaces_;
    model->statVertices_ = statVertices_;
    model->statUV_ = statUV_;
    model->statColors_ = statColors_;
    model->selectedCount_ = selectedCount_;
    model->meta_ = std::make_shared<MetaData>(*meta_);
    model->mesh_ = mesh()->copy();
    for (const std::uint64_t id : textureIds()) {
        const std::shared_ptr<Texture> texture = textureById(id);
        model->textures_[id] = Texture::fromData(texture ? texture->imageData : std::string());
    }
    return model;
}

std::shared_ptr<FrameComponent> MeshModel::copy(const ProgressCallback&) const {
    return copy();
}

std::uint64_t MeshModel::dataSize() const {
    std::uint64_t size = 1;
    // Uses mesh_ and not mesh(), because asking for the size must not trigger a read. A loaded
    // mesh of 16 vertices, 18 faces, 18 texture faces and 54 texture coordinates counts 16 * 52 +
    // 8 * 54 = 1264, plus the 1.
    const std::shared_ptr<Mesh> m = mesh_;
    if (!path_.empty() && !m->loaded.load()) {
        size += m->entrySize;
    } else {
        size += 16 * (std::uint64_t(m->vertices.size()) + m->faces.size() + m->texFaces.size()) +
                8 * std::uint64_t(m->texVertices.size());
    }
    for (const auto& entry : textures_) {
        const std::shared_ptr<Texture>& t = entry.second;
        if (!t) {
            continue;
        }
        size += (!path_.empty() && !t->loaded.load()) ? t->entrySize : t->imageData.size();
    }
    return size;
}

Box3 MeshModel::bounds(const Matrix4x4& m) const {
    Box3 box = emptyBox();
    // Transforms each vertex, not the corners of a finished box, which could give too large a box
    // under a rotation. An affine matrix has w = 1.
    for (const Mesh::Vertex& v : mesh()->vertices) {
        const double x = v.position.x;
        const double y = v.position.y;
        const double z = v.position.z;
        const double w = m[12] * x + m[13] * y + m[14] * z + m[15];
        addToBox(box, {(m[0] * x + m[1] * y + m[2] * z + m[3]) / w,
                       (m[4] * x + m[5] * y + m[6] * z + m[7]) / w,
                       (m[8] * x + m[9] * y + m[10] * z + m[11]) / w});
    }
    return box;
}

Box3 MeshModel::boundsIn(
    const std::function<vector3<double>(const vector3<double>&)>& transform) const {
    Box3 box = emptyBox();
    for (const Mesh::Vertex& v : mesh()->vertices) {
        addToBox(box, transform(vector3<double>(v.position)));
    }
    return box;
}

double MeshModel::resolution(const ProgressCallback&) const {
    return mesh()->resolution();
}

std::size_t MeshModel::vertexCount() const {
    return readableMesh().vertices.size();
}

vector3<float> MeshModel::vertexPosition(std::size_t i) const {
    // at() throws std::out_of_range for a bad index, and the value is copied out, so the caller
    // holds nothing inside the mesh.
    return readableMesh().vertices.at(i).position;
}

std::size_t MeshModel::faceCount() const {
    return readableMesh().faces.size();
}

std::array<std::uint32_t, 3> MeshModel::faceVertices(std::size_t f) const {
    return readableMesh().faces.at(f).v;
}

void MeshModel::validate() {
    mesh()->validate();
}

void MeshModel::vertexNormals(std::vector<vector3<float>>& normals) const {
    mesh()->vertexNormals(normals);
}

}  // namespace orb
