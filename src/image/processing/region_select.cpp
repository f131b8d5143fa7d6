/*
 * Cuts an image into edge-bounded regions and keeps a selection as one flag per region. Setting an
 * image computes edge strengths and labels each pixel with its region; later calls go from a pixel
 * through its label to a flag. The magic wand measures colour distances to the clicked pixel,
 * flood-fills those below the tolerance and flags each region the fill touches. Edits only mark
 * the selection changed, and the outline is retraced when it is next asked for.
 */
#include "image/processing/region_select.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <deque>
#include <stdexcept>

#include "image/processing/edge_strength.h"

namespace orb {

bool SelTools::setImage(const typed_image<unsigned char>& source) {
    // Runs before the checks, so an image that is refused for its size also leaves the tool
    // without its former one.
    reset();
    if (source.empty()) {
        return true;
    }
    // Each side is tested before the product, which keeps the multiplication from wrapping in a
    // 64-bit size_t. Labels and pixel counts are then within int.
    if (source.width > static_cast<size_t>(INT_MAX) ||
        source.height > static_cast<size_t>(INT_MAX) ||
        source.width * source.height > static_cast<size_t>(INT_MAX)) {
        throw std::runtime_error("Image too large for region labels");
    }
    const int width = static_cast<int>(source.width);
    const int height = static_cast<int>(source.height);
    const size_t pixels = source.width * source.height;
    std::vector<int> newLabels(pixels);
    std::vector<unsigned char> edges(pixels, 0);
    // Other channel counts leave the edges 0, so the whole image becomes one region.
    (void)edgeStrengthU8(source.data, source.stride, edges.data(), width, height, source.channels);
    const size_t count = tobogganLabelsU8(edges.data(), newLabels.data(), width, height);

    image = source;
    // The labels were built in a local vector, so a throw during labelling leaves the tool as
    // reset left it.
    labels = std::move(newLabels);
    regionCount = count;
    // Labels index this vector, so it must have one entry per region of the same labelling.
    selected.assign(count, 0);
    changed = false;
    return true;
}

void SelTools::reset() {
    image = typed_image<unsigned char>();
    labels.clear();
    labels.shrink_to_fit();
    selected.clear();
    selected.shrink_to_fit();
}

bool SelTools::selectAt(int x, int y) {
    if (image.empty() || (image.channels != 1 && image.channels != 3) || x < 0 || y < 0 ||
        static_cast<size_t>(x) >= image.width || static_cast<size_t>(y) >= image.height) {
        return false;
    }
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    // Three bytes are enough because the check above admits only 1 or 3 channels.
    unsigned char reference[3];
    for (int c = 0; c < image.channels; ++c) {
        reference[c] = image.at(static_cast<size_t>(x), static_cast<size_t>(y), c);
    }
    const size_t pixels = image.width * image.height;
    // Packed without row padding, as the fill expects, whatever the stride of the image.
    std::vector<unsigned char> distances(pixels);
    (void)colorDistanceImage(image.data, image.stride, distances.data(), image.width, width, height,
                             image.channels, reference);  // 1 or 3 channels, checked above
    // The fill treats a nonzero byte as already visited, so the mask must start at zero.
    std::vector<unsigned char> mask(pixels, 0);
    floodFillBelow(distances.data(), mask.data(), width, height, x, y, tolerance);
    for (size_t i = 0; i < pixels; ++i) {
        if (mask[i] != 0) {
            // One filled pixel is enough to select its whole region, so the selection can reach
            // beyond the filled area.
            selected[static_cast<size_t>(labels[i])] = 1;
        }
    }
    changed = true;
    return true;
}

namespace {

bool setRegionFlag(SelTools& tool, int column, int row, unsigned char flag) {
    if (tool.image.empty() || column < 0 || row < 0 ||
        static_cast<size_t>(column) >= tool.image.width ||
        static_cast<size_t>(row) >= tool.image.height) {
        return false;
    }
    // Labels are packed by width, so the image's stride must not be used here.
    const size_t pixel = static_cast<size_t>(row) * tool.image.width + static_cast<size_t>(column);
    unsigned char& current = tool.selected[static_cast<size_t>(tool.labels[pixel])];
    // Repainting a region that already has the flag does not cause a new trace, which matters when
    // a brush passes over it repeatedly.
    if (current != flag) {
        current = flag;
        tool.changed = true;
    }
    return true;
}

}  // namespace

bool SelTools::addRegionAt(int column, int row) {
    return setRegionFlag(*this, column, row, 1);
}

bool SelTools::removeRegionAt(int column, int row) {
    return setRegionFlag(*this, column, row, 0);
}

bool SelTools::clearSelection() {
    if (selected.empty()) {
        return false;
    }
    std::fill(selected.begin(), selected.end(), 0);
    outlines.clear();
    // The emptied outline already matches the empty selection, so no retrace is due.
    changed = false;
    return true;
}

bool SelTools::updateOutline() {
    if (image.empty()) {
        return false;
    }
    if (changed) {
        const int width = static_cast<int>(image.width);
        const int height = static_cast<int>(image.height);
        std::vector<unsigned char> mask(labels.size());
        // Expands the region flags to one byte per pixel, the form the contour tracing takes.
        for (size_t i = 0; i < labels.size(); ++i) {
            mask[i] = selected[static_cast<size_t>(labels[i])];
        }
        traceContours(mask.data(), image.width, width, height, outlines, 0);
        // Cleared after the trace, so a throw during tracing leaves the retrace pending.
        changed = false;
    }
    return true;
}

bool SelTools::outline(PolygonRings& rings) {
    (void)updateOutline();  // without an image the empty outline is copied
    rings = outlines;
    return true;
}

bool colorDistanceImage(const unsigned char* src, size_t srcStride, unsigned char* dst,
                        size_t dstStride, int width, int height, int channels,
                        const unsigned char* reference) {
    if (channels != 1 && channels != 3) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = src + static_cast<size_t>(y) * srcStride;
        unsigned char* out = dst + static_cast<size_t>(y) * dstStride;
        for (int x = 0; x < width; ++x) {
            int d = 0;
            for (int c = 0; c < channels; ++c) {
                // Bytes are promoted to int before subtracting, so differences can be negative and
                // the maximum stays within 0 to 255. Pixel (10, 200, 30) against (20, 190, 60)
                // gives 30.
                d = std::max(d, std::abs(in[x * channels + c] - reference[c]));
            }
            out[x] = static_cast<unsigned char>(d);
        }
    }
    return true;
}

bool fillSpanBelow(const unsigned char* distances, unsigned char* mask, int width, int row,
                   int column, int tolerance, int& left, int& right) {
    const size_t base = static_cast<size_t>(row) * static_cast<size_t>(width);
    if (!(distances[base + column] < tolerance)) {
        return false;
    }
    mask[base + column] = 1;
    int l = column - 1;
    // Stops at pixels already set as well as at the tolerance, so a run never enters an earlier
    // span.
    while (l >= 0 && mask[base + l] == 0 && distances[base + l] < tolerance) {
        mask[base + l] = 1;
        --l;
    }
    int r = column + 1;
    while (r < width && mask[base + r] == 0 && distances[base + r] < tolerance) {
        mask[base + r] = 1;
        ++r;
    }
    // Both bounds are exclusive. With distances 0 0 9 0, tolerance 5 and column 0, left becomes -1
    // and right 2.
    left = l;
    right = r;
    return true;
}

void floodFillBelow(const unsigned char* distances, unsigned char* mask, int width, int height,
                    int x, int y, int tolerance) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    std::deque<std::array<int, 3>> queue;
    // An entry holds a row and an open column interval still to be searched; the first one
    // contains only x.
    queue.push_back({y, x - 1, x + 1});
    while (!queue.empty()) {
        const auto [row, left, right] = queue.front();
        queue.pop_front();
        const size_t base = static_cast<size_t>(row) * static_cast<size_t>(width);
        // Only columns directly above or below the parent span are tried, which keeps the fill
        // 4-connected. A run found there may still extend past the interval on both sides.
        for (int c = left + 1; c < right; ++c) {
            if (mask[base + c] != 0) {
                continue;
            }
            int l = 0;
            int r = 0;
            if (!fillSpanBelow(distances, mask, width, row, c, tolerance, l, r)) {
                continue;
            }
            // Both neighbouring rows are queued, including the one the span came from, because the
            // new run can be wider than its parent. Columns already set are skipped, and entries
            // are queued only after a new pixel was set, so the loop ends.
            if (row + 1 < height) {
                queue.push_back({row + 1, l, r});
            }
            if (row > 0) {
                queue.push_back({row - 1, l, r});
            }
            // Column r ended the run, so it is either set already or not below the tolerance; the
            // loop's increment steps past it.
            c = r;
        }
    }
}

}  // namespace orb
