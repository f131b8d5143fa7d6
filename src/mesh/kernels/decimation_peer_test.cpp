// Quadric decimation beside CGAL's edge collapse: at equal face counts, the sampled symmetric
// Hausdorff distance of our result to the original must stay within a margin of CGAL's.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "mesh/kernels/testing/decimation_cgal_oracle.h"
#include "mesh/kernels/testing/decimation_fixtures.h"
#include "mesh/kernels/testing/render_test_data.h"

namespace orb {
namespace decimation_peer_test {

namespace dt = decimation_test;
namespace oracle = decimation_oracle;

// Ours may be this much worse than the better of CGAL's two policies at each face count.
// Measured (ours, Lindstrom-Turk, Garland-Heckbert, in model units): bunny at 2000 faces 0.0031,
// 0.0020, 0.0020; at 1000 faces 0.0031, 0.0029, 0.0039; at 400 faces 0.0110, 0.0156, 0.0110;
// bumpy sphere of radius 1 at 2000 faces 0.0032, 0.0058, 0.0036; at 500 faces 0.0162, 0.0202,
// 0.0137. The Hausdorff distance is a maximum, so single spots decide it: a margin, not a ratio.
constexpr double kDecimationPeerMargin = 1.75;
constexpr int kDecimationPeerSamples = 20000;

struct DecimationPeerErrors {
    std::size_t oursFaces = 0, theirsFaces = 0;
    double ours = 0, lindstromTurk = 0, garlandHeckbert = 0;
};

DecimationPeerErrors decimationPeerCompare(const Mesh& original, std::uint32_t target) {
    DecimationPeerErrors e;
    Mesh ours, lt, gh;
    (void)dt::drive(original, target, 0.1f, ours);  // the face count is checked by the caller
    EXPECT_TRUE(oracle::cgalDecimate(original, target, oracle::CgalPolicy::lindstromTurk, lt));
    EXPECT_TRUE(oracle::cgalDecimate(original, target, oracle::CgalPolicy::garlandHeckbert, gh));
    e.oursFaces = ours.faces.size();
    e.theirsFaces = lt.faces.size();
    e.ours = oracle::symmetricHausdorff(original, ours, kDecimationPeerSamples);
    e.lindstromTurk = oracle::symmetricHausdorff(original, lt, kDecimationPeerSamples);
    e.garlandHeckbert = oracle::symmetricHausdorff(original, gh, kDecimationPeerSamples);
    std::printf(
        "decimation to %u faces: Hausdorff ours %.5g (%zu faces), CGAL Lindstrom-Turk "
        "%.5g (%zu faces), CGAL Garland-Heckbert %.5g (%zu faces)\n",
        target, e.ours, ours.faces.size(), e.lindstromTurk, lt.faces.size(), e.garlandHeckbert,
        gh.faces.size());
    return e;
}

TEST(DecimationPeer, BunnyErrorWithinMarginOfCgal) {
    if (!oracle::available()) {
        GTEST_SKIP() << "CGAL was not found at build time (libcgal-dev)";
    }
    std::string path;
    const std::shared_ptr<Mesh> scan = render_test::loadBunny(path);
    if (scan == nullptr) {
        GTEST_SKIP() << "the bunny is missing: run scripts/fetch-testdata (" << path << ")";
    }
    ASSERT_EQ(scan->faces.size(), 3851u);
    // The scan has a few faces CGAL's halfedge mesh cannot hold as they are.
    Mesh bunny;
    ASSERT_TRUE(oracle::orientedManifoldCopy(*scan, bunny));
    for (const std::uint32_t target : {2000u, 1000u, 400u}) {
        const DecimationPeerErrors e = decimationPeerCompare(bunny, target);
        EXPECT_LE(e.oursFaces, target);
        EXPECT_GE(e.oursFaces + 1, target);
        const double peer = std::min(e.lindstromTurk, e.garlandHeckbert);
        EXPECT_LE(e.ours, kDecimationPeerMargin * peer) << target;
    }
}

TEST(DecimationPeer, BumpySphereErrorWithinMarginOfCgal) {
    if (!oracle::available()) {
        GTEST_SKIP() << "CGAL was not found at build time (libcgal-dev)";
    }
    Mesh sphere;
    dt::bumpySphere(5, 1.0, 0.15, sphere);
    for (const std::uint32_t target : {2000u, 500u}) {
        const DecimationPeerErrors e = decimationPeerCompare(sphere, target);
        EXPECT_LE(e.oursFaces, target);
        const double peer = std::min(e.lindstromTurk, e.garlandHeckbert);
        EXPECT_LE(e.ours, kDecimationPeerMargin * peer) << target;
    }
}

}  // namespace decimation_peer_test

}  // namespace orb
