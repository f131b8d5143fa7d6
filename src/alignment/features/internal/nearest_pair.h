#pragma once

#include <cstdint>

namespace orb::internal {

// The running result of a two-nearest search: enters compared vectors by the shared rule (a
// strictly smaller distance moves ahead; equal distances keep the earlier vector ahead).
struct NearestPair {
    int32_t* indices;
    float* distances;
    int found = 0;

    // The bound beyond which a vector cannot enter: the second's distance once two are known.
    float entryBound(float unbounded) const { return found == 2 ? distances[1] : unbounded; }

    void enter(int32_t point, float distance) {
        if (found == 0) {
            indices[0] = point;
            distances[0] = distance;
            found = 1;
        } else if (found == 1) {
            if (distance < distances[0]) {
                indices[1] = indices[0];
                distances[1] = distances[0];
                indices[0] = point;
                distances[0] = distance;
            } else {
                indices[1] = point;
                distances[1] = distance;
            }
            found = 2;
        } else if (distance < distances[1]) {
            if (distance < distances[0]) {
                indices[1] = indices[0];
                distances[1] = distances[0];
                indices[0] = point;
                distances[0] = distance;
            } else {
                indices[1] = point;
                distances[1] = distance;
            }
        }
    }
};

// The distance forms: the plain loop, and the blocks of 16 floats on SSE3 or on AVX registers.
// The AVX form does the SSE3 form's arithmetic in the same order, so the two give the same bits.
enum class DistanceForm { plain, sse3, avx };

// The distance form chosen once per search: the vector loop when allowed and the data fit it,
// on AVX where the processor has it.
DistanceForm distanceForm(const float* data, const float* query, int dimension);

// Squared distance by the chosen form, abandoned once it cannot enter below `bound`.
float descriptorDistance(DistanceForm form, const float* a, const float* b, int dimension,
                         float bound);

// The AVX form alone (dimension % 16 == 0, 16-byte aligned rows, a processor with AVX): as
// squaredDistanceVector, to the bit. Exposed for the test that compares the two.
float squaredDistanceAvx(const float* a, const float* b, int dimension, float bound);

}  // namespace orb::internal
