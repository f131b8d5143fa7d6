#include "dense/stereo/sgm_optimizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <tuple>
#include <utility>

#include "dense/stereo/cost_volume.h"
#include "dense/stereo/internal/sgm_directions.h"
#include "dense/stereo/internal/sgm_path_step.h"
#include "dense/stereo/wta_optimizer.h"
#include "foundation/cpu_features.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

using internal::kSgDirections;
using internal::SgDirection;

struct SgPixel {
    std::int64_t x;
    std::int64_t y;
};

int sgParity(const SgDirection& d, std::int64_t x, std::int64_t y) {
    return static_cast<int>((x * d.px + y * d.py) & 1);
}

SgPixel sgPredecessor(const SgDirection& d, std::int64_t x, std::int64_t y) {
    const int b = sgParity(d, x, y);
    return {x - d.dx[1 - b], y - d.dy[1 - b]};
}

bool sgInside(SgPixel p, std::int64_t width, std::int64_t height) {
    return p.x >= 0 && p.y >= 0 && p.x < width && p.y < height;
}

// The first pixels of the direction's paths: the border pixels whose predecessor lies outside the
// region, each once (a one-pixel-wide region lists its single column or row once).
std::vector<SgPixel> sgPathStarts(const SgDirection& d, std::int64_t width, std::int64_t height) {
    std::vector<SgPixel> border;
    if (width == 1 || height == 1) {
        for (std::int64_t y = 0; y < height; ++y) {
            for (std::int64_t x = 0; x < width; ++x) {
                border.push_back({x, y});
            }
        }
    } else {
        const std::int64_t n = 2 * width + 2 * height - 4;
        for (std::int64_t c = 0; c < n; ++c) {
            if (c < width - 1) {
                border.push_back({c, 0});
            } else if (c < 2 * width - 2) {
                border.push_back({2 * width - 2 - c, height - 1});
            } else if (c < 2 * width + height - 3) {
                border.push_back({width - 1, c - 2 * width + 2});
            } else {
                border.push_back({0, 2 * width + 2 * height - 4 - c});
            }
        }
    }
    std::vector<SgPixel> starts;
    for (const SgPixel& p : border) {
        if (!sgInside(sgPredecessor(d, p.x, p.y), width, height)) {
            starts.push_back(p);
        }
    }
    return starts;
}

// The largest disparity count a plain path has started with in this process.
std::atomic<std::int64_t> sgLargestDisparityCount{0};

void sgNoteDisparityCount(std::int64_t ndisp) {
    std::int64_t seen = sgLargestDisparityCount.load();
    while (ndisp > seen) {
        if (sgLargestDisparityCount.compare_exchange_weak(seen, ndisp)) {
            logOut() << "Max disp: " << ndisp << std::endl;
            return;
        }
    }
}

// Path costs of one pixel of a ranged path from its predecessor's (range [pm, pm + pn), minimum
// pmin): the neighbour's costs outside its range are those at its nearest disparity.
void sgRangedStep(const std::uint16_t* c, std::int64_t m, std::int64_t n, const std::uint16_t* prev,
                  std::int64_t pm, std::int64_t pn, int pmin, int p1, int penalty,
                  std::uint16_t* out) {
    const auto at = [&](std::int64_t d) {
        return int{prev[std::clamp(d, pm, pm + pn - 1) - pm]} - pmin;
    };
    for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t d = m + k;
        const int best =
            std::min(std::min(at(d), at(d - 1) + p1), std::min(at(d + 1) + p1, penalty));
        out[k] = static_cast<std::uint16_t>(std::clamp(int{c[k]} + best, 0, 65535));
    }
}

}  // namespace

bool StereoOptSG::prepare8u(const std::uint8_t* left, const std::uint8_t* right, std::int64_t width,
                            std::int64_t height, std::int32_t channels) {
    keepImage(left, nullptr, width, height, channels);
    return selector_->prepare8u(left, right, width, height, channels);
}

bool StereoOptSG::prepareFloat(const float* left, const float* right, std::int64_t width,
                               std::int64_t height, std::int32_t channels) {
    keepImage(nullptr, left, width, height, channels);
    return selector_->prepareFloat(left, right, width, height, channels);
}

void StereoOptSG::keepImage(const std::uint8_t* image8u, const float* imageFloat,
                            std::int64_t width, std::int64_t height, std::int32_t channels) {
    image8u_ = image8u;
    imageFloat_ = imageFloat;
    imageWidth_ = width;
    imageHeight_ = height;
    channels_ = channels;
}

bool StereoOptSG::regionInside(std::int64_t x0, std::int64_t y0, std::int64_t width,
                               std::int64_t height) const {
    return imageWidth_ > 0 && channels_ > 0 && x0 >= 0 && y0 >= 0 && width >= 0 && height >= 0 &&
           width <= imageWidth_ - x0 && height <= imageHeight_ - y0;
}

int StereoOptSG::gradient(std::int64_t x, std::int64_t y, std::int64_t xp, std::int64_t yp) const {
    const int used = channels_ >= 3 ? 3 : 1;
    const std::int64_t a = (y * imageWidth_ + x) * channels_;
    const std::int64_t b = (yp * imageWidth_ + xp) * channels_;
    if (image8u_ != nullptr) {
        int g = 0;
        for (int c = 0; c < used; ++c) {
            g = std::max(g, std::abs(int{image8u_[a + c]} - int{image8u_[b + c]}));
        }
        return g >> 2;
    }
    if (imageFloat_ != nullptr) {
        float g = 0.0f;
        for (int c = 0; c < used; ++c) {
            g = std::max(g, std::fabs(imageFloat_[a + c] - imageFloat_[b + c]));
        }
        const float scaled = g * 64.0f;
        // A difference beyond any penalty (or infinite) counts as the steepest edge; NaN as none.
        return scaled >= 65536.0f ? 65536 : static_cast<int>(scaled >= 0.0f ? scaled : 0.0f);
    }
    return 0;
}

int StereoOptSG::penaltyAt(int direction, std::int64_t x0, std::int64_t y0, std::int64_t width,
                           std::int64_t height, std::int64_t x, std::int64_t y) const {
    const SgPixel p = sgPredecessor(kSgDirections[direction], x, y);
    int penalty = p2_;
    if (sgInside(p, width, height)) {
        const int g = gradient(x0 + x, y0 + y, x0 + p.x, y0 + p.y);
        penalty = g != 0 ? p2_ / g : p2_;
    }
    return std::min(65535, std::max(penalty, p1_ + 1));
}

void StereoOptSG::computePenalties(int direction, std::int64_t x0, std::int64_t y0,
                                   std::int64_t width, std::int64_t height) {
    penaltyMap_.resize(static_cast<size_t>(width * height));
    internal::parallelForEach(static_cast<size_t>(height), [&](size_t row) {
        const auto y = static_cast<std::int64_t>(row);
        for (std::int64_t x = 0; x < width; ++x) {
            penaltyMap_[static_cast<size_t>(y * width + x)] =
                static_cast<std::uint16_t>(penaltyAt(direction, x0, y0, width, height, x, y));
        }
    });
}

// What every step of one uniform aggregation reads.
struct StereoOptSG::Sweep {
    const std::uint16_t* costs;
    internal::SgForm form;
    internal::SgStep step;  // the form's step, chosen once for all the sweep's steps
    int threads;
    // L' of a path's first pixel: L = c there.
    internal::AlignedVector<std::uint16_t> zeros;
    // The penalty of every 8-bit gradient g = difference >> 2 (0 to 63); g = 0 also stands for a
    // path's first pixel.
    std::uint16_t greyPenalty[64];
    // Where the selector writes each row's winners once every vertical sweep has added to it
    // (null: the caller selects afterwards), and how many sweeps add to every row.
    float* outDisparity = nullptr;
    float* outAux = nullptr;
    size_t sweepsPerRow = 0;
    // The directions along rows, which the first vertical sweep to reach a row steps before it
    // adds to the row (null: sweepHorizontal stepped every row before).
    const std::vector<int>* horizontal = nullptr;
};

// The neighbours whose gradients computeGradients keeps; the other four neighbours of a pixel
// are these of the neighbour, seen from it (the gradient is symmetric).
constexpr int kGradientOffsets[4][2] = {{1, 0}, {0, 1}, {1, 1}, {-1, 1}};

void StereoOptSG::computeGradients(int threads) {
    const std::int64_t plane = width_ * height_;
    gradients_.resize(static_cast<size_t>(4 * plane));
    const std::int64_t ch = channels_;
    const std::uint8_t* region = image8u_ + (y0_ * imageWidth_ + x0_) * ch;
    const std::int64_t rowStride = imageWidth_ * ch;
    const int used = channels_ >= 3 ? 3 : 1;
    internal::parallelFor(
        static_cast<size_t>(height_), internal::evenChunk(height_, threads), threads,
        [&](size_t row) {
            const auto y = static_cast<std::int64_t>(row);
            for (int m = 0; m < 4; ++m) {
                const std::int64_t ox = kGradientOffsets[m][0];
                const std::int64_t oy = kGradientOffsets[m][1];
                std::uint8_t* out = gradients_.data() + m * plane + y * width_;
                if (y + oy >= height_) {
                    continue;  // no neighbour: never read
                }
                const std::uint8_t* a = region + y * rowStride;
                const std::uint8_t* b = region + (y + oy) * rowStride + ox * ch;
                const std::int64_t from = std::max<std::int64_t>(0, -ox);
                const std::int64_t to = std::min(width_, width_ - ox);
                if (ch == 1) {
                    for (std::int64_t x = from; x < to; ++x) {
                        out[x] = static_cast<std::uint8_t>(std::abs(int{a[x]} - int{b[x]}) >> 2);
                    }
                    continue;
                }
                if (ch == 3) {
                    for (std::int64_t x = from; x < to; ++x) {
                        const std::uint8_t* pa = a + 3 * x;
                        const std::uint8_t* pb = b + 3 * x;
                        const int g = std::max(std::max(std::abs(int{pa[0]} - int{pb[0]}),
                                                        std::abs(int{pa[1]} - int{pb[1]})),
                                               std::abs(int{pa[2]} - int{pb[2]}));
                        out[x] = static_cast<std::uint8_t>(g >> 2);
                    }
                    continue;
                }
                for (std::int64_t x = from; x < to; ++x) {
                    int g = 0;
                    for (int c = 0; c < used; ++c) {
                        g = std::max(g, std::abs(int{a[x * ch + c]} - int{b[x * ch + c]}));
                    }
                    out[x] = static_cast<std::uint8_t>(g >> 2);
                }
            }
        });
}

void StereoOptSG::rowPenalties(const Sweep& sweep, int direction, std::int64_t y,
                               std::int64_t xBegin, std::int64_t xEnd, std::uint16_t* out) const {
    const SgDirection& d = kSgDirections[direction];
    if (image8u_ == nullptr || channels_ < 1) {
        for (std::int64_t x = xBegin; x < xEnd; ++x) {
            out[x] =
                static_cast<std::uint16_t>(penaltyAt(direction, x0_, y0_, width_, height_, x, y));
        }
        return;
    }
    // 8-bit: the gradient (the largest difference of the channels used, >> 2) is below 64, so
    // the table gives penaltyAt's value without a division per pixel. A pixel's predecessor lies at
    // one offset for the even columns and one for the odd (the parity follows the column, or the
    // row alone), so each column parity takes its gradients in a run along the row from the
    // plane of that offset (or of the opposite one, at the predecessor); a predecessor outside the
    // region gives p2, as the gradient 0 does.
    const std::int64_t plane = width_ * height_;
    const std::uint16_t outside = sweep.greyPenalty[0];
    for (int parity = 0; parity < 2; ++parity) {
        const SgPixel p = sgPredecessor(d, parity, y);
        const std::int64_t ox = p.x - parity;
        const std::int64_t py = p.y;
        // The first column of this parity at or after x.
        const auto ofParity = [parity](std::int64_t x) {
            return x + (((x & 1) != parity) ? 1 : 0);
        };
        if (py < 0 || py >= height_) {
            for (std::int64_t x = ofParity(xBegin); x < xEnd; x += 2) {
                out[x] = outside;
            }
            continue;
        }
        const std::int64_t oy = py - y;
        // Column x's gradient is gradients_[at + x].
        std::int64_t at = -1;
        for (int m = 0; m < 4; ++m) {
            if (kGradientOffsets[m][0] == ox && kGradientOffsets[m][1] == oy) {
                at = m * plane + y * width_;
            } else if (kGradientOffsets[m][0] == -ox && kGradientOffsets[m][1] == -oy) {
                at = m * plane + py * width_ + ox;
            }
        }
        // Columns of this parity whose predecessor column lies inside the region; those before
        // and after them have none.
        const std::int64_t from = ofParity(std::max<std::int64_t>(xBegin, -ox));
        const std::int64_t to = std::min<std::int64_t>(xEnd, width_ - ox);
        for (std::int64_t x = ofParity(xBegin); x < std::min(from, xEnd); x += 2) {
            out[x] = outside;
        }
        for (std::int64_t x = ofParity(std::max(from, to)); x < xEnd; x += 2) {
            out[x] = outside;
        }
        if (at < 0) {
            for (std::int64_t x = from; x < to; x += 2) {
                out[x] = static_cast<std::uint16_t>(
                    penaltyAt(direction, x0_, y0_, width_, height_, x, y));
            }
            continue;
        }
        const std::uint8_t* g = gradients_.data() + at;
        for (std::int64_t x = from; x < to; x += 2) {
            out[x] = sweep.greyPenalty[g[x]];
        }
    }
}

// Path costs (width x ndisp) and their minima of one direction, for the row the sweep has just
// finished and the row it is working on.
// A sweep writes every entry before reading it (a path's first pixel reads the zeros of the
// Sweep instead), so the buffers are sized without clearing and kept from region to region.
struct StereoOptSG::RowPaths {
    internal::AlignedBuffer<std::uint16_t> finished;
    internal::AlignedBuffer<std::uint16_t> current;
    std::vector<int> finishedMin;
    std::vector<int> currentMin;
    // The large-step penalties of the current row.
    std::vector<std::uint16_t> penalty;

    void size(std::int64_t width, std::int64_t ndisp) {
        finished.resize(static_cast<size_t>(width * ndisp));
        current.resize(finished.size());
        finishedMin.resize(static_cast<size_t>(width));
        currentMin.resize(finishedMin.size());
        penalty.resize(finishedMin.size());
    }
    void advance() {
        finished.swap(current);
        finishedMin.swap(currentMin);
    }
};

// After RowPaths: the constructors destroy the members they built when one throws, and the
// path rows are among them.
StereoOptSG::StereoOptSG(int paths, int p1, int p2, int minCurvature, int crossCheck)
    : StereoOptSG(paths, p1, p2, minCurvature, crossCheck, cpuFeatures()) {}

StereoOptSG::StereoOptSG(int paths, int p1, int p2, int minCurvature, int crossCheck, int features)
    : selector_(std::make_unique<StereoOptWTA>(minCurvature, crossCheck)),
      p1_(std::clamp(p1, 0, 65535)),
      p2_(std::clamp(p2, 0, 65535)),
      pathCount_(paths == 4 || paths == 8 ? paths : 16),
      features_(features) {}

void StereoOptSG::stepRow(const Sweep& sweep, int direction, RowPaths& paths, std::int64_t y) {
    const SgDirection& d = kSgDirections[direction];
    const bool forward = d.dx[0] > 0;
    // The predecessor's offset for each parity of a pixel (sgPredecessor), worked out once for the
    // row: it lies in this row, stepped just before, or in the row before.
    std::int64_t ox[2], oy[2];
    for (int b = 0; b < 2; ++b) {
        ox[b] = -d.dx[1 - b];
        oy[b] = -d.dy[1 - b];
    }
    const std::int64_t rowParity = (y * d.py) & 1;
    const std::uint16_t* costs = sweep.costs + y * width_ * ndisp_;
    std::uint16_t* sums = sums_.data() + y * width_ * ndisp_;
    for (std::int64_t j = 0; j < width_; ++j) {
        const std::int64_t x = forward ? j : width_ - 1 - j;
        const auto b = static_cast<int>((x * d.px + rowParity) & 1);
        const std::int64_t px = x + ox[b];
        const std::int64_t py = y + oy[b];
        const std::uint16_t* previous = sweep.zeros.data();
        int prevMin = 0;
        if (px >= 0 && py >= 0 && px < width_ && py < height_) {
            const bool sameRow = py == y;
            previous = (sameRow ? paths.current : paths.finished).data() + px * ndisp_;
            prevMin = (sameRow ? paths.currentMin : paths.finishedMin)[static_cast<size_t>(px)];
        }
        paths.currentMin[static_cast<size_t>(x)] =
            sweep.step(costs + x * ndisp_, previous, prevMin, ndisp_, p1_,
                       paths.penalty[static_cast<size_t>(x)], paths.current.data() + x * ndisp_,
                       sums + x * ndisp_);
    }
}

// Directions along rows: every row is a path of its own. The row's sums start here: the first
// direction writes them. path: 2 ndisp entries of scratch; penalty: width entries.
void StereoOptSG::horizontalRow(const Sweep& sweep, const std::vector<int>& directions,
                                std::int64_t y, std::uint16_t* path, std::uint16_t* penalty) {
    std::uint16_t* sums = sums_.data();
    std::uint16_t* rowSums = sums + y * width_ * ndisp_;
    if (directions.empty()) {
        std::fill(rowSums, rowSums + width_ * ndisp_, std::uint16_t{0});
        return;
    }
    // The first direction's path costs are the row's sums (0 + L saturates to L), so it
    // writes them in place of clearing the row first: its steps read the previous
    // pixel's costs from the row and add into a scrap of the slot's own, which nothing
    // reads. That saves a pass over the whole volume per matching.
    std::uint16_t* scrap = path + ndisp_;
    // Steps the row along `dir`; `slots(i, at, forward)` names the step's previous costs, the
    // target of its path costs and the target its costs are added into.
    using Slots = std::tuple<const std::uint16_t*, std::uint16_t*, std::uint16_t*>;
    const auto walk = [&](int dir, auto slots) {
        const bool forward = kSgDirections[dir].dx[0] > 0;
        rowPenalties(sweep, dir, y, 0, width_, penalty);
        int prevMin = 0;
        for (std::int64_t i = 0; i < width_; ++i) {
            const std::int64_t x = forward ? i : width_ - 1 - i;
            const std::int64_t at = y * width_ + x;
            const auto [previous, pathOut, addInto] = slots(i, at, forward);
            prevMin = sweep.step(sweep.costs + at * ndisp_, previous, prevMin, ndisp_, p1_,
                                 penalty[x], pathOut, addInto);
        }
    };
    walk(directions.front(), [&](std::int64_t i, std::int64_t at, bool forward) {
        return Slots{i == 0 ? sweep.zeros.data() : sums + (forward ? at - 1 : at + 1) * ndisp_,
                     sums + at * ndisp_, scrap};
    });
    for (size_t k = 1; k < directions.size(); ++k) {
        walk(directions[k], [&](std::int64_t i, std::int64_t at, bool) {
            return Slots{i == 0 ? sweep.zeros.data() : path, path, sums + at * ndisp_};
        });
    }
}

// The rows of the directions along rows, in parallel.
void StereoOptSG::sweepHorizontal(const Sweep& sweep, const std::vector<int>& directions) {
    std::vector<internal::AlignedVector<std::uint16_t>> scratch(
        static_cast<size_t>(std::max(1, sweep.threads)));
    std::vector<std::vector<std::uint16_t>> penalties(scratch.size());
    internal::parallelForSlots(static_cast<size_t>(height_),
                               internal::evenChunk(height_, sweep.threads), sweep.threads,
                               [&](size_t row, int slot) {
                                   auto& path = scratch[static_cast<size_t>(slot)];
                                   path.resize(static_cast<size_t>(2 * ndisp_));
                                   auto& penalty = penalties[static_cast<size_t>(slot)];
                                   penalty.resize(static_cast<size_t>(width_));
                                   horizontalRow(sweep, directions, static_cast<std::int64_t>(row),
                                                 path.data(), penalty.data());
                               });
}

// Directions that climb or descend, row after row (down: from the top), each pixel of a row all
// of them at once; those that also step along the row (the knight's moves) take the row in their
// own order afterwards. A row's sums are added to under its lock, which the other sweep takes
// when it passes the same row.
void StereoOptSG::sweepVertical(const Sweep& sweep, bool down, const std::vector<int>& directions,
                                std::vector<std::mutex>& rowLocks, std::vector<int>& arrivals,
                                std::vector<RowPaths>& paths) {
    // Across: every predecessor in the row before, at a column offset that is the same for the
    // whole row (equal steps, or a parity that follows the row alone).
    std::vector<int> across;
    std::vector<int> along;
    for (const int dir : directions) {
        const SgDirection& d = kSgDirections[dir];
        const bool sameOffset = (d.dx[0] == d.dx[1] && d.dy[0] == d.dy[1]) || d.px == 0;
        (d.dy[0] != 0 && d.dy[1] != 0 && sameOffset ? across : along).push_back(dir);
    }
    std::vector<std::int64_t> offset(across.size());
    paths.resize(std::max(paths.size(), directions.size()));
    for (size_t k = 0; k < directions.size(); ++k) {
        paths[k].size(width_, ndisp_);
    }
    std::vector<std::uint16_t> selectorScratch;
    internal::AlignedVector<std::uint16_t> horizontalPath(static_cast<size_t>(2 * ndisp_));
    std::vector<std::uint16_t> horizontalPenalty(static_cast<size_t>(width_));
    for (std::int64_t i = 0; i < height_; ++i) {
        const std::int64_t y = down ? i : height_ - 1 - i;
        for (size_t k = 0; k < across.size(); ++k) {
            rowPenalties(sweep, across[k], y, 0, width_, paths[k].penalty.data());
        }
        for (size_t k = 0; k < along.size(); ++k) {
            rowPenalties(sweep, along[k], y, 0, width_, paths[across.size() + k].penalty.data());
        }
        for (size_t k = 0; k < across.size(); ++k) {
            offset[k] = sgPredecessor(kSgDirections[across[k]], 0, y).x;
        }
        const bool first = i == 0;  // no row before: every path starts here
        std::unique_lock<std::mutex> lock(rowLocks[static_cast<size_t>(y)]);
        if (sweep.horizontal != nullptr && arrivals[static_cast<size_t>(y)] == 0) {
            // The first sweep here: the row's sums start with the directions along it, while
            // the row's costs are in the cache for this sweep's own steps.
            horizontalRow(sweep, *sweep.horizontal, y, horizontalPath.data(),
                          horizontalPenalty.data());
        }
        const std::uint16_t* costs = sweep.costs + y * width_ * ndisp_;
        std::uint16_t* sums = sums_.data() + y * width_ * ndisp_;
        for (std::int64_t x = 0; x < width_; ++x) {
            for (size_t k = 0; k < across.size(); ++k) {
                RowPaths& p = paths[k];
                const std::int64_t px = x + offset[k];
                const bool inside = !first && px >= 0 && px < width_;
                p.currentMin[static_cast<size_t>(x)] =
                    sweep.step(costs + x * ndisp_,
                               inside ? p.finished.data() + px * ndisp_ : sweep.zeros.data(),
                               inside ? p.finishedMin[static_cast<size_t>(px)] : 0, ndisp_, p1_,
                               p.penalty[static_cast<size_t>(x)], p.current.data() + x * ndisp_,
                               sums + x * ndisp_);
            }
        }
        for (size_t k = 0; k < along.size(); ++k) {
            stepRow(sweep, along[k], paths[across.size() + k], y);
        }
        const bool complete =
            static_cast<size_t>(++arrivals[static_cast<size_t>(y)]) == sweep.sweepsPerRow;
        lock.unlock();
        if (complete && sweep.outDisparity != nullptr) {
            // No sweep adds to the row any more.
            selector_->selectRow(y, sums_.data(), sweep.outDisparity, sweep.outAux,
                                 selectorScratch);
        }
        for (size_t k = 0; k < directions.size(); ++k) {
            paths[k].advance();
        }
    }
}

void StereoOptSG::aggregate(const std::uint16_t* costs, float* outDisparity, float* outAux) {
    const internal::SgForm form = internal::sgChooseForm(features_, ndisp_);
    Sweep sweep{costs,
                form,
                internal::sgStepOf(form),
                internal::loopThreads(),
                internal::AlignedVector<std::uint16_t>(static_cast<size_t>(ndisp_), 0),
                {}};
    for (int g = 0; g < 64; ++g) {
        const int penalty = g != 0 ? p2_ / g : p2_;
        sweep.greyPenalty[g] =
            static_cast<std::uint16_t>(std::min(65535, std::max(penalty, p1_ + 1)));
    }
    if (sweep.form == internal::SgForm::scalar) {
        sgNoteDisparityCount(ndisp_);
    }
    if (image8u_ != nullptr && channels_ >= 1) {
        computeGradients(sweep.threads);
    }
    // Any order of the directions gives the same sums: every store saturates, and a saturating
    // sum of non-negative terms is their sum capped, whatever the order.
    std::vector<int> horizontal;
    std::vector<int> downward;
    std::vector<int> upward;
    for (int dir = 0; dir < pathCount_; ++dir) {
        const SgDirection& d = kSgDirections[dir];
        const int dy = d.dy[0] + d.dy[1];
        (dy > 0 ? downward : dy < 0 ? upward : horizontal).push_back(dir);
    }
    // The sweeps run side by side, each through all rows in its own order, adding to a row's sums
    // under the row's lock: the descending and the climbing one meet only in passing, and sweeps
    // of one sense fall into step a row apart. No thread waits for a whole team at every row
    // (which, on a busy machine, costs more than the rows themselves). There are as many sweeps
    // as threads, within one per direction and at least one per sense: with threads to spare
    // every direction sweeps alone; with fewer, a sweep takes several directions of its sense
    // pixel by pixel, which reads the costs and the sums once for all of them.
    const size_t vertical = downward.size() + upward.size();
    const size_t groups = std::min(vertical, static_cast<size_t>(std::max(2, sweep.threads)));
    const size_t downGroups = std::min(downward.size(), std::max<size_t>(1, groups / 2));
    const size_t upGroups = std::min(upward.size(), std::max<size_t>(1, groups - downGroups));
    std::vector<std::pair<bool, std::vector<int>>> sweeps;
    for (size_t g = 0; g < downGroups; ++g) {
        sweeps.push_back({true, {}});
    }
    for (size_t g = 0; g < upGroups; ++g) {
        sweeps.push_back({false, {}});
    }
    for (size_t i = 0; i < downward.size(); ++i) {
        sweeps[i % downGroups].second.push_back(downward[i]);
    }
    for (size_t i = 0; i < upward.size(); ++i) {
        sweeps[downGroups + i % upGroups].second.push_back(upward[i]);
    }
    std::vector<std::mutex> rowLocks(static_cast<size_t>(height_));
    std::vector<int> arrivals(static_cast<size_t>(height_), 0);
    if (sweepPaths_.size() < sweeps.size()) {
        sweepPaths_.resize(sweeps.size());
    }
    if (!sweeps.empty()) {
        sweep.outDisparity = outDisparity;
        sweep.outAux = outAux;
        sweep.sweepsPerRow = sweeps.size();
        sweep.horizontal = &horizontal;
    } else {
        sweepHorizontal(sweep, horizontal);
    }
    if (sweeps.empty() && outDisparity != nullptr) {
        internal::parallelForEach(static_cast<size_t>(height_), [&](size_t row) {
            std::vector<std::uint16_t> scratch;
            selector_->selectRow(static_cast<std::int64_t>(row), sums_.data(), outDisparity, outAux,
                                 scratch);
        });
    }
    internal::parallelFor(sweeps.size(), 1, sweep.threads, [&](size_t k) {
        sweepVertical(sweep, sweeps[k].first, sweeps[k].second, rowLocks, arrivals, sweepPaths_[k]);
    });
}

bool StereoOptSG::optimize(std::int64_t x0, std::int64_t y0, std::int64_t dmin, std::int64_t width,
                           std::int64_t height, std::int64_t ndisp, const std::uint16_t* costs,
                           float* outDisparity, float* outAux) {
    if (!regionInside(x0, y0, width, height) || ndisp < 0) {
        return false;
    }
    // Also a count whose sums could not be addressed: the product would overflow first.
    if (width * height == 0 || ndisp == 0 || ndisp > PTRDIFF_MAX / 2 / (width * height)) {
        throw std::bad_alloc();
    }
    if (width != width_ || height != height_ || ndisp != ndisp_) {
        width_ = height_ = ndisp_ = 0;
        // Kept at its largest size from region to region: the horizontal sweep writes each row's
        // sums before any other direction adds to them.
        const auto size = static_cast<size_t>(width * height * ndisp);
        if (size > sums_.capacity()) {
            sums_.clear();
        }
        sums_.resize(size);
        width_ = width;
        height_ = height;
        ndisp_ = ndisp;
    }
    x0_ = x0;
    y0_ = y0;
    dmin_ = dmin;
    // The rows are selected as the sweeps finish them: the same winners as one pass after.
    if (!selector_->beginRows(x0, y0, dmin, width, height, ndisp)) {
        aggregate(costs, nullptr, nullptr);
        return false;
    }
    aggregate(costs, outDisparity, outAux);
    return true;
}

void StereoOptSG::reserve(std::size_t elements) {
    if (elements > sums_.capacity()) {
        sums_.clear();  // nothing worth copying into the larger block
        sums_.reserve(elements);
        width_ = height_ = ndisp_ = 0;  // the next region sizes the buffer again
    }
}

void StereoOptSG::aggregateRanged(const StereoCostVolume& costs, StereoCostVolume& sums) {
    const std::int64_t width = costs.width;
    const std::int64_t height = costs.height;
    std::int64_t longest = 1;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            longest = std::max<std::int64_t>(longest, costs.ndisp(x, y));
        }
    }
    const int threads = internal::loopThreads();
    std::vector<std::vector<std::uint16_t>> scratch(static_cast<size_t>(std::max(1, threads)));
    for (int dir = 0; dir < pathCount_; ++dir) {
        computePenalties(dir, costs.x0, costs.y0, width, height);
        const SgDirection& d = kSgDirections[dir];
        const std::vector<SgPixel> starts = sgPathStarts(d, width, height);
        internal::parallelForSlots(starts.size(), 1, threads, [&](size_t s, int slot) {
            auto& buffers = scratch[static_cast<size_t>(slot)];
            buffers.resize(static_cast<size_t>(2 * longest));
            std::uint16_t* prev = buffers.data();
            std::uint16_t* cur = prev + longest;
            std::int64_t pm = 0;
            std::int64_t pn = 0;  // 0: the path (re)starts at the next pixel
            int pmin = 0;
            for (SgPixel p = starts[s]; sgInside(p, width, height);) {
                const std::int64_t m = costs.dmin(p.x, p.y);
                const std::int64_t n = costs.ndisp(p.x, p.y);
                const std::uint16_t* c = costs.costs(p.x, p.y);
                const int penalty = penaltyMap_[static_cast<size_t>(p.y * width + p.x)];
                std::uint16_t* out = sums.costs(p.x, p.y);
                if (pn > 0 && pm == m && pn == n) {
                    // The same range as the predecessor: the clamped neighbours add nothing at
                    // the range ends, so this is the uniform step, in its vector form when the
                    // count allows.
                    pmin = internal::sgPathStep(internal::sgChooseForm(features_, n), c, prev, pmin,
                                                n, p1_, penalty, out);
                } else {
                    if (pn == 0) {
                        std::copy(c, c + n, cur);
                    } else {
                        sgRangedStep(c, m, n, prev, pm, pn, pmin, p1_, penalty, cur);
                    }
                    int minimum = 65535;
                    for (std::int64_t k = 0; k < n; ++k) {
                        out[k] = static_cast<std::uint16_t>(std::min(65535, int{out[k]} + cur[k]));
                        minimum = std::min(minimum, int{cur[k]});
                    }
                    std::swap(prev, cur);
                    pmin = minimum;
                }
                pm = m;
                pn = n;
                const int b = sgParity(d, p.x, p.y);
                p = {p.x + d.dx[b], p.y + d.dy[b]};
            }
        });
    }
}

bool StereoOptSG::optimizeRanged(StereoCostVolume& volume, float* outDisparity, float* outAux) {
    if (!regionInside(volume.x0, volume.y0, volume.width, volume.height)) {
        return false;
    }
    if (volume.width * volume.height == 0) {
        throw std::bad_alloc();
    }
    StereoCostVolume sums;
    sums.setLayoutOf(volume);
    aggregateRanged(volume, sums);
    volume.swap(sums);
    return selector_->optimizeRanged(volume, outDisparity, outAux);
}

StereoOptSG::~StereoOptSG() = default;

}  // namespace orb
