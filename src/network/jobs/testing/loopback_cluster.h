#pragma once

// Test support for the distributed jobs: processing nodes run in the test's own process, each on
// a thread of its own, connected to a real dispatch server on 127.0.0.1 (a port the system
// picked), and a wait for a condition with a deadline.
//
//   NodeThread node(server.port(), root.path(), kSecret);
//   ASSERT_TRUE(eventually([&] { return batch->statusCode() == Completed; }, 120000));
//
// Threads: a NodeThread serves requests on its thread until it is destroyed, which stops the
// node and joins the thread. Fails: a node that cannot connect has no thread (its client is not
// connected); eventually's false is the test's failure.

#include "network/protocol/dispatch_client.h"

#include <functional>
#include <string>
#include <thread>

namespace orb::testing {

// Polls `pred` every 20 ms until it holds or `ms` milliseconds have passed; its last answer.
bool eventually(const std::function<bool()>& pred, int ms);

// A processing node on a thread of its own, serving from `root` until destroyed.
class NodeThread {
  public:
    NodeThread(int port, const std::string& root, const std::string& secret);
    ~NodeThread();
    NodeThread(const NodeThread&) = delete;
    NodeThread& operator=(const NodeThread&) = delete;

    DispatchClient client;
    std::thread thread;
};

}  // namespace orb::testing
