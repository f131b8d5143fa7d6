#include "crs/raster_plan_watch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace orb {

namespace {

// A share in percent as the refusal says it: two significant digits ("0.028", "6.2", "25").
std::string percentText(long double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2Lg", share * 100);
    return text;
}

}  // namespace

RasterPlanWatch::RasterPlanWatch(RasterPlan plan, std::size_t parts, long double units,
                                 FreeSpace freeSpace)
    : plan_(std::move(plan)), units_(units), freeSpace_(std::move(freeSpace)) {
    sample_ = std::max<std::size_t>(1, std::min(kSampleParts, parts / kSampleShareOfParts));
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
    if (ratios_.size() < sample_) {
        if (units > 0) {
            ratios_.push_back(partBytes / units);
            sampleUnits_ += units;
            sampleBytes_ += partBytes;
        }
        if (ratios_.size() < sample_) {
            return;
        }
    }
    if (!freeSpace_) {
        return;
    }
    const long double rest = std::max<long double>(units_ - doneUnits_, 0);
    if (!(rest > 0) || !(sampleUnits_ > 0)) {
        return;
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
    const long double floorBytes = plannedBytes(plan_);
    const long double floorRate =
        std::isfinite(floorBytes) && floorBytes > 0 && units_ > 0 ? floorBytes / units_ : 0;
    const long double least =
        std::max(mean - static_cast<long double>(kStandardErrors) * spread, floorRate);
    const std::optional<std::uint64_t> free = freeSpace_(plan_.folder);
    if (!free || !(rest * least > static_cast<long double>(*free))) {
        return;
    }
    refuseRasterPlan(plan_, "it would take about " + rasterPlanBytes(estimate()) +
                                " at the compression of its first " +
                                percentText(sampleUnits_ / units_) + " %, more than the " +
                                rasterPlanBytes(static_cast<long double>(*free) + doneBytes_) +
                                " free on the disk of " +
                                (plan_.folder.empty() ? std::string(".") : plan_.folder));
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
