/*
 * Runs a blocking control client on a worker thread and brings its results back to the interface
 * thread as queued calls. loadSettings and the timer queue connection attempts, and the send forms
 * queue requests through one common function; both hand the worker copies of what it needs. The
 * connection flags and the pending count are touched on the interface thread alone, while the
 * generation counter is raised there and read by both. Raising it makes work still in the queue
 * skip the network and marks its results as stale when they arrive.
 */
#include "gui/network/network_connection.h"
#include "gui/network/network_settings.h"

#include "foundation/log.h"
#include "network/protocol/thread_crypto.h"

#include <QMetaObject>
#include <QSettings>
#include <QThread>
#include <QTimerEvent>

#include <exception>
#include <stdexcept>
#include <utility>

namespace orb {

std::string NetworkConnectionOptions::check() const {
    if (reconnectIntervalMs < 1) {
        return "reconnectIntervalMs must be at least 1";
    }
    // An endless wait is refused because the destructor waits for the request in progress; with a
    // silent server it would block the interface thread for good.
    if (replyTimeoutMs < 1 || replyTimeoutMs == JsonClient::kWaitForever) {
        return "replyTimeoutMs must be a finite time of at least 1 ms";
    }
    if (maxPendingRequests < 1) {
        return "maxPendingRequests must be at least 1";
    }
    if (std::string t = transport.check(); !t.empty()) {
        return "transport: " + t;
    }
    return {};
}

// What the worker hands back for one request.
struct NetworkConnection::Reply {
    // The defaults describe a failure, so a request that is skipped on the worker only has to fill
    // in its message.
    bool ok = false;
    int batchId = -1;
    ControlClient::BatchStatus status;
    QString message;
    bool stillConnected = false;
};

// The client and the thread affinity its work runs under.
struct NetworkConnection::Worker : QObject {
    ControlClient client;
};

NetworkConnection::NetworkConnection(QObject* parent, NetworkConnectionOptions options)
    : QObject(parent),
      options_(std::move(options)),
      generation_(std::make_shared<std::atomic<int>>(0)) {
    // Checked before the worker and the thread are created: both are raw pointers, and the
    // destructor does not run after a constructor throws.
    if (std::string why = options_.check(); !why.empty()) {
        throw std::invalid_argument("NetworkConnectionOptions: " + why);
    }
    // Queued connections to the status signal copy its argument through the meta-type system,
    // which needs the type registered.
    qRegisterMetaType<ControlClient::BatchStatus>();
    worker_ = new Worker;
    // The client is set up while no other thread can reach it; once the thread runs, it is used
    // only there.
    worker_->client.setOptions(options_.transport);
    worker_->client.setReplyTimeout(options_.replyTimeoutMs);
    worker_->client.setClock(options_.replyClock);
    thread_ = new QThread;
    thread_->setObjectName("network connection");
    // On the worker, as its last step before wait() returns: its exit destructors run after
    // that, when the process may be ending, and libcrypto's teardown at exit frees what they
    // would work on.
    QObject::connect(
        thread_, &QThread::finished, thread_, [] { releaseThreadCrypto(); }, Qt::DirectConnection);
    // Qt can move only an object without a parent, and only from the thread it lives in, so the
    // worker is created without one and moved from here.
    worker_->moveToThread(thread_);
    thread_->start();
}

NetworkConnection::~NetworkConnection() {
    // Raised before quit() so that requests still queued skip the network if they run; wait() then
    // lasts no longer than the call in progress. Results already posted to this object are
    // discarded with it, without a signal.
    ++*generation_;
    thread_->quit();
    thread_->wait();
    delete worker_;  // its thread has ended: no event of it can run now
    delete thread_;
}

void NetworkConnection::loadSettings() {
    QSettings settings;
    loadSettings(settings);
}

void NetworkConnection::loadSettings(QSettings& settings) {
    const bool enable = setting::kNetworkEnable.value(settings);
    QString host = setting::kNetworkHost.value(settings);
    int port = setting::kNetworkPort.value(settings);
    QString networkBasePath = setting::kNetworkBasePath.value(settings);
    // Switched off, the fields take their initial values. A first load with networking off
    // therefore changes nothing, and neither does editing the host or port while it stays off.
    if (!enable) {
        host.clear();
        networkBasePath.clear();
        port = 0;
    }
    if (enable == enabled_ && host == host_ && port == port_ &&
        networkBasePath == networkBasePath_) {
        return;
    }
    // Must come before the new attempt: it raises the generation that startConnecting copies, and
    // its disconnect enters the worker's queue ahead of the new connect. Slots of disconnected()
    // still see the old host and port.
    closeConnection();
    enabled_ = enable;
    host_ = host;
    port_ = port;
    networkBasePath_ = networkBasePath;
    if (enabled_) {
        startConnecting();
        // An id of 0 means no timer. A change from one server to another keeps the running timer,
        // and its ticks do nothing while connected.
        if (timer_ == 0) {
            timer_ = startTimer(options_.reconnectIntervalMs);
        }
    } else if (timer_ != 0) {
        killTimer(timer_);
        timer_ = 0;
    }
}

void NetworkConnection::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_) {
        QObject::timerEvent(event);
        return;
    }
    // One attempt at a time: a server that takes its time to answer a connect or the handshake
    // is not stormed with more.
    if (enabled_ && !connected_ && !connecting_) {
        startConnecting();
    }
}

void NetworkConnection::startConnecting() {
    connecting_ = true;
    const int generation = generation_->load();
    const std::string address = host_.toStdString() + ":" + std::to_string(port_);
    // Host, port and generation are copied for the lambda, since the members may change on this
    // thread while the attempt waits in the queue.
    const int port = port_;
    auto gen = generation_;
    QMetaObject::invokeMethod(
        worker_,
        [this, gen, generation, address, port] {
            bool ok = false;
            QString message;
            // A stale attempt skips the network but still posts its result, which onConnectDone
            // then drops.
            if (gen->load() == generation) {
                // An unreadable secret ends up as a failed attempt like any other; an exception
                // must not escape into the worker's event loop.
                try {
                    worker_->client.setSecret(loadNetworkSecret());
                    ok = worker_->client.connect(address, port);
                    if (!ok) {
                        message = QString::fromStdString("Can't connect to server " + address);
                    }
                } catch (const std::exception& e) {
                    // The text names the secret's file, never its contents.
                    message = QString::fromStdString(e.what());
                    logErr() << e.what() << std::endl;
                }
            }
            QMetaObject::invokeMethod(
                this, [this, generation, ok, message] { onConnectDone(generation, ok, message); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void NetworkConnection::onConnectDone(int generation, bool ok, const QString& message) {
    if (generation != generation_->load()) {
        return;  // an attempt for settings replaced since; its connection is closed by now
    }
    // Cleared for the current attempt only. A stale result must leave it alone, as it may already
    // stand for a newer attempt, and the timer would then start a second one beside it.
    connecting_ = false;
    if (ok) {
        // Set before the signal, so that a slot of connected() can send requests at once.
        connected_ = true;
        Q_EMIT connected();
    } else {
        Q_EMIT connectionFailed(message);
    }
}

// The interface side counts as closed immediately, while the client itself is closed later on its
// own thread. pending_ is not reset: requests already queued still post a reply, and each of those
// lowers it.
void NetworkConnection::closeConnection() {
    ++*generation_;
    connecting_ = false;
    QMetaObject::invokeMethod(
        worker_,
        [this] {
            if (worker_->client.isConnected()) {
                worker_->client.disconnect();
            }
        },
        Qt::QueuedConnection);
    if (connected_) {
        connected_ = false;
        Q_EMIT disconnected();
    }
}

int NetworkConnection::request(Kind kind, const char* method,
                               std::function<void(ControlClient&, Reply&)> call) {
    const int id = nextRequestId_++;
    if (!connected_) {
        return -1;
    }
    // The count includes requests of connections closed since, until the worker has worked through
    // them, so reconnecting does not make room by itself.
    if (pending_ >= options_.maxPendingRequests) {
        logErr() << "too many network requests waiting for their replies; " << method << " not sent"
                 << std::endl;
        return -1;
    }
    ++pending_;
    const int generation = generation_->load();
    auto gen = generation_;
    const unsigned int timeoutMs = options_.replyTimeoutMs;
    QMetaObject::invokeMethod(
        worker_,
        [this, gen, generation, id, kind, timeoutMs, call = std::move(call)] {
            auto reply = std::make_shared<Reply>();
            ControlClient& client = worker_->client;
            // Tested before the connection: the disconnect of closeConnection is queued behind
            // this request, so the client may still be connected to the old server, and only the
            // generation keeps the request from being sent there.
            if (gen->load() != generation) {
                reply->message = "Connection closed";
            } else if (!client.isConnected()) {
                reply->message = "Not connected to the server";
            } else {
                client.requestId = id;  // the wire id is the one the caller was given
                call(client, *reply);
                if (!reply->ok) {
                    // The time-out is tested first because it also closes the connection and would
                    // otherwise be reported as a lost one. 15000 ms is printed as "15", 1500 ms as
                    // "1.5".
                    if (client.timedOut()) {
                        reply->message = QString("No reply from the server in %1 s")
                                             .arg(timeoutMs / 1000.0, 0, 'g', 3);
                    } else if (!client.isConnected()) {
                        reply->message = "Connection to the server lost";
                    } else if (!client.refusal().empty()) {
                        reply->message = QString::fromStdString(client.refusal());  // its reason
                    } else {
                        reply->message = "The server refused the request";
                    }
                }
            }
            // Read here, after the call, so that the interface thread learns the state without
            // touching the client.
            reply->stillConnected = client.isConnected();
            QMetaObject::invokeMethod(
                this, [this, generation, id, kind, reply] { onReply(generation, id, kind, reply); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return id;
}

void NetworkConnection::onReply(int generation, int id, Kind kind,
                                const std::shared_ptr<Reply>& reply) {
    // Lowered ahead of every return, for stale replies too, since each queued request was counted
    // once.
    --pending_;
    // Taken before the generation is raised below, so the request that discovers the loss reports
    // its own message; those queued behind it fail with "Connection closed".
    const bool current = generation == generation_->load();
    if (current && !reply->stillConnected) {
        // The client closed the connection (time-out, reply out of step, peer gone): start
        // afresh with the next timer tick.
        ++*generation_;
        // Replies of requests queued behind this one are stale by now and skip this block, so one
        // loss gives one disconnected(), ahead of the requestFailed below.
        if (connected_) {
            connected_ = false;
            Q_EMIT disconnected();
        }
    }
    if (!current) {
        Q_EMIT requestFailed(id, "Connection closed");
        return;
    }
    if (!reply->ok) {
        Q_EMIT requestFailed(id, reply->message);
        return;
    }
    // The kind was fixed by the send form, whose lambda filled the matching field of the reply.
    switch (kind) {
        case Kind::BatchId:
            Q_EMIT batchIdReceived(id, reply->batchId);
            break;
        case Kind::Status:
            Q_EMIT batchStatusReceived(id, reply->status);
            break;
        case Kind::Success:
            Q_EMIT requestSucceeded(id);
            break;
    }
}

int NetworkConnection::sendCreateBatch(const std::string& path,
                                       const std::vector<NetworkTask>& tasks) {
    // Path and tasks are captured by value because the lambda runs after this function has
    // returned. Batch 0 is valid; a negative id counts as failure, so batchIdReceived does not
    // carry one.
    return request(Kind::BatchId, "createBatch", [path, tasks](ControlClient& c, Reply& r) {
        r.batchId = c.createBatch(path, tasks);
        r.ok = r.batchId >= 0;
    });
}

int NetworkConnection::sendFindBatch(const std::string& path) {
    return request(Kind::BatchId, "findBatch", [path](ControlClient& c, Reply& r) {
        r.batchId = c.findBatch(path);
        r.ok = r.batchId >= 0;
    });
}

int NetworkConnection::sendPauseBatch(int batchId) {
    return request(Kind::Success, "pauseBatch",
                   [batchId](ControlClient& c, Reply& r) { r.ok = c.pauseBatch(batchId); });
}

int NetworkConnection::sendResumeBatch(int batchId) {
    return request(Kind::Success, "resumeBatch",
                   [batchId](ControlClient& c, Reply& r) { r.ok = c.resumeBatch(batchId); });
}

int NetworkConnection::sendAbortBatch(int batchId) {
    return request(Kind::Success, "abortBatch",
                   [batchId](ControlClient& c, Reply& r) { r.ok = c.abortBatch(batchId); });
}

int NetworkConnection::sendSetBatchPriority(int batchId, int priority) {
    return request(Kind::Success, "setBatchPriority",
                   [batchId, priority](ControlClient& c, Reply& r) {
                       r.ok = c.setBatchPriority(batchId, priority);
                   });
}

int NetworkConnection::sendGetBatchStatus(int batchId) {
    return request(Kind::Status, "getBatchStatus", [batchId](ControlClient& c, Reply& r) {
        // The status is filled in place inside the shared reply and is sent on only when the call
        // succeeded.
        r.ok = c.getBatchStatus(batchId, r.status);
    });
}

// The node forms work like the pause, resume and abort forms for batches: the client's bool is the
// whole answer, hence Kind::Success.
int NetworkConnection::sendPauseNode(int nodeId) {
    return request(Kind::Success, "pauseNode",
                   [nodeId](ControlClient& c, Reply& r) { r.ok = c.pauseNode(nodeId); });
}

int NetworkConnection::sendResumeNode(int nodeId) {
    return request(Kind::Success, "resumeNode",
                   [nodeId](ControlClient& c, Reply& r) { r.ok = c.resumeNode(nodeId); });
}

int NetworkConnection::sendAbortNode(int nodeId) {
    return request(Kind::Success, "abortNode",
                   [nodeId](ControlClient& c, Reply& r) { r.ok = c.abortNode(nodeId); });
}

}  // namespace orb
