#pragma once

// The server's check of a batch's files: whoever submits a batch (the desktop interface, a
// script's NetworkClient, the monitor, any client), the server with a network root reads the
// batch's project below it, names every file each task would write on the chunks and frames it
// is given, as a node would name them (AbstractTask::frameOutputs and chunkOutputs, with the
// paths loaded below the root), and refuses the batch when two tasks of one name, or one task on
// two chunks, frames or cameras, would write one file (tasks/planned_outputs.h): the nodes would
// otherwise write the second over the first and complete. The same file written again for the
// same chunk and frame (an export repeated) is no refusal.
//
// Threads: the caller's; the project is read into a document of the call's own. Fails: by
// result only.

#include <string>
#include <vector>

#include "network/protocol/protocol_records.h"

namespace orb {

// Why the batch `tasks` on the project `projectPath` (relative to `networkBasePath`, as the batch
// names it) may not run: "task 'ExportModel': Invalid parameter \"path\": the chunks \"b\" and
// \"_b\" both write \"<root>/out/m_b.obj\"". Empty when it may, when no task writes files from
// templates, and when the project cannot be read there (its nodes then fail on it, saying why).
std::string batchOutputRefusal(const std::string& networkBasePath, const std::string& projectPath,
                               const std::vector<NetworkTask>& tasks);

}  // namespace orb
