// Matching gives the same matches and tie points on any number of threads: the searches of many
// queries (of several partner photos at once) run side by side, but each result has its own place.
// Photos: leuvenA, leuvenB, graf1 and graf3 of the opencv-doc sample data, every pair matched, so
// that each reference photo is searched by three partners together.

#include <gtest/gtest.h>

#include <omp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alignment/features/match_filter.h"
#include "alignment/features/match_photos.h"
#include "alignment/features/pair_matching.h"
#include "alignment/features/photo_keypoints.h"
#include "alignment/features/testing/feature_test_images.h"
#include "alignment/features/testing/photo_files.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace matching_threads_test {

constexpr int kThreadCounts[] = {1, 2, 8};

// Sets the OpenMP thread count, which the worker pool's loops follow, for one scope.
class ThreadCount {
  public:
    explicit ThreadCount(int threads) : saved_(omp_get_max_threads()) {
        omp_set_num_threads(threads);
    }
    ~ThreadCount() { omp_set_num_threads(saved_); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

  private:
    int saved_;
};

struct Photos {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<std::shared_ptr<ColorKeypoints>> keypoints;  // detected once, in camera order
    std::vector<ImagePair> pairs;                            // every pair
};

// The four sample photos with their keypoints; null when one is missing.
const Photos* samplePhotos() {
    static const std::unique_ptr<Photos> photos = []() -> std::unique_ptr<Photos> {
        auto p = std::make_unique<Photos>();
        for (const char* name : {"leuvenA.jpg", "leuvenB.jpg", "graf1.png", "graf3.png"}) {
            const std::string path = testing::opencvSamplePath(name);
            const typed_image<float> grey =
                path.empty() ? typed_image<float>() : testing::readGreyPhoto(path);
            if (grey.width == 0) {
                return nullptr;
            }
            auto sensor = p->chunk->addSensor();
            sensor->setSize(static_cast<int>(grey.width), static_cast<int>(grey.height), 0);
            p->cameras.push_back(testing::addPhotoCamera(*p->chunk, *p->frame, sensor, path));
        }
        const MatchingParams params;
        for (const auto& camera : p->cameras) {
            auto full = std::make_shared<ColorKeypoints>();
            ColorKeypoints subset;
            detectKeypoints(params, camera, 0, *full, subset);
            full->cameraKey = camera->base()->key;
            p->keypoints.push_back(full);
        }
        for (int32_t a = 0; a < 4; ++a) {
            for (int32_t b = a + 1; b < 4; ++b) {
                p->pairs.push_back({a, b});
            }
        }
        return p;
    }();
    return photos.get();
}

template <class T>
void appendBytes(std::string& out, const T* data, std::size_t count) {
    out.append(reinterpret_cast<const char*>(data), count * sizeof(T));
}

std::string bytesOf(const KeypointMatches& m) {
    std::string out;
    appendBytes(out, m.pairs.data(), m.pairs.size());
    appendBytes(out, m.matches.data(), m.matches.size());
    return out;
}

// The tracks and every camera's projections, as stored.
std::string tiePointBytes(const PointCloud& cloud, const Photos& photos) {
    std::string out;
    if (const auto tracks = cloud.tracks()) {
        appendBytes(out, tracks->elements.data(), tracks->elements.size());
    }
    for (const auto& camera : photos.cameras) {
        if (const auto projections = cloud.projections(camera->base()->key, 0)) {
            appendBytes(out, projections->elements.data(), projections->elements.size());
        }
        out += '|';
    }
    return out;
}

TEST(MatchingThreads, MatchesAreTheSameOnAnyThreadCount) {
    const Photos* photos = samplePhotos();
    if (photos == nullptr) {
        GTEST_SKIP() << "leuvenA.jpg, leuvenB.jpg, graf1.png or graf3.png missing: run "
                        "scripts/fetch-testdata";
    }
    const MatchingParams params;  // the match-photos task's forest of 8 trees, 64 checks
    std::string matched;
    std::string filtered;
    for (const int threads : kThreadCounts) {
        const ThreadCount count(threads);
        KeypointMatches matches;
        const testing::LogCapture capture;
        matchImagePairs(params, photos->keypoints, photos->pairs, matches, 0, ProgressCallback());
        if (threads == 1) {
            // Both real pairs matched well; the others find a few chance matches.
            ASSERT_GE(matches.pairs.size(), 2u);
            ASSERT_GT(matches.matches.size(), 500u);
            matched = bytesOf(matches);
        } else {
            EXPECT_TRUE(bytesOf(matches) == matched)
                << "matches differ on " << threads << " threads from those on one";
        }
        filterMatches(params, photos->frame, photos->keypoints, matches, ProgressCallback());
        if (threads == 1) {
            filtered = bytesOf(matches);
        } else {
            EXPECT_TRUE(bytesOf(matches) == filtered)
                << "filtered matches differ on " << threads << " threads from those on one";
        }
    }
}

TEST(MatchingThreads, TiePointsAreTheSameOnAnyThreadCount) {
    const Photos* photos = samplePhotos();
    if (photos == nullptr) {
        GTEST_SKIP() << "leuvenA.jpg, leuvenB.jpg, graf1.png or graf3.png missing: run "
                        "scripts/fetch-testdata";
    }
    std::string first;
    for (const int threads : kThreadCounts) {
        const ThreadCount count(threads);
        PointCloud cloud;
        const testing::LogCapture capture;
        (void)matchPhotos(MatchingParams(), photos->cameras, cloud, ProgressCallback());
        const std::string bytes = tiePointBytes(cloud, *photos);
        if (threads == 1) {
            ASSERT_GT(cloud.trackCount(), 100u);
            first = bytes;
        } else {
            EXPECT_TRUE(bytes == first)
                << "tie points differ on " << threads << " threads from those on one";
        }
    }
}

}  // namespace matching_threads_test
}  // namespace orb
