#include "foundation/job_log.h"

#include <gtest/gtest.h>

#include "foundation/testing/log_capture.h"

namespace orb {
namespace job_log_test {

// The closing line reads as a process's exit code: 0 after success, 1 after a failure.
TEST(JobLog, TheClosingLineSaysZeroForSuccessAndOneForFailure) {
    struct Case {
        double seconds;
        bool succeeded;
        const char* line;
    };
    const Case kCases[] = {
        {2.5, true, "Finished processing in 2.5 sec (exit code 0)\n"},
        {2.5, false, "Finished processing in 2.5 sec (exit code 1)\n"},
        {-0.001, true, "Finished processing in 0 sec (exit code 0)\n"},
    };
    for (const Case& c : kCases) {
        testing::LogCapture log;
        logProcessingFinished(c.seconds, c.succeeded);
        EXPECT_EQ(log.out(), c.line);
    }
}

}  // namespace job_log_test
}  // namespace orb
