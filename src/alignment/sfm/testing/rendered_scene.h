#pragma once

// Rendered scenes with known truth for alignment tests and benchmarks: a POV-Ray scene generated
// from a small spec (textured ground, textured objects of several heights, one sun light, a camera
// path chosen here), rendered view by view by the `povray` program into a cache outside the
// repository, and returned with the true poses and intrinsics of every photo.
//
// Conventions. World: right-handed, metres-like units, z up; the scene's ground is the plane z = 0
// around the origin. Camera: x right, y down, z forward; `rotation` is world-to-camera (row-major,
// x_camera = R (X - centre)), so its rows are the camera axes in world coordinates. Pixels: the
// pixel in column j and row i has its centre at (j + 0.5, i + 0.5); POV-Ray's camera is an ideal
// pinhole with square pixels, so the principal point is the image centre and the focal length in
// pixels is (width / 2) / tan(fieldOfView / 2).
//
// POV-Ray is left-handed with y up: a world point (x, y, z) is written as <x, z, y> (a swap, so
// handedness flips), and each camera is written with explicit `right`, `up` and `direction`
// vectors: right = camera x, up = -camera y (image rows grow downwards), direction = camera z
// scaled to the focal length. POV-Ray uses these vectors linearly, so no handedness flag is
// needed.
//
// Cache. The views land in ${ORB_TESTDATA_DIR:-/var/cache/orbisculp-testdata}/rendered/<key>/,
// <key> being a hash of the scene text and the command line; when that folder cannot be written,
// under <system temp>/orbisculp-testdata/rendered/<key>/. Every file is written under a temporary
// name and renamed; the file "complete" is written last. Views already present are not
// rendered again, so an interrupted run resumes, and concurrent runs of the same scene write
// identical files.
//
// Re-rendering by hand: in the cache folder,
//   povray +Iscene.pov +Oview_000.png <options of RenderedScene::commandLine> Declare=View=0
//
// Threads: renderScene may be called from several threads or processes at once; it blocks until
// every view is rendered and runs up to `threads` povray processes at a time.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/testing/child_process.h"

namespace orb::testing {

// Where the cameras stand.
enum class CameraPath {
    ring,   // a ring of radius 12 at heights 13.5 to 16.5 around the objects, looking at the centre
    strip,  // two parallel lines above the scene looking down obliquely along them
    // an arc of radius 14 at height 0.8 on the +x side (-30 to +30 degrees), looking almost
    // level at (0, 0, 1): what lies beyond the objects (see backWall) shows between them
    low,
    // an aerial survey: `photos` nadir views on a grid of 5 columns 4 apart (x) and rows 4 apart
    // (y) at height 18 centred over the scene, then `obliques` views on a circle of radius 16 at
    // height 14 looking at the centre of the ground
    aerial,
    // a hand-held sweep: views on a 1.5 long sideways path at x = 6 (a hand's wobble of 0.1 and
    // of 2 degrees' roll) looking at (0, 0.6, 1), where a textured box and cylinder stand about 5
    // away; behind them weakly textured furniture 11 to 15 away and, with backWall, the wall.
    // `objects` adds the spiral's objects as for the other paths (0 keeps the view clear)
    handheld,
    // a courtyard: four textured walls 5 high whose faces enclose the square |x|, |y| <= 12;
    // `photos` views on a low ring (radius 10.5, height 3) looking at (0, 0, 1), past the
    // objects at the far walls, then `obliques` views on a high ring (radius 6, height 12, turned
    // half a step) looking down at the centre
    courtyard,
    // a hand-held walk past the hand-held path's solids (backWall for the wall behind): `photos`
    // views stepping 2 towards them from x = 7.5 and 1.2 sideways, with a hand's wobble of 0.05
    // to 0.08 and of 3 degrees' roll, looking at (0, 0.6 to 0.9, 1)
    walk,
};

// What to render. Everything but `threads` enters the scene text or the command line and so the
// cache key.
struct RenderedSceneSpec {
    int photos = 40;          // views of the main scene part
    int width = 640;          // pixels
    int height = 480;         // pixels
    double fieldOfView = 60;  // horizontal, degrees
    CameraPath path = CameraPath::ring;
    // Main-group views turn about their viewing axis by 0, +roll, -roll degrees in turn, as
    // photographers turn the camera: without such turns the principal point and distortion of a
    // self-calibration are barely separable from the camera rotations.
    double roll = 0;
    int objects = 14;  // textured objects standing on the main ground
    // Scale of the ground's granite, world units. Grain much finer than a pixel aliases, and the
    // aliased speckle moves with the camera and biases the tie points found on it: 1 suits the
    // ring at 640 pixels across; scale it up for smaller photos.
    double groundGrain = 1;
    // aerial path: the oblique views after the nadir ones; courtyard path: the high ring's views
    int obliques = 0;
    int separatePhotos = 0;   // views of a second scene part far away that shares nothing
    bool blankPhoto = false;  // one more view of the empty sky: a uniform colour, no features
    bool beacon = false;      // a small emissive green sphere above the centre (see beacon)
    // > 0: a textured wall facing +x with its face at x = -backWall, as high and twice as wide
    // as that distance (a square box behind the face)
    double backWall = 0;
    // Trees standing on the main ground (see writeTrees): a trunk and a round crown of foliage,
    // which matchers see through in places (ScenePrimitive::foliage).
    int trees = 0;
    std::uint64_t seed = 1;  // object placement and textures
    // povray processes run at once; each is single-threaded and spends much of its time starting
    // up idle, so twice the cores is a fair choice.
    int threads = 4;
};

// The truth of one photo.
struct RenderedView {
    std::string path;   // the PNG file
    std::string label;  // "view_000" ...
    int group = 0;      // 0 main part, 1 separate part, -1 the blank photo
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // world to camera, row-major
    double centre[3] = {0, 0, 0};                      // world
};

// One solid of the scene in world coordinates, for truth computed from its geometry (depth by ray
// casting, distance to the surface, meshes of the scene). Every solid is closed (POV-Ray's cones
// and cylinders have caps) and stands upright on the plane z = base[2].
struct ScenePrimitive {
    enum class Kind {
        box,       // footprint a square of side 2 halfWidth centred at base, turned by `turn`
        cylinder,  // axis from base up by `height`, `radius`
        sphere,    // centre base + (0, 0, radius), `radius`
        cone,      // axis from base up by `height`, `radius` at the bottom, `topRadius` at the top
    };
    Kind kind = Kind::box;
    int part = 0;         // 0 the main scene part, 1 the separate part
    bool ground = false;  // the part's ground disc (a cylinder whose top face is the ground)
    // A tree's crown: leaves, whose outer surface is the truth, but between which a view sees
    // what lies behind in places (degraded depth maps model that, rendered_fusion.h).
    bool foliage = false;
    double base[3] = {0, 0, 0};  // world
    double height = 0;
    double radius = 0;
    double topRadius = 0;
    double halfWidth = 0;
    // Box only: degrees counter-clockwise seen from above (+z) that take the box's own x axis
    // from world x. The scene text writes POV-Ray's `rotate <0, -turn, 0>`: POV-Ray turns a
    // point (x, y) of the ground plane by +a into (x cos a + y sin a, -x sin a + y cos a).
    double turn = 0;
};

// A rendered scene: the photos and their truth, or an error.
struct RenderedScene {
    std::string error;         // empty on success; else why nothing was rendered (e.g. no povray)
    bool unavailable = false;  // the error is a missing renderer or cache: tests skip, not fail
    std::string directory;     // the cache folder holding the views
    std::string sceneText;     // contents of scene.pov
    std::vector<std::string> commandLine;  // povray options common to all views
    int width = 0, height = 0;             // pixels
    double focal = 0;                      // pixels
    double cx = 0, cy = 0;                 // principal point, pixels (the image centre)
    double sceneSize = 0;  // largest distance between two main-group camera centres, world units
    double beacon[3] = {0, 0, 0};  // centre of the beacon sphere when the spec asks for it
    double beaconRadius = 0;
    std::vector<RenderedView> views;         // main views, then separate ones, then the blank one
    std::vector<ScenePrimitive> primitives;  // every solid of the scene (the beacon excluded)

    bool ok() const { return error.empty(); }

    // Pixel of world point X in `view`; false when X is not in front of the camera.
    [[nodiscard]] bool project(const RenderedView& view, const double X[3], double& x,
                               double& y) const {
        double v[3];
        for (int i = 0; i < 3; ++i) {
            v[i] = 0;
            for (int j = 0; j < 3; ++j) {
                v[i] += view.rotation[3 * i + j] * (X[j] - view.centre[j]);
            }
        }
        if (v[2] <= 0) {
            return false;
        }
        x = cx + focal * v[0] / v[2];
        y = cy + focal * v[1] / v[2];
        return true;
    }
};

namespace rendered_scene_detail {

// Fixed-point text of a number with 12 decimals, whatever the locale.
inline std::string num(double v) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::abs(v) < 5e-13 ? 0.0 : v,
                                   std::chars_format::fixed, 12);
    return std::string(buffer, end.ptr);
}

// A world point or direction in POV-Ray's axes.
inline std::string pov(const double v[3]) {
    return "<" + num(v[0]) + ", " + num(v[2]) + ", " + num(v[1]) + ">";
}

// Uniform numbers in [0, 1) from the raw 64-bit stream: the same on every platform.
struct Unit {
    std::uint64_t state;
    explicit Unit(std::uint64_t seed)
        : state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    double operator()() {
        // splitmix64
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * 0x1.0p-53;
    }
};

// 64-bit FNV-1a hash of the text: the cache key.
inline std::uint64_t fnv1a(const std::string& text, std::uint64_t h = 0xcbf29ce484222325ull) {
    for (unsigned char c : text) {
        h = (h ^ c) * 0x100000001b3ull;
    }
    return h;
}

// A camera at c looking at t, its image x axis level (perpendicular to world z), then turned by
// `roll` degrees about its viewing axis (its x axis towards its y axis).
inline void lookAt(RenderedView& view, const double c[3], const double t[3], double roll = 0) {
    double z[3] = {t[0] - c[0], t[1] - c[1], t[2] - c[2]};
    double n = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (double& e : z) {
        e /= n;
    }
    double x[3];
    if (std::abs(z[2]) > 0.999999) {
        // Straight up or down: any level x will do.
        x[0] = 1;
        x[1] = 0;
        x[2] = 0;
    } else {
        // x = z cross world-up
        x[0] = z[1];
        x[1] = -z[0];
        x[2] = 0;
        n = std::hypot(x[0], x[1]);
        x[0] /= n;
        x[1] /= n;
    }
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2],
                         z[0] * x[1] - z[1] * x[0]};
    const double cr = std::cos(roll * M_PI / 180), sr = std::sin(roll * M_PI / 180);
    for (int j = 0; j < 3; ++j) {
        view.rotation[j] = cr * x[j] + sr * y[j];
        view.rotation[3 + j] = -sr * x[j] + cr * y[j];
        view.rotation[6 + j] = z[j];
        view.centre[j] = c[j];
    }
}

// Textures of the objects: procedural stone, marble, agate and wood of povray-includes, no green
// (the beacon is the only saturated green) and no shine, so that a surface looks the same from
// every side.
inline const char* const kObjectTextures[] = {
    "texture { pigment { Red_Marble scale 0.45 } }",
    "texture { pigment { Blue_Agate scale 0.35 } }",
    "texture { pigment { Brown_Agate scale 0.4 } }",
    "texture { pigment { Pink_Granite scale 0.5 } }",
    "texture { pigment { White_Marble scale 0.3 } }",
    "texture { pigment { Blood_Marble scale 0.4 } }",
    "texture { pigment { Sapphire_Agate scale 0.35 } }",
    "texture { T_Grnt9 scale 0.3 }",
    "texture { pigment { Cherry_Wood scale 0.25 } }",
    "texture { T_Grnt15 scale 0.3 }",
};
inline const char* const kSeparateTextures[] = {
    "texture { pigment { Tan_Wood scale 0.3 } }",
    "texture { T_Grnt20 scale 0.3 }",
    "texture { pigment { Brown_Agate scale 0.3 } }",
};

// One scene part: a ground disc of radius `radius` centred at `o` and `count` objects on it, within
// 0.7 `spread` of its centre.
inline void writePart(std::ostringstream& s, std::vector<ScenePrimitive>& solids, int part,
                      Unit& unit, const double o[3], double radius, double spread, int count,
                      const char* ground, const char* const* textures, int textureCount,
                      double maxHeight) {
    constexpr double kGroundThickness = 0.2;
    const double base[3] = {o[0], o[1], o[2] - kGroundThickness};
    s << "cylinder { " << pov(base) << ", " << pov(o) << ", " << num(radius) << "\n  " << ground
      << "\n}\n";
    ScenePrimitive disc;
    disc.kind = ScenePrimitive::Kind::cylinder;
    disc.part = part;
    disc.ground = true;
    std::copy(base, base + 3, disc.base);
    disc.height = kGroundThickness;
    disc.radius = radius;
    solids.push_back(disc);
    for (int k = 0; k < count; ++k) {
        // Objects on a jittered spiral, so they spread over the disc without touching much.
        const double a = 2.399963 * k + 0.6 * unit();
        const double r = 0.7 * spread * std::sqrt((k + 0.5) / count) * (0.85 + 0.15 * unit());
        const double p[3] = {o[0] + r * std::cos(a), o[1] + r * std::sin(a), o[2]};
        const double h = 0.3 * maxHeight + 0.7 * maxHeight * unit();
        const double w = 0.25 * spread * (0.3 + 0.4 * unit());
        const char* texture = textures[static_cast<int>(unit() * textureCount) % textureCount];
        const int kind = k % 4;
        const double top[3] = {p[0], p[1], p[2] + h};
        ScenePrimitive solid;
        solid.part = part;
        std::copy(p, p + 3, solid.base);
        if (kind == 0) {
            // A box turned about its own vertical axis.
            const double lo[3] = {-w / 2, -w / 2, 0};
            const double hi[3] = {w / 2, w / 2, h};
            const double angle = 360 * unit();
            s << "box { " << pov(lo) << ", " << pov(hi) << " rotate <0, " << num(angle)
              << ", 0> translate " << pov(p) << "\n";
            solid.kind = ScenePrimitive::Kind::box;
            solid.halfWidth = w / 2;
            solid.height = h;
            solid.turn = -angle;
        } else if (kind == 1) {
            s << "cylinder { " << pov(p) << ", " << pov(top) << ", " << num(w / 2) << "\n";
            solid.kind = ScenePrimitive::Kind::cylinder;
            solid.height = h;
            solid.radius = w / 2;
        } else if (kind == 2) {
            const double c[3] = {p[0], p[1], p[2] + w * 0.6};
            s << "sphere { " << pov(c) << ", " << num(w * 0.6) << "\n";
            solid.kind = ScenePrimitive::Kind::sphere;
            solid.radius = w * 0.6;
        } else {
            s << "cone { " << pov(p) << ", " << num(w * 0.6) << ", " << pov(top) << ", "
              << num(w * 0.1) << "\n";
            solid.kind = ScenePrimitive::Kind::cone;
            solid.height = h;
            solid.radius = w * 0.6;
            solid.topRadius = w * 0.1;
        }
        solids.push_back(solid);
        s << "  " << texture << "\n}\n";
    }
}

// The hand-held path's solids: the near box and cylinder in strong textures, and the furniture
// behind them in faint blotches of nearly one colour, which a matcher can barely hold on to.
inline void writeHandheldSolids(std::ostringstream& s, std::vector<ScenePrimitive>& solids) {
    struct Solid {
        ScenePrimitive::Kind kind;
        double x, y, halfWidth, radius, height, turn;
        const char* texture;
    };
    static const Solid kSolids[] = {
        {ScenePrimitive::Kind::box, 0, 0, 1, 0, 2.5, 20, kObjectTextures[0]},
        {ScenePrimitive::Kind::cylinder, 0.5, 2.2, 0, 0.6, 1.6, 0, kObjectTextures[1]},
        {ScenePrimitive::Kind::box, -6, -3.5, 1.5, 0, 1.8, -10,
         "texture { pigment { bozo color_map { [0 rgb <0.62, 0.55, 0.45>] [1 rgb <0.68, 0.6, "
         "0.5>] } scale 0.6 } }"},
        {ScenePrimitive::Kind::box, -9, 4, 2, 0, 2.2, 15,
         "texture { pigment { bozo color_map { [0 rgb <0.5, 0.52, 0.6>] [1 rgb <0.56, 0.58, "
         "0.66>] } scale 0.8 } }"},
    };
    for (const Solid& d : kSolids) {
        ScenePrimitive solid;
        solid.kind = d.kind;
        solid.base[0] = d.x;
        solid.base[1] = d.y;
        solid.height = d.height;
        const double p[3] = {d.x, d.y, 0};
        if (d.kind == ScenePrimitive::Kind::box) {
            const double lo[3] = {-d.halfWidth, -d.halfWidth, 0};
            const double hi[3] = {d.halfWidth, d.halfWidth, d.height};
            s << "box { " << pov(lo) << ", " << pov(hi) << " rotate <0, " << num(-d.turn)
              << ", 0> translate " << pov(p) << "\n";
            solid.halfWidth = d.halfWidth;
            solid.turn = d.turn;
        } else {
            const double top[3] = {d.x, d.y, d.height};
            s << "cylinder { " << pov(p) << ", " << pov(top) << ", " << num(d.radius) << "\n";
            solid.radius = d.radius;
        }
        s << "  " << d.texture << "\n}\n";
        solids.push_back(solid);
    }
}

// The courtyard's walls: four square boxes whose inner faces enclose |x|, |y| <= kCourtyard
// (each box wider than the courtyard, so the corners are closed), in blotches a few pixels across
// from the low ring at 320 pixels.
inline constexpr double kCourtyard = 12;
inline constexpr double kCourtyardWallHeight = 5;
inline void writeCourtyardWalls(std::ostringstream& s, std::vector<ScenePrimitive>& solids) {
    constexpr double half = 15;
    const double centres[4][2] = {{kCourtyard + half, 0},
                                  {-kCourtyard - half, 0},
                                  {0, kCourtyard + half},
                                  {0, -kCourtyard - half}};
    for (const auto& c : centres) {
        const double lo[3] = {c[0] - half, c[1] - half, 0};
        const double hi[3] = {c[0] + half, c[1] + half, kCourtyardWallHeight};
        s << "box { " << pov(lo) << ", " << pov(hi)
          << "\n  texture { pigment { bozo turbulence 0.4 color_map { [0 rgb <0.95, 0.75, 0.5>] "
             "[0.35 rgb <0.25, 0.2, 0.45>] [0.7 rgb <0.9, 0.9, 0.75>] [1 rgb <0.35, 0.5, 0.3>] } "
             "scale 0.3 } }\n}\n";
        ScenePrimitive wall;
        wall.kind = ScenePrimitive::Kind::box;
        wall.base[0] = c[0];
        wall.base[1] = c[1];
        wall.halfWidth = half;
        wall.height = kCourtyardWallHeight;
        solids.push_back(wall);
    }
}

// Trees on the main ground, within 7 of its centre on a jittered spiral of their own (so the
// objects' placement is the same with or without them): a trunk 0.15 thick and 1.6 to 2.4 high
// carrying a crown sphere of radius 1 to 1.6 whose lowest point lies half its radius below the
// trunk's top, in blotches of leaf colours (dull, so the beacon stays the only saturated green).
inline void writeTrees(std::ostringstream& s, std::vector<ScenePrimitive>& solids, int count,
                       std::uint64_t seed) {
    Unit unit(seed * 0x9E37u + 0x7EE5u);
    for (int k = 0; k < count; ++k) {
        const double a = 2.399963 * k + 0.5 * unit();
        const double r = 1.5 + 5.5 * std::sqrt((k + 0.5) / count);
        const double p[3] = {r * std::cos(a), r * std::sin(a), 0};
        const double trunk = 1.6 + 0.8 * unit();
        const double radius = 1.0 + 0.6 * unit();
        const double top[3] = {p[0], p[1], trunk};
        s << "cylinder { " << pov(p) << ", " << pov(top) << ", " << num(0.15)
          << "\n  texture { pigment { Tan_Wood scale 0.1 } }\n}\n";
        ScenePrimitive stem;
        stem.kind = ScenePrimitive::Kind::cylinder;
        std::copy(p, p + 3, stem.base);
        stem.height = trunk;
        stem.radius = 0.15;
        solids.push_back(stem);
        ScenePrimitive crown;
        crown.kind = ScenePrimitive::Kind::sphere;
        crown.foliage = true;
        crown.base[0] = p[0];
        crown.base[1] = p[1];
        crown.base[2] = trunk - 0.5 * radius;
        crown.radius = radius;
        const double centre[3] = {p[0], p[1], crown.base[2] + radius};
        s << "sphere { " << pov(centre) << ", " << num(radius)
          << "\n  texture { pigment { bozo turbulence 0.6 color_map { [0 rgb <0.2, 0.26, 0.12>] "
             "[0.5 rgb <0.42, 0.45, 0.25>] [1 rgb <0.3, 0.22, 0.1>] } scale 0.12 } }\n}\n";
        solids.push_back(crown);
    }
}

}  // namespace rendered_scene_detail

// The cameras and scene text of `spec`, without rendering: `views` hold the truth with empty
// paths, `sceneText` and `commandLine` are filled. Deterministic: the same spec gives the same
// text (a maths library that rounds sin or cos differently may change a last digit, and so the
// cache key, never the scene). Fails: `error` set, nothing else, for a spec out of range (counts
// negative or above 10000, image sides outside 16 ... 16384, field of view outside 1 ... 170,
// ground grain outside 0.01 ... 100, a back wall outside 0 ... 1000).
inline RenderedScene describeScene(const RenderedSceneSpec& spec) {
    using namespace rendered_scene_detail;
    RenderedScene out;
    const auto count = [](int n) { return n >= 0 && n <= 10000; };
    if (!count(spec.photos) || !count(spec.separatePhotos) || !count(spec.objects) ||
        !count(spec.obliques) || !count(spec.trees) || spec.width < 16 || spec.height < 16 ||
        spec.width > 16384 || spec.height > 16384 ||
        !(spec.fieldOfView >= 1 && spec.fieldOfView <= 170) || !std::isfinite(spec.roll) ||
        !(spec.groundGrain > 0.01 && spec.groundGrain < 100) ||
        !(spec.backWall >= 0 && spec.backWall < 1000)) {
        out.error = "rendered scene spec out of range";
        return out;
    }
    out.width = spec.width;
    out.height = spec.height;
    out.focal = 0.5 * spec.width / std::tan(spec.fieldOfView * M_PI / 360);
    out.cx = 0.5 * spec.width;
    out.cy = 0.5 * spec.height;

    constexpr double kRadius = 45;    // of the main ground disc: it fills the views to their top
    constexpr double kSpread = 10;    // objects stand within 0.7 of this from the centre
    constexpr double kMaxHeight = 3;  // of the objects
    const double far[3] = {-537.3, 311.7, 0};  // the separate part: out of sight of the main views

    auto add = [&](int group, const double c[3], const double t[3]) {
        RenderedView v;
        v.group = group;
        const int turn = static_cast<int>(out.views.size() % 3);
        lookAt(v, c, t, group == 0 ? spec.roll * (turn == 0 ? 0 : turn == 1 ? 1 : -1) : 0);
        char label[32];
        std::snprintf(label, sizeof label, "view_%03zu", out.views.size());
        v.label = label;
        out.views.push_back(v);
    };
    const double target[3] = {0, 0, 0.5};
    for (int k = 0; k < spec.photos; ++k) {
        if (spec.path == CameraPath::ring) {
            const double a = 2 * M_PI * k / spec.photos;
            const double h = 15 + 1.5 * std::sin(3 * a);  // not all on one level
            const double c[3] = {12 * std::cos(a), 12 * std::sin(a), h};
            add(0, c, target);
        } else if (spec.path == CameraPath::aerial) {
            const int rows = (spec.photos + 4) / 5;
            const double x = -8 + 4.0 * (k % 5), y = -2.0 * (rows - 1) + 4.0 * (k / 5);
            const double c[3] = {x, y, 18};
            const double t[3] = {x, y, 0};
            add(0, c, t);
        } else if (spec.path == CameraPath::low) {
            const double a =
                (spec.photos > 1 ? -30 + 60.0 * k / (spec.photos - 1) : 0) * M_PI / 180;
            const double c[3] = {14 * std::cos(a), 14 * std::sin(a), 0.8};
            const double t[3] = {0, 0, 1};
            add(0, c, t);
        } else if (spec.path == CameraPath::courtyard) {
            const double a = 2 * M_PI * k / spec.photos;
            const double c[3] = {10.5 * std::cos(a), 10.5 * std::sin(a), 3};
            const double t[3] = {0, 0, 1};
            add(0, c, t);
        } else if (spec.path == CameraPath::walk) {
            const double a = spec.photos > 1 ? double(k) / (spec.photos - 1) : 0.5;
            const double c[3] = {7.5 - 2.0 * a + 0.05 * std::sin(5.0 * k),
                                 -1.0 + 1.2 * a + 0.05 * std::cos(4.0 * k),
                                 1.6 + 0.08 * std::cos(3.0 * k)};
            const double t[3] = {0, 0.6 + 0.3 * a, 1};
            RenderedView v;
            lookAt(v, c, t, 3 * std::sin(7.0 * k));
            char label[32];
            std::snprintf(label, sizeof label, "view_%03zu", out.views.size());
            v.label = label;
            out.views.push_back(v);
        } else if (spec.path == CameraPath::handheld) {
            const double a = spec.photos > 1 ? double(k) / (spec.photos - 1) : 0.5;
            const double c[3] = {6 + 0.1 * std::sin(5.0 * k), -0.75 + 1.5 * a,
                                 1.6 + 0.1 * std::cos(3.0 * k)};
            const double t[3] = {0, 0.6, 1};
            RenderedView v;
            lookAt(v, c, t, 2 * std::sin(7.0 * k));
            char label[32];
            std::snprintf(label, sizeof label, "view_%03zu", out.views.size());
            v.label = label;
            out.views.push_back(v);
        } else {
            // Two lines along x, 6 apart, at height 9, looking 35 degrees ahead of nadir at points
            // from x = -9 to 9.
            const int perLine = (spec.photos + 1) / 2;
            const int line = k / perLine, i = k % perLine;
            const double x = -9 + 18.0 * i / std::max(1, perLine - 1);
            const double y = line == 0 ? -3 : 3;
            const double c[3] = {x - 9 * std::tan(35 * M_PI / 180), y, 9};
            const double t[3] = {x, y, 0};
            add(0, c, t);
        }
    }
    for (int k = 0; spec.path == CameraPath::courtyard && k < spec.obliques; ++k) {
        const double a = 2 * M_PI * (k + 0.5) / spec.obliques;
        const double c[3] = {6 * std::cos(a), 6 * std::sin(a), 12};
        const double t[3] = {0, 0, 0};
        add(0, c, t);
    }
    for (int k = 0; spec.path == CameraPath::aerial && k < spec.obliques; ++k) {
        const double a = 2 * M_PI * (k + 0.5) / spec.obliques;
        const double c[3] = {16 * std::cos(a), 16 * std::sin(a), 14};
        const double t[3] = {0, 0, 0};
        add(0, c, t);
    }
    for (int k = 0; k < spec.separatePhotos; ++k) {
        const double a = 2 * M_PI * k / std::max(1, spec.separatePhotos) * 0.5;  // a half ring
        const double c[3] = {far[0] + 8 * std::cos(a), far[1] + 8 * std::sin(a), 5};
        const double t[3] = {far[0], far[1], 0.5};
        add(1, c, t);
    }
    if (spec.blankPhoto) {
        const double c[3] = {0, 0, 2 * kMaxHeight + 30};
        const double t[3] = {0, 0, 4 * kMaxHeight + 60};
        add(-1, c, t);
    }
    for (std::size_t a = 0; a < out.views.size(); ++a) {
        for (std::size_t b = a + 1; b < out.views.size(); ++b) {
            if (out.views[a].group == 0 && out.views[b].group == 0) {
                const double* p = out.views[a].centre;
                const double* q = out.views[b].centre;
                out.sceneSize = std::max(out.sceneSize, std::sqrt((p[0] - q[0]) * (p[0] - q[0]) +
                                                                  (p[1] - q[1]) * (p[1] - q[1]) +
                                                                  (p[2] - q[2]) * (p[2] - q[2])));
            }
        }
    }

    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << "// Generated scene: world x, y, z written as POV-Ray <x, z, y>.\n"
         "#version 3.7;\n"
         "#include \"colors.inc\"\n"
         "#include \"textures.inc\"\n"
         "#include \"stones.inc\"\n"
         "#ifndef (View) #declare View = 0; #end\n"
         "global_settings { assumed_gamma 1.0 }\n"
         "#default { finish { ambient 0.3 diffuse 0.7 specular 0 phong 0 reflection 0 } }\n"
         "background { rgb <0.55, 0.65, 0.8> }\n";
    const double sun[3] = {300, -200, 600};
    s << "light_source { " << pov(sun) << " color rgb 1.1 parallel point_at <0, 0, 0> }\n";
    Unit unit(spec.seed);
    const double origin[3] = {0, 0, 0};
    const std::string ground =
        "texture { pigment { Pink_Granite scale " + num(spec.groundGrain) +
        " } }\n  texture { pigment { bozo color_map { [0 rgbt <0.15, 0.1, 0.3, 0.4>] [0.5 rgbt "
        "<1, 1, 1, 1>] [1 rgbt <0.5, 0.3, 0.1, 0.5>] } scale 2.5 } }";
    writePart(s, out.primitives, 0, unit, origin, kRadius, kSpread, spec.objects, ground.c_str(),
              kObjectTextures, static_cast<int>(std::size(kObjectTextures)), kMaxHeight);
    if (spec.separatePhotos > 0) {
        writePart(s, out.primitives, 1, unit, far, 6, 6, 6,
                  "texture { pigment { Blue_Agate scale 0.8 } }", kSeparateTextures,
                  static_cast<int>(std::size(kSeparateTextures)), 2);
    }
    if (spec.path == CameraPath::handheld || spec.path == CameraPath::walk) {
        writeHandheldSolids(s, out.primitives);
    }
    if (spec.path == CameraPath::courtyard) {
        writeCourtyardWalls(s, out.primitives);
    }
    if (spec.trees > 0) {
        writeTrees(s, out.primitives, spec.trees, spec.seed);
    }
    if (spec.backWall > 0) {
        const double half = spec.backWall;
        const double lo[3] = {-spec.backWall - 2 * half, -half, 0};
        const double hi[3] = {-spec.backWall, half, spec.backWall};
        // Smooth blotches a few pixels across at the wall's distance from the low arc: texture
        // that matches well, with nothing finer to alias.
        s << "box { " << pov(lo) << ", " << pov(hi)
          << "\n  texture { pigment { bozo turbulence 0.4 color_map { [0 rgb <0.95, 0.75, 0.5>] "
             "[0.35 rgb <0.25, 0.2, 0.45>] [0.7 rgb <0.9, 0.9, 0.75>] [1 rgb <0.35, 0.5, 0.3>] } "
             "scale "
          << num(spec.backWall / 60) << " } }\n}\n";
        ScenePrimitive wall;
        wall.kind = ScenePrimitive::Kind::box;
        wall.base[0] = -spec.backWall - half;
        wall.halfWidth = half;
        wall.height = spec.backWall;
        out.primitives.push_back(wall);
    }
    if (spec.beacon) {
        out.beacon[0] = 0.7;
        out.beacon[1] = -0.4;
        out.beacon[2] = 4.5;
        out.beaconRadius = 0.1;
        s << "sphere { " << pov(out.beacon) << ", " << num(out.beaconRadius)
          << " pigment { rgb <0, 1, 0> } finish { ambient 1 diffuse 0 } no_shadow }\n";
    }
    s << "#switch (View)\n";
    for (std::size_t k = 0; k < out.views.size(); ++k) {
        const RenderedView& v = out.views[k];
        const double aspect = static_cast<double>(spec.width) / spec.height;
        double right[3], up[3], direction[3];
        for (int j = 0; j < 3; ++j) {
            right[j] = v.rotation[j] * aspect;
            up[j] = -v.rotation[3 + j];
            direction[j] = v.rotation[6 + j] * out.focal / spec.height;
        }
        s << "#case (" << k << ") camera { perspective location " << pov(v.centre) << " right "
          << pov(right) << " up " << pov(up) << " direction " << pov(direction) << " } #break\n";
    }
    s << "#end\n";
    out.sceneText = s.str();
    out.commandLine = {"+W" + std::to_string(spec.width),
                       "+H" + std::to_string(spec.height),
                       "-D",
                       "+FN8",
                       "+A0.1",
                       "+AM2",
                       "+R1",
                       "-J",
                       "+WT1"};
    return out;
}

namespace rendered_scene_detail {

// The povray executable on PATH; "" when there is none.
inline std::string findPovray() {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string dir = list.substr(start, end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/povray";
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return "";
}

// Writes `text` to dir/name through a temporary name and a rename.
[[nodiscard]] inline bool writeFileAtomically(const std::string& dir, const std::string& name,
                                              const std::string& text) {
    const std::string temp =
        dir + "/.tmp-" + std::to_string(::getpid()) + "-" +
        std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())) + "-" + name;
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f << text;
        f.flush();
        if (!f) {
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), (dir + "/" + name).c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// The cache folder for `key`, created; "" when neither the cache nor the temp folder is writable.
inline std::string cacheFolder(const std::string& key) {
    std::vector<std::filesystem::path> roots;
    const char* env = std::getenv("ORB_TESTDATA_DIR");
    roots.emplace_back(env && *env ? env : "/var/cache/orbisculp-testdata");
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    roots.push_back((ec ? std::filesystem::path("/tmp") : temp) / "orbisculp-testdata");
    for (const auto& root : roots) {
        const std::filesystem::path dir = root / "rendered" / key;
        std::filesystem::create_directories(dir, ec);
        if (!std::filesystem::is_directory(dir, ec)) {
            continue;
        }
        if (::access(dir.c_str(), W_OK) == 0) {
            return dir.string();
        }
    }
    return "";
}

// Runs povray for one view in `dir` (POV-Ray only writes inside its working folder); the image
// appears under its final name only when complete. Returns "" or the error.
inline std::string renderView(const std::string& povray, const std::string& dir,
                              const std::vector<std::string>& options, std::size_t view,
                              const std::string& label) {
    const std::string unique = std::to_string(::getpid()) + "-" + std::to_string(view);
    // POV-Ray mangles names that start with a dot, so the partial files are named plainly.
    const std::string temp = "partial-" + unique + "-" + label + ".png";
    const std::string log = "partial-" + unique + "-" + label + ".log";
    std::vector<std::string> args = {povray, "+Iscene.pov", "+O" + temp};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("Declare=View=" + std::to_string(view));
    const std::string logPath = dir + "/" + log;
    const std::string tempPath = dir + "/" + temp;
    // On a heavily loaded machine POV-Ray can give up before its own worker thread starts; that
    // says nothing about the scene, so such a render is tried again a few times.
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        const ChildOutcome run = runChildProcess(args, dir, log, false);
        if (!run.startError.empty()) {
            return run.startError;
        }
        if (run.succeeded) {
            break;
        }
        const std::string text = fileTail(logPath, 2000);
        std::remove(logPath.c_str());
        std::remove(tempPath.c_str());
        const bool transient =
            text.find("Timed out waiting for worker thread startup") != std::string::npos;
        if (!transient || attempt == kAttempts) {
            return "povray failed on " + label + " in " + dir + ":\n" + text;
        }
    }
    std::remove(logPath.c_str());
    if (std::rename(tempPath.c_str(), (dir + "/" + label + ".png").c_str()) != 0) {
        std::remove(tempPath.c_str());
        return "cannot rename the rendering of " + label + " in " + dir;
    }
    return "";
}

}  // namespace rendered_scene_detail

// Renders `spec` (or finds it in the cache) and returns its truth. Fails: `error` says why
// (povray missing, no writable folder, a failed render); `views` are then empty.
inline RenderedScene renderScene(const RenderedSceneSpec& spec) {
    using namespace rendered_scene_detail;
    RenderedScene out = describeScene(spec);
    if (!out.ok()) {
        return out;
    }
    std::string keyText = out.sceneText;
    for (const std::string& o : out.commandLine) {
        keyText += "\n" + o;
    }
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(fnv1a(keyText)));
    auto fail = [&](const std::string& why, bool unavailable = false) {
        RenderedScene failed;
        failed.error = why;
        failed.unavailable = unavailable;
        return failed;
    };
    const std::string dir = cacheFolder(key);
    if (dir.empty()) {
        return fail("no writable folder for rendered scenes (ORB_TESTDATA_DIR or the temp folder)",
                    true);
    }
    out.directory = dir;
    for (RenderedView& v : out.views) {
        v.path = dir + "/" + v.label + ".png";
    }
    std::error_code ec;
    // A complete folder whose views are all there needs no renderer; a view removed by hand is
    // rendered again.
    const bool complete =
        std::filesystem::exists(dir + "/complete", ec) &&
        std::all_of(out.views.begin(), out.views.end(),
                    [&](const RenderedView& v) { return std::filesystem::exists(v.path, ec); });
    if (complete) {
        return out;
    }
    const std::string povray = findPovray();
    if (povray.empty()) {
        return fail("povray not found on PATH: install the packages povray and povray-includes",
                    true);
    }
    if (!writeFileAtomically(dir, "scene.pov", out.sceneText)) {
        return fail("cannot write " + dir + "/scene.pov");
    }
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::string firstError;
    auto work = [&] {
        std::error_code own;
        for (std::size_t k = next++; k < out.views.size(); k = next++) {
            if (std::filesystem::exists(out.views[k].path, own)) {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!firstError.empty()) {
                    return;
                }
            }
            const std::string e = renderView(povray, dir, out.commandLine, k, out.views[k].label);
            if (!e.empty()) {
                std::lock_guard<std::mutex> lock(mutex);
                if (firstError.empty()) {
                    firstError = e;
                }
            }
        }
    };
    std::vector<std::thread> workers;
    const int n = std::clamp(spec.threads, 1, 64);
    for (int t = 0; t < n; ++t) {
        workers.emplace_back(work);
    }
    for (std::thread& t : workers) {
        t.join();
    }
    if (!firstError.empty()) {
        return fail(firstError);
    }
    std::string manifest;
    for (const std::string& o : out.commandLine) {
        manifest += o + "\n";
    }
    if (!writeFileAtomically(dir, "complete", manifest)) {
        return fail("cannot write " + dir + "/complete");
    }
    return out;
}

// The scene that the alignment, depth map and texturing tests share, so that a cold cache renders
// it once: a ring of 40 views turned by 0, +90 and -90 degrees in turn, a separate group of 5
// views of a part far away, one blank view and the beacon, at 640 x 480.
inline RenderedSceneSpec sharedRingSpec() {
    RenderedSceneSpec spec;
    spec.photos = 40;
    spec.width = 640;
    spec.height = 480;
    spec.separatePhotos = 5;
    spec.blankPhoto = true;
    spec.beacon = true;
    spec.roll = 90;
    return spec;
}

}  // namespace orb::testing

// In a test: skips when the renderer or a writable cache is missing, fails when rendering failed.
#define ORB_REQUIRE_RENDERED_SCENE(scene)           \
    do {                                            \
        if ((scene).unavailable) {                  \
            GTEST_SKIP() << (scene).error;          \
        }                                           \
        ASSERT_TRUE((scene).ok()) << (scene).error; \
    } while (false)
