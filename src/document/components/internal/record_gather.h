#pragma once

#include <cstddef>
#include <vector>

namespace orb::internal {

// Builds fixed-size records from packed binary records: byte j of each built record is byte
// `from[j]` of its source record, or `base[j]` where `from[j]` is negative (the bytes that no
// source field fills: a default record's bytes). Prepared once per member, run per block. On
// processors with AVX-512 VBMI, groups of records whose built bytes fill one to three 64-byte
// vectors from at most 128 source bytes (4 records of 16 bytes from 12, 8 of 24 from 16, 2 of 32)
// take one two-register byte permutation per vector; on processors with SSSE3, built records of
// 16 to 32 bytes from sources of at most 16 bytes take one or two byte shuffles each (also the
// records after the last whole group); elsewhere a byte-run copy gives the same bytes.
// Threads: a prepared gather is only read by run; any thread.
class RecordGather {
  public:
    // Bytes past a block's last source record that run may read (never uses): a block passed to
    // run must be this much longer than its records.
    static constexpr std::size_t kSourcePadding = 16;

    // `from` and `base` have one entry per byte of a built record; every `from` entry is below
    // `sourceSize`, the bytes from one source record to the next.
    RecordGather(const std::vector<int>& from, const std::vector<unsigned char>& base,
                 std::size_t sourceSize);

    // Whether a built record is its source record byte for byte (the block can be read straight
    // into the records).
    bool isCopy() const { return copy_; }

    // Builds `count` records at `out` (count * built size bytes) from those at `in`.
    void run(const unsigned char* in, std::size_t count, unsigned char* out) const;
    // The same by the byte-run copy alone, which run's shuffles must equal.
    void runPlain(const unsigned char* in, std::size_t count, unsigned char* out) const;
    // Whether run takes the shuffles (the permutations) on this processor.
    bool shuffles() const { return shuffle_; }
    bool permutes() const { return permute_; }

  private:
    struct Run {
        std::size_t to;
        std::size_t from;
        std::size_t size;
    };

    void preparePermutations(const std::vector<int>& from);

    std::size_t size_;
    std::size_t sourceSize_;
    std::vector<unsigned char> base_;
    std::vector<Run> runs_;  // source bytes copied over the base, in contiguous runs
    bool copy_ = false;
    bool shuffle_ = false;
    // Shuffle masks and the base bytes under them, for the built bytes 0 to 15 and
    // size - 16 to size - 1 (the same pair when the size is 16).
    alignas(16) unsigned char mask_[2][16] = {};
    alignas(16) unsigned char fill_[2][16] = {};

    // The permutations: records per group, 64-byte vectors they fill, and per vector the source
    // byte of each built byte (into the group's source bytes), which built bytes come from the
    // source (a bit each), and the base bytes of the others.
    bool permute_ = false;
    std::size_t groupRecords_ = 0;
    std::size_t groupVectors_ = 0;
    alignas(64) unsigned char index_[3][64] = {};
    alignas(64) unsigned char groupFill_[3][64] = {};
    unsigned long long fromSource_[3] = {};
};

}  // namespace orb::internal
