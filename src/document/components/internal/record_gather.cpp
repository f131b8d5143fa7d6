#include "document/components/internal/record_gather.h"

#include <cstring>

#include "foundation/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orb::internal {

namespace {

// A shuffle mask byte with the high bit set gives zero; the base byte is then added by OR.
constexpr unsigned char kZeroByte = 0x80;
constexpr std::size_t kVector = 16;

#if defined(__x86_64__)
// Two shuffles per record at most: built bytes [0, 16) and [size - 16, size); the second store
// overlaps the first where the size is below 32, with the same bytes.
__attribute__((target("ssse3"))) void shuffleRecords(const unsigned char* in,
                                                     std::size_t sourceSize, std::size_t count,
                                                     unsigned char* out, std::size_t size,
                                                     const unsigned char (*mask)[16],
                                                     const unsigned char (*fill)[16]) {
    const __m128i m0 = _mm_load_si128(reinterpret_cast<const __m128i*>(mask[0]));
    const __m128i f0 = _mm_load_si128(reinterpret_cast<const __m128i*>(fill[0]));
    const __m128i m1 = _mm_load_si128(reinterpret_cast<const __m128i*>(mask[1]));
    const __m128i f1 = _mm_load_si128(reinterpret_cast<const __m128i*>(fill[1]));
    const std::size_t second = size - kVector;
    for (std::size_t i = 0; i < count; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * sourceSize));
        unsigned char* o = out + i * size;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(_mm_shuffle_epi8(v, m0), f0));
        if (second != 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + second),
                             _mm_or_si128(_mm_shuffle_epi8(v, m1), f1));
        }
    }
}
#endif

}  // namespace

RecordGather::RecordGather(const std::vector<int>& from, const std::vector<unsigned char>& base,
                           std::size_t sourceSize)
    : size_(from.size()), sourceSize_(sourceSize), base_(base) {
    copy_ = sourceSize == size_;
    for (std::size_t j = 0; j < size_; ++j) {
        copy_ = copy_ && from[j] == static_cast<int>(j);
        if (from[j] < 0) {
            continue;
        }
        const std::size_t f = static_cast<std::size_t>(from[j]);
        if (!runs_.empty() && runs_.back().to + runs_.back().size == j &&
            runs_.back().from + runs_.back().size == f) {
            ++runs_.back().size;
        } else {
            runs_.push_back({j, f, 1});
        }
    }
#if defined(__x86_64__)
    shuffle_ = (cpuFeatures() & kCpuSsse3) != 0 && size_ >= kVector && size_ <= 2 * kVector &&
               sourceSize_ <= kVector;
#endif
    if (shuffle_) {
        for (int half = 0; half < 2; ++half) {
            const std::size_t start = half == 0 ? 0 : size_ - kVector;
            for (std::size_t b = 0; b < kVector; ++b) {
                const int f = from[start + b];
                mask_[half][b] = f < 0 ? kZeroByte : static_cast<unsigned char>(f);
                fill_[half][b] = f < 0 ? base_[start + b] : 0;
            }
        }
    }
}

void RecordGather::runPlain(const unsigned char* in, std::size_t count, unsigned char* out) const {
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char* o = out + i * size_;
        const unsigned char* s = in + i * sourceSize_;
        std::memcpy(o, base_.data(), size_);
        for (const Run& r : runs_) {
            std::memcpy(o + r.to, s + r.from, r.size);
        }
    }
}

void RecordGather::run(const unsigned char* in, std::size_t count, unsigned char* out) const {
    if (copy_) {
        std::memcpy(out, in, count * size_);
        return;
    }
#if defined(__x86_64__)
    if (shuffle_) {
        shuffleRecords(in, sourceSize_, count, out, size_, mask_, fill_);
        return;
    }
#endif
    runPlain(in, count, out);
}

}  // namespace orb::internal
