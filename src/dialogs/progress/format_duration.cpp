/*
 * Turns second counts and a batch's error status into display text without keeping state:
 * formatBatchError opens its line with the stamp from formatErrorStamp, while formatDuration works
 * alone.
 */
#include "dialogs/progress/format_duration.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orb {

QString formatDuration(double seconds) {
    // Beyond this a duration is not a real measurement; clamping keeps the cast defined.
    constexpr double kLongest = 1e15;
    // Negated so that NaN, for which every ordering test is false, also becomes 0; `seconds <= 0`
    // would let it reach the integer cast.
    if (!(seconds > 0)) {
        seconds = 0;
    }
    const auto total = static_cast<std::int64_t>(std::trunc(std::min(seconds, kLongest)));
    // For 3725.9 the total is 3725: 1 hour, 62 % 60 = 2 minutes, 5 seconds, giving "01:02:05".
    const std::int64_t h = total / 3600;
    const std::int64_t m = (total / 60) % 60;
    const std::int64_t s = total % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

QString formatErrorStamp(qint64 secondsSince1970, const QDateTime& now) {
    const QDateTime when = QDateTime::fromSecsSinceEpoch(secondsSince1970);
    // Both dates are taken in local time, so a `now` given in UTC still compares by the local day.
    const bool today = when.toLocalTime().date() == now.toLocalTime().date();
    return QLatin1Char('[') +
           when.toLocalTime().toString(today ? QStringLiteral("hh:mm:ss")
                                             : QStringLiteral("dd.MM.yyyy hh:mm:ss")) +
           QLatin1Char(']');
}

QString formatBatchError(const ControlClient::BatchStatus& status, const QString& taskTitle,
                         const QDateTime& now) {
    QString line = formatErrorStamp(status.errorTime, now) + QLatin1Char(' ');
    if (!status.errorTask.empty()) {
        line += taskTitle.isEmpty() ? QString::fromUtf8(status.errorTask) : taskTitle;
        // A negative index leaves its part out, and a frame is named only after a chunk.
        if (status.errorChunk >= 0) {
            line += QStringLiteral(" on chunk ") + QString::number(status.errorChunk);
            if (status.errorFrame >= 0) {
                line += QStringLiteral(" frame ") + QString::number(status.errorFrame);
            }
        }
        line += QStringLiteral(": ");
    }
    return line + QString::fromUtf8(status.errorMessage);
}

}  // namespace orb
