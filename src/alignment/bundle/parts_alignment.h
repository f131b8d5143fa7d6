#pragma once

// Least-squares alignment of several parts (point sets in frames of their own) through common
// points: for every part that can be reached, the similarity that maps its frame into the frame
// of a chosen reference part. Starting from the reference, consensus positions of the points are
// averaged from the aligned parts and every aligned part is re-fitted to them; parts that share at
// least three points with the consensus join as they become reachable.
//
// Use: construct with the part and point counts, append observations to each part, optionally
// clear fitScale, call optimize once, read transform for each part. Progress lines ("adding ...",
// "optimize: ...") go to the log when verbose is non-zero.
// Threads: one caller; the object belongs to the operation that made it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/matrix.h"
#include "numeric/similarity_transform.h"

namespace orb {

class PartsAlignment {
  public:
    // One measured common point: its index and its position in the part's own frame.
    struct Observation {
        std::int64_t point = 0;
        double position[3] = {0, 0, 0};
    };
    struct Part {
        Matrix4x4 matrix;  // part frame -> common frame, valid when aligned
        bool aligned = false;
        std::vector<Observation> observations;
        // Why the last fit of the part was refused (None after a fit that succeeded).
        SimilarityRefusal refusal = SimilarityRefusal::None;
    };

    // partCount zeroed parts, pointCount zero points; fitScale and verbose on.
    PartsAlignment(std::size_t partCount, std::size_t pointCount);

    // Aligns every reachable part to part `reference` (below the part count); every observation's
    // point index must be below the point count. Afterwards the reference's matrix is the identity
    // up to rounding. Returns true; false only when the reference's own fitted matrix cannot be
    // inverted, in which case the matrices are left in the common frame of the fit (never replaced
    // by zeros).
    [[nodiscard]] bool optimize(std::size_t reference);
    // Copies the matrix of an aligned part into out. Fails: false, out untouched, when the part is
    // not aligned or out of range.
    [[nodiscard]] bool transform(std::size_t part, Matrix4x4& out) const;

    std::vector<Part> parts;
    std::vector<vector3<double>> points;  // consensus positions
    std::vector<unsigned char> pointValid;
    bool fitScale = true;  // false: rigid fits (scale 1)
    int verbose = 1;

  private:
    void computePoints();
    std::size_t addParts();
    void refine();
};

}  // namespace orb
