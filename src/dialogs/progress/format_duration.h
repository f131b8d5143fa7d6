#pragma once

// The one way progress displays write a duration ("hh:mm:ss") and the time stamp of a server's
// last error ("[hh:mm:ss]" today, "[dd.MM.yyyy hh:mm:ss]" on another day).
//
// Threads: a pure function. Fails: never; NaN and negative durations read as 0.

#include <QDateTime>
#include <QString>

namespace orb {

// Seconds truncated toward zero, written as hours, minutes and seconds separated by ":", each
// with at least two digits (65 gives "00:01:05", 360000 gives "100:00:00").
QString formatDuration(double seconds);

// The stamp of an error at `secondsSince1970` in local time: "[hh:mm:ss]" when its date is the
// date of `now`, "[dd.MM.yyyy hh:mm:ss]" otherwise.
QString formatErrorStamp(qint64 secondsSince1970,
                         const QDateTime& now = QDateTime::currentDateTime());

}  // namespace orb
