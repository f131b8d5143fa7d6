// The adaptive side test beside a plain exact evaluation over Boost rationals, on general-position
// and on near-collinear points; prints how many times faster the adaptive test is.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <boost/multiprecision/cpp_int.hpp>

#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "numeric/orientation.h"

namespace orb {

namespace {

using P = vector2<double>;
using Triple = std::array<P, 3>;

// The fixed seed gives both tests the same points for a given flag. In the near-collinear case r
// is replaced by a point of segment pq, whose rounded coordinates leave it on the line or a hair
// off it, where the sign is hardest to decide.
std::vector<Triple> makeTriples(bool nearCollinear) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> coord(-1000.0, 1000.0);
    std::uniform_real_distribution<double> param(0.0, 1.0);
    std::vector<Triple> out;
    for (int i = 0; i < 4096; ++i) {
        const P p(coord(rng), coord(rng)), q(coord(rng), coord(rng));
        P r(coord(rng), coord(rng));
        if (nearCollinear) {
            const double t = param(rng);
            r = P(p.x + t * (q.x - p.x), p.y + t * (q.y - p.y));
        }
        out.push_back({p, q, r});
    }
    return out;
}

// Doubles convert to rationals without loss and before the subtraction, so no step rounds and the
// sign is exact. A left turn gives -1: p (0,0), q (1,0), r (0,1) has det 1.
int plainExact(const P& p, const P& q, const P& r) {
    using boost::multiprecision::cpp_rational;
    const cpp_rational det =
        (cpp_rational(q.x) - cpp_rational(p.x)) * (cpp_rational(r.y) - cpp_rational(p.y)) -
        (cpp_rational(q.y) - cpp_rational(p.y)) * (cpp_rational(r.x) - cpp_rational(p.x));
    return det > 0 ? -1 : (det < 0 ? 1 : 0);
}

// The points are made before timing starts, so only the test and the index step are timed.
template <int (*Test)(const P&, const P&, const P&)>
void run(benchmark::State& state) {
    const auto triples = makeTriples(state.range(0) != 0);
    std::size_t i = 0;
    bench::timeCalls(state, [&] {
        // The mask wraps the index, 4096 back to 0, and holds only while makeTriples returns 4096
        // triples, a power of two.
        const Triple& t = triples[i++ & 4095];
        benchmark::DoNotOptimize(Test(t[0], t[1], t[2]));
    });
}

int adaptive(const P& p, const P& q, const P& r) {
    return orientation2d(p, q, r);
}

// The argument becomes the name's suffix, as in "adaptive/1", which runBenchmarks uses to look up
// the times.
BENCHMARK(run<adaptive>)->Name("adaptive")->Arg(0)->Arg(1);
BENCHMARK(run<plainExact>)->Name("plain_exact")->Arg(0)->Arg(1);

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* arg : {"/0", "/1"}) {
        const double ours = reporter.times["adaptive" + std::string(arg)];
        const double peer = reporter.times["plain_exact" + std::string(arg)];
        if (ours > 0 && peer > 0) {
            std::printf("%s points: adaptive test is %.1fx faster than plain exact evaluation\n",
                        arg[1] == '0' ? "general-position" : "near-collinear", peer / ours);
        }
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
