#include "alignment/sfm/chunk_georeference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "alignment/bundle/camera_block.h"
#include "alignment/sfm/testing/chunk_scene.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "foundation/angles.h"
#include "foundation/testing/log_capture.h"
#include "numeric/testing/large_coordinates.h"

namespace orb {
namespace chunk_georeference_test {

// The similarity the references are generated from: X_world = t + R (s X).
struct Similarity {
    Matrix3x3 R = ypr2mat({35, 12, -20});
    double s = 2.5;
    vector3<double> t{1000, -2000, 300};

    vector3<double> apply(const std::array<double, 3>& X) const {
        const vector3<double> r = R * vector3<double>{s * X[0], s * X[1], s * X[2]};
        return {t.x + r.x, t.y + r.y, t.z + r.z};
    }
};

vector3<double> applyChunk(const ChunkTransform& t, const std::array<double, 3>& X) {
    const double s = t.hasScale ? t.scale_ : 1.0;
    vector3<double> r{s * X[0], s * X[1], s * X[2]};
    if (t.hasRotation) {
        r = t.rotation_ * r;
    }
    if (t.hasTranslation) {
        r = {r.x + t.translation_.x, r.y + t.translation_.y, r.z + t.translation_.z};
    }
    return r;
}

// Adds a marker at the truth position of track `track`, seen by every camera that sees it.
std::shared_ptr<MarkerBase> addMarkerAt(testing::ChunkScene& scene, std::size_t track) {
    auto marker = scene.chunk->addMarker();
    auto inFrame = scene.frame->markerByKey(marker->key);
    for (std::size_t k = 0; k < scene.cameras.size(); ++k) {
        float x = 0;
        float y = 0;
        if (scene.project(k, scene.points[track], x, y)) {
            inFrame->setProjectionByKey(scene.cameras[k]->key, {{x, y}, false}, 0);
        }
    }
    return marker;
}

void setMarkerReference(const std::shared_ptr<MarkerBase>& marker, const vector3<double>& at) {
    MarkerReference ref;
    ref.location = at;
    ref.accuracy = {0.01, 0.01, 0.01};
    ref.hasLocation = ref.hasAccuracy = true;
    marker->setReference(ref);
}

void setCameraReference(const std::shared_ptr<CameraBase>& camera, const vector3<double>& at,
                        double accuracy) {
    CameraReference ref;
    ref.location = at;
    ref.hasLocation = true;
    ref.accuracy = {accuracy, accuracy, accuracy};
    ref.hasAccuracy = true;
    camera->setReference(ref);
}

TEST(UpdateTransform, RecoversKnownSimilarityFromNoisyCameraAndMarkerReferences) {
    testing::ChunkScene scene(5, 40);
    const Similarity truth;
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.005);
    auto noisy = [&](const vector3<double>& v) {
        return vector3<double>{v.x + noise(random), v.y + noise(random), v.z + noise(random)};
    };
    // Cameras 0..3 with noisy references; camera 4's reference is far off but has an accuracy
    // of 0, which must give it no weight (never 1/0).
    for (int k = 0; k < 4; ++k) {
        setCameraReference(scene.cameras[k], noisy(truth.apply(scene.centres[k])), 0.05);
    }
    setCameraReference(scene.cameras[4], {5e6, 5e6, 5e6}, 0.0);
    std::size_t markers = 0;
    for (std::size_t t = 0; t < scene.points.size() && markers < 4; t += 7) {
        if (scene.views(t) >= 2) {
            setMarkerReference(addMarkerAt(scene, t), noisy(truth.apply(scene.points[t])));
            ++markers;
        }
    }
    ASSERT_GE(markers, 3u);
    std::vector<Matrix4x4> poses;
    for (const auto& c : scene.cameras) {
        poses.push_back(c->transform(0));
    }
    const Calibration calibration = scene.sensor->calibration(0);

    EXPECT_EQ(updateTransform(scene.chunk), ReferenceFit::Similarity);
    const ChunkTransform fitted = scene.chunk->frameBase()->transform();
    ASSERT_TRUE(fitted.isComplete());
    EXPECT_NEAR(fitted.scale_, truth.s, 0.01);
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(fitted.rotation_[i], truth.R[i], 5e-3) << i;
    }
    for (const auto& X : scene.points) {
        const vector3<double> got = applyChunk(fitted, X);
        const vector3<double> want = truth.apply(X);
        EXPECT_NEAR(got.x, want.x, 0.1);
        EXPECT_NEAR(got.y, want.y, 0.1);
        EXPECT_NEAR(got.z, want.z, 0.1);
    }
    // Poses and calibrations stay as they were.
    for (std::size_t k = 0; k < scene.cameras.size(); ++k) {
        EXPECT_EQ(scene.cameras[k]->transform(0), poses[k]) << k;
    }
    EXPECT_EQ(scene.sensor->calibration(0).f, calibration.f);
    EXPECT_EQ(scene.sensor->calibration(0).k1, calibration.k1);
}

// A scale bar of 10 m between cameras a and b.
void addTenMetreScalebar(testing::ChunkScene& scene, std::size_t a, std::size_t b) {
    auto bar = scene.chunk->addCameraScalebar(scene.cameras[a], scene.cameras[b]);
    ScalebarReference ref;
    ref.distance = 10;
    ref.hasDistance = true;
    bar->setReference(ref);
}

// A chunk transform with a rotation, and a translation and a scale where asked; returns it.
ChunkTransform setPriorTransform(testing::ChunkScene& scene, bool translated, bool scaled) {
    ChunkTransform before;
    before.rotation_ = ypr2mat({90, 0, 0});
    before.hasRotation = true;
    before.translation_ = {1, 2, 3};
    before.hasTranslation = translated;
    before.scale_ = 4;
    before.hasScale = scaled;
    scene.chunk->setTransform(before);
    return before;
}

// The chunk transform after a fit that gave no similarity: no translation, the rotation as
// before, a scale only from scale bars.
void expectTranslationCleared(const testing::ChunkScene& scene, const ChunkTransform& before,
                              bool scalebar) {
    const ChunkTransform after = scene.chunk->frameBase()->transform();
    EXPECT_FALSE(after.hasTranslation);
    EXPECT_TRUE(after.hasRotation);
    EXPECT_EQ(after.rotation_, before.rotation_);
    EXPECT_EQ(after.hasScale, scalebar);
}

TEST(UpdateTransform, RefusesReferencesThatCannotFixASimilarity) {
    enum Refs { kNone, kCollinearCameras, kTwoMarkers, kCoincidentMarkers, kMarkersWithinRounding };
    struct Case {
        const char* name;
        Refs refs;
        bool scalebar;
        ReferenceFit expected;
        const char* why;  // part of the reason given; "" for none
    };
    const Case cases[] = {
        {"no reference", kNone, false, ReferenceFit::None,
         "no camera or marker has a reference location"},
        {"collinear cameras", kCollinearCameras, false, ReferenceFit::None, "one line"},
        {"collinear cameras and a scale bar", kCollinearCameras, true, ReferenceFit::ScaleOnly,
         "one line"},
        {"two markers", kTwoMarkers, false, ReferenceFit::None, "fewer than three"},
        {"coincident markers and a scale bar", kCoincidentMarkers, true, ReferenceFit::ScaleOnly,
         "coincide"},
        // Apart only by units of rounding of a UTM northing: one point to double precision.
        {"markers apart by rounding at a UTM northing", kMarkersWithinRounding, false,
         ReferenceFit::None, "within the rounding of their coordinates"},
    };
    const Similarity truth;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ChunkScene scene(5, 40);
        // The cameras stand on one line: their references alone leave the rotation about it open.
        if (c.refs == kCollinearCameras) {
            for (int k = 0; k < 5; ++k) {
                setCameraReference(scene.cameras[k], truth.apply(scene.centres[k]), 0.05);
            }
        }
        if (c.refs == kTwoMarkers || c.refs == kCoincidentMarkers ||
            c.refs == kMarkersWithinRounding) {
            const int wanted = c.refs == kMarkersWithinRounding ? 4 : 3;
            int placed = 0;
            for (std::size_t t = 0; t < scene.points.size() && placed < wanted; ++t) {
                if (scene.views(t) >= 2) {
                    if (c.refs == kTwoMarkers && placed == 2) {
                        break;
                    }
                    vector3<double> at = truth.apply(scene.points[0]);
                    if (c.refs == kMarkersWithinRounding) {
                        const double ulp = std::ldexp(1.0, -30);  // of 5,000,000
                        const double steps[4][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
                        at = {500000 + steps[placed][0] * ulp, 5000000 + steps[placed][1] * ulp,
                              200 + steps[placed][2] * ulp};
                    }
                    setMarkerReference(addMarkerAt(scene, t), at);
                    ++placed;
                }
            }
        }
        if (c.scalebar) {
            addTenMetreScalebar(scene, 0, 1);
        }
        // A previous transform: its rotation (with flag) must survive, translation and scale not.
        const ChunkTransform before = setPriorTransform(scene, true, true);

        ::orb::testing::LogCapture log;
        std::string refusal = "left over";
        EXPECT_EQ(updateTransform(scene.chunk, &refusal), c.expected);
        if (*c.why == '\0') {
            EXPECT_EQ(refusal, "");
            EXPECT_EQ(log.out().find("fix no similarity"), std::string::npos) << log.out();
        } else {
            EXPECT_NE(refusal.find(c.why), std::string::npos) << refusal;
            EXPECT_NE(log.out().find("fix no similarity: " + refusal), std::string::npos)
                << log.out();
        }
        expectTranslationCleared(scene, before, c.scalebar);
        if (c.scalebar) {
            const ChunkTransform after = scene.chunk->frameBase()->transform();
            const double dx = scene.centres[1][0] - scene.centres[0][0];
            const double dy = scene.centres[1][1] - scene.centres[0][1];
            const double dz = scene.centres[1][2] - scene.centres[0][2];
            EXPECT_NEAR(after.scale_, 10 / std::sqrt(dx * dx + dy * dy + dz * dz), 1e-6);
        }
    }
}

template <typename Entity>
void untick(const std::shared_ptr<Entity>& entity) {
    auto ref = entity->reference();
    ref.enabled = false;
    entity->setReference(ref);
}

// References there but none usable always say which and why; without any reference location the
// scale bars' scale is said as no refusal, and without them a word comes only when a translation
// or scale the chunk had is cleared. The rotation stays.
TEST(UpdateTransform, SaysWhyNoReferenceIsUsedWhereItClearsTheTransform) {
    struct Case {
        const char* name;
        int unticked;             // cameras 0.. with an unticked reference
        int unaligned;            // the next ones with a reference but no pose
        int weightless;           // the next ones with a reference of accuracy 0
        int markersUnticked;      // markers seen by every camera, reference unticked
        int markersUnseen;        // markers with a reference and no projections
        bool secondFrame;         // the markers held by a second frame as well
        bool scalebar;            // a scale bar between the last two cameras
        bool translated, scaled;  // what the chunk transform had before
        ReferenceFit expected;
        const char* why;  // the whole reason; "" for none
    };
    const Case cases[] = {
        {"every reference unticked", 4, 0, 0, 2, 0, false, false, false, false, ReferenceFit::None,
         "no camera or marker reference is usable (4 camera references, all unticked; 2 marker "
         "references, all unticked)"},
        {"one camera reference, unticked", 1, 0, 0, 0, 0, false, false, true, true,
         ReferenceFit::None,
         "no camera or marker reference is usable (1 camera reference, unticked)"},
        {"cameras with references not aligned", 0, 3, 0, 0, 0, false, false, true, true,
         ReferenceFit::None,
         "no camera or marker reference is usable (3 camera references, none aligned)"},
        {"markers with references and no projections", 0, 0, 0, 0, 2, false, false, true, true,
         ReferenceFit::None,
         "no camera or marker reference is usable (2 marker references, none with an estimated "
         "position)"},
        // Counted once however many frames hold them.
        {"the same markers in two frames", 0, 0, 0, 0, 2, true, false, true, true,
         ReferenceFit::None,
         "no camera or marker reference is usable (2 marker references, none with an estimated "
         "position)"},
        {"a mix", 1, 2, 1, 1, 1, false, false, true, true, ReferenceFit::None,
         "no camera or marker reference is usable (4 camera references: 1 unticked, 2 not "
         "aligned, 1 with an accuracy of 0; 2 marker references: 1 unticked, 1 without an "
         "estimated position)"},
        {"unticked references and a scale bar", 2, 0, 0, 0, 0, false, true, true, true,
         ReferenceFit::ScaleOnly,
         "no camera or marker reference is usable (2 camera references, all unticked)"},
        {"no reference, a translation before", 0, 0, 0, 0, 0, false, false, true, false,
         ReferenceFit::None, "no camera or marker has a reference location"},
        {"no reference, a scale before", 0, 0, 0, 0, 0, false, false, false, true,
         ReferenceFit::None, "no camera or marker has a reference location"},
        {"no reference, nothing before", 0, 0, 0, 0, 0, false, false, false, false,
         ReferenceFit::None, ""},
        // The scale bars were asked for: taking the translation away is no refusal.
        {"scale bars only, a translation before", 0, 0, 0, 0, 0, false, true, true, true,
         ReferenceFit::ScaleOnly, ""},
        {"scale bars only, a translation but no scale before", 0, 0, 0, 0, 0, false, true, true,
         false, ReferenceFit::ScaleOnly, ""},
        {"scale bars only, a scale before", 0, 0, 0, 0, 0, false, true, false, true,
         ReferenceFit::ScaleOnly, ""},
        {"scale bars only, nothing before", 0, 0, 0, 0, 0, false, true, false, false,
         ReferenceFit::ScaleOnly, ""},
    };
    const Similarity truth;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ChunkScene scene(5, 40);
        int k = 0;
        for (int i = 0; i < c.unticked; ++i, ++k) {
            setCameraReference(scene.cameras[k], truth.apply(scene.centres[k]), 0.05);
            untick(scene.cameras[k]);
        }
        for (int i = 0; i < c.unaligned; ++i, ++k) {
            setCameraReference(scene.cameras[k], truth.apply(scene.centres[k]), 0.05);
            scene.cameras[k]->resetTransform();
        }
        for (int i = 0; i < c.weightless; ++i, ++k) {
            setCameraReference(scene.cameras[k], truth.apply(scene.centres[k]), 0.0);
        }
        int placed = 0;
        for (std::size_t t = 0; t < scene.points.size() && placed < c.markersUnticked; ++t) {
            if (scene.views(t) >= 2) {
                auto marker = addMarkerAt(scene, t);
                setMarkerReference(marker, truth.apply(scene.points[t]));
                untick(marker);
                ++placed;
            }
        }
        ASSERT_EQ(placed, c.markersUnticked);
        for (int i = 0; i < c.markersUnseen; ++i) {
            setMarkerReference(scene.chunk->addMarker(), truth.apply(scene.points[i]));
        }
        if (c.secondFrame) {
            ASSERT_NE(scene.chunk->addFrame(), nullptr);
        }
        if (c.scalebar) {
            addTenMetreScalebar(scene, 3, 4);
        }
        const ChunkTransform before = setPriorTransform(scene, c.translated, c.scaled);

        ::orb::testing::LogCapture log;
        std::string refusal = "left over";
        EXPECT_EQ(updateTransform(scene.chunk, &refusal), c.expected);
        EXPECT_EQ(refusal, c.why);
        const bool scalebarsAlone =
            c.scalebar &&
            c.unticked + c.unaligned + c.weightless + c.markersUnticked + c.markersUnseen == 0;
        if (scalebarsAlone) {
            EXPECT_EQ(log.out(),
                      "updateTransform: the scale bars set the scale; the chunk has no "
                      "translation and keeps the rotation it had (no camera or marker has a "
                      "reference location)\n");
        } else if (*c.why == '\0') {
            EXPECT_EQ(log.out().find("updateTransform"), std::string::npos) << log.out();
        } else {
            EXPECT_NE(log.out().find(std::string("updateTransform: the camera and marker "
                                                 "references fix no similarity: ") +
                                     c.why +
                                     (c.scalebar ? "; only scale bars are used\n"
                                                 : "; the chunk is left without translation "
                                                   "and scale\n")),
                      std::string::npos)
                << log.out();
        }
        expectTranslationCleared(scene, before, c.scalebar);
    }
}

// A camera reference at `at` as a GPS fix without an altitude leaves it: its third coordinate 0.
void setPositionWithoutAltitude(const std::shared_ptr<CameraBase>& camera,
                                const vector3<double>& at) {
    CameraReference ref;
    ref.location = {at.x, at.y, 0};
    ref.hasLocation = true;
    ref.hasAltitude = false;
    camera->setReference(ref);
}

// Positions without an altitude are no 3D references: they are counted as such (never as
// unticked, which nobody did), they never pull the fit down to altitude 0, and before anything
// is aligned (photos just added) the reason is handed back without a line in the log.
TEST(UpdateTransform, CountsPositionsWithoutAnAltitudeAsTheirOwnReason) {
    // Camera centres spanning a plane and some height, as photos of a survey stand.
    const std::array<double, 3> centres[] = {
        {0, 0, 0}, {4, 0, 0.5}, {0, 3, -0.5}, {4, 3, 1}, {2, 1.5, 0.2}};
    struct Case {
        const char* name;
        int withAltitude;     // cameras 0.. with a whole reference
        int withoutAltitude;  // the next ones with a position and no altitude
        int unticked;         // the next ones with a whole reference, unticked
        bool aligned;         // the cameras have poses (else none has: photos just added)
        bool translated;      // the chunk had a translation before
        ReferenceFit expected;
        const char* why;  // the whole reason; "" for none
        bool logged;      // the reason is written to the log
    };
    const Case cases[] = {
        {"every position without an altitude", 0, 5, 0, true, false, ReferenceFit::None,
         "no camera or marker reference is usable (5 camera references, none with an altitude)",
         true},
        {"one without an altitude and one unticked", 0, 4, 1, true, false, ReferenceFit::None,
         "no camera or marker reference is usable (5 camera references: 1 unticked, 4 without "
         "an altitude)",
         true},
        {"three whole references and two without an altitude", 3, 2, 0, true, false,
         ReferenceFit::Similarity, "", false},
        {"photos just added without an altitude", 0, 5, 0, false, false, ReferenceFit::None,
         "no camera or marker reference is usable (5 camera references, none with an altitude)",
         false},
        {"photos just added with an altitude", 5, 0, 0, false, false, ReferenceFit::None,
         "no camera or marker reference is usable (5 camera references, none aligned)", false},
        {"photos just added, a translation taken away", 5, 0, 0, false, true, ReferenceFit::None,
         "no camera or marker reference is usable (5 camera references, none aligned)", true},
    };
    const Similarity truth;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ChunkScene scene(5, 40);
        for (std::size_t k = 0; k < scene.cameras.size(); ++k) {
            scene.cameras[k]->setTransform(testing::ChunkScene::poseAt(centres[k]));
        }
        int k = 0;
        for (int i = 0; i < c.withAltitude; ++i, ++k) {
            setCameraReference(scene.cameras[k], truth.apply(centres[k]), 0.01);
        }
        for (int i = 0; i < c.withoutAltitude; ++i, ++k) {
            setPositionWithoutAltitude(scene.cameras[k], truth.apply(centres[k]));
        }
        for (int i = 0; i < c.unticked; ++i, ++k) {
            setCameraReference(scene.cameras[k], truth.apply(centres[k]), 0.01);
            untick(scene.cameras[k]);
        }
        if (!c.aligned) {
            for (const auto& camera : scene.cameras) {
                camera->resetTransform();
            }
        }
        ChunkTransform before;
        before.translation_ = {1, 2, 3};
        before.hasTranslation = c.translated;
        scene.chunk->setTransform(before);

        ::orb::testing::LogCapture log;
        std::string refusal = "left over";
        EXPECT_EQ(updateTransform(scene.chunk, &refusal), c.expected);
        EXPECT_EQ(refusal, c.why);
        EXPECT_EQ(log.out().find("unticked") == std::string::npos, c.unticked == 0) << log.out();
        if (c.logged) {
            EXPECT_NE(log.out().find(std::string("updateTransform: the camera and marker "
                                                 "references fix no similarity: ") +
                                     c.why + "; the chunk is left without translation and scale\n"),
                      std::string::npos)
                << log.out();
        } else {
            EXPECT_EQ(log.out().find("fix no similarity"), std::string::npos) << log.out();
        }
        if (c.expected == ReferenceFit::Similarity) {
            // Had the positions without an altitude been taken at altitude 0, the fit would
            // bend towards them: every camera lands where its whole reference says.
            const ChunkTransform fitted = scene.chunk->frameBase()->transform();
            EXPECT_NEAR(fitted.scale_, truth.s, 1e-6);
            for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
                const vector3<double> got = applyChunk(fitted, centres[i]);
                const vector3<double> want = truth.apply(centres[i]);
                EXPECT_NEAR(got.z, want.z, 1e-4) << i;
            }
        }
    }
}

// A site of every size from half a metre to five kilometres, in map (UTM) and geocentric
// coordinates, georeferenced by its cameras or by its markers: every reference is met.
TEST(UpdateTransform, GeoreferencesSitesOfEverySizeAtLargeCoordinates) {
    // Camera centres spanning a plane and some height, 5 m across in the chunk's own frame.
    const std::array<double, 3> cameraCentres[] = {
        {0, 0, 0}, {4, 0, 0.5}, {0, 3, -0.5}, {4, 3, 1}, {2, 1.5, 0.2}};
    for (const testing::LargeOrigin& o : testing::kLargeOrigins) {
        for (const double size : testing::kSiteSizes) {
            for (const bool byMarkers : {false, true}) {
                SCOPED_TRACE(std::string(o.name) + ", " + std::to_string(size) + " m, by " +
                             (byMarkers ? "markers" : "cameras"));
                testing::ChunkScene scene(5, 40);
                Similarity truth;
                truth.s = size / 5;
                truth.t = o.at;
                std::vector<std::array<double, 3>> internal;
                std::vector<vector3<double>> references;
                if (byMarkers) {
                    for (std::size_t t = 0; t < scene.points.size() && internal.size() < 5;
                         t += 7) {
                        if (scene.views(t) >= 2) {
                            internal.push_back(scene.points[t]);
                            references.push_back(truth.apply(scene.points[t]));
                            setMarkerReference(addMarkerAt(scene, t), references.back());
                        }
                    }
                    ASSERT_GE(internal.size(), 4u);
                } else {
                    for (std::size_t k = 0; k < scene.cameras.size(); ++k) {
                        scene.cameras[k]->setTransform(
                            testing::ChunkScene::poseAt(cameraCentres[k]));
                        internal.push_back(cameraCentres[k]);
                        references.push_back(truth.apply(cameraCentres[k]));
                        setCameraReference(scene.cameras[k], references.back(), 0.01 * size);
                    }
                }
                std::string refusal;
                ASSERT_EQ(updateTransform(scene.chunk, &refusal), ReferenceFit::Similarity)
                    << refusal;
                EXPECT_EQ(refusal, "");
                const ChunkTransform fitted = scene.chunk->frameBase()->transform();
                ASSERT_TRUE(fitted.isComplete());
                EXPECT_NEAR(fitted.scale_, truth.s, 1e-6 * truth.s);
                for (std::size_t i = 0; i < internal.size(); ++i) {
                    const vector3<double> got = applyChunk(fitted, internal[i]);
                    EXPECT_NEAR(got.x, references[i].x, 1e-6 * size) << i;
                    EXPECT_NEAR(got.y, references[i].y, 1e-6 * size) << i;
                    EXPECT_NEAR(got.z, references[i].z, 1e-6 * size) << i;
                }
            }
        }
    }
}

// The collinearity of the references is judged against their extent, so the same shape is the
// same answer at a map or geocentric origin, from half a metre to five kilometres: the rounding
// of such coordinates (about a nanometre) is far below a millionth of any of those sites.
TEST(HasWellPosedReferences, JudgesALineByTheExtentAtMapAndGeocentricMagnitudes) {
    struct Case {
        const char* name;
        double offLine;  // of the second reference, in units of kCollinearReferences x extent
        bool wellPosed;
    };
    const Case cases[] = {
        {"on the line", 0, false},
        {"off it by half the threshold", 0.5, false},
        {"off it by twice the threshold", 2, true},
    };
    const double d[3] = {0.6, 0.8, 0};   // the line, horizontal
    const double n[3] = {-0.8, 0.6, 0};  // square to it
    for (const testing::LargeOrigin& o : testing::kLargeOrigins) {
        for (const double size : testing::kSiteSizes) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(o.name) + " site " + std::to_string(size) + " m " +
                             c.name);
                CameraBlock block;
                const double along[4] = {0, 0.3, 0.7, 1};
                const double at[3] = {o.at.x, o.at.y, o.at.z};
                for (int i = 0; i < 4; ++i) {
                    BlockMarker m;
                    m.hasPosition = m.hasReference = true;
                    m.position[0] = i;
                    m.position[1] = i * i;
                    m.locationWeight[0] = m.locationWeight[4] = m.locationWeight[8] = 1;
                    const double off = i == 1 ? c.offLine * kCollinearReferences * size : 0;
                    for (int k = 0; k < 3; ++k) {
                        m.referenceLocation[k] = at[k] + size * along[i] * d[k] + off * n[k];
                    }
                    block.markers.push_back(m);
                }
                EXPECT_EQ(hasWellPosedReferences(block), c.wellPosed);
            }
        }
    }
}

TEST(UpdateTransform, NullChunkIsLeftAlone) {
    EXPECT_EQ(updateTransform(nullptr), ReferenceFit::None);
}

}  // namespace chunk_georeference_test

}  // namespace orb
