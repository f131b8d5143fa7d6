#pragma once

// The decoding budget: the most memory, in bytes, that one whole-image decode may claim. Every
// read of a whole image (readPixels and the front end above it) adds up what the image declared
// in its header needs -- the destination pixels, the row or tile buffer and what the reader keeps
// for itself (ImageReader::workingBytes) -- and refuses, before anything is allocated, when the
// sum exceeds the budget. A file of a few bytes that declares a huge image is thus refused at
// once instead of taking the machine's memory. Region and tile reads check what they read, not
// the whole image.
//
// The budget is process-wide. By default it follows the memory the process can have: the
// smaller of physicalMemorySize() / kDecodeBudgetDivisor (kDecodeBudgetFallback when the system
// cannot tell its memory) and the address space the process may still map under its limit
// (RLIMIT_AS, less what it maps already), read at each check since a limit may be set while the
// process runs; a decode the limit cannot hold is thus refused before it starts, naming a
// budget the process really has. The application may set another value, and tests set it low
// with ScopedDecodeBudget.
//
// Threads: the value is one atomic; reading and setting it is safe from any thread, and a decode
// uses the value it read when it started.
//
// Fails: DecodeBudgetExceeded, a std::bad_alloc, before anything is allocated; a decode within
// the budget that still runs out of memory throws DecodeMemoryExhausted, naming the same sizes.

#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace orb {

// Share of physical memory that one decode may claim by default: 1 / kDecodeBudgetDivisor.
inline constexpr uint64_t kDecodeBudgetDivisor = 2;
// Default budget when the physical memory size cannot be read: 4 GiB.
inline constexpr uint64_t kDecodeBudgetFallback = uint64_t{4} << 30;

// The current budget in bytes (always at least 1).
uint64_t decodeBudget();

// The default budget: physical memory / kDecodeBudgetDivisor (or kDecodeBudgetFallback), at most
// the bytes the process may still map under its address-space limit (RLIMIT_AS less what
// /proc/self/statm says it maps now, at least 1; no bound without a limit).
uint64_t defaultDecodeBudget();

// Sets the budget in bytes; 0 restores the default. Returns the budget that was in force.
uint64_t setDecodeBudget(uint64_t bytes);

// Thrown when a decode would need more than the budget. It is a std::bad_alloc, so callers that
// already handle exhausted memory (the image front end lets std::bad_alloc leave) handle it too;
// what() names the declared image size, the bytes it needs and the budget, for example
// "Image of 64250 x 64250 pixels needs 24766537500 bytes (23.1 GiB) to decode; the decoding
// budget is 4294967296 bytes (4.0 GiB)".
class DecodeBudgetExceeded : public std::bad_alloc {
  public:
    DecodeBudgetExceeded(uint64_t width, uint64_t height, uint64_t needed, uint64_t budget);
    const char* what() const noexcept override;

    uint64_t width() const { return width_; }    // declared width in pixels
    uint64_t height() const { return height_; }  // declared height in pixels
    uint64_t needed() const { return needed_; }  // bytes the decode would claim
    uint64_t budget() const { return budget_; }  // budget in force, bytes

  private:
    uint64_t width_;
    uint64_t height_;
    uint64_t needed_;
    uint64_t budget_;
    std::shared_ptr<const std::string> message_;  // shared: copying an exception must not throw
};

// Thrown when memory runs out while an image that fits the budget is decoded (the system, or a
// limit of the process, gives less than the budget allows): a std::bad_alloc whose what() names
// the declared size, the bytes the decode needs and the budget, for example "Image of 60000 x
// 60000 pixels needs 10800180001 bytes (10.1 GiB) to decode; memory ran out before that, within
// the decoding budget of 12884901888 bytes (12.0 GiB)".
class DecodeMemoryExhausted : public std::bad_alloc {
  public:
    DecodeMemoryExhausted(uint64_t width, uint64_t height, uint64_t needed, uint64_t budget);
    const char* what() const noexcept override;

  private:
    std::shared_ptr<const std::string> message_;  // shared: copying an exception must not throw
};

// Throws DecodeBudgetExceeded (naming width x height) when `needed` bytes exceed the budget;
// otherwise returns the budget it held them against (for DecodeMemoryExhausted). Allocates
// nothing unless it throws.
uint64_t checkDecodeBudget(uint64_t needed, uint64_t width, uint64_t height);

// Byte counts from header fields, saturating at UINT64_MAX instead of wrapping, so a hostile
// header can only make a count too large, never small.
uint64_t budgetProduct(uint64_t a, uint64_t b);
uint64_t budgetProduct(uint64_t a, uint64_t b, uint64_t c);
uint64_t budgetSum(uint64_t a, uint64_t b);

// Sets the budget for the lifetime of the object and restores the earlier one afterwards
// (tests, and applications that decode one large image on purpose).
// Threads: the budget is process-wide; scopes on several threads at once restore in any order.
class ScopedDecodeBudget {
  public:
    explicit ScopedDecodeBudget(uint64_t bytes) : previous_(setDecodeBudget(bytes)) {}
    ~ScopedDecodeBudget() { (void)setDecodeBudget(previous_); }  // the old value is known
    ScopedDecodeBudget(const ScopedDecodeBudget&) = delete;
    ScopedDecodeBudget& operator=(const ScopedDecodeBudget&) = delete;

  private:
    uint64_t previous_;
};

}  // namespace orb
