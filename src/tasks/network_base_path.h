#pragma once

// The network root folder: the folder under which the tasks of a network batch refer to files.
// A processing node sets it from its root option at start-up, the submitting side from its
// network setting. Tasks whose path templates are filled in at run time (scripts, undistorted
// photos) confine the result to it when it is set (confineExpandedPath, tasks/task_params.h).
//
// Threads: any thread; reads and writes are serialised.

#include <string>

namespace orb {

// The folder; empty until set.
std::string networkBasePath();
void setNetworkBasePath(const std::string& folder);

}  // namespace orb
