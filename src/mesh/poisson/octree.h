#pragma once

// The tree of one Poisson reconstruction and the per-node fields its build fills: densities,
// splatted normals, point samples for the screening term and normal lengths. Later phases
// (constraints, system matrices, multigrid) work on the same object.
//
// Conventions: points in the unit cube; per-node data in flat arrays indexed by OctNode::index,
// sparse data through an index map (-1 = none) into an appended list. Numbers: geometry in float,
// accumulated weights in double where noted.

#include <cstdint>
#include <vector>

#include "foundation/vector.h"
#include "mesh/poisson/bspline_tables.h"
#include "mesh/poisson/octree_node.h"
#include "mesh/poisson/poisson_interfaces.h"
#include "mesh/poisson/slice_tables.h"
#include "mesh/poisson/spline_integrals.h"
#include "mesh/poisson/system_matrix.h"

namespace orb {

// A point sample of a node: while points are added the position holds the weighted sum of
// positions, afterwards the weighted mean.
struct PointSample {
    vector3<float> position;
    float value = 0;  // weight × coarser solution at the position, written by the solve
    float weight = 0;
};

struct PointSampleSet {
    std::vector<int> index;  // per node index: entry in `samples` or -1
    std::vector<PointSample> samples;
    // The sample of node index i, or null.
    const PointSample* find(int i) const {
        return i >= 0 && i < static_cast<int>(index.size()) && index[static_cast<size_t>(i)] >= 0
                   ? &samples[static_cast<size_t>(index[static_cast<size_t>(i)])]
                   : nullptr;
    }
};

struct NormalField {
    std::vector<int> index;  // per node index: entry in `normals` or -1
    std::vector<vector3<float>> normals;
    const vector3<float>* find(int i) const {
        return i >= 0 && i < static_cast<int>(index.size()) && index[static_cast<size_t>(i)] >= 0
                   ? &normals[static_cast<size_t>(index[static_cast<size_t>(i)])]
                   : nullptr;
    }
};

// Values of the functions of one depth near their own cell: entry 9h + 3(k + 1) + (l + 1) is the
// function of offset class h (representative offset h, or 2^d - 5 + h for h >= 3) at
// (m + 0.5 + k + l / 4) / 2^d; k, l in -1..1.
struct CenterValueTable {
    double values[45] = {};
};
using CenterValueTables = std::vector<CenterValueTable>;

// Values (positions 11h + q) and derivatives (55 + 11h + q) of the functions of one depth at the
// cell corners and centres around their own cell: function of offset class h (representative r)
// at (r - 2 + q / 2) / 2^d, q in 0..10.
struct CornerValueTable {
    double values[110] = {};
};
using CornerValueTables = std::vector<CornerValueTable>;

// Along one axis: the value (or derivative) of the depth-a function of offset f at corner b + c
// of depth-a cell b (child false), or of the depth-(a - 1) function f there (child true); 0 where
// the function does not reach or the offsets lie outside their depths. A corner bit other than 0
// or 1 is clamped with a warning.
double cornerValueLookup(const CornerValueTables& tables, int a, int b, int c, int f,
                         bool derivative, bool child);

// Corner stencils of one depth for interior cells: per cell corner κ the values (27 at 27κ) and
// gradients (27 triples at 81κ) of the same-depth neighbours' functions, and per corner and child
// position n those of the parent's neighbours (216κ + 27n, gradients 648κ + 81n).
struct CornerStencils {
    std::vector<double> value = std::vector<double>(8 * 27, 0.0);
    std::vector<double> childValue = std::vector<double>(8 * 8 * 27, 0.0);
    std::vector<double> gradient = std::vector<double>(8 * 81, 0.0);
    std::vector<double> childGradient = std::vector<double>(8 * 8 * 81, 0.0);
};

// Along one axis: the depth-a function of offset c at the centre of depth-a cell b (child false),
// or the depth-(a - 1) function c at the centre of depth-a cell b (child true); 0 where the
// function does not reach or the offsets lie outside their depths.
double centerValueLookup(const CenterValueTables& tables, int a, int b, int c, bool child);

// Settings of Octree::BuildFromPoints, in the order the driver passes them.
struct TreeBuildOptions {
    int minDepth = 0;               // shallowest depth a point may be splatted at
    int maxDepth = 8;               // depth of the finest cells, 0..19
    int fullDepth = 5;              // the tree is complete and never pruned down to this depth
    int splatDepth = 6;             // depth at which densities are estimated; 0: no density pass
    float samplesPerNode = 1.0f;    // target samples per node of the adaptive splat depth
    float scaleFactor = 1.0f;       // size of the point domain relative to the unit cube
    float constraintWeight = 4.0f;  // screening weight; > 0: collect point samples for it
    bool useConfidence = false;     // normal length weighs the point
    bool useNormalWeight = false;   // normal length weighs the point sample
    int adaptiveExponent = 1;       // sample weights grow as 2^(e d + (1 - e) maxDepth)
    int boundaryType = 1;           // -1 odd, 0 none (domain halved), +1 even reflection
    bool makeComplete = false;      // refine the whole tree to its deepest level, no pruning
};

// Owns: its nodes (through its arena) and tables. Threads: built by one thread; the later phases'
// parallel loops only read the tree, each thread with its own key.
class Octree {
  public:
    Octree();
    Octree(const Octree&) = delete;
    Octree& operator=(const Octree&) = delete;

    // Turns the stream into the adaptive tree and its per-node fields (indexed by the final node
    // numbering) and returns the number of points splatted. Reads the stream twice. Once per
    // Octree: a second call would build on the first tree.
    // Fails: runtime_error "Invalid octree depth" (nothing built) when the maximum depth, after the
    // boundary type's adjustment, lies outside 0..19 or the minimum depth is negative;
    // runtime_error "Index overflow"; bad_alloc; whatever progress->checkAborted throws.
    int BuildFromPoints(PoissonLib::PointStream<float>& stream, const TreeBuildOptions& options,
                        PointSampleSet& samples, NormalField& normals,
                        std::vector<float>& densityWeights, std::vector<float>& normalLengths,
                        PoissonLib::Progress* progress);

    // Every coordinate in [0, 1] ([0.25, 0.75] for boundary type 0), bounds included.
    bool IsInsideDomain(const vector3<float>& p) const;
    // Kernel-weighted density sums around `node` (used while building).
    void AddDensitySample(OctNode* node, const vector3<float>& p, float weight);
    // 1 / (kernel-weighted density at p).
    float SampleDensityWeight(OctNode* node, const vector3<float>& p);
    // Fractional depth at which a point near `node` is splatted, and its weight 4^-depth.
    void EstimateSplatDepth(OctNode* node, const vector3<float>& p, float samplesPerNode,
                            double& depth, float& weight);
    void SplatNormalAtNode(OctNode* node, const vector3<float>& p, const vector3<float>& n);
    // Adaptive splat; the point's weight, or a negative value when the tree holds no node at the
    // splat depth on the point's path (nothing is splatted then; "Octree::SplatOrientedPoint
    // error" is logged).
    [[nodiscard]] float SplatOrientedPoint(const vector3<float>& p, const vector3<float>& n,
                                           float samplesPerNode, int splatDepth, int minDepth,
                                           int maxDepth);
    bool HasNormal(const OctNode* node) const;
    void PruneEmptyBranches();
    // Gives every neighbour of every grandparent children, then rebuilds the level index.
    void GradeTree(std::vector<int>* formerIndex);

    static double LaplacianEntry(const DotTables& tables, int depth, const int o1[3],
                                 const int o2[3], bool child) {
        return laplacianEntry(tables, depth, o1, o2, child);
    }

    // ---- System matrices (one depth, or one z slice of a depth).

    // The node's 125-node neighbourhood from existing nodes; `key` covers the node's depth.
    void CollectWideNeighbourhood(ReadOnlyNeighbourKey& key, const OctNode* node,
                                  WideNeighbourhood& out) const;
    // Nothing below depth 2.
    void BuildInteriorStencil(int depth, const DotTables& tables, MatrixStencils& stencils) const;
    void BuildChildStencils(int depth, const DotTables& tables, MatrixStencils& stencils) const;
    // Writes the row of the neighbourhood's centre (columns relative to `levelStartOfDepth`) and
    // returns the number of entries written.
    int FillMatrixRow(const PointSampleSet& samples, const WideNeighbourhood& neighbourhood,
                      RowEntry* row, int levelStartOfDepth, const DotTables& tables,
                      const double* interiorStencil, bool half) const;
    // Lowers the node's constraint by the Laplacian and screening effect of the coarser solution.
    void SubtractCoarseSolution(const PointSampleSet& samples, const WideNeighbourhood& own,
                                const WideNeighbourhood& parents, const OctNode& node,
                                std::vector<float>& constraints,
                                const std::vector<float>& accumulated, const DotTables& tables,
                                const double* childStencil) const;
    // Half-stored rows of every depth-d node (row i: node levelStart[d] + i); lowers their
    // constraints. Fails: bad_alloc (after the parallel pass; rows built before it stay).
    void BuildDepthMatrix(const PointSampleSet& samples, SparseRowMatrix& matrix,
                          std::vector<float>& constraints, const DotTables& tables, int depth,
                          const std::vector<float>& accumulated) const;
    // Full rows of the nodes at positions [first, end) of depth d (row i: node first + i).
    void BuildSliceMatrix(const PointSampleSet& samples, SparseRowMatrix& matrix,
                          std::vector<float>& constraints, const DotTables& tables, int depth,
                          const std::vector<float>& accumulated, int first, int end) const;

    // ---- Multigrid solve.

    // Solves every depth from the minimum depth down, conjugate gradients at the minimum depth and
    // up to `cgDepth`, Gauss-Seidel below; solution[i] becomes node i's coefficient. Consumes the
    // constraints; overwrites the samples' values. Prints a depth line and a timing line per depth.
    void SolveLinearSystem(PointSampleSet& samples, std::vector<float>& constraints,
                           std::vector<float>& solution, int iterations, double accuracy,
                           int maxSolveDepth, int cgDepth, PoissonLib::Progress* progress);
    int SolveDepthCG(PointSampleSet& samples, int depth, const DotTables& tables,
                     std::vector<float>& solution, double accuracy, std::vector<float>& constraints,
                     std::vector<float>& accumulated, int iterations);
    int SolveDepthGS(PointSampleSet& samples, int depth, const DotTables& tables,
                     std::vector<float>& solution, std::vector<float>& constraints,
                     std::vector<float>& accumulated, int iterations,
                     PoissonLib::Progress* progress);
    // fine (per depth-d position) += prolongation of coarse (per depth-(d-1) position); nothing
    // unless d is above the minimum depth.
    void Prolong(int depth, const float* coarse, float* fine) const;
    // coarse += the transpose of Prolong applied to fine; nothing for d = 0. Each coarse value
    // gathers its fine contributions in a fixed order, so the result is the same at every thread
    // count.
    void Restrict(int depth, const float* fine, float* coarse) const;
    // Sets the value of every depth-d node's sample to weight × accumulated coarser solution.
    void EvaluateCoarseAtSamples(PointSampleSet& samples, int depth,
                                 const std::vector<float>& accumulated) const;
    float CoarseValueAtSample(const PointSample& sample, const Neighbourhood& parents,
                              const OctNode& node, const std::vector<float>& accumulated) const;
    // Sorts the nodes of positions [first, end) into 27 colour groups.
    void ColourSlice(int first, int end, ColourGroups& groups) const;

    // ---- Laplacian constraints.

    // constraints[N] = Σ over nodes M with a normal of n_M · ∫ ∇F_N F_M, for every node N
    // (resized to the node count). Every sum is gathered in a fixed order, so the result is the
    // same at every thread count.
    void BuildLaplacianConstraints(const NormalField& normals,
                                   std::vector<float>& constraints) const;
    // Same-depth divergence stencil of depth d (125 vectors); zero below depth 2.
    void FillDivergenceStencil(int depth, const DotTables& tables,
                               vector3<double> stencil[125]) const;
    // Child stencils (8 × 125 vectors, child (x, y, z) at 500x + 250y + 125z): the derivative on
    // the coarser function when `adjoint`, else on the finer.
    void FillChildDivergenceStencils(int depth, const DotTables& tables,
                                     vector3<double> stencils[1000], bool adjoint) const;
    // coefficients of depth k += the prolonged coefficients of depth k - 1 (indexed by node).
    void ProlongVectors(int depth, std::vector<vector3<float>>& coefficients) const;

    // ---- Iso-value.

    // The mean of the implicit function over the node centres weighted by normalLengths (leaves
    // evaluated, inner nodes the mean of their children). Sums are kept per fixed part of each
    // depth and combined in order, so the value is the same at every thread count. With no
    // weight at all the result is NaN (0 / 0).
    float ComputeIsoValue(const std::vector<float>& solution,
                          const std::vector<float>& normalLengths) const;
    void BuildCenterValueTables(CenterValueTables& tables) const;
    // Nothing below depth 2 (same depth) and 3 (child stencils, 8 × 27 values).
    void FillCenterStencil(int depth, const CenterValueTables& tables, double stencil[27]) const;
    void FillChildCenterStencils(int depth, const CenterValueTables& tables,
                                 double stencils[216]) const;

    // ---- Corner values of the extraction.

    // Per node of every depth but the deepest: the solution of its depth and all coarser depths
    // in its own depth's basis.
    std::vector<float> AccumulateCoarserSolution(const std::vector<float>& solution) const;
    void BuildCornerValueTables(CornerValueTables& tables) const;
    // Each does nothing below its minimum depth (2 same depth, 3 child).
    void FillCornerStencil(int depth, const CornerValueTables& tables, double* stencil) const;
    void FillChildCornerStencils(int depth, const CornerValueTables& tables,
                                 double* stencils) const;
    void FillCornerGradientStencil(int depth, const CornerValueTables& tables,
                                   double* stencil) const;
    void FillChildCornerGradientStencils(int depth, const CornerValueTables& tables,
                                         double* stencils) const;
    void FillCornerStencils(int depth, const CornerValueTables& tables,
                            CornerStencils& stencils) const;
    // Value and gradient of the implicit function (same depth and coarser) at corner `corner` of
    // a leaf; `key` covers the leaf's depth.
    void GetCornerValueAndGradient(const OctNode& node, int corner, ReadOnlyNeighbourKey& key,
                                   const std::vector<float>& solution,
                                   const std::vector<float>& accumulated,
                                   const CornerValueTables& tables, const CornerStencils& stencils,
                                   bool interior, float& value, vector3<float>& gradient) const;

    // ---- Slice tables of the extraction.

    // Numbers the corners, edges and faces of plane s at depth d (nothing for s < 0 or
    // s > 2^d). The owner of each is the sharing cell lowest in z, then y, then x.
    // Fails: runtime_error "Node out of bounds" when a node of the range does not touch the plane.
    void BuildSliceTable(int depth, int plane, SliceTable& table) const;
    // Numbers the vertical edges and faces of slab s at depth d (nothing for s < 0 or s >= 2^d).
    void BuildCrossSliceTable(int depth, int slab, CrossSliceTable& table) const;
    // Sizes the value arrays to the counts just built (growing only) and clears the set flags.
    static void ResetSliceTable(SliceTable& table, bool gradients);
    static void ResetCrossSliceTable(CrossSliceTable& table);
    // Corner values and gradients of the leaves of depth d touching plane s, handed up to every
    // coarser cell that has the corner as its own corner (in the coarser depths' tables for the
    // planes above), and the square index of each leaf's face in the plane. The tables of depth d
    // for plane s and of each coarser depth for the plane containing it are built and reset.
    // Threads: the leaves run in parallel; a corner reached by several is computed by each with
    // the same result, its value stored atomically before its set flag.
    void SetSliceCornerValues(const std::vector<float>& solution,
                              const std::vector<float>& accumulated, int depth, int plane,
                              SliceTablePairs& tables, float isoValue,
                              const CornerValueTables& cornerTables,
                              const CornerStencils& stencils) const;

    // ---- Iso-vertices of the extraction.

    using Mesh = PoissonLib::CoredMeshData<PoissonLib::PlyValueVertex<float>>;
    // Sample depth of a point near `leaf` (or its ancestor at the splat depth), gathering only
    // existing nodes: larger where the input points are denser.
    float VertexSampleDepth(const std::vector<float>& density, const OctNode& leaf,
                            const vector3<float>& p, ReadOnlyNeighbourKey& key) const;
    // The output vertex at unit-cube position p on an edge of `leaf`: the input transform applied,
    // the sample depth as value (0 without a density table).
    PoissonLib::PlyValueVertex<float> IsoVertexAt(const std::vector<float>* density,
                                                  ReadOnlyNeighbourKey& key, const OctNode& leaf,
                                                  const vector3<float>& p) const;
    // One vertex on every crossed edge in plane s of the depth-d leaves (cells below the plane,
    // then above), appended to `mesh` and recorded under the edge's key in slice table
    // [d][s & 1]; handed up to coarser tables where a coarser cell shares the edge. The corner
    // values of the plane must be set. `vertexCount` (the mesh's point count) grows by the
    // vertices made. `density` may be null (vertex values 0).
    // Threads: the roots are fitted in parallel; vertices are appended in node order, so the
    // mesh is the same at every thread count. Fails: bad_alloc (appended vertices stay).
    void PlaceSliceVertices(const std::vector<float>* density, int depth, int plane,
                            SliceTablePairs& slices, int& vertexCount, Mesh& mesh,
                            float isoValue) const;
    // The same for the crossed vertical edges of the depth-d leaves of slab s (corner values of
    // planes s and s + 1 set), recorded in cross-slice table [d][s & 1].
    void PlaceSlabVertices(const std::vector<float>* density, int depth, int slab,
                           SliceTablePairs& slices, CrossSliceTablePairs& cross, int& vertexCount,
                           Mesh& mesh, float isoValue) const;

    // Copies up to slice table [d][s & 1] what the subdivided depth-d cells touching plane s need
    // from slice table [d + 1][0]: the vertex of an edge with one vertex on its halves, or the
    // pair of the halves' keys (handed on to every coarser cell sharing the edge).
    // Fails: runtime_error "Missing edge vertex" when a finer table lost a vertex record.
    void LiftSliceVertices(int depth, int plane, SliceTablePairs& slices) const;
    // The same for the vertical edges of slab s, from cross-slice tables [d + 1][0] and [1].
    void LiftSlabVertices(int depth, int slab, CrossSliceTablePairs& cross) const;
    // Records the iso-curve segments of the leaf faces in plane s (top faces of slab s - 1, then
    // bottom faces of slab s) and hands them up to the coarser faces containing them.
    // Fails: runtime_error "Edge not set 1".
    void CollectSliceSegments(int depth, int plane, SliceTablePairs& slices) const;
    // The same for the vertical faces of the leaves of slab s.
    // Fails: runtime_error "Edge not set 3" or "Edge not set 5".
    void CollectCrossSliceSegments(int depth, int slab, SliceTablePairs& slices,
                                   CrossSliceTablePairs& cross) const;
    // Chains the segments of the six faces of every leaf of slab s into closed loops and appends
    // them as triangles (turning against the loop); a loop with two non-neighbouring vertices on
    // one coordinate plane is fanned around a new centroid vertex. `vertexCount` grows by the
    // centroids. Polygons are appended in node order, the same at every thread count.
    // Fails: runtime_error "Invalid faces", "Failed to close loop" or "Couldn't find vertex in
    // edge map" (polygons of earlier cells stay in the mesh).
    void AssembleSlabPolygons(int depth, int slab, const SliceTable& bottom, const SliceTable& top,
                              const CrossSliceTable& cross, Mesh& mesh, int& vertexCount) const;
    // The iso-surface of the solved tree at `isoValue` as triangles in `mesh`: a sweep along z,
    // plane by plane, each plane at the finest depth first and then at every coarser depth for
    // which it is a cell boundary. `density` (may be null) gives the vertices' sample depths.
    // Progress 0..100 by plane. Fails: as the passes; whatever progress->checkAborted throws.
    void ExtractIsoSurface(const std::vector<float>* density, const std::vector<float>& solution,
                           Mesh& mesh, float isoValue, PoissonLib::Progress* progress) const;

    NodeArena arena;  // declared before root: the root takes index 0 from it
    LevelIndex levelIndex;
    float samplesPerNode = 1.0f;
    int splatDepth = 0;
    int minDepth = 0;
    int fullDepth = 0;
    bool constrainValues = false;
    int boundaryType = 1;
    float scale = 1.0f;
    vector3<float> center;
    BSplineTables splines;
    int threads = 1;
    OctNode root;

  private:
    // The implicit function at the centre of a leaf.
    float centerValue(const OctNode& node, ReadOnlyNeighbourKey& key,
                      const std::vector<float>& solution, const std::vector<float>& accumulated,
                      const CenterValueTables& tables, const double* stencil,
                      const double* childStencil, bool interior) const;
    // What the normals of the depth below contribute to the constraint of `coarse`, gathered over
    // the children of its 125 neighbours; normalChildren[i] has bit c set when child c of node i
    // has a non-zero normal (the others contribute nothing and are not visited).
    float gatherFromFiner(const NormalField& normals, const std::vector<uint8_t>& normalChildren,
                          const DotTables& tables, const OctNode& coarse,
                          const WideNeighbourhood& around,
                          const vector3<double>* childStencils) const;
    // The normals of coarser depths, prolonged to each node's parent depth and gathered.
    void addCoarserNormals(const NormalField& normals, const DotTables& tables,
                           std::vector<float>& constraints) const;
    // Carries the coarser solutions into the accumulated solution of depth - 1 and evaluates them
    // at the samples; returns the evaluation time in seconds.
    double prepareCoarse(PointSampleSet& samples, int depth, const std::vector<float>& solution,
                         std::vector<float>& accumulated) const;
    void buildRows(const PointSampleSet& samples, SparseRowMatrix& matrix,
                   std::vector<float>& constraints, const DotTables& tables, int depth,
                   const std::vector<float>& accumulated, int first, int end, bool half) const;
    // The node of `depth` on p's path, children created on the way when `create`; null when a node
    // on the way has none and `create` is false.
    OctNode* descend(OctNode* from, const vector3<float>& p, int depth, bool create);
    void densityPass(PoissonLib::PointStream<float>& stream, float scaleBy, bool useConfidence,
                     PoissonLib::Progress* progress, int& count);
    void addPointSamples(const vector3<float>& p, float weight);
    void finishSamples(double weightSum, int count, const TreeBuildOptions& options, int maxDepth);
    // Splats one point by the configured method; its weight, negative when nothing was splatted.
    [[nodiscard]] float splatPoint(const vector3<float>& p, const vector3<float>& n, int maxDepth);
    void zeroNormalsOnCubeFaces();
    // Prunes, grades and renumbers (or completes), re-indexing every per-node field.
    void finishTree(bool makeComplete, PoissonLib::Progress* progress,
                    std::vector<float>& normalLengths);

    NeighbourKey key_;
    std::vector<float>* density_ = nullptr;
    NormalField* normals_ = nullptr;
    PointSampleSet* samples_ = nullptr;
};

// Quadratic B-spline weights of a point against the cells below, at and above a node's along one
// axis: d = centre - p, x = (d - w) / w.
void splineWeights(float centre, float width, float p, double weights[3]);

}  // namespace orb
