#pragma once

// The network root folder: the folder under which the tasks of a network batch refer to files.
// A processing node sets it from its root option at start-up, the submitting side from its
// network setting. Tasks that run files named by a task record (scripts) confine them to it when
// it is set.
//
// Threads: any thread; reads and writes are serialised.

#include <string>

namespace orb {

// The folder; empty until set.
std::string networkBasePath();
void setNetworkBasePath(const std::string& folder);

}  // namespace orb
