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

    // Depth 5 tree of 2500 points on a sphere of radius 0.3 near the cube's centre.
    explicit SolvedSphere(int threads) {
        LogCapture log;
        VectorPointStream stream(spherePoints(2500, 0.45f, 0.5f, 0.55f, 0.3f));
        PointSampleSet samples;
        NormalField normals;
        std::vector<float> lengths;
        std::vector<float> constraints;
        TreeBuildOptions o;
        o.maxDepth = 5;
        o.splatDepth = 3;
        tree.threads = threads;
        (void)tree.BuildFromPoints(stream, o, samples, normals, density, lengths, nullptr);
        tree.BuildLaplacianConstraints(normals, constraints);
        tree.SolveLinearSystem(samples, constraints, solution, 8, 0.001, 5, 0, nullptr);
        accumulated = tree.AccumulateCoarserSolution(solution);
        iso = tree.ComputeIsoValue(solution, lengths);
        tree.BuildCornerValueTables(cornerTables);
        stencils.resize(6);
        for (int d = 0; d <= 5; ++d) {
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
