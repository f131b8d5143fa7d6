#pragma once

// ThumbnailCache: the small pictures of the Photos pane. For every camera of the active chunk it
// keeps a thumbnail of the photo and a picture of the mask, each at most 192 x 192 pixels, for the
// last 1024 requested (camera key, frame key) pairs. Missing pictures are loaded on its own
// worker thread (LoaderThread) and handed to the interface thread, which announces each arrival
// with thumbnailLoaded. Pictures that cannot be produced show the placeholders "NO\nIMAGE" and
// "NO\nMASK" (translated in the context "PhotosPane").
//
//   auto* cache = new ThumbnailCache;        // the Photos item model takes it over
//   model->setThumbnailProvider(cache);
//   cache->request(camera, frame);           // the list delegate does so on every paint
//   cache->thumbnail(camera, frame);         // null until loaded, the placeholder when empty
//
// Order of loading: the queue is served most recently requested first. Painting renews the
// request of every item drawn, so the rows on screen load before rows scrolled away.
//
// Staleness: every reset (another active chunk, a loaded workspace, the cameras of the chunk
// changed) starts a new generation. A result carries the generation its key was queued in, and
// a result of an older generation is dropped on arrival: camera keys repeat across chunks, so a
// picture from the old chunk never lands in the new chunk's entry.
//
// Reloads: document notifications (photo, mask or orientation of a camera; masks or thumbnails
// of a frame; brightness, master channel or raster transform of the chunk) queue the affected
// entries again; the old pixmaps stay visible until the new result is applied.
//
// Owns: the entries, the queue, the results and the loader thread (joined in the destructor).
// Holds the current chunk by a weak reference only. Threads: every public operation and slot on
// the interface thread; the loader reads the queue and the chunk and writes results, each under
// its own mutex. Fails: an exception while loading one entry is logged ("Error: " and the
// message) and that entry's requested parts become loaded with whatever was produced; a missing
// chunk, frame, camera or photo leaves the entry not loaded, queued again by its next request.

#include <QImage>
#include <QPixmap>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/typed_image.h"
#include "gui/models/photos_model.h"

namespace orb {

class CameraBase;
class Chunk;
class Frame;
class ThumbnailCache;
class Workspace;

// The worker thread of one cache: takes queued keys, produces their pictures, hands results back.
class LoaderThread : public QThread {
  public:
    explicit LoaderThread(ThumbnailCache* cache) : cache_(cache) {}
    // Asks the loop to end after the entry in progress.
    void stop();

    // An 8-bit grey or RGB image turned by the EXIF orientation code (3: 180 degrees, 6: 90
    // clockwise, 8: 270 clockwise; others unchanged, mirrored codes shown unmirrored), reduced to
    // fit 192 x 192 keeping its aspect (never enlarged; resizeToFitBicubic), as an RGB32 QImage.
    // Null for an image without pixels, another channel count or a failed step.
    static QImage convertImage(const typed_image<unsigned char>& image, int orientation);

  protected:
    void run() override;

  private:
    ThumbnailCache* cache_;
};

class ThumbnailCache : public ThumbnailProvider {
    Q_OBJECT

  public:
    static constexpr std::size_t kCapacity = 1024;  // entries kept
    static constexpr int kThumbnailSize = 192;      // largest width and height of a picture
    enum RequestBits : int { kThumbnailBit = 1, kMaskBit = 2 };

    // Starts the loader, connects the Scene's document signals (when a Scene is installed) and
    // takes the Scene's active chunk (none without a Scene or workspace, until the next reset).
    ThumbnailCache();
    // Stops the loader and waits for it.
    ~ThumbnailCache() override;

    // Marks the entry most recently used and queues what it still lacks (a new entry: both parts;
    // the least recently requested entry is evicted when 1024 are held).
    void request(EntityKey camera, EntityKey frame) override;
    // The loaded thumbnail; the "NO\nIMAGE" placeholder when loaded without a picture; a null
    // pixmap when the entry is missing or not loaded yet. Changes neither queue nor order.
    QPixmap thumbnail(EntityKey camera, EntityKey frame) const override;
    // The same for the mask, with the "NO\nMASK" placeholder.
    QPixmap mask(EntityKey camera, EntityKey frame) const override;
    // Drops both placeholders so that they are drawn again in the current language.
    void clearPlaceholders() override;

    // Empties the queue, takes the Scene's active chunk and (with one) drops every entry; starts a
    // new generation so that results in flight are dropped.
    void reset();

    // For tests and the pane: the number of entries held and whether a key is held.
    std::size_t size() const { return entries_.size(); }
    bool contains(EntityKey camera, EntityKey frame) const;
    // While held, the loader takes nothing from the queue (requests still queue); for a pane
    // that is hidden, and for tests that need a known queue.
    void setHeld(bool held);
    // Called on the loader thread with each key it takes, before loading it (a test seam).
    void setTakeObserver(std::function<void(EntityKey camera, EntityKey frame)> observer);

  Q_SIGNALS:
    // Emitted by the loader after it appended a result.
    void updatedIcon();

  public Q_SLOTS:
    // Applies every waiting result (newest first); one thumbnailLoaded per applied result.
    void updateIcon();
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceModified(Workspace* workspace, int code);
    void onCameraModified(CameraBase* camera, int code);
    void onFrameModified(Frame* frame, int code);
    void onChunkModified(Chunk* chunk, int code);

  private:
    friend class LoaderThread;
    using Key = std::pair<EntityKey, EntityKey>;  // camera key, frame key
    struct Entry {
        QPixmap thumbnail;
        QPixmap mask;
        bool thumbnailLoaded = false;
        bool maskLoaded = false;
        std::list<Key>::iterator recent;
    };
    struct Queued {
        int bits = 0;
        std::uint64_t order = 0;  // larger: requested later, served earlier
    };
    struct Taken {
        Key key;
        int bits = 0;
        std::uint64_t generation = 0;
    };
    struct Result {
        Key key;
        QImage thumbnail;
        QImage mask;
        int bits = 0;
        std::uint64_t generation = 0;
    };

    void enqueue(const Key& key, int bits);
    // The loader's side: the next key (false when none, after waiting up to 100 ms), the chunk.
    bool takeNext(Taken& taken);
    std::shared_ptr<Chunk> currentChunk() const;
    void addResult(Result result);
    // What the loader produces for one key; false when the entry is to be dropped.
    bool load(const Taken& taken, Result& result);
    bool isOwnChunk(const Chunk* chunk) const;
    const QPixmap& placeholder(bool maskPart) const;

    // Interface thread only.
    std::list<Key> recent_;
    std::map<Key, Entry> entries_;
    mutable QPixmap imagePlaceholder_;
    mutable QPixmap maskPlaceholder_;

    mutable std::mutex queueMutex_;
    std::condition_variable queueReady_;
    std::map<Key, Queued> queue_;
    std::uint64_t order_ = 0;
    std::uint64_t generation_ = 0;  // under queueMutex_; results of older ones are dropped
    bool stopping_ = false;         // under queueMutex_
    bool held_ = false;             // under queueMutex_
    std::function<void(EntityKey, EntityKey)> takeObserver_;  // under queueMutex_

    mutable std::mutex resultMutex_;
    std::vector<Result> results_;

    mutable std::mutex chunkMutex_;
    std::weak_ptr<Chunk> chunk_;

    LoaderThread loader_;
};

}  // namespace orb
