#pragma once

// The covariance of an adjusted calibration: which parameters were adjusted (numbers of
// CalibrationParameter) and their square covariance matrix. Lives beside the camera model so the
// exporters of calibration files can read it without depending on the document model, which
// hands it out for each sensor plane.
// Threads: a plain value.
// Fails: nothing here raises; the sizes are the producer's to keep consistent (p entries, p x p).

#include <cstdint>
#include <vector>

namespace orb {

struct CalibrationCovariance {
    // Adjusted parameters, p entries; empty means no covariance.
    std::vector<std::uint32_t> parameters;
    // p x p covariance of those parameters, row by row.
    std::vector<double> matrix;
};

}  // namespace orb
