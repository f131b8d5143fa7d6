#pragma once

// The client side of the control protocol: a JsonClient that numbers its requests (1, 2, 3...,
// not reset by reconnecting) and offers one blocking call per control method, each sending one
// request and taking the next line as its reply. Used by the scripting module's network client
// and the monitor program.
//
// Every call fails (-1 for ids, false otherwise) when not connected, when the connection breaks,
// when no reply comes within the reply time-out, when the reply holds no non-null "result" or
// holds an "error" (an error reply, an unknown method), when the reply's "id" is not the
// request's (the connection is then closed: it is out of step), or when the result has another
// shape than the protocol's (numbers out of their 32-bit ranges included). The server's error
// message of the last call stays readable (`refusal`).
//
// Reconnection. A reply that does not come in time (lost on the way, a server that hung) fails
// its call, and the connection is closed so that a late reply never answers a later request;
// the next call then connects anew to the address of the last connect, with the same secret,
// before it sends, and so does every call after the connection broke otherwise (the server
// closed it, a reply out of step or failing its authentication), once per call. A call is never
// sent twice: the one whose reply was lost fails, as the server may or may not have done it.
// Only disconnect() (or a connect that fails) ends this: calls then fail at once until connect
// succeeds again.
//
// Threads: no lock; one thread at a time, whole requests (send and reply) serialised by the
// caller. Fails: by result, as said; nothing throws.

#include "network/protocol/json_client.h"
#include "network/protocol/protocol_records.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace orb {

class ControlClient : public JsonClient {
  public:
    struct TaskProgress {
        std::string name;
        ParamMap params;
        int status = Pending;
        double progress = 0;      // percent
        double time_elapsed = 0;  // seconds
        double time_left = 0;     // seconds
        int items_total = 0;
        int items_done = 0;
        int nodes_failed = 0;
        int nodes_waiting = 0;
        int nodes_active = 0;
    };

    struct BatchStatus {
        std::string path;
        int status = Pending;
        int priority = 0;
        std::vector<TaskProgress> tasks;
        unsigned int errorTime = 0;  // 0 without a last error
        int errorNodeId = -1;        // -1 without a last error
        std::string errorMessage;
        // The failed work item of the last error: its task's name, chunk and frame keys (-1 for
        // none: a whole-project item, or a server that does not say).
        std::string errorTask;
        int errorChunk = -1;
        int errorFrame = -1;
    };

    struct BatchInfo {
        int batch_id = 0;
        std::string path;
        int status = Pending;
        int priority = 0;
        std::int64_t time_started = 0;
        TaskProgress task;  // the task in progress; empty when none
    };
    using BatchList = std::vector<BatchInfo>;

    struct NodeInfo {
        std::string hostname;
        int node_id = 0;
        std::string version;
        int status = Pending;
        int priority = 0;
        int batch_id = -1;  // -1 without a current work item
        double progress = 0;
        std::string taskName;
        ParamMap taskParams;
        int error_count = 0;
        unsigned int errorTime = 0;
        int errorBatchId = -1;
        std::string errorMessage;
    };
    using NodeList = std::vector<NodeInfo>;

    // A node the server refused at registration, and how often (refused_nodes.h).
    struct RefusedNodeInfo {
        std::string address;       // without its port
        std::string version;       // the version it claimed
        std::string reason;        // what the server told it ("Version mismatch")
        std::string nodesVersion;  // the registered nodes' version it differs from, or empty
        unsigned int count = 0;
        unsigned int firstTime = 0;  // seconds since 1970
        unsigned int lastTime = 0;
    };
    using RefusedNodeList = std::vector<RefusedNodeInfo>;

    // Time a call waits for its reply, in milliseconds (JsonClient::kWaitForever: no limit).
    void setReplyTimeout(unsigned int timeoutMs) { replyTimeoutMs_ = timeoutMs; }
    // Where the reply time-out is counted from; empty (the default) means the steady clock. A test
    // installs a clock it moves and so knows when the time is up; a call still waits for its
    // reply in slices of at most 100 ms, so it looks at the clock that often.
    using TimeSource = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(TimeSource clock) { clock_ = std::move(clock); }

    // JsonClient::connect; on success the address is the one later calls connect anew to.
    [[nodiscard]] bool connect(const std::string& address, int defaultPort);
    // Closes the connection; no call connects anew until the next connect.
    void disconnect();

    int createBatch(const std::string& path, const std::vector<NetworkTask>& tasks);
    int findBatch(const std::string& path);
    bool pauseBatch(int batchId);
    bool resumeBatch(int batchId);
    bool abortBatch(int batchId);
    bool pauseNode(int nodeId);
    bool resumeNode(int nodeId);
    bool abortNode(int nodeId);
    bool setBatchPriority(int batchId, int priority);
    bool setNodePriority(int nodeId, int priority);
    bool getBatchStatus(int batchId, BatchStatus& status);
    bool listBatches(BatchList& list);
    bool listNodes(NodeList& list);
    // The server's "listRefusedNodes": fails (an error reply "Unknown method") on a server of an
    // older version, which keeps no such record.
    bool listRefusedNodes(RefusedNodeList& list);
    // One task progress object; missing members read as empty or 0. Fails: ProtocolError for
    // members of another kind or range.
    static TaskProgress readTaskProgress(const Json::Value& value);

    // The id of the next request.
    int requestId = 1;

    // The message of the server's error reply to the last call (an unknown batch id says when the
    // server started); empty when the last call got no error reply.
    const std::string& refusal() const { return refusal_; }
    // Whether the last call failed because its reply time was up (on the client's clock).
    bool timedOut() const { return timedOut_; }

  private:
    // Sends the request and gives its non-null "result", or null on any failure.
    Json::Value call(const std::string& method, const Json::Value& params);
    bool callTrue(const std::string& method, const Json::Value& params);

    // The reply to the request just sent, or null when none came within the reply time-out.
    Json::Value receiveReply();

    unsigned int replyTimeoutMs_ = 60000;
    TimeSource clock_;
    std::string refusal_;
    bool timedOut_ = false;
    // The last connect's address, and whether a call connects anew to it when not connected.
    std::string address_;
    int defaultPort_ = 0;
    bool reconnects_ = false;
};

}  // namespace orb
