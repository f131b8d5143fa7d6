#pragma once

// Test support: what other programs do to files a project relies on, and what a folder holds, to
// tell that a save or an export left every file as it was.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/testing/test_scratch_directory.h"

namespace orb::testing {

// An edit of a file in place that keeps its inode: what a photo tool does when it touches,
// appends to or tags a photo without writing a new file.
struct EditInPlace {
    const char* name;
    std::function<void(const std::string& path)> apply;  // empty: the file is left as it is
};

// None, then a touch (the modification time an hour later), an append, and a tag written over
// the first bytes.
inline std::vector<EditInPlace> editsInPlace() {
    return {{"unchanged", nullptr},
            {"touched",
             [](const std::string& path) {
                 std::filesystem::last_write_time(
                     path, std::filesystem::last_write_time(path) + std::chrono::hours(1));
             }},
            {"appended to",
             [](const std::string& path) {
                 std::ofstream(path, std::ios::app | std::ios::binary) << " with a longer tail";
             }},
            {"tagged in place", [](const std::string& path) {
                 std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
                 file.seekp(0);
                 file << "PHOTO";
             }}};
}

// Every file under `folder` by its path relative to it, with its size and a hash of its bytes
// (short enough to print when two listings differ).
inline std::map<std::string, std::string> filesUnder(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            const std::string bytes = slurp(entry.path().string());
            out[std::filesystem::relative(entry.path(), folder).generic_string()] =
                std::to_string(bytes.size()) + " bytes, hash " +
                std::to_string(std::hash<std::string>()(bytes));
        }
    }
    return out;
}

}  // namespace orb::testing
