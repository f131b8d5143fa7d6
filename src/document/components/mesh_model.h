#pragma once

// The model component of a frame: the triangle mesh (Mesh), its texture pages (Texture, by id),
// a display colour, statistics known without loading the mesh, metadata and the editing history.
//
// Archive "model" (folder "model", file "model.zip" beside the frame): the entry "mesh.ply"
// (binary PLY, see mesh_ply.h), one entry per texture page ("texture" plus the image
// extension for a single page of id 0, else "texture_<id>" plus the extension), then "doc.xml":
//   <model version="1.2.0">
//     <mesh path="mesh.ply" faceCount=".." vertexCount=".." hasVertexColors=".." hasUV=".."/>
//     <texture path="texture_1.png" id="1"/> ...
//     <meta><property name=".." value=".."/>...</meta>
//   </model>
// Every entry is stored (level 0). Counts and ids are 64-bit decimals.
//
// Lifecycle: a model made in memory is loaded and modified; one made from a path reads nothing
// until load(), which reads "doc.xml" only; the mesh and each texture are read on first use
// (mesh(), textureById()), each under the pool mutex of its own record, and a failed read of
// either leaves the mesh empty or the texture without bytes, throwing nothing; the error log
// then names the model, the mesh or texture and the reason, once for each. writeArchiveFile
// refuses to write a model whose stored mesh or texture could not be read, so a damaged read
// never replaces a good archive by a poorer one, and logs why it refused.
//
// Change codes (setModified, notifyModified, modelModifiedSignal): 0 flag only, no listener, or
// from notifyModified a redraw of unchanged data (a preview taken back); 1 the mesh changed (sets
// modified); 2 the textures changed (marks the frame modified; a removal flags the model too).
//
// Threads: load, mesh() and textureById() may run on any thread at once; everything else,
// edits and selection included, runs on one thread at a time (the interface thread or the one
// processing thread). Listeners are called on the thread that made the change.
// Owns: the mesh, the textures, the metadata and the commands. Borrows: the frame (weak).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/texture.h"
#include "document/model/frame_component.h"
#include "document/model/signal.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"

namespace orb {

class Chunk;
class MeshModel;
class MeshModelCmd;
class MetaData;

// Process-wide listener lists: (model, change code) after a change, and (model) after the face
// selection changed. Walked in connection order on the changing thread.
extern sigslot::signal2<MeshModel*, int> modelModifiedSignal;
extern sigslot::signal1<MeshModel*> modelSelectionSignal;

class MeshModel : public MeshModelSlot, public std::enable_shared_from_this<MeshModel> {
  public:
    // Opaque, red 176, green 128, blue 128 (ARGB).
    static constexpr std::uint32_t kDefaultColor = 0xFFB08080u;
    // Root element of "doc.xml" and the mesh entry's name.
    static constexpr const char* kRootName = "model";
    static constexpr const char* kMeshEntry = "mesh.ply";

    // An empty model made in memory: empty mesh, empty metadata, default colour, loaded and
    // modified.
    MeshModel();
    // A model bound to the archive at the UTF-8 path; neither loaded nor modified; reads nothing.
    explicit MeshModel(const std::string& path);
    ~MeshModel() override;
    MeshModel(const MeshModel&) = delete;
    MeshModel& operator=(const MeshModel&) = delete;

    // --- Mesh and textures ---
    // The mesh, read from the archive first when not loaded (a failed read leaves it empty).
    // Never null.
    std::shared_ptr<Mesh> mesh() const;
    // The mesh as stored, without reading.
    std::shared_ptr<Mesh> meshHandle() const { return mesh_; }
    // Replaces the mesh, empties the undo history (its commands describe the old mesh) and
    // announces code 1. A null mesh is replaced by an empty one.
    void setMesh(const std::shared_ptr<Mesh>& mesh);
    // The texture of the id (its bytes read first when not loaded; a failed read leaves them
    // empty), or null.
    std::shared_ptr<Texture> textureById(std::uint64_t id) const;
    // The texture as stored, without reading, or null.
    std::shared_ptr<Texture> textureHandle(std::uint64_t id) const;
    std::size_t textureCount() const { return textures_.size(); }
    bool hasTexture() const { return !textures_.empty(); }
    bool hasTextureId(std::uint64_t id) const { return textures_.count(id) != 0; }
    std::set<std::uint64_t> textureIds() const;
    // Inserts or replaces; announces code 2.
    void setTexture(std::uint64_t id, const std::shared_ptr<Texture>& texture);
    // Empties the textures, sets modified and announces code 2; nothing when there are none.
    void clearTextures();
    // Erases the id if present, sets modified and announces code 2 in any case.
    void removeTexture(std::uint64_t id);

    // --- Statistics (as read from "doc.xml" or last computed; nothing else keeps them current)
    // Recounts from the mesh (read first when needed): faces, vertices, hasUV (texture faces
    // present and one per face), hasVertexColors (the mesh's flag).
    void updateStatistics();
    std::uint64_t storedFaceCount() const { return statFaces_; }
    std::uint64_t storedVertexCount() const { return statVertices_; }
    bool hasUV() const { return statUV_; }
    bool hasVertexColors() const { return statColors_; }

    // Display colour, ARGB; not stored in the archive.
    std::uint32_t color() const { return color_; }
    void setColor(std::uint32_t argb) { color_ = argb; }

    // --- Change, notification, frame ---
    bool isModified() const { return modified_; }
    // Code 0: stores the flag, calls no listener. Otherwise nothing when flag is false; else bit 1
    // sets modified, bits 2 or 4 mark the owning frame modified (no frame signal), and the
    // listeners hear (this, code) unless blocked.
    void setModified(bool flag, int code);
    // Calls the model-modified listeners unless blocked; changes no flag.
    void notifyModified(int code);
    // Calls the selection listeners unless blocked.
    void notifySelectionChanged();
    // Sets the blocked flag and returns its previous value.
    bool blockNotifications(bool blocked);
    bool notificationsBlocked() const { return blocked_; }
    // The chunk of the owning frame, or null when the frame or the chunk is gone.
    std::shared_ptr<Chunk> chunk() const;

    // --- Persistence (FrameComponent) ---
    // Reads "doc.xml" of the archive at the path under the pool mutex of the model (double
    // checked); reports no progress. Elements whose entry is missing are skipped.
    // Fails: false for a missing or unreadable archive, a missing, empty or unparsable "doc.xml"
    // or another root, or one entry named by two texture ids (the error log says which); nothing
    // changes then.
    [[nodiscard]] bool load(const ProgressCallback& progress) override;
    bool isLoaded() const override { return loaded_.load(); }
    std::string archivePath() const override { return path_; }
    // Writes the whole archive at exactly `path` (folder created, one level), stored entries;
    // the mesh entry reports progress 0..100. Loads the mesh and every texture first.
    // An empty mesh (no vertices, no faces) is written as one. Fails: false when the file cannot
    // be created, the mesh has vertices but no faces (or the reverse; the error log says so), the
    // stored mesh or a stored texture cannot be read, or a write fails; a file at `path` is then
    // unchanged.
    [[nodiscard]] bool writeArchiveFile(const std::string& path,
                                        const ProgressCallback& progress) const;
    // The conditional write: writes when `path` differs from the model's path, the model is
    // modified, or (when loaded) its loaded mesh or a loaded texture is modified; then binds the
    // model to `path` and clears every flag. Nothing is written otherwise.
    // Fails: false; the model keeps its path and flags and a file at `path` is unchanged.
    [[nodiscard]] bool saveArchive(const std::string& path, const ProgressCallback& progress);
    [[nodiscard]] bool writeArchive(const std::string& path,
                                    const ProgressCallback& progress) override {
        return saveArchive(path, progress);
    }
    // Writes this model's archive at `path` and returns a new, unloaded MeshModel bound to it
    // (this model is unchanged). Fails: null.
    std::shared_ptr<FrameComponent> save(const std::string& path,
                                         const ProgressCallback& progress) const override;
    // A loaded, modified, unbound deep copy: colour, statistics, selected count, metadata, the
    // mesh arrays and every texture's bytes; no history. Reports nothing.
    std::shared_ptr<MeshModel> copy() const;
    std::shared_ptr<FrameComponent> copy(const ProgressCallback& progress) const override;
    // 1 plus the mesh (entry size while unread from an archive, else 16 bytes per vertex, face
    // and texture face and 8 per texture coordinate) plus each texture (entry size while unread,
    // else its bytes).
    std::uint64_t dataSize() const override;
    std::uint64_t modifiedDataSize() const override { return modified_ ? dataSize() : 0; }

    // --- MeshModelSlot ---
    std::shared_ptr<MetaData> meta() const override { return meta_; }
    // Box of the vertices after the projective matrix (row-major, divided by the 4th row's
    // value); the empty box (+-1.7976931348623157e308) without vertices.
    Box3 bounds(const Matrix4x4& m) const override;
    // Box of the vertices (as doubles) after a point transform, such as
    // CoordinateTransform::transformPoint; the empty box without vertices.
    // Fails: exceptions of the transform pass through.
    Box3 boundsIn(const std::function<vector3<double>(const vector3<double>&)>& transform) const;
    // Mesh::resolution of the mesh; reports nothing.
    double resolution(const ProgressCallback& progress) const override;
    // The mesh arrays (read first when needed). Fails: disk_io_error "Can't read project: "
    // and the path when the stored mesh cannot be read.
    std::size_t vertexCount() const override;
    vector3<float> vertexPosition(std::size_t i) const override;
    std::size_t faceCount() const override;
    std::array<std::uint32_t, 3> faceVertices(std::size_t f) const override;

    // --- Geometry (on the mesh, read first when needed) ---
    void validate();
    void vertexNormals(std::vector<vector3<float>>& normals) const;

    // --- Face selection (bit 0 of the face flags). Modes: 0 replace (cleared first), 1 add,
    // -1 subtract; any mode other than -1 selects. `windowFromScene` is the view's viewport x
    // projection x modelview (row-major): a scene point maps to window pixels (x right, y up from
    // the bottom edge) and depth in [-1, 1] inside the view volume. Mesh coordinates are first
    // taken into the scene by the chunk transform when the model belongs to a chunk. Vertices
    // whose depth lies outside [-1, 1] are never selected; hidden faces are selected too. ---
    std::uint64_t selectedCount() const { return selectedCount_; }
    void clearSelection();
    // Recounts the selected faces and calls the selection listeners.
    void updateSelection();
    void invertSelection();
    [[nodiscard]] bool growSelection(int rings);
    [[nodiscard]] bool shrinkSelection(int rings);
    // The face under the window point (the nearest the eye ray meets).
    void selectPoint(const Matrix4x4& windowFromScene, const vector2<double>& point, int mode);
    // The faces with a vertex inside the rectangle of two corners (either order).
    void selectRectangle(const Matrix4x4& windowFromScene, const vector2<double>& corner1,
                         const vector2<double>& corner2, int mode);
    // The faces with a vertex strictly inside the circle.
    void selectCircle(const Matrix4x4& windowFromScene, const vector2<double>& centre, int mode,
                      double radius);
    // The faces with a vertex on a non-zero byte of the window-sized mask (row 0 at the bottom,
    // like window y). Nothing is counted or announced (beyond mode 0's clearing) when the mesh
    // or the mask is empty.
    void selectFreeform(const Matrix4x4& windowFromScene, const typed_image<unsigned char>& mask,
                        int mode);
    // The common routine: a circle (radius w) or rectangle (x, y, w, h) sets bit 0 to `value` on
    // faces with any (anyVertex) or all vertices inside; w = h = 0 picks the face under (x, y).
    void selectInView(const Matrix4x4& windowFromScene, bool isCircle, bool anyVertex, bool value,
                      double x, double y, double w, double h);
    // Mesh::pick on the mesh.
    std::int64_t pick(const vector3<float>& origin, const vector3<float>& target,
                      vector3<float>& hit) const;

    // --- Editing with undo (see model_edit.h) ---
    // Applies the command and puts it on the undo stack, emptying the redo stack; code 1.
    // Fails: false, nothing pushed, when the command does not fit the mesh.
    [[nodiscard]] bool pushCommand(const std::shared_ptr<MeshModelCmd>& command);
    // Moves the last command to the other stack, reverting or applying it; code 1.
    // Fails: false on an empty stack (nothing changes) or when the command no longer fits the
    // mesh (it still moves).
    [[nodiscard]] bool undo();
    [[nodiscard]] bool redo();
    bool canUndo() const;
    bool canRedo() const;
    void clearHistory();
    std::size_t undoDepth() const { return undoStack_.size(); }
    std::size_t redoDepth() const { return redoStack_.size(); }
    // Deletes the selected faces (crop false) or all others (crop true) through a command;
    // nothing when no face is selected.
    void removeSelection(bool crop);
    void cropSelection() { removeSelection(true); }
    // Adds faces over existing vertices through a command (on a textured mesh each with a
    // texture face of page 0 over one new texture coordinate (0, 0)).
    // Fails: false, nothing changed, when a face names a vertex that does not exist.
    [[nodiscard]] bool appendFaces(const std::vector<Mesh::Face>& faces);
    // Removes the faces whose mask byte is set (one byte per face) through a command.
    // Fails: false, nothing changed, when the mask is shorter than the faces.
    [[nodiscard]] bool removeFaces(const std::vector<std::uint8_t>& mask);
    // Empties the mesh arrays and the history; statistics, textures and flags stay; no listener.
    void clearMesh();
    // Empties the textures and the history and crops the mesh in place (Mesh::cropToRegion);
    // marks the mesh and the model modified without a listener, so that the next save writes
    // the crop.
    void cropToRegion(const Region& region, double tolerance);
    // New models (code 1 announced for them): the cropped mesh, the listed faces (both with this
    // model's metadata and colour, no texture), one texture page (its faces with page 0 and a
    // copy of that page's texture as texture 0; default metadata and colour). Statistics are
    // not computed.
    std::shared_ptr<MeshModel> cropped(const Region& region, double tolerance) const;
    std::shared_ptr<MeshModel> subset(const std::vector<std::size_t>& faceIndices) const;
    std::shared_ptr<MeshModel> withMesh(std::int32_t page) const;

  private:
    // The mesh, read when needed. Fails: disk_io_error when the stored mesh cannot be read.
    const Mesh& readableMesh() const;
    // The window-space projection of the mesh: model coordinates into the view.
    Matrix4x4 windowFromModel(const Matrix4x4& windowFromScene) const;

    std::shared_ptr<Mesh> mesh_;
    std::map<std::uint64_t, std::shared_ptr<Texture>> textures_;
    std::uint32_t color_ = kDefaultColor;
    std::uint64_t statFaces_ = 0;
    std::uint64_t statVertices_ = 0;
    bool statUV_ = false;
    bool statColors_ = false;
    std::uint64_t selectedCount_ = 0;
    std::shared_ptr<MetaData> meta_;
    std::deque<std::shared_ptr<MeshModelCmd>> undoStack_;
    std::deque<std::shared_ptr<MeshModelCmd>> redoStack_;
    std::string path_;
    std::atomic<bool> loaded_{true};
    bool modified_ = true;
    bool blocked_ = false;
    // Set once a failed read of the mesh was written to the error log.
    mutable std::atomic<bool> meshFailureReported_{false};
};

}  // namespace orb
