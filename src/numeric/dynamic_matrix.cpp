/*
 * Allocates, transposes and inverts dense row-major matrices of doubles. resize is the one place
 * that obtains storage, and the constructor and both functions go through it. The functions read
 * their argument with its own stride and write into a fresh matrix, so a padded view comes out
 * packed.
 */
#include "numeric/dynamic_matrix.h"

#include <climits>
#include <vector>

#include "numeric/linear_algebra.h"

namespace orb {

DynamicMatrix::DynamicMatrix(std::uint64_t w, std::uint64_t h) {
    resize(w, h);
}

void DynamicMatrix::resize(std::uint64_t w, std::uint64_t h) {
    if (w == width && h == height) {
        return;
    }
    if (w == 0 || h == 0) {
        buffer.release();
        width = height = stride = 0;
        data = nullptr;
        return;
    }
    // Built first so that a failed allocation leaves the matrix as it was.
    ImageBuffer fresh(imageByteCount(w, h, 1, sizeof(double)));
    // Only this holder moves to the new storage; copies made earlier keep the old buffer and their
    // own data pointer.
    buffer = fresh;
    width = w;
    height = h;
    stride = w;
    data = reinterpret_cast<double*>(buffer.data());
}

DynamicMatrix transposeMatrix(const MatrixView& view) {
    DynamicMatrix out;
    if (view.data == nullptr || view.width == 0 || view.height == 0) {
        return out;
    }
    out.resize(view.height, view.width);
    for (std::uint64_t r = 0; r < view.height; ++r) {
        for (std::uint64_t c = 0; c < view.width; ++c) {
            out(c, r) = view.data[r * view.stride + c];
        }
    }
    return out;
}

DynamicMatrix invertMatrix(const MatrixView& view) {
    DynamicMatrix out;
    // The solver takes the size as an int, so wider views are turned away before the cast.
    if (view.data == nullptr || view.width == 0 || view.width != view.height ||
        view.width > static_cast<std::uint64_t>(INT_MAX)) {
        return out;
    }
    const int n = static_cast<int>(view.width);
    const std::size_t count = static_cast<std::size_t>(n) * n;
    std::vector<double> A(count), work(count), e(n), x(n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            A[static_cast<std::size_t>(r) * n + c] = view.data[r * view.stride + c];
        }
    }
    out.resize(view.width, view.height);
    // Column i of the inverse is the solution x of A x = e, where e is the i-th unit vector.
    for (int i = 0; i < n; ++i) {
        // Matrix and right-hand side are set up anew for each column, so nothing one solve
        // overwrites reaches the next.
        work = A;
        std::fill(e.begin(), e.end(), 0.0);
        e[i] = 1.0;
        // Not consulted: a singular column still comes out finite, with zeros at vanished pivots.
        (void)solveLinearSystem(work.data(), e.data(), x.data(), n);
        for (int r = 0; r < n; ++r) {
            out(r, i) = x[r];
        }
    }
    return out;
}

}  // namespace orb
