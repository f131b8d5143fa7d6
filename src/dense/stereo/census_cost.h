#pragma once

// StereoCostCensus: the census matching cost. Each pixel's W x H window becomes a descriptor with
// one bit per position (three for colour: channels 0, 1, 2 from the highest), set when the
// neighbour's sample is smaller than the centre's; neighbours outside the image count as 0. The
// positions run row-major, 32 to a word for grey and 10 (30 bits) for colour, the first position
// of a word in its highest used bits. A cost is the Hamming distance of the left and right
// descriptors, truncated at maxCost; disparities whose right pixel lies outside the image get
// maxCost.
// Owns: the left and right descriptor buffers, kept from one prepare to the next.
// Threads: one caller at a time; the work runs on the worker pool over rows.

#include <cstdint>
#include <vector>

#include "dense/stereo/stereo_stages.h"

namespace orb {

class StereoCostVolume;

// Number of set bits in the XOR of two word arrays of n words: by a 256-entry byte table, and by
// the processor's population count (only where cpuFeatures() reports SSE4.2). Same results.
int censusHammingTable(const std::uint32_t* a, const std::uint32_t* b, int n);
int censusHammingPopcount(const std::uint32_t* a, const std::uint32_t* b, int n);

class StereoCostCensus : public StereoCost {
  public:
    // Window W x H (rx = (W - 1) / 2, ry = (H - 1) / 2; odd sizes are centred), costs truncated
    // at maxCost. The forms follow `features` (the cpuFeatures() mask): the hardware bit count
    // needs kCpuSse42, grey 8-bit descriptors sixteen pixels at a time kCpuSse2, colour 8-bit
    // descriptors sixteen pixels at a time kCpuAvx on a processor with AVX2, costs sixteen
    // disparities at a time kCpuAvx and kCpuSse42 on a processor with AVX2; the results are the
    // same in every form.
    StereoCostCensus(int windowWidth, int windowHeight, int maxCost);
    StereoCostCensus(int windowWidth, int windowHeight, int maxCost, int features);

    // Computes both descriptor images. False (nothing changed) for a channel count other than 1
    // or 3, a window below 1 x 1, or a non-positive size.
    // Fails: std::bad_alloc when the descriptors do not fit in memory.
    [[nodiscard]] bool prepare8u(const std::uint8_t* left, const std::uint8_t* right,
                                 std::int64_t width, std::int64_t height,
                                 std::int32_t channels) override;
    [[nodiscard]] bool prepareFloat(const float* left, const float* right, std::int64_t width,
                                    std::int64_t height, std::int32_t channels) override;
    // The descriptors of each image do not depend on the other: the mirrored pair swaps them.
    // False when nothing was prepared.
    [[nodiscard]] bool prepareMirrored() override;
    // Costs of the region; false (nothing written) when nothing was prepared, the region leaves
    // the prepared images or a size is negative.
    [[nodiscard]] bool compute(std::int64_t x0, std::int64_t y0, std::int64_t dmin,
                               std::int64_t width, std::int64_t height, std::int64_t ndisp,
                               std::uint16_t* costs) override;
    // Costs of every pixel over its own range; false as compute. Pixels with an empty range get
    // nothing.
    [[nodiscard]] bool computeRanged(StereoCostVolume& volume) override;

    // Words per pixel of the prepared descriptors (0 before a prepare).
    int wordsPerPixel() const { return words_; }
    // The descriptor words of left (or right) pixel (x, y) of the prepared images.
    const std::uint32_t* descriptor(bool leftImage, std::int64_t x, std::int64_t y) const;

  private:
    template <class T>
    bool prepare(const T* left, const T* right, std::int64_t width, std::int64_t height,
                 std::int32_t channels);
    bool regionInside(std::int64_t x0, std::int64_t y0, std::int64_t width,
                      std::int64_t height) const;
    void computePixel(std::int64_t x, std::int64_t y, std::int64_t dmin, std::int64_t ndisp,
                      std::uint16_t* out) const;
    // Right descriptors of row y a word plane after another, columns in decreasing order.
    void spreadRightRow(std::int64_t y, std::vector<std::uint32_t>& planes) const;
    // computePixel sixteen disparities at a time from spreadRightRow's planes.
    void computePixelBlocks(std::int64_t x, std::int64_t y, std::int64_t dmin, std::int64_t ndisp,
                            const std::uint32_t* planes, std::uint16_t* out) const;

    int windowWidth_;
    int windowHeight_;
    int maxCost_;
    std::int64_t imageWidth_ = 0;
    std::int64_t imageHeight_ = 0;
    std::int32_t channels_ = 0;
    int words_ = 0;
    std::vector<std::uint32_t> left_;
    std::vector<std::uint32_t> right_;
    // The channel planes of both colour images (left R, G, B, then right), for the vector
    // descriptors.
    void splitPlanes(const std::uint8_t* left, const std::uint8_t* right, size_t pixels);

    std::vector<std::uint8_t> planes_;
    bool hardwareCount_;
    bool vectorDescribe_;
    bool vectorCosts_;
    bool vectorColour_;
};

}  // namespace orb
