#pragma once

// The untyped image value (Image) that carries pixels of any data type between readers, writers,
// processing and scripts, with its data type tags (ImageDataType) and channel layouts
// (ChannelLayout).
//
// Owns: an Image shares ownership of its pixel block with its copies and typed views (counted
// atomically, so copies may be made and dropped on any thread). Threads: writers of a shared block
// must not overlap with other users; one Image value is assigned by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/image_buffer.h"
#include "foundation/typed_image.h"

namespace orb {

// The element type of one channel sample. The value is the tag stored in images, image headers
// and files; values outside the list (negative, above 10) are not data types and have element
// size 0. Only U8, U16, U32, F32 and F64 have typed images; S8, S16 and S32 occur in TIFF files
// only, and the two 8-byte tags have a size and nothing else.
enum class ImageDataType : int32_t {
    None = 0,  // no image; in a read request: the file's own type
    S8 = 1,
    U8 = 2,
    S16 = 3,
    U16 = 4,
    S32 = 5,
    U32 = 6,
    F32 = 7,
    Wide8A = 8,  // 8-byte sample without a typed image
    Wide8B = 9,  // 8-byte sample without a typed image
    F64 = 10,
};

// Bytes per sample of a data type: 1, 1, 2, 2, 4, 4, 4, 8, 8, 8 for tags 1 to 10, 0 otherwise.
size_t elementSize(ImageDataType type);

// The name of a data type with a typed image ("U8", "U16", "U32", "F32", "F64"); empty for every
// other tag.
std::string imageDataTypeName(ImageDataType type);

// True for the five tags that have a typed image: U8, U16, U32, F32, F64.
bool hasTypedImage(ImageDataType type);

// The data type tag of a typed image's element type; only the five element types have one.
template <class T>
struct ImageDataTypeOf;
template <>
struct ImageDataTypeOf<unsigned char> {
    static constexpr ImageDataType value = ImageDataType::U8;
};
template <>
struct ImageDataTypeOf<unsigned short> {
    static constexpr ImageDataType value = ImageDataType::U16;
};
template <>
struct ImageDataTypeOf<unsigned int> {
    static constexpr ImageDataType value = ImageDataType::U32;
};
template <>
struct ImageDataTypeOf<float> {
    static constexpr ImageDataType value = ImageDataType::F32;
};
template <>
struct ImageDataTypeOf<double> {
    static constexpr ImageDataType value = ImageDataType::F64;
};

// How many channels a pixel has and which channel carries which role. A role (R, G, B, A alpha,
// I intensity, Z depth) counts only when 0 <= index < count; -1 (or any invalid value) means
// absent. colorSource and alphaSource are set only in layouts built as the target of a
// conversion: the source channel that feeds every R, G, B and I channel, and the one that feeds
// the alpha channel (-1 when unset; checked against the source's channel count by the pixel
// converter).
struct ChannelLayout {
    // Preset kinds of the ChannelLayout(int) constructor.
    static constexpr int kGray = 0;
    static constexpr int kGrayAlpha = 1;
    static constexpr int kRGB = 2;
    static constexpr int kRGBA = 3;
    static constexpr int kAlpha = 4;

    // The empty layout: count 0, every index -1.
    ChannelLayout() = default;
    // A preset: 0 gray (I 0), 1 gray + alpha (I 0, A 1), 2 RGB (R 0, G 1, B 2), 3 RGBA (R 0, G 1,
    // B 2, A 3), 4 alpha only (A 0). Any other kind gives the empty layout.
    explicit ChannelLayout(int kind);

    // Adds an alpha channel at index count unless a valid alpha role exists already.
    void addAlpha();
    // Removes a valid alpha channel a: roles above a move down by one, A becomes -1, count shrinks
    // by one. Nothing without a valid alpha role; the source slots are not touched.
    void removeAlpha();

    // The role index when it is valid for this layout, else -1.
    int32_t valid(int32_t role) const { return role >= 0 && role < count ? role : -1; }

    // One character per channel: the letter of its role ('R', 'G', 'B', 'A', 'I', 'Z', the first
    // of these when a channel has several) or a blank for an unnamed channel.
    std::string toString() const;

    int32_t count = 0;
    int32_t R = -1;
    int32_t G = -1;
    int32_t B = -1;
    int32_t A = -1;
    int32_t I = -1;
    int32_t Z = -1;
    int32_t colorSource = -1;
    int32_t alphaSource = -1;
};

// The untyped image value: pixels of any data type between readers, writers, processing and the
// scripting layer. Channel c of pixel (x, y) lies at byte y * stride + (x * channels + c) *
// elementSize(dataType) from data. The empty Image has tag None, all sizes, stride and origin 0,
// null data, an empty buffer and every role -1; an image without data is treated as empty.
// Copies share the pixel block.
class Image {
  public:
    // The empty image.
    Image() = default;
    // Wraps a typed image, sharing its block: the empty Image when it has no data; otherwise the
    // tag of T, the same sizes, origin and data, stride in bytes (elements * sizeof(T)) and the
    // roles that lie in [0, channels) (others -1). Never copies pixels.
    Image(const typed_image<unsigned char>& image);
    Image(const typed_image<unsigned short>& image);
    Image(const typed_image<unsigned int>& image);
    Image(const typed_image<float>& image);
    Image(const typed_image<double>& image);

    // Sets every pixel element to zero through the typed view of the data type; an image without
    // data, or with a tag that has no typed image, is left unchanged. Bytes between the end of a
    // row's pixels and the next row are not touched.
    void clear();

    // True when the image holds no pixel data.
    bool empty() const { return data == nullptr; }

    ImageDataType dataType = ImageDataType::None;
    size_t width = 0;
    size_t height = 0;
    int32_t channels = 0;
    size_t stride = 0;     // bytes between the starts of two rows
    void* data = nullptr;  // first byte of row 0; null for an empty image
    ImageBuffer buffer;    // keeps the pixels alive
    int64_t xOrigin = 0;   // column of pixel (0, 0) in a larger raster
    int64_t yOrigin = 0;   // row of pixel (0, 0) in a larger raster
    int32_t R = -1;        // channel roles, -1 when absent
    int32_t G = -1;
    int32_t B = -1;
    int32_t A = -1;
    int32_t I = -1;
    int32_t Z = -1;

  private:
    template <class T>
    void wrap(const typed_image<T>& image);
};

}  // namespace orb
