#include "image/formats/testing/fuzz_decode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <vector>

#include "image/core/decode_budget.h"
#include "image/core/image_tag.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/exr_oracle.h"

namespace orb {

namespace {

// Images of a file that are decoded; later ones only repeat the same code paths.
constexpr size_t kFuzzMaxImages = 4;
// The decoding budget while fuzzing: headers claiming more are refused by the budget before
// anything is allocated, so every reader is run on every input and one that allocates from a
// header without asking the budget trips the fuzzer's memory limit (and, for very large claims,
// the std::bad_alloc check below).
constexpr uint64_t kFuzzDecodeBudget = uint64_t(64) << 20;

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzzDecodeImage: %s\n", what);
        std::abort();
    }
}

}  // namespace

bool fuzzDecodeImage(const uint8_t* data, size_t size, ImageFormat format) {
    const ScopedDecodeBudget budget(kFuzzDecodeBudget);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<ImageInfo> list;
    // As a photo is read (an OpenEXR file's light as 16-bit sRGB codes): its own headers.
    TagMap photo;
    photo[ImageTagPhotoColors] = Variant(1);
    std::vector<ImageInfo> photoList;
    try {
        std::istringstream in(bytes);
        if (!readImageInfoList(in, format, list)) {
            return false;
        }
        // A file that holds no photo (numbers, a depth alone) is refused as one.
        std::istringstream again(bytes);
        if (readImageInfoList(again, format, photoList, photo)) {
            require(photoList.size() == list.size(),
                    "the photo's headers differ in number from the file's");
        } else {
            photoList.clear();
        }
    } catch (const DecodeBudgetExceeded& refused) {
        // A reader whose library sets up buffers at open refuses a giant header there.
        require(refused.needed() > refused.budget(), "refused within the budget");
        return false;
    }
    require(!list.empty(), "a successful listing returned no header");
    // An OpenEXR file whose blocks hold less than its window would have its rows filled from the
    // library's buffers: it may open (its header and leaders need not tell), but no image of a
    // level in which OpenEXR's core decoder finds a corrupt block may be read, where that decoder
    // can tell.
    std::vector<int> corrupt;
    if (format == ImageFormat::EXR) {
        (void)exr_oracle::coreFindsACorruptBlock(bytes, &corrupt);
    }
    bool decoded = false;
    for (size_t index = 0; index < list.size() && index < kFuzzMaxImages; ++index) {
        const ImageInfo& info = list[index];
        const bool lies =
            std::find(corrupt.begin(), corrupt.end(), static_cast<int>(index)) != corrupt.end();
        try {
            std::istringstream in(bytes);
            const Image own = readImage(in, format, ChannelLayout(), ImageDataType::None,
                                        static_cast<int>(index), TagMap());
            require(own.empty() || !lies, "an OpenEXR level of a corrupt block was read");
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
            require(rgba.empty() || !lies, "an OpenEXR level of a corrupt block was read");
            if (!rgba.empty()) {
                require(rgba.width == info.width && rgba.height == info.height,
                        "converted size differs from the header");
                require(rgba.channels == 4, "RGBA read did not give four channels");
                decoded = true;
            }
            if (photoList.empty()) {
                continue;
            }
            std::istringstream asPhoto(bytes);
            const Image colours = readImage(asPhoto, format, ChannelLayout(), ImageDataType::None,
                                            static_cast<int>(index), photo);
            require(colours.empty() || !lies, "an OpenEXR level of a corrupt block was read");
            if (!colours.empty()) {
                const ImageInfo& header = photoList[index];
                require(colours.width == header.width && colours.height == header.height &&
                            colours.channels == header.channels &&
                            colours.dataType == header.dataType,
                        "a photo's pixels differ from its header");
                decoded = true;
            }
        } catch (const DecodeBudgetExceeded& refused) {
            // A header asking for more than the budget: refused before allocating, not a fault.
            require(refused.needed() > refused.budget(), "refused within the budget");
        } catch (const std::bad_alloc&) {
            // Memory ran out although every decode is checked against the budget: a reader
            // allocated from its header without asking.
            require(false, "memory ran out within the decoding budget");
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
