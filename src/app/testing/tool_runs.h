#pragma once

// Test support: the independent tools a road test opens the written files with (GDAL, xmllint,
// Python, ImageMagick, pdfinfo...), run through the shell, and the bytes of a file as they are.
//
// Threads: any (each call runs its own child). Fails: runTool gives status -1 when the shell
// could not start; readBytes gives an empty text for a file it cannot read.

#include <string>

namespace orb::testing {

// What a shell command printed (standard output and errors), with its exit status as pclose
// gives it.
struct ToolRun {
    int status = -1;
    std::string output;
};

ToolRun runTool(const std::string& command);
// True when the program of that name is on the PATH.
bool haveTool(const std::string& name);
// The path between single quotes, for a command line (the test's own paths hold none).
std::string quoted(const std::string& path);
// The file's bytes; empty when it cannot be read.
std::string readBytes(const std::string& path);

}  // namespace orb::testing
