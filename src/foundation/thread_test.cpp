#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace thread_test {

class Counter : public Thread {
  public:
    std::atomic<int> runs{0};

  protected:
    void run() override { ++runs; }
};

TEST(Thread, JoinAndDetachOfIdleThreadDoNothing) {
    Counter t;
    testing::LogCapture log;
    t.join();
    t.detach();
    EXPECT_EQ(log.out(), "");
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

#if !ORB_ADDRESS_SANITIZER
// A start that cannot get a stack must reach the caller as an exception, not only as a printed
// line with a thread object that looks started. The child process caps its address space just
// above what it uses, so pthread_create cannot map the new thread's stack.
TEST(ThreadDeathTest, FailedStartThrowsAndLeavesNoHandle) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        if (!testing::capAddressSpace(std::uint64_t{1} << 20)) {
            std::_Exit(3);
        }
        Counter t;
        try {
            t.start();
        } catch (const std::runtime_error&) {
            std::_Exit(t.handle == 0 ? 0 : 2);
        }
        std::_Exit(1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
#endif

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

}  // namespace thread_test

}  // namespace orb
