/*
 * Forwards progress and abort checks to an optional parent, mapping percentages linearly, so 50 in
 * a 10 to 75 range arrives as 42.5.
 */
#include "mesh/poisson/poisson_interfaces.h"

namespace orb::PoissonLib {

Progress::~Progress() = default;

void ProgressAdaptor::setProgress(double percent) {
    if (parent_ != nullptr) {
        parent_->setProgress(from_ + (to_ - from_) * percent / 100.0);
    }
}

void ProgressAdaptor::checkAborted() {
    if (parent_ != nullptr) {
        parent_->checkAborted();
    }
}

}  // namespace orb::PoissonLib
