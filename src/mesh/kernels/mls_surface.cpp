/*
 * Evaluates a surface defined by oriented splats, fitting a plane to the splats near a point.
 * Control runs through SPSS::fitPlane, which queries the tree, asks hasSupport whether the
 * neighbours suffice, weights them and averages positions and normals. The value, normal and
 * projection calls are built on that fit and pass its failure on. The neighbour list is scratch
 * space owned by the caller and is refilled by each fit.
 */
#include "mesh/kernels/mls_surface.h"

#include <cmath>

#include "mesh/kernels/internal/zero_normal.h"

namespace orb {

namespace {

// Below this length the mean normal counts as zero: the normals cancel.

bool finiteNonNegative(float v) {
    return std::isfinite(v) && v >= 0;
}

}  // namespace

// Reads the squared distances left by a query at the same q, so the list must come from that
// query. An empty list is never supported, even with a minimum of 0, since no splat can pass.
bool MlsSurface::hasSupport(const vector3<float>& q,
                            const std::vector<SplatNeighbour>& neighbours) const {
    // The size is cast to a signed type so that a negative minimum compares as a number below it
    // rather than as a huge unsigned one.
    if (static_cast<long long>(neighbours.size()) < minNeighbours()) {
        return false;
    }
    const float c = supportRadiusScale();
    const float a = anisotropy();
    if (a == 1.0f) {
        for (const SplatNeighbour& n : neighbours) {
            const float reach = n.radius * c;
            if (reach * reach > n.squaredDistance) {
                return true;
            }
        }
        return false;
    }
    // The extra cost of an offset h along the normal. For a = 0.5, k is 3, so a splat at distance
    // 1 straight along its normal counts as 1 + 3 = 4. An anisotropy above 1 makes k negative and
    // stretches the region instead; at 1 it is 0, which the shorter loop above uses.
    const float k = 1.0f / (a * a) - 1.0f;
    for (const SplatNeighbour& n : neighbours) {
        const float h = (q - n.position).dot(n.normal);
        const float reach = n.radius * c;
        if (reach * reach > k * (h * h) + n.squaredDistance) {
            return true;
        }
    }
    return false;
}

// The support radius is 3 * 0.75 = 2.25 splat radii, inside the kernel radius of 3, so a splat of
// positive radius that gives support also carries weight.
SpssParameters SpssParameters::forMesher(float resolution) {
    SpssParameters p;
    p.weightScale = 3.0f;
    p.supportScale = 0.75f;
    p.anisotropy = 1.0f;
    p.minNeighbours = 4;
    p.maxIterations = 15;
    p.toleranceScale = resolution;
    p.toleranceFactor = 1e-4f;
    return p;
}

// Reports the first problem found. The finiteness tests also catch NaN, which a plain comparison
// with 0 would not reliably do.
std::string SpssParameters::check() const {
    if (!finiteNonNegative(weightScale) || !finiteNonNegative(supportScale)) {
        return "the weight and support scales must be finite and not negative";
    }
    if (!std::isfinite(anisotropy) || anisotropy == 0) {
        return "the anisotropy must be finite and not 0";
    }
    if (!finiteNonNegative(toleranceScale) || !finiteNonNegative(toleranceFactor)) {
        return "the tolerance scale and factor must be finite and not negative";
    }
    if (maxIterations < 1) {
        return "the projection needs at least one iteration";
    }
    return {};
}

SPSS::SPSS(const SplatKdTree& tree, const SpssParameters& parameters)
    : tree_(tree), parameters_(parameters) {}

float SPSS::supportRadiusScale() const {
    return parameters_.weightScale * parameters_.supportScale;
}

void SPSS::computeWeights(const vector3<float>& /*q*/,
                          std::vector<SplatNeighbour>& neighbours) const {
    for (SplatNeighbour& n : neighbours) {
        // With weightScale 2, radius 1 and squared distance 1, alpha is 0.5, beta 0.75 and the
        // weight 0.31640625.
        const float alpha = 1.0f / (n.radius * parameters_.weightScale);
        const float beta = 1.0f - n.squaredDistance * (alpha * alpha);
        // NaN (a radius of 0 at distance 0) fails the test and weighs 0 as well.
        if (beta >= 0) {
            const float beta2 = beta * beta;
            n.weight = beta2 * beta2;
        } else {
            n.weight = 0;
        }
    }
}

bool SPSS::fitPlane(const vector3<float>& q, std::vector<SplatNeighbour>& neighbours, float& offset,
                    vector3<float>& normal) const {
    tree_.query(q, neighbours);
    if (neighbours.empty() || !hasSupport(q, neighbours)) {
        return false;
    }
    computeWeights(q, neighbours);
    // The splat's own plane needs no average, so its weight does not matter here, even if it is 0.
    // This is reached only when the minimum number of neighbours is 1 or less.
    if (neighbours.size() == 1) {
        normal = neighbours[0].normal;
        offset = -normal.dot(neighbours[0].position);
        return true;
    }
    float w = 0;
    vector3<float> p;
    vector3<float> n;
    for (const SplatNeighbour& s : neighbours) {
        w += s.weight;
        p += s.position * s.weight;
        n += s.normal * s.weight;
    }
    // Every neighbour at the very edge of its kernel: no plane is defined, and dividing by the
    // zero weight would hand out NaN as a value.
    if (!(w > 0)) {
        return false;
    }
    // Dividing by the weight first makes the length test below independent of how much weight was
    // gathered.
    const vector3<float> mean = n / w;
    const float length = std::sqrt(mean.dot(mean));
    normal = length < internal::kZeroNormalLength ? vector3<float>() : mean / length;
    // p is still the weighted sum of positions, hence the division by w. A zero normal makes the
    // offset 0 too, so the value is 0 everywhere and project leaves its point in place.
    offset = -normal.dot(p) / w;
    return true;
}

bool SPSS::valueAndNormal(const vector3<float>& q, std::vector<SplatNeighbour>& neighbours,
                          float& value, vector3<float>& normal) const {
    float offset = 0;
    if (!fitPlane(q, neighbours, offset, normal)) {
        return false;
    }
    value = normal.dot(q) + offset;
    return true;
}

// Runs the same fit as valueAndNormal and drops the normal, so it costs as much and gives the
// identical value.
bool SPSS::value(const vector3<float>& q, std::vector<SplatNeighbour>& neighbours,
                 float& value) const {
    vector3<float> normal;
    return valueAndNormal(q, neighbours, value, normal);
}

bool SPSS::normal(const vector3<float>& q, std::vector<SplatNeighbour>& neighbours,
                  vector3<float>& normal) const {
    float offset = 0;
    return fitPlane(q, neighbours, offset, normal);
}

bool SPSS::project(const vector3<float>& p, std::vector<SplatNeighbour>& neighbours,
                   vector3<float>& projected, vector3<float>* lastNormal) const {
    // Without a single fit there is no surface point to give.
    if (parameters_.maxIterations < 1) {
        return false;
    }
    const float tolerance = parameters_.toleranceScale * parameters_.toleranceFactor;
    // The test below is strict, so a tolerance of 0, which the default toleranceScale gives, never
    // stops the loop early.
    const float tolerance2 = tolerance * tolerance;
    vector3<float> x = p;
    vector3<float> normal;
    for (int i = 0; i < parameters_.maxIterations; ++i) {
        float offset = 0;
        if (!fitPlane(x, neighbours, offset, normal)) {
            // The outputs are written only after the loop, so a failed fit leaves them untouched,
            // and p may be the same object as projected.
            return false;
        }
        // The distance is measured from the original p, not from x: x only chooses where to fit.
        // Stepping from x instead would let the result drift sideways from p.
        const float t = normal.dot(p) + offset;
        const vector3<float> next = p - normal * t;
        const vector3<float> step = next - x;
        x = next;
        if (step.dot(step) < tolerance2) {
            break;
        }
    }
    // Using up the iterations counts as success too. The normal handed out belongs to the last
    // fit, made at the point before the final step.
    projected = x;
    if (lastNormal != nullptr) {
        *lastNormal = normal;
    }
    return true;
}

}  // namespace orb
