/*
 * Turns the values peers exchange into JSON and back, refusing input that cannot be held
 * faithfully. Reading runs from a record's fromJson through the parameter and key set readers down
 * to small helpers that decide a number's kind, check its range and throw ProtocolError at the
 * first value they refuse. Writing mirrors this through the toJson methods and refuses nothing.
 * Results are built in local values and returned whole, so a throw leaves no half-filled record
 * behind. The functions keep no state between calls.
 */
#include "network/protocol/protocol_records.h"

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/log.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>

namespace orb {

namespace {

// Indexed by status code, so the order has to match ProcessingStatus: code 4 gives "aborted"
// because that word stands at index 4. Moving a word changes the meaning of both directions on the
// wire.
constexpr const char* kStatusWords[] = {"pending", "inprogress", "completed",
                                        "paused",  "aborted",    "ready"};

// The three number kinds of the wire. jsoncpp calls an integral real "int" too, and holds 64-bit
// integers, so the kind is decided here from the stored type and the 32-bit ranges.
enum class NumberKind { notNumber, signedInt, unsignedInt, real };

// Looks at the stored type before the range, because isInt() alone also accepts a real such as
// 2.0. Integers are sorted by size: 5 is signedInt, 2147483648 is unsignedInt, while 4294967296
// and -2147483649 fit neither 32-bit type and count as real.
NumberKind numberKind(const Json::Value& v) {
    switch (v.type()) {
        case Json::intValue:
        case Json::uintValue:
            if (v.isInt()) {
                return NumberKind::signedInt;
            }
            return v.isUInt() ? NumberKind::unsignedInt : NumberKind::real;
        case Json::realValue:
            return NumberKind::real;
        default:
            return NumberKind::notNumber;
    }
}

// A non-negative key that fits an int (chunk and frame keys).
int readKey(const Json::Value& v, const char* what) {
    const NumberKind k = numberKind(v);
    // The kind test comes first because asInt64 throws the JSON library's own exception, not
    // ProtocolError, on text or containers. An unsignedInt passes it but starts at 2147483648, so
    // the INT_MAX test then refuses it.
    if ((k != NumberKind::signedInt && k != NumberKind::unsignedInt) || v.asInt64() < 0 ||
        v.asInt64() > INT_MAX) {
        throw ProtocolError(std::string("Invalid ") + what + ": expected an integer 0 to " +
                            std::to_string(INT_MAX));
    }
    return static_cast<int>(v.asInt64());
}

void requireArray(const Json::Value& v, const char* what, size_t limit) {
    if (!v.isArray()) {
        throw ProtocolError(std::string("Invalid ") + what + ": expected an array");
    }
    // Counts before the callers start their loops, so an oversized array costs no work per
    // element. The limit itself is accepted.
    if (v.size() > limit) {
        throw ProtocolError(std::string("Too many ") + what + ": " + std::to_string(v.size()));
    }
}

std::string readName(const Json::Value& v, const char* what) {
    // isString has to come before asString, which would turn the number 7 into the text "7" and
    // let it pass as a name. A missing member arrives as null and fails the same test.
    if (!v.isString() || v.asString().empty()) {
        throw ProtocolError(std::string("Invalid ") + what + ": expected a non-empty string");
    }
    if (v.asString().size() > kMaxNameBytes) {
        throw ProtocolError(std::string("Invalid ") + what + ": longer than " +
                            std::to_string(kMaxNameBytes) + " bytes");
    }
    return v.asString();
}

// Element of a number array: bools and null read as 1 and 0, other kinds are refused.
double arrayElement(const Json::Value& e, const std::string& name) {
    if (e.isBool()) {
        return e.asBool() ? 1 : 0;
    }
    if (e.isNull()) {
        return 0;
    }
    if (numberKind(e) == NumberKind::notNumber) {
        throw ProtocolError("Invalid parameter " + name + ": arrays hold numbers only");
    }
    return e.asDouble();
}

// Works in two passes: the first checks each element and notes which kinds occur, the second fills
// one vector of the type chosen from those notes. The type is settled before anything is stored,
// so it does not depend on the order of the elements.
Variant arrayParam(const Json::Value& array, const std::string& name) {
    if (array.size() > kMaxArrayElements) {
        throw ProtocolError("Invalid parameter " + name + ": more than " +
                            std::to_string(kMaxArrayElements) + " elements");
    }
    bool anyReal = false;
    bool anySigned = false;
    bool anyUnsigned = false;
    bool anyNegative = false;
    for (const Json::Value& e : array) {
        (void)arrayElement(e, name);
        switch (numberKind(e)) {
            case NumberKind::real:
                anyReal = true;
                break;
            case NumberKind::signedInt:
                anySigned = true;
                anyNegative = anyNegative || e.asInt() < 0;
                break;
            case NumberKind::unsignedInt:
                anyUnsigned = true;
                break;
            // A bool or null sets no flag and follows the type the numbers settle: [true,7]
            // becomes Int32 {1,7}.
            case NumberKind::notNumber:
                break;
        }
    }
    // A signed array holding an element above 2^31-1, or an unsigned one holding a negative
    // element, could not keep its values: the real array keeps every 32-bit value exactly.
    if (anyReal || (anySigned && anyUnsigned) || (anyUnsigned && anyNegative)) {
        std::vector<double> values;
        values.reserve(array.size());
        for (const Json::Value& e : array) {
            values.push_back(arrayElement(e, name));
        }
        return Variant(values);
    }
    if (anySigned) {
        std::vector<int> values;
        values.reserve(array.size());
        for (const Json::Value& e : array) {
            values.push_back(static_cast<int>(arrayElement(e, name)));
        }
        return Variant(values);
    }
    // What is left holds unsigned integers, bools and nulls in some mix, so each value lies in 0
    // to 4294967295 and the cast keeps it. [true,null] arrives here and gives UInt32 {1,0}.
    std::vector<unsigned int> values;
    values.reserve(array.size());
    for (const Json::Value& e : array) {
        values.push_back(static_cast<unsigned int>(arrayElement(e, name)));
    }
    return Variant(values);
}

}  // namespace

Json::Value statusToJson(int code) {
    if (code < 0 || code > 5) {
        return Json::Value();
    }
    return Json::Value(kStatusWords[code]);
}

// An unknown word gives the same answer as "pending", so a caller cannot tell the two apart.
// Nothing is thrown here, unlike in the record readers.
int statusFromJson(const Json::Value& value) {
    if (!value.isString()) {
        return Pending;
    }
    const std::string word = value.asString();
    // The order of comparison is the protocol's; every word is distinct, so it only documents.
    for (int code : {Pending, Completed, InProgress, Paused, Aborted, Ready}) {
        if (word == kStatusWords[code]) {
            return code;
        }
    }
    return Pending;
}

Json::Value intArrayToJson(const std::vector<int>& values) {
    Json::Value out(Json::arrayValue);
    for (int v : values) {
        out.append(Json::Value(v));
    }
    return out;
}

Json::Value uintArrayToJson(const std::vector<unsigned int>& values) {
    Json::Value out(Json::arrayValue);
    for (unsigned int v : values) {
        out.append(Json::Value(v));
    }
    return out;
}

Json::Value floatArrayToJson(const std::vector<float>& values) {
    Json::Value out(Json::arrayValue);
    for (float v : values) {
        out.append(Json::Value(static_cast<double>(v)));
    }
    return out;
}

Json::Value doubleArrayToJson(const std::vector<double>& values) {
    Json::Value out(Json::arrayValue);
    for (double v : values) {
        out.append(Json::Value(v));
    }
    return out;
}

// The element count decides the form: one element is written as a bare value, several as an array.
// An Int32 vector {4} therefore leaves as 4, and paramsFromJson reads it back as a single number.
Json::Value paramsToJson(const ParamMap& params) {
    Json::Value out;  // null until the first member: an empty map is written as null
    for (const auto& [key, value] : params) {
        const size_t n = value.size();
        if (value.type() == Variant::String) {
            out[key] = value.toString();
            continue;
        }
        if (n == 0) {
            continue;
        }
        switch (value.type()) {
            case Variant::Int32:
                out[key] =
                    n == 1 ? Json::Value(value.toInt()) : intArrayToJson(value.toIntVector());
                break;
            case Variant::UInt32:
                out[key] =
                    n == 1 ? Json::Value(value.toUInt()) : uintArrayToJson(value.toUIntVector());
                break;
            case Variant::Float:
                out[key] = n == 1 ? Json::Value(static_cast<double>(value.toFloat()))
                                  : floatArrayToJson(value.toFloatVector());
                break;
            case Variant::Double:
                out[key] = n == 1 ? Json::Value(value.toDouble())
                                  : doubleArrayToJson(value.toDoubleVector());
                break;
            // Other types travel as text when single: an 8-bit 7 becomes "7" and reads back as a
            // String. Several elements of such a type write no member at all.
            default:
                if (n == 1) {
                    out[key] = value.toString();
                }
                break;
        }
    }
    return out;
}

ParamMap paramsFromJson(const Json::Value& value) {
    ParamMap out;
    if (value.isNull()) {
        return out;
    }
    if (!value.isObject()) {
        throw ProtocolError("Invalid parameters: expected an object");
    }
    if (value.size() > kMaxParamMembers) {
        throw ProtocolError("Too many parameters: " + std::to_string(value.size()));
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string name = it.name();
        const Json::Value& v = *it;
        // Numbers are settled in this switch, whose continue moves on to the next member. The
        // break for notNumber leads to the tests for text, bool, array and object below; a null
        // member matches none of them and leaves no entry.
        switch (numberKind(v)) {
            case NumberKind::signedInt:
                out[name] = Variant(v.asInt());
                continue;
            case NumberKind::unsignedInt:
                out[name] = Variant(v.asUInt());
                continue;
            case NumberKind::real:
                out[name] = Variant(v.asDouble());
                continue;
            case NumberKind::notNumber:
                break;
        }
        if (v.isString()) {
            out[name] = Variant(v.asString());
        } else if (v.isBool()) {
            out[name] = Variant(v.asBool() ? 1 : 0);
        } else if (v.isArray()) {
            // An empty array has no element to choose a type from; without this test arrayParam
            // would store it as an empty UInt32 array.
            if (!v.empty()) {
                out[name] = arrayParam(v, name);
            }
        } else if (v.isObject()) {
            logOut() << "skipping json param " << name << std::endl;
        }
    }
    return out;
}

Json::Value chunkSetToJson(const std::set<int>& chunks) {
    Json::Value out(Json::arrayValue);
    for (int key : chunks) {
        out.append(Json::Value(key));
    }
    return out;
}

// Duplicates merge in the set, but the limit counts array elements before merging: [2,2] uses two
// of the allowed keys and yields {2}.
std::set<int> chunkSetFromJson(const Json::Value& value) {
    std::set<int> out;
    if (value.isNull()) {
        return out;
    }
    requireArray(value, "chunk keys", kMaxKeyCount);
    for (const Json::Value& e : value) {
        out.insert(readKey(e, "chunk key"));
    }
    return out;
}

Json::Value frameSetToJson(const std::map<int, std::set<int>>& frames) {
    Json::Value out(Json::arrayValue);
    // A chunk whose frame set is empty produces no pair, so its key does not survive a write and a
    // read.
    for (const auto& [chunk, keys] : frames) {
        for (int frame : keys) {
            Json::Value pair(Json::arrayValue);
            pair.append(Json::Value(static_cast<Json::UInt>(chunk)));
            pair.append(Json::Value(static_cast<Json::UInt>(frame)));
            out.append(pair);
        }
    }
    return out;
}

std::map<int, std::set<int>> frameSetFromJson(const Json::Value& value) {
    std::map<int, std::set<int>> out;
    if (value.isNull()) {
        return out;
    }
    requireArray(value, "frame keys", kMaxKeyCount);
    for (const Json::Value& pair : value) {
        if (!pair.isArray() || pair.size() != 2) {
            throw ProtocolError("Invalid frame key: expected a [chunk, frame] pair");
        }
        // Pairs may come in any order and may repeat: [[0,2],[3,0],[0,1]] gives frames 1 and 2
        // under chunk 0 and frame 0 under chunk 3. The size test above guarantees that both
        // elements exist.
        out[readKey(pair[0], "chunk key")].insert(readKey(pair[1], "frame key"));
    }
    return out;
}

Json::Value makeRequest(const std::string& method, const Json::Value& params, int id) {
    Json::Value out(Json::objectValue);
    out["method"] = method;
    if (!params.isNull()) {
        out["params"] = params;
    }
    out["id"] = id;
    return out;
}

Json::Value makeReply(const Json::Value& id, const Json::Value& result) {
    Json::Value out(Json::objectValue);
    out["id"] = id;
    out["result"] = result;
    return out;
}

Json::Value errorReply(const Json::Value& id, const std::string& message) {
    Json::Value error(Json::objectValue);
    error["code"] = -1;
    error["message"] = message;
    Json::Value out(Json::objectValue);
    out["id"] = id;
    out["error"] = error;
    return out;
}

NetworkTask::NetworkTask(const std::string& name, const ParamMap& params)
    : name(name), params(params) {}

NetworkTask::NetworkTask(const std::string& name, const ParamMap& params,
                         const std::vector<std::shared_ptr<Chunk>>& chunkList)
    : name(name), params(params) {
    for (const auto& chunk : chunkList) {
        if (chunk) {
            chunks.insert(chunk->key());
        }
    }
}

NetworkTask::NetworkTask(const std::string& name, const ParamMap& params,
                         const std::vector<std::shared_ptr<Frame>>& frameList)
    : name(name), params(params) {
    for (const auto& frame : frameList) {
        if (!frame) {
            continue;
        }
        // The chunk supplies the outer key, so a frame without one has no place in the map. The
        // keys are taken out here and the task keeps no pointer to a frame or chunk.
        if (const std::shared_ptr<Chunk> chunk = frame->chunk()) {
            frames[chunk->key()].insert(static_cast<int>(frame->key));
        }
    }
}

// Each 32-bit draw yields eight digits, lowest four bits first: 0x2a gives 'a', '2' and then six
// '0'. Sixteen digits take two draws, and the size test in the inner loop keeps the length exact
// if kRunTokenDigits is no multiple of eight.
std::string newRunToken() {
    std::random_device source;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    while (token.size() < kRunTokenDigits) {
        std::uint32_t bits = source();
        for (int i = 0; i < 8 && token.size() < kRunTokenDigits; ++i, bits >>= 4) {
            token.push_back(kDigits[bits & 15]);
        }
    }
    return token;
}

// Accepts the exact form newRunToken makes. With the characters limited to 0-9 and a-f, a token
// cannot contain a dot or a path separator, which matters where it names a folder.
bool isRunToken(const std::string& token) {
    return token.size() == kRunTokenDigits && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

Json::Value NetworkTask::toJson() const {
    Json::Value out(Json::objectValue);
    out["name"] = name;
    out["params"] = paramsToJson(params);
    if (!chunks.empty()) {
        out["chunks"] = chunkSetToJson(chunks);
    }
    if (!frames.empty()) {
        out["frames"] = frameSetToJson(frames);
    }
    if (continuesStep) {
        out["continues_step"] = true;
    }
    return out;
}

// The value is const, so looking up a missing member gives null and adds nothing; the field
// readers decide what null means. Fields are read in order and the first bad one decides the
// error. Frame keys are not compared with the chunk keys.
NetworkTask NetworkTask::fromJson(const Json::Value& value) {
    if (!value.isObject()) {
        throw ProtocolError("Invalid task: expected an object");
    }
    NetworkTask task;
    task.name = readName(value["name"], "task name");
    task.params = paramsFromJson(value["params"]);
    task.chunks = chunkSetFromJson(value["chunks"]);
    task.frames = frameSetFromJson(value["frames"]);
    const Json::Value& continues = value["continues_step"];
    // Other kinds are refused, not converted, so 1 or "true" cannot set the flag. Null stands for
    // a missing member and ends as false.
    if (!continues.isNull() && !continues.isBool()) {
        throw ProtocolError("Invalid continues_step: expected a boolean");
    }
    task.continuesStep = continues.isBool() && continues.asBool();
    return task;
}

Json::Value StepShare::toJson() const {
    Json::Value out(Json::objectValue);
    out["token"] = token;
    out["holds"] = holdsResults;
    out["takes"] = takesResults;
    return out;
}

// All three members are required: a missing one reads as null and fails its test. Both flags may
// be true together, as for a record in the middle of a step.
StepShare StepShare::fromJson(const Json::Value& value) {
    if (!value.isObject()) {
        throw ProtocolError("Invalid step: expected an object");
    }
    StepShare step;
    const Json::Value& token = value["token"];
    if (!token.isString() || !isRunToken(token.asString())) {
        throw ProtocolError("Invalid step token: expected " + std::to_string(kRunTokenDigits) +
                            " lower-case hexadecimal digits");
    }
    step.token = token.asString();
    const Json::Value& holds = value["holds"];
    const Json::Value& takes = value["takes"];
    if (!holds.isBool() || !takes.isBool()) {
        throw ProtocolError("Invalid step: expected booleans \"holds\" and \"takes\"");
    }
    step.holdsResults = holds.asBool();
    step.takesResults = takes.asBool();
    return step;
}

Json::Value SubtaskResult::toJson() const {
    Json::Value out(Json::objectValue);
    out["name"] = name;
    out["params"] = paramsToJson(params);
    // Keeps the low 32 bits and reads them as signed: 12 stays 12, and 4294967301 becomes 5. Sizes
    // in the range fromJson accepts are unchanged.
    out["size"] = static_cast<Json::Int>(static_cast<std::int32_t>(size & 0xffffffff));
    out["duration"] = duration;
    return out;
}

SubtaskResult SubtaskResult::fromJson(const Json::Value& value) {
    if (!value.isObject()) {
        throw ProtocolError("Invalid subtask: expected an object");
    }
    SubtaskResult result;
    result.name = readName(value["name"], "subtask name");
    result.params = paramsFromJson(value["params"]);
    const Json::Value& size = value["size"];
    // The kind test comes first so that asInt meets a value that fits: 4294967295 is unsignedInt
    // and stops there, before it could be taken as -1. The largest size let through is 1048576.
    if (numberKind(size) != NumberKind::signedInt || size.asInt() < 0 ||
        size.asInt() > kMaxSubtaskSize) {
        throw ProtocolError("Invalid subtask size: expected an integer 0 to " +
                            std::to_string(kMaxSubtaskSize));
    }
    result.size = size.asInt();
    const Json::Value& duration = value["duration"];
    // Any number kind will do, so 7 passes as well as 2.5. The finite test is needed besides the
    // comparison because NaN < 0 is false and would get through.
    if (numberKind(duration) == NumberKind::notNumber || !std::isfinite(duration.asDouble()) ||
        duration.asDouble() < 0) {
        throw ProtocolError("Invalid subtask duration: expected a finite number of at least 0");
    }
    result.duration = duration.asDouble();
    return result;
}

}  // namespace orb
