#pragma once

// A processing node's side of the dispatch protocol (kDefaultDispatchPort of network_ports.h;
// the messages are listed in dispatch_server.h): connects to the dispatch server with the
// shared-secret handshake of the JSON line transport, registers with
// {"method":"register","params":{"version","priority","acknowledgements":true,
// "confirmations":true,"item_checks":true},"id"} and takes from the reply the server's
// acknowledgement time A, report interval R and silence time S (dispatch_timeouts.h) and its
// "confirmations":true and "item_checks":true; a server whose reply lacks them (an older
// version) is refused with a message saying so. Then it serves the server's "run", "confirmed",
// "abort", "received", "held" and "alive" notifications.
//
// The server's silence is watched as the server watches a working node's: any message is its
// sign of life (the server sends "alive" at least every R ms), and a node that hears nothing
// for S ms, idle or working, takes the server as lost (a path gone half-open: the server closed
// the connection, or a relay, NAT entry or cable between them went, and nothing of it reached
// the node). It prints "server silent for N s", its silence time and why, closes the connection
// ("disconnected from server"), stops its item and leaves processRequests, so that its loop
// connects anew.
//
// Each "run" is acknowledged at once with {"method":"accepted","params":{"item"}}; the job starts
// only when the server answers {"method":"confirmed","params":{"item"}}, which it sends only
// while the node still holds the item. A node that was stopped or cut off while the server took
// it as lost (and handed its item to another node) finds its connection ended before any
// confirmation and drops the item unrun: it never writes into a project whose item another node
// has done. An acceptance not confirmed within A ms is sent again, up to kMaxDispatchSends sends;
// then the item is dropped and processRequests returns (the node connects anew). A "run" of the
// item the node already has (sent again: the acknowledgement was late or lost) is acknowledged
// again and not run twice; an "abort" before the confirmation ends the item at once, as
// aborted. The job runs on a processing thread of its own, one at a time, under a file change
// gate (foundation/file_change_gate.h): every file that it, or a pool loop it starts, renames
// into place, removes or makes first asks whether the node still holds its item
// (NetworkJobParams::held), and waits for the server's word: the node sends
// {"method":"holds","params":{"item","question"}} and the change is allowed only when the
// server's {"method":"held","params":{"item","question","held":true}} answers it on the same,
// open connection. Whatever the node's socket says, a node the server has taken off its item
// (its connection closed on the server's side, however that reaches the node, if at all) writes
// nothing more: no answer comes, or a "held":false, and without a yes within S ms, or once the
// connection has ended, the change is refused. Each change asks a question of its own (threads
// that ask at once have their questions on the way together), and is answered only by a word
// the server sent after it was asked. A refused change is not made, the job is asked to abort,
// and its failure says kWorkItemLostText. A rename that may be
// made first removes the temporaries of its destination that another process holds: a node
// taken off the item that stopped between its question and its rename finds its file gone and
// puts nothing in place. A job without a job or task of its name fails naming the task; one that
// returns false says why a file it wrote failed when one did. While a job runs, its progress and
// status go to the server about once a second when they changed, and its progress at least
// every R ms in any case (its sign of life). Its end is reported as
// {"method":"finished","params":{"item","success":true,"subtasks":[...]}} or
// {"method":"finished","params":{"item","success":false,"error":{"code":-1,"message"}}},
// sent again every A ms until the server's "received" comes, up to kMaxDispatchSends sends;
// then the server is taken as gone and processRequests returns (the node connects anew). An
// "abort" asks the running job to stop; the loop reads on while it does.
//
//   DispatchClient client;
//   client.setSecret(loadNetworkSecret());
//   client.setVersion(2, 1, 0, 0);
//   while (running) {
//       if (client.isConnected()) { client.processRequests(networkBasePath); client.disconnect(); }
//       else if (!client.connect(address, kDefaultDispatchPort)) sleep(1);
//   }
//
// A "run" is read within limits: "item" an integer 1..4294967295, "path" a string, "task" an
// object with a string "name", "chunk" and "frame" integers 0..2147483647 when present,
// "subtask" an object whose "index" lies below its "size" (at most kMaxSubtaskSize),
// "remove_leftovers" a boolean and "step" a StepShare (protocol_records.h) when present; a
// "run" without its item prints "Parse error" and is dropped; one with its item but otherwise
// malformed prints "Parse error", is acknowledged and answered with a failure, so that the server
// need not wait for it.
//
// Owns: its connection and its processing thread (joined before a new job, at the end of
// processRequests, by connect, disconnect and the destructor; a connection lost or given up is
// closed before the join, so that the server, and the log, learn of it at once). Threads: connect,
// disconnect and processRequests are called from one thread (the node's loop); the job runs on the
// processing thread and its own workers may report progress from any thread. Every send, receive
// and close of the connection is made under one lock, so messages never interleave and the
// connection is never closed under a send; a thread that wants to send wakes the reader's wait (an
// eventfd) instead of waiting for its slice to end. Fails: by result and printed lines; nothing
// throws out.

#include "network/protocol/dispatch_timeouts.h"
#include "network/protocol/json_client.h"
#include "network/protocol/network_job.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orb {

class DispatchClient : public JsonClient {
  public:
    DispatchClient();
    ~DispatchClient() override;

    void setPriority(int priority) { priority_ = priority; }
    // The version text sent at registration: the four numbers joined by ".".
    void setVersion(int major, int minor, int patch, int build);
    const std::string& version() const { return version_; }
    // The jobs' factory of this client; an empty one (the default) uses makeNetworkJob.
    void setJobFactory(NetworkJobFactory factory) { factory_ = std::move(factory); }
    // Where the client reads the time its limits (A, R, S) are counted on; empty (the default)
    // means the steady clock. A test installs a clock it moves, before connect, and so knows
    // when each limit is reached; the waits for a message still end at least every 100 ms, so
    // the client looks at the clock that often.
    using TimeSource = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(TimeSource clock) { clock_ = std::move(clock); }
    // The longest one wait of the reader for a message lasts (100 ms by default), after which it
    // looks at its limits; senders and stop wake it at once. A test that means the wake sets it
    // far beyond its waits, so that only a wake can end one. Set before processRequests.
    void setReceiveSlice(unsigned int ms) { receiveSliceMs_ = ms; }

    // Connects and registers, waiting at most 30 s for the reply. Prints "registration accepted",
    // or "registration failed: " and why ("unable to send request", "invalid reply", the server's
    // message, "unexpected error", or that the server lacks work item acknowledgements,
    // confirmations or checks), then disconnected, false.
    [[nodiscard]] bool connect(const std::string& address, int defaultPort);
    // Asks a running job to abort, closes the connection, waits for the job.
    void disconnect();
    // Serves the server until the connection ends, a stop is requested, the server leaves a
    // result unacknowledged kMaxDispatchSends times or is silent for S ms; `networkBasePath` is
    // given to every job.
    void processRequests(const std::string& networkBasePath);
    // Makes processRequests return (after aborting and awaiting its job) at once, at the latest
    // within about 100 ms; the connection stays open for disconnect. Any thread; cleared by the
    // next connect.
    void requestStop();

    // The request of a "run" message's params; false (with `out` unspecified) when it does not
    // have the shape above.
    [[nodiscard]] static bool parseRunRequest(const Json::Value& params, NetworkJobParams& out);
    // The "finished" messages of a success (with the request's subtasks) and of a failure; the
    // sender adds the item.
    static Json::Value finishedMessage(const NetworkJobParams& params);
    static Json::Value failedMessage(const std::string& message);
    // The acknowledgement time, report interval and silence time the server announced at the
    // last registration.
    std::chrono::milliseconds ackTimeout() const { return ackTimeout_; }
    std::chrono::milliseconds reportInterval() const { return reportInterval_; }
    std::chrono::milliseconds silenceTimeout() const { return silenceTimeout_; }

    // The node's progress callback: setProgress stores from + (to - from) * percent / 100 and
    // then checks for an abort, setSubrange sets the range, setStatus stores the text,
    // checkAborted throws `aborted` once the server sent "abort".
    class Progress : public ProgressCallback {
      public:
        explicit Progress(DispatchClient* client) : client_(client) {}
        void setProgress(double percent) const override;
        void setSubrange(double from, double to) const override;
        void setStatus(const char* text) const override;
        void checkAborted() const override;

      private:
        DispatchClient* client_;  // borrowed: the owner
    };

  private:
    friend class Progress;
    using Clock = std::chrono::steady_clock;
    Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }

    // Sends under the connection lock; false when it cannot go out. Wakes the reader's wait so
    // that the send does not wait out its slice.
    bool sendLocked(const Json::Value& message);
    // Ends the reader's current wait for a message (a no-op without a wake descriptor).
    void wakeReader();
    // Clears pending wake-ups; connection lock held.
    void drainWakeUps();
    // A running job's reports: after a quiet second its progress, then its status, when they
    // changed; and its progress once the report interval has passed since the last report.
    void sendReports(Clock::time_point now, bool quiet);
    // A "run": acknowledged, then held until the server confirms it (or, when it is the item the
    // node has, acknowledged again and its result sent again if it is still unacknowledged).
    void handleRun(const Json::Value& params);
    // A "confirmed": the held item's job starts.
    void handleConfirmed(const Json::Value& params);
    // An "abort": the running job is asked to stop; a held item ends at once.
    void handleAbort();
    // Sends the acceptance of the held item again when its time is up; false when it was sent
    // kMaxDispatchSends times already (the item is dropped, the server taken as gone).
    bool reaccept(Clock::time_point now);
    // Drops the held item, if any, saying why.
    void dropHeldItem(const char* why);
    // Whether the node still holds `item` on connection `connection` (a number of connect): the
    // connection is open and the server says so in answer to a question sent after this call
    // began. Waits at most S ms for the word. The job's threads ask it (NetworkJobParams::held);
    // a refusal asks the job to abort and is printed once, with its cause.
    bool holdsItem(std::uint64_t connection, std::uint32_t item);
    // A "held": the questions it answers are answered.
    void handleAnswer(const Json::Value& params);
    // Releases every question waiting for an answer, refused: the connection has ended or is
    // given up.
    void endQuestions();
    // Closes the connection at once ("disconnected from server"), if it is open.
    void closeConnection();
    // Sends the result of the current item and keeps it until the server acknowledges it;
    // progressLock_ held.
    void sendResult(Json::Value message);
    // Sends the unacknowledged result again when its time is up; false when it was sent
    // kMaxDispatchSends times already (the server is taken as gone).
    bool resendResult(Clock::time_point now);
    // Resets the progress and starts the job's thread; progressLock_ held.
    void startJob(std::shared_ptr<NetworkJobParams> params);
    void runJob(std::shared_ptr<NetworkJobParams> params, std::string networkBasePath);
    void joinJob();

    std::string version_;
    int priority_ = 0;
    int nextRequestId_ = 1;
    NetworkJobFactory factory_;
    TimeSource clock_;
    unsigned int receiveSliceMs_;
    std::thread processing_;
    Progress progress_{this};

    std::mutex ioLock_;                   // every use of the connection
    std::atomic<int> sendersWaiting_{0};  // threads waiting for ioLock_ to send
    int wakeFd_ = -1;  // eventfd ending the reader's wait for a sender or a stop; -1 if none
    std::mutex progressLock_;  // status texts, the finished flag and the sent values
    std::atomic<double> from_{0};
    std::atomic<double> to_{100};
    std::atomic<double> value_{0};
    std::atomic<bool> aborted_{false};
    std::atomic<bool> stopRequested_{false};
    bool finished_ = true;
    std::string status_;
    double sentValue_ = 0;
    std::string sentStatus_;
    Clock::time_point reportSentAt_;
    // The limits the server announced (dispatch_timeouts.h).
    std::chrono::milliseconds ackTimeout_{kDefaultAckTimeoutMs};
    std::chrono::milliseconds reportInterval_{kDefaultAckTimeoutMs / kReportsPerAckTimeout};
    std::chrono::milliseconds silenceTimeout_{kDefaultAckTimeoutMs * kSilentAckTimeouts};
    Clock::time_point heardAt_;  // the server's last message (the loop's thread)
    // Questions whether the node holds its item, under questionLock_: the connection they are
    // asked on (counted by connect), the questions numbered on it and the last one answered, the
    // item an answer said no to, whether the connection's questions have ended, and the item
    // whose refusal was printed.
    std::mutex questionLock_;
    std::condition_variable answered_;
    std::uint64_t connection_ = 0;
    std::uint64_t questionsSent_ = 0;
    std::uint64_t questionAnswered_ = 0;
    std::uint32_t deniedItem_ = 0;
    bool questionsEnded_ = true;
    std::uint32_t refusalPrinted_ = 0;
    // Under progressLock_: the hand-out the node works on or worked on last (0: none since it
    // connected), and its result while the server has not acknowledged it (null otherwise).
    std::uint32_t item_ = 0;
    Json::Value result_;
    Clock::time_point resultSentAt_;
    int resultSends_ = 0;
    // Under progressLock_: the request of item_ while it waits for the server's confirmation
    // (null otherwise), and the sends of its acceptance.
    std::shared_ptr<NetworkJobParams> held_;
    Clock::time_point acceptSentAt_;
    int acceptSends_ = 0;
    std::string networkBasePath_;  // of processRequests, for the jobs it starts
};

}  // namespace orb
