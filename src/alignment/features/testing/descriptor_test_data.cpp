/*
 * Makes repeatable feature descriptors for tests, as unit-length floats or as 8-bit records, and
 * finds the two nearest rows by plain search as a reference for faster matchers. Each random
 * function seeds an engine of its own, so a result depends on its arguments and not on earlier
 * calls.
 */
#include "alignment/features/testing/descriptor_test_data.h"

#include <cmath>
#include <limits>
#include <new>
#include <random>

namespace orb::testing {

KeypointSet randomDescriptors(size_t n, size_t dimension, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    KeypointSet set;
    if (!set.resize(n, dimension)) {
        throw std::bad_alloc();
    }
    for (size_t i = 0; i < n; ++i) {
        set.points()[i] = FeaturePoint{};
        float* d = set.descriptors() + i * dimension;
        double sum = 0.0;
        for (size_t j = 0; j < dimension; ++j) {
            // Taking the absolute value keeps components non-negative. The whole squared length
            // must be summed before the next loop, which divides each component by the same root.
            d[j] = std::fabs(normal(generator));
            sum += d[j] * d[j];
        }
        for (size_t j = 0; j < dimension; ++j) {
            d[j] = static_cast<float>(d[j] / std::sqrt(sum));
        }
    }
    return set;
}

Keypoints randomKeypoints(const std::vector<int>& polarities, size_t length, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Keypoints k;
    k.width = 100;
    k.height = 100;
    k.descriptorLength = length;
    for (size_t i = 0; i < polarities.size(); ++i) {
        Keypoint p;
        p.x = static_cast<float>(i % 100) + 0.5f;
        p.y = static_cast<float>(i / 100) + 0.5f;
        p.scale = 2.0f;
        p.polarity = polarities[i];
        k.keypoints.push_back(p);
        for (size_t j = 0; j < length; ++j) {
            // The first byte lies in 1 to 255, so a descriptor with any bytes is never all zero: a
            // draw of 0 gives 1, 254 gives 255, and 255 gives 1 again.
            k.descriptors.push_back(
                static_cast<unsigned char>(j == 0 ? 1 + byte(generator) % 255 : byte(generator)));
        }
    }
    return k;
}

void bruteForceTwoNearest(const float* data, size_t n, size_t dimension, const float* query,
                          int32_t indices[2], double distances[2]) {
    distances[0] = distances[1] = std::numeric_limits<double>::max();
    indices[0] = indices[1] = -1;
    for (size_t i = 0; i < n; ++i) {
        double d = 0.0;
        for (size_t j = 0; j < dimension; ++j) {
            const double e = static_cast<double>(data[i * dimension + j]) - query[j];
            d += e * e;
        }
        // The strict comparison keeps the lower row first on a tie. With a single row the second
        // place stays at index -1 and the largest double.
        if (d < distances[0]) {
            distances[1] = distances[0];
            indices[1] = indices[0];
            distances[0] = d;
            indices[0] = static_cast<int32_t>(i);
        } else if (d < distances[1]) {
            distances[1] = d;
            indices[1] = static_cast<int32_t>(i);
        }
    }
}

}  // namespace orb::testing
