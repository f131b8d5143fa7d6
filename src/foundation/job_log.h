#pragma once

// The line every local run of a job ends with on the log's standard output (log.h), one per
// job, whoever ran it: the command runner (a publish's packaging too), the progress dialog, a
// batch:
//
//   Finished processing in 12.5 sec (exit code 0)
//
// The code reads as a process's exit code: 0 for a job that succeeded, 1 for one that failed or
// was cancelled. A negative duration is written as 0.
//
// Threads: any thread (the log takes whole messages). Fails: never.

namespace orb {

void logProcessingFinished(double seconds, bool succeeded);

}  // namespace orb
