/*
 * Finds one index per pixel for a whole image pair with a dynamic programme over each row, then
 * repairs the result across rows. compute flags the edges of a row before solving it, because the
 * programme changes position only at flagged pixels. Vertical smoothing, vertical flags and
 * propagation along columns, then rows, follow. All stages share the flag bytes, one bit per kind
 * of edge; the cost and state grids are scratch space refilled for each row.
 */
#include "dense/stereo/edge_dp_optimizer.h"

#include <algorithm>
#include <cstdlib>

namespace orb {

namespace {

// Leaves headroom in 32 bits: adding an occlusion of 25 and a 16-bit match cost cannot overflow,
// so unreachable cells go through the same sums as reachable ones.
constexpr std::int32_t kCvdpInfinity = 0x1FFFFFFF;
constexpr std::int32_t kCvdpReward = 5;
constexpr std::int32_t kCvdpOcclusion = 25;
constexpr std::uint8_t kCvdpLeftEdge = 1;
constexpr std::uint8_t kCvdpRightEdge = 2;
constexpr std::uint8_t kCvdpVerticalEdge = 4;

// |s(i + step) - min(s(i - step), s(i))| > 4 over a strided line: an intensity step.
bool cvdpStep(const std::uint8_t* line, std::int64_t stride, std::int64_t i, std::int64_t step) {
    const int a = line[(i + step) * stride];
    const int b = std::min(line[(i - step) * stride], line[i * stride]);
    return std::abs(a - b) > 4;
}

// Lengths of the runs of equal values along a line of n values `stride` apart.
std::vector<int> cvdpRuns(const std::int32_t* v, std::int64_t n, std::int64_t stride) {
    std::vector<int> runs(static_cast<size_t>(n));
    std::int64_t start = 0;
    for (std::int64_t i = 1; i <= n; ++i) {
        if (i == n || v[i * stride] != v[start * stride]) {
            std::fill(runs.begin() + start, runs.begin() + i, static_cast<int>(i - start));
            start = i;
        }
    }
    return runs;
}

// Spreads the values of long runs (15 or more, value above 0, source not on a `stop` flag) up
// and down a line until a flagged pixel, a smaller value with a run above 11, or, for sources
// with runs of at most 24, the value v + 1.
void cvdpPropagate(std::int32_t* v, const std::uint8_t* flags, std::int64_t n, std::int64_t stride,
                   std::uint8_t stop) {
    // Measured once, before any write, so the tests below judge a pixel by its original run even
    // after its neighbours have been overwritten.
    const std::vector<int> runs = cvdpRuns(v, n, stride);
    // On unflagged pixels, a 6 with a run of 20 overwrites a 5 from a run of 3, but stops at a 5
    // from a run of 12 and at a 7; with a run of 30 it would overwrite the 7 too.
    const auto blocks = [&](std::int64_t i, std::int32_t value, int run) {
        const std::int32_t here = v[i * stride];
        return (flags[i * stride] & stop) != 0 ||
               (here < value && runs[static_cast<size_t>(i)] > 11) ||
               (run <= 24 && here == value + 1);
    };
    std::int64_t i = 0;
    while (i < n) {
        const std::int32_t value = v[i * stride];
        const int run = runs[static_cast<size_t>(i)];
        if (run < 15 || (flags[i * stride] & stop) != 0 || value <= 0) {
            ++i;
            continue;
        }
        for (std::int64_t u = i - 1; u >= 0 && !blocks(u, value, run); --u) {
            v[u * stride] = value;
        }
        std::int64_t d = i + 1;
        for (; d < n && !blocks(d, value, run); ++d) {
            v[d * stride] = value;
        }
        i = d;
    }
}

}  // namespace

StereoOptCVDP::StereoOptCVDP() : StereoOptScanline(0, 0, 0) {}

void StereoOptCVDP::rowFlags(std::int64_t y) {
    const std::int64_t W = imageWidth_;
    std::uint8_t* f = flags_.data() + y * W;
    const std::uint8_t* l = left_ + y * W;
    const std::uint8_t* r = right_ + y * W;
    std::fill(f, f + W, std::uint8_t{0});
    // Flagged without a look at the images, so a path can climb at the start of a row: from cost 0
    // at pixel 0, position 1, an occlusion reaches pixel 1, position 2, for 25 plus its match
    // cost.
    for (std::int64_t x = 0; x < std::min<std::int64_t>(3, W); ++x) {
        f[x] |= kCvdpRightEdge;
        f[W - 1 - x] |= kCvdpLeftEdge;
    }
    // The bounds keep the reads, x - 3 to x + 3, inside the row; for widths below 8 only the
    // border flags are set.
    for (std::int64_t x = 3; x <= W - 5; ++x) {
        if (cvdpStep(l, 1, x - 2, 1)) {  // |L(x - 1) - min(L(x - 3), L(x - 2))|
            f[x] |= kCvdpLeftEdge;
        }
        if (cvdpStep(r, 1, x + 2, -1)) {  // |R(x + 1) - min(R(x + 3), R(x + 2))|
            f[x] |= kCvdpRightEdge;
        }
    }
}

void StereoOptCVDP::matchRow(std::int64_t y, const std::uint16_t* costs,
                             std::vector<std::int32_t>& out) {
    const std::int64_t W = imageWidth_;
    const std::int64_t nd = count_;
    const std::int64_t P = nd + 3;  // positions 0 .. nd + 2
    const std::uint8_t* f = flags_.data() + y * W;
    const std::uint16_t* c = costs + y * W * nd;
    std::fill(cost_.begin(), cost_.end(), kCvdpInfinity);
    std::fill(state_.begin(), state_.end(), std::uint8_t{0});
    const auto at = [&](std::int64_t j, std::int64_t p) { return static_cast<size_t>(j * P + p); };
    cost_[at(0, 1)] = 0;
    for (std::int64_t t = 0; t <= nd && t < W; ++t) {
        state_[at(t, t + 2)] = 1;
    }
    for (std::int64_t j = 1; j < W; ++j) {
        // Position p pairs pixel j with right column j + 1 - p, so at j = 2 positions 3, 2, 1 mean
        // columns 0, 1, 2. The order is descending because state 1 reads position p + 1 of the
        // same pixel, which must already be final.
        for (std::int64_t p = std::min(nd + 1, j + 1); p >= 1; --p) {
            const std::int32_t match = c[j * nd + std::min(p - 1, nd - 1)];
            std::int32_t best = cost_[at(j - 1, p)] - kCvdpReward;
            std::uint8_t state = 0;
            // State 1 stays on pixel j and skips a right column; state 2 below stays on the right
            // column and skips a left pixel. Neither may directly follow the other.
            if ((f[j] & kCvdpLeftEdge) != 0 && state_[at(j, p + 1)] != 2 &&
                cost_[at(j, p + 1)] + kCvdpOcclusion < best) {
                best = cost_[at(j, p + 1)] + kCvdpOcclusion;
                state = 1;
            }
            const std::int64_t column = j + 1 - p;
            if (column >= 0 && (f[column] & kCvdpRightEdge) != 0 && state_[at(j - 1, p - 1)] != 1 &&
                cost_[at(j - 1, p - 1)] + kCvdpOcclusion < best) {
                best = cost_[at(j - 1, p - 1)] + kCvdpOcclusion;
                state = 2;
            }
            cost_[at(j, p)] = std::min(kCvdpInfinity, best + match);
            state_[at(j, p)] = state;
        }
    }
    const std::int32_t* last = &cost_[at(W - 1, 1)];
    std::int64_t p = 1 + (std::min_element(last, last + nd + 1) - last);
    std::int64_t i = W - 1;
    while (i >= 1) {
        out[static_cast<size_t>(i)] = static_cast<std::uint8_t>(p - 1);
        while (p + 1 < P && state_[at(i, p)] == 1) {
            ++p;
        }
        if (state_[at(i, p)] == 2) {
            // A chain of state 2 cells is unwound in one go. With state 2 at pixel 10, position 6
            // and pixel 9, position 5, but not at pixel 8, position 4, pixels 8 and 9 take index 3
            // and the walk resumes at pixel 7, position 4.
            std::int64_t ii = i;
            std::int64_t pp = p;
            while (ii > 0 && pp > 0 && state_[at(ii, pp)] == 2) {
                --ii;
                --pp;
            }
            for (std::int64_t k = ii; k < i; ++k) {
                out[static_cast<size_t>(k)] = static_cast<std::uint8_t>(pp - 1);
            }
            i = ii - 1;
            p = pp;
        } else {
            --i;
        }
    }
}

void StereoOptCVDP::verticalEdges() {
    const std::int64_t W = imageWidth_;
    const std::int64_t H = imageHeight_;
    for (std::int64_t x = 0; x < W; ++x) {
        for (std::int64_t row = 1; row + 1 < H;) {
            if (cvdpStep(left_ + x, W, row, 1)) {
                for (std::int64_t k = row - 1; k <= row + 1; ++k) {
                    flags_[static_cast<size_t>(k * W + x)] |= kCvdpVerticalEdge;
                }
                row += 2;
            } else {
                ++row;
            }
        }
    }
    // The tests read a copy so that clearing does not cascade: marks in columns 4, 5 and 6 leave
    // only 5, whereas clearing 4 in place would take 5 with it.
    const std::vector<std::uint8_t> before = flags_;
    const auto has = [&](std::int64_t y, std::int64_t x) {
        return (before[static_cast<size_t>(y * W + x)] & kCvdpVerticalEdge) != 0;
    };
    for (std::int64_t y = 0; y < H; ++y) {
        for (std::int64_t x = 0; x < W; ++x) {
            if (has(y, x) && ((x > 0 && !has(y, x - 1)) || (x + 1 < W && !has(y, x + 1)))) {
                flags_[static_cast<size_t>(y * W + x)] &= ~kCvdpVerticalEdge;
            }
        }
    }
}

bool StereoOptCVDP::compute(std::int64_t x0, std::int64_t y0, std::int64_t width,
                            std::int64_t height, const std::uint16_t* costs, float* out1, float*) {
    const std::int64_t W = imageWidth_;
    const std::int64_t H = imageHeight_;
    if (left_ == nullptr || right_ == nullptr || channels_ != 1 || count_ < 1 || x0 != 0 ||
        y0 != 0 || width != W || height != H || W <= 0 || H <= 0) {
        return false;
    }
    x0_ = y0_ = 0;
    width_ = W;
    height_ = H;
    const std::int64_t P = count_ + 3;
    flags_.assign(static_cast<size_t>(W * H), 0);
    cost_.assign(static_cast<size_t>(W * P), kCvdpInfinity);
    state_.assign(cost_.size(), 0);
    std::vector<std::int32_t> out(static_cast<size_t>(W * H), 0);
    std::vector<std::int32_t> row(static_cast<size_t>(W));
    for (std::int64_t y = 0; y < H; ++y) {
        rowFlags(y);
        std::fill(row.begin(), row.end(), 0);
        matchRow(y, costs, row);
        std::copy(row.begin(), row.end(), out.begin() + y * W);
    }
    for (std::int64_t x = 0; x < W; ++x) {
        // Works in place from the top, so a rewritten pixel is the next one's neighbour above: 3 7
        // 3 7 becomes 3 3 3 7, since the third value then sees 3 and 7.
        for (std::int64_t y = 1; y + 1 < H; ++y) {
            const std::int32_t above = out[static_cast<size_t>((y - 1) * W + x)];
            if (above == out[static_cast<size_t>((y + 1) * W + x)]) {
                out[static_cast<size_t>(y * W + x)] = above;
            }
        }
    }
    // Must follow the row loop, since rowFlags clears every bit of its row.
    verticalEdges();
    for (std::int64_t x = 0; x < W; ++x) {
        cvdpPropagate(out.data() + x, flags_.data() + x, H, W, kCvdpVerticalEdge);
    }
    // The last three pixels of each row carry the left flag, so this pass never changes them.
    for (std::int64_t y = 0; y < H; ++y) {
        cvdpPropagate(out.data() + y * W, flags_.data() + y * W, W, 1, kCvdpLeftEdge);
    }
    std::transform(out.begin(), out.end(), out1,
                   [](std::int32_t v) { return static_cast<float>(v); });
    return true;
}

}  // namespace orb
