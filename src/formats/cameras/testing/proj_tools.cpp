/*
 * Converts one point by running the cs2cs program on a scratch file and parsing the three numbers
 * it prints.
 */
#include "formats/cameras/testing/proj_tools.h"

#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "foundation/testing/child_process.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb::testing {

namespace {

constexpr const char* kCs2cs = "/usr/bin/cs2cs";

// The arguments of a PROJ definition, split at blanks.
void appendWords(std::vector<std::string>& args, const std::string& definition) {
    // "+proj=longlat +datum=WGS84" becomes two arguments, and repeated blanks add no empty ones.
    // Quotes are not understood, so a value cannot contain a blank.
    std::istringstream words(definition);
    for (std::string word; words >> word;) {
        args.push_back(word);
    }
}

}  // namespace

bool cs2csAvailable() {
    return access(kCs2cs, X_OK) == 0;
}

std::array<double, 3> cs2cs(const std::string& from, const std::string& to,
                            const std::array<double, 3>& point) {
    ScratchDirectory dir;
    std::ostringstream input;
    input.precision(17);
    input << point[0] << ' ' << point[1] << ' ' << point[2] << '\n';
    dir.write("in.txt", input.str());
    // The explicit format also makes cs2cs print angles as decimal degrees instead of degrees,
    // minutes and seconds.
    std::vector<std::string> args = {kCs2cs, "-f", "%.12f"};
    appendWords(args, from);
    args.push_back("+to");
    appendWords(args, to);
    args.push_back(dir / "in.txt");
    const ChildOutcome run = runChildProcess(args, dir.path(), "out.txt", false);
    // Read before the check below so that the error can quote what was printed.
    const std::string output = slurp(dir / "out.txt");
    std::istringstream in(output);
    std::array<double, 3> result{};
    // Text that does not start with three numbers is a failure even if the process succeeded.
    if (!run.succeeded || !(in >> result[0] >> result[1] >> result[2])) {
        throw std::runtime_error("cs2cs failed: " + run.startError + " " + output);
    }
    return result;
}

}  // namespace orb::testing
