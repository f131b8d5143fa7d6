#pragma once

// The time limits of the dispatch protocol's acknowledgements (dispatch_server.h gives the
// messages). The server hands a work item to a node in a "run" that the node acknowledges at
// once; the node's result is acknowledged by the server in turn. What is not acknowledged within
// the acknowledgement time is sent again, a few times, and each time logged; a node that then
// still acknowledges nothing, or that falls silent while it works, is taken as lost: the server
// closes its connection and its work item goes to another node. The silence is watched both
// ways: the server sends every node a sign of life at least once per report interval, and a
// node that hears nothing from its server for the silence time takes the server as lost in
// turn (it stops its item and connects anew). The server announces its acknowledgement time,
// report interval and silence time to every node at registration, so the two sides always
// agree on them.
//
// Threads: plain values. Fails: check() names the first bad field.

#include <string>

namespace orb {

// Time a "run", an "abort" or a node's result has to be acknowledged (or, for an abort, ended)
// before it is sent again, and the time a new connection has to register, in milliseconds.
inline constexpr int kDefaultAckTimeoutMs = 10000;
// Sends of one message (the first included) before the peer is taken as lost, or, for an abort,
// before the server stops asking.
inline constexpr int kMaxDispatchSends = 3;
// A working node reports at least once per this share of the acknowledgement time...
inline constexpr int kReportsPerAckTimeout = 2;
// ...and is taken as lost after this many acknowledgement times without a word.
inline constexpr int kSilentAckTimeouts = 6;
// Longest time either side accepts for any of these limits: an hour, in milliseconds...
inline constexpr int kMaxDispatchTimeoutMs = 3600000;
// ...but the silence time, which follows from the longest acknowledgement time.
inline constexpr int kMaxSilenceTimeoutMs = kMaxDispatchTimeoutMs * kSilentAckTimeouts;

struct DispatchTimeouts {
    // Time a message has to be acknowledged before it is sent again, ms (kDefaultAckTimeoutMs).
    int ackTimeoutMs = kDefaultAckTimeoutMs;
    // Sends of one "run" before a node that acknowledged none is taken as lost.
    int maxSends = kMaxDispatchSends;
    // Longest time between two reports of a working node, and between two messages of the
    // server to any node, ms: their signs of life.
    int reportIntervalMs = kDefaultAckTimeoutMs / kReportsPerAckTimeout;
    // Time without a word after which a working node is taken as lost, and after which a node
    // takes its server as lost, ms; longer than several report intervals, so that a busy
    // machine's late report is not taken for a death.
    int silenceTimeoutMs = kDefaultAckTimeoutMs * kSilentAckTimeouts;

    // The limits that follow from one acknowledgement time: reports at half of it, silence at
    // six times it.
    static DispatchTimeouts fromAckTimeout(int ackTimeoutMs);
    // Empty when every field is usable; otherwise the first bad field and why.
    std::string check() const;
};

}  // namespace orb
