#include "formats/zip/internal/zip_crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orb::internal {

namespace {

// Shorter runs gain nothing from the set-up of the four 64-byte accumulators.
constexpr std::size_t kFoldMinimum = 256;

std::uint32_t zlibCrc(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

#if defined(__x86_64__)

// Folding constants of the reflected polynomial: a 128-bit lane moves D bits forward as its low
// half times x^(D+32) mod P and its high half times x^(D-32) mod P, both bit-reflected and
// shifted left by one (the usual form for PCLMULQDQ, as in Intel's paper on CRC folding).
constexpr long long kFold128Low = 0x1751997d0, kFold128High = 0x0ccaa009e;
constexpr long long kFold256Low = 0x0f1da05aa, kFold256High = 0x15a546366;
constexpr long long kFold384Low = 0x03db1ecdc, kFold384High = 0x174359406;
constexpr long long kFold512Low = 0x154442bd4, kFold512High = 0x1c6e41596;
constexpr long long kFold2048Low = 0x11542778a, kFold2048High = 0x1322d1430;

#define ORB_CRC_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

ORB_CRC_TARGET inline __m512i fold512(__m512i x, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00),
                            _mm512_clmulepi64_epi128(x, k, 0x11));
}

ORB_CRC_TARGET inline __m128i fold128(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Folds the first size - size % 16 bytes (size >= kFoldMinimum) into 16 bytes whose CRC-32 from
// a zero register is the register the data leave from `crc`, finishes those with zlib, and
// continues over the remainder.
ORB_CRC_TARGET std::uint32_t foldedCrc(std::uint32_t crc, const unsigned char* p,
                                       std::size_t size) {
    const __m512i k2048 = _mm512_broadcast_i32x4(_mm_set_epi64x(kFold2048High, kFold2048Low));
    const __m512i k512 = _mm512_broadcast_i32x4(_mm_set_epi64x(kFold512High, kFold512Low));
    // zlib's register starts inverted; it enters the data as their first four bytes' XOR.
    __m512i x0 = _mm512_xor_si512(
        _mm512_loadu_si512(p), _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(~crc))));
    __m512i x1 = _mm512_loadu_si512(p + 64);
    __m512i x2 = _mm512_loadu_si512(p + 128);
    __m512i x3 = _mm512_loadu_si512(p + 192);
    p += 256;
    size -= 256;
    for (; size >= 256; p += 256, size -= 256) {
        x0 = _mm512_xor_si512(fold512(x0, k2048), _mm512_loadu_si512(p));
        x1 = _mm512_xor_si512(fold512(x1, k2048), _mm512_loadu_si512(p + 64));
        x2 = _mm512_xor_si512(fold512(x2, k2048), _mm512_loadu_si512(p + 128));
        x3 = _mm512_xor_si512(fold512(x3, k2048), _mm512_loadu_si512(p + 192));
    }
    x0 = _mm512_xor_si512(fold512(x0, k512), x1);
    x0 = _mm512_xor_si512(fold512(x0, k512), x2);
    x0 = _mm512_xor_si512(fold512(x0, k512), x3);
    for (; size >= 64; p += 64, size -= 64) {
        x0 = _mm512_xor_si512(fold512(x0, k512), _mm512_loadu_si512(p));
    }
    // The four lanes into the last: the first moves 384 bits, the second 256, the third 128.
    const __m512i lanes = _mm512_set_epi64(0, 0, kFold128High, kFold128Low, kFold256High,
                                           kFold256Low, kFold384High, kFold384Low);
    const __m512i moved = fold512(x0, lanes);
    __m128i v = _mm_xor_si128(
        _mm_xor_si128(_mm512_extracti32x4_epi32(moved, 0), _mm512_extracti32x4_epi32(moved, 1)),
        _mm_xor_si128(_mm512_extracti32x4_epi32(moved, 2), _mm512_extracti32x4_epi32(x0, 3)));
    const __m128i k128 = _mm_set_epi64x(kFold128High, kFold128Low);
    for (; size >= 16; p += 16, size -= 16) {
        v = _mm_xor_si128(fold128(v, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    alignas(16) unsigned char folded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), v);
    // A zero register is zlib's ~0 before its inversion.
    const std::uint32_t head = zlibCrc(0xFFFFFFFFu, folded, sizeof folded);
    return zlibCrc(head, p, size);
}

#undef ORB_CRC_TARGET

#define ORB_CRC_TARGET __attribute__((target("pclmul,sse2")))

ORB_CRC_TARGET inline __m128i fold128Narrow(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// The same folding on 128-bit registers, for processors with PCLMULQDQ but without its 512-bit
// form: four 16-byte accumulators take 64 bytes a step (each moves 512 bits), then fold into one.
ORB_CRC_TARGET std::uint32_t foldedCrcNarrow(std::uint32_t crc, const unsigned char* p,
                                             std::size_t size) {
    const auto load = [](const unsigned char* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    const __m128i k512 = _mm_set_epi64x(kFold512High, kFold512Low);
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    size -= 64;
    for (; size >= 64; p += 64, size -= 64) {
        x0 = _mm_xor_si128(fold128Narrow(x0, k512), load(p));
        x1 = _mm_xor_si128(fold128Narrow(x1, k512), load(p + 16));
        x2 = _mm_xor_si128(fold128Narrow(x2, k512), load(p + 32));
        x3 = _mm_xor_si128(fold128Narrow(x3, k512), load(p + 48));
    }
    // The first accumulator moves 384 bits, the second 256, the third 128.
    __m128i v = _mm_xor_si128(
        _mm_xor_si128(fold128Narrow(x0, _mm_set_epi64x(kFold384High, kFold384Low)),
                      fold128Narrow(x1, _mm_set_epi64x(kFold256High, kFold256Low))),
        _mm_xor_si128(fold128Narrow(x2, _mm_set_epi64x(kFold128High, kFold128Low)), x3));
    const __m128i k128 = _mm_set_epi64x(kFold128High, kFold128Low);
    for (; size >= 16; p += 16, size -= 16) {
        v = _mm_xor_si128(fold128Narrow(v, k128), load(p));
    }
    alignas(16) unsigned char folded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), v);
    const std::uint32_t head = zlibCrc(0xFFFFFFFFu, folded, sizeof folded);
    return zlibCrc(head, p, size);
}

#undef ORB_CRC_TARGET

ZipCrc32Path detectPath() {
    __builtin_cpu_init();
    // libgcc's answer includes the operating system's saving of the 512-bit register state.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("pclmul") &&
        __builtin_cpu_supports("sse4.1")) {
        return ZipCrc32Path::Fold512;
    }
    return __builtin_cpu_supports("pclmul") ? ZipCrc32Path::Fold128 : ZipCrc32Path::Plain;
}

#else

ZipCrc32Path detectPath() {
    return ZipCrc32Path::Plain;
}

#endif

}  // namespace

ZipCrc32Path zipCrc32Path() {
    static const ZipCrc32Path path = detectPath();
    return path;
}

bool zipCrc32Folds() {
    return zipCrc32Path() != ZipCrc32Path::Plain;
}

std::uint32_t zipCrc32Plain(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return zlibCrc(crc, data, size);
}

std::uint32_t zipCrc32By(ZipCrc32Path path, std::uint32_t crc, const unsigned char* data,
                         std::size_t size) {
#if defined(__x86_64__)
    if (size >= kFoldMinimum && path != ZipCrc32Path::Plain &&
        static_cast<int>(path) <= static_cast<int>(zipCrc32Path())) {
        return path == ZipCrc32Path::Fold512 ? foldedCrc(crc, data, size)
                                             : foldedCrcNarrow(crc, data, size);
    }
#else
    (void)path;
#endif
    return zlibCrc(crc, data, size);
}

std::uint32_t zipCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return zipCrc32By(zipCrc32Path(), crc, data, size);
}

}  // namespace orb::internal
