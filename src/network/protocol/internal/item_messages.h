#pragma once

// The dispatch protocol's small messages about one hand-out of a work item (dispatch_server.h):
// {"method":M,"params":{"item":N}} ("accepted", "confirmed", "received"), a node's question
// whether it still holds its item and the server's answer, and the "item" member that these,
// "run" and "finished" carry.
//
// Threads: free functions. Fails: itemNumberOf and questionNumberOf give 0 (never a hand-out's
// or a question's number) for what they cannot read.

#include <json/value.h>

#include <cstdint>

namespace orb::internal {

// {"method":method,"params":{"item":number}}, the number as an unsigned integer.
Json::Value itemNotification(const char* method, std::uint32_t number);
// The "item" of a message's params: an integer 1..4294967295; 0 when missing or not one.
std::uint32_t itemNumberOf(const Json::Value& params);
// {"method":"holds","params":{"item":number,"question":question}}: whether the node still holds
// hand-out `number`, the node's question `question` (1, 2, ... on each connection).
Json::Value itemQuestion(std::uint32_t number, std::uint64_t question);
// {"method":"held","params":{"item":number,"question":question,"held":held}}: the answer.
Json::Value itemAnswer(std::uint32_t number, std::uint64_t question, bool held);
// The "question" of a message's params: an integer 1..2^64-1; 0 when missing or not one.
std::uint64_t questionNumberOf(const Json::Value& params);

}  // namespace orb::internal
