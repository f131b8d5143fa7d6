#include "ortho/orthomosaic_blending.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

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
        throw std::runtime_error("region overflow: reading [" + std::to_string(a) + ", " +
                                 std::to_string(b) + "] - [" + std::to_string(c) + ", " +
                                 std::to_string(d) + "] from " + std::to_string(w) + "x" +
                                 std::to_string(h) + " image");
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
    for (std::size_t r = 0; r < normalised.height; ++r) {
        for (std::size_t c = 0; c < normalised.width; ++c) {
            for (int k = 0; k < channels; ++k) {
                image.at(c, r, k) =
                    static_cast<T>(std::min(std::max(normalised.at(c, r, k), lo), hi));
            }
            const auto alpha = std::min(std::max(normalised.at(c, r, channels), lo), hi);
            mask.at(c, r, 0) = alpha != 0 ? 255 : 0;
        }
    }
}

template void splitImageAndMask<unsigned char>(const typed_image<std::int16_t>&,
                                               typed_image<unsigned char>&,
                                               typed_image<unsigned char>&, std::int16_t,
                                               std::int16_t, int);
template void splitImageAndMask<unsigned short>(const typed_image<std::int32_t>&,
                                                typed_image<unsigned short>&,
                                                typed_image<unsigned char>&, std::int32_t,
                                                std::int32_t, int);
template void splitImageAndMask<unsigned int>(const typed_image<std::int64_t>&,
                                              typed_image<unsigned int>&,
                                              typed_image<unsigned char>&, std::int64_t,
                                              std::int64_t, int);
template void splitImageAndMask<float>(const typed_image<float>&, typed_image<float>&,
                                       typed_image<unsigned char>&, float, float, int);
template void splitImageAndMask<double>(const typed_image<double>&, typed_image<double>&,
                                        typed_image<unsigned char>&, double, double, int);

}  // namespace orb
