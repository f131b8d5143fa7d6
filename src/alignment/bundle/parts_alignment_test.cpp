#include "alignment/bundle/parts_alignment.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "alignment/bundle/internal/parts_frame.h"
#include "foundation/testing/log_capture.h"
#include "numeric/rotation.h"

namespace orb {
namespace parts_alignment_test {

// A similarity x -> s R x + t as a 4x4 matrix.
Matrix4x4 similarity(double s, const vector3<double>& axisAngle, const vector3<double>& t) {
    Matrix3x3 R;
    rodriguesToMatrix(axisAngle, R);
    Matrix4x4 M = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            M(r, c) = s * R(r, c);
        }
    }
    M(0, 3) = t.x;
    M(1, 3) = t.y;
    M(2, 3) = t.z;
    return M;
}

vector3<double> apply(const Matrix4x4& M, const vector3<double>& p) {
    return transformPoint(M, p);
}

// World points seen by parts whose frames differ from the world by known similarities; each part
// stores its points in its own frame, with a little noise.
struct Scene {
    std::vector<Matrix4x4> toPart;  // world -> part frame
    PartsAlignment alignment{0, 0};
};

Scene makeScene(const std::vector<std::vector<int>>& pointsOfPart, int pointCount, double noise,
                bool scale) {
    Scene s;
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-1, 1);
    std::normal_distribution<double> n(0, noise);
    std::vector<vector3<double>> world;
    for (int p = 0; p < pointCount; ++p) {
        world.emplace_back(10 * u(rng), 10 * u(rng), 3 * u(rng));
    }
    s.alignment = PartsAlignment(pointsOfPart.size(), static_cast<std::size_t>(pointCount));
    for (std::size_t k = 0; k < pointsOfPart.size(); ++k) {
        const Matrix4x4 M = k == 0 ? Matrix4x4::identity()
                                   : similarity(scale ? 1 + 0.5 * u(rng) : 1.0,
                                                {0.5 * u(rng), 0.5 * u(rng), 2 * u(rng)},
                                                {20 * u(rng), 20 * u(rng), 5 * u(rng)});
        s.toPart.push_back(M);
        for (const int p : pointsOfPart[k]) {
            PartsAlignment::Observation o;
            o.point = p;
            const vector3<double> q = apply(M, world[static_cast<std::size_t>(p)]);
            o.position[0] = q.x + n(rng);
            o.position[1] = q.y + n(rng);
            o.position[2] = q.z + n(rng);
            s.alignment.parts[k].observations.push_back(o);
        }
    }
    return s;
}

std::vector<int> range(int from, int to) {
    std::vector<int> r;
    for (int i = from; i < to; ++i) {
        r.push_back(i);
    }
    return r;
}

// Recovered transforms map each part's frame into the reference's: M_k = toPart_0 toPart_k^-1.
TEST(PartsAlignment, RecoversKnownSimilaritiesAlongAChain) {
    // Part 2 shares no point with part 0: it joins in the second pass through part 1.
    Scene s = makeScene({range(0, 10), range(5, 20), range(15, 25)}, 25, 0.0, true);
    s.alignment.verbose = 0;
    ASSERT_TRUE(s.alignment.optimize(0));
    for (std::size_t k = 0; k < 3; ++k) {
        Matrix4x4 M;
        ASSERT_TRUE(s.alignment.transform(k, M)) << k;
        const Matrix4x4 expected = s.toPart[0] * inverse(s.toPart[k]);
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(M.m[i], expected.m[i], 1e-8) << k << " " << i;
        }
    }
}

TEST(PartsAlignment, PartsWithFewerThanThreeCommonPointsStayUnaligned) {
    Scene s = makeScene({range(0, 10), {8, 9, 30, 31}, range(3, 6)}, 40, 0.0, true);
    s.alignment.verbose = 0;
    ASSERT_TRUE(s.alignment.optimize(0));
    Matrix4x4 M;
    EXPECT_FALSE(s.alignment.transform(1, M));  // only points 8 and 9 in common
    EXPECT_TRUE(s.alignment.transform(2, M));   // exactly three
    EXPECT_FALSE(s.alignment.transform(7, M));
}

TEST(PartsAlignment, RigidFitsKeepUnitScale) {
    Scene s = makeScene({range(0, 12), range(4, 16)}, 16, 0.01, false);
    s.alignment.verbose = 0;
    s.alignment.fitScale = false;
    ASSERT_TRUE(s.alignment.optimize(0));
    Matrix4x4 M;
    ASSERT_TRUE(s.alignment.transform(1, M));
    const vector3<double> scales = scalePart(M);
    EXPECT_NEAR(scales.x, 1.0, 1e-12);
    EXPECT_NEAR(scales.z, 1.0, 1e-12);
}

TEST(PartsAlignment, OnePartKeepsTheIdentityAndLogsFivePasses) {
    Scene s = makeScene({range(0, 7)}, 7, 0.0, true);
    testing::LogCapture log;
    const bool ok = s.alignment.optimize(0);
    ASSERT_TRUE(ok);
    Matrix4x4 M;
    ASSERT_TRUE(s.alignment.transform(0, M));
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(M.m[i], Matrix4x4::identity().m[i], 1e-12);
    }
    const std::string text = log.out();
    std::size_t lines = 0;
    for (std::size_t p = text.find("optimize: 7 points, "); p != std::string::npos;
         p = text.find("optimize: 7 points, ", p + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 5u);
    EXPECT_EQ(text.find("adding "), std::string::npos);
}

// A reference matrix that cannot be inverted leaves every matrix as it was instead of turning all
// of them into zeros.
TEST(PartsAlignment, SingularReferenceFrameChangesNothing) {
    std::vector<PartsAlignment::Part> parts(2);
    parts[0].matrix = Matrix4x4{};  // all zero
    parts[1].matrix = similarity(2.0, {0.1, 0.2, 0.3}, {1, 2, 3});
    const Matrix4x4 kept = parts[1].matrix;
    EXPECT_FALSE(internal::changeToReferenceFrame(parts, 0));
    EXPECT_EQ(parts[1].matrix, kept);
    parts[0].matrix = similarity(0.5, {0.3, 0, 0}, {4, 5, 6});
    ASSERT_TRUE(internal::changeToReferenceFrame(parts, 0));
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(parts[0].matrix.m[i], Matrix4x4::identity().m[i], 1e-12);
    }
}

}  // namespace parts_alignment_test

}  // namespace orb
