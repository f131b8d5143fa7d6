#pragma once

// Dense row-major matrices of doubles: a borrowed view (MatrixView) and a heap matrix
// (DynamicMatrix), with the transpose and the inverse.
//
// Owns: a MatrixView borrows its elements; a DynamicMatrix shares ownership of its storage with
// its copies. Threads: copies write one storage, so a writer must not overlap with other users of
// it; the functions only read their views. Fails: the empty matrix for an empty or unusable view;
// std::bad_alloc when storage cannot be allocated.

#include <cstdint>

#include "foundation/image_buffer.h"

namespace orb {

// A view of a dense row-major matrix of doubles owned by someone else: width columns, height rows,
// row stride in elements; element (r, c) at data[r * stride + c].
struct MatrixView {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t stride = 0;
    double* data = nullptr;
};

// A heap matrix whose storage is a shared ImageBuffer: the view fields followed by the buffer.
// A fresh matrix has stride = width. Copying shares the storage (reference counted), so a copy
// sees later writes through the other. The empty matrix has all sizes 0, null data and an empty
// buffer.
struct DynamicMatrix : MatrixView {
    ImageBuffer buffer;

    DynamicMatrix() = default;
    // A width x height matrix with undefined contents. Throws std::bad_alloc when the storage
    // cannot be obtained.
    DynamicMatrix(std::uint64_t width, std::uint64_t height);

    // Nothing when both sizes are unchanged; otherwise new storage of width x height doubles
    // (contents undefined, old contents dropped for this holder), stride = width. A size of 0
    // gives the empty matrix. Throws std::bad_alloc when the storage cannot be obtained; the
    // matrix is then unchanged.
    void resize(std::uint64_t width, std::uint64_t height);
    // Element (r, c).
    double& operator()(std::uint64_t r, std::uint64_t c) const { return data[r * stride + c]; }
};

// The transpose of the view (width and height exchanged), in new storage. An empty view gives an
// empty matrix.
DynamicMatrix transposeMatrix(const MatrixView& view);

// The inverse of a square view, column by column with Gaussian elimination with partial
// pivoting. An empty matrix when the view has no data or is not square. A singular matrix is not
// reported: its columns come out finite with zero components where a pivot vanished.
DynamicMatrix invertMatrix(const MatrixView& view);

}  // namespace orb
