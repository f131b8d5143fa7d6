#include "network/protocol/internal/item_messages.h"

namespace orb::internal {

Json::Value itemNotification(const char* method, std::uint32_t number) {
    Json::Value message(Json::objectValue);
    message["method"] = method;
    message["params"]["item"] = static_cast<Json::UInt>(number);
    return message;
}

std::uint32_t itemNumberOf(const Json::Value& params) {
    if (!params.isObject()) {
        return 0;
    }
    const Json::Value& v = params["item"];
    return v.isIntegral() && v.isUInt() ? v.asUInt() : 0;
}

}  // namespace orb::internal
