#pragma once

// Test support: the x, y and z of the points of a PCD file (the Point Cloud Library's format,
// version 0.7 and earlier) in its three encodings, "ascii", "binary" (records of all fields packed
// point after point) and "binary_compressed" (the fields one after another, field by field over
// all points, LZF-compressed behind two 32-bit sizes). The files come from outside the project,
// so every size is checked against the bytes really there before anything is allocated: a damaged
// or crafted file gives an error, never a read past its end or an allocation that its own size
// does not bound.
//
// Points with a non-finite coordinate (PCD's marker of "no return") are left out and counted.
// Threads: stateless; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/vector.h"

namespace orb::testing {

struct PcdCloud {
    std::string error;  // empty on success; else what is wrong, and nothing else is filled
    std::vector<vector3<float>> points;  // the finite points in file order
    std::uint64_t declared = 0;          // the header's point count
    std::uint64_t nonFinite = 0;         // points left out for a NaN or infinite coordinate

    bool ok() const { return error.empty(); }
};

// The points of a PCD file held in memory. Fails: `error` says what is wrong (a header line
// missing or inconsistent, x, y or z missing or not a 4- or 8-byte float, fewer bytes than the
// header promises, a compressed block that does not decode to exactly its stated size).
PcdCloud parsePcd(std::string_view bytes);

// The same for a file. Fails: as parsePcd, or "cannot read <path>".
PcdCloud readPcdFile(const std::string& path);

// LZF decompression (the format of liblzf, which PCD uses) of `in` into exactly `outSize` bytes.
// Fails: false when the input is damaged, refers before the start of the output, or does not
// fill the output exactly.
[[nodiscard]] bool lzfDecompress(std::string_view in, std::size_t outSize, std::string& out);

}  // namespace orb::testing
