/*
 * Gets reference rotations by writing a short Python script, running it with SciPy and parsing the
 * numbers it prints. The Euler functions hand one line of Python to eulerScript, which adds the
 * loop over the triples and the printing; scipyRotationVectors writes its own loop, and both paths
 * end in runScript. Doubles go out with 17 significant digits and come back through repr, so the
 * text loses nothing either way.
 */
#include "formats/cameras/testing/scipy_rotation.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "foundation/testing/python.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb::testing {

namespace {

// Runs the script on a Python with scipy and reads `rows` groups of N numbers it prints.
template <std::size_t N>
std::vector<std::array<double, N>> runScript(const std::string& script, std::size_t rows) {
    const std::string python = pythonWith("scipy");
    if (python.empty()) {
        throw std::runtime_error("python3 with scipy is missing (apt-get install python3-scipy)");
    }
    ScratchDirectory dir;
    const std::string path = dir.write("oracle.py", script);
    FILE* pipe = popen((python + " " + path).c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run " + python);
    }
    std::string output;
    char buffer[4096];
    // Drains the pipe before pclose, so the script never blocks on a full pipe and a failure
    // message can quote what it printed to standard output.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    if (pclose(pipe) != 0) {
        throw std::runtime_error("the scipy oracle failed: " + output);
    }
    std::istringstream in(output);
    // Line ends count as plain whitespace here, so the print layout does not matter; too few
    // numbers throw. With no input the script's loop is empty and so is the result.
    std::vector<std::array<double, N>> values(rows);
    for (auto& row : values) {
        for (double& v : row) {
            if (!(in >> v)) {
                throw std::runtime_error("the scipy oracle answered: " + output);
            }
        }
    }
    return values;
}

// The matrices of `body` (Python, indented by four, making m from y, p, r) for each triple.
std::vector<std::array<double, 9>> eulerScript(const std::string& body,
                                               const std::vector<std::array<double, 3>>& angles) {
    std::ostringstream script;
    script.precision(17);
    script << "from scipy.spatial.transform import Rotation as R\nfor y, p, r in [";
    for (const auto& a : angles) {
        script << "(" << a[0] << "," << a[1] << "," << a[2] << "),";
    }
    // The body and the print need the same indentation, as both belong to the loop; flatten walks
    // the matrix row by row.
    script << "]:\n" << body << "    print(' '.join(repr(float(v)) for v in m.flatten()))\n";
    return runScript<9>(script.str(), angles.size());
}

}  // namespace

bool scipyAvailable() {
    return !pythonWith("scipy").empty();
}

std::vector<std::array<double, 9>> scipyYawPitchRollMatrices(
    const std::vector<std::array<double, 3>>& angles) {
    // Yaw 90, for example, goes in as -90 about Z and gives the rows (0, 1, 0), (-1, 0, 0), (0, 0,
    // 1).
    return eulerScript("    m = R.from_euler('ZXY', [-y, p, r], degrees=True).as_matrix()\n",
                       angles);
}

std::vector<std::array<double, 9>> scipyEulerMatrices(
    const std::string& sequence, const std::vector<std::array<double, 3>>& angles) {
    return eulerScript(
        "    m = R.from_euler('" + sequence + "', [y, p, r], degrees=True).as_matrix()\n", angles);
}

std::vector<std::array<double, 3>> scipyRotationVectors(
    const std::vector<std::array<double, 9>>& matrices) {
    std::ostringstream script;
    script.precision(17);
    script << "import numpy as np\nfrom scipy.spatial.transform import Rotation as R\nfor m in [";
    for (const auto& m : matrices) {
        script << "[";
        for (const double v : m) {
            script << v << ",";
        }
        script << "],";
    }
    script << "]:\n    v = R.from_matrix(np.array(m).reshape(3, 3)).as_rotvec()\n"
              "    print(' '.join(repr(float(x)) for x in v))\n";
    return runScript<3>(script.str(), matrices.size());
}

}  // namespace orb::testing
