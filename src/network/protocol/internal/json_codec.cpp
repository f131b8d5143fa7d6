/*
 * Converts between JSON values and the transport's lines, with reader failures turned into a false
 * result and a text.
 */
#include "network/protocol/internal/json_codec.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>
#include <memory>

#include "foundation/utf8.h"

namespace orb::internal {

bool parseJsonLine(const std::string& line, Json::Value& value, std::string& errors) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    builder["strictRoot"] = false;
    builder["failIfExtra"] = true;
    builder["stackLimit"] = kMaxJsonDepth;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Both outputs are reset, so variables reused from an earlier line carry nothing over.
    errors.clear();
    value = Json::Value();
    bool ok = false;
    try {
        ok = reader->parse(line.data(), line.data() + line.size(), &value, &errors);
    } catch (const std::exception& e) {
        // The reader throws, rather than reports, a nesting deeper than its stack limit.
        errors = e.what();
        // The reader may have stored part of the document before it threw.
        value = Json::Value();
        ok = false;
    }
    if (!ok && errors.empty()) {
        errors = "unreadable JSON";
    }
    return ok;
}

std::string writeJsonLine(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    builder["emitUTF8"] = true;
    std::string text = Json::writeString(builder, value);
    // Line breaks inside strings are written as escapes, so they cannot end the line early.
    text += '\n';
    return text;
}

bool isSendable(const Json::Value& value) {
    if (value.isNull()) {
        return false;
    }
    // Only containers are tested for emptiness; 0, false and an empty string can be sent.
    if ((value.isArray() || value.isObject()) && value.empty()) {
        return false;
    }
    return true;
}

std::string clipForLog(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    // The marker comes on top of maxBytes and gives the full size: 500 bytes of text become at
    // most 200 and "... (500 bytes)".
    return utf8::truncated(text, maxBytes) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace orb::internal
