#include "mesh/poisson/system_matrix.h"

#include <algorithm>
#include <climits>

namespace orb {

void SparseRowMatrix::resize(int n) {
    rowSizes.assign(n > 0 ? static_cast<size_t>(n) : 0, 0);
    // Rows keep their memory: a matrix refilled slice after slice allocates almost nothing.
    rows.resize(rowSizes.size());
    for (std::vector<RowEntry>& r : rows) {
        r.clear();
    }
}

void SparseRowMatrix::setRowSize(int row, int n) {
    if (row < 0 || row >= rowCount()) {
        return;
    }
    std::vector<RowEntry>& r = rows[static_cast<size_t>(row)];
    r.assign(static_cast<size_t>(std::max(n, 0)), RowEntry{});
    rowSizes[static_cast<size_t>(row)] = std::max(n, 0);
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

#include "foundation/parallel_for.h"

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

namespace {

// Rows relaxed together in one Gauss-Seidel task.
constexpr int kRowsAtOnce = 4;

// The Gauss-Seidel update of up to kRowsAtOnce rows of one colour group (they share no entry, so
// none reads another's value). Each row's sum runs over its entries in order, as it would alone;
// the rows' chains of dependent subtractions are only interleaved, so the processor overlaps them.
void relaxRows(const int* members, int count, const SparseRowMatrix& m, const std::vector<float>& b,
               std::vector<float>& x, int sliceOffset) {
    const RowEntry* row[kRowsAtOnce] = {};
    int size[kRowsAtOnce] = {};
    float v[kRowsAtOnce] = {};
    int common = INT_MAX;
    for (int k = 0; k < count; ++k) {
        const size_t r = static_cast<size_t>(members[k]);
        row[k] = m.rows[r].data();
        size[k] = m.rowSizes[r];
        v[k] = b[static_cast<size_t>(sliceOffset) + r];
        common = std::min(common, size[k]);
    }
    // Entry 0 is the diagonal: the sums start at entry 1.
    common = count == kRowsAtOnce ? std::max(common, 1) : 1;
    if (count == kRowsAtOnce) {
        // Written out so that the four sums stay in registers.
        static_assert(kRowsAtOnce == 4);
        float v0 = v[0];
        float v1 = v[1];
        float v2 = v[2];
        float v3 = v[3];
        const float* xs = x.data();
        for (int e = 1; e < common; ++e) {
            v0 -= row[0][e].value * xs[row[0][e].column];
            v1 -= row[1][e].value * xs[row[1][e].column];
            v2 -= row[2][e].value * xs[row[2][e].column];
            v3 -= row[3][e].value * xs[row[3][e].column];
        }
        v[0] = v0;
        v[1] = v1;
        v[2] = v2;
        v[3] = v3;
    }
    for (int k = 0; k < count; ++k) {
        for (int e = common; e < size[k]; ++e) {
            v[k] -= row[k][e].value * x[static_cast<size_t>(row[k][e].column)];
        }
        // A zero diagonal leaves the row's value as it was.
        const float a = size[k] > 0 ? row[k][0].value : 0.0f;
        if (a != 0) {
            x[static_cast<size_t>(sliceOffset + members[k])] = v[k] / a;
        }
    }
}

}  // namespace

int gaussSeidelGroups(const ColourGroups& groups, const SparseRowMatrix& m,
                      const std::vector<float>& b, std::vector<float>& x, int sliceOffset,
                      int threads) {
    int visited = 0;
    for (int g = static_cast<int>(groups.size()) - 1; g >= 0; --g) {
        const std::vector<int>& members = groups[static_cast<size_t>(g)];
        const size_t tasks = (members.size() + kRowsAtOnce - 1) / kRowsAtOnce;
        internal::parallelFor(
            tasks, std::max(internal::evenChunk(tasks, threads), kMinRowsPerTask / kRowsAtOnce),
            threads, [&](size_t t) {
                const size_t first = t * kRowsAtOnce;
                const int count =
                    static_cast<int>(std::min<size_t>(kRowsAtOnce, members.size() - first));
                relaxRows(members.data() + first, count, m, b, x, sliceOffset);
            });
        visited += static_cast<int>(members.size());
    }
    return visited;
}

}  // namespace orb
