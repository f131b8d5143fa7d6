// The fit of the corrections and the drivers that run the steps in order.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "alignment/bundle/color_optimizer.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"
#include "texture/color/radiometric_correction.h"

namespace orb {
namespace {

using ProjectionsMap = std::map<EntityKey, std::shared_ptr<RadiometricCorrection::ProjectionsList>>;
using Record = RadiometricCorrection::Projections;

// Samples of a record that carry values: all of them once sampled (a record whose arrays
// disagree in length is read only as far as all of them reach), none while never sampled.
std::size_t sampledCount(const Record& r) {
    if (r.channels == 0) {
        return 0;
    }
    return std::min({r.points.size(), r.coords.size(), r.values.size() / r.channels});
}

// Normalised image position of sample s: both axes over [-1, 1].
void normalised(const Record& r, std::size_t s, double& x, double& y) {
    const double hw = static_cast<double>(r.width) / 2;
    const double hh = static_cast<double>(r.height) / 2;
    x = (static_cast<double>(r.coords[s].first) - hw) / hw;
    y = (static_cast<double>(r.coords[s].second) - hh) / hh;
}

// Calls fn(record, first camera channel, sample, point) for every sampled sample of a point in
// [0, n) of camera list entry `list`.
template <class Fn>
void forSamples(const RadiometricCorrection::ProjectionsList* list, std::size_t n, Fn&& fn) {
    if (!list) {
        return;
    }
    std::size_t first = 0;
    for (const Record& r : *list) {
        const std::size_t count = sampledCount(r);
        for (std::size_t s = 0; s < count; ++s) {
            const std::int32_t p = r.points[s];
            if (p >= 0 && static_cast<std::size_t>(p) < n) {
                fn(r, first, s, static_cast<std::size_t>(p));
            }
        }
        first += r.channels;
    }
}

// Working data of one estimate call.
struct Fit {
    std::vector<const RadiometricCorrection::ProjectionsList*> cameras;
    std::size_t points = 0;  // N
    std::size_t nc = 0;      // channels
    std::vector<float> mean, target;
    std::vector<unsigned char> enabled;
    std::vector<ColorPolynomial> polys;  // camera j, channel c at j * nc + c
};

Fit startFit(const ProjectionsMap& projections, int channelCount) {
    Fit fit;
    fit.nc = static_cast<std::size_t>(std::max(0, channelCount));
    std::int64_t largest = -1;
    for (const auto& [key, list] : projections) {
        fit.cameras.push_back(list.get());
        if (list) {
            for (const Record& r : *list) {
                for (const std::int32_t p : r.points) {
                    largest = std::max<std::int64_t>(largest, p);
                }
            }
        }
    }
    fit.points = static_cast<std::size_t>(largest + 1);
    fit.mean.assign(fit.points * fit.nc, 0.0f);
    std::vector<std::uint32_t> counts(fit.points * fit.nc, 0);
    for (const auto* list : fit.cameras) {
        forSamples(list, fit.points,
                   [&](const Record& r, std::size_t first, std::size_t s, std::size_t p) {
                       for (std::size_t m = 0; m < r.channels && first + m < fit.nc; ++m) {
                           fit.mean[p * fit.nc + first + m] += r.values[s * r.channels + m];
                           ++counts[p * fit.nc + first + m];
                       }
                   });
    }
    for (std::size_t i = 0; i < fit.mean.size(); ++i) {
        if (counts[i] > 0) {
            fit.mean[i] /= static_cast<float>(counts[i]);
        }
    }
    fit.target = fit.mean;
    fit.enabled.assign(fit.points, 1);
    fit.polys.assign(fit.cameras.size() * fit.nc, ColorPolynomial());
    return fit;
}

// Squared error of every sample against the current model; disables the points whose RMS
// error reaches three times the overall one. Prints the pass line.
void rejectOutliers(Fit& fit) {
    std::vector<double> sum(fit.points, 0.0);
    std::vector<std::uint32_t> count(fit.points, 0);
    double total = 0;
    std::uint64_t samples = 0;
    for (std::size_t j = 0; j < fit.cameras.size(); ++j) {
        forSamples(fit.cameras[j], fit.points,
                   [&](const Record& r, std::size_t first, std::size_t s, std::size_t p) {
                       if (!fit.enabled[p]) {
                           return;
                       }
                       double x, y;
                       normalised(r, s, x, y);
                       double e = 0;
                       for (std::size_t m = 0; m < r.channels && first + m < fit.nc; ++m) {
                           const std::size_t h = first + m;
                           const ColorPolynomial& poly = fit.polys[j * fit.nc + h];
                           const double d = std::exp(ColorPolynomial::logGain(poly, x, y)) *
                                                fit.target[p * fit.nc + h] +
                                            ColorPolynomial::offset(poly, x, y) -
                                            r.values[s * r.channels + m];
                           e += d * d;
                       }
                       sum[p] += e;
                       ++count[p];
                       total += e;
                       ++samples;
                   });
    }
    const double overall = total / static_cast<double>(samples);
    std::size_t disabled = 0;
    for (std::size_t p = 0; p < fit.points; ++p) {
        if (fit.enabled[p] && !(count[p] > 0 && 9 * overall > sum[p] / count[p])) {
            fit.enabled[p] = 0;
        }
        disabled += fit.enabled[p] ? 0 : 1;
    }
    logOut() << "disabled " << disabled << " out of " << fit.points << " points (rms error "
             << std::sqrt(overall / static_cast<double>(fit.nc)) << ")" << std::endl;
}

// Cells per axis of the grid over the normalised image plane in which a camera's samples are
// counted to find where they are sparse: coarse enough that the gaps of a regular or random
// spread of a few hundred samples do not leave a cell sparse.
constexpr int kAnchorCells = 4;
// The share of a cell under an even spread is taken as at least this many samples: the few dozen
// samples of a sparsely covered photo cannot carry a surface's shape through a cell of one or two.
constexpr double kLeastShare = 16;

// The quadratic log-gain surface is only determined where a photo has samples: fitted to samples
// in a band or a corner of the photo it takes whatever curvature explains their disturbances, and
// evaluated over the rest of the photo it reaches gains of a hundred and more. So every cell of
// the photo holding fewer than a quarter of its share under an even spread receives the samples it
// lacks as anchors, spread over the centres of its four quarters: sightings, by this camera, of one
// extra point of its own whose colour is free (it has no prior), with the mean value of the
// camera's samples. Anchors of one camera agree only when its gain is the same at all of them, so
// they pull the surface flat where data are missing but leave its level, the exposure difference
// between photos, to the data. A camera whose samples fill the photo gets none.
void addFlatnessAnchors(SFM::ColorOptimizer& problem, std::size_t pointCount) {
    constexpr int kCells = kAnchorCells * kAnchorCells;
    const std::size_t blockCount = problem.blocks.size();
    std::vector<std::uint64_t> counts(blockCount * kCells, 0);
    std::vector<double> sum(blockCount, 0.0);
    std::vector<std::uint64_t> total(blockCount, 0);
    const auto cellOf = [](double v) {
        // Positions outside the photo (or not numbers) count in the nearest edge cell.
        const double c = std::floor((v + 1) / 2 * kAnchorCells);
        return c >= 0 ? static_cast<int>(std::min(c, kAnchorCells - 1.0)) : 0;
    };
    for (const ColorObservation& o : problem.observations) {
        const auto j = static_cast<std::size_t>(o.block);
        ++counts[j * kCells + static_cast<std::size_t>(cellOf(o.y) * kAnchorCells + cellOf(o.x))];
        if (std::isfinite(o.value)) {
            sum[j] += std::abs(static_cast<double>(o.value));
        }
        ++total[j];
    }
    // One anchor point per camera after the control points; it stays fixed, without a single
    // sighting, for a camera that needs no anchor.
    problem.samples.resize(pointCount + blockCount);
    for (std::size_t j = 0; j < blockCount; ++j) {
        ColorSample& s = problem.samples[pointCount + j];
        s.index = static_cast<std::int32_t>(pointCount + j);
        s.fixed = true;
        s.hasReference = false;
    }
    for (std::size_t j = 0; j < blockCount; ++j) {
        if (problem.blocks[j].fixed || total[j] == 0) {
            continue;
        }
        const double even = std::max(kLeastShare, static_cast<double>(total[j]) / kCells);
        double level = sum[j] / static_cast<double>(total[j]);
        if (!(level > 1e-6) || !std::isfinite(level)) {
            level = 1;
        }
        std::size_t added = 0;
        for (int cell = 0; cell < kCells; ++cell) {
            const auto count = static_cast<double>(counts[j * kCells + cell]);
            if (4 * count >= even) {
                continue;
            }
            const auto lacking = static_cast<std::size_t>(std::ceil(even - count));
            for (std::size_t a = 0; a < lacking; ++a) {
                ColorObservation o;
                o.block = static_cast<std::int32_t>(j);
                o.sample = static_cast<std::int32_t>(pointCount + j);
                o.x = ((cell % kAnchorCells) + 0.25 + 0.5 * static_cast<double>(a % 2)) * 2 /
                          kAnchorCells -
                      1;
                o.y = ((cell / kAnchorCells) + 0.25 + 0.5 * static_cast<double>(a / 2 % 2)) * 2 /
                          kAnchorCells -
                      1;
                o.value = static_cast<float>(level);
                problem.observations.push_back(o);
            }
            added += lacking;
        }
        // Starts at the colour that matches the camera's present level, so an unchanged surface
        // costs nothing.
        ColorSample& s = problem.samples[pointCount + j];
        const double level0 = problem.blocks[j].coefficients.at(0).coefficients[0];
        ColorSample::set(s, static_cast<float>(level * std::exp(-level0)), 1.0);
        s.fixed = added == 0;
    }
}

// Builds and solves the problem of channel c; copies the solved polynomials and colours back.
void solveChannel(Fit& fit, std::size_t c, const std::vector<std::int32_t>& newIndex,
                  std::size_t enabledCount) {
    SFM::ColorOptimizer problem(ColorOptimizerSettings{1, 1e-6, 50});
    problem.blocks.resize(fit.cameras.size());
    for (std::size_t j = 0; j < fit.cameras.size(); ++j) {
        ColorParamBlock& b = problem.blocks[j];
        b.fixed = false;
        b.hasGain = true;
        b.hasOffset = false;
        b.degree = 2;
        b.coefficients = {fit.polys[j * fit.nc + c]};
    }
    problem.samples.resize(enabledCount);
    for (std::size_t p = 0; p < fit.points; ++p) {
        if (newIndex[p] < 0) {
            continue;
        }
        ColorSample& s = problem.samples[static_cast<std::size_t>(newIndex[p])];
        ColorSample::set(s, fit.target[p * fit.nc + c], 1.0);
        s.fixed = false;
        s.index = newIndex[p];
        s.reference = fit.mean[p * fit.nc + c];
        s.referenceWeight = 1.0;
        s.hasReference = true;
    }
    std::size_t reserve = 0;
    for (const auto* list : fit.cameras) {
        forSamples(list, fit.points, [&](const Record&, std::size_t, std::size_t, std::size_t p) {
            reserve += newIndex[p] >= 0 ? 1 : 0;
        });
    }
    problem.observations.reserve(reserve);
    for (std::size_t j = 0; j < fit.cameras.size(); ++j) {
        forSamples(fit.cameras[j], fit.points,
                   [&](const Record& r, std::size_t first, std::size_t s, std::size_t p) {
                       if (newIndex[p] < 0 || c < first || c >= first + r.channels) {
                           return;
                       }
                       ColorObservation o;
                       o.block = static_cast<std::int32_t>(j);
                       o.sample = newIndex[p];
                       normalised(r, s, o.x, o.y);
                       o.value = r.values[s * r.channels + (c - first)];
                       problem.observations.push_back(o);
                   });
    }
    // A camera without a single observation in this channel (its photo missing, or fewer
    // channels) would give the solver parameters that nothing constrains, and its system could
    // not be factored, losing the fit of every camera: such a camera keeps its polynomial.
    std::vector<unsigned char> observed(fit.cameras.size(), 0);
    for (const ColorObservation& o : problem.observations) {
        observed[static_cast<std::size_t>(o.block)] = 1;
    }
    for (std::size_t j = 0; j < fit.cameras.size(); ++j) {
        problem.blocks[j].fixed = observed[j] == 0;
    }
    addFlatnessAnchors(problem, enabledCount);
    // A problem that could not be solved leaves the blocks and samples where they started, which
    // is the state this pass began with.
    (void)problem.optimize();
    for (std::size_t j = 0; j < fit.cameras.size(); ++j) {
        fit.polys[j * fit.nc + c] = problem.blocks[j].coefficients.at(0);
    }
    for (std::size_t p = 0; p < fit.points; ++p) {
        if (newIndex[p] >= 0) {
            fit.target[p * fit.nc + c] =
                problem.samples[static_cast<std::size_t>(newIndex[p])].value;
        }
    }
}

}  // namespace

void RadiometricCorrection::estimate(const ProgressCallback& progress) {
    Fit fit = startFit(projections_, channelCount_);
    logOut() << "estimating corrections... " << std::endl;
    const auto start = internal::StageClock::now();
    for (int pass = 0; pass < 3; ++pass) {
        rejectOutliers(fit);
        std::vector<std::int32_t> newIndex(fit.points, -1);
        std::size_t enabledCount = 0;
        for (std::size_t p = 0; p < fit.points; ++p) {
            if (fit.enabled[p]) {
                newIndex[p] = static_cast<std::int32_t>(enabledCount++);
            }
        }
        const double base = pass * 100.0 / 3;
        for (std::size_t c = 0; c < fit.nc; ++c) {
            progress.setProgress(base +
                                 (static_cast<double>(c) * 100 / static_cast<double>(fit.nc)) *
                                     (100.0 / 3) / 100);
            solveChannel(fit, c, newIndex, enabledCount);
        }
        progress.setProgress((pass + 1) * 100.0 / 3);
        fit.mean = fit.target;
    }
    logOut() << "finished RBA in " << internal::secondsSince(start) << " seconds" << std::endl;
    std::size_t j = 0;
    for (const auto& [key, list] : projections_) {
        corrections_[key] = ImageColorCorrection(fit.polys.begin() + j * fit.nc,
                                                 fit.polys.begin() + (j + 1) * fit.nc);
        ++j;
    }
}

void RadiometricCorrection::compute(const std::shared_ptr<Frame>& frame, const KeySet& keys,
                                    const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    collectSurfaceProjections(frame, frame->camerasByKeys(keys), ProgressCallback());
    run(frame, progress);
}

void RadiometricCorrection::run(const std::shared_ptr<Frame>& frame,
                                const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    KeySet keys;
    for (const auto& entry : projections_) {
        keys.insert(entry.first);
    }
    analyzeImages(frame, frame->camerasByKeys(keys), ProgressAdaptor(progress, 0, 50));
    estimate(ProgressAdaptor(progress, 50, 100));
}

void RadiometricCorrection::collectSurfaceProjections(
    const std::shared_ptr<Frame>& frame, const std::vector<std::shared_ptr<Camera>>& cameras,
    const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    std::vector<vector3<float>> points;
    collectControlPoints(frame, points);
    progress.setProgress(20);
    std::mutex insert;
    ExceptionHolder holder;
    internal::parallelFor(cameras.size(), 1, internal::loopThreads(), [&](std::size_t i) {
        runCapturing(holder, [&] {
            if (!cameras[i]) {
                return;
            }
            Projections record;
            collectProjections(*cameras[i], points, record, 0);
            if (record.points.empty()) {
                return;
            }
            auto list = std::make_shared<ProjectionsList>(1, std::move(record));
            std::lock_guard lock(insert);
            setProjections(cameras[i]->base()->key, std::move(list));
        });
    });
    rethrowCaptured(holder);
    compactPointIndices();
}

void RadiometricCorrection::analyzeImages(const std::shared_ptr<Frame>& frame,
                                          const std::vector<std::shared_ptr<Camera>>& cameras,
                                          const ProgressCallback& progress) {
    const auto start = internal::StageClock::now();
    const std::size_t n = cameras.size();
    logOut() << "analyzing " << n << " images... " << std::flush;
    std::mutex console;
    std::size_t done = 0;
    ExceptionHolder holder;
    internal::parallelFor(n, 1, internal::loopThreads(), [&](std::size_t i) {
        if (holder.failed()) {
            return;
        }
        bool sampled = false;
        runCapturing(holder, [&] { sampled = analyzeImage(frame, cameras[i].get()); });
        std::lock_guard lock(console);
        logOut() << (sampled ? "*" : "?") << std::flush;
        ++done;
        progress.setProgress(static_cast<double>(done) * 100 / static_cast<double>(n));
    });
    rethrowCaptured(holder);
    progress.setProgress(100);
    logOut() << " done in " << internal::secondsSince(start) << " sec" << std::endl;
}

}  // namespace orb
