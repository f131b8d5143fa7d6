#include "image/formats/testing/fuzz_decode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <vector>

#include "image/formats/image_io.h"

namespace orb {

namespace {

// Images of a file that are decoded; later ones only repeat the same code paths.
constexpr size_t kFuzzMaxImages = 4;
// Headers claiming more pixel bytes than this are listed but not decoded: the allocation alone
// would trip the fuzzer's memory limit without testing any decoding.
constexpr uint64_t kFuzzMaxPixelBytes = uint64_t(64) << 20;

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzzDecodeImage: %s\n", what);
        std::abort();
    }
}

uint64_t claimedBytes(const ImageInfo& info) {
    const uint64_t perPixel = std::max<uint64_t>(
        info.channels > 0 ? uint64_t(info.channels) * elementSize(info.dataType) : 0, 4);
    const uint64_t pixels = info.width * info.height;
    if (info.width != 0 && pixels / info.width != info.height) {
        return UINT64_MAX;
    }
    if (perPixel != 0 && pixels > UINT64_MAX / (perPixel * 2)) {
        return UINT64_MAX;
    }
    return pixels * perPixel * 2;  // destination plus a converted copy
}

}  // namespace

bool fuzzDecodeImage(const uint8_t* data, size_t size, ImageFormat format) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<ImageInfo> list;
    {
        std::istringstream in(bytes);
        if (!readImageInfoList(in, format, list)) {
            return false;
        }
    }
    require(!list.empty(), "a successful listing returned no header");
    bool decoded = false;
    for (size_t index = 0; index < list.size() && index < kFuzzMaxImages; ++index) {
        const ImageInfo& info = list[index];
        if (claimedBytes(info) > kFuzzMaxPixelBytes) {
            continue;
        }
        try {
            std::istringstream in(bytes);
            const Image own = readImage(in, format, ChannelLayout(), ImageDataType::None,
                                        static_cast<int>(index), TagMap());
            if (!own.empty()) {
                require(own.width == info.width && own.height == info.height,
                        "decoded size differs from the header");
                require(own.channels == info.channels, "decoded channels differ from the header");
                require(own.dataType == info.dataType, "decoded type differs from the header");
                decoded = true;
            }
            std::istringstream again(bytes);
            const typed_image<unsigned char> rgba =
                readImageU8(again, format, ChannelLayout(ChannelLayout::kRGBA),
                            static_cast<int>(index), TagMap());
            if (!rgba.empty()) {
                require(rgba.width == info.width && rgba.height == info.height,
                        "converted size differs from the header");
                require(rgba.channels == 4, "RGBA read did not give four channels");
                decoded = true;
            }
        } catch (const std::bad_alloc&) {
            // A header asking for more memory than there is: refused, not a fault.
        }
    }
    return decoded;
}

ImageFormat fuzzTargetFormat(const std::string& name) {
    struct Entry {
        const char* name;
        ImageFormat format;
    };
    static const Entry kTargets[] = {
        {"bmp", ImageFormat::BMP},     {"pnm", ImageFormat::PNM},   {"png", ImageFormat::PNG},
        {"jpeg", ImageFormat::JPEG},   {"tiff", ImageFormat::TIFF}, {"exr", ImageFormat::EXR},
        {"sgi", ImageFormat::SGI},     {"cr2", ImageFormat::CR2},   {"seq", ImageFormat::SEQ},
        {"bzip2", ImageFormat::BZip2},
    };
    for (const Entry& entry : kTargets) {
        if (name == entry.name) {
            return entry.format;
        }
    }
    return ImageFormat::None;
}

}  // namespace orb
