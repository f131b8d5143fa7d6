#include "network/protocol/dispatch_client.h"

#include "foundation/exceptions.h"
#include "foundation/file_change_gate.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/output_file.h"
#include "network/protocol/internal/item_messages.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orb {

namespace {

// Slice of one wait for a message: the connection lock is held for at most this long. A sender
// wakes the wait at once; the slice bounds its wait only where no wake descriptor could be made.
constexpr unsigned int kReceiveSliceMs = 100;
// Time without a message after which changed progress and status go out.
constexpr auto kReportInterval = std::chrono::milliseconds(1000);
// Time a server has to answer the registration: a server that never answers must not hold the
// node for ever (the node loop then connects anew).
constexpr unsigned int kRegisterReplyMs = 30000;

const Json::Value& requestMember(const Json::Value& object, const char* name) {
    static const Json::Value null;
    return object.isObject() && object.isMember(name) ? object[name] : null;
}

// A key 0..2147483647 of a present member; false for any other value.
bool readRequestKey(const Json::Value& value, int& out) {
    if (value.isNull()) {
        return true;
    }
    if (!value.isIntegral() || !value.isUInt() || value.asUInt() > 2147483647u) {
        return false;
    }
    out = static_cast<int>(value.asUInt());
    return true;
}

// A limit the server announced, in milliseconds; 0 when missing or outside 1..longest.
int readAnnouncedLimit(const Json::Value& result, const char* name,
                       int longest = kMaxDispatchTimeoutMs) {
    const Json::Value& v = requestMember(result, name);
    if (!v.isIntegral() || !v.isInt() || v.asInt() < 1 || v.asInt() > longest) {
        return 0;
    }
    return v.asInt();
}

double secondsOf(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The gate every job runs under: each change of the file system that the job's threads make asks,
// immediately before it is made, whether the node still holds the item. A node the server took
// as lost (stopped or cut off, going on late) is refused everything from then on. A rename the
// node may make first removes the temporaries of its destination that another process holds:
// a node stopped between its own question and its rename finds its file gone and replaces
// nothing that came after it. Such a temporary was made before the server took its writer off
// the item, so before this job began: each folder is looked at once, at the job's first rename
// into it.
class HeldItemGate final : public FileChangeGate {
  public:
    HeldItemGate(std::function<bool()> held, std::uint32_t item)
        : held_(std::move(held)), item_(item) {}

    bool allows(FileChange change, const std::string& path, const std::string& source) override {
        if (held_ && !held_()) {
            if (!refused_.exchange(true)) {
                logOut() << "work item " << item_ << " lost: the server took it from this node; "
                         << path << " and what follows are left as they are" << std::endl;
            }
            return false;
        }
        if (change == FileChange::Rename) {
            for (const std::string& rival : rivalsOf(path, source)) {
                if (removeFile(rival)) {
                    logOut() << "removed the unfinished write of " << path
                             << " by another process: a node taken off this item" << std::endl;
                }
            }
        }
        return true;
    }

    bool refused() const { return refused_; }

  private:
    // The rivals' temporaries of `destination`, no longer kept here.
    std::vector<std::string> rivalsOf(const std::string& destination, const std::string& own) {
        const std::string folder = directoryName(destination);
        const std::string name = fileName(destination);
        std::lock_guard<std::mutex> lock(mutex_);
        auto seen = rivals_.find(folder);
        if (seen == rivals_.end()) {
            seen = rivals_.emplace(folder, rivalOutputTemporariesIn(folder)).first;
        }
        std::vector<std::string> mine;
        std::vector<std::string>& all = seen->second;
        for (auto it = all.begin(); it != all.end();) {
            if (*it != own && isOutputTemporaryOf(fileName(*it), name)) {
                mine.push_back(*it);
                it = all.erase(it);
            } else {
                ++it;
            }
        }
        return mine;
    }

    std::function<bool()> held_;
    std::uint32_t item_;
    std::atomic<bool> refused_{false};
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> rivals_;  // by folder, under mutex_
};

bool readRequestCount(const Json::Value& value, std::uint64_t& out) {
    if (!value.isIntegral() || !value.isUInt64()) {
        return false;
    }
    out = value.asUInt64();
    return true;
}

}  // namespace

DispatchClient::DispatchClient()
    : receiveSliceMs_(kReceiveSliceMs), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

DispatchClient::~DispatchClient() {
    disconnect();
    if (wakeFd_ != -1) {
        ::close(wakeFd_);
    }
}

void DispatchClient::requestStop() {
    stopRequested_ = true;
    wakeReader();
}

void DispatchClient::wakeReader() {
    if (wakeFd_ != -1) {
        const std::uint64_t one = 1;
        // Fails only when the counter is full, and a full counter wakes the reader as well.
        (void)!::write(wakeFd_, &one, sizeof one);
    }
}

void DispatchClient::drainWakeUps() {
    if (wakeFd_ != -1) {
        std::uint64_t count = 0;
        (void)!::read(wakeFd_, &count, sizeof count);  // EAGAIN: nothing pending
    }
}

void DispatchClient::setVersion(int major, int minor, int patch, int build) {
    version_ = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) +
               "." + std::to_string(build);
}

bool DispatchClient::connect(const std::string& address, int defaultPort) {
    joinJob();
    stopRequested_ = false;
    {
        std::lock_guard<std::mutex> guard(progressLock_);
        item_ = 0;
        result_ = Json::Value();
        held_.reset();
    }
    {
        // Nothing asked on an earlier connection is answered on this one.
        std::lock_guard<std::mutex> guard(questionLock_);
        ++connection_;
        questionsSent_ = 0;
        questionAnswered_ = 0;
        deniedItem_ = 0;
        questionsEnded_ = false;
    }
    {
        std::lock_guard<std::mutex> io(ioLock_);
        if (!JsonClient::connect(address, defaultPort)) {
            return false;
        }
    }
    Json::Value params(Json::objectValue);
    params["version"] = version_;
    if (priority_ != 0) {
        params["priority"] = priority_;
    }
    params["acknowledgements"] = true;
    params["confirmations"] = true;
    params["item_checks"] = true;
    const Json::Value request = makeRequest("register", params, nextRequestId_++);
    if (!sendLocked(request)) {
        logOut() << "registration failed: unable to send request" << std::endl;
        disconnect();
        return false;
    }
    Json::Value reply;
    {
        std::lock_guard<std::mutex> io(ioLock_);
        reply = JsonClient::receive(kRegisterReplyMs);
    }
    if (reply.isNull() || reply.empty()) {
        logOut() << "registration failed: invalid reply" << std::endl;
        disconnect();
        return false;
    }
    const Json::Value& result = requestMember(reply, "result");
    if (result.isNull()) {
        const Json::Value& text = requestMember(requestMember(reply, "error"), "message");
        std::string message = text.isString() ? text.asString() : std::string();
        if (message.empty()) {
            message = "unexpected error";
        }
        logOut() << "registration failed: " << message << std::endl;
        disconnect();
        return false;
    }
    const int ackMs = readAnnouncedLimit(result, "ack_timeout_ms");
    const int reportMs = readAnnouncedLimit(result, "report_interval_ms");
    if (ackMs == 0 || reportMs == 0) {
        // A server of an older version: it would never acknowledge a result nor expect a "run"
        // to be acknowledged.
        logOut() << "registration failed: the server lacks work item acknowledgements "
                    "(\"ack_timeout_ms\" and \"report_interval_ms\" in its reply): update it"
                 << std::endl;
        disconnect();
        return false;
    }
    const Json::Value& confirmations = requestMember(result, "confirmations");
    if (!confirmations.isBool() || !confirmations.asBool()) {
        // A server of an older version: it would never confirm a "run", and a node that started
        // without its word could write into a project whose item it had been taken off.
        logOut() << "registration failed: the server lacks work item confirmations "
                    "(\"confirmations\":true in its reply): update it"
                 << std::endl;
        disconnect();
        return false;
    }
    const int silenceMs = readAnnouncedLimit(result, "silence_timeout_ms", kMaxSilenceTimeoutMs);
    const Json::Value& itemChecks = requestMember(result, "item_checks");
    if (silenceMs < 2 * reportMs || !itemChecks.isBool() || !itemChecks.asBool()) {
        // A server of an older version: it sends no sign of life, so a node could not tell it
        // from a path gone half-open, nor does it answer whether an item is still the node's.
        logOut() << "registration failed: the server lacks work item checks and signs of life "
                    "(\"item_checks\":true and \"silence_timeout_ms\" of at least two report "
                    "intervals in its reply): update it"
                 << std::endl;
        disconnect();
        return false;
    }
    ackTimeout_ = std::chrono::milliseconds(ackMs);
    reportInterval_ = std::chrono::milliseconds(reportMs);
    silenceTimeout_ = std::chrono::milliseconds(silenceMs);
    heardAt_ = now();
    logOut() << "registration accepted" << std::endl;
    return true;
}

void DispatchClient::disconnect() {
    aborted_ = true;
    // Closed before the job is awaited: the server hands the item on at once, the job's further
    // changes are refused, and the log says so whatever the job still does.
    closeConnection();
    joinJob();
}

void DispatchClient::closeConnection() {
    {
        std::lock_guard<std::mutex> io(ioLock_);
        if (isConnected()) {
            JsonClient::disconnect();
        }
    }
    endQuestions();
}

void DispatchClient::endQuestions() {
    {
        std::lock_guard<std::mutex> guard(questionLock_);
        questionsEnded_ = true;
    }
    answered_.notify_all();
}

bool DispatchClient::sendLocked(const Json::Value& message) {
    // Counted before the wake-up: a reader that drains and then finds no sender waiting waits
    // with this wake-up still to come.
    ++sendersWaiting_;
    wakeReader();
    std::lock_guard<std::mutex> io(ioLock_);
    --sendersWaiting_;
    return JsonClient::send(message);
}

bool DispatchClient::parseRunRequest(const Json::Value& params, NetworkJobParams& out) {
    const Json::Value& path = requestMember(params, "path");
    const Json::Value& task = requestMember(params, "task");
    if (!path.isString() || !task.isObject() || !requestMember(task, "name").isString()) {
        return false;
    }
    out = NetworkJobParams();
    out.path = path.asString();
    out.taskName = task["name"].asString();
    if (out.taskName.size() > kMaxNameBytes) {
        return false;
    }
    if (!readRequestKey(requestMember(params, "chunk"), out.chunk) ||
        !readRequestKey(requestMember(params, "frame"), out.frame)) {
        return false;
    }
    const Json::Value& leftovers = requestMember(params, "remove_leftovers");
    if (!leftovers.isNull() && !leftovers.isBool()) {
        return false;
    }
    out.removeLeftovers = leftovers.isBool() && leftovers.asBool();
    try {
        out.taskParams = paramsFromJson(requestMember(task, "params"));
        const Json::Value& step = requestMember(params, "step");
        if (!step.isNull()) {
            out.step = StepShare::fromJson(step);
        }
        const Json::Value& subtask = requestMember(params, "subtask");
        if (!subtask.isNull()) {
            if (!subtask.isObject() || !requestMember(subtask, "name").isString() ||
                !readRequestCount(requestMember(subtask, "size"), out.subtaskSize) ||
                !readRequestCount(requestMember(subtask, "index"), out.subtaskIndex)) {
                return false;
            }
            // A work item's index always lies below its subtask's size; anything else would
            // send a job to read a group that its files do not hold.
            if (out.subtaskSize > static_cast<std::uint64_t>(kMaxSubtaskSize) ||
                out.subtaskIndex >= out.subtaskSize) {
                return false;
            }
            out.subtaskName = subtask["name"].asString();
            if (out.subtaskName.size() > kMaxNameBytes) {
                return false;
            }
            out.subtaskParams = paramsFromJson(requestMember(subtask, "params"));
        }
    } catch (const ProtocolError&) {
        return false;
    }
    return true;
}

Json::Value DispatchClient::finishedMessage(const NetworkJobParams& params) {
    Json::Value body(Json::objectValue);
    body["success"] = true;
    if (!params.subtasks.empty()) {
        Json::Value list(Json::arrayValue);
        for (const SubtaskResult& s : params.subtasks) {
            list.append(s.toJson());
        }
        body["subtasks"] = list;
    }
    Json::Value message(Json::objectValue);
    message["method"] = "finished";
    message["params"] = body;
    return message;
}

Json::Value DispatchClient::failedMessage(const std::string& text) {
    Json::Value body(Json::objectValue);
    body["success"] = false;
    body["error"]["code"] = -1;
    body["error"]["message"] = text;
    Json::Value message(Json::objectValue);
    message["method"] = "finished";
    message["params"] = body;
    return message;
}

void DispatchClient::sendReports(Clock::time_point now, bool quiet) {
    std::lock_guard<std::mutex> guard(progressLock_);
    if (finished_) {
        return;
    }
    // A working node's sign of life: the server takes a node that stays silent as lost.
    const bool alive = now - reportSentAt_ >= reportInterval_;
    if (!quiet && !alive) {
        return;
    }
    const double value = value_.load();
    if (value != sentValue_ || alive) {
        Json::Value message(Json::objectValue);
        message["method"] = "progress";
        message["params"] = value;
        (void)sendLocked(message);  // a lost connection ends the loop at its next receive
        sentValue_ = value;
        reportSentAt_ = now;
    }
    if (quiet && status_ != sentStatus_) {
        Json::Value message(Json::objectValue);
        message["method"] = "status";
        message["params"] = status_;
        (void)sendLocked(message);
        sentStatus_ = status_;
        reportSentAt_ = now;
    }
}

void DispatchClient::sendResult(Json::Value message) {
    message["params"]["item"] = static_cast<Json::UInt>(item_);
    result_ = std::move(message);
    resultSends_ = 1;
    resultSentAt_ = now();
    // When the connection has gone the answer is dropped: the server has handed the item on.
    (void)sendLocked(result_);
}

bool DispatchClient::resendResult(Clock::time_point now) {
    std::lock_guard<std::mutex> guard(progressLock_);
    if (result_.isNull() || now - resultSentAt_ < ackTimeout_) {
        return true;
    }
    if (resultSends_ >= kMaxDispatchSends) {
        logOut() << "the server did not acknowledge the result of work item " << item_ << " in "
                 << resultSends_ << " sends: connecting anew" << std::endl;
        result_ = Json::Value();
        return false;
    }
    ++resultSends_;
    resultSentAt_ = now;
    logOut() << "the server did not acknowledge the result of work item " << item_ << " within "
             << ackTimeout_.count() << " ms: sending it again (send " << resultSends_ << " of "
             << kMaxDispatchSends << ")" << std::endl;
    (void)sendLocked(result_);
    return true;
}

void DispatchClient::processRequests(const std::string& networkBasePath) {
    networkBasePath_ = networkBasePath;
    auto lastMessage = this->now();
    bool givenUp = false;  // the server is taken as lost: its connection closes at once
    while (!stopRequested_) {
        // The lock is no queue: a reader that takes it back at once could keep a waiting
        // sender (a job's "finished") out for many slices.
        while (sendersWaiting_ > 0) {
            std::this_thread::yield();
        }
        Json::Value message;
        {
            std::lock_guard<std::mutex> io(ioLock_);
            if (!isConnected()) {
                break;
            }
            drainWakeUps();
            if (sendersWaiting_ > 0 || stopRequested_) {
                continue;
            }
            message = JsonClient::receive(receiveSliceMs_, wakeFd_);
        }
        const auto now = this->now();
        if (!message.isNull()) {
            heardAt_ = now;
        } else if (now - heardAt_ >= silenceTimeout_) {
            // Nothing buffered either: however late this thread ran, the server said nothing.
            logOut() << "server silent for " << secondsOf(now - heardAt_)
                     << " s (the silence time is " << secondsOf(silenceTimeout_)
                     << " s; it sends a sign of life at least every " << secondsOf(reportInterval_)
                     << " s): taking it as lost" << std::endl;
            givenUp = true;
            break;
        }
        if (!resendResult(now) || !reaccept(now)) {
            givenUp = true;
            break;
        }
        const bool quiet = message.isNull() && now - lastMessage >= kReportInterval;
        if (quiet || !message.isNull()) {
            lastMessage = now;
        }
        sendReports(now, quiet);
        if (message.isNull()) {
            continue;
        }
        const Json::Value& method = requestMember(message, "method");
        const std::string name = method.isString() ? method.asString() : std::string();
        if (name == "run") {
            handleRun(requestMember(message, "params"));
        } else if (name == "confirmed") {
            handleConfirmed(requestMember(message, "params"));
        } else if (name == "abort") {
            handleAbort();
        } else if (name == "received") {
            std::lock_guard<std::mutex> guard(progressLock_);
            if (!result_.isNull() &&
                internal::itemNumberOf(requestMember(message, "params")) == item_) {
                result_ = Json::Value();
            }
        } else if (name == "held") {
            handleAnswer(requestMember(message, "params"));
        }
        // "alive", the server's sign of life, has done its part by coming.
    }
    if (givenUp) {
        closeConnection();
    }
    bool connected = false;
    {
        std::lock_guard<std::mutex> io(ioLock_);
        connected = isConnected();
    }
    dropHeldItem(connected ? "the node stops"
                 : givenUp ? "the server is taken as lost"
                           : "the connection to the server ended before it confirmed the item");
    aborted_ = true;
    // No question of the job waits for an answer that this loop would have read.
    endQuestions();
    joinJob();
}

void DispatchClient::handleAnswer(const Json::Value& params) {
    const std::uint64_t question = internal::questionNumberOf(params);
    const std::uint32_t item = internal::itemNumberOf(params);
    const Json::Value& held = requestMember(params, "held");
    {
        std::lock_guard<std::mutex> guard(questionLock_);
        // The server answers in the order it was asked: an answer to no question sent, or to
        // one before the last answered, is no word at all.
        if (question == 0 || question > questionsSent_ || question <= questionAnswered_ ||
            item == 0 || !held.isBool()) {
            return;
        }
        questionAnswered_ = question;
        if (!held.asBool()) {
            deniedItem_ = item;  // a hand-out taken back is never given back
        }
    }
    answered_.notify_all();
}

void DispatchClient::dropHeldItem(const char* why) {
    std::lock_guard<std::mutex> guard(progressLock_);
    if (held_) {
        logOut() << "work item " << item_ << " dropped: " << why << std::endl;
        held_.reset();
    }
}

bool DispatchClient::reaccept(Clock::time_point now) {
    std::lock_guard<std::mutex> guard(progressLock_);
    if (!held_ || now - acceptSentAt_ < ackTimeout_) {
        return true;
    }
    if (acceptSends_ >= kMaxDispatchSends) {
        logOut() << "work item " << item_ << " dropped: the server did not confirm it in "
                 << acceptSends_ << " sends of its acceptance; connecting anew" << std::endl;
        held_.reset();
        return false;
    }
    ++acceptSends_;
    acceptSentAt_ = now;
    logOut() << "the server did not confirm work item " << item_ << " within "
             << ackTimeout_.count() << " ms: accepting it again (send " << acceptSends_ << " of "
             << kMaxDispatchSends << ")" << std::endl;
    (void)sendLocked(internal::itemNotification("accepted", item_));
    return true;
}

void DispatchClient::handleConfirmed(const Json::Value& params) {
    std::lock_guard<std::mutex> guard(progressLock_);
    // A confirmation sent again, or one of an item dropped meanwhile, starts nothing.
    if (held_ && internal::itemNumberOf(params) == item_) {
        startJob(std::move(held_));
        held_.reset();
    }
}

void DispatchClient::handleAbort() {
    std::lock_guard<std::mutex> guard(progressLock_);
    if (held_) {
        // Nothing runs yet: the item ends here, as an aborted job would end it.
        logOut() << "work item " << item_ << " aborted before it started" << std::endl;
        held_.reset();
        sendResult(failedMessage(aborted().what()));
        return;
    }
    // The job stops at its next check and reports its failure itself; the loop reads on
    // meanwhile, so that its reports and acknowledgements go on.
    aborted_ = true;
}

bool DispatchClient::holdsItem(std::uint64_t connection, std::uint32_t item) {
    const char* refusal = nullptr;
    std::uint64_t question = 0;
    {
        std::lock_guard<std::mutex> guard(questionLock_);
        if (connection != connection_ || questionsEnded_) {
            refusal = "the connection to the server has ended";
        } else {
            question = ++questionsSent_;
        }
    }
    if (refusal == nullptr) {
        // The wait is counted on the client's clock from before the question goes, and looked
        // at every slice.
        const auto askedAt = now();
        bool sent = false;
        {
            ++sendersWaiting_;
            wakeReader();
            std::lock_guard<std::mutex> io(ioLock_);
            --sendersWaiting_;
            // A server that closed its side has taken the item back: no need to ask.
            sent = isConnected() && !peerHasClosed() &&
                   JsonClient::send(internal::itemQuestion(item, question));
        }
        std::unique_lock<std::mutex> guard(questionLock_);
        // Any answer to this question or a later one was sent after this call began.
        const auto settled = [&] {
            return questionAnswered_ >= question || questionsEnded_ || connection != connection_;
        };
        bool woken = false;
        while (sent && !woken && now() - askedAt < silenceTimeout_) {
            woken = answered_.wait_for(guard, std::chrono::milliseconds(kReceiveSliceMs), settled);
        }
        woken = woken || (sent && settled());
        if (!sent || connection != connection_ || (woken && questionAnswered_ < question)) {
            refusal = "the connection to the server has ended";
        } else if (!woken) {
            refusal = "the server did not answer within the silence time";
        } else if (deniedItem_ == item) {
            refusal = "the server says so";
        }
    }
    if (refusal == nullptr) {
        return true;
    }
    aborted_ = true;  // the job stops at its next check, whatever it makes of the refusal
    std::lock_guard<std::mutex> guard(questionLock_);
    if (refusalPrinted_ != item) {
        refusalPrinted_ = item;
        logOut() << "work item " << item << " is no longer this node's: " << refusal << std::endl;
    }
    return false;
}

void DispatchClient::handleRun(const Json::Value& params) {
    const std::uint32_t item = internal::itemNumberOf(params);
    if (item == 0) {
        logOut() << "Parse error" << std::endl;
        return;
    }
    {
        std::lock_guard<std::mutex> guard(progressLock_);
        if (item == item_) {
            // Sent again: the server has not had the acknowledgement (nor, when the job has
            // ended, its result). The item runs once.
            logOut() << "work item " << item << " came again: acknowledging it again" << std::endl;
            (void)sendLocked(internal::itemNotification("accepted", item));
            if (!result_.isNull()) {
                resultSentAt_ = now();
                (void)sendLocked(result_);
            }
            return;
        }
    }
    // A new item: the server has what the previous one left (it sends work to idle nodes only).
    joinJob();
    auto request = std::make_shared<NetworkJobParams>();
    const bool usable = parseRunRequest(params, *request);
    std::lock_guard<std::mutex> guard(progressLock_);
    item_ = item;
    result_ = Json::Value();
    held_.reset();
    acceptSentAt_ = now();  // read before the send: its answer cannot come before
    acceptSends_ = 1;
    (void)sendLocked(internal::itemNotification("accepted", item));
    if (!usable) {
        logOut() << "Parse error" << std::endl;
        sendResult(failedMessage("Invalid run request"));
        return;
    }
    // Nothing is run before the server confirms that the item is still this node's.
    held_ = std::move(request);
}

void DispatchClient::startJob(std::shared_ptr<NetworkJobParams> params) {
    from_ = 0;
    to_ = 100;
    value_ = 0;
    aborted_ = false;
    finished_ = false;
    sentValue_ = 0;
    status_.clear();
    sentStatus_.clear();
    reportSentAt_ = now();
    std::uint64_t connection = 0;
    {
        std::lock_guard<std::mutex> guard(questionLock_);
        connection = connection_;
    }
    params->held = [this, connection, item = item_] { return holdsItem(connection, item); };
    processing_ = std::thread(
        [this, params = std::move(params), networkBasePath = networkBasePath_]() mutable {
            runJob(std::move(params), std::move(networkBasePath));
        });
}

void DispatchClient::joinJob() {
    if (processing_.joinable()) {
        processing_.join();
    }
}

void DispatchClient::runJob(std::shared_ptr<NetworkJobParams> params, std::string networkBasePath) {
    logOut() << "processing job: " << params->taskName << std::endl;
    std::string error = "Unexpected error";
    bool success = false;
    std::uint32_t item = 0;
    {
        std::lock_guard<std::mutex> guard(progressLock_);
        item = item_;
    }
    // Whatever the job and its step, every file it writes, removes or makes passes here first.
    HeldItemGate gate(params->held, item);
    {
        const FileChangeGateScope scope(&gate);
        clearOutputFailure();
        try {
            const std::shared_ptr<NetworkJob> job = factory_
                                                        ? factory_(params, networkBasePath)
                                                        : makeNetworkJob(params, networkBasePath);
            if (!job) {
                error = "Unknown task '" + params->taskName +
                        "': this node has no job or task of that name";
                logOut() << error << std::endl;
            } else {
                // Confirmed, but the node may have been stopped since: it runs nothing of an
                // item the server has taken from it.
                ensureHeld(*params);
                success = job->run(progress_);
                if (!success && !lastOutputFailure().empty()) {
                    error = lastOutputFailure();  // a save that failed says why
                    logOut() << error << std::endl;
                }
            }
        } catch (const std::exception& e) {
            error = e.what();
            logOut() << error << std::endl;
            success = false;
        } catch (...) {
            success = false;
        }
    }
    if (gate.refused() && error != kWorkItemLostText) {
        // Whatever the job made of its refused writes, this is why it stopped.
        error = kWorkItemLostText;
        logOut() << error << std::endl;
        success = false;
    }
    std::lock_guard<std::mutex> guard(progressLock_);
    finished_ = true;
    sendResult(success ? finishedMessage(*params) : failedMessage(error));
}

void DispatchClient::Progress::setProgress(double percent) const {
    const double from = client_->from_.load();
    const double to = client_->to_.load();
    client_->value_ = from + (to - from) * percent / 100.0;
    checkAborted();
}

void DispatchClient::Progress::setSubrange(double from, double to) const {
    client_->from_ = from;
    client_->to_ = to;
}

void DispatchClient::Progress::setStatus(const char* text) const {
    std::lock_guard<std::mutex> guard(client_->progressLock_);
    client_->status_ = text != nullptr ? text : "";
}

void DispatchClient::Progress::checkAborted() const {
    if (client_->aborted_) {
        throw aborted();
    }
}

}  // namespace orb
