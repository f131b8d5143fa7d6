#pragma once

// The server's check of a batch's files: whoever submits a batch (the desktop interface, a
// script's NetworkClient, the monitor, any client), the server with a network root reads the
// batch's project below it, names every file each task would write on the chunks and frames it
// is given, as a node would name them (AbstractTask::frameOutputs and chunkOutputs, with the
// paths loaded below the root), and refuses the batch when one task on two chunks, frames or
// cameras, or a task and an earlier one of the batch, would write one file
// (tasks/planned_outputs.h, OutputLedger, the tasks taken in the order they run): the nodes would
// otherwise write the second over the first and complete. The same task writing the same chunk's
// and frame's file again (an export repeated) is no refusal, nor is a file written again after a
// task between them read it (an import: AbstractTask::frameInputs). A local batch is judged alike
// (commands/framework/batch_list.h); the records do not say which job they came from, so the
// server names the tasks.
//
// Threads: the caller's; the project is read into a document of the call's own. Fails: by
// result only.

#include <string>
#include <vector>

#include "network/protocol/protocol_records.h"

namespace orb {

// Why the batch `tasks` on the project `projectPath` (relative to `networkBasePath`, as the batch
// names it) may not run: "task 'ExportModel': Invalid parameter \"path\": the chunks \"b\" and
// \"_b\" both write \"<root>/out/m_b.obj\"", or for two tasks "task 'ExportPoints': Invalid
// parameter \"path\": chunk \"b\" in task 'ExportModel' and chunk \"c\" in task 'ExportPoints'
// both write \"<root>/out/m.ply\"". Empty when it may, when no task writes files from
// templates, and when the project cannot be read there (its nodes then fail on it, saying why).
std::string batchOutputRefusal(const std::string& networkBasePath, const std::string& projectPath,
                               const std::vector<NetworkTask>& tasks);

}  // namespace orb
