#include "network/jobs/internal/stage_start.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>
#include <stdexcept>

#include "document/photos/meta_data.h"
#include "foundation/utf8_stream.h"
#include "network/jobs/group_file.h"

namespace orb::internal {

namespace {

// A stamp is one decimal number; anything longer is not one of ours.
constexpr std::size_t kStampLimit = 64;

double systemSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One number of seconds, written under a temporary name and renamed into place.
void writeSecondsFile(const std::string& path, double seconds) {
    const std::string text = doubleToString(seconds);
    if (!writeFileReplacing(path, [&](std::ostream& out) {
            out << text;
            return out.good();
        })) {
        throw std::runtime_error("Can't save work items: " + path);
    }
}

// The number a file of ours holds; nothing for a missing file; `refusal` and the path thrown for
// one that holds anything but one finite number.
std::optional<double> readSecondsFile(const std::string& path, const char* refusal) {
    utf8::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text(kStampLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    const bool digits = !text.empty() && text.size() <= kStampLimit &&
                        text.find_first_not_of("0123456789.e+-") == std::string::npos;
    const double value = digits ? stringToDouble(text) : NAN;
    if (!std::isfinite(value)) {
        throw std::runtime_error(refusal + path);
    }
    return value;
}

}  // namespace

void writeStageStart(const std::string& path) {
    writeSecondsFile(path, systemSeconds());
}

std::optional<double> secondsSinceStageStart(const std::string& path) {
    const std::optional<double> start = readSecondsFile(path, "Invalid stage start: ");
    if (!start) {
        return std::nullopt;
    }
    if (!(*start > 0)) {
        throw std::runtime_error("Invalid stage start: " + path);
    }
    return std::max(0.0, systemSeconds() - *start);
}

void writeStageSeconds(const std::string& path, double seconds) {
    writeSecondsFile(path, seconds);
}

std::optional<double> stageSeconds(const std::string& path) {
    const std::optional<double> seconds = readSecondsFile(path, "Can't load work items: ");
    if (seconds && *seconds < 0) {
        throw std::runtime_error("Can't load work items: " + path);
    }
    return seconds;
}

}  // namespace orb::internal
