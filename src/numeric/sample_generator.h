#pragma once

// The random generator of the random-sampling estimators (RANSAC, least median of squares) and
// their draw of distinct sample indices.
//
// Every estimator takes the generator from its caller, so a run that seeds its generators the
// same way draws the same samples whatever other threads do; a parallel caller gives each task a
// generator of its own (seeded from the task's index, never from the thread number). The
// generator is the 64-bit Mersenne twister, whose output the standard fixes, and an index is
// drawn by drawIndex, spelled out here rather than left to a library's
// uniform_int_distribution, so the samples are also the same on every platform. Estimators
// called without a generator seed a fresh one with kDefaultSampleSeed on every call.
//
// Threads: a generator is state; it must not be shared by concurrent calls.

#include <algorithm>
#include <cstdint>
#include <random>

namespace orb {

// The generator of every random-sampling estimator of the numerical code.
using SampleGenerator = std::mt19937_64;
// Seed of the generator that the overloads without one start from.
constexpr std::uint64_t kDefaultSampleSeed = 5489;
// Draws after which a sample slot that finds no new index gives up.
constexpr int kSampleSlotMaxDraws = 1000;
// Iteration limit at the start of every RANSAC search (five-point, P3P and the others).
constexpr int kRansacMaxIterations = 500;

// An index below n, uniformly (n = 0 gives 0): the high 64 bits of rng() * n, drawn again while the
// low 64 bits fall below 2^64 mod n (Lemire's multiply-and-reject method, which needs one generator
// value almost always and has no bias). It draws what libstdc++'s uniform_int_distribution draws
// from a 64-bit generator.
inline std::uint64_t drawIndex(std::uint64_t n, SampleGenerator& rng) {
    __extension__ using Wide = unsigned __int128;
    Wide product = Wide(rng()) * n;
    auto low = static_cast<std::uint64_t>(product);
    if (low < n) {
        const std::uint64_t threshold = (0 - n) % n;
        while (low < threshold) {
            product = Wide(rng()) * n;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

namespace internal {

// count distinct indices below n, each slot redrawing drawIndex(n) up to kSampleSlotMaxDraws times
// while it repeats an earlier slot; false when a slot runs out of draws or n is 0 (the slots drawn
// so far stay in indices). Every Index type able to hold n - 1 sees the same values.
template <class Index>
[[nodiscard]] bool drawDistinct(Index* indices, int count, std::uint64_t n, SampleGenerator& rng) {
    if (n == 0) {
        return false;
    }
    for (int slot = 0; slot < count; ++slot) {
        bool accepted = false;
        for (int draw = 0; draw < kSampleSlotMaxDraws && !accepted; ++draw) {
            const auto v = static_cast<Index>(drawIndex(n, rng));
            accepted = std::find(indices, indices + slot, v) == indices + slot;
            if (accepted) {
                indices[slot] = v;
            }
        }
        if (!accepted) {
            return false;
        }
    }
    return true;
}

}  // namespace internal

}  // namespace orb
