/*
 * Derives a full set of limits from one acknowledgement time and validates such a set; the
 * derivation itself never fails and leaves unusable input to check().
 */
#include "network/protocol/dispatch_timeouts.h"

#include <algorithm>
#include <climits>

namespace orb {

DispatchTimeouts DispatchTimeouts::fromAckTimeout(int ackTimeoutMs) {
    DispatchTimeouts t;
    t.ackTimeoutMs = ackTimeoutMs;
    // 1 / 2 is 0 in integer division, which check() refuses; the floor keeps 1 ms usable.
    t.reportIntervalMs = std::max(1, ackTimeoutMs / kReportsPerAckTimeout);
    // Compared by division first, because a signed product that overflows is undefined.
    t.silenceTimeoutMs =
        ackTimeoutMs > INT_MAX / kSilentAckTimeouts ? INT_MAX : ackTimeoutMs * kSilentAckTimeouts;
    return t;
}

std::string DispatchTimeouts::check() const {
    const auto inRange = [](int ms) { return ms >= 1 && ms <= kMaxDispatchTimeoutMs; };
    if (!inRange(ackTimeoutMs) || !inRange(reportIntervalMs)) {
        return "ackTimeoutMs and reportIntervalMs must be 1 to " +
               std::to_string(kMaxDispatchTimeoutMs) + " ms";
    }
    if (maxSends < 1) {
        return "maxSends must be at least 1";
    }
    // The range test above keeps this doubling from overflowing.
    if (silenceTimeoutMs < 2 * reportIntervalMs) {
        return "silenceTimeoutMs must be at least two report intervals";
    }
    if (silenceTimeoutMs > kMaxSilenceTimeoutMs) {
        return "silenceTimeoutMs must be at most " + std::to_string(kMaxSilenceTimeoutMs) + " ms";
    }
    return {};
}

}  // namespace orb
