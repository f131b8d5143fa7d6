#include "network/protocol/testing/thread_crypto_watch.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

namespace orb::testing {

namespace {

struct WatchedThread {
    std::string name;
    bool ended = false;       // its exit destructors, libcrypto's among them, have run
    bool leftToExit = false;  // libcrypto released state in them
};

struct WatchState {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<pid_t, WatchedThread> threads;  // of the live watch
};

// Never destroyed: a thread may report while the process ends.
WatchState& watchState() {
    static WatchState* state = new WatchState;
    return *state;
}

// The values of the exit key: set once a thread used libcrypto, then again by its destructor so
// that it runs a second time, after every destructor of the first round (libcrypto's included).
void* const kFirstRound = reinterpret_cast<void*>(1);
void* const kSecondRound = reinterpret_cast<void*>(2);

pthread_key_t exitKey;
std::atomic<int> generation{0};  // of the live watch; 0 before the first
std::atomic<bool> watching{false};
thread_local bool exiting = false;
thread_local int notedIn = 0;  // the watch that noted this thread

bool inLiveWatch() {
    return watching.load() && notedIn == generation.load();
}

void atThreadExit(void* value) {
    if (value == kFirstRound) {
        exiting = true;
        (void)pthread_setspecific(exitKey, kSecondRound);
        return;
    }
    if (inLiveWatch()) {
        WatchState& state = watchState();
        std::lock_guard lock(state.mutex);
        state.threads[gettid()].ended = true;
        state.ended.notify_all();
    }
}

void noteUse() {
    if (exiting) {
        return;
    }
    if (pthread_getspecific(exitKey) == nullptr) {
        (void)pthread_setspecific(exitKey, kFirstRound);
    }
    const int live = generation.load();
    if (watching.load() && notedIn != live) {
        notedIn = live;
        char name[32] = "";
        (void)pthread_getname_np(pthread_self(), name, sizeof name);
        WatchState& state = watchState();
        std::lock_guard lock(state.mutex);
        state.threads[gettid()].name = name;
    }
}

void noteRelease() {
    if (!exiting || !inLiveWatch()) {
        return;
    }
    WatchState& state = watchState();
    std::lock_guard lock(state.mutex);
    state.threads[gettid()].leftToExit = true;
}

void* watchedMalloc(size_t size, const char*, int) {
    noteUse();
    return std::malloc(size);
}

void* watchedRealloc(void* p, size_t size, const char*, int) {
    noteUse();
    return std::realloc(p, size);
}

void watchedFree(void* p, const char*, int) {
    if (p != nullptr) {
        noteRelease();
    }
    std::free(p);
}

// Before main, so before libcrypto's first allocation and its own thread key.
std::string installWatch() {
    if (pthread_key_create(&exitKey, atThreadExit) != 0) {
        return "no thread-specific key is left for the watch";
    }
    if (CRYPTO_set_mem_functions(watchedMalloc, watchedRealloc, watchedFree) != 1) {
        return "libcrypto allocated before the test program's start-up code ran";
    }
    return {};
}

const std::string whyUnavailable = installWatch();

}  // namespace

ThreadCryptoWatch::ThreadCryptoWatch() : owner_(gettid()) {
    WatchState& state = watchState();
    std::lock_guard lock(state.mutex);
    state.threads.clear();
    generation.fetch_add(1);
    watching = true;
}

ThreadCryptoWatch::~ThreadCryptoWatch() {
    WatchState& state = watchState();
    std::lock_guard lock(state.mutex);
    watching = false;
    state.threads.clear();
}

std::string ThreadCryptoWatch::unavailable() {
    return whyUnavailable;
}

bool ThreadCryptoWatch::waitForOthersToEnd(int timeoutMs) {
    WatchState& state = watchState();
    std::unique_lock lock(state.mutex);
    return state.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& [tid, thread] : state.threads) {
            if (tid != owner_ && !thread.ended) {
                return false;
            }
        }
        return true;
    });
}

std::vector<std::string> ThreadCryptoWatch::othersSeen() const {
    WatchState& state = watchState();
    std::lock_guard lock(state.mutex);
    std::vector<std::string> names;
    for (const auto& [tid, thread] : state.threads) {
        if (tid != owner_) {
            names.push_back(thread.name);
        }
    }
    return names;
}

std::vector<std::string> ThreadCryptoWatch::leftToExit() const {
    WatchState& state = watchState();
    std::lock_guard lock(state.mutex);
    std::vector<std::string> names;
    for (const auto& [tid, thread] : state.threads) {
        if (tid != owner_ && thread.leftToExit) {
            names.push_back(thread.name);
        }
    }
    return names;
}

}  // namespace orb::testing
