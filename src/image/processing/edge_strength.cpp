/*
 * Builds edge-strength maps from 8-bit images and splits such maps into labelled regions. The
 * box-mean form keeps, for each pixel, the strongest difference found over four blur scales; the
 * Sobel form averages derivative magnitudes over the channels. Labelling treats a map as a height
 * field: a pixel slides to its lowest neighbour until it meets a minimum or a labelled pixel, and
 * takes the label there. Connected zero pixels are flood-filled into one region. While labelling
 * runs, -1 marks a pixel without a label.
 */
#include "image/processing/edge_strength.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "foundation/block_pool.h"
#include "image/processing/box_filter.h"
#include "image/processing/edges.h"

namespace orb {

namespace {

// The box-mean scales of the edge strength: half-widths 1 to 4.
constexpr int kEdgeScales = 4;
// Pixels one thread should rate per scale before another is woken, about half a millisecond on
// one core: smaller maps are rated on the calling thread.
constexpr size_t kPixelsPerThread = size_t{1} << 18;
// Pixels per row block of the parallel rating.
constexpr size_t kBlockPixels = size_t{1} << 15;

bool channelsSupported(int channels) {
    return channels == 1 || channels == 3;
}

// Whether an entry point has work: a supported channel count, a non-empty image and both
// buffers. One without work returns channelsSupported(channels), having done nothing.
bool hasWork(const void* src, const void* edges, int width, int height, int channels) {
    return channelsSupported(channels) && width > 0 && height > 0 && src != nullptr &&
           edges != nullptr;
}

size_t pixelCount(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

// Ratings of one row of the blurred image at scale s, as integer sums before division.
inline int rowDifference(const unsigned char* blurred, size_t rowStride, int width, int height,
                         int channels, int x, int y, int s) {
    // Positions past the border are clamped to it, so the two samples lie closer together there:
    // at x = 0 with s = 2, columns 0 and 2 are compared. The caller's divisor stays the same,
    // which lowers ratings near the border.
    const int xl = x - s < 0 ? 0 : x - s;
    const int xr = x + s > width - 1 ? width - 1 : x + s;
    const int yu = y - s < 0 ? 0 : y - s;
    const int yd = y + s > height - 1 ? height - 1 : y + s;
    const unsigned char* left =
        blurred + static_cast<size_t>(y) * rowStride + static_cast<size_t>(xl) * channels;
    const unsigned char* right =
        blurred + static_cast<size_t>(y) * rowStride + static_cast<size_t>(xr) * channels;
    const unsigned char* up =
        blurred + static_cast<size_t>(yu) * rowStride + static_cast<size_t>(x) * channels;
    const unsigned char* down =
        blurred + static_cast<size_t>(yd) * rowStride + static_cast<size_t>(x) * channels;
    int sum = 0;
    for (int c = 0; c < channels; ++c) {
        sum += std::abs(right[c] - left[c]) + std::abs(down[c] - up[c]);
    }
    return sum;
}

template <class Map>
void edgeStrengthScales(const unsigned char* src, size_t srcStride, Map* edges, int width,
                        int height, int channels, bool parallel) {
    const size_t count = pixelCount(width, height);
    for (size_t i = 0; i < count; ++i) {
        edges[i] = 0;
    }
    // On the library's pool, one thread per share of work (none woken for a small map), rows in
    // blocks taken by whichever thread is free; every pixel is rated alone, so the result does
    // not depend on the split.
    const int threads =
        parallel ? internal::threadsForWork(count, kPixelsPerThread, internal::loopThreads()) : 1;
    // A width of 1000 gives 32768 / 1000 = 32 rows per block; a width above 32,768 gives 0, which
    // max raises to 1. A single thread takes the whole height as one block.
    const size_t rowsPerBlock = threads > 1
                                    ? std::max<size_t>(1, kBlockPixels / static_cast<size_t>(width))
                                    : static_cast<size_t>(height);
    const size_t rowStride = static_cast<size_t>(width) * channels;
    std::vector<unsigned char> blurred(rowStride * static_cast<size_t>(height));
    for (int s = 1; s <= kEdgeScales; ++s) {
        boxMeanU8(src, srcStride, blurred.data(), rowStride, static_cast<size_t>(width),
                  static_cast<size_t>(height), channels, 2 * s + 1, 2 * s + 1);
        // Away from the border each difference spans 2s pixels, so this turns the sum into a slope
        // per pixel and makes the scales comparable: a grey ramp rising 10 per column gives 20 / 2
        // at s = 1 and 40 / 4 at s = 2. The sum is at most 510 × channels, so the quotient never
        // exceeds 255 and fits a byte.
        const int divisor = 2 * s * channels;
        internal::runRowBlocks(
            static_cast<size_t>(height), rowsPerBlock, threads, [&](size_t y0, size_t y1, int) {
                for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
                    Map* row = edges + static_cast<size_t>(y) * width;
                    for (int x = 0; x < width; ++x) {
                        const int sum = rowDifference(blurred.data(), rowStride, width, height,
                                                      channels, x, y, s);
                        Map e;
                        if constexpr (std::is_floating_point_v<Map>) {
                            e = static_cast<float>(sum) / static_cast<float>(divisor);
                        } else {
                            // Truncation turns weak differences into 0: a sum of 3 with divisor 4
                            // is stored as 0 here, while a float map keeps 0.75. Byte maps can
                            // therefore have larger zero plateaus.
                            e = static_cast<Map>(sum / divisor);
                        }
                        if (e > row[x]) {
                            row[x] = e;
                        }
                    }
                }
            });
    }
}

void checkEdgeRegionLabelRange(int width, int height) {
    // There can be as many labels as pixels, and labels are int. A square image passes with side
    // 46,340 and is refused with side 46,341.
    if (pixelCount(width, height) > static_cast<size_t>(INT_MAX)) {
        throw std::runtime_error("Image too large for region labels");
    }
}

// Labels the zero pixels connected to (x, y) through their four neighbours, one horizontal run at
// a time. Only pixels whose label is -1 are taken, so a start that is outside the image, not zero
// or already labelled changes nothing.
template <class Map>
void fillZeroPlateau(int* labels, const Map* edges, int width, int height, int x, int y,
                     int label) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    std::deque<std::array<int, 3>> queue;
    queue.push_back({y, x, x});
    while (!queue.empty()) {
        const auto [row, a, b] = queue.front();
        queue.pop_front();
        const size_t base = static_cast<size_t>(row) * width;
        for (int c = a; c <= b; ++c) {
            if (edges[base + c] != 0 || labels[base + c] != -1) {
                continue;
            }
            // Labelling at once, before the neighbouring rows are queued, keeps a pixel from
            // starting a second run and so lets the queue run empty.
            labels[base + c] = label;
            int start = c;
            while (start > 0 && edges[base + start - 1] == 0 && labels[base + start - 1] == -1) {
                --start;
                labels[base + start] = label;
            }
            int end = c;
            while (end + 1 < width && edges[base + end + 1] == 0 && labels[base + end + 1] == -1) {
                ++end;
                labels[base + end] = label;
            }
            // Both neighbouring rows are queued, even the one this run was reached from, because
            // the run can be wider than the span that led to it. With rows 0 5 0 and 0 0 0 and a
            // start at the top left, the lower run covers columns 0 to 2, and only going back up
            // finds the zero at the top right.
            if (row + 1 < height) {
                queue.push_back({row + 1, start, end});
            }
            if (row > 0) {
                queue.push_back({row - 1, start, end});
            }
            c = end;
        }
    }
}

// Offset from every pixel to the neighbour it slides to (0 for a minimum).
template <class Map>
std::vector<int> descentOffsets(const Map* edges, int width, int height) {
    std::vector<int> offsets(pixelCount(width, height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            // Only a strictly lower neighbour replaces the best value, so values fall along every
            // path and no path can loop. On a tie the earlier candidate wins, in the order left,
            // right, up, down: a 5 with 3 at its left and 3 below gets -1.
            Map best = edges[i];
            int offset = 0;
            if (x > 0 && edges[i - 1] < best) {
                best = edges[i - 1];
                offset = -1;
            }
            if (x + 1 < width && edges[i + 1] < best) {
                best = edges[i + 1];
                offset = 1;
            }
            if (y > 0 && edges[i - width] < best) {
                best = edges[i - width];
                offset = -width;
            }
            if (y + 1 < height && edges[i + width] < best) {
                offset = width;
            }
            offsets[i] = offset;
        }
    }
    return offsets;
}

// Returns the number of labels, which run from 0 without gaps. For the single row 3 1 2 0 the
// labels are 0 0 1 1 and the result is 2. With zerosFirst the zero plateaus are numbered before
// all else, giving 1 1 0 0; on maps without negative values this changes the numbering, not the
// regions.
template <class Map>
size_t tobogganLabels(const Map* edges, int* labels, int width, int height, bool zerosFirst) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    checkEdgeRegionLabelRange(width, height);
    const std::vector<int> offsets = descentOffsets(edges, width, height);
    const size_t count = pixelCount(width, height);
    for (size_t i = 0; i < count; ++i) {
        labels[i] = -1;
    }
    int next = 0;
    if (zerosFirst) {
        for (size_t i = 0; i < count; ++i) {
            if (edges[i] == 0 && labels[i] == -1) {
                fillZeroPlateau(labels, edges, width, height, static_cast<int>(i % width),
                                static_cast<int>(i / width), next);
                ++next;
            }
        }
    }
    for (size_t start = 0; start < count; ++start) {
        if (labels[start] != -1) {
            continue;
        }
        size_t end = start;
        while (labels[end] == -1 && offsets[end] != 0) {
            end = static_cast<size_t>(static_cast<ptrdiff_t>(end) + offsets[end]);
        }
        if (labels[end] == -1) {
            if (edges[end] == 0) {
                fillZeroPlateau(labels, edges, width, height, static_cast<int>(end % width),
                                static_cast<int>(end / width), next);
            } else {
                // A non-zero minimum labels only itself, so two equal neighbours such as 4 4
                // become two regions, unlike pixels of a zero plateau.
                labels[end] = next;
            }
            ++next;
        }
        const int label = labels[end];
        // Walks the same path again and stops at the first labelled pixel, at the latest end,
        // which is why end has its label by now. Later walks stop at the pixels labelled here
        // instead of repeating the descent.
        for (size_t p = start; labels[p] == -1;
             p = static_cast<size_t>(static_cast<ptrdiff_t>(p) + offsets[p])) {
            labels[p] = label;
        }
    }
    return static_cast<size_t>(next);
}

}  // namespace

bool edgeStrengthU8(const unsigned char* src, size_t srcStride, unsigned char* edges, int width,
                    int height, int channels) {
    if (!hasWork(src, edges, width, height, channels)) {
        return channelsSupported(channels);
    }
    edgeStrengthScales(src, srcStride, edges, width, height, channels, false);
    return true;
}

bool edgeStrengthFloat(const unsigned char* src, size_t srcStride, float* edges, int width,
                       int height, int channels) {
    if (!hasWork(src, edges, width, height, channels)) {
        return channelsSupported(channels);
    }
    edgeStrengthScales(src, srcStride, edges, width, height, channels, true);
    return true;
}

bool sobelEdgeStrengthU8(const unsigned char* src, size_t srcStride, unsigned char* edges,
                         int width, int height, int channels) {
    if (!hasWork(src, edges, width, height, channels)) {
        return channelsSupported(channels);
    }
    const size_t rowStride = static_cast<size_t>(width) * channels;
    std::vector<int16_t> dx(rowStride * height);
    std::vector<int16_t> dy(rowStride * height);
    sobelDerivativeXU8(src, srcStride, dx.data(), rowStride, static_cast<size_t>(width),
                       static_cast<size_t>(height), channels);
    sobelDerivativeYU8(src, srcStride, dy.data(), rowStride, static_cast<size_t>(width),
                       static_cast<size_t>(height), channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * rowStride + static_cast<size_t>(x) * channels;
            int sum = 0;
            for (int c = 0; c < channels; ++c) {
                sum += std::abs(dx[i + c]) + std::abs(dy[i + c]);
            }
            // 24 is 8 × 3, so both forms scale alike: a sum of 80 in each channel gives 80 >> 3 =
            // 10 for one channel and 240 / 24 = 10 for three.
            edges[static_cast<size_t>(y) * width + x] =
                static_cast<unsigned char>(channels == 1 ? sum >> 3 : sum / 24);
        }
    }
    return true;
}

// Regions are numbered in the order in which a row-by-row scan first meets one of their pixels.
size_t tobogganLabelsU8(const unsigned char* edges, int* labels, int width, int height) {
    return tobogganLabels(edges, labels, width, height, false);
}

// The labels are not reset here: the pixels that may be filled must already hold -1.
void fillZeroPlateauU8(int* labels, const unsigned char* edges, int width, int height, int x, int y,
                       int label) {
    fillZeroPlateau(labels, edges, width, height, x, y, label);
}

size_t tobogganLabelsFloat(const float* edges, int* labels, int width, int height) {
    return tobogganLabels(edges, labels, width, height, true);
}

void fillZeroPlateauFloat(int* labels, const float* edges, int width, int height, int x, int y,
                          int label) {
    fillZeroPlateau(labels, edges, width, height, x, y, label);
}

}  // namespace orb
