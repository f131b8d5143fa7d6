#pragma once

// MonitorWorker: the monitor program's connection to the network processing server. It lives on
// a thread of its own, holds one ControlClient for the length of a run, sends the commands the
// interface queued (pause, resume, abort or stop, priorities) and polls the server about once a
// second for its batch list, its node list and, while a batch is watched, that batch's status,
// handing each result to the interface thread through queued signals. Each cycle also asks for
// the nodes the server refused lately (a node of another build: "Version mismatch"); a server of
// an older version, which keeps no such list, gives an empty one.
//
//   worker.host = "server:5840";  worker.port = 5840;      // only while no run is active
//   connect(&thread, &QThread::started, &worker, &MonitorWorker::run);
//   worker.moveToThread(&thread);  thread.start();
//   worker.postCommand(MonitorWorker::PauseBatch, batchId, 0);
//   worker.disconnect();                                     // the run ends within a slice
//
// Commands: a code (the enum below), an id (node or batch) and a value (the priority, -2 lowest
// to 2 highest, for the two priority codes; passed on unchecked). Code 2 pauses the node and then
// aborts its work, the abort sent even when the pause failed. Other codes are dropped.
// A failed request prints its line ("can't pause node"...) and the run goes on.
//
// The connection proves the operator's secret (loadNetworkSecret: ORB_NETWORK_SECRET_FILE, else
// ORB_NETWORK_SECRET) in the protocol's handshake; it is kept only in the client's memory.
//
// Owns: the client, on the worker thread's stack for one run. Threads: run() and every signal on
// the worker thread; postCommand, setWatchedBatch and disconnect on any thread. The lock guards
// only the queue and the watched batch and is never held while a request is on the wire: a run
// takes the whole queue out under the lock and sends it afterwards, so the interface never waits
// for the server. Every request waits at most the reply time-out; a server that does not answer
// in time is disconnected, and the run ends with "Disconnected from server". disconnect() is seen
// between requests and during the pause between cycles. A run releases its thread's libcrypto
// state (network/protocol/thread_crypto.h) before it emits finished(), so that the program may end
// as soon as the thread's owner has waited for it. Fails: by signals (error, then finished).

#include "network/protocol/control_client.h"
#include "network/protocol/network_ports.h"
#include "network/protocol/transport_options.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orb {

struct MonitorWorkerOptions {
    // Time a request waits for its reply, in milliseconds.
    unsigned int replyTimeoutMs = 15000;
    // Pause between two polling cycles, in milliseconds.
    int pollIntervalMs = 1000;
    // Limits of the connection (connect and handshake time-outs, line length).
    TransportOptions transport;

    // Empty when every field is usable; otherwise the first bad field and why.
    std::string check() const;
};

class MonitorWorker : public QObject {
    Q_OBJECT

  public:
    enum Code : std::int32_t {
        Stop = 0,
        PauseNode = 1,
        StopNode = 2,
        ResumeNode = 3,
        PauseBatch = 4,
        AbortBatch = 5,
        ResumeBatch = 6,
        SetBatchPriority = 7,
        SetNodePriority = 8,
    };
    struct Command {
        std::int32_t code = Stop;
        std::int32_t id = 0;
        std::int32_t value = 0;
    };

    // Fails: std::invalid_argument with check()'s text for bad options.
    explicit MonitorWorker(MonitorWorkerOptions options = {});

    // Server host as typed, optionally followed by ":port", which then wins over `port`.
    std::string host;
    // Control port of the server.
    int port = kDefaultControlPort;
    // The secret of the handshake; unset reads loadNetworkSecret() at each run.
    std::optional<std::string> secret;

    // Appends a command to the queue (dropped when no run is active at the next start).
    void postCommand(std::int32_t code, std::int32_t id, std::int32_t value);
    // The batch whose status is polled; -1 for none.
    void setWatchedBatch(int batchId);

  public Q_SLOTS:
    // One run: connect, then poll until stopped or disconnected; emits finished() at the end.
    void run();
    // Posts the stop command; the run ends at its next check.
    void disconnect();

  Q_SIGNALS:
    void batchesUpdated(const orb::ControlClient::BatchList& batches);
    void nodesUpdated(const orb::ControlClient::NodeList& nodes);
    void refusedNodesUpdated(const orb::ControlClient::RefusedNodeList& refused);
    void batchStatusUpdated(const orb::ControlClient::BatchStatus& status);
    void error(const QString& message);
    void finished();

  private:
    void session(ControlClient& client);
    // Sends the queued commands; false when a stop command was among them.
    bool sendCommands(ControlClient& client, const std::vector<Command>& commands);
    // Waits the poll interval in short slices; false when a stop came meanwhile.
    bool pause();

    MonitorWorkerOptions options_;
    std::mutex lock_;
    std::vector<Command> queue_;
    int watchedBatch_ = -1;
    std::atomic<bool> stopRequested_{false};
};

}  // namespace orb
