/*
 * Turns a stream of oriented points into an adaptive octree whose nodes carry densities, normals
 * and point samples. A first read, skipped when the splat depth is 0, adds each point's density
 * along its path; a second read picks a weight and depth for each point, spreads its normal there
 * and records samples. Then sample weights are scaled, normal lengths taken, and the tree is
 * either pruned and graded or refined completely, and the per-node fields are re-indexed to the
 * new numbering. The splatting methods share the neighbour key and the pointers to the caller's
 * fields, so they work only after BuildFromPoints has set these.
 */
#include "mesh/poisson/octree.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "foundation/log.h"
#include "mesh/poisson/internal/density_depth.h"

namespace orb {

namespace {

constexpr double kLowerDensityScale = 1.6842105263157894;  // 1 / (0.125² + 0.75² + 0.125²)
constexpr int kPointsPerProgressStep = 10000;

// Grows a per-node list to `size` entries filled with `fill`.
template <class T>
void growTo(std::vector<T>& v, int size, T fill) {
    // Never shrinks, so values gathered so far stay. It has to follow any step that may add nodes,
    // because a new node's index can lie past the end of the list.
    if (static_cast<int>(v.size()) < size) {
        v.resize(static_cast<size_t>(size), fill);
    }
}

void nodeWeights(const OctNode& node, const vector3<float>& p, double wx[3], double wy[3],
                 double wz[3]) {
    float c[3];
    float w = 0;
    // The weights hold for a p inside this node's cell; callers pass a node on p's own path, which
    // ensures that.
    node.cellCenter(c, w);
    splineWeights(c[0], w, p.x, wx);
    splineWeights(c[1], w, p.y, wy);
    splineWeights(c[2], w, p.z, wz);
}

vector3<float> scaled(const vector3<float>& n, float s) {
    return {n.x * s, n.y * s, n.z * s};
}

}  // namespace

void splineWeights(float centre, float width, float p, double weights[3]) {
    const double d = static_cast<double>(centre - p);
    const double w = width;
    const double x = (d - w) / w;
    // The three weights add up to 1 along the axis. A point at the cell centre has d = 0 and x =
    // -1, giving 0.125, 0.75, 0.125; a point on the upper cell face has d = -w/2 and x = -1.5,
    // giving 0, 0.5, 0.5. The formulas hold for points within half a width of the centre.
    weights[0] = 1.125 + 1.5 * x + 0.5 * x * x;
    weights[1] = 0.75 - (d / w) * (d / w);
    weights[2] = 1.0 - weights[1] - weights[0];
}

Octree::Octree() {
    root.index = arena.takeIndex();
}

bool Octree::IsInsideDomain(const vector3<float>& p) const {
    const float lo = boundaryType == 0 ? 0.25f : 0.0f;
    const float hi = boundaryType == 0 ? 0.75f : 1.0f;
    // A NaN coordinate fails its comparisons, so such a point counts as outside and is skipped by
    // both reads of the stream.
    return p.x >= lo && p.x <= hi && p.y >= lo && p.y <= hi && p.z >= lo && p.z <= hi;
}

OctNode* Octree::descend(OctNode* from, const vector3<float>& p, int depth, bool create) {
    OctNode* node = from;
    // A start node already at or below the wanted depth is returned unchanged; this method does
    // not climb.
    while (node->depth() < depth) {
        if (node->children == nullptr) {
            if (!create) {
                return nullptr;
            }
            node->initChildren(arena);
        }
        float c[3];
        float w = 0;
        node->cellCenter(c, w);
        // Bit 0 is x, bit 1 is y, bit 2 is z, and a coordinate equal to the centre goes to the
        // lower child. With centre (0.5, 0.5, 0.5), the point (0.7, 0.5, 0.6) gives 1 + 0 + 4 =
        // child 5.
        const int bits = (p.x > c[0] ? 1 : 0) | (p.y > c[1] ? 2 : 0) | (p.z > c[2] ? 4 : 0);
        node = &node->children[bits];
    }
    return node;
}

void Octree::AddDensitySample(OctNode* node, const vector3<float>& p, float weight) {
    // The key gets the arena and may create nodes, so the density list is extended after this call
    // and before any neighbour's index is used on it.
    const Neighbourhood& n = key_.collect(node, arena);
    growTo(*density_, arena.nodeCounter(), 0.0f);
    double wx[3];
    double wy[3];
    double wz[3];
    nodeWeights(*node, p, wx, wy, wz);
    wx[0] *= kLowerDensityScale;
    wy[0] *= kLowerDensityScale;
    wz[0] *= kLowerDensityScale;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                const OctNode* m = n.neighbours[9 * i + 3 * j + k];
                if (m != nullptr) {
                    (*density_)[static_cast<size_t>(m->index)] +=
                        static_cast<float>(wz[k] * (wy[j] * wx[i] * weight));
                }
            }
        }
    }
}

float Octree::SampleDensityWeight(OctNode* node, const vector3<float>& p) {
    const Neighbourhood& n = key_.collect(node, arena);
    // Neighbours new to the tree get density 0 here, so they add nothing to the sum but can be
    // read without a range check.
    growTo(*density_, arena.nodeCounter(), 0.0f);
    double wx[3];
    double wy[3];
    double wz[3];
    nodeWeights(*node, p, wx, wy, wz);
    float sum = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                const OctNode* m = n.neighbours[9 * i + 3 * j + k];
                if (m != nullptr) {
                    sum += static_cast<float>(wx[i] * wy[j] * wz[k] *
                                              (*density_)[static_cast<size_t>(m->index)]);
                }
            }
        }
    }
    // The result is a reciprocal, so sparse regions give large weights; a sum of 0 gives infinity,
    // which EstimateSplatDepth inverts back to a density of 0.
    return 1.0f / sum;
}

void Octree::EstimateSplatDepth(OctNode* node, const vector3<float>& p, float s, double& depth,
                                float& weight) {
    const double rho = 1.0 / SampleDensityWeight(node, p);
    // If the node already holds enough density, the depth is extrapolated from here and comes out
    // at or below the node. The root also takes this branch when too sparse, having no parent to
    // fall back on; the logarithm is then negative and so is the depth.
    if (s <= rho || node->parent == nullptr) {
        depth = node->depth() + std::log(rho / s) / internal::kLn4;
    } else {
        double finer = rho;
        OctNode* q = node->parent;
        double rhoQ = 1.0 / SampleDensityWeight(q, p);
        // Climbs until an ancestor reaches the target density or the root is met. Throughout,
        // `finer` is the density one level below q, which the interpolation needs as its second
        // point.
        while (s > rhoQ && q->parent != nullptr) {
            finer = rhoQ;
            q = q->parent;
            rhoQ = 1.0 / SampleDensityWeight(q, p);
        }
        // Interpolates in the logarithm of the density between q and the level below it. With s =
        // 1, rhoQ = 2 and finer = 0.5 this adds log 2 / log 4 = 0.5 to q's depth. If even the root
        // is too sparse, the added term is negative.
        depth = q->depth() + std::log(rhoQ / s) / std::log(rhoQ / finer);
    }
    weight = static_cast<float>(std::pow(4.0, -depth));
}

void Octree::SplatNormalAtNode(OctNode* node, const vector3<float>& p, const vector3<float>& n) {
    const Neighbourhood& hood = key_.collect(node, arena);
    double wx[3];
    double wy[3];
    double wz[3];
    nodeWeights(*node, p, wx, wy, wz);
    // The index list must reach its full size before the loop: `entry` is a reference into it, and
    // the loop itself appends only to the separate list of normals.
    growTo(normals_->index, arena.nodeCounter(), -1);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                const OctNode* m = hood.neighbours[9 * i + 3 * j + k];
                if (m == nullptr) {
                    continue;
                }
                int& entry = normals_->index[static_cast<size_t>(m->index)];
                // A node gets an entry on its first contribution, numbered by the list's size
                // before the append; later contributions add to the same entry.
                if (entry < 0) {
                    if (normals_->normals.size() >= static_cast<size_t>(INT_MAX)) {
                        throw std::runtime_error("Index overflow");
                    }
                    entry = static_cast<int>(normals_->normals.size());
                    normals_->normals.emplace_back();
                }
                normals_->normals[static_cast<size_t>(entry)] +=
                    scaled(n, static_cast<float>(wz[k] * (wx[i] * wy[j])));
            }
        }
    }
}

float Octree::SplatOrientedPoint(const vector3<float>& p, const vector3<float>& n, float s,
                                 int splat, int minD, int maxD) {
    // Creates nothing: the density pass has already built the path down to the splat depth for the
    // points it accepted.
    OctNode* node = descend(&root, p, splat, false);
    if (node == nullptr) {
        logErr() << "Octree::SplatOrientedPoint error\n";
        return -1;
    }
    double depth = 0;
    float weight = 0;
    EstimateSplatDepth(node, p, s, depth, weight);
    // Only the depth is clamped. The weight keeps the value taken from the unclamped estimate, so
    // a very sparse or very dense point is still weighted by its own density.
    depth = std::clamp(depth, static_cast<double>(minD), static_cast<double>(maxD));
    const int top = static_cast<int>(std::ceil(depth));
    int target = top;
    // Splits the point between two levels by the fraction of the depth. A depth of 6.25 gives top
    // = 7 and r = 1 - 0.75 = 0.25: a quarter goes to depth 7 and the rest to depth 6.
    double r = 1 - (top - depth);
    // At the minimum depth everything stays on one level, so no share reaches a parent shallower
    // than allowed.
    if (top <= minD) {
        target = minD;
        r = 1;
    } else if (top > maxD) {
        target = maxD;
        r = 1;
    }
    // The estimate may lie on either side of the splat depth: this loop climbs when the target is
    // shallower, and the descent after it creates the missing cells when the target is deeper.
    while (node->depth() > target) {
        node = node->parent;
    }
    node = descend(node, p, target, true);
    auto splatAt = [&](OctNode* at, double share) {
        const double w = 1.0 / static_cast<double>(uint64_t{1} << at->depth());
        // Divides by the cell volume, so that the same share has a larger coefficient in a smaller
        // cell: at depth 3 the width is 1/8 and the factor 512.
        const float inverseVolume = 1.0f / static_cast<float>(w * w * w);
        const float f = weight * static_cast<float>(share) * inverseVolume;
        SplatNormalAtNode(at, p, scaled(n, f));
    };
    splatAt(node, r);
    // The tolerance absorbs rounding in r, so a depth that is practically whole does not touch the
    // parent level.
    if (std::abs(1 - r) > 1e-6 && node->parent != nullptr) {
        splatAt(node->parent, 1 - r);
    }
    return weight;
}

bool Octree::HasNormal(const OctNode* node) const {
    const vector3<float>* n = normals_->find(node->index);
    // The comparison with 0 is exact. An entry whose components were all zeroed counts as no
    // normal, while a NaN component counts as one.
    if (n != nullptr && (!(n->x == 0) || !(n->y == 0) || !(n->z == 0))) {
        return true;
    }
    if (node->children != nullptr) {
        for (int c = 0; c < 8; ++c) {
            if (HasNormal(&node->children[c])) {
                return true;
            }
        }
    }
    return false;
}

void Octree::PruneEmptyBranches() {
    for (OctNode* node = OctNode::nextInPreorder(&root, nullptr); node != nullptr;
         node = OctNode::nextInPreorder(&root, node)) {
        // Nodes at the full depth may lose their children, shallower ones may not, so the levels
        // down to the full depth stay complete.
        if (node->children == nullptr || node->depth() < fullDepth) {
            continue;
        }
        bool any = false;
        for (int c = 0; c < 8 && !any; ++c) {
            any = HasNormal(&node->children[c]);
        }
        if (!any) {
            // Children go as a group of eight or not at all. The walk visits parents first, so a
            // cut branch is not entered afterwards; its indices remain as gaps until the tree is
            // renumbered.
            node->children = nullptr;
        }
    }
}

void Octree::GradeTree(std::vector<int>* formerIndex) {
    const int deepest = OctNode::subtreeDepth(&root);
    NeighbourKey key;
    key.setDepth(deepest);
    // Runs from the deepest level upwards because handling depth i adds nodes at depth i - 1,
    // whose own grandparents must be handled in turn. In the other order these new nodes would be
    // missed. Depths 0 and 1 have no grandparent.
    for (int i = deepest; i >= 2; --i) {
        for (OctNode* node = OctNode::nextInPreorder(&root, nullptr); node != nullptr;
             node = OctNode::nextInPreorder(&root, node)) {
            if (node->depth() != i) {
                continue;
            }
            Neighbourhood& n = key.collect(node->parent->parent, arena);
            for (OctNode* m : n.neighbours) {
                if (m != nullptr && m->children == nullptr) {
                    m->initChildren(arena);
                }
            }
        }
    }
    // Needed even when the loop added nothing, since pruning may have left gaps in the numbering.
    levelIndex.rebuild(&root, formerIndex);
}

void Octree::densityPass(PoissonLib::PointStream<float>& stream, float scaleBy, bool useConfidence,
                         PoissonLib::Progress* progress, int& count) {
    stream.reset();
    float position[3];
    float normal[3];
    while (stream.nextPoint(position, normal)) {
        const vector3<float> p((position[0] - center.x) * scaleBy,
                               (position[1] - center.y) * scaleBy,
                               (position[2] - center.z) * scaleBy);
        if (!IsInsideDomain(p)) {
            continue;
        }
        const float weight = useConfidence
                                 ? static_cast<float>(std::sqrt(double(normal[0]) * normal[0] +
                                                                double(normal[1]) * normal[1] +
                                                                double(normal[2]) * normal[2]))
                                 : 1.0f;
        OctNode* node = &root;
        // Adds the point at every depth from the root to the splat depth, because
        // EstimateSplatDepth compares the densities of successive ancestors. The cells on the way
        // are created here, which later lets the splat descend without creating any.
        for (;;) {
            AddDensitySample(node, p, weight);
            if (node->depth() >= splatDepth) {
                break;
            }
            node = descend(node, p, node->depth() + 1, true);
        }
        // Counts the points inside the domain, including those the second read drops for their
        // short normals; it serves only as the expected total for progress.
        ++count;
        if (progress != nullptr && count % kPointsPerProgressStep == 0) {
            progress->checkAborted();
        }
    }
}

void Octree::addPointSamples(const vector3<float>& p, float weight) {
    OctNode* node = &root;
    for (;;) {
        growTo(samples_->index, arena.nodeCounter(), -1);
        // The reference is taken after the list has grown and is not used past this step, so the
        // growth in the next round cannot leave it dangling.
        int& entry = samples_->index[static_cast<size_t>(node->index)];
        if (entry < 0) {
            if (samples_->samples.size() >= static_cast<size_t>(INT_MAX)) {
                throw std::runtime_error("Index overflow");
            }
            entry = static_cast<int>(samples_->samples.size());
            samples_->samples.push_back({scaled(p, weight), 0.0f, weight});
        } else {
            PointSample& s = samples_->samples[static_cast<size_t>(entry)];
            s.position += scaled(p, weight);
            s.weight += weight;
        }
        // Stops at the leaf of the present tree and creates nothing. The caller splats the point
        // first, so cells made by that splat already receive its sample.
        if (node->children == nullptr) {
            break;
        }
        node = descend(node, p, node->depth() + 1, false);
    }
}

void Octree::finishSamples(double weightSum, int count, const TreeBuildOptions& options,
                           int maxDepth) {
    if (boundaryType == 0) {
        // With this boundary type the whole tree lies one level deeper, which makes a weight of
        // 4^-depth four times smaller; the factor undoes that.
        weightSum *= 4;
    }
    // No point was splatted: no weight to spread (and no division by zero).
    const float sampleScale = count > 0 ? static_cast<float>(weightSum) * options.constraintWeight /
                                              static_cast<float>(count)
                                        : 0.0f;
    if (!constrainValues) {
        return;
    }
    const int e = options.adaptiveExponent;
    for (OctNode* node = OctNode::nextInPreorder(&root, nullptr); node != nullptr;
         node = OctNode::nextInPreorder(&root, node)) {
        const int i = node->index;
        if (i >= static_cast<int>(samples_->index.size()) ||
            samples_->index[static_cast<size_t>(i)] < 0) {
            continue;
        }
        PointSample& s =
            samples_->samples[static_cast<size_t>(samples_->index[static_cast<size_t>(i)])];
        // Turns the weighted sum into the mean. Weights 1 and 3 at x = 0.2 and 0.6 give a sum of
        // 2.0 and a mean of 0.5. The divisor is positive, since each added weight is 1 or a normal
        // length above 1e-6.
        s.position = scaled(s.position, 1.0f / s.weight);
        const int d = boundaryType == 0 ? node->depth() - 1 : node->depth();
        const int deepest = boundaryType == 0 ? maxDepth - 1 : maxDepth;
        const int exponent = e * d + (1 - e) * deepest;
        // The exponent can be negative, and a shift by a negative count is undefined, so the
        // reciprocal is taken instead. With e = 2, d = 3 and deepest = 8 it is 6 - 8 = -2, a
        // factor of 1/4; with e = 1 it is simply d.
        const float power = exponent >= 0 ? static_cast<float>(int64_t{1} << exponent)
                                          : 1.0f / static_cast<float>(int64_t{1} << -exponent);
        s.weight = s.weight * power * sampleScale;
    }
}

float Octree::splatPoint(const vector3<float>& p, const vector3<float>& n, int maxDepth) {
    if (splatDepth > 0 && samplesPerNode > 0) {
        return SplatOrientedPoint(p, n, samplesPerNode, splatDepth, minDepth, maxDepth);
    }
    // Without a target sample count the depth is fixed: the density at the splat depth sets only
    // the weight, and the normal goes to the deepest level.
    if (splatDepth > 0) {
        OctNode* node = descend(&root, p, splatDepth, false);
        if (node == nullptr) {
            logErr() << "Octree::SplatOrientedPoint error\n";
            return -1;
        }
        const float weight = SampleDensityWeight(node, p);
        SplatNormalAtNode(descend(node, p, maxDepth, true), p, scaled(n, weight));
        return weight;
    }
    // No densities exist in this case, so each point counts with weight 1.
    SplatNormalAtNode(descend(&root, p, maxDepth, true), p, n);
    return 1;
}

void Octree::zeroNormalsOnCubeFaces() {
    for (OctNode* node = OctNode::nextInPreorder(&root, nullptr); node != nullptr;
         node = OctNode::nextInPreorder(&root, node)) {
        const int i = node->index;
        if (i >= static_cast<int>(normals_->index.size()) ||
            normals_->index[static_cast<size_t>(i)] < 0) {
            continue;
        }
        vector3<float>& n =
            normals_->normals[static_cast<size_t>(normals_->index[static_cast<size_t>(i)])];
        int o[3];
        node->offsets(o[0], o[1], o[2]);
        const int last = (1 << node->depth()) - 1;
        for (int a = 0; a < 3; ++a) {
            // Clears only the component perpendicular to a face the cell touches. At depth 3 the
            // last offset is 7, so cell (0, 4, 7) loses x and z and keeps y. At depths 0 and 1
            // every cell touches a face on each axis and loses all three.
            if (o[a] == 0 || o[a] == last) {
                n[a] = 0;
            }
        }
    }
}

namespace {

// Entry i of the result is entry former[i] of `old`, or `fill` beyond it.
template <class T>
std::vector<T> reindexed(const std::vector<T>& old, const std::vector<int>& former, T fill) {
    std::vector<T> out(former.size(), fill);
    for (size_t i = 0; i < former.size(); ++i) {
        const int f = former[i];
        // Nodes added by refining or grading have no value in the old field and keep the fill.
        if (f >= 0 && f < static_cast<int>(old.size())) {
            out[i] = old[static_cast<size_t>(f)];
        }
    }
    return out;
}

}  // namespace

void Octree::finishTree(bool makeComplete, PoissonLib::Progress* progress,
                        std::vector<float>& normalLengths) {
    std::vector<int> former;
    if (makeComplete) {
        const int deepest = OctNode::subtreeDepth(&root);
        if (deepest != 0) {
            OctNode::refineToDepth(&root, deepest, arena);
        }
        levelIndex.rebuild(&root, &former);
    } else {
        if (progress != nullptr) {
            progress->setProgress(60);
        }
        // Pruning must come before grading, which adds neighbour cells that may hold no normal and
        // would be cut again.
        PruneEmptyBranches();
        if (progress != nullptr) {
            progress->setProgress(62);
        }
        GradeTree(&former);
        if (progress != nullptr) {
            progress->setProgress(100);
        }
    }
    // For samples and normals only the index maps are renumbered. The lists stay as they are, so
    // entries of pruned nodes remain in them without a node pointing there.
    samples_->index = reindexed(samples_->index, former, -1);
    normals_->index = reindexed(normals_->index, former, -1);
    normalLengths = reindexed(normalLengths, former, 0.0f);
    *density_ = reindexed(*density_, former, 0.0f);
}

int Octree::BuildFromPoints(PoissonLib::PointStream<float>& stream, const TreeBuildOptions& options,
                            PointSampleSet& samples, NormalField& normals,
                            std::vector<float>& densityWeights, std::vector<float>& normalLengths,
                            PoissonLib::Progress* progress) {
    // These pointers are kept after the call, and HasNormal and the splatting methods go through
    // them, so the caller's objects must outlive any later use of those methods.
    samples_ = &samples;
    normals_ = &normals;
    density_ = &densityWeights;
    // 1. Settings.
    boundaryType = options.boundaryType;
    samplesPerNode = options.samplesPerNode;
    splatDepth = std::max(options.splatDepth, 0);
    constrainValues = options.constraintWeight > 0;
    int maxDepth = options.maxDepth;
    minDepth = std::min(options.minDepth, maxDepth);
    // The order matters: the minimum depth is limited by the maximum first, then the full depth is
    // fitted between the two.
    fullDepth = std::max(minDepth, std::min(options.fullDepth, maxDepth));
    // The points fill only half the cube along each axis, so one more level keeps the cell size
    // relative to them. Minimum 0, full 5, splat 6 and maximum 8 become 2, 6, 7 and 9; a splat
    // depth of 0 stays 0, as it means no density pass.
    if (boundaryType == 0) {
        ++maxDepth;
        fullDepth += 1;
        minDepth = std::max(minDepth + 1, 2);
        if (splatDepth >= 1) {
            ++splatDepth;
        }
    }
    // Node locations hold 19 offset bits per axis: a deeper tree would alias distinct cells.
    if (maxDepth < 0 || maxDepth > OctNode::kMaxDepth || minDepth < 0) {
        throw std::runtime_error("Invalid octree depth");
    }
    // The tables and the key are sized by the adjusted maximum depth, so they must follow the
    // adjustments above and precede the first splat.
    splines.build(maxDepth, boundaryType);
    key_.setDepth(maxDepth);
    if (fullDepth != 0) {
        OctNode::refineToDepth(&root, fullDepth, arena);
    }
    // 2. Domain.
    scale = (boundaryType == 0 ? 2.0f : 1.0f) * options.scaleFactor;
    // Holds the lower corner of the point domain, which is subtracted before scaling. With scale 2
    // it is -0.5, so input 0 maps to 0.25 and input 1 to 0.75, the bounds IsInsideDomain uses for
    // boundary type 0.
    center = vector3<float>(0.5f - 0.5f * scale, 0.5f - 0.5f * scale, 0.5f - 0.5f * scale);
    const float scaleBy = 1.0f / scale;
    // 3, 4. Densities.
    int densityCount = 0;
    if (splatDepth > 0) {
        densityPass(stream, scaleBy, options.useConfidence, progress, densityCount);
    }
    densityWeights.resize(static_cast<size_t>(arena.nodeCounter()), 0.0f);
    // 5. Normals and samples.
    stream.reset();
    float position[3];
    float normal[3];
    double weightSum = 0;
    int count = 0;
    int seen = 0;
    while (stream.nextPoint(position, normal)) {
        const vector3<float> p((position[0] - center.x) * scaleBy,
                               (position[1] - center.y) * scaleBy,
                               (position[2] - center.z) * scaleBy);
        vector3<float> n(-normal[0], -normal[1], -normal[2]);
        if (!IsInsideDomain(p)) {
            continue;
        }
        const float length = static_cast<float>(
            std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z));
        // The NaN test is separate because NaN <= 1e-6f is false. Very short normals are dropped
        // before the division by their length.
        if (std::isnan(length) || length <= 1e-6f) {
            continue;
        }
        if (!options.useConfidence) {
            n = vector3<float>(n.x / length, n.y / length, n.z / length);
        }
        const float weight = splatPoint(p, n, maxDepth);
        // A point the tree has no path for splats no normal: it must not lower the weight sum
        // (a weight of -1 would shrink every screening weight) nor count as splatted.
        if (weight >= 0) {
            weightSum += weight;
            ++count;
        }
        if (constrainValues) {
            addPointSamples(p, options.useNormalWeight ? length : 1.0f);
        }
        ++seen;
        if (progress != nullptr && seen % kPointsPerProgressStep == 0) {
            // This read covers 30 to 60 percent: 10000 points seen of 40000 expected gives 37.5.
            // Without a density pass the expected total is 0, and taking the larger number avoids
            // dividing by zero and keeps the ratio at 1 or less.
            progress->setProgress(30.0 + 30.0 * seen / std::max(densityCount, seen));
        }
    }
    // 6, 7.
    finishSamples(weightSum, count, options, maxDepth);
    if (boundaryType == 1) {
        // Must precede the normal lengths and the pruning, which both read the cleared components.
        zeroNormalsOnCubeFaces();
    }
    // 8.
    const int nodeCount = arena.nodeCounter();
    // All fields are brought to the same node count under the old numbering, so that finishTree
    // can translate them with one map.
    normalLengths.assign(static_cast<size_t>(nodeCount), 0.0f);
    densityWeights.resize(static_cast<size_t>(nodeCount), 0.0f);
    growTo(normals.index, nodeCount, -1);
    for (int i = 0; i < nodeCount; ++i) {
        if (const vector3<float>* v = normals.find(i)) {
            normalLengths[static_cast<size_t>(i)] = static_cast<float>(
                std::sqrt(double(v->x) * v->x + double(v->y) * v->y + double(v->z) * v->z));
        }
    }
    // 9, 10.
    finishTree(options.makeComplete, progress, normalLengths);
    return count;
}

}  // namespace orb
