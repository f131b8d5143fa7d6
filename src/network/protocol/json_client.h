#pragma once

// The connecting side of the JSON line transport: one JSON value per line over TCP, after the
// shared-secret handshake of transport_options.h. Base of the control client and of a processing
// node's dispatch client.
//
// Wire format: each message is one compact JSON value (members in ascending name order, no line
// break inside) followed by one LF; with a secret, each travels sealed with its sequence number
// and MAC (transport_options.h), and a line from the server that fails its check disconnects
// the client, with a log line. null, [] and {} are never sent.
//
//   JsonClient client;
//   client.setSecret(loadNetworkSecret());
//   if (client.connect("127.0.0.1:5840", kDefaultControlPort) && client.send(request))
//       Json::Value reply = client.receive(5000);
//
// Owns: its socket and receive buffer. Threads: no lock inside; a caller that sends from one
// thread while another receives or disconnects serialises those calls itself. Fails: by result
// (false, or a null value) with a line on the log; nothing throws, and a peer that went away
// never raises SIGPIPE.

#include "network/protocol/internal/line_buffer.h"
#include "network/protocol/internal/message_auth.h"
#include "network/protocol/transport_options.h"

#include <json/value.h>

#include <string>

namespace orb {

class JsonClient {
  public:
    // receive() without a time limit.
    static constexpr unsigned int kWaitForever = static_cast<unsigned int>(-1);

    JsonClient();
    JsonClient(const JsonClient&) = delete;
    JsonClient& operator=(const JsonClient&) = delete;
    // Disconnects.
    virtual ~JsonClient();

    // Nothing needs preparing; true.
    bool init();
    // The secret proved in the handshake; empty for none (then only a server without one is
    // accepted). Takes effect at the next connect.
    void setSecret(std::string secret);
    // Limits of the next connections. Fails: std::invalid_argument with check()'s text.
    void setOptions(const TransportOptions& options);

    // Connects to "host" (port defaultPort) or "host:port" and makes the handshake; any open
    // connection is closed first. Prints "connected to host:port". False, not connected, with a
    // line saying why, when the address cannot be resolved or reached, or either side fails to
    // prove the secret.
    [[nodiscard]] bool connect(const std::string& address, int defaultPort);
    // Closes the connection, if open, and empties the buffer; prints "disconnected from server".
    void disconnect();
    bool isConnected() const { return socket_ != -1; }
    // Whether the connection is gone or the peer has closed its side (its end of the stream has
    // arrived, read or not): no message can come any more. Reads nothing; does not wait.
    bool peerHasClosed() const;

    // The next message, or null when none came. A message already buffered is returned at once;
    // otherwise waits at most timeoutMs in all (kWaitForever: no limit) and null when the time
    // passes, still connected. Lines that are not JSON are printed and dropped. The peer closing
    // the connection, a read error, a line longer than the limit and a line that fails its
    // message authentication disconnect and give null.
    Json::Value receive(unsigned int timeoutMs);
    // As receive, but also returns null, still connected, as soon as wakeFd (an eventfd or pipe
    // another thread writes to; the caller drains it) is readable. wakeFd -1: receive(timeoutMs).
    Json::Value receive(unsigned int timeoutMs, int wakeFd);
    // Sends one message. False, sending nothing, when not connected or for null, [] and {};
    // false and disconnected when the send fails or blocks longer than the send time-out.
    [[nodiscard]] bool send(const Json::Value& value);

    // Keep-alive on, 60 s of idle time before the first probe.
    static void setKeepAlive(int socket);

    // Print every message sent ("[-> address] ") and received ("[<- address] ").
    bool verbose = false;

  private:
    int socket_ = -1;
    std::string address_;
    internal::LineBuffer buffer_;
    internal::MessageAuth auth_;
    std::string secret_;
    TransportOptions options_;
};

}  // namespace orb
