/*
 * Finds the cheapest paths along image edges, so that an outline can follow them. setImage turns
 * the picture into a strength and a direction byte per pixel, kept in cost_. findPath runs
 * Dijkstra's search from a seed over a window of that map, with IndexHeap as its queue, and stores
 * a predecessor for each pixel reached. pathTo and tracePath walk those predecessors, so they need
 * a successful findPath first, after which one search serves many targets. snapToEdge needs just
 * the cost map.
 */
#include "image/processing/scissors.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "image/processing/edges.h"

namespace orb {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Direction codes span 0 … 254; 255 means "no direction".
constexpr int kDirectionSteps = 254;
constexpr unsigned char kNoDirection = 255;
// Gradient magnitude (in units of derivative / 8) at or below which a pixel has no direction.
constexpr float kDirectionThreshold = 15.0f;
// Magnitude that maps to strength 255: the largest |(i, j)| with i, j in -127 … 127.
constexpr double kStrengthScale = 179.606;
// Sobel derivatives are divided by this before the table lookup.
constexpr int kDerivativeDivisor = 8;
// Step costs: 80 · (255 - strength) / 100 for diagonal, / 141 for straight steps; the direction
// term is divided by 10.
constexpr int kStrengthWeight = 80;
constexpr int kDiagonalDivisor = 100;
// 141 / 100 is close to the square root of 2, the length of a diagonal step. At strength 155 the
// term is 8000 / 100 = 80 for a diagonal step and 8000 / 141 = 56 for a straight one.
constexpr int kStraightDivisor = 141;
constexpr int kDirectionDivisor = 10;
// The dearest single step: a diagonal one onto a pixel of strength 0 with no direction at both
// ends. A shortest path needs at most max(window width, height) steps.
constexpr int kMaxStepCost =
    kStrengthWeight * 255 / kDiagonalDivisor + (255 + 255) / kDirectionDivisor;

// Neighbour order of the search; the direction class of neighbour n is n mod 4.
constexpr int kNeighbourDx[8] = {1, 0, -1, 1, -1, 0, 1, -1};
// Opposite neighbours stand four places apart, so n mod 4 names the line they share: 0 horizontal,
// 1 vertical, 2 and 3 the diagonals.
constexpr int kNeighbourDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

using DirectionTable = std::array<std::array<unsigned char, 4>, 256>;

// Gives the cost of a step of class k at a pixel with direction code u: 0 along the edge, up to
// 254 at right angles to it. The local static is built once, on first use, even if several threads
// arrive together.
const DirectionTable& directionTable() {
    static const DirectionTable table = [] {
        DirectionTable t{};
        const double phi[4] = {0.0, kPi / 2, -kPi / 4, kPi / 4};
        for (int u = 0; u < kDirectionSteps + 1; ++u) {
            // Codes 0 and 254 stand for 0 and 180 degrees, which are the same line. Doubling the
            // angle in the cosine gives them equal costs: 0 for class 0 and 254 for class 1.
            const double theta = u * kPi / kDirectionSteps;
            for (int k = 0; k < 4; ++k) {
                t[u][k] = static_cast<unsigned char>((1 - std::cos(2 * (theta - phi[k]))) * 127);
            }
        }
        t[kNoDirection] = {255, 255, 255, 255};
        return t;
    }();
    return table;
}

// (strength, direction) for every derivative pair (i, j) = (dy / 8, dx / 8), i and j in
// -128 … 127, indexed by (i + 128) · 256 + (j + 128).
using GradientTable = std::vector<std::array<unsigned char, 2>>;

const GradientTable& gradientTable() {
    static const GradientTable table = [] {
        GradientTable t(256 * 256);
        for (int i = -128; i < 128; ++i) {
            for (int j = -128; j < 128; ++j) {
                const float m = std::sqrt(static_cast<float>(i * i + j * j));
                const double s = static_cast<double>(m * 255.0f) / kStrengthScale;
                // Only the corner entries with i or j = -128 exceed 255; derivatives never
                // reach them.
                const unsigned char strength = static_cast<unsigned char>(std::min(s, 255.0));
                unsigned char direction;
                if (m <= kDirectionThreshold) {
                    direction = kNoDirection;
                } else if (j == 0) {
                    // The quotient i / j can't be formed here, so the codes at the two ends of the
                    // range are set directly; both mean a horizontal edge.
                    direction = i <= 0 ? 0 : kDirectionSteps;
                } else {
                    const float angle = static_cast<float>(std::atan(static_cast<double>(i) / j));
                    // Adding a quarter turn changes the angle of the gradient into that of the
                    // edge, which runs across it. With i = 0 the code falls near the middle of the
                    // range, a vertical edge.
                    direction =
                        static_cast<unsigned char>((angle + kPi / 2) * kDirectionSteps / kPi);
                }
                t[static_cast<size_t>((i + 128) * 256 + (j + 128))] = {strength, direction};
            }
        }
        return t;
    }();
    return table;
}

// The derivative of the channel with the largest magnitude (the first on ties).
inline int dominant(const int16_t* values, int channels) {
    // The sign is kept because the angle depends on it. dx and dy are picked in separate calls, so
    // they may come from different channels.
    int best = values[0];
    for (int c = 1; c < channels; ++c) {
        if (std::abs(values[c]) > std::abs(best)) {
            best = values[c];
        }
    }
    return best;
}

}  // namespace

IndexHeap::IndexHeap(size_t maxEntries) : maxEntries_(maxEntries) {
    // At least one entry is requested, even for a limit of 0. If the allocation fails, capacity_
    // stays 0 and a later push tries again within the limit.
    const size_t initial = std::min(kInitialCapacity, std::max<size_t>(maxEntries, 1));
    entries_ = static_cast<Entry*>(std::malloc(initial * sizeof(Entry)));
    capacity_ = entries_ != nullptr ? initial : 0;
}

IndexHeap::~IndexHeap() {
    std::free(entries_);
}

// Adds an entry without looking for an older one with the same index, so duplicates can occur.
// False means that the limit or the memory ran out; the stored entries are then unchanged.
bool IndexHeap::push(int index, int key) {
    if (size_ == capacity_) {
        if (capacity_ >= maxEntries_) {
            return false;
        }
        size_t grown = capacity_ == 0 ? kInitialCapacity : capacity_ * 2;
        grown = std::min(grown, maxEntries_);
        if (grown > std::numeric_limits<size_t>::max() / sizeof(Entry)) {
            return false;
        }
        // On failure realloc leaves the old block valid, so entries_ must not be overwritten
        // before the check. With entries_ null it acts like malloc.
        auto* bigger = static_cast<Entry*>(std::realloc(entries_, grown * sizeof(Entry)));
        if (bigger == nullptr) {
            return false;
        }
        entries_ = bigger;
        capacity_ = grown;
    }
    size_t n = size_++;
    // Larger parents move down until the place for the new key is found. A key of 3 under a parent
    // of 5 and a root of 2 moves the 5 down and stops below the 2.
    while (n > 0) {
        const size_t parent = (n - 1) / 2;
        if (!(key < entries_[parent].key)) {
            break;
        }
        entries_[n] = entries_[parent];
        n = parent;
    }
    entries_[n] = {index, key};
    return true;
}

// Returns the index with the smallest key. Since -1 means empty, pushed indices must be 0 or more.
int IndexHeap::popMin() {
    if (size_ == 0) {
        return -1;
    }
    const int result = entries_[0].index;
    // The last entry has to fill the gap at the root: smaller children move up until none is
    // smaller than it, and it is written there.
    const Entry moving = entries_[--size_];
    size_t n = 0;
    for (;;) {
        const size_t left = 2 * n + 1;
        if (left >= size_) {
            break;
        }
        size_t child = left;
        if (left + 1 < size_ && entries_[left + 1].key < entries_[left].key) {
            child = left + 1;
        }
        if (!(entries_[child].key < moving.key)) {
            break;
        }
        entries_[n] = entries_[child];
        n = child;
    }
    if (size_ > 0) {
        entries_[n] = moving;
    }
    return result;
}

Scissors::Scissors() {
    directionTable();
}

Scissors::~Scissors() {
    clear();
}

unsigned char Scissors::directionCost(int u, int k) {
    // The masks keep any argument inside the table, and k & 3 is k mod 4, so a neighbour number
    // from 0 to 7 can be passed as it is.
    return directionTable()[static_cast<size_t>(u & 255)][static_cast<size_t>(k & 3)];
}

// Drops the last search together with the cost map, because its predecessors belong to the old
// image.
void Scissors::clear() {
    cost_.clear();
    cost_.shrink_to_fit();
    predecessors_.clear();
    predecessors_.shrink_to_fit();
    width_ = 0;
    height_ = 0;
    windowX_ = windowY_ = windowWidth_ = windowHeight_ = 0;
}

bool Scissors::setImage(const unsigned char* data, size_t stride, int width, int height,
                        int channels) {
    // Clearing before the checks means that a refused image leaves the object empty rather than
    // still holding the previous one.
    clear();
    if (data == nullptr || width < 1 || height < 1 || channels < 1) {
        return false;
    }
    width_ = width;
    height_ = height;
    cost_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 2, 0);
    computeCost(data, stride, channels);
    return true;
}

void Scissors::computeCost(const unsigned char* data, size_t stride, int channels) {
    const size_t rowStride = static_cast<size_t>(width_) * static_cast<size_t>(channels);
    std::vector<int16_t> dx(rowStride * static_cast<size_t>(height_));
    std::vector<int16_t> dy(dx.size());
    sobelDerivativeXU8(data, stride, dx.data(), rowStride, static_cast<size_t>(width_),
                       static_cast<size_t>(height_), channels);
    sobelDerivativeYU8(data, stride, dy.data(), rowStride, static_cast<size_t>(width_),
                       static_cast<size_t>(height_), channels);
    const GradientTable& table = gradientTable();

    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            cost_[pixelIndex(x, y) * 2] = 0;
            cost_[pixelIndex(x, y) * 2 + 1] = kNoDirection;
        }
    }
    int strongest = 0;
    // Border pixels are skipped and keep strength 0 and no direction, which makes them the dearest
    // to step on.
    for (int y = 1; y + 1 < height_; ++y) {
        for (int x = 1; x + 1 < width_; ++x) {
            const size_t at =
                static_cast<size_t>(y) * rowStride + static_cast<size_t>(x) * channels;
            // Division truncates toward zero, so derivatives from -7 to 7 become 0. The quotient
            // must stay within -128 … 127 to index the table.
            const int i = dominant(&dy[at], channels) / kDerivativeDivisor;
            const int j = dominant(&dx[at], channels) / kDerivativeDivisor;
            const auto& entry = table[static_cast<size_t>((i + 128) * 256 + (j + 128))];
            cost_[pixelIndex(x, y) * 2] = entry[0];
            cost_[pixelIndex(x, y) * 2 + 1] = entry[1];
            strongest = std::max<int>(strongest, entry[0]);
        }
    }
    // Strengths are stretched until the strongest is 255: with m = 100, a strength of 50 becomes
    // 12750 / 100 = 127. An image without gradients divides by 1 instead of 0.
    const int m = strongest > 0 ? strongest : 1;
    for (size_t p = 0; p < cost_.size(); p += 2) {
        cost_[p] = static_cast<unsigned char>(cost_[p] * 255 / m);
    }
}

// Searches the window between two corners, both included. Corners and seed are first clamped into
// the image; the window must then be at least 2 x 2 and contain the seed. When it returns false
// the previous search is still in place, because the members are set after the queue has run
// empty.
bool Scissors::findPath(int x0, int y0, int x1, int y1, int seedX, int seedY) {
    if (width_ <= 0 || height_ <= 0) {
        return false;
    }
    const auto clampX = [&](int v) { return std::clamp(v, 0, width_ - 1); };
    const auto clampY = [&](int v) { return std::clamp(v, 0, height_ - 1); };
    x0 = clampX(x0);
    x1 = clampX(x1);
    seedX = clampX(seedX);
    y0 = clampY(y0);
    y1 = clampY(y1);
    seedY = clampY(seedY);
    if (y0 >= y1 || x0 >= x1 || seedX < x0 || seedX > x1 || seedY < y0 || seedY > y1) {
        return false;
    }
    const int ww = x1 - x0 + 1;
    const int wh = y1 - y0 + 1;
    // Window indices and path distances are ints: the window must hold fewer than 2^31 pixels
    // and its longest side times the dearest step must stay an int.
    if (static_cast<int64_t>(ww) * wh > INT_MAX ||
        static_cast<int64_t>(std::max(ww, wh) + 1) * kMaxStepCost > INT_MAX) {
        return false;
    }
    const size_t count = static_cast<size_t>(ww) * static_cast<size_t>(wh);
    std::vector<unsigned char> done(count, 0);
    std::vector<int> predecessors(count, -1);
    std::vector<int> distance(count, INT_MAX);
    const DirectionTable& table = directionTable();

    // Window pixels are numbered row by row from 0. The seed keeps predecessor -1, which is where
    // pathTo stops.
    const int seed = (seedX - x0) + ww * (seedY - y0);
    distance[static_cast<size_t>(seed)] = 0;
    IndexHeap heap(queueLimit_);
    if (!heap.push(seed, 0)) {
        return false;
    }
    for (int current = heap.popMin(); current != -1; current = heap.popMin()) {
        // The heap can't lower a key, so a pixel is pushed again when its distance drops. Its
        // first pop has the smallest distance; later ones are stale and skipped.
        if (done[static_cast<size_t>(current)]) {
            continue;
        }
        done[static_cast<size_t>(current)] = 1;
        const int cx = current % ww;
        const int cy = current / ww;
        const int currentDirection = direction(x0 + cx, y0 + cy);
        const int currentDistance = distance[static_cast<size_t>(current)];
        for (int n = 0; n < 8; ++n) {
            const int nx = cx + kNeighbourDx[n];
            const int ny = cy + kNeighbourDy[n];
            if (nx < 0 || ny < 0 || nx >= ww || ny >= wh) {
                continue;
            }
            const int neighbour = nx + ww * ny;
            if (done[static_cast<size_t>(neighbour)]) {
                continue;
            }
            const int k = n % 4;
            const bool diagonal = k >= 2;
            const int s = strength(x0 + nx, y0 + ny);
            const int u = direction(x0 + nx, y0 + ny);
            // Strength counts for the pixel stepped onto, direction for both ends. The dearest
            // step costs 204 + 51 = 255 and the cheapest 0; Dijkstra's search depends on costs
            // never being negative.
            const int d =
                currentDistance +
                kStrengthWeight * (255 - s) / (diagonal ? kDiagonalDivisor : kStraightDivisor) +
                (table[static_cast<size_t>(currentDirection)][static_cast<size_t>(k)] +
                 table[static_cast<size_t>(u)][static_cast<size_t>(k)]) /
                    kDirectionDivisor;
            if (d < distance[static_cast<size_t>(neighbour)]) {
                distance[static_cast<size_t>(neighbour)] = d;
                predecessors[static_cast<size_t>(neighbour)] = current;
                // A search that lost a queue entry could leave pixels unreached or with a
                // longer path: report it rather than hand out a partial result.
                if (!heap.push(neighbour, d)) {
                    return false;
                }
            }
        }
    }
    windowX_ = x0;
    windowY_ = y0;
    windowWidth_ = ww;
    windowHeight_ = wh;
    predecessors_ = std::move(predecessors);
    return true;
}

// Looks for the best mix of strong edge and short distance around a point. The outputs start as
// the clamped input and change when a pixel scores above 0; among equal scores the first in row
// order wins.
void Scissors::snapToEdge(int radius, int x, int y, int& outX, int& outY) const {
    x = std::clamp(x, 0, std::max(width_, 0));
    y = std::clamp(y, 0, std::max(height_, 0));
    outX = x;
    outY = y;
    if (radius <= 0 || cost_.empty()) {
        return;
    }
    const int64_t r = radius;
    // This weight halves a score at half the radius. For r = 8, w is 16, and strength 200 at
    // distance 4 scores 200 · 16 / 32 = 100, as much as strength 100 at the start.
    const float w = static_cast<float>((r * r) >> 2);
    const int64_t rowBegin = std::max<int64_t>(y - r, 0);
    const int64_t rowEnd = std::min<int64_t>(y + r, height_);
    const int64_t columnBegin = std::max<int64_t>(x - r, 0);
    const int64_t columnEnd = std::min<int64_t>(x + r, width_);
    float best = 0;
    for (int64_t i = rowBegin; i < rowEnd; ++i) {
        for (int64_t j = columnBegin; j < columnEnd; ++j) {
            const float dx = static_cast<float>(j - x);
            const float dy = static_cast<float>(i - y);
            const float score =
                static_cast<float>(strength(static_cast<int>(j), static_cast<int>(i))) * w /
                (dx * dx + w + dy * dy);
            if (score > best) {
                best = score;
                outX = static_cast<int>(j);
                outY = static_cast<int>(i);
            }
        }
    }
}

// Gives x, y pairs in image coordinates from the seed to the target, both included. A target
// outside the last window returns false and leaves points as it was.
bool Scissors::pathTo(int x, int y, std::vector<int>& points) const {
    if (predecessors_.empty() || x < windowX_ || y < windowY_ || x >= windowX_ + windowWidth_ ||
        y >= windowY_ + windowHeight_) {
        return false;
    }
    const int target = (x - windowX_) + windowWidth_ * (y - windowY_);
    size_t length = 0;
    for (int p = target; p != -1; p = predecessors_[static_cast<size_t>(p)]) {
        ++length;
    }
    points.resize(2 * length);
    // Predecessors lead from the target back to the seed, so the slots are filled from the end to
    // get the forward order.
    size_t slot = length;
    for (int p = target; p != -1; p = predecessors_[static_cast<size_t>(p)]) {
        --slot;
        // In a window 5 wide that starts at (10, 20), index 7 is column 2 of row 1, hence (12,
        // 21).
        points[2 * slot] = windowX_ + p % windowWidth_;
        points[2 * slot + 1] = windowY_ + p / windowWidth_;
    }
    return true;
}

bool Scissors::tracePath(int x, int y, std::vector<vector2<float>>& polyline) const {
    std::vector<int> points;
    if (!pathTo(x, y, points)) {
        return false;
    }
    // Cleared after pathTo has succeeded, so a failed call leaves the caller's polyline as it was.
    polyline.clear();
    polyline.reserve(points.size() / 2);
    for (size_t i = 0; i + 1 < points.size(); i += 2) {
        polyline.push_back({static_cast<float>(points[i]), static_cast<float>(points[i + 1])});
    }
    return true;
}

}  // namespace orb
