/*
 * The tests export a small made-up chunk to Bundler and BAL text, read the text back and compare
 * poses, calibration and tie points. One fixture, built from exact formulas, feeds most tests;
 * helpers turn it into file text, and others turn a chunk into strings, so that "nothing changed"
 * becomes a string comparison. Broken input is partly cut from a good export and partly written by
 * hand. COLMAP and SciPy act as independent references, and their tests are skipped where the
 * tools are missing. The later tests hold the two-step read and apply to the result of the
 * one-call import.
 */
#include "formats/cameras/bundle_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/testing/colmap_bundler.h"
#include "formats/cameras/testing/scipy_rotation.h"
#include "foundation/angles.h"
#include "foundation/exceptions.h"
#include "foundation/testing/address_space.h"

namespace orb {
namespace bundle_files_test {

using ::testing::HasSubstr;

// Puts the rotation in the upper left 3x3 block and the camera centre in the last column, so the
// matrix takes camera coordinates to chunk coordinates. The bottom row stays 0 0 0 1 from the
// identity.
Matrix4x4 pose(double yaw, double pitch, double roll, const vector3<double>& centre) {
    const Matrix3x3 r = ypr2mat({yaw, pitch, roll});
    Matrix4x4 m = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = r(i, j);
        }
    }
    m(0, 3) = centre.x;
    m(1, 3) = centre.y;
    m(2, 3) = centre.z;
    return m;
}

// Four cameras (keys 0..3) on one 4000 x 3000 sensor, cameras 0, 1 and 3 aligned; six tracks,
// points 0-3 valid, point 4 invalid, point 5 at infinity; projections on every camera.
std::shared_ptr<Chunk> bundleChunk() {
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto sensor = chunk->addSensor();
    sensor->setSize(4000, 3000, 0);
    Calibration c;
    c.width = 4000;
    c.height = 3000;
    // The long decimals are deliberate test data: the round trip compares f, k1 and k2 with exact
    // equality, so an export that dropped digits would fail there.
    c.f = 3456.7890123456789;
    c.k1 = -0.0123456789;
    c.k2 = 0.000987654321;
    sensor->setCalibration(c, 0);
    for (int i = 0; i < 4; ++i) {
        const auto camera = chunk->addCamera();
        camera->setLabel("c" + std::to_string(i));
        camera->setSensor(sensor);
        // Camera 2 gets no transform. Bundler still gives it a block, of zeros, while BAL leaves
        // it out, so this one camera exercises both numberings.
        if (i != 2) {
            // The pose differs from camera to camera in each angle and coordinate, so a pose
            // handed to the wrong camera cannot pass for the right one.
            camera->setTransform(pose(30.0 * i + 1.25, 10 - 3 * i, 0.5 * i,
                                      {1.125 * i, -2.5 + i, 10.0625 + 0.1 * i}));
        }
    }
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    auto points = std::make_shared<PointCloud::Points>();
    for (std::uint32_t t = 0; t < 6; ++t) {
        PointCloud::Track track;
        // The largest value is 40 * 5 = 200, so the colour stays within a byte and differs from
        // track to track.
        track.color[0] = static_cast<std::uint8_t>(40 * t);
        track.color[1] = 255;
        track.color[2] = static_cast<std::uint8_t>(t);
        tracks->elements.push_back(track);
        PointCloud::Point p;
        // One third has no finite decimal or binary form, so exact equality after a round trip
        // shows that enough digits were written for a float.
        p.coord[0] = 0.1f * t + 1.f / 3;
        p.coord[1] = -2.5f + t;
        p.coord[2] = 1.0e-3f * t;
        // The coordinates are homogeneous: a fourth value of 0 puts point 5 at infinity, although
        // its valid flag is set. Point 4 has the opposite makeup, finite but without the flag.
        p.coord[3] = t == 5 ? 0.f : 1.f;
        p.flags = t == 4 ? 0 : PointCloud::Point::kValid;
        p.track_id = t;
        points->elements.push_back(p);
    }
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    for (const auto& camera : frame->cameras()) {
        auto projections = std::make_shared<PointCloud::Projections>();
        for (std::uint32_t t = 0; t < 6; ++t) {
            // Leaves gaps so that a projection's place in its list differs from its track number.
            // Camera 1 drops tracks 2 and 5 and keeps 0, 1, 3, 4, so track 3 sits at place 2.
            if ((t + camera->key) % 3 == 0) {
                continue;
            }
            PointCloud::Projection p;
            // Positions are multiples of a quarter pixel, which floats and four decimals both hold
            // exactly. Camera 1 sees track 0 at (1, 2999.5), the numbers that the centred position
            // test looks for.
            p.coord[0] = 100.25f * t + camera->key;
            p.coord[1] = 2999.5f - 7.75f * t;
            p.size = 3;
            p.track_id = t;
            projections->elements.push_back(p);
        }
        cloud->setProjectionsOfCamera(*camera, projections, 0);
    }
    frame->setPointCloud(cloud);
    return chunk;
}

// Takes a snapshot of the chunk as its camera document text. Tests compare it before and after an
// import; tie points are checked separately, by cloud pointer or through tiePoints().
std::string fingerprint(const Chunk& chunk) {
    CameraXmlWriter writer;
    return writer.documentText(chunk);
}

// A refused export is recorded as a failure without stopping the test, since a fatal assertion
// cannot be used in a function that returns a value. The same holds for balText().
std::string bundlerText(const Chunk& chunk) {
    std::ostringstream out;
    EXPECT_TRUE(exportCamerasBundler(&chunk, nullptr, out));
    return out.str();
}

std::string balText(const Chunk& chunk) {
    std::ostringstream out;
    EXPECT_TRUE(exportCamerasBal(&chunk, nullptr, out));
    return out.str();
}

void expectSamePose(const CameraBase& a, const CameraBase& b) {
    // A fatal assertion leaves just this helper, so a caller's loop goes on to the next camera.
    // The label in the message tells which camera differed.
    ASSERT_EQ(a.hasTransform(0), b.hasTransform(0)) << a.label();
    const Matrix4x4 ta = a.storedTransform();
    const Matrix4x4 tb = b.storedTransform();
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(ta[k], tb[k], 1e-12) << a.label() << " element " << k;
    }
}

TEST(BundlerFile, RoundTripRestoresPosesCalibrationsAndTiePoints) {
    const auto chunk = bundleChunk();
    const std::string text = bundlerText(*chunk);
    EXPECT_THAT(text, ::testing::StartsWith("# Bundle file v0.3\n4 4\n"));
    auto copy = chunk->copy();
    for (const auto& camera : copy->cameras()) {
        // Clearing the poses first makes sure that the ones compared below came from the text and
        // not from the copy.
        camera->resetTransform();
    }
    // A fresh sensor has none of the old calibration, so f, k1 and k2 can come only from the file.
    // Its size is set because the file keeps image positions relative to the image centre, and the
    // import needs half the width and height to shift them back.
    const auto newSensor = copy->addSensor();
    newSensor->setSize(4000, 3000, 0);
    for (const auto& camera : copy->cameras()) {
        camera->setSensor(newSensor);
    }
    std::istringstream in(text);
    std::string message;
    ASSERT_TRUE(importCamerasBundler(copy.get(), nullptr, in, &message)) << message;
    for (std::size_t i = 0; i < 4; ++i) {
        expectSamePose(*chunk->cameraAt(i), *copy->cameraAt(i));
    }
    const Calibration a = chunk->cameraAt(0)->calibration(0);
    // The import delivers the file's values as the sensor's adjusted calibration, which is why
    // that is read here and not the initial one set on the fixture.
    const Calibration b = newSensor->adjustedCalibration(0);
    EXPECT_EQ(a.f, b.f);
    EXPECT_EQ(a.k1, b.k1);
    EXPECT_EQ(a.k2, b.k2);

    const auto cloud = copy->frameAt(0)->pointCloud();
    ASSERT_TRUE(cloud);
    const auto points = cloud->points()->elements;
    const auto original = chunk->frameAt(0)->pointCloud();
    ASSERT_EQ(points.size(), 4U);  // the invalid point and the one at infinity stay behind
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            // Comparing by the same index works because the two dropped points are the last ones:
            // points 0 to 3 keep their numbers when written.
            EXPECT_EQ(points[i].coord[k], original->points()->elements[i].coord[k]);
        }
        EXPECT_EQ(cloud->tracks()->elements[i].color[0], original->tracks()->elements[i].color[0]);
    }
    // Projections of the written points come back within the format's four decimals.
    for (const auto& camera : copy->frameAt(0)->cameras()) {
        const auto back = cloud->projectionsOfCamera(*camera, 0)->elements;
        const auto before =
            original->projectionsOfCamera(*chunk->frameAt(0)->cameraByKey(camera->key), 0)
                ->elements;
        // Counts through the imported list while the loop walks the original one, skipping tracks
        // that were not written. For camera 1 the original 0, 1, 3, 4 must come back as 0, 1, 3,
        // in that order.
        std::size_t j = 0;
        for (const auto& p : before) {
            if (p.track_id >= 4) {
                continue;
            }
            ASSERT_LT(j, back.size());
            EXPECT_EQ(back[j].track_id, p.track_id);
            EXPECT_NEAR(back[j].coord[0], p.coord[0], 1e-4);
            EXPECT_NEAR(back[j].coord[1], p.coord[1], 1e-4);
            ++j;
        }
        // Catches surplus projections, which the loop above would not notice because it looks up
        // just as many as it expects.
        EXPECT_EQ(j, back.size());
    }
}

TEST(BundlerFile, WritesCentredImagePositionsAndZeroBlocksForUnalignedCameras) {
    const auto chunk = bundleChunk();
    const std::string text = bundlerText(*chunk);
    // Camera 2 (unaligned) occupies an index with five zero lines.
    EXPECT_THAT(text, HasSubstr("0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n"));
    // Projection 0 of camera 1 is track 0 at (1, 2999.5): x = 1 - 2000, y = 1500 - 2999.5.
    EXPECT_THAT(text, HasSubstr(" 1 0 -1999.0000 -1499.5000"));
}

TEST(BundlerFile, ReadsCountLinesAfterCommentsAndBlankLines) {
    auto chunk = Chunk::create();
    chunk->addFrame();
    const auto sensor = chunk->addSensor();  // a camera without one keeps no tie points
    for (int i = 0; i < 3; ++i) {
        chunk->addCamera()->setSensor(sensor);
    }
    std::string text = "# a comment\n\n   \n# another\n3 2\n";
    // A block is f k1 k2, then three rotation rows, then the translation. Only the last number
    // changes, so camera i has t = (0, 0, i).
    for (int i = 0; i < 3; ++i) {
        text += "1 0 0\n1 0 0\n0 -1 0\n0 0 -1\n0 0 " + std::to_string(i) + "\n";
    }
    // Two points, each with a position, a colour and a view line. The first lists three views, of
    // cameras 0, 7 and 1, and the second two, of cameras 0 and 2; a view is camera, key, x, y.
    // That is five views, of which four name an existing camera.
    text += "1 2 3\n255 256 -1\n3 0 0 1.5 2.5 7 0 1 1 1 0 2 2\n4 5 6\n0 0 0\n2 0 1 3 3 2 0 4 4\n";
    std::istringstream in(text);
    std::string message;
    ASSERT_TRUE(importCamerasBundler(chunk.get(), nullptr, in, &message)) << message;
    // R' = diag(1, -1, -1): the camera's rotation is the identity, its centre -R'^T t.
    EXPECT_EQ(chunk->cameraAt(2)->center(0), (vector3<double>{0, 0, 2}));
    const auto cloud = chunk->frameAt(0)->pointCloud();
    // A point stays even when one of its views is dropped.
    EXPECT_EQ(cloud->points()->elements.size(), 2U);
    EXPECT_EQ(cloud->tracks()->elements[0].color[1], 0);    // 256: the low 8 bits
    EXPECT_EQ(cloud->tracks()->elements[0].color[2], 255);  // -1 likewise
    // The view of camera index 7 names no camera and is skipped.
    std::size_t projections = 0;
    for (const auto& camera : chunk->frameAt(0)->cameras()) {
        if (const auto list = cloud->projectionsOfCamera(*camera, 0)) {
            projections += list->elements.size();
        }
    }
    EXPECT_EQ(projections, 4U);
}

TEST(BundlerFile, DamagedFilesChangeNothing) {
    const auto chunk = bundleChunk();
    const std::string good = bundlerText(*chunk);
    const std::string before = fingerprint(*chunk);
    const auto cloud = chunk->frameAt(0)->pointCloud();
    // Some cases edit the good text in place. The NaN is padded to the twelve characters it
    // replaces, so the other fields stay put, and the negative view count replaces the last line
    // of the file. The huge count keeps the full valid body, so four points are there where four
    // billion are promised.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"no count line", "# only a comment\n\n"},
        {"count line of text", "cameras points\n"},
        {"negative count", "4 -1\n"},
        {"other camera count", "3 0\n"},
        {"huge point count, no points", "4 4000000000\n" + good.substr(good.find("4 4\n") + 4)},
        {"not a number", std::string(good).replace(good.find("e+03"), 4, "e+0x")},
        {"a NaN", std::string(good).replace(good.find("3.4567890123"), 12, "nan         ")},
        {"negative view count", good.substr(0, good.rfind('\n', good.size() - 2) + 1) + "-3\n"},
    };
    // Every truncation at a line end inside the body.
    for (std::size_t end = good.find('\n', 30); end + 1 < good.size();
         end = good.find('\n', end + 1)) {
        // The search starts at offset 30, past the 19 characters of the header line and the four
        // of the count line, so the first cut falls after the first line of camera 0. The loop
        // stops at the text's final line break, which keeps the undamaged file out of the cases.
        cases.emplace_back("truncated at " + std::to_string(end), good.substr(0, end));
    }
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        std::istringstream in(text);
        std::string message;
        // One chunk serves all cases in turn, so a change left behind by one refused file would
        // also show up in the cases after it.
        EXPECT_FALSE(importCamerasBundler(chunk.get(), nullptr, in, &message));
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(fingerprint(*chunk), before);
        // Compares the pointer, not the contents: a refused file must leave the very same cloud
        // object in place, not an equal replacement.
        EXPECT_EQ(chunk->frameAt(0)->pointCloud(), cloud);
    }
}

TEST(BundlerFile, StatedCountsAllocateNothing) {
    // In a child whose address space leaves 64 MiB: counts of billions with a few records.
    auto child = [] {
        // The chunk and the text are built before the limit is set, so what remains of the address
        // space is for the import.
        auto chunk = Chunk::create();
        chunk->addFrame();
        chunk->addCamera();
        const std::string text =
            "1 4000000000\n1 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n"
            "1 2 3\n1 2 3\n2000000000 0 0 1 1\n";
        // The exit code tells the outcomes apart: 3 when the limit could not be set, 1 when the
        // import accepted the text, 0 when it refused it. The point promises two billion views and
        // brings one, so refusal is the right answer, and memory reserved for the stated counts
        // would not fit.
        if (!testing::capAddressSpace(std::uint64_t{64} << 20)) {
            std::_Exit(3);
        }
        std::istringstream in(text);
        std::string message;
        std::_Exit(importCamerasBundler(chunk.get(), nullptr, in, &message) ? 1 : 0);
    };
    // The lambda runs in the child process of the death test, so the limit does not reach the
    // other tests.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// Row-major rotation of a unit quaternion (w, x, y, z).
std::array<double, 9> quaternionMatrix(const std::array<double, 4>& q) {
    // The formula needs a quaternion of length 1; otherwise the result is not a rotation. For a
    // quarter turn about z, w = z = sqrt(0.5), and the rows come out as (0, -1, 0), (1, 0, 0), (0,
    // 0, 1).
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
            2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

std::array<double, 4> axisAngle(double ax, double ay, double az, double degrees) {
    // The axis may have any length but zero, as it is divided by n. That is why the image without
    // rotation below still passes the axis (0, 1, 0) with an angle of 0.
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    // Quaternions use half the angle: degrees * pi / 180 / 2. For 180 degrees h is pi / 2, so w is
    // 0 up to rounding and the rest is the unit axis.
    const double h = degrees * M_PI / 360;
    return {std::cos(h), std::sin(h) * ax / n, std::sin(h) * ay / n, std::sin(h) * az / n};
}

TEST(BundlerFile, ReadsWhatColmapWrites) {
    if (!testing::colmapAvailable()) {
        GTEST_SKIP() << "colmap is missing (apt-get install colmap)";
    }
    // The five z values all differ, which lets the checks below identify a point by its depth
    // whatever order the file lists them in.
    const std::vector<std::array<double, 3>> points = {
        {0.1, 0.2, 4.3}, {-0.5, 0.4, 5.1}, {0.7, -0.3, 3.9}, {0.0, 0.0, 6.25}, {1.5, 1.0, 4.0}};
    std::vector<testing::ColmapImage> images = {
        {axisAngle(0, 1, 0, 0), {0, 0, 0}, {}, {}},
        {axisAngle(0.1, 1, 0, -12.5), {1.25, -0.1, 0.3}, {}, {}},
        {axisAngle(1, 0.2, -0.3, 7), {-0.8, 0.2, -0.05}, {}, {}},
    };
    for (std::size_t i = 0; i < images.size(); ++i) {
        for (int p = 0; p < 5; ++p) {
            // These pixels are not projections of the points through the poses; the test is about
            // carrying numbers over. Image 1 sees point 2 at (1229.5, 989.25).
            images[i].pixels.push_back({1000.5 + 111 * p + 7 * i, 800.25 + 97 * p - 5 * i});
            images[i].points.push_back(p);
        }
    }
    const std::string text =
        testing::colmapBundlerFile(4000, 3000, 3456.5, -0.0125, images, points);
    auto chunk = Chunk::create();
    chunk->addFrame();
    const auto sensor = chunk->addSensor();
    sensor->setSize(4000, 3000, 0);
    // Three cameras for three images: the count in the file has to match the chunk before poses
    // can be assigned by index.
    for (int i = 0; i < 3; ++i) {
        chunk->addCamera()->setSensor(sensor);
    }
    std::istringstream in(text);
    std::string message;
    ASSERT_TRUE(importCamerasBundler(chunk.get(), nullptr, in, &message)) << message << "\n"
                                                                          << text;
    for (std::size_t i = 0; i < images.size(); ++i) {
        // COLMAP's camera frame is this system's: the camera's transform is [R^T | -R^T t].
        const auto r = quaternionMatrix(images[i].quaternion);
        const auto& t = images[i].translation;
        const Matrix4x4 m = chunk->cameraAt(i)->storedTransform();
        for (int a = 0; a < 3; ++a) {
            double c = 0;
            for (int b = 0; b < 3; ++b) {
                // The row-major r is read with its indices swapped, which gives the transpose:
                // m(0, 1) is compared with r[3]. The same swap in the sum below builds the centre.
                EXPECT_NEAR(m(a, b), r[static_cast<std::size_t>(3 * b + a)], 1e-12);
                c -= r[static_cast<std::size_t>(3 * b + a)] * t[static_cast<std::size_t>(b)];
            }
            EXPECT_NEAR(m(a, 3), c, 1e-12);
        }
    }
    const Calibration c = sensor->adjustedCalibration(0);
    EXPECT_EQ(c.f, 3456.5);
    EXPECT_EQ(c.k1, -0.0125);
    const auto cloud = chunk->frameAt(0)->pointCloud();
    const auto& read = cloud->points()->elements;
    ASSERT_EQ(read.size(), points.size());
    // Searches the whole list because no order of points is assumed. The tolerance allows for
    // coordinates stored as floats.
    for (const auto& p : read) {
        bool found = false;
        for (const auto& q : points) {
            found =
                found || (std::abs(p.coord[0] - q[0]) < 1e-6 &&
                          std::abs(p.coord[1] - q[1]) < 1e-6 && std::abs(p.coord[2] - q[2]) < 1e-6);
        }
        EXPECT_TRUE(found) << p.coord[0] << " " << p.coord[1] << " " << p.coord[2];
    }
    // Image positions come back as COLMAP's pixels, from the top-left corner.
    const auto projections = cloud->projectionsOfCamera(*chunk->frameAt(0)->cameraAt(1), 0);
    ASSERT_TRUE(projections);
    ASSERT_EQ(projections->elements.size(), 5U);
    for (const auto& p : projections->elements) {
        // The track number is used as an index into the points, so this also relies on the import
        // numbering tracks in the order of its points.
        const auto& point = read[p.track_id];
        for (std::size_t j = 0; j < points.size(); ++j) {
            // Finds the source point by its depth, and with it the pixel that image 1 was given
            // for that point.
            if (std::abs(point.coord[2] - points[j][2]) < 1e-6) {
                EXPECT_NEAR(p.coord[0], images[1].pixels[j][0], 1e-3);
                EXPECT_NEAR(p.coord[1], images[1].pixels[j][1], 1e-3);
            }
        }
    }
}

TEST(BalFile, WritesTheDocumentedNumbers) {
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto sensor = chunk->addSensor();
    sensor->setSize(4000, 3000, 0);
    const auto camera = chunk->addCamera();
    camera->setSensor(sensor);
    Matrix4x4 m = Matrix4x4::identity();
    // With this rotation the file's D R^T, where D = diag(1, -1, -1), is the identity. The
    // rotation vector is then zero and the translation is simply the negated centre (1, 2, 3).
    m(1, 1) = m(2, 2) = -1;  // looking along -z
    m(0, 3) = 1;
    m(1, 3) = 2;
    m(2, 3) = 3;
    camera->setTransform(m);
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(1);
    auto points = std::make_shared<PointCloud::Points>();
    points->elements.resize(1);
    // Setting the flag is enough to get the point written; the other members keep their defaults,
    // hence the three zeros at the end of the expected numbers.
    points->elements[0].flags = PointCloud::Point::kValid;
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    auto projections = std::make_shared<PointCloud::Projections>();
    projections->elements.resize(1);  // at (0, 0), track 0
    cloud->setProjectionsOfCamera(*frame->cameraAt(0), projections, 0);
    frame->setPointCloud(cloud);
    const std::string text = balText(*chunk);
    // The observation is centred with y turned upwards: x = 0 - 2000 and y = 1500 - 0. The leading
    // 1 1 1 counts cameras, points and observations.
    EXPECT_THAT(text, ::testing::StartsWith("1 1 1\n0 0 -2.0000000000e+03 1.5000000000e+03\n"));
    // Skips the observation line by searching for the exponent that stands directly before a line
    // break; 5 is the length of that pattern.
    std::istringstream in(text.substr(text.find("e+03\n") + 5));
    // r = 0 and t = -c, up to the rounding of the stored rotation.
    const double expected[] = {0, 0, 0, -1, -2, -3, 5778.127044012804, 0, 0, 0, 0, 0};
    for (const double e : expected) {
        double v = 1e300;
        ASSERT_TRUE(in >> v);
        EXPECT_NEAR(v, e, 1e-12);
    }
}

TEST(BalFile, RotationVectorsFollowScipy) {
    if (!testing::scipyAvailable()) {
        GTEST_SKIP() << "python3 with scipy is missing (apt-get install python3-scipy)";
    }
    const auto chunk = bundleChunk();
    std::istringstream in(balText(*chunk));
    long long n = 0, p = 0, q = 0;
    in >> n >> p >> q;
    // Observations come before the camera blocks and have four fields each, camera, point, x and
    // y, so they must be read past to reach the rotations.
    for (long long i = 0; i < q; ++i) {
        double skip = 0;
        in >> skip >> skip >> skip >> skip;
    }
    // The file's rotation is D R^T of each aligned camera (keys 0, 1, 3).
    std::vector<std::array<double, 9>> rotations;
    for (const EntityKey key : {0U, 1U, 3U}) {
        const Matrix4x4 m = chunk->cameraByKey(key)->storedTransform();
        std::array<double, 9> r{};
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                // m(b, a) is the transpose, and D negates its second and third rows. For example
                // r[3], with a = 1 and b = 0, is -m(0, 1).
                r[static_cast<std::size_t>(3 * a + b)] = (a == 0 ? 1 : -1) * m(b, a);
            }
        }
        rotations.push_back(r);
    }
    const auto expected = testing::scipyRotationVectors(rotations);
    ASSERT_EQ(n, 3);
    for (std::size_t k = 0; k < 3; ++k) {
        // A camera takes nine numbers: rotation vector, translation, f, k1, k2. All nine are read
        // to reach the next block, though just the first three are compared.
        std::array<double, 9> block{};
        for (double& v : block) {
            ASSERT_TRUE(in >> v);
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(block[static_cast<std::size_t>(i)],
                        expected[k][static_cast<std::size_t>(i)], 1e-12)
                << k;
        }
    }
}

TEST(BalFile, OneNumberingBothWays) {
    // Cameras in a chunk order other than their keys: poses go back to the cameras they came
    // from, not to the chunk's order.
    const auto chunk = bundleChunk();
    // The new order separates a camera's place from its key, so code that mixed up the two would
    // swap the poses of cameras 0 and 3.
    ASSERT_TRUE(chunk->reorderCameras({3, 1, 2, 0}));
    const std::string text = balText(*chunk);
    auto copy = chunk->copy();
    std::map<EntityKey, Matrix4x4> poses;
    for (const auto& camera : copy->cameras()) {
        if (camera->hasTransform(0)) {
            poses[camera->key] = camera->storedTransform();
            // Overwrites the pose instead of clearing it. The file holds three cameras, and the
            // chunk must still have three aligned ones for the counts to match; the odd pose shows
            // up if the import misses a camera.
            camera->setTransform(pose(1, 2, 3, {9, 9, 9}));
        }
    }
    std::istringstream in(text);
    std::string message;
    ASSERT_TRUE(importCamerasBal(copy.get(), nullptr, in, &message)) << message;
    for (const auto& camera : copy->cameras()) {
        // Camera 2 had no pose to export, so the import must not give it one.
        if (camera->key == 2) {
            EXPECT_FALSE(camera->hasTransform(0));
            continue;
        }
        const Matrix4x4 back = camera->storedTransform();
        for (int k = 0; k < 16; ++k) {
            // The tolerance is wider than for Bundler because BAL stores the rotation as a
            // three-number vector, which is converted on the way out and again on the way in.
            EXPECT_NEAR(back[k], poses[camera->key][k], 1e-9) << camera->key;
        }
        EXPECT_EQ(camera->sensor()->adjustedCalibration(0).f,
                  chunk->cameraByKey(camera->key)->calibration(0).f);
    }
}

TEST(BalFile, DamagedFilesAndOtherCountsChangeNothing) {
    const auto chunk = bundleChunk();
    const std::string good = balText(*chunk);
    const std::string before = fingerprint(*chunk);
    std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"negative count", "3 -1 0\n"},
        {"huge observation count", "3 4 2000000000\n0 0 1 1\n"},
    };
    // Starts at the first line break, so the first cut leaves the count line alone, with no
    // observations or cameras after it.
    for (std::size_t end = good.find('\n'); end + 1 < good.size(); end = good.find('\n', end + 1)) {
        cases.emplace_back("truncated at " + std::to_string(end), good.substr(0, end));
    }
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        std::istringstream in(text);
        std::string message;
        EXPECT_FALSE(importCamerasBal(chunk.get(), nullptr, in, &message));
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(fingerprint(*chunk), before);
    }
    // Two aligned cameras against three, and against four cameras in all: a mismatch.
    std::istringstream two("2 0 0\n");
    // A count mismatch throws, while damaged text returns false with a message. The text has no
    // camera blocks either, so the exception also shows that the counts are checked before the
    // blocks are read.
    EXPECT_THROW((void)importCamerasBal(chunk.get(), nullptr, two, nullptr), std::runtime_error);
    EXPECT_EQ(fingerprint(*chunk), before);
    std::istringstream none("0 0 0\n");
    EXPECT_THROW((void)importCamerasBal(nullptr, nullptr, none, nullptr), null_chunk);
}

TEST(BalFile, AZeroBlockIsNoPose) {
    const auto chunk = bundleChunk();
    std::string text = "3 0 0\n";
    // Three cameras of nine numbers make 27 zeros. The import succeeds, yet poses and calibration
    // must stay as they were.
    for (int i = 0; i < 27; ++i) {
        text += "0\n";
    }
    const std::string before = fingerprint(*chunk);
    std::istringstream in(text);
    ASSERT_TRUE(importCamerasBal(chunk.get(), nullptr, in, nullptr));
    EXPECT_EQ(fingerprint(*chunk), before);
}

// The tie points of the current frame as text: each valid point and its views.
std::string tiePoints(const Chunk& chunk) {
    // A chunk without a frame, a cloud or a point list gives "none", which is what a fresh copy of
    // a chunk reports.
    const auto frame = chunk.currentFrame();
    const auto cloud = frame ? frame->pointCloud() : nullptr;
    if (!cloud || !cloud->points()) {
        return "none";
    }
    // Numbers print with the stream's default of six significant digits, so equal strings mean
    // equality to that precision.
    std::ostringstream out;
    for (const auto& p : cloud->points()->elements) {
        out << p.track_id << ":" << p.coord[0] << "," << p.coord[1] << "," << p.coord[2] << " ";
    }
    for (const auto& camera : frame->cameras()) {
        const auto projections = cloud->projectionsOfCamera(*camera, 0);
        out << "\n" << camera->key << ":";
        // A camera with a null list is treated like one with an empty list and prints just its
        // key. The conditional yields a temporary, which the range-based loop keeps alive until it
        // ends.
        for (const auto& p :
             projections ? projections->elements : PointCloudElements<PointCloud::Projection>()) {
            out << " " << p.track_id << "@" << p.coord[0] << "," << p.coord[1];
        }
    }
    return out.str();
}

// A file read once, against the chunk, changes nothing; what was read, carried onto a copy of the
// chunk and then onto the chunk itself, gives each what the one-call import gives (a copy holds
// no tie points of its own: a BAL file, which brings none, leaves the chunk's).
TEST(BundleFiles, AReadChangesNothingAndItsApplyGivesEveryCopyTheImport) {
    const auto source = bundleChunk();
    for (const auto& camera : source->cameras()) {
        if (camera->hasTransform()) {
            Matrix4x4 moved = camera->storedTransform();
            // Shifts the aligned cameras so that the exported files differ from a freshly built
            // chunk; otherwise an import that did nothing would look correct.
            moved(0, 3) += 5;
            camera->setTransform(moved);
        }
    }
    // Lets one loop test both formats. The read function returns whether the text was accepted and
    // hands back, through its last argument, a function that applies the result to a chunk.
    struct Case {
        const char* name;
        std::string text;
        bool bringsTiePoints;
        std::function<bool(Chunk&, std::istream&)> oneCall;
        std::function<bool(const Chunk&, std::istream&, std::function<void(Chunk&)>&)> read;
    };
    const Case cases[] = {
        {"Bundler", bundlerText(*source), true,
         [](Chunk& chunk, std::istream& in) { return importCamerasBundler(&chunk, nullptr, in); },
         [](const Chunk& chunk, std::istream& in, std::function<void(Chunk&)>& apply) {
             // The result is shared because the apply function outlives this call. It captures the
             // pointer, so it can be set up before the read has filled the object.
             auto read = std::make_shared<BundlerCameras>();
             apply = [read](Chunk& target) { applyCamerasBundler(*read, target); };
             return readCamerasBundler(chunk, nullptr, in, *read);
         }},
        {"BAL", balText(*source), false,
         [](Chunk& chunk, std::istream& in) { return importCamerasBal(&chunk, nullptr, in); },
         [](const Chunk& chunk, std::istream& in, std::function<void(Chunk&)>& apply) {
             // Shared ownership as in the Bundler case: the apply function keeps the result alive
             // and can be called for several chunks.
             auto read = std::make_shared<BalCameras>();
             apply = [read](Chunk& target) { applyCamerasBal(*read, target); };
             return readCamerasBal(chunk, nullptr, in, *read);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chunk = bundleChunk();
        const std::string before = fingerprint(*chunk);
        const std::string tiePointsBefore = tiePoints(*chunk);
        const auto expected = chunk->copy();
        std::istringstream once(c.text);
        ASSERT_TRUE(c.oneCall(*expected, once));
        const std::string imported = fingerprint(*expected);
        // Makes the later comparisons meaningful by proving that the import has a visible effect.
        ASSERT_NE(imported, before);
        const std::string importedTiePoints = c.bringsTiePoints ? tiePoints(*expected) : "none";

        std::istringstream in(c.text);
        std::function<void(Chunk&)> apply;
        ASSERT_TRUE(c.read(*chunk, in, apply));
        EXPECT_EQ(fingerprint(*chunk), before) << "the read changed the chunk";
        EXPECT_EQ(tiePoints(*chunk), tiePointsBefore) << "the read changed the tie points";
        // The copy is taken after the read and before either apply, so both chunks start from the
        // same state. Calling apply twice also checks that it does not use up what was read.
        const auto trial = chunk->copy();
        apply(*trial);
        apply(*chunk);
        EXPECT_EQ(fingerprint(*trial), imported);
        EXPECT_EQ(tiePoints(*trial), importedTiePoints);
        EXPECT_EQ(fingerprint(*chunk), imported);
        // For BAL the two chunks differ here: the copy has no tie points, while the chunk itself
        // must keep those it had.
        EXPECT_EQ(tiePoints(*chunk), c.bringsTiePoints ? importedTiePoints : tiePointsBefore);
    }
}

TEST(BundleFiles, ExportsNeedAFrameAndTiePoints) {
    // One stream serves all three calls, and it must still be empty at the end: the exports have
    // to check what they need before writing the first character.
    std::ostringstream out;
    EXPECT_THROW((void)exportCamerasBundler(nullptr, nullptr, out), null_chunk);
    auto chunk = Chunk::create();
    EXPECT_THROW((void)exportCamerasBal(chunk.get(), nullptr, out), null_frame);
    // With a frame in place the next missing thing is the point cloud, so the exception changes
    // from null_frame to null_point_cloud.
    chunk->addFrame();
    EXPECT_THROW((void)exportCamerasBundler(chunk.get(), nullptr, out), null_point_cloud);
    EXPECT_EQ(out.str(), "");
}

}  // namespace bundle_files_test
}  // namespace orb
