#pragma once

// The server side of the control protocol (kDefaultControlPort of network_ports.h): control
// clients submit batches of tasks for a project, find, pause, resume, abort and reprioritise
// batches and nodes, and read their state, all on the BatchScheduler shared with the dispatch
// server.
//
// Requests and replies are the envelope of protocol_records.h: {"id","method","params"} answered
// with {"id","result"} or {"id","error":{"code":-1,"message"}}; a method the server does not know
// is answered with the error "Unknown method: <name>" ("Missing method" for a request without
// one). Methods: "createBatch" ("path", "tasks"), "findBatch" ("path"),
// "listBatches", "listNodes", "listRefusedNodes" (the nodes refused at registration lately, the
// latest first: refused_nodes.h), "resumeBatch", "pauseBatch", "abortBatch", "getBatchStatus",
// "setBatchPriority" ("batch_id", "priority"), "resumeNode", "pauseNode", "abortNode",
// "setNodePriority" ("node_id", "priority"). A missing id reads as 0.
//
// A refused "createBatch" says why after "Can't create batch: ": a batch without tasks ("the
// batch has no tasks", which would never end and keep the project from any other batch), a
// project that has a batch not yet completed or aborted ("batch <id> of <path> is <status>; ..."),
// a task the installed check refuses, and the safety rules below.
//
// Safety: a batch's project path is what every node opens below its network root, so it must be
// a relative path without "." or ".." parts, empty parts, backslashes or NUL bytes; any other
// is refused ("Can't create batch: ..."). Ids must be integers 0..2147483647 and priorities
// signed 32-bit integers; a request of another shape gets an error reply and the server goes on.
//
// Owns: nothing but its sessions. Borrows: the scheduler, which outlives the server.
// Threads: requests of one connection are answered in order on its session thread; several
// connections at once. No lock of its own. Fails: every refusal is an error reply.

#include "network/protocol/batch_scheduler.h"
#include "network/protocol/network_server.h"

#include <json/value.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orb {

// Most tasks one batch may hold.
constexpr size_t kMaxBatchTasks = 4096;

// Whether a project path may be handed to nodes: relative, no "."/".." or empty parts, no
// backslash or NUL, not empty.
bool isConfinedProjectPath(const std::string& path);

class ControlServer : public NetworkServer {
  public:
    explicit ControlServer(BatchScheduler* scheduler);
    ~ControlServer() override;

    // What createBatch asks of every task before it takes the batch: the reason a node would
    // refuse it, empty when it would run. A batch with a refused task is answered "Can't create
    // batch: <reason>" and not made, so no node retries a task every node fails. None by default
    // (this library knows no tasks); the program's server installs the task table's. Set before
    // init.
    void setTaskCheck(std::function<std::string(const NetworkTask&)> check) {
        taskCheck_ = std::move(check);
    }
    // What createBatch asks of the whole batch (the project path below the network root, its
    // tasks) once every task passed the task check and no batch of the project is active: the
    // reason the batch may not run (two of its tasks' files one file, files it cannot judge),
    // empty when it may. A refused batch is answered "Can't create batch: <reason>" and not
    // made. None by default; the program's server installs the check of its files
    // (network/jobs/batch_outputs.h), with its root or without one. Set before init.
    void setBatchCheck(
        std::function<std::string(const std::string&, const std::vector<NetworkTask>&)> check) {
        batchCheck_ = std::move(check);
    }
    // The reply to one request.
    Json::Value handleRequest(const Json::Value& request);
    // {"id": the request's id, "error": {"code": code, "message": message}}.
    static Json::Value makeError(const Json::Value& request, int code, const std::string& message);

  protected:
    void onMessage(Session* session, const Json::Value& request) override;

  private:
    Json::Value batchEntry(const Batch& batch) const;
    Json::Value nodeEntry(Node& node) const;
    Json::Value batchStatus(const Batch& batch) const;

    BatchScheduler* scheduler_;
    std::function<std::string(const NetworkTask&)> taskCheck_;
    std::function<std::string(const std::string&, const std::vector<NetworkTask>&)> batchCheck_;
};

}  // namespace orb
