#include "crs/raster_plan.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "foundation/file_utils.h"

namespace orb {

namespace {

// Bytes in decimal units, as disks are sold: "812 GB", "34.6 TB".
std::string byteText(long double bytes) {
    const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    int unit = 0;
    while (bytes >= 1000 && unit + 1 < static_cast<int>(std::size(units))) {
        bytes /= 1000;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, unit == 0 || bytes >= 100 ? "%.0Lf %s" : "%.1Lf %s", bytes,
                  units[unit]);
    return text;
}

// A length in metres as the message says it: "6371 km", "250 m".
std::string distanceText(double metres) {
    char text[64];
    std::snprintf(text, sizeof text, std::abs(metres) >= 10000 ? "%.0f km" : "%.0f m",
                  std::abs(metres) >= 10000 ? metres / 1000 : metres);
    return text;
}

std::string degreesText(double degrees) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", degrees);
    return text;
}

// Why the plan's cells are no ground distance; "" when they are.
std::string groundProblem(const RasterPlan& plan) {
    if (!plan.crs.isGeographic() && !plan.crs.isProjected()) {
        return {};
    }
    const std::string system = plan.crs.name().empty() ? "its system" : plan.crs.name();
    if (std::abs(plan.surfaceHeight) > kMaxGroundHeight) {  // NaN: not known, not judged
        return "its surface lies " + distanceText(std::abs(plan.surfaceHeight)) +
               (plan.surfaceHeight < 0 ? " below" : " above") + " the ellipsoid of " + system +
               ", farther than " + distanceText(kMaxGroundHeight) +
               " (coordinates of a chunk that no reference placed, read as geocentric?)";
    }
    if (!plan.crs.isGeographic()) {
        return {};
    }
    const double span = plan.maxX - plan.minX;
    if (!(span <= kMaxLongitudeSpan)) {
        return "it spans " + degreesText(span) + " degrees of longitude, more than " +
               degreesText(kMaxLongitudeSpan);
    }
    if (!(plan.minY >= -90) || !(plan.maxY <= 90)) {
        return "it reaches past a pole (latitudes " + degreesText(plan.minY) + " to " +
               degreesText(plan.maxY) + ")";
    }
    return {};
}

}  // namespace

void checkRasterPlan(const RasterPlan& plan, std::optional<std::uint64_t> availableBytes) {
    const std::string head = plan.what + " of " + std::to_string(plan.width) + " x " +
                             std::to_string(plan.height) + " cells refused: ";
    if (const std::string why = groundProblem(plan); !why.empty()) {
        throw std::runtime_error(head + "its cells are no ground distance: " + why);
    }
    const long double bytes = static_cast<long double>(plan.width) *
                              static_cast<long double>(plan.height) *
                              static_cast<long double>(plan.bytesPerCell);
    if (availableBytes && bytes > static_cast<long double>(*availableBytes)) {
        throw std::runtime_error(
            head + "it would take " + byteText(bytes) + " uncompressed, more than the " +
            byteText(static_cast<long double>(*availableBytes)) + " free on the disk of " +
            (plan.folder.empty() ? std::string(".") : plan.folder));
    }
}

void checkRasterPlan(const RasterPlan& plan) {
    // A plan of no bytes asks nothing of the disk.
    checkRasterPlan(plan, plan.bytesPerCell > 0 ? availableBytes(plan.folder) : std::nullopt);
}

}  // namespace orb
