/*
 * Sends a project's tasks to the server as one batch and blocks the calling thread, polling, until
 * the outcome is known. processBatch validates the options and the project's place under the root
 * before it contacts the server, then creates the batch, resumes it and loops over status
 * requests. Each round tests for an end state first, then reports progress to the observer, then
 * checks the time limit, and sleeps last. Leaving the loop early sends nothing to the server, so
 * the batch stays there.
 */
#include "commands/framework/testing/control_client_network.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/log.h"
#include "foundation/path_confinement.h"
#include "network/protocol/control_client.h"

namespace orb {

std::string ControlClientNetworkOptions::check() const {
    if (pollMs < 10 || pollMs > 60000) {
        return "pollMs must lie in 10 to 60000 milliseconds";
    }
    return {};
}

ControlClientNetwork::ControlClientNetwork(ControlClient& client,
                                           ControlClientNetworkOptions options, Observer observer)
    : client_(client), options_(std::move(options)), observer_(std::move(observer)) {}

bool ControlClientNetwork::isConnected() const {
    return client_.isConnected();
}

bool ControlClientNetwork::processBatch(const std::string& projectPath,
                                        const std::vector<NetworkTask>& tasks) {
    // The constructor accepts options unchecked, so a pollMs of 5, for example, is only refused
    // here, before a batch exists.
    if (const std::string fault = options_.check(); !fault.empty()) {
        logErr() << fault;
        return false;
    }
    if (options_.networkBasePath.empty() ||
        !isInsideFolder(projectPath, options_.networkBasePath)) {
        logErr() << "Project " << projectPath << " is outside the network root folder";
        return false;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // lexically_relative compares path elements without touching the disk, so both paths are first
    // resolved the same way. With root /net and project /net/a/p.psx the server gets a/p.psx, with
    // forward slashes on every platform.
    const fs::path root = fs::weakly_canonical(fs::path(options_.networkBasePath), ec);
    const fs::path project = fs::weakly_canonical(fs::path(projectPath), ec);
    const std::string relative = project.lexically_relative(root).generic_string();
    const int batch = client_.createBatch(relative, tasks);
    if (batch < 0) {
        logErr() << (client_.refusal().empty() ? std::string("Can't create batch")
                                               : client_.refusal());
        return false;
    }
    if (!client_.resumeBatch(batch)) {
        logErr() << "Can't start batch " << batch;
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        ControlClient::BatchStatus status;
        if (!client_.getBatchStatus(batch, status)) {
            logErr() << "Lost the connection to the server";
            return false;
        }
        // Completion returns before the observer is called, so an observer may never be given 100.
        if (status.status == Completed) {
            return true;
        }
        if (status.status == Aborted) {
            logErr() << "Batch " << batch << " aborted"
                     << (status.errorMessage.empty() ? "" : ": " + status.errorMessage);
            return false;
        }
        // A completed task counts as 100 whatever progress it reports: one completed, one at 50
        // and one at 0 give 150 / 3 = 50. An empty task list gives 0 instead of dividing by zero.
        double sum = 0;
        for (const ControlClient::TaskProgress& task : status.tasks) {
            sum += task.status == Completed ? 100.0 : task.progress;
        }
        const double percent = status.tasks.empty() ? 0 : sum / status.tasks.size();
        if (observer_ && !observer_(percent)) {
            return false;
        }
        if (options_.maxWaitSeconds != 0 && std::chrono::steady_clock::now() - start >
                                                std::chrono::seconds(options_.maxWaitSeconds)) {
            logErr() << "Batch " << batch << " did not finish in time";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.pollMs));
    }
}

}  // namespace orb
