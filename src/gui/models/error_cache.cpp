/*
 * Keeps a reprojection error for each camera and frame of one chunk and recomputes it on a worker
 * thread, so the owning thread does not wait for the computation. Scene signals rebuild the table
 * or queue camera and frame pairs; the worker takes them one at a time, pushes results and emits a
 * signal, and updateError merges them into errors_. The worker does not touch errors_: the two
 * threads exchange requests, chunk and generation under requestMutex_ and results under
 * resultMutex_. The chunk is held weakly, so the cache alone does not keep it alive.
 */
#include "gui/models/error_cache.h"

#include <QMutexLocker>

#include <exception>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "gui/models/internal/model_support.h"
#include "gui/models/scene.h"
#include "ortho/survey_statistics.h"

namespace orb {

namespace {

// The worker looks again this often while no request waits (a new request wakes it at once).
constexpr unsigned long kIdleWaitMs = 100;

}  // namespace

// The flag is set under the mutex that waitForWork holds while it tests it, so the wake-up cannot
// fall between that test and the wait.
void ErrorCacheThread::requestStop() {
    QMutexLocker lock(&cache_.requestMutex_);
    cache_.stop_ = true;
    cache_.wake_.wakeAll();
}

void ErrorCacheThread::run() {
    while (!cache_.stop_) {
        ErrorCache::Request request;
        std::shared_ptr<Chunk> chunk;
        if (!cache_.takeRequest(request, chunk)) {
            cache_.waitForWork();
            continue;
        }
        // The chunk died after the request was queued, so the request is dropped. Otherwise this
        // shared pointer keeps the chunk alive during the computation.
        if (!chunk) {
            continue;
        }
        ErrorCache::Result result;
        try {
            const auto frame = chunk->frameByKey(request.frame);
            if (!frame) {
                continue;
            }
            const auto camera = frame->cameraByKey(request.camera);
            if (!camera) {
                continue;
            }
            result.camera = camera->base()->key;
            result.frame = request.frame;
            result.generation = request.generation;
            try {
                const auto cloud = frame->pointCloud();
                if (cloud) {
                    ReprojectionStats stats;
                    computeReprojectionErrors(cloud, camera, stats, 0);
                    result.count = stats.count;
                    result.error = stats.rmsError;
                    // Without a single measured projection there is no error to show, so a count
                    // of 0 marks the entry invalid.
                    result.valid = stats.count != 0;
                }
            } catch (const std::exception& e) {
                internal::printError(e);
                // A failed computation is still published, as invalid, so that it replaces the
                // pair's earlier value. A failed lookup below publishes nothing and leaves that
                // value standing.
                result.count = 0;
                result.error = 0;
                result.valid = false;
            }
        } catch (const std::exception& e) {
            internal::printError(e);  // the frame or camera could not be looked up: no result
            continue;
        }
        cache_.pushResult(result);
        Q_EMIT cache_.updatedError();
    }
}

ErrorCache::ErrorCache() : worker_(*this) {
    worker_.start();
    // The signal is emitted on the worker thread; the queued connection makes updateError run in
    // the thread this object lives in.
    connect(this, &ErrorCache::updatedError, this, &ErrorCache::updateError, Qt::QueuedConnection);
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::cameraModified, this, &ErrorCache::onCameraModified);
        connect(scene, &Scene::chunkModified, this, &ErrorCache::onChunkModified);
        connect(scene, &Scene::pointCloudModified, this, &ErrorCache::onPointCloudModified);
        connect(scene, &Scene::workspaceLoaded, this, &ErrorCache::onWorkspaceLoaded);
        connect(scene, &Scene::workspaceModified, this, &ErrorCache::onWorkspaceModified);
    }
}

ErrorCache::~ErrorCache() {
    if (worker_.isRunning()) {
        // The worker uses this object's members through cache_, so it must have ended before they
        // are destroyed.
        worker_.requestStop();
        worker_.wait();
    }
}

ErrorCache::Entry ErrorCache::error(EntityKey camera, EntityKey frame) const {
    const auto it = errors_.find({camera, frame});
    return it == errors_.end() ? Entry() : it->second;
}

std::size_t ErrorCache::pendingRequests() const {
    QMutexLocker lock(&requestMutex_);
    return requests_.size();
}

std::size_t ErrorCache::waitingResults() const {
    QMutexLocker lock(&resultMutex_);
    return results_.size();
}

std::shared_ptr<Chunk> ErrorCache::liveChunk() const {
    QMutexLocker lock(&requestMutex_);
    return chunk_.lock();
}

void ErrorCache::request(EntityKey camera, EntityKey frame) {
    QMutexLocker lock(&requestMutex_);
    requestLocked(camera, frame);
}

void ErrorCache::requestLocked(EntityKey camera, EntityKey frame) {
    // The frame comes first here, whereas errors_ is keyed by camera first.
    requests_.insert({frame, camera});
    wake_.wakeAll();
}

bool ErrorCache::takeRequest(Request& request, std::shared_ptr<Chunk>& chunk) {
    QMutexLocker lock(&requestMutex_);
    if (requests_.empty()) {
        return false;
    }
    const auto first = *requests_.begin();
    requests_.erase(requests_.begin());
    request.frame = first.first;
    request.camera = first.second;
    // The generation and chunk are read under the same lock as the request, so a concurrent reset
    // cannot pair an old request with the new generation.
    request.generation = generation_;
    chunk = chunk_.lock();
    return true;
}

void ErrorCache::waitForWork() {
    QMutexLocker lock(&requestMutex_);
    // Tested again under the lock: a request added since takeRequest found none has already sent
    // its wake-up.
    if (requests_.empty() && !stop_) {
        wake_.wait(&requestMutex_, kIdleWaitMs);
    }
}

void ErrorCache::pushResult(const Result& result) {
    QMutexLocker lock(&resultMutex_);
    results_.push_back(result);
}

void ErrorCache::reset(const std::shared_ptr<Chunk>& chunk) {
    {
        QMutexLocker lock(&requestMutex_);
        requests_.clear();
        // Marks results still being computed as outdated. A request taken at generation 4 yields a
        // result that updateError discards once this makes it 5.
        ++generation_;
        if (chunk != chunk_.lock()) {
            errors_.clear();
            chunk_ = chunk;
        }
    }
    if (!chunk) {
        return;
    }
    // Pairs that still exist keep their old value until the new one arrives, new pairs start with
    // an empty entry, and pairs of removed cameras or frames vanish.
    auto old = std::move(errors_);
    errors_.clear();
    for (const auto& frame : chunk->frames()) {
        for (const auto& camera : frame->cameras()) {
            const std::pair<EntityKey, EntityKey> pair{camera->base()->key, frame->key};
            const auto it = old.find(pair);
            errors_[pair] = it == old.end() ? Entry() : it->second;
            request(pair.first, pair.second);
        }
    }
}

void ErrorCache::updateError() {
    std::vector<Result> results;
    {
        QMutexLocker lock(&resultMutex_);
        // Takes everything waiting at once, so the signals queued for the other results may find
        // the list empty.
        results.swap(results_);
    }
    std::uint64_t generation;
    {
        QMutexLocker lock(&requestMutex_);
        generation = generation_;
    }
    // In computation order: a newer result of a pair overwrites an older one.
    for (const Result& r : results) {
        if (r.generation != generation) {
            continue;  // answers a request of an earlier rebuild (perhaps another chunk)
        }
        const auto it = errors_.find({r.camera, r.frame});
        // A result does not create an entry: only pairs listed by reset are kept.
        if (it == errors_.end()) {
            continue;
        }
        it->second.count = r.count;
        it->second.error = r.error;
        it->second.valid = r.valid;
        Q_EMIT errorLoaded(r.camera, r.frame);
    }
}

void ErrorCache::resetToActiveChunk() {
    // Called from signal delivery: a chunk or frame that cannot be read is logged here rather
    // than thrown through the event loop; the cache keeps the state it had reached.
    try {
        Scene* scene = Scene::instance();
        reset(scene ? scene->activeChunk() : nullptr);
    } catch (const std::exception& e) {
        internal::printError(e);
    }
}

void ErrorCache::onWorkspaceLoaded(Workspace*) {
    resetToActiveChunk();
}

void ErrorCache::onWorkspaceModified(Workspace*, int code) {
    if (code & (kWorkspaceChunks | kWorkspaceActiveChunk)) {
        resetToActiveChunk();
    }
}

void ErrorCache::onChunkModified(Chunk* chunk, int code) {
    const auto live = liveChunk();
    if (live && live.get() == chunk && (code & kChunkCameras)) {
        resetToActiveChunk();
    }
}

void ErrorCache::onCameraModified(CameraBase* camera, int code) {
    if (!camera || !(code & kCameraTransform)) {
        return;
    }
    const auto live = liveChunk();
    const auto chunk = camera->chunk();
    if (!live || chunk != live) {
        return;
    }
    // A camera has one entry per frame, so with three frames a move queues three requests. The
    // generation stays, so a result computed from the old position may appear briefly before the
    // newer one overwrites it.
    for (EntityKey frame : live->frameKeyList()) {
        request(camera->key, frame);
    }
}

void ErrorCache::onPointCloudModified(PointCloud*) {
    const auto live = liveChunk();
    if (!live) {
        return;
    }
    // Held for the whole loop, hence requestLocked: request would lock the same mutex again.
    QMutexLocker lock(&requestMutex_);
    for (const auto& [pair, entry] : errors_) {
        requestLocked(pair.first, pair.second);
    }
}

}  // namespace orb
