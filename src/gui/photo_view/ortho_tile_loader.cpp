/*
 * Runs a worker thread that takes requested keys from the cache, renders a tile for each, stores
 * it and signals loaded(). mutex_ guards just the two flags stopping_ and woken_; the cache is
 * called without holding it. The cache levels have to be filled before start(), because run()
 * indexes them by the key's level.
 */
#include "gui/photo_view/ortho_tile_loader.h"

#include <chrono>

#include "foundation/log.h"

namespace orb {

namespace {
// How long the loader sleeps without a wake-up before it looks at the work list again.
constexpr std::chrono::milliseconds kIdleWait(200);
}  // namespace

OrthoTileLoader::OrthoTileLoader(RenderTile render, QObject* parent)
    : QObject(parent), render_(std::move(render)) {}

OrthoTileLoader::~OrthoTileLoader() {
    stop();
}

void OrthoTileLoader::start() {
    if (thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared before the thread exists; otherwise a start() after stop() would launch a thread
        // that returns at once.
        stopping_ = false;
    }
    thread_ = std::thread([this] { run(); });
}

void OrthoTileLoader::wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag keeps a wake-up that arrives before run() starts waiting, which the
        // notification alone would lose.
        woken_ = true;
    }
    wakeUp_.notify_one();
}

void OrthoTileLoader::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wakeUp_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void OrthoTileLoader::run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        OrthoCache::Key key;
        if (!cache_.nextRequest(key)) {
            std::unique_lock<std::mutex> lock(mutex_);
            wakeUp_.wait_for(lock, kIdleWait, [this] { return stopping_ || woken_; });
            woken_ = false;
            continue;
        }
        std::shared_ptr<OrthoCache::Tile> tile;
        try {
            if (key.level >= 0 && std::size_t(key.level) < cache_.levels.size()) {
                tile = render_(cache_.levels[std::size_t(key.level)], key);
            }
        } catch (const std::exception& e) {
            logErr() << "Error: " << e.what() << std::endl;
        }
        // A failed render or a level out of range still stores a tile, so the key is answered.
        if (!tile) {
            tile = std::make_shared<OrthoCache::Tile>();
        }
        cache_.store(key, tile);
        // Queued to the view; Qt drops it when the view has gone meanwhile.
        Q_EMIT loaded();
    }
}

}  // namespace orb
