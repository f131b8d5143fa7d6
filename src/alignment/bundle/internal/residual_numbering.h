#pragma once

// The numbering of the bundle adjuster's reduced residuals: one range per residual kind, in the
// order the optimiser's header lists them.

#include <cstddef>

#include "alignment/bundle/block_optimizer.h"

namespace orb::internal {

// The kinds of reduced residuals, in numbering order; None past the last.
enum class ResidualKind {
    AntennaPrior,
    CalibrationPrior,
    LocationReference,
    RotationReference,
    MarkerReference,
    MarkerProjection,
    ScaleBar,
    None,
};

// A reduced residual number split into its kind and the index in that kind's record list.
struct ResidualSlot {
    ResidualKind kind = ResidualKind::None;
    std::size_t index = 0;
};

// The kind and record index of residual number r; kind None when r is past the last residual.
ResidualSlot residualSlot(const SFM::BlockOptimizer& o, std::size_t r);

// The number of reduced residuals (every record of every kind).
std::size_t residualCount(const SFM::BlockOptimizer& o);

}  // namespace orb::internal
