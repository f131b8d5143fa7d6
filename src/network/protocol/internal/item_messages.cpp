/*
 * Builds the messages about a hand-out and reads their numbers back; the question and the answer
 * extend the plain notification, and unreadable numbers become 0.
 */
#include "network/protocol/internal/item_messages.h"

namespace orb::internal {

Json::Value itemNotification(const char* method, std::uint32_t number) {
    Json::Value message(Json::objectValue);
    message["method"] = method;
    // Indexing the absent "params" creates it as an object.
    message["params"]["item"] = static_cast<Json::UInt>(number);
    return message;
}

std::uint32_t itemNumberOf(const Json::Value& params) {
    // The lookup by name needs an object, and a peer may send an array or a string.
    if (!params.isObject()) {
        return 0;
    }
    const Json::Value& v = params["item"];
    // The range test precedes the conversion, which throws when out of range: -1, 1.5 and
    // 4294967296 all give 0.
    return v.isIntegral() && v.isUInt() ? v.asUInt() : 0;
}

Json::Value itemQuestion(std::uint32_t number, std::uint64_t question) {
    Json::Value message = itemNotification("holds", number);
    message["params"]["question"] = static_cast<Json::UInt64>(question);
    return message;
}

Json::Value itemAnswer(std::uint32_t number, std::uint64_t question, bool held) {
    Json::Value message = itemNotification("held", number);
    message["params"]["question"] = static_cast<Json::UInt64>(question);
    message["params"]["held"] = held;
    return message;
}

std::uint64_t questionNumberOf(const Json::Value& params) {
    if (!params.isObject()) {
        return 0;
    }
    const Json::Value& v = params["question"];
    return v.isIntegral() && v.isUInt64() ? v.asUInt64() : 0;
}

}  // namespace orb::internal
