#include "image/core/decode_budget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "foundation/opencl_devices.h"

namespace orb {

namespace {

// 0 means "not set": the default, computed once on first use, applies.
std::atomic<uint64_t> gBudget{0};

constexpr double kBytesPerGiB = 1024.0 * 1024.0 * 1024.0;

std::string describeBytes(uint64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu bytes (%.1f GiB)",
                  static_cast<unsigned long long>(bytes),
                  static_cast<double>(bytes) / kBytesPerGiB);
    return text;
}

uint64_t physicalShare() {
    MemoryInfo info;
    if (!physicalMemorySize(info) || info.totalPhysical == 0) {
        return kDecodeBudgetFallback;
    }
    const uint64_t share = info.totalPhysical / kDecodeBudgetDivisor;
    return share > 0 ? share : 1;
}

// The bytes the process maps now, or 0 when /proc does not tell. Read without the C library's
// streams: this runs when memory may be short.
uint64_t mappedNow() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) {
        return 0;
    }
    const unsigned long long pages = std::strtoull(text, nullptr, 10);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}

// What the process may still map under its address-space limit; UINT64_MAX without one.
uint64_t addressSpaceRoom() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return UINT64_MAX;
    }
    const auto cap = static_cast<uint64_t>(limit.rlim_cur);
    const uint64_t mapped = mappedNow();
    return cap > mapped ? cap - mapped : 1;
}

}  // namespace

uint64_t defaultDecodeBudget() {
    // Physical memory does not change while we run; the address-space limit may (a script or a
    // parent sets it), and what is mapped changes with every allocation, so both are read anew.
    static const uint64_t kPhysicalShare = physicalShare();
    return std::min(kPhysicalShare, addressSpaceRoom());
}

uint64_t decodeBudget() {
    const uint64_t value = gBudget.load();
    return value != 0 ? value : defaultDecodeBudget();
}

uint64_t setDecodeBudget(uint64_t bytes) {
    const uint64_t previous = gBudget.exchange(bytes);
    return previous;  // 0 (the default) restores as the default
}

DecodeBudgetExceeded::DecodeBudgetExceeded(uint64_t width, uint64_t height, uint64_t needed,
                                           uint64_t budget)
    : width_(width), height_(height), needed_(needed), budget_(budget) {
    try {
        message_ = std::make_shared<const std::string>(
            "Image of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels needs " +
            (needed == UINT64_MAX ? std::string("2^64 bytes or more") : describeBytes(needed)) +
            " to decode; the decoding budget is " + describeBytes(budget));
    } catch (...) {
        message_.reset();  // out of memory while reporting: what() falls back to a fixed text
    }
}

const char* DecodeBudgetExceeded::what() const noexcept {
    return message_ ? message_->c_str() : "Image exceeds the decoding budget";
}

DecodeMemoryExhausted::DecodeMemoryExhausted(uint64_t width, uint64_t height, uint64_t needed,
                                             uint64_t budget) {
    try {
        message_ = std::make_shared<const std::string>(
            "Image of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels needs " + describeBytes(needed) +
            " to decode; memory ran out before that, within the decoding budget of " +
            describeBytes(budget));
    } catch (...) {
        message_.reset();  // out of memory while reporting: what() falls back to a fixed text
    }
}

const char* DecodeMemoryExhausted::what() const noexcept {
    return message_ ? message_->c_str() : "Memory ran out while decoding an image";
}

uint64_t checkDecodeBudget(uint64_t needed, uint64_t width, uint64_t height) {
    const uint64_t budget = decodeBudget();
    if (needed > budget) {
        throw DecodeBudgetExceeded(width, height, needed, budget);
    }
    return budget;
}

uint64_t budgetProduct(uint64_t a, uint64_t b) {
    uint64_t result = 0;
    return __builtin_mul_overflow(a, b, &result) ? UINT64_MAX : result;
}

uint64_t budgetProduct(uint64_t a, uint64_t b, uint64_t c) {
    return budgetProduct(budgetProduct(a, b), c);
}

uint64_t budgetSum(uint64_t a, uint64_t b) {
    uint64_t result = 0;
    return __builtin_add_overflow(a, b, &result) ? UINT64_MAX : result;
}

}  // namespace orb
