/*
 * Runs a reconstruction in two stages: the first turns oriented points into an octree with
 * per-node fields, the second solves on that tree, picks an iso-value and extracts triangles. Both
 * work on one state object, created by the first and released when the second succeeds, so every
 * extraction needs a tree built before it. Fields are emptied once their last phase has run, so
 * they do not take up memory in later ones. Small adaptors connect the front end's progress sink
 * and point source to the solver's own interfaces.
 */
#include "mesh/poisson/poisson_solver.h"

#include <chrono>
#include <stdexcept>

#include "foundation/block_pool.h"
#include "foundation/log.h"
#include "mesh/poisson/octree.h"
#include "mesh/poisson/surface_clipping.h"

namespace orb {

namespace PoissonLib {

void PoissonProgressAdaptor::setProgress(double percent) {
    if (sink_ != nullptr) {
        sink_->setProgress(percent);
    }
}

void PoissonProgressAdaptor::checkAborted() {
    if (sink_ != nullptr) {
        sink_->checkAborted();
    }
}

void PoissonPointStreamAdaptor::reset() {
    source_.reset();
}

bool PoissonPointStreamAdaptor::nextPoint(float position[3], float normal[3]) {
    // Reading into locals leaves the caller's arrays untouched at the end of the stream. The
    // colour needs real storage because the source interface fills it, even though it goes no
    // further.
    float p[3];
    float n[3];
    uint8_t colour[3];
    if (!source_.nextPoint(p, n, colour)) {
        return false;
    }
    for (int a = 0; a < 3; ++a) {
        position[a] = p[a];
        normal[a] = n[a];
    }
    return true;
}

// The state of one reconstruction, from the tree build until the surface is extracted.
class PoissonSolverImpl {
  public:
    void buildTree(PointStream<float>& stream, Progress* progress);
    void reconstruct(Progress* progress);

    Octree tree;
    CoredVectorMeshData<PlyValueVertex<float>> mesh;
    PointSampleSet samples;
    NormalField normals;
    std::vector<float> densityWeights;
    std::vector<float> normalLengths;
    int depth = 8;
    float minNodeSamples = 1.0f;
    float interpolationWeight = 4.0f;
    int64_t pointCount = 0;
};

}  // namespace PoissonLib

namespace {

// Seconds since `start`, never negative.
double secondsSince(std::chrono::steady_clock::time_point start) {
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return s > 0 ? s : 0.0;
}

}  // namespace

namespace PoissonLib {

void PoissonSolverImpl::buildTree(PointStream<float>& stream, Progress* progress) {
    tree.threads = internal::loopThreads();
    const auto start = std::chrono::steady_clock::now();
    TreeBuildOptions o;
    o.minDepth = 0;
    o.maxDepth = depth;
    o.fullDepth = 5;
    // Two levels above the finest, but not below the root: depth 8 gives 6, depth 1 gives 0.
    o.splatDepth = depth - 2 < 0 ? 0 : depth - 2;
    o.samplesPerNode = minNodeSamples;
    o.scaleFactor = 1.0f;
    o.constraintWeight = interpolationWeight;
    o.useConfidence = false;
    o.useNormalWeight = false;
    o.adaptiveExponent = 1;
    o.boundaryType = 1;
    o.makeComplete = false;
    // The sample, normal, density and normal length fields passed here are members because
    // reconstruct reads them later.
    pointCount =
        tree.BuildFromPoints(stream, o, samples, normals, densityWeights, normalLengths, progress);
    logOut() << "Tree set in " << secondsSince(start) << "s (" << pointCount << " points)"
             << std::endl;
    logOut() << "Leaves/Nodes: " << OctNode::countLeaves(&tree.root) << "/"
             << OctNode::countNodes(&tree.root) << std::endl;
}

void PoissonSolverImpl::reconstruct(Progress* progress) {
    auto start = std::chrono::steady_clock::now();
    std::vector<float> constraints;
    tree.BuildLaplacianConstraints(normals, constraints);
    logOut() << "Laplacian constraints set in " << secondsSince(start) << "s" << std::endl;
    // Only the constraints needed the normals, so the field is emptied before the solve allocates
    // its own data.
    normals = NormalField();
    if (progress != nullptr) {
        progress->setProgress(10);
    }
    start = std::chrono::steady_clock::now();
    std::vector<float> solution;
    {
        // The solve reports 0 to 100 of its own work, which arrives as 10 to 75 overall. With a
        // null progress the adaptor still exists and does nothing, so its address can be passed
        // unconditionally.
        ProgressAdaptor range(progress, 10, 75);
        tree.SolveLinearSystem(samples, constraints, solution, 8, static_cast<double>(0.001f),
                               depth, 0, &range);
    }
    logOut() << "Linear system solved in " << secondsSince(start) << "s" << std::endl;
    if (progress != nullptr) {
        progress->setProgress(75);
    }
    // The solve was the last reader of both. Assigning a fresh vector gives the storage back,
    // whereas clear() would keep the capacity. The solution must stay, as the iso-value and the
    // extraction both read it.
    samples = PointSampleSet();
    constraints = std::vector<float>();
    start = std::chrono::steady_clock::now();
    const float iso = tree.ComputeIsoValue(solution, normalLengths);
    logOut() << "Got Iso-value in " << secondsSince(start) << "s" << std::endl;
    logOut() << "Iso-Value " << static_cast<double>(iso) << std::endl;
    normalLengths = std::vector<float>();
    if (progress != nullptr) {
        progress->setProgress(76);
    }
    start = std::chrono::steady_clock::now();
    {
        ProgressAdaptor range(progress, 76, 100);
        tree.ExtractIsoSurface(&densityWeights, solution, mesh, iso, &range);
    }
    logOut() << mesh.polygonCount() << " faces extracted in " << secondsSince(start) << "s"
             << std::endl;
    if (progress != nullptr) {
        progress->setProgress(100);
    }
}

}  // namespace PoissonLib

PoissonSolver::PoissonSolver() = default;
PoissonSolver::~PoissonSolver() = default;

bool PoissonSolver::buildTree(PoissonPointStreamInterface& stream,
                              PoissonProgressInterface* progress) {
    // Each reconstruction has its own tree and node arena, so no process-wide counter is reset.
    impl_ = std::make_shared<PoissonLib::PoissonSolverImpl>();
    // The settings are copied now, so changing them on the solver after this call has no effect
    // until the next buildTree.
    impl_->depth = depth;
    impl_->minNodeSamples = minNodeSamples;
    impl_->interpolationWeight = interpolationWeight;
    PoissonLib::PoissonPointStreamAdaptor points(stream);
    PoissonLib::PoissonProgressAdaptor sink(progress);
    // A missing sink is passed on as null, not as an adaptor around nothing, so that the null
    // tests in the phases apply.
    impl_->buildTree(points, progress != nullptr ? &sink : nullptr);
    pointCount = impl_->pointCount;
    return true;
}

bool PoissonSolver::buildSurface(PoissonProgressInterface* progress) {
    if (!impl_) {
        throw std::logic_error("PoissonSolver::buildSurface without a tree");
    }
    PoissonLib::PoissonProgressAdaptor sink(progress);
    impl_->reconstruct(progress != nullptr ? &sink : nullptr);
    auto& mesh = impl_->mesh;
    mesh.rewind();
    // The result is gathered in locals, so an exception up to the final moves leaves the previous
    // vertices and faces in place.
    std::vector<PoissonLib::PlyValueVertex<float>> points;
    points.reserve(static_cast<size_t>(mesh.pointCount()));
    PoissonLib::PlyValueVertex<float> v;
    // Points are copied in sink order, which keeps the polygons' indices valid as indices into the
    // output array.
    while (mesh.nextPoint(v)) {
        points.push_back(v);
    }
    std::vector<std::array<int, 3>> triangles;
    triangles.reserve(static_cast<size_t>(mesh.polygonCount()));
    std::vector<int> polygon;
    while (mesh.nextPolygon(polygon)) {
        // Polygons with any other number of corners are logged and left out, so faces can hold
        // fewer entries than polygonCount, which is only an upper bound for the reserve.
        if (polygon.size() == 3) {
            triangles.push_back({polygon[0], polygon[1], polygon[2]});
        } else {
            logOut() << polygon.size() << " vertex polygon" << std::endl;
        }
    }
    vertices = std::move(points);
    faces = std::move(triangles);
    // With the state gone, a second buildSurface without a new buildTree throws logic_error.
    impl_.reset();
    return true;
}

void PoissonSolver::clipSurface(float threshold) {
    // The qualification is needed: unqualified, the name would find this one-argument member first
    // and the call would not compile.
    orb::clipSurface(vertices, faces, threshold);
}

}  // namespace orb
