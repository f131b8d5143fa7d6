// CoordinateTransform::transformPoint from geocentric WGS 84 into WGS 84 / UTM zone 33N, per
// million points, beside PROJ's proj_trans_generic doing the same conversion (EPSG:4978 to
// EPSG:32633). PROJ is loaded at run time (libproj.so.25 of Debian libproj-dev / libproj25), so
// the program builds without it; when it is missing only our side runs. After the runs the time
// per million points of both and their ratio (ours / PROJ) are printed.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <proj.h>

#include <cstdio>
#include <random>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/coordinate_transform.h"

#include "ratio_reporter.h"

namespace {

constexpr int kPoints = 1000000;

// Geocentric WGS 84 points spread over zone 33 (12..18 E, 40..60 N) at heights of 0..2000 m.
const std::vector<vector3<double>>& points() {
    static const std::vector<vector3<double>> pts = [] {
        CoordinateSystem geo;
        geo.init("EPSG::4326");
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> lon(12, 18), lat(40, 60), h(0, 2000);
        std::vector<vector3<double>> out(kPoints);
        for (auto& p : out)
            p = geo.unproject({lon(rng), lat(rng), h(rng)});
        return out;
    }();
    return pts;
}

void BM_Ours(benchmark::State& state) {
    CoordinateSystem utm;
    utm.init("EPSG::32633");
    const CoordinateTransform t(Matrix4x4::identity(), utm, Matrix4x4::identity());
    const auto& pts = points();
    std::vector<vector3<double>> out(pts.size());
    for (auto _ : state) {
        for (size_t i = 0; i < pts.size(); ++i)
            out[i] = t.transformPoint(pts[i]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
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
        if (!lib)
            lib = dlopen("libproj.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return;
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
        if (lib)
            dlclose(lib);
    }
    bool ok() const {
        return contextCreate && contextDestroy && createCrsToCrs && destroy && transGeneric;
    }
};

void BM_Proj(benchmark::State& state) {
    static Proj proj;
    if (!proj.ok()) {
        state.SkipWithError("PROJ (libproj.so.25) not found");
        return;
    }
    PJ_CONTEXT* ctx = proj.contextCreate();
    PJ* op = proj.createCrsToCrs(ctx, "EPSG:4978", "EPSG:32633", nullptr);
    if (!op) {
        proj.contextDestroy(ctx);
        state.SkipWithError("PROJ cannot create EPSG:4978 -> EPSG:32633");
        return;
    }
    const auto& pts = points();
    std::vector<double> x(kPoints), y(kPoints), z(kPoints);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kPoints; ++i)
            x[i] = pts[i].x, y[i] = pts[i].y, z[i] = pts[i].z;
        state.ResumeTiming();
        proj.transGeneric(op, PJ_FWD, x.data(), sizeof(double), kPoints, y.data(), sizeof(double),
                          kPoints, z.data(), sizeof(double), kPoints, nullptr, 0, 0);
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    proj.destroy(op);
    proj.contextDestroy(ctx);
}


}  // namespace

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Proj)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // One iteration transforms a million points.
    reporter.printRatio("ms per million points, ours / PROJ", "BM_Ours", "BM_Proj");
    return 0;
}
