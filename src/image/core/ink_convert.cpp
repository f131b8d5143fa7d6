#include "image/core/ink_convert.h"

#include <cstdint>

#include "image/core/internal/luma_weights.h"

namespace orb {

namespace {

constexpr size_t kInkSamples = 4;
constexpr size_t kColourSamples = 3;

// One colour of a CMYK pixel for samples of full scale `S`: the product of what its ink and the
// black leave uncovered, rounded. S is odd, so no quotient lies half-way and adding S / 2 before
// dividing rounds to nearest; two samples' product fits 32 bits for 16-bit samples.
template <uint32_t S>
uint32_t uncoveredColour(uint32_t ink, uint32_t black, InkStorage storage) {
    const uint32_t colour = storage == InkStorage::Complemented ? ink : S - ink;
    const uint32_t light = storage == InkStorage::Complemented ? black : S - black;
    return (colour * light + S / 2) / S;
}

template <class T, uint32_t S>
void inkToRgb(const T* src, T* dst, size_t count, InkStorage storage) {
    for (size_t p = 0; p < count; ++p, src += kInkSamples, dst += kColourSamples) {
        for (size_t c = 0; c < kColourSamples; ++c) {
            dst[c] = static_cast<T>(uncoveredColour<S>(src[c], src[3], storage));
        }
    }
}

}  // namespace

void convertCMYKToRGB(const unsigned char* src, unsigned char* dst, size_t count,
                      InkStorage storage) {
    inkToRgb<unsigned char, 255>(src, dst, count, storage);
}

void convertCMYKToRGB(const unsigned short* src, unsigned short* dst, size_t count) {
    inkToRgb<unsigned short, 65535>(src, dst, count, InkStorage::Amounts);
}

void convertCMYKToGray(const unsigned char* src, unsigned char* dst, size_t count,
                       InkStorage storage) {
    for (size_t p = 0; p < count; ++p, src += kInkSamples) {
        unsigned char rgb[kColourSamples];
        inkToRgb<unsigned char, 255>(src, rgb, 1, storage);
        dst[p] = static_cast<unsigned char>(
            static_cast<int>((rgb[0] * internal::kWeightR + rgb[1] * internal::kWeightG) +
                             rgb[2] * internal::kWeightB));
    }
}

}  // namespace orb
