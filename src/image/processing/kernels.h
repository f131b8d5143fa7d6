#pragma once

// One-dimensional convolution kernels: an odd number of single-precision taps, tap size() / 2
// being the centre. Used as correlation kernels by separableFilter (image/separable_filter.h).
//
// Owns: a kernel owns its taps (inline, or on the heap beyond kInlineTaps). Threads: a kernel is
// written only while it is built; afterwards any number of threads may read it. Fails:
// std::invalid_argument for an even or non-positive tap count or a bad sigma.

#include <cstddef>

namespace orb {

// The base of the kernels: up to kInlineTaps taps live inside the object, more on the heap.
// Kernels are not copyable (they are built where they are used and passed by reference).
class basic_kernel {
  public:
    // Taps kept inside the object; longer kernels allocate.
    static constexpr int kInlineTaps = 100;

    virtual ~basic_kernel();
    basic_kernel(const basic_kernel&) = delete;
    basic_kernel& operator=(const basic_kernel&) = delete;

    // Number of taps (odd, at least 1).
    int size() const { return count_; }
    // The taps, size() of them.
    const float* taps() const { return heap_ != nullptr ? heap_ : inline_; }
    float operator[](int i) const { return taps()[i]; }
    // True when the taps are on the heap (more than kInlineTaps of them).
    bool onHeap() const { return heap_ != nullptr; }

  protected:
    // Reserves room for `count` taps (all 0). Throws std::invalid_argument when count is even or
    // below 1: an odd count is what gives the kernel a centre tap.
    explicit basic_kernel(int count);
    float* mutableTaps() { return heap_ != nullptr ? heap_ : inline_; }

  private:
    float inline_[kInlineTaps] = {};
    float* heap_ = nullptr;
    int count_ = 0;
};

// Tap count of the automatic kernel size: the integer part of 8σ + 1.5, made odd by setting its
// lowest bit (σ = 1 gives 9, σ = 2 gives 17).
int automaticKernelSize(float sigma);

// The normalised Gaussian: taps exp(-x² / (2σ²)) for x = -n/2 … n/2, divided by their sum so that
// they add up to 1 (computed in double precision, stored as float). n = 0 picks
// automaticKernelSize(σ). Throws std::invalid_argument for an even or negative n and for a σ that
// is not positive and finite.
class gaussian_kernel : public basic_kernel {
  public:
    gaussian_kernel(int n, float sigma);
};

}  // namespace orb
