/*
 * Relays progress and status from a sub-step through its parent sink to the application callback,
 * dropping them at a null link.
 */
#include "alignment/bundle/problem.h"

#include "foundation/progress.h"

namespace orb {
namespace SFM {

Problem::~Problem() = default;

void ProgressAdaptor::progress(double percent) {
    if (parent != nullptr) {
        // With from 20 and to 60, 50 percent arrives as 40.
        parent->progress(from + (to - from) * percent / 100.0);
    }
}

void ProgressAdaptor::status(const char* text) {
    if (parent != nullptr) {
        parent->status(text);
    }
}

}  // namespace SFM

void ProgressSFM::progress(double percent) {
    if (callback != nullptr) {
        // The value is passed on without clamping.
        callback->setProgress(percent);
    }
}

void ProgressSFM::status(const char* text) {
    if (callback != nullptr) {
        callback->setStatus(text);
    }
}

}  // namespace orb
