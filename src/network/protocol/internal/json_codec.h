#pragma once

// The one JSON reader and writer of the transport: compact single-line output, bounded input.
//
// Threads: any; each call builds its own reader or writer. Fails: parseJsonLine by result.

#include <json/value.h>

#include <string>

namespace orb::internal {

// Nesting the reader accepts: the deepest message of the protocol nests about six levels, and
// the reader recurses once per level.
constexpr int kMaxJsonDepth = 64;

// Parses one line (comments allowed, any value at the top, trailing text refused). False with
// the reader's messages in errors on failure, a nesting deeper than kMaxJsonDepth included.
[[nodiscard]] bool parseJsonLine(const std::string& line, Json::Value& value, std::string& errors);

// The compact one-line form: members in ascending name order, no line break inside, UTF-8
// passed through, followed by one LF.
std::string writeJsonLine(const Json::Value& value);

// False for null, [] and {}: values that are never put on the wire.
bool isSendable(const Json::Value& value);

// At most maxBytes of text for a log line, marked when cut.
std::string clipForLog(const std::string& text, size_t maxBytes = 200);

}  // namespace orb::internal
