#pragma once

// Test support for the image file tests: running independent command-line tools (ImageMagick,
// bzip2) as oracles without a shell, so file names are passed as they are, and finding the real
// sample files that scripts/fetch-testdata unpacks.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orb {

namespace image_test {

// Full path of an executable found in PATH, "" when there is none.
inline std::string findTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
        if (end > begin && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        begin = end + 1;
    }
    return std::string();
}

// Runs args[0] (looked up in PATH) with the arguments, no shell; returns its exit code (-1 when it
// cannot be started) and its standard output in `output` when given.
inline int runTool(const std::vector<std::string>& args, std::string* output = nullptr) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output != nullptr) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole file as bytes ("" when it cannot be read).
inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Folder of the malformed files of the gdk-pixbuf-tests package as unpacked by
// scripts/fetch-testdata; "" when it is not there.
inline std::string malformedSamplesDir() {
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    const std::string root = cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata";
    const std::string dir =
        root + "/gdk-pixbuf-tests/usr/libexec/installed-tests/gdk-pixbuf/test-images/fail";
    return std::filesystem::is_directory(dir) ? dir : std::string();
}

// The checkout's src/image/testdata folder (ORB_SOURCE_DIR is set by the test runner).
inline std::string imageTestDataDir() {
    const char* source = std::getenv("ORB_SOURCE_DIR");
    if (source != nullptr && *source) {
        return std::string(source) + "/src/image/testdata";
    }
    // Run by hand: the folder beside this header.
    return (std::filesystem::path(__FILE__).parent_path() / "testdata").string();
}

}  // namespace image_test

}  // namespace orb
