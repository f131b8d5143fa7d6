/*
 * Wraps POSIX threads and mutexes. Thread::start passes the object to entry, which calls the
 * virtual run() on the new thread, and a nonzero handle marks a thread still to be joined or
 * detached. MutexPool maps addresses to mutexes that it creates on demand under a mutex of its
 * own.
 */
#include "foundation/thread.h"

#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "foundation/log.h"

namespace orb {

Thread::~Thread() {
    detach();
}

void* Thread::entry(void* self) {
    static_cast<Thread*>(self)->run();
    return nullptr;
}

void Thread::start() {
    detach();
    pthread_t h;
    int err = pthread_create(&h, nullptr, &Thread::entry, this);
    if (err != 0) {
        handle = 0;
        std::string text = "pthread_create failed, error = " + std::to_string(err);
        logOut() << text << std::endl;
        throw std::runtime_error(text);
    }
    // The new thread may already be inside run() before this assignment, so run() must not rely on
    // handle.
    handle = h;
}

void Thread::join() {
    if (handle == 0) {
        return;
    }
    int err = pthread_join(handle, nullptr);
    if (err != 0) {
        logOut() << "pthread_join failed, error = " << err << std::endl;
    }
    handle = 0;
}

void Thread::detach() {
    if (handle == 0) {
        return;
    }
    int err = pthread_detach(handle);
    if (err != 0) {
        logOut() << "pthread_detach failed, error = " << err << std::endl;
    }
    handle = 0;
}

Mutex::Mutex() {
    pthread_mutex_init(&m_, nullptr);
}
Mutex::~Mutex() {
    pthread_mutex_destroy(&m_);
}
int Mutex::lock() {
    return pthread_mutex_lock(&m_);
}
int Mutex::unlock() {
    return pthread_mutex_unlock(&m_);
}
bool Mutex::tryLock() {
    return pthread_mutex_trylock(&m_) == 0;
}

// A count of 0 becomes 1, since mutexFor takes the remainder by count_.
MutexPool::MutexPool(size_t count)
    : slots_(new std::unique_ptr<Mutex>[count == 0 ? 1 : count]), count_(count == 0 ? 1 : count) {}

MutexPool::~MutexPool() = default;

Mutex& MutexPool::mutexFor(const void* address) {
    MutexLocker lock(mutex_);
    // With 256 slots, address 0x1000 gives 256 % 256 = 0 and 0x1010 gives 257 % 256 = 1. mutex_ is
    // held so that two threads cannot both fill an empty slot.
    const uint64_t index = (reinterpret_cast<uintptr_t>(address) >> 4) % count_;
    if (!slots_[index]) {
        slots_[index] = std::make_unique<Mutex>();
    }
    return *slots_[index];
}

MutexPool& globalMutexPool() {
    static MutexPool pool(256);
    return pool;
}

// Constructed during static initialisation, before any other thread can ask for it.
static MutexPool& g_poolAtStartup = globalMutexPool();

void sleepMilliseconds(int ms) {
    // A negative ms would turn into a huge unsigned delay in the cast below.
    if (ms > 0) {
        usleep(static_cast<useconds_t>(ms) * 1000u);
    }
}

}  // namespace orb
