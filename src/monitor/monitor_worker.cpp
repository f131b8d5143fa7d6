#include "monitor/monitor_worker.h"

#include "foundation/log.h"
#include "network/protocol/thread_crypto.h"

#include <QCoreApplication>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace orb {

std::string MonitorWorkerOptions::check() const {
    if (replyTimeoutMs == 0) {
        return "replyTimeoutMs must be positive";
    }
    if (pollIntervalMs < 0) {
        return "pollIntervalMs must not be negative";
    }
    return transport.check();
}

MonitorWorker::MonitorWorker(MonitorWorkerOptions options) : options_(std::move(options)) {
    if (const std::string bad = options_.check(); !bad.empty()) {
        throw std::invalid_argument(bad);
    }
}

void MonitorWorker::postCommand(std::int32_t code, std::int32_t id, std::int32_t value) {
    std::lock_guard lock(lock_);
    queue_.push_back({code, id, value});
    if (code == Stop) {
        stopRequested_.store(true);
    }
}

void MonitorWorker::setWatchedBatch(int batchId) {
    std::lock_guard lock(lock_);
    watchedBatch_ = batchId;
}

void MonitorWorker::disconnect() {
    postCommand(Stop, 0, 0);
}

void MonitorWorker::run() {
    {
        std::lock_guard lock(lock_);
        queue_.clear();
        stopRequested_.store(false);
    }
    {
        ControlClient client;
        (void)client.init();
        client.setReplyTimeout(options_.replyTimeoutMs);
        client.setOptions(options_.transport);
        bool haveSecret = true;
        try {
            client.setSecret(secret ? *secret : loadNetworkSecret());
        } catch (const std::exception& e) {
            logOut() << "can't read the network secret: " << e.what() << std::endl;
            Q_EMIT error(QCoreApplication::translate("Errors", "Can't read the network secret"));
            haveSecret = false;
        }
        if (haveSecret) {
            if (client.connect(host, port)) {
                session(client);
            } else {
                logOut() << "can't connect to server" << std::endl;
                Q_EMIT error(QCoreApplication::translate("Errors", "Can't connect to server"));
            }
        }
    }  // the client closes the connection here
    // Released now, not in the thread's exit destructors: the thread's owner may stop waiting, and
    // the program end, as soon as finished() has ended the thread's loop, and libcrypto's teardown
    // at exit frees what those destructors would work on.
    releaseThreadCrypto();
    Q_EMIT finished();
}

void MonitorWorker::session(ControlClient& client) {
    for (;;) {
        if (!client.isConnected()) {
            if (stopRequested_.load()) {
                return;  // the user's stop: nothing to report
            }
            Q_EMIT error(QCoreApplication::translate("Errors", "Disconnected from server"));
            return;
        }
        std::vector<Command> commands;
        int watched = -1;
        {
            std::lock_guard lock(lock_);
            watched = watchedBatch_;
            commands.swap(queue_);
        }
        if (!sendCommands(client, commands)) {
            return;
        }
        ControlClient::BatchList batches;
        if (!client.listBatches(batches)) {
            logOut() << "can't get batch list" << std::endl;
            batches.clear();
        }
        Q_EMIT batchesUpdated(batches);
        if (stopRequested_.load()) {
            continue;  // the stop command is handled at the top, in order with the others
        }
        ControlClient::NodeList nodes;
        if (!client.listNodes(nodes)) {
            logOut() << "can't get node list" << std::endl;
            nodes.clear();
        }
        Q_EMIT nodesUpdated(nodes);
        ControlClient::RefusedNodeList refused;
        if (!client.listRefusedNodes(refused)) {
            if (client.refusal().rfind("Unknown method", 0) != 0) {
                logOut() << "can't get refused node list" << std::endl;
            }
            refused.clear();  // an older server keeps none
        }
        Q_EMIT refusedNodesUpdated(refused);
        if (watched != -1 && !stopRequested_.load()) {
            ControlClient::BatchStatus status;
            if (client.getBatchStatus(watched, status)) {
                Q_EMIT batchStatusUpdated(status);
            } else {
                logOut() << "can't get batch status" << std::endl;
            }
        }
        (void)pause();
    }
}

bool MonitorWorker::sendCommands(ControlClient& client, const std::vector<Command>& commands) {
    const auto check = [](bool ok, const char* failure) {
        if (!ok) {
            logOut() << failure << std::endl;
        }
    };
    for (const Command& c : commands) {
        switch (c.code) {
            case Stop:
                return false;
            case PauseNode:
                check(client.pauseNode(c.id), "can't pause node");
                break;
            case StopNode:
                check(client.pauseNode(c.id), "can't pause node");
                check(client.abortNode(c.id), "can't abort node");
                break;
            case ResumeNode:
                check(client.resumeNode(c.id), "can't resume node");
                break;
            case PauseBatch:
                check(client.pauseBatch(c.id), "can't pause batch");
                break;
            case AbortBatch:
                check(client.abortBatch(c.id), "can't abort batch");
                break;
            case ResumeBatch:
                check(client.resumeBatch(c.id), "can't resume batch");
                break;
            case SetBatchPriority:
                check(client.setBatchPriority(c.id, c.value), "can't set batch priority");
                break;
            case SetNodePriority:
                check(client.setNodePriority(c.id, c.value), "can't set node priority");
                break;
            default:
                break;
        }
    }
    return true;
}

bool MonitorWorker::pause() {
    constexpr auto kSlice = std::chrono::milliseconds(20);
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.pollIntervalMs);
    while (std::chrono::steady_clock::now() < end) {
        if (stopRequested_.load()) {
            return false;
        }
        std::this_thread::sleep_for(kSlice);
    }
    return !stopRequested_.load();
}

}  // namespace orb
