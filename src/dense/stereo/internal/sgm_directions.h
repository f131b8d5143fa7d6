#pragma once

// The semi-global optimiser's path directions. Internal to dense stereo (and its tests).

namespace orb::internal {

// A path alternates the steps (dx[0], dy[0]) and (dx[1], dy[1]); a pixel's parity
// (x px + y py) & 1 chooses the step it takes, so its predecessor is (x - dx[1 - b], y - dy[1 -
// b]).
struct SgDirection {
    int dx[2];
    int dy[2];
    int px;
    int py;
};

// In order: the four axes, the four diagonals, the eight knight's moves; 4 or 8 paths use the
// first 4 or 8.
inline constexpr SgDirection kSgDirections[16] = {
    {{1, 1}, {0, 0}, 1, 0},    {{-1, -1}, {0, 0}, 1, 0}, {{0, 0}, {1, 1}, 0, 1},
    {{0, 0}, {-1, -1}, 0, 1},  {{1, 1}, {1, 1}, 1, 0},   {{-1, -1}, {-1, -1}, 1, 0},
    {{-1, -1}, {1, 1}, 0, 1},  {{1, 1}, {-1, -1}, 0, 1}, {{1, 1}, {0, 1}, 1, 0},
    {{1, 1}, {0, -1}, 1, 0},   {{-1, -1}, {0, 1}, 1, 0}, {{-1, -1}, {0, -1}, 1, 0},
    {{0, 1}, {1, 1}, 0, 1},    {{0, -1}, {1, 1}, 0, 1},  {{0, 1}, {-1, -1}, 0, 1},
    {{0, -1}, {-1, -1}, 0, 1},
};

}  // namespace orb::internal
