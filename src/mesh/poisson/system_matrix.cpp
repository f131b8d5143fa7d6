#include "mesh/poisson/system_matrix.h"

namespace orb {

void SparseRowMatrix::resize(int n) {
    rowSizes.assign(n > 0 ? static_cast<size_t>(n) : 0, 0);
    rows.assign(rowSizes.size(), {});
}

void SparseRowMatrix::setRowSize(int row, int n) {
    if (row < 0 || row >= rowCount()) {
        return;
    }
    std::vector<RowEntry>& r = rows[static_cast<size_t>(row)];
    r.clear();
    r.shrink_to_fit();
    rowSizes[static_cast<size_t>(row)] = 0;
    if (n > 0) {
        r.assign(static_cast<size_t>(n), RowEntry{});
        rowSizes[static_cast<size_t>(row)] = n;
    }
}

int countRowEntries(const WideNeighbourhood& w, bool half) {
    const OctNode* centre = w.neighbours[WideNeighbourhood::kCentre];
    int count = 0;
    for (const OctNode* n : w.neighbours) {
        if (n != nullptr && (!half || n->index >= centre->index)) {
            ++count;
        }
    }
    return count;
}

void childOverlapRange(const OctNode& node, int lo[3], int hi[3]) {
    for (int a = 0; a < 3; ++a) {
        lo[a] = 0;
        hi[a] = 5;
    }
    if (node.parent == nullptr) {
        return;
    }
    const int bits = node.childBits();
    for (int a = 0; a < 3; ++a) {
        if ((bits >> a) & 1) {
            lo[a] = 1;
        } else {
            hi[a] = 4;
        }
    }
}

}  // namespace orb

#include <cmath>

#include "foundation/internal/parallel_for.h"

namespace orb {

namespace {

double dot(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sum += static_cast<double>(a[i]) * b[i];
    }
    return sum;
}

constexpr int kProductBlocks = 8;
// Colour groups of one slice are small: below this many rows a pass stays on the calling thread,
// where a hand-off to the pool would cost more than the rows.
constexpr size_t kMinRowsPerTask = 1024;

}  // namespace

void SparseRowMatrix::multiplySymmetric(const std::vector<float>& x, std::vector<float>& out,
                                        int blocks, int threads, bool constantMode) const {
    const size_t rows = rowSizes.size();
    const size_t parts = static_cast<size_t>(std::max(blocks, 1));
    std::vector<std::vector<float>> scratch(parts, std::vector<float>(rows, 0.0f));
    std::vector<float> sums(parts, 0.0f);
    internal::parallelFor(parts, 1, threads, [&](size_t t) {
        std::vector<float>& a = scratch[t];
        for (size_t j = t * rows / parts; j < (t + 1) * rows / parts; ++j) {
            float s = 0;
            const std::vector<RowEntry>& row = this->rows[j];
            for (int e = 0; e < rowSizes[j]; ++e) {
                const RowEntry& entry = row[static_cast<size_t>(e)];
                a[static_cast<size_t>(entry.column)] += entry.value * x[j];
                s += entry.value * x[static_cast<size_t>(entry.column)];
            }
            a[j] += s;
            if (constantMode) {
                sums[t] += x[j];
            }
        }
    });
    float sum = 0;
    for (float s : sums) {
        sum += s;
    }
    out.assign(rows, 0.0f);
    for (size_t i = 0; i < rows; ++i) {
        float v = 0;
        for (size_t t = 0; t < parts; ++t) {
            v += scratch[t][i];
        }
        out[i] = constantMode ? v + sum / static_cast<float>(rows) : v;
    }
}

int solveConjugateGradients(const SparseRowMatrix& m, const std::vector<float>& b, int iterations,
                            std::vector<float>& x, float tolerance, bool constantMode,
                            int threads) {
    const size_t n = b.size();
    std::vector<float> r(n);
    std::vector<float> q(n);
    auto residual = [&] {
        m.multiplySymmetric(x, q, kProductBlocks, threads, constantMode);
        for (size_t i = 0; i < n; ++i) {
            r[i] = b[i] - q[i];
        }
    };
    residual();
    std::vector<float> p = r;
    double delta = dot(r, r);
    const float eps2 = tolerance * tolerance;
    if (eps2 > delta || iterations <= 0) {
        return 0;
    }
    const double threshold = eps2 * delta;
    if (delta <= threshold) {
        return 0;
    }
    int k = 0;
    while (k < iterations && delta > threshold) {
        m.multiplySymmetric(p, q, kProductBlocks, threads, constantMode);
        const double pq = dot(p, q);
        // A direction without curvature (p = 0, or a matrix that is not definite) gives no step.
        if (!(pq > 0)) {
            break;
        }
        const float alpha = static_cast<float>(delta / pq);
        for (size_t i = 0; i < n; ++i) {
            x[i] += alpha * p[i];
        }
        if (k % 50 == 49) {
            residual();
        } else {
            for (size_t i = 0; i < n; ++i) {
                r[i] -= alpha * q[i];
            }
        }
        const double next = dot(r, r);
        const float beta = static_cast<float>(next / delta);
        for (size_t i = 0; i < n; ++i) {
            p[i] = r[i] + beta * p[i];
        }
        delta = next;
        ++k;
    }
    return k;
}

int gaussSeidelGroups(const ColourGroups& groups, const SparseRowMatrix& m,
                      const std::vector<float>& b, std::vector<float>& x, int sliceOffset,
                      int threads) {
    int visited = 0;
    for (int g = static_cast<int>(groups.size()) - 1; g >= 0; --g) {
        const std::vector<int>& members = groups[static_cast<size_t>(g)];
        internal::parallelFor(
            members.size(), std::max(internal::evenChunk(members.size(), threads), kMinRowsPerTask),
            threads, [&](size_t i) {
                const int r = members[i];
                const std::vector<RowEntry>& row = m.rows[static_cast<size_t>(r)];
                const float a = row[0].value;
                if (a == 0) {
                    return;
                }
                float v = b[static_cast<size_t>(sliceOffset + r)];
                for (int e = 1; e < m.rowSizes[static_cast<size_t>(r)]; ++e) {
                    v -= row[static_cast<size_t>(e)].value *
                         x[static_cast<size_t>(row[static_cast<size_t>(e)].column)];
                }
                x[static_cast<size_t>(sliceOffset + r)] = v / a;
            });
        visited += static_cast<int>(members.size());
    }
    return visited;
}

}  // namespace orb
