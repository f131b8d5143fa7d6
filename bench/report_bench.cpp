// The processing report of a 200-camera survey with its previews: wall and processor time and
// the peak resident memory of one exportReport, on one thread and on all the worker pool's,
// with the overlap preview's pixels compared between the two (the report is ours alone: no
// peer writes this document, so the one-thread run stands as the peer of the run on every
// thread: the rounds alternate the two, and each round's ratio is printed once the previews
// agree).
//
// Options: --cameras N (default 200, a grid of 20 columns), --points S (tie points on an S x S
// grid, default 300), --rounds R (default 3). The report's PDF goes to a scratch folder.

#include "fair_comparison.h"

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
    bench::useSameAllocator();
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
    std::size_t differing = 0;
    const std::size_t bytes = one.overlap.width * one.overlap.height * 3;
    if (one.overlap.width != all.overlap.width || one.overlap.height != all.overlap.height) {
        differing = std::max<std::size_t>(bytes, 1);
    } else {
        for (std::size_t i = 0; i < bytes; ++i) {
            differing += one.overlap.data[i] != all.overlap.data[i] ? 1 : 0;
        }
    }
    const std::string what = "overlap preview, 1 and " + std::to_string(many) + " threads";
    bench::recordAgreement(what, static_cast<double>(differing), 0, "bytes");
    const bool agree = bench::agreed(what);
    const std::string path = (folder / "report.pdf").string();
    // One report on `threads` threads: wall and processor time, its peak resident set and size.
    const auto report = [&](int threads) {
        omp_set_num_threads(threads);
        resetPeak();
        const bench::CallTime t = bench::timeCall([&] {
            if (!exportReport(survey.frame, path, "", "", identity.data(), ProgressCallback())) {
                std::fprintf(stderr, "the report failed\n");
                std::exit(1);
            }
        });
        std::printf("  %2d threads: wall %.2f s, processor %.2f s, peak %.0f MB, %.0f kB\n",
                    threads, t.wall, t.cpu, peakResidentMB(),
                    double(std::filesystem::file_size(path)) / 1024.0);
        return t;
    };
    if (agree) {
        const std::string label = std::to_string(many) + "T";
        (void)bench::alternateCalls(
            label.c_str(), "1 thread", 1, rounds, [&] { return report(many); },
            [&] { return report(1); });
    } else {
        std::printf("no ratio: the previews differ between the thread counts\n");
    }
    std::filesystem::remove_all(folder);
    return agree ? 0 : 1;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmark(argc, argv);
}
