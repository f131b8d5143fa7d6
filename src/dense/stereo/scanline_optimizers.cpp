/*
 * Picks one disparity index per pixel by finding cheap paths through the matching costs of an
 * image line, where changing index costs a penalty taken from the left image's intensity steps.
 * Callers set images and a disparity range, then call compute. For regions, runRows checks the
 * bounds and gives each row its penalties and a per-thread work area; the row is solved by a
 * forward pass and a backtrack, with a backward pass added where reliability is wanted. The
 * whole-image variant bypasses runRows and solves all rows before the columns.
 */
#include "dense/stereo/scanline_optimizers.h"

#include <algorithm>
#include <limits>

#include "foundation/parallel_for.h"

namespace orb {

namespace {

// Takes 64 bits so that P x M is formed without overflow before it is cut: 1000 x 100 = 100000
// becomes 65535, and a negative product becomes 0.
std::uint16_t scanlineClampPenalty(std::int64_t v) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
}

// Penalties of `count` steps between pixels `stride` samples apart, from `start`.
void scanlinePenalties(std::uint16_t* out, const std::uint8_t* start, std::int64_t stride,
                       std::int64_t count, int channels, int P, int T, int M) {
    const std::int64_t limit = std::int64_t{T} * T * (channels == 3 ? 3 : 1);
    // For a channel count other than 3 only the first sample of each pixel is compared.
    const int used = channels == 3 ? 3 : 1;
    // Stops one short of count because q reads the following pixel.
    for (std::int64_t j = 0; j + 1 < count; ++j) {
        const std::uint8_t* p = start + j * stride;
        const std::uint8_t* q = p + stride;
        std::int64_t s = 0;
        for (int c = 0; c < used; ++c) {
            const int d = int{q[c]} - int{p[c]};
            s += d * d;
        }
        // The comparison is strict, so a step of exactly T is an edge. With grey samples, P = 7, T
        // = 6 and M = 3, a step of 5 gives 25 < 36 and 21, while a step of 6 gives 36 and 7.
        out[j] = scanlineClampPenalty(s < limit ? std::int64_t{P} * M : P);
    }
    // The last pixel has no following step; writing 0 leaves no stale value in a reused buffer.
    if (count > 0) {
        out[count - 1] = 0;
    }
}

// Scanline optimisation forward pass over one row of w pixels and nd costs each: path costs L
// and back-pointers B (nd per pixel), ties jumping to the previous pixel's first minimum.
void scanlineForward(const std::uint16_t* c, std::int64_t w, std::int64_t nd,
                     const std::uint16_t* pen, std::int32_t* L, std::int32_t* B) {
    // The first pixel has no predecessor, so its path cost is its own cost and its back-pointer is
    // -1.
    for (std::int64_t k = 0; k < nd; ++k) {
        L[k] = c[k];
        B[k] = -1;
    }
    for (std::int64_t j = 1; j < w; ++j) {
        const std::int32_t* prev = L + (j - 1) * nd;
        // Only the cheapest previous index matters for a jump, since every change of index costs
        // the same. This keeps the work per pixel proportional to nd instead of nd squared.
        const std::int64_t a = std::min_element(prev, prev + nd) - prev;
        const std::int32_t jump = prev[a] + pen[j - 1];
        std::int32_t* cur = L + j * nd;
        std::int32_t* back = B + j * nd;
        for (std::int64_t k = 0; k < nd; ++k) {
            const std::int32_t cost = c[j * nd + k];
            // Staying must be strictly cheaper than jumping. With previous costs {3, 8} and a
            // penalty of 5 the jump costs 3 + 5 = 8, a tie for index 1, so its path comes from
            // index 0.
            if (jump > prev[k]) {
                cur[k] = prev[k] + cost;
                back[k] = static_cast<std::int32_t>(k);
            } else {
                cur[k] = jump + cost;
                back[k] = static_cast<std::int32_t>(a);
            }
        }
    }
}

// Follows the back-pointers from the last pixel's first smallest path cost; index[j] per pixel.
void scanlineBacktrack(const std::int32_t* L, const std::int32_t* B, std::int64_t w,
                       std::int64_t nd, std::int32_t* index) {
    const std::int32_t* last = L + (w - 1) * nd;
    std::int64_t k = std::min_element(last, last + nd) - last;
    for (std::int64_t j = w - 1; j >= 0; --j) {
        index[j] = static_cast<std::int32_t>(k);
        // B[j] names the index at pixel j - 1, so it is followed only after index[j] is stored.
        // The guard keeps the -1 entries of pixel 0 from being used as an index.
        if (j > 0) {
            k = B[j * nd + k];
        }
    }
}

// Path cost of an occlusion state that cannot be entered. It is finite, so it takes part in later
// sums like any other cost and loses to cheaper paths.
constexpr std::int32_t kDpBlocked = 1000000;

}  // namespace

// The row starts at sample row x imageWidth x channels: row 2 of a 4-wide colour image starts at
// 24.
void edgePenaltyRow(std::uint16_t* out, const std::uint8_t* image, std::int64_t imageWidth,
                    int channels, std::int64_t row, int P, int T, int M) {
    scanlinePenalties(out, image + row * imageWidth * channels, channels, imageWidth, channels, P,
                      T, M);
}

// One step down skips a whole image row, stride x channels samples; channel samples within a pixel
// remain adjacent.
void edgePenaltyColumn(std::uint16_t* out, const std::uint8_t* image, std::int64_t stride,
                       std::int64_t count, int channels, std::int64_t column, int P, int T, int M) {
    scanlinePenalties(out, image + column * channels, stride * channels, count, channels, P, T, M);
}

StereoOptScanline::StereoOptScanline(int P, int T, int M) : P_(P), T_(T), M_(M) {}

bool StereoOptScanline::setImages(const std::uint8_t* left, const std::uint8_t* right,
                                  std::int64_t imageWidth, std::int64_t imageHeight, int channels) {
    left_ = left;
    right_ = right;
    imageWidth_ = imageWidth;
    imageHeight_ = imageHeight;
    channels_ = channels;
    return true;
}

bool StereoOptScanline::setDisparityRange(std::int64_t first, std::int64_t count,
                                          std::int64_t factor) {
    first_ = first;
    count_ = count;
    factor_ = factor;
    return true;
}

// Sizes are compared with the space left after the offset, so no x0 + width sum can overflow: x0 =
// 1 and width = 4 in a 4-wide image fails as 4 > 3. A positive cost count is required because the
// row passes take the minimum over a pixel's costs. The cost and output buffers are not checked
// here.
bool StereoOptScanline::regionUsable(std::int64_t x0, std::int64_t y0, std::int64_t width,
                                     std::int64_t height) const {
    return left_ != nullptr && (channels_ == 1 || channels_ == 3) && costsPerPixel() > 0 &&
           x0 >= 0 && y0 >= 0 && width > 0 && height > 0 && width <= imageWidth_ - x0 &&
           height <= imageHeight_ - y0;
}

// y counts from the top of the region, so y0_ must already be stored by beginRegion. The values
// cover the whole image row from column 0.
void StereoOptScanline::rowPenalties(std::int64_t y, std::uint16_t* out) const {
    edgePenaltyRow(out, left_, imageWidth_, channels_, y0_ + y, P_, T_, M_);
}

// The buffer only grows and keeps old contents, so callers must write before they read. A larger
// request may move it, which ends the validity of pointers from earlier calls for the same slot.
std::int32_t* StereoOptScanline::scratch(int slot, size_t n) {
    auto& s = scratch_[static_cast<size_t>(slot)];
    if (s.size() < n) {
        s.resize(n);
    }
    return s.data();
}

void StereoOptScanline::beginRegion(std::int64_t x0, std::int64_t y0, std::int64_t width,
                                    std::int64_t height) {
    x0_ = x0;
    y0_ = y0;
    width_ = width;
    height_ = height;
    // The list gets its final size before the rows start; resizing it while workers hold
    // references to its entries would invalidate them. At least one slot exists.
    scratch_.resize(static_cast<size_t>(std::max(1, internal::loopThreads())));
}

// rowFn runs concurrently for different rows, so it may write only to its work area and to its own
// row of the output.
bool StereoOptScanline::runRows(std::int64_t x0, std::int64_t y0, std::int64_t width,
                                std::int64_t height, size_t workInts, const RowFn& rowFn) {
    if (!regionUsable(x0, y0, width, height)) {
        return false;
    }
    beginRegion(x0, y0, width, height);
    const int threads = static_cast<int>(scratch_.size());
    const auto rows = static_cast<size_t>(height_);
    // The row's penalties follow its work area, two to an int32.
    const size_t penaltyInts = static_cast<size_t>(imageWidth_ + 1) / 2;
    internal::parallelForSlots(rows, internal::evenChunk(rows, threads), threads,
                               [&](size_t y, int slot) {
                                   // penaltyInts rounds up: 5 penalties need 3 int32 values. Both
                                   // parts are requested at once, because a second request could
                                   // move the first.
                                   std::int32_t* work = scratch(slot, workInts + penaltyInts);
                                   auto* pen = reinterpret_cast<std::uint16_t*>(work + workInts);
                                   rowPenalties(static_cast<std::int64_t>(y), pen);
                                   // Shifted by x0_, so that entry 0 is the step from the region's
                                   // first pixel to its second.
                                   rowFn(static_cast<std::int64_t>(y), pen + x0_, work);
                               });
    return true;
}

StereoOptSO::StereoOptSO(int P, int T, int M) : StereoOptScanline(P, T, M) {}

bool StereoOptSO::compute(std::int64_t x0, std::int64_t y0, std::int64_t width, std::int64_t height,
                          const std::uint16_t* costs, float* out1, float*) {
    const std::int64_t nd = costsPerPixel();
    // Sizes are worked out before runRows checks the region; for a non-positive width it returns
    // false without using them.
    const auto n = static_cast<size_t>(std::max<std::int64_t>(0, nd * width));
    return runRows(x0, y0, width, height, 2 * n + static_cast<size_t>(width),
                   [&](std::int64_t y, const std::uint16_t* pen, std::int32_t* work) {
                       // The work area holds nd x width path costs, as many back-pointers, then
                       // one index per pixel.
                       std::int32_t* L = work;
                       std::int32_t* B = L + n;
                       std::int32_t* index = B + n;
                       // Costs and outputs are packed by region, so row y starts at y x width
                       // pixels whatever x0 and y0 are.
                       scanlineForward(costs + y * width * nd, width, nd, pen, L, B);
                       scanlineBacktrack(L, B, width, nd, index);
                       for (std::int64_t j = 0; j < width; ++j) {
                           // The first disparity is not added: a range starting at 3 still yields
                           // 0 for its first entry.
                           out1[y * width + j] = static_cast<float>(index[j]);
                       }
                   });
}

StereoOptDP::StereoOptDP(int P, int T, int M, int occlusion)
    : StereoOptScanline(P, T, M), occlusion_(occlusion) {}

namespace {

// The three-state path costs of one row: match M, left occlusion O1, right occlusion O2, with a
// back-pointer code per state (see dpBacktrack for where each code leads).
struct DpRow {
    // Indexed [state][j x nd + k] for pixel j and index k. The pointers lead into the row's work
    // area, so copies of the struct share the same data.
    std::int32_t* cost[3];
    std::int32_t* code[3];
};

// Keeps the first of equal candidates: a later one replaces only when strictly cheaper.
inline void dpOffer(std::int32_t& best, std::int32_t& code, std::int64_t value, int valueCode) {
    // The sum arrives in 64 bits and is narrowed only once it is below an int32 best, so a large
    // candidate cannot wrap round and win.
    if (value < best) {
        best = static_cast<std::int32_t>(value);
        code = valueCode;
    }
}

// Fills all three states pixel by pixel. With A = 100 and a penalty of 10, a match costing 2 at
// index 0 leads to a left occlusion of 102 on the next pixel, and a match costing 2 at index 1
// after it totals 102 + 2 + 10 = 114 with code 3.
void dpForward(const std::uint16_t* c, std::int64_t w, std::int64_t nd, const std::uint16_t* pen,
               int A, DpRow r) {
    // Paths must start in a match, so both occlusion states are blocked on the first pixel. Its
    // match code 0 lets the backtrack step to j = -1 and finish.
    for (std::int64_t k = 0; k < nd; ++k) {
        r.cost[0][k] = c[k];
        r.cost[1][k] = r.cost[2][k] = kDpBlocked;
        r.code[0][k] = 0;
        r.code[1][k] = r.code[2][k] = -1;
    }
    for (std::int64_t j = 1; j < w; ++j) {
        const std::int64_t l = pen[j - 1];
        const std::int64_t p = (j - 1) * nd;
        const std::int64_t q = j * nd;
        // Runs downwards because a right occlusion reads index k + 1 of the same pixel; upwards,
        // it would read entries not yet written for this row.
        for (std::int64_t k = nd - 1; k >= 0; --k) {
            const std::int64_t cost = c[q + k];
            std::int32_t& m = r.cost[0][q + k];
            m = std::numeric_limits<std::int32_t>::max();
            // Match to match at the same index is free of penalty; the two offers below pay l for
            // returning from an occlusion.
            dpOffer(m, r.code[0][q + k], r.cost[0][p + k] + cost, 0);
            if (k > 0) {
                dpOffer(m, r.code[0][q + k], r.cost[1][p + k - 1] + cost + l, 3);
            }
            dpOffer(m, r.code[0][q + k], r.cost[2][p + k] + cost + l, 6);
            std::int32_t& o1 = r.cost[1][q + k];
            o1 = std::numeric_limits<std::int32_t>::max();
            // A left occlusion uses up a pixel at cost A, and its matching cost is not counted. A
            // run of them raises the index by one per pixel after the first.
            dpOffer(o1, r.code[1][q + k], std::int64_t{r.cost[0][p + k]} + A, 1);
            if (k > 0) {
                dpOffer(o1, r.code[1][q + k], std::int64_t{r.cost[1][p + k - 1]} + A, 2);
            }
            std::int32_t& o2 = r.cost[2][q + k];
            // The highest index has no k + 1 to come from, so this state stays closed there.
            if (k == nd - 1) {
                o2 = kDpBlocked;
                r.code[2][q + k] = -1;
            } else {
                o2 = std::numeric_limits<std::int32_t>::max();
                // A right occlusion stays on the pixel and lowers the index by one for each A.
                // From a match of 20 at index 4 with A = 5, index 3 costs 25 and index 2 costs 30,
                // if no nearer match is cheaper.
                dpOffer(o2, r.code[2][q + k], std::int64_t{r.cost[0][q + k + 1]} + A, 4);
                dpOffer(o2, r.code[2][q + k], std::int64_t{r.cost[2][q + k + 1]} + A, 5);
            }
        }
    }
}

// Walks back from the last pixel's first cheapest match. A pixel left from a match takes its
// index, one left from a left occlusion 0; right occlusions move along the same pixel.
void dpBacktrack(const DpRow& r, std::int64_t w, std::int64_t nd, std::int32_t* index) {
    // Pixels that the walk does not reach keep 0.
    std::fill(index, index + w, 0);
    // Only match states are candidates for the end of the path.
    const std::int32_t* last = r.cost[0] + (w - 1) * nd;
    std::int64_t k = std::min_element(last, last + nd) - last;
    std::int64_t j = w - 1;
    int state = 0;
    // Each move lowers j or raises k (below nd), so the walk ends.
    while (j >= 0) {
        // State 2 writes nothing: its moves stay on the pixel until a match is reached, and that
        // match writes the index. The 0 of a left occlusion looks the same as a match at index 0.
        if (state == 0) {
            index[j] = static_cast<std::int32_t>(k);
        } else if (state == 1) {
            index[j] = 0;
        }
        const int code = r.code[state][j * nd + k];
        switch (code) {
            case 0:
                --j;
                state = 0;
                break;
            case 1:
                --j;
                state = 0;
                break;
            case 2:
                --j;
                --k;
                state = 1;
                break;
            case 3:
                --j;
                --k;
                state = 1;
                break;
            case 4:
                ++k;
                state = 0;
                break;
            case 5:
                ++k;
                state = 2;
                break;
            case 6:
                --j;
                state = 2;
                break;
            // Code -1 marks a blocked state, which has no predecessor.
            default:
                return;
        }
        if (j == -1 || k < 0 || k >= nd) {
            return;
        }
    }
}

}  // namespace

bool StereoOptDP::compute(std::int64_t x0, std::int64_t y0, std::int64_t width, std::int64_t height,
                          const std::uint16_t* costs, float* out1, float*) {
    const std::int64_t nd = costsPerPixel();
    const auto n = static_cast<size_t>(std::max<std::int64_t>(0, nd * width));
    return runRows(
        x0, y0, width, height, 6 * n + static_cast<size_t>(width),
        [&](std::int64_t y, const std::uint16_t* pen, std::int32_t* work) {
            // Three cost planes, three code planes, then the indices. For 8 pixels with 6 costs n
            // is 48, so index starts at 288 and the area holds 296 values.
            DpRow r{{work, work + n, work + 2 * n}, {work + 3 * n, work + 4 * n, work + 5 * n}};
            std::int32_t* index = work + 6 * n;
            dpForward(costs + y * width * nd, width, nd, pen, occlusion_, r);
            dpBacktrack(r, width, nd, index);
            for (std::int64_t j = 0; j < width; ++j) {
                out1[y * width + j] = static_cast<float>(index[j]);
            }
        });
}

StereoOptRDP::StereoOptRDP(int P, int T, int M, int reliability)
    : StereoOptScanline(P, T, M), reliability_(reliability) {}

// Rates each index by the cheapest whole-row path forced through it, which is forward plus
// backward cost, then compares the best alternative with the optimum.
bool StereoOptRDP::compute(std::int64_t x0, std::int64_t y0, std::int64_t width,
                           std::int64_t height, const std::uint16_t* costs, float* out1,
                           float* out2) {
    const std::int64_t nd = costsPerPixel();
    const auto n = static_cast<size_t>(std::max<std::int64_t>(0, nd * width));
    return runRows(
        x0, y0, width, height, 3 * n + static_cast<size_t>(width),
        [&](std::int64_t y, const std::uint16_t* rowPen, std::int32_t* work) {
            std::int32_t* F = work;
            std::int32_t* B = F + n;
            std::int32_t* Bk = B + n;
            std::int32_t* index = Bk + n;
            const std::uint16_t* c = costs + y * width * nd;
            scanlineForward(c, width, nd, rowPen, F, B);
            for (std::int64_t k = 0; k < nd; ++k) {
                Bk[(width - 1) * nd + k] = c[(width - 1) * nd + k];
            }
            // rowPen[j] is the step between pixels j and j + 1, the same value the forward pass
            // charges on reaching j + 1. Both directions must agree for their sum to be a true
            // path total.
            for (std::int64_t j = width - 2; j >= 0; --j) {
                const std::int32_t* next = Bk + (j + 1) * nd;
                const std::int32_t jump = *std::min_element(next, next + nd) + rowPen[j];
                for (std::int64_t k = 0; k < nd; ++k) {
                    Bk[j * nd + k] = c[j * nd + k] + std::min(next[k], jump);
                }
            }
            scanlineBacktrack(F, B, width, nd, index);
            const std::int32_t* last = F + (width - 1) * nd;
            // The optimum of the whole row, against which every alternative is measured.
            const std::int64_t g = *std::min_element(last, last + nd);
            for (std::int64_t j = 0; j < width; ++j) {
                std::int64_t h = std::numeric_limits<std::int32_t>::max();
                for (std::int64_t k = 0; k < nd; ++k) {
                    if (k != index[j]) {
                        const std::int64_t at = j * nd + k;
                        // F and Bk both contain the pixel's own cost, so it is taken off once.
                        // With F = 56, Bk = 58, cost 40 and g = 16 the alternative is 58 dearer
                        // than the best path.
                        h = std::min<std::int64_t>(h, std::int64_t{F[at]} + Bk[at] - c[at] - g);
                    }
                }
                // A single cost per pixel leaves no alternative: h stays at the no-value integer.
                const bool none = h == std::numeric_limits<std::int32_t>::max();
                // A margin equal to the threshold still counts as reliable. The margin itself goes
                // to out2 even where the index is set to 0.
                out1[y * width + j] = h < reliability_ ? 0.0f : static_cast<float>(index[j]);
                out2[y * width + j] = none ? 3.4028235e38f : static_cast<float>(h);
            }
        });
}

namespace {

// Held in 64 bits, so that adding closed costs along a line does not overflow as it would in
// int32.
constexpr std::int64_t kOrdpClosed = std::numeric_limits<std::int32_t>::max();

// One line of n pixels with nd costs each (cost(j, k), kOrdpClosed for closed indices) and the
// step penalties pen[j] between pixels j and j + 1: the index of every pixel whose totals hold
// exactly one index within R of the reference (the smallest total of the line's first pixel),
// or -1. Totals are forward plus backward path costs, the pixel's own cost counted once.
template <class Cost>
void ordpLine(std::int64_t n, std::int64_t nd, const std::uint16_t* pen, std::int64_t R,
              Cost&& cost, std::vector<std::int64_t>& F, std::vector<std::int64_t>& Bw,
              std::vector<std::int32_t>& decided) {
    // The buffers are reused from line to line: F and Bw are overwritten in full by the passes,
    // while decided must be reset because only some entries are written.
    F.resize(static_cast<size_t>(n * nd));
    Bw.resize(F.size());
    decided.assign(static_cast<size_t>(n), -1);
    // One routine serves both directions; step is 1 or -1, and each pixel reads the one handled
    // just before it.
    const auto pass = [&](std::vector<std::int64_t>& L, std::int64_t from, std::int64_t step) {
        for (std::int64_t t = 0; t < n; ++t) {
            const std::int64_t j = from + t * step;
            std::int64_t* cur = &L[static_cast<size_t>(j * nd)];
            if (t == 0) {
                for (std::int64_t k = 0; k < nd; ++k) {
                    cur[k] = cost(j, k);
                }
                continue;
            }
            const std::int64_t* prev = &L[static_cast<size_t>((j - step) * nd)];
            // The step between pixels 3 and 4 is pen[3] either way: the forward pass needs it at j
            // = 4, the backward pass at j = 3.
            const std::int64_t jump =
                *std::min_element(prev, prev + nd) + pen[step > 0 ? j - 1 : j];
            for (std::int64_t k = 0; k < nd; ++k) {
                cur[k] = cost(j, k) + std::min(prev[k], jump);
            }
        }
    };
    pass(F, 0, 1);
    pass(Bw, n - 1, -1);
    // Every path crosses the first pixel, so its smallest total is the cost of the line's best
    // path.
    std::int64_t v = std::numeric_limits<std::int64_t>::max();
    for (std::int64_t k = 0; k < nd; ++k) {
        v = std::min(v, F[static_cast<size_t>(k)] + Bw[static_cast<size_t>(k)] - cost(0, k));
    }
    for (std::int64_t j = 0; j < n; ++j) {
        int within = 0;
        std::int64_t which = 0;
        for (std::int64_t k = 0; k < nd; ++k) {
            const size_t at = static_cast<size_t>(j * nd + k);
            // With v = 50 and R = 15, totals of 90, 50 and 90 leave only index 1 within 65 and
            // decide it. With R = 1000 all three qualify and the pixel stays at -1.
            if (F[at] + Bw[at] - cost(j, k) <= v + R) {
                ++within;
                which = k;
            }
        }
        if (within == 1) {
            decided[static_cast<size_t>(j)] = static_cast<std::int32_t>(which);
        }
    }
}

}  // namespace

StereoOptORDP::StereoOptORDP(int P, int T, int M, int reliability)
    : StereoOptScanline(P, T, M), reliability_(reliability) {}

bool StereoOptORDP::compute(const std::uint16_t* costs, std::int32_t* outIndex) {
    const std::int64_t W = imageWidth_;
    const std::int64_t H = imageHeight_;
    // Costs are laid out with count_ values per pixel here; the factor plays no part.
    const std::int64_t nd = count_;
    if (left_ == nullptr || (channels_ != 1 && channels_ != 3) || W <= 0 || H <= 0 || nd <= 0) {
        return false;
    }
    std::vector<std::int64_t> F;
    std::vector<std::int64_t> Bw;
    std::vector<std::int32_t> decided;
    // Shared by rows and columns, so it needs the longer of the two lengths.
    std::vector<std::uint16_t> pen(static_cast<size_t>(std::max(W, H)));
    for (std::int64_t y = 0; y < H; ++y) {
        edgePenaltyRow(pen.data(), left_, W, channels_, y, P_, T_, M_);
        const std::uint16_t* row = costs + y * W * nd;
        ordpLine(
            W, nd, pen.data(), reliability_,
            [&](std::int64_t j, std::int64_t k) { return std::int64_t{row[j * nd + k]}; }, F, Bw,
            decided);
        for (std::int64_t x = 0; x < W; ++x) {
            // Undecided pixels are stored as 0, and the column pass treats 0 as open at all
            // indices.
            outIndex[y * W + x] = std::max(0, decided[static_cast<size_t>(x)]);
        }
    }
    for (std::int64_t x = 0; x < W; ++x) {
        edgePenaltyColumn(pen.data(), left_, W, H, channels_, x, P_, T_, M_);
        // A pixel decided by the rows keeps only its own index open.
        const auto cost = [&](std::int64_t j, std::int64_t k) {
            const std::int32_t fixed = outIndex[j * W + x];
            // For a pixel fixed at index 2, cost(j, 2) is the real cost and every other index is
            // closed, which draws the column's path through 2.
            return fixed != 0 && fixed != k ? kOrdpClosed
                                            : std::int64_t{costs[(j * W + x) * nd + k]};
        };
        ordpLine(H, nd, pen.data(), reliability_, cost, F, Bw, decided);
        for (std::int64_t y = 0; y < H; ++y) {
            // Row decisions other than 0 are kept. The writes come after ordpLine has finished the
            // column, so they do not alter the costs it reads, and other columns use other
            // entries.
            if (outIndex[y * W + x] == 0 && decided[static_cast<size_t>(y)] >= 0) {
                outIndex[y * W + x] = decided[static_cast<size_t>(y)];
            }
        }
    }
    return true;
}

}  // namespace orb
