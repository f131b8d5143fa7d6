#pragma once

// Test support: the Python interpreter that runs oracle scripts (Python's zipfile, numpy readers).
// Debian's /usr/bin/python3 is tried first: it has the distribution's modules, and a `python3`
// found first on PATH may be a version manager's shim, whose start costs about a second of CPU
// (more than most scripts it runs).

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace orb::testing {

// The first of /usr/bin/python3 and `python3` on PATH that imports `modules` (a comma-separated
// list such as "numpy" or "sys, zipfile"); "" when neither does. Probed once per list in a
// process. Threads: any thread.
inline std::string pythonWith(const std::string& modules) {
    static std::mutex mutex;
    static std::map<std::string, std::string> found;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto known = found.find(modules);
    if (known != found.end()) {
        return known->second;
    }
    std::string& python = found[modules];
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
        const std::string probe =
            std::string(candidate) + " -c 'import " + modules + "' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) {
            python = candidate;
            break;
        }
    }
    return python;
}

}  // namespace orb::testing
