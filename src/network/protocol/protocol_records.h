#pragma once

// The records and JSON encodings that the messages of network processing share: the envelope
// (requests, replies, errors), status words, task parameter maps, chunk and frame key sets, the
// task a control client submits (NetworkTask), a record's share of a step of several records
// (StepShare) and a finished step's subtasks (SubtaskResult).
//
// Number kinds. Every integer on the wire is 32-bit. A JSON number without fraction or exponent
// that fits a signed 32-bit integer is a signed integer; a larger one that fits an unsigned 32-bit
// integer is an unsigned integer; any other number is a real. The readers check every number
// they take against the range of the field it fills (the JSON library itself holds 64 bits).
//
// Readers of peer input (paramsFromJson, chunkSetFromJson, frameSetFromJson, the records'
// fromJson) refuse what they cannot hold faithfully with ProtocolError: a wrong kind, a number
// out of range, a negative key or size, more members or elements than the limits below. They
// never read past those limits, so a hostile message costs time and memory linear in its length.
//
// Threads: free functions and plain values. Fails: ProtocolError (a std::runtime_error) as said.

#include "foundation/variant.h"

#include <json/value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace orb {

class Chunk;
class Frame;

// A peer's message that does not have the shape or ranges its reader requires.
class ProtocolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Limits of what one message may carry.
constexpr size_t kMaxParamMembers = 4096;          // members of one parameter object
constexpr size_t kMaxArrayElements = 1u << 20;     // elements of one parameter array
constexpr size_t kMaxKeyCount = 1u << 20;          // chunk keys, or chunk and frame pairs
constexpr size_t kMaxNameBytes = 1024;             // a task's or subtask's name
constexpr std::int64_t kMaxSubtaskSize = 1 << 20;  // work items of one subtask

// The status code of batches, tasks, work items and nodes; the numbers are the wire's.
enum ProcessingStatus : int {
    Pending = 0,     // "pending": not started
    InProgress = 1,  // "inprogress": being processed
    Completed = 2,   // "completed": finished
    Paused = 3,      // "paused"
    Aborted = 4,     // "aborted"
    Ready = 5,       // "ready": a node that is idle and can take work
};

// The status word of a code; null for codes outside 0..5.
Json::Value statusToJson(int code);
// The code of a status word (exact, case included); any other value, null included, gives 0.
int statusFromJson(const Json::Value& value);

// A parameter map as a JSON object, keys in ascending order: texts as strings, one 32-bit
// signed or unsigned integer as that kind, one float or double as a real, one 8-, 16- or 64-bit
// integer as a string of its text form, arrays of 32-bit integers, floats and doubles as arrays
// of that kind; arrays of other types and empty values are left out. An empty map gives null.
Json::Value paramsToJson(const ParamMap& params);
// The map of a JSON object (null gives the empty map): signed and unsigned integers as Int32
// and UInt32, reals as Double, strings as text, true and false as Int32 1 and 0; null members
// and empty arrays are skipped silently, object members with a printed "skipping json param "
// line. A number array becomes a Double array when any element is a real or does not fit the
// integer type, else an Int32 array when any element is a signed integer, else UInt32 (true
// reads 1, false and null 0). Fails: ProtocolError for a value that is not an object, an array
// with other elements (strings, arrays, objects), or more than the limits allow.
ParamMap paramsFromJson(const Json::Value& value);

// Chunk keys as an array of signed integers, ascending.
Json::Value chunkSetToJson(const std::set<int>& chunks);
// Null gives the empty set. Fails: ProtocolError unless an array of integers 0..2147483647.
std::set<int> chunkSetFromJson(const Json::Value& value);
// Frame keys per chunk as [[chunk, frame], ...] pairs, both ascending.
Json::Value frameSetToJson(const std::map<int, std::set<int>>& frames);
// Null gives the empty map. Fails: ProtocolError unless an array of two-element arrays of
// integers 0..2147483647.
std::map<int, std::set<int>> frameSetFromJson(const Json::Value& value);

// Arrays of the elements in order, as signed integers, unsigned integers and reals.
Json::Value intArrayToJson(const std::vector<int>& values);
Json::Value uintArrayToJson(const std::vector<unsigned int>& values);
Json::Value floatArrayToJson(const std::vector<float>& values);
Json::Value doubleArrayToJson(const std::vector<double>& values);

// The envelope. A request {"id","method","params"} (params left out when null); a reply
// {"id","result"}; an error reply {"error":{"code":-1,"message"},"id"}.
Json::Value makeRequest(const std::string& method, const Json::Value& params, int id);
Json::Value makeReply(const Json::Value& id, const Json::Value& result);
Json::Value errorReply(const Json::Value& id, const std::string& message);

// A random token: kRunTokenDigits lower-case hexadecimal digits from the system's random
// source. It names the folders of one run of a distributed job (network_jobs.h) and those where
// the results of a step's earlier records wait (StepShare), so that no run or step ever meets
// another's files, even under a name another had before.
constexpr std::size_t kRunTokenDigits = 16;
std::string newRunToken();
bool isRunToken(const std::string& token);

// The task a control client asks the server to run.
struct NetworkTask {
    NetworkTask() = default;
    NetworkTask(const std::string& name, const ParamMap& params);
    // Also the key of every given chunk.
    NetworkTask(const std::string& name, const ParamMap& params,
                const std::vector<std::shared_ptr<Chunk>>& chunks);
    // Also, for every given frame, its key under the key of its chunk (frames of no chunk are
    // left out).
    NetworkTask(const std::string& name, const ParamMap& params,
                const std::vector<std::shared_ptr<Frame>>& frames);

    // {"name","params"} and, when not empty, "chunks" and "frames"; "continues_step" true when
    // set.
    Json::Value toJson() const;
    // Missing "chunks" or "frames" read as empty, a missing "continues_step" as false. Fails:
    // ProtocolError for a value that is not an object, a missing, empty or over-long name, a
    // "continues_step" that is not a boolean, and what the field readers refuse.
    static NetworkTask fromJson(const Json::Value& value);

    std::string name;                     // the task's name in the task factory
    ParamMap params;                      // the task's parameters as its saveParams writes them
    std::set<int> chunks;                 // chunk keys the task applies to
    std::map<int, std::set<int>> frames;  // frame keys the task applies to, per chunk key
    // The record carries on the step of the record before it in its batch (Build Texture's
    // "BuildTexture" after its "BuildUV"): the step's records make one change of the project,
    // which its last record saves, so that a step that fails or is aborted in a later record
    // leaves the project as it was before the step (StepShare). Ignored on a batch's first
    // record.
    bool continuesStep = false;
};

// What a work item's record is in a step of several records (NetworkTask::continuesStep), as the
// server tells the node in its "run" message: the step's token, the same in each of the step's
// records; whether a later record of the step takes up what this one makes (it is held outside
// the project, not saved into it); whether this record takes up what the step's earlier records
// made (and, as the step's last, saves it into the project). A record that is a step of its own
// has no token and neither flag.
struct StepShare {
    std::string token;          // a run token's form (isRunToken); "" outside a step
    bool holdsResults = false;  // not the step's last record
    bool takesResults = false;  // not the step's first record

    // {"token","holds","takes"}.
    Json::Value toJson() const;
    // Fails: ProtocolError for a value that is not an object, a token not of the run token's
    // form, and "holds" or "takes" not booleans.
    static StepShare fromJson(const Json::Value& value);
};

// One subtask that a finished step of a distributed job reports as following it.
struct SubtaskResult {
    // {"duration","name","params","size"}; size as a signed integer (its low 32 bits).
    Json::Value toJson() const;
    // Fails: ProtocolError for a value that is not an object, a missing or over-long name, a
    // "size" that is not a signed integer in 0..kMaxSubtaskSize (a negative size must never
    // become a huge count), a "duration" that is not a finite number of at least 0.
    static SubtaskResult fromJson(const Json::Value& value);

    std::string name;       // the subtask's name
    ParamMap params;        // its parameters
    std::int64_t size = 0;  // work items it is split into
    double duration = 0;    // as the distributed job reports it
};

}  // namespace orb
