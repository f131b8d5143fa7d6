/*
 * Coarse-to-fine matching of a rectified pair: both images are repeatedly halved, the smallest
 * level is matched over one common disparity range, and the surviving disparities become per-pixel
 * search ranges for the next larger level. LevelState carries those ranges between iterations, and
 * its empty range images at the first level are what make matchLevel use the common range. Within
 * a level the order is match, cross-check, speckle removal, then range building, so rejected
 * pixels do not steer the next search. Left and right disparities have opposite signs, which is
 * why the consistency checks add them.
 */
#include "dense/stereo/coarse_to_fine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "dense/stereo/disparity_filters.h"
#include "dense/stereo/stereo_dumps.h"
#include "dense/stereo/stereo_pipeline.h"
#include "dense/stereo/wta_optimizer.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "image/core/image.h"

namespace orb {

namespace {

// Disparities as integers, kept far from the int32 limits so that range arithmetic cannot wrap.
constexpr std::int32_t kRangeLimit = 1 << 28;

std::int32_t clampRange(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -kRangeLimit, kRangeLimit));
}

// Integer division truncates toward zero, so negatives need their own branch to round downward: 5
// gives 4, while -5 gives -((5 + 3) / 4 * 4) = -8.
std::int32_t floorTo4(std::int32_t v) {
    return v >= 0 ? v / 4 * 4 : -((-v + 3) / 4 * 4);
}

// Mirrors floorTo4 through the sign: 5 becomes -floorTo4(-5) = 8, and -5 becomes -floorTo4(5) =
// -4.
std::int32_t ceilTo4(std::int32_t v) {
    return -floorTo4(-v);
}

// Column of the counterpart of a disparity: x - floor(d + 0.5); INT64_MIN-free for any float.
bool counterpart(std::size_t x, float d, std::size_t width, std::size_t& out) {
    // Halves round upward: x = 10 with d = 2.5 gives column 7, and with d = -2.5 gives column 12.
    const double xr = static_cast<double>(x) - std::floor(static_cast<double>(d) + 0.5);
    // The bounds are tested while the value is still a double, because converting a negative or
    // huge value to size_t would be undefined. The negated comparison also rejects NaN. On
    // rejection `out` keeps its previous value, so callers must test the result first.
    if (!(xr >= 0.0) || xr >= static_cast<double>(width)) {
        return false;
    }
    out = static_cast<std::size_t>(xr);
    return true;
}

void fillInvalid(typed_image<float>& image) {
    for (std::size_t y = 0; y < image.height; ++y) {
        std::fill_n(image.row(y), image.width, kStereoInvalid);
    }
}

typed_image<float> deepCopy(const typed_image<float>& image) {
    typed_image<float> copy(image.width, image.height, 1);
    for (std::size_t y = 0; y < image.height; ++y) {
        std::copy_n(image.row(y), image.width, copy.row(y));
    }
    return copy;
}

// Each output pixel is a normalised weighted mean of up to 2r x 2r inputs centred between columns
// 2X and 2X + 1 and rows 2Y and 2Y + 1. For r = 3 and X = 0 the columns run from -2 to 3, and the
// ones outside the image are skipped.
template <class T>
Image halveTyped(const Image& image, int r) {
    const typed_image<T> src(image);
    const std::size_t w = (src.width + 1) / 2;
    const std::size_t h = (src.height + 1) / 2;
    const int c = src.channels;
    typed_image<T> dst(w, h, c);
    std::vector<float> weights(static_cast<std::size_t>(2 * r));
    const float sigma = static_cast<float>(r) / 2.0f;
    for (int k = 0; k < 2 * r; ++k) {
        // The offset is the distance from sample k to the centre of the output pixel: for r = 3 it
        // runs from -2.5 to 2.5, symmetric around the gap between the two middle samples.
        const float o = static_cast<float>(k - r) + 0.5f;
        weights[static_cast<std::size_t>(k)] = std::exp(-0.5f * o * o / (sigma * sigma));
    }
    // Iterations write separate output rows and own their `sums`, while `src` and `weights` are
    // just read, so rows can be computed in parallel without locking.
    internal::parallelForEach(h, [&](std::size_t Y) {
        std::vector<float> sums(static_cast<std::size_t>(c));
        for (std::size_t X = 0; X < w; ++X) {
            std::fill(sums.begin(), sums.end(), 0.0f);
            float total = 0.0f;
            for (int k = 0; k < 2 * r; ++k) {
                const std::int64_t sy = static_cast<std::int64_t>(2 * Y) + k - r + 1;
                if (sy < 0 || sy >= static_cast<std::int64_t>(src.height)) {
                    continue;
                }
                for (int m = 0; m < 2 * r; ++m) {
                    const std::int64_t sx = static_cast<std::int64_t>(2 * X) + m - r + 1;
                    if (sx < 0 || sx >= static_cast<std::int64_t>(src.width)) {
                        continue;
                    }
                    const float wgt =
                        weights[static_cast<std::size_t>(k)] * weights[static_cast<std::size_t>(m)];
                    for (int ch = 0; ch < c; ++ch) {
                        sums[static_cast<std::size_t>(ch)] +=
                            wgt * static_cast<float>(src.at(static_cast<std::size_t>(sx),
                                                            static_cast<std::size_t>(sy), ch));
                    }
                    // Summing the weights actually used keeps the brightness unchanged at borders,
                    // where part of the kernel is cut off. It cannot stay zero, because source
                    // pixel (2X, 2Y) lies inside the image for every output pixel.
                    total += wgt;
                }
            }
            for (int ch = 0; ch < c; ++ch) {
                // For U8 the cast drops the fraction instead of rounding.
                dst.at(X, Y, ch) = static_cast<T>(sums[static_cast<std::size_t>(ch)] / total);
            }
        }
    });
    return Image(dst);
}

// With an odd size the last column or row averages fewer pixels: at width 5, output column 2
// covers source column 4 alone. Dividing by `n` rather than 4 handles that, and n is at least 1.
// For U8, a block of 10, 11, 11, 11 has mean 10.75 and is stored as 10.
template <class T>
Image halveBoxTyped(const Image& image) {
    const typed_image<T> src(image);
    typed_image<T> dst((src.width + 1) / 2, (src.height + 1) / 2, src.channels);
    for (std::size_t Y = 0; Y < dst.height; ++Y) {
        for (std::size_t X = 0; X < dst.width; ++X) {
            for (int ch = 0; ch < src.channels; ++ch) {
                float sum = 0.0f;
                int n = 0;
                for (std::size_t y = 2 * Y; y < std::min(src.height, 2 * Y + 2); ++y) {
                    for (std::size_t x = 2 * X; x < std::min(src.width, 2 * X + 2); ++x) {
                        sum += static_cast<float>(src.at(x, y, ch));
                        ++n;
                    }
                }
                dst.at(X, Y, ch) = static_cast<T>(sum / static_cast<float>(n));
            }
        }
    }
    return Image(dst);
}

// The range of one pixel from the integer disparities of its window.
void pixelRange(const std::vector<std::int32_t>& ints, std::size_t W, std::size_t H, std::size_t x,
                std::size_t y, std::vector<std::int32_t>& window, std::int32_t& lo,
                std::int32_t& hi) {
    const std::int32_t centre = ints[y * W + x];
    // An invalid centre has no estimate of its own, so it gathers evidence from a wider window
    // and, further down, also gets a wider spread around the median.
    const std::int64_t R = centre == kStereoNoRange ? 15 : 5;
    window.clear();
    const auto y0 = static_cast<std::size_t>(std::max<std::int64_t>(0, std::int64_t(y) - R));
    const auto y1 = static_cast<std::size_t>(std::min<std::int64_t>(H - 1, std::int64_t(y) + R));
    const auto x0 = static_cast<std::size_t>(std::max<std::int64_t>(0, std::int64_t(x) - R));
    const auto x1 = static_cast<std::size_t>(std::min<std::int64_t>(W - 1, std::int64_t(x) + R));
    for (std::size_t j = y0; j <= y1; ++j) {
        for (std::size_t i = x0; i <= x1; ++i) {
            if (ints[j * W + i] != kStereoNoRange) {
                window.push_back(ints[j * W + i]);
            }
        }
    }
    // With no valid neighbour both bounds get the marker, and upsampleRange passes it on
    // undoubled.
    if (window.empty()) {
        lo = hi = kStereoNoRange;
        return;
    }
    const auto [mnIt, mxIt] = std::minmax_element(window.begin(), window.end());
    // The extremes are copied out before nth_element reorders the window, since afterwards the
    // iterators would point at other values.
    const std::int32_t mn = *mnIt;
    const std::int32_t mx = *mxIt;
    const auto mid = window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2);
    std::nth_element(window.begin(), mid, window.end());
    // For an even number of entries this is the upper of the two middle values.
    const std::int32_t med = *mid;
    const std::int32_t spread = centre == kStereoNoRange ? 32 : 16;
    // The median limits how far outliers can stretch the range, and the extremes narrow it where
    // the neighbourhood agrees. If every neighbour and a valid centre are 10, the bounds are
    // max(-6, 7) = 7 and min(26, 14) = 14, which round outward to [4, 16).
    lo = floorTo4(std::max(med - spread, mn - 3));
    hi = ceilTo4(std::min(med + spread, mx + 4));
}

// The four vectors share one index: 0 is the coarsest level and the last entry is full resolution.
struct PyramidLevels {
    std::vector<Image> left;
    std::vector<Image> right;
    std::vector<int> dmin;
    std::vector<int> dnum;
};

PyramidLevels buildPyramids(const Image& left, const Image& right, const StereoMatcherParams& p) {
    const int L = pyramidLevelCount(p.disp_num);
    PyramidLevels levels;
    levels.left.resize(static_cast<std::size_t>(L));
    levels.right.resize(static_cast<std::size_t>(L));
    levels.dmin.resize(static_cast<std::size_t>(L));
    levels.dnum.resize(static_cast<std::size_t>(L));
    const auto top = static_cast<std::size_t>(L - 1);
    levels.left[top] = left;
    levels.right[top] = right;
    levels.dmin[top] = p.disp_min;
    levels.dnum[top] = p.disp_num;
    // Each level is derived from the one above it, so the loop must run from fine to coarse. The
    // minimum is halved toward zero and the count is rounded up: a minimum of 7 with 64
    // disparities becomes 3 with 32, then 1 with 16.
    for (std::size_t i = top; i-- > 0;) {
        levels.left[i] = halveImage(levels.left[i + 1], 3);
        levels.right[i] = halveImage(levels.right[i + 1], 3);
        levels.dmin[i] = levels.dmin[i + 1] / 2;
        levels.dnum[i] = (levels.dnum[i + 1] + 1) / 2;
    }
    return levels;
}

// Both images must agree in size, channels and type because matchLevel takes these from the left
// image and applies them to both.
void checkPyramidInput(const Image& left, const Image& right) {
    if (left.width != right.width || left.height != right.height ||
        left.channels != right.channels || left.dataType != right.dataType) {
        throw std::runtime_error("Image size mismatch");
    }
    if (left.dataType != ImageDataType::U8 && left.dataType != ImageDataType::F32) {
        throw std::runtime_error("Unsupported data type");
    }
    for (const Image* in : {&left, &right}) {
        // Rows must be packed because matchLevel hands the pipeline a data pointer, width, height
        // and channels, but no stride. An image without data is exempt here.
        if (in->data != nullptr && in->stride != packedRowBytes(*in)) {
            throw std::runtime_error("Non-continuous matrix");
        }
    }
}

// The working set of one level: outputs and the ranges that the next level searches.
struct LevelState {
    // Used by the levels below full resolution; the finest level writes into the caller's images
    // instead.
    typed_image<float> localLeft, localRight, localAuxLeft, localAuxRight;
    // Ranges for the level about to be matched, already enlarged to its size. They are empty at
    // the coarsest level.
    typed_image<std::int32_t> leftMin, leftMax, rightMin, rightMax;
    // Filled in one-sided runs at the second-finest level, for checking the finest left result. It
    // stays empty when there is just one level.
    typed_image<float> keptRight;
};

// A null `dr` means the right image was not matched at this level, so its disparity and its
// ranges, which would not belong to this level, are left out.
void dumpLevelMatched(const std::string& P, const Image& l, const Image& r,
                      const typed_image<float>& dl, const typed_image<float>* dr,
                      const LevelState& s) {
    dumpImagePng(P, "_l.png", l);
    dumpFalseColor(P, "_d_l_raw.png", dl);
    dumpImagePng(P, "_r.png", r);
    if (dr != nullptr) {
        dumpFalseColor(P, "_d_r_raw.png", *dr);
    }
    dumpRangePng(P, "_l_min.png", s.leftMin);
    dumpRangePng(P, "_l_max.png", s.leftMax);
    if (dr != nullptr) {
        dumpRangePng(P, "_r_min.png", s.rightMin);
        dumpRangePng(P, "_r_max.png", s.rightMax);
    }
}

void dumpLevelChecked(const std::string& P, const typed_image<float>& dl,
                      const typed_image<float>* dr) {
    dumpFalseColor(P, "_d_l.png", dl);
    if (dr != nullptr) {
        dumpFalseColor(P, "_d_r.png", *dr);
    }
    dumpDisparityTiff(P, "_d_l_fp32.tif", dl);
    if (dr != nullptr) {
        dumpDisparityTiff(P, "_d_r_fp32.tif", *dr);
    }
}

}  // namespace

// Levels are added until the coarsest has at most 16 disparities: for 100 the loop tries 32, 64
// and 128, stops at F = 3 and returns 4, and the counts are then 100, 50, 25 and 13. The 64-bit
// constant keeps the shift from overflowing for large counts.
int pyramidLevelCount(int dispNum) {
    if (dispNum <= 16) {
        return 1;
    }
    int F = 1;
    while (16LL << F < dispNum) {
        ++F;
    }
    return F + 1;
}

Image halveImage(const Image& image, int r) {
    if (image.empty() || r < 1) {
        return Image();
    }
    switch (image.dataType) {
        case ImageDataType::U8:
            return halveTyped<unsigned char>(image, r);
        case ImageDataType::F32:
            return halveTyped<float>(image, r);
        default:
            return Image();
    }
}

Image halveImageBox(const Image& image) {
    if (image.empty()) {
        return Image();
    }
    switch (image.dataType) {
        case ImageDataType::U8:
            return halveBoxTyped<unsigned char>(image);
        case ImageDataType::F32:
            return halveBoxTyped<float>(image);
        default:
            return Image();
    }
}

void disparityRanges(const typed_image<float>& disparity, typed_image<std::int32_t>& rangeMin,
                     typed_image<std::int32_t>& rangeMax) {
    const std::size_t W = disparity.width;
    const std::size_t H = disparity.height;
    // An integer copy is made once because neighbouring windows overlap and read the same pixels
    // many times. Fractions are cut toward zero, so 2.7 becomes 2 and -2.7 becomes -2.
    std::vector<std::int32_t> ints(W * H);
    for (std::size_t y = 0; y < H; ++y) {
        for (std::size_t x = 0; x < W; ++x) {
            const float d = disparity.row(y)[x];
            ints[y * W + x] =
                d == kStereoInvalid || !std::isfinite(d)
                    ? kStereoNoRange
                    : clampRange(static_cast<std::int64_t>(std::clamp(d, -1.0e9f, 1.0e9f)));
        }
    }
    rangeMin.resize(W, H, 1);
    rangeMax.resize(W, H, 1);
    const int threads = internal::loopThreads();
    // One scratch window per worker slot lets threads reuse its memory from pixel to pixel without
    // sharing it.
    std::vector<std::vector<std::int32_t>> windows(static_cast<std::size_t>(std::max(1, threads)));
    internal::parallelForSlots(
        H, internal::evenChunk(H, threads), threads, [&](std::size_t y, int slot) {
            auto& window = windows[static_cast<std::size_t>(slot)];
            for (std::size_t x = 0; x < W; ++x) {
                pixelRange(ints, W, H, x, y, window, rangeMin.row(y)[x], rangeMax.row(y)[x]);
            }
        });
}

// Disparities double along with the image width, so a coarse range [4, 16) becomes [8, 32) for the
// pixels it covers. The source needs at least one pixel, because its width and height minus one
// serve as the upper index limits.
void upsampleRange(typed_image<std::int32_t>& range, std::size_t w, std::size_t h) {
    typed_image<std::int32_t> up(w, h, 1);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t sx = std::min(x / 2, range.width - 1);
            const std::size_t sy = std::min(y / 2, range.height - 1);
            const std::int32_t v = range.row(sy)[sx];
            // The marker must be copied as it is, since doubling it would turn it into an ordinary
            // bound. Doubling in 64 bits and clamping keeps repeated upsampling within the range
            // limit.
            up.row(y)[x] = v == kStereoNoRange ? kStereoNoRange : clampRange(2LL * v);
        }
    }
    range = up;
}

void leftRightCheck(typed_image<float>& L, typed_image<float>& R) {
    const std::size_t W = L.width;
    std::vector<float> copy(W);
    for (std::size_t y = 0; y < std::min(L.height, R.height); ++y) {
        float* left = L.row(y);
        float* right = R.row(y);
        // The left row is saved before pixels are struck out, so the right pixels are judged
        // against the original left values and the result does not depend on which side is checked
        // first.
        std::copy_n(left, W, copy.begin());
        for (std::size_t x = 0; x < W; ++x) {
            const float d = left[x];
            std::size_t xr = 0;
            // Agreement means the two values nearly cancel: x = 10 with d = 3 leads to right
            // column 7, which must hold a value from -4 to -2. Writing the test as a negated <=
            // also rejects NaN.
            if (d != kStereoInvalid && (!counterpart(x, d, std::min(W, R.width), xr) ||
                                        !(std::abs(d + right[xr]) <= 1.0f))) {
                left[x] = kStereoInvalid;
            }
        }
        for (std::size_t x = 0; x < R.width; ++x) {
            const float e = right[x];
            std::size_t xl = 0;
            if (e != kStereoInvalid &&
                (!counterpart(x, e, W, xl) || !(std::abs(e + copy[xl]) <= 1.0f))) {
                right[x] = kStereoInvalid;
            }
        }
    }
}

void coarseRightCheck(typed_image<float>& L, const typed_image<float>& K) {
    for (std::size_t y = 0; y < L.height; ++y) {
        float* row = L.row(y);
        for (std::size_t x = 0; x < L.width; ++x) {
            const float d = row[x];
            std::size_t xr = 0;
            if (d == kStereoInvalid) {
                continue;
            }
            // The coarse value is doubled to full-resolution units before comparing. For x = 20, y
            // = 5 and d = 8 the counterpart is column 12, read at coarse (6, 2): a value of -4
            // gives 0 and keeps the pixel, while -8 gives 8 and drops it.
            if (!counterpart(x, d, L.width, xr) || y / 2 >= K.height || xr / 2 >= K.width ||
                !(std::abs(2.0f * K.row(y / 2)[xr / 2] + d) <= 6.0f)) {
                row[x] = kStereoInvalid;
            }
        }
    }
}

void removeSpeckles(typed_image<float>& disparity, std::uint64_t minSize, float step) {
    RegionFilter filter(step);
    // If the filter cannot be sized, the disparities stay as they are and the caller is not told.
    if (filter.resize(disparity.width, disparity.height)) {
        (void)filter.removeSmall(disparity.data, minSize, kStereoInvalid);  // reports no failure
    }
}

// Anything that is not U8 is read as float, so callers must pass U8 or F32, with packed rows.
// Range images must have the size of the level, because just their data pointers are passed on. If
// preparation fails, the outputs are left untouched.
bool matchLevel(const Image& left, const Image& right, const typed_image<std::int32_t>& rangeMin,
                const typed_image<std::int32_t>& rangeMax, typed_image<float>& disparity,
                typed_image<float>& aux, const StereoMatcherParams& levelParams) {
    StereoPipeline pipeline(stereoDriverParams(levelParams, false));
    const auto W = static_cast<std::int64_t>(left.width);
    const auto H = static_cast<std::int64_t>(left.height);
    const bool prepared =
        left.dataType == ImageDataType::U8
            ? pipeline.prepare8u(static_cast<const std::uint8_t*>(left.data),
                                 static_cast<const std::uint8_t*>(right.data), W, H, left.channels)
            : pipeline.prepareFloat(static_cast<const float*>(left.data),
                                    static_cast<const float*>(right.data), W, H, left.channels);
    if (!prepared) {
        return false;
    }
    disparity.resize(left.width, left.height, 1);
    aux.resize(left.width, left.height, 1);
    fillInvalid(disparity);
    fillInvalid(aux);
    // Both range images must have pixels for the ranged search; otherwise disp_min and disp_num
    // define one range for the whole level.
    if (!rangeMin.empty() && !rangeMax.empty()) {
        return pipeline.runRanged(0, 0, W, H, rangeMin.data, rangeMax.data, disparity.data,
                                  aux.data);
    }
    return pipeline.run(0, 0, levelParams.disp_min, W, H, levelParams.disp_num, disparity.data,
                        aux.data);
}

bool estimateDisparityPyramid(StereoMatcherState&, const Image& left, const Image& right,
                              typed_image<float>& disparityLeft, typed_image<float>& disparityRight,
                              typed_image<float>& auxLeft, typed_image<float>& auxRight,
                              bool twoSided, const StereoMatcherParams& params,
                              const std::function<void(double)>&) {
    checkPyramidInput(left, right);
    const PyramidLevels levels = buildPyramids(left, right, params);
    const int L = static_cast<int>(levels.left.size());
    LevelState s;
    for (int i = 0; i < L; ++i) {
        const auto li = static_cast<std::size_t>(i);
        const bool finest = i == L - 1;
        StereoMatcherParams lp = params;
        lp.disp_min = levels.dmin[li];
        lp.disp_num = levels.dnum[li];
        StereoMatcherParams rp = lp;
        // The mirrored range: -d for d in [dmin, dmin + dnum).
        rp.disp_min = 1 - levels.dnum[li] - levels.dmin[li];
        const Image& l = levels.left[li];
        const Image& r = levels.right[li];
        logOut() << "[CPU] estimating " << l.width << "x" << l.height << "x" << lp.disp_num << "x"
                 << (left.dataType == ImageDataType::F32 ? "32f" : "8u") << " disparity, offset "
                 << lp.disp_min << std::endl;
        // Coarser levels need the right disparities for cross-checking even in a one-sided run;
        // the finest level computes them just when the caller wants them.
        const bool withRight = !finest || twoSided;
        typed_image<float>& dl = finest ? disparityLeft : s.localLeft;
        typed_image<float>& al = finest ? auxLeft : s.localAuxLeft;
        typed_image<float>& dr = finest ? disparityRight : s.localRight;
        typed_image<float>& ar = finest ? auxRight : s.localAuxRight;
        if (!matchLevel(l, r, s.leftMin, s.leftMax, dl, al, lp)) {
            return false;
        }
        // Swapping the images makes the right one the reference, hence its own ranges and the
        // mirrored minimum.
        if (withRight && !matchLevel(r, l, s.rightMin, s.rightMax, dr, ar, rp)) {
            return false;
        }
        const std::string P = params.dump_prefix + "l" + std::to_string(i);
        if (params.dump) {
            dumpLevelMatched(P, l, r, dl, withRight ? &dr : nullptr, s);
        }
        if (withRight) {
            leftRightCheck(dl, dr);
        } else if (!s.keptRight.empty()) {
            coarseRightCheck(dl, s.keptRight);
        }
        if (!twoSided && i == L - 2) {
            // Taken after the cross-check but before speckle removal, so it still holds small
            // regions that the filter below may erase from `dr`. The copy has its own pixels and
            // is not affected by that.
            s.keptRight = deepCopy(dr);
        }
        removeSpeckles(dl, 5, 4.0f);
        if (withRight) {
            removeSpeckles(dr, 5, 4.0f);
        }
        if (params.dump) {
            dumpLevelChecked(P, dl, withRight ? &dr : nullptr);
        }
        if (finest) {
            return true;
        }
        const Image& next = levels.left[li + 1];
        // Pixels struck out above count as invalid here, so they take their range from the larger
        // neighbourhood instead of from a rejected match.
        disparityRanges(dl, s.leftMin, s.leftMax);
        upsampleRange(s.leftMin, next.width, next.height);
        upsampleRange(s.leftMax, next.width, next.height);
        // Skipped when the next level is the finest of a one-sided run, as that level does not
        // match the right image.
        if (i < L - 2 || twoSided) {
            disparityRanges(dr, s.rightMin, s.rightMax);
            upsampleRange(s.rightMin, next.width, next.height);
            upsampleRange(s.rightMax, next.width, next.height);
        }
    }
    return true;
}

bool estimateDisparityPyramidPair(StereoMatcherState& state, const Image& left, const Image& right,
                                  typed_image<float>& disparityLeft,
                                  typed_image<float>& disparityRight, bool twoSided,
                                  const StereoMatcherParams& params,
                                  const std::function<void(double)>& progress) {
    // The cost images are still computed, since matchLevel fills both outputs together, and are
    // dropped on return.
    typed_image<float> auxLeft;
    typed_image<float> auxRight;
    return estimateDisparityPyramid(state, left, right, disparityLeft, disparityRight, auxLeft,
                                    auxRight, twoSided, params, progress);
}

bool estimateDisparityPyramidLeft(StereoMatcherState& state, const Image& left, const Image& right,
                                  typed_image<float>& disparityLeft,
                                  const StereoMatcherParams& params,
                                  const std::function<void(double)>& progress) {
    // Merely satisfies the signature: with twoSided false the finest level does not write to it.
    typed_image<float> disparityRight;
    return estimateDisparityPyramidPair(state, left, right, disparityLeft, disparityRight, false,
                                        params, progress);
}

}  // namespace orb
