#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

class Counter : public Thread {
public:
    std::atomic<int> runs{0};

protected:
    void run() override { ++runs; }
};

}  // namespace

TEST(Thread, JoinAndDetachOfIdleThreadDoNothing) {
    Counter t;
    testing::internal::CaptureStdout();
    t.join();
    t.detach();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(t.handle, pthread_t(0));
}

TEST(Thread, RunsAndJoins) {
    Counter t;
    t.start();
    EXPECT_TRUE(t.attached());
    t.join();
    EXPECT_FALSE(t.attached());
    EXPECT_EQ(t.runs.load(), 1);
}

TEST(Mutex, TryLockFailsWhileAnotherThreadHoldsIt) {
    Mutex m;
    m.lock();
    bool taken = true;
    std::thread other([&] { taken = m.tryLock(); });
    other.join();
    EXPECT_FALSE(taken);
    m.unlock();
    EXPECT_TRUE(m.tryLock());
    m.unlock();
}

TEST(MutexPool, StripesByAddress) {
    alignas(4096) static char block[8192];
    char* p = block;
    MutexPool& pool = globalMutexPool();
    EXPECT_EQ(&pool.mutexFor(p), &pool.mutexFor(p));
    EXPECT_EQ(&pool.mutexFor(p), &pool.mutexFor(p + 4096));
    EXPECT_EQ(&pool.mutexFor(p), &pool.mutexFor(p + 15));
    EXPECT_NE(&pool.mutexFor(p), &pool.mutexFor(p + 16));

    MutexPool one(1);
    EXPECT_EQ(&one.mutexFor(p), &one.mutexFor(p + 16));
}
