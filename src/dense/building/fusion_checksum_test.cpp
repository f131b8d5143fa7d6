// Pins the exact output of depth filtering and of the whole dense cloud build on a small rendered
// scene with noisy, holed depth maps: checksums of every filtered depth image (raw float bits) and
// of the fused cloud's point records. Speed work on the filtering must leave both bit for bit
// unchanged, at every thread count.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dense/building/accumulation_grid.h"
#include "dense/building/dense_cloud_builder.h"
#include "dense/building/depth_filter.h"
#include "dense/building/depth_fusion.h"
#include "dense/building/internal/fusion_form.h"
#include "dense/building/testing/rendered_fusion.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/model/camera.h"
#include "document/model/frame.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace fusion_checksum_test {

using V3 = vector3<double>;

// FNV-1a over raw bytes, chained.
std::uint64_t fnv(const void* data, std::size_t size, std::uint64_t h = 1469598103934665603ull) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

// 10 views of 192 x 144 on the ring with noise and holes: every view overlaps several others.
orb::testing::FusionViews smallScene() {
    orb::testing::RenderedSceneSpec spec;
    spec.photos = 10;
    spec.width = 192;
    spec.height = 144;
    Region box;
    box.center = V3(0, 0, 2);
    box.size = V3(16, 16, 4.5);
    return orb::testing::makeFusionViews(spec, box, orb::testing::DepthDegradation());
}

struct Checksums {
    std::uint64_t filtered = 0;  // all filtered depth images, cameras in key order
    std::uint64_t cloud = 0;     // the cloud's point records and per-node counts
    std::uint64_t validPixels = 0;
    std::uint64_t points = 0;
};

Checksums run(const orb::testing::FusionViews& views, int threads) {
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    ::orb::testing::LogCapture quiet;
    Checksums out;
    {
        orb::testing::FusionFrame f(views.depths);
        DenseCloudBuilder builder;
        builder.region = views.box;
        builder.setDepthMaps(f.depthMaps.get());
        DenseCloudBuilder::Volumes volumes;
        builder.selectCameras(f.frame, *f.depthMaps, volumes, ProgressCallback());
        builder.setCameraVolumes(volumes);
        KeySet keys;
        for (const auto& [key, volume] : volumes) {
            keys.insert(key);
        }
        builder.preloadData(f.frame, keys);
        for (const EntityKey key : keys) {
            const auto d = builder.filterDepthMap(f.frame, keys, key);
            if (d) {
                out.filtered = fnv(d->data, d->pixelCount() * sizeof(float), out.filtered);
                for (std::size_t i = 0; i < d->pixelCount(); ++i) {
                    out.validPixels += d->data[i] > 0 ? 1 : 0;
                }
            }
        }
    }
    {
        orb::testing::FusionFrame f(views.depths);
        DenseCloudBuilder builder;
        builder.region = views.box;
        auto cloud = std::make_shared<DenseCloud>();
        builder.build(f.frame, f.depthMaps.get(), cloud.get(), ProgressCallback());
        const DensePoints& p = *cloud->firstTile()->points;
        out.cloud = fnv(p.points.data(), p.points.size() * sizeof(p.points[0]));
        out.cloud =
            fnv(p.pointCount.data(), p.pointCount.size() * sizeof(std::uint64_t), out.cloud);
        out.points = orb::testing::leafPositions(p).size();
    }
    omp_set_num_threads(previous);
    return out;
}

TEST(FusionChecksum, FilteredDepthsAndCloudStayBitForBitTheSame) {
    const auto views = smallScene();
    ASSERT_TRUE(views.scene.ok()) << views.scene.error;
    ASSERT_EQ(views.depths.size(), 10u);
    const Checksums one = run(views, 1);
    const Checksums three = run(views, 3);
    std::printf("filtered %016llx (%llu valid pixels), cloud %016llx (%llu points)\n",
                static_cast<unsigned long long>(one.filtered),
                static_cast<unsigned long long>(one.validPixels),
                static_cast<unsigned long long>(one.cloud),
                static_cast<unsigned long long>(one.points));
    EXPECT_EQ(one.filtered, three.filtered);
    EXPECT_EQ(one.cloud, three.cloud);
    // Taken after the fused depth came to average the depths within two footprints of the chosen
    // one (five before: 0x4d0087f63489bd1e, 0x265e1174913747f0), and the cloud after straggler
    // cells came to give no point (before: 0x1284911958e55665), and again after a depth that a
    // view's reliable measurement sees through came to be removed whatever agrees with it (one
    // pixel of 95040 less; before: 0xd617736159b1b61b, 0x121774ba06656186), and once more after
    // such views came to weigh three times against its support instead (that pixel back, the
    // sums of before the removal; with the removal: 0x7c271b909b3ad3c3, 0x2868a7faf299c415); a
    // change here changes what users get.
    EXPECT_GT(one.validPixels, 80000u);
    EXPECT_EQ(one.filtered, 0xd617736159b1b61bull);
    EXPECT_EQ(one.cloud, 0x121774ba06656186ull);
}

// View 0 filtered against the others with the given normal images (none when empty).
std::vector<float> filteredWithNormals(
    const orb::testing::FusionViews& views,
    const std::vector<std::shared_ptr<typed_image<float>>>& normals) {
    std::vector<WeightedDepth> all;
    for (std::size_t i = 0; i < views.depths.size(); ++i) {
        all.push_back({views.depths[i], depthWeights(*views.depths[i]),
                       normals.empty() ? nullptr : normals[i]});
    }
    const std::vector<WeightedDepth> others(all.begin() + 1, all.end());
    const auto d = filterDepthImage(all[0], others);
    return std::vector<float>(d->data, d->data + d->pixelCount());
}

// Normal images of every view with each stored component multiplied by `scale` (in float), or of
// another size.
std::vector<std::shared_ptr<typed_image<float>>> normalImages(
    const orb::testing::FusionViews& views, float scale, bool wrongSize = false) {
    std::vector<std::shared_ptr<typed_image<float>>> out;
    for (const auto& d : views.depths) {
        auto n = depthNormalImage(*d);
        for (std::size_t i = 0; i < n->width * n->height; ++i) {
            for (int k = 1; k < 4; ++k) {
                n->data[4 * i + std::size_t(k)] *= scale;
            }
        }
        if (wrongSize) {
            n = std::make_shared<typed_image<float>>(n->width - 1, n->height, 4);
            std::fill(n->data, n->data + n->width * n->height * 4, 0.0f);
        }
        out.push_back(n);
    }
    return out;
}

TEST(FusionChecksum, NormalImagesHoldTheDepthsAndTheGridNormalsRounded) {
    const auto views = smallScene();
    ASSERT_TRUE(views.scene.ok()) << views.scene.error;
    const DepthImage& d = *views.depths[1];
    const auto n = depthNormalImage(d);
    ASSERT_TRUE(n);
    ASSERT_EQ(n->channels, 4);
    const Matrix3x3 rotation = rotationPart(d.transform);
    std::size_t withNormal = 0;
    for (std::uint64_t y = 0; y < d.height; ++y) {
        for (std::uint64_t x = 0; x < d.width; ++x) {
            const V3 e = depthGridNormal(d, d.calibration, rotation, x, y);
            const float* s = n->data + 4 * (y * d.width + x);
            ASSERT_TRUE(s[0] == d.at(x, y) && s[1] == float(e.x) && s[2] == float(e.y) &&
                        s[3] == float(e.z))
                << x << " " << y;
            withNormal += e.norm2() > 0 ? 1 : 0;
        }
    }
    EXPECT_GT(withNormal, d.pixelCount() / 4);
    EXPECT_FALSE(depthNormalImage(DepthImage(0, 0)));
}

// The rounded normals decide only outside a band of 1e-6 around the agreement threshold: normals
// stored 5e-7 too long (inside the band) give the same depths bit for bit; 1 % too short changes
// some (24 pixels here: few dot products lie near the threshold), which shows the stored normals
// are read; all-zero ones of the wrong size are not.
TEST(FusionChecksum, NormalImagesLeaveTheFilteredDepthsUnchanged) {
    const auto views = smallScene();
    ASSERT_TRUE(views.scene.ok()) << views.scene.error;
    const std::vector<float> plain = filteredWithNormals(views, {});
    EXPECT_EQ(plain, filteredWithNormals(views, normalImages(views, 1.0f)));
    EXPECT_EQ(plain, filteredWithNormals(views, normalImages(views, 1.0000005f)));
    EXPECT_NE(plain, filteredWithNormals(views, normalImages(views, 0.99f)));
    EXPECT_EQ(plain, filteredWithNormals(views, normalImages(views, 1.0f, true)));
}

// The lanes that project a candidate's point into every view at once filter as the plain form
// does, bit for bit: three references of the scene, whose candidates fall inside the other views,
// outside them and behind their cameras. (On a processor without AVX2 both runs take the plain
// form.)
TEST(FusionChecksum, ProjectionLanesFilterAsThePlainFormDoes) {
    const auto views = smallScene();
    ASSERT_TRUE(views.scene.ok()) << views.scene.error;
    const auto normals = normalImages(views, 1.0f);
    const internal::FusionForm found = internal::fusionForm();
    for (const std::size_t reference : {0u, 3u, 7u}) {
        SCOPED_TRACE(reference);
        std::vector<WeightedDepth> others;
        for (std::size_t i = 0; i < views.depths.size(); ++i) {
            if (i != reference) {
                others.push_back({views.depths[i], depthWeights(*views.depths[i]), normals[i]});
            }
        }
        const WeightedDepth own{views.depths[reference], depthWeights(*views.depths[reference]),
                                normals[reference]};
        std::vector<float> forms[2];
        for (int f = 0; f < 2; ++f) {
            internal::setFusionForm(f == 0 ? internal::FusionForm::plain
                                           : internal::FusionForm::lanes);
            const auto d = filterDepthImage(own, others);
            forms[f].assign(d->data, d->data + d->pixelCount());
        }
        internal::setFusionForm(found);
        ASSERT_EQ(forms[0].size(), forms[1].size());
        EXPECT_GT(std::count_if(forms[0].begin(), forms[0].end(), [](float v) { return v > 0; }),
                  5000);
        EXPECT_EQ(std::memcmp(forms[0].data(), forms[1].data(), forms[0].size() * sizeof(float)),
                  0);
    }
}

// A pixel's candidates collected four views at a time give what the plain form's loop over the
// views gives, bit for bit, on renderings sprinkled with what that loop tells apart: holes (0 and
// -0), negative and NaN depths, depths so small that the normal's squared length falls below
// the quick range (its exact test then decides), infinite ones; view counts around every group
// of four. All views share the reference's pose, so every candidate is also checked.
TEST(FusionChecksum, CandidateLanesCollectAsThePlainFormDoes) {
    constexpr std::uint64_t w = 40, h = 30;
    const float specials[] = {0.0f, -0.0f, -1.0f, NAN, 1e-20f, 1e-30f, INFINITY};
    const internal::FusionForm found = internal::fusionForm();
    for (const std::size_t views : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 13u}) {
        SCOPED_TRACE(views);
        FusionInput in;
        in.width = w;
        in.height = h;
        std::uint32_t state = 12345u + std::uint32_t(views);
        const auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return state >> 8;
        };
        for (std::size_t v = 0; v < views; ++v) {
            auto depth = std::make_shared<DepthImage>(w, h);
            auto weights = std::make_shared<typed_image<float>>(w, h, 1);
            for (std::uint64_t i = 0; i < w * h; ++i) {
                const std::uint32_t r = next();
                depth->data[i] = r % 9 == 0 ? specials[(r / 9) % std::size(specials)]
                                            : 10.0f + 0.02f * float(r % 101) / 100.0f;
                weights->data[i] = 0.25f + float(next() % 4) * 0.25f;
            }
            depth->calibration.type = Calibration::ideal;
            depth->calibration.width = w;
            depth->calibration.height = h;
            depth->calibration.f = 40;
            depth->transform = Matrix4x4::identity();
            in.depthImages.push_back(depth);
            in.weightImages.push_back(weights);
            in.reprojectedDepths.push_back(depth);
            in.reprojectedWeights.push_back(weights);
            in.viewRotations.push_back(Matrix3x3::identity());
        }
        in.viewCount = views;
        in.calibration = in.depthImages[0]->calibration;
        in.pixelScale = 1.0 / 40;
        in.rotation = Matrix3x3::identity();
        in.centre = V3(0, 0, 0);
        std::vector<float> forms[2];
        for (int f = 0; f < 2; ++f) {
            internal::setFusionForm(f == 0 ? internal::FusionForm::plain
                                           : internal::FusionForm::lanes);
            in.output = std::make_shared<DepthImage>(w, h);
            fuseDepthImages(in);
            forms[f].assign(in.output->data, in.output->data + w * h);
        }
        internal::setFusionForm(found);
        EXPECT_GT(std::count_if(forms[0].begin(), forms[0].end(), [](float v) { return v > 0; }),
                  200);
        EXPECT_EQ(std::memcmp(forms[0].data(), forms[1].data(), w * h * sizeof(float)), 0);
    }
}

// The renderings kept in a scratch are cleared for every neighbour of the next call, also for one
// that gives the drawing no block (an image one pixel wide), whose rendering would otherwise still
// hold the previous call's drawing.
TEST(FusionChecksum, ScratchRenderingsAreClearedForEveryNeighbour) {
    const auto views = smallScene();
    ASSERT_TRUE(views.scene.ok()) << views.scene.error;
    std::vector<WeightedDepth> others;
    for (std::size_t i = 1; i < views.depths.size(); ++i) {
        others.push_back({views.depths[i], depthWeights(*views.depths[i])});
    }
    const WeightedDepth own{views.depths[0], depthWeights(*views.depths[0])};
    FilterScratch scratch;
    (void)filterDepthImage(own, others, &scratch);
    // The first neighbour, cut to its middle column.
    const DepthImage& full = *others[0].depth;
    auto narrow = std::make_shared<DepthImage>(1, full.height);
    narrow->calibration = full.calibration;
    narrow->transform = full.transform;
    for (std::uint64_t y = 0; y < full.height; ++y) {
        narrow->at(0, y) = full.at(full.width / 2, y);
    }
    others[0] = {narrow, depthWeights(*narrow)};
    const auto reused = filterDepthImage(own, others, &scratch);
    const auto fresh = filterDepthImage(own, others);
    ASSERT_EQ(reused->pixelCount(), fresh->pixelCount());
    EXPECT_EQ(std::memcmp(reused->data, fresh->data, fresh->pixelCount() * sizeof(float)), 0);
}

// Stops at the n-th progress report, counting across threads.
class StopAt : public ProgressCallback {
  public:
    explicit StopAt(int n) : left_(n) {}
    void setProgress(double) const override {
        if (--left_ <= 0) {
            throw aborted();
        }
    }

  private:
    mutable std::atomic<int> left_;
};

// The grid's points, raw bytes, after accumulating the depth images on `threads` threads with
// `progress`; throws what the accumulation throws.
std::uint64_t accumulated(const orb::testing::FusionViews& views, int threads,
                          const ProgressCallback& progress) {
    AccumulationGrid grid;
    grid.init(views.box, 0.05);
    AccumulationInput in;
    for (const auto& d : views.depths) {
        in.transforms.push_back(d->transform);
        in.depthImages.push_back(d);
        in.colourImages.push_back(nullptr);
        in.calibrations.push_back(d->calibration);
    }
    in.progress = &progress;
    in.grid = &grid;
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    struct Restore {
        int n;
        ~Restore() { omp_set_num_threads(n); }
    } restore{previous};
    accumulateDepthImages(in);
    const auto points = grid.takePoints(Matrix4x4::identity());
    return fnv(points.data(), points.size() * sizeof(points[0]));
}

TEST(FusionChecksum, AccumulationMergesInCameraOrderAndStopsCleanly) {
    const auto views = smallScene();
    ASSERT_TRUE(views.scene.ok()) << views.scene.error;
    const std::uint64_t one = accumulated(views, 1, ProgressCallback());
    EXPECT_EQ(one, accumulated(views, 4, ProgressCallback()));
    // A failure at any camera, while others wait for their turn to merge, ends the loop with it.
    for (int n : {1, 5, 10}) {
        try {
            (void)accumulated(views, 4, StopAt(n));
            ADD_FAILURE() << "no abort at report " << n;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Aborted by user") << n;
        }
    }
}

}  // namespace fusion_checksum_test
}  // namespace orb
