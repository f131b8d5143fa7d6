#pragma once

// The reprojection errors of the camera table: per (camera key, frame key) of the active chunk,
// the root mean square reprojection error of the camera's tie point projections in pixels and
// the number of projections, computed one pair at a time on the cache's own worker thread and
// announced to the table as each arrives (`errorLoaded`). The cache follows the Scene's active
// chunk and queues pairs again when the document reports a relevant change.
//
// Every rebuild (`reset`) starts a new generation; a request carries the generation in which it
// was queued and its result is stored only when that is still the current one, so a late result
// of a previous chunk (keys belong to one chunk) never lands in the new chunk's entry. Results
// are stored in the order they were computed, so a newer result of a pair overwrites an older.
//
// Owns: its worker thread (joined by the destructor) and the cached entries.
// Threads: the entries, the slots, `error` and `reset` belong to the owner's (interface) thread;
// the worker takes the request lock to take a pair and the chunk, the result lock to hand a
// result back, never both and never while it computes.
// Fails: a computation's std::exception is logged ("Error: <message>") and stores the empty
// entry; a failed lookup of the frame or camera drops the request; the worker never stops on one.
// A rebuild from a document signal that cannot read the chunk is logged and keeps the state
// reached; `reset` called directly lets the disk_io_error through.

#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "document/model/entity_table.h"

namespace orb {

class CameraBase;
class Chunk;
class PointCloud;
class Workspace;
class ErrorCache;

class ErrorCacheThread : public QThread {
  public:
    explicit ErrorCacheThread(ErrorCache& cache) : cache_(cache) {}
    void requestStop();

  protected:
    void run() override;

  private:
    ErrorCache& cache_;
};

class ErrorCache : public QObject {
    Q_OBJECT

  public:
    struct Entry {
        std::uint64_t count = 0;  // projections the error was computed on
        double error = 0;         // root mean square reprojection error, pixels
        bool valid = false;       // count was not 0
    };
    struct Result {
        EntityKey camera = 0;
        EntityKey frame = 0;
        std::uint64_t count = 0;
        double error = 0;
        bool valid = false;
        std::uint64_t generation = 0;  // of the request it answers
    };

    // Starts the worker and connects to the Scene's signals (when a Scene exists).
    ErrorCache();
    // Stops and joins the worker (waiting for a running computation).
    ~ErrorCache() override;

    // The cached entry of the pair; count 0, error 0, invalid when absent. Never computes.
    Entry error(EntityKey camera, EntityKey frame) const;
    // Rebuilds the entries for the chunk (empty: none) and queues all its pairs; entries of the
    // same chunk stay visible until recomputed, those of another chunk start empty.
    // Fails: disk_io_error from loading the chunk's frames (state kept as far as it got).
    void reset(const std::shared_ptr<Chunk>& chunk);
    // Number of pairs waiting for the worker, and of finished results waiting for the owner's
    // thread (updateError).
    std::size_t pendingRequests() const;
    std::size_t waitingResults() const;

  Q_SIGNALS:
    // Worker thread, after each finished computation.
    void updatedError();
    // Owner's thread, for each stored value.
    void errorLoaded(EntityKey camera, EntityKey frame);

  public Q_SLOTS:
    void updateError();

  private Q_SLOTS:
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceModified(Workspace* workspace, int code);
    void onCameraModified(CameraBase* camera, int code);
    void onChunkModified(Chunk* chunk, int code);
    void onPointCloudModified(PointCloud* cloud);

  private:
    friend class ErrorCacheThread;
    struct Request {
        EntityKey frame = 0;
        EntityKey camera = 0;
        std::uint64_t generation = 0;
    };

    void request(EntityKey camera, EntityKey frame);
    void requestLocked(EntityKey camera, EntityKey frame);
    // The smallest waiting pair with its chunk and generation; false when none waits.
    bool takeRequest(Request& request, std::shared_ptr<Chunk>& chunk);
    void pushResult(const Result& result);
    void resetToActiveChunk();
    std::shared_ptr<Chunk> liveChunk() const;
    // Waits up to the idle period for a request or a stop.
    void waitForWork();

    std::map<std::pair<EntityKey, EntityKey>, Entry> errors_;  // (camera, frame)

    mutable QMutex requestMutex_;
    QWaitCondition wake_;
    std::set<std::pair<EntityKey, EntityKey>> requests_;  // (frame, camera)
    std::weak_ptr<Chunk> chunk_;
    std::uint64_t generation_ = 0;  // under requestMutex_
    std::atomic<bool> stop_{false};

    mutable QMutex resultMutex_;
    std::vector<Result> results_;

    ErrorCacheThread worker_;
};

}  // namespace orb
