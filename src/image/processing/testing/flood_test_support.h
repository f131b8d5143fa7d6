#pragma once

#include <cstddef>
#include <queue>
#include <utility>
#include <vector>

namespace orb {

// An independent reference for the tests of the region tools: the 4-connected area around (x, y)
// of a width x height grid among the pixels i (row-major index) for which inside(i) holds, by
// breadth-first search. 1 marks the area, 0 the rest; all 0 when (x, y) itself is not inside.
template <class Inside>
std::vector<unsigned char> floodArea(int width, int height, int x, int y, Inside inside) {
    std::vector<unsigned char> in(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    const size_t start = static_cast<size_t>(y) * width + x;
    if (!inside(start)) {
        return in;
    }
    std::queue<std::pair<int, int>> queue;
    queue.push({x, y});
    in[start] = 1;
    while (!queue.empty()) {
        const auto [cx, cy] = queue.front();
        queue.pop();
        const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
        for (int k = 0; k < 4; ++k) {
            const int nx = cx + dx[k], ny = cy + dy[k];
            if (nx < 0 || ny < 0 || nx >= width || ny >= height) {
                continue;
            }
            const size_t i = static_cast<size_t>(ny) * width + nx;
            if (!in[i] && inside(i)) {
                in[i] = 1;
                queue.push({nx, ny});
            }
        }
    }
    return in;
}

}  // namespace orb
