/*
 * Carries progress from nested stages up a chain of callbacks, each adaptor either scaling values
 * into its slice itself or leaving that to the sub-range it set on its parent.
 */
#include "foundation/progress.h"

namespace orb {

ProgressCallback::~ProgressCallback() = default;
void ProgressCallback::setProgress(double) const {}
void ProgressCallback::setSubrange(double, double) const {}
void ProgressCallback::setStatus(const char*) const {}
void ProgressCallback::checkAborted() const {}

namespace {

bool chainPassesSubranges(const ProgressCallback& parent, bool forward) {
    const auto* adaptor = dynamic_cast<const ProgressAdaptor*>(&parent);
    return forward && (adaptor == nullptr || adaptor->passesSubranges());
}

}  // namespace

ProgressAdaptor::ProgressAdaptor(const ProgressCallback& parent_, double from_, double to_,
                                 bool forward)
    : parent(parent_),
      from(from_),
      to(to_),
      forwardSubranges(forward),
      passes_(chainPassesSubranges(parent_, forward)) {
    // The slice has to reach the parent before any value does, because setProgress then passes
    // percentages on unscaled.
    if (passes_) {
        parent.setSubrange(from, to);
    }
}

void ProgressAdaptor::setProgress(double p) const {
    // For a slice of 20 to 40, 50 is sent as 30, or stays 50 when the parent holds the slice.
    parent.setProgress(passes_ ? p : from + (to - from) * p / 100);
}

void ProgressAdaptor::setSubrange(double a, double b) const {
    if (passes_) {
        // In a slice of 0 to 50, an inner 50 to 100 becomes 25 to 50.
        parent.setSubrange(from + a * (to - from) / 100, from + b * (to - from) / 100);
    }
}

void ProgressAdaptor::setStatus(const char* text) const {
    parent.setStatus(text);
}
void ProgressAdaptor::checkAborted() const {
    parent.checkAborted();
}

std::function<void(double)> ProgressAdaptor::asFunction() const {
    return [this](double p) { setProgress(p); };
}

}  // namespace orb
