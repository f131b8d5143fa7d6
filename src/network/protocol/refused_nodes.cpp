#include "network/protocol/refused_nodes.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "network/protocol/protocol_records.h"

namespace orb {

namespace {

Json::Value lowBits(std::uint64_t v) {
    return Json::Value(static_cast<Json::UInt>(v & 0xffffffffu));
}

}  // namespace

Json::Value refusedNodeToJson(const RefusedNode& node) {
    Json::Value out(Json::objectValue);
    out["address"] = node.address;
    out["version"] = node.version;
    out["reason"] = node.reason;
    if (!node.nodesVersion.empty()) {
        out["nodes_version"] = node.nodesVersion;
    }
    out["count"] = static_cast<Json::UInt>(
        std::min<std::uint64_t>(node.count, std::numeric_limits<Json::UInt>::max()));
    out["first_time"] = lowBits(static_cast<std::uint64_t>(node.firstTime));
    out["last_time"] = lowBits(static_cast<std::uint64_t>(node.lastTime));
    return out;
}

void RefusedNodes::dropAged(std::time_t now) {
    std::erase_if(entries_,
                  [now](const RefusedNode& e) { return now - e.lastTime > kMaxAgeSeconds; });
}

void RefusedNodes::add(RefusedNode refusal, std::time_t now) {
    // Every text is bounded: the address and the reasons are the server's own, the version the
    // peer's, which the transport bounds by its line and this by the protocol's name limit.
    if (refusal.version.size() > kMaxNameBytes) {
        refusal.version.clear();
    }
    if (refusal.nodesVersion.size() > kMaxNameBytes) {
        refusal.nodesVersion.clear();
    }
    const std::lock_guard<std::mutex> guard(lock_);
    dropAged(now);
    for (auto e = entries_.begin(); e != entries_.end(); ++e) {
        if (e->address == refusal.address && e->version == refusal.version &&
            e->reason == refusal.reason && e->nodesVersion == refusal.nodesVersion) {
            if (e->count != std::numeric_limits<std::uint64_t>::max()) {
                ++e->count;
            }
            e->lastTime = now;
            std::rotate(e, e + 1, entries_.end());  // the entries stay in the order of refusal
            return;
        }
    }
    if (entries_.size() >= kMaxEntries) {
        entries_.erase(entries_.begin());  // the one refused longest ago
    }
    refusal.count = 1;
    refusal.firstTime = now;
    refusal.lastTime = now;
    entries_.push_back(std::move(refusal));
}

std::vector<RefusedNode> RefusedNodes::list(std::time_t now) const {
    std::vector<RefusedNode> out;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
            if (now - e->lastTime <= kMaxAgeSeconds) {
                out.push_back(*e);
            }
        }
    }
    // In the order of refusal already, unless the clock was set back meanwhile.
    std::stable_sort(out.begin(), out.end(), [](const RefusedNode& a, const RefusedNode& b) {
        return a.lastTime > b.lastTime;
    });
    return out;
}

}  // namespace orb
