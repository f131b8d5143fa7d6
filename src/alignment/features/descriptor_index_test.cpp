#include "alignment/features/descriptor_index.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/features/keypoint_detector.h"
#include "alignment/features/testing/descriptor_test_data.h"
#include "alignment/features/testing/feature_test_images.h"

namespace orb {
namespace descriptor_index_test {

std::vector<int> polarities(size_t zeros, size_t ones) {
    std::vector<int> p(zeros, 0);
    p.insert(p.end(), ones, 1);
    return p;
}

// A copy of keypoint i of `from` as a one-keypoint query photo.
Keypoints single(const Keypoints& from, size_t i) {
    Keypoints q;
    q.descriptorLength = from.descriptorLength;
    q.keypoints.push_back(from.keypoints[i]);
    q.descriptors.assign(
        from.descriptors.begin() + static_cast<long>(i * from.descriptorLength),
        from.descriptors.begin() + static_cast<long>((i + 1) * from.descriptorLength));
    return q;
}

TEST(UnpackKeypoints, MakesUnitVectorsAndZeroForAllZeroBytes) {
    Keypoints k = testing::randomKeypoints({0, 1, 1}, 128, 3);
    std::fill(k.descriptors.begin() + 128, k.descriptors.begin() + 256, 0);
    k.keypoints[2].response = 0.5f;
    KeypointSet set;
    unpackKeypoints(k, set);
    ASSERT_EQ(set.count(), 3u);
    EXPECT_EQ(set.descriptorLength(), 128u);
    EXPECT_EQ(set.width, 100u);
    EXPECT_EQ(set.points()[2].response, 0.5f);
    EXPECT_EQ(set.points()[1].polarity, 1);
    EXPECT_EQ(set.points()[0].orientation, 0.0f);
    for (size_t i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (size_t j = 0; j < 128; ++j) {
            const float v = set.descriptor(i)[j];
            ASSERT_TRUE(std::isfinite(v));
            sum += v * v;
        }
        EXPECT_NEAR(sum, i == 1 ? 0.0 : 1.0, 1e-5);
    }
    k.descriptors.resize(200);
    EXPECT_THROW(unpackKeypoints(k, set), std::invalid_argument);
}

// The floats are those of the formula in doubles (squares summed in order, one over the root,
// each byte times it), to the bit, whatever the length's tail, in the vector form (whole blocks of
// 16 bytes up to 4096) and in the plain one.
TEST(UnpackKeypoints, GivesTheDoubleFormulasBits) {
    struct PathsOn {
        ~PathsOn() { setDescriptorVectorPathsEnabled(true); }
    } restore;
    for (const bool vector : {true, false}) {
        for (const size_t length : {size_t{1}, size_t{7}, size_t{16}, size_t{64}, size_t{128},
                                    size_t{129}, size_t{4096}, size_t{4112}}) {
            setDescriptorVectorPathsEnabled(vector);
            Keypoints k = testing::randomKeypoints({0, 0, 1}, length, 11);
            std::fill(k.descriptors.begin(), k.descriptors.begin() + static_cast<long>(length),
                      255);
            KeypointSet set;
            unpackKeypoints(k, set);
            for (size_t i = 0; i < 3; ++i) {
                const unsigned char* b = k.descriptors.data() + i * length;
                double sum = 0.0;
                for (size_t j = 0; j < length; ++j) {
                    sum += static_cast<double>(b[j]) * b[j];
                }
                const double inverse = sum > 0.0 ? 1.0 / std::sqrt(sum) : 0.0;
                for (size_t j = 0; j < length; ++j) {
                    ASSERT_EQ(set.descriptor(i)[j], static_cast<float>(b[j] * inverse))
                        << length << " " << i << " " << j << (vector ? " vector" : " plain");
                }
            }
        }
    }
}

// All-zero descriptors used to become NaN rows (0/0) in the trees; now they are zero rows, the
// trees stay finite and no query built on them passes the ratio test.
TEST(DescriptorIndex, AllZeroDescriptorsPutNoNaNIntoTheTrees) {
    Keypoints zeros = testing::randomKeypoints(polarities(40, 0), 128, 1);
    std::fill(zeros.descriptors.begin(), zeros.descriptors.end(), 0);
    for (int ntrees : {0, 4}) {
        KeypointSet set;
        unpackKeypoints(zeros, set);
        BalancedTreeIndex balanced;
        RandomizedForestIndex forest;
        if (ntrees == 0) {
            balanced.build(set);
            for (const BalancedTreeNode& n : balanced.trees()[0].nodes()) {
                ASSERT_FALSE(std::isnan(n.splitValue));
            }
        } else {
            forest.setTreeCount(ntrees);
            forest.build(set);
            for (const ForestNode& n : forest.forests()[0].nodes()) {
                ASSERT_FALSE(std::isnan(n.splitValue));
            }
        }
        DescriptorIndex index(DescriptorIndexParams{ntrees, 64});
        index.build(zeros);
        std::vector<int32_t> results;
        index.match(zeros, results);
        ASSERT_EQ(results.size(), 40u);
        for (int32_t r : results) {
            EXPECT_EQ(r, -1);
        }
    }
}

TEST(DescriptorIndex, GroupsByPolarityAndAppliesTheRatioTest) {
    const Keypoints reference = testing::randomKeypoints(polarities(700, 50), 128, 8);
    for (int ntrees : {0, 8}) {
        DescriptorIndex index(DescriptorIndexParams{ntrees, 200});
        index.build(reference);
        std::vector<int32_t> results;
        // A query equal to reference keypoint 705 (polarity-1 point 5) finds it across groups.
        index.match(single(reference, 705), results);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], 705) << ntrees;
        index.match(single(reference, 12), results);
        EXPECT_EQ(results[0], 12) << ntrees;
        // A polarity the reference lacks, or a negative one, finds nothing.
        Keypoints other = single(reference, 12);
        other.keypoints[0].polarity = 2;
        index.match(other, results);
        EXPECT_EQ(results[0], -1);
        other.keypoints[0].polarity = -1;
        index.match(other, results);
        EXPECT_EQ(results[0], -1);
        // An empty query photo shortens the results to nothing.
        results.assign(9, 3);
        index.match(Keypoints{}, results);
        EXPECT_TRUE(results.empty());
    }
}

TEST(DescriptorIndex, DuplicatesSingletonsAndEmptyReferences) {
    Keypoints reference = testing::randomKeypoints({0, 0, 0, 1}, 128, 5);
    // Keypoints 0 and 1 share a descriptor: d1 = d2 = 0 fails the strict ratio test.
    std::copy(reference.descriptors.begin(), reference.descriptors.begin() + 128,
              reference.descriptors.begin() + 128);
    for (int ntrees : {0, 3}) {
        DescriptorIndex index(DescriptorIndexParams{ntrees, 64});
        index.build(reference);
        std::vector<int32_t> results;
        index.match(reference, results);
        ASSERT_EQ(results.size(), 4u);
        EXPECT_EQ(results[0], -1);
        EXPECT_EQ(results[1], -1);
        EXPECT_EQ(results[2], 2);
        EXPECT_EQ(results[3], -1) << "a group of one finds only one neighbour";

        DescriptorIndex empty(DescriptorIndexParams{ntrees, 64});
        empty.build(Keypoints{});
        empty.match(reference, results);
        for (int32_t r : results) {
            EXPECT_EQ(r, -1);
        }
    }
    DescriptorIndex index(DescriptorIndexParams{0, 64});
    index.build(reference);
    Keypoints shorter = testing::randomKeypoints({0}, 64, 1);
    std::vector<int32_t> results;
    EXPECT_THROW(index.match(shorter, results), std::invalid_argument);
}

// A copy of `from` whose descriptor bytes move by up to +-3 (seeded), so that each keypoint's
// nearest reference keypoint is its original and passes the ratio test; keypoints [begin, end).
Keypoints perturbed(const Keypoints& from, size_t begin, size_t end, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> step(-3, 3);
    Keypoints q;
    q.descriptorLength = from.descriptorLength;
    for (size_t i = begin; i < end; ++i) {
        q.keypoints.push_back(from.keypoints[i]);
        for (size_t j = 0; j < from.descriptorLength; ++j) {
            const int b = from.descriptors[i * from.descriptorLength + j] + step(generator);
            q.descriptors.push_back(static_cast<unsigned char>(std::clamp(b, 1, 255)));
        }
    }
    return q;
}

// Several photos searched together get, on any thread count, the results that match gives each
// photo alone, the same query keypoints in two photos included (each search marks the vectors
// it compared with a stamp of its own, which two photos must never share).
TEST(DescriptorIndex, PhotosSearchedTogetherGetTheResultsOfEachAlone) {
    const Keypoints reference = testing::randomKeypoints(polarities(600, 400), 128, 21);
    const Keypoints first = perturbed(reference, 0, 1000, 1);
    const Keypoints second = perturbed(reference, 0, 1000, 1);  // the very same queries
    Keypoints third = perturbed(reference, 500, 800, 2);
    third.keypoints[7].polarity = 5;                      // a group the reference lacks
    const Keypoints one = perturbed(reference, 5, 6, 3);  // searched twice in a row
    const Keypoints none;
    const std::vector<const Keypoints*> photos = {&one, &one, &first, &second, &none, &third};
    const int saved = omp_get_max_threads();
    for (int ntrees : {0, 8}) {
        DescriptorIndex index(DescriptorIndexParams{ntrees, 64});
        index.build(reference);
        std::vector<std::vector<int32_t>> alone(photos.size());
        for (size_t i = 0; i < photos.size(); ++i) {
            omp_set_num_threads(1);
            index.match(*photos[i], alone[i]);
        }
        size_t found = 0;
        for (int32_t r : alone[2]) {
            found += r >= 0 ? 1 : 0;
        }
        ASSERT_GT(found, 900u) << "the perturbed copies should find their originals";
        EXPECT_EQ(alone[0][0], 5);
        EXPECT_EQ(alone[5][7], -1);
        for (const int threads : {1, 2, 8}) {
            omp_set_num_threads(threads);
            std::vector<std::vector<int32_t>> together(1, std::vector<int32_t>(3, 9));
            index.matchPhotos(photos, together);
            ASSERT_EQ(together.size(), photos.size());
            for (size_t i = 0; i < photos.size(); ++i) {
                EXPECT_TRUE(together[i] == alone[i])
                    << "ntrees " << ntrees << ", " << threads << " threads, photo " << i;
            }
        }
    }
    omp_set_num_threads(saved);
}

// A photo that cannot be searched is refused before any search, whichever place it has.
TEST(DescriptorIndex, PhotosSearchedTogetherAreCheckedFirst) {
    const Keypoints reference = testing::randomKeypoints(polarities(50, 50), 128, 3);
    const Keypoints good = perturbed(reference, 0, 100, 4);
    const Keypoints otherLength = testing::randomKeypoints({0, 1}, 64, 5);
    Keypoints cut = good;
    cut.descriptors.resize(cut.descriptors.size() - 1);
    struct Case {
        const char* what;
        std::vector<const Keypoints*> photos;
    };
    const Case cases[] = {{"another descriptor length", {&good, &otherLength}},
                          {"descriptors shorter than the keypoints", {&good, &cut}},
                          {"a null photo", {&good, nullptr}}};
    for (const Case& c : cases) {
        DescriptorIndex index(DescriptorIndexParams{8, 64});
        index.build(reference);
        std::vector<std::vector<int32_t>> results(1, std::vector<int32_t>(2, 7));
        EXPECT_THROW(index.matchPhotos(c.photos, results), std::invalid_argument) << c.what;
        EXPECT_TRUE(results == std::vector<std::vector<int32_t>>(1, std::vector<int32_t>(2, 7)))
            << c.what << ": results were touched";
    }
}

struct PhotoDescriptors {
    Keypoints a;
    Keypoints b;
};

const PhotoDescriptors* leuvenDescriptors() {
    static const PhotoDescriptors* cached = []() -> const PhotoDescriptors* {
        const std::string pathA = testing::opencvSamplePath("leuvenA.jpg");
        const std::string pathB = testing::opencvSamplePath("leuvenB.jpg");
        if (pathA.empty() || pathB.empty()) {
            return nullptr;
        }
        auto* d = new PhotoDescriptors;
        KeypointDetectorParams params;
        params.keypointLimit = 4000;
        params.threshold = 0.005f;
        KeypointDetector detector;
        Keypoints subset;
        detector.detect(testing::readGreyPhoto(pathA), typed_image<unsigned char>(), d->a, subset,
                        params);
        detector.detect(testing::readGreyPhoto(pathB), typed_image<unsigned char>(), d->b, subset,
                        params);
        return d;
    }();
    return cached;
}

// Recall of the nearest neighbour against brute force on real descriptors of the leuven pair,
// per polarity group, for the balanced tree (budget 200) and the forest (8 trees, budget 64).
TEST(DescriptorIndexPhotos, TreeAndForestRecallAgainstBruteForce) {
    const PhotoDescriptors* photos = leuvenDescriptors();
    if (photos == nullptr) {
        GTEST_SKIP() << "leuvenA.jpg/leuvenB.jpg of opencv-doc missing; run scripts/fetch-testdata";
    }
    KeypointSet reference;
    KeypointSet queries;
    unpackKeypoints(photos->a, reference);
    unpackKeypoints(photos->b, queries);
    ASSERT_GT(reference.count(), 1000u);
    BalancedTreeIndex balanced;
    balanced.build(reference);
    RandomizedForestIndex forest;
    forest.setTreeCount(8);
    forest.build(reference);
    const size_t L = reference.descriptorLength();
    std::vector<int32_t> expected(queries.count(), -1);
    for (size_t k = 0; k < queries.count(); ++k) {
        const int g = queries.points()[k].polarity;
        const int32_t start = balanced.groupStart()[static_cast<size_t>(g)];
        size_t end = static_cast<size_t>(start);
        while (end < reference.count() && reference.points()[end].polarity == g) {
            ++end;
        }
        int32_t idx[2];
        double dist[2];
        testing::bruteForceTwoNearest(reference.descriptor(static_cast<size_t>(start)),
                                      end - static_cast<size_t>(start), L, queries.descriptor(k),
                                      idx, dist);
        expected[k] = start + idx[0];
    }
    struct Case {
        const char* what;
        bool forest;
        int32_t checks;
        double minimumRecall;
    };
    const Case cases[] = {{"balanced tree, 200 checks", false, 200, 0.85},
                          {"forest of 8, 64 checks", true, 64, 0.75},
                          {"forest of 8, 256 checks", true, 256, 0.9}};
    for (const Case& c : cases) {
        std::vector<int32_t> results(queries.count());
        // A ratio of 1 turns the ratio test off, so that every found nearest counts.
        if (c.forest) {
            forest.setChecks(c.checks);
            forest.setRatio(1.0f);
            forest.match(queries, results.data());
        } else {
            balanced.setChecks(c.checks);
            balanced.setRatio(1.0f);
            balanced.match(queries, results.data());
        }
        size_t correct = 0;
        for (size_t k = 0; k < queries.count(); ++k) {
            correct += results[k] == expected[k] ? 1 : 0;
        }
        const double recall = static_cast<double>(correct) / queries.count();
        std::printf("%s: recall %.3f over %zu queries\n", c.what, recall, queries.count());
        EXPECT_GT(recall, c.minimumRecall) << c.what;
    }
}

TEST(DescriptorIndexPhotos, PlainAndVectorSearchesGiveTheSameMatches) {
    const PhotoDescriptors* photos = leuvenDescriptors();
    if (photos == nullptr) {
        GTEST_SKIP() << "leuvenA.jpg/leuvenB.jpg of opencv-doc missing; run scripts/fetch-testdata";
    }
    for (int ntrees : {0, 8}) {
        DescriptorIndex index(DescriptorIndexParams{ntrees, ntrees == 0 ? 200 : 64});
        index.build(photos->a);
        std::vector<int32_t> plain;
        std::vector<int32_t> vector;
        setDescriptorVectorPathsEnabled(false);
        index.match(photos->b, plain);
        setDescriptorVectorPathsEnabled(true);
        index.match(photos->b, vector);
        ASSERT_EQ(plain.size(), vector.size());
        size_t differ = 0;
        size_t matched = 0;
        for (size_t k = 0; k < plain.size(); ++k) {
            differ += plain[k] != vector[k] ? 1 : 0;
            matched += plain[k] >= 0 ? 1 : 0;
        }
        std::printf("ntrees %d: %zu ratio-test matches, %zu differ between the paths\n", ntrees,
                    matched, differ);
        EXPECT_GT(matched, 100u);
        // Distances differ at most in their last bits: only an exact near-tie could flip.
        EXPECT_LE(differ, plain.size() / 1000 + 1);
    }
}

}  // namespace descriptor_index_test

}  // namespace orb
