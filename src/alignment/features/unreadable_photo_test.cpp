// Matching goes on without a photo that cannot be read: photos of one textured plane, written as
// JPEG files, one of them cut to 40 % of its bytes as an interrupted copy leaves it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alignment/features/match_photos.h"
#include "alignment/features/photo_keypoints.h"
#include "alignment/features/testing/feature_test_images.h"
#include "alignment/features/testing/photo_files.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"

namespace orb {
namespace unreadable_photo_test {

constexpr int kSize = 192;
constexpr int kShift = 4;  // pixels the plane moves left from one photo to the next

// Spots of many sizes on grey (fixed seed), larger than a photo so that shifted views stay full.
typed_image<float> plane() {
    typed_image<float> image = testing::constantImage(kSize + 64, kSize, 0.5f);
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> x(0, kSize + 64);
    std::uniform_real_distribution<double> y(0, kSize);
    std::uniform_real_distribution<double> sigma(2, 6);
    std::uniform_real_distribution<double> amplitude(-0.35, 0.35);
    for (int i = 0; i < 300; ++i) {
        testing::addBlob(image, x(rng), y(rng), sigma(rng), amplitude(rng));
    }
    return image;
}

// Photo k: the plane moved kShift * k pixels to the left, as 8-bit grey.
typed_image<unsigned char> view(const typed_image<float>& plane, int k) {
    const double h[9] = {1, 0, -double(kShift * k), 0, 1, 0, 0, 0, 1};
    const typed_image<float> moved = testing::warpHomography(plane, h, kSize, kSize);
    typed_image<unsigned char> out(kSize, kSize, 1);
    for (int r = 0; r < kSize; ++r) {
        for (int c = 0; c < kSize; ++c) {
            const float v = moved.data[r * moved.stride + c];
            out.data[r * out.stride + c] =
                static_cast<unsigned char>(std::clamp(std::lround(v * 255), 0L, 255L));
        }
    }
    return out;
}

// What the reader says of a JPEG cut short: its header reads, its pixels do not.
const std::string kCutReason = " (its pixels cannot be decoded: the file is damaged or truncated)";

// One camera per photo file, each on its own sensor of the photo's size.
struct PhotoFiles {
    ScratchDirectory directory;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<std::string> paths;

    // `count` photos; those listed in `cut` keep only 40 % of their bytes.
    PhotoFiles(int count, const std::vector<int>& cut) {
        const typed_image<float> source = plane();
        for (int k = 0; k < count; ++k) {
            const std::string path = directory / ("img_" + std::to_string(k) + ".jpg");
            const Image image(view(source, k));
            if (std::find(cut.begin(), cut.end(), k) != cut.end()) {
                EXPECT_TRUE(testing::writeCutJpeg(path, image));
            } else {
                EXPECT_TRUE(writeImageFile(path, ImageFormat::JPEG, image, TagMap()));
            }
            auto sensor = chunk->addSensor();
            sensor->setSize(kSize, kSize, 0);
            cameras.push_back(testing::addPhotoCamera(*chunk, *frame, sensor, path));
            paths.push_back(cameras.back()->photo(0)->path());
        }
    }

    std::shared_ptr<PointCloud::Projections> projections(const PointCloud& cloud, int k) const {
        return cloud.projections(cameras[std::size_t(k)]->base()->key, 0);
    }
};

MatchingParams params(bool preselection) {
    MatchingParams p;
    p.filterMatches = false;
    p.ntrees = 0;
    p.genericPreselection = preselection;
    return p;
}

// The number of tracks shared by photos a and b whose projections lie kShift pixels to the left
// in b for every photo between them.
int sharedShiftedTracks(const PointCloud::Projections& a, const PointCloud::Projections& b,
                        int photosApart) {
    int found = 0;
    for (const auto& pa : a.elements) {
        for (const auto& pb : b.elements) {
            if (pa.track_id == pb.track_id &&
                std::abs(pa.coord[0] - pb.coord[0] - float(kShift * photosApart)) < 0.5f &&
                std::abs(pb.coord[1] - pa.coord[1]) < 0.5f) {
                ++found;
            }
        }
    }
    return found;
}

TEST(MatchPhotos, LeavesOutAPhotoThatCannotBeReadAndMatchesTheOthers) {
    for (const bool preselection : {false, true}) {
        PhotoFiles files(4, {2});
        PointCloud cloud;
        testing::LogCapture capture;
        MatchingReport report;
        EXPECT_NO_THROW(
            report = matchPhotos(params(preselection), files.cameras, cloud, ProgressCallback()));
        const std::string errors = capture.err();
        const std::string log = capture.out();
        EXPECT_NE(errors.find("photo 3: Can't load image: " + files.paths[2] + kCutReason +
                              "; left out\n"),
                  std::string::npos)
            << errors;
        EXPECT_EQ(log.find("photo 3: "), std::string::npos) << log;
        for (const char* line : {"photo 1: ", "photo 2: ", "photo 4: "}) {
            EXPECT_NE(log.find(line), std::string::npos) << line << log;
        }
        EXPECT_EQ(report.images, 4u);
        ASSERT_EQ(report.unreadable.size(), 1u);
        EXPECT_EQ(report.unreadable[0].cameraKey, files.cameras[2]->base()->key);
        EXPECT_EQ(report.unreadable[0].plane, 0);
        EXPECT_EQ(report.unreadable[0].path, files.paths[2]);

        // The photo left out has no projections; the others share tracks, and those of the
        // photos on either side of it lie as far apart as the photos are (their image numbers
        // did not shift).
        const auto cutOut = files.projections(cloud, 2);
        EXPECT_TRUE(!cutOut || cutOut->elements.empty());
        const auto first = files.projections(cloud, 1);
        const auto last = files.projections(cloud, 3);
        ASSERT_TRUE(first && last) << log;
        EXPECT_GE(sharedShiftedTracks(*first, *last, 2), 20) << log;
        EXPECT_TRUE(files.projections(cloud, 0)) << log;
    }
}

// When not one photo can be read there is nothing to go on with: the first one's error ends the
// call. With one photo readable the call goes on (and simply finds no pair to match).
TEST(MatchPhotos, FailsOnlyWhenNoPhotoCanBeRead) {
    struct Case {
        const char* name;
        std::vector<int> cut;
        bool throws;
    };
    const Case kCases[] = {
        {"every photo cut", {0, 1}, true},
        {"one photo left", {1}, false},
    };
    for (const Case& c : kCases) {
        PhotoFiles files(2, c.cut);
        PointCloud cloud;
        testing::LogCapture capture;
        std::string message;
        MatchingReport report;
        try {
            report = matchPhotos(params(false), files.cameras, cloud, ProgressCallback());
        } catch (const image_load_error& e) {
            message = e.what();
        }
        if (c.throws) {
            EXPECT_EQ(message, "Can't load image: " + files.paths[0] + kCutReason) << c.name;
        } else {
            EXPECT_EQ(message, "") << c.name;
            EXPECT_EQ(report.unreadable.size(), 1u) << c.name;
        }
        EXPECT_EQ(cloud.trackCount(), 0u) << c.name;
    }
}

}  // namespace unreadable_photo_test
}  // namespace orb
