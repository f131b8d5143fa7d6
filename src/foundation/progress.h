#pragma once

// The progress interface of long operations (ProgressCallback) and the mapping of a sub-range onto
// a parent (ProgressAdaptor).
//
// Borrows: an adaptor borrows its parent callback, which must outlive it. Threads: the base and
// the adaptor change nothing when called (the adaptor forwards to its parent), so a callback is as
// thread-safe as the watcher at the end of the chain. Fails: any call may throw `aborted`.

#include <functional>

namespace orb {

// The progress interface every long operation receives by const reference. Percentages are of
// the current sub-range (normally 0 to 100); the base class is a complete, silent callback.
// Any call may throw `aborted` when the watcher was asked to cancel.
class ProgressCallback {
  public:
    virtual ~ProgressCallback();
    // Reports percent of the current sub-range.
    virtual void setProgress(double percent) const;
    // Sets the slice (in percent of the whole) into which following setProgress values fall.
    virtual void setSubrange(double from, double to) const;
    // Names the current stage, e.g. "Analyzing DEM...".
    virtual void setStatus(const char* text) const;
    // Throws `aborted` when cancellation was requested.
    virtual void checkAborted() const;
};

// Maps an inner 0..100 onto the slice [from, to] of a parent callback. In plain mode it maps
// the values itself and drops inner sub-ranges; in forwarding mode it sets the parent's sub-range
// to the slice at construction and forwards inner sub-ranges mapped into it. A forwarding adaptor
// whose parent is an adaptor that drops sub-ranges (a plain one, or a forwarding one over such)
// works as a plain one: forwarded unmapped, its values would land outside its slice and run the
// parent's progress backwards. No value is clamped. The destructor does not restore the parent's
// sub-range.
class ProgressAdaptor : public ProgressCallback {
  public:
    ProgressAdaptor(const ProgressCallback& parent, double from, double to,
                    bool forwardSubranges = false);

    void setProgress(double percent) const override;
    void setSubrange(double a, double b) const override;
    void setStatus(const char* text) const override;
    void checkAborted() const override;

    // setProgress bound into a plain function of a percentage; valid while the adaptor lives.
    std::function<void(double)> asFunction() const;

    const ProgressCallback& parent;
    double from;
    double to;
    bool forwardSubranges;

    // Whether sub-ranges set on this adaptor reach the watcher at the end of the chain.
    bool passesSubranges() const { return passes_; }

  private:
    bool passes_;
};

}  // namespace orb
