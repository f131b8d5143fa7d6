// Pair matching of a rendered aerial survey (src/alignment/sfm/testing/rendered_scene.h: 20 nadir
// and 8 oblique photos of 480 x 360, rendered once into the test-data cache) beside COLMAP's
// exhaustive matcher (Debian colmap, CPU build) on the same photos and the same keypoints: our
// detector's keypoints and descriptors (ORB_MB_KEYPOINTS a photo, default 4000) are written into
// a COLMAP database, and both sides match all 378 pairs on the same thread count (ORB_MB_THREADS,
// default 8; --SiftMatching.num_threads for COLMAP).
//
// Fairness: COLMAP runs as a child program, so every run of it pays its start-up and the reading
// and writing of its database, and its exhaustive matcher also verifies each pair geometrically
// (RANSAC of the two-view geometries), which our raw pair matching does not: its figure is an
// upper bound of its matching time. Both sides are warm: one untimed run each before the rounds
// (COLMAP's matches are cleared before every run). Processor time of COLMAP is its children's
// rusage. Every round (ORB_MB_ROUNDS, default 5) times one call of each side, ours first in even
// rounds and COLMAP first in odd ones (fair_comparison.h: the same allocator settings for both,
// COLMAP's through the environment), and prints the round's ratio ours / COLMAP; the medians and
// the spread follow. ORB_MB_KEEP=1 keeps the database folder.
// Agreement: the pairs each side finds with at least 15 matches; recorded as the share of our
// pairs COLMAP did not find (at most 0.2) and the factor between the total match counts (log2 of
// it within 1, a factor of 2); no ratio is printed unless both hold.
// A digest of our matches (pairs, counts and keypoint numbers) is printed after the warm-up, so
// that a change of the search can be checked to keep every match. ORB_MB_COLMAP=0 times ours
// alone (no COLMAP runs, no ratios).

#include <omp.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "alignment/features/keypoint_detector.h"
#include "alignment/features/matching_types.h"
#include "alignment/features/pair_matching.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "foundation/progress.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"

#include "fair_comparison.h"

namespace orb {
namespace match_bench {

constexpr std::size_t kPairMatches = 15;  // a pair counts as found from this many matches

int envInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int v = text != nullptr ? std::atoi(text) : 0;
    return v > 0 ? v : fallback;
}

struct Times {
    double wall = 0;
    double cpu = 0;
};

double processSeconds() {
    std::timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double childSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Our keypoints of every photo, the detector's own settings but the limit.
std::vector<std::shared_ptr<ColorKeypoints>> detectAll(const testing::RenderedScene& scene,
                                                       int limit) {
    std::vector<std::shared_ptr<ColorKeypoints>> out;
    KeypointDetector detector;
    KeypointDetectorParams params;
    params.keypointLimit = limit;
    for (const testing::RenderedView& view : scene.views) {
        const Image image =
            readImageFile(view.path, ImageFormat::None, ChannelLayout(ChannelLayout::kGray),
                          ImageDataType::F32, 0, TagMap());
        auto k = std::make_shared<ColorKeypoints>();
        Keypoints subset;
        detector.detect(typed_image<float>(image), typed_image<unsigned char>(), *k, subset,
                        params);
        out.push_back(k);
    }
    return out;
}

// Writes the keypoints (x, y, scale, 0 orientation as float32 rows) and descriptors of every image
// into a fresh COLMAP database in `folder` through Python's sqlite3; false on failure.
bool writeDatabase(const std::string& folder,
                   const std::vector<std::shared_ptr<ColorKeypoints>>& images,
                   const testing::RenderedScene& scene) {
    const std::string db = folder + "/database.db";
    std::filesystem::remove(db);
    if (std::system(
            ("colmap database_creator --database_path " + quote(db) + " > /dev/null").c_str()) !=
        0) {
        return false;
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        std::ofstream out(folder + "/image" + std::to_string(i) + ".bin", std::ios::binary);
        for (const Keypoint& p : images[i]->keypoints) {
            const float row[4] = {p.x, p.y, p.scale, 0};
            out.write(reinterpret_cast<const char*>(row), sizeof row);
        }
        // COLMAP's matcher takes descriptors of unit length scaled by 512 (its SIFT bytes): the
        // same directions, so the same nearest neighbours and ratios.
        std::vector<unsigned char> scaled(images[i]->descriptors.size());
        for (std::size_t at = 0; at + 128 <= scaled.size(); at += 128) {
            double norm = 0;
            for (std::size_t j = 0; j < 128; ++j) {
                const double v = images[i]->descriptors[at + j];
                norm += v * v;
            }
            norm = std::sqrt(norm);
            for (std::size_t j = 0; j < 128; ++j) {
                const double v = norm > 0 ? 512 * images[i]->descriptors[at + j] / norm : 0;
                scaled[at + j] = static_cast<unsigned char>(std::min(255.0, std::round(v)));
            }
        }
        std::ofstream d(folder + "/image" + std::to_string(i) + ".desc", std::ios::binary);
        d.write(reinterpret_cast<const char*>(scaled.data()),
                static_cast<std::streamsize>(scaled.size()));
    }
    std::ofstream script(folder + "/fill.py");
    script << "import sqlite3, struct, sys\n"
              "db = sqlite3.connect(sys.argv[1]); n = int(sys.argv[2]); folder = sys.argv[3]\n"
              "w, h, f = "
           << scene.width << ", " << scene.height << ", " << scene.focal
           << "\n"
              "db.execute('INSERT INTO cameras VALUES (1, 0, ?, ?, ?, 1)', (w, h, struct.pack("
              "'3d', f, w / 2, h / 2)))\n"
              "for i in range(n):\n"
              "    db.execute('INSERT INTO images (image_id, name, camera_id) VALUES (?, ?, 1)', "
              "(i + 1, 'image%d' % i))\n"
              "    k = open('%s/image%d.bin' % (folder, i), 'rb').read()\n"
              "    d = open('%s/image%d.desc' % (folder, i), 'rb').read()\n"
              "    db.execute('INSERT INTO keypoints VALUES (?, ?, 4, ?)', (i + 1, len(k) // 16, "
              "k))\n"
              "    db.execute('INSERT INTO descriptors VALUES (?, ?, 128, ?)', (i + 1, len(d) // "
              "128, d))\n"
              "db.commit()\n";
    script.close();
    return std::system(("python3 " + quote(folder + "/fill.py") + " " + quote(db) + " " +
                        std::to_string(images.size()) + " " + quote(folder))
                           .c_str()) == 0;
}

// One run of COLMAP's exhaustive matcher on `threads` threads after clearing its matches.
Times runColmap(const std::string& folder, int threads) {
    const std::string db = folder + "/database.db";
    (void)std::system(("python3 -c " +
                       quote("import sqlite3,sys; c = sqlite3.connect(sys.argv[1]); "
                             "c.execute('DELETE FROM matches'); "
                             "c.execute('DELETE FROM two_view_geometries'); c.commit()") +
                       " " + quote(db))
                          .c_str());
    const double c0 = childSeconds(), w0 = wallSeconds();
    const int status = std::system(("colmap exhaustive_matcher --database_path " + quote(db) +
                                    " --SiftMatching.use_gpu 0 --SiftMatching.num_threads " +
                                    std::to_string(threads) + " > /dev/null 2>&1")
                                       .c_str());
    Times t{wallSeconds() - w0, childSeconds() - c0};
    if (status != 0) {
        std::printf("colmap exhaustive_matcher failed (status %d)\n", status);
        t.wall = -1;
    }
    return t;
}

// Match counts of COLMAP's pairs (raw matches), keyed by 0-based image numbers.
std::map<std::pair<int, int>, std::size_t> colmapPairs(const std::string& folder) {
    const std::string out = folder + "/pairs.txt";
    (void)std::system(("python3 -c " +
                       quote("import sqlite3,sys\n"
                             "c = sqlite3.connect(sys.argv[1])\n"
                             "for p, r in c.execute('SELECT pair_id, rows FROM matches'):\n"
                             "    b = p % 2147483647; a = (p - b) // 2147483647\n"
                             "    print(a - 1, b - 1, r)\n") +
                       " " + quote(folder + "/database.db") + " > " + quote(out))
                          .c_str());
    std::map<std::pair<int, int>, std::size_t> pairs;
    std::ifstream in(out);
    int a = 0, b = 0;
    std::size_t r = 0;
    while (in >> a >> b >> r) {
        pairs[{a, b}] = r;
    }
    return pairs;
}

Times runOurs(const std::vector<std::shared_ptr<ColorKeypoints>>& images,
              const std::vector<ImagePair>& pairs, KeypointMatches& out) {
    out = KeypointMatches();
    MatchingParams params;  // the match-photos task's trees and checks
    const double c0 = processSeconds(), w0 = wallSeconds();
    matchImagePairs(params, images, pairs, out, 0, ProgressCallback());
    return {wallSeconds() - w0, processSeconds() - c0};
}

// FNV-1a over the pairs and every match, in their order.
std::uint64_t matchDigest(const KeypointMatches& m) {
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&h](std::int64_t v) {
        for (int b = 0; b < 8; ++b) {
            h = (h ^ static_cast<std::uint64_t>((v >> (8 * b)) & 0xff)) * 1099511628211ull;
        }
    };
    for (const ImagePairMatches& p : m.pairs) {
        mix(p.firstImage);
        mix(p.secondImage);
        mix(static_cast<std::int64_t>(p.count));
        for (std::size_t k = p.offset; k < p.offset + p.count; ++k) {
            mix(m.matches[k].first);
            mix(m.matches[k].second);
        }
    }
    return h;
}

int run() {
    const int threads = envInt("ORB_MB_THREADS", 8);
    const int limit = envInt("ORB_MB_KEYPOINTS", 4000);
    const int rounds = envInt("ORB_MB_ROUNDS", 5);
    bench::useSameAllocator();
    bench::setThreads(threads);
    testing::RenderedSceneSpec spec;
    spec.path = testing::CameraPath::aerial;
    spec.photos = 20;
    spec.obliques = 8;
    spec.width = 480;
    spec.height = 360;
    spec.groundGrain = 1.5;
    spec.threads = 8;
    const testing::RenderedScene scene = testing::renderScene(spec);
    if (!scene.ok()) {
        std::printf("no rendered scene: %s\n", scene.error.c_str());
        return 1;
    }
    if (std::system("colmap help > /dev/null 2>&1") != 0) {
        std::printf("colmap (Debian colmap) is not installed: nothing to compare with\n");
        return 1;
    }
    const auto images = detectAll(scene, limit);
    std::size_t keypoints = 0;
    for (const auto& k : images) {
        keypoints += k->keypoints.size();
    }
    std::vector<ImagePair> pairs;
    for (int a = 0; a < static_cast<int>(images.size()); ++a) {
        for (int b = a + 1; b < static_cast<int>(images.size()); ++b) {
            pairs.push_back({a, b});
        }
    }
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("match-bench-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(folder);
    if (!writeDatabase(folder, images, scene)) {
        std::printf("could not write the COLMAP database in %s\n", folder.c_str());
        return 1;
    }
    std::printf("%zu photos, %zu keypoints (limit %d a photo), %zu pairs, %d threads\n",
                images.size(), keypoints, limit, pairs.size(), threads);

    KeypointMatches ours;
    (void)runOurs(images, pairs, ours);  // warm-up
    std::printf("our matches: %zu, digest %016llx\n", ours.matches.size(),
                static_cast<unsigned long long>(matchDigest(ours)));
    if (const char* colmap = std::getenv("ORB_MB_COLMAP"); colmap != nullptr && colmap[0] == '0') {
        std::vector<double> ourWall;
        for (int r = 0; r < rounds; ++r) {
            const Times a = runOurs(images, pairs, ours);
            ourWall.push_back(a.wall);
            std::printf("round %d: ours %.3f s wall %.3f s processor (%.2f cores)\n", r + 1, a.wall,
                        a.cpu, a.cpu / a.wall);
        }
        std::printf("median: ours %.3f s\n", bench::median(ourWall));
        std::filesystem::remove_all(folder);
        return 0;
    }
    if (runColmap(folder, threads).wall < 0) {
        return 1;
    }
    // Agreement, before any ratio counts.
    std::set<std::pair<int, int>> ourFound;
    std::size_t ourTotal = 0;
    for (const ImagePairMatches& p : ours.pairs) {
        ourTotal += p.count;
        if (p.count >= kPairMatches) {
            ourFound.insert({p.firstImage, p.secondImage});
        }
    }
    std::size_t theirTotal = 0, shared = 0;
    for (const auto& [pair, count] : colmapPairs(folder)) {
        theirTotal += count;
        shared += count >= kPairMatches && ourFound.count(pair) != 0 ? 1 : 0;
    }
    const double share = ourFound.empty() ? 0 : static_cast<double>(shared) / ourFound.size();
    const double totals = theirTotal == 0 ? 0 : static_cast<double>(ourTotal) / theirTotal;
    std::printf(
        "agreement: %zu of our %zu pairs found by COLMAP too (%.3f); matches %zu ours, "
        "%zu COLMAP (ratio %.3f)\n",
        shared, ourFound.size(), share, ourTotal, theirTotal, totals);
    bench::recordAgreement("pairs", 1 - share, 0.2, "share of our pairs COLMAP lacks");
    bench::recordAgreement("match counts", totals > 0 ? std::fabs(std::log2(totals)) : std::nan(""),
                           1, "log2 of ours / COLMAP");
    const bool agree = bench::agreed("pairs") && bench::agreed("match counts");

    std::vector<bench::CallTime> ourTimes, theirTimes;
    for (int r = 0; r < rounds; ++r) {
        // COLMAP first in odd rounds: a load that drifts falls on both sides alike.
        Times a, b;
        if (r % 2 == 0) {
            a = runOurs(images, pairs, ours);
            b = runColmap(folder, threads);
        } else {
            b = runColmap(folder, threads);
            a = runOurs(images, pairs, ours);
        }
        if (b.wall < 0) {
            return 1;
        }
        ourTimes.push_back({a.wall, a.cpu});
        theirTimes.push_back({b.wall, b.cpu});
        std::printf(
            "round %d: ours %.3f s wall %.3f s processor (%.2f cores), COLMAP %.3f s wall "
            "%.3f s processor (%.2f cores)",
            r + 1, a.wall, a.cpu, a.cpu / a.wall, b.wall, b.cpu, b.cpu / b.wall);
        if (agree) {
            std::printf(": ours / COLMAP %.2f", a.wall / b.wall);
        }
        std::printf("\n");
    }
    if (agree) {
        (void)bench::summarizeRounds("ours", "COLMAP", ourTimes, theirTimes);
    } else {
        std::printf("no ratio: the two sides' matches do not agree\n");
    }
    if (std::getenv("ORB_MB_KEEP") == nullptr) {
        std::filesystem::remove_all(folder);
    } else {
        std::printf("kept %s\n", folder.c_str());
    }
    return 0;
}

}  // namespace match_bench
}  // namespace orb

int main() {
    return orb::match_bench::run();
}
