// Alignment of real photos, matched end to end: the leuven phone pair checked against OpenCV's
// essential matrix, the chessboard stereo set (a fixed two-camera rig photographing a board that
// moves between shots, so every left photo shares one centre and every right photo another) checked
// against the board corners OpenCV finds, sets whose parts share nothing, and a featureless photo.
// The photos come from the opencv-doc package (scripts/fetch-testdata); tests skip without them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/features/match_photos.h"
#include "alignment/sfm/camera_alignment.h"
#include "alignment/sfm/hierarchical_alignment.h"
#include "alignment/sfm/testing/opencv_oracle.h"
#include "alignment/sfm/testing/test_alignment_params.h"
#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/file_utils.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "numeric/rotation.h"

namespace orb {
namespace real_photo_alignment_test {

constexpr double kDegree = 3.141592653589793 / 180.0;

// Path of a file of the opencv-doc sample data; empty when it is missing.
std::string samplePath(const std::string& name) {
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    const std::string root = cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata";
    const std::string path = root + "/opencv-doc/usr/share/doc/opencv-doc/examples/data/" + name;
    return std::ifstream(path).good() ? path : std::string();
}

// Paths of the named samples, or empty when any of them is missing.
std::vector<std::string> samplePaths(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const auto& name : names) {
        paths.push_back(samplePath(name));
        if (paths.back().empty()) {
            return {};
        }
    }
    return paths;
}

// The file names `<name>.jpg` of the photos.
std::vector<std::string> jpegFiles(const std::vector<std::string>& names) {
    std::vector<std::string> files;
    for (const auto& name : names) {
        files.push_back(name + ".jpg");
    }
    return files;
}

Calibration pinhole(int width, int height, double f) {
    Calibration c;
    c.type = Calibration::frame;
    c.width = static_cast<std::uint64_t>(width);
    c.height = static_cast<std::uint64_t>(height);
    c.f = f;
    return c;
}

// The left camera of the chessboard rig as left_intrinsics.yml gives it (OpenCV's p1 and p2 are
// this model's p2 and p1; its principal point is counted from the first pixel's centre).
Calibration chessboardCalibration() {
    Calibration c = pinhole(640, 480, 535.91573396163199);
    c.cx = 342.28315473308373 + 0.5 - 320;
    c.cy = 235.57082909788173 + 0.5 - 240;
    c.k1 = -0.26637260909660682;
    c.k2 = -0.038588898922304653;
    c.k3 = 0.23839153080878486;
    c.p1 = -2.8122100441115472e-04;
    c.p2 = 1.7831947042852964e-03;
    return c;
}

// A chunk with one frame whose cameras hold the given photos, matched into the frame's tie points.
struct PhotoChunk {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::vector<std::shared_ptr<Camera>> cameras;
    std::map<std::string, std::shared_ptr<CameraBase>> byLabel;

    // A sensor of the calibration's image size. With `known` the calibration is the user's and
    // alignment keeps it; otherwise it is only a first guess of an unknown lens, whose focal
    // length alignment fits.
    std::shared_ptr<Sensor> addSensor(const Calibration& calibration, bool known) {
        auto sensor = chunk->addSensor();
        sensor->setSize(calibration.width, calibration.height, 0);
        if (known) {
            sensor->setUserCalibration(calibration, 0);
        } else {
            sensor->setCalibration(calibration, 0);
        }
        return sensor;
    }

    std::shared_ptr<CameraBase> add(const std::string& path, const std::shared_ptr<Sensor>& sensor,
                                    const std::string& label) {
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        base->setLabel(label);
        auto camera = frame->cameraByKey(base->key);
        auto photo = Photo::create();
        photo->setPath(path);
        camera->setPhoto(photo, 0);
        cameras.push_back(camera);
        byLabel[label] = base;
        return base;
    }

    void match() {
        auto cloud = std::make_shared<PointCloud>();
        matchPhotos(MatchingParams(), cameras, *cloud, ProgressCallback());
        frame->setPointCloud(cloud);
    }

    // Matches, then aligns every camera with the scene tests' parameters and adaptive fitting (the
    // task's default: only what the sensors leave unknown is fitted). The log goes to `log`.
    bool matchAndAlign(AlignmentMethod method, std::string& log) {
        AlignmentParams params = testing::testAlignmentParams(method);
        params.adaptiveFitting = true;
        testing::LogCapture capture;
        bool ok = false;
        try {
            match();
            ok = alignCameras(params, chunk, chunk->cameraKeys(), ProgressCallback());
        } catch (...) {
            log = capture.out();
            throw;
        }
        log = capture.out();
        return ok;
    }

    std::shared_ptr<CameraBase> camera(const std::string& label) const { return byLabel.at(label); }
};

// Installs the hierarchical path for one test and removes it again.
struct HierarchicalPath {
    HierarchicalPath() { installHierarchicalAligner(); }
    ~HierarchicalPath() { setHierarchicalAligner({}); }
};

// World-to-camera rotation of an aligned camera.
Matrix3x3 rotationOf(const CameraBase& camera) {
    Matrix3x3 r;
    transpose(rotationPart(camera.transform(0)), r);
    return r;
}

Matrix3x3 transposed(const Matrix3x3& a) {
    Matrix3x3 r;
    transpose(a, r);
    return r;
}

// Angle of the rotation a b^T, radians.
double rotationAngle(const Matrix3x3& a, const Matrix3x3& b) {
    const Matrix3x3 d = a * transposed(b);
    const double c = (d(0, 0) + d(1, 1) + d(2, 2) - 1) / 2;
    return std::acos(std::clamp(c, -1.0, 1.0));
}

// Pose of camera b relative to camera a: x_b = rotation x_a + direction (a unit vector).
struct RelativePose {
    Matrix3x3 rotation;
    vector3<double> direction;
    double baseline = 0;  // chunk units
};

RelativePose relativePose(const CameraBase& a, const CameraBase& b) {
    RelativePose p;
    const Matrix3x3 ra = rotationOf(a);
    const Matrix3x3 rb = rotationOf(b);
    p.rotation = rb * transposed(ra);
    const vector3<double> t = rb * (a.center(0) - b.center(0));
    p.baseline = t.norm();
    p.direction = t / p.baseline;
    return p;
}

// Calls visit(base, point, projection) for every projection in `cloud`, in an aligned camera, of a
// tie point that `points` holds (by track id), camera by camera in the scene's order.
template <class Cloud, class Point, class Visit>
void forEachSighting(const PhotoChunk& scene, const Cloud& cloud,
                     const std::map<std::uint32_t, Point>& points, Visit&& visit) {
    for (const auto& camera : scene.cameras) {
        const auto base = camera->base();
        if (!base->hasTransform()) {
            continue;
        }
        for (const auto& pr : cloud->projections(base->key, 0)->elements) {
            const auto it = points.find(pr.track_id);
            if (it != points.end()) {
                visit(base, it->second, pr);
            }
        }
    }
}

// Reprojection residuals (pixels) of the valid tie points in every aligned camera that sees them.
std::vector<double> reprojectionErrors(const PhotoChunk& scene) {
    const auto cloud = scene.frame->pointCloud();
    std::map<std::uint32_t, vector4<double>> points;
    for (const auto& p : cloud->points()->elements) {
        if (p.valid()) {
            points[p.track_id] = {p.coord[0], p.coord[1], p.coord[2], p.coord[3]};
        }
    }
    std::vector<double> errors;
    forEachSighting(scene, cloud, points, [&](const auto& base, const auto& point, const auto& pr) {
        const auto e = base->error(point, {pr.coord[0], pr.coord[1]}, 0);
        errors.push_back(std::hypot(e.x, e.y));
    });
    return errors;
}

double rms(const std::vector<double>& values) {
    double sum = 0;
    for (const double v : values) {
        sum += v * v;
    }
    return values.empty() ? 0 : std::sqrt(sum / static_cast<double>(values.size()));
}

// Median distance from the aligned cameras to the valid tie points they see: the scene's scale.
double medianDepth(const PhotoChunk& scene) {
    const auto cloud = scene.frame->pointCloud();
    std::map<std::uint32_t, vector3<double>> points;
    for (const auto& p : cloud->points()->elements) {
        if (p.valid() && p.coord[3] != 0) {
            points[p.track_id] = vector3<double>(p.coord[0], p.coord[1], p.coord[2]) / p.coord[3];
        }
    }
    std::vector<double> depths;
    forEachSighting(scene, cloud, points, [&](const auto& base, const auto& point, const auto&) {
        depths.push_back((point - base->center(0)).norm());
    });
    if (depths.empty()) {
        return 0;
    }
    std::nth_element(depths.begin(), depths.begin() + depths.size() / 2, depths.end());
    return depths[depths.size() / 2];
}

// The alignment's report of cameras left unaligned: the count and the names its lines give. The
// hierarchical path (its log ends with "final block size: ") reports in its summary "N cameras
// left unaligned: l1, l2, ..." (labels), which supersedes the lines of its blocks (a later merge
// may align a camera a block could not); the sequential path prints "N cameras not aligned: k1,
// ..." and "N cameras without tie points: k1, ..." (keys).
struct UnalignedReport {
    std::size_t count = 0;
    std::set<std::string> names;

    explicit UnalignedReport(const std::string& log) {
        const bool summary = log.find("final block size: ") != std::string::npos;
        const std::vector<const char*> reports =
            summary ? std::vector<const char*>{" cameras left unaligned: "}
                    : std::vector<const char*>{" cameras not aligned: ",
                                               " cameras without tie points: "};
        std::istringstream lines(log);
        std::string line;
        while (std::getline(lines, line)) {
            for (const char* report : reports) {
                const std::size_t at = line.find(report);
                if (at == std::string::npos || at == 0) {
                    continue;
                }
                count += std::stoul(line.substr(0, at));
                std::string list = line.substr(at + std::strlen(report));
                std::replace(list.begin(), list.end(), ',', ' ');
                std::istringstream words(list);
                std::string word;
                while (words >> word) {
                    names.insert(word);
                }
            }
        }
    }

    // Whether the camera is named, by label or by key.
    bool lists(const CameraBase& camera) const {
        return names.count(camera.label()) != 0 || names.count(std::to_string(camera.key)) != 0;
    }
};

// Every camera of the chunk is still there and keeps its measured tie points, aligned or not.
void expectNothingLost(const PhotoChunk& scene, const std::vector<std::string>& withPoints) {
    EXPECT_EQ(scene.chunk->cameraKeys().size(), scene.cameras.size());
    const auto cloud = scene.frame->pointCloud();
    for (const auto& label : withPoints) {
        EXPECT_TRUE(cloud->hasProjections(scene.camera(label)->key, 0)) << label;
    }
}

// Matching and alignment draw from seeded generators: two runs over the same photos with the same
// thread count give the same tie points, poses and focal length, bit for bit.
TEST(RealPhotoAlignment, RealPhotoAlignmentIsReproducible) {
    const auto paths = samplePaths({"leuvenA.jpg", "leuvenB.jpg"});
    if (paths.empty()) {
        GTEST_SKIP() << "leuvenA.jpg or leuvenB.jpg missing: run scripts/fetch-testdata";
    }
    struct Run {
        Matrix4x4 a, b;
        double f = 0;
        std::vector<std::uint32_t> tracksOfA;
    };
    const auto run = [&] {
        PhotoChunk scene;
        auto sensor = scene.addSensor(pinhole(751, 563, 620), false);
        const auto a = scene.add(paths[0], sensor, "leuvenA");
        const auto b = scene.add(paths[1], sensor, "leuvenB");
        std::string log;
        EXPECT_TRUE(scene.matchAndAlign(AlignmentMethod::Sequential, log)) << log;
        Run r;
        r.a = a->storedTransform();
        r.b = b->storedTransform();
        r.f = sensor->calibration(0).f;
        for (const auto& p : scene.frame->pointCloud()->projections(a->key, 0)->elements) {
            r.tracksOfA.push_back(p.track_id);
        }
        return r;
    };
    const Run first = run();
    const Run second = run();
    EXPECT_EQ(first.tracksOfA, second.tracksOfA);
    EXPECT_EQ(first.a, second.a);
    EXPECT_EQ(first.b, second.b);
    EXPECT_EQ(first.f, second.f);
}

// Cameras of the chessboard rig: left photos on one sensor, right photos on another, both with the
// calibration of the left camera taken as known (the rig's two cameras are alike).
void addRigPhotos(PhotoChunk& scene, const std::vector<std::string>& names,
                  const std::vector<std::string>& paths) {
    auto left = scene.addSensor(chessboardCalibration(), true);
    auto right = scene.addSensor(chessboardCalibration(), true);
    for (std::size_t i = 0; i < names.size(); ++i) {
        scene.add(paths[i], names[i][0] == 'l' ? left : right, names[i]);
    }
}

// Largest distance of the cameras' centres from their mean, and largest rotation angle (radians)
// between any of them and the first.
void spread(const PhotoChunk& scene, const std::vector<std::string>& labels, double& distance,
            double& angle) {
    vector3<double> mean;
    for (const auto& label : labels) {
        mean += scene.camera(label)->center(0) / static_cast<double>(labels.size());
    }
    distance = 0;
    angle = 0;
    const Matrix3x3 first = rotationOf(*scene.camera(labels.front()));
    for (const auto& label : labels) {
        const auto camera = scene.camera(label);
        distance = std::max(distance, (camera->center(0) - mean).norm());
        angle = std::max(angle, rotationAngle(rotationOf(*camera), first));
    }
}

// The six left photos of the chessboard rig: all taken from one centre.
const std::vector<std::string> kLeftPhotos = {"left01", "left02", "left03",
                                              "left04", "left05", "left06"};

// Adds the left photos (their paths in the order of kLeftPhotos) to `scene` with the chessboard
// sensor, fixed; all in one camera station when `asStation`.
void addLeftPhotos(PhotoChunk& scene, const std::vector<std::string>& paths, bool asStation) {
    auto sensor = scene.addSensor(chessboardCalibration(), true);
    std::shared_ptr<CameraGroup> station;
    if (asStation) {
        station = scene.chunk->addCameraGroup();
        station->setType(CameraGroup::Station);
    }
    for (std::size_t i = 0; i < kLeftPhotos.size(); ++i) {
        auto camera = scene.add(paths[i], sensor, kLeftPhotos[i]);
        if (station) {
            camera->setGroup(station);
        }
    }
}

// The leuven phone pair aligns on either path: both photos aligned, none reported unaligned, the
// tie points reprojected within a fraction of a pixel and the fitted focal length near the one the
// photos' 35 mm equivalent (29 mm) gives.
void addLeuvenPair(PhotoChunk& scene, const std::vector<std::string>& paths, const std::string&) {
    // iPhone 6 photos reduced to 751 x 563: f near 620 pixels as a first guess.
    auto sensor = scene.addSensor(pinhole(751, 563, 620), false);
    scene.add(paths[0], sensor, "leuvenA");
    scene.add(paths[1], sensor, "leuvenB");
}

void checkLeuvenPair(const PhotoChunk& scene, const std::string& log, bool) {
    ASSERT_TRUE(scene.camera("leuvenA")->hasTransform()) << log;
    ASSERT_TRUE(scene.camera("leuvenB")->hasTransform()) << log;
    EXPECT_EQ(UnalignedReport(log).count, 0u) << log;

    const std::vector<double> errors = reprojectionErrors(scene);
    ASSERT_GE(errors.size(), 150u);
    const double f = scene.camera("leuvenA")->sensor()->calibration(0).f;
    std::cout << "reprojection rms " << rms(errors) << " px, max "
              << *std::max_element(errors.begin(), errors.end()) << " px, f " << f << "\n";
    EXPECT_LT(rms(errors), 0.5);
    EXPECT_LT(*std::max_element(errors.begin(), errors.end()), 3.0);
    EXPECT_GT(f, 590);
    EXPECT_LT(f, 670);
}

// The rig is fixed and only the board moves: every left photo is aligned at one centre with one
// orientation, every right photo at another, the board's moving points notwithstanding.
const std::vector<std::string> kRigLeft = {"left01", "left02", "left06"};
const std::vector<std::string> kRigRight = {"right01", "right02", "right06"};

std::vector<std::string> rigNames() {
    std::vector<std::string> names = kRigLeft;
    names.insert(names.end(), kRigRight.begin(), kRigRight.end());
    return names;
}

void addRig(PhotoChunk& scene, const std::vector<std::string>& paths, const std::string&) {
    addRigPhotos(scene, rigNames(), paths);
}

void checkRig(const PhotoChunk& scene, const std::string& log, bool) {
    const std::vector<std::string>& left = kRigLeft;
    const std::vector<std::string>& right = kRigRight;
    for (const auto& n : rigNames()) {
        ASSERT_TRUE(scene.camera(n)->hasTransform()) << n << "\n" << log;
    }
    const double baseline =
        (scene.camera("right01")->center(0) - scene.camera("left01")->center(0)).norm();
    double leftDistance, leftAngle, rightDistance, rightAngle;
    spread(scene, left, leftDistance, leftAngle);
    spread(scene, right, rightDistance, rightAngle);
    std::cout << "left spread " << leftDistance / baseline << " baselines, " << leftAngle / kDegree
              << " deg; right spread " << rightDistance / baseline << " baselines, "
              << rightAngle / kDegree << " deg\n";
    EXPECT_LT(leftDistance, 0.05 * baseline);
    EXPECT_LT(rightDistance, 0.05 * baseline);
    EXPECT_LT(leftAngle, 0.5 * kDegree);
    EXPECT_LT(rightAngle, 0.5 * kDegree);
    // The right camera sits to the right of the left one: along the left camera's x axis.
    const RelativePose rig = relativePose(*scene.camera("left01"), *scene.camera("right01"));
    EXPECT_LT(rig.direction.x, -0.95);  // x_right = R x_left + t: t points from right to left
    const std::vector<double> errors = reprojectionErrors(scene);
    EXPECT_LT(rms(errors), 0.6);
}

// Photos that all share one centre (the left camera of the rig; the board moving in front of a
// static background) have no base. The run must not crash, must lose nothing, and must not pass
// off a made-up base: cameras it aligns coincide (with one orientation), the others are listed as
// unaligned. Bound: 0.2 % of the scene depth; the rig's real base is about 5 % of it, and the
// rig's photos of one centre come out within 0.05 % (the case above).
void addOneCentre(PhotoChunk& scene, const std::vector<std::string>& paths, const std::string&) {
    addLeftPhotos(scene, paths, false);
}

void checkOneCentre(const PhotoChunk& scene, const std::string& log, bool ok) {
    const std::vector<std::string>& names = kLeftPhotos;
    expectNothingLost(scene, names);
    std::vector<std::string> aligned, unaligned;
    for (const auto& n : names) {
        (scene.camera(n)->hasTransform() ? aligned : unaligned).push_back(n);
    }
    if (!ok) {
        EXPECT_TRUE(aligned.empty()) << "a failed alignment stores nothing";
        return;
    }
    const UnalignedReport report(log);
    EXPECT_EQ(report.count, unaligned.size()) << log;
    for (const auto& n : unaligned) {
        EXPECT_TRUE(report.lists(*scene.camera(n))) << n << "\n" << log;
    }
    if (aligned.size() >= 2) {
        double distance, angle;
        spread(scene, aligned, distance, angle);
        const double depth = medianDepth(scene);
        std::cout << aligned.size() << " aligned, spread " << distance << ", depth " << depth
                  << "\n";
        EXPECT_LE(distance, 0.002 * depth)
            << "aligned " << aligned.size() << " cameras of one centre apart\n"
            << log;
        EXPECT_LT(angle, 0.5 * kDegree);
    }
}

// The same photos marked as one camera station: aligned, all of them, at that one centre and with
// one orientation (the rig never turned), rotations estimated from the static background.
void addOneStation(PhotoChunk& scene, const std::vector<std::string>& paths, const std::string&) {
    addLeftPhotos(scene, paths, true);
}

void checkOneStation(const PhotoChunk& scene, const std::string& log, bool) {
    const std::vector<std::string>& names = kLeftPhotos;
    for (const auto& n : names) {
        ASSERT_TRUE(scene.camera(n)->hasTransform()) << n << "\n" << log;
    }
    double distance, angle;
    spread(scene, names, distance, angle);
    std::cout << "station spread " << distance << ", rotations within " << angle / kDegree
              << " deg\n";
    EXPECT_LE(distance, 1e-9 * std::max(1.0, medianDepth(scene)));
    EXPECT_LT(angle, 0.2 * kDegree);
    EXPECT_EQ(UnalignedReport(log).count, 0u) << log;
}

// The leuven pair and two stereo pairs of the chessboard rig in one chunk share no tie point.
// Alignment keeps one of the two parts, aligned soundly; the other stays unaligned, is reported by
// count and name, and keeps its tie points; the run is not passed off as complete.
const std::vector<std::string> kTwoRigPairs = {"left01", "right01", "left02", "right02"};
const std::vector<std::string> kPhonePair = {"leuvenA", "leuvenB"};

void addTwoParts(PhotoChunk& scene, const std::vector<std::string>& paths, const std::string&) {
    addRigPhotos(scene, kTwoRigPairs, std::vector<std::string>(paths.begin(), paths.begin() + 4));
    auto sensor = scene.addSensor(pinhole(751, 563, 620), false);
    scene.add(paths[4], sensor, "leuvenA");
    scene.add(paths[5], sensor, "leuvenB");
}

void checkTwoParts(const PhotoChunk& scene, const std::string& log, bool) {
    const std::vector<std::string>& rig = kTwoRigPairs;
    const std::vector<std::string>& phone = kPhonePair;
    std::vector<std::string> all = rig;
    all.insert(all.end(), phone.begin(), phone.end());
    expectNothingLost(scene, all);

    const bool rigAligned = scene.camera("left01")->hasTransform();
    const auto& kept = rigAligned ? rig : phone;
    const auto& apart = rigAligned ? phone : rig;
    for (const auto& n : kept) {
        EXPECT_TRUE(scene.camera(n)->hasTransform()) << n << "\n" << log;
    }
    for (const auto& n : apart) {
        EXPECT_FALSE(scene.camera(n)->hasTransform()) << n << "\n" << log;
    }
    const UnalignedReport report(log);
    EXPECT_EQ(report.count, apart.size()) << log;
    for (const auto& n : apart) {
        EXPECT_TRUE(report.lists(*scene.camera(n))) << n << "\n" << log;
    }
    EXPECT_LT(rms(reprojectionErrors(scene)), 0.6);
    if (rigAligned) {
        // The part kept is the rig: each camera's two photos at one centre.
        const double baseline =
            (scene.camera("right01")->center(0) - scene.camera("left01")->center(0)).norm();
        const double left =
            (scene.camera("left02")->center(0) - scene.camera("left01")->center(0)).norm();
        const double right =
            (scene.camera("right02")->center(0) - scene.camera("right01")->center(0)).norm();
        EXPECT_LT(left, 0.05 * baseline);
        EXPECT_LT(right, 0.05 * baseline);
    }
}

// A photo in which nothing can be detected (a uniform grey image) among matching photos: it is
// reported and left unaligned, the others are aligned.
void addRigAndBlank(PhotoChunk& scene, const std::vector<std::string>& paths,
                    const std::string& folder) {
    const std::string blank = folder + "/blank.pgm";
    {
        std::ofstream out(blank, std::ios::binary);
        out << "P5\n640 480\n255\n" << std::string(640 * 480, static_cast<char>(128));
        ASSERT_TRUE(out.good());
    }
    addRigPhotos(scene, kTwoRigPairs, paths);
    scene.add(blank, scene.camera("left01")->sensor(), "blank");
}

void checkRigAndBlank(const PhotoChunk& scene, const std::string& log, bool) {
    for (const auto& n : kTwoRigPairs) {
        EXPECT_TRUE(scene.camera(n)->hasTransform()) << n << "\n" << log;
    }
    EXPECT_FALSE(scene.camera("blank")->hasTransform()) << log;
    const UnalignedReport report(log);
    EXPECT_EQ(report.count, 1u) << log;
    EXPECT_TRUE(report.lists(*scene.camera("blank"))) << log;
    EXPECT_EQ(scene.chunk->cameraKeys().size(), 5u);
}

// One alignment of real photos, run on each path: the sample files it needs (the case skips with
// `missing` when one is absent), how they enter the chunk (`setup` gets their paths in the order
// given and a scratch folder of the case) and what the run must show (`check` gets the matched
// and aligned chunk, the log and the run's result). A run may report failure only when `mayFail`.
struct RealPhotoCase {
    const char* name;
    std::vector<std::string> files;
    const char* missing;
    bool mayFail;
    void (*setup)(PhotoChunk& scene, const std::vector<std::string>& paths,
                  const std::string& folder);
    void (*check)(const PhotoChunk& scene, const std::string& log, bool ok);
};

// A failure names the case, not its bytes.
void PrintTo(const RealPhotoCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<RealPhotoCase> kRealPhotoCases = {
    {"LeuvenPairAlignsWithSmallReprojectionErrors",
     {"leuvenA.jpg", "leuvenB.jpg"},
     "leuvenA.jpg or leuvenB.jpg missing: run scripts/fetch-testdata",
     false,
     addLeuvenPair,
     checkLeuvenPair},
    {"ChessboardRigPutsAllLeftAndAllRightPhotosAtOneCentreEach", jpegFiles(rigNames()),
     "chessboard photos left/right01, 02, 06.jpg missing: run scripts/fetch-testdata", false,
     addRig, checkRig},
    {"PhotosFromOneCentreAreNotGivenAFalseBase", jpegFiles(kLeftPhotos),
     "chessboard photos left01-06.jpg missing: run scripts/fetch-testdata", true, addOneCentre,
     checkOneCentre},
    {"PhotosOfOneStationAreAlignedAtItsCentre", jpegFiles(kLeftPhotos),
     "chessboard photos left01-06.jpg missing: run scripts/fetch-testdata", false, addOneStation,
     checkOneStation},
    {"PartsThatShareNothingAreReportedAndLeftUnaligned",
     jpegFiles(concat(kTwoRigPairs, kPhonePair)),
     "left/right01-02.jpg or leuvenA/B.jpg missing: run scripts/fetch-testdata", false, addTwoParts,
     checkTwoParts},
    {"PhotoWithoutFeaturesIsReportedAndLeftUnaligned", jpegFiles(kTwoRigPairs),
     "left/right01-02.jpg missing: run scripts/fetch-testdata", false, addRigAndBlank,
     checkRigAndBlank},
};

class RealPhotoAlignmentCase : public ::testing::TestWithParam<RealPhotoCase> {};

TEST_P(RealPhotoAlignmentCase, OnEitherPath) {
    const RealPhotoCase& c = GetParam();
    const auto paths = samplePaths(c.files);
    if (paths.empty()) {
        GTEST_SKIP() << c.missing;
    }
    const std::string folder = makeUniqueDirectory(::testing::TempDir() + "orb_real_photos");
    ASSERT_FALSE(folder.empty());
    for (const AlignmentMethod method :
         {AlignmentMethod::Sequential, AlignmentMethod::Hierarchical}) {
        SCOPED_TRACE(method == AlignmentMethod::Sequential ? "sequential" : "hierarchical");
        HierarchicalPath hierarchical;
        PhotoChunk scene;
        ASSERT_NO_FATAL_FAILURE(c.setup(scene, paths, folder));
        std::string log;
        bool ok = false;
        ASSERT_NO_THROW(ok = scene.matchAndAlign(method, log));
        if (!c.mayFail) {
            ASSERT_TRUE(ok) << log;
        }
        ASSERT_NO_FATAL_FAILURE(c.check(scene, log, ok));
    }
    EXPECT_TRUE(removeDirectoryTree(folder));
}

INSTANTIATE_TEST_SUITE_P(RealPhotoAlignment, RealPhotoAlignmentCase,
                         ::testing::ValuesIn(kRealPhotoCases),
                         [](const ::testing::TestParamInfo<RealPhotoCase>& info) {
                             return std::string(info.param.name);
                         });

#if ORB_HAVE_OPENCV

// Angle between two vectors, radians.
double vectorAngle(const vector3<double>& a, const vector3<double>& b) {
    const double c = a.dot(b) / (a.norm() * b.norm());
    return std::acos(std::clamp(c, -1.0, 1.0));
}

// OpenCV's relative pose of two views from matched pixels (this system's pixel convention) with a
// pinhole camera matrix: x_2 = rotation x_1 + direction.
bool openCvRelativePose(const std::vector<vector2<double>>& a,
                        const std::vector<vector2<double>>& b, double f, double cx, double cy,
                        RelativePose& pose, int& inliers) {
    opencv_oracle::EssentialPose essential;
    if (!opencv_oracle::essentialPose(a, b, f, cx, cy, essential)) {
        return false;
    }
    inliers = essential.inliers;
    pose.rotation = essential.rotation;
    pose.direction = essential.direction;
    return true;
}

// The leuven pair's relative pose agrees with OpenCV's essential matrix, estimated with the
// focal length alignment found, both from OpenCV's own SIFT matches and from our tie points.
TEST(RealPhotoAlignment, LeuvenRelativePoseAgreesWithOpenCvEssentialMatrix) {
    const auto paths = samplePaths({"leuvenA.jpg", "leuvenB.jpg"});
    if (paths.empty()) {
        GTEST_SKIP() << "leuvenA.jpg or leuvenB.jpg missing: run scripts/fetch-testdata";
    }
    PhotoChunk scene;
    auto sensor = scene.addSensor(pinhole(751, 563, 620), false);
    const auto a = scene.add(paths[0], sensor, "leuvenA");
    const auto b = scene.add(paths[1], sensor, "leuvenB");
    std::string log;
    ASSERT_TRUE(scene.matchAndAlign(AlignmentMethod::Sequential, log)) << log;
    ASSERT_TRUE(a->hasTransform() && b->hasTransform()) << log;
    const RelativePose ours = relativePose(*a, *b);
    const Calibration c = sensor->calibration(0);
    ASSERT_EQ(c.k1, 0.0);  // only f is fitted: a pinhole, as OpenCV is told
    const double cx = 751 / 2.0 + c.cx, cy = 563 / 2.0 + c.cy;

    // OpenCV's own matches: SIFT with the ratio test.
    opencv_oracle::Matches sift;
    ASSERT_TRUE(opencv_oracle::siftMatches(paths[0], paths[1], sift));
    ASSERT_GE(sift.a.size(), 100u);
    RelativePose sift_pose;
    int siftInliers = 0;
    ASSERT_TRUE(openCvRelativePose(sift.a, sift.b, c.f, cx, cy, sift_pose, siftInliers));
    EXPECT_GE(siftInliers, 50);

    // Our tie points seen in both photos.
    const auto cloud = scene.frame->pointCloud();
    std::map<std::uint32_t, vector2<double>> inA;
    for (const auto& p : cloud->projections(a->key, 0)->elements) {
        inA[p.track_id] = {p.coord[0], p.coord[1]};
    }
    std::vector<vector2<double>> ta, tb;
    for (const auto& p : cloud->projections(b->key, 0)->elements) {
        const auto it = inA.find(p.track_id);
        if (it != inA.end()) {
            ta.push_back(it->second);
            tb.emplace_back(p.coord[0], p.coord[1]);
        }
    }
    RelativePose tie_pose;
    int tieInliers = 0;
    ASSERT_TRUE(openCvRelativePose(ta, tb, c.f, cx, cy, tie_pose, tieInliers));

    struct Case {
        const char* oracle;
        const RelativePose& pose;
    };
    for (const Case& oracle :
         {Case{"OpenCV SIFT matches", sift_pose}, Case{"our tie points", tie_pose}}) {
        const double rotation = rotationAngle(ours.rotation, oracle.pose.rotation) / kDegree;
        const double direction = vectorAngle(ours.direction, oracle.pose.direction) / kDegree;
        std::cout << oracle.oracle << ": rotation differs by " << rotation
                  << " deg, baseline direction by " << direction << " deg\n";
        EXPECT_LT(rotation, 1.0) << oracle.oracle;
        EXPECT_LT(direction, 3.0) << oracle.oracle;
    }
}

// Distance between two pixel positions.
double pixelDistance(const vector2<double>& a, const vector2<double>& b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Midpoint of the closest approach of the two cameras' rays through the pixels; `gap` is the
// rays' distance.
vector3<double> triangulate(const CameraBase& a, const vector2<double>& pa, const CameraBase& b,
                            const vector2<double>& pb, double& gap) {
    const vector3<double> ca = a.center(0);
    const vector3<double> cb = b.center(0);
    const vector3<double> da = a.unproject({pa.x, pa.y}, 0) - ca;
    const vector3<double> db = b.unproject({pb.x, pb.y}, 0) - cb;
    const vector3<double> w = ca - cb;
    const double aa = da.dot(da), ab = da.dot(db), bb = db.dot(db);
    const double d = da.dot(w), e = db.dot(w);
    const double den = aa * bb - ab * ab;
    const double s = (ab * e - bb * d) / den;
    const double t = (aa * e - ab * d) / den;
    const vector3<double> p = ca + da * s;
    const vector3<double> q = cb + db * t;
    gap = (p - q).norm();
    return (p + q) * 0.5;
}

// The rig as OpenCV calibrates it from the board corners of all stereo pairs: each camera's
// intrinsics (calibrateCamera, square pixels) and the pose of the right camera against the left
// (stereoCalibrate): x_right = rotation x_left + translation, in metres (25 mm squares).
struct RigCalibration {
    bool ok = false;
    Calibration left, right;
    Matrix3x3 rotation;
    vector3<double> translation;
};

Calibration fromOpenCv(const opencv_oracle::CameraIntrinsics& k) {
    Calibration c = pinhole(640, 480, k.f);
    c.cx = k.cx + 0.5 - 320;
    c.cy = k.cy + 0.5 - 240;
    c.k1 = k.distortion[0];
    c.k2 = k.distortion[1];
    c.p1 = k.distortion[3];
    c.p2 = k.distortion[2];
    c.k3 = k.distortion[4];
    return c;
}

const RigCalibration& rigCalibration() {
    static const RigCalibration rig = [] {
        RigCalibration r;
        std::vector<std::vector<vector2<double>>> left, right;
        for (const char* n :
             {"01", "02", "03", "04", "05", "06", "07", "08", "09", "11", "12", "13", "14"}) {
            auto l = opencv_oracle::chessboardCorners(samplePath(std::string("left") + n + ".jpg"));
            auto q =
                opencv_oracle::chessboardCorners(samplePath(std::string("right") + n + ".jpg"));
            if (l.size() != 54 || q.size() != 54) {
                continue;
            }
            left.push_back(std::move(l));
            right.push_back(std::move(q));
        }
        if (left.size() < 8) {
            return r;
        }
        const opencv_oracle::StereoRig rig =
            opencv_oracle::calibrateStereo(left, right, 0.025, 640, 480);
        r.left = fromOpenCv(rig.left);
        r.right = fromOpenCv(rig.right);
        r.rotation = rig.rotation;
        r.translation = rig.translation;
        r.ok = true;
        return r;
    }();
    return rig;
}

// Share of the tie points seen in both cameras whose rays meet the rig's epipolar geometry (as
// OpenCV's stereo calibration gives it) within `pixels` in the right image.
double epipolarShare(const PhotoChunk& scene, const RigCalibration& rig, double pixels) {
    // The essential matrix [t]x R; products summed from zero, term by term.
    const vector3<double>& t = rig.translation;
    const double skew[3][3] = {{0, -t.z, t.y}, {t.z, 0, -t.x}, {-t.y, t.x, 0}};
    double e[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) {
                sum += skew[i][k] * rig.rotation(k, j);
            }
            e[i][j] = sum;
        }
    }
    const auto cloud = scene.frame->pointCloud();
    std::map<std::uint32_t, vector3<double>> inLeft;
    for (const auto& p : cloud->projections(scene.camera("left")->key, 0)->elements) {
        const auto r = rig.left.unproject({p.coord[0], p.coord[1]});
        inLeft[p.track_id] = {r.x, r.y, r.z};
    }
    std::size_t n = 0, good = 0;
    for (const auto& p : cloud->projections(scene.camera("right")->key, 0)->elements) {
        const auto it = inLeft.find(p.track_id);
        if (it == inLeft.end()) {
            continue;
        }
        const auto r = rig.right.unproject({p.coord[0], p.coord[1]});
        const double left[3] = {it->second.x, it->second.y, it->second.z};
        const double right[3] = {r.x, r.y, r.z};
        double line[3];
        double dot = 0;
        for (int i = 0; i < 3; ++i) {
            line[i] = 0;
            for (int k = 0; k < 3; ++k) {
                line[i] += e[i][k] * left[k];
            }
        }
        for (int i = 0; i < 3; ++i) {
            dot += right[i] * line[i];
        }
        const double distance = std::abs(dot) / std::hypot(line[0], line[1]) / r.z * rig.right.f;
        ++n;
        good += distance < pixels ? 1 : 0;
    }
    return n == 0 ? 0 : static_cast<double>(good) / static_cast<double>(n);
}

// Each stereo pair (leftNN, rightNN), aligned on its own with the cameras' intrinsics as OpenCV
// calibrates them, is matched along the rig's epipolar lines, has the rig's relative pose as
// OpenCV's stereo calibration finds it, and
// triangulates the board corners OpenCV finds as a flat grid of square cells whose size gives the
// rig's baseline. Pairs whose board hides most of the background (03, 04, 05: a few dozen matches,
// nearly all on one plane) are left out: they do not fix a relative pose.
TEST(RealPhotoAlignment, ChessboardStereoPairsAgreeWithOpenCvStereoCalibration) {
    const std::vector<std::string> frames = {"01", "06", "07", "09"};
    std::vector<std::string> files;
    for (const auto& n : frames) {
        files.push_back("left" + n + ".jpg");
        files.push_back("right" + n + ".jpg");
    }
    const auto paths = samplePaths(files);
    if (paths.empty()) {
        GTEST_SKIP() << "chessboard photos left/right01-14.jpg missing: run scripts/fetch-testdata";
    }
    const RigCalibration& truth = rigCalibration();
    ASSERT_TRUE(truth.ok) << "OpenCV found the board in too few stereo pairs";
    const double truthBaseline = truth.translation.norm() / 0.025;  // squares
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("pair " + frames[i]);
        PhotoChunk scene;
        const auto ls = scene.addSensor(truth.left, true);
        const auto rs = scene.addSensor(truth.right, true);
        const auto left = scene.add(paths[2 * i], ls, "left");
        const auto right = scene.add(paths[2 * i + 1], rs, "right");
        std::string log;
        ASSERT_TRUE(scene.matchAndAlign(AlignmentMethod::Sequential, log)) << log;
        ASSERT_TRUE(left->hasTransform() && right->hasTransform()) << log;
        const double share = epipolarShare(scene, truth, 2.0);
        EXPECT_GT(share, 0.85);

        const auto cl = opencv_oracle::chessboardCorners(paths[2 * i]);
        auto cr = opencv_oracle::chessboardCorners(paths[2 * i + 1]);
        ASSERT_EQ(cl.size(), 54u);
        ASSERT_EQ(cr.size(), 54u);
        // OpenCV may start the grid from the opposite corner in one of the images.
        double direct = 0, reversed = 0;
        for (std::size_t k = 0; k < 54; ++k) {
            direct += pixelDistance(cl[k], cr[k]);
            reversed += pixelDistance(cl[k], cr[53 - k]);
        }
        if (reversed < direct) {
            std::reverse(cr.begin(), cr.end());
        }
        std::vector<vector3<double>> corners;
        double worstGap = 0;  // pixels at the corner's distance
        for (std::size_t k = 0; k < 54; ++k) {
            double gap = 0;
            corners.push_back(triangulate(*left, cl[k], *right, cr[k], gap));
            const double depth = (corners.back() - left->center(0)).norm();
            worstGap = std::max(worstGap, gap / depth * truth.left.f);
        }
        const opencv_oracle::GridFit grid = opencv_oracle::fitGrid(corners);
        const double scale = grid.scale, residual = grid.residual;
        const RelativePose rig = relativePose(*left, *right);
        const double rotation = rotationAngle(rig.rotation, truth.rotation) / kDegree;
        const double direction = vectorAngle(rig.direction, truth.translation) / kDegree;
        const double baseline = rig.baseline / scale;
        std::cout << "pair " << frames[i] << ": " << share * 100
                  << " % of matches on the epipolar lines; rotation off by " << rotation
                  << " deg, baseline direction by " << direction << " deg; ray gap " << worstGap
                  << " px, grid residual " << residual << " squares, baseline " << baseline
                  << " squares (OpenCV " << truthBaseline << ")\n";
        EXPECT_LT(rotation, 0.5);
        EXPECT_LT(direction, 2.0);
        EXPECT_LT(worstGap, 2.0);
        EXPECT_LT(residual, 0.12);
        EXPECT_NEAR(baseline, truthBaseline, 0.04 * truthBaseline);
    }
}

#else

TEST(RealPhotoAlignment, AgreesWithOpenCvOracles) {
    GTEST_SKIP() << "OpenCV (Debian packages libopencv-calib3d-dev, libopencv-features2d-dev, "
                    "libopencv-imgcodecs-dev) is not installed; the leuven essential-matrix and "
                    "chessboard stereo-calibration cross-checks did not run";
}

#endif  // ORB_HAVE_OPENCV

}  // namespace real_photo_alignment_test

}  // namespace orb
