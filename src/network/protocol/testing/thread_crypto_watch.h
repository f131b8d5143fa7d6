#pragma once

// Test support: which threads leave libcrypto's per-thread state to their exit destructors, where
// it would race with the process's exit (network/protocol/thread_crypto.h). The watch sees every
// allocation and release libcrypto makes (CRYPTO_set_mem_functions, installed as the test program
// starts, before libcrypto's first allocation) and learns, through a thread-specific key made
// before libcrypto's own, when a thread that used libcrypto enters its exit destructors: a release
// libcrypto makes on that thread from then on is state the thread left to its exit.
//
//   testing::ThreadCryptoWatch watch;  // the threads that use libcrypto from here on
//   ... start a server, talk to it, stop it ...
//   ASSERT_TRUE(watch.waitForOthersToEnd(10000));
//   EXPECT_THAT(watch.leftToExit(), IsEmpty());
//
// Threads: make, ask and destroy a watch on one thread, one watch at a time; the threads watched
// report from anywhere. Fails: unavailable() says why the watch cannot see libcrypto in this
// process.

#include <sys/types.h>
#include <string>
#include <vector>

namespace orb::testing {

class ThreadCryptoWatch {
  public:
    ThreadCryptoWatch();
    ~ThreadCryptoWatch();
    ThreadCryptoWatch(const ThreadCryptoWatch&) = delete;
    ThreadCryptoWatch& operator=(const ThreadCryptoWatch&) = delete;

    // Empty when the watch works in this process; otherwise why not (libcrypto allocated before
    // the test program's start-up code ran).
    static std::string unavailable();

    // Waits until every thread but the watch's own that used libcrypto since the watch began has
    // passed its exit destructors; false when `timeoutMs` passed first.
    bool waitForOthersToEnd(int timeoutMs);
    // Those threads (the watch's own left out), by name.
    std::vector<std::string> othersSeen() const;
    // The names of those among them from whose exit destructors libcrypto released state.
    std::vector<std::string> leftToExit() const;

  private:
    pid_t owner_;
};

}  // namespace orb::testing
