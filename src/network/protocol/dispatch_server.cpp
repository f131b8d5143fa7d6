#include "network/protocol/dispatch_server.h"

#include "foundation/log.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace orb {

namespace {

std::string textOf(const Json::Value& v) {
    return v.isString() ? v.asString() : std::string();
}

const Json::Value& memberOf(const Json::Value& object, const char* key) {
    static const Json::Value null;
    return object.isObject() ? object[key] : null;
}

}  // namespace

// ---- NodeImpl -----------------------------------------------------------------------------

DispatchServer::NodeImpl::NodeImpl(Session* connection)
    : hostname_(connection->peer()), connection_(connection) {}

bool DispatchServer::NodeImpl::isIdle() {
    std::lock_guard<std::mutex> lock(lock_);
    return !workitem_;
}

bool DispatchServer::NodeImpl::run(const std::shared_ptr<Workitem>& item) {
    const Json::Value message = runMessage(*item);
    std::lock_guard<std::mutex> lock(lock_);
    workitem_ = item;
    if (connection_ != nullptr && connection_->trySend(message)) {
        return true;
    }
    workitem_.reset();
    return false;
}

bool DispatchServer::NodeImpl::abort() {
    Json::Value message(Json::objectValue);
    message["method"] = "abort";
    std::lock_guard<std::mutex> lock(lock_);
    return connection_ != nullptr && connection_->trySend(message);
}

std::shared_ptr<Workitem> DispatchServer::NodeImpl::workitem() {
    std::lock_guard<std::mutex> lock(lock_);
    return workitem_;
}

std::shared_ptr<NodeError> DispatchServer::NodeImpl::lastError() {
    std::lock_guard<std::mutex> lock(lock_);
    return lastError_;
}

size_t DispatchServer::NodeImpl::errorCount() {
    std::lock_guard<std::mutex> lock(lock_);
    return errorCount_;
}

std::string DispatchServer::NodeImpl::hostname() {
    std::lock_guard<std::mutex> lock(lock_);
    return hostname_;
}

std::string DispatchServer::NodeImpl::version() {
    std::lock_guard<std::mutex> lock(lock_);
    return version_;
}

void DispatchServer::NodeImpl::clearWorkitem() {
    std::lock_guard<std::mutex> lock(lock_);
    workitem_.reset();
}

void DispatchServer::NodeImpl::setVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(lock_);
    version_ = version;
}

void DispatchServer::NodeImpl::setLastError(std::shared_ptr<NodeError> error) {
    std::lock_guard<std::mutex> lock(lock_);
    lastError_ = std::move(error);
    ++errorCount_;
}

void DispatchServer::NodeImpl::clearConnection() {
    std::lock_guard<std::mutex> lock(lock_);
    connection_ = nullptr;
}

// ---- DispatchServer -----------------------------------------------------------------------

DispatchServer::DispatchServer(BatchScheduler* scheduler) : scheduler_(scheduler) {}

DispatchServer::~DispatchServer() {
    stop();
}

Json::Value DispatchServer::makeError(const Json::Value& request, int code,
                                      const std::string& message) {
    Json::Value reply = errorReply(memberOf(request, "id"), message);
    reply["error"]["code"] = code;
    return reply;
}

Json::Value DispatchServer::runMessage(const Workitem& item) {
    Json::Value params(Json::objectValue);
    params["path"] = item.path();
    if (item.chunk() != -1) {
        params["chunk"] = static_cast<Json::UInt>(item.chunk());
    }
    if (item.frame() != -1) {
        params["frame"] = static_cast<Json::UInt>(item.frame());
    }
    Json::Value task(Json::objectValue);
    task["name"] = item.taskName();
    task["params"] = paramsToJson(item.taskParams());
    params["task"] = task;
    if (item.size != 0) {
        Json::Value subtask(Json::objectValue);
        subtask["name"] = item.subtaskName;
        if (!item.subtaskParams.empty()) {
            subtask["params"] = paramsToJson(item.subtaskParams);
        }
        subtask["index"] = static_cast<Json::UInt>(item.item());
        subtask["size"] = static_cast<Json::UInt>(item.size);
        params["subtask"] = subtask;
    }
    if (item.removeLeftovers) {
        params["remove_leftovers"] = true;
    }
    Json::Value message(Json::objectValue);
    message["method"] = "run";
    message["params"] = params;
    return message;
}

void DispatchServer::onMessage(Session* session, const Json::Value& message) {
    std::lock_guard<std::mutex> lock(lock_);
    const std::string method = textOf(memberOf(message, "method"));
    const Json::Value params = memberOf(message, "params");
    if (method == "register") {
        handleRegister(session, message);
        return;
    }
    if (method != "finished" && method != "progress" && method != "status") {
        const std::string name = method.substr(0, std::min(method.size(), kMaxNameBytes));
        logOut() << "[" << session->peer() << "] unknown method: " << name << std::endl;
        if (memberOf(message, "id").isNull()) {
            return;  // a notification gets no answer
        }
        // Never waits: the dispatch lock is held.
        (void)session->trySend(
            makeError(message, -1, name.empty() ? "Missing method" : "Unknown method: " + name));
        return;
    }
    const auto found = nodes_.find(session);
    if (found == nodes_.end()) {
        logOut() << "Error: not registered" << std::endl;
        return;
    }
    NodeImpl& node = *found->second;
    const std::shared_ptr<Workitem> item = node.workitem();
    if (!item) {
        logOut() << "Error: no workitem" << std::endl;
        return;
    }
    if (method == "finished") {
        handleFinished(node, item, params);
    } else if (method == "progress" && params.isNumeric() && std::isfinite(params.asDouble())) {
        // A node's percent is held to 0..100, so no report can push the batch's progress and
        // time estimates outside their range.
        item->setProgress(std::clamp(params.asDouble(), 0.0, 100.0));
    }
}

void DispatchServer::handleRegister(Session* session, const Json::Value& request) {
    const Json::Value& params = memberOf(request, "params");
    if (nodes_.count(session) != 0) {
        (void)session->send(makeError(request, -1, "Duplicate register"));
        return;
    }
    const std::string version = textOf(memberOf(params, "version"));
    if (version.size() > kMaxNameBytes) {
        (void)session->send(makeError(request, -1, "Invalid version"));
        return;
    }
    const Json::Value& priorityValue = memberOf(params, "priority");
    const int priority =
        priorityValue.isIntegral() && priorityValue.isInt() ? priorityValue.asInt() : 0;
    for (const auto& [other, node] : nodes_) {
        if (node->version() != version) {
            logOut() << "[" << session->peer() << "] registration failed: version mismatch"
                     << std::endl;
            (void)session->send(makeError(request, -1, "Version mismatch"));
            return;
        }
    }
    (void)session->send(makeReply(memberOf(request, "id"), Json::Value(true)));
    logOut() << "[" << session->peer() << "] registration accepted (node version " << version << ")"
             << std::endl;
    auto node = std::make_shared<NodeImpl>(session);
    node->setVersion(version);
    node->priority = priority;
    nodes_[session] = node;
    scheduler_->addNode(node);
}

void DispatchServer::handleFinished(NodeImpl& node, const std::shared_ptr<Workitem>& item,
                                    const Json::Value& params) {
    std::string message;
    bool success = memberOf(params, "success").isBool() && params["success"].asBool();
    if (success) {
        std::vector<SubtaskResult> results;
        const Json::Value& subtasks = memberOf(params, "subtasks");
        try {
            if (!subtasks.isNull() && !subtasks.isArray()) {
                throw ProtocolError("Invalid subtasks: expected an array");
            }
            if (subtasks.size() > kMaxQueueRegions) {
                throw ProtocolError("Too many subtasks");
            }
            for (const Json::Value& s : subtasks) {
                results.push_back(SubtaskResult::fromJson(s));
            }
        } catch (const ProtocolError& e) {
            success = false;
            message = std::string("invalid report: ") + e.what();
        }
        if (success) {
            logOut() << node.hostname() << " finished" << std::endl;
            node.clearWorkitem();
            item->results = std::move(results);
            item->finished();
            return;
        }
    } else {
        message = textOf(memberOf(memberOf(params, "error"), "message"));
    }
    logOut() << node.hostname() << " failed: " << message << std::endl;
    const std::time_t now = std::time(nullptr);
    node.setLastError(std::make_shared<NodeError>(NodeError{now, item->batchId(), message}));
    if (const std::shared_ptr<Batch> batch = scheduler_->findBatch(item->batchId())) {
        batch->setLastError(std::make_shared<BatchError>(BatchError{now, node.id, message}));
    }
    node.clearWorkitem();
    item->failed();
}

void DispatchServer::onDisconnect(Session* session) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto found = nodes_.find(session);
    if (found == nodes_.end()) {
        return;
    }
    const std::shared_ptr<NodeImpl> node = found->second;
    node->clearConnection();
    // The node keeps its (stale) item, so the pass that follows offers it nothing more.
    if (const std::shared_ptr<Workitem> item = node->workitem()) {
        item->failed();
    }
    scheduler_->removeNode(node);
    nodes_.erase(found);
}

}  // namespace orb
