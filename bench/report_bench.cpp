// The processing report of a 200-camera survey with its previews: wall and processor time and
// the peak resident memory of one exportReport, on one thread and on all the worker pool's,
// with the overlap preview's pixels compared between the two (the report is ours alone: no
// peer writes this document).
//
// Options: --cameras N (default 200, a grid of 20 columns), --points S (tie points on an S x S
// grid, default 300), --rounds R (default 3). The report's PDF goes to a scratch folder.

#include <omp.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_options.h"
#include "formats/report/processing_report.h"
#include "formats/report/report_application.h"
#include "formats/report/report_data.h"
#include "formats/report/testing/report_scene.h"
#include "foundation/progress.h"

namespace orb {
namespace {

// Peak resident set of the process so far (VmHWM), in MB; -1 when unreadable.
double peakResidentMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return -1;
}

// Restarts the peak count (the kernel's clear_refs 5), so each round measures its own.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double processorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Survey : testing::ReportScene {
    Survey(int cameraCount, int side) {
        reference();
        const auto s = sensor("Survey camera", 1000, 0.005, true);
        const int columns = 20;
        for (int i = 0; i < cameraCount; ++i) {
            const double x = (i % columns - columns / 2) * 8.0, y = (i / columns - 5) * 8.0;
            camera(s, {x, y, -60}, {0.01 * (i % 3), -0.01 * (i % 5), 0.02 * (i % 2)});
        }
        tiePoints(side, 0, 0.4);
        finish();
    }
};

}  // namespace

int runBenchmark(int argc, char** argv) {
    const bench::Options options(&argc, argv, {"--cameras", "--points", "--rounds"});
    bench::refuseLeftArguments(argc, argv, options.list(), false);
    const int cameras = static_cast<int>(options.integer("--cameras", 200, 1, 100000));
    const int side = static_cast<int>(options.integer("--points", 300, 2, 10000));
    const int rounds = static_cast<int>(options.integer("--rounds", 3, 1, 1000));
    ensureGuiApplication();
    Survey survey(cameras, side);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "orb-report-bench";
    std::filesystem::create_directories(folder);
    const int many = std::max(1u, std::thread::hardware_concurrency());
    std::printf("report of %d cameras, %d tie points; 1 and %d threads, %d rounds\n", cameras,
                side * side, many, rounds);
    const std::array<double, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The overlap preview on both thread counts: its pixels must agree.
    ReportImages one, all;
    for (auto* images : {&one, &all}) {
        omp_set_num_threads(images == &one ? 1 : many);
        images->setViewTransform(identity.data());
        images->collectSurveyExtent(survey.frame);
        images->renderPreviewImages(survey.frame, ProgressCallback());
    }
    const bool agree =
        one.overlap.width == all.overlap.width &&
        std::equal(one.overlap.data, one.overlap.data + one.overlap.width * one.overlap.height * 3,
                   all.overlap.data);
    std::printf("check overlap preview at 1 and %d threads: %s\n", many,
                agree ? "agree" : "DIFFER");
    for (int round = 1; round <= rounds; ++round) {
        for (const int threads : {1, many}) {
            omp_set_num_threads(threads);
            const std::string path = (folder / "report.pdf").string();
            resetPeak();
            const double cpu0 = processorSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok =
                exportReport(survey.frame, path, "", "", identity.data(), ProgressCallback());
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const double cpu = processorSeconds() - cpu0;
            std::printf(
                "round %d, %2d threads: %s, wall %.2f s, processor %.2f s, peak %.0f MB, "
                "%.0f kB\n",
                round, threads, ok ? "written" : "FAILED", wall, cpu, peakResidentMB(),
                double(std::filesystem::file_size(path)) / 1024.0);
        }
    }
    std::filesystem::remove_all(folder);
    return agree ? 0 : 1;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmark(argc, argv);
}
