#pragma once

// The server's record of the processing nodes it recently refused at registration (a node of
// another build than the registered nodes' answered "Version mismatch", one of an older version
// told what it lacks, a version text too long), so that the operator sees them where the nodes
// are listed (the control protocol's "listRefusedNodes": the monitor, a script's
// NetworkClient.refusedNodeList) instead of in the server's log alone. A node that is refused
// reconnects and is refused again once a second: its refusals are one entry, counted, with the
// first and the last time.
//
// Bounds: an entry is one peer address (without its port, which changes at each connection), one
// version text (at most kMaxNameBytes bytes; a longer one is kept as empty, its refusal says so)
// and one reason; at most kMaxEntries entries, the one refused longest ago giving way to a new
// one, and an entry not refused again for kMaxAgeSeconds goes. However a peer varies what it
// claims, the record stays within kMaxEntries entries of bounded texts, and its counts saturate.
//
//   record.add({"127.0.0.1", "2.1.0.7", "Version mismatch", "2.1.0.8"}, std::time(nullptr));
//   for (const RefusedNode& n : record.list(std::time(nullptr))) ...  // the latest first
//
// Threads: any thread; one lock of its own, the innermost of the server (nothing is called under
// it). Fails: never.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

namespace orb {

// One peer's refusals of one kind.
struct RefusedNode {
    std::string address;        // the peer's address, without its port
    std::string version;        // the version it registered with; empty when it was too long
    std::string reason;         // what the server told it ("Version mismatch")
    std::string nodesVersion;   // the registered nodes' version it differs from; empty otherwise
    std::uint64_t count = 0;    // refusals, saturating
    std::time_t firstTime = 0;  // the first and the latest refusal, seconds since 1970
    std::time_t lastTime = 0;
};

// {"address","version","reason","nodes_version","count","first_time","last_time"} ("nodes_version"
// only when not empty; the count and the times as unsigned 32-bit numbers, the count saturating).
Json::Value refusedNodeToJson(const RefusedNode& node);

class RefusedNodes {
  public:
    // Most entries kept.
    static constexpr std::size_t kMaxEntries = 64;
    // An entry goes once it has not been refused again for this long.
    static constexpr std::time_t kMaxAgeSeconds = 3600;

    // One refusal at `now` (the entry's count and times are the record's own): counted with the
    // entry of the same address, version, reason and nodes' version, else a new entry.
    void add(RefusedNode refusal, std::time_t now);
    // The entries refused within kMaxAgeSeconds of `now`, the latest first.
    std::vector<RefusedNode> list(std::time_t now) const;

  private:
    void dropAged(std::time_t now);  // lock held

    mutable std::mutex lock_;
    std::vector<RefusedNode> entries_;
};

}  // namespace orb
