#pragma once

// Test support for the resampling tests: deterministic test pictures that can be rebuilt outside
// C++ (the OpenCV fixtures under testdata/resample are made from the same formulas), random
// images, pixel extraction and fixture loading.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/typed_image.h"

namespace orb {

namespace resample_test {

// The 8-bit test picture: (37 x + 101 y + 59 c + 13 ((x y) mod 17)) mod 256. In numpy:
//   y, x, c = np.mgrid[0:h, 0:w, 0:ch]
//   ((x * 37 + y * 101 + c * 59 + ((x * y) % 17) * 13) % 256).astype(np.uint8)
inline typed_image<unsigned char> pictureU8(size_t w, size_t h, int ch) {
    typed_image<unsigned char> image(w, h, ch);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            for (int c = 0; c < ch; ++c) {
                image.at(x, y, c) = static_cast<unsigned char>(
                    (x * 37 + y * 101 + size_t(c) * 59 + ((x * y) % 17) * 13) % 256);
            }
        }
    }
    return image;
}

// The float test picture: the 8-bit picture plus 0.25 (x mod 4).
inline typed_image<float> pictureF32(size_t w, size_t h, int ch) {
    const typed_image<unsigned char> base = pictureU8(w, h, ch);
    typed_image<float> image(w, h, ch);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            for (int c = 0; c < ch; ++c) {
                image.at(x, y, c) = float(base.at(x, y, c)) + float(x % 4) * 0.25f;
            }
        }
    }
    return image;
}

// An image of uniformly random elements in [lo, hi] (integers) or [lo, hi) (floats).
template <class T>
typed_image<T> randomImage(size_t w, size_t h, int ch, std::mt19937& rng, double lo, double hi) {
    typed_image<T> image(w, h, ch);
    for (size_t y = 0; y < h; ++y) {
        for (size_t i = 0; i < w * size_t(ch); ++i) {
            if constexpr (std::is_integral_v<T>) {
                std::uniform_int_distribution<uint64_t> d{uint64_t(lo), uint64_t(hi)};
                image.row(y)[i] = T(d(rng));
            } else {
                std::uniform_real_distribution<double> d{lo, hi};
                image.row(y)[i] = T(d(rng));
            }
        }
    }
    return image;
}

// A typed image holding the given elements row by row.
template <class T>
typed_image<T> imageOf(size_t w, size_t h, int ch, const std::vector<T>& values) {
    typed_image<T> image(w, h, ch);
    for (size_t k = 0; k < values.size() && k < w * h * size_t(ch); ++k) {
        image.data[k] = values[k];
    }
    return image;
}

// The elements of an image row by row (ignoring any padding of the stride).
template <class T>
std::vector<T> pixels(const typed_image<T>& image) {
    std::vector<T> out;
    for (size_t y = 0; y < image.height; ++y) {
        out.insert(out.end(), image.row(y), image.row(y) + image.width * size_t(image.channels));
    }
    return out;
}

// The checkout's src/image/testdata/resample folder (ORB_SOURCE_DIR is set by the test runner).
inline std::string fixtureDir() {
    const char* source = std::getenv("ORB_SOURCE_DIR");
    if (source != nullptr && *source) {
        return std::string(source) + "/src/image/testdata/resample";
    }
    return (std::filesystem::path(__FILE__).parent_path() / "testdata" / "resample").string();
}

// The elements of a raw little-endian fixture file; empty when it cannot be read.
template <class T>
std::vector<T> loadFixture(const std::string& name) {
    std::ifstream in(fixtureDir() + "/" + name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<T> out(bytes.size() / sizeof(T));
    if (!out.empty()) {
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    }
    return out;
}

}  // namespace resample_test

}  // namespace orb
