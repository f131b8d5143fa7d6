/*
 * Solves the octree's linear system one depth at a time, from minDepth to the finest, each depth
 * building on what the coarser ones left. SolveLinearSystem drives the loop; prepareCoarse carries
 * the running sum of coarser solutions up one depth and, with value constraints, evaluates it at
 * the samples; a solver then builds its matrix and relaxes. Conjugate gradients work on a matrix
 * of the whole depth, Gauss-Seidel on a moving window of slices. The accumulated vector is the
 * shared state: each depth extends it from the one before, so depths must run in ascending order
 * without gaps or repeats.
 */
#include <chrono>
#include <cmath>

#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "mesh/poisson/internal/index_cast.h"
#include "mesh/poisson/internal/transfer_weights.h"
#include "mesh/poisson/octree.h"

namespace orb {

namespace {

using internal::at;

double now() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

}  // namespace

// Adds the interpolated coarse values to fine, so a caller wanting the plain interpolation passes
// zeros. Both arrays begin at their own level's first node, hence the subtraction of coarseStart.
// Parts write disjoint ranges of fine, so the thread count has no effect on the result.
void Octree::Prolong(int d, const float* coarse, float* fine) const {
    if (d <= minDepth) {
        return;
    }
    const int fineStart = levelIndex.levelStart[at(d)];
    const int coarseStart = levelIndex.levelStart[at(d - 1)];
    const int count = levelIndex.levelStart[at(d + 1)] - fineStart;
    const double wb = internal::boundaryFactor(boundaryType);
    internal::parallelParts(at(count), std::max(threads, 1), [&](size_t, size_t begin, size_t end) {
        ReadOnlyNeighbourKey key;
        key.setDepth(d - 1);
        for (size_t i = begin; i < end; ++i) {
            const OctNode* node = levelIndex.nodes[at(fineStart) + i];
            const Neighbourhood& parents = key.collect(node->parent);
            internal::forEachCoarseCandidate(
                *node, parents, wb, [&](const OctNode& m, double wx, double wy, double wz) {
                    fine[i] += static_cast<float>(wx * wy * wz) * coarse[m.index - coarseStart];
                });
        }
    });
}

// Transpose of Prolong, also adding to its output. Looping over coarse nodes lets each part write
// its own range of coarse; scattering from fine nodes would have threads adding to the same entry.
void Octree::Restrict(int d, const float* fine, float* coarse) const {
    if (d < 1) {
        return;
    }
    const int fineStart = levelIndex.levelStart[at(d)];
    const int coarseStart = levelIndex.levelStart[at(d - 1)];
    const int coarseCount = fineStart - coarseStart;
    const double wb = internal::boundaryFactor(boundaryType);
    // Gathered per coarse node: the fine nodes drawing on it are children of its 27 neighbours.
    internal::parallelParts(at(coarseCount), std::max(threads, 1),
                            [&](size_t, size_t begin, size_t end) {
                                ReadOnlyNeighbourKey key;
                                key.setDepth(d - 1);
                                for (size_t i = begin; i < end; ++i) {
                                    const OctNode* m = levelIndex.nodes[at(coarseStart) + i];
                                    int mo[3];
                                    m->offsets(mo[0], mo[1], mo[2]);
                                    const Neighbourhood& around = key.collect(m);
                                    float sum = 0;
                                    for (const OctNode* p : around.neighbours) {
                                        if (p == nullptr || p->children == nullptr) {
                                            continue;
                                        }
                                        int po[3];
                                        p->offsets(po[0], po[1], po[2]);
                                        for (int c = 0; c < 8; ++c) {
                                            const OctNode& f = p->children[c];
                                            int fo[3];
                                            f.offsets(fo[0], fo[1], fo[2]);
                                            float w = 1;
                                            bool drawn = true;
                                            for (int a = 0; a < 3 && drawn; ++a) {
                                                int rel[2];
                                                double wt[2];
                                                internal::transferWeights(fo[a], d, wb, rel, wt);
                                                // transferWeights names two parent-relative offsets
                                                // per axis that this child draws on. If rel is {0,
                                                // -1}, a coarse node one cell below the parent has
                                                // mo - po = -1 and gives k = 1; one cell above gives
                                                // k = -1 and the child contributes nothing.
                                                const int k = mo[a] - po[a] == rel[0]   ? 0
                                                              : mo[a] - po[a] == rel[1] ? 1
                                                                                        : -1;
                                                drawn = k >= 0;
                                                if (drawn) {
                                                    w = static_cast<float>(w * wt[k]);
                                                }
                                            }
                                            if (drawn) {
                                                sum += w * fine[f.index - fineStart];
                                            }
                                        }
                                    }
                                    coarse[i] += sum;
                                }
                            });
}

float Octree::CoarseValueAtSample(const PointSample& sample, const Neighbourhood& parents,
                                  const OctNode& node,
                                  const std::vector<float>& accumulated) const {
    const int d = node.depth();
    if (d <= minDepth) {
        return 0;
    }
    int po[3];
    node.parent->offsets(po[0], po[1], po[2]);
    // Functions are stored depth by depth, 2^k of them for depth k, so those of depth d - 1 begin
    // at 2^(d-1) - 1. For d = 3 that is 3, and offsets 0 to 3 select functions 3 to 6.
    const size_t base = (size_t{1} << (d - 1)) - 1;
    const int coarseCount = 1 << (d - 1);
    double sum = 0;
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            for (int c = 0; c < 3; ++c) {
                const OctNode* m = parents.neighbours[9 * a + 3 * b + c];
                const int f[3] = {po[0] + a - 1, po[1] + b - 1, po[2] + c - 1};
                if (m == nullptr || m->index < 0 || f[0] < 0 || f[1] < 0 || f[2] < 0 ||
                    f[0] >= coarseCount || f[1] >= coarseCount || f[2] >= coarseCount) {
                    continue;
                }
                // Each function spans three cells with one polynomial per cell. The neighbour
                // below the parent (a = 0) has the parent's cell as its last piece, component 2,
                // while the one above (a = 2) has it as its first, component 0.
                sum += accumulated[at(m->index)] *
                       splines.components[base + at(f[0])].components[2 - a](sample.position.x) *
                       splines.components[base + at(f[1])].components[2 - b](sample.position.y) *
                       splines.components[base + at(f[2])].components[2 - c](sample.position.z);
            }
        }
    }
    return static_cast<float>(sample.weight * sum);
}

// Needs a depth whose nodes have parents, which prepareCoarse ensures by returning early at
// minDepth.
void Octree::EvaluateCoarseAtSamples(PointSampleSet& samples, int d,
                                     const std::vector<float>& accumulated) const {
    const int start = levelIndex.levelStart[at(d)];
    const int count = levelIndex.levelStart[at(d + 1)] - start;
    internal::parallelParts(at(count), std::max(threads, 1), [&](size_t, size_t begin, size_t end) {
        ReadOnlyNeighbourKey key;
        key.setDepth(d);
        for (size_t i = begin; i < end; ++i) {
            const OctNode* node = levelIndex.nodes[at(start) + i];
            const int entry = node->index < static_cast<int>(samples.index.size())
                                  ? samples.index[at(node->index)]
                                  : -1;
            if (entry < 0) {
                continue;
            }
            key.collect(node);
            const Neighbourhood& parents = key.collect(node->parent);
            PointSample& s = samples.samples[at(entry)];
            s.value = CoarseValueAtSample(s, parents, *node, accumulated);
        }
    });
}

// Groups rows that can be relaxed in parallel: two nodes of one group differ by multiples of 3
// along every axis, so they lie at least 3 cells apart on some axis, beyond the reach of splines
// three cells wide. Entries are relative to first, and clearing the groups keeps their storage for
// the next slice.
void Octree::ColourSlice(int first, int end, ColourGroups& groups) const {
    groups.resize(27);
    for (auto& g : groups) {
        g.clear();
    }
    for (int p = first; p < end; ++p) {
        const OctNode* n = levelIndex.nodes[at(p)];
        int o[3];
        n->offsets(o[0], o[1], o[2]);
        // Offsets (4, 5, 7) give 1 + 3 * 2 + 9 * 1 = 16.
        groups[at(o[0] % 3 + 3 * (o[1] % 3) + 9 * (o[2] % 3))].push_back(n->index - first);
    }
}

// Call once per depth: it adds to accumulated, so a second call would count the solution of depth
// d - 1 twice. Returns the seconds spent on the samples, 0 when no values are constrained.
double Octree::prepareCoarse(PointSampleSet& samples, int d, const std::vector<float>& solution,
                             std::vector<float>& accumulated) const {
    if (d <= minDepth) {
        return 0;
    }
    // The coarsest depth has nothing below it to interpolate; with minDepth 0 and d = 1 this test
    // also keeps d - 2 from indexing levelStart at -1.
    if (d - 1 > minDepth) {
        Prolong(d - 1, accumulated.data() + levelIndex.levelStart[at(d - 2)],
                accumulated.data() + levelIndex.levelStart[at(d - 1)]);
    }
    // After this loop, level d - 1 of accumulated holds the sum of the solutions up to that depth,
    // expressed in that level's functions.
    for (int i = levelIndex.levelStart[at(d - 1)]; i < levelIndex.levelStart[at(d)]; ++i) {
        accumulated[at(i)] += solution[at(i)];
    }
    if (!constrainValues) {
        return 0;
    }
    const double t = now();
    EvaluateCoarseAtSamples(samples, d, accumulated);
    return now() - t;
}

namespace {

void printTimes(double evaluated, double built, double solved) {
    logOut() << "\tEvaluated / Got / Solved in: " << evaluated << " / " << built << " / " << solved
             << std::endl;
}

}  // namespace

int Octree::SolveDepthCG(PointSampleSet& samples, int d, const DotTables& tables,
                         std::vector<float>& solution, double accuracy,
                         std::vector<float>& constraints, std::vector<float>& accumulated,
                         int iterations) {
    const int start = levelIndex.levelStart[at(d)];
    const int count = levelIndex.levelStart[at(d + 1)] - start;
    std::vector<float> x(at(count), 0.0f);
    const double evaluated = prepareCoarse(samples, d, solution, accumulated);
    for (int i = 0; i < count; ++i) {
        x[at(i)] = solution[at(start + i)];
    }
    const double t1 = now();
    SparseRowMatrix m;
    BuildDepthMatrix(samples, m, constraints, tables, d, accumulated);
    // Copied after the build, which takes constraints by non-const reference, so that the solver
    // sees what the build left there.
    std::vector<float> b(constraints.begin() + start, constraints.begin() + start + count);
    const double t3 = now();
    // A full level has 8^d nodes; the 64-bit shift matters from d = 11, where 2^33 no longer fits
    // an int.
    const int64_t complete = int64_t{1} << (3 * d);
    const bool constantMode = m.rowCount() == complete && !constrainValues;
    int done = 0;
    if (iterations != 0) {
        const float tolerance =
            static_cast<float>(accuracy / 100000) * static_cast<float>(m.rowCount());
        done = solveConjugateGradients(m, b, iterations, x, tolerance, constantMode, threads);
    }
    const double t4 = now();
    for (int i = 0; i < count; ++i) {
        solution[at(start + i)] = x[at(i)];
    }
    printTimes(evaluated, t3 - t1, t4 - t3);
    return done;
}

// Runs n passes in a single sweep from the highest slice to the lowest, holding just the matrices
// still in use. Pass j trails pass j - 1 by two slices, the farthest a row reaches, so a slice
// reads the values it would read after complete separate passes.
int Octree::SolveDepthGS(PointSampleSet& samples, int d, const DotTables& tables,
                         std::vector<float>& solution, std::vector<float>& constraints,
                         std::vector<float>& accumulated, int n, PoissonLib::Progress* progress) {
    const int start = levelIndex.levelStart[at(d)];
    const int count = levelIndex.levelStart[at(d + 1)] - start;
    const int slices = 1 << d;
    const std::vector<int>& offset = levelIndex.sliceStart[at(d)];
    std::vector<float> x(at(count), 0.0f);
    std::vector<float> b(at(count), 0.0f);
    const double evaluated = prepareCoarse(samples, d, solution, accumulated);
    for (int i = 0; i < count; ++i) {
        x[at(i)] = solution[at(start + i)];
    }
    // At a given step the passes span slices s to s + 2(n - 1), so 2n - 1 slots suffice, and a
    // slot is free again when the modulo returns to it. With n = 0 there are no groups, and one
    // matrix slot keeps the modulo defined.
    const int groupSlots = std::min(2 * n - 1, slices);
    const int matrixSlots = std::max(std::min(groupSlots, slices), 1);
    std::vector<ColourGroups> groups(at(std::max(groupSlots, 0)));
    std::vector<SparseRowMatrix> matrices(at(matrixSlots));
    // The last pass reaches slice 0 when s = -2(n - 1), so the sweep runs 2n - 2 steps past the
    // slices: 64 slices and n = 8 take 78 steps and 15 slots.
    const int steps = slices + 2 * n - 2;
    double built = 0;
    double solved = 0;
    for (int t = 0; t < steps; ++t) {
        const int s = slices - 1 - t;
        if (s >= 0 && s < slices) {
            const double t0 = now();
            BuildSliceMatrix(samples, matrices[at(s % matrixSlots)], constraints, tables, d,
                             accumulated, start + offset[at(s)], start + offset[at(s + 1)]);
            built += now() - t0;
            for (int k = offset[at(s)]; k < offset[at(s + 1)]; ++k) {
                b[at(k)] = constraints[at(start + k)];
            }
        }
        const double t1 = now();
        if (s >= 0 && s < slices && n != 0) {
            ColourSlice(start + offset[at(s)], start + offset[at(s + 1)],
                        groups[at(s % groupSlots)]);
        }
        for (int j = 0; j < n; ++j) {
            // Ascending j matters: pass j on slice u reads slice u - 2, which pass j - 1 has
            // relaxed just before in this same step.
            const int u = s + 2 * j;
            if (u >= 0 && u < slices) {
                (void)gaussSeidelGroups(groups[at(u % groupSlots)], matrices[at(u % matrixSlots)],
                                        b, x, offset[at(u)],
                                        threads);  // the row count is not needed
            }
        }
        solved += now() - t1;
        if (progress != nullptr) {
            progress->setProgress((t + 1) * 100.0 / steps);
        }
    }
    for (int i = 0; i < count; ++i) {
        solution[at(start + i)] = x[at(i)];
    }
    printTimes(evaluated, built, solved);
    return n;
}

void Octree::SolveLinearSystem(PointSampleSet& samples, std::vector<float>& constraints,
                               std::vector<float>& solution, int iterations, double accuracy,
                               int maxSolveDepth, int cgDepth, PoissonLib::Progress* progress) {
    const DotTables tables = buildDotTables(splines);
    const int levels = levelIndex.levels;
    solution.assign(at(levelIndex.nodeCount()), 0.0f);
    std::vector<float> accumulated(at(levelIndex.levelStart[at(levels - 1)]), 0.0f);
    for (int d = minDepth; d < levels; ++d) {
        // Each depth gets three times the share of the one before, and the ranges adjoin: the last
        // runs from 33.3 to 100, the one before it from 11.1 to 33.3.
        const double from = 100.0 * std::pow(3.0, -(levels - d));
        PoissonLib::ProgressAdaptor depthProgress(progress, from, 3 * from);
        const int count = levelIndex.levelStart[at(d + 1)] - levelIndex.levelStart[at(d)];
        logOut() << "Depth[" << d << "/" << levels - 1 << "]: " << count << std::endl;
        if (d == minDepth) {
            // The coarsest depth gets as many iterations as it has unknowns, the number within
            // which conjugate gradients finish in exact arithmetic, and a tolerance of 0.
            SolveDepthCG(samples, d, tables, solution, 0, constraints, accumulated, count);
            continue;
        }
        // Depths past maxSolveDepth get no iterations, so their part of the solution stays 0.
        const int n = d <= maxSolveDepth ? std::max(iterations, 0) : 0;
        if (d <= cgDepth) {
            SolveDepthCG(samples, d, tables, solution, accuracy, constraints, accumulated, n);
        } else {
            SolveDepthGS(samples, d, tables, solution, constraints, accumulated, n, &depthProgress);
        }
    }
}

}  // namespace orb
