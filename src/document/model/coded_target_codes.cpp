/*
 * Lists ring codes by trying each number in the range and keeping those that equal their own
 * smallest rotation, so one member of each rotation class survives. Parity then splits the
 * survivors into two ascending runs.
 */
#include "document/model/coded_target_codes.h"

#include <algorithm>

namespace orb {

int codedTargetBits(int targetType) {
    return targetType >= 1 && targetType <= 7 ? 6 + 2 * targetType : 0;
}

uint32_t minRotation(uint32_t value, int n) {
    if (n <= 0 || n > 32) {
        return value;
    }
    uint32_t best = value;
    uint32_t v = value;
    for (int i = 0; i < n; ++i) {
        v = (v >> 1) | ((v & 1u) << (n - 1));
        best = std::min(best, v);
    }
    return best;
}

int bitCount(uint32_t value) {
    int count = 0;
    // Each step clears the lowest set bit, so 0b1011 takes three steps.
    for (; value != 0; value &= value - 1) {
        ++count;
    }
    return count;
}

std::vector<int> codedTargetCodes(int bits, bool extended, bool noparity) {
    std::vector<int> even, odd;
    if (bits < 8 || bits > 20) {
        return even;
    }
    // For 12 bits the plain start is 64 + 2 = 66; the first number to pass both tests is 71.
    const uint32_t first = extended ? 2u : (1u << (bits / 2)) + 2u;
    const uint32_t last = (1u << bits) - 2u;
    for (uint32_t d = first; d <= last; ++d) {
        if (minRotation(d, bits) != d) {
            continue;
        }
        // Short codes have too few sectors to spare one for a parity check.
        if (bits < 9 || bitCount(d) % 2 == 0) {
            even.push_back(static_cast<int>(d));
        } else if (noparity) {
            odd.push_back(static_cast<int>(d));
        }
    }
    even.insert(even.end(), odd.begin(), odd.end());
    return even;
}

}  // namespace orb
