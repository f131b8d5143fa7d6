#pragma once

// The code table of circular coded targets, shared by the target sheets that print them and the
// marker detector that reads them back: which codes are valid for a ring of n bits, in which
// order they are numbered (a target's number is the 1-based position of its code in the list),
// and the ring's radii relative to the central disc.
//
// A code is a cyclic binary word of n bits, bit k standing for the k-th of n equal sectors of the
// ring; a dark sector is a 1. Rotating the target rotates the word, so only the smallest of its
// n rotations is a valid code.
//
// Threads: pure functions; any number of calls at once. Fails: never (out-of-range arguments
// give the empty or zero results each function names).

#include <cstdint>
#include <vector>

namespace orb {

// Code bits of a coded target type (1 to 7 give 8, 10, ... 20 bits); 0 for every other type.
int codedTargetBits(int targetType);

// The smallest of the n cyclic rotations of the low n bits of `value` (value itself included);
// `value` unchanged for n outside 1 to 32.
uint32_t minRotation(uint32_t value, int n);

// Number of 1 bits of a 32-bit value.
int bitCount(uint32_t value);

// The valid codes of n bits in numbering order (marker number = 1-based position): candidates
// from 2^(n/2) + 2 (from 2 when `extended`) to 2^n - 2 that are the smallest of their rotations;
// for n of 9 and more only those with an even number of 1 bits, followed, when `noparity`, by
// those with an odd number. Empty for n outside 8 to 20.
std::vector<int> codedTargetCodes(int bits, bool extended, bool noparity);

// The code ring spans these multiples of the central disc's radius: from kCodedRingInner8 (8-bit
// rings) or kCodedRingInner (10 to 20 bits) out to kCodedRingOuter.
inline constexpr double kCodedRingInner8 = 2.0;
inline constexpr double kCodedRingInner = 2.25;
inline constexpr double kCodedRingOuter = 3.5;

}  // namespace orb
