#include "dense/stereo/census_cost.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>

#include "dense/stereo/cost_volume.h"
#include "foundation/cpu_features.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

constexpr std::array<std::uint8_t, 256> kCensusBitCounts = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int n = 0;
        for (int b = i; b != 0; b >>= 1) {
            n += b & 1;
        }
        t[static_cast<size_t>(i)] = static_cast<std::uint8_t>(n);
    }
    return t;
}();

// 1 when the neighbour is smaller than the centre; for floats written as centre > neighbour so
// that a NaN on either side gives 0.
template <class T>
inline std::uint32_t censusBit(T centre, T neighbour) {
    return centre > neighbour ? 1u : 0u;
}

// Descriptor of pixel (x, y) of a packed image: positions row-major, `perWord` to a word.
template <class T>
void censusDescribe(const T* image, std::int64_t width, std::int64_t height, int channels, int ww,
                    int wh, int perWord, std::int64_t x, std::int64_t y, std::uint32_t* out) {
    const int rx = (ww - 1) / 2;
    const int ry = (wh - 1) / 2;
    const bool inside = x >= rx && x < width - rx && y >= ry && y < height - ry && x - rx >= 0 &&
                        x - rx + ww <= width && y - ry + wh <= height;
    const T* centre = image + (y * width + x) * channels;
    std::uint32_t word = 0;
    int used = 0;
    for (int j = 0; j < wh; ++j) {
        const std::int64_t yy = y - ry + j;
        for (int i = 0; i < ww; ++i) {
            const std::int64_t xx = x - rx + i;
            const bool in = inside || (xx >= 0 && xx < width && yy >= 0 && yy < height);
            const T* n = in ? image + (yy * width + xx) * channels : nullptr;
            for (int c = 0; c < channels; ++c) {
                word = (word << 1) | censusBit(centre[c], n != nullptr ? n[c] : T(0));
            }
            if (++used == perWord) {
                *out++ = word;
                word = 0;
                used = 0;
            }
        }
    }
    if (used != 0) {
        *out = word;
    }
}

// Descriptors of the grey pixels [xBegin, xBegin + 16 * blocks) of row y, all with their whole
// window inside the image, sixteen pixels at a time (SSE2): the bits of up to eight positions
// gather in a byte per pixel (doubling it and adding the next bit), and four such bytes, the
// word's first positions in the highest, make a word. Samples are compared as signed bytes after
// flipping their top bits, which orders them as unsigned bytes. Gives censusDescribe's words.
void censusDescribeGreyBlocks(const std::uint8_t* image, std::int64_t width, int ww, int wh,
                              std::int64_t y, std::int64_t xBegin, std::int64_t blocks, int words,
                              std::uint32_t* out) {
    const int rx = (ww - 1) / 2;
    const int ry = (wh - 1) / 2;
    const int positions = ww * wh;
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i one = _mm_set1_epi8(1);
    const auto load = [](const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    alignas(16) std::uint32_t word[16];
    for (std::int64_t b = 0; b < blocks; ++b) {
        const std::int64_t x = xBegin + 16 * b;
        const __m128i centre = _mm_xor_si128(load(image + y * width + x), flip);
        for (int w = 0; w < words; ++w) {
            const int first = 32 * w;
            const int count = std::min(32, positions - first);
            const int bytes = (count + 7) / 8;
            __m128i slot[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                               _mm_setzero_si128()};
            int p = first;
            for (int t = 4 - bytes; t < 4; ++t) {
                const int inByte = t == 4 - bytes ? count - 8 * (bytes - 1) : 8;
                __m128i acc = _mm_setzero_si128();
                for (int q = 0; q < inByte; ++q, ++p) {
                    const std::int64_t yy = y - ry + p / ww;
                    const std::int64_t xx = x - rx + p % ww;
                    const __m128i n = _mm_xor_si128(load(image + yy * width + xx), flip);
                    acc = _mm_add_epi8(_mm_add_epi8(acc, acc),
                                       _mm_and_si128(_mm_cmpgt_epi8(centre, n), one));
                }
                slot[t] = acc;
            }
            const __m128i low8 = _mm_unpacklo_epi8(slot[3], slot[2]);
            const __m128i high8 = _mm_unpackhi_epi8(slot[3], slot[2]);
            const __m128i low8Top = _mm_unpacklo_epi8(slot[1], slot[0]);
            const __m128i high8Top = _mm_unpackhi_epi8(slot[1], slot[0]);
            auto* v = reinterpret_cast<__m128i*>(word);
            _mm_store_si128(v, _mm_unpacklo_epi16(low8, low8Top));
            _mm_store_si128(v + 1, _mm_unpackhi_epi16(low8, low8Top));
            _mm_store_si128(v + 2, _mm_unpacklo_epi16(high8, high8Top));
            _mm_store_si128(v + 3, _mm_unpackhi_epi16(high8, high8Top));
            for (int k = 0; k < 16; ++k) {
                out[(x + k) * words + w] = word[k];
            }
        }
    }
}

// Descriptors of the colour pixels [xBegin, xBegin + 16 * blocks) of row y, all with their whole
// window inside the image, sixteen pixels at a time (AVX2, 16-bit lanes), from the image's three
// channel planes (`width` bytes a row each). A word's bits beyond its last sixteen gather in one
// set of lanes and its last sixteen in another, each doubling and adding the next bit (a compare
// gives -1 where the neighbour is smaller), so the two halves make the word censusDescribe
// builds bit by bit.
// Both functions carry the AVX2 target themselves: clang ignores GCC's target pragma.
#define ORB_CENSUS_TARGET __attribute__((target("avx2")))
ORB_CENSUS_TARGET inline __m256i censusLoadWide(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

ORB_CENSUS_TARGET void censusDescribeColourBlocks(const std::uint8_t* const planes[3],
                                                  std::int64_t width, int ww, int wh, int perWord,
                                                  std::int64_t y, std::int64_t xBegin,
                                                  std::int64_t blocks, int words,
                                                  std::uint32_t* out) {
    const int rx = (ww - 1) / 2;
    const int ry = (wh - 1) / 2;
    const int positions = ww * wh;
    const auto load = censusLoadWide;
    alignas(32) std::uint32_t word[16];
    for (std::int64_t b = 0; b < blocks; ++b) {
        const std::int64_t x = xBegin + 16 * b;
        const __m256i centre[3] = {load(planes[0] + y * width + x), load(planes[1] + y * width + x),
                                   load(planes[2] + y * width + x)};
        for (int w = 0; w < words; ++w) {
            const int first = perWord * w;
            const int count = std::min(perWord, positions - first);
            const int leading = 3 * count - 16;  // bits before the last sixteen (none if <= 0)
            __m256i high = _mm256_setzero_si256();
            __m256i low = _mm256_setzero_si256();
            int bit = 0;
            for (int p = first; p < first + count; ++p) {
                const std::int64_t at = (y - ry + p / ww) * width + (x - rx + p % ww);
                for (int c = 0; c < 3; ++c, ++bit) {
                    const __m256i smaller = _mm256_cmpgt_epi16(centre[c], load(planes[c] + at));
                    if (bit < leading) {
                        high = _mm256_sub_epi16(_mm256_add_epi16(high, high), smaller);
                    } else {
                        low = _mm256_sub_epi16(_mm256_add_epi16(low, low), smaller);
                    }
                }
            }
            // Within each 128-bit half the unpacks give pixels 0-3 and 4-7 of that half.
            const __m256i a = _mm256_unpacklo_epi16(low, high);
            const __m256i c = _mm256_unpackhi_epi16(low, high);
            auto* v = reinterpret_cast<__m256i*>(word);
            _mm256_store_si256(v, _mm256_permute2x128_si256(a, c, 0x20));
            _mm256_store_si256(v + 1, _mm256_permute2x128_si256(a, c, 0x31));
            for (int k = 0; k < 16; ++k) {
                out[(x + k) * words + w] = word[k];
            }
        }
    }
}
#undef ORB_CENSUS_TARGET

template <bool Hardware>
[[gnu::always_inline]] inline int censusHammingBody(const std::uint32_t* a, const std::uint32_t* b,
                                                    int n) {
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t x = a[i] ^ b[i];
        if constexpr (Hardware) {
            sum += __builtin_popcount(x);
        } else {
            sum += kCensusBitCounts[x & 0xFF] + kCensusBitCounts[(x >> 8) & 0xFF] +
                   kCensusBitCounts[(x >> 16) & 0xFF] + kCensusBitCounts[x >> 24];
        }
    }
    return sum;
}

// Costs of one pixel over [dmin, dmin + ndisp): maxCost where the right pixel is outside.
template <bool Hardware>
[[gnu::always_inline]] inline void censusPixelBody(const std::uint32_t* left,
                                                   const std::uint32_t* rightRow, int words,
                                                   std::int64_t x, std::int64_t imageWidth,
                                                   std::int64_t dmin, std::int64_t ndisp,
                                                   int maxCost, std::uint16_t* out) {
    const std::int64_t lo = std::clamp<std::int64_t>(x - dmin - imageWidth + 1, 0, ndisp);
    const std::int64_t hi = std::clamp<std::int64_t>(x - dmin + 1, 0, ndisp);
    const auto cap = static_cast<std::uint16_t>(maxCost);
    for (std::int64_t k = 0; k < lo; ++k) {
        out[k] = cap;
    }
    for (std::int64_t k = lo; k < hi; ++k) {
        const std::uint32_t* right = rightRow + (x - dmin - k) * words;
        out[k] = static_cast<std::uint16_t>(
            std::min(maxCost, censusHammingBody<Hardware>(left, right, words)));
    }
    for (std::int64_t k = std::max(lo, hi); k < ndisp; ++k) {
        out[k] = cap;
    }
}

void censusPixelTable(const std::uint32_t* left, const std::uint32_t* rightRow, int words,
                      std::int64_t x, std::int64_t imageWidth, std::int64_t dmin,
                      std::int64_t ndisp, int maxCost, std::uint16_t* out) {
    censusPixelBody<false>(left, rightRow, words, x, imageWidth, dmin, ndisp, maxCost, out);
}

[[gnu::target("popcnt")]] void censusPixelPopcount(const std::uint32_t* left,
                                                   const std::uint32_t* rightRow, int words,
                                                   std::int64_t x, std::int64_t imageWidth,
                                                   std::int64_t dmin, std::int64_t ndisp,
                                                   int maxCost, std::uint16_t* out) {
    censusPixelBody<true>(left, rightRow, words, x, imageWidth, dmin, ndisp, maxCost, out);
}

}  // namespace

// Census costs sixteen disparities at a time (AVX2), from a row of right descriptors laid out a
// word plane after another, right columns in decreasing order, so that increasing disparity
// indices read forward. Bits are counted by nibble table per byte; bytes summed over at most 31
// words stay below 256.
// Each function of this group carries the AVX2 target itself: clang ignores GCC's target
// pragma.
#define ORB_CENSUS_TARGET __attribute__((target("avx2")))
namespace census_avx2 {

ORB_CENSUS_TARGET inline __m256i byteCounts(__m256i v) {
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1,
                                           2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0F);
    return _mm256_add_epi8(
        _mm256_shuffle_epi8(table, _mm256_and_si256(v, low)),
        _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low)));
}

// out[16 b + j] = min(maxCost, distance of left to plane entries start + 16 b + j), b < blocks.
ORB_CENSUS_TARGET void costBlocks(const std::uint32_t* left, const std::uint32_t* planes,
                                  std::int64_t plane, int words, std::int64_t start,
                                  std::int64_t blocks, int maxCost, std::uint16_t* out) {
    const __m256i bytePairs = _mm256_set1_epi8(1);
    const __m256i wordPairs = _mm256_set1_epi16(1);
    const __m256i cap = _mm256_set1_epi16(static_cast<short>(maxCost));
    for (std::int64_t b = 0; b < blocks; ++b) {
        __m256i first = _mm256_setzero_si256();
        __m256i second = _mm256_setzero_si256();
        for (int w = 0; w < words; ++w) {
            const __m256i l = _mm256_set1_epi32(static_cast<int>(left[w]));
            const auto* r = reinterpret_cast<const __m256i*>(planes + w * plane + start + 16 * b);
            first = _mm256_add_epi8(first, byteCounts(_mm256_xor_si256(l, _mm256_loadu_si256(r))));
            second =
                _mm256_add_epi8(second, byteCounts(_mm256_xor_si256(l, _mm256_loadu_si256(r + 1))));
        }
        const __m256i low = _mm256_madd_epi16(_mm256_maddubs_epi16(first, bytePairs), wordPairs);
        const __m256i high = _mm256_madd_epi16(_mm256_maddubs_epi16(second, bytePairs), wordPairs);
        // packus interleaves the 128-bit halves; the permutation puts the 16 costs in order.
        const __m256i costs = _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * b), _mm256_min_epu16(costs, cap));
    }
}

// out[0, n) = value, 16 entries a store: the fills of a pixel's disparities outside the image
// are a large share of a volume's entries, and the plain loop stored them one at a time.
ORB_CENSUS_TARGET void fill(std::uint16_t* out, std::int64_t n, std::uint16_t value) {
    const __m256i v = _mm256_set1_epi16(static_cast<short>(value));
    std::int64_t k = 0;
    for (; k + 16 <= n; k += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), v);
    }
    for (; k < n; ++k) {
        out[k] = value;
    }
}

}  // namespace census_avx2
#undef ORB_CENSUS_TARGET

int censusHammingTable(const std::uint32_t* a, const std::uint32_t* b, int n) {
    return censusHammingBody<false>(a, b, n);
}

[[gnu::target("popcnt")]] int censusHammingPopcount(const std::uint32_t* a, const std::uint32_t* b,
                                                    int n) {
    return censusHammingBody<true>(a, b, n);
}

StereoCostCensus::StereoCostCensus(int windowWidth, int windowHeight, int maxCost)
    : StereoCostCensus(windowWidth, windowHeight, maxCost, cpuFeatures()) {}

StereoCostCensus::StereoCostCensus(int windowWidth, int windowHeight, int maxCost, int features)
    : windowWidth_(windowWidth),
      windowHeight_(windowHeight),
      maxCost_(std::clamp(maxCost, 0, 65535)),
      hardwareCount_((features & kCpuSse42) != 0),
      vectorDescribe_((features & kCpuSse2) != 0),
      vectorCosts_((features & kCpuAvx) != 0 && (features & kCpuSse42) != 0 &&
                   __builtin_cpu_supports("avx2") != 0),
      vectorColour_((features & kCpuAvx) != 0 && __builtin_cpu_supports("avx2") != 0) {}

bool StereoCostCensus::prepare8u(const std::uint8_t* left, const std::uint8_t* right,
                                 std::int64_t width, std::int64_t height, std::int32_t channels) {
    return prepare(left, right, width, height, channels);
}

bool StereoCostCensus::prepareFloat(const float* left, const float* right, std::int64_t width,
                                    std::int64_t height, std::int32_t channels) {
    return prepare(left, right, width, height, channels);
}

template <class T>
bool StereoCostCensus::prepare(const T* left, const T* right, std::int64_t width,
                               std::int64_t height, std::int32_t channels) {
    if ((channels != 1 && channels != 3) || windowWidth_ < 1 || windowHeight_ < 1 || width <= 0 ||
        height <= 0 || left == nullptr || right == nullptr) {
        return false;
    }
    const int perWord = 32 / channels;
    const std::int64_t positions = std::int64_t{windowWidth_} * windowHeight_;
    if (positions > std::numeric_limits<int>::max() / 2) {
        return false;
    }
    const int words = static_cast<int>((positions + perWord - 1) / perWord);
    const unsigned __int128 total =
        static_cast<unsigned __int128>(width) * static_cast<unsigned __int128>(height) * words;
    if (total > static_cast<unsigned __int128>(PTRDIFF_MAX / 4)) {
        throw std::bad_alloc();
    }
    if (width != imageWidth_ || height != imageHeight_ || channels != channels_ ||
        words != words_) {
        imageWidth_ = imageHeight_ = 0;
        // Kept at their largest size: every descriptor is written below.
        left_.resize(static_cast<size_t>(total));
        right_.resize(static_cast<size_t>(total));
        imageWidth_ = width;
        imageHeight_ = height;
        channels_ = channels;
        words_ = words;
    }
    // The grey pixels whose window lies inside the image go sixteen at a time where the vector
    // form is allowed; the others one by one.
    const int rx = (windowWidth_ - 1) / 2;
    const int ry = (windowHeight_ - 1) / 2;
    const std::int64_t insideBegin = rx;
    const std::int64_t insideEnd =
        std::min<std::int64_t>(width - rx, width - windowWidth_ + rx + 1);
    const bool blocksAllowed = std::is_same_v<T, std::uint8_t> && channels == 1 && vectorDescribe_;
    const bool colourBlocks = std::is_same_v<T, std::uint8_t> && channels == 3 && vectorColour_;
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        if (colourBlocks) {
            splitPlanes(left, right, static_cast<size_t>(width * height));
        }
    }
    // The inside pixels that do not fill a last block of sixteen are described by one more
    // block that ends with them (its first pixels described twice, to the same words).
    const std::int64_t insideCount = std::max<std::int64_t>(0, insideEnd - insideBegin);
    const std::int64_t fullBlocks = insideCount / 16;
    const std::int64_t vectorEnd = fullBlocks > 0 ? insideEnd : insideBegin;
    internal::parallelForEach(static_cast<size_t>(height), [&](size_t row) {
        const auto y = static_cast<std::int64_t>(row);
        bool described = false;  // the inside pixels [insideBegin, vectorEnd) of the row
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            const bool rowInside = y >= ry && y - ry + windowHeight_ <= height;
            std::uint32_t* leftRow = &left_[static_cast<size_t>(y * width * words)];
            std::uint32_t* rightRow = &right_[static_cast<size_t>(y * width * words)];
            const bool tail = insideCount % 16 != 0;
            if (blocksAllowed && rowInside && fullBlocks > 0) {
                for (const auto& [image, out] : {std::pair{left, leftRow}, {right, rightRow}}) {
                    censusDescribeGreyBlocks(image, width, windowWidth_, windowHeight_, y,
                                             insideBegin, fullBlocks, words, out);
                    if (tail) {
                        censusDescribeGreyBlocks(image, width, windowWidth_, windowHeight_, y,
                                                 insideEnd - 16, 1, words, out);
                    }
                }
                described = true;
            } else if (colourBlocks && rowInside && fullBlocks > 0) {
                const size_t n = static_cast<size_t>(width * height);
                const std::uint8_t* l[3] = {planes_.data(), planes_.data() + n,
                                            planes_.data() + 2 * n};
                const std::uint8_t* r[3] = {l[2] + n, l[2] + 2 * n, l[2] + 3 * n};
                for (const auto& [planes, out] : {std::pair{l, leftRow}, {r, rightRow}}) {
                    censusDescribeColourBlocks(planes, width, windowWidth_, windowHeight_, perWord,
                                               y, insideBegin, fullBlocks, words, out);
                    if (tail) {
                        censusDescribeColourBlocks(planes, width, windowWidth_, windowHeight_,
                                                   perWord, y, insideEnd - 16, 1, words, out);
                    }
                }
                described = true;
            }
        }
        for (std::int64_t x = 0; x < width; ++x) {
            if (described && x == insideBegin) {
                x = vectorEnd - 1;
                continue;
            }
            const size_t at = static_cast<size_t>((y * width + x) * words);
            censusDescribe(left, width, height, channels, windowWidth_, windowHeight_, perWord, x,
                           y, &left_[at]);
            censusDescribe(right, width, height, channels, windowWidth_, windowHeight_, perWord, x,
                           y, &right_[at]);
        }
    });
    return true;
}

void StereoCostCensus::splitPlanes(const std::uint8_t* left, const std::uint8_t* right,
                                   size_t pixels) {
    planes_.resize(6 * pixels);
    std::uint8_t* out = planes_.data();
    for (const std::uint8_t* image : {left, right}) {
        for (size_t i = 0; i < pixels; ++i) {
            out[i] = image[3 * i];
            out[pixels + i] = image[3 * i + 1];
            out[2 * pixels + i] = image[3 * i + 2];
        }
        out += 3 * pixels;
    }
}

bool StereoCostCensus::prepareMirrored() {
    if (words_ <= 0 || imageWidth_ <= 0) {
        return false;
    }
    left_.swap(right_);
    return true;
}

const std::uint32_t* StereoCostCensus::descriptor(bool leftImage, std::int64_t x,
                                                  std::int64_t y) const {
    const auto& d = leftImage ? left_ : right_;
    return d.data() + (y * imageWidth_ + x) * words_;
}

bool StereoCostCensus::regionInside(std::int64_t x0, std::int64_t y0, std::int64_t width,
                                    std::int64_t height) const {
    return words_ > 0 && x0 >= 0 && y0 >= 0 && width >= 0 && height >= 0 &&
           width <= imageWidth_ - x0 && height <= imageHeight_ - y0;
}

void StereoCostCensus::computePixel(std::int64_t x, std::int64_t y, std::int64_t dmin,
                                    std::int64_t ndisp, std::uint16_t* out) const {
    const std::uint32_t* left = descriptor(true, x, y);
    const std::uint32_t* rightRow = descriptor(false, 0, y);
    if (hardwareCount_) {
        censusPixelPopcount(left, rightRow, words_, x, imageWidth_, dmin, ndisp, maxCost_, out);
    } else {
        censusPixelTable(left, rightRow, words_, x, imageWidth_, dmin, ndisp, maxCost_, out);
    }
}

bool StereoCostCensus::compute(std::int64_t x0, std::int64_t y0, std::int64_t dmin,
                               std::int64_t width, std::int64_t height, std::int64_t ndisp,
                               std::uint16_t* costs) {
    if (!regionInside(x0, y0, width, height) || ndisp < 0) {
        return false;
    }
    const bool blocks = vectorCosts_ && words_ <= 31;
    const int threads = internal::loopThreads();
    std::vector<std::vector<std::uint32_t>> planes(static_cast<size_t>(std::max(1, threads)));
    internal::parallelForSlots(
        static_cast<size_t>(height), internal::evenChunk(height, threads), threads,
        [&](size_t r, int slot) {
            const auto row = static_cast<std::int64_t>(r);
            std::uint16_t* out = costs + row * width * ndisp;
            if (!blocks) {
                for (std::int64_t i = 0; i < width; ++i) {
                    computePixel(x0 + i, y0 + row, dmin, ndisp, out + i * ndisp);
                }
                return;
            }
            auto& plane = planes[static_cast<size_t>(slot)];
            spreadRightRow(y0 + row, plane);
            for (std::int64_t i = 0; i < width; ++i) {
                computePixelBlocks(x0 + i, y0 + row, dmin, ndisp, plane.data(), out + i * ndisp);
            }
        });
    return true;
}

void StereoCostCensus::spreadRightRow(std::int64_t y, std::vector<std::uint32_t>& planes) const {
    const std::int64_t w = imageWidth_;
    planes.resize(static_cast<size_t>(w * words_));
    const std::uint32_t* row = descriptor(false, 0, y);
    for (std::int64_t x = 0; x < w; ++x) {
        for (int k = 0; k < words_; ++k) {
            planes[static_cast<size_t>(k * w + (w - 1 - x))] = row[x * words_ + k];
        }
    }
}

void StereoCostCensus::computePixelBlocks(std::int64_t x, std::int64_t y, std::int64_t dmin,
                                          std::int64_t ndisp, const std::uint32_t* planes,
                                          std::uint16_t* out) const {
    const std::int64_t lo = std::clamp<std::int64_t>(x - dmin - imageWidth_ + 1, 0, ndisp);
    const std::int64_t hi = std::clamp<std::int64_t>(x - dmin + 1, 0, ndisp);
    const auto cap = static_cast<std::uint16_t>(maxCost_);
    census_avx2::fill(out, lo, cap);
    census_avx2::fill(out + std::max(lo, hi), ndisp - std::max(lo, hi), cap);
    if (lo >= hi) {
        return;
    }
    const std::uint32_t* left = descriptor(true, x, y);
    // Index k reads plane entry imageWidth - 1 - (x - dmin - k).
    const std::int64_t start = imageWidth_ - 1 - (x - dmin - lo);
    const std::int64_t blocks = (hi - lo) / 16;
    census_avx2::costBlocks(left, planes, imageWidth_, words_, start, blocks, maxCost_, out + lo);
    if (blocks > 0 && lo + 16 * blocks < hi) {
        // The last entries as one more block ending at hi: it rewrites some of the entries
        // before them with the same costs, and reads only entries of the range.
        census_avx2::costBlocks(left, planes, imageWidth_, words_, start + (hi - 16 - lo), 1,
                                maxCost_, out + hi - 16);
        return;
    }
    const std::uint32_t* rightRow = descriptor(false, 0, y);
    for (std::int64_t k = lo + 16 * blocks; k < hi; ++k) {
        out[k] = static_cast<std::uint16_t>(std::min(
            maxCost_, censusHammingPopcount(left, rightRow + (x - dmin - k) * words_, words_)));
    }
}

bool StereoCostCensus::computeRanged(StereoCostVolume& volume) {
    if (!regionInside(volume.x0, volume.y0, volume.width, volume.height)) {
        return false;
    }
    internal::parallelForEach(static_cast<size_t>(volume.height), [&](size_t r) {
        const auto row = static_cast<std::int64_t>(r);
        for (std::int64_t i = 0; i < volume.width; ++i) {
            const std::int32_t n = volume.ndisp(i, row);
            if (n > 0) {
                computePixel(volume.x0 + i, volume.y0 + row, volume.dmin(i, row), n,
                             volume.costs(i, row));
            }
        }
    });
    return true;
}

}  // namespace orb
