#include "crs/raster_plan_watch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace orb {

namespace {

// A share in percent as the refusal says it: two significant digits below 10 ("0.028", "6.2"),
// whole from there ("25", "99"), and "100" only once all of it is written.
std::string percentText(long double share) {
    const long double percent = share * 100;
    char text[32];
    if (percent < 10) {
        std::snprintf(text, sizeof text, "%.2Lg", percent);
    } else {
        // Two digits would print 99.5 and up as "1e+02"; and a part still to come is not all.
        const long double whole = std::round(percent);
        std::snprintf(text, sizeof text, "%.0Lf", percent < 100 ? std::min(whole, 99.0L) : whole);
    }
    return text;
}

}  // namespace

RasterPlanWatch::RasterPlanWatch(RasterPlan plan, std::size_t parts, long double units,
                                 FreeSpace freeSpace)
    : plan_(std::move(plan)), units_(units), freeSpace_(std::move(freeSpace)) {
    sample_ = std::max<std::size_t>(1, std::min(kSampleParts, parts / kSampleShareOfParts));
    if (!freeSpace_) {
        return;
    }
    const std::optional<std::uint64_t> free = freeSpace_(plan_.folder);
    if (!free) {
        return;
    }
    reserve_ = std::min(kReserveBytes, *free / kReserveShareOfFree);
    lastFree_ = static_cast<long double>(*free);
    // Nothing is written yet: the floor alone is judged, before the writer makes a file.
    refusal_ = judgeAt(*free, 0, 0, 0);
    if (!refusal_.empty()) {
        refuse();
    }
}

long double RasterPlanWatch::estimate() const {
    if (ratios_.size() < sample_ || !(sampleUnits_ > 0)) {
        return std::numeric_limits<long double>::quiet_NaN();
    }
    const long double rest = std::max<long double>(units_ - doneUnits_, 0);
    return doneBytes_ + rest * sampleBytes_ / sampleUnits_;
}

void RasterPlanWatch::written(long double units, long double bytes) {
    const long double partBytes = std::max<long double>(bytes - doneBytes_, 0);
    ++parts_;
    doneUnits_ += units;
    doneBytes_ = std::max(bytes, doneBytes_);
    if (ratios_.size() < sample_ && units > 0) {
        ratios_.push_back(partBytes / units);
        sampleUnits_ += units;
        sampleBytes_ += partBytes;
    }
    refusal_ = judge(0, doneBytes_);
    if (!refusal_.empty()) {
        refuse();
    }
}

void RasterPlanWatch::writing(long double units, long double bytes) {
    if (!fits(units, bytes)) {
        refuse();
    }
}

bool RasterPlanWatch::fits(long double units, long double bytes) {
    refusal_ = judge(units, bytes);
    return refusal_.empty();
}

void RasterPlanWatch::aboutToWrite(long double bytes) {
    refusal_ = judge(std::numeric_limits<long double>::quiet_NaN(), doneBytes_, bytes);
    if (!refusal_.empty()) {
        refuse();
    }
}

void RasterPlanWatch::refuse() const {
    refuseRasterPlan(plan_, refusal_);
}

std::string RasterPlanWatch::judge(long double units, long double bytes, long double coming) {
    if (!freeSpace_) {
        return {};
    }
    const std::optional<std::uint64_t> asked = freeSpace_(plan_.folder);
    if (!asked) {
        return {};
    }
    return judgeAt(*asked, units, bytes, coming);
}

std::string RasterPlanWatch::judgeAt(std::uint64_t asked, long double units, long double bytes,
                                     long double coming) {
    const long double free = static_cast<long double>(asked);
    if (std::isnan(bytes)) {
        // What the writer put on the disk since the count was last known.
        bytes = lastBytes_ + std::max<long double>(lastFree_ - free, 0);
    } else {
        lastFree_ = free;
        lastBytes_ = bytes;
    }
    const long double reserve = static_cast<long double>(reserve_);
    const long double room = free + bytes;  // what the product found, with what it wrote
    const bool counted = !std::isnan(units);
    const long double done = doneUnits_ + (counted ? std::max<long double>(units, 0) : 0);
    const long double rest = std::max<long double>(units_ - done, 0);
    const std::string disk = rasterPlanBytes(room) + " free on the disk of " +
                             (plan_.folder.empty() ? std::string(".") : plan_.folder) +
                             " less the " + rasterPlanBytes(reserve) +
                             " kept free for other writers";
    const long double floorBytes = plannedBytes(plan_);
    const long double floorRate =
        std::isfinite(floorBytes) && floorBytes > 0 && units_ > 0 ? floorBytes / units_ : 0;
    if (free - coming < reserve) {
        const long double rate = done > 0 ? bytes / done : 0;
        return "with " + percentText(units_ > 0 ? done / units_ : 0) +
               " % of it written it takes " + rasterPlanBytes(bytes + coming) + ", all of the " +
               disk + "; at that compression it would take about " +
               rasterPlanBytes(bytes + rest * std::max(rate, floorRate));
    }
    // Bytes of a part whose units are not known would be counted twice by the rest.
    if (!(rest > 0) || !counted) {
        return {};
    }
    if (!sampled() || !(sampleUnits_ > 0)) {
        if (rest * floorRate > free - reserve) {
            return "it would take at least " + rasterPlanBytes(bytes + rest * floorRate) +
                   ", more than the " + disk;
        }
        return {};
    }
    // The lower bound of the rest: the sample's mean less its standard errors, never below the
    // plan's floor; one part has no spread to judge by, so its rest counts at the floor.
    const long double mean = sampleBytes_ / sampleUnits_;
    const long double n = static_cast<long double>(ratios_.size());
    long double spread = std::numeric_limits<long double>::infinity();
    if (ratios_.size() > 1) {
        long double sum = 0;
        for (const long double r : ratios_) {
            sum += r;
        }
        const long double average = sum / n;
        long double squares = 0;
        for (const long double r : ratios_) {
            squares += (r - average) * (r - average);
        }
        spread = std::sqrt(squares / (n - 1)) / std::sqrt(n);
    }
    const long double least =
        std::max(mean - static_cast<long double>(kStandardErrors) * spread, floorRate);
    if (!(rest * least > free - reserve)) {
        return {};
    }
    // A floor above the sample's mean decided: the estimate says so rather than less.
    return "it would take about " + rasterPlanBytes(bytes + rest * std::max(mean, least)) +
           " at the compression of its first " + percentText(sampleUnits_ / units_) +
           " %, more than the " + disk;
}

std::vector<std::size_t> sampledFirst(std::size_t columns, std::size_t rows, std::size_t sample) {
    const std::size_t count = columns * rows;
    sample = std::min(sample, count);
    std::vector<std::size_t> order;
    order.reserve(count);
    std::vector<char> taken(count, 0);
    // Rows evenly, columns along the golden ratio's sequence, which spreads any number of them
    // over the row's length; a part taken already gives way to the next one free.
    constexpr long double kGoldenFraction = 0.6180339887498948482L;
    for (std::size_t i = 0; i < sample; ++i) {
        const std::size_t row = static_cast<std::size_t>(
            (static_cast<unsigned __int128>(2 * i + 1) * rows) / (2 * sample));
        const long double turn = (static_cast<long double>(i) + 0.5L) * kGoldenFraction;
        const std::size_t column =
            std::min(columns - 1, static_cast<std::size_t>((turn - std::floor(turn)) *
                                                           static_cast<long double>(columns)));
        std::size_t part = row * columns + column;
        while (taken[part] != 0) {
            part = (part + 1) % count;
        }
        order.push_back(part);
        taken[part] = 1;
    }
    for (std::size_t part = 0; part < count; ++part) {
        if (taken[part] == 0) {
            order.push_back(part);
        }
    }
    return order;
}

}  // namespace orb
