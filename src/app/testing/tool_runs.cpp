/*
 * Runs shell commands for tests, capturing their output, and reads files whole.
 */
#include "app/testing/tool_runs.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace orb::testing {

ToolRun runTool(const std::string& command) {
    ToolRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    // Ends when fread gives 0; append takes the count, so output holding NUL bytes stays whole.
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
        run.output.append(buffer, n);
    }
    // A wait status, not the bare exit code: exit 1 reads 256 on Linux.
    run.status = pclose(pipe);
    return run;
}

bool haveTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace orb::testing
