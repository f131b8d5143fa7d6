/*
 * Checks the transport's limits and loads the network secret. A secret file named in the
 * environment comes before a secret given there directly, and a named file that can't be opened
 * throws instead of falling back to the other variable.
 */
#include "network/protocol/transport_options.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orb {

namespace {
// A secret file is a short text; a longer one is not what the operator meant.
constexpr std::streamoff kMaxSecretFileBytes = 4096;
}  // namespace

// Stops at the first broken rule and returns its message; an empty string means that the options
// hold.
std::string TransportOptions::check() const {
    if (maxLineBytes < 1024) {
        return "maxLineBytes must be at least 1024";
    }
    if (handshakeTimeoutMs <= 0 || connectTimeoutMs <= 0 || lineTimeoutMs <= 0 ||
        sendTimeoutMs <= 0) {
        return "time-outs must be positive";
    }
    if (maxSessions <= 0) {
        return "maxSessions must be positive";
    }
    if (maxPendingHandshakes <= 0 || maxPendingPerAddress <= 0) {
        return "maxPendingHandshakes and maxPendingPerAddress must be positive";
    }
    return {};
}

std::string loadNetworkSecret() {
    if (const char* file = std::getenv("ORB_NETWORK_SECRET_FILE"); file != nullptr && *file) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            throw std::runtime_error(std::string("Can't read network secret file: ") + file);
        }
        in.seekg(0, std::ios::end);
        if (in.tellg() > kMaxSecretFileBytes) {
            throw std::runtime_error(std::string("Network secret file too large: ") + file);
        }
        in.seekg(0);
        std::ostringstream text;
        text << in.rdbuf();
        std::string secret = text.str();
        // One line end is cut, the \n before the \r: "abc\r\n" gives "abc", while "abc\n\n" keeps
        // one \n.
        if (!secret.empty() && secret.back() == '\n') {
            secret.pop_back();
        }
        if (!secret.empty() && secret.back() == '\r') {
            secret.pop_back();
        }
        if (secret.empty()) {
            throw std::runtime_error(std::string("Network secret file is empty: ") + file);
        }
        return secret;
    }
    if (const char* value = std::getenv("ORB_NETWORK_SECRET"); value != nullptr) {
        // Taken as it is, without the trimming a file's text gets.
        return value;
    }
    return {};
}

}  // namespace orb
