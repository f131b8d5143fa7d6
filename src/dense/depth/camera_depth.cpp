/*
 * Computes one camera's depth map from its rectified pairs. computeCameraPairDepths matches each
 * pair, resamples the result into the camera's undistorted geometry, and clears depths that lie in
 * front of far patches found beyond the pairs' ranges; speckles are then removed if the settings
 * ask for it. computeCameraDepth merges these images pixel by pixel and finally clears depth that
 * spread past the outline of near surfaces, judged by the photo's colours. Throughout, a depth of
 * 0 means no depth, and images that are combined must have equal sizes because they are matched by
 * pixel index.
 */
#include "dense/depth/camera_depth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <deque>
#include <stdexcept>

#include "dense/depth/depth_map_cache.h"
#include "dense/depth/depth_resampling.h"
#include "dense/depth/pair_depth.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"

namespace orb {

namespace {

constexpr size_t kMergeChunk = 100;
// The spread past a near surface's outline reaches the census window's half width (7 x 7 windows,
// pair_depth.cpp); a depth edge is a jump of more than a fifth of the depth.
constexpr int kSpreadRadius = 3;
constexpr float kSpreadRatio = 1.2f;

// Without a cache the photo is loaded anew on each call, so computeCameraDepth then loads the
// reference camera's photo twice: once for matching and once for the edge test.
Image cameraPhoto(const DepthWorkerContext& worker, const std::shared_ptr<Camera>& camera) {
    if (worker.cache()) {
        return worker.cache()->image(camera, worker.settings.downscale);
    }
    return loadCameraImage(camera, worker.settings.downscale);
}

// What one depth image says about a pixel. The weight comes from that image's validity weights,
// and the baseline is the distance between the two camera centres, or 1 when no cameras are given.
struct Candidate {
    float depth;
    float weight;
    float baseline;
};

// The merged depth of one pixel from its candidates (reordered in place).
float mergePixel(Candidate* c, size_t n, float focal) {
    float best = 0;
    for (size_t k = 0; k < n; ++k) {
        best = std::max(best, c[k].weight);
    }
    size_t m = 0;
    for (size_t k = 0; k < n; ++k) {
        // Candidates with less than half the best weight drop out. Compacting in place works
        // because m never runs ahead of k, so no unread entry is overwritten.
        if (c[k].weight >= 0.5f * best) {
            c[m++] = c[k];
        }
    }
    // Neighbour exchanges keep equal depths in their order.
    for (size_t k = 1; k < m; ++k) {
        for (size_t q = k; q > 0 && c[q - 1].depth > c[q].depth; --q) {
            std::swap(c[q - 1], c[q]);
        }
    }
    float h = 0;
    for (size_t k = 0; k < m; ++k) {
        h += c[k].baseline;
    }
    h *= 0.5f;
    size_t median = 0;
    // Walks up the sorted depths until half the total baseline is used up. Baselines 1, 1, 3 give
    // h = 2.5, then 1.5, then 0.5, and stop at the third entry. Two equal baselines stop at the
    // first, so a tie goes to the nearer depth. The bound on median keeps rounding in h from
    // running past the end.
    while (h > c[median].baseline && median + 1 < m) {
        h -= c[median].baseline;
        ++median;
    }
    const float dm = c[median].depth;
    // At depth dm one pixel covers about dm / focal, so the band is four pixels wide on either
    // side: 0.04 for depth 10 and focal length 1000.
    const float band = 4 * dm / focal;
    float weights = 0, sum = 0;
    for (size_t k = 0; k < m; ++k) {
        if (std::fabs(c[k].depth - dm) < band) {
            const float w = c[k].baseline * c[k].weight;
            weights += w;
            sum += w * c[k].depth;
        }
    }
    // The sum of weights is 0 when, for example, the candidates in the band have zero baseline or
    // zero weight; the pixel then gets no depth instead of a division by zero.
    return weights > 0 ? sum / weights : 0.0f;
}

// One run of the flood fill: labels (x, y) and the consistent run through it, queues the run.
struct SpeckleFill {
    DepthImage& depth;
    std::vector<std::int32_t>& labels;
    std::deque<std::array<std::int64_t, 3>>& queue;
    float invalid;
    float tolerance;

    bool consistent(std::int64_t from, std::int64_t to) const {
        return depthConsistent(&depth.data[to], depth.data[from], invalid, tolerance);
    }
    // Extends left and right from x while the next pixel is unlabelled and agrees with the one
    // before it. Labels are set before the run is queued, so no pixel enters two runs. The queued
    // range is half-open: x0 is in the run, x1 is not.
    void fillRun(std::int64_t x, std::int64_t y, std::int32_t label) {
        const std::int64_t w = static_cast<std::int64_t>(depth.width);
        const std::int64_t row = y * w;
        labels[row + x] = label;
        std::int64_t x1 = x + 1;
        while (x1 < w && labels[row + x1] == -1 && consistent(row + x1 - 1, row + x1)) {
            labels[row + x1++] = label;
        }
        std::int64_t x0 = x;
        while (x0 > 0 && labels[row + x0 - 1] == -1 && consistent(row + x0, row + x0 - 1)) {
            labels[row + --x0] = label;
        }
        queue.push_back({y, x0, x1});
    }
};

}  // namespace

// Keeps only type, size, focal length and principal point; the other fields stay at their
// defaults. The downscale must be at least 1.
Calibration idealCalibration(const Calibration& calibration, std::int32_t downscale) {
    Calibration c;
    c.type = calibration.type;
    c.width = calibration.width / static_cast<std::uint64_t>(downscale);
    c.height = calibration.height / static_cast<std::uint64_t>(downscale);
    c.f = calibration.f / downscale;
    // cx is an offset from the image centre, and the integer division of the size can move that
    // centre. Width 4001, cx 10 and downscale 2 give width 2000 and (2000.5 + 10) / 2 - 1000 =
    // 5.25, where halving cx alone would give 5. The same holds for cy.
    c.cx = (calibration.width / 2.0 + calibration.cx) / downscale - c.width / 2.0;
    c.cy = (calibration.height / 2.0 + calibration.cy) / downscale - c.height / 2.0;
    return c;
}

std::int64_t countValidDepths(const DepthImage& depth) {
    std::int64_t n = 0;
    for (size_t k = 0; k < depth.pixelCount(); ++k) {
        n += depth.data[k] != 0 ? 1 : 0;
    }
    return n;
}

// Labels connected regions of agreeing depths and overwrites those with fewer than minSize pixels.
// Agreement is tested between neighbours only, so a smooth slope stays one region however far its
// depth drifts. A region of exactly minSize pixels survives, and a minSize of 1 or less removes
// nothing.
void removeDepthSpeckles(DepthImage& depth, std::int64_t minSize, float tolerance, float invalid) {
    if (tolerance != 0) {
        // A non-zero tolerance is given in units of half the angular resolution, so 4 becomes
        // twice the resolution. Zero is passed on as it is.
        tolerance = static_cast<float>(0.5 * depth.calibration.angularResolution()) * tolerance;
    }
    const std::int64_t w = static_cast<std::int64_t>(depth.width);
    const std::int64_t h = static_cast<std::int64_t>(depth.height);
    std::vector<std::int32_t> labels(depth.pixelCount(), -1);
    std::deque<std::array<std::int64_t, 3>> queue;
    SpeckleFill fill{depth, labels, queue, invalid, tolerance};
    std::vector<std::int64_t> sizes;
    std::int32_t region = 0;
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            if (labels[y * w + x] != -1) {
                continue;
            }
            fill.fillRun(x, y, region);
            while (!queue.empty()) {
                const auto [ry, x0, x1] = queue.front();
                queue.pop_front();
                for (const std::int64_t ny : {ry - 1, ry + 1}) {
                    if (ny < 0 || ny >= h) {
                        continue;
                    }
                    for (std::int64_t nx = x0; nx < x1; ++nx) {
                        // The label must be tested again for each nx, because a run started at an
                        // earlier nx may already have covered this pixel; runs can also reach
                        // beyond x0 and x1.
                        if (labels[ny * w + nx] == -1 &&
                            fill.consistent(ry * w + nx, ny * w + nx)) {
                            fill.fillRun(nx, ny, region);
                        }
                    }
                }
            }
            ++region;
        }
    }
    // The scan leaves no pixel unlabelled, not even one without depth, so the labels are valid
    // indices into sizes.
    sizes.assign(static_cast<size_t>(region), 0);
    for (const std::int32_t label : labels) {
        ++sizes[static_cast<size_t>(label)];
    }
    // Depths change only now, after all regions are known; clearing during the fill would alter
    // the comparisons still to come.
    for (size_t k = 0; k < labels.size(); ++k) {
        if (sizes[static_cast<size_t>(labels[k])] < minSize) {
            depth.data[k] = invalid;
        }
    }
}

namespace {

// The photo's colour under each depth pixel (nearest photo pixel), up to 3 channels.
struct PhotoColours {
    std::vector<std::array<float, 3>> colour;
    // Bytes rather than vector<bool>, whose packed bits would make parallel writes to neighbouring
    // pixels a data race.
    std::vector<unsigned char> inside;
};

PhotoColours photoColours(const DepthImage& depth, const Image& photo,
                          const Calibration& photoCalibration) {
    PhotoColours out;
    out.colour.assign(depth.pixelCount(), {0, 0, 0});
    out.inside.assign(depth.pixelCount(), 0);
    const ImageDataType type = photo.dataType;
    // With no photo, or one of another sample type, no pixel is marked inside, and the edge test
    // then clears nothing.
    if (photo.empty() ||
        !(type == ImageDataType::U8 || type == ImageDataType::U16 || type == ImageDataType::F32)) {
        return out;
    }
    const int channels = photo.channels >= 3 ? 3 : 1;  // colour, or grey (alpha aside)
    internal::parallelForSlots(depth.height, 1, internal::loopThreads(), [&](std::size_t y, int) {
        for (std::size_t x = 0; x < depth.width; ++x) {
            // The depth image and the photo have different calibrations, so the pixel centre goes
            // out as a ray and back through the photo's projection instead of being scaled.
            const vector3<double> ray = depth.calibration.unproject({x + 0.5, y + 0.5});
            const vector2<double> uv = photoCalibration.project(ray);
            // Written as a negation so that a NaN coordinate is skipped too; converting one to an
            // index would be undefined.
            if (!(uv.x >= 0 && uv.y >= 0 && uv.x < double(photo.width) &&
                  uv.y < double(photo.height))) {
                continue;
            }
            const auto* row =
                static_cast<const unsigned char*>(photo.data) + std::size_t(uv.y) * photo.stride;
            const std::size_t p = y * depth.width + x;
            // Samples are brought to a range of 0 to 255, with 65535 / 257 = 255 for 16 bits. A
            // grey photo fills the first channel only; the others stay 0 and add nothing to a
            // colour distance.
            for (int c = 0; c < channels; ++c) {
                const std::size_t e = std::size_t(uv.x) * std::size_t(photo.channels) + c;
                out.colour[p][c] =
                    type == ImageDataType::U8 ? float(row[e])
                    : type == ImageDataType::U16
                        ? float(reinterpret_cast<const std::uint16_t*>(row)[e]) / 257.0f
                        : reinterpret_cast<const float*>(row)[e] * 255.0f;
            }
            out.inside[p] = 1;
        }
    });
    return out;
}

float squaredDistance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
           (a[2] - b[2]) * (a[2] - b[2]);
}

}  // namespace

// Looks for pixels whose depth belongs to a near surface but whose colour belongs to the
// background beside it, and clears them. Returns the number cleared.
std::size_t clearDepthSpreadPastEdges(DepthImage& depth, const Image& photo,
                                      const Calibration& photoCalibration, int radius,
                                      float ratio) {
    const auto w = static_cast<std::int64_t>(depth.width);
    const auto h = static_cast<std::int64_t>(depth.height);
    if (radius <= 0 || w == 0 || h == 0) {
        return 0;
    }
    const PhotoColours photoAt = photoColours(depth, photo, photoCalibration);
    // Neighbours are read from this copy and clearing waits for the serial pass below, so no
    // pixel's verdict depends on another's and the count needs no synchronisation.
    const std::vector<float> given(depth.data, depth.data + depth.pixelCount());
    std::vector<unsigned char> clear(given.size(), 0);
    internal::parallelForSlots(depth.height, 1, internal::loopThreads(), [&](std::size_t row, int) {
        const auto y = static_cast<std::int64_t>(row);
        for (std::int64_t x = 0; x < w; ++x) {
            const std::size_t p = std::size_t(y * w + x);
            const float d = given[p];
            if (!(d > 0) || !std::isfinite(d) || !photoAt.inside[p]) {
                continue;
            }
            std::array<double, 3> far = {0, 0, 0}, near = {0, 0, 0};
            int farCount = 0, nearCount = 0;
            for (std::int64_t v = std::max<std::int64_t>(0, y - radius);
                 v <= std::min(h - 1, y + radius); ++v) {
                for (std::int64_t u = std::max<std::int64_t>(0, x - radius);
                     u <= std::min(w - 1, x + radius); ++u) {
                    const std::size_t q = std::size_t(v * w + u);
                    const float e = given[q];
                    if (q == p || !(e > 0) || !std::isfinite(e) || !photoAt.inside[q]) {
                        continue;
                    }
                    // With d = 10 and ratio 1.2, a neighbour at 12.5 is far and one at 8.5 is
                    // near, since 8.5 * 1.2 = 10.2. One at 8 gives 9.6 and is ignored: it belongs
                    // to a surface in front of this one.
                    const bool isFar = e > ratio * d;
                    if (!isFar && e * ratio < d) {
                        continue;
                    }
                    auto& sum = isFar ? far : near;
                    (isFar ? farCount : nearCount) += 1;
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += photoAt.colour[q][c];
                    }
                }
            }
            // Without a far neighbour there is no depth edge here, and without a near one there is
            // no colour to compare against, so the depth stays.
            if (farCount == 0 || nearCount == 0) {
                continue;
            }
            // In grey values, a pixel of 100 with far mean 110 and near mean 130 is cleared, as
            // 100 < 0.25 * 900 = 225. With near mean 118 the limit is 81 and it stays.
            std::array<float, 3> farMean, nearMean;
            for (int c = 0; c < 3; ++c) {
                farMean[c] = float(far[c] / farCount);
                nearMean[c] = float(near[c] / nearCount);
            }
            // Half as far in colour or less: of two like colours the near surface keeps its depth.
            if (squaredDistance(photoAt.colour[p], farMean) <
                0.25f * squaredDistance(photoAt.colour[p], nearMean)) {
                clear[p] = 1;
            }
        }
    });
    std::size_t cleared = 0;
    for (std::size_t p = 0; p < clear.size(); ++p) {
        if (clear[p]) {
            depth.data[p] = 0;
            ++cleared;
        }
    }
    return cleared;
}

// Pixels are matched by index, so the images must share one geometry; only their sizes are
// checked. Calibration and transform of the result come from the first image. The size checks run
// before out is touched.
void mergeDepthImages(const std::vector<std::shared_ptr<DepthImage>>& images,
                      const std::vector<const Camera*>* cameras, DepthImage& out) {
    if (images.empty()) {
        throw std::runtime_error("Empty depth maps list");
    }
    if (cameras && cameras->size() != images.size()) {
        throw std::runtime_error("Wrong array size");
    }
    const DepthImage& first = *images.front();
    const std::uint64_t width = first.width, height = first.height;
    const Matrix4x4& t = first.transform;
    // The camera centre is the translation column divided by the homogeneous corner entry, which
    // need not be 1.
    const vector3<double> c0 = vector3<double>(t(0, 3), t(1, 3), t(2, 3)) / t(3, 3);
    const float focal = static_cast<float>(first.calibration.f);
    std::vector<std::vector<float>> weights(images.size());
    for (size_t k = 0; k < images.size(); ++k) {
        weights[k].resize(images[k]->pixelCount());
        images[k]->validityWeights(weights[k].data(), true);
    }
    // Without cameras the baselines all stay 1, which makes the median in mergePixel a plain one.
    std::vector<float> baselines(images.size(), 1.0f);
    for (size_t k = 0; k < images.size(); ++k) {
        if (images[k]->width != width || images[k]->height != height) {
            throw std::runtime_error("Wrong depth dimensions");
        }
        if (cameras) {
            baselines[k] = static_cast<float>(((*cameras)[k]->base()->center(0) - c0).norm());
        }
    }
    out.resize(width, height);
    out.calibration = first.calibration;
    out.extraCoefficients = first.extraCoefficients;
    out.transform = first.transform;
    const int threads = internal::loopThreads();
    // One buffer per thread slot, large enough for a candidate from each image, so pixels need no
    // allocation and threads do not share candidates.
    std::vector<std::vector<Candidate>> scratch(static_cast<size_t>(std::max(1, threads)),
                                                std::vector<Candidate>(images.size()));
    internal::parallelForSlots(out.pixelCount(), kMergeChunk, threads, [&](size_t p, int slot) {
        Candidate* c = scratch[static_cast<size_t>(slot)].data();
        size_t n = 0;
        for (size_t k = 0; k < images.size(); ++k) {
            const float d = images[k]->data[p];
            if (d != 0) {
                c[n++] = {d, weights[k][p], baselines[k]};
            }
        }
        out.data[p] = n == 0 ? 0.0f : mergePixel(c, n, focal);
    });
}

// Folds the connected patches of one image into nearest, keeping the smaller depth where both have
// one. Patches join through the four direct neighbours and any non-zero depth, without comparing
// depths. Because a minimum is kept, the order in which images are folded in does not matter.
void addFarPatches(const DepthImage& far, std::vector<float>& nearest) {
    const std::size_t w = far.width, h = far.height;
    if (far.pixelCount() == 0) {
        return;
    }
    if (nearest.size() != w * h) {
        throw std::runtime_error("Wrong depth dimensions");
    }
    // Each patch is labelled by its first pixel's index plus one; 0 is not yet labelled.
    std::vector<std::size_t> patch(w * h, 0), members, stack;
    for (std::size_t first = 0; first < w * h; ++first) {
        if (patch[first] != 0 || far.data[first] == 0) {
            continue;
        }
        members.clear();
        stack.assign(1, first);
        patch[first] = first + 1;
        while (!stack.empty()) {
            const std::size_t at = stack.back();
            stack.pop_back();
            members.push_back(at);
            const std::size_t x = at % w, y = at / w;
            const bool inside[4] = {x > 0, x + 1 < w, y > 0, y + 1 < h};
            // At the image border some of these unsigned indices wrap or fall outside; inside[k]
            // is tested first, so they are not used.
            const std::size_t next[4] = {at - 1, at + 1, at - w, at + w};
            for (int k = 0; k < 4; ++k) {
                // Pixels are labelled when pushed, not when popped, so none is on the stack twice.
                if (inside[k] && patch[next[k]] == 0 && far.data[next[k]] != 0) {
                    patch[next[k]] = first + 1;
                    stack.push_back(next[k]);
                }
            }
        }
        // Smaller patches stay labelled, so the scan does not start from them again, but they
        // leave nearest unchanged.
        if (members.size() >= kBeyondPatchPixels) {
            for (const std::size_t at : members) {
                const float d = far.data[at];
                nearest[at] = nearest[at] == 0 ? d : std::min(nearest[at], d);
            }
        }
    }
}

// Changes the images behind the shared pointers and returns how many depths it cleared. A zero in
// nearest means that no far patch was seen there.
std::size_t clearDepthsInFrontOfFarPatches(const std::vector<float>& nearest,
                                           std::vector<std::shared_ptr<DepthImage>>& depths) {
    if (depths.empty()) {
        return 0;
    }
    const std::size_t w = depths.front()->width, h = depths.front()->height;
    for (const std::shared_ptr<DepthImage>& depth : depths) {
        if (depth->width != w || depth->height != h) {
            throw std::runtime_error("Wrong depth dimensions");
        }
    }
    if (nearest.size() != w * h) {
        throw std::runtime_error("Wrong depth dimensions");
    }
    std::size_t count = 0;
    if (std::all_of(nearest.begin(), nearest.end(), [](float d) { return d == 0; })) {
        return count;
    }
    // The resampling into the camera's geometry loses up to a pixel of each patch's rim: a patch
    // reaches its 8 neighbours, with the nearest far match among them.
    std::vector<float> reach(w * h, 0.0f);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            float r = 0;
            for (std::size_t v = y > 0 ? y - 1 : 0; v <= std::min(y + 1, h - 1); ++v) {
                for (std::size_t u = x > 0 ? x - 1 : 0; u <= std::min(x + 1, w - 1); ++u) {
                    const float d = nearest[v * w + u];
                    // Zeros are passed over, since a plain minimum would let them win: neighbours
                    // 0, 50 and 40 give 40.
                    r = d == 0 ? r : r == 0 ? d : std::min(r, d);
                }
            }
            reach[y * w + x] = r;
        }
    }
    for (const std::shared_ptr<DepthImage>& depth : depths) {
        for (std::size_t at = 0; at < w * h; ++at) {
            const float d = reach[at];
            if (d != 0 && depth->data[at] != 0 && depth->data[at] < kBeyondFrontShare * d) {
                depth->data[at] = 0;
                ++count;
            }
        }
    }
    return count;
}

// Does in one call, for a list of far images, what computeCameraPairDepths does pair by pair. An
// empty far image is accepted whatever its size and adds nothing.
std::size_t clearDepthsSeenBeyondRange(const std::vector<std::shared_ptr<DepthImage>>& beyond,
                                       std::vector<std::shared_ptr<DepthImage>>& depths) {
    if (depths.empty()) {
        return 0;
    }
    const std::size_t w = depths.front()->width, h = depths.front()->height;
    std::vector<float> nearest(w * h, 0.0f);
    for (const std::shared_ptr<DepthImage>& far : beyond) {
        if (far->pixelCount() != 0 && (far->width != w || far->height != h)) {
            throw std::runtime_error("Wrong depth dimensions");
        }
        addFarPatches(*far, nearest);
    }
    return clearDepthsInFrontOfFarPatches(nearest, depths);
}

// Appends one image per pair to out, in the order of job.pairs; computeCameraDepth relies on that
// order to match depths with neighbour cameras. A missing camera throws, and the images of earlier
// pairs then remain in out.
void computeCameraPairDepths(DepthWorkerContext& worker, const Frame& frame, const CameraPairs& job,
                             std::vector<std::shared_ptr<DepthImage>>& out,
                             const ProgressCallback& progress) {
    const std::shared_ptr<Camera> a = frame.cameraByKey(job.cameraKey);
    if (!a) {
        throw null_camera();
    }
    const Calibration ideal =
        idealCalibration(a->base()->calibration(a->masterPlane()), worker.settings.downscale);
    const Image photoA = cameraPhoto(worker, a);
    const size_t n = job.pairs.size();
    // The nearest far match of a patch of what any pair matched beyond its range, in the
    // camera's geometry (made with the first pair that has one; none for most cameras): folded
    // in pair by pair, so a camera holds one such image whatever its pair count.
    std::vector<float> nearest;
    const std::size_t first = out.size();
    for (size_t i = 0; i < n; ++i) {
        if (worker.beforeStep) {
            worker.beforeStep();
        }
        const RectifiedPair& pair = job.pairs[i];
        auto pairDepth = std::make_unique<DepthImage>(0, 0);
        // Each pair gets an equal share of the progress: with four pairs, the second covers 25 to
        // 50.
        const ProgressAdaptor adaptor(progress, 100.0 * i / n, 100.0 * (i + 1) / n, false);
        const std::shared_ptr<Camera> b = frame.cameraByKey(pair.neighbourKey);
        if (!b) {
            throw null_camera();
        }
        DepthImage pairBeyond(0, 0);
        computePairDepth(worker, frame, pair, photoA, cameraPhoto(worker, b), *pairDepth, adaptor,
                         &pairBeyond);
        // Gives the images one size, calibration and transform whatever the pair's own rectified
        // geometry, which is what allows later steps to compare them by pixel index.
        const auto inCamera = [&](const DepthImage& source) {
            auto depth = std::make_shared<DepthImage>(0, 0);
            depth->resize(ideal.width, ideal.height);
            depth->calibration = ideal;
            depth->transform = a->base()->storedTransform();
            resampleDepth(source, *depth);
            return depth;
        };
        out.push_back(inCamera(*pairDepth));
        if (pairBeyond.pixelCount() != 0) {
            const std::shared_ptr<DepthImage> far = inCamera(pairBeyond);
            // Grows the buffer only for the first far image. Later ones have the same size, so the
            // call leaves the depths already folded in.
            nearest.resize(far->width * far->height, 0.0f);
            addFarPatches(*far, nearest);
        }
        adaptor.setProgress(100);
    }
    // Waits until the last pair is done, because a far patch found by one pair also clears depths
    // of the pairs before it.
    if (!nearest.empty()) {
        // Copies the pointers, not the images, so the clearing shows in out. Entries that were in
        // out before this call are left aside.
        std::vector<std::shared_ptr<DepthImage>> own(
            out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
        (void)clearDepthsInFrontOfFarPatches(nearest, own);  // the count is for tests
    }
    const DepthMapSettings& s = worker.settings;
    if (s.filterThreshold != 0 && s.pairSpeckleFilter) {
        for (const std::shared_ptr<DepthImage>& depth : out) {
            // The smallest region kept is a share of the image's own valid pixels: 40000 valid
            // depths at a threshold of 0.01 remove regions under 400. The count follows the
            // clearing above, so fragments left by it are filtered as well.
            const float valid = static_cast<float>(countValidDepths(*depth));
            removeDepthSpeckles(*depth, static_cast<std::int64_t>(valid * s.filterThreshold), 4.0f,
                                0.0f);
        }
    }
}

void computeCameraDepth(DepthWorkerContext& worker, const Frame& frame, const CameraPairs& job,
                        DepthImage& out, const ProgressCallback& progress) {
    if (job.pairs.empty()) {
        throw std::runtime_error("Empty image pairs list");
    }
    std::vector<std::shared_ptr<DepthImage>> depths;
    computeCameraPairDepths(worker, frame, job, depths, progress);
    if (depths.size() != job.pairs.size()) {
        throw std::runtime_error("Wrong array size");
    }
    std::vector<const Camera*> cameras;
    // Owns the neighbour cameras while the merge works with the raw pointers in cameras.
    std::vector<std::shared_ptr<Camera>> keep;
    for (const RectifiedPair& pair : job.pairs) {
        keep.push_back(frame.cameraByKey(pair.neighbourKey));
        cameras.push_back(keep.back().get());
    }
    if (worker.beforeStep) {
        worker.beforeStep();
    }
    mergeDepthImages(depths, &cameras, out);
    const std::shared_ptr<Camera> a = frame.cameraByKey(job.cameraKey);
    if (!a) {
        throw null_camera();
    }
    const Image photo = cameraPhoto(worker, a);
    // The photo follows the camera's own calibration, reduced to the size actually loaded, while
    // out has the ideal one. The edge test runs on the merged image, so it judges each pixel once
    // instead of once per pair.
    const Calibration seen =
        reducedCalibration(a->base()->calibration(a->masterPlane()), worker.settings.downscale,
                           photo.width, photo.height);
    // The count is for tests.
    (void)clearDepthSpreadPastEdges(out, photo, seen, kSpreadRadius, kSpreadRatio);
}

}  // namespace orb
