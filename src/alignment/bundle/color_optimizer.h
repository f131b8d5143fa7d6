#pragma once

// Radiometric adjustment of overlapping photos, one colour channel at a time: per photo a
// ColorPolynomial (log gain G_i and offset O_i), per sample point its true colour S, fitted to the
// recorded values v = S exp(G_i(x, y)) + O_i(x, y) of the point seen in photo i at normalised
// position (x, y) (color_correction.h), by bundle_adjust with the photos as reduced blocks and the
// samples as eliminated blocks.
//
// Use: fill blocks, samples, observations (and optional regularisers) directly, call optimize(),
// read the fitted first polynomial of every block's coefficients and every sample's value.
// Coefficients and sample colours are stored in single precision, the arithmetic is double.
//
// Threads: the const Problem operations may run concurrently (the solver does so); optimize,
// trialCost and applyUpdate belong to one caller.

#include <cstdint>
#include <vector>

#include "alignment/bundle/color_correction.h"
#include "alignment/bundle/problem.h"

namespace orb {

struct ColorOptimizerSettings {
    int verbosity = 0;  // the solver's log level
    double tolerance = 1e-6;
    int maxIterations = 50;
};

// One photo: its correction model and which of its coefficients are estimated.
struct ColorParamBlock {
    bool fixed = false;      // takes no step
    bool hasGain = true;     // log-gain coefficients estimated
    bool hasOffset = false;  // offset coefficients estimated
    // Degree of the estimated coefficients: <= 0 one (c0), 1 three, 2 six, >= 3 ten.
    std::int32_t degree = 0;
    std::vector<ColorPolynomial> coefficients;  // only the first element is used and updated
    std::vector<ColorPolynomial> previous;      // copy taken before each update

    // Estimated coefficients per polynomial: 1, 3, 6 or 10.
    int termCount() const;
    // Parameters of the block: 0 when fixed, else termCount times (hasGain + hasOffset).
    std::size_t parameterCount() const;
    // The block's coefficients (the first element is the fitted polynomial).
    static const std::vector<ColorPolynomial>& coefficientsOf(const ColorParamBlock& block) {
        return block.coefficients;
    }
    // Replaces the coefficients with a copy of `values`.
    static void setCoefficients(ColorParamBlock& block,
                                const std::vector<ColorPolynomial>& values) {
        block.coefficients = values;
    }
};

// One sample point in this channel.
struct ColorSample {
    float value = 0;     // S, the current estimate of the true colour
    float previous = 0;  // value before the last update
    double weight = 1;   // weight of every observation of this sample
    bool fixed = false;  // takes no step (block size 0)
    std::int32_t index = 0;
    float reference = 0;         // colour the sample is drawn towards
    double referenceWeight = 0;  // weight of that term
    bool hasReference = false;

    // Stores value and weight; the other fields stay.
    static void set(ColorSample& sample, float value, double weight) {
        sample.value = value;
        sample.weight = weight;
    }
};

// A sighting of a sample in a photo.
struct ColorObservation {
    std::int32_t block = 0;   // photo
    std::int32_t sample = 0;  // sample point
    double x = 0, y = 0;      // normalised image position
    float value = 0;          // recorded colour
};

// Pulls the constant coefficients c0 (and d0) of a photo towards 0.
struct ColorRegulariser {
    std::int32_t block = 0;
    double weight = 0;
};

namespace SFM {

// The colour problem; see the top of this header. Fails: the slots report nothing; out-of-range
// indices give size 0, empty lists or no output.
class ColorOptimizer final : public Problem {
  public:
    explicit ColorOptimizer(const ColorOptimizerSettings& settings);
    ~ColorOptimizer() override;

    // Groups the observations by sample (sorted by sample, then block), builds sampleStart and
    // runs bundle_adjust. Returns the solver's result (false when there is nothing to solve, or
    // no reduced system could be solved).
    [[nodiscard]] bool optimize();

    std::size_t reducedBlockCount() const override;
    std::size_t eliminatedBlockCount() const override;
    std::size_t blockSize(std::size_t block) const override;
    std::size_t residualSize(std::size_t residual) const override;
    std::size_t pairResidualSize(std::size_t eliminated, std::size_t residual) const override;
    std::size_t residualList(std::vector<std::size_t>& out) const override;
    void residualsOfBlock(std::size_t eliminated, std::vector<std::size_t>& out) const override;
    void blocksOfResidual(std::size_t residual, std::vector<std::size_t>& out) const override;
    void blocksOfPairResidual(std::size_t eliminated, std::size_t residual,
                              std::vector<std::size_t>& out) const override;
    void evaluateResidual(std::size_t residual, double* cost, double* values,
                          double* jacobian) const override;
    void evaluateResidualPair(std::size_t eliminated, std::size_t residual, double* cost,
                              double* values, double* jacobian) const override;
    double trialCost(const double* step) const override;
    void applyUpdate(const double* step) override;

    ColorOptimizerSettings settings;
    std::vector<ColorParamBlock> blocks;
    std::vector<ColorSample> samples;
    std::vector<ColorObservation> observations;
    std::vector<ColorRegulariser> regularisers;
    // Observations of sample s are observations[sampleStart[s] .. sampleStart[s + 1]).
    std::vector<std::uint64_t> sampleStart;
};

}  // namespace SFM
}  // namespace orb
