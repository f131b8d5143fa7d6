#pragma once

// The listening side of the JSON line transport: an accept thread and one session thread per
// connection, each handing the messages of its peer, in order, to the server's hooks. Base of the
// control server and the dispatch server, which override onConnect, onDisconnect and onMessage.
//
// A connection first passes the shared-secret handshake (transport_options.h), which the accept
// loop runs for every new connection at once, in a pool of its own bounded in all and per peer
// address (so that a flood of sockets that never prove the secret neither takes a session's slot
// nor holds an honest peer's handshake up); only then does the connection get its session thread,
// is onConnect called and are its lines read as messages. Without a secret the server binds to
// loopback addresses only. Each line is one JSON value (see json_client.h for the framing), with
// a secret sealed with its sequence number and MAC: a line that fails that check is dropped and
// ends the session, with a log line. A message that is not JSON, or a line longer than the limit,
// is answered with an error reply {"error":{"code":-1,"message":...},"id":null}; an over-long
// line, a line left unfinished for lineTimeoutMs or a peer that closes ends that session only.
// Failing accepts are retried.
//
//   class EchoServer : public NetworkServer {
//       void onMessage(Session* s, const Json::Value& v) override { (void)s->send(v); }
//   };
//   server.setSecret(loadNetworkSecret());
//   if (server.bind("127.0.0.1:0", kDefaultControlPort)) { server.start(); ...; server.stop(); }
//
// Owns: the listening socket and the connections in their handshake (on the accept thread).
// Sessions own their sockets and delete themselves when their connection ends; the server tracks
// them only so that stop() can end and await them.
// Threads: the hooks run on the session's thread: sequential for one connection, concurrent
// across connections; derived servers guard their shared state themselves, and never send to a
// peer while holding a lock that other sessions need. A derived server calls stop() in its own
// destructor, before its members go. Fails: bind by result, with a log line; a hook that throws
// is logged and the session goes on.

#include "foundation/thread.h"
#include "network/protocol/internal/message_auth.h"
#include "network/protocol/transport_options.h"

#include <json/value.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace orb {

// The address of a peer text "address:port" (a session's peer(), a node's hostname): the part
// before its last colon ("::1" of "::1:40112"), the whole text where it has none.
std::string peerHost(const std::string& peer);

class NetworkServer : public Thread {
  public:
    // One accepted connection, on its own thread.
    class Session : public Thread {
      public:
        // `auth` seals and opens its messages; `received` holds bytes that followed the
        // handshake.
        Session(int socket, NetworkServer* server, std::string peer, internal::MessageAuth auth,
                std::string received);
        ~Session() override;

        // Sends one message to the peer; false for null, [] and {}, and when the send fails or
        // blocks longer than the send time-out (the session's own loop then ends as the
        // connection goes). Threads: any thread; sends of one session are serialised.
        [[nodiscard]] bool send(const Json::Value& value);
        // As send, but never waits: false, with nothing sent, when the peer's receive buffer
        // is full (a peer that stopped reading), so a caller holding a shared lock is never held
        // up by one peer. A message only partly taken ends the connection (the rest of the line
        // could not follow without waiting).
        [[nodiscard]] bool trySend(const Json::Value& value);
        // Ends the connection: the session's loop sees it closed, and onDisconnect follows on
        // the session's thread (never inside this call). For a peer taken as lost. Threads: any
        // thread, while the session is known to be alive (before its onDisconnect returned).
        void close();
        // "address:port" of the peer, empty when it could not be formatted.
        const std::string& peer() const { return peer_; }

      protected:
        void run() override;

      private:
        friend class NetworkServer;
        // The message loop, after onConnect.
        void serve();

        int socket_;
        NetworkServer* server_;  // borrowed; outlives the session (stop() awaits it)
        std::string peer_;
        std::mutex sendMutex_;        // sends, and the sealing side of auth_
        internal::MessageAuth auth_;  // sealing under sendMutex_, opening on the session thread
        std::string received_;        // bytes after the handshake, until serve() takes them
    };

    NetworkServer();
    // Stops (a derived server must have stopped already: its hooks are gone by now).
    ~NetworkServer() override;

    // Nothing needs preparing; true.
    bool init();
    // The secret peers must prove; empty for none (then bind takes loopback addresses only).
    void setSecret(std::string secret);
    // Limits of the sessions to come. Fails: std::invalid_argument with check()'s text.
    void setOptions(const TransportOptions& options);
    // How long the accept loop and each session wait at most before they look whether the server
    // is stopping, in milliseconds (200 by default); stop() wakes both at once. A test that means
    // the wake sets it far beyond its own waits, so that only the wake can end them. Before start.
    void setLookInterval(int ms) { lookMs_ = ms; }

    // Binds "host" (port defaultPort) or "host:port"; port 0 takes a free one (see port()). An
    // empty host is every address, or loopback without a secret. Without a secret an address
    // that is not loopback is refused. Fails: false when nothing can be bound, the reason logged
    // and kept in bindFailure().
    [[nodiscard]] bool bind(const std::string& address, int defaultPort);
    // Why the last bind failed, naming the address and the system's reason ("127.0.0.1:5840:
    // Address already in use", "127.0.0.1:99999: invalid port"); empty after a bind that
    // succeeded or before any.
    const std::string& bindFailure() const { return bindFailure_; }
    // The bound port, 0 before bind.
    int port() const { return port_; }
    // "host:port" as bound; opens the server's verbose lines.
    const std::string& address() const { return address_; }

    // Ends accepting, closes every session's connection and waits for the sessions to end
    // (hooks included); then the server can be destroyed, and the process end: its threads have
    // released their libcrypto state (thread_crypto.h). Idempotent.
    void stop();

    // Keep-alive on, 60 s of idle time before the first probe.
    static void setKeepAlive(int socket);

    // Print every message received ("[address <- peer] ") and sent ("[address -> peer] ").
    // Atomic: it may be switched while sessions run.
    std::atomic<bool> verbose{false};

  protected:
    // The accept loop (the thread body).
    void run() override;
    // After a peer passed the handshake.
    virtual void onConnect(Session* session);
    // Once the connection of a session that had onConnect has ended; the session must not be
    // used after this returns.
    virtual void onDisconnect(Session* session);
    // Each message, in arrival order.
    virtual void onMessage(Session* session, const Json::Value& message);

  private:
    struct Handshakes;

    bool addSession(Session* session);
    bool sessionsFull();
    void closeSession(Session* session);
    void removeSession(Session* session);

    int listenSocket_ = -1;
    std::string address_;
    std::string bindFailure_;
    int port_ = 0;
    std::string secret_;
    TransportOptions options_;
    int lookMs_;
    std::atomic<bool> stopping_{false};
    int stopWakeFd_ = -1;  // eventfd that ends the accept loop's wait at stop(); -1 if none
    std::mutex sessionsMutex_;
    std::condition_variable sessionsDone_;
    std::set<Session*> sessions_;
};

}  // namespace orb
