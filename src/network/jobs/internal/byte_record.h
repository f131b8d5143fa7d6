#pragma once

// Little-endian byte records built in memory and read back within their bounds: the writing and
// reading side of the job files whose records hold counted lists (camera blocks). A ByteReader
// never reads past its end and says whether a count of records of a given size fits in what is
// left, so a reader can refuse a count before it allocates for it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace orb::internal {

class ByteWriter {
  public:
    template <class T>
    void put(const T& value) {
        static_assert(std::is_arithmetic_v<T>, "plain numbers only");
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof(T));
    }
    void putFlag(bool value) { put<std::uint32_t>(value ? 1u : 0u); }
    template <class T, std::size_t N>
    void putArray(const T (&values)[N]) {
        for (const T& v : values) {
            put(v);
        }
    }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

class ByteReader {
  public:
    ByteReader(const char* data, std::size_t size) : data_(data), size_(size) {}

    template <class T>
    [[nodiscard]] bool get(T& value) {
        static_assert(std::is_arithmetic_v<T>, "plain numbers only");
        if (size_ - used_ < sizeof(T)) {
            return false;
        }
        std::memcpy(&value, data_ + used_, sizeof(T));
        used_ += sizeof(T);
        return true;
    }
    [[nodiscard]] bool getFlag(bool& value) {
        std::uint32_t v = 0;
        if (!get(v) || v > 1) {
            return false;
        }
        value = v == 1;
        return true;
    }
    template <class T, std::size_t N>
    [[nodiscard]] bool getArray(T (&values)[N]) {
        for (T& v : values) {
            if (!get(v)) {
                return false;
            }
        }
        return true;
    }
    // Whether `count` records of at least `minBytes` bytes each can still follow.
    bool fits(std::uint64_t count, std::uint64_t minBytes) const {
        return minBytes == 0 || count <= (size_ - used_) / minBytes;
    }
    std::size_t used() const { return used_; }

  private:
    const char* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

}  // namespace orb::internal
