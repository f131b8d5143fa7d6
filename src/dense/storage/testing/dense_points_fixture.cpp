/*
 * Makes single points, pseudo-random blocks that depend only on their arguments, and octrees whose
 * cube matches the block they are built from.
 */
#include "dense/storage/testing/dense_points_fixture.h"

namespace orb::testing {

DensePoints::InputPoint inputPoint(float x, float y, float z, std::uint8_t cls) {
    DensePoints::InputPoint p;
    p.position[0] = x;
    p.position[1] = y;
    p.position[2] = z;
    p.classByte = cls;
    return p;
}

std::vector<DensePoints::InputPoint> sampleBlock(std::size_t n, double extent, unsigned seed) {
    std::vector<DensePoints::InputPoint> block(n);
    unsigned state = seed * 2654435761u + 1;
    const auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        // With a 32-bit unsigned the upper 24 bits divided by 2^24 lie in [0, 1), so 1 is not
        // reached and colours end at 254.
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    };
    for (std::size_t i = 0; i < n; ++i) {
        auto& p = block[i];
        // Each axis draws position, normal and colour in this order, nine draws per point; another
        // order would change the block that a seed gives.
        for (int a = 0; a < 3; ++a) {
            p.position[a] = static_cast<float>(next() * extent);
            p.normal[a] = static_cast<float>(next() * 2 - 1);
            p.colour[a] = static_cast<std::uint8_t>(next() * 255);
        }
        p.classByte = static_cast<std::uint8_t>(i % 7);
    }
    return block;
}

DensePoints samplePoints(std::size_t n, double extent, double step, unsigned seed) {
    DensePoints tree;
    tree.init({0, 0, 0, extent, extent, extent}, step);
    tree.build(sampleBlock(n, extent, seed), true);
    return tree;
}

}  // namespace orb::testing
