/*
 * Decides whether a planned raster may be made, and throws a worded std::runtime_error when it may
 * not. Two private helpers each look for one kind of problem and return its cause as text, an
 * empty string meaning none. The public check runs them in turn, then compares the planned bytes
 * with the free disk space, so the first cause found is the one reported. Every refusal leaves
 * through one function, which puts the product and its size before the cause.
 */
#include "crs/raster_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "foundation/file_utils.h"

namespace orb {

// Bytes in decimal units, as disks are sold: "812 GB", "34.6 TB".
std::string rasterPlanBytes(long double bytes) {
    const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    int unit = 0;
    // The second condition stops at the last unit, so a count beyond it stays in EB: 5e21 prints
    // as "5000 EB".
    while (bytes >= 1000 && unit + 1 < static_cast<int>(std::size(units))) {
        bytes /= 1000;
        ++unit;
    }
    char text[64];
    // Whole numbers from 100 up and for plain bytes, one decimal otherwise: 34600000000000 is
    // divided four times and gives "34.6 TB".
    std::snprintf(text, sizeof text, unit == 0 || bytes >= 100 ? "%.0Lf %s" : "%.1Lf %s", bytes,
                  units[unit]);
    return text;
}

namespace {

// A length in metres as the message says it: "6371 km", "250 m".
std::string distanceText(double metres) {
    char text[64];
    // The switch to kilometres comes at 10000 m, so 9999 prints as "9999 m" and 6371000 as "6371
    // km".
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
    // Leaves before the height is looked at, so a plan in such a system passes with any
    // surfaceHeight.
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
    // The height limit above holds for projected systems too; the limits below are in degrees and
    // fit only geographic ones.
    if (!plan.crs.isGeographic()) {
        return {};
    }
    const double span = plan.maxX - plan.minX;
    // The negated comparison also refuses a NaN span, which a plain "greater than" would let
    // through. Exactly 180 passes.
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

// Why the cells a planner chose are no distance; "" when they are one.
std::string cellProblem(const RasterPlan& plan) {
    // Without a chosen cell size the extent is not tested for being finite here; for geographic
    // plans the negated comparisons in groundProblem still catch it.
    if (!plan.cellSize) {
        return {};
    }
    const auto [x, y] = *plan.cellSize;
    const std::string cells = "its cells of " + degreesText(x) + " x " + degreesText(y) +
                              (plan.crs.name().empty() ? std::string() : " in " + plan.crs.name());
    if (!(std::isfinite(x) && x > 0) || !(std::isfinite(y) && y > 0)) {
        return cells + " are no ground distance: a cell's sides must be finite and positive";
    }
    if (!std::isfinite(plan.minX) || !std::isfinite(plan.minY) || !std::isfinite(plan.maxX) ||
        !std::isfinite(plan.maxY)) {
        // Ten significant digits, because the six of degreesText would turn a northing such as
        // 5123456.7 into "5.12346e+06".
        const auto at = [](double value) {
            char text[32];
            std::snprintf(text, sizeof text, "%.10g", value);
            return std::string(text);
        };
        return "its extent (" + at(plan.minX) + ", " + at(plan.minY) + ") to (" + at(plan.maxX) +
               ", " + at(plan.maxY) + ") is not finite";
    }
    // Counted in floating point: a count past any integer is the fault being named. An extent
    // whose corners are exchanged counts none here (its planner says it is empty).
    const double columns = (plan.maxX - plan.minX) / x;
    const double rows = (plan.maxY - plan.minY) / y;
    const double most = std::max(columns, rows);
    // An extent 1000000 units wide with cells of 0.0001 counts 1e+10 columns and is refused.
    if (!(most <= static_cast<double>(kMaxRasterSide))) {
        return cells + " are no ground distance: a side would count " + degreesText(most) +
               " of them, more than " + std::to_string(kMaxRasterSide);
    }
    return {};
}

std::string headOf(const RasterPlan& plan) {
    // A planner may refuse before it has a grid; the size is then left out rather than printed as
    // zero.
    if (plan.width == 0 || plan.height == 0) {
        return plan.what + " refused: ";
    }
    return plan.what + " of " + std::to_string(plan.width) + " x " + std::to_string(plan.height) +
           " cells refused: ";
}

}  // namespace

// A stated byte count wins, even zero; NaN marks it as unstated. The product is taken in floating
// point because width times height can overflow 64 bits.
long double plannedBytes(const RasterPlan& plan) {
    if (!std::isnan(plan.bytes)) {
        return static_cast<long double>(plan.bytes);
    }
    return static_cast<long double>(plan.width) * static_cast<long double>(plan.height) *
           static_cast<long double>(plan.bytesPerCell);
}

void refuseRasterPlan(const RasterPlan& plan, const std::string& cause) {
    throw std::runtime_error(headOf(plan) + cause);
}

// Cell sides are judged first, since the later causes mean little for a grid that cannot be
// counted. The disk comes last.
void checkRasterPlan(const RasterPlan& plan, std::optional<std::uint64_t> availableBytes) {
    if (const std::string why = cellProblem(plan); !why.empty()) {
        refuseRasterPlan(plan, why);
    }
    if (const std::string why = groundProblem(plan); !why.empty()) {
        refuseRasterPlan(plan, "its cells are no ground distance: " + why);
    }
    const long double bytes = plannedBytes(plan);
    if (availableBytes && bytes > static_cast<long double>(*availableBytes)) {
        // Changes the wording only; the comparison is the same for both ways of counting. A plan
        // that needs exactly the free space passes.
        const bool least = plan.counted == RasterPlanBytes::LeastCompressed;
        refuseRasterPlan(plan, std::string("it would take ") + (least ? "at least " : "") +
                                   rasterPlanBytes(bytes) +
                                   (least ? " compressed" : " uncompressed") + ", more than the " +
                                   rasterPlanBytes(static_cast<long double>(*availableBytes)) +
                                   " free on the disk of " +
                                   (plan.folder.empty() ? std::string(".") : plan.folder));
    }
}

void checkRasterPlan(const RasterPlan& plan) {
    // A plan of no bytes asks nothing of the disk.
    checkRasterPlan(plan, plannedBytes(plan) > 0 ? availableBytes(plan.folder) : std::nullopt);
}

}  // namespace orb
