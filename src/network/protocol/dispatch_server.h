#pragma once

// The server side of the dispatch protocol (kDefaultDispatchPort of network_ports.h), between the
// server and its processing nodes. A node connects, proves the shared secret (network_server.h),
// registers with {"method":"register","params":{"version","priority","acknowledgements":true,
// "confirmations":true,"item_checks":true},"id"}, answered {"id","result":{"ack_timeout_ms":A,
// "report_interval_ms":R,"silence_timeout_ms":S,"confirmations":true,"item_checks":true}}
// (dispatch_timeouts.h), and is then a Node of the scheduler. It is sent
// {"method":"run","params":{"item","path","chunk","frame","task":{"name","params"},
// "subtask":{"name","params","index","size"},"remove_leftovers":true,"step":{"token","holds",
// "takes"}}} ("remove_leftovers" only on a first request that is to remove earlier runs'
// leftovers first, "step" only for a record of a step of several records, batch_scheduler.h),
// where "item" is the number of the work item's hand-out (Workitem::number), and
// {"method":"abort"}. Each item a node finishes or fails is logged with its task, target, step
// and batch.
// It answers a "run" at once with {"method":"accepted","params":{"item"}}, which the server
// answers, while the node still holds that item, with {"method":"confirmed","params":{"item"}}:
// only then does the node start the item (a node taken as lost, its connection closed, never
// hears it, and drops the item). It reports
// {"method":"progress","params":percent} (at least every R ms while it works: its sign of life)
// and {"method":"status","params":text}, and ends with
// {"method":"finished","params":{"item","success":true,"subtasks":[...]}} or
// {"method":"finished","params":{"item","success":false,"error":{"code":-1,"message"}}}, which
// the server acknowledges with {"method":"received","params":{"item"}}. Before each change of a
// file its job makes, a node asks {"method":"holds","params":{"item","question"}}, answered at
// once {"method":"held","params":{"item","question","held"}}: "held" is true only while the node
// holds that item on this connection, accepted and not taken as lost. Every node is sent
// {"method":"alive"} whenever R ms have passed without a message to it, idle or working: the
// server's sign of life, by which a node whose path to the server went half-open (a closed
// connection whose other side the node never hears of) notices the silence within S ms. Any
// other method is printed, and a request (one with an "id") answered with the error "Unknown
// method: <name>". All nodes registered at one time carry one version text (of at most
// kMaxNameBytes bytes); a node's progress is held to 0..100 percent. A node that registers
// without "acknowledgements", "confirmations" or "item_checks" (an older version) is refused
// with a message saying what it lacks. Every refusal of a registration but a duplicate one is
// kept in the scheduler's record of refused nodes (refused_nodes.h), which the control server
// lists.
//
// Acknowledgements and time-outs (dispatch_timeouts.h), each step logged: a "run" not accepted
// within A ms is sent again, and after maxSends sends the node is taken as lost; an "abort"
// whose item has not ended A ms later is sent again, up to maxSends times; a working node that
// sends nothing for silenceTimeoutMs is taken as lost; a connection that has not registered A ms
// after its handshake is closed. A lost node's connection is closed. A "finished" for an item
// the node no longer has (a result sent again, or a late one) is acknowledged and discarded;
// reports of an earlier hand-out never reach the item (task_queue.h). When a node's connection
// ends, for whatever reason, the server logs it at once; the node's work item goes back to its
// queue and the node leaves the scheduler.
//
// Sends to nodes never wait: a node that stopped reading refuses its "run" at once (the item
// goes to another node), so scheduling passes, which send under the scheduler lock, are never
// held up by one node. A report whose subtasks do not read as valid records fails the item,
// with the reason as the node's and batch's last error.
//
// Owns: its node table and its watchdog thread (which looks at the time-outs and sends the signs
// of life; stopped and joined by the destructor). Borrows: the scheduler, which outlives the
// server. Threads: messages, disconnections and the watchdog's looks are handled under the dispatch
// lock, the outermost lock of the server; each node's fields and sends under its own lock.
// Fails: protocol faults are printed or answered with error replies; nothing throws out.

#include "network/protocol/batch_scheduler.h"
#include "network/protocol/dispatch_timeouts.h"
#include "network/protocol/network_server.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orb {

class DispatchServer : public NetworkServer {
  public:
    // The scheduler's node for one registered connection.
    class NodeImpl : public Node {
      public:
        using Clock = std::chrono::steady_clock;
        using TimeSource = std::function<Clock::time_point()>;

        // `clock` is the server's (empty: the steady clock).
        NodeImpl(Session* connection, TimeSource clock);

        bool isIdle() override;
        // Sends "run" without waiting; false (and no work item kept) when it cannot go out.
        bool run(const std::shared_ptr<Workitem>& item) override;
        // Sends "abort"; while the current item has not ended, watch() asks again.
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
        // Ends the connection of a node taken as lost (onDisconnect follows).
        void closeConnection();
        // The node said something: it is alive.
        void heard(Clock::time_point now);
        // The report interval the node was told at registration, in the reply sent at
        // `replySentAt`: the longest time it goes without a message from the server.
        void setReportInterval(int ms, Clock::time_point replySentAt);
        // Sends `message` without waiting (the dispatch lock is held); false when it cannot go
        // out.
        bool tell(const Json::Value& message);
        // Answers the node's question whether it holds hand-out `number` ("holds"); the answer.
        bool answerHolds(std::uint32_t number, std::uint64_t question);
        // Sends {"method":"alive"} when nothing went to the node for its report interval.
        void keepAlive(Clock::time_point now);
        // The node accepted hand-out `number`: confirmed to it, true; false (nothing sent) when
        // that is not its current item's or the node is taken as lost.
        bool accept(std::uint32_t number);
        // Sends again, with a log line, what the node has not acknowledged in time; the reason
        // when the node is to be taken as lost, else empty.
        std::string watch(Clock::time_point now, const DispatchTimeouts& limits);
        // "node <id> (<host>)", for log lines.
        std::string name();

      private:
        Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }

        const TimeSource clock_;
        std::mutex lock_;
        std::shared_ptr<Workitem> workitem_;
        std::shared_ptr<NodeError> lastError_;
        size_t errorCount_ = 0;
        std::string hostname_;
        Session* connection_;  // borrowed; cleared when the connection ends
        std::string version_;
        Json::Value runMessage_;       // the current item's "run", for sending again
        Clock::time_point lastHeard_;  // the node's last message
        Clock::time_point lastSent_;   // the last message sent to the node
        std::chrono::milliseconds reportInterval_{kDefaultAckTimeoutMs / kReportsPerAckTimeout};
        Clock::time_point runSentAt_;  // the last send of the current "run"
        int runSends_ = 0;
        bool accepted_ = false;  // the node accepted the current item
        Clock::time_point abortSentAt_;
        int abortSends_ = 0;    // 0: no abort asked for the current item
        bool closing_ = false;  // taken as lost: its connection is being closed
    };

    explicit DispatchServer(BatchScheduler* scheduler);
    ~DispatchServer() override;

    // The limits of acknowledgements and silence; for nodes that register afterwards (those
    // registered keep the report interval they were told). Fails: std::invalid_argument with
    // check()'s text.
    void setTimeouts(const DispatchTimeouts& timeouts);
    // Where the server reads the time its limits (the acknowledgements, the signs of life, the
    // silence, the registration time) are counted on; empty (the default) means the steady
    // clock. A test installs a clock it moves, before any connection, and so knows when each
    // limit is reached; the watchdog still looks at least every tenth of the shortest limit (at
    // most every 500 ms), so it reads the clock that often.
    using TimeSource = NodeImpl::TimeSource;
    void setClock(TimeSource clock);

    // {"id": the request's id, "error": {"code": code, "message": message}}.
    static Json::Value makeError(const Json::Value& request, int code, const std::string& message);
    // The "run" message of a work item.
    static Json::Value runMessage(const Workitem& item);
    // "work item <number> (<task>[, step <name> <index + 1> of <size>], batch <id>)".
    static std::string describe(const Workitem& item);

  protected:
    void onConnect(Session* session) override;
    void onMessage(Session* session, const Json::Value& message) override;
    void onDisconnect(Session* session) override;

  private:
    void handleRegister(Session* session, const Json::Value& request);
    // Why a registration is refused (logged), empty when it is taken; `nodesVersion` the
    // registered nodes' version a refused one differs from. Dispatch lock held.
    std::string registrationRefusal(Session* session, const Json::Value& params,
                                    std::string& nodesVersion);
    void handleAccepted(NodeImpl& node, const Json::Value& params);
    void handleHolds(NodeImpl& node, const Json::Value& params);
    void handleFinished(NodeImpl& node, const std::shared_ptr<Workitem>& item,
                        const Json::Value& params);
    // One look at every node's and unregistered connection's time-outs; dispatch lock held.
    void watch();
    void watchLoop();
    // The time on the server's clock; dispatch lock held.
    NodeImpl::Clock::time_point now() const { return clock_ ? clock_() : NodeImpl::Clock::now(); }

    std::map<Session*, std::shared_ptr<NodeImpl>> nodes_;
    // Connections that have not registered yet, with the time of their handshake.
    std::map<Session*, NodeImpl::Clock::time_point> unregistered_;
    BatchScheduler* scheduler_;
    DispatchTimeouts timeouts_;
    TimeSource clock_;  // under lock_
    std::mutex lock_;

    std::mutex watchMutex_;  // the watchdog's stop flag
    std::condition_variable watchWake_;
    bool watchStop_ = false;
    std::thread watchdog_;
};

}  // namespace orb
