#pragma once

// The server side of the dispatch protocol (kDefaultDispatchPort of network_ports.h), between the
// server and its processing nodes. A node connects, proves the shared secret (network_server.h),
// registers with
// {"method":"register","params":{"version","priority"},"id"} and is then a Node of the scheduler:
// it is sent {"method":"run","params":{"path","chunk","frame","task":{"name","params"},
// "subtask":{"name","params","index","size"},"remove_leftovers":true}} (the last only on a
// first request that is to remove earlier runs' leftovers first, batch_scheduler.h) and
// {"method":"abort"} notifications and reports
// {"method":"progress","params":percent}, {"method":"status","params":text} and
// {"method":"finished","params":{"success":true,"subtasks":[...]}} or
// {"method":"finished","params":{"success":false,"error":{"code":-1,"message"}}}. Any other
// method is printed, and a request (one with an "id") answered with the error "Unknown method:
// <name>". All nodes
// registered at one time carry one version text (of at most kMaxNameBytes bytes); a node's
// progress is held to 0..100 percent. When a node's connection ends, its work item
// goes back to its queue and the node leaves the scheduler.
//
// Sends to nodes never wait: a node that stopped reading refuses its "run" at once (the item
// goes to another node), so scheduling passes, which send under the scheduler lock, are never
// held up by one node. A report whose subtasks do not read as valid records fails the item,
// with the reason as the node's and batch's last error.
//
// Owns: its node table. Borrows: the scheduler, which outlives the server.
// Threads: messages and disconnections are handled on the connection threads under the dispatch
// lock, the outermost lock of the server; each node's fields and sends under its own lock.
// Fails: protocol faults are printed or answered with error replies; nothing throws out.

#include "network/protocol/batch_scheduler.h"
#include "network/protocol/network_server.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace orb {

class DispatchServer : public NetworkServer {
  public:
    // The scheduler's node for one registered connection.
    class NodeImpl : public Node {
      public:
        explicit NodeImpl(Session* connection);

        bool isIdle() override;
        // Sends "run" without waiting; false (and no work item kept) when it cannot go out.
        bool run(const std::shared_ptr<Workitem>& item) override;
        bool abort() override;
        std::shared_ptr<Workitem> workitem() override;
        std::shared_ptr<NodeError> lastError() override;
        size_t errorCount() override;
        std::string hostname() override;
        std::string version() override;

        void clearWorkitem();
        void setVersion(const std::string& version);
        void setLastError(std::shared_ptr<NodeError> error);
        // Called when the connection ends: later sends report failure.
        void clearConnection();

      private:
        std::mutex lock_;
        std::shared_ptr<Workitem> workitem_;
        std::shared_ptr<NodeError> lastError_;
        size_t errorCount_ = 0;
        std::string hostname_;
        Session* connection_;  // borrowed; cleared when the connection ends
        std::string version_;
    };

    explicit DispatchServer(BatchScheduler* scheduler);
    ~DispatchServer() override;

    // {"id": the request's id, "error": {"code": code, "message": message}}.
    static Json::Value makeError(const Json::Value& request, int code, const std::string& message);
    // The "run" message of a work item.
    static Json::Value runMessage(const Workitem& item);

  protected:
    void onMessage(Session* session, const Json::Value& message) override;
    void onDisconnect(Session* session) override;

  private:
    void handleRegister(Session* session, const Json::Value& request);
    void handleFinished(NodeImpl& node, const std::shared_ptr<Workitem>& item,
                        const Json::Value& params);

    std::map<Session*, std::shared_ptr<NodeImpl>> nodes_;
    BatchScheduler* scheduler_;
    std::mutex lock_;
};

}  // namespace orb
