#pragma once

// Body of the lossless JPEG libFuzzer target and of its corpus replay test: opens the untrusted
// bytes as a lossless JPEG stream and decodes rows until the end of the frame or a bounded
// number of samples, so every header path and the entropy decoder run under the sanitizers.

#include <cstddef>
#include <cstdint>

#include "image/formats/lossless_jpeg.h"

namespace orb {

// Samples decoded at most per input, to keep each run short.
inline constexpr uint64_t kLosslessJpegFuzzSampleBudget = uint64_t{1} << 20;

// Returns whether the header was accepted. Aborts (a fault of the decoder) when a row comes back
// null for an open decoder or the decoder reports header values it must have refused.
inline bool fuzzLosslessJpeg(const uint8_t* data, size_t size) {
    LosslessJpegDecoderPtr decoder(losslessJpegOpen(data, size));
    if (!decoder) {
        return false;
    }
    const LosslessJpegDecoder& d = *decoder;
    if (d.components < 1 || d.components > kLosslessJpegSlots || d.width < 1 || d.bits < 1 ||
        d.bits > 16) {
        __builtin_trap();
    }
    const uint64_t rowSamples = uint64_t(d.width) * uint64_t(d.components);
    uint64_t decoded = 0;
    uint32_t checksum = 0;
    for (int row = 0; row < d.height && decoded + rowSamples <= kLosslessJpegFuzzSampleBudget;
         ++row) {
        const uint16_t* samples = losslessJpegRow(decoder.get(), row);
        if (samples == nullptr) {
            __builtin_trap();
        }
        // Touch every sample so uninitialised or out-of-range reads show up.
        for (uint64_t i = 0; i < rowSamples; ++i) {
            checksum += samples[i];
        }
        decoded += rowSamples;
    }
    return checksum != 0xFFFFFFFFu || decoded != 0;
}

}  // namespace orb
