#pragma once

// A processing node's side of the dispatch protocol (kDefaultDispatchPort of network_ports.h):
// connects to the dispatch server with the shared-secret handshake of the JSON line transport,
// registers with
// {"method":"register","params":{"version","priority"},"id"}, then serves the server's "run"
// and "abort" notifications. Each "run" becomes a job (network_job.h) run on a processing
// thread of its own, one at a time; while it runs, its progress and status go to the server at
// most about once a second, only when they changed, and its end is reported as
// {"method":"finished","params":{"success":true,"subtasks":[...]}} or
// {"method":"finished","params":{"success":false,"error":{"code":-1,"message"}}}.
//
//   DispatchClient client;
//   client.setSecret(loadNetworkSecret());
//   client.setVersion(2, 1, 0, 0);
//   while (running) {
//       if (client.isConnected()) { client.processRequests(root); client.disconnect(); }
//       else if (!client.connect(address, kDefaultDispatchPort)) sleep(1);
//   }
//
// A "run" is read within limits: "path" a string, "task" an object with a string "name",
// "chunk" and "frame" integers 0..2147483647 when present, "subtask" an object whose "index"
// lies below its "size" (at most kMaxSubtaskSize), "remove_leftovers" a boolean when present;
// anything else prints "Parse error" and is dropped, nothing answered.
//
// Owns: its connection and its processing thread (joined before a new job, on "abort", at the
// end of processRequests, by disconnect and by the destructor). Threads: connect, disconnect and
// processRequests are called from one thread (the node's loop); the job runs on the processing
// thread and its own workers may report progress from any thread. Every send, receive and close
// of the connection is made under one lock, so messages never interleave and the connection is
// never closed under a send; a thread that wants to send wakes the reader's wait (an eventfd)
// instead of waiting for its slice to end. Fails: by result and printed lines; nothing throws out.

#include "network/protocol/json_client.h"
#include "network/protocol/network_job.h"

#include <atomic>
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

    // Connects and registers, waiting at most 30 s for the reply. Prints "registration accepted",
    // or "registration failed: " and why ("unable to send request", "invalid reply", the server's
    // message or "unexpected error"), then disconnected, false.
    [[nodiscard]] bool connect(const std::string& address, int defaultPort);
    // Asks a running job to abort, waits for it, closes the connection.
    void disconnect();
    // Serves the server until the connection ends or a stop is requested; `basePath` is given
    // to every job.
    void processRequests(const std::string& basePath);
    // Makes processRequests return (after aborting and awaiting its job) at once, at the latest
    // within about 100 ms; the connection stays open for disconnect. Any thread; cleared by the
    // next connect.
    void requestStop();

    // The request of a "run" message's params; false (with `out` unspecified) when it does not
    // have the shape above.
    [[nodiscard]] static bool parseRunRequest(const Json::Value& params, NetworkJobParams& out);
    // The "finished" messages of a success (with the request's subtasks) and of a failure.
    static Json::Value finishedMessage(const NetworkJobParams& params);
    static Json::Value failedMessage(const std::string& message);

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

    // Sends under the connection lock; false when it cannot go out. Wakes the reader's wait so
    // that the send does not wait out its slice.
    bool sendLocked(const Json::Value& message);
    // Ends the reader's current wait for a message (a no-op without a wake descriptor).
    void wakeReader();
    // Clears pending wake-ups; connection lock held.
    void drainWakeUps();
    // The quiet-second report: progress, then status, when changed and the job has not ended.
    void sendProgressAndStatus();
    void startJob(std::shared_ptr<NetworkJobParams> params, const std::string& basePath);
    void runJob(std::shared_ptr<NetworkJobParams> params, std::string basePath);
    void joinJob();

    std::string version_;
    int priority_ = 0;
    int nextRequestId_ = 1;
    NetworkJobFactory factory_;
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
};

}  // namespace orb
