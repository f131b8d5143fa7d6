/*
 * Checks the panorama renderer against an analytic scene: a smooth colour function of direction is
 * drawn into synthetic photos, the photos are rendered back into a panorama, and the panorama is
 * compared with the same function or with the photos themselves. A helper station builds the
 * chunk, one shared sensor, the cameras and their in-memory photos, and keeps cameras and float
 * originals at matching indices so that tests can look up what a camera really saw. The remaining
 * tests call the static helpers directly for weights, halving, grid size and cell visibility, or
 * check error texts and log output. Expected numbers are computed in the tests, so a change of the
 * panorama convention or of the edge rules shows up here.
 */
#include "ortho/panorama_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/components/image_codecs.h"
#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "image/formats/image_io.h"
#include "mesh/kernels/bilinear_samplers.h"

namespace orb {
namespace panorama_renderer_test {

constexpr double kPi = std::numbers::pi;

// The colour of the surrounding seen along a chunk direction: smooth in longitude and latitude
// (of the panorama convention: longitude from +Z towards +X, latitude towards +Y), different per
// channel.
double surrounding(const vector3<double>& d, int channel) {
    // Dividing by the length lets callers pass directions of any length but zero, such as the ones
    // unproject returns.
    const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const double lon = std::atan2(d.x, d.z), lat = std::asin(d.y / length);
    // The two terms swing by at most 0.25 and 0.1 around 0.5, so values stay within 0.15 to 0.85
    // and can be stored as 8-bit samples without clipping while the brightness is 1 or less.
    return 0.5 + 0.25 * std::sin(5 * lon + 0.6 * channel) * std::cos(3 * lat) +
           0.1 * std::sin(2 * lat - lon + channel);
}

// Rotation about the y axis by `angle` radians: the camera's z axis turns towards +x.
Matrix3x3 yaw(double angle) {
    // The third column becomes (sin, 0, cos), the image of +Z. With 90 degrees that is (1, 0, 0),
    // so the turn adds the angle to the longitude and leaves the latitude alone.
    Matrix3x3 r = Matrix3x3::identity();
    r(0, 0) = std::cos(angle);
    r(0, 2) = std::sin(angle);
    r(2, 0) = -std::sin(angle);
    r(2, 2) = std::cos(angle);
    return r;
}

// A station: frame cameras sharing one centre, their photos (float RGB) showing the
// surrounding, each scaled by its brightness.
struct Station {
    // Members are initialised in declaration order, and frame and sensor are created from chunk,
    // so chunk has to stay first.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    // Shared by the cameras' transforms. It is away from the origin, so a renderer that let the
    // translation leak into the viewing directions would miss the expected colours.
    vector3<double> centre{1, 2, 3};
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<typed_image<float>> photos;

    // The defaults give a half field of atan(80 / 70) = 48.8 degrees across, so cameras 90 degrees
    // apart still overlap by about 7.6 degrees.
    Station(std::uint64_t width = 160, std::uint64_t height = 120, double f = 70) {
        sensor->setSize(width, height, 0);
        Calibration c = sensor->initialCalibration(0);
        c.type = Calibration::frame;
        c.f = f;
        sensor->setCalibration(c, 0);
    }

    // Adds a camera turned by the yaw and draws its photo from the surrounding. Without a photo
    // the camera is still registered and its image still stored, which keeps cameras and photos at
    // the same indices.
    std::shared_ptr<Camera> add(double yawDegrees, double brightness = 1, bool withPhoto = true) {
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        const Matrix3x3 r = yaw(yawDegrees * kPi / 180);
        Matrix4x4 t = Matrix4x4::identity();
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < 3; ++k) {
                t(i, k) = r(i, k);
            }
        }
        t(0, 3) = centre.x, t(1, 3) = centre.y, t(2, 3) = centre.z;
        base->setTransform(t);
        // The chunk holds the base camera with sensor and transform; the frame's camera of the
        // same key is the one that carries the photo, so the base has to exist first.
        std::shared_ptr<Camera> camera = frame->cameraByKey(base->key);
        const Calibration c = base->calibration(0);
        typed_image<float> image(c.width, c.height, 3);
        for (std::size_t y = 0; y < c.height; ++y) {
            for (std::size_t x = 0; x < c.width; ++x) {
                // Goes from the pixel centre to a camera direction and on to a chunk direction.
                // The rotation alone is enough, because the surrounding depends on direction and
                // not on position.
                const vector3<double> d = r * c.unproject({x + 0.5, y + 0.5});
                for (int ch = 0; ch < 3; ++ch) {
                    image.at(x, y, ch) = static_cast<float>(brightness * surrounding(d, ch));
                }
            }
        }
        (void)image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));  // always true
        if (withPhoto) {
            // The photo is encoded as a float TIFF into a string and handed over as data. Float
            // samples avoid 8-bit steps of about 0.004, which would swamp the tolerances of 0.001
            // and 2e-5 used below.
            std::ostringstream bytes;
            EXPECT_TRUE(writeImageF32(bytes, ImageFormat::TIFF, image, TagMap()));
            auto photo = Photo::create();
            photo->setPath("memory/" + std::to_string(camera->key) + ".tif");
            photo->setData(bytes.str());
            camera->setPhoto(photo, 0);
        }
        cameras.push_back(camera);
        photos.push_back(image);
        return camera;
    }

    KeySet keys() const {
        KeySet out;
        for (const auto& c : cameras) {
            out.insert(c->key);
        }
        return out;
    }
};

template <class T>
void fillWith(typed_image<T>& image, T value) {
    // Fills row by row, width times channels samples each, and so assumes nothing about how rows
    // follow each other in memory.
    for (std::size_t y = 0; y < image.height; ++y) {
        std::fill(image.row(y), image.row(y) + image.width * image.channels, value);
    }
}

// Mosaic blending stays at its default. The default type tag 7 gives float output, so comparisons
// see no rounding to 8 bits; the tag 2 gives 8-bit output.
PanoramaRenderer rgbaRenderer(int dataType = 7) {
    PanoramaRenderer r;
    r.channels = ChannelLayout(ChannelLayout::kRGBA);
    r.dataType = dataType;
    return r;
}

Image renderQuietly(const PanoramaRenderer& renderer, const Station& s, const KeySet& keys,
                    const vector2<double>& lo, const vector2<double>& hi, std::uint64_t w,
                    std::uint64_t h) {
    // The capture lives until the function returns, so it takes in the progress text the render
    // prints.
    testing::LogCapture quiet;
    return renderer.render(s.frame, keys, lo, hi, w, h, ProgressCallback(), false);
}

// Four cameras 90 degrees apart, the panorama turned by 10 degrees: its colours against the
// surrounding along each pixel's direction (mean difference), and the shift that best explains
// the difference to first order (misregistration, in panorama pixels).
TEST(PanoramaRenderer, StationPanoramaMatchesTheSurrounding) {
    Station s;
    for (const double angle : {0.0, 90.0, 180.0, 270.0}) {
        s.add(angle);
    }
    PanoramaRenderer renderer = rgbaRenderer();
    // Turned so that panorama axes and chunk axes differ; the truth below applies the same
    // rotation, and leaving it out on either side would shift the result by 10 pixels of one
    // degree each.
    renderer.rotation = yaw(10 * kPi / 180);
    // The band is limited to 30 degrees so that it has no holes. Halfway between two cameras, 45
    // degrees off axis, latitude 30 lands 70 / cos 45 times tan 30 = 57 pixels from the photo's
    // middle row, inside the 59 left once the border row is ruled out.
    const vector2<double> lo{-180, -30}, hi{180, 30};
    const std::uint64_t w = 360, h = 60;
    const Image image = renderQuietly(renderer, s, s.keys(), lo, hi, w, h);
    ASSERT_EQ(image.dataType, ImageDataType::F32);
    ASSERT_EQ(image.channels, 4);
    EXPECT_EQ(image.A, 3);
    const typed_image<float> pano(image);
    const auto truth = [&](double px, double py, int ch) {
        return surrounding(renderer.rotation * PanoramaRenderer::direction(px, py, w, h, lo, hi),
                           ch);
    };
    // Accumulators of a least-squares fit: gg holds the sums gx gx, gx gy and gy gy, gr the
    // gradients times the residual. The model is residual = gx sx + gy sy for one shift (sx, sy)
    // common to the whole panorama.
    double sum = 0, gg[3] = {0, 0, 0}, gr[2] = {0, 0};
    std::size_t n = 0;
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            ASSERT_EQ(pano.at(x, y, 3), 1.0f) << x << "," << y;
            for (int ch = 0; ch < 3; ++ch) {
                const double px = x + 0.5, py = y + 0.5;
                const double residual = pano.at(x, y, ch) - truth(px, py, ch);
                // Central differences over exactly one pixel, so the fitted shift comes out in
                // panorama pixels.
                const double gx = truth(px + 0.5, py, ch) - truth(px - 0.5, py, ch);
                const double gy = truth(px, py + 0.5, ch) - truth(px, py - 0.5, ch);
                sum += std::abs(residual);
                gg[0] += gx * gx, gg[1] += gx * gy, gg[2] += gy * gy;
                gr[0] += gx * residual, gr[1] += gy * residual;
                ++n;
            }
        }
    }
    EXPECT_LT(sum / n, 0.001);
    // The determinant of the 2 x 2 normal matrix; it is zero when the gradients all point along
    // one line, and then the divisions below would have no meaning.
    const double det = gg[0] * gg[2] - gg[1] * gg[1];
    ASSERT_GT(det, 0);
    // Cramer's rule for sx, then for sy. Sampling at pixel corners instead of centres would give a
    // shift near 0.5, ten times the limit, even where the mean colour difference stayed small.
    EXPECT_LT(std::abs((gg[2] * gr[0] - gg[1] * gr[1]) / det), 0.05);
    EXPECT_LT(std::abs((gg[0] * gr[1] - gg[1] * gr[0]) / det), 0.05);
}

// One camera over the whole sphere: where it contributes, exactly its own sample at the pixel's
// projection; behind it and outside its photo nothing (all channels 0).
TEST(PanoramaRenderer, OneCameraGivesItsOwnSamplesAndNothingElsewhere) {
    Station s;
    const std::shared_ptr<Camera> camera = s.add(0);
    const vector2<double> lo{-180, -90}, hi{180, 90};
    const std::uint64_t w = 144, h = 72;
    const typed_image<float> pano(renderQuietly(rgbaRenderer(), s, s.keys(), lo, hi, w, h));
    const Calibration c = camera->base()->calibration(0);
    std::size_t covered = 0, behind = 0;
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const vector3<double> d = PanoramaRenderer::direction(x + 0.5, y + 0.5, w, h, lo, hi);
            // Tested before projecting, because a pinhole division by a negative z can land inside
            // the photo: without the sign test a mirrored copy would appear behind the camera.
            // Half of the 144 columns lie there, 72 x 72 = 5184 pixels.
            if (d.z < 0) {
                ++behind;
                for (int ch = 0; ch < 4; ++ch) {
                    ASSERT_EQ(pano.at(x, y, ch), 0.0f) << "behind the camera at " << x << "," << y;
                }
                continue;
            }
            if (pano.at(x, y, 3) == 0.0f) {
                EXPECT_EQ(pano.at(x, y, 0), 0.0f);
                continue;
            }
            ++covered;
            const vector2<double> p = c.project(d);
            EXPECT_GT(p.x, 1);  // the border pixels' weight is -1: nothing from there
            EXPECT_LT(p.x, c.width - 1.0);
            float sample[3];
            // The sampler takes the position as a fraction of the photo's size. With a single
            // camera the averaged low band is that camera's own, so adding the detail back
            // restores the plain sample up to float rounding.
            sampleImageBilinear(s.photos[0], sample, 3, p.x / c.width, p.y / c.height);
            for (int ch = 0; ch < 3; ++ch) {
                EXPECT_NEAR(pano.at(x, y, ch), sample[ch], 2e-5);
            }
        }
    }
    EXPECT_GT(covered, 400u);
    EXPECT_GT(behind, 4000u);

    // The 8-bit panorama: full-scale coverage where the float one has 1.
    const Image bytes = renderQuietly(rgbaRenderer(2), s, s.keys(), lo, hi, w, h);
    ASSERT_EQ(bytes.dataType, ImageDataType::U8);
    const typed_image<unsigned char> eight(bytes);
    // Pixels are 2.5 degrees wide, so (72, 36) looks along longitude and latitude 1.25, close to
    // the camera's axis, while (0, 36) looks along longitude -178.75, behind it.
    EXPECT_EQ(eight.at(72, 36, 3), 255);
    EXPECT_EQ(eight.at(0, 36, 3), 0);
}

// Uses a 6 x 4 calibration, small enough to check each pixel; after the border is excluded, 4 x 2
// pixels keep a positive weight.
TEST(PanoramaRenderer, WeightsFavourTheCentreAndRuleOutBordersAndMaskedPixels) {
    PanoramaCameraData data;
    data.calibration.width = 6;
    data.calibration.height = 4;
    data.calibration.f = 10;
    struct Case {
        std::string name;
        // The wider mask also has a 0 at (2, 1), yet that pixel must keep its weight: a mask of
        // another size is ignored as a whole instead of being cropped or stretched.
        std::uint64_t maskWidth;  // 0: no mask
        bool maskedOut;           // pixel (2, 1) ruled out
    };
    const Case cases[] = {
        {"no mask", 0, false},
        {"a mask of the photo's size", 6, true},
        {"a mask one column wider", 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is shared by the cases, so the mask of the previous case has to be dropped
        // first.
        data.mask = typed_image<unsigned char>();
        if (c.maskWidth != 0) {
            data.mask = typed_image<unsigned char>(c.maskWidth, 4, 1);
            fillWith(data.mask, static_cast<unsigned char>(255));
            data.mask.at(2, 1, 0) = 0;
        }
        PanoramaRenderer::makeWeightMap(data);
        ASSERT_EQ(data.weights.width, 6u);
        ASSERT_EQ(data.weights.height, 4u);
        for (std::uint64_t y = 0; y < 4; ++y) {
            for (std::uint64_t x = 0; x < 6; ++x) {
                // Offsets of the pixel centre in half sizes. Pixel (2, 1) has a = -0.25 and b =
                // -1/6, which gives 10 x 0.9375 x 0.9722 = 9.11.
                const double a = (y + 0.5 - 2) / 2, b = (x + 0.5 - 3) / 3;
                double expected = 10 * (1 - a * a) * (1 - b * b);
                if (y == 0 || y == 3 || x == 0 || x == 5 || (c.maskedOut && x == 2 && y == 1)) {
                    expected = -1;
                }
                EXPECT_FLOAT_EQ(data.weights.at(x, y, 0), expected) << x << "," << y;
            }
        }
    }
}

TEST(PanoramaRenderer, HalvingKeepsOneMorePixelAndTheBinomialWeights) {
    // Pairs of input and output size under floor((n + 3) / 2). The extra pixel still has data: for
    // 5 inputs the last output, 3, is centred on input 6, and of its taps 4 to 8 only 4 lies
    // inside.
    const std::pair<std::uint64_t, std::uint64_t> sizes[] = {{1, 2}, {2, 2}, {4, 3}, {5, 4}};
    for (const auto& [in, out] : sizes) {
        typed_image<float> image(in, in, 1);
        fillWith(image, 0.25f);
        const typed_image<float> half = PanoramaRenderer::halve(image);
        EXPECT_EQ(half.width, out) << in;
        EXPECT_EQ(half.height, out) << in;
        for (std::uint64_t y = 0; y < half.height; ++y) {
            for (std::uint64_t x = 0; x < half.width; ++x) {
                // Every output pixel with a tap inside averages constants; none without one.
                const bool inside = 2 * x <= in + 1 && 2 * y <= in + 1;
                EXPECT_FLOAT_EQ(half.at(x, y, 0), inside ? 0.25f : 0.0f) << in << ":" << x;
            }
        }
    }
    // An impulse at the corner: taps 6, 4, 1 of each axis fall inside, so 36 / 121.
    typed_image<float> impulse(4, 4, 1);
    fillWith(impulse, 0.0f);
    impulse.at(0, 0, 0) = 1;
    const typed_image<float> half = PanoramaRenderer::halve(impulse);
    EXPECT_FLOAT_EQ(half.at(0, 0, 0), 36.0f / 121);
    // Column 1 is centred on input column 2: taps 1, 4, 6, 4 inside, the impulse under the 1.
    EXPECT_FLOAT_EQ(half.at(1, 0, 0), (1.0f / 15) * (6.0f / 11));
}

TEST(PanoramaRenderer, KeysWithoutCamerasAreAClearError) {
    Station s;
    s.add(0);
    const PanoramaRenderer renderer = rgbaRenderer();
    testing::LogCapture quiet;
    // Turns the outcome into text; a call that does not throw yields "no error", so a missing
    // exception fails the comparison too.
    const auto message = [&](auto&& call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] {
                  (void)renderer.render(s.frame, KeySet{9999}, {-180, -90}, {180, 90}, 36, 18,
                                        ProgressCallback(), false);
              }),
              "No cameras to blend");
    EXPECT_EQ(message([&] {
                  (void)renderer.blendCameras({}, 36, 18, {-180, -90}, {180, 90},
                                              ProgressCallback(), false);
              }),
              "No cameras to blend");
    EXPECT_EQ(message([&] {
                  (void)renderer.blendCameras({nullptr}, 36, 18, {-180, -90}, {180, 90},
                                              ProgressCallback(), false);
              }),
              "Null camera");
    // The station and its keys are valid here, so the data type is the only reason left for an
    // error.
    PanoramaRenderer other = rgbaRenderer(3);
    EXPECT_EQ(message([&] {
                  (void)other.render(s.frame, s.keys(), {-180, -90}, {180, 90}, 36, 18,
                                     ProgressCallback(), false);
              }),
              "Unsupported orthomosaic data type");
    other = rgbaRenderer(10);
    // A layout without channels leaves J = N - 1 = -1 colour channels.
    other.channels = ChannelLayout();
    EXPECT_EQ(message([&] {
                  (void)other.render(s.frame, s.keys(), {-180, -90}, {180, 90}, 36, 18,
                                     ProgressCallback(), false);
              }),
              "Negative channel count");
    // One key that names a camera is enough.
    EXPECT_EQ(renderer
                  .render(s.frame, KeySet{9999, s.cameras[0]->key}, {-180, -90}, {180, 90}, 36, 18,
                          ProgressCallback(), false)
                  .width,
              36u);
}

TEST(PanoramaRenderer, ACameraWithoutPhotoFailsTheRender) {
    Station s;
    s.add(0);
    // This camera has no photo while the first one does, so the test shows that one failing camera
    // ends the whole render instead of leaving a gap.
    s.add(90, 1, false);
    const PanoramaRenderer renderer = rgbaRenderer();
    testing::LogCapture log;
    try {
        (void)renderer.render(s.frame, s.keys(), {-180, -90}, {180, 90}, 36, 18, ProgressCallback(),
                              false);
        ADD_FAILURE() << "expected Null photo";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Null photo");
    }
    // The count is printed before the photos are loaded and so appears despite the failure; the
    // failed camera is marked with "?".
    EXPECT_NE(log.out().find("blending 2 images... "), std::string::npos);
    EXPECT_NE(log.out().find("?"), std::string::npos);
}

// A progress callback that cancels after the first camera.
class CancelAfterFirst : public ProgressCallback {
  public:
    void setProgress(double percent) const override {
        // A report of 0 is let through, so the abort comes once some progress has been made and
        // not before the work begins.
        if (percent > 0) {
            throw aborted();
        }
    }
};

TEST(PanoramaRenderer, CancellingStopsTheRenderWithTheAbortMessage) {
    Station s;
    for (const double angle : {0.0, 90.0, 180.0, 270.0}) {
        s.add(angle);
    }
    const PanoramaRenderer renderer = rgbaRenderer();
    testing::LogCapture log;
    try {
        (void)renderer.render(s.frame, s.keys(), {-180, -90}, {180, 90}, 36, 18, CancelAfterFirst(),
                              false);
        ADD_FAILURE() << "expected the abort";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Aborted by user");
    }
    // The closing time is printed for a finished render only, so an aborted one must not show it.
    EXPECT_EQ(log.out().find(" done in "), std::string::npos);
}

// The low band only changes what the detail adds back: one camera gives its own samples for any
// number of halvings, and an absurd number ends in time.
TEST(PanoramaRenderer, LowPassLevelsLeaveOneCamerasSamples) {
    Station s;
    s.add(0);
    const vector2<double> lo{-30, -20}, hi{30, 20};
    PanoramaRenderer renderer = rgbaRenderer();
    // Rendered with the default of three halvings, against which the other counts are compared.
    const typed_image<float> reference(renderQuietly(renderer, s, s.keys(), lo, hi, 60, 40));
    // Halving never shrinks an image to nothing: a width of 160 goes 81, 42, 22, 12, 7, 5, 4, 3
    // and then stays at 3. Waiting for size 1 would never end, so the cap of 64 has to bound the
    // loop for 65 and for the largest int.
    for (const int levels : {0, 1, 64, 65, std::numeric_limits<int>::max()}) {
        renderer.lowPassLevels = levels;
        const typed_image<float> other(renderQuietly(renderer, s, s.keys(), lo, hi, 60, 40));
        double worst = 0;
        for (std::uint64_t y = 0; y < 40; ++y) {
            for (std::uint64_t x = 0; x < 60; ++x) {
                for (int ch = 0; ch < 4; ++ch) {
                    worst = std::max<double>(worst,
                                             std::abs(other.at(x, y, ch) - reference.at(x, y, ch)));
                }
            }
        }
        EXPECT_LT(worst, 1e-5) << levels << " halvings";
    }
}

TEST(PanoramaRenderer, AnEmptySizeGivesAnImageWithoutPixels) {
    Station s;
    s.add(0);
    for (const auto& [w, h] : {std::pair<std::uint64_t, std::uint64_t>{0, 18}, {36, 0}}) {
        const Image image =
            renderQuietly(rgbaRenderer(), s, s.keys(), {-180, -90}, {180, 90}, w, h);
        // The product is tested because either side being 0 is enough; the other side's value is
        // left open.
        EXPECT_EQ(image.width * image.height, 0u);
    }
}

TEST(PanoramaRenderer, CorrectionGridFollowsThePhotosResolution) {
    struct Case {
        double f;
        // The expected grid height. With f = 5, floor(15.7) / 16 is 0 and is raised to 1; with f =
        // 1000, 3141 / 16 gives 196; f = 1e9 runs into the upper limit.
        std::uint64_t m;
    };
    // pi * f / 16 cells: 10.18 gives 31.98 (1), 10.19 gives 32.01 (2).
    const Case cases[] = {{0, 128},
                          {-5, 128},
                          {5, 1},
                          {10.18, 1},
                          {10.19, 2},
                          {1000, 196},
                          {1e9, PanoramaRenderer::kMaxCorrectionGrid}};
    for (const Case& c : cases) {
        Station s(160, 120, c.f);
        // The grid size follows from the calibrations, so no photos are attached. Both cameras
        // share the sensor, which makes the mean resolution equal to that of each one.
        s.add(0, 1, false);
        s.add(90, 1, false);
        EXPECT_EQ(PanoramaRenderer::correctionGridSize(s.cameras), c.m) << "f " << c.f;
    }
}

TEST(PanoramaRenderer, CorrectionCellsOnThePhotosEdgesCount) {
    Calibration c;
    c.type = Calibration::ideal;
    c.width = 200;
    c.height = 100;
    // With f = 100 a direction (1, 0, 1) projects 100 pixels right of the centre, exactly onto x =
    // 200, and (0, 0.5, 1) exactly onto y = 100. The steps of 0.000001 move the point just 0.0001
    // pixels past the edge.
    c.f = 100;
    struct Case {
        std::string name;
        vector3<double> dc;
        bool seen;
    };
    const Case cases[] = {
        {"centre", {0, 0, 1}, true},
        {"right edge", {1, 0, 1}, true},
        {"just beyond the right edge", {1.000001, 0, 1}, false},
        {"left edge", {-1, 0, 1}, true},
        {"just beyond the left edge", {-1.000001, 0, 1}, false},
        {"bottom edge", {0, 0.5, 1}, true},
        {"just below the bottom edge", {0, 0.500001, 1}, false},
        {"top edge", {0, -0.5, 1}, true},
        {"in the image plane", {0, 0, 0}, false},
        {"behind, projecting inside", {0, 0, -1}, false},
    };
    for (const Case& k : cases) {
        vector2<double> p;
        EXPECT_EQ(PanoramaRenderer::correctionCellSeen(c, 200, 100, k.dc, p), k.seen) << k.name;
    }
    // A spherical photo sees behind it too.
    c.type = Calibration::spherical;
    // Makes the 200 columns span the full circle. The direction (0.1, 0, -1) has longitude 174.3
    // degrees and lands near x = 196.8, inside the photo but clear of the seam at 180 degrees.
    c.f = 200 / (2 * kPi);
    vector2<double> p;
    EXPECT_TRUE(PanoramaRenderer::correctionCellSeen(c, 200, 100, {0.1, 0, -1}, p));
}

// Two overlapping cameras, the second's photo 30 % darker: after the correction the two agree
// where both see the surrounding, and a later call keeps what it does not replace.
TEST(PanoramaRenderer, ColourCorrectionEvensOutADarkerPhoto) {
    Station s;
    const std::shared_ptr<Camera> bright = s.add(0);
    const std::shared_ptr<Camera> dark = s.add(50, 0.7);
    PanoramaRenderer renderer = rgbaRenderer();
    // One pixel per degree. The photos cover longitudes up to about 49 and from about 1, so
    // roughly 48 columns are seen by both.
    const vector2<double> lo{-30, -30}, hi{80, 30};
    const std::uint64_t w = 110, h = 60;
    // Mean colour difference where both cameras contribute. It reads the renderer by reference, so
    // the same call measures before and after the corrections are stored.
    const auto seamDifference = [&] {
        // Each camera is rendered alone, since a joint panorama would already have blended the two
        // and hidden their difference.
        const typed_image<float> a(renderQuietly(renderer, s, {bright->key}, lo, hi, w, h));
        const typed_image<float> b(renderQuietly(renderer, s, {dark->key}, lo, hi, w, h));
        double sum = 0;
        std::size_t n = 0;
        for (std::uint64_t y = 0; y < h; ++y) {
            for (std::uint64_t x = 0; x < w; ++x) {
                if (a.at(x, y, 3) == 0 || b.at(x, y, 3) == 0) {
                    continue;
                }
                for (int ch = 0; ch < 3; ++ch) {
                    sum += std::abs(a.at(x, y, ch) - b.at(x, y, ch));
                    ++n;
                }
            }
        }
        // Three samples are counted per pixel, so this asks for more than 500 shared pixels; it
        // also keeps the division below away from zero.
        EXPECT_GT(n, 3u * 500);
        return sum / n;
    };
    const double before = seamDifference();
    // A 30 % loss on colours around 0.5 gives about 0.15, so the test starts from a clear
    // mismatch.
    EXPECT_GT(before, 0.1);
    {
        testing::LogCapture quiet;
        renderer.calculateColorCorrection(s.frame, s.keys(), ProgressCallback());
    }
    ASSERT_EQ(renderer.colorCorrections.size(), 2u);
    EXPECT_LT(seamDifference(), before / 4);
    // A call for a key that names no camera changes nothing.
    const auto kept = renderer.colorCorrections;
    // Unlike render, this does not throw when no key names a camera; existing entries stay as they
    // are.
    renderer.calculateColorCorrection(s.frame, KeySet{9999}, ProgressCallback());
    EXPECT_EQ(renderer.colorCorrections.size(), kept.size());
}

// A preview from half-size thumbnails places the surrounding at the same panorama pixels as the
// full render: the thumbnail's calibration is the full one carried to its pixels.
TEST(PanoramaRenderer, PreviewFromThumbnailsLandsOnTheSamePixels) {
    // A width of 162 divides by 3, as 120 does, so the 54 x 40 thumbnail has the same scale on
    // both axes and no cut-off columns.
    Station s(162, 120, 70);
    s.add(0);
    // Each photo reaches about 49 degrees to either side, so cameras 120 degrees apart do not
    // overlap, and the choice between photos cannot differ between preview and full render.
    s.add(120);
    auto thumbnails = std::make_shared<Thumbnails>();
    for (std::size_t i = 0; i < s.cameras.size(); ++i) {
        // A third of the photo's size (one thumbnail pixel averages 3 x 3 photo pixels).
        const typed_image<float>& photo = s.photos[i];
        typed_image<unsigned char> small(photo.width / 3, photo.height / 3, 3);
        for (std::size_t y = 0; y < small.height; ++y) {
            for (std::size_t x = 0; x < small.width; ++x) {
                for (int ch = 0; ch < 3; ++ch) {
                    double sum = 0;
                    int n = 0;
                    for (std::size_t v = 3 * y; v < 3 * y + 3 && v < photo.height; ++v) {
                        for (std::size_t u = 3 * x; u < 3 * x + 3 && u < photo.width; ++u) {
                            sum += photo.at(u, v, ch), ++n;
                        }
                    }
                    // Rounds to the nearest 8-bit step. Dividing by n, the number of photo pixels
                    // actually summed, keeps the mean right for a block cut short by the photo's
                    // edge.
                    small.at(x, y, ch) = static_cast<unsigned char>(std::lround(255 * sum / n));
                }
            }
        }
        (void)small.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));  // always true
        auto thumbnail = std::make_shared<Thumbnail>();
        ASSERT_TRUE(encodeImage(thumbnail->data, Image(small), ImageFormat::PNG));
        // Filed under the camera's key and plane 0, the plane whose photo it stands in for.
        thumbnails->setThumbnail(s.cameras[i]->key, 0, thumbnail);
    }
    s.frame->setThumbnails(thumbnails);
    const vector2<double> lo{-180, -60}, hi{180, 60};
    const std::uint64_t w = 144, h = 48;
    const PanoramaRenderer renderer = rgbaRenderer();
    testing::LogCapture quiet;
    const typed_image<float> full(
        renderer.render(s.frame, s.keys(), lo, hi, w, h, ProgressCallback(), false));
    const typed_image<float> preview(
        renderer.render(s.frame, s.keys(), lo, hi, w, h, ProgressCallback(), true));
    double sum = 0;
    std::size_t n = 0;
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            // Coverage may differ at the rims: one excluded border pixel of the thumbnail is as
            // wide as three of the photo, so only pixels present in both renders are compared.
            if (full.at(x, y, 3) == 0 || preview.at(x, y, 3) == 0) {
                continue;
            }
            for (int ch = 0; ch < 3; ++ch) {
                sum += std::abs(full.at(x, y, ch) - preview.at(x, y, ch));
                ++n;
            }
        }
    }
    ASSERT_GT(n, 3u * 800);
    // Leaves room for 8-bit steps of about 0.004 and for the smoothing by 3 x 3 averaging, which
    // the float render does not have.
    EXPECT_LT(sum / n, 0.01);
}

}  // namespace panorama_renderer_test
}  // namespace orb
