#pragma once

// The start of a job stage that spans several requests, kept in a file of the job's run folder
// so that the step that ends the stage, on whichever node, can record how long it took. The time
// is the system's clock (the nodes of one server keep one time), written as decimal seconds since
// the epoch; a duration read back is never below 0.
// Threads: any thread; two writers of one file leave one whole stamp (written under a temporary
// name and renamed into place).
// Fails: writeStageStart throws std::runtime_error "Can't save work items: <path>";
// secondsSinceStageStart gives nothing for a missing file and throws std::runtime_error
// "Invalid stage start: <path>" for one that does not hold one finite stamp (another run's
// damaged file changes no duration).

#include <optional>
#include <string>

namespace orb::internal {

void writeStageStart(const std::string& path);

std::optional<double> secondsSinceStageStart(const std::string& path);

// A stage's duration, once its last step took it, for the steps after it to read: the same
// replacing write; stageSeconds gives nothing for a missing file and throws std::runtime_error
// "Can't load work items: <path>" for one that does not hold one finite number of 0 or more.
void writeStageSeconds(const std::string& path, double seconds);

std::optional<double> stageSeconds(const std::string& path);

}  // namespace orb::internal
