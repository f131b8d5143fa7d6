#pragma once

// A solved tree on a sphere's oriented points with everything the extraction passes need.

#include <vector>

#include "foundation/testing/log_capture.h"
#include "mesh/poisson/octree.h"
#include "mesh/poisson/testing/point_streams.h"

namespace orb::testing {

struct SolvedSphere {
    Octree tree;
    std::vector<float> solution;
    std::vector<float> accumulated;
    std::vector<float> density;
    CornerValueTables cornerTables;
    std::vector<CornerStencils> stencils;
    float iso = 0;

    // A tree of 2500 points on a sphere of radius 0.3 near the cube's centre, complete down to
    // `fullDepth` and refined near the points down to `maxDepth` (less deep where fewer than
    // `samplesPerNode` points fall in a cell).
    explicit SolvedSphere(int threads, int maxDepth = 5, int fullDepth = 5,
                          float samplesPerNode = 1.0f)
        : SolvedSphere(threads, maxDepth, fullDepth, samplesPerNode,
                       spherePoints(2500, 0.45f, 0.5f, 0.55f, 0.3f)) {}
    // The same tree over the given points (on that sphere, sampled as the test needs).
    SolvedSphere(int threads, int maxDepth, int fullDepth, float samplesPerNode,
                 std::vector<OrientedPoint> points) {
        LogCapture log;
        VectorPointStream stream(std::move(points));
        PointSampleSet samples;
        NormalField normals;
        std::vector<float> lengths;
        std::vector<float> constraints;
        TreeBuildOptions o;
        o.maxDepth = maxDepth;
        o.fullDepth = fullDepth;
        o.samplesPerNode = samplesPerNode;
        o.splatDepth = 3;
        tree.threads = threads;
        (void)tree.BuildFromPoints(stream, o, samples, normals, density, lengths, nullptr);
        tree.BuildLaplacianConstraints(normals, constraints);
        tree.SolveLinearSystem(samples, constraints, solution, 8, 0.001, maxDepth, 0, nullptr);
        accumulated = tree.AccumulateCoarserSolution(solution);
        iso = tree.ComputeIsoValue(solution, lengths);
        tree.BuildCornerValueTables(cornerTables);
        stencils.resize(static_cast<size_t>(maxDepth) + 1);
        for (int d = 0; d <= maxDepth; ++d) {
            tree.FillCornerStencils(d, cornerTables, stencils[static_cast<size_t>(d)]);
        }
    }

    // Builds and resets the slice tables of plane s at depth d and of the planes containing it
    // at coarser depths.
    void prepare(int d, int s, SliceTablePairs& tables) const {
        tables.resize(static_cast<size_t>(d) + 1);
        for (int k = 0; k <= d; ++k) {
            SliceTable& t = tables[static_cast<size_t>(k)][static_cast<size_t>((s >> (d - k)) & 1)];
            tree.BuildSliceTable(k, s >> (d - k), t);
            Octree::ResetSliceTable(t, true);
        }
    }
    // Sets the corner values of plane s at depth d (tables prepared).
    void setCorners(int d, int s, SliceTablePairs& tables, float isoValue) const {
        tree.SetSliceCornerValues(solution, accumulated, d, s, tables, isoValue, cornerTables,
                                  stencils[static_cast<size_t>(d)]);
    }
    // The tables of plane s at depth d and of the planes containing it at coarser depths, with
    // the corner values of depth d set.
    SliceTablePairs cornerValues(int d, int s, float isoValue) const {
        SliceTablePairs tables;
        prepare(d, s, tables);
        setCorners(d, s, tables, isoValue);
        return tables;
    }
};

}  // namespace orb::testing
