#include "formats/cameras/testing/scipy_rotation.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "foundation/testing/python.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb::testing {

bool scipyAvailable() {
    return !pythonWith("scipy").empty();
}

namespace {

// Runs the loop body (Python, indented by four) over the angle triples y, p, r and reads nine
// numbers per triple from what it prints.
std::vector<std::array<double, 9>> runScipy(const std::string& body,
                                            const std::vector<std::array<double, 3>>& angles) {
    const std::string python = pythonWith("scipy");
    if (python.empty()) {
        throw std::runtime_error("python3 with scipy is missing (apt-get install python3-scipy)");
    }
    ScratchDirectory dir;
    std::ostringstream script;
    script.precision(17);
    script << "from scipy.spatial.transform import Rotation as R\n"
              "for y, p, r in [";
    for (const auto& a : angles) {
        script << "(" << a[0] << "," << a[1] << "," << a[2] << "),";
    }
    script << "]:\n" << body << "    print(' '.join(repr(float(v)) for v in m.flatten()))\n";
    const std::string path = dir.write("oracle.py", script.str());
    FILE* pipe = popen((python + " " + path).c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run " + python);
    }
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    if (pclose(pipe) != 0) {
        throw std::runtime_error("the scipy oracle failed: " + output);
    }
    std::istringstream in(output);
    std::vector<std::array<double, 9>> matrices(angles.size());
    for (auto& m : matrices) {
        for (double& v : m) {
            if (!(in >> v)) {
                throw std::runtime_error("the scipy oracle answered: " + output);
            }
        }
    }
    return matrices;
}

}  // namespace

std::vector<std::array<double, 9>> scipyYawPitchRollMatrices(
    const std::vector<std::array<double, 3>>& angles) {
    return runScipy("    m = R.from_euler('ZXY', [-y, p, r], degrees=True).as_matrix()\n", angles);
}

std::vector<std::array<double, 9>> scipyEulerMatrices(
    const std::string& sequence, const std::vector<std::array<double, 3>>& angles) {
    return runScipy(
        "    m = R.from_euler('" + sequence + "', [y, p, r], degrees=True).as_matrix()\n", angles);
}

}  // namespace orb::testing
