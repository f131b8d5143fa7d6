#pragma once

// Test support: the independent shape tools (GDAL's ogrinfo, shapelib's shpdump and dbfdump,
// Python with shapely) run as child processes on files the tests wrote, their output handed back
// as text.

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/testing/child_process.h"

namespace orb::testing {

struct ToolRun {
    bool ok = false;
    std::string output;  // standard output and errors together
};

inline bool toolInstalled(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

// Runs args[0] (a full path) in `dir`; the output is collected in a log file there.
inline ToolRun runTool(const std::vector<std::string>& args, const std::string& dir) {
    const std::string log = dir + "/tool-output.txt";
    const ChildOutcome outcome = runChildProcess(args, dir, log, false);
    ToolRun run;
    run.ok = outcome.startError.empty() && outcome.succeeded;
    std::ifstream in(log, std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!outcome.startError.empty()) {
        run.output = outcome.startError;
    }
    return run;
}

}  // namespace orb::testing
