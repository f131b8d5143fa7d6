#pragma once
// The side of the save transaction (save_journal.h) that the zip writer and reader call: staging
// a completed archive instead of renaming it over its target, finding the staged file of a
// target, keeping the temporary files of live writers safe from the stale-file sweep, and the
// failure injection point of the tests (testing/save_faults.h).

#include <string>

namespace orb::internal {

// Records `temporary` as the new content of `target` when an open save transaction covers the
// target (a previously staged file of the target is deleted); the temporary must then be left in
// place. False when no transaction covers it: the caller renames as usual.
[[nodiscard]] bool stageReplacement(const std::string& target, const std::string& temporary);

// The staged file of `path` when an open transaction has one, else `path` itself.
std::string stagedSource(const std::string& path);

// A temporary file a writer of this process is writing: never removed as stale meanwhile.
void noteLiveTemporary(const std::string& temporary);
void forgetLiveTemporary(const std::string& temporary);

// True when the test hook chose this file operation of a save to fail (counted each call).
[[nodiscard]] bool injectedSaveFailure();

}  // namespace orb::internal
