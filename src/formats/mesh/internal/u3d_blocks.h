#pragma once

// The block layer of Universal 3D files (ECMA-363) as the uncompressed profile stores it: block
// types, plain little-endian values, blocks padded to four bytes, modifier chains, and a bounded
// cursor for reading them back. Shared by the U3D mesh and point writers and the U3D reader.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orb::internal {

// Block types of ECMA-363.
inline constexpr std::uint32_t kU3dFileHeader = 0x00443355;
inline constexpr std::uint32_t kU3dModifierChain = 0xFFFFFF14;
inline constexpr std::uint32_t kU3dModelNode = 0xFFFFFF22;
inline constexpr std::uint32_t kU3dLightNode = 0xFFFFFF23;
inline constexpr std::uint32_t kU3dViewNode = 0xFFFFFF24;
inline constexpr std::uint32_t kU3dClodDeclaration = 0xFFFFFF31;
inline constexpr std::uint32_t kU3dClodBaseMesh = 0xFFFFFF3B;
inline constexpr std::uint32_t kU3dPointSetDeclaration = 0xFFFFFF36;
inline constexpr std::uint32_t kU3dPointSetContinuation = 0xFFFFFF3E;
inline constexpr std::uint32_t kU3dShadingModifier = 0xFFFFFF45;
inline constexpr std::uint32_t kU3dLightResource = 0xFFFFFF51;
inline constexpr std::uint32_t kU3dViewResource = 0xFFFFFF52;
inline constexpr std::uint32_t kU3dLitTextureShader = 0xFFFFFF53;
inline constexpr std::uint32_t kU3dMaterial = 0xFFFFFF54;
inline constexpr std::uint32_t kU3dTextureDeclaration = 0xFFFFFF55;
inline constexpr std::uint32_t kU3dTextureContinuation = 0xFFFFFF5C;

// Profile bit: every value is stored uncompressed.
inline constexpr std::uint32_t kU3dNoCompression = 0x00000004;
inline constexpr std::uint32_t kU3dUtf8 = 106;
// Mesh attribute: the mesh has no normals.
inline constexpr std::uint32_t kU3dExcludeNormals = 0x00000001;
// Shading attribute: diffuse colours per corner.
inline constexpr std::uint32_t kU3dShadingDiffuse = 0x00000001;
// Texture image channels red, green and blue; compression types.
inline constexpr std::uint8_t kU3dRgb = 0x0E;
inline constexpr std::uint8_t kU3dPng = 2;

// The data of one block: plain little-endian values.
class U3dData {
  public:
    template <class T>
    U3dData& put(T v) {
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) {
            std::reverse(b, b + sizeof(T));
        }
        bytes.append(b, sizeof(T));
        return *this;
    }
    U3dData& u8(std::uint8_t v) { return put(v); }
    U3dData& u16(std::uint16_t v) { return put(v); }
    U3dData& u32(std::uint32_t v) { return put(v); }
    U3dData& f32(float v) { return put(v); }
    // A string: its byte count (16 bits) and its UTF-8 bytes; longer names are cut.
    U3dData& text(const std::string& s) {
        const std::size_t n = std::min<std::size_t>(s.size(), 0xFFFF);
        u16(static_cast<std::uint16_t>(n));
        bytes.append(s, 0, n);
        return *this;
    }
    U3dData& pad() {
        bytes.append((4 - bytes.size() % 4) % 4, '\0');
        return *this;
    }
    // No parent but the world, with the matrix (column-major) of a translation.
    U3dData& parentWorld(float x, float y, float z) {
        u32(1);
        text("");
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
        for (float v : m) {
            f32(v);
        }
        return *this;
    }
    std::string bytes;
};

// A block: type, data size, metadata size (none), the data padded to four bytes.
inline std::string u3dBlock(std::uint32_t type, const U3dData& data) {
    U3dData b;
    b.u32(type).u32(static_cast<std::uint32_t>(data.bytes.size())).u32(0);
    b.bytes += data.bytes;
    b.pad();
    return b.bytes;
}

// A modifier chain holding the blocks: name, type (0 node, 1 model resource, 2 texture), no
// bounds, padding to four bytes, the count and the blocks.
inline std::string u3dChain(const std::string& name, std::uint32_t type,
                            const std::vector<std::string>& blocks) {
    U3dData d;
    d.text(name).u32(type).u32(0).pad().u32(static_cast<std::uint32_t>(blocks.size()));
    for (const std::string& b : blocks) {
        d.bytes += b;
    }
    return u3dBlock(kU3dModifierChain, d);
}

inline std::string u3dNumbered(const char* name, std::uint32_t k) {
    return name + std::to_string(k + 1);
}

// A bounded cursor over block data. Every read checks the bytes left; a failed read leaves ok
// false and reads zeros after it.
class U3dCursor {
  public:
    U3dCursor(const char* data, std::size_t size) : p_(data), left_(size) {}
    template <class T>
    T get() {
        T v{};
        if (left_ < sizeof(T)) {
            ok = false;
            left_ = 0;
            return v;
        }
        char b[sizeof(T)];
        std::memcpy(b, p_, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) {
            std::reverse(b, b + sizeof(T));
        }
        std::memcpy(&v, b, sizeof(T));
        p_ += sizeof(T);
        left_ -= sizeof(T);
        return v;
    }
    std::uint32_t u32() { return get<std::uint32_t>(); }
    float f32() { return get<float>(); }
    std::string text() {
        const std::uint16_t n = get<std::uint16_t>();
        if (n > left_) {
            ok = false;
            left_ = 0;
            return "";
        }
        std::string s(p_, n);
        p_ += n;
        left_ -= n;
        return s;
    }
    std::string bytes(std::size_t n) {
        if (n > left_) {
            ok = false;
            left_ = 0;
            return "";
        }
        std::string s(p_, n);
        p_ += n;
        left_ -= n;
        return s;
    }
    void skip(std::size_t n) {
        if (n > left_) {
            ok = false;
            n = left_;
        }
        p_ += n;
        left_ -= n;
    }
    // Whether `count` items of at least `each` bytes can still follow.
    bool holds(std::uint64_t count, std::uint64_t each) const {
        return each == 0 || count <= left_ / each;
    }
    std::size_t left() const { return left_; }
    const char* at() const { return p_; }
    bool ok = true;

  private:
    const char* p_;
    std::size_t left_;
};

// One block's header and data within `c`. Fails: false when the sizes pass the bytes present.
inline bool u3dNextBlock(U3dCursor& c, std::uint32_t& type, U3dCursor& data) {
    type = c.u32();
    const std::uint32_t dataSize = c.u32();
    const std::uint32_t metaSize = c.u32();
    if (!c.ok) {
        return false;
    }
    const std::uint64_t paddedData = (std::uint64_t(dataSize) + 3) / 4 * 4;
    const std::uint64_t paddedMeta = (std::uint64_t(metaSize) + 3) / 4 * 4;
    if (dataSize > c.left() || paddedData + paddedMeta > c.left() + 3) {
        return false;
    }
    data = U3dCursor(c.at(), dataSize);
    c.skip(static_cast<std::size_t>(std::min<std::uint64_t>(paddedData + paddedMeta, c.left())));
    return true;
}

}  // namespace orb::internal
