/*
 * Runs dispatch nodes inside a test, either as full clients on their own threads or one protocol
 * step at a time. NodeThread leaves the whole exchange to DispatchClient. HandNode registers in
 * its constructor; nextRun then accepts an item, waits for its confirmation and keeps its number
 * in item_, which finish sends back. So finish has to come before the next nextRun replaces that
 * number.
 */
#include "network/jobs/testing/loopback_cluster.h"

#include <chrono>
#include <utility>

#include "foundation/file_utils.h"
#include "network/protocol/network_ports.h"

namespace orb::testing {

namespace {
// Longest wait for the server's confirmation of an accepted "run".
constexpr unsigned int kConfirmationMs = 20000;
}  // namespace

bool eventually(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Asks once more after the deadline, so a condition met during the last sleep still counts;
    // with `ms` at 0 this is the only check.
    return pred();
}

FileStates filesBelow(const std::string& folder) {
    FileStates files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        files[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0, e.last_write_time()};
    }
    return files;
}

LateAnswer::LateAnswer(std::string name, std::function<void()> meanwhile)
    : name_(std::move(name)), meanwhile_(std::move(meanwhile)) {}

bool LateAnswer::allows(FileChange change, const std::string& path, const std::string&) {
    if (change == FileChange::Remove && fileName(path) == name_ && !answered_) {
        // Set before meanwhile_ runs, so a removal of the same name reached from inside it cannot
        // start it again.
        answered_ = true;
        const FileChangeGateScope others(nullptr);
        meanwhile_();
    }
    return true;
}

NodeThread::NodeThread(int port, const std::string& networkBasePath, const std::string& secret) {
    client.setSecret(secret);
    if (client.connect("127.0.0.1:" + std::to_string(port), kDefaultDispatchPort)) {
        thread = std::thread([this, networkBasePath] { client.processRequests(networkBasePath); });
    }
}

NodeThread::~NodeThread() {
    // The stop request has to precede the join, which waits for processRequests to return.
    // Disconnecting comes last, once the thread no longer uses the client.
    client.requestStop();
    if (thread.joinable()) {
        thread.join();
    }
    client.disconnect();
}

HandNode::HandNode(int port, const std::string& secret) {
    client_.setSecret(secret);
    if (!client_.connect("127.0.0.1:" + std::to_string(port), kDefaultDispatchPort)) {
        return;
    }
    Json::Value params(Json::objectValue);
    params["version"] = "";
    params["acknowledgements"] = true;
    params["confirmations"] = true;
    params["item_checks"] = true;
    if (!client_.send(makeRequest("register", params, 1))) {
        return;
    }
    // An error reply or no reply has no "result" object, which leaves ok() false.
    registered_ = client_.receive(5000)["result"].isObject();
}

bool HandNode::nextRun(std::shared_ptr<NetworkJobParams>& request, unsigned int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Recomputed for each message, so skipped ones don't extend the wait: with `ms` 20000, a
        // "received" after 5000 leaves 15000.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const Json::Value message = client_.receive(static_cast<unsigned int>(left.count()));
        if (message.isNull()) {
            return false;
        }
        if (message["method"] != "run") {
            continue;  // "received": the server took a result
        }
        const Json::Value& item = message["params"]["item"];
        item_ = item.isUInt() ? item.asUInt() : 0;
        Json::Value accepted(Json::objectValue);
        accepted["method"] = "accepted";
        accepted["params"]["item"] = static_cast<Json::UInt>(item_);
        request = std::make_shared<NetworkJobParams>();
        // The acceptance goes out before decoding, so the server has it even when parsing fails
        // and this returns false.
        if (!client_.send(accepted) ||
            !DispatchClient::parseRunRequest(message["params"], *request)) {
            return false;
        }
        // A node starts an item only once the server says it is still the node's.
        for (;;) {
            // This wait comes on top of `ms` and starts afresh with each message; anything but the
            // confirmation of this item is dropped.
            const Json::Value next = client_.receive(kConfirmationMs);
            if (next.isNull()) {
                return false;
            }
            if (next["method"] == "confirmed" && next["params"]["item"] == item) {
                return true;
            }
        }
    }
}

bool HandNode::finish(const NetworkJobParams& request) {
    Json::Value message = DispatchClient::finishedMessage(request);
    message["params"]["item"] = static_cast<Json::UInt>(item_);
    return client_.send(message);
}

bool HandNode::progress(double percent) {
    Json::Value message(Json::objectValue);
    message["method"] = "progress";
    // The percentage is the whole of "params"; unlike finish, no item is named.
    message["params"] = percent;
    return client_.send(message);
}

}  // namespace orb::testing
