#pragma once

// OrthoTileLoader: the loader thread of one raster layer of the ortho view. It takes the cache's
// smallest pending key, has the layer's render function produce the tile, stores it and emits
// loaded(), which the view connects with a queued connection to repaint. Between requests it
// sleeps until wake() (called after each paint) or a short time-out.
//
// Owns: its thread (joined by stop() and the destructor) and the cache. Borrows: nothing: the
// render function holds what it reads by value or shared pointer, since it runs on the loader
// thread while the interface may replace the layer's data.
// Threads: start, wake and stop on the interface thread; the render function on the loader
// thread. Destroying the loader (with the view that owns it) waits for a tile in progress and
// never calls into the view afterwards.
// Fails: what the render function throws is printed ("Error: " and the message) and that tile is
// left out (stored as an empty tile, so the loader does not spin on it).

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "gui/photo_view/ortho_cache.h"

namespace orb {

class OrthoTileLoader : public QObject {
    Q_OBJECT
  public:
    using RenderTile = std::function<std::shared_ptr<OrthoCache::Tile>(const OrthoCache::Level&,
                                                                       const OrthoCache::Key&)>;
    explicit OrthoTileLoader(RenderTile render, QObject* parent = nullptr);
    ~OrthoTileLoader() override;

    OrthoCache& cache() { return cache_; }
    // Starts the thread; the cache's levels must be filled before.
    void start();
    // New requests may be waiting.
    void wake();
    // Stops and joins the thread (a tile in progress is finished first).
    void stop();

  Q_SIGNALS:
    void loaded();

  private:
    void run();

    RenderTile render_;
    OrthoCache cache_;
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    bool stopping_ = false;
    bool woken_ = false;
    std::thread thread_;
};

}  // namespace orb
