#include "alignment/features/matching_types.h"

#include <stdexcept>
#include <string>

namespace orb {

DetectorType detectorTypeFromNumber(int32_t number) {
    switch (number) {
        case static_cast<int32_t>(DetectorType::Blob):
            return DetectorType::Blob;
        case static_cast<int32_t>(DetectorType::Corner):
            return DetectorType::Corner;
        default:
            throw std::invalid_argument("Unknown detector type " + std::to_string(number) +
                                        " (1 blob, 2 corner)");
    }
}

}  // namespace orb
