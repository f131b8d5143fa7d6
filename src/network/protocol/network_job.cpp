/*
 * Builds the results a job reports, stops a job whose work item is gone, and keeps one
 * process-wide job factory. Registering replaces that factory under a lock, and making a job takes
 * a copy of it under the same lock.
 */
#include "network/protocol/network_job.h"

#include <mutex>
#include <utility>

namespace orb {

namespace {

// Created on first call, so a registration made during static initialisation already finds it
// constructed.
std::mutex& factoryLock() {
    static std::mutex lock;
    return lock;
}

NetworkJobFactory& factorySlot() {
    static NetworkJobFactory factory;
    return factory;
}

}  // namespace

void addSubtask(NetworkJobParams& params, const std::string& name, const ParamMap& subtaskParams,
                std::uint64_t size, double duration) {
    SubtaskResult result;
    result.name = name;
    result.params = subtaskParams;
    result.size = static_cast<std::int64_t>(size);
    result.duration = duration;
    params.subtasks.push_back(std::move(result));
}

void ensureHeld(const NetworkJobParams& params) {
    // Test for empty first: calling an empty std::function throws std::bad_function_call.
    if (params.held && !params.held()) {
        throw work_item_lost(kWorkItemLostText);
    }
}

NetworkJob::NetworkJob(std::shared_ptr<NetworkJobParams> params, std::string networkBasePath)
    : params_(std::move(params)), networkBasePath_(std::move(networkBasePath)) {}

NetworkJob::~NetworkJob() = default;

void registerNetworkJobFactory(NetworkJobFactory factory) {
    std::lock_guard<std::mutex> guard(factoryLock());
    factorySlot() = std::move(factory);
}

std::shared_ptr<NetworkJob> makeNetworkJob(const std::shared_ptr<NetworkJobParams>& params,
                                           const std::string& networkBasePath) {
    NetworkJobFactory factory;
    {
        // Held only for the copy: the factory runs unlocked, so it may itself register another
        // without deadlocking, and a replacement meanwhile leaves this copy usable.
        std::lock_guard<std::mutex> guard(factoryLock());
        factory = factorySlot();
    }
    return factory ? factory(params, networkBasePath) : nullptr;
}

}  // namespace orb
