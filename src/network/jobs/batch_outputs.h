#pragma once

// The check of a network batch's files, made where the batch's project can be read: by the
// server with a network root for whoever submits the batch (the desktop interface, a script's
// NetworkClient, the monitor, any client), and by a script's NetworkClient before it sends one
// when it can read the project below its own root. The project is read below the root, every
// file each task would write on the chunks and frames it is given is named as a node would name
// it (AbstractTask::frameOutputs and chunkOutputs, with the paths loaded below the root), and the
// batch is refused when a name is one no node may write (a field wider than a file name, a name
// longer than one: tasks/output_paths.h), or when one task on two chunks, frames or cameras, or
// a task and an earlier one of the batch, would write one file (tasks/planned_outputs.h,
// OutputLedger, the tasks taken in the order they run): the nodes would otherwise fail on every
// try, or write the second file over the first and complete. The same task writing the same
// chunk's and frame's file again (an export repeated) is no refusal, nor is a file written again
// after a task between them read it (an import: AbstractTask::frameInputs). A local batch is
// judged alike (commands/framework/batch_list.h); the records do not say which job they came
// from, so the tasks are named.
//
// A batch whose files cannot be judged so does not run on the server: without a root, or when
// it cannot read the project there, a batch in which a task writes files from templates (every
// export, Undistort Photos) is refused saying why (batchOutputRefusal). No client's word stands
// in for that check: a client could claim anything.
//
// Threads: the caller's; the project is read into a document of the call's own, and the network
// root (tasks/network_base_path.h) is set to `networkBasePath` for the call when it differs.
// Fails: by result only.

#include <string>
#include <vector>

#include "network/protocol/protocol_records.h"

namespace orb {

// What the check of the batch `tasks` on the project `projectPath` (relative to
// `networkBasePath`, as the batch names it) found.
struct BatchOutputJudgement {
    bool judged = false;  // the files were named and judged (or no task writes any)
    std::string refusal;  // why the batch may not run when judged; empty when it may
    std::string writer;   // the first task that writes files from templates ("ExportModel")
};

// The check as a client that can read the project makes it before sending: judged when no task
// writes files from templates or when the project was read below the root; not judged when the
// root is empty or the project cannot be read there (the server then judges, or refuses).
// A refusal reads "task 'ExportModel': Invalid parameter \"path\": the chunks \"b\" and \"_b\"
// both write \"<root>/out/m_b.obj\"", for two tasks "task 'ExportPoints': Invalid parameter
// \"path\": chunk \"b\" in task 'ExportModel' and chunk \"c\" in task 'ExportPoints' both write
// \"<root>/out/m.ply\"", or for a name no node may write "task 'ExportModel': Invalid parameter
// \"path\": the field \"{chunklabel:x>300}\" is wider than a file name can be (255 bytes)".
BatchOutputJudgement judgeBatchOutputs(const std::string& networkBasePath,
                                       const std::string& projectPath,
                                       const std::vector<NetworkTask>& tasks);

// Why the server may not run the batch: the refusal judgeBatchOutputs gives, or, when it could
// not judge a batch that writes files from templates, "task 'ExportModel': the server needs
// --root (the nodes' root folder) to check the files it would write" for an empty
// `networkBasePath`, and "task 'ExportModel': the server can't read the project <path> below its
// root to check the files it would write" for a project it cannot read there. Empty when it may.
std::string batchOutputRefusal(const std::string& networkBasePath, const std::string& projectPath,
                               const std::vector<NetworkTask>& tasks);

}  // namespace orb
