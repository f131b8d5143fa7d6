#pragma once

// A Gaussian scale space for keypoint detection and description: octaves of equally sized float
// images, each octave half the size of the one before, the images of an octave blurred to sigmas
// sigma0 x 2^(i / levels). Images are single-channel floats given as (pixels, row stride in
// elements, width, height); values are used as given (no rescaling).
//
// Owns: an octave owns its planes, a pyramid its octaves. Threads: one thread at a time per
// pyramid; build runs parallel loops on the worker pool inside. Fails: false when a plane or
// buffer cannot be allocated or the parameters are unusable.

#include <cstddef>
#include <vector>

namespace orb {

// One octave: `count` planes of `stride` x `height` floats, stride = width rounded up to a
// multiple of 4, every plane 16-byte aligned.
// Owns: its planes. Threads: one thread at a time.
struct pyramid_octave {
    pyramid_octave() = default;
    ~pyramid_octave() { release(); }
    pyramid_octave(const pyramid_octave&) = delete;
    pyramid_octave& operator=(const pyramid_octave&) = delete;
    pyramid_octave(pyramid_octave&& other) noexcept;
    pyramid_octave& operator=(pyramid_octave&& other) noexcept;

    // Keeps the planes when the sizes are unchanged; otherwise frees them and allocates `count`
    // new ones (contents undefined). A count of 0 succeeds with no planes.
    // Fails: false when a plane cannot be allocated or would hold no bytes; all planes freed.
    [[nodiscard]] bool allocate(size_t width, size_t height, size_t count);
    // Frees every plane and zeroes the record.
    void release();

    size_t width = 0;
    size_t height = 0;
    size_t count = 0;
    size_t stride = 0;
    std::vector<float*> planes;  // Owns: count 16-byte aligned planes
};

// Bytes the planes of a pyramid need: 16 x imageCount plus imageCount x w_o x h_o x 4 for every
// octave o (w_0 = ceil(width / firstOctave), or 2 width - 1 for firstOctave 0; w_(o+1) =
// (w_o + 1) / 2).
size_t pyramidMemorySize(size_t width, size_t height, int firstOctave, int octaveCount,
                         int imageCount);

// The scale space. firstOctave 0 enlarges the input 2x, 1 uses it unchanged, k >= 2 takes every
// k-th pixel. The input is assumed blurred by inputSigma = 0.5.
// Owns: its octaves. Threads: one thread at a time; build runs parallel loops inside.
class gaussian_pyramid {
  public:
    // levels must be below imageCount (image `levels` of an octave seeds the next octave).
    gaussian_pyramid(int firstOctave, int octaveCount, int imageCount, int levels, double sigma0);

    // Fills every octave from the image. Rebuilding reuses planes of unchanged size.
    // Fails: false for null pixels, an empty image, no octaves, levels >= imageCount, a sigma0
    // that is not finite, or when a plane or filter buffer cannot be allocated (octaves built so
    // far stay allocated).
    [[nodiscard]] bool build(const float* pixels, size_t stride, size_t width, size_t height);
    // The same from 8-bit pixels (values 0..255, not rescaled).
    [[nodiscard]] bool buildFromBytes(const unsigned char* pixels, size_t stride, size_t width,
                                      size_t height);

    size_t imageCount = 0;
    size_t levels = 0;
    double sigma0 = 0.0;
    double inputSigma = 0.5;
    int firstOctave = 1;
    std::vector<double> sigmas;           // sigma of image i of an octave, in that octave's pixels
    std::vector<pyramid_octave> octaves;  // largest first

  private:
    [[nodiscard]] bool buildOctaveImages(pyramid_octave& octave, bool simd) const;
};

// Blurs a single-channel float plane in place with the Gaussian of sigma s: 2 int(4 s + 1) + 1
// taps, replicated borders; a sigma of 0 leaves the plane as it is. Fails: false for a negative or
// non-finite sigma and when the filter cannot allocate its buffers.
[[nodiscard]] bool gaussianBlurPlane(float* plane, size_t stride, size_t width, size_t height,
                                     double sigma, int simdFlags);

}  // namespace orb
