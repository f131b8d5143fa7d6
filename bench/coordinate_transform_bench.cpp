// CoordinateTransform::transformPoint from geocentric WGS 84 into WGS 84 / UTM zone 33N, per
// million points, beside PROJ's proj_trans_generic doing the same conversion (EPSG:4978 to
// EPSG:32633); then the same into UTM 33N + EGM96 height (EPSG:32633+5773), where both sides
// sample the same EGM96 15' grid of Debian proj-data: PROJ reads egm96_15.gtx itself, we read a
// tiled float GeoTIFF that gdal_translate (gdal-bin) makes of it at start-up. PROJ is loaded at
// run time (libproj.so.25 of Debian libproj-dev / libproj25), so the program builds without it;
// when it is missing only our side runs. After the runs the time per million points of both and
// their ratio (ours / PROJ) are printed, with the largest difference between the two results.
// Two reference runs show the floor that GeographicLib, which our projection is bound to use,
// sets: the two calls transformPoint makes per point (Geocentric::Reverse and
// TransverseMercator::Forward) alone, and TransverseMercator::Forward alone.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <proj.h>
#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/TransverseMercator.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/coordinate_transform.h"
#include "crs/geoid_grid.h"

#include "fair_comparison.h"

namespace orb {

namespace {

constexpr int kPoints = 1000000;

// Geocentric WGS 84 points spread over zone 33 (12..18 E, 40..60 N) at heights of 0..2000 m.
const std::vector<vector3<double>>& points() {
    static const std::vector<vector3<double>> pts = [] {
        CoordinateSystem geo;
        (void)geo.init("EPSG::4326");  // a built-in code, read in the crs tests
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> lon(12, 18), lat(40, 60), h(0, 2000);
        std::vector<vector3<double>> out(kPoints);
        for (auto& p : out) {
            p = geo.unproject({lon(rng), lat(rng), h(rng)});
        }
        return out;
    }();
    return pts;
}

constexpr const char* kEgm96Gtx = "/usr/share/proj/egm96_15.gtx";

// EGM96 as a geoid grid our registry reads, made once per run; empty when it cannot be made.
const std::string& egm96GeoTiff() {
    static const std::string path = []() -> std::string {
        if (!std::filesystem::exists(kEgm96Gtx)) {
            return {};
        }
        const std::string out =
            (std::filesystem::temp_directory_path() / "orbisculp_bench_egm96.tif").string();
        const std::string command =
            "gdal_translate -q -of GTiff -co TILED=YES -a_srs EPSG:4326 "
            "-mo 'TIFFTAG_IMAGEDESCRIPTION=VERT_DATUM[\"EGM96 geoid\",2005,"
            "AUTHORITY[\"EPSG\",\"5171\"]]' " +
            std::string(kEgm96Gtx) + " " + out;
        if (std::system(command.c_str()) != 0 || !registerGeoid(out)) {
            return {};
        }
        return out;
    }();
    return path;
}

// Our results of the last run of each variant, compared with PROJ's after the runs.
std::vector<vector3<double>> gOurs[2];

void oursRun(benchmark::State& state, bool geoid) {
    if (geoid && egm96GeoTiff().empty()) {
        state.SkipWithError("no EGM96 grid (proj-data and gdal-bin are needed)");
        return;
    }
    CoordinateSystem utm;
    if (!utm.init(geoid ? "EPSG::32633+5773" : "EPSG::32633")) {
        state.SkipWithError("EPSG::32633 not read");
        return;
    }
    if (geoid && utm.vertical.datum.geoidIndex < 0) {
        state.SkipWithError("EGM96 grid not bound to EPSG::32633+5773");
        return;
    }
    const CoordinateTransform t(Matrix4x4::identity(), utm, Matrix4x4::identity());
    const auto& pts = points();
    std::vector<vector3<double>>& out = gOurs[geoid];
    out.resize(pts.size());
    bench::timeCalls(state, [&] {
        for (size_t i = 0; i < pts.size(); ++i) {
            out[i] = t.transformPoint(pts[i]);
        }
        benchmark::DoNotOptimize(out.data());
    });
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_Ours(benchmark::State& state) {
    oursRun(state, false);
}
void BM_OursGeoid(benchmark::State& state) {
    oursRun(state, true);
}

// The GeographicLib calls of transformPoint into UTM zone 33N alone, on the same points: the
// geocentric conversion and the projection (`withGeocentric`), or the projection alone of
// latitudes and longitudes worked out before the timed loop.
void geographicLibRun(benchmark::State& state, bool withGeocentric) {
    const double a = 6378137, f = 1 / 298.257223563;
    const GeographicLib::Geocentric geocentric(a, f);
    const GeographicLib::TransverseMercator tm(a, f, 0.9996);
    const auto& pts = points();
    std::vector<double> lat(pts.size()), lon(pts.size()), h(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        geocentric.Reverse(pts[i].x, pts[i].y, pts[i].z, lat[i], lon[i], h[i]);
    }
    std::vector<vector3<double>> out(pts.size());
    bench::timeCalls(state, [&] {
        for (size_t i = 0; i < pts.size(); ++i) {
            double la = lat[i], lo = lon[i], hi = h[i], x, y;
            if (withGeocentric) {
                geocentric.Reverse(pts[i].x, pts[i].y, pts[i].z, la, lo, hi);
            }
            tm.Forward(15, la, lo, x, y);
            out[i] = {500000 + x, y, hi};
        }
        benchmark::DoNotOptimize(out.data());
    });
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_GeographicLibCalls(benchmark::State& state) {
    geographicLibRun(state, true);
}
void BM_GeographicLibProjection(benchmark::State& state) {
    geographicLibRun(state, false);
}

// The few PROJ entry points used, resolved from the shared library.
struct Proj {
    void* lib = nullptr;
    decltype(&proj_context_create) contextCreate = nullptr;
    decltype(&proj_context_destroy) contextDestroy = nullptr;
    decltype(&proj_create_crs_to_crs) createCrsToCrs = nullptr;
    decltype(&proj_destroy) destroy = nullptr;
    decltype(&proj_trans_generic) transGeneric = nullptr;

    Proj() {
        lib = dlopen("libproj.so.25", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            lib = dlopen("libproj.so", RTLD_NOW | RTLD_LOCAL);
        }
        if (!lib) {
            return;
        }
        contextCreate =
            reinterpret_cast<decltype(contextCreate)>(dlsym(lib, "proj_context_create"));
        contextDestroy =
            reinterpret_cast<decltype(contextDestroy)>(dlsym(lib, "proj_context_destroy"));
        createCrsToCrs =
            reinterpret_cast<decltype(createCrsToCrs)>(dlsym(lib, "proj_create_crs_to_crs"));
        destroy = reinterpret_cast<decltype(destroy)>(dlsym(lib, "proj_destroy"));
        transGeneric = reinterpret_cast<decltype(transGeneric)>(dlsym(lib, "proj_trans_generic"));
    }
    ~Proj() {
        if (lib) {
            dlclose(lib);
        }
    }
    bool ok() const {
        return contextCreate && contextDestroy && createCrsToCrs && destroy && transGeneric;
    }
};

// Largest differences between our results and PROJ's, horizontal and vertical, in metres.
double gHorizontalDiff[2] = {-1, -1}, gVerticalDiff[2] = {-1, -1};

void projRun(benchmark::State& state, bool geoid) {
    static Proj proj;
    if (!proj.ok()) {
        state.SkipWithError("PROJ (libproj.so.25) not found");
        return;
    }
    const char* target = geoid ? "EPSG:32633+5773" : "EPSG:32633";
    PJ_CONTEXT* ctx = proj.contextCreate();
    PJ* op = proj.createCrsToCrs(ctx, "EPSG:4978", target, nullptr);
    if (!op) {
        proj.contextDestroy(ctx);
        state.SkipWithError("PROJ cannot create the operation");
        return;
    }
    const auto& pts = points();
    std::vector<double> x(kPoints), y(kPoints), z(kPoints);
    for (int w = 0; w < bench::kWarmUpCalls; ++w) {
        for (int i = 0; i < kPoints; ++i) {
            x[i] = pts[i].x, y[i] = pts[i].y, z[i] = pts[i].z;
        }
        proj.transGeneric(op, PJ_FWD, x.data(), sizeof(double), kPoints, y.data(), sizeof(double),
                          kPoints, z.data(), sizeof(double), kPoints, nullptr, 0, 0);
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kPoints; ++i) {
            x[i] = pts[i].x, y[i] = pts[i].y, z[i] = pts[i].z;
        }
        state.ResumeTiming();
        proj.transGeneric(op, PJ_FWD, x.data(), sizeof(double), kPoints, y.data(), sizeof(double),
                          kPoints, z.data(), sizeof(double), kPoints, nullptr, 0, 0);
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    const auto& ours = gOurs[geoid];
    if (ours.size() == pts.size()) {
        gHorizontalDiff[geoid] = gVerticalDiff[geoid] = 0;
        for (int i = 0; i < kPoints; ++i) {
            gHorizontalDiff[geoid] =
                std::max(gHorizontalDiff[geoid], std::hypot(ours[i].x - x[i], ours[i].y - y[i]));
            gVerticalDiff[geoid] = std::max(gVerticalDiff[geoid], std::abs(ours[i].z - z[i]));
        }
    }
    proj.destroy(op);
    proj.contextDestroy(ctx);
}

void BM_Proj(benchmark::State& state) {
    projRun(state, false);
}
void BM_ProjGeoid(benchmark::State& state) {
    projRun(state, true);
}

}  // namespace

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Proj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursGeoid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjGeoid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeographicLibCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeographicLibProjection)->Unit(benchmark::kMillisecond);

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // One iteration transforms a million points. The results were compared during the runs:
    // a tenth of a millimetre without geoid, a millimetre with it (PROJ interpolates its own
    // EGM96 grid, ours the GeoTIFF made from the same heights).
    for (int geoid = 0; geoid < 2; ++geoid) {
        if (gHorizontalDiff[geoid] >= 0) {
            bench::recordAgreement(geoid ? "with EGM96" : "ellipsoidal",
                                   std::max(gHorizontalDiff[geoid], gVerticalDiff[geoid]),
                                   geoid ? 1e-3 : 1e-4, "m");
        }
    }
    std::printf("\nms per million points, ours / PROJ:\n");
    bench::printComparison(reporter, "ellipsoidal", "BM_Ours", "BM_Proj");
    bench::printComparison(reporter, "with EGM96", "BM_OursGeoid", "BM_ProjGeoid");
    reporter.printRatio("GeographicLib's two calls alone, ms per million points, / PROJ",
                        "BM_GeographicLibCalls", "BM_Proj");
    reporter.printRatio("TransverseMercator::Forward alone, ms per million points, / PROJ",
                        "BM_GeographicLibProjection", "BM_Proj");
    for (int geoid = 0; geoid < 2; ++geoid) {
        if (gHorizontalDiff[geoid] >= 0) {
            std::printf("%s: largest difference to PROJ %.2g m horizontal, %.2g m vertical\n",
                        geoid ? "with EGM96" : "ellipsoidal", gHorizontalDiff[geoid],
                        gVerticalDiff[geoid]);
        }
    }
    if (!egm96GeoTiff().empty()) {
        std::filesystem::remove(egm96GeoTiff());
    }
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
