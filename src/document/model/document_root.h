#pragma once

// The document root as the project XML reader and writer see it. The workspace (the project
// library above this one) implements it; the project XML code, which sits below the workspace,
// reads and fills a document only through this interface.
//
// Threads: implementations guard their chunk list, paths and metadata pointer with a lock held
// only inside each call (`Workspace` takes one process-wide lock shared by all its documents,
// Workspace::documentMutex); the flags and the two keys are atomic.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/model/chunk.h"

namespace orb {

class MetaData;

class DocumentRoot : public ChunkOwner {
  public:
    ~DocumentRoot() override;

    // True when the data archive's document description has been read (or there is none).
    virtual bool isLoaded() const = 0;
    virtual void setLoaded(bool loaded) = 0;
    // Set by changes of the chunk list; cleared by a read or write of the description.
    virtual bool isModified() const = 0;
    virtual void setModified(bool modified) = 0;
    // The key the next new chunk gets; never lowered by the document itself.
    virtual std::int32_t nextChunkKey() const = 0;
    virtual void setNextChunkKey(std::int32_t key) = 0;
    // -1 when no chunk is active.
    virtual std::int32_t activeChunkKey() const = 0;
    virtual void setActiveChunkKey(std::int32_t key) = 0;
    // The absolute path of the project's data archive ("" for a document never saved).
    virtual std::string dataPath() const = 0;
    virtual void setDataPath(const std::string& path) = 0;
    // The document's own metadata object (shared, not copied).
    virtual std::shared_ptr<MetaData> meta() const = 0;
    // The chunks in document order, as they are (none loaded).
    virtual std::vector<std::shared_ptr<Chunk>> chunkHandles() const = 0;
    // The chunks in document order, each loaded. Fails: disk_io_error "Can't read project: "
    // and the archive path of a chunk that cannot be read.
    virtual std::vector<std::shared_ptr<Chunk>> chunks() const = 0;
    // Creates a chunk with the key, appends it, raises the next key past it, marks the document
    // modified and announces the chunk list change. Fails: std::bad_weak_ptr when the document is
    // not held by a shared pointer.
    virtual std::shared_ptr<Chunk> addChunkWithKey(std::int32_t key) = 0;
    // Sets the notification switch and returns its previous value.
    virtual bool blockNotifications(bool blocked) = 0;
};

}  // namespace orb
