/*
 * Keeps chunks in the order they arrive and finds them by scanning for their key. Both ways of
 * adding a chunk refuse a key already in the list, and both move nextKey past the key used.
 * Clearing, adding, inserting and activating through a chunk pointer each append a log line, while
 * refused calls and the plain key setters append none, so the log shows the order of the changes
 * that took effect.
 */
#pragma once

// An in-memory document for the tests of the zipped project loader: a chunk list with keys, the
// next and active chunk keys, metadata and the flags the loader reads, plus a log of the calls
// that change the chunk list.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/model/chunk.h"
#include "document/photos/meta_data.h"
#include "project/loading/orz_document.h"

namespace orb {

class OrzTestDocument : public OrzDocument {
  public:
    // Both keys survive. The metadata object is replaced, not emptied, so a pointer taken from
    // meta() earlier keeps the old contents.
    void clear() override {
        chunks.clear();
        meta_ = std::make_shared<MetaData>();
        loaded = true;
        log.push_back("clear");
    }
    bool isLoaded() const override { return loaded; }
    std::shared_ptr<Chunk> addChunk() override { return addChunkWithKey(nextKey); }
    std::shared_ptr<Chunk> addChunkWithKey(std::int32_t key) override {
        if (byKey(key)) {
            return nullptr;
        }
        auto chunk = Chunk::create();
        chunk->attach(std::weak_ptr<ChunkOwner>(), key);
        // Only ever raises the key: with nextKey 3, adding key 7 gives 8, while adding key 1
        // leaves 3.
        nextKey = std::max(nextKey, key + 1);
        chunks.push_back(chunk);
        log.push_back("add " + std::to_string(key));
        if (unloadWhenChunkAdded) {
            loaded = false;  // as if another thread unloaded the document meanwhile
        }
        return chunk;
    }
    bool insertChunk(const std::shared_ptr<Chunk>& chunk) override {
        // A key other than -1 means the chunk was already attached. nextKey itself can be taken,
        // because setNextChunkKey accepts any value.
        if (chunk->key() != -1 || byKey(nextKey)) {
            return false;
        }
        chunk->attach(std::weak_ptr<ChunkOwner>(), nextKey);
        log.push_back("insert " + std::to_string(nextKey) +
                      (notificationsBlocked ? " blocked" : ""));
        ++nextKey;
        chunks.push_back(chunk);
        return true;
    }
    void setNextChunkKey(std::int32_t key) override { nextKey = key; }
    void setActiveChunkKey(std::int32_t key) override { activeKey = key; }
    void setActiveChunk(const std::shared_ptr<Chunk>& chunk) override {
        activeKey = chunk ? chunk->key() : -1;
        log.push_back("active " + std::to_string(activeKey) +
                      (notificationsBlocked ? " blocked" : ""));
    }
    std::shared_ptr<MetaData> meta() const override { return meta_; }
    // Returns the previous state so that a caller can restore it, which keeps nested blocking
    // intact.
    bool blockNotifications(bool blocked) override {
        const bool was = notificationsBlocked;
        notificationsBlocked = blocked;
        return was;
    }

    std::shared_ptr<Chunk> byKey(std::int32_t key) const {
        for (const auto& c : chunks) {
            if (c->key() == key) {
                return c;
            }
        }
        return nullptr;
    }

    std::vector<std::shared_ptr<Chunk>> chunks;
    std::int32_t nextKey = 0;
    std::int32_t activeKey = -1;
    bool loaded = true;
    bool notificationsBlocked = false;
    bool unloadWhenChunkAdded = false;
    std::vector<std::string> log;

  private:
    std::shared_ptr<MetaData> meta_ = std::make_shared<MetaData>();
};

}  // namespace orb
