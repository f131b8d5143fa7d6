/*
 * Fills empty grid cells by averaging the valid ones into a half-size grid, calling itself on that
 * grid, and sampling the result bilinearly on the way back up. The recursion finishes a coarse
 * level before the finer one reads it. Cells that already hold a value are never written.
 */
#include "mesh/generation/height_grid_holes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orb {

void interpolateHoles(float* grid, std::size_t width, std::size_t height, float noData) {
    if (width < 2 && height < 2) {
        return;
    }
    // A full level needs nothing from coarser ones, so the descent can end here. The test uses ==,
    // so a NaN noData matches no cell and the grid is left unchanged.
    if (std::find(grid, grid + width * height, noData) == grid + width * height) {
        return;
    }
    const std::size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<float> coarse(cw * ch, noData);
    for (std::size_t j = 0; j < ch; ++j) {
        for (std::size_t i = 0; i < cw; ++i) {
            double sum = 0;
            int count = 0;
            for (std::size_t y = 2 * j; y < std::min(2 * j + 2, height); ++y) {
                for (std::size_t x = 2 * i; x < std::min(2 * i + 2, width); ++x) {
                    const float h = grid[y * width + x];
                    if (h != noData) {
                        sum += h, ++count;
                    }
                }
            }
            if (count > 0) {
                coarse[j * cw + i] = float(sum / count);
            }
        }
    }
    interpolateHoles(coarse.data(), cw, ch, noData);
    const auto clamped = [](double x, std::size_t n) { return std::clamp(x, 0.0, double(n - 1)); };
    for (std::size_t j = 0; j < height; ++j) {
        // Maps cell centres between levels: j = 2 gives 2.5 / 2 - 0.5 = 0.75, while j = 0 gives
        // -0.25, which is clamped to 0.
        const double y = clamped((double(j) + 0.5) / 2 - 0.5, ch);
        const auto y0 = std::size_t(y), y1 = std::min(y0 + 1, ch - 1);
        const double fy = y - double(y0);
        for (std::size_t i = 0; i < width; ++i) {
            float& cell = grid[j * width + i];
            if (cell != noData) {
                continue;
            }
            const double x = clamped((double(i) + 0.5) / 2 - 0.5, cw);
            const auto x0 = std::size_t(x), x1 = std::min(x0 + 1, cw - 1);
            const double fx = x - double(x0);
            const float a = coarse[y0 * cw + x0], b = coarse[y0 * cw + x1];
            const float c = coarse[y1 * cw + x0], d = coarse[y1 * cw + x1];
            if (a == noData || b == noData || c == noData || d == noData) {
                continue;
            }
            cell = float((1 - fy) * ((1 - fx) * a + fx * b) + fy * ((1 - fx) * c + fx * d));
        }
    }
}

}  // namespace orb
