#include "network/jobs/testing/loopback_cluster.h"

#include <chrono>

#include "network/protocol/network_ports.h"

namespace orb::testing {

bool eventually(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

NodeThread::NodeThread(int port, const std::string& root, const std::string& secret) {
    client.setSecret(secret);
    if (client.connect("127.0.0.1:" + std::to_string(port), kDefaultDispatchPort)) {
        thread = std::thread([this, root] { client.processRequests(root); });
    }
}

NodeThread::~NodeThread() {
    client.requestStop();
    if (thread.joinable()) {
        thread.join();
    }
    client.disconnect();
}

}  // namespace orb::testing
