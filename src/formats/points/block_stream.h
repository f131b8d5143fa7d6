#pragma once

// BlockStream: the container of the octree point store of older project archives: a 152-byte
// header with the octree's geometry, named array descriptors, then one data block per array in
// descriptor order. Arrays hold bytes (raw, or one gzip member) or little-endian 32-bit integers
// (raw). Record tags are those of the OC3 node file ("OC" and two numbers). Little-endian.
//
// Writing and reading are sequential on a standard stream, block after block; every block is
// checked against its descriptor. What a reader refuses, so that a damaged or crafted stream
// costs bounded memory and time: wrong tags or reserved words, a block whose length, signedness,
// bits, count or compression disagree with its descriptor, a count or a decompressed size beyond
// the decode budget (image/core/decode_budget.h), a gzip member that inflates to more or fewer
// bytes than the count (inflation stops at the count, so a bomb costs no more), a name longer
// than kMaxBlockNameLength, a stream that ends early. Arrays grow only with the bytes actually
// read, never with a count or length a header states.
//
// Threads: one thread at a time per record and stream.
// Fails: false from every operation, nothing thrown (a progress callback's exception passes);
// after a failed read the record and the vector are unspecified and discarded by callers.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/progress.h"

namespace orb {

// Longest array name a reader accepts.
inline constexpr std::uint64_t kMaxBlockNameLength = 4096;

struct BlockStream {
    struct Array {
        std::string name;
        std::uint32_t isSigned = 0;     // 1 for signed values
        std::uint32_t bits = 8;         // significant bits of each value (8 or 32 stored)
        std::uint64_t count = 0;        // elements
        std::uint32_t compression = 0;  // 0 raw, 1 gzip (byte arrays only)
    };

    double extent[6] = {0, 0, 0, 0, 0, 0};  // minimum x, y, z, maximum x, y, z
    double origin[3] = {0, 0, 0};
    double cellSize[3] = {0, 0, 0};
    std::int32_t levels = 0;
    std::vector<Array> arrays;
    std::size_t cursor = 0;  // the array whose block comes next

    // The header and every descriptor; the cursor back to 0. Fails: false when the stream fails.
    [[nodiscard]] bool writeHeader(std::ostream& out);
    // The block of the array under the cursor, raw or gzip as its descriptor says; the cursor
    // advances. Fails: false (nothing written) past the last descriptor, for a size other than
    // the count or an unknown compression, and when the stream fails.
    [[nodiscard]] bool writeByteBlock(const std::vector<std::uint8_t>& bytes, std::ostream& out);
    // Raw little-endian 32-bit values of the array under the cursor (its bits must be 32 or
    // fewer, uncompressed). Fails: as writeByteBlock.
    [[nodiscard]] bool writeIntBlock(const std::vector<std::int32_t>& values, std::ostream& out);

    // The header and descriptors (replacing the record's); the cursor back to 0.
    [[nodiscard]] bool readHeader(std::istream& in);
    // The block under the cursor as bytes (raw or gzip) / as 32-bit integers (raw); the cursor
    // advances. Progress after each piece of at most 10 MiB.
    [[nodiscard]] bool readByteBlock(std::vector<std::uint8_t>& bytes, std::istream& in,
                                     const ProgressCallback& progress);
    [[nodiscard]] bool readIntBlock(std::vector<std::int32_t>& values, std::istream& in,
                                    const ProgressCallback& progress);
};

// One gzip member (deflate level 6) of the bytes. Fails: false only when zlib does.
[[nodiscard]] bool gzipBytes(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out);
// The content of one gzip member, refused when it would exceed `limit` bytes. Fails: false
// (out emptied) for input that is not a gzip member, damaged data, a truncated member or more
// than `limit` bytes of content.
[[nodiscard]] bool gunzipBytes(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                               std::uint64_t limit);

}  // namespace orb
