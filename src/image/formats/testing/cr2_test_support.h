#pragma once

// Test support: builds small synthetic Canon CR2 files (little-endian TIFF container, maker note
// with model id, sensor box and white balance, raw directory with a sliced lossless JPEG strip).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/formats/testing/lossless_jpeg_test_support.h"

namespace orb {

namespace cr2_test {

// One directory entry to write; values of more than 4 bytes go to the directory's data area.
struct Field {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> bytes;  // the value, little-endian
    bool pointer = false;        // the value is the offset of the directory `child`
    int child = -1;
};

inline std::vector<uint8_t> le16s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> b;
    for (uint32_t v : values) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    return b;
}

inline std::vector<uint8_t> le32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> b;
    for (uint32_t v : values) {
        for (int k = 0; k < 4; ++k) {
            b.push_back(static_cast<uint8_t>(v >> (8 * k)));
        }
    }
    return b;
}

inline Field ascii(uint16_t tag, const std::string& text) {
    std::vector<uint8_t> b(text.begin(), text.end());
    b.push_back(0);
    return {tag, 2, static_cast<uint32_t>(b.size()), b};
}
inline Field shorts(uint16_t tag, std::initializer_list<uint32_t> v) {
    return {tag, 3, static_cast<uint32_t>(v.size()), le16s(v)};
}
inline Field longs(uint16_t tag, std::initializer_list<uint32_t> v) {
    return {tag, 4, static_cast<uint32_t>(v.size()), le32s(v)};
}
inline Field rationals(uint16_t tag, std::initializer_list<uint32_t> numDen) {
    return {tag, 5, static_cast<uint32_t>(numDen.size() / 2), le32s(numDen)};
}
inline Field pointer(uint16_t tag, int child) {
    Field f{tag, 4, 1, le32s({0})};
    f.pointer = true;
    f.child = child;
    return f;
}

// What a synthetic file holds. The raw samples are rawWidth x rawHeight, row by row.
struct Cr2Spec {
    uint32_t modelId = 0x12345678;  // not in the camera table
    int rawWidth = 26;
    int rawHeight = 10;
    int left = 2, top = 1, right = 23, bottom = 8;
    int sliceCount = 2, sliceWidth = 8, lastSliceWidth = 10;
    uint16_t levels[4] = {2000, 1024, 1024, 1500};  // red, green, green, blue (0x4001)
    uint32_t colourDataCount = 582;
    uint16_t colourDataType = 7;
    uint16_t sensorInfoCount = 17;
    uint16_t modelIdType = 4;
    uint16_t stripCountCount = 1;
    bool withSensorInfo = true;
    int frameComponents = 2;
    int sampling = 0x11;  // of the frame's first component: above 1 x 1 in small raws
    std::vector<uint16_t> raw;
    int extraIfd0Entries = 0;  // padding entries in IFD0 (to test the entry limit)
};

// Builds the file bytes. Directories: 0 IFD0, 1 EXIF, 2 maker note, 3 GPS, 4 raw.
inline std::vector<uint8_t> buildCr2(const Cr2Spec& s) {
    // Sample stream: each slice, rows top to bottom, slice-width samples per row.
    std::vector<uint16_t> stream;
    for (int slice = 0; slice <= s.sliceCount; ++slice) {
        const int w = slice == s.sliceCount ? (s.sliceCount == 0 ? s.rawWidth : s.lastSliceWidth)
                                            : s.sliceWidth;
        for (int y = 0; y < s.rawHeight; ++y) {
            for (int x = 0; x < w; ++x) {
                stream.push_back(s.raw[size_t(y) * s.rawWidth + size_t(slice) * s.sliceWidth + x]);
            }
        }
    }
    lossless_jpeg_test::Frame frame;
    frame.precision = 12;
    frame.frameComponents = s.frameComponents;
    frame.sampling = s.sampling;
    frame.width = s.rawWidth / frame.components();
    frame.height = s.rawHeight;
    // Inconsistent layouts (for refusal tests) give a stream of another length: the frame
    // takes exactly its own sample count.
    stream.resize(size_t(frame.width) * size_t(frame.height) * size_t(frame.components()), 0);
    const std::vector<uint8_t> strip = lossless_jpeg_test::encode(frame, stream);

    std::vector<std::vector<Field>> dirs(5);
    dirs[0] = {
        shorts(0x0103, {6}), ascii(0x010F, "Canon"),     ascii(0x0110, "Canon EOS Test"),
        shorts(0x0112, {1}), rationals(0x011A, {72, 1}), ascii(0x0132, "2009:07:21 13:03:20"),
        pointer(0x8769, 1),  pointer(0x8825, 3)};
    for (int i = 0; i < s.extraIfd0Entries; ++i) {
        dirs[0].push_back(shorts(static_cast<uint16_t>(0xA000 + i), {0}));
    }
    std::vector<uint8_t> colourData(size_t(s.colourDataCount) * (s.colourDataType == 3 ? 2 : 1), 0);
    const size_t skip = s.colourDataCount == 582 ? 50 : s.colourDataCount == 653 ? 68 : 126;
    if (colourData.size() >= skip + 8) {
        for (int k = 0; k < 4; ++k) {
            colourData[skip + 2 * k] = static_cast<uint8_t>(s.levels[k]);
            colourData[skip + 2 * k + 1] = static_cast<uint8_t>(s.levels[k] >> 8);
        }
    }
    // The maker note bytes are not interpreted as a blob here: the EXIF entry points at the maker
    // note directory itself, as Canon files do.
    dirs[1] = {rationals(0x829A, {1, 250}), rationals(0x829D, {56, 10}), shorts(0x8827, {400}),
               pointer(0x927C, 2)};
    dirs[1].back().type = 7;  // UNDEFINED, the maker note's first bytes
    dirs[1].back().count = 64;
    std::vector<Field> maker = {
        {0x0010, s.modelIdType, 1, le32s({s.modelId})},
        {0x4001, s.colourDataType, s.colourDataCount, colourData},
    };
    if (s.withSensorInfo) {
        std::vector<uint32_t> info(s.sensorInfoCount, 0);
        info[0] = 34;
        info[1] = static_cast<uint32_t>(s.rawWidth);
        info[2] = static_cast<uint32_t>(s.rawHeight);
        if (s.sensorInfoCount > 8) {
            info[5] = static_cast<uint32_t>(s.left);
            info[6] = static_cast<uint32_t>(s.top);
            info[7] = static_cast<uint32_t>(s.right);
            info[8] = static_cast<uint32_t>(s.bottom);
        }
        std::vector<uint8_t> b;
        for (uint32_t v : info) {
            b.push_back(static_cast<uint8_t>(v));
            b.push_back(static_cast<uint8_t>(v >> 8));
        }
        maker.insert(maker.begin() + 1, Field{0x00E0, 3, s.sensorInfoCount, b});
    }
    dirs[2] = maker;
    dirs[3] = {ascii(0x0001, "N"), rationals(0x0002, {47, 1, 30, 1, 1234, 100})};
    dirs[4] = {longs(273, {0}), Field{279, 4, s.stripCountCount, le32s({0, 0})},
               shorts(0xC640, {uint32_t(s.sliceCount), uint32_t(s.sliceWidth),
                               uint32_t(s.lastSliceWidth)})};
    dirs[4][1].bytes.resize(4 * s.stripCountCount);

    // Layout: header, then each directory with its data area, then the strip.
    std::vector<uint32_t> dirOffset(dirs.size());
    uint32_t at = 16;
    for (size_t d = 0; d < dirs.size(); ++d) {
        dirOffset[d] = at;
        at += 2 + 12 * static_cast<uint32_t>(dirs[d].size()) + 4;
        for (const Field& f : dirs[d]) {
            if (f.bytes.size() > 4) {
                at += static_cast<uint32_t>(f.bytes.size());
            }
        }
    }
    const uint32_t stripOffset = at;
    std::memcpy(dirs[4][0].bytes.data(), le32s({stripOffset}).data(), 4);
    std::memcpy(dirs[4][1].bytes.data(), le32s({static_cast<uint32_t>(strip.size())}).data(), 4);

    std::vector<uint8_t> file = {'I', 'I', 42, 0};
    auto append32 = [&](uint32_t v) {
        const std::vector<uint8_t> b = le32s({v});
        file.insert(file.end(), b.begin(), b.end());
    };
    append32(dirOffset[0]);
    file.insert(file.end(), {'C', 'R', 2, 0});
    append32(dirOffset[4]);
    for (size_t d = 0; d < dirs.size(); ++d) {
        const std::vector<uint8_t> n = le16s({static_cast<uint32_t>(dirs[d].size())});
        file.insert(file.end(), n.begin(), n.end());
        uint32_t data = dirOffset[d] + 2 + 12 * static_cast<uint32_t>(dirs[d].size()) + 4;
        std::vector<uint8_t> area;
        for (const Field& f : dirs[d]) {
            const std::vector<uint8_t> head = le16s({f.tag, f.type});
            file.insert(file.end(), head.begin(), head.end());
            append32(f.count);
            if (f.pointer) {
                append32(dirOffset[static_cast<size_t>(f.child)]);
            } else if (f.bytes.size() > 4) {
                append32(data);
                data += static_cast<uint32_t>(f.bytes.size());
                area.insert(area.end(), f.bytes.begin(), f.bytes.end());
            } else {
                std::vector<uint8_t> field = f.bytes;
                field.resize(4, 0);
                file.insert(file.end(), field.begin(), field.end());
            }
        }
        append32(0);
        file.insert(file.end(), area.begin(), area.end());
    }
    file.insert(file.end(), strip.begin(), strip.end());
    return file;
}

}  // namespace cr2_test

}  // namespace orb
