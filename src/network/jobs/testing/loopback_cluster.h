#pragma once

// Test support for the distributed jobs: processing nodes run in the test's own process, each on
// a thread of its own, connected to a real dispatch server on 127.0.0.1 (a port the system
// picked); a node the test drives by hand (to make it leave in the middle of an item, as a
// killed node would); a wait for a condition with a deadline; the state of a project's files,
// to show that a node wrote nothing; and a file change gate that answers a removal late.
//
//   NodeThread node(server.port(), root.path(), kSecret);
//   ASSERT_TRUE(eventually([&] { return batch->statusCode() == Completed; }, 120000));
//
//   HandNode hand(server.port(), kSecret);
//   std::shared_ptr<NetworkJobParams> request;
//   while (hand.nextRun(request, 20000) && request->subtaskName != "detect") {
//       ... run it ...; hand.finish(*request);
//   }
//   hand.leave();
//
// Threads: a NodeThread serves requests on its thread until it is destroyed, which stops the
// node and joins the thread; a HandNode is used from one thread. Fails: a node that cannot
// connect has no thread (its client is not connected); a HandNode's calls by result;
// eventually's false is the test's failure.

#include "foundation/file_change_gate.h"
#include "network/protocol/dispatch_client.h"
#include "network/protocol/json_client.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace orb::testing {

// Polls `pred` every 20 ms until it holds or `ms` milliseconds have passed; its last answer.
bool eventually(const std::function<bool()>& pred, int ms);

// Every file and folder below `folder` with its size (0 for a folder) and time of change: two
// calls compare equal when no node wrote there in between.
using FileStates =
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>>;
FileStates filesBelow(const std::string& folder);

// A gate that gives its answer to the first removal of a file called `name` only after
// `meanwhile` has run, ungated: a node stopped right after the server said it still held its
// item, while the server took it as lost and the cluster went on. Always answers yes.
class LateAnswer : public FileChangeGate {
  public:
    LateAnswer(std::string name, std::function<void()> meanwhile);
    bool allows(FileChange change, const std::string& path, const std::string& source) override;
    // Whether the removal came, and `meanwhile` ran.
    bool answered() const { return answered_; }

  private:
    std::string name_;
    std::function<void()> meanwhile_;
    bool answered_ = false;
};

// A processing node on a thread of its own, serving from `networkBasePath` until destroyed.
class NodeThread {
  public:
    NodeThread(int port, const std::string& networkBasePath, const std::string& secret);
    ~NodeThread();
    NodeThread(const NodeThread&) = delete;
    NodeThread& operator=(const NodeThread&) = delete;

    DispatchClient client;
    std::thread thread;
};

// A node of the dispatch protocol whose every step the test makes: registration with
// acknowledgements, confirmations and item checks, each "run" acknowledged as it is taken and
// handed to the test once the server confirms it, results naming their item. The jobs the test
// runs for it ask no questions (their requests have no `held`).
class HandNode {
  public:
    // Connects and registers; ok() tells whether both went well.
    HandNode(int port, const std::string& secret);
    bool ok() const { return registered_; }
    // The next "run" (acknowledged at once, then confirmed by the server), decoded into
    // `request`; false when none came within `ms`, it did not decode or the server did not
    // confirm it. The server's acknowledgements of results are passed over.
    bool nextRun(std::shared_ptr<NetworkJobParams>& request, unsigned int ms);
    // Reports the last run's item finished, with the subtasks the job appended to `request`.
    bool finish(const NetworkJobParams& request);
    bool progress(double percent);
    // Goes away without a word, as a killed node does.
    void leave() { client_.disconnect(); }

  private:
    JsonClient client_;
    bool registered_ = false;
    std::uint32_t item_ = 0;
};

}  // namespace orb::testing
