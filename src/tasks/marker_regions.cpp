/*
 * Finds dark blobs in byte images and measures them by their moments, along two routes that number
 * regions in the same order. The general route fills a label image (labelComponents) and then sums
 * moments over it (regionMoments). The blob route, findDarkBlobs, thresholds the photo against its
 * local mean, joins runs of dark pixels row by row in a union-find (darkRegions) and passes the
 * records to fitBlobEllipse, which sets the ellipse and clears keep on poor shapes.
 * samplePolarImage reads the ellipse fields, so its blob must have been fitted first. Nothing is
 * kept between calls.
 */
#include "tasks/marker_regions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "image/processing/box_filter.h"
#include "numeric/linear_algebra.h"

namespace orb {

namespace {

// A size with a zero side passes even with a null pointer. The pixel limit is tested by division
// because width * height could itself overflow: at width 50000 the greatest height let through is
// 2147483647 / 50000 = 42949.
void checkLabelImage(const void* data, size_t width, size_t height) {
    if (width != 0 && height != 0 && data == nullptr) {
        throw std::invalid_argument("Null image for region labelling");
    }
    if (width != 0 && height > static_cast<size_t>(INT_MAX) / width) {
        throw std::invalid_argument("Image too large for region labelling");
    }
}

// A stretch already labelled in row y whose neighbours in the rows above and below are still to be
// looked at.
struct PixelRun {
    size_t y, x0, x1;  // inclusive columns
};

}  // namespace

int labelComponents(const unsigned char* data, size_t stride, int* labels, size_t width,
                    size_t height) {
    checkLabelImage(data, width, height);
    if (width == 0 || height == 0) {
        return 0;
    }
    // The size has passed by now, so this call can fail only on a null label pointer.
    checkLabelImage(labels, width, height);
    // A negative label means not yet visited; both the scan and the fill test for it, so the
    // buffer's old contents don't matter.
    std::fill(labels, labels + width * height, -1);
    std::vector<PixelRun> stack;
    int next = 0;
    // Labels the run of `value` through (x, y) (unlabelled there) and queues it.
    auto startRun = [&](size_t x, size_t y, unsigned char value, int label) {
        const unsigned char* row = data + y * stride;
        int* lrow = labels + y * width;
        size_t x0 = x, x1 = x;
        // The label is written before the run is queued, so no pixel can enter the stack twice and
        // the fill must end.
        lrow[x] = label;
        while (x0 > 0 && lrow[x0 - 1] < 0 && row[x0 - 1] == value) {
            lrow[--x0] = label;
        }
        while (x1 + 1 < width && lrow[x1 + 1] < 0 && row[x1 + 1] == value) {
            lrow[++x1] = label;
        }
        stack.push_back({y, x0, x1});
    };
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            if (labels[y * width + x] >= 0) {
                continue;
            }
            const unsigned char value = data[y * stride + x];
            const int label = next++;
            startRun(x, y, value, label);
            while (!stack.empty()) {
                // Taken by value: startRun pushes onto the same vector, which may reallocate and
                // would leave a reference dangling.
                const PixelRun run = stack.back();
                stack.pop_back();
                for (int dy = -1; dy <= 1; dy += 2) {
                    if ((dy < 0 && run.y == 0) || (dy > 0 && run.y + 1 >= height)) {
                        continue;
                    }
                    // For dy = -1 the cast wraps to the largest size_t and the sum wraps back to
                    // run.y - 1; the border test above keeps row 0 from getting here.
                    const size_t ny = run.y + static_cast<size_t>(dy);
                    const unsigned char* row = data + ny * stride;
                    const int* lrow = labels + ny * width;
                    // Only the columns of the run itself are tried, which makes the regions
                    // 4-connected: a pixel touching just at a corner is not reached. A run started
                    // here may still spread beyond x0..x1 in its own row.
                    for (size_t nx = run.x0; nx <= run.x1; ++nx) {
                        if (lrow[nx] < 0 && row[nx] == value) {
                            startRun(nx, ny, value, label);
                        }
                    }
                }
            }
        }
    }
    return next;
}

std::vector<MarkerRegion> regionMoments(const unsigned char* data, size_t stride, const int* labels,
                                        size_t width, size_t height, int count) {
    checkLabelImage(data, width, height);
    // A negative count gives an empty list, and labels outside 0..count-1 are passed over below,
    // so the index stays in range.
    std::vector<MarkerRegion> regions(static_cast<size_t>(std::max(0, count)));
    for (size_t y = 0; y < height; ++y) {
        const unsigned char* row = data + y * stride;
        const double fy = static_cast<double>(y);
        for (size_t x = 0; x < width; ++x) {
            const int label = labels[y * width + x];
            if (label < 0 || label >= count) {
                continue;
            }
            MarkerRegion& r = regions[static_cast<size_t>(label)];
            const double fx = static_cast<double>(x);
            r.count += 1;
            r.sumX += fx;
            r.sumXX += fx * fx;
            r.sumY += fy;
            r.sumYY += fy * fy;
            r.sumXY += fx * fy;
            r.minX = std::min(r.minX, static_cast<int32_t>(x));
            r.maxX = std::max(r.maxX, static_cast<int32_t>(x));
            r.minY = std::min(r.minY, static_cast<int32_t>(y));
            r.maxY = std::max(r.maxY, static_cast<int32_t>(y));
            // Overwritten at each pixel; the result is well defined because all pixels of one
            // labelled region have the same value.
            r.light = row[x] != 0;
        }
    }
    for (MarkerRegion& r : regions) {
        // A label without pixels keeps mean 0 and its starting bounds, where min is greater than
        // max; dividing would give NaN.
        if (r.count > 0) {
            r.meanX = r.sumX / r.count;
            r.meanY = r.sumY / r.count;
        }
    }
    return regions;
}

void fitBlobEllipse(MarkerRegion& r) {
    // An empty region is dropped before the divisions by count.
    if (r.count <= 0) {
        r.keep = false;
        return;
    }
    // Mean of squares less square of the mean, the population covariance. A filled disc of radius
    // 10 has about 25 on each axis, so its semi-axes come out as 2 * sqrt(25) = 10.
    const double vxx = r.sumXX / r.count - r.meanX * r.meanX;
    const double vyy = r.sumYY / r.count - r.meanY * r.meanY;
    const double vxy = r.sumXY / r.count - r.meanX * r.meanY;
    double cov[4] = {vxx, vxy, vxy, vyy};
    double w[2] = {0, 0};
    double uT[4] = {1, 0, 0, 1};
    svd(cov, 2, 2, 2, w, uT, 2, nullptr, 2, nullptr);
    // The first row of uT is the direction of the major axis. An axis has no sign, so phi may come
    // out turned by pi, which describes the same ellipse.
    r.phi = std::atan2(uT[1], uT[0]);
    // A filled ellipse has a variance of a quarter of its squared semi-axis along each axis.
    r.a = 2.0 * std::sqrt(std::max(0.0, w[0]));
    r.b = 2.0 * std::sqrt(std::max(0.0, w[1]));
    // Ellipse area over pixel count, near 1 for a filled shape. A ring of radii 14 and 8 has
    // variance (196 + 64) / 4 = 65, hence a squared semi-axis of 260, against an area of 132 pi:
    // fill is about 1.97 and the ring is rejected.
    const double fill = std::numbers::pi * r.a * r.b / r.count;
    const double aspect = r.a / r.b;
    // The range tests are negated so that NaN fails them too, as when a single pixel gives 0 / 0
    // for the aspect. keep is only ever cleared here, so a region ruled out earlier stays out.
    if (r.count < kMinimumBlobPixels || !(fill >= 0.9 && fill <= 1.1) ||
        !(aspect >= 0.5 && aspect <= 2.0)) {
        r.keep = false;
    }
}

namespace {

// A dark region while the scan is under way: a union-find node holding the moments of the runs
// joined to it. Sums of whole numbers in doubles are exact (below 2^53), so adding them a run at
// a time gives the same values as adding them a pixel at a time.
struct DarkRegion {
    // Index of the node this one was joined to; a root holds its own index. Bounds and sums are
    // current in roots only.
    int32_t parent;
    int32_t minX, maxX, minY, maxY;
    uint64_t first;  // y * width + x of the first pixel a row-by-row scan meets
    double count, sumX, sumXX, sumY, sumYY, sumXY;
};

struct DarkRun {
    int32_t x0, x1;  // inclusive columns
    // The root at the time the run was stored. Later joins may have put it under another root, so
    // it must go through rootOf before use.
    int32_t region;
};

// Follows parents to the root and links each node it passes to its grandparent, which shortens
// later walks. With 3 -> 2 -> 1 -> 0, a call for 3 leaves 3 -> 1 and 2 -> 0 and returns 0.
int32_t rootOf(std::vector<DarkRegion>& regions, int32_t k) {
    while (regions[static_cast<size_t>(k)].parent != k) {
        const int32_t up = regions[static_cast<size_t>(k)].parent;
        regions[static_cast<size_t>(k)].parent = regions[static_cast<size_t>(up)].parent;
        k = up;
    }
    return k;
}

// Joins region b into region a (both roots), keeping the earlier first pixel's root.
int32_t joinRegions(std::vector<DarkRegion>& regions, int32_t a, int32_t b) {
    // Happens when a run touches two runs above that are already one region; going on would add
    // the region's sums to themselves.
    if (a == b) {
        return a;
    }
    DarkRegion* ra = &regions[static_cast<size_t>(a)];
    DarkRegion* rb = &regions[static_cast<size_t>(b)];
    // The root must keep the smallest first pixel of its members, since darkRegions orders its
    // output by that value.
    if (rb->first < ra->first) {
        std::swap(a, b);
        std::swap(ra, rb);
    }
    rb->parent = a;
    ra->count += rb->count;
    ra->sumX += rb->sumX;
    ra->sumXX += rb->sumXX;
    ra->sumY += rb->sumY;
    ra->sumYY += rb->sumYY;
    ra->sumXY += rb->sumXY;
    ra->minX = std::min(ra->minX, rb->minX);
    ra->maxX = std::max(ra->maxX, rb->maxX);
    ra->minY = std::min(ra->minY, rb->minY);
    ra->maxY = std::max(ra->maxY, rb->maxY);
    return a;
}

void addRun(DarkRegion& r, int32_t x0, int32_t x1, int32_t y) {
    // Sums over x0..x1 of x and x^2 in 128-bit integers, exact for any image a label can count.
    const __int128 a = x0, b = x1, n = b - a + 1;
    // Closed forms replace a loop over the pixels. For columns 3..5, n = 3, the sum is 8 * 3 / 2 =
    // 12 and the squares are 55 - 5 = 50 = 9 + 16 + 25. A run from column 0 asks for squares(-1),
    // which is 0.
    const __int128 sx = (a + b) * n / 2;
    auto squares = [](__int128 k) { return k * (k + 1) * (2 * k + 1) / 6; };
    const __int128 sxx = squares(b) - squares(a - 1);
    const double fy = static_cast<double>(y);
    r.count += static_cast<double>(n);
    r.sumX += static_cast<double>(sx);
    r.sumXX += static_cast<double>(sxx);
    r.sumY += static_cast<double>(n) * fy;
    r.sumYY += static_cast<double>(n) * fy * fy;
    r.sumXY += static_cast<double>(sx) * fy;
    r.minX = std::min(r.minX, x0);
    r.maxX = std::max(r.maxX, x1);
    r.minY = std::min(r.minY, y);
    r.maxY = std::max(r.maxY, y);
}

// The 4-connected regions of the zero bytes of a packed width x height image, in the order in
// which a row-by-row scan meets them (as labelComponents numbers them), with their moments: runs
// of each row joined to the runs they touch in the row above, so no label image is needed.
std::vector<MarkerRegion> darkRegions(const unsigned char* binary, size_t width, size_t height) {
    std::vector<DarkRegion> regions;
    // Two rows of runs are enough, because a run can touch only the row directly above it.
    std::vector<DarkRun> above, here;
    for (size_t y = 0; y < height; ++y) {
        const unsigned char* row = binary + y * width;
        here.clear();
        size_t k = 0;  // first run above that may touch the current one
        for (size_t x = 0; x < width;) {
            if (row[x] != 0) {
                ++x;
                continue;
            }
            const size_t x0 = x;
            while (x < width && row[x] == 0) {
                ++x;
            }
            const auto r0 = static_cast<int32_t>(x0), r1 = static_cast<int32_t>(x - 1);
            const auto ry = static_cast<int32_t>(y);
            // Runs come from left to right, so one that ends before this run starts can't touch a
            // later run of the row either, and k never has to go back. Above 4..6 and here 7..9
            // meet at a corner only and stay apart.
            while (k < above.size() && above[k].x1 < r0) {
                ++k;
            }
            int32_t region = -1;
            // A separate index is used because a wide run above may also touch the next run here:
            // 0..9 above touches both 1..2 and 5..6.
            for (size_t m = k; m < above.size() && above[m].x0 <= r1; ++m) {
                const int32_t root = rootOf(regions, above[m].region);
                // A run that touches several regions merges them, as the floor of a U joins its
                // two arms; region stays a root throughout.
                region = region < 0 ? root : joinRegions(regions, region, root);
            }
            if (region < 0) {
                region = static_cast<int32_t>(regions.size());
                // A new node starts as its own root with zero sums, and addRun below puts in the
                // run itself.
                regions.push_back({region, r0, r1, ry, ry, y * width + x0, 0, 0, 0, 0, 0, 0});
            }
            addRun(regions[static_cast<size_t>(region)], r0, r1, ry);
            here.push_back({r0, r1, region});
        }
        std::swap(above, here);
    }
    // Pointers into regions are valid from here on, as no more nodes are added.
    std::vector<const DarkRegion*> roots;
    for (size_t k = 0; k < regions.size(); ++k) {
        if (regions[k].parent == static_cast<int32_t>(k)) {
            roots.push_back(&regions[k]);
        }
    }
    std::sort(roots.begin(), roots.end(),
              [](const DarkRegion* a, const DarkRegion* b) { return a->first < b->first; });
    std::vector<MarkerRegion> out(roots.size());
    for (size_t k = 0; k < roots.size(); ++k) {
        const DarkRegion& d = *roots[k];
        MarkerRegion& r = out[k];
        r.count = d.count;
        r.sumX = d.sumX;
        r.sumXX = d.sumXX;
        r.sumY = d.sumY;
        r.sumYY = d.sumYY;
        r.sumXY = d.sumXY;
        r.meanX = d.sumX / d.count;
        r.meanY = d.sumY / d.count;
        r.minX = d.minX;
        r.maxX = d.maxX;
        r.minY = d.minY;
        r.maxY = d.maxY;
        r.light = false;
    }
    return out;
}

}  // namespace

std::vector<MarkerRegion> findDarkBlobs(const typed_image<unsigned char>& grey, int window,
                                        bool inverted, std::vector<unsigned char>* thresholded) {
    if (grey.empty() || grey.width == 0 || grey.height == 0 || window <= 0 || window % 2 == 0) {
        return {};
    }
    const size_t w = grey.width, h = grey.height;
    // Must come before the region stage, which holds columns, rows and region numbers in int32_t.
    checkLabelImage(grey.data, w, h);
    const size_t channels = static_cast<size_t>(std::max(1, grey.channels));
    // One grey channel as it is needs no copy; other channels or inverted values do.
    std::vector<unsigned char> source;
    const unsigned char* input = grey.row(0);
    size_t inputStride = grey.stride;
    if (channels != 1 || inverted) {
        source.resize(w * h);
        for (size_t y = 0; y < h; ++y) {
            const unsigned char* row = grey.row(y);
            for (size_t x = 0; x < w; ++x) {
                const unsigned char g = row[x * channels];
                source[y * w + x] = inverted ? static_cast<unsigned char>(255 - g) : g;
            }
        }
        input = source.data();
        inputStride = w;
    }
    // Starts all light, so a pixel the threshold leaves unwritten does not count as dark.
    std::vector<unsigned char> binary(w * h, 255);
    adaptiveThresholdMeanU8(input, inputStride, binary.data(), w, w, h, window, kBlobDarkOffset);
    // input points into this copy when one was made, so it must not be read past this line.
    source = {};
    std::vector<MarkerRegion> regions = darkRegions(binary.data(), w, h);
    for (MarkerRegion& r : regions) {
        fitBlobEllipse(r);
    }
    if (thresholded != nullptr) {
        *thresholded = std::move(binary);
    }
    return regions;
}

bool samplePolarImage(const unsigned char* image, size_t stride, size_t width, size_t height,
                      const MarkerRegion& blob, double unit, int columns, int rows,
                      std::vector<unsigned char>& polar, PolarTurn turn) {
    // Samples that fall outside the image stay 0. Negative sizes count as 0 and give an empty
    // result.
    polar.assign(static_cast<size_t>(std::max(0, columns)) * static_cast<size_t>(std::max(0, rows)),
                 0);
    bool inside = true;
    const double c = std::cos(blob.phi), s = std::sin(blob.phi);
    const double sense = turn == PolarTurn::towardsPlusY ? 1.0 : -1.0;
    for (int j = 0; j < columns; ++j) {
        const double theta = 2.0 * std::numbers::pi * j / columns;
        const double ct = std::cos(theta), st = sense * std::sin(theta);
        for (int i = 0; i < rows; ++i) {
            // Row i lies at i / unit of the way from the centre to the ellipse: with unit 10, row
            // 10 is on the ellipse and row 15 is at one and a half times its size.
            const double X = ct * i * blob.a / unit;
            const double Y = st * i * blob.b / unit;
            const double px = blob.meanX + c * X - s * Y;
            const double py = blob.meanY + s * X + c * Y;
            // Tested before the casts below, since converting a NaN or a value beyond long's range
            // is undefined.
            if (!std::isfinite(px) || !std::isfinite(py) || std::fabs(px) > 1e9 ||
                std::fabs(py) > 1e9) {
                inside = false;
                continue;
            }
            const long x0 = static_cast<long>(px);  // truncation toward zero
            const long y0 = static_cast<long>(py);
            // The interpolation reads column x0 + 1 and row y0 + 1, so both must exist. The point
            // is skipped and the loop goes on, so the remaining samples are still filled in.
            if (x0 < 0 || y0 < 0 || static_cast<size_t>(x0) + 1 >= width ||
                static_cast<size_t>(y0) + 1 >= height) {
                inside = false;
                continue;
            }
            const double fx = px - static_cast<double>(x0), fy = py - static_cast<double>(y0);
            const unsigned char* r0 = image + static_cast<size_t>(y0) * stride;
            const unsigned char* r1 = r0 + stride;
            const double v = (1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x0 + 1]) +
                             fy * ((1 - fx) * r1[x0] + fx * r1[x0 + 1]);
            // Packed rows with one angle per column: with 8 columns, row 2 and column 3 are at
            // index 19.
            polar[static_cast<size_t>(i) * static_cast<size_t>(columns) + static_cast<size_t>(j)] =
                v > 128 ? 255 : 0;
        }
    }
    return inside;
}

}  // namespace orb
