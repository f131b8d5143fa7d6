#include "ortho/orthomosaic_blending.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "foundation/parallel_for.h"
#include "image/processing/pyramid_expand.h"
#include "image/processing/region_pyramid.h"

namespace orb {

namespace {

// Half away from zero.
double roundHalfAway(double v) {
    return v > 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
}

std::int64_t clampedPlacement(double v) {
    constexpr double kLimit = 4611686018427387904.0;  // 2^62
    if (!(v > -kLimit)) {
        return -(std::int64_t{1} << 62);
    }
    if (v >= kLimit) {
        return std::int64_t{1} << 62;
    }
    return static_cast<std::int64_t>(v);
}

std::string overflowMessage(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d,
                            std::int64_t w, std::int64_t h) {
    return "region overflow: reading [" + std::to_string(a) + ", " + std::to_string(b) + "] - [" +
           std::to_string(c) + ", " + std::to_string(d) + "] from " + std::to_string(w) + "x" +
           std::to_string(h) + " image";
}

void mergeRun(ImageBoundsMap& bounds, std::uint32_t key, const ImageBounds& run) {
    if (run.empty()) {
        return;
    }
    const auto [it, inserted] = bounds.emplace(key, run);
    if (!inserted) {
        ImageBounds& b = it->second;
        b.minX = std::min(b.minX, run.minX);
        b.minY = std::min(b.minY, run.minY);
        b.maxX = std::max(b.maxX, run.maxX);
        b.maxY = std::max(b.maxY, run.maxY);
    }
}

}  // namespace

void extractBoundaries(const typed_image<unsigned int>& partition, ImageBoundsMap& bounds) {
    constexpr unsigned int kNone = 0xFFFFFFFFu;
    bool inRun = false;
    std::uint32_t key = 0;
    ImageBounds run;
    for (std::size_t r = 0; r < partition.height; ++r) {
        const unsigned int* row = partition.row(r);
        for (std::size_t c = 0; c < partition.width; ++c) {
            const unsigned int label = row[c * static_cast<std::size_t>(partition.channels)];
            if (label == kNone) {
                continue;
            }
            if (!inRun || label != key) {
                if (inRun) {
                    mergeRun(bounds, key, run);
                }
                inRun = true;
                key = label;
                run = ImageBounds();
            }
            run.minX = std::min<std::uint64_t>(run.minX, c);
            run.minY = std::min<std::uint64_t>(run.minY, r);
            run.maxX = std::max<std::uint64_t>(run.maxX, c);
            run.maxY = std::max<std::uint64_t>(run.maxY, r);
        }
    }
    if (inRun) {
        mergeRun(bounds, key, run);
    }
}

vector2<std::int64_t> rasterPlacement(const Orthomosaic& mosaic, const vector2<double>& corner,
                                      int level) {
    const vector2<double> a = mosaic.topLeft(0);
    const vector2<double> b = mosaic.bottomRight(0);
    const double px = (b.x - a.x) / static_cast<double>(mosaic.width(0));
    const double py = (b.y - a.y) / static_cast<double>(mosaic.height(0));
    const double scale = std::ldexp(1.0, level);
    const double col = roundHalfAway((corner.x - a.x - px / 2) / (px * scale) + 0.5);
    const double row = roundHalfAway((corner.y - a.y - py / 2) / (py * scale) + 0.5);
    return {clampedPlacement(col), clampedPlacement(row)};
}

void readPlacedRegion(OrthoimageStore::Reader& reader, const vector2<std::int64_t>& placement,
                      std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                      ImageDataType type, int channels, std::uint32_t key, Image& out) {
    const std::int64_t w = reader.width();
    const std::int64_t h = reader.height();
    // Relative to the raster; placements are within +-2^62 and windows within the mosaic.
    const std::int64_t a = x0 - placement.x, b = y0 - placement.y;
    const std::int64_t c = x1 - placement.x, d = y1 - placement.y;
    if (a < 0 || b < 0 || c > w || d > h || c < a || d < b) {
        throw std::runtime_error(overflowMessage(a, b, c, d, w, h));
    }
    if (!reader.readRegion(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                           static_cast<std::uint32_t>(c - a), static_cast<std::uint32_t>(d - b),
                           out) ||
        out.dataType != type || out.channels != channels) {
        throw std::runtime_error("Can't read image: " + std::to_string(key));
    }
}

template <class T>
void splitImageAndMask(const typed_image<typename BlendWeight<T>::type>& normalised,
                       typed_image<T>& image, typed_image<unsigned char>& mask,
                       typename BlendWeight<T>::type lo, typename BlendWeight<T>::type hi,
                       int channels) {
    if (channels < 0 || normalised.channels != channels + 1 || image.channels != channels ||
        mask.channels != 1 || image.width != normalised.width ||
        image.height != normalised.height || mask.width != normalised.width ||
        mask.height != normalised.height) {
        throw std::invalid_argument("splitImageAndMask: images disagree");
    }
    internal::parallelForEach(normalised.height, [&](std::size_t r) {
        for (std::size_t c = 0; c < normalised.width; ++c) {
            for (int k = 0; k < channels; ++k) {
                image.at(c, r, k) =
                    static_cast<T>(std::min(std::max(normalised.at(c, r, k), lo), hi));
            }
            const auto alpha = std::min(std::max(normalised.at(c, r, channels), lo), hi);
            mask.at(c, r, 0) = alpha != 0 ? 255 : 0;
        }
    });
}

template void splitImageAndMask<unsigned char>(const typed_image<std::int16_t>&,
                                               typed_image<unsigned char>&,
                                               typed_image<unsigned char>&, std::int16_t,
                                               std::int16_t, int);
template void splitImageAndMask<unsigned short>(const typed_image<std::int32_t>&,
                                                typed_image<unsigned short>&,
                                                typed_image<unsigned char>&, std::int32_t,
                                                std::int32_t, int);
template void splitImageAndMask<unsigned int>(const typed_image<long long>&,
                                              typed_image<unsigned int>&,
                                              typed_image<unsigned char>&, long long, long long,
                                              int);
template void splitImageAndMask<float>(const typed_image<float>&, typed_image<float>&,
                                       typed_image<unsigned char>&, float, float, int);
template void splitImageAndMask<double>(const typed_image<double>&, typed_image<double>&,
                                        typed_image<unsigned char>&, double, double, int);

namespace {

// The two process-wide locks of every level blend: one around the shared store reader, one
// around the accumulators with the progress count. No thread holds both.
std::mutex& storeReaderLock() {
    static std::mutex lock;
    return lock;
}

// A half-open pixel rectangle of one level grid.
struct LevelRect {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

template <class I>
LevelRect rectOf(const typed_image<I>& image) {
    return {image.xOrigin, image.yOrigin, image.xOrigin + static_cast<std::int64_t>(image.width),
            image.yOrigin + static_cast<std::int64_t>(image.height)};
}

// The part of `r` inside `limit`, each bound clamped into limit's span (so an empty result
// stays inside it).
LevelRect clipRect(const LevelRect& r, const LevelRect& limit) {
    auto within = [](std::int64_t v, std::int64_t lo, std::int64_t hi) {
        return std::min(std::max(v, lo), hi);
    };
    return {within(r.x0, limit.x0, limit.x1), within(r.y0, limit.y0, limit.y1),
            within(r.x1, limit.x0, limit.x1), within(r.y1, limit.y0, limit.y1)};
}

// Partition weights: the full weight on the pixels of the key's bounds labelled with it.
template <class W>
typed_image<W> partitionWeight(const BlendInputs& in, std::uint32_t key, W full) {
    const ImageBounds& b = in.bounds->at(key);
    const typed_image<unsigned int>& p = *in.partition;
    typed_image<W> out(b.maxX - b.minX + 1, b.maxY - b.minY + 1, 1);
    out.xOrigin = p.xOrigin + static_cast<std::int64_t>(b.minX);
    out.yOrigin = p.yOrigin + static_cast<std::int64_t>(b.minY);
    for (std::size_t r = 0; r < out.height; ++r) {
        const unsigned int* labels = p.row(b.minY + r) + b.minX * std::size_t(p.channels);
        for (std::size_t c = 0; c < out.width; ++c) {
            out.at(c, r, 0) = labels[c * std::size_t(p.channels)] == key ? full : W(0);
        }
    }
    return out;
}

// Mask weights: the full weight where the photo's level-0 mask is set, over the part of the
// mask within `reach` (beyond it no weight reaches an accumulator through the reductions, and a
// crafted raster size must not decide how much is read). Empty when the mask misses it.
template <class W>
typed_image<W> maskWeight(const BlendInputs& in, OrthoimageStore::Reader& reader, int index,
                          std::uint32_t key, W full, const LevelRect& reach) {
    Image bytes;
    LevelRect r;
    {
        std::lock_guard<std::mutex> lock(storeReaderLock());
        if (!reader.openMask(index, 0)) {
            throw std::runtime_error("Can't open mask: " + std::to_string(key));
        }
        const vector2<std::int64_t> at = rasterPlacement(*in.mosaic, reader.topLeft(), 0);
        const LevelRect raster{at.x, at.y, at.x + std::int64_t(reader.width()),
                               at.y + std::int64_t(reader.height())};
        r = clipRect(reach, raster);
        if (r.empty()) {
            return {};
        }
        if (!reader.readRegion(static_cast<std::uint32_t>(r.x0 - at.x),
                               static_cast<std::uint32_t>(r.y0 - at.y),
                               static_cast<std::uint32_t>(r.x1 - r.x0),
                               static_cast<std::uint32_t>(r.y1 - r.y0), bytes) ||
            bytes.dataType != ImageDataType::U8 || bytes.channels != 1 ||
            bytes.width != std::uint64_t(r.x1 - r.x0) ||
            bytes.height != std::uint64_t(r.y1 - r.y0)) {
            throw std::runtime_error("Can't read mask: " + std::to_string(key));
        }
    }
    const typed_image<unsigned char> mask(bytes);
    typed_image<W> out(mask.width, mask.height, 1);
    out.xOrigin = r.x0;
    out.yOrigin = r.y0;
    for (std::size_t y = 0; y < out.height; ++y) {
        for (std::size_t x = 0; x < out.width; ++x) {
            out.at(x, y, 0) = mask.at(x, y, 0) != 0 ? full : W(0);
        }
    }
    return out;
}

// The combined image of one level over `r` (inside the weight's rectangle): the photo's pixels
// with the weight as last channel; 0 weight where the raster does not reach.
template <class T>
typed_image<typename BlendWeight<T>::type> readCombined(
    const BlendInputs& in, OrthoimageStore::Reader& reader, int index, std::uint32_t key, int level,
    const LevelRect& r, const typed_image<typename BlendWeight<T>::type>& weight) {
    using W = typename BlendWeight<T>::type;
    const int c = in.mosaic->channelLayout.count;
    Image pixels;
    LevelRect inside;
    {
        std::lock_guard<std::mutex> lock(storeReaderLock());
        if (!reader.openImage(index, level)) {
            throw std::runtime_error("Can't open image: " + std::to_string(key));
        }
        const vector2<std::int64_t> at = rasterPlacement(*in.mosaic, reader.topLeft(), level);
        const std::int64_t w = reader.width(), h = reader.height();
        inside = clipRect(r, {at.x, at.y, at.x + w, at.y + h});
        if (level == 0) {
            // Level 0's weights are the partition's or the mask's own pixels: a weight outside
            // the raster means they name pixels this photo does not have.
            for (std::int64_t y = r.y0; y < r.y1; ++y) {
                for (std::int64_t x = r.x0; x < r.x1; ++x) {
                    const bool out =
                        x < inside.x0 || x >= inside.x1 || y < inside.y0 || y >= inside.y1;
                    if (out && weight.at(std::size_t(x - weight.xOrigin),
                                         std::size_t(y - weight.yOrigin), 0) != W(0)) {
                        throw std::runtime_error(overflowMessage(r.x0 - at.x, r.y0 - at.y,
                                                                 r.x1 - at.x, r.y1 - at.y, w, h));
                    }
                }
            }
        }
        if (!inside.empty()) {
            readPlacedRegion(reader, at, inside.x0, inside.y0, inside.x1, inside.y1,
                             ImageDataTypeOf<T>::value, c, key, pixels);
        }
    }
    typed_image<W> out(std::size_t(r.x1 - r.x0), std::size_t(r.y1 - r.y0), c + 1);
    out.clear();
    out.xOrigin = r.x0;
    out.yOrigin = r.y0;
    if (inside.empty()) {
        return out;
    }
    const typed_image<T> view(pixels);
    for (std::int64_t y = inside.y0; y < inside.y1; ++y) {
        for (std::int64_t x = inside.x0; x < inside.x1; ++x) {
            W* o = &out.at(std::size_t(x - r.x0), std::size_t(y - r.y0), 0);
            const T* p = &view.at(std::size_t(x - inside.x0), std::size_t(y - inside.y0), 0);
            for (int k = 0; k < c; ++k) {
                o[k] = static_cast<W>(p[k]);
            }
            o[c] = weight.at(std::size_t(x - weight.xOrigin), std::size_t(y - weight.yOrigin), 0);
        }
    }
    return out;
}

// The level-0 reach of the accumulators through the weight reductions: a level-L weight pixel
// draws on level-0 pixels up to 2^(L+1) - 2 away from its centre, and level L's accumulator
// lies within 2^L of level 0's scaled rectangle; 2^(n+1) covers both. Levels beyond 2^40 reach
// no further in any mosaic that fits memory.
LevelRect maskReach(const LevelRect& level0, int n) {
    const std::int64_t margin = std::int64_t{1} << std::min(n + 1, 40);
    return {level0.x0 - margin, level0.y0 - margin, level0.x1 + margin, level0.y1 + margin};
}

// The participants add into the accumulators one at a time and in their order, whatever order
// their reading finishes in: float sums in another order would round differently from run to run.
struct AccumulationTurns {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0;  // the participant whose turn it is
};

template <class T>
void accumulateOne(const BlendInputs& in, int index, std::size_t turn,
                   std::vector<LevelAccumulator<T>>& acc, OrthoimageStore::Reader& reader,
                   ExceptionHolder& holder, const ProgressCallback& progress,
                   AccumulationTurns& turns, std::uint64_t total) {
    using W = typename BlendWeight<T>::type;
    const Orthomosaic& m = *in.mosaic;
    const auto key = static_cast<std::uint32_t>((*in.images)[std::size_t(index)].id);
    const int n = static_cast<int>(acc.size());
    typed_image<W> base;
    if (m.blendingMode == Orthomosaic::kAverageBlending) {
        base = maskWeight<W>(in, reader, index, key, BlendWeight<T>::kMaskWeight,
                             maskReach(rectOf(acc[0]), n));
        if (holder.failed()) {
            return;
        }
    } else {
        base = partitionWeight<W>(in, key, BlendWeight<T>::kPartitionWeight);
    }
    std::vector<typed_image<W>> combined(static_cast<std::size_t>(n));
    if (!base.empty()) {
        std::vector<typed_image<W>> weight(static_cast<std::size_t>(n));
        weight[0] = base;
        for (int level = 1; level < n; ++level) {
            weight[std::size_t(level)] = weight[std::size_t(level) - 1];
            if (!pyramidReduceRegion(weight[std::size_t(level)])) {
                throw std::bad_alloc();  // only its scratch rows can fail here
            }
        }
        for (int level = n - 1; level >= 0; --level) {
            const typed_image<W>& w = weight[std::size_t(level)];
            const LevelRect r = clipRect(rectOf(w), rectOf(acc[std::size_t(level)]));
            if (r.empty()) {
                break;  // the finer levels miss their accumulators too
            }
            combined[std::size_t(level)] = readCombined<T>(in, reader, index, key, level, r, w);
            if (holder.failed()) {
                return;
            }
        }
    }
    if (holder.failed()) {
        return;
    }
    if (m.blendingMode == Orthomosaic::kMosaicBlending) {
        // Finest first: each level loses its coarser neighbour before that one becomes a band.
        for (int level = 0; level + 1 < n; ++level) {
            if (!combined[std::size_t(level)].empty() &&
                !combined[std::size_t(level) + 1].empty()) {
                pyramidExpandSubtract(combined[std::size_t(level)],
                                      combined[std::size_t(level) + 1]);
            }
        }
    }
    std::unique_lock<std::mutex> lock(turns.lock);
    turns.changed.wait(lock, [&] { return turns.next == turn || holder.failed(); });
    if (turns.next != turn) {
        return;
    }
    for (int level = 0; level < n; ++level) {
        if (!combined[std::size_t(level)].empty()) {
            accumulateRegion(acc[std::size_t(level)], combined[std::size_t(level)]);
        }
    }
    turns.next = turn + 1;
    turns.changed.notify_all();
    // Turns are taken in order, so this one's end is how many are done.
    progress.setProgress(100.0 * static_cast<double>(turns.next) / static_cast<double>(total));
}

}  // namespace

template <class T>
void accumulateImages(const BlendInputs& in, std::vector<LevelAccumulator<T>>& accumulators,
                      OrthoimageStore::Reader& reader, ExceptionHolder& holder,
                      const ProgressCallback& progress) {
    const std::vector<int>& participants = *in.participants;
    const std::uint64_t total = participants.size();
    AccumulationTurns turns;
    // Whatever way a participant ends (added, nothing to add, failed), its turn passes on, so
    // the ones after it never wait for ever. Turns are taken in index order, and the pool hands
    // the indices out in that order to running threads, so the one waited for is under way.
    const auto passTurn = [&](std::size_t k) {
        {
            std::unique_lock<std::mutex> lock(turns.lock);
            turns.changed.wait(lock, [&] { return turns.next >= k || holder.failed(); });
            if (turns.next == k) {
                turns.next = k + 1;
            }
        }
        turns.changed.notify_all();
    };
    internal::parallelFor(participants.size(), 1, internal::loopThreads(), [&](std::size_t k) {
        if (!holder.failed()) {
            try {
                accumulateOne<T>(in, participants[k], k, accumulators, reader, holder, progress,
                                 turns, total);
            } catch (const std::exception& e) {
                holder.capture(e);
            } catch (...) {
                holder.captureUnknown();
            }
        }
        passTurn(k);
    });
}

template void accumulateImages<unsigned char>(const BlendInputs&,
                                              std::vector<LevelAccumulator<unsigned char>>&,
                                              OrthoimageStore::Reader&, ExceptionHolder&,
                                              const ProgressCallback&);
template void accumulateImages<unsigned short>(const BlendInputs&,
                                               std::vector<LevelAccumulator<unsigned short>>&,
                                               OrthoimageStore::Reader&, ExceptionHolder&,
                                               const ProgressCallback&);
template void accumulateImages<unsigned int>(const BlendInputs&,
                                             std::vector<LevelAccumulator<unsigned int>>&,
                                             OrthoimageStore::Reader&, ExceptionHolder&,
                                             const ProgressCallback&);
template void accumulateImages<float>(const BlendInputs&, std::vector<LevelAccumulator<float>>&,
                                      OrthoimageStore::Reader&, ExceptionHolder&,
                                      const ProgressCallback&);
template void accumulateImages<double>(const BlendInputs&, std::vector<LevelAccumulator<double>>&,
                                       OrthoimageStore::Reader&, ExceptionHolder&,
                                       const ProgressCallback&);

}  // namespace orb
