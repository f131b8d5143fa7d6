#pragma once

// The document root: the one object that stands for an open project. It owns the chunks in the
// user-visible document order (and by key), remembers the active chunk, carries the document
// metadata and the two paths of a project in the XML form (the ".orx" project file and the data
// archive "<name>.files/project.zip" beside it), and announces changes of its chunk list and
// active chunk on `workspaceModified`.
//
// Chunks load lazily: opening a project reads only the document description of the data
// archive, and every chunk stays unloaded until one of the loading accessors (chunks,
// chunkByKey, chunksByKeys, activeChunk and the selection-wide editing operations) asks for it.
// The accessors ending in NoLoad, chunkHandles and chunkAt never read an archive.
//
// A Workspace is always made with std::make_shared: operations that hand the document to a chunk
// or to the project XML code take a shared pointer from it. Fails: those operations throw
// std::bad_weak_ptr when the document is not owned by a shared pointer. The loading accessors let
// disk_io_error "Can't read project: <chunk archive>" through.
//
// Threads: any thread may call the document. Workspace::documentMutex (one lock for all
// documents) guards the chunk list, the key map, the two paths, the metadata pointer and the
// folder lists, and is held only for those reads and changes: never while a chunk loads, a
// listener runs or a file is touched. The loaded and modified flags, the notification switch and
// the two keys are atomic. Listeners of workspaceModified are called on the thread that made the
// change, after the lock has been released, so they may call back into the document.
// Owns: its chunks, metadata and folder lists; deletes the folders queued for destruction.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "document/model/document_root.h"
#include "document/model/signal.h"
#include "foundation/progress.h"
#include "foundation/thread.h"

namespace orb {

class CameraGroup;
class Chunk;
class MetaData;
class Workspace;

namespace internal {
class DataFolderLock;
class DocumentOutputGuard;
}  // namespace internal

// Change codes of workspaceModified.
enum WorkspaceChange : int {
    kWorkspaceChunks = 1,       // chunks added, removed or reordered, or the document cleared
    kWorkspaceActiveChunk = 2,  // the active chunk changed
    kWorkspaceMeta = 4,         // a key of the document metadata was set or deleted
};

// The process-wide signal of document-level changes: the document and a WorkspaceChange code.
// Listeners connect at their construction and disconnect at their destruction.
extern sigslot::signal2<Workspace*, int> workspaceModified;

// Chunk keys of a document (non-negative; -1 marks a chunk outside any document).
using ChunkKeySet = std::set<std::int32_t>;

class Workspace : public DocumentRoot, public std::enable_shared_from_this<Workspace> {
  public:
    // An empty document: no chunk, next key 0, no active chunk (-1), loaded and modified, empty
    // metadata, no paths, notifications on. While it lives, no export of the process writes over
    // its photos, its project file, its data archive or into its data folder, nor into a data
    // folder another document holds (internal/output_places.h).
    Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    // Deletes each folder queued with addFolderRemovedOnDestroy (failures are ignored).
    ~Workspace() override;

    // The one lock of all documents (not recursive). Taken only inside the calls of this class.
    static Mutex& documentMutex();

    // --- Lifecycle ---
    // Releases every chunk, empties the metadata in place and the project path; loaded, not
    // modified. Keeps the data path, both keys and both folder lists. Sends kWorkspaceChunks.
    // The chunks released leave the document (Chunk::detach, ChunkDeparture::cleared), as do
    // those of an unload (closed) and those a destroyed document still held (closed).
    void clear();
    // Returns the document to the not-loaded state (chunks released, metadata emptied in place)
    // with its paths, keys and folder lists kept, so that load() reads it again. Prints
    // "warning: unloading modified document" when it was modified. No notification. Always true.
    bool unload();

    // --- Paths and metadata ---
    // The absolute path of the project file ("" for a document never saved or opened). The
    // setters store the utf8::resolvedPath form of what they are given (a relative path starts
    // from the current folder), so compare a path with utf8::resolvedPath of it.
    std::string path() const override;
    void setPath(const std::string& path);
    // The absolute path of the data archive ("" for a document never saved).
    std::string dataPath() const override;
    void setDataPath(const std::string& path) override;
    // The folder of the data archive (the project's data folder); "" without a data path.
    std::string dataFolder() const;
    // The document's own metadata object (shared, not copied).
    std::shared_ptr<MetaData> meta() const override;
    // Replaces the metadata object (no notification). A null pointer gets an empty map instead.
    void setMeta(std::shared_ptr<MetaData> meta);

    // --- Flags and keys (atomic) ---
    // True once the document description has been read (or there is none to read).
    bool isLoaded() const override { return loaded_; }
    void setLoaded(bool loaded) override { loaded_ = loaded; }
    // Set by changes of the chunk list; cleared by clear, unload, load and a successful save.
    bool isModified() const override { return modified_; }
    void setModified(bool modified) override { modified_ = modified; }
    // The key that addChunk and insertChunk give the next chunk; never lowered by the document.
    std::int32_t nextChunkKey() const override { return nextChunkKey_; }
    void setNextChunkKey(std::int32_t key) override { nextChunkKey_ = key; }
    // -1 when no chunk is active. May name a chunk that has been removed since.
    std::int32_t activeChunkKey() const override { return activeChunkKey_; }
    void setActiveChunkKey(std::int32_t key) override { activeChunkKey_ = key; }

    // --- Chunk queries (NoLoad, chunkHandles and chunkAt never load) ---
    std::size_t chunkCount() const;
    // The chunk at that place in document order; null when index >= chunkCount().
    std::shared_ptr<Chunk> chunkAt(std::size_t index) const;
    std::vector<std::shared_ptr<Chunk>> chunkHandles() const override;
    // Every chunk in document order, each loaded (in order; those loaded before a failing one
    // stay loaded). Fails: disk_io_error "Can't read project: <chunk archive>".
    std::vector<std::shared_ptr<Chunk>> chunks() const override;
    std::vector<std::int32_t> chunkKeys() const;
    ChunkKeySet chunkKeySet() const;
    // Index of the first chunk with the key in document order; chunkCount() when there is none.
    std::size_t chunkIndex(std::int32_t key) const override;
    // The chunk stored under the key, loaded; null when absent. Fails: as chunks().
    std::shared_ptr<Chunk> chunkByKey(std::int32_t key) const;
    // The chunks whose keys are in the set, in ascending key order; absent keys are skipped.
    std::vector<std::shared_ptr<Chunk>> chunksByKeysNoLoad(const ChunkKeySet& keys) const;
    // As chunksByKeysNoLoad, each loaded. Fails: as chunks().
    std::vector<std::shared_ptr<Chunk>> chunksByKeys(const ChunkKeySet& keys) const;
    // The chunk under the active key, else the first chunk; null only without chunks.
    std::shared_ptr<Chunk> activeChunkNoLoad() const;
    // As activeChunkNoLoad, loaded. Fails: as chunks().
    std::shared_ptr<Chunk> activeChunk() const;
    ChunkKeySet selectedChunkKeys() const;
    ChunkKeySet enabledChunkKeys() const;
    // Keys of the chunks whose transform has rotation, translation and scale all present.
    ChunkKeySet transformedChunkKeys() const;

    // --- Active chunk and notifications ---
    // The chunk's key (-1 for null) becomes the active key; kWorkspaceActiveChunk when it changed.
    void setActiveChunk(const std::shared_ptr<Chunk>& chunk);
    // Sets the notification switch and returns its previous value.
    bool blockNotifications(bool blocked) override { return blocked_.exchange(blocked); }
    bool notificationsBlocked() const { return blocked_; }
    // Calls the listeners of workspaceModified with this document and the code, unless blocked.
    void notifyModified(int code);

    // --- Putting chunks into the document (each marks modified and sends kWorkspaceChunks) ---
    // A new chunk under the next key with one frame, labelled "Chunk N" (N one past the largest
    // number following "Chunk " in the labels of the document; all chunks are loaded for it).
    // Fails: std::bad_weak_ptr; disk_io_error from loading the other chunks (the chunk is then in
    // the document, with its frame, unlabelled).
    std::shared_ptr<Chunk> addChunk();
    // A new chunk with the key (no frame, no label), appended; the map keeps the newest chunk of a
    // key. The next key becomes at least key + 1. Fails: std::bad_weak_ptr.
    std::shared_ptr<Chunk> addChunkWithKey(std::int32_t key) override;
    // Takes in a chunk outside any document (key -1, no living document) under the next key,
    // at the end of the list, then loads the active (or first) chunk. Fails: false, nothing
    // changed, for a chunk of a living document or with a key; disk_io_error from that load.
    [[nodiscard]] bool insertChunk(const std::shared_ptr<Chunk>& chunk);
    // As insertChunk under the given key; the next key becomes at least key + 1.
    [[nodiscard]] bool insertChunkWithKey(std::int32_t key, const std::shared_ptr<Chunk>& chunk);

    // --- Folders deleted later ---
    // Folders deleted after the next successful saveData: the key folders of removed chunks.
    std::vector<std::string> foldersRemovedOnSave() const;
    std::vector<std::string> foldersRemovedOnDestroy() const;
    // Queues a folder that the destructor deletes recursively.
    void addFolderRemovedOnDestroy(const std::string& folder);

    // --- XML projects (project_file.cpp) ---
    // Replaces the document's contents with the project of the ".orx" file: reads the file
    // (root "document", version "1.2.0", a "path" attribute naming the data archive, its first
    // "{projectname}" replaced by the file's base name and a relative path taken from the file's
    // folder), clears the document, sets both paths and reads the document description.
    // Fails: false, with nothing changed and `reason` (when not null) set, for an unreadable or
    // malformed file, another root or version, an empty path attribute, or a data archive that
    // does not lie inside the project file's folder; disk_io_error from load() (the new paths then
    // stay set and the document is not loaded).
    [[nodiscard]] bool openProject(const std::string& path, std::string* reason = nullptr);
    // Reads the document description from the data archive unless loaded; chunks are created
    // unloaded with their archive paths. Empties both folder lists in every case.
    // The document then holds its data folder (internal/data_folder_lock.h) while it lives. When
    // no other document has the project open, in this process or another, the project file is
    // known and the data folder is a folder of its own, the temporary files that stopped writes
    // left in it and no writer of this process has open go first (removeStaleTemporariesIn).
    // Product folders nobody names wait for the next committed save (saveData): a distributed
    // batch keeps its work in such folders between steps that open and close the project.
    void load();
    // Rewrites the document into its own data archive (changed chunks, frames and components and
    // the description), then deletes the key folders of removed chunks, only those lying directly
    // in the data folder that hold no archive a remaining chunk names at any depth (its own, a
    // frame's, a component's or a depth maps block's; when one of those cannot be read, none is
    // deleted). Then deletes the product folders that a stopped build, edit or save left beside
    // the archives of the document's frames (document/model/product_folders.h; the save reads
    // every frame): those that hold no archive the document names at any depth, as above.
    // Fails: false without a data path or when writing fails; the folders are
    // then kept for the next attempt. Fails: disk_io_error from loading chunks.
    // The save is one transaction of the data folder (project/archive/save_journal.h): stopped
    // at any moment it leaves the old project or the new one, and a failed save's archives wait
    // for this document's next save; removed chunk folders go only after the commit.
    [[nodiscard]] bool saveData(const ProgressCallback& progress);
    // Writes a new project at `path` (".orx" file, "<name>.files" data folder; a relative path
    // starts from the current folder and the path is taken in the form utf8::resolvedPath gives,
    // links resolved, before anything is written) with the chunks of
    // the keys (ascending key order, keys kept), their frames and data components, and returns it
    // as a new document; this document is
    // not changed. Fails: null when a chunk's frames, the data archive or the project file cannot
    // be written (what was written stays); disk_io_error from loading chunks.
    // The data folder is written as one transaction (as saveData): a failed or stopped save
    // leaves a project that was there before as it was.
    std::shared_ptr<Workspace> saveProject(const std::string& path, const ChunkKeySet& keys,
                                           const ProgressCallback& progress);
    // saveProject with every chunk.
    std::shared_ptr<Workspace> saveAll(const std::string& path, const ProgressCallback& progress);
    // A new document in memory (no paths, no active key) with the next key, a copy of the
    // metadata and copies of the chosen chunks (data components copied in memory) under their
    // keys. Fails: disk_io_error.
    std::shared_ptr<Workspace> copy(const ChunkKeySet& keys) const;
    std::shared_ptr<Workspace> copyAll() const;
    // Appends copies of the other document's chunks (those of the keys in ascending key order,
    // or all in its document order for an empty set) under new keys, writing their frames and
    // data components into this project's data folder (held in memory without a data path). The
    // chunk archives are written by the next save. Fails: false for a null document (nothing
    // changes) or when a chunk's frames cannot be written (chunks appended before stay);
    // disk_io_error from loading chunks.
    [[nodiscard]] bool append(const std::shared_ptr<Workspace>& other, const ChunkKeySet& keys,
                              const ProgressCallback& progress);

    // --- Editing the document as a whole (workspace_edit.cpp) ---
    // Removes and detaches the chunks of the keys (unknown keys ignored) and queues the key
    // folders of those that were saved into this project's data folder for deletion by the next
    // successful saveData. Without chunks left the active chunk becomes none. Always marks the
    // document modified and sends kWorkspaceChunks. Fails: disk_io_error from loading the active
    // chunk.
    void removeChunks(const ChunkKeySet& keys);
    void removeChunk(std::int32_t key);
    // Drops the selected chunks on the target chunk (before an unselected target when they all
    // lie below it, after it otherwise; at the end when the target is not in the document).
    // Sends kWorkspaceChunks when something was selected; the modified flag is not touched.
    void moveChunks(const std::shared_ptr<Chunk>& target);
    // The same for the chunks of the keys (a drag of particular chunks), whatever is selected;
    // unknown keys are ignored. Sends kWorkspaceChunks when a key named a chunk.
    void moveChunks(const ChunkKeySet& keys, const std::shared_ptr<Chunk>& target);
    // Appends a copy of the chunk at the index (data components copied in memory, written by the
    // next save) labelled "Copy of <label>" under the next key and makes it active; returns its
    // index. An index that names no chunk changes nothing and
    // returns chunkCount(). Fails: disk_io_error.
    std::size_t duplicateChunk(std::size_t index);
    void setChunksEnabled(const ChunkKeySet& keys, bool enabled);
    // The selection-wide operations below load every chunk first. Fails: disk_io_error.
    std::size_t selectedChunkCount() const;
    std::size_t selectedCameraCount() const;
    std::size_t selectedMarkerCount() const;
    void removeSelectedCameras();
    void removeSelectedMarkers();
    void removeSelectedScalebars();
    void setSelectedCamerasEnabled(bool enabled);
    // Moves the selected cameras and camera groups of every chunk into the target chunk (into the
    // group, which may be null); in the target chunk itself only the cameras' group changes.
    void moveSelectedCameras(const std::shared_ptr<Chunk>& target,
                             const std::shared_ptr<CameraGroup>& group);
    void resetSelectedChunkTransforms();
    // Resets the transforms of the selected cameras, one progress share per chunk concerned.
    void resetSelectedCameraTransforms(const ProgressCallback& progress);

  private:
    // The shared pointer to this document. Fails: std::bad_weak_ptr.
    std::shared_ptr<Workspace> self();
    // Appends and maps the chunk; the caller holds documentMutex.
    void appendLocked(const std::shared_ptr<Chunk>& chunk, std::int32_t key);
    // Raises the next key to key + 1 (saturating at the largest key).
    void raiseNextKey(std::int32_t key);
    // Common part of insertChunk and insertChunkWithKey (no key: the next key).
    [[nodiscard]] bool insertAt(std::optional<std::int32_t> key,
                                const std::shared_ptr<Chunk>& chunk);
    // After removals and appends: loads the active (or first) chunk; none left: no active chunk.
    void settleActiveChunk();
    // Holds the data folder as load() says; with `sweep`, removes the leftovers first when this
    // is the only document that has the project open.
    void holdDataFolder(bool sweep);

    std::vector<std::shared_ptr<Chunk>> chunkList_;
    std::map<std::int32_t, std::shared_ptr<Chunk>> chunkMap_;
    std::atomic<std::int32_t> nextChunkKey_{0};
    std::atomic<std::int32_t> activeChunkKey_{-1};
    std::vector<std::string> foldersRemovedOnDestroy_;
    std::vector<std::string> foldersRemovedOnSave_;
    std::shared_ptr<MetaData> meta_;
    std::string path_;
    std::string dataPath_;
    std::unique_ptr<internal::DataFolderLock> folderLock_;
    // The document's places in the process's output guard (internal/output_places.h).
    std::unique_ptr<internal::DocumentOutputGuard> outputGuard_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
    std::atomic<bool> blocked_{false};
};

}  // namespace orb
