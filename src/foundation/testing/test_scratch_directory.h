#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "foundation/utf8.h"

namespace orb {

// Test support: a fresh folder made with mkdtemp (under $TMPDIR or /tmp) and removed with
// everything in it when the object dies. Cleanup uses std::filesystem, not the helpers under
// test, so a fault in them cannot leave litter or hide itself.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orb-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes `bytes` to the file `name` inside the folder; returns its full path.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string full = *this / name;
        std::ofstream out(full, std::ios::binary);
        out << bytes;
        if (!out) {
            throw std::runtime_error("cannot write fixture " + full);
        }
        return full;
    }

  private:
    std::string path_;
};

// Reads a whole file with the standard library (independent of the helpers under test).
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes `folder` the working folder for the lifetime of the scope and puts the previous one back,
// for tests of paths given relative to wherever the program was started.
class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const std::string& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingDirectory() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

  private:
    std::filesystem::path previous_;
};

// Installs a codec for the lifetime of the scope and puts the previous one back.
class ScopedCodec {
  public:
    explicit ScopedCodec(utf8::Utf8Codec* codec) : previous_(utf8::setCodec(codec)) {}
    ~ScopedCodec() { utf8::setCodec(previous_); }
    ScopedCodec(const ScopedCodec&) = delete;
    ScopedCodec& operator=(const ScopedCodec&) = delete;

  private:
    utf8::Utf8Codec* previous_;
};

}  // namespace orb
