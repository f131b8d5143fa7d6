#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace orb::internal {

// Where a chart's column profile goes on a page's horizon: the least cost (the area wasted under
// the profile), the first offset on ties, and the height it sits at; offset -1 when it fits
// nowhere.
struct HorizonPlacement {
    double cost = std::numeric_limits<double>::max();
    std::int64_t offset = -1;
    double y = 0.0;
};

// The horizon summed from the left (running[c] is the sum of columns 0 to c - 1) and the sum of
// its magnitudes: what the search's bounds need, made once per page state.
struct HorizonSums {
    std::vector<double> running;
    double magnitude = 0.0;

    explicit HorizonSums(const std::vector<double>& horizon);
};

// Which form of the search runs: the processor's fastest, or the plain one everywhere. Both
// choose the same offset, cost and height to the bit.
enum class HorizonSearchForm { fastest, plain };

// The offset o of a profile of nc = bottom.size() columns over `horizon` (with its `sums`) that
// places it lowest in waste: the height y at o is the largest of 0 and horizon[o + j] - bottom[j],
// it must not exceed `limit`, and the cost is the sum over j, in order, of
// top[j] + y - horizon[o + j]. Bounds rule most offsets out before their exact sums; they err on
// the low side by more than the rounding, so the choice is the exact sums' own. No placement for
// an empty profile or one wider than the horizon.
HorizonPlacement bestHorizonOffset(const std::vector<double>& horizon, const HorizonSums& sums,
                                   const std::vector<double>& bottom,
                                   const std::vector<double>& top, double limit,
                                   HorizonSearchForm form = HorizonSearchForm::fastest);

// A floor under every cost bestHorizonOffset can give the profile on this horizon within `limit`:
// the profile's own area (each column's top less its bottom, as a chart sitting flush on the
// horizon adds), lowered by more than the rounding of either sum. A placement already found at a
// cost below it cannot be beaten by this profile anywhere.
double leastCostBound(const std::vector<double>& bottom, const std::vector<double>& top,
                      const HorizonSums& sums, double limit);

}  // namespace orb::internal
