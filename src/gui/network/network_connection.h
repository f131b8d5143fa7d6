#pragma once

// The desktop interface's link to the control server: one NetworkConnection per interface,
// living on the interface thread. It keeps a ControlClient connected to the server named in the
// settings, reconnects once a second while network processing is enabled, and offers the control
// requests the interface needs as sends that return at once with the request id; the reply
// arrives later as a signal on the interface thread carrying that id.
//
//   NetworkConnection* net = new NetworkConnection(mainWindow);
//   connect(net, &NetworkConnection::batchStatusReceived, this, &Dialog::showStatus);
//   connect(net, &NetworkConnection::requestFailed, this, &Dialog::showError);
//   net->loadSettings();                      // again after the preferences dialog closed
//   int id = net->sendGetBatchStatus(batchId);  // -1: not connected, nothing sent
//
// Settings (read by loadSettings; network_settings.h): whether network processing is on, the
// host, the port and the network root (networkBasePath; only part of the change test). The
// shared secret of the connection handshake is read, at every connection attempt, from the
// setting the protocol reads (loadNetworkSecret: ORB_NETWORK_SECRET_FILE, else
// ORB_NETWORK_SECRET); it is kept only in the client's memory and never printed.
//
// Requests and replies. Every send form takes the next request id (1, 2, 3..., never reset; an
// id is used up even when the send fails) and answers exactly once, unless it returned -1:
// createBatch and findBatch with batchIdReceived, getBatchStatus with batchStatusReceived, the
// others with requestSucceeded; or, on any failure, with requestFailed and a message. The
// protocol's client refuses a reply with another id than the request's and an error reply,
// whose text (the server's reason) is the failure's message; a server that does not answer
// within the reply time-out fails the request ("No reply from the server in ... s") and closes
// the connection, which the reconnect timer then opens again.
//
// Owns: one worker thread (for the connection's whole life, never replaced) and the ControlClient
// on it; requests queue there in order and run one at a time. The thread releases its libcrypto
// state before the destructor returns (network/protocol/thread_crypto.h), so the process may end
// right after it. Threads: construct, call and
// destroy on the interface thread only; every signal is emitted on that thread. The interface
// thread never waits on the network, except that the destructor waits for a request or
// connection attempt in progress (at most the reply or connect and handshake time-outs).
// Fails: by result (-1) and signals; nothing throws. A lost connection is noticed by the next
// request (the protocol has no keep-alive message).

#include "network/protocol/control_client.h"
#include "network/protocol/transport_options.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSettings;
class QThread;

namespace orb {

struct NetworkConnectionOptions {
    // Period of the reconnect timer while enabled and not connected, in milliseconds.
    int reconnectIntervalMs = 1000;
    // Time a request waits for its reply on the worker, in milliseconds.
    unsigned int replyTimeoutMs = 15000;
    // The clock that time is counted on (ControlClient::setClock); empty, the default, is the
    // steady clock. A test installs one it moves.
    ControlClient::TimeSource replyClock;
    // Requests sent and not yet answered; further sends return -1 (a hung server cannot make
    // the queue grow without end).
    int maxPendingRequests = 64;
    // Limits of the connection (connect and handshake time-outs, line length).
    TransportOptions transport;

    // Empty when every field is usable; otherwise the first bad field and why.
    std::string check() const;
};

class NetworkConnection : public QObject {
    Q_OBJECT

  public:
    // Disabled and unconnected until loadSettings finds network processing enabled. Fails:
    // std::invalid_argument with check()'s text for bad options.
    explicit NetworkConnection(QObject* parent = nullptr, NetworkConnectionOptions options = {});
    // Stops the worker (waiting for a request in progress) and closes the connection.
    ~NetworkConnection() override;

    // Reads the settings from the application's store (or from `settings`). Unchanged settings
    // leave a working connection alone; changed ones close it at once (requests not yet
    // answered fail with "Connection closed") and, when enabled, start connecting to the new
    // server and the reconnect timer; when disabled, stop the timer.
    void loadSettings();
    void loadSettings(QSettings& settings);

    bool isEnabled() const { return enabled_; }
    bool isConnected() const { return connected_; }
    const QString& host() const { return host_; }
    int port() const { return port_; }
    const QString& networkBasePath() const { return networkBasePath_; }

    // The send forms: the request id, or -1 (nothing sent) when not connected or when too many
    // requests wait for their replies.
    int sendCreateBatch(const std::string& path, const std::vector<NetworkTask>& tasks);
    int sendFindBatch(const std::string& path);
    int sendPauseBatch(int batchId);
    int sendResumeBatch(int batchId);
    int sendAbortBatch(int batchId);
    int sendSetBatchPriority(int batchId, int priority);
    int sendGetBatchStatus(int batchId);
    int sendPauseNode(int nodeId);
    int sendResumeNode(int nodeId);
    int sendAbortNode(int nodeId);

  Q_SIGNALS:
    void connected();
    void disconnected();
    // A connection attempt failed (server unreachable, secret refused or unreadable); the
    // timer tries again while enabled.
    void connectionFailed(const QString& message);
    void batchIdReceived(int requestId, int batchId);
    void batchStatusReceived(int requestId, const orb::ControlClient::BatchStatus& status);
    void requestSucceeded(int requestId);
    void requestFailed(int requestId, const QString& message);

  protected:
    void timerEvent(QTimerEvent* event) override;

  private:
    struct Reply;
    struct Worker;
    enum class Kind { BatchId, Status, Success };

    void startConnecting();
    void closeConnection();
    int request(Kind kind, const char* method, std::function<void(ControlClient&, Reply&)> call);
    void onConnectDone(int generation, bool ok, const QString& message);
    void onReply(int generation, int id, Kind kind, const std::shared_ptr<Reply>& reply);

    NetworkConnectionOptions options_;
    QString host_;
    int port_ = 0;
    QString networkBasePath_;
    bool enabled_ = false;
    bool connected_ = false;
    bool connecting_ = false;  // an attempt is queued or running on the worker
    int timer_ = 0;
    int nextRequestId_ = 1;
    int pending_ = 0;
    // Raised whenever the connection is closed or replaced; work of an older generation is
    // dropped by the worker and its results by the interface thread.
    std::shared_ptr<std::atomic<int>> generation_;
    QThread* thread_ = nullptr;
    Worker* worker_ = nullptr;
};

}  // namespace orb

Q_DECLARE_METATYPE(orb::ControlClient::BatchStatus)
