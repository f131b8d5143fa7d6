#pragma once

// Test support: the command framework's network connection over a bare control protocol
// client, for tests that run a command's network road against real servers without the
// interface (the program's own road is the network progress dialog's, DialogCommandNetwork): a
// batch of task records is created on the server for the project (its path sent relative to the
// network root), resumed (the server creates batches paused), and followed until it completes,
// is aborted or the connection is lost.
//
// Borrows: the ControlClient, which the caller connects and keeps alive. Threads: the calling
// thread; one batch at a time. Fails: processBatch gives false, with a line in the log, for a
// project outside the root, a refused batch, an aborted batch, a lost connection or a wait past
// its limit.

#include <functional>
#include <string>

#include "commands/framework/abstract_command.h"

namespace orb {

class ControlClient;

struct ControlClientNetworkOptions {
    bool enabled = false;             // network processing switched on (main/network/enable)
    std::string networkBasePath;      // the network root (main/network/root_path), absolute
    unsigned int pollMs = 1000;       // time between two status requests, 10 to 60000 milliseconds
    unsigned int maxWaitSeconds = 0;  // give up after this long; 0 waits until the batch ends
    // Fails: a sentence naming the field; empty when sound.
    std::string check() const;
};

class ControlClientNetwork : public CommandNetwork {
  public:
    // Called after every status request with the batch's overall progress in percent; returning
    // false stops following the batch (it stays on the server) and the run counts as failed.
    using Observer = std::function<bool(double percent)>;

    ControlClientNetwork(ControlClient& client, ControlClientNetworkOptions options,
                         Observer observer = {});

    bool isEnabled() const override { return options_.enabled; }
    bool isConnected() const override;
    std::string networkBasePath() const override { return options_.networkBasePath; }
    bool processBatch(const std::string& projectPath,
                      const std::vector<NetworkTask>& tasks) override;

  private:
    ControlClient& client_;
    ControlClientNetworkOptions options_;
    Observer observer_;
};

}  // namespace orb
