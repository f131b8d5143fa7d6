#pragma once

// What the zipped project loader (ProjectArchiveReader) needs of the document it fills: the
// document-level operations of the workspace, gathered in one small interface so that the loader
// depends on nothing else of it. The workspace provides it through an adapter; tests use an
// in-memory document (testing/orz_test_document.h).
//
// Threads: called by the one thread that runs the load; implementations lock as their document
// does.

#include <cstdint>
#include <memory>

#include "document/model/chunk.h"
#include "document/photos/meta_data.h"

namespace orb {

class OrzDocument {
  public:
    virtual ~OrzDocument();

    // Drops every chunk, the paths and the metadata, and marks the document loaded.
    virtual void clear() = 0;
    // Whether the document is still loaded (another thread may unload it during a load).
    virtual bool isLoaded() const = 0;
    // A new chunk appended under the next chunk key, or under the given key (the next key is
    // then raised past it). Fails: an empty pointer when the key is taken.
    virtual std::shared_ptr<Chunk> addChunk() = 0;
    virtual std::shared_ptr<Chunk> addChunkWithKey(std::int32_t key) = 0;
    // Appends a chunk made outside the document under the next chunk key. Fails: false when the
    // chunk belongs to a document or the key is taken.
    [[nodiscard]] virtual bool insertChunk(const std::shared_ptr<Chunk>& chunk) = 0;
    // The two key fields, set without notification.
    virtual void setNextChunkKey(std::int32_t key) = 0;
    virtual void setActiveChunkKey(std::int32_t key) = 0;
    // Makes the chunk (one of the document's) the active one.
    virtual void setActiveChunk(const std::shared_ptr<Chunk>& chunk) = 0;
    // The document's own metadata (shared, edited in place).
    virtual std::shared_ptr<MetaData> meta() const = 0;
    // Sets the notification switch and returns its previous value.
    virtual bool blockNotifications(bool blocked) = 0;
};

}  // namespace orb
