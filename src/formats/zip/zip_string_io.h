#pragma once

// Reading and writing whole strings through streams, with memory that grows only with the bytes
// that really arrive.
//
// Threads: functions of the caller's stream; one call per stream at a time. Fails: false, see each.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace orb {

// Reads exactly n bytes from `in` into `text`, in chunks, so that the memory taken grows with the
// bytes that really arrive and not with a size stated in a file. Returns true only when all n
// bytes were read (the stream has neither failbit nor badbit afterwards); `text` then holds
// them. Fails: false when the stream was failed before the call or ends (or turns bad) early;
// `text` then holds the bytes that did arrive, fewer than n.
[[nodiscard]] bool readString(std::istream& in, std::string& text, uint64_t n);

// Writes all of `text` to `out`. Fails: false at once when the stream already has failbit or
// badbit, else whether it is still free of both after writing.
[[nodiscard]] bool writeString(std::ostream& out, const std::string& text);

}  // namespace orb
