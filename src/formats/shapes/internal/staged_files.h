#pragma once

// The files of one save, each written whole under a temporary name beside its destination and
// renamed into place only when every one of them was written completely, so that a failed save
// leaves the old files (or none), never a truncated one.

#include <string>
#include <utility>
#include <vector>

namespace orb::internal {

class StagedFiles {
  public:
    StagedFiles() = default;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    // Removes every temporary that was not renamed into place.
    ~StagedFiles();

    // Writes `bytes` to a new temporary file beside `destination` and checks the write and the
    // close. False (nothing left behind) when the temporary cannot be created or written.
    [[nodiscard]] bool stage(const std::string& destination, const std::string& bytes);
    // Renames the staged files into place in the order staged; false at the first rename that
    // fails (the files renamed before it stay in place, the others are removed).
    [[nodiscard]] bool commit();

  private:
    std::vector<std::pair<std::string, std::string>> staged_;  // (temporary, destination)
};

}  // namespace orb::internal
