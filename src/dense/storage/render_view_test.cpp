#include "dense/storage/render_view.h"

#include <gtest/gtest.h>

namespace orb {
namespace render_view_test {

RenderView view(bool perspective) {
    RenderView v;
    v.width = 200;
    v.height = 100;
    v.nearPlane = 1;
    v.farPlane = 10;
    v.perspective = perspective;
    v.pose(0, 3) = 10;  // the camera at (10, 0, 0), looking down -z
    return v;
}

TEST(RenderView, ProjectsTheAxisToTheWindowCentreAndDepthsFromNearToFar) {
    for (const bool perspective : {true, false}) {
        SCOPED_TRACE(perspective);
        const RenderView v = view(perspective);
        const vector3<double> near = v.project({10, 0, -1});
        EXPECT_NEAR(near.x, 100, 1e-12);
        EXPECT_NEAR(near.y, 50, 1e-12);
        EXPECT_NEAR(near.z, 0, 1e-12);
        EXPECT_NEAR(v.project({10, 0, -10}).z, 1, 1e-12);
        // Perspective depth is not linear: at distance 5, (35/9 / 5 + 1) / 2 = 8/9.
        EXPECT_NEAR(v.project({10, 0, -5}).z, perspective ? 8.0 / 9 : 4.0 / 9, 1e-12);
    }
    // A point at the right edge of the near plane lands on the window's right edge; one at the
    // top of the far plane on the top edge.
    const RenderView v = view(true);
    EXPECT_NEAR(v.project({11, 0, -1}).x, 200, 1e-9);
    EXPECT_NEAR(v.project({10, 10, -10}).y, 100, 1e-9);
}

TEST(RenderView, FrustumTestNeedsEveryPlaneToHaveAPointInside) {
    const RenderView v = view(true);
    struct Case {
        const char* name;
        std::vector<vector3<double>> points;
        bool meets;
    };
    const Case cases[] = {
        {"no points", {}, false},
        {"one point inside", {{10, 0, -5}}, true},
        {"behind the camera", {{10, 0, 1}, {11, 1, 2}}, false},
        {"beyond the far plane", {{10, 0, -10.5}}, false},
        {"just before the far plane", {{10, 0, -9.99}}, true},
        {"left of the view", {{0, 0, -5}}, false},
        {"a box around the view", {{0, -20, -2}, {20, 20, -2}, {0, -20, -8}, {20, 20, -8}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(v.intersectsFrustum(c.points), c.meets);
    }
}

}  // namespace render_view_test
}  // namespace orb
