// The level blend of one tile: the photos of the tile's partition window blended into every
// pyramid level of the tile.

#include <algorithm>
#include <stdexcept>

#include "foundation/elapsed.h"
#include "foundation/log.h"
#include "image/processing/blend_accumulator.h"
#include "image/processing/hole_filling.h"
#include "image/processing/pyramid_expand.h"
#include "ortho/orthomosaic_editor.h"

namespace orb {

namespace {

// Hole filling of one output level, per pixel type (the image only: `coverage` is a copy).
void fillLevelHoles(typed_image<unsigned char>& image, typed_image<unsigned char>& coverage,
                    int depth) {
    fillMaskedHoles(image, coverage, depth);
}
// One overloaded name for all pixel types lets the buildLevels template call it without knowing
// which filling function fits T.
void fillLevelHoles(typed_image<unsigned short>& image, typed_image<unsigned char>& coverage,
                    int depth) {
    fillMaskedHolesU16(image, coverage, depth);
}
void fillLevelHoles(typed_image<unsigned int>& image, typed_image<unsigned char>& coverage,
                    int depth) {
    fillMaskedHolesU32(image, coverage, depth);
}
void fillLevelHoles(typed_image<float>& image, typed_image<unsigned char>& coverage, int depth) {
    fillMaskedHolesFloat(image, coverage, depth);
}
void fillLevelHoles(typed_image<double>& image, typed_image<unsigned char>& coverage, int depth) {
    fillMaskedHolesDouble(image, coverage, depth);
}

// The partition window's margin: 2^levelCount pixels, held below 2^40 so that no sum of
// coordinates overflows (a mosaic never needs more).
std::int64_t partitionMargin(int levelCount) {
    // Five levels give 32 pixels. The lower clamp keeps the shift count from being negative, which
    // would be undefined.
    return std::int64_t{1} << std::clamp(levelCount, 0, 40);
}

}  // namespace

// Blends in stages: load the partition window, find the photos that occur in it, accumulate them
// into one buffer per level, normalise, sum the bands if the mode asks for it, then split each
// level into image and mask. The window x, y, w, h is in level-0 pixels. New levels are appended
// to `levels`, finest first, and only after all of them are made, so a failure in an earlier stage
// leaves the caller's list as it was.
template <class T>
void OrthomosaicEditor::buildLevels(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                                    std::vector<std::shared_ptr<Level>>& levels,
                                    const ProgressCallback& progress) {
    using W = typename BlendWeight<T>::type;
    const Orthomosaic& m = *mosaic_;
    const int c = m.channelLayout.count;
    if (c < 0) {
        throw std::runtime_error("Negative channel count");
    }
    // The cap keeps the signed values positive and leaves room for sums: x + w is at most 2^62
    // once checked, and adding a margin of up to 2^40 still fits.
    const auto width0 = static_cast<std::int64_t>(std::min<std::uint64_t>(m.width(0), 1ull << 62));
    const auto height0 =
        static_cast<std::int64_t>(std::min<std::uint64_t>(m.height(0), 1ull << 62));
    // Written as x > width0 - w because x + w could overflow for a huge x. The tests for w and h
    // come first, so the subtractions only see positive sizes.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x > width0 - w || y > height0 - h) {
        throw std::runtime_error("Tile window outside the orthomosaic");
    }
    // With a level count of 0 or less the loops below do nothing and no level is appended.
    const int n = std::clamp(m.levelCount, 0, Orthomosaic::kMaxLevel + 1);
    requireSize(std::uint64_t(w), std::uint64_t(h), kMaxTilePixels);

    // The partition around the tile: the weights of coarse levels reach beyond it.
    auto start = internal::StageClock::now();
    const std::int64_t margin = partitionMargin(n);
    // Clipped to the mosaic on each side. A tile at x = 4096 with w = 4096 and five levels reads
    // columns 4064 to 8224, or up to width0 if that is less.
    const std::int64_t px0 = std::max<std::int64_t>(x - margin, 0);
    const std::int64_t py0 = std::max<std::int64_t>(y - margin, 0);
    const std::int64_t px1 = std::min(x + w + margin, width0);
    const std::int64_t py1 = std::min(y + h + margin, height0);
    requireSize(std::uint64_t(px1 - px0), std::uint64_t(py1 - py0), kMaxWindowPixels);
    openImageBlocks();
    typed_image<unsigned int> partition;
    m.readPartition(std::uint64_t(px0), std::uint64_t(py0), std::uint64_t(px1 - px0),
                    std::uint64_t(py1 - py0), partition);
    // The origin puts the window in mosaic coordinates and has to be set before the boundaries are
    // extracted and the photos blended.
    partition.xOrigin = px0;
    partition.yOrigin = py0;
    logOut() << "partition loaded in " << internal::secondsSince(start) << " sec" << std::endl;

    start = internal::StageClock::now();
    ImageBoundsMap bounds;
    extractBoundaries(partition, bounds);
    logOut() << "boundaries extracted in " << internal::secondsSince(start) << " sec" << std::endl;

    start = internal::StageClock::now();
    const std::vector<OrthoimageBlock::ImageInfo> images = store_->allImages();
    // Holds positions in `images`, not photo ids: if the ids are 7, 9, 12 and only 12 occurs in
    // the partition window, the list is {2}. Photos without a pixel there are left out of the
    // blend.
    std::vector<int> participants;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (bounds.count(static_cast<std::uint32_t>(images[i].id)) != 0) {
            participants.push_back(static_cast<int>(i));
        }
    }
    std::vector<LevelAccumulator<T>> accumulators(static_cast<std::size_t>(n));
    // Each coarser window starts at half the start, rounded down, and ends one past half the end,
    // so it covers the finer one with a spare pixel. Columns 4096 to 8192 become 2048 to 4097,
    // then 1024 to 2049.
    std::int64_t lx0 = x, ly0 = y, lx1 = x + w, ly1 = y + h;
    for (int level = 0; level < n; ++level) {
        LevelAccumulator<T>& a = accumulators[static_cast<std::size_t>(level)];
        // One channel more than the image has: the split further down turns the c + 1 channels
        // into c image channels and a mask.
        a = LevelAccumulator<T>(std::size_t(lx1 - lx0), std::size_t(ly1 - ly0), c + 1);
        a.clear();
        a.xOrigin = lx0;
        a.yOrigin = ly0;
        lx0 /= 2;
        ly0 /= 2;
        lx1 = lx1 / 2 + 1;
        ly1 = ly1 / 2 + 1;
    }
    // A tile that no photo reaches still gets its n levels, made from the cleared accumulators.
    if (!participants.empty() && n > 0) {
        const std::shared_ptr<OrthoimageStore::Reader> reader = store_->createReader();
        if (!reader) {
            throw std::runtime_error("Can't create image reader");
        }
        // Carries plain pointers to locals of this method, so these must stay alive and in place
        // until accumulateImages returns.
        BlendInputs inputs;
        inputs.mosaic = &m;
        inputs.partition = &partition;
        inputs.bounds = &bounds;
        inputs.images = &images;
        inputs.participants = &participants;
        ExceptionHolder holder;
        accumulateImages<T>(inputs, accumulators, *reader, holder, progress);
        // Must come before normalising. Otherwise an error caught in the holder would be lost and
        // a partly blended tile passed on as finished.
        rethrowCaptured(holder);
    }

    std::vector<typed_image<W>> normalised(static_cast<std::size_t>(n));
    for (int level = 0; level < n; ++level) {
        normalised[std::size_t(level)] = normalizeAccumulator<W>(accumulators[std::size_t(level)]);
        accumulators[std::size_t(level)] = LevelAccumulator<T>();  // freed as it goes
    }
    if (m.blendingMode == Orthomosaic::kMosaicBlending) {
        // The bands summed back from the coarsest: each level becomes the whole blend at its
        // resolution before the next finer one adds it.
        for (int level = n - 2; level >= 0; --level) {
            pyramidExpandAccumulate(normalised[std::size_t(level)],
                                    normalised[std::size_t(level) + 1]);
        }
    }
    std::vector<std::shared_ptr<Level>> made;
    for (int level = 0; level < n; ++level) {
        const typed_image<W>& source = normalised[std::size_t(level)];
        typed_image<T> image(source.width, source.height, c);
        typed_image<unsigned char> mask(source.width, source.height, 1);
        splitImageAndMask<T>(source, image, mask, BlendWeight<T>::kLowest, BlendWeight<T>::kHighest,
                             c);
        // The depth shrinks by one per level: a holeFillingDepth of 3 fills with 3, 2 and 1 on
        // levels 0 to 2 and leaves coarser ones alone. The fill works on a copy of the mask, so
        // the stored mask still tells blended pixels from filled ones.
        if (level < m.holeFillingDepth) {
            typed_image<unsigned char> coverage(mask.width, mask.height, 1);
            std::copy(mask.data, mask.data + mask.width * mask.height, coverage.data);
            fillLevelHoles(image, coverage, m.holeFillingDepth - level);
        }
        image.setChannelLayout(m.channelLayout);
        auto out = std::make_shared<Level>();
        out->x = source.xOrigin;
        out->y = source.yOrigin;
        out->image = Image(image);
        out->mask = mask;
        made.push_back(out);
    }
    levels.insert(levels.end(), made.begin(), made.end());
    // `start` was last reset before the photo list was read, so this time also covers normalising,
    // band summing and hole filling.
    logOut() << participants.size() << " images blended in " << internal::secondsSince(start)
             << " sec" << std::endl;
}

// Turns the mosaic's run-time data type into the template argument of buildLevels. Any other type
// throws before work starts, with `levels` untouched.
void OrthomosaicEditor::blendTile(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                                  std::vector<std::shared_ptr<Level>>& levels,
                                  const ProgressCallback& progress) {
    switch (static_cast<ImageDataType>(mosaic_->dataType)) {
        case ImageDataType::U8:
            buildLevels<unsigned char>(x, y, w, h, levels, progress);
            return;
        case ImageDataType::U16:
            buildLevels<unsigned short>(x, y, w, h, levels, progress);
            return;
        case ImageDataType::U32:
            buildLevels<unsigned int>(x, y, w, h, levels, progress);
            return;
        case ImageDataType::F32:
            buildLevels<float>(x, y, w, h, levels, progress);
            return;
        case ImageDataType::F64:
            buildLevels<double>(x, y, w, h, levels, progress);
            return;
        default:
            throw std::runtime_error("Unsupported orthomosaic data type");
    }
}

// The body of buildLevels stands in a source file, so other sources can link only to the types
// instantiated here. They match the cases of blendTile. A further pixel type needs a case there,
// an instantiation here and a fillLevelHoles overload.
template void OrthomosaicEditor::buildLevels<unsigned char>(std::int64_t, std::int64_t,
                                                            std::int64_t, std::int64_t,
                                                            std::vector<std::shared_ptr<Level>>&,
                                                            const ProgressCallback&);
template void OrthomosaicEditor::buildLevels<unsigned short>(std::int64_t, std::int64_t,
                                                             std::int64_t, std::int64_t,
                                                             std::vector<std::shared_ptr<Level>>&,
                                                             const ProgressCallback&);
template void OrthomosaicEditor::buildLevels<unsigned int>(std::int64_t, std::int64_t, std::int64_t,
                                                           std::int64_t,
                                                           std::vector<std::shared_ptr<Level>>&,
                                                           const ProgressCallback&);
template void OrthomosaicEditor::buildLevels<float>(std::int64_t, std::int64_t, std::int64_t,
                                                    std::int64_t,
                                                    std::vector<std::shared_ptr<Level>>&,
                                                    const ProgressCallback&);
template void OrthomosaicEditor::buildLevels<double>(std::int64_t, std::int64_t, std::int64_t,
                                                     std::int64_t,
                                                     std::vector<std::shared_ptr<Level>>&,
                                                     const ProgressCallback&);

}  // namespace orb
