#pragma once

// Test support: builds small synthetic Norpix SEQ recordings (1024-byte header, frames of 8-bit
// pixels each followed by a timestamp and padding up to the true image size).

#include <cstdint>
#include <string>
#include <vector>

namespace orb {

namespace seq_test {

struct SeqSpec {
    uint32_t width = 6;
    uint32_t height = 4;
    uint32_t format = 100;  // 100 monochrome, 101 Bayer
    uint32_t bayerField = 3;
    uint32_t frames = 3;
    uint32_t padding = 8;    // bytes after each timestamp
    uint32_t imageSize = 0;  // 0: width * height
    uint32_t magic = 0xFEED;
    uint32_t headerSize = 1024;
    uint32_t bitDepth = 8;
    uint32_t allocatedFrames = 0;  // 0: frames
    uint32_t trueImageSize = 0;    // 0: image size + 8 + padding
};

inline void put32(std::string& s, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        s[at + k] = static_cast<char>(v >> (8 * k));
    }
}

// Pixel (x, y) of frame k.
inline uint8_t seqPixel(uint32_t k, uint32_t x, uint32_t y) {
    return static_cast<uint8_t>(17 * k + 5 * x + 11 * y + 1);
}

// Capture time of frame k in seconds since 1970.
inline uint32_t seqSeconds(uint32_t k) {
    return 86400u * k + 3723u;
}

inline std::string buildSeq(const SeqSpec& s) {
    const uint32_t imageSize = s.imageSize != 0 ? s.imageSize : s.width * s.height;
    const uint32_t trueSize = imageSize + 8 + s.padding;
    std::string file(1024, '\0');
    put32(file, 0, s.magic);
    put32(file, 32, s.headerSize);
    put32(file, 548, s.width);
    put32(file, 552, s.height);
    put32(file, 556, s.bitDepth);
    put32(file, 564, imageSize);
    put32(file, 568, s.format);
    put32(file, 572, s.allocatedFrames != 0 ? s.allocatedFrames : s.frames);
    put32(file, 580, s.trueImageSize != 0 ? s.trueImageSize : trueSize);
    put32(file, 608, s.bayerField);
    for (uint32_t k = 0; k < s.frames; ++k) {
        std::string frame(trueSize, '\0');
        for (uint32_t y = 0; y < s.height; ++y) {
            for (uint32_t x = 0; x < s.width && y * s.width + x < imageSize; ++x) {
                frame[y * s.width + x] = static_cast<char>(seqPixel(k, x, y));
            }
        }
        put32(frame, imageSize, seqSeconds(k));
        put32(frame, imageSize + 4, 0x03E70064);  // 100 ms, 999 us: not used
        file += frame;
    }
    return file;
}

}  // namespace seq_test

}  // namespace orb
