#pragma once

// The one way progress displays write a duration ("hh:mm:ss"), the time stamp of a server's
// last error ("[hh:mm:ss]" today, "[dd.MM.yyyy hh:mm:ss]" on another day) and a batch's last
// error line.
//
// Threads: pure functions. Fails: never; NaN and negative durations read as 0.

#include <QDateTime>
#include <QString>

#include "network/protocol/control_client.h"

namespace orb {

// Seconds truncated toward zero, written as hours, minutes and seconds separated by ":", each
// with at least two digits (65 gives "00:01:05", 360000 gives "100:00:00").
QString formatDuration(double seconds);

// The stamp of an error at `secondsSince1970` in local time: "[hh:mm:ss]" when its date is the
// date of `now`, "[dd.MM.yyyy hh:mm:ss]" otherwise.
QString formatErrorStamp(qint64 secondsSince1970,
                         const QDateTime& now = QDateTime::currentDateTime());

// A batch's last error as the operator reads it: its stamp, the failed task under `taskTitle`
// (its name where the title is empty) with the chunk and frame of its work item, then the
// node's message: "[09:41:07] Export Panorama on chunk 0 frame 2: Nothing to export: ...". The
// stamp and the message alone where the error names no task (an older server).
QString formatBatchError(const ControlClient::BatchStatus& status, const QString& taskTitle,
                         const QDateTime& now = QDateTime::currentDateTime());

}  // namespace orb
