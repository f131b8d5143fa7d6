#include "alignment/features/matching_types.h"

namespace orb {

DetectorType detectorTypeFromNumber(int32_t number) {
    switch (number) {
        case static_cast<int32_t>(DetectorType::Blob):
            return DetectorType::Blob;
        default:
            // Stored parameters have always meant the corner detector by any number but 1.
            return DetectorType::Corner;
    }
}

}  // namespace orb
