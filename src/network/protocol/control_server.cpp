/*
 * Turns each control request into one reply. A session's message goes to handleRequest, which
 * checks the envelope, matches the method name against a chain of branches, acts on the
 * scheduler's batches and nodes, and returns either a result or an error made by makeError.
 * Misshapen parameters become error replies, and createBatch runs its checks before the scheduler
 * is asked to make anything. The entry builders turn batch and node state into JSON and leave out
 * members that have no value.
 */
#include "network/protocol/control_server.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <optional>

#include "foundation/utf8.h"

namespace orb {

namespace {

// A batch's status in an operator's words: the listed word, "inprogress" spelt apart.
std::string statusPhrase(int status) {
    return status == InProgress ? std::string("in progress") : statusToJson(status).asString();
}

// An id member: missing reads 0; anything but an integer 0..INT_MAX is refused.
std::optional<int> readRequestId(const Json::Value& params, const char* key) {
    // params is const, so a missing key, or params that are null altogether, gives a null value
    // and adds nothing. An array would not allow a lookup by key, which is why handleRequest
    // refuses it first.
    const Json::Value& v = params[key];
    if (v.isNull()) {
        return 0;
    }
    // The upper bound matters for the cast below: 2147483648 is integral but would not fit an int.
    if (!v.isIntegral() || v.asInt64() < 0 || v.asInt64() > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(v.asInt64());
}

// Negative priorities are allowed, unlike ids. A missing one reads as 0, so setBatchPriority
// without "priority" sets the batch to 0 and reports success.
std::optional<int> readPriority(const Json::Value& params) {
    const Json::Value& v = params["priority"];
    if (v.isNull()) {
        return 0;
    }
    if (!v.isIntegral() || !v.isInt()) {
        return std::nullopt;
    }
    return v.asInt();
}

// "YYYY-MM-DD hh:mm:ss UTC".
std::string utcText(std::time_t t) {
    // gmtime_r fills this local struct, where gmtime would share one buffer between session
    // threads. If the time can't be converted, the text stays empty.
    std::tm parts{};
    char text[32] = "";
    if (gmtime_r(&t, &parts) != nullptr) {
        (void)std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    }
    return text;
}

// Keeps the low 32 bits as an unsigned number: 7 stays 7, and -1 becomes 4294967295.
Json::Value uintOf(std::int64_t v) {
    return Json::Value(static_cast<Json::UInt>(static_cast<std::uint64_t>(v) & 0xffffffffu));
}

}  // namespace

// Judges the text alone, part by part between slashes, and never touches the file system.
bool isConfinedProjectPath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos ||
        path.find('\0') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    // The bound includes size() so that a trailing slash yields an empty last part. For "a/" the
    // first part ends at 1, start becomes 2, which equals the size, and the empty part is refused;
    // with < the path would pass.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        // Compares whole parts, so "a..b.psx" is an ordinary name while "a/../b.psx" is refused.
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

ControlServer::ControlServer(BatchScheduler* scheduler) : scheduler_(scheduler) {}

// Stops here and not only in the base class: session threads call this class's onMessage and use
// its checks, which are gone by the time the base destructor runs.
ControlServer::~ControlServer() {
    stop();
}

void ControlServer::onMessage(Session* session, const Json::Value& request) {
    (void)session->send(handleRequest(request));  // an unsent reply leaves the effect in place
}

Json::Value ControlServer::makeError(const Json::Value& request, int code,
                                     const std::string& message) {
    Json::Value error(Json::objectValue);
    error["code"] = code;
    error["message"] = message;
    Json::Value reply(Json::objectValue);
    // A request that is not an object can't be asked for a member, so its reply carries a null id,
    // as does one for an object without an id.
    reply["id"] = request.isObject() ? request["id"] : Json::Value();
    reply["error"] = error;
    return reply;
}

Json::Value ControlServer::batchEntry(const Batch& batch) const {
    // One status() call supplies all the members below, so they come from the same snapshot.
    const BatchStatusInfo info = batch.status();
    Json::Value e(Json::objectValue);
    e["path"] = info.path;
    e["batch_id"] = uintOf(batch.id());
    e["status"] = statusToJson(info.status);
    e["priority"] = info.priority;
    e["time_started"] = uintOf(static_cast<std::int64_t>(info.timeStarted));
    // Only the first task in progress is shown; when none is, the entry has no "task" member.
    for (const TaskStatusInfo& t : info.tasks) {
        if (t.status == InProgress) {
            e["task"] = taskStatusToJson(t);
            break;
        }
    }
    return e;
}

Json::Value ControlServer::nodeEntry(Node& node) const {
    const std::string hostname = node.hostname();
    // The local pointer keeps the item alive and the same throughout, even if the node finishes it
    // meanwhile on another thread.
    const std::shared_ptr<Workitem> item = node.workitem();
    const std::shared_ptr<NodeError> error = node.lastError();
    const size_t errors = node.errorCount();
    Json::Value e(Json::objectValue);
    e["hostname"] = hostname;
    e["node_id"] = uintOf(node.id);
    e["version"] = node.version();
    // Paused takes precedence over work: a node paused in the middle of an item reads as paused,
    // while its batch, progress and task are still listed below.
    e["status"] = statusToJson(node.paused ? Paused : (item ? InProgress : Ready));
    e["priority"] = node.priority.load();
    if (item) {
        e["batch_id"] = uintOf(item->batchId());
        e["progress"] = item->progress();
        Json::Value task(Json::objectValue);
        task["name"] = item->taskName();
        task["params"] = paramsToJson(item->taskParams());
        e["task"] = task;
    }
    if (errors != 0) {
        // Caps the count before the cast, since a larger size_t would not fit the signed JSON
        // integer.
        e["error_count"] = static_cast<Json::Int>(errors > INT_MAX ? INT_MAX : errors);
    }
    if (error) {
        e["last_error"] = nodeErrorToJson(*error);
    }
    return e;
}

// Unlike batchEntry, lists every task whatever its status, and leaves out the batch id, which the
// caller already has.
Json::Value ControlServer::batchStatus(const Batch& batch) const {
    const BatchStatusInfo info = batch.status();
    Json::Value s(Json::objectValue);
    s["path"] = info.path;
    s["status"] = statusToJson(info.status);
    s["priority"] = info.priority;
    Json::Value tasks(Json::arrayValue);
    for (const TaskStatusInfo& t : info.tasks) {
        tasks.append(taskStatusToJson(t));
    }
    s["tasks"] = tasks;
    if (const std::shared_ptr<BatchError> error = batch.lastError()) {
        s["last_error"] = batchErrorToJson(*error);
    }
    return s;
}

// The order of the checks decides which error a client sees: envelope first, then the method's own
// parameters, and an unknown or missing method only after every branch has passed it by.
Json::Value ControlServer::handleRequest(const Json::Value& request) {
    if (!request.isObject()) {
        return makeError(request, -1, "Invalid request");
    }
    const Json::Value& methodValue = request["method"];
    const Json::Value& params = request["params"];
    // Null is let through for both: a missing method is reported at the end as "Missing method",
    // and missing params mean that every parameter takes its default.
    if ((!methodValue.isNull() && !methodValue.isString()) ||
        (!params.isNull() && !params.isObject())) {
        return makeError(request, -1, "Invalid request");
    }
    const std::string method = methodValue.isString() ? methodValue.asString() : std::string();
    Json::Value reply(Json::objectValue);
    reply["id"] = request["id"];
    auto ok = [&](const Json::Value& result) {
        reply["result"] = result;
        return reply;
    };
    // Read for every method but used only by the batch branch, so a bad batch_id sent with
    // listNodes does no harm. It stays optional so that branch can tell an unreadable id from an
    // unknown one.
    const std::optional<int> batchId = readRequestId(params, "batch_id");
    auto batchById = [&]() -> std::shared_ptr<Batch> {
        return batchId ? scheduler_->findBatch(*batchId) : nullptr;
    };
    auto nodeById = [&]() -> std::shared_ptr<Node> {
        const std::optional<int> id = readRequestId(params, "node_id");
        return id ? scheduler_->findNode(*id) : nullptr;
    };
    // Keeps a missing path (empty string) apart from one that is not text (no value). createBatch
    // refuses both.
    auto pathParam = [&]() -> std::optional<std::string> {
        const Json::Value& p = params["path"];
        if (p.isNull()) {
            return std::string();
        }
        return p.isString() ? std::optional<std::string>(p.asString()) : std::nullopt;
    };

    if (method == "createBatch") {
        const std::optional<std::string> path = pathParam();
        if (!path || !isConfinedProjectPath(*path)) {
            return makeError(request, -1,
                             "Can't create batch: the project path must be relative to the "
                             "network root, without '.' or '..' parts");
        }
        std::vector<NetworkTask> tasks;
        const Json::Value& list = params["tasks"];
        if (!list.isNull() && !list.isArray()) {
            return makeError(request, -1, "Can't create batch: tasks must be an array");
        }
        // Checked before any task is parsed, so an oversized list costs no conversion work: 4096
        // tasks pass, 4097 do not.
        if (list.size() > kMaxBatchTasks) {
            return makeError(request, -1, "Can't create batch: too many tasks");
        }
        // fromJson throws on a malformed task, for example one with chunk key -1. One bad task
        // refuses the whole batch, as nothing has reached the scheduler yet.
        try {
            for (const Json::Value& t : list) {
                tasks.push_back(NetworkTask::fromJson(t));
            }
        } catch (const ProtocolError& e) {
            return makeError(request, -1, std::string("Can't create batch: ") + e.what());
        }
        if (tasks.empty()) {
            // It would never end, and no other batch could be made on its project meanwhile.
            return makeError(request, -1, "Can't create batch: the batch has no tasks");
        }
        for (const NetworkTask& task : tasks) {
            if (const std::string refused = taskCheck_ ? taskCheck_(task) : std::string();
                !refused.empty()) {
                return makeError(request, -1, "Can't create batch: " + refused);
            }
        }
        // A project with an active batch is refused below, naming that batch; its files may be
        // changing under the nodes, so the check does not read them.
        if (batchCheck_ && !scheduler_->findBatchByPath(*path)) {
            if (const std::string refused = batchCheck_(*path, tasks); !refused.empty()) {
                return makeError(request, -1, "Can't create batch: " + refused);
            }
        }
        // This call settles whether the project is free, not the lookup above: another connection
        // may have made a batch on the same path in between.
        if (const std::shared_ptr<Batch> batch = scheduler_->createBatch(*path, tasks)) {
            return ok(uintOf(batch->id()));
        }
        // The scheduler takes one batch per project at a time.
        if (const std::shared_ptr<Batch> active = scheduler_->findBatchByPath(*path)) {
            return makeError(request, -1,
                             "Can't create batch: batch " + std::to_string(active->id()) + " of " +
                                 *path + " is " + statusPhrase(active->status().status) +
                                 "; the project takes another batch once it is completed or "
                                 "aborted");
        }
        return makeError(request, -1, "Can't create batch");
    }
    if (method == "findBatch") {
        const std::optional<std::string> path = pathParam();
        // Finds active batches only: a completed one can no longer be found by path, though
        // getBatchStatus still answers for its id.
        const std::shared_ptr<Batch> batch = path ? scheduler_->findBatchByPath(*path) : nullptr;
        return batch ? ok(uintOf(batch->id())) : makeError(request, -1, "Can't find batch");
    }
    if (method == "listBatches") {
        Json::Value list(Json::arrayValue);
        for (const auto& b : scheduler_->batches()) {
            list.append(batchEntry(*b));
        }
        return ok(list);
    }
    if (method == "listNodes") {
        Json::Value list(Json::arrayValue);
        for (const auto& n : scheduler_->nodes()) {
            list.append(nodeEntry(*n));
        }
        return ok(list);
    }
    if (method == "listRefusedNodes") {
        Json::Value list(Json::arrayValue);
        for (const RefusedNode& n : scheduler_->refusedNodes().list(std::time(nullptr))) {
            list.append(refusedNodeToJson(n));
        }
        return ok(list);
    }
    if (method == "resumeBatch" || method == "pauseBatch" || method == "abortBatch" ||
        method == "getBatchStatus" || method == "setBatchPriority") {
        const std::shared_ptr<Batch> batch = batchById();
        // Two different failures: an id such as "0" as text is unreadable and gets the short
        // message, while 1 on a server that only made batch 0 is well formed but unknown and gets
        // the longer one.
        if (!batch && !batchId) {
            return makeError(request, -1, "Invalid batch id");
        }
        if (!batch) {
            // Batches live in this server's memory only: a client that still holds the id of
            // one submitted before a restart learns why it is gone.
            return makeError(request, -1,
                             "Invalid batch id: no batch " + std::to_string(*batchId) +
                                 " since the server started at " + utcText(scheduler_->started()) +
                                 "; batches are held in memory only, so a batch submitted "
                                 "before the server restarted is gone");
        }
        if (method == "resumeBatch") {
            return batch->resume() ? ok(true) : makeError(request, -1, "Can't resume batch");
        }
        if (method == "pauseBatch") {
            return batch->pause() ? ok(true) : makeError(request, -1, "Can't pause batch");
        }
        if (method == "abortBatch") {
            return batch->abort() ? ok(true) : makeError(request, -1, "Can't abort batch");
        }
        if (method == "getBatchStatus") {
            return ok(batchStatus(*batch));
        }
        // Only setBatchPriority gets this far. A method added to the list above without its own
        // branch would end up here and change the priority.
        const std::optional<int> priority = readPriority(params);
        if (!priority) {
            return makeError(request, -1, "Invalid priority");
        }
        batch->setPriority(*priority);
        return ok(true);
    }
    if (method == "resumeNode" || method == "pauseNode" || method == "abortNode" ||
        method == "setNodePriority") {
        const std::shared_ptr<Node> node = nodeById();
        // Unreadable and unknown node ids get the same answer here, unlike batch ids.
        if (!node) {
            return makeError(request, -1, "Invalid node id");
        }
        if (method == "resumeNode") {
            // Cleared before schedule() runs, so that this pass already sees the node as
            // available.
            node->paused = false;
            scheduler_->schedule();
        } else if (method == "pauseNode") {
            // Leaves any current work item alone; only abortNode tries to stop it.
            node->paused = true;
        } else if (method == "abortNode") {
            // Set before the abort and kept even when abort() fails, so after the error reply the
            // node stays paused until resumeNode.
            node->paused = true;
            if (!node->abort()) {
                return makeError(request, -1, "Can't abort node");
            }
        } else {
            const std::optional<int> priority = readPriority(params);
            if (!priority) {
                return makeError(request, -1, "Invalid priority");
            }
            node->priority = *priority;
        }
        return ok(true);
    }
    // A reply with neither a result nor an error would leave the client guessing.
    if (method.empty()) {
        return makeError(request, -1, "Missing method");
    }
    // The name comes from the client, so it is cut to a fixed length and a huge one is not echoed
    // back whole.
    return makeError(request, -1, "Unknown method: " + utf8::truncated(method, kMaxNameBytes));
}

}  // namespace orb
