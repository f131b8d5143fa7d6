/*
 * Gathers the frame numbers named between commas as zero-based indices in a set, which sorts them
 * and drops duplicates.
 */
#include "gui/models/index_list.h"

#include <QStringList>

#include <algorithm>

namespace orb {

std::set<std::size_t> parseIndexList(const QString& text, std::size_t count) {
    std::set<std::size_t> result;
    const auto inRange = [count](long long n) {
        return n >= 1 && static_cast<unsigned long long>(n) <= count;
    };
    for (const QString& part : text.split(QLatin1Char(','), Qt::KeepEmptyParts)) {
        if (!part.contains(QLatin1Char('-'))) {
            // A number too large for int also reads as 0.
            const long long n = part.toInt();
            if (inRange(n)) {
                result.insert(static_cast<std::size_t>(n - 1));
            }
            continue;
        }
        // The part contains a "-", so the split yields at least two pieces and at(1) exists.
        const QStringList pieces = part.split(QLatin1Char('-'), Qt::KeepEmptyParts);
        // Only the numbers inside 1..count are visited, whatever the bounds typed.
        const long long a = std::max<long long>(pieces.at(0).toInt(), 1);
        // A missing upper bound reads as 0: "3-" gives a = 3, b = 0 and no steps.
        const long long b =
            std::min<long long>(pieces.at(1).toInt(), static_cast<long long>(count));
        for (long long n = a; n <= b; ++n) {
            result.insert(static_cast<std::size_t>(n - 1));
        }
    }
    return result;
}

}  // namespace orb
