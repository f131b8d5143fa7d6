#pragma once

// The dispatch protocol's small messages about one hand-out of a work item (dispatch_server.h):
// {"method":M,"params":{"item":N}} ("accepted", "confirmed", "received"), and the "item" member
// that these,
// "run" and "finished" carry.
//
// Threads: free functions. Fails: itemNumberOf gives 0 (never a hand-out's number) for what it
// cannot read.

#include <json/value.h>

#include <cstdint>

namespace orb::internal {

// {"method":method,"params":{"item":number}}, the number as an unsigned integer.
Json::Value itemNotification(const char* method, std::uint32_t number);
// The "item" of a message's params: an integer 1..4294967295; 0 when missing or not one.
std::uint32_t itemNumberOf(const Json::Value& params);

}  // namespace orb::internal
