#pragma once

// An implicit surface through oriented splats by moving least squares. At a point q the surface
// gathers the splats whose scaled balls contain q (splat_kd_tree.h), weights them by a compactly
// supported kernel of their distance and fits a plane: the weighted mean position and the
// normalised weighted mean normal. The signed distance of q to that plane is the surface's value
// at q, so the surface is the value's zero set, positive on the side the normals point to; the
// plane's normal is the surface normal. `MlsSurface` is the interface, `SPSS` the planar fit.
//
// Conventions: points, values and normals are float32 in the splats' frame; weights and sums are
// float32 and formed in neighbour-list order, so results do not depend on the thread that asks.

#include <string>
#include <vector>

#include "foundation/vector.h"
#include "mesh/kernels/splat_kd_tree.h"

namespace orb {

// Every operation takes the point and a caller-owned neighbour list that it overwrites (reused
// from call to call, it saves an allocation per evaluation); a result means something only when
// the operation returns true.
// Threads: implementations only read themselves, the tree and the splats, so any number of
// threads may evaluate one surface at once, each with its own list.
class MlsSurface {
  public:
    virtual ~MlsSurface() = default;

    // The value (signed distance to the fitted plane) and the plane's normal at q.
    [[nodiscard]] virtual bool valueAndNormal(const vector3<float>& q,
                                              std::vector<SplatNeighbour>& neighbours, float& value,
                                              vector3<float>& normal) const = 0;
    [[nodiscard]] virtual bool value(const vector3<float>& q,
                                     std::vector<SplatNeighbour>& neighbours,
                                     float& value) const = 0;
    [[nodiscard]] virtual bool normal(const vector3<float>& q,
                                      std::vector<SplatNeighbour>& neighbours,
                                      vector3<float>& normal) const = 0;
    // Moves p onto the surface; `lastNormal`, when given, receives the normal of the last fit.
    [[nodiscard]] virtual bool project(const vector3<float>& p,
                                       std::vector<SplatNeighbour>& neighbours,
                                       vector3<float>& projected,
                                       vector3<float>* lastNormal = nullptr) const = 0;
    // Whether the neighbours just queried at q support a surface there: at least the minimum
    // number of them, and one whose splat lies within the support radius of q (an ellipsoid
    // squashed along the splat's normal when the anisotropy is not 1). Strict float32 tests.
    virtual bool hasSupport(const vector3<float>& q,
                            const std::vector<SplatNeighbour>& neighbours) const;

  protected:
    // The parameters the support test reads; SPSS keeps them in its own parameters.
    virtual float supportRadiusScale() const = 0;  // weight scale × support scale
    virtual float anisotropy() const = 0;
    virtual int minNeighbours() const = 0;
};

// The parameters of the planar fit. Defaults are the constructor's; forMesher gives the MLS
// mesher's.
struct SpssParameters {
    // Kernel radius = weightScale × splat radius; a splat at or beyond it weighs 0.
    float weightScale = 4.0f;
    // Support radius = weightScale × supportScale × splat radius.
    float supportScale = 2.0f;
    // 1 gives a spherical support region; a, not 1, scales the offset along the splat normal by
    // 1/a in the support test.
    float anisotropy = 1.0f;
    // Fewer neighbours than this means no support.
    int minNeighbours = 4;
    // project: the most fits it makes.
    int maxIterations = 20;
    // project: it stops once a step is shorter than toleranceScale × toleranceFactor. Set the
    // scale (a length, the mesh resolution) before using project.
    float toleranceScale = 0.0f;
    float toleranceFactor = 1e-4f;

    // The MLS mesher's settings for a mesh of the given resolution (the radius of its splats).
    static SpssParameters forMesher(float resolution);
    // Empty when usable, else what is wrong: non-finite or negative scales, an anisotropy of 0,
    // or fewer than one iteration.
    std::string check() const;
};

// Simple point set surface: the planar MLS fit over a built SplatKdTree.
// Borrows: the tree (and the splats behind it), which must outlive the surface.
// Threads: as MlsSurface; parameters change only before the surface is shared.
// Fails: operations return false when no splat's scaled ball contains the point, when fewer than
// the minimum number do, when none passes the support test, or when no neighbour carries weight;
// project also when a fit fails midway or maxIterations is below 1. Nothing is thrown.
class SPSS : public MlsSurface {
  public:
    explicit SPSS(const SplatKdTree& tree, const SpssParameters& parameters = {});
    // A temporary tree would be gone before the first evaluation.
    explicit SPSS(SplatKdTree&&, const SpssParameters& = {}) = delete;

    const SpssParameters& parameters() const { return parameters_; }
    void setParameters(const SpssParameters& parameters) { parameters_ = parameters; }

    [[nodiscard]] bool valueAndNormal(const vector3<float>& q,
                                      std::vector<SplatNeighbour>& neighbours, float& value,
                                      vector3<float>& normal) const override;
    [[nodiscard]] bool value(const vector3<float>& q, std::vector<SplatNeighbour>& neighbours,
                             float& value) const override;
    [[nodiscard]] bool normal(const vector3<float>& q, std::vector<SplatNeighbour>& neighbours,
                              vector3<float>& normal) const override;
    // Iterated projection: fit at x (starting at p), move x to p's orthogonal projection onto the
    // fitted plane, until a step is shorter than the tolerance or maxIterations fits are made.
    [[nodiscard]] bool project(const vector3<float>& p, std::vector<SplatNeighbour>& neighbours,
                               vector3<float>& projected,
                               vector3<float>* lastNormal = nullptr) const override;

    // Sets every neighbour's weight: (1 − d²/(weightScale × radius)²)⁴, 0 at and beyond the
    // kernel radius.
    void computeWeights(const vector3<float>& q, std::vector<SplatNeighbour>& neighbours) const;

    // Queries the tree at q into `neighbours`, weights them and fits the plane normal · x + offset
    // = 0, leaving the neighbours and their weights in the list. A single neighbour gives its own
    // tangent plane (its normal as stored); opposite normals that cancel give the zero normal and
    // offset 0.
    [[nodiscard]] bool fitPlane(const vector3<float>& q, std::vector<SplatNeighbour>& neighbours,
                                float& offset, vector3<float>& normal) const;

  protected:
    float supportRadiusScale() const override;
    float anisotropy() const override { return parameters_.anisotropy; }
    int minNeighbours() const override { return parameters_.minNeighbours; }

  private:
    const SplatKdTree& tree_;
    SpssParameters parameters_;
};

}  // namespace orb
