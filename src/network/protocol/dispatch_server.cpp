#include "network/protocol/dispatch_server.h"

#include "foundation/log.h"
#include "foundation/utf8.h"
#include "network/protocol/internal/item_messages.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace orb {

namespace {

using Clock = DispatchServer::NodeImpl::Clock;

// Longest pause of the watchdog between two looks, and the share of the shortest time-out it
// waits at most, so that a time-out is seen within a small part of itself.
constexpr auto kMaxWatchPause = std::chrono::milliseconds(500);
constexpr int kWatchesPerTimeout = 10;

long long millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::string textOf(const Json::Value& v) {
    return v.isString() ? v.asString() : std::string();
}

const Json::Value& memberOf(const Json::Value& object, const char* key) {
    static const Json::Value null;
    return object.isObject() ? object[key] : null;
}

}  // namespace

// ---- NodeImpl -----------------------------------------------------------------------------

DispatchServer::NodeImpl::NodeImpl(Session* connection, TimeSource clock)
    : clock_(std::move(clock)), hostname_(connection->peer()), connection_(connection) {}

bool DispatchServer::NodeImpl::isIdle() {
    std::lock_guard<std::mutex> lock(lock_);
    return !workitem_;
}

bool DispatchServer::NodeImpl::run(const std::shared_ptr<Workitem>& item) {
    Json::Value message = runMessage(*item);
    std::lock_guard<std::mutex> lock(lock_);
    workitem_ = item;
    // Each send's time is read before it goes: the node's answer, and whatever the test that
    // moves the clock does on it, cannot come before.
    const Clock::time_point at = now();
    if (connection_ != nullptr && connection_->trySend(message)) {
        runMessage_ = std::move(message);
        runSentAt_ = at;
        lastSent_ = at;
        runSends_ = 1;
        accepted_ = false;
        abortSends_ = 0;
        return true;
    }
    workitem_.reset();
    return false;
}

bool DispatchServer::NodeImpl::abort() {
    Json::Value message(Json::objectValue);
    message["method"] = "abort";
    std::lock_guard<std::mutex> lock(lock_);
    const Clock::time_point at = now();
    if (connection_ == nullptr || !connection_->trySend(message)) {
        return false;
    }
    lastSent_ = at;
    if (workitem_) {
        abortSentAt_ = at;
        abortSends_ = 1;
    }
    return true;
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

void DispatchServer::NodeImpl::closeConnection() {
    std::lock_guard<std::mutex> lock(lock_);
    if (connection_ != nullptr) {
        connection_->close();
        closing_ = true;  // watched no more: its loss is being handled
    }
}

void DispatchServer::NodeImpl::heard(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(lock_);
    lastHeard_ = now;
}

void DispatchServer::NodeImpl::setReportInterval(int ms, Clock::time_point replySentAt) {
    std::lock_guard<std::mutex> lock(lock_);
    reportInterval_ = std::chrono::milliseconds(ms);
    lastSent_ = replySentAt;
}

bool DispatchServer::NodeImpl::tell(const Json::Value& message) {
    std::lock_guard<std::mutex> lock(lock_);
    const Clock::time_point at = now();
    if (connection_ == nullptr || !connection_->trySend(message)) {
        return false;
    }
    lastSent_ = at;
    return true;
}

bool DispatchServer::NodeImpl::answerHolds(std::uint32_t number, std::uint64_t question) {
    std::lock_guard<std::mutex> lock(lock_);
    // Yes only to the node's current, accepted item on a connection the server has not given
    // up: once the item went back to its queue (the connection ended or is being closed) or to
    // another node, whatever the node asks is answered no, or not at all.
    const bool held = workitem_ && workitem_->number() == number && accepted_ && !closing_ &&
                      connection_ != nullptr;
    const Clock::time_point at = now();
    if (connection_ != nullptr &&
        connection_->trySend(internal::itemAnswer(number, question, held))) {
        lastSent_ = at;
    }
    return held;
}

void DispatchServer::NodeImpl::keepAlive(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(lock_);
    if (connection_ == nullptr || closing_ || now - lastSent_ < reportInterval_) {
        return;
    }
    Json::Value message(Json::objectValue);
    message["method"] = "alive";
    // A node that stopped reading refuses it: the next look tries again.
    if (connection_->trySend(message)) {
        lastSent_ = now;
    }
}

bool DispatchServer::NodeImpl::accept(std::uint32_t number) {
    std::lock_guard<std::mutex> lock(lock_);
    // A node taken as lost has no item to start, whatever it says before its connection goes.
    if (!workitem_ || workitem_->number() != number || closing_ || connection_ == nullptr) {
        return false;
    }
    accepted_ = true;
    // Never waits: the dispatch lock is held. A confirmation that cannot go out leaves the node
    // to accept again.
    const Clock::time_point at = now();
    if (connection_->trySend(internal::itemNotification("confirmed", number))) {
        lastSent_ = at;
    }
    return true;
}

std::string DispatchServer::NodeImpl::name() {
    std::lock_guard<std::mutex> lock(lock_);
    return "node " + std::to_string(id) + " (" + hostname_ + ")";
}

std::string DispatchServer::NodeImpl::watch(Clock::time_point now, const DispatchTimeouts& limits) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!workitem_ || connection_ == nullptr || closing_) {
        return {};
    }
    const std::string node = "node " + std::to_string(id) + " (" + hostname_ + ")";
    if (!accepted_) {
        if (millisecondsBetween(runSentAt_, now) < limits.ackTimeoutMs) {
            return {};
        }
        if (runSends_ >= limits.maxSends) {
            return "it did not acknowledge " + describe(*workitem_) + " in " +
                   std::to_string(runSends_) + " sends";
        }
        ++runSends_;
        runSentAt_ = now;
        logOut() << node << " did not acknowledge " << describe(*workitem_) << " within "
                 << limits.ackTimeoutMs << " ms: sending it again (send " << runSends_ << " of "
                 << limits.maxSends << ")" << std::endl;
        // A refused send (a node that stopped reading) counts as a send all the same.
        if (connection_->trySend(runMessage_)) {
            lastSent_ = now;
        }
        return {};
    }
    if (abortSends_ > 0 && abortSends_ < limits.maxSends &&
        millisecondsBetween(abortSentAt_, now) >= limits.ackTimeoutMs) {
        ++abortSends_;
        abortSentAt_ = now;
        logOut() << node << " has not ended " << describe(*workitem_) << " " << limits.ackTimeoutMs
                 << " ms after it was aborted: asking again" << std::endl;
        Json::Value message(Json::objectValue);
        message["method"] = "abort";
        if (connection_->trySend(message)) {
            lastSent_ = now;
        }
    }
    if (millisecondsBetween(lastHeard_, now) >= limits.silenceTimeoutMs) {
        return "it sent nothing for " + std::to_string(millisecondsBetween(lastHeard_, now)) +
               " ms (the silence time is " + std::to_string(limits.silenceTimeoutMs) +
               " ms) while working on " + describe(*workitem_);
    }
    return {};
}

// ---- DispatchServer -----------------------------------------------------------------------

DispatchServer::DispatchServer(BatchScheduler* scheduler)
    : scheduler_(scheduler), watchdog_([this] { watchLoop(); }) {}

DispatchServer::~DispatchServer() {
    stop();
    {
        std::lock_guard<std::mutex> lock(watchMutex_);
        watchStop_ = true;
    }
    watchWake_.notify_all();
    watchdog_.join();
}

void DispatchServer::setTimeouts(const DispatchTimeouts& timeouts) {
    if (const std::string why = timeouts.check(); !why.empty()) {
        throw std::invalid_argument("Invalid dispatch time-outs: " + why);
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        timeouts_ = timeouts;
    }
    watchWake_.notify_all();  // the next look comes at the new pace
}

void DispatchServer::setClock(TimeSource clock) {
    std::lock_guard<std::mutex> lock(lock_);
    clock_ = std::move(clock);
}

std::string DispatchServer::describe(const Workitem& item) {
    std::string text = "work item " + std::to_string(item.number()) + " (" + item.taskName();
    if (item.chunk() >= 0) {
        text += " on chunk " + std::to_string(item.chunk());
        if (item.frame() >= 0) {
            text += " frame " + std::to_string(item.frame());
        }
    }
    if (item.size != 0) {
        text += ", step " + item.subtaskName + " " + std::to_string(item.item() + 1) + " of " +
                std::to_string(item.size);
    } else if (!item.subtaskName.empty()) {
        text += ", step " + item.subtaskName;
    }
    return text + ", batch " + std::to_string(item.batchId()) + ")";
}

void DispatchServer::watchLoop() {
    std::unique_lock<std::mutex> wait(watchMutex_);
    while (!watchStop_) {
        wait.unlock();
        std::chrono::milliseconds pause;
        {
            std::lock_guard<std::mutex> lock(lock_);
            watch();
            const int shortest = std::min(
                {timeouts_.ackTimeoutMs, timeouts_.reportIntervalMs, timeouts_.silenceTimeoutMs});
            pause = std::min<std::chrono::milliseconds>(
                kMaxWatchPause,
                std::chrono::milliseconds(std::max(1, shortest / kWatchesPerTimeout)));
        }
        wait.lock();
        watchWake_.wait_for(wait, pause, [this] { return watchStop_; });
    }
}

void DispatchServer::watch() {
    const Clock::time_point now = this->now();
    for (auto& [session, node] : nodes_) {
        node->keepAlive(now);
        const std::string lost = node->watch(now, timeouts_);
        if (!lost.empty()) {
            logOut() << node->name() << " is taken as lost: " << lost << "; closing its connection"
                     << std::endl;
            node->closeConnection();
        }
    }
    for (auto i = unregistered_.begin(); i != unregistered_.end();) {
        if (millisecondsBetween(i->second, now) < timeouts_.ackTimeoutMs) {
            ++i;
            continue;
        }
        logOut() << "connection from " << i->first->peer() << " did not register within "
                 << timeouts_.ackTimeoutMs << " ms: closing it" << std::endl;
        i->first->close();
        i = unregistered_.erase(i);
    }
}

Json::Value DispatchServer::makeError(const Json::Value& request, int code,
                                      const std::string& message) {
    Json::Value reply = errorReply(memberOf(request, "id"), message);
    reply["error"]["code"] = code;
    return reply;
}

Json::Value DispatchServer::runMessage(const Workitem& item) {
    Json::Value params(Json::objectValue);
    params["item"] = static_cast<Json::UInt>(item.number());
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
    if (!item.step.token.empty()) {
        params["step"] = item.step.toJson();
    }
    Json::Value message(Json::objectValue);
    message["method"] = "run";
    message["params"] = params;
    return message;
}

void DispatchServer::onConnect(Session* session) {
    std::lock_guard<std::mutex> lock(lock_);
    unregistered_[session] = now();
}

void DispatchServer::onMessage(Session* session, const Json::Value& message) {
    std::lock_guard<std::mutex> lock(lock_);
    const std::string method = textOf(memberOf(message, "method"));
    const Json::Value params = memberOf(message, "params");
    if (method == "register") {
        handleRegister(session, message);
        return;
    }
    if (method != "finished" && method != "progress" && method != "status" &&
        method != "accepted" && method != "holds") {
        const std::string name = utf8::truncated(method, kMaxNameBytes);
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
    node.heard(now());
    if (method == "accepted") {
        handleAccepted(node, params);
        return;
    }
    if (method == "holds") {
        handleHolds(node, params);
        return;
    }
    const std::shared_ptr<Workitem> item = node.workitem();
    if (method == "finished") {
        handleFinished(node, item, params);
        return;
    }
    if (!item) {
        logOut() << "Error: no workitem" << std::endl;
        return;
    }
    if (method == "progress" && params.isNumeric() && std::isfinite(params.asDouble())) {
        // A node's percent is held to 0..100, so no report can push the batch's progress and
        // time estimates outside their range.
        item->setProgress(std::clamp(params.asDouble(), 0.0, 100.0));
    }
}

std::string DispatchServer::registrationRefusal(Session* session, const Json::Value& params,
                                                std::string& nodesVersion) {
    const std::string version = textOf(memberOf(params, "version"));
    if (version.size() > kMaxNameBytes) {
        return "Invalid version";
    }
    const Json::Value& acknowledgements = memberOf(params, "acknowledgements");
    if (!acknowledgements.isBool() || !acknowledgements.asBool()) {
        // A node of an older version: it would never acknowledge a work item nor expect its
        // results to be acknowledged, so every item would look lost.
        logOut() << "[" << session->peer()
                 << "] registration failed: the node lacks work item acknowledgements" << std::endl;
        return "the node lacks work item acknowledgements "
               "(\"acknowledgements\":true in its registration): update it";
    }
    const Json::Value& confirmations = memberOf(params, "confirmations");
    if (!confirmations.isBool() || !confirmations.asBool()) {
        // A node of an older version starts an item without the server's word, so one taken as
        // lost while it was stopped would still run the item another node has done.
        logOut() << "[" << session->peer()
                 << "] registration failed: the node lacks work item confirmations" << std::endl;
        return "the node lacks work item confirmations "
               "(\"confirmations\":true in its registration): update it";
    }
    const Json::Value& itemChecks = memberOf(params, "item_checks");
    if (!itemChecks.isBool() || !itemChecks.asBool()) {
        // A node of an older version writes what its socket allows, so one whose path to the
        // server went half-open would write into a project whose item another node does.
        logOut() << "[" << session->peer()
                 << "] registration failed: the node lacks work item checks" << std::endl;
        return "the node lacks work item checks "
               "(\"item_checks\":true in its registration): update it";
    }
    for (const auto& [other, node] : nodes_) {
        if (node->version() != version) {
            logOut() << "[" << session->peer() << "] registration failed: version mismatch"
                     << std::endl;
            nodesVersion = node->version();
            return "Version mismatch";
        }
    }
    return {};
}

void DispatchServer::handleRegister(Session* session, const Json::Value& request) {
    const Json::Value& params = memberOf(request, "params");
    if (nodes_.count(session) != 0) {
        (void)session->send(makeError(request, -1, "Duplicate register"));
        return;
    }
    std::string nodesVersion;
    if (const std::string refusal = registrationRefusal(session, params, nodesVersion);
        !refusal.empty()) {
        // Kept for the operator, who would otherwise find the node in no list (refused_nodes.h),
        // before the node hears it: whoever asks once the refusal is out finds it listed.
        scheduler_->refusedNodes().add(
            {peerHost(session->peer()), textOf(memberOf(params, "version")), refusal, nodesVersion},
            std::time(nullptr));
        (void)session->send(makeError(request, -1, refusal));
        return;
    }
    const std::string version = textOf(memberOf(params, "version"));
    const Json::Value& priorityValue = memberOf(params, "priority");
    const int priority =
        priorityValue.isIntegral() && priorityValue.isInt() ? priorityValue.asInt() : 0;
    Json::Value limits(Json::objectValue);
    limits["ack_timeout_ms"] = timeouts_.ackTimeoutMs;
    limits["report_interval_ms"] = timeouts_.reportIntervalMs;
    limits["silence_timeout_ms"] = timeouts_.silenceTimeoutMs;
    limits["confirmations"] = true;
    limits["item_checks"] = true;
    const NodeImpl::Clock::time_point repliedAt = now();  // before the reply: see NodeImpl::run
    (void)session->send(makeReply(memberOf(request, "id"), limits));
    logOut() << "[" << session->peer() << "] registration accepted (node version " << version << ")"
             << std::endl;
    auto node = std::make_shared<NodeImpl>(session, clock_);
    node->setVersion(version);
    node->priority = priority;
    node->heard(repliedAt);
    node->setReportInterval(timeouts_.reportIntervalMs, repliedAt);
    nodes_[session] = node;
    unregistered_.erase(session);
    scheduler_->addNode(node);
}

void DispatchServer::handleAccepted(NodeImpl& node, const Json::Value& params) {
    const std::uint32_t number = internal::itemNumberOf(params);
    if (!node.accept(number)) {
        logOut() << node.name() << " acknowledged work item " << number
                 << ", which it does not have; ignored" << std::endl;
    }
}

void DispatchServer::handleHolds(NodeImpl& node, const Json::Value& params) {
    const std::uint32_t number = internal::itemNumberOf(params);
    if (!node.answerHolds(number, internal::questionNumberOf(params))) {
        logOut() << node.name() << " asked whether it holds work item " << number
                 << ", which it does not: told no" << std::endl;
    }
}

void DispatchServer::handleFinished(NodeImpl& node, const std::shared_ptr<Workitem>& item,
                                    const Json::Value& params) {
    const std::uint32_t number = internal::itemNumberOf(params);
    if (number != 0) {
        // Whatever becomes of it, the node stops sending this result again. Never waits: the
        // dispatch lock is held.
        (void)node.tell(internal::itemNotification("received", number));
    }
    if (!item || number != item->number()) {
        // A result sent again whose first copy was taken, or one of a hand-out the node no
        // longer has: the item takes one result only.
        logOut() << node.name() << ": result of work item " << number << " discarded ("
                 << (item ? "it works on " + describe(*item) + " now" : "it has no work item")
                 << ")" << std::endl;
        return;
    }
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
            logOut() << node.hostname() << " finished " << describe(*item) << std::endl;
            node.clearWorkitem();
            item->results = std::move(results);
            item->finished();
            return;
        }
    } else {
        message = textOf(memberOf(memberOf(params, "error"), "message"));
    }
    // Which task, chunk and step failed: the message alone may not say ("Operation not
    // applicable").
    logOut() << node.hostname() << " failed on " << describe(*item) << ": " << message << std::endl;
    const std::time_t now = std::time(nullptr);
    node.setLastError(std::make_shared<NodeError>(NodeError{now, item->batchId(), message}));
    if (const std::shared_ptr<Batch> batch = scheduler_->findBatch(item->batchId())) {
        // The item is named beside the node's message, which need not say which task failed.
        batch->setLastError(std::make_shared<BatchError>(
            BatchError{now, node.id, message, item->taskName(), item->chunk(), item->frame()}));
    }
    node.clearWorkitem();
    item->failed();
}

void DispatchServer::onDisconnect(Session* session) {
    std::lock_guard<std::mutex> lock(lock_);
    unregistered_.erase(session);
    const auto found = nodes_.find(session);
    if (found == nodes_.end()) {
        return;
    }
    const std::shared_ptr<NodeImpl> node = found->second;
    node->clearConnection();
    // The node keeps its (stale) item, so the pass that follows offers it nothing more.
    if (const std::shared_ptr<Workitem> item = node->workitem()) {
        logOut() << node->name() << " lost while working on " << describe(*item)
                 << ": the item goes back to its queue" << std::endl;
        item->failed();
    } else {
        logOut() << node->name() << " disconnected" << std::endl;
    }
    scheduler_->removeNode(node);
    nodes_.erase(found);
}

}  // namespace orb
