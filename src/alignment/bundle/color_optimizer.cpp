/*
 * Fits colour polynomials per block and one value per sample by nonlinear least squares, so that
 * value * exp(G) + O matches the observed colours. optimize() sorts the observations by sample,
 * indexes them and passes the object to the sparse solver as its problem, to be queried through
 * the methods below. Parameters are numbered with the blocks first and then the samples, and a
 * step vector holds their non-fixed parts in that order. Size queries, Jacobian columns,
 * trialCost() and applyUpdate() must agree on this layout.
 */
#include "alignment/bundle/color_optimizer.h"

#include <algorithm>
#include <cmath>

#include "alignment/bundle/sparse_lm_solver.h"

namespace orb {

// A degree below 0 counts as 0 and one above 3 as 3. The result is a prefix length of the monomial
// order, so a lower degree leaves the later coefficients at their current values.
int ColorParamBlock::termCount() const {
    if (degree <= 0) {
        return 1;
    }
    if (degree == 1) {
        return 3;
    }
    return degree == 2 ? 6 : 10;
}

// Degree 2 with gain and offset both on gives 6 * 2 = 12; with neither on, the count is 0, just as
// for a fixed block.
std::size_t ColorParamBlock::parameterCount() const {
    if (fixed) {
        return 0;
    }
    return static_cast<std::size_t>(termCount()) * ((hasGain ? 1u : 0u) + (hasOffset ? 1u : 0u));
}

namespace SFM {

namespace {

// Applies a block's share of a step to its first polynomial.
void updateBlock(ColorParamBlock& b, const double* step) {
    // Saved before the early return, so a fixed block also ends with previous equal to its
    // coefficients.
    b.previous = b.coefficients;
    if (b.fixed || b.coefficients.empty()) {
        return;
    }
    float* c = b.coefficients[0].coefficients;
    const int n = b.termCount();
    if (b.hasGain) {
        for (int k = 0; k < n; ++k) {
            c[k] = static_cast<float>(static_cast<double>(c[k]) + *step++);
        }
    }
    if (b.hasOffset) {
        for (int k = 0; k < n; ++k) {
            c[ColorPolynomial::kTerms + k] =
                static_cast<float>(static_cast<double>(c[ColorPolynomial::kTerms + k]) + *step++);
        }
    }
}

const ColorPolynomial& firstPolynomial(const ColorParamBlock& b) {
    // Static, so the returned reference stays valid. It makes a block without polynomials act as
    // gain 1 and offset 0.
    static const ColorPolynomial identity;
    return b.coefficients.empty() ? identity : b.coefficients[0];
}

// Observation term against a block (possibly a trial copy) and a sample value.
void observationTerm(const ColorObservation& o, const ColorParamBlock& b, const ColorSample& s,
                     float value, double* cost, double* values, double* jacobian) {
    const ColorPolynomial& p = firstPolynomial(b);
    const double G = ColorPolynomial::logGain(p, o.x, o.y);
    const double O = ColorPolynomial::offset(p, o.x, o.y);
    const double f = std::exp(G);
    // With value 0.5, exp(G) = 2, O = 0.1, an observed 1.0 and weight 2, r is 2 * (1.0 + 0.1 -
    // 1.0) = 0.2.
    const double r = s.weight * (static_cast<double>(value) * f + O - static_cast<double>(o.value));
    if (cost != nullptr) {
        const float rf = static_cast<float>(r);
        *cost = 0.5 * static_cast<double>(rf * rf);
    }
    if (values != nullptr) {
        // The residual goes out negated while the Jacobian is that of r itself, so normal
        // equations built from the two yield a step to be added to the parameters.
        values[0] = -r;
    }
    if (jacobian != nullptr) {
        double m[ColorPolynomial::kTerms];
        ColorPolynomial::monomials(o.x, o.y, m);
        std::size_t col = 0;
        if (!b.fixed) {
            const int n = b.termCount();
            if (b.hasGain) {
                for (int k = 0; k < n; ++k) {
                    jacobian[col++] = s.weight * static_cast<double>(value) * f * m[k];
                }
            }
            if (b.hasOffset) {
                for (int k = 0; k < n; ++k) {
                    jacobian[col++] = s.weight * m[k];
                }
            }
        }
        if (!s.fixed) {
            // The sample's column follows the block's, in the order blocksOfPairResidual() lists
            // them; it is column 0 when the block has no parameters.
            jacobian[col] = s.weight * f;
        }
    }
}

void referenceTerm(const ColorSample& s, float value, double* cost, double* values,
                   double* jacobian) {
    const double r = s.referenceWeight * static_cast<double>(value - s.reference);
    if (cost != nullptr) {
        *cost = 0.5 * r * r;
    }
    if (values != nullptr) {
        values[0] = -r;
    }
    if (jacobian != nullptr && !s.fixed) {
        jacobian[0] = s.referenceWeight;
    }
}

void regulariserTerm(const ColorRegulariser& q, const ColorParamBlock& b, double* cost,
                     double* values, double* jacobian) {
    const ColorPolynomial& p = firstPolynomial(b);
    // Only the constant terms are pulled toward zero, that is toward gain 1 and offset 0.
    // Residuals are packed, so with the gain off the offset's sits in r[0].
    double r[2];
    std::size_t n = 0;
    if (b.hasGain) {
        r[n++] = q.weight * static_cast<double>(p.coefficients[0]);
    }
    if (b.hasOffset) {
        r[n++] = q.weight * static_cast<double>(p.coefficients[ColorPolynomial::kTerms]);
    }
    if (cost != nullptr) {
        *cost = 0.5 * (n > 0 ? r[0] * r[0] : 0.0) + 0.5 * (n > 1 ? r[1] * r[1] : 0.0);
    }
    if (values != nullptr) {
        for (std::size_t k = 0; k < n; ++k) {
            values[k] = -r[k];
        }
    }
    if (jacobian != nullptr && !b.fixed) {
        const std::size_t params = b.parameterCount();
        // Entries are addressed as parameter * n + row, and only one per row is set afterwards.
        // For degree 1 with gain and offset, n is 2 and there are 6 parameters: c0 lands at 0 and
        // d0, parameter 3, at 3 * 2 + 1 = 7.
        std::fill(jacobian, jacobian + params * n, 0.0);
        const std::size_t terms = static_cast<std::size_t>(b.termCount());
        std::size_t row = 0;
        if (b.hasGain) {
            jacobian[0 * n + row] = q.weight;  // c0 is parameter 0
            ++row;
        }
        if (b.hasOffset) {
            const std::size_t d0 = b.hasGain ? terms : 0;
            jacobian[d0 * n + row] = q.weight;
        }
    }
}

}  // namespace

ColorOptimizer::ColorOptimizer(const ColorOptimizerSettings& s) : settings(s) {}

ColorOptimizer::~ColorOptimizer() = default;

bool ColorOptimizer::optimize() {
    // The sort gives each sample one contiguous run, which sampleStart depends on. It reorders the
    // member vector, so observation indices taken before this call no longer hold.
    std::sort(observations.begin(), observations.end(),
              [](const ColorObservation& a, const ColorObservation& b) {
                  return a.sample != b.sample ? a.sample < b.sample : a.block < b.block;
              });
    // The extra last entry closes the final run. Observations of samples 0, 0, 2 with three
    // samples give 0, 2, 2, 3, so sample 1 has an empty run.
    sampleStart.assign(samples.size() + 1, observations.size());
    std::size_t o = 0;
    for (std::size_t s = 0; s < samples.size(); ++s) {
        while (o < observations.size() && observations[o].sample < static_cast<std::int32_t>(s)) {
            ++o;
        }
        sampleStart[s] = o;
    }
    SparseLMSolver solver;
    solver.problem = this;
    solver.verbosity = settings.verbosity;
    solver.maxIterations = settings.maxIterations;
    solver.tolerance = settings.tolerance;
    return bundle_adjust(solver, nullptr);
}

std::size_t ColorOptimizer::reducedBlockCount() const {
    return blocks.size();
}

// Samples can be eliminated one at a time because no residual involves two of them.
std::size_t ColorOptimizer::eliminatedBlockCount() const {
    return samples.size();
}

std::size_t ColorOptimizer::blockSize(std::size_t b) const {
    if (b < blocks.size()) {
        return blocks[b].parameterCount();
    }
    b -= blocks.size();
    return b < samples.size() && !samples[b].fixed ? 1 : 0;
}

std::size_t ColorOptimizer::residualSize(std::size_t r) const {
    if (r >= regularisers.size()) {
        return 0;
    }
    const ColorParamBlock& b = blocks[static_cast<std::size_t>(regularisers[r].block)];
    return (b.hasGain ? 1u : 0u) + (b.hasOffset ? 1u : 0u);
}

// Pair residual ids run through the observations first, then one reference slot per sample: with
// 100 observations, the reference of sample 4 is 104.
std::size_t ColorOptimizer::pairResidualSize(std::size_t, std::size_t r) const {
    return r < observations.size() + samples.size() ? 1 : 0;
}

std::size_t ColorOptimizer::residualList(std::vector<std::size_t>& out) const {
    out.resize(regularisers.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = i;
    }
    return out.size();
}

void ColorOptimizer::residualsOfBlock(std::size_t e, std::vector<std::size_t>& out) const {
    out.clear();
    // Without an offset table that matches the samples, as optimize() builds it, the list stays
    // empty.
    if (e >= samples.size() || sampleStart.size() != samples.size() + 1) {
        return;
    }
    for (std::uint64_t o = sampleStart[e]; o < sampleStart[e + 1]; ++o) {
        out.push_back(static_cast<std::size_t>(o));
    }
    if (samples[e].hasReference) {
        out.push_back(observations.size() + e);
    }
}

void ColorOptimizer::blocksOfResidual(std::size_t r, std::vector<std::size_t>& out) const {
    out.clear();
    if (r < regularisers.size()) {
        const std::size_t b = static_cast<std::size_t>(regularisers[r].block);
        if (blocks[b].parameterCount() != 0) {
            out.push_back(b);
        }
    }
}

void ColorOptimizer::blocksOfPairResidual(std::size_t e, std::size_t r,
                                          std::vector<std::size_t>& out) const {
    out.clear();
    const std::size_t K = observations.size();
    if (r < K) {
        const std::size_t b = static_cast<std::size_t>(observations[r].block);
        if (blocks[b].parameterCount() != 0) {
            out.push_back(b);
        }
        out.push_back(blocks.size() + e);  // size 0 for a fixed sample: no columns
    } else if (r < K + samples.size()) {
        out.push_back(blocks.size() + (r - K));
    }
}

void ColorOptimizer::evaluateResidual(std::size_t r, double* cost, double* values,
                                      double* jacobian) const {
    if (r < regularisers.size()) {
        const ColorRegulariser& q = regularisers[r];
        regulariserTerm(q, blocks[static_cast<std::size_t>(q.block)], cost, values, jacobian);
    }
}

void ColorOptimizer::evaluateResidualPair(std::size_t e, std::size_t r, double* cost,
                                          double* values, double* jacobian) const {
    if (e >= samples.size()) {
        return;
    }
    const std::size_t K = observations.size();
    if (r < K) {
        const ColorObservation& o = observations[r];
        const ColorSample& s = samples[static_cast<std::size_t>(o.sample)];
        observationTerm(o, blocks[static_cast<std::size_t>(o.block)], s, s.value, cost, values,
                        jacobian);
    } else if (r < K + samples.size()) {
        const ColorSample& s = samples[r - K];
        referenceTerm(s, s.value, cost, values, jacobian);
    }
}

// Works on a copy of the blocks and leaves the members alone; a null step gives the current cost.
// It reads sampleStart, so the table must be built first.
double ColorOptimizer::trialCost(const double* step) const {
    std::vector<ColorParamBlock> trial = blocks;
    std::size_t offset = 0;
    if (step != nullptr) {
        for (ColorParamBlock& b : trial) {
            updateBlock(b, step + offset);
            offset += b.parameterCount();
        }
    }
    double total = 0;
    for (const ColorRegulariser& q : regularisers) {
        double c = 0;
        regulariserTerm(q, trial[static_cast<std::size_t>(q.block)], &c, nullptr, nullptr);
        total += c;
    }
    for (std::size_t s = 0; s < samples.size(); ++s) {
        const ColorSample& sample = samples[s];
        float value = sample.value;
        if (step != nullptr && !sample.fixed) {
            // Rounded to float just as applyUpdate() does, so the trial cost is that of the values
            // the same step would store.
            value = static_cast<float>(static_cast<double>(value) + step[offset++]);
        }
        for (std::uint64_t o = sampleStart[s]; o < sampleStart[s + 1]; ++o) {
            const ColorObservation& ob = observations[o];
            double c = 0;
            observationTerm(ob, trial[static_cast<std::size_t>(ob.block)], sample, value, &c,
                            nullptr, nullptr);
            total += c;
        }
        if (sample.hasReference) {
            double c = 0;
            referenceTerm(sample, value, &c, nullptr, nullptr);
            total += c;
        }
    }
    return total;
}

void ColorOptimizer::applyUpdate(const double* step) {
    // A fixed block or sample must not advance offset, here or in trialCost(); otherwise the later
    // parameters would read the wrong step entries.
    std::size_t offset = 0;
    for (ColorParamBlock& b : blocks) {
        updateBlock(b, step + offset);
        offset += b.parameterCount();
    }
    for (ColorSample& s : samples) {
        s.previous = s.value;
        if (!s.fixed) {
            s.value = static_cast<float>(static_cast<double>(s.value) + step[offset++]);
        }
    }
}

}  // namespace SFM
}  // namespace orb
