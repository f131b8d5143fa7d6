#pragma once
// The calls ZipWriter and ZipReader make about their files: through the installed ZipStaging
// (zip_staging.h) when there is one, else as outside any save, and the record of the writers'
// live temporaries.

#include <string>

namespace orb::internal {

// ZipStaging::stageReplacement of the installed staging; false without one.
[[nodiscard]] bool stageReplacement(const std::string& target, const std::string& temporary);

// ZipStaging::stagedSource of the installed staging; `path` itself without one.
std::string stagedSource(const std::string& path);

// A temporary file a writer of this process is writing: isLiveTemporary holds for it meanwhile.
void noteLiveTemporary(const std::string& temporary);
void forgetLiveTemporary(const std::string& temporary);

// ZipStaging::injectedSaveFailure of the installed staging; false without one.
[[nodiscard]] bool injectedSaveFailure();

}  // namespace orb::internal
