/*
 * Turns a per-byte source map into a prepared plan, then applies that plan to blocks of records.
 * The constructor detects a plain copy, gathers contiguous runs and fills the permutation and
 * shuffle tables where processor and sizes allow. A run tries the whole-block copy first, then
 * permutes whole groups, and leaves the remaining records to the shuffles or the run copy. Each
 * path must give the same bytes, so a change to one has to be matched in the others.
 */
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
        // Loads 16 bytes whatever the source size: with 12-byte records the last load reads 4
        // bytes past the block, which the caller's source padding has to cover.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * sourceSize));
        unsigned char* o = out + i * size;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(_mm_shuffle_epi8(v, m0), f0));
        if (second != 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + second),
                             _mm_or_si128(_mm_shuffle_epi8(v, m1), f1));
        }
    }
}

// One group of `records` records per step: its source bytes (at most 128) loaded into two
// registers by masked loads, which read nothing past them, and each 64-byte vector of built
// records taken from those by one byte permutation, the base bytes merged in. Returns the
// records built (whole groups only).
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t permuteRecords(
    const unsigned char* in, std::size_t sourceSize, std::size_t count, unsigned char* out,
    std::size_t records, std::size_t vectors, const unsigned char (*index)[64],
    const unsigned char (*fill)[64], const unsigned long long* fromSource) {
    const std::size_t sourceBytes = records * sourceSize;
    // The full mask is a separate case because shifting a 64-bit value by 64 is undefined. 4
    // records of 12 bytes give 48 low bits here and no bits in load1.
    const __mmask64 load0 = sourceBytes >= 64 ? ~0ull : (1ull << sourceBytes) - 1;
    const __mmask64 load1 =
        sourceBytes <= 64 ? 0 : (sourceBytes >= 128 ? ~0ull : (1ull << (sourceBytes - 64)) - 1);
    __m512i idx[3], base[3];
    for (std::size_t v = 0; v < vectors; ++v) {
        idx[v] = _mm512_load_si512(index[v]);
        base[v] = _mm512_load_si512(fill[v]);
    }
    const std::size_t groups = count / records;
    for (std::size_t g = 0; g < groups; ++g) {
        const unsigned char* s = in + g * sourceBytes;
        const __m512i a = _mm512_maskz_loadu_epi8(load0, s);
        // With load1 zero, s + 64 may lie beyond the block; masked-off bytes are not accessed and
        // cannot fault.
        const __m512i b = _mm512_maskz_loadu_epi8(load1, s + 64);
        unsigned char* o = out + g * vectors * 64;
        for (std::size_t v = 0; v < vectors; ++v) {
            // Index values 0 to 63 pick from a and 64 to 127 from b, hence the 128-byte limit on a
            // group's source. Bytes whose fromSource bit is clear become zero, so the OR can put
            // the base byte there.
            const __m512i built = _mm512_maskz_permutex2var_epi8(fromSource[v], a, idx[v], b);
            _mm512_storeu_si512(o + v * 64, _mm512_or_si512(built, base[v]));
        }
    }
    return groups * records;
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
        // A run grows only while target and source both continue. Source bytes 0-11 to 0-11 and
        // 12-15 to 20-23 make two runs, since the target jumps although the source does not.
        if (!runs_.empty() && runs_.back().to + runs_.back().size == j &&
            runs_.back().from + runs_.back().size == f) {
            ++runs_.back().size;
        } else {
            runs_.push_back({j, f, 1});
        }
    }
#if defined(__x86_64__)
    // One 16-byte load must hold the whole source record, and two 16-byte stores must cover the
    // built record without a gap, which bounds the sizes to 16 and 32.
    shuffle_ = (cpuFeatures() & kCpuSsse3) != 0 && size_ >= kVector && size_ <= 2 * kVector &&
               sourceSize_ <= kVector;
#endif
    preparePermutations(from);
    if (shuffle_) {
        for (int half = 0; half < 2; ++half) {
            const std::size_t start = half == 0 ? 0 : size_ - kVector;
            for (std::size_t b = 0; b < kVector; ++b) {
                const int f = from[start + b];
                // Source offsets are at most 15 here, so only kZeroByte sets the high bit.
                mask_[half][b] = f < 0 ? kZeroByte : static_cast<unsigned char>(f);
                fill_[half][b] = f < 0 ? base_[start + b] : 0;
            }
        }
    }
}

void RecordGather::preparePermutations(const std::vector<int>& from) {
#if defined(__x86_64__)
    if (copy_ || size_ == 0 || __builtin_cpu_supports("avx512vbmi") == 0 ||
        __builtin_cpu_supports("avx512bw") == 0) {
        return;
    }
    // The fewest records whose built bytes end on a vector's end.
    std::size_t records = 1;
    // 24-byte records stop at 8 (192 bytes, three vectors). 20-byte records would need 16 (320
    // bytes), so the loop ends at 10 and the check below rejects them.
    while ((records * size_) % 64 != 0 && records * size_ <= 192) {
        ++records;
    }
    if ((records * size_) % 64 != 0 || records * size_ > 192 || records * sourceSize_ > 128) {
        return;
    }
    groupRecords_ = records;
    groupVectors_ = records * size_ / 64;
    for (std::size_t v = 0; v < groupVectors_; ++v) {
        for (std::size_t b = 0; b < 64; ++b) {
            const std::size_t q = v * 64 + b;
            const std::size_t r = q / size_;
            const int f = from[q % size_];
            if (f < 0) {
                groupFill_[v][b] = base_[q % size_];
            } else {
                // The index counts from the start of the group. With 24-byte records from 16-byte
                // sources, built byte 30 is byte 6 of record 1; if that comes from source byte 6,
                // the index is 16 + 6 = 22.
                index_[v][b] =
                    static_cast<unsigned char>(r * sourceSize_ + static_cast<std::size_t>(f));
                fromSource_[v] |= 1ull << b;
            }
        }
    }
    permute_ = true;
#else
    (void)from;
#endif
}

// The base goes down first and the runs overwrite it; the other order would erase the source
// bytes.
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
    if (permute_) {
        // Fewer than groupRecords_ records remain afterwards, and a block smaller than one group
        // passes through with done at 0. The remainder may still need the run copy, as
        // permutations accept source records wider than 16 bytes and shuffles do not.
        const std::size_t done = permuteRecords(in, sourceSize_, count, out, groupRecords_,
                                                groupVectors_, index_, groupFill_, fromSource_);
        in += done * sourceSize_;
        out += done * size_;
        count -= done;
    }
    if (shuffle_) {
        shuffleRecords(in, sourceSize_, count, out, size_, mask_, fill_);
        return;
    }
#endif
    runPlain(in, count, out);
}

}  // namespace orb::internal
