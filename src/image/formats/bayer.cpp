#include "image/formats/bayer.h"

namespace orb {

namespace {

// Position index q = 2 * (y & 1) + (x & 1) of each colour role, per pattern code 0 to 3.
struct PatternPositions {
    int red;
    int greenRedRow;   // green with red left and right
    int greenBlueRow;  // green with blue left and right
};

constexpr PatternPositions kPositions[4] = {
    {0, 1, 2},  // R G / G B
    {1, 0, 3},  // G R / B G
    {3, 2, 1},  // B G / G R
    {2, 3, 0},  // G B / R G
};

int normalisedPattern(int pattern) {
    if (pattern >= 4 && pattern <= 7) {
        return pattern - 4;
    }
    return pattern >= 0 && pattern <= 3 ? pattern : 0;
}

// Up to four neighbour values that lie inside the window.
struct Neighbours {
    uint32_t value[4];
    int count = 0;
    void add(uint32_t v) { value[count++] = v; }
};

uint32_t average2(const Neighbours& n) {
    if (n.count == 2) {
        return (n.value[0] + n.value[1]) >> 1;
    }
    return n.count == 1 ? n.value[0] : 0;
}

// Mean of the neighbours present; with all four, a single value above or below the others (as
// judged against the plain mean) is dropped, which keeps edges from bleeding colour.
uint32_t average4(const Neighbours& n) {
    if (n.count == 0) {
        return 0;
    }
    uint32_t sum = 0;
    for (int i = 0; i < n.count; ++i) {
        sum += n.value[i];
    }
    if (n.count < 4) {
        return sum / static_cast<uint32_t>(n.count);
    }
    const uint32_t mean = sum >> 2;
    int above = 0;
    uint32_t aboveSum = 0;
    for (int i = 0; i < 4; ++i) {
        if (n.value[i] > mean) {
            ++above;
            aboveSum += n.value[i];
        }
    }
    if (above == 1) {
        return (sum - aboveSum) / 3;
    }
    if (above == 3) {
        return aboveSum / 3;
    }
    return mean;
}

}  // namespace

template <class T>
bool demosaicBayerRow(const T* src, size_t stride, size_t width, size_t height, int pattern, T* dst,
                      size_t row) {
    const PatternPositions& pos = kPositions[normalisedPattern(pattern)];
    const T* here = src + row * stride;
    const T* above = row > 0 ? here - stride : nullptr;
    const T* below = row + 1 < height ? here + stride : nullptr;
    const int rowBit = 2 * static_cast<int>(row & 1);

    for (size_t x = 0; x < width; ++x) {
        const int q = rowBit + static_cast<int>(x & 1);
        const bool hasLeft = x > 0;
        const bool hasRight = x + 1 < width;
        const uint32_t v = here[x];
        T* out = dst + 3 * x;

        Neighbours horizontal;
        if (hasLeft) {
            horizontal.add(here[x - 1]);
        }
        if (hasRight) {
            horizontal.add(here[x + 1]);
        }
        Neighbours vertical;
        if (above != nullptr) {
            vertical.add(above[x]);
        }
        if (below != nullptr) {
            vertical.add(below[x]);
        }

        if (q == pos.greenRedRow || q == pos.greenBlueRow) {
            const uint32_t h = average2(horizontal);
            const uint32_t vv = average2(vertical);
            const bool redRow = q == pos.greenRedRow;
            out[0] = static_cast<T>(redRow ? h : vv);
            out[1] = static_cast<T>(v);
            out[2] = static_cast<T>(redRow ? vv : h);
            continue;
        }

        // Red or blue position: the other of the two sits on the diagonals.
        Neighbours edges;
        if (hasLeft) {
            edges.add(here[x - 1]);
        }
        if (above != nullptr) {
            edges.add(above[x]);
        }
        if (hasRight) {
            edges.add(here[x + 1]);
        }
        if (below != nullptr) {
            edges.add(below[x]);
        }
        Neighbours diagonals;
        if (above != nullptr) {
            if (hasLeft) {
                diagonals.add(above[x - 1]);
            }
            if (hasRight) {
                diagonals.add(above[x + 1]);
            }
        }
        if (below != nullptr) {
            if (hasLeft) {
                diagonals.add(below[x - 1]);
            }
            if (hasRight) {
                diagonals.add(below[x + 1]);
            }
        }
        const uint32_t green = average4(edges);
        const uint32_t other = average4(diagonals);
        const bool red = q == pos.red;
        out[0] = static_cast<T>(red ? v : other);
        out[1] = static_cast<T>(green);
        out[2] = static_cast<T>(red ? other : v);
    }
    return true;
}

template bool demosaicBayerRow<uint8_t>(const uint8_t*, size_t, size_t, size_t, int, uint8_t*,
                                        size_t);
template bool demosaicBayerRow<uint16_t>(const uint16_t*, size_t, size_t, size_t, int, uint16_t*,
                                         size_t);

}  // namespace orb
