#pragma once

// The network root folder: the folder under which the tasks of a network batch refer to files.
// A processing node sets it from its root option at start-up, the submitting side from its
// network setting. Tasks whose path templates are filled in at run time (scripts, undistorted
// photos) confine the result to it when it is set (confineExpandedPath, tasks/task_params.h).
// Code names the folder so wherever it holds it (CommandNetwork::networkBasePath, the setting
// kNetworkBasePath, whose key stays "main/network/root_path", a node's --root option, the
// networkBasePath its jobs are given).
//
// Threads: any thread; reads and writes are serialised.

#include <string>

namespace orb {

// The folder; empty until set.
std::string networkBasePath();
void setNetworkBasePath(const std::string& folder);

// Sets the folder for its lifetime and puts back the one before when it ends: a submission that
// names its files below the root, or a test, leaves the process's root as it found it.
class ScopedNetworkBasePath {
  public:
    explicit ScopedNetworkBasePath(const std::string& folder);
    ~ScopedNetworkBasePath();
    ScopedNetworkBasePath(const ScopedNetworkBasePath&) = delete;
    ScopedNetworkBasePath& operator=(const ScopedNetworkBasePath&) = delete;

  private:
    std::string previous_;
};

}  // namespace orb
