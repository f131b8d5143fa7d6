// Bundler file export and import of a chunk beside a plain writer and reader of the same text:
// the plain side works on flat arrays (no document model, no tie point component), formats
// numbers with the same rule and parses with strtod, so the ratio is what the document, its
// checks and the stream cost on top of the bytes themselves. Throughput is printed as MB/s.
//
// Sizes: cameras, points and observations; the default runs a small model, and
// ORB_BENCH_FULL=1 adds the model of 1,000 cameras, 1 million points and 10 million
// observations (about 0.5 GB of text and 1.5 GB of memory in all).
// Agreement: the two export texts must be byte for byte equal, and the two imports must read
// the same number of points and projections.

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "fair_comparison.h"
#include "formats/cameras/bundle_files.h"
#include "foundation/angles.h"

namespace orb {

namespace {

// Measures Bundler text export and import through the document against flat-array code doing the
// same job. For each size, a synthetic chunk and its flat copies are built together, both exports
// are compared, and our text is then imported by both readers. The models and texts are kept in
// static maps under the case name, and the registered benchmarks look them up there when they run.
// Building and registering therefore have to come before RunSpecifiedBenchmarks.
struct Size {
    int cameras;
    int points;
    std::int64_t observations;
};

std::vector<Size> sizes() {
    std::vector<Size> list = {{100, 100000, 1000000}};
    const char* full = std::getenv("ORB_BENCH_FULL");
    // Only the exact value "1" adds the large model; an unset variable or other text keeps the
    // small one alone.
    if (full != nullptr && std::string(full) == "1") {
        list.push_back({1000, 1000000, 10000000});
    }
    return list;
}

// The name, such as 100x100000x1000000, is the key into models() and texts() as well as the tail
// of the benchmark and agreement names, so it must be unique per size.
std::string caseName(const Size& s) {
    return std::to_string(s.cameras) + "x" + std::to_string(s.points) + "x" +
           std::to_string(s.observations);
}

// The model of one size: a ring of cameras around points in a cube, each point seen by
// observations / points cameras in turn.
struct Model {
    std::shared_ptr<Chunk> chunk;
    // Flat copies for the plain side.
    std::vector<std::array<double, 15>> cameras;  // f k1 k2, R' rows, t
    // Indexed by track id, because buildModel gives point p the track id p.
    std::vector<std::array<float, 3>> points;
    // Runs parallel to tracks: views[k][m] and tracks[k][m] describe the same projection, and m is
    // the key number the plain writer puts in the text.
    std::vector<std::vector<std::array<float, 2>>> views;  // per camera: projection (u, v)
    std::vector<std::vector<std::uint32_t>> tracks;        // per camera: track of each projection
};

// Fills the document first and then derives the flat camera blocks and points from what the
// document holds, while projections go to both sides in the same step. Any change to the synthetic
// data must reach both sides, or the byte comparison of the exports fails.
Model buildModel(const Size& size) {
    Model model;
    model.chunk = Chunk::create();
    const auto frame = model.chunk->addFrame();
    const auto sensor = model.chunk->addSensor();
    // plainExport and plainImport have half of this size, 2000 and 1500, written in as constants,
    // so the three places change together.
    sensor->setSize(4000, 3000, 0);
    Calibration c;
    c.width = 4000;
    c.height = 3000;
    c.f = 3500;
    c.k1 = -0.01;
    sensor->setCalibration(c, 0);
    for (int i = 0; i < size.cameras; ++i) {
        const auto camera = model.chunk->addCamera();
        camera->setSensor(sensor);
        // The 360.0 keeps the division in floating point. With 100 cameras the step is 3.6
        // degrees, so camera 25 stands at 90 degrees, at about (0, 10, 5).
        const double angle = 360.0 * i / size.cameras;
        const Matrix3x3 r = ypr2mat({angle, 60, 0});
        Matrix4x4 m = Matrix4x4::identity();
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                // The rotation fills the upper left 3x3 block and the camera position goes into
                // column 3, so the matrix maps camera coordinates to chunk coordinates.
                m(a, b) = r(a, b);
            }
        }
        m(0, 3) = 10 * std::cos(angle * M_PI / 180);
        m(1, 3) = 10 * std::sin(angle * M_PI / 180);
        m(2, 3) = 5;
        camera->setTransform(m);
    }
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    auto points = std::make_shared<PointCloud::Points>();
    tracks->elements.resize(static_cast<std::size_t>(size.points));
    points->elements.resize(static_cast<std::size_t>(size.points));
    for (int p = 0; p < size.points; ++p) {
        auto& point = points->elements[static_cast<std::size_t>(p)];
        // Points lie on a grid of 1000 by 1000 with a step of 0.001, and a new layer starts at
        // every millionth point. Point 123456 gets x = 456 * 0.001 - 0.5 = -0.044, y = 123 * 0.001
        // - 0.5 = -0.377 and z = 0. Both sizes fit into the first layer.
        point.coord[0] = static_cast<float>((p % 1000) * 0.001 - 0.5);
        point.coord[1] = static_cast<float>((p / 1000 % 1000) * 0.001 - 0.5);
        point.coord[2] = static_cast<float>((p / 1000000) * 0.01);
        point.flags = PointCloud::Point::kValid;
        point.track_id = static_cast<std::uint32_t>(p);
        // The cast keeps the low 8 bits, so point 300 gets 44. plainExport writes the same value
        // as p & 0xFF.
        tracks->elements[static_cast<std::size_t>(p)].color[0] = static_cast<std::uint8_t>(p);
    }
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    // Integer division: 1000000 / 100000 gives 10 views per point. A remainder would be dropped,
    // so sizes should divide evenly for the case name to state the true count.
    const std::int64_t perPoint = size.observations / size.points;
    model.views.resize(static_cast<std::size_t>(size.cameras));
    model.tracks.resize(static_cast<std::size_t>(size.cameras));
    std::vector<std::shared_ptr<PointCloud::Projections>> lists(
        static_cast<std::size_t>(size.cameras));
    for (auto& list : lists) {
        // Each camera needs a list of its own; the vector starts out with null pointers.
        list = std::make_shared<PointCloud::Projections>();
    }
    for (int p = 0; p < size.points; ++p) {
        for (std::int64_t k = 0; k < perPoint; ++k) {
            // Steps of 7 spread the views of a point over different cameras. Point 95 of the small
            // model is seen by cameras 95, 2, 9 and so on up to 58; the largest offset, 9 * 7 =
            // 63, is below the camera count, so no camera repeats.
            const auto camera = static_cast<std::size_t>((p + k * 7) % size.cameras);
            PointCloud::Projection projection;
            // Keeps u between 100.25 and 3899.25 and v between 100.5 and 2899.5, inside the 4000
            // by 3000 image. The quarter and half are exact in float, so moving the origin to the
            // image centre adds no rounding.
            projection.coord[0] = static_cast<float>(100 + (p * 37 + k) % 3800) + 0.25f;
            projection.coord[1] = static_cast<float>(100 + (p * 53 + k) % 2800) + 0.5f;
            projection.track_id = static_cast<std::uint32_t>(p);
            lists[camera]->elements.push_back(projection);
            model.views[camera].push_back({projection.coord[0], projection.coord[1]});
            model.tracks[camera].push_back(projection.track_id);
        }
    }
    for (int i = 0; i < size.cameras; ++i) {
        // The lists are numbered by the order in which cameras were added, and the camera blocks
        // below follow chunk->cameras(). Frame and chunk must agree on that order for the camera
        // numbers in the two texts to match.
        cloud->setProjectionsOfCamera(*frame->cameraAt(static_cast<std::size_t>(i)),
                                      lists[static_cast<std::size_t>(i)], 0);
    }
    frame->setPointCloud(cloud);
    for (const auto& camera : model.chunk->cameras()) {
        const Matrix4x4 m = camera->storedTransform();
        std::array<double, 15> block{};
        const Calibration cal = camera->calibration(0);
        block[0] = cal.f;
        block[1] = cal.k1;
        block[2] = cal.k2;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // Reading m(j, i) transposes the rotation, which inverts it. Rows 1 and 2 are
                // negated because Bundler cameras have y up and look along negative z.
                block[static_cast<std::size_t>(3 + 3 * i + j)] = (i == 0 ? 1 : -1) * m(j, i);
            }
        }
        for (int i = 0; i < 3; ++i) {
            double t = 0;
            for (int j = 0; j < 3; ++j) {
                // Computes t = -R' * C from the rows already flipped, so t carries the same signs.
                // With an identity rotation and C = (10, 0, 5) the result is (-10, 0, 5). Up to 16
                // decimals are printed, so even a different order of these operations could change
                // the text.
                t -= block[static_cast<std::size_t>(3 + 3 * i + j)] * m(j, 3);
            }
            block[static_cast<std::size_t>(12 + i)] = t;
        }
        model.cameras.push_back(block);
    }
    for (const auto& p : points->elements) {
        model.points.push_back({p.coord[0], p.coord[1], p.coord[2]});
    }
    return model;
}

// The writer's number rule: scientific with ten decimals, more when needed to read back.
char* scientific(char* out, double value) {
    char* end = out;
    // 1/3 stops at 15 decimals, while 0.5 reads back at 10. Seventeen significant digits restore
    // any finite double, so 16 decimals are enough. The second test stops at once for NaN, which
    // never equals itself. The longest finite result has 24 characters and is not null-terminated;
    // the caller uses the returned end.
    for (int precision = 10; precision <= 16; ++precision) {
        end = std::to_chars(out, out + 40, value, std::chars_format::scientific, precision).ptr;
        double back = 0;
        std::from_chars(out, end, back);
        if (back == value || !std::isfinite(value)) {
            break;
        }
    }
    return end;
}

// The plain writer of the same text from the flat arrays.
std::string plainExport(const Model& model) {
    std::string text = "# Bundle file v0.3\n" + std::to_string(model.cameras.size()) + " " +
                       std::to_string(model.points.size()) + "\n";
    char buffer[64];
    // Puts the separator straight after the digits and appends both in one go; the 64-byte buffer
    // leaves room for it beyond the 40 that scientific may use.
    auto number = [&](double v, char after) {
        char* end = scientific(buffer, v);
        *end++ = after;
        text.append(buffer, end);
    };
    for (const auto& block : model.cameras) {
        for (int i = 0; i < 15; ++i) {
            // Breaks the line after every third value, giving five lines per camera: f k1 k2,
            // three rotation rows and t.
            number(block[static_cast<std::size_t>(i)], i % 3 == 2 ? '\n' : ' ');
        }
    }
    struct View {
        std::size_t camera, key;
        float x, y;
    };
    // Turns the per-camera lists into per-point lists, as the format stores views under their
    // point. Walking cameras in ascending order sorts the views of each point by camera: point 95
    // of the small model lists 2, 9, up to 58, then 95.
    std::vector<std::vector<View>> views(model.points.size());
    for (std::size_t k = 0; k < model.views.size(); ++k) {
        for (std::size_t m = 0; m < model.views[k].size(); ++m) {
            const auto& uv = model.views[k][m];
            // Moves the origin to the image centre and turns y upwards: (100.25, 100.5) becomes
            // (-1899.75, 1399.5). The track id is used as an index, so it must be below the number
            // of points.
            views[model.tracks[k][m]].push_back(
                {k, m, static_cast<float>(uv[0] - 2000.0), static_cast<float>(1500.0 - uv[1])});
        }
    }
    for (std::size_t p = 0; p < model.points.size(); ++p) {
        const auto& x = model.points[p];
        number(x[0], ' ');
        number(x[1], ' ');
        number(x[2], '\n');
        text += std::to_string(p & 0xFF) + " 0 0\n" + std::to_string(views[p].size());
        for (const View& v : views[p]) {
            text += ' ' + std::to_string(v.camera) + ' ' + std::to_string(v.key) + ' ';
            char* end = std::to_chars(buffer, buffer + 64, v.x, std::chars_format::fixed, 4).ptr;
            text.append(buffer, end);
            text += ' ';
            end = std::to_chars(buffer, buffer + 64, v.y, std::chars_format::fixed, 4).ptr;
            text.append(buffer, end);
        }
        text += '\n';
    }
    return text;
}

// The plain reader: counts, camera blocks, points and views into flat arrays with strtod.
std::pair<std::size_t, std::size_t> plainImport(const std::string& text) {
    // Skips the header line; the text must contain a line break, since the result of strchr is
    // used unchecked.
    const char* p = std::strchr(text.c_str(), '\n') + 1;
    char* end = nullptr;
    const long cameras = std::strtol(p, &end, 10);
    const long points = std::strtol(end, &end, 10);
    std::vector<double> blocks(static_cast<std::size_t>(cameras) * 15);
    for (double& v : blocks) {
        // Each call skips leading white space, line breaks included, and leaves end behind the
        // number, so the whole file is read as one chain of numbers.
        v = std::strtod(end, &end);
    }
    std::vector<std::array<float, 3>> xyz;
    std::vector<std::vector<std::array<float, 2>>> views(static_cast<std::size_t>(cameras));
    std::size_t projections = 0;
    for (long i = 0; i < points; ++i) {
        std::array<float, 3> x{};
        for (float& v : x) {
            v = std::strtof(end, &end);
        }
        xyz.push_back(x);
        for (int c = 0; c < 3; ++c) {
            // Steps over the three colour values, which are not kept.
            std::strtol(end, &end, 10);
        }
        const long n = std::strtol(end, &end, 10);
        for (long k = 0; k < n; ++k) {
            const long camera = std::strtol(end, &end, 10);
            // Steps over the key number.
            std::strtol(end, &end, 10);
            const float u = std::strtof(end, &end);
            const float v = std::strtof(end, &end);
            // The number comes from the text and is used as an index, so the range is tested
            // first. A view outside it is still consumed, which keeps the chain in step, but it is
            // neither stored nor counted.
            if (camera >= 0 && camera < cameras) {
                // Undoes the shift of the writer: -1899.75 + 2000 = 100.25 and 1500 - 1399.5 =
                // 100.5.
                views[static_cast<std::size_t>(camera)].push_back({u + 2000.f, 1500.f - v});
                ++projections;
            }
        }
    }
    return {xyz.size(), projections};
}

// A failed export aborts the program, so a time is never taken from a partial text.
std::string oursExport(const Chunk& chunk) {
    std::ostringstream out;
    if (!exportCamerasBundler(&chunk, nullptr, out)) {
        std::abort();
    }
    return out.str();
}

// Imports into the given chunk, changing it, and then counts points and projections through the
// document for comparison with the pair from plainImport.
std::pair<std::size_t, std::size_t> oursImport(Chunk& chunk, const std::string& text) {
    std::istringstream in(text);
    if (!importCamerasBundler(&chunk, nullptr, in)) {
        std::abort();
    }
    const auto cloud = chunk.frameAt(0)->pointCloud();
    std::size_t projections = 0;
    for (const auto& camera : chunk.frameAt(0)->cameras()) {
        // A camera may have no projection list, in which case it adds nothing to the count.
        if (const auto list = cloud->projectionsOfCamera(*camera, 0)) {
            projections += list->elements.size();
        }
    }
    return {cloud->points()->elements.size(), projections};
}

// Entries of a std::map stay in place when others are added, so references to a model remain
// valid. Lookups use operator[], which would insert an empty Model with a null chunk for an
// unknown name.
std::map<std::string, Model>& models() {
    static std::map<std::string, Model> all;
    return all;
}

std::map<std::string, std::string>& texts() {
    static std::map<std::string, std::string> all;
    return all;
}

}  // namespace

int runBenchmarks(int argc, char** argv) {
    for (const Size& size : sizes()) {
        const std::string name = caseName(size);
        models()[name] = buildModel(size);
        const Model& model = models()[name];
        const std::string ours = oursExport(*model.chunk);
        const std::string plain = plainExport(model);
        // Texts of different length count as the sum of both lengths, which is never 0: 10 and 12
        // bytes give 22. For equal lengths the loop ends at the first mismatch, so the result is
        // then 0 or 1.
        std::size_t differing = ours.size() == plain.size() ? 0 : ours.size() + plain.size();
        for (std::size_t i = 0; differing == 0 && i < ours.size(); ++i) {
            differing += ours[i] != plain[i];
        }
        bench::recordAgreement("export/" + name, double(differing), 0, "differing bytes");
        texts()[name] = ours;
        // Importing into a copy keeps the original chunk as it was built for the timed exports.
        auto copy = model.chunk->copy();
        const auto a = oursImport(*copy, ours);
        const auto b = plainImport(ours);
        // Gives 0 when both counts match, 1 when either the points or the projections differ, and
        // 2 when both do.
        bench::recordAgreement("import/" + name,
                               double(a.first != b.first) + double(a.second != b.second), 0,
                               "differing counts");
        const double mb = double(ours.size()) / 1e6;
        benchmark::RegisterBenchmark(
            ("ours/export/" + name).c_str(),
            [name, mb](benchmark::State& state) {
                bench::timeCalls(
                    state, [&] { benchmark::DoNotOptimize(oursExport(*models()[name].chunk)); });
                // The counter is multiplied by the iterations and divided by the time: 50 MB over
                // 10 iterations in 2 s shows 250 MB/s. UseRealTime makes that wall time.
                state.counters["MB/s"] =
                    benchmark::Counter(mb, benchmark::Counter::kIsIterationInvariantRate);
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("plain/export/" + name).c_str(),
                                     [name, mb](benchmark::State& state) {
                                         bench::timeCalls(state, [&] {
                                             benchmark::DoNotOptimize(plainExport(models()[name]));
                                         });
                                         state.counters["MB/s"] = benchmark::Counter(
                                             mb, benchmark::Counter::kIsIterationInvariantRate);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(
            ("ours/import/" + name).c_str(),
            [name, mb](benchmark::State& state) {
                // Copied once before timing, so the copy is not measured; all timed imports of
                // this run go into the same target.
                auto target = models()[name].chunk->copy();
                bench::timeCalls(
                    state, [&] { benchmark::DoNotOptimize(oursImport(*target, texts()[name])); });
                state.counters["MB/s"] =
                    benchmark::Counter(mb, benchmark::Counter::kIsIterationInvariantRate);
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("plain/import/" + name).c_str(),
                                     [name, mb](benchmark::State& state) {
                                         bench::timeCalls(state, [&] {
                                             // Reads the text our exporter wrote, as the
                                             // ours/import case does, so both readers parse the
                                             // same bytes.
                                             benchmark::DoNotOptimize(plainImport(texts()[name]));
                                         });
                                         state.counters["MB/s"] = benchmark::Counter(
                                             mb, benchmark::Counter::kIsIterationInvariantRate);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    bench::startFairRuns(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nOurs beside the plain writer and reader of the same text:\n");
    bench::printComparisons(reporter, "plain/");
    // The models and texts of every size stay in the static maps until exit, so they count towards
    // this figure along with the working memory of the runs.
    std::printf("Peak resident set: %.0f MB\n", bench::peakResidentSelfMB());
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
