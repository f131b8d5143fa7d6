/*
 * Formats a job's closing line as one log statement; std::max(0.0, seconds) turns a NaN duration
 * into 0 too.
 */
#include "foundation/job_log.h"

#include <algorithm>
#include <ostream>

#include "foundation/log.h"

namespace orb {

void logProcessingFinished(double seconds, bool succeeded) {
    logOut() << "Finished processing in " << std::max(0.0, seconds) << " sec (exit code "
             << (succeeded ? 0 : 1) << ")" << std::endl;
}

}  // namespace orb
