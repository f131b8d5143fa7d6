#include "network/protocol/control_client.h"

#include "foundation/log.h"

#include <algorithm>
#include <climits>
#include <exception>

namespace orb {

namespace {

// The longest one wait for a reply lasts before the call looks at its clock again.
constexpr long long kReplySliceMs = 100;

// Readers of the server's numbers: missing gives the fallback; another kind or range throws.
int readInt(const Json::Value& v, int fallback = 0) {
    if (v.isNull()) {
        return fallback;
    }
    if (!v.isIntegral() || !v.isInt()) {
        throw ProtocolError("expected a 32-bit integer");
    }
    return v.asInt();
}

// An unsigned id that must also fit an int.
int readReplyId(const Json::Value& v, int fallback) {
    if (v.isNull()) {
        return fallback;
    }
    if (!v.isIntegral() || v.asInt64() < 0 || v.asInt64() > INT_MAX) {
        throw ProtocolError("expected an id");
    }
    return static_cast<int>(v.asInt64());
}

unsigned int readUInt(const Json::Value& v) {
    if (v.isNull()) {
        return 0;
    }
    if (!v.isIntegral() || !v.isUInt()) {
        throw ProtocolError("expected an unsigned 32-bit integer");
    }
    return v.asUInt();
}

double readReal(const Json::Value& v) {
    if (v.isNull()) {
        return 0;
    }
    if (!v.isNumeric()) {
        throw ProtocolError("expected a number");
    }
    return v.asDouble();
}

std::string readText(const Json::Value& v) {
    if (v.isNull()) {
        return {};
    }
    if (!v.isString()) {
        throw ProtocolError("expected a string");
    }
    return v.asString();
}

const Json::Value& member(const Json::Value& object, const char* key) {
    static const Json::Value null;
    return object.isObject() ? object[key] : null;
}

Json::Value idParams(const char* key, int id) {
    Json::Value p(Json::objectValue);
    p[key] = static_cast<Json::UInt>(id);
    return p;
}

}  // namespace

ControlClient::TaskProgress ControlClient::readTaskProgress(const Json::Value& value) {
    TaskProgress t;
    if (value.isNull()) {
        return t;
    }
    if (!value.isObject()) {
        throw ProtocolError("expected a task progress object");
    }
    t.name = readText(value["name"]);
    t.params = paramsFromJson(value["params"]);
    t.status = statusFromJson(value["status"]);
    t.time_elapsed = readReal(value["time_elapsed"]);
    t.time_left = readReal(value["time_left"]);
    t.progress = readReal(value["progress"]);
    t.items_total = readInt(value["items_total"]);
    t.items_done = readInt(value["items_done"]);
    t.nodes_active = readInt(value["nodes_active"]);
    t.nodes_waiting = readInt(value["nodes_waiting"]);
    t.nodes_failed = readInt(value["nodes_failed"]);
    return t;
}

bool ControlClient::connect(const std::string& address, int defaultPort) {
    reconnects_ = JsonClient::connect(address, defaultPort);
    if (reconnects_) {
        address_ = address;
        defaultPort_ = defaultPort;
    }
    return reconnects_;
}

void ControlClient::disconnect() {
    reconnects_ = false;
    JsonClient::disconnect();
}

Json::Value ControlClient::receiveReply() {
    if (replyTimeoutMs_ == kWaitForever) {
        return receive(kWaitForever);
    }
    const auto now = [this] { return clock_ ? clock_() : std::chrono::steady_clock::now(); };
    // Counted from before the first wait, and looked at after each slice.
    const auto end = now() + std::chrono::milliseconds(replyTimeoutMs_);
    for (auto at = now(); at < end && isConnected(); at = now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - at).count();
        Json::Value reply =
            receive(static_cast<unsigned int>(std::min<long long>(left, kReplySliceMs)));
        if (!reply.isNull()) {
            return reply;
        }
    }
    return Json::Value();
}

Json::Value ControlClient::call(const std::string& method, const Json::Value& params) {
    const Json::Value request = makeRequest(method, params, requestId++);
    refusal_.clear();
    timedOut_ = false;
    if (!isConnected() && reconnects_) {
        // The connection went without the caller's word (a lost reply closed it): without this
        // every later call of a script would fail at once for good.
        logOut() << "connecting anew to " << address_ << " for " << method << std::endl;
        (void)JsonClient::connect(address_, defaultPort_);  // failing, it says why
    }
    if (!isConnected()) {
        return Json::Value();
    }
    (void)send(request);  // a failed send disconnects; receive then fails at once
    const Json::Value reply = receiveReply();
    if (!reply.isObject()) {
        if (isConnected()) {
            // A reply that is late would be taken for the next request's: start afresh.
            logOut() << "no reply to " << method << " in time" << std::endl;
            timedOut_ = true;
            JsonClient::disconnect();
        }
        return Json::Value();
    }
    if (reply["id"] != request["id"]) {
        // The exchange is out of step: every later reply would answer the wrong request.
        logOut() << "reply to " << method << " has the wrong id" << std::endl;
        JsonClient::disconnect();
        return Json::Value();
    }
    if (!reply["error"].isNull()) {
        const Json::Value& error = reply["error"];
        const bool said = error.isObject() && error["message"].isString();
        refusal_ = said ? error["message"].asString() : method + " refused";
        return Json::Value();
    }
    return reply["result"];
}

bool ControlClient::callTrue(const std::string& method, const Json::Value& params) {
    return !call(method, params).isNull();
}

int ControlClient::createBatch(const std::string& path, const std::vector<NetworkTask>& tasks) {
    Json::Value p(Json::objectValue);
    p["path"] = path;
    Json::Value list(Json::arrayValue);
    for (const NetworkTask& t : tasks) {
        list.append(t.toJson());
    }
    p["tasks"] = list;
    try {
        return readReplyId(call("createBatch", p), -1);
    } catch (const std::exception&) {
        return -1;
    }
}

int ControlClient::findBatch(const std::string& path) {
    Json::Value p(Json::objectValue);
    p["path"] = path;
    try {
        return readReplyId(call("findBatch", p), -1);
    } catch (const std::exception&) {
        return -1;
    }
}

bool ControlClient::pauseBatch(int id) {
    return callTrue("pauseBatch", idParams("batch_id", id));
}
bool ControlClient::resumeBatch(int id) {
    return callTrue("resumeBatch", idParams("batch_id", id));
}
bool ControlClient::abortBatch(int id) {
    return callTrue("abortBatch", idParams("batch_id", id));
}
bool ControlClient::pauseNode(int id) {
    return callTrue("pauseNode", idParams("node_id", id));
}
bool ControlClient::resumeNode(int id) {
    return callTrue("resumeNode", idParams("node_id", id));
}
bool ControlClient::abortNode(int id) {
    return callTrue("abortNode", idParams("node_id", id));
}

bool ControlClient::setBatchPriority(int batchId, int priority) {
    Json::Value p = idParams("batch_id", batchId);
    p["priority"] = priority;
    return callTrue("setBatchPriority", p);
}

bool ControlClient::setNodePriority(int nodeId, int priority) {
    Json::Value p = idParams("node_id", nodeId);
    p["priority"] = priority;
    return callTrue("setNodePriority", p);
}

bool ControlClient::getBatchStatus(int batchId, BatchStatus& status) {
    const Json::Value r = call("getBatchStatus", idParams("batch_id", batchId));
    if (!r.isObject()) {
        return false;
    }
    try {
        BatchStatus s;
        s.path = readText(r["path"]);
        s.status = statusFromJson(r["status"]);
        s.priority = readInt(r["priority"]);
        if (r.isMember("last_error")) {
            const Json::Value& e = r["last_error"];
            s.errorTime = readUInt(member(e, "time"));
            s.errorNodeId = readReplyId(member(e, "node_id"), -1);
            s.errorMessage = readText(member(e, "message"));
            s.errorTask = readText(member(e, "task"));
            s.errorChunk = readReplyId(member(e, "chunk"), -1);
            s.errorFrame = readReplyId(member(e, "frame"), -1);
        }
        const Json::Value& tasks = r["tasks"];
        if (!tasks.isNull() && !tasks.isArray()) {
            return false;
        }
        for (const Json::Value& t : tasks) {
            s.tasks.push_back(readTaskProgress(t));
        }
        status = std::move(s);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ControlClient::listBatches(BatchList& list) {
    const Json::Value r = call("listBatches", Json::Value());
    if (!r.isArray()) {
        return false;
    }
    try {
        BatchList out;
        for (const Json::Value& e : r) {
            if (!e.isObject()) {
                return false;
            }
            BatchInfo b;
            b.batch_id = readReplyId(member(e, "batch_id"), 0);
            b.path = readText(member(e, "path"));
            b.status = statusFromJson(member(e, "status"));
            b.priority = readInt(member(e, "priority"));
            b.time_started = readUInt(member(e, "time_started"));
            b.task = readTaskProgress(member(e, "task"));
            out.push_back(std::move(b));
        }
        list = std::move(out);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ControlClient::listNodes(NodeList& list) {
    const Json::Value r = call("listNodes", Json::Value());
    if (!r.isArray()) {
        return false;
    }
    try {
        NodeList out;
        for (const Json::Value& e : r) {
            if (!e.isObject()) {
                return false;
            }
            NodeInfo n;
            n.hostname = readText(member(e, "hostname"));
            n.node_id = readReplyId(member(e, "node_id"), 0);
            n.version = readText(member(e, "version"));
            n.status = statusFromJson(member(e, "status"));
            n.priority = readInt(member(e, "priority"));
            n.batch_id = readReplyId(member(e, "batch_id"), -1);
            n.progress = readReal(member(e, "progress"));
            const Json::Value& task = member(e, "task");
            n.taskName = readText(member(task, "name"));
            n.taskParams = paramsFromJson(member(task, "params"));
            n.error_count = readReplyId(member(e, "error_count"), 0);
            if (!member(e, "last_error").isNull()) {
                const Json::Value& le = member(e, "last_error");
                n.errorTime = readUInt(member(le, "time"));
                n.errorBatchId = readReplyId(member(le, "batch_id"), -1);
                n.errorMessage = readText(member(le, "message"));
            }
            out.push_back(std::move(n));
        }
        list = std::move(out);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ControlClient::listRefusedNodes(RefusedNodeList& list) {
    const Json::Value r = call("listRefusedNodes", Json::Value());
    if (!r.isArray()) {
        return false;
    }
    try {
        RefusedNodeList out;
        for (const Json::Value& e : r) {
            if (!e.isObject()) {
                return false;
            }
            RefusedNodeInfo n;
            n.address = readText(member(e, "address"));
            n.version = readText(member(e, "version"));
            n.reason = readText(member(e, "reason"));
            n.nodesVersion = readText(member(e, "nodes_version"));
            n.count = readUInt(member(e, "count"));
            n.firstTime = readUInt(member(e, "first_time"));
            n.lastTime = readUInt(member(e, "last_time"));
            out.push_back(std::move(n));
        }
        list = std::move(out);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace orb
