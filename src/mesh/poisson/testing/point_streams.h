#pragma once

// Oriented point sets for the Poisson tests: a stream over a vector, and points on a sphere.

#include <cmath>
#include <vector>

#include "mesh/poisson/poisson_interfaces.h"

namespace orb::testing {

struct OrientedPoint {
    float position[3];
    float normal[3];
};

// Streams a vector; a second vector, when given, is streamed on every pass after the first (for
// streams that change between passes).
class VectorPointStream : public PoissonLib::PointStream<float> {
  public:
    explicit VectorPointStream(std::vector<OrientedPoint> points,
                               std::vector<OrientedPoint> laterPasses = {})
        : first_(std::move(points)), later_(std::move(laterPasses)), useLater_(!later_.empty()) {}
    void reset() override {
        ++passes;
        cursor_ = 0;
    }
    bool nextPoint(float position[3], float normal[3]) override {
        const auto& points = useLater_ && passes > 1 ? later_ : first_;
        if (cursor_ >= points.size()) {
            return false;
        }
        for (int a = 0; a < 3; ++a) {
            position[a] = points[cursor_].position[a];
            normal[a] = points[cursor_].normal[a];
        }
        ++cursor_;
        return true;
    }
    int passes = 0;

  private:
    std::vector<OrientedPoint> first_;
    std::vector<OrientedPoint> later_;
    bool useLater_;
    size_t cursor_ = 0;
};

// `count` points spread evenly over a sphere (a Fibonacci lattice) with outward unit normals.
inline std::vector<OrientedPoint> spherePoints(int count, float cx, float cy, float cz,
                                               float radius) {
    std::vector<OrientedPoint> out;
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        const double z = 1.0 - 2.0 * (i + 0.5) / count;
        const double r = std::sqrt(1.0 - z * z);
        const double phi = golden * i;
        const float n[3] = {static_cast<float>(r * std::cos(phi)),
                            static_cast<float>(r * std::sin(phi)), static_cast<float>(z)};
        out.push_back(
            {{cx + radius * n[0], cy + radius * n[1], cz + radius * n[2]}, {n[0], n[1], n[2]}});
    }
    return out;
}

}  // namespace orb::testing
