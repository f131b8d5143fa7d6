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

}  // namespace

void writeStageStart(const std::string& path) {
    const std::string stamp = doubleToString(systemSeconds());
    if (!writeFileReplacing(path, [&](std::ostream& out) {
            out << stamp;
            return out.good();
        })) {
        throw std::runtime_error("Can't save work items: " + path);
    }
}

std::optional<double> secondsSinceStageStart(const std::string& path) {
    utf8::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text(kStampLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    const bool digits = !text.empty() && text.size() <= kStampLimit &&
                        text.find_first_not_of("0123456789.e+-") == std::string::npos;
    const double start = digits ? stringToDouble(text) : NAN;
    if (!std::isfinite(start) || !(start > 0)) {
        throw std::runtime_error("Invalid stage start: " + path);
    }
    return std::max(0.0, systemSeconds() - start);
}

}  // namespace orb::internal
