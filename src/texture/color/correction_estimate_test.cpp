#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "texture/color/radiometric_correction.h"
#include "texture/testing/color_scene.h"

namespace orb {
namespace correction_estimate_test {

using orb::testing::ColorScene;
using orb::testing::PhotoGain;
using Record = RadiometricCorrection::Projections;

// Records the percentages it is given.
class ProgressLog : public ProgressCallback {
  public:
    void setProgress(double percent) const override { values.push_back(percent); }
    mutable std::vector<double> values;
};

// A gray camera record of samples (point, value) at the image centre of a 100 x 100 image.
std::shared_ptr<RadiometricCorrection::ProjectionsList> grayRecord(
    const std::vector<std::pair<std::int32_t, float>>& samples) {
    auto list = std::make_shared<RadiometricCorrection::ProjectionsList>(1);
    Record& r = (*list)[0];
    r.width = r.height = 100;
    r.channels = 1;
    for (const auto& [p, v] : samples) {
        r.points.push_back(p);
        r.coords.emplace_back(50.0f, 50.0f);
        r.values.push_back(v);
    }
    return list;
}

// Point 0 is seen as 1 and 3 (squared errors 1 each); `agreeing` points are seen as 2 by both
// cameras. Point 0 stays while 9 x the mean squared error exceeds its own (1): with 7 agreeing
// points 9 * 2 / 16 > 1, with 8 the two are equal and the point is dropped.
std::string firstPassLine(int agreeing) {
    std::vector<std::pair<std::int32_t, float>> a{{0, 1.0f}}, b{{0, 3.0f}};
    for (int p = 1; p <= agreeing; ++p) {
        a.emplace_back(p, 2.0f);
        b.emplace_back(p, 2.0f);
    }
    RadiometricCorrection rc{ChannelLayout(ChannelLayout::kGray)};
    rc.setProjections(4, grayRecord(a));
    rc.setProjections(9, grayRecord(b));
    orb::testing::LogCapture log;
    rc.estimate(ProgressCallback());
    const std::string out = log.out();
    const std::size_t at = out.find("disabled ");
    return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
}

TEST(CorrectionEstimate, PointAtThreeTimesOverallRmsErrorIsDropped) {
    EXPECT_EQ(firstPassLine(7).rfind("disabled 0 out of 8 points (rms error ", 0), 0u)
        << firstPassLine(7);
    EXPECT_EQ(firstPassLine(8).rfind("disabled 1 out of 9 points (rms error ", 0), 0u)
        << firstPassLine(8);
}

TEST(CorrectionEstimate, ConsoleProgressAndShapeOfResult) {
    RadiometricCorrection rc{ChannelLayout(ChannelLayout::kRGB)};
    for (EntityKey key : {2u, 5u}) {
        auto list = std::make_shared<RadiometricCorrection::ProjectionsList>(1);
        Record& r = (*list)[0];
        r.width = r.height = 64;
        r.channels = 3;
        for (int p = 0; p < 20; ++p) {
            r.points.push_back(p);
            r.coords.emplace_back(3.0f * p + 2, 60.0f - 2.5f * p);
            for (int c = 0; c < 3; ++c) {
                r.values.push_back(0.3f + 0.01f * p + 0.05f * c + (key == 5 ? 0.02f : 0.0f));
            }
        }
        rc.setProjections(key, list);
    }
    // A camera whose photo was never sampled still gets a correction.
    rc.setProjections(7, std::make_shared<RadiometricCorrection::ProjectionsList>(1));
    ProgressLog progress;
    orb::testing::LogCapture log;
    rc.estimate(progress);
    const std::string out = log.out();
    EXPECT_EQ(out.rfind("estimating corrections... \n", 0), 0u) << out;
    std::size_t lines = 0;
    for (std::size_t at = out.find("disabled "); at != std::string::npos;
         at = out.find("disabled ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 3u);
    EXPECT_NE(out.find("finished RBA in "), std::string::npos);
    const std::vector<double> expected{0, 100.0 / 9, 200.0 / 9, 100.0 / 3};
    ASSERT_GE(progress.values.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(progress.values[i], expected[i], 1e-9);
    }
    EXPECT_DOUBLE_EQ(progress.values.back(), 100);
    for (EntityKey key : {2u, 5u, 7u}) {
        ASSERT_TRUE(rc.hasCamera(key));
        const ImageColorCorrection c = rc.correction(key);
        ASSERT_EQ(c.size(), 3u);
        for (const ColorPolynomial& p : c) {
            for (int t = 6; t < 20; ++t) {
                EXPECT_EQ(p.coefficients[t], 0.0f) << t;
            }
        }
    }
    // Camera 5 saw everything brighter by 0.02: its gain is the larger in every channel.
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_GT(rc.correction(5)[ch].coefficients[0], rc.correction(2)[ch].coefficients[0]);
    }
}

// Six cameras over a textured plane, each photo with its own gain per channel and, when asked, a
// vignetting of its own strength (a strength shared by all would differ between two photos of a
// point only linearly in the image position, as the cameras are shifted in the image plane).
struct GainScene {
    ColorScene scene{Calibration::frame, 96, 96, 80};
    std::vector<PhotoGain> gains;

    explicit GainScene(double vignetting) {
        scene.setModel(orb::testing::planeGrid(9, 1, 10), 0.05);
        const double centres[6][2] = {{-2, -1}, {0, -1}, {2, -1}, {-2, 1}, {0, 1}, {2, 1}};
        const double logGains[6][3] = {{0, 0, 0},         {0.15, 0.1, -0.05}, {-0.2, 0.05, 0.1},
                                       {0.1, -0.15, 0.2}, {-0.1, 0.2, -0.1},  {0.25, -0.05, 0}};
        for (int k = 0; k < 6; ++k) {
            auto camera = scene.addCamera(centres[k][0], centres[k][1], 0);
            PhotoGain g;
            for (int c = 0; c < 3; ++c) {
                g.logGain[c] = logGains[k][c];
            }
            g.vignetting = vignetting * (1 + 0.2 * k);
            scene.setPhoto(*camera, g);
            gains.push_back(g);
        }
    }

    KeySet keys() const {
        KeySet k;
        for (const auto& camera : scene.cameras) {
            k.insert(camera->base()->key);
        }
        return k;
    }
};

// RMS over the control points seen by several cameras of the spread of their corrected samples
// (value * exp(-logGain)), channel by channel; with no correction the raw spread.
double spread(const RadiometricCorrection& rc, bool corrected) {
    std::map<std::pair<std::int32_t, int>, std::vector<double>> seen;
    for (const auto& [key, list] : rc.projections()) {
        const ImageColorCorrection c = rc.correction(key);
        const Record& r = list->at(0);
        if (r.channels == 0) {
            continue;
        }
        for (std::size_t s = 0; s < r.points.size(); ++s) {
            const double x = (r.coords[s].first - r.width / 2.0) / (r.width / 2.0);
            const double y = (r.coords[s].second - r.height / 2.0) / (r.height / 2.0);
            for (int ch = 0; ch < 3; ++ch) {
                const double g = corrected ? ColorPolynomial::logGain(c[ch], x, y) : 0;
                seen[{r.points[s], ch}].push_back(r.values[s * 3 + ch] * std::exp(-g));
            }
        }
    }
    double sum = 0;
    std::size_t n = 0;
    for (const auto& [point, values] : seen) {
        if (values.size() < 2) {
            continue;
        }
        double mean = 0;
        for (double v : values) {
            mean += v / values.size();
        }
        for (double v : values) {
            sum += (v - mean) * (v - mean);
            ++n;
        }
    }
    return std::sqrt(sum / n);
}

// Over every two samples of one control point in two cameras and every channel: the fitted gain
// difference G_j(x_j) - G_k(x_k) against the one the photos were made with. The common level and
// a gain linear in the image position shared by all cameras cannot be told apart from the
// colours of the surface in this scene, so only such differences are compared.
struct GainError {
    double rms = 0;
    double max = 0;
    std::size_t pairs = 0;
};

GainError relativeGainError(const RadiometricCorrection& rc, const GainScene& g) {
    struct Sight {
        std::size_t camera;
        double x, y;
    };
    std::map<std::int32_t, std::vector<Sight>> sights;
    for (std::size_t k = 0; k < g.scene.cameras.size(); ++k) {
        const auto it = rc.projections().find(g.scene.cameras[k]->base()->key);
        if (it == rc.projections().end() || it->second->at(0).channels == 0) {
            continue;
        }
        const Record& r = it->second->at(0);
        for (std::size_t s = 0; s < r.points.size(); ++s) {
            sights[r.points[s]].push_back(
                {k, (r.coords[s].first - r.width / 2.0) / (r.width / 2.0),
                 (r.coords[s].second - r.height / 2.0) / (r.height / 2.0)});
        }
    }
    GainError e;
    double sum = 0;
    for (const auto& [point, list] : sights) {
        for (std::size_t a = 0; a < list.size(); ++a) {
            for (std::size_t b = a + 1; b < list.size(); ++b) {
                const Sight& j = list[a];
                const Sight& k = list[b];
                const ImageColorCorrection cj =
                    rc.correction(g.scene.cameras[j.camera]->base()->key);
                const ImageColorCorrection ck =
                    rc.correction(g.scene.cameras[k.camera]->base()->key);
                for (int ch = 0; ch < 3; ++ch) {
                    const PhotoGain& tj = g.gains[j.camera];
                    const PhotoGain& tk = g.gains[k.camera];
                    const double truth = tj.logGain[ch] + tj.vignetting * (j.x * j.x + j.y * j.y) -
                                         tk.logGain[ch] - tk.vignetting * (k.x * k.x + k.y * k.y);
                    const double found = ColorPolynomial::logGain(cj[ch], j.x, j.y) -
                                         ColorPolynomial::logGain(ck[ch], k.x, k.y);
                    const double d = std::abs(found - truth);
                    sum += d * d;
                    e.max = std::max(e.max, d);
                    ++e.pairs;
                }
            }
        }
    }
    e.rms = std::sqrt(sum / static_cast<double>(e.pairs));
    return e;
}

TEST(CorrectionEstimate, RecoversPerCameraGainsOfSyntheticPhotos) {
    GainScene g(0);
    RadiometricCorrection rc{ChannelLayout(ChannelLayout::kRGB)};
    ProgressLog progress;
    orb::testing::LogCapture log;
    rc.compute(g.scene.frame, g.keys(), progress);
    EXPECT_NE(log.out().find("analyzing 6 images... ****** done in "), std::string::npos)
        << log.out();
    EXPECT_DOUBLE_EQ(progress.values.back(), 100);
    for (const auto& camera : g.scene.cameras) {
        EXPECT_TRUE(rc.hasCamera(camera->base()->key));
    }
    const GainError e = relativeGainError(rc, g);
    EXPECT_GT(e.pairs, 1000u);
    EXPECT_LT(e.rms, 0.005);
    EXPECT_LT(e.max, 0.03);
    const double before = spread(rc, false), after = spread(rc, true);
    EXPECT_LT(after, 0.05 * before) << before << " -> " << after;
}

TEST(CorrectionEstimate, RecoversVignettingOfEachPhoto) {
    GainScene g(-0.3);
    RadiometricCorrection rc{ChannelLayout(ChannelLayout::kRGB)};
    orb::testing::LogCapture log;
    rc.compute(g.scene.frame, g.keys(), ProgressCallback());
    const GainError e = relativeGainError(rc, g);
    EXPECT_LT(e.rms, 0.01);
    EXPECT_LT(e.max, 0.04);
    const double before = spread(rc, false), after = spread(rc, true);
    EXPECT_LT(after, 0.1 * before) << before << " -> " << after;
}

// A camera whose photo is missing yields no observation; the others are fitted as before.
TEST(CorrectionEstimate, CameraWithoutPhotoIsReportedAndOthersStillCorrected) {
    GainScene g(0);
    g.scene.cameras[2]->removePhoto(0);
    RadiometricCorrection rc{ChannelLayout(ChannelLayout::kRGB)};
    orb::testing::LogCapture log;
    rc.compute(g.scene.frame, g.keys(), ProgressCallback());
    // Cameras are sampled in parallel: the order of the marks is not fixed.
    const std::string out = log.out();
    const std::size_t at = out.find("analyzing 6 images... ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string marks = out.substr(at + 22, out.find(" done in ", at) - at - 22);
    EXPECT_EQ(std::count(marks.begin(), marks.end(), '*'), 5) << marks;
    EXPECT_EQ(std::count(marks.begin(), marks.end(), '?'), 1) << marks;
    const EntityKey missing = g.scene.cameras[2]->base()->key;
    ASSERT_TRUE(rc.hasCamera(missing));
    for (const ColorPolynomial& p : rc.correction(missing)) {
        EXPECT_EQ(p.coefficients[0], 0.0f);
    }
    const GainError e = relativeGainError(rc, g);
    EXPECT_LT(e.rms, 0.005);
    EXPECT_LT(e.max, 0.03);
}

// Cameras in a row over a strip of surface: camera k sees the strip points whose position lies
// within its view, at image x from -0.8 to 0.8 and y in [yFrom, yTo] (a band of the photo; the
// rest of it, corners included, holds no sample). Every sample is the point's colour times the
// camera's gain exp(logGain[k]) and a small fixed disturbance of its own (a glint, a parallax),
// as in rendered photos.
RadiometricCorrection stripCorrection(const std::vector<double>& logGain, double yFrom,
                                      double yTo) {
    constexpr int kColumns = 60, kRows = 6;
    constexpr double kWidth = 400, kHeight = 300;
    RadiometricCorrection rc{ChannelLayout(ChannelLayout::kRGB)};
    for (std::size_t k = 0; k < logGain.size(); ++k) {
        auto list = std::make_shared<RadiometricCorrection::ProjectionsList>(1);
        Record& r = (*list)[0];
        r.width = static_cast<std::size_t>(kWidth);
        r.height = static_cast<std::size_t>(kHeight);
        r.channels = 3;
        for (int col = 0; col < kColumns; ++col) {
            // Each camera spans 24 columns, the next one starting 12 further on.
            const double x = (col - 12.0 * static_cast<double>(k)) / 15.0 - 0.8;
            if (x < -0.8 || x > 0.8) {
                continue;
            }
            for (int row = 0; row < kRows; ++row) {
                const int p = col * kRows + row;
                const double y = yFrom + (yTo - yFrom) * row / (kRows - 1);
                r.points.push_back(p);
                r.coords.emplace_back(static_cast<float>((x + 1) * kWidth / 2),
                                      static_cast<float>((y + 1) * kHeight / 2));
                for (int c = 0; c < 3; ++c) {
                    const double colour = 0.25 + 0.5 * ((p * 7 + c * 3) % 11) / 10.0;
                    const double glint = 0.04 * std::sin(1.7 * p + 2.3 * k + 0.9 * c);
                    r.values.push_back(
                        static_cast<float>(colour * std::exp(logGain[k]) * (1 + glint)));
                }
            }
        }
        rc.setProjections(static_cast<EntityKey>(k + 1), list);
    }
    orb::testing::LogCapture log;
    rc.estimate(ProgressCallback());
    return rc;
}

// Largest |log gain| of a camera's correction over the whole photo, its corners included.
double largestLogGain(const ImageColorCorrection& c) {
    double largest = 0;
    for (const ColorPolynomial& p : c) {
        for (int i = 0; i <= 20; ++i) {
            for (int j = 0; j <= 20; ++j) {
                largest = std::max(
                    largest, std::abs(ColorPolynomial::logGain(p, i / 10.0 - 1, j / 10.0 - 1)));
            }
        }
    }
    return largest;
}

// Largest difference between two log gains of a camera's correction over the whole photo.
double gainRange(const ImageColorCorrection& c) {
    double range = 0;
    for (const ColorPolynomial& p : c) {
        double low = INFINITY, high = -INFINITY;
        for (int i = 0; i <= 20; ++i) {
            for (int j = 0; j <= 20; ++j) {
                const double g = ColorPolynomial::logGain(p, i / 10.0 - 1, j / 10.0 - 1);
                low = std::min(low, g);
                high = std::max(high, g);
            }
        }
        range = std::max(range, high - low);
    }
    return range;
}

// Photos of one exposure whose samples fill only a band of each photo: the fit has nothing to
// explain but the disturbances, and must not invent a gain where no sample is.
TEST(CorrectionEstimate, OneExposureWithSamplesInABandKeepsGainsNearOne) {
    for (const auto& [from, to] :
         {std::pair{-0.2, 0.2}, std::pair{-0.05, 0.05}, std::pair{0.3, 0.7}}) {
        const RadiometricCorrection rc = stripCorrection(std::vector<double>(4, 0.0), from, to);
        for (EntityKey key = 1; key <= 4; ++key) {
            EXPECT_LT(largestLogGain(rc.correction(key)), 0.05)
                << "camera " << key << ", band " << from << " .. " << to;
        }
    }
}

// Two kinds of photo half a stop apart, alternating along the strip, whose samples fill only a
// band: where two photos see one point their corrected colours agree, and each correction is one
// gain over its whole photo (the exposure), not a surface that runs off beyond the band.
TEST(CorrectionEstimate, HalfAStopApartWithSamplesInABandIsEvenedOutOverThePhoto) {
    const double halfStop = std::log(2.0) / 2;
    const std::vector<double> truth{0, halfStop, 0, halfStop};
    const RadiometricCorrection rc = stripCorrection(truth, -0.2, 0.2);
    for (EntityKey key = 1; key <= 4; ++key) {
        EXPECT_LT(gainRange(rc.correction(key)), 0.1) << "camera " << key;
    }
    // Camera k + 1 sees a point 0.8 further left in its photo than camera k.
    for (EntityKey key = 1; key < 4; ++key) {
        const ImageColorCorrection a = rc.correction(key), b = rc.correction(key + 1);
        for (int ch = 0; ch < 3; ++ch) {
            for (double x = 0; x <= 0.8; x += 0.2) {
                for (double y = -0.2; y <= 0.2; y += 0.1) {
                    EXPECT_NEAR(ColorPolynomial::logGain(b[ch], x - 0.8, y) -
                                    ColorPolynomial::logGain(a[ch], x, y),
                                truth[key] - truth[key - 1], 0.06)
                        << "cameras " << key << ", " << key + 1 << ", channel " << ch << " at " << x
                        << ", " << y;
                }
            }
        }
    }
}

// Two cameras see the same points at the same places; the second photo is darker towards its
// corners (a real vignetting, without noise). Every quarter-by-quarter cell of the photos holds
// six samples but the lower right one, which holds `cornerSamples` near the corner. Returns the
// fitted log-gain difference of the two photos at that corner.
double cornerVignetting(int cornerSamples) {
    constexpr double kVignetting = -0.2;
    constexpr double kSize = 400;
    RadiometricCorrection rc{ChannelLayout(ChannelLayout::kGray)};
    std::vector<std::pair<double, double>> at;
    for (int cy = 0; cy < 4; ++cy) {
        for (int cx = 0; cx < 4; ++cx) {
            if (cx == 3 && cy == 3) {
                continue;
            }
            for (int k = 0; k < 6; ++k) {
                at.emplace_back(cx * 0.5 - 1 + 0.125 + 0.125 * (k % 3),
                                cy * 0.5 - 1 + 0.15 + 0.2 * (k / 3));
            }
        }
    }
    const std::pair<double, double> corner[4] = {
        {0.95, 0.95}, {0.7, 0.95}, {0.95, 0.7}, {0.7, 0.7}};
    at.insert(at.end(), corner, corner + cornerSamples);
    for (EntityKey key : {1u, 2u}) {
        auto list = std::make_shared<RadiometricCorrection::ProjectionsList>(1);
        Record& r = (*list)[0];
        r.width = r.height = static_cast<std::size_t>(kSize);
        r.channels = 1;
        for (std::size_t p = 0; p < at.size(); ++p) {
            const auto [x, y] = at[p];
            r.points.push_back(static_cast<std::int32_t>(p));
            r.coords.emplace_back(static_cast<float>((x + 1) * kSize / 2),
                                  static_cast<float>((y + 1) * kSize / 2));
            // One colour everywhere keeps the corner points below the rejection threshold.
            const double gain = key == 2 ? std::exp(kVignetting * (x * x + y * y)) : 1.0;
            r.values.push_back(static_cast<float>(0.5 * gain));
        }
        rc.setProjections(key, list);
    }
    orb::testing::LogCapture log;
    rc.estimate(ProgressCallback());
    return ColorPolynomial::logGain(rc.correction(2)[0], 1, 1) -
           ColorPolynomial::logGain(rc.correction(1)[0], 1, 1);
}

// A cell is held flat when it holds fewer than a quarter of its share of samples (at least
// sixteen): with four samples the corner keeps the vignetting its data show; with three it is
// pulled towards the level of the rest of the photo.
TEST(CorrectionEstimate, CornerCellWithAQuarterOfItsShareKeepsTheFittedShape) {
    const double truth = -0.4;
    const double supported = cornerVignetting(4), sparse = cornerVignetting(3);
    EXPECT_NEAR(supported, truth, 0.06);
    EXPECT_GT(sparse - supported, 0.01) << supported << " " << sparse;
}

// An undecodable photo stops the run with its path after the loop; what was collected stays and
// nothing is estimated.
TEST(CorrectionEstimate, UnreadablePhotoStopsTheRunWithItsPath) {
    GainScene g(0);
    auto broken = Photo::create();
    broken->setPath("memory/broken.tif");
    broken->setData("not an image");
    g.scene.cameras[3]->setPhoto(broken, 0);
    RadiometricCorrection rc{ChannelLayout(ChannelLayout::kRGB)};
    orb::testing::LogCapture log;
    try {
        rc.compute(g.scene.frame, g.keys(), ProgressCallback());
        ADD_FAILURE() << "the run went on without a photo";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Can't load image: memory/broken.tif (not an image file of a known format)");
    }
    EXPECT_EQ(rc.projections().size(), 6u);
    EXPECT_FALSE(rc.hasCamera(g.scene.cameras[0]->base()->key));
}

TEST(CorrectionEstimate, EmptyKeySetCollectsPointsAndCorrectsNothing) {
    GainScene g(0);
    RadiometricCorrection rc{ChannelLayout(ChannelLayout::kRGB)};
    orb::testing::LogCapture log;
    rc.compute(g.scene.frame, KeySet(), ProgressCallback());
    EXPECT_NE(log.out().find("collected "), std::string::npos);
    EXPECT_NE(log.out().find("analyzing 0 images...  done in "), std::string::npos) << log.out();
    EXPECT_TRUE(rc.projections().empty());
    EXPECT_FALSE(rc.hasCamera(g.scene.cameras[0]->base()->key));
    EXPECT_THROW(rc.compute(nullptr, g.keys(), ProgressCallback()), null_frame);
}

}  // namespace correction_estimate_test
}  // namespace orb
