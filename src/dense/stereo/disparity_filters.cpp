/*
 * Filters float images in place, with each filter's resize fixing the dimensions and buffer that
 * its later calls rely on. The region filters share one path: labelRegions splits the image into
 * numbered regions, regionSizes counts their pixels, and the label of a pixel then serves as the
 * index into per-region tables. The median reads from a scratch copy. The directional filler first
 * records what each pixel sees in eight directions and only then writes, and hole interpolation
 * likewise gathers its boundary values before filling, so pixels already changed do not influence
 * later ones.
 */
#include "dense/stereo/disparity_filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <new>
#include <vector>

#include "foundation/parallel_for.h"

namespace orb {
namespace {

// width x height x perPixel elements, or std::bad_alloc when the count cannot be represented.
std::size_t checkedCount(std::size_t width, std::size_t height, std::size_t perPixel) {
    // Keeping the count within a sixteenth of the range means that multiplying it by an element
    // size of up to 16 bytes cannot wrap either.
    const std::size_t limit = std::numeric_limits<std::size_t>::max() / 16;
    // Division tests the product without computing it, since an overflowing product would wrap and
    // look small. With a limit of 10 and width 3, the quotient is 3, so height 4 is refused. The
    // zero test guards the division.
    if (width != 0 && height > limit / width) {
        throw std::bad_alloc();
    }
    const std::size_t pixels = width * height;
    if (pixels != 0 && perPixel > limit / pixels) {
        throw std::bad_alloc();
    }
    return pixels * perPixel;
}

// Gives `buffer` room for a width x height image of perPixel elements when the size changes; the
// recorded size is zero while the buffer is reallocated, so a failed allocation leaves a filter of
// size zero rather than one whose size exceeds its buffer.
template <class T>
void resizeFor(std::vector<T>& buffer, std::int32_t& width, std::int32_t& height,
               std::int32_t newWidth, std::int32_t newHeight, std::size_t perPixel) {
    // Computed before anything is changed, so a count that cannot be represented throws while the
    // old buffer and size are still intact.
    const std::size_t count =
        checkedCount(static_cast<std::size_t>(std::max(newWidth, 0)),
                     static_cast<std::size_t>(std::max(newHeight, 0)), perPixel);
    if (newWidth != width || newHeight != height) {
        // Emptying first means a reallocation has no old elements to carry over, and all elements
        // start at zero after the resize.
        buffer.clear();
        width = height = 0;
        buffer.resize(count);
        width = newWidth;
        height = newHeight;
    }
}

// Sorts the first n (<= 9) values and returns the middle one.
float medianOf(std::array<float, 9>& v, int n) {
    // Insertion sort of the first n entries only; anything stored beyond them is neither read nor
    // moved.
    for (int i = 1; i < n; ++i) {
        const float x = v[i];
        int j = i - 1;
        for (; j >= 0 && v[j] > x; --j) {
            v[j + 1] = v[j];
        }
        v[j + 1] = x;
    }
    // The callers pass an odd n, so there is a true middle: index 2 of 5, 3 of 7 or 4 of 9.
    return v[n / 2];
}

// The middle of nine values through a selection network of nineteen exchanges, without the
// branches of sorting them. For values without NaN it is the value medianOf gives, and the same
// bits unless that value is zero (which of +0 and -0 the sort leaves in the middle depends on the
// order), so a NaN or a zero answer is left to medianOf (false).
bool middleOfNine(const std::array<float, 9>& values, float& middle) {
    std::array<float, 9> v = values;
    bool numbers = true;
    for (const float value : v) {
        // Only NaN differs from itself. With a NaN, the results of std::min and std::max depend on
        // operand order, so the network could not be relied on to match the sort.
        numbers = numbers && value == value;
    }
    if (!numbers) {
        return false;
    }
    // Leaves the smaller value at a and the larger at b, whichever index is higher; the last
    // exchanges use this with a greater than b.
    const auto order = [&v](int a, int b) {
        const float low = std::min(v[a], v[b]);
        v[b] = std::max(v[a], v[b]);
        v[a] = low;
    };
    // These three lines sort each triple (0-2, 3-5, 6-8) into low, middle, high.
    order(1, 2), order(4, 5), order(7, 8);
    order(0, 1), order(3, 4), order(6, 7);
    order(1, 2), order(4, 5), order(7, 8);
    // Reduces the triples to three candidates: the largest low ends in 6, the median of the
    // middles in 4 and the smallest high in 2. The last three exchanges put the median of those in
    // 4. For the triples 1 5 9, 2 6 7 and 3 4 8 the candidates are 3, 5 and 7, giving 5, the
    // middle of all nine.
    order(0, 3), order(5, 8), order(4, 7);
    order(3, 6), order(1, 4), order(2, 5);
    order(4, 7), order(4, 2), order(6, 4);
    order(4, 2);
    middle = v[4];
    return middle != 0.0f;
}

// Gathers the valid values of the window in row order, which decides which ones a partial window
// uses, then picks the median. Needs w and h of at least 1, because the window is clamped with w -
// 1 and h - 1.
float medianAt(const float* src, std::size_t w, std::size_t h, std::size_t x, std::size_t y) {
    std::array<float, 9> v{};
    int n = 0;
    const std::size_t y0 = y == 0 ? 0 : y - 1, y1 = std::min(y + 1, h - 1);
    const std::size_t x0 = x == 0 ? 0 : x - 1, x1 = std::min(x + 1, w - 1);
    for (std::size_t yy = y0; yy <= y1; ++yy) {
        for (std::size_t xx = x0; xx <= x1; ++xx) {
            const float value = src[yy * w + xx];
            if (value != kInvalidDisparity) {
                v[n++] = value;
            }
        }
    }
    // A corner window has only four positions, so the corner pixels of an image always become
    // invalid here. An edge window has six and passes with at least five valid values.
    if (n <= 4) {
        return kInvalidDisparity;
    }
    // The network handles exactly nine values. It works on a copy, so when it declines, v still
    // holds the values in window order for the sort below.
    if (float middle = 0.0f; n == 9 && middleOfNine(v, middle)) {
        return middle;
    }
    // Only the first five or seven collected values count for partial windows.
    return medianOf(v, n == 9 ? 9 : (n >= 7 ? 7 : 5));
}

// The invalid value, step and comparison of one labelling.
struct Similarity {
    float invalid;
    float step;
    RegionSimilarity kind;

    bool operator()(float a, float b) const {
        // Exact comparison: a value merely close to the invalid one counts as valid.
        const bool aInvalid = a == invalid, bInvalid = b == invalid;
        // A valid and an invalid pixel never join, so a region is either entirely valid or
        // entirely a hole. RegionFilter::apply depends on this to treat labels of invalid pixels
        // as holes.
        if (aInvalid || bInvalid) {
            return aInvalid && bInvalid;
        }
        if (kind == RegionSimilarity::Difference) {
            return std::fabs(a - b) <= step;
        }
        // Truncated toward zero before it is compared (10.0 and 14.9 join at 4.0).
        return std::fabs(std::trunc(a - b)) <= step;
    }
};

// A stretch of one row, from column first up to but excluding end, whose pixels share a label. The
// flood fill queues these instead of single pixels.
struct Run {
    std::size_t row, first, end;
};

// Labels the run through (x, row) with label and extends it both ways while the next pixel is
// unlabelled and similar to the previous one of the run.
Run fillRun(const float* image, std::int32_t* labels, std::size_t width, std::size_t row,
            std::size_t x, std::int32_t label, const Similarity& similar) {
    const float* values = image + row * width;
    std::int32_t* rowLabels = labels + row * width;
    rowLabels[x] = label;
    std::size_t end = x + 1;
    // Each pixel is compared with its direct neighbour, not with the pixel at x, so with step 4
    // the values 0, 4, 8 form one run although 0 and 8 differ by more.
    while (end < width && rowLabels[end] < 0 && similar(values[end - 1], values[end])) {
        rowLabels[end++] = label;
    }
    // Matters for runs entered from the row above or below, which can start in the middle of a
    // stretch. For a run started by the scan, everything to the left is already labelled.
    std::size_t first = x;
    while (first > 0 && rowLabels[first - 1] < 0 && similar(values[first], values[first - 1])) {
        rowLabels[--first] = label;
    }
    return {row, first, end};
}

// Counts the pixels of each label. Every label must lie in 0 to regions - 1, as labelRegions
// leaves them; a leftover -1 would index far outside the vector.
std::vector<std::uint64_t> regionSizes(const std::int32_t* labels, std::size_t pixels,
                                       std::int32_t regions) {
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(regions), 0);
    for (std::size_t i = 0; i < pixels; ++i) {
        ++sizes[static_cast<std::size_t>(labels[i])];
    }
    return sizes;
}

// Overwrites the pixels of regions below minSize. A region of exactly minSize stays, so a minSize
// of 0 or 1 removes nothing. Small holes are rewritten with the value they already hold.
void removeSmallLabelled(float* image, const std::int32_t* labels, std::size_t pixels,
                         std::int32_t regions, std::uint64_t minSize, float invalid) {
    const std::vector<std::uint64_t> sizes = regionSizes(labels, pixels, regions);
    for (std::size_t i = 0; i < pixels; ++i) {
        if (sizes[static_cast<std::size_t>(labels[i])] < minSize) {
            image[i] = invalid;
        }
    }
}

}  // namespace

// Starts a region at each pixel the scan finds unlabelled and floods it run by run through a queue
// until no neighbouring row adds to it. Pixels are labelled before their run is queued, so each
// belongs to exactly one run and the loop ends. On return every pixel has a label from 0 to the
// returned count less one.
std::int32_t labelRegions(const float* image, std::int32_t* labels, std::size_t width,
                          std::size_t height, float invalid, float step,
                          RegionSimilarity similarity) {
    const Similarity similar{invalid, step, similarity};
    const std::size_t pixels = width * height;
    // A negative label marks a pixel as not yet visited; both the scan and fillRun test for it.
    std::fill(labels, labels + pixels, -1);
    std::int32_t n = 0;
    std::deque<Run> queue;
    for (std::size_t start = 0; start < pixels; ++start) {
        if (labels[start] >= 0) {
            continue;
        }
        queue.push_back(fillRun(image, labels, width, start / width, start % width, n, similar));
        while (!queue.empty()) {
            const Run run = queue.front();
            queue.pop_front();
            // Side 0 is the row above and side 1 the row below; a row outside the image is
            // skipped.
            for (int side = 0; side < 2; ++side) {
                if (side == 0 ? run.row == 0 : run.row + 1 >= height) {
                    continue;
                }
                const std::size_t other = side == 0 ? run.row - 1 : run.row + 1;
                for (std::size_t x = run.first; x < run.end; ++x) {
                    const std::size_t i = other * width + x;
                    // One run can touch several separate runs in the other row, so the whole span
                    // is tried. Columns covered by a run just added now carry a label and are
                    // passed over. That run may reach beyond this span; its own turn in the queue
                    // handles its neighbours.
                    if (labels[i] < 0 && similar(image[run.row * width + x], image[i])) {
                        queue.push_back(fillRun(image, labels, width, other, x, n, similar));
                    }
                }
            }
        }
        ++n;
    }
    return n;
}

bool MedianFilter3x3::resize(std::size_t width, std::size_t height) {
    const std::size_t count = checkedCount(width, height, 1);
    if (width != width_ || height != height_ || scratch_.size() != count) {
        // Kept at its largest size: apply copies the whole image over it first.
        width_ = 0;
        height_ = 0;
        // If this throws, the size is already zero, and apply then copies and filters nothing.
        scratch_.resize(count);
        width_ = width;
        height_ = height;
    }
    return true;
}

bool MedianFilter3x3::apply(float* image) {
    // The median reads this copy while writing to image. Without it, filtered values would feed
    // into neighbouring windows and the rows could not run in parallel.
    std::copy(image, image + width_ * height_, scratch_.begin());
    // Windows in such an image hold at most three values, which medianAt rejects, so filtering
    // would invalidate every pixel.
    if (width_ <= 1 || height_ <= 1) {
        return true;
    }
    const float* src = scratch_.data();
    const std::size_t w = width_, h = height_;
    internal::parallelForEach(h, [&](std::size_t y) {
        for (std::size_t x = 0; x < w; ++x) {
            image[y * w + x] = medianAt(src, w, h, x, y);
        }
    });
    return true;
}

bool RegionSizeFilter::resize(std::int32_t width, std::int32_t height) {
    resizeFor(labels_, width_, height_, width, height, 1);
    return true;
}

bool RegionSizeFilter::apply(float* image) {
    const auto w = static_cast<std::size_t>(width_), h = static_cast<std::size_t>(height_);
    const std::int32_t regions = labelRegions(image, labels_.data(), w, h, kInvalidDisparity, 4.0f);
    if (regions == 0) {
        return true;
    }
    // A negative minSize is clamped before the conversion; as an unsigned number it would be huge
    // and every region would be removed.
    removeSmallLabelled(image, labels_.data(), w * h, regions,
                        static_cast<std::uint64_t>(std::max(minSize_, 0)), kInvalidDisparity);
    return true;
}

bool RegionFilter::resize(std::size_t width, std::size_t height) {
    const std::size_t count = checkedCount(width, height, 1);
    if (width != width_ || height != height_) {
        // Kept at its largest size: the labelling writes every pixel's label.
        width_ = height_ = 0;
        labels_.resize(count);
        width_ = width;
        height_ = height;
    }
    return true;
}

bool RegionFilter::removeSmall(float* image, std::uint64_t minSize, float invalid) {
    const std::int32_t regions =
        labelRegions(image, labels_.data(), width_, height_, invalid, step_, similarity_);
    if (regions == 0) {
        return true;
    }
    removeSmallLabelled(image, labels_.data(), width_ * height_, regions, minSize, invalid);
    return true;
}

namespace {

// A valid pixel next to a hole. Its label is that of its own valid region; the hole is identified
// by the list that holds the record.
struct BoundaryRecord {
    std::int32_t column, row;
    float value;
    std::int32_t label;
};

using BoundaryLists = std::vector<std::vector<BoundaryRecord>>;

// Appends every valid pixel to the list of each distinct hole among its invalid 4-neighbours.
void gatherBoundaries(const float* image, const std::int32_t* labels, std::size_t w, std::size_t h,
                      float invalid, BoundaryLists& lists) {
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            if (image[i] == invalid) {
                continue;
            }
            std::array<std::int32_t, 4> holes{};
            int n = 0;
            const auto consider = [&](std::size_t j) {
                if (image[j] != invalid) {
                    return;
                }
                // A pixel bordering the same hole on several sides is recorded once, so it does
                // not gain extra weight in the mean and the interpolation.
                if (std::find(holes.begin(), holes.begin() + n, labels[j]) == holes.begin() + n) {
                    holes[n++] = labels[j];
                }
            };
            if (x > 0) {
                consider(i - 1);
            }
            if (x + 1 < w) {
                consider(i + 1);
            }
            if (y > 0) {
                consider(i - w);
            }
            if (y + 1 < h) {
                consider(i + w);
            }
            for (int k = 0; k < n; ++k) {
                lists[static_cast<std::size_t>(holes[k])].push_back({static_cast<std::int32_t>(x),
                                                                     static_cast<std::int32_t>(y),
                                                                     image[i], labels[i]});
            }
        }
    }
}

// Holes touching the border are never filled: their lists are emptied.
void dropBorderRegions(const std::int32_t* labels, std::size_t w, std::size_t h,
                       BoundaryLists& lists) {
    // Labels of valid regions are dropped as well, which changes nothing because only holes
    // receive records. Needs w and h of at least 1; apply returns earlier for an empty image.
    const auto drop = [&](std::size_t i) { lists[static_cast<std::size_t>(labels[i])].clear(); };
    for (std::size_t x = 0; x < w; ++x) {
        drop(x);
        drop((h - 1) * w + x);
    }
    for (std::size_t y = 0; y < h; ++y) {
        drop(y * w);
        drop(y * w + w - 1);
    }
}

// Keeps the records of the neighbouring region with the smallest mean boundary value (the first
// such region in label order).
void keepLowestRegion(std::vector<BoundaryRecord>& list, float invalid) {
    // Groups the records by region so that each forms one contiguous range. Stability keeps the
    // scan order within a range, and with it the order of the float sums.
    std::stable_sort(
        list.begin(), list.end(),
        [](const BoundaryRecord& a, const BoundaryRecord& b) { return a.label < b.label; });
    // The invalid value is the starting bound, so a region is chosen only if its mean is below it.
    // If none is, the range stays empty, the list ends empty and apply leaves the hole alone.
    float best = invalid;
    std::size_t bestBegin = 0, bestEnd = 0;
    for (std::size_t begin = 0; begin < list.size();) {
        std::size_t end = begin;
        float sum = 0.0f;
        while (end < list.size() && list[end].label == list[begin].label) {
            sum += list[end++].value;
        }
        const float mean = sum / static_cast<float>(end - begin);
        // With records 10 and 12 of label 2 and 30 of label 5, the means are 11 and 30 and the
        // records of label 2 are kept. The strict comparison lets the lower label win a tie.
        if (mean < best) {
            best = mean;
            bestBegin = begin;
            bestEnd = end;
        }
        begin = end;
    }
    list = std::vector<BoundaryRecord>(list.begin() + static_cast<std::ptrdiff_t>(bestBegin),
                                       list.begin() + static_cast<std::ptrdiff_t>(bestEnd));
}

// Averages the records weighted by one over their distance to (x, y). Values 10 at distance 1 and
// 20 at distance 3 have weights 1 and 1/3 and give 12.5. The list must not be empty, and (x, y)
// must be a hole pixel: records are valid pixels, so the distance is then never zero.
float interpolate(const std::vector<BoundaryRecord>& list, std::int32_t x, std::int32_t y) {
    float weightSum = 0.0f, valueSum = 0.0f;
    for (const BoundaryRecord& r : list) {
        const auto dx = static_cast<float>(r.column - x), dy = static_cast<float>(r.row - y);
        const auto weight =
            static_cast<float>(1.0 / std::sqrt(static_cast<double>(dx * dx + dy * dy)));
        weightSum += weight;
        valueSum += weight * r.value;
    }
    return valueSum / weightSum;
}

}  // namespace

// Order matters: the boundary lists need the labels, border holes are dropped before a region is
// chosen, and filling comes last. The records hold copies of the values, so pixels filled early do
// not affect the rest of the hole.
bool RegionFilter::apply(float* image, std::uint64_t maxHoleSize, float invalid) {
    const std::size_t w = width_, h = height_;
    const std::int32_t regions =
        labelRegions(image, labels_.data(), w, h, invalid, step_, similarity_);
    if (regions == 0) {
        return true;
    }
    const std::vector<std::uint64_t> sizes = regionSizes(labels_.data(), w * h, regions);
    BoundaryLists lists(static_cast<std::size_t>(regions));
    gatherBoundaries(image, labels_.data(), w, h, invalid, lists);
    dropBorderRegions(labels_.data(), w, h, lists);
    for (auto& list : lists) {
        if (!list.empty()) {
            keepLowestRegion(list, invalid);
        }
    }
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            if (image[i] != invalid) {
                continue;
            }
            const auto label = static_cast<std::size_t>(labels_[i]);
            // An empty list means a hole on the border or one for which no region was chosen;
            // interpolating from it would divide zero by zero.
            if (sizes[label] > maxHoleSize || lists[label].empty()) {
                continue;
            }
            image[i] = interpolate(lists[label], static_cast<std::int32_t>(x),
                                   static_cast<std::int32_t>(y));
        }
    }
    return true;
}

namespace {

struct Direction {
    int dx, dy;
};
// The position in this table is also the slot within a pixel's eight entries of nearest_.
constexpr std::array<Direction, 8> kHoleFillerDirections{
    {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {-1, 1}, {1, -1}}};

// The border pixels of a w x h image, each once.
std::vector<std::pair<int, int>> borderPixels(int w, int h) {
    std::vector<std::pair<int, int>> border;
    for (int x = 0; x < w; ++x) {
        border.emplace_back(x, 0);
        if (h > 1) {
            border.emplace_back(x, h - 1);
        }
    }
    // The corners were added with the top and bottom rows, so the sides leave those rows out. A
    // duplicate would start the same walk twice, and both could write the same entries at once.
    for (int y = 1; y + 1 < h; ++y) {
        border.emplace_back(0, y);
        if (w > 1) {
            border.emplace_back(w - 1, y);
        }
    }
    return border;
}

}  // namespace

bool HoleFiller::resize(std::int32_t width, std::int32_t height) {
    resizeFor(nearest_, width_, height_, width, height, 8);
    return true;
}

bool HoleFiller::apply(float* image) {
    const int w = width_, h = height_;
    if (w <= 0 || h <= 0) {
        return true;
    }
    const auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h; };
    const std::vector<std::pair<int, int>> border = borderPixels(w, h);
    // The image is only read during the walks. Together they overwrite all entries of nearest_, so
    // nothing remains from an earlier call.
    for (std::size_t d = 0; d < kHoleFillerDirections.size(); ++d) {
        const Direction dir = kHoleFillerDirections[d];
        // Walks of one direction cover disjoint pixels, so they may run in any order.
        internal::parallelForEach(border.size(), [&](std::size_t b) {
            int x = border[b].first, y = border[b].second;
            // A walk starts only where a step back leaves the image; for direction (1, 0) that is
            // column 0. Starting elsewhere would repeat part of another walk.
            if (inside(x - dir.dx, y - dir.dy)) {
                return;
            }
            // Holds the last valid value passed, so a pixel's entry for a direction describes what
            // lies behind it, opposite to the direction of travel. It stays invalid until a valid
            // pixel is met.
            float carried = kInvalidDisparity;
            for (; inside(x, y); x += dir.dx, y += dir.dy) {
                const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                      static_cast<std::size_t>(x);
                if (image[i] != kInvalidDisparity) {
                    carried = image[i];
                }
                nearest_[i * 8 + d] = carried;
            }
        });
    }
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    for (std::size_t i = 0; i < pixels; ++i) {
        if (image[i] != kInvalidDisparity) {
            continue;
        }
        std::array<float, 8> around{};
        std::copy_n(nearest_.begin() + static_cast<std::ptrdiff_t>(i * 8), 8, around.begin());
        // An invalid pixel on the border always stops here, because at least one walk begins at it
        // with nothing carried.
        if (std::find(around.begin(), around.end(), kInvalidDisparity) != around.end()) {
            continue;
        }
        // Only the two smallest need sorting. For 12, 5, 30, 7, 9, 9, 40, 11 the front becomes 5,
        // 7 and the pixel gets 7, so a single low value does not decide the result.
        std::partial_sort(around.begin(), around.begin() + 2, around.end());
        image[i] = around[1];
    }
    return true;
}

}  // namespace orb
