#include "formats/report/report_application.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "formats/report/processing_report.h"

namespace orb {
namespace report_application_test {

// A caller that made a plain QCoreApplication gets a refusal from the report, not an abort in
// Qt's font code. The child process holds the application object, so other tests keep theirs.
TEST(ReportApplicationDeathTest, APlainCoreApplicationIsRefusedNotAborted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        static int argc = 1;
        static char name[] = "report_test";
        static char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        if (ensureGuiApplication()) {
            std::_Exit(3);
        }
        const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        try {
            (void)exportReport(nullptr, "/nonexistent/report.pdf", "", "", identity,
                               ProgressCallback());
        } catch (const std::runtime_error& e) {
            std::_Exit(std::string(e.what()) ==
                               "Can't write report: no graphical application object (fonts)"
                           ? 0
                           : 2);
        }
        std::_Exit(1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace report_application_test
}  // namespace orb
