// The geometric truth of rendered scenes: ray hits, distances and surface samples of each kind of
// solid on small hand-made scenes, then the ray-cast truth against POV-Ray's own renderings of a
// generated scene (which solid each pixel sees, and where the sky is).

#include "alignment/sfm/testing/rendered_scene_truth.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "foundation/typed_image.h"
#include "image/formats/image_io.h"

namespace orb {
namespace rendered_scene_truth_test {

using testing::RenderedScene;
using testing::RenderedView;
using testing::ScenePrimitive;
using Kind = ScenePrimitive::Kind;

constexpr double kNone = std::numeric_limits<double>::infinity();

ScenePrimitive solid(Kind kind, double x, double y, double z) {
    ScenePrimitive p;
    p.kind = kind;
    p.base[0] = x;
    p.base[1] = y;
    p.base[2] = z;
    return p;
}

// One solid of each kind, apart from each other, on a ground disc of radius 45 (as generated
// scenes have): a box turned by 30 degrees at the origin, a cylinder, a sphere, a cone and a
// floating beacon.
RenderedScene smallScene() {
    RenderedScene scene;
    scene.width = 64;
    scene.height = 48;
    scene.focal = 40;
    scene.cx = 32;
    scene.cy = 24;
    ScenePrimitive ground = solid(Kind::cylinder, 0, 0, -0.2);
    ground.ground = true;
    ground.radius = 45;
    ground.height = 0.2;
    ScenePrimitive box = solid(Kind::box, 0, 0, 0);
    box.halfWidth = 1;
    box.height = 2;
    box.turn = 30;
    ScenePrimitive cylinder = solid(Kind::cylinder, 10, 0, 0);
    cylinder.radius = 1;
    cylinder.height = 2;
    ScenePrimitive sphere = solid(Kind::sphere, 0, 10, 0);
    sphere.radius = 1;
    ScenePrimitive cone = solid(Kind::cone, -10, 0, 0);
    cone.radius = 1;
    cone.topRadius = 0.2;
    cone.height = 2;
    scene.primitives = {ground, box, cylinder, sphere, cone};
    scene.beacon[0] = 5;
    scene.beacon[1] = 5;
    scene.beacon[2] = 3;
    scene.beaconRadius = 0.5;
    return scene;
}

// A point given in the box's own frame (turned by +30 degrees), in world coordinates.
std::array<double, 3> boxPoint(double x, double y, double z) {
    const double a = 30 * M_PI / 180;
    return {x * std::cos(a) - y * std::sin(a), x * std::sin(a) + y * std::cos(a), z};
}

// Rays with known first hits: just inside and just outside each solid's edge.
TEST(RenderedSceneTruth, RaysHitEachKindOfSolidWhereItsEdgesAre) {
    const RenderedScene scene = smallScene();
    const auto in = boxPoint(0.99, 0.99, 10), out = boxPoint(1.01, 0.99, 10);
    const auto mirrored = boxPoint(0.99, -0.99, 10);
    struct Case {
        const char* what;
        std::array<double, 3> origin, direction;
        double t;  // kNone: nothing, or the ground when `solid` is 0
        int solid;
    };
    const std::vector<Case> cases = {
        {"box top, inside a turned corner", in, {0, 0, -1}, 8, 1},
        {"box, outside a turned corner", out, {0, 0, -1}, 10, 0},
        {"box, the other corner", mirrored, {0, 0, -1}, 8, 1},
        {"box, unturned corner is outside", {0.99, 0.99, 10}, {0, 0, -1}, 10, 0},
        {"box side from afar", boxPoint(-5, 0.5, 1), boxPoint(1, 0, 0), 4, 1},
        {"box, just above its top", boxPoint(-5, 0.5, 2.01), boxPoint(1, 0, 0), kNone, -1},
        {"box, just below its top", boxPoint(-5, 0.5, 1.99), boxPoint(1, 0, 0), 4, 1},
        {"cylinder top, inside its rim", {10.99, 0, 10}, {0, 0, -1}, 8, 2},
        {"cylinder, outside its rim", {11.01, 0, 10}, {0, 0, -1}, 10, 0},
        {"cylinder side", {10.5, -5, 1}, {0, 1, 0}, 5 - std::sqrt(0.75), 2},
        {"cylinder, just inside its side", {10.99, -5, 1}, {0, 1, 0}, 5 - std::sqrt(1 - 0.9801), 2},
        {"cylinder, past its side", {11.01, -5, 1}, {0, 1, 0}, kNone, -1},
        {"sphere, just inside its outline",
         {-5, 10.99, 1},
         {1, 0, 0},
         5 - std::sqrt(1 - 0.9801),
         3},
        {"sphere, past its outline", {-5, 11.01, 1}, {1, 0, 0}, kNone, -1},
        {"sphere side", {-5, 10, 1.5}, {1, 0, 0}, 5 - std::sqrt(0.75), 3},
        {"sphere, just outside its outline", {-5, 10, 2.01}, {1, 0, 0}, kNone, -1},
        {"sphere, just inside its top",
         {-5, 10, 1.99},
         {1, 0, 0},
         5 - std::sqrt(1 - 0.99 * 0.99),
         3},
        {"cone top", {-10.1, 0, 10}, {0, 0, -1}, 8, 4},
        {"cone slope at mid height", {-10.6, 0, 10}, {0, 0, -1}, 9, 4},
        {"cone, inside its foot", {-10.99, 0, 10}, {0, 0, -1}, 10 - 0.025, 4},
        {"cone, outside its foot", {-11.01, 0, 10}, {0, 0, -1}, 10, 0},
        {"cone side at mid height", {-10, 5, 1}, {0, -1, 0}, 4.4, 4},
        {"cone, past its side at mid height", {-9.39, 5, 1}, {0, -1, 0}, kNone, -1},
        {"cone, just inside its side at mid height",
         {-9.41, 5, 1},
         {0, -1, 0},
         5 - std::sqrt(0.36 - 0.59 * 0.59),
         4},
        {"the beacon", {5, 5, 10}, {0, 0, -1}, 6.5, 5},
        {"past the beacon", {5.51, 5, 10}, {0, 0, -1}, 10, 0},
        {"ground, inside its rim", {44.99, 0, 10}, {0, 0, -1}, 10, 0},
        {"ground, outside its rim", {45.01, 0, 10}, {0, 0, -1}, kNone, -1},
        {"ground rim from the side", {50, 0, -0.1}, {-1, 0, 0}, 5, 0},
        {"from inside the box: its exit", {0, 0, 1}, {0, 0, 1}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testing::SceneHit hit = testing::firstHit(scene, c.origin.data(), c.direction.data());
        EXPECT_EQ(hit.solid, c.solid);
        if (c.t == kNone) {
            EXPECT_EQ(hit.t, kNone);
        } else {
            // Directions need not be unit vectors: t is in their units.
            const double n =
                std::sqrt(c.direction[0] * c.direction[0] + c.direction[1] * c.direction[1] +
                          c.direction[2] * c.direction[2]);
            EXPECT_NEAR(hit.t * n, c.t, 1e-9);
        }
    }
}

// Depth is the camera z of the hit, not the length of the ray: over flat ground seen straight
// down every pixel, corners included, has the camera's height as its depth; the sky has NaN.
TEST(RenderedSceneTruth, DepthIsCameraZAndSkyIsNaN) {
    const RenderedScene scene = smallScene();
    RenderedView view;
    const double centre[3] = {20, 20, 10}, target[3] = {20, 20, 0};
    testing::rendered_scene_detail::lookAt(view, centre, target);
    const std::vector<float> depth = testing::trueDepthImage(scene, view);
    ASSERT_EQ(depth.size(), 64u * 48u);
    for (float d : depth) {
        ASSERT_FLOAT_EQ(d, 10.f);
    }
    EXPECT_DOUBLE_EQ(testing::trueDepth(scene, view, 0, 0), 10);

    // Looking up: sky everywhere.
    const double up[3] = {20, 20, 20};
    testing::rendered_scene_detail::lookAt(view, centre, up);
    EXPECT_TRUE(std::isnan(testing::trueDepth(scene, view, 32, 24)));
    // A camera tilted 45 degrees down, level x: the image centre sees the ground at a ray length
    // of 10 sqrt(2) and a depth of the same (it lies on the axis); a pixel below it at
    // y = cy + f tan(15 deg) meets the ground at a 60 degree dip, camera z 10 / sin 60 * cos 15.
    const double ahead[3] = {30, 20, 0};
    testing::rendered_scene_detail::lookAt(view, centre, ahead);
    EXPECT_NEAR(testing::trueDepth(scene, view, 32, 24), 10 * std::sqrt(2.0), 1e-9);
    const double y = 24 + 40 * std::tan(15 * M_PI / 180);
    EXPECT_NEAR(testing::trueDepth(scene, view, 32, y),
                10 / std::sin(60 * M_PI / 180) * std::cos(15 * M_PI / 180), 1e-9);
}

// Distances to the outer surface, outside and inside each solid; inside an object near its foot
// the covered bottom face does not count.
TEST(RenderedSceneTruth, DistanceToSurfaceOfEachKindOfSolid) {
    const RenderedScene scene = smallScene();
    struct Case {
        const char* what;
        std::array<double, 3> point;
        double distance;
    };
    const std::vector<Case> cases = {
        {"above open ground", {20, 20, 3}, 3},
        {"in the ground", {20, 20, -0.05}, 0.05},
        {"beyond the ground's rim", {48, 0, 4}, 5},
        {"above the box", boxPoint(0.5, 0.5, 3), 1},
        {"off a turned box's side", boxPoint(1.5, 0.2, 1), 0.5},
        {"off a turned box's corner", boxPoint(1.3, 1.4, 2.0), 0.5},
        {"inside the box near its side", boxPoint(0.9, 0, 1), 0.1},
        {"inside the box near its resting foot", boxPoint(0.5, 0, 0.05), 0.5},
        {"off the cylinder's side", {12, 0, 1}, 1},
        {"off the cylinder's rim", {11.3, 0, 2.4}, 0.5},
        {"inside the cylinder", {10.2, 0, 1.7}, 0.3},
        {"off the sphere", {0, 10, 3}, 1},
        {"inside the sphere", {0, 10.25, 1}, 0.75},
        {"off the cone's top", {-10, 0, 2.5}, 0.5},
        {"off the cone's slope",
         {-10 - 0.6 - 0.5 * 2 / std::sqrt(4.64), 0, 1 + 0.5 * 0.8 / std::sqrt(4.64)},
         0.5},
        {"inside the cone", {-10, 0, 1.8}, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(testing::distanceToSurface(scene, c.point.data()), c.distance, 1e-9);
    }
}

// Samples lie on the surface, about one per spacing^2, none on covered faces: the ground under
// the box and the box's bottom are left out.
TEST(RenderedSceneTruth, SurfaceSamplesCoverTheVisibleSurfaceEvenly) {
    RenderedScene scene = smallScene();
    scene.primitives.resize(2);  // the ground and the box
    testing::SurfaceRegion region;
    region.radius = 3;
    const double spacing = 0.05;
    const std::vector<testing::SurfaceSample> samples =
        testing::surfaceSamples(scene, spacing, region);
    std::size_t onBox = 0, onGround = 0;
    for (const testing::SurfaceSample& s : samples) {
        ASSERT_NEAR(testing::distanceToSurface(scene, s.point), 0, 1e-9);
        ASSERT_FALSE(testing::insideScene(scene, s.point, 1e-9));
        (s.solid == 1 ? onBox : onGround) += 1;
    }
    // The box: 4 sides of 2 x 2 and a top of 2 x 2; the ground: a disc of radius 3 less the box's
    // footprint.
    const double boxArea = 4 * 2 * 2 + 2 * 2, groundArea = M_PI * 9 - 4;
    EXPECT_NEAR(onBox * spacing * spacing / boxArea, 1, 0.02);
    EXPECT_NEAR(onGround * spacing * spacing / groundArea, 1, 0.02);
    EXPECT_TRUE(testing::surfaceSamples(scene, 0, region).empty());
    EXPECT_TRUE(testing::surfaceSamples(scene, -1, region).empty());

    // Round solids: the area of each kind within 3 %.
    RenderedScene round = smallScene();
    round.primitives.erase(round.primitives.begin() + 1);  // no box
    const double cone = M_PI * (1 + 0.2) * std::hypot(2.0, 0.8) + M_PI * 0.04;
    const double expected[4] = {0, 2 * M_PI * 2 + M_PI, 4 * M_PI, cone};
    const double centres[4][2] = {{0, 0}, {10, 0}, {0, 10}, {-10, 0}};
    for (int k = 1; k < 4; ++k) {
        testing::SurfaceRegion around;
        around.centreX = centres[k][0];
        around.centreY = centres[k][1];
        around.radius = 1.5;
        std::size_t count = 0;
        for (const testing::SurfaceSample& s : testing::surfaceSamples(round, spacing, around)) {
            count += s.solid == k ? 1 : 0;
        }
        EXPECT_NEAR(count * spacing * spacing / expected[k], 1, 0.03) << k;
    }
}

// --- Against POV-Ray ---------------------------------------------------------------------------

// The generated scene the render checks use: 14 objects, small photos.
RenderedScene checkScene() {
    testing::RenderedSceneSpec spec;
    spec.photos = 6;
    spec.width = 320;
    spec.height = 240;
    return testing::describeScene(spec);
}

// Views that show every object from a few sides: two of the scene's own ring, three low views
// that set the objects against the sky, one straight down on the whole group and one straight
// down on each box from close by (where a wrong turn shows most).
std::vector<RenderedView> checkViews(const RenderedScene& scene) {
    std::vector<RenderedView> views = {scene.views[0], scene.views[3]};
    const double target[3] = {0, 0, 1.2};
    for (int k = 0; k < 3; ++k) {
        const double a = 2 * M_PI * k / 3 + 0.4;
        const double c[3] = {16 * std::cos(a), 16 * std::sin(a), 1.4};
        RenderedView v;
        testing::rendered_scene_detail::lookAt(v, c, target);
        views.push_back(v);
    }
    RenderedView top;
    const double above[3] = {0, 0, 16}, below[3] = {0, 0, 0};
    testing::rendered_scene_detail::lookAt(top, above, below);
    views.push_back(top);
    for (const ScenePrimitive& p : scene.primitives) {
        if (p.kind == Kind::box) {
            const double c[3] = {p.base[0], p.base[1], p.height + 4};
            RenderedView v;
            testing::rendered_scene_detail::lookAt(v, c, p.base);
            views.push_back(v);
        }
    }
    for (std::size_t k = 0; k < views.size(); ++k) {
        views[k].label = "check_" + std::to_string(k);
    }
    return views;
}

// The scene's text with its camera block replaced by `views`; with `flat`, each solid is painted
// one unshaded colour, red = 8 (k + 1) / 255 for solid k (the beacon counted last), so that a
// rendering names the solid each pixel sees.
std::string variantText(const RenderedScene& scene, const std::vector<RenderedView>& views,
                        bool flat) {
    using testing::rendered_scene_detail::num;
    using testing::rendered_scene_detail::pov;
    std::string text = scene.sceneText.substr(0, scene.sceneText.find("#switch (View)"));
    if (flat) {
        std::istringstream in(text);
        std::ostringstream out;
        std::string line;
        int k = 0;
        auto paint = [&] {
            return "pigment { rgb <" + num(8.0 * ++k / 255) +
                   ", 0, 0> } finish { ambient 1 diffuse 0 } }";
        };
        while (std::getline(in, line)) {
            const bool starts = line.rfind("box {", 0) == 0 || line.rfind("cylinder {", 0) == 0 ||
                                line.rfind("sphere {", 0) == 0 || line.rfind("cone {", 0) == 0;
            if (starts && line.find("pigment") != std::string::npos) {
                out << line.substr(0, line.find(" pigment")) << " " << paint() << "\n";
            } else if (starts) {
                out << line << "\n";
                while (std::getline(in, line) && line.rfind("  ", 0) == 0) {
                }
                out << "  " << paint() << "\n";
            } else {
                out << line << "\n";
            }
        }
        text = out.str();
    }
    std::ostringstream s;
    s << text << "#switch (View)\n";
    const double aspect = static_cast<double>(scene.width) / scene.height;
    for (std::size_t k = 0; k < views.size(); ++k) {
        const RenderedView& v = views[k];
        double right[3], up[3], direction[3];
        for (int j = 0; j < 3; ++j) {
            right[j] = v.rotation[j] * aspect;
            up[j] = -v.rotation[3 + j];
            direction[j] = v.rotation[6 + j] * scene.focal / scene.height;
        }
        s << "#case (" << k << ") camera { perspective location " << pov(v.centre) << " right "
          << pov(right) << " up " << pov(up) << " direction " << pov(direction) << " } #break\n";
    }
    s << "#end\n";
    return s.str();
}

// Renders `views` of a variant of `scene` into the render cache; the images' paths, or an error
// (empty paths, `why` set; `skip` when POV-Ray or the cache is missing).
std::vector<std::string> renderVariant(const RenderedScene& scene,
                                       const std::vector<RenderedView>& views, bool flat,
                                       std::string& why, bool& skip) {
    namespace d = testing::rendered_scene_detail;
    const std::string text = variantText(scene, views, flat);
    std::vector<std::string> options = scene.commandLine;
    if (flat) {
        // One ray through each pixel and colours written as they are, so a pixel names a solid.
        options = {options[0], options[1], "-D", "+FN8", "-A", "File_Gamma=1.0", "-J", "+WT1"};
    }
    std::string keyText = text;
    for (const std::string& o : options) {
        keyText += "\n" + o;
    }
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(d::fnv1a(keyText)));
    const std::string dir = d::cacheFolder(key);
    const std::string povray = d::findPovray();
    skip = dir.empty() || povray.empty();
    if (skip) {
        why = "no povray on PATH or no writable render cache";
        return {};
    }
    std::vector<std::string> paths;
    std::error_code ec;
    for (std::size_t k = 0; k < views.size(); ++k) {
        const std::string path = dir + "/" + views[k].label + ".png";
        if (!std::filesystem::exists(path, ec)) {
            if (!std::filesystem::exists(dir + "/scene.pov", ec) &&
                !d::writeFileAtomically(dir, "scene.pov", text)) {
                why = "cannot write " + dir + "/scene.pov";
                return {};
            }
            why = d::renderView(povray, dir, options, k, views[k].label);
            if (!why.empty()) {
                return {};
            }
        }
        paths.push_back(path);
    }
    return paths;
}

typed_image<unsigned char> readRgb(const std::string& path) {
    return typed_image<unsigned char>(readImageFile(path, ImageFormat::None,
                                                    ChannelLayout(ChannelLayout::kRGB),
                                                    ImageDataType::U8, 0, TagMap()));
}

// The solid each pixel centre of `view` sees by ray casting (-1 for sky).
std::vector<int> truthLabels(const RenderedScene& scene, const RenderedView& view) {
    std::vector<int> out(static_cast<std::size_t>(scene.width) * scene.height);
    for (int y = 0; y < scene.height; ++y) {
        for (int x = 0; x < scene.width; ++x) {
            const auto d = testing::pixelRay(scene, view, x + 0.5, y + 0.5);
            out[static_cast<std::size_t>(y) * scene.width + x] =
                testing::firstHit(scene, view.centre, d.data()).solid;
        }
    }
    return out;
}

// True when every label within `margin` pixels of (x, y) equals the one at (x, y).
bool awayFromEdges(const std::vector<int>& labels, int width, int height, int x, int y,
                   int margin) {
    const int own = labels[static_cast<std::size_t>(y) * width + x];
    for (int j = std::max(0, y - margin); j <= std::min(height - 1, y + margin); ++j) {
        for (int i = std::max(0, x - margin); i <= std::min(width - 1, x + margin); ++i) {
            if (labels[static_cast<std::size_t>(j) * width + i] != own) {
                return false;
            }
        }
    }
    return true;
}

// Per solid, over pixels away from edges: how many the truth gives it, and how many of those the
// flat rendering agrees on.
struct Agreement {
    std::vector<long> pixels, agreed;
};

// Calls use(label, rgb) for every pixel of every rendering that lies more than 2 pixels from a
// change of the ray-cast label (label: the solid the truth sees, -1 for sky; rgb: the rendered
// pixel's three bytes).
template <class Use>
void forEachPixelAwayFromEdges(const RenderedScene& scene, const std::vector<RenderedView>& views,
                               const std::vector<std::string>& paths, Use&& use) {
    for (std::size_t v = 0; v < views.size(); ++v) {
        const typed_image<unsigned char> image = readRgb(paths[v]);
        if (image.width != static_cast<std::size_t>(scene.width)) {
            ADD_FAILURE() << "cannot read " << paths[v];
            continue;
        }
        const std::vector<int> labels = truthLabels(scene, views[v]);
        for (int y = 0; y < scene.height; ++y) {
            for (int x = 0; x < scene.width; ++x) {
                if (awayFromEdges(labels, scene.width, scene.height, x, y, 2)) {
                    use(labels[static_cast<std::size_t>(y) * scene.width + x],
                        image.data + y * image.stride + x * 3);
                }
            }
        }
    }
}

Agreement compareLabels(const RenderedScene& scene, const std::vector<RenderedView>& views,
                        const std::vector<std::string>& paths) {
    const int solids = static_cast<int>(scene.primitives.size()) + 1;
    Agreement out{std::vector<long>(solids + 1), std::vector<long>(solids + 1)};
    forEachPixelAwayFromEdges(scene, views, paths, [&](int own, const unsigned char* p) {
        // Solids are red only, in steps of 8; anything else is the sky.
        const int seen = p[1] == 0 && p[2] == 0 ? (p[0] + 4) / 8 - 1 : -1;
        out.pixels[own + 1] += 1;
        out.agreed[own + 1] += seen == own ? 1 : 0;
    });
    return out;
}

#define REQUIRE_RENDER(paths, why, skip)        \
    do {                                        \
        if (skip) {                             \
            GTEST_SKIP() << (why);              \
        }                                       \
        ASSERT_FALSE((paths).empty()) << (why); \
    } while (false)

// Each pixel of a flat-coloured POV-Ray rendering of the generated scene sees the solid the ray
// casting finds, on more than 99 % of each solid's pixels away from edges (sky included). This
// checks every solid's placement and size, and the sign of the boxes' turn: with the opposite
// sign some box loses much of its agreement.
TEST(RenderedSceneTruth, EverySolidMatchesAFlatColouredRendering) {
    const RenderedScene scene = checkScene();
    ASSERT_TRUE(scene.ok()) << scene.error;
    const std::vector<RenderedView> views = checkViews(scene);
    std::string why;
    bool skip = false;
    const std::vector<std::string> paths = renderVariant(scene, views, true, why, skip);
    REQUIRE_RENDER(paths, why, skip);

    const Agreement a = compareLabels(scene, views, paths);
    EXPECT_GT(a.pixels[0], 5000) << "too little sky in the check views";
    for (std::size_t k = 0; k < a.pixels.size(); ++k) {
        if (k + 1 < a.pixels.size() && (k == 0 || scene.primitives[k - 1].part == 0)) {
            // Every solid of the main part and the sky are seen and agree.
            EXPECT_GT(a.pixels[k], 30) << "solid " << static_cast<int>(k) - 1 << " barely seen";
            EXPECT_GT(a.agreed[k], 0.99 * a.pixels[k])
                << "solid " << static_cast<int>(k) - 1 << ": " << a.agreed[k] << " of "
                << a.pixels[k];
        }
    }

    // The check tells a wrong turn apart.
    RenderedScene mirrored = scene;
    for (ScenePrimitive& p : mirrored.primitives) {
        p.turn = -p.turn;
    }
    const Agreement m = compareLabels(mirrored, views, paths);
    double worst = 1;
    for (std::size_t k = 1; k + 1 < m.pixels.size(); ++k) {
        if (scene.primitives[k - 1].kind == Kind::box && m.pixels[k] > 0) {
            worst = std::min(worst, static_cast<double>(m.agreed[k]) / m.pixels[k]);
        }
    }
    EXPECT_LT(worst, 0.95);
}

// In the scene's own textured rendering (its own textures, light and antialiasing), the sky's
// colour shows exactly where the ray casting finds no solid, on more than 99 % of the pixels
// away from the outlines.
TEST(RenderedSceneTruth, SkyOfATexturedRenderingMatchesTheRayCasting) {
    const RenderedScene scene = checkScene();
    ASSERT_TRUE(scene.ok()) << scene.error;
    const std::vector<RenderedView> views = checkViews(scene);
    std::string why;
    bool skip = false;
    const std::vector<std::string> paths = renderVariant(scene, views, false, why, skip);
    REQUIRE_RENDER(paths, why, skip);

    // The background rgb <0.55, 0.65, 0.8> as the PNG stores it (sRGB).
    auto srgb = [](double c) {
        return static_cast<int>(
            std::lround(255 * (c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055)));
    };
    const int sky[3] = {srgb(0.55), srgb(0.65), srgb(0.8)};
    long pixels = 0, agreed = 0, skyPixels = 0;
    forEachPixelAwayFromEdges(scene, views, paths, [&](int label, const unsigned char* p) {
        const bool seenSky = std::abs(p[0] - sky[0]) <= 2 && std::abs(p[1] - sky[1]) <= 2 &&
                             std::abs(p[2] - sky[2]) <= 2;
        const bool trueSky = label < 0;
        pixels += 1;
        skyPixels += trueSky ? 1 : 0;
        agreed += seenSky == trueSky ? 1 : 0;
    });
    EXPECT_GT(skyPixels, 5000);
    EXPECT_GT(agreed, 0.99 * pixels) << agreed << " of " << pixels;
}

// The courtyard's walls stand where the truth has them: in a flat-coloured rendering of three low
// views (which look past the objects at the far walls) and one high view, each wall and the
// ground agree with the ray casting on more than 99 % of their pixels away from edges.
TEST(RenderedSceneTruth, CourtyardWallsMatchAFlatColouredRendering) {
    testing::RenderedSceneSpec spec;
    spec.path = testing::CameraPath::courtyard;
    spec.photos = 4;
    spec.obliques = 2;
    spec.objects = 6;
    spec.width = 160;
    spec.height = 120;
    const RenderedScene scene = testing::describeScene(spec);
    ASSERT_TRUE(scene.ok()) << scene.error;
    ASSERT_EQ(scene.views.size(), 6u);
    ASSERT_EQ(scene.primitives.size(), 1u + 6u + 4u) << "ground, objects, four walls";
    EXPECT_NEAR(scene.views[0].centre[2], 3, 1e-12);
    EXPECT_NEAR(scene.views[4].centre[2], 12, 1e-12);
    std::vector<RenderedView> views = {scene.views[0], scene.views[1], scene.views[2],
                                       scene.views[4]};
    for (std::size_t k = 0; k < views.size(); ++k) {
        views[k].label = "courtyard_" + std::to_string(k);
    }
    std::string why;
    bool skip = false;
    const std::vector<std::string> paths = renderVariant(scene, views, true, why, skip);
    REQUIRE_RENDER(paths, why, skip);
    const Agreement a = compareLabels(scene, views, paths);
    // Labels: 0 the sky, 1 the ground, then the objects, the walls last (each low view faces one).
    int wallsSeen = 0;
    for (std::size_t k = scene.primitives.size() - 3; k <= scene.primitives.size(); ++k) {
        if (a.pixels[k] > 100) {
            ++wallsSeen;
            EXPECT_GT(a.agreed[k], 0.99 * a.pixels[k]) << "wall " << k;
        }
    }
    EXPECT_GE(wallsSeen, 3);
    EXPECT_GT(a.agreed[1], 0.99 * a.pixels[1]) << "ground";
}

}  // namespace rendered_scene_truth_test
}  // namespace orb
