// A hand-held sequence: 30 views on a short path (small baselines) of near objects standing in
// front of a far wall, the truth ray-cast from the scene's own solids (rendered_scene_truth.h). A
// stereo matcher smooths depth into the wall's weakly textured band from the near surfaces, and
// neighbouring views smooth it alike: in two views of every three the wall's pixels carry an
// invented surface well in front of it, the same surface in each of them, so those views agree.
// The third view measures the wall. Fused by the dense cloud builder, the cloud must hold no
// floating points (points more than 10 % in front of the true surface as the middle view sees it),
// while staying as complete and accurate as the cloud of the honest views alone.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dense/building/dense_cloud_builder.h"
#include "dense/building/testing/rendered_fusion.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace depth_fusion_handheld_test {

using V3 = vector3<double>;
using orb::testing::FusionScore;

constexpr int kViews = 30;
// Depths beyond this lie on the far wall or the far ground: the band a matcher fills by smoothing.
constexpr double kFarBand = 12;
// The invented surface: the plane x = kPhantomX, in front of the wall at x = -20.
constexpr double kPhantomX = -3;

// The scene: the ground, a wall facing the cameras 26 units away, a box and a cylinder about 5
// away; 30 views of 240 x 180 on a 1.5 units long hand-held path looking at the objects.
orb::testing::RenderedScene handheldScene() {
    orb::testing::RenderedSceneSpec spec;
    spec.photos = 0;
    spec.objects = 0;
    spec.width = 240;
    spec.height = 180;
    spec.backWall = 20;
    orb::testing::RenderedScene s = orb::testing::describeScene(spec);
    orb::testing::ScenePrimitive box;
    box.kind = orb::testing::ScenePrimitive::Kind::box;
    box.halfWidth = 1;
    box.height = 2.5;
    box.turn = 20;
    s.primitives.push_back(box);
    orb::testing::ScenePrimitive cylinder;
    cylinder.kind = orb::testing::ScenePrimitive::Kind::cylinder;
    cylinder.base[0] = 0.5;
    cylinder.base[1] = 2.2;
    cylinder.radius = 0.6;
    cylinder.height = 1.6;
    s.primitives.push_back(cylinder);
    for (int k = 0; k < kViews; ++k) {
        orb::testing::RenderedView v;
        const double a = double(k) / (kViews - 1);
        // A hand's wobble beside the sideways sweep.
        const double c[3] = {6 + 0.1 * std::sin(5.0 * k), -0.75 + 1.5 * a,
                             1.6 + 0.1 * std::cos(3.0 * k)};
        const double t[3] = {0, 0.6, 1};
        orb::testing::rendered_scene_detail::lookAt(v, c, t, 2 * std::sin(7.0 * k));
        char label[32];
        std::snprintf(label, sizeof label, "view_%03d", k);
        v.label = label;
        s.views.push_back(v);
    }
    return s;
}

// Invented depth in a view: the far band's pixels moved onto the phantom plane.
void inventFarDepth(DepthImage& d) {
    const Matrix4x4& t = d.transform;
    const double cx = t(0, 3);
    for (std::uint64_t v = 0; v < d.height; ++v) {
        for (std::uint64_t u = 0; u < d.width; ++u) {
            float& z = d.at(u, v);
            if (!(z > kFarBand)) {
                continue;
            }
            const V3 ray = d.calibration.unproject({u + 0.5, v + 0.5});  // z = 1
            const double dx = t(0, 0) * ray.x + t(0, 1) * ray.y + t(0, 2) * ray.z;
            if (dx < 0) {
                const double depth = (kPhantomX - cx) / dx;
                if (depth > 0 && depth < z) {
                    z = float(depth);
                }
            }
        }
    }
}

struct Handheld {
    orb::testing::FusionViews views;
    std::vector<V3> samples;

    // `invent`: whether two views of three carry the invented far depth.
    explicit Handheld(bool invent) {
        views.scene = handheldScene();
        views.box.center = V3(-7, 0, 5);
        views.box.size = V3(28, 41, 11);
        const orb::testing::RenderedScene& s = views.scene;
        orb::testing::DepthDegradation how;
        how.noise = 0.5;
        how.holeShare = 0.03;
        for (std::size_t k = 0; k < s.views.size(); ++k) {
            const orb::testing::RenderedView& view = s.views[k];
            auto d = std::make_shared<DepthImage>(std::uint64_t(s.width), std::uint64_t(s.height));
            d->calibration.type = Calibration::ideal;
            d->calibration.width = std::uint64_t(s.width);
            d->calibration.height = std::uint64_t(s.height);
            d->calibration.f = s.focal;
            Matrix4x4 t = Matrix4x4::identity();
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    t(r, c) = view.rotation[3 * c + r];
                }
                t(r, 3) = view.centre[r];
            }
            d->transform = t;
            const std::vector<float> truth = orb::testing::trueDepthImage(s, view);
            std::copy(truth.begin(), truth.end(), d->data);
            if (invent && k % 3 != 2) {
                inventFarDepth(*d);
            }
            orb::testing::rendered_fusion_detail::clearOutside(*d, views.box);
            orb::testing::rendered_fusion_detail::degrade(*d, how, 7 * 1000003 + k);
            views.depths.push_back(d);
        }
        samples = orb::testing::seenSamples(views, 0.1);
    }

    std::vector<V3> fuse(double& resolution) const {
        orb::testing::FusionFrame f(views.depths);
        DenseCloudBuilder builder;
        builder.region = views.box;
        auto cloud = std::make_shared<DenseCloud>();
        ::orb::testing::LogCapture quiet;
        builder.build(f.frame, f.depthMaps.get(), cloud.get(), ProgressCallback());
        resolution = builder.resolution();
        return orb::testing::leafPositions(*cloud->firstTile()->points);
    }

    // Share of the points that stand more than 10 % in front of the surface the middle view sees
    // along their ray (or where it sees nothing).
    double floatingShare(const std::vector<V3>& points) const {
        const orb::testing::RenderedView& mid = views.scene.views[kViews / 2];
        std::size_t floating = 0;
        for (const V3& p : points) {
            const V3 c(mid.centre[0], mid.centre[1], mid.centre[2]);
            const double distance = (p - c).norm();
            const V3 u = (p - c) / distance;
            const double dir[3] = {u.x, u.y, u.z};
            const orb::testing::SceneHit hit = orb::testing::firstHit(views.scene, mid.centre, dir);
            floating += hit.solid < 0 || distance < 0.9 * hit.t ? 1 : 0;
        }
        return points.empty() ? 0.0 : double(floating) / double(points.size());
    }

    // Scored against every sample, or with `nearOnly` the points and samples in front of the
    // far band alone (the objects and the ground before them, which the invented depth does not
    // touch).
    FusionScore score(const std::vector<V3>& points, double resolution,
                      bool nearOnly = false) const {
        if (!nearOnly) {
            return orb::testing::scoreAgainstScene(views, samples, points, 3 * resolution,
                                                   1.5 * resolution);
        }
        const double* c = views.scene.views[kViews / 2].centre;
        const auto near = [&](const std::vector<V3>& all) {
            std::vector<V3> out;
            for (const V3& p : all) {
                if ((p - V3(c[0], c[1], c[2])).norm() < kFarBand) {
                    out.push_back(p);
                }
            }
            return out;
        };
        return orb::testing::scoreAgainstScene(views, near(samples), near(points), 3 * resolution,
                                               1.5 * resolution);
    }
};

std::string describe(const char* who, const FusionScore& s, double floating) {
    return std::string(who) + ": " + std::to_string(s.points) + " points, mean " +
           std::to_string(s.meanDistance) + ", p90 " + std::to_string(s.p90Distance) +
           ", outliers " + std::to_string(s.outlierShare) + ", completeness " +
           std::to_string(s.completeness) + ", floating " + std::to_string(floating);
}

TEST(DepthFusionHandheld, AgreeingInventedDepthDoesNotFloatInTheCloud) {
    const Handheld honest(false);
    const Handheld invented(true);
    ASSERT_TRUE(invented.views.scene.ok()) << invented.views.scene.error;
    ASSERT_EQ(invented.views.depths.size(), std::size_t(kViews));
    ASSERT_GT(invented.samples.size(), 10000u);

    double r0 = 0, r1 = 0;
    const auto clean = honest.fuse(r0);
    const auto ours = invented.fuse(r1);
    const double f0 = honest.floatingShare(clean), f1 = invented.floatingShare(ours);
    const FusionScore s0 = honest.score(clean, r0), s1 = invented.score(ours, r0);
    const FusionScore n0 = honest.score(clean, r0, true), n1 = invented.score(ours, r0, true);
    std::printf("resolution %g %g\n%s\n%s\n", r0, r1, describe("honest", s0, f0).c_str(),
                describe("invented", s1, f1).c_str());
    std::printf("%s\n%s\n", describe("honest near", n0, 0).c_str(),
                describe("invented near", n1, 0).c_str());
    ASSERT_GT(s0.points, 10000u);
    ASSERT_GT(n0.points, 10000u);
    EXPECT_LT(f0, 0.001);
    // First run: 0.44 % float (32 % before free space was tested; 1.1 % since the views that see
    // through weigh three times against the support instead of removing), completeness 0.751 (0.15
    // before; the honest views alone 0.878: the wall of the inventing views is lost); in front of
    // the far band completeness 0.977 and p90 0.0039 (honest 0.978 and 0.0053; the invented
    // depths move the builder's point spacing from 0.059 to 0.041). The mean distance there
    // counts the few floating points left (the phantom plane lies in front of the far band).
    EXPECT_LT(f1, 0.02) << "points of the invented surface float in front of the wall";
    EXPECT_GT(s1.completeness, 0.7);
    EXPECT_GT(n1.completeness, n0.completeness - 0.01);
    EXPECT_LT(n1.p90Distance, 1.1 * n0.p90Distance);
}

}  // namespace depth_fusion_handheld_test
}  // namespace orb
