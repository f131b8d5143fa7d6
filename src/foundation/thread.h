#pragma once

// POSIX threads and mutexes for long-lived service threads (Thread, Mutex, MutexLocker,
// MutexPool).
//
// Threads: a Thread object is started and joined by its owner; mutexes are for sharing between
// threads. Fails: Thread::start throws std::runtime_error when no thread can be created.

#include <pthread.h>

#include <cstddef>
#include <memory>

namespace orb {

// Thin wrappers over POSIX threads and mutexes for the long-lived service threads (cache loaders,
// network server and node threads). Parallel loops run on the worker pool
// (foundation/parallel_for.h), not these.

// A thread running the virtual run(). Owners join it before destroying the object; the
// destructor only detaches.
class Thread {
  public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread();

    // Detaches a thread still attached to this object, then starts a new one that calls run().
    // A failed start prints "pthread_create failed, error = N" and throws std::runtime_error with
    // the same text, so the caller knows no thread runs; handle stays zero.
    void start();
    // Waits for the thread to end; does nothing when no thread is attached. Prints
    // "pthread_join failed, error = N" on failure. handle is zero afterwards.
    void join();
    // Detaches the thread; does nothing when none is attached. handle is zero afterwards.
    void detach();

    // True while a thread is attached (started and neither joined nor detached).
    bool attached() const { return handle != 0; }

    pthread_t handle = 0;

  protected:
    // What the thread executes; the base does nothing.
    virtual void run() {}

  private:
    static void* entry(void* self);
};

// A non-recursive mutex: a thread that locks a Mutex it holds already deadlocks.
class Mutex {
  public:
    Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    virtual ~Mutex();

    // Lock and unlock, returning the POSIX result (0 on success). A default mutex used as this
    // class intends cannot fail, so callers may ignore the result.
    int lock();
    int unlock();
    // True when the lock was taken; false when another thread holds it.
    [[nodiscard]] bool tryLock();

  private:
    pthread_mutex_t m_;
};

// Scope guard that holds a Mutex until the end of the scope, exceptions included.
class MutexLocker {
  public:
    explicit MutexLocker(Mutex& m) : m_(m) { m_.lock(); }
    ~MutexLocker() { m_.unlock(); }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

  private:
    Mutex& m_;
};

// A striped pool of mutexes keyed by object address, for lazily loaded objects that carry no
// mutex of their own. Objects within one 16-byte granule, and objects count*16 bytes apart,
// share a mutex: hold at most one pool mutex at a time.
class MutexPool {
  public:
    explicit MutexPool(size_t count);
    MutexPool(const MutexPool&) = delete;
    MutexPool& operator=(const MutexPool&) = delete;
    ~MutexPool();

    // The pool's mutex for this address (unlocked), created on first use; lives as long as the
    // pool.
    Mutex& mutexFor(const void* address);

  private:
    Mutex mutex_;
    std::unique_ptr<std::unique_ptr<Mutex>[]> slots_;
    size_t count_;
};

// The process-wide pool of 256 stripes.
MutexPool& globalMutexPool();

// Suspends the calling thread for ms milliseconds.
void sleepMilliseconds(int ms);

}  // namespace orb
