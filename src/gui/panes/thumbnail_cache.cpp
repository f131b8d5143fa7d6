/*
 * Keeps photo and mask pictures per camera and frame, filling them on a worker thread. A request
 * or a document notification puts a key into the queue; the loader takes the latest key, builds
 * QImages in load and appends a result. The queued updatedIcon signal then brings updateIcon to
 * the interface thread, which turns the images into pixmaps and announces them. Queue, results and
 * chunk pointer are shared between the two threads, each behind its own mutex, while entries and
 * recency list belong to the interface thread and have no lock. A generation number, raised by
 * reset, ties each result to the chunk it was queued for.
 */
#include "gui/panes/thumbnail_cache.h"

#include <QCoreApplication>
#include <QFont>
#include <QPainter>

#include <chrono>
#include <exception>

#include "document/components/masks.h"
#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "foundation/log.h"
#include "gui/models/scene.h"
#include "image/processing/image_resize_wrappers.h"
#include "image/processing/rotate_reduce.h"

namespace orb {

namespace {

// Frame change codes that concern pictures.
constexpr int kFrameMasksChanged = 1;
constexpr int kFrameThumbnailsChanged = 2;
// Camera change codes: orientation, photo, mask.
constexpr int kCameraPictureCodes = 4 | 16 | 32;
// Chunk change codes: cameras; master channel, brightness, raster transform or CIR calibration.
constexpr int kChunkCamerasChanged = 4;
constexpr int kChunkDisplayCodes = 2048 | 4096 | 8192;
// Workspace change codes: chunk list, active chunk.
constexpr int kWorkspaceChunksChanged = 1 | 2;
// How long the loader sleeps on an empty queue before looking at its stop flag again.
constexpr auto kIdleWait = std::chrono::milliseconds(100);

// Draws on a fully transparent square, so whatever the view paints behind it shows through around
// the grey text.
QPixmap drawPlaceholder(const QString& text) {
    QImage image(ThumbnailCache::kThumbnailSize, ThumbnailCache::kThumbnailSize,
                 QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 0, 0));
    QPainter painter(&image);
    QFont font;
    font.setPixelSize(40);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(QColor(192, 192, 192, 255));
    painter.drawText(QRect(0, 0, ThumbnailCache::kThumbnailSize, ThumbnailCache::kThumbnailSize),
                     Qt::AlignCenter, text);
    // The painter must let go of the image before its pixels are copied into the pixmap.
    painter.end();
    return QPixmap::fromImage(image);
}

}  // namespace

// The flag is set under the queue mutex, so the loader cannot test it, miss the notification and
// then fall asleep. An entry being loaded is still finished; the caller has to wait for the thread
// separately.
void LoaderThread::stop() {
    std::lock_guard<std::mutex> lock(cache_->queueMutex_);
    cache_->stopping_ = true;
    cache_->queueReady_.notify_all();
}

QImage LoaderThread::convertImage(const typed_image<unsigned char>& source, int orientation) {
    // Two-channel images are refused here because the pixel loop below reads channels 1 and 2 of
    // everything that is not grey.
    if (source.empty() || source.width == 0 || source.height == 0 ||
        (source.channels != 1 && source.channels != 3)) {
        return {};
    }
    typed_image<unsigned char> image = source;
    // The turn comes before the fitting, so the limit applies to the sides as shown: 400 x 300
    // with code 6 becomes 300 x 400 and is then reduced to 144 x 192.
    const int angle = orientation == 3 ? 180 : orientation == 6 ? 90 : orientation == 8 ? 270 : 0;
    if (angle != 0) {
        image = rotateImage(source, angle);
        if (image.empty()) {
            return {};
        }
    }
    constexpr auto kSize = static_cast<size_t>(ThumbnailCache::kThumbnailSize);
    if (image.width > kSize || image.height > kSize) {
        image = resizeToFitBicubic(image, kSize, kSize);
        if (image.empty()) {
            return {};
        }
    }
    QImage out(int(image.width), int(image.height), QImage::Format_RGB32);
    // QImage is null when its buffer could not be allocated, and scanLine would then give no
    // memory to write to.
    if (out.isNull()) {
        return {};
    }
    const bool grey = image.channels == 1;
    for (size_t y = 0; y < image.height; ++y) {
        // A 32-bit format stores one QRgb per pixel, which makes this cast valid; each row is
        // fetched anew through scanLine.
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(int(y)));
        for (size_t x = 0; x < image.width; ++x) {
            const int r = image.at(x, y, 0);
            line[x] = grey ? qRgb(r, r, r) : qRgb(r, image.at(x, y, 1), image.at(x, y, 2));
        }
    }
    return out;
}

// Runs until takeNext returns false. Zero bits mean a wake-up without work. When load returns
// false nothing is handed back, so the entry keeps its unloaded flags and its next request queues
// it again.
void LoaderThread::run() {
    ThumbnailCache::Taken taken;
    while (cache_->takeNext(taken)) {
        if (taken.bits == 0) {
            continue;
        }
        ThumbnailCache::Result result;
        if (cache_->load(taken, result)) {
            cache_->addResult(std::move(result));
        }
    }
}

ThumbnailCache::ThumbnailCache() : loader_(this) {
    loader_.start();
    // The signal is emitted on the loader thread. The queued connection moves updateIcon to the
    // thread the cache lives in, where pixmaps may be created and the unlocked entries may be
    // touched.
    connect(this, &ThumbnailCache::updatedIcon, this, &ThumbnailCache::updateIcon,
            Qt::QueuedConnection);
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::cameraModified, this, &ThumbnailCache::onCameraModified);
        connect(scene, &Scene::frameModified, this, &ThumbnailCache::onFrameModified);
        connect(scene, &Scene::chunkModified, this, &ThumbnailCache::onChunkModified);
        connect(scene, &Scene::workspaceLoaded, this, &ThumbnailCache::onWorkspaceLoaded);
        connect(scene, &Scene::workspaceModified, this, &ThumbnailCache::onWorkspaceModified);
    }
    // A pane made after its workspace was installed would otherwise wait for the next workspace
    // signal before loading anything.
    reset();
}

// The wait must end before the members are destroyed, since the loader uses the mutexes, queue and
// results through its pointer to the cache.
ThumbnailCache::~ThumbnailCache() {
    loader_.stop();
    loader_.wait();
}

bool ThumbnailCache::contains(EntityKey camera, EntityKey frame) const {
    return entries_.count({camera, frame}) != 0;
}

void ThumbnailCache::setHeld(bool held) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    held_ = held;
    // Wakes the loader at once when the hold is lifted, instead of after the rest of its idle
    // wait.
    queueReady_.notify_all();
}

void ThumbnailCache::setTakeObserver(std::function<void(EntityKey, EntityKey)> observer) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    takeObserver_ = std::move(observer);
}

// A key has at most one place in the queue: queuing it again joins the wanted parts and gives it
// the newest order number. Requests for 3, 7, 5, 9 and again 5 leave 3 with order 1, 7 with 2, 9
// with 4 and 5 with 5, so they are served 5, 9, 7, 3.
void ThumbnailCache::enqueue(const Key& key, int bits) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    Queued& queued = queue_[key];
    queued.bits |= bits;
    queued.order = ++order_;
    queueReady_.notify_one();
}

void ThumbnailCache::request(EntityKey camera, EntityKey frame) {
    const Key key{camera, frame};
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        Entry& entry = it->second;
        // Moves the node to the most recent end without invalidating iterators, so the one stored
        // in the entry remains correct.
        recent_.splice(recent_.end(), recent_, entry.recent);
        const int bits =
            (entry.thumbnailLoaded ? 0 : kThumbnailBit) | (entry.maskLoaded ? 0 : kMaskBit);
        if (bits != 0) {
            enqueue(key, bits);
        }
        return;
    }
    if (entries_.size() >= kCapacity && !recent_.empty()) {
        // The map entry goes first, because the key used to find it lives in the list node that
        // the next line destroys. Both containers must always hold the same keys.
        entries_.erase(recent_.front());
        recent_.pop_front();
    }
    recent_.push_back(key);
    Entry entry;
    entry.recent = std::prev(recent_.end());
    entries_.emplace(key, std::move(entry));
    enqueue(key, kThumbnailBit | kMaskBit);
}

// Drawn on first use and kept until clearPlaceholders empties it, which is why the text follows
// the language in force at the next drawing.
const QPixmap& ThumbnailCache::placeholder(bool maskPart) const {
    QPixmap& pixmap = maskPart ? maskPlaceholder_ : imagePlaceholder_;
    if (pixmap.isNull()) {
        pixmap = drawPlaceholder(maskPart ? QCoreApplication::translate("PhotosPane", "NO\nMASK")
                                          : QCoreApplication::translate("PhotosPane", "NO\nIMAGE"));
    }
    return pixmap;
}

QPixmap ThumbnailCache::thumbnail(EntityKey camera, EntityKey frame) const {
    auto it = entries_.find({camera, frame});
    // The loaded flag separates "not there yet" (null pixmap) from "loaded, but without a picture"
    // (placeholder); a null stored pixmap alone cannot tell them apart.
    if (it == entries_.end() || !it->second.thumbnailLoaded) {
        return {};
    }
    return it->second.thumbnail.isNull() ? placeholder(false) : it->second.thumbnail;
}

QPixmap ThumbnailCache::mask(EntityKey camera, EntityKey frame) const {
    auto it = entries_.find({camera, frame});
    if (it == entries_.end() || !it->second.maskLoaded) {
        return {};
    }
    return it->second.mask.isNull() ? placeholder(true) : it->second.mask;
}

void ThumbnailCache::clearPlaceholders() {
    imagePlaceholder_ = QPixmap();
    maskPlaceholder_ = QPixmap();
}

// Returns false only when stopping. An empty or held queue gives true with zero bits after one
// wait, and run simply calls again, so an early wake-up does no harm.
bool ThumbnailCache::takeNext(Taken& taken) {
    std::unique_lock<std::mutex> lock(queueMutex_);
    if (!stopping_ && (queue_.empty() || held_)) {
        queueReady_.wait_for(lock, kIdleWait);
    }
    if (stopping_) {
        return false;
    }
    taken.bits = 0;
    if (queue_.empty() || held_) {
        return true;  // woken without work: poll again
    }
    auto best = queue_.begin();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        // Order numbers are unique because each enqueue raises the counter, so there are no ties.
        // The scan covers the whole queue, which is sorted by key and not by age.
        if (it->second.order > best->second.order) {
            best = it;
        }
    }
    taken.key = best->first;
    taken.bits = best->second.bits;
    // Read under the same lock as the key, so the two belong together even if reset runs right
    // afterwards.
    taken.generation = generation_;
    queue_.erase(best);
    if (takeObserver_) {
        // Runs with queueMutex_ held: an observer that calls request, setHeld or reset on this
        // cache would deadlock.
        takeObserver_(taken.key.first, taken.key.second);
    }
    return true;
}

std::shared_ptr<Chunk> ThumbnailCache::currentChunk() const {
    std::lock_guard<std::mutex> lock(chunkMutex_);
    // The strong pointer keeps the chunk alive for as long as the caller works with it, or is null
    // once the chunk is gone.
    return chunk_.lock();
}

void ThumbnailCache::addResult(Result result) {
    {
        std::lock_guard<std::mutex> lock(resultMutex_);
        results_.push_back(std::move(result));
    }
    // Emitted after the lock is released, so a directly connected receiver may take the result
    // mutex itself.
    Q_EMIT updatedIcon();
}

// There are two levels of failure. If the chunk, frame, camera or photo cannot be reached, it
// returns false and the entry stays unloaded. If only producing a picture throws, it still returns
// true with the requested bits, so the entry counts as loaded, shows the placeholder and is not
// queued again by every paint.
bool ThumbnailCache::load(const Taken& taken, Result& result) {
    const std::shared_ptr<Chunk> chunk = currentChunk();
    if (!chunk) {
        return false;
    }
    try {
        const std::shared_ptr<Frame> frame = chunk->frameByKey(taken.key.second);
        const std::shared_ptr<Camera> camera =
            frame ? frame->cameraByKey(taken.key.first) : nullptr;
        if (!camera) {
            return false;
        }
        const int plane = camera->masterPlane();
        const std::shared_ptr<Photo> photo = camera->photo(plane);
        if (!photo) {
            return false;
        }
        result.key = taken.key;
        result.bits = taken.bits;
        result.generation = taken.generation;
        const int orientation = camera->base()->orientation();
        try {
            if ((taken.bits & kThumbnailBit) != 0) {
                if (auto thumbnails = frame->thumbnails()) {
                    std::shared_ptr<Thumbnail> stored =
                        thumbnails->thumbnail(camera->base()->key, plane);
                    // A thumbnail the document lacks is made from the photo and stored in the
                    // frame's component, so later loads find it there. The picture is read back
                    // from that component in either case.
                    if (!stored) {
                        stored = photo->thumbnail<Thumbnail>(kThumbnailSize, kThumbnailSize);
                        if (stored) {
                            thumbnails->setThumbnail(camera->base()->key, plane, stored);
                        }
                    }
                    if (stored) {
                        result.thumbnail = LoaderThread::convertImage(
                            thumbnails->image(camera->base()->key,
                                              ChannelLayout(ChannelLayout::kRGB)),
                            orientation);
                    }
                }
            }
            if ((taken.bits & kMaskBit) != 0) {
                if (const std::shared_ptr<Mask> mask = camera->mask(plane)) {
                    result.mask = LoaderThread::convertImage(mask->image(), orientation);
                }
            }
        } catch (const std::exception& e) {
            logErr() << "Error: " << e.what() << std::endl;
        }
        return true;
    } catch (const std::exception& e) {
        // The frame could not even be looked up (a damaged project): nothing to show yet.
        logErr() << "Error: " << e.what() << std::endl;
        return false;
    }
}

// One call empties the whole list, so calls still pending from other updatedIcon signals may find
// nothing and return.
void ThumbnailCache::updateIcon() {
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        generation = generation_;
    }
    for (;;) {
        Result result;
        {
            // Held only while one result is taken out, so the loader can append others while
            // pixmaps are built and receivers of thumbnailLoaded run.
            std::lock_guard<std::mutex> lock(resultMutex_);
            if (results_.empty()) {
                return;
            }
            result = std::move(results_.back());
            results_.pop_back();
        }
        auto it = entries_.find(result.key);
        if (result.generation != generation || it == entries_.end()) {
            continue;  // made for another chunk, or evicted meanwhile
        }
        Entry& entry = it->second;
        // Only the parts that were asked for are touched: a mask-only reload leaves the thumbnail
        // as it is.
        if ((result.bits & kThumbnailBit) != 0) {
            entry.thumbnail =
                result.thumbnail.isNull() ? QPixmap() : QPixmap::fromImage(result.thumbnail);
            entry.thumbnailLoaded = true;
        }
        if ((result.bits & kMaskBit) != 0) {
            entry.mask = result.mask.isNull() ? QPixmap() : QPixmap::fromImage(result.mask);
            entry.maskLoaded = true;
        }
        // Emitted after the entry is updated, so a receiver that asks for the picture gets the new
        // one.
        Q_EMIT thumbnailLoaded(result.key.first, result.key.second);
    }
}

// The order matters. Keys taken before the generation is raised carry the old number, so their
// results are dropped even if load already sees the new chunk. Keys are queued only on the
// interface thread, where this runs too, so none of the new generation can be taken before chunk_
// is replaced.
void ThumbnailCache::reset() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.clear();
        ++generation_;
    }
    std::shared_ptr<Chunk> active;
    if (Scene* scene = Scene::instance()) {
        try {
            active = scene->activeChunk();
        } catch (const std::exception& e) {
            logErr() << "Error: " << e.what() << std::endl;
        }
    }
    {
        std::lock_guard<std::mutex> lock(chunkMutex_);
        // Stored even when null, after which load returns false for every key until a later reset
        // finds a chunk.
        chunk_ = active;
    }
    if (active) {
        entries_.clear();
        recent_.clear();
    }
}

// Compares identity and not keys. It is false for every chunk, null included, when none is current
// or the current one has been destroyed.
bool ThumbnailCache::isOwnChunk(const Chunk* chunk) const {
    const std::shared_ptr<Chunk> own = currentChunk();
    return own && own.get() == chunk;
}

void ThumbnailCache::onWorkspaceLoaded(Workspace*) {
    reset();
}

void ThumbnailCache::onWorkspaceModified(Workspace*, int code) {
    if ((code & kWorkspaceChunksChanged) != 0) {
        reset();
    }
}

void ThumbnailCache::onCameraModified(CameraBase* camera, int code) {
    if (camera == nullptr || (code & kCameraPictureCodes) == 0) {
        return;
    }
    const std::shared_ptr<Chunk> chunk = camera->chunk();
    if (!chunk || !isOwnChunk(chunk.get())) {
        return;
    }
    for (const EntityKey frame : chunk->frameKeyList()) {
        // Uses enqueue and not request: recency and loaded flags stay unchanged, so the old
        // picture remains on show. A result for a key without an entry is discarded in updateIcon.
        enqueue({camera->key, frame}, kThumbnailBit | kMaskBit);
    }
}

void ThumbnailCache::onFrameModified(Frame* frame, int code) {
    // Change codes and request bits use the same numbers for opposite parts, so they must be
    // translated: code 1 (masks) becomes bit 2, code 2 (thumbnails) becomes bit 1, and code 3 asks
    // for both.
    const int bits = ((code & kFrameMasksChanged) != 0 ? kMaskBit : 0) |
                     ((code & kFrameThumbnailsChanged) != 0 ? kThumbnailBit : 0);
    if (frame == nullptr || bits == 0) {
        return;
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk || !isOwnChunk(chunk.get())) {
        return;
    }
    for (const auto& camera : frame->cameras()) {
        enqueue({camera->base()->key, frame->key}, bits);
    }
}

void ThumbnailCache::onChunkModified(Chunk* chunk, int code) {
    if (chunk == nullptr || !isOwnChunk(chunk)) {
        return;
    }
    // Tested before the display codes, since reset empties the queue and would discard reloads
    // queued ahead of it.
    if ((code & kChunkCamerasChanged) != 0) {
        reset();
        return;
    }
    if ((code & kChunkDisplayCodes) == 0) {
        return;
    }
    try {
        for (const auto& frame : chunk->frames()) {
            for (const auto& camera : frame->cameras()) {
                // Display settings of the chunk do not queue the masks again, only the photo
                // pictures.
                enqueue({camera->base()->key, frame->key}, kThumbnailBit);
            }
        }
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
    }
}

}  // namespace orb
