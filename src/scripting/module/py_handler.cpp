/*
 * Keeps one process-wide shared pointer to the handler, loaded and stored atomically so that each
 * caller gets an owning copy, and builds the version text and menu path parts.
 */
#include "scripting/module/py_handler.h"

#include <atomic>
#include <stdexcept>

namespace orb {

namespace {

std::shared_ptr<PyHandler>& slot() {
    static std::shared_ptr<PyHandler> handler;
    return handler;
}

}  // namespace

PyHandler::~PyHandler() = default;

std::string pyHandlerVersion() {
    return std::to_string(ORB_VERSION_MAJOR) + "." + std::to_string(ORB_VERSION_MINOR) + "." +
           std::to_string(ORB_VERSION_PATCH);
}

std::shared_ptr<PyHandler> pyHandler() {
    return std::atomic_load(&slot());
}

void setPyHandler(std::shared_ptr<PyHandler> handler) {
    std::atomic_store(&slot(), std::move(handler));
}

std::shared_ptr<PyHandler> pyRequireHandler() {
    // The local copy keeps the handler alive between the test and the return, even if the slot is
    // replaced meanwhile.
    std::shared_ptr<PyHandler> handler = pyHandler();
    if (handler == nullptr) {
        throw std::runtime_error("Null handler");
    }
    return handler;
}

std::vector<std::string> splitMenuPath(const std::string& labelPath) {
    std::vector<std::string> parts;
    size_t start = 0;
    // For "a//b/" the parts are "a" and "b"; start then equals the size, 5, and that last pass
    // finds only an empty part. An empty path gives no parts.
    while (start <= labelPath.size()) {
        size_t end = labelPath.find('/', start);
        if (end == std::string::npos) {
            end = labelPath.size();
        }
        if (end > start) {
            parts.push_back(labelPath.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

}  // namespace orb
