// Orthorectification of a block of photos onto a DEM beside gdalwarp -rpc (Debian gdal-bin).
// N photos (--photos, default 30) of W x 3W/4 pixels (--width, default 4000: 12 MP), float RGB,
// from nadir cameras 100 m over rolling terrain, each rectified onto an 80 x 60 m window of its
// own at the photo's ground resolution.
// Ours: OrthoimageRendererDem::renderPlane per photo (photo decoded from its in-memory TIFF,
// the height patch looked up, projection and bilinear sampling).
// Peer: gdalwarp of each photo (raw float file behind a VRT) with an RPC model of the photo's
// camera and RPC_DEM set to the same height patch, onto the same output grid, bilinear, the same
// thread count (GDAL's warper threads), GDAL's default error threshold of the approximate
// transformer. The RPC is exact, not fitted to a tolerance: a pinhole without distortion is a
// ratio of linear functions of the ground point, which the RPC's first four terms hold, when
// longitude and latitude are the ground's x and y (scaled to thousandths, so they stay within
// the degrees GDAL accepts, and the output grid and DEM in the same units). Both sides then do
// the same work per output pixel: a height looked up, a projection, a bilinear sample.
// The peer starts a process per photo and reads its file; ours decodes its TIFF bytes: both pay
// for getting their photo.
// Agreement: the largest difference of the two orthophotos away from the windows' border, before
// timing, within 0.15 of the most the pattern changes from one photo pixel to the next
// (0.4 x 0.08 x 2000 / W: 0.012 at W = 800, 0.0024 at the default).
// Memory: this process's peak resident set while ours runs, and the largest child's.
// With --threads above 1, ours on one thread and on that many is then timed in alternating calls
// (the same orthophotos, checked), with the processor time and the cores the threads wanted
// (processor time plus their waits for a core, from /proc/self/task/*/schedstat, over wall): on
// a machine busy with other work the wall ratio falls short by the waits, the wanted cores do not.

#include "fair_comparison.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document/model/photo.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/testing/dem_scene.h"

namespace orb {

namespace {

constexpr double kAltitude = 100;
// Ground metres per unit of the peer's longitude and latitude.
constexpr double kDegreeMetres = 1000;
constexpr float kNoData = -1;

double terrain(double x, double y) {
    return 2 * std::sin(2 * M_PI * x / 40) * std::cos(2 * M_PI * y / 50) + 0.05 * x;
}

// The argument between single quotes for /bin/sh.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

bool writeBytes(const std::string& path, const void* data, std::size_t bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(data, 1, bytes, f) == bytes;
    return std::fclose(f) == 0 && ok;
}

// A VRT over a raw pixel-interleaved file of `bands` values of `type` per pixel.
std::string rawVrt(const std::string& raw, int width, int height, int bands, const char* type,
                   int bytes, const std::string& metadata) {
    std::string s = "<VRTDataset rasterXSize=\"" + std::to_string(width) + "\" rasterYSize=\"" +
                    std::to_string(height) + "\">\n" + metadata;
    for (int b = 0; b < bands; ++b) {
        s += "<VRTRasterBand dataType=\"" + std::string(type) + "\" band=\"" +
             std::to_string(b + 1) + "\" subClass=\"VRTRawRasterBand\">\n<SourceFilename>" + raw +
             "</SourceFilename>\n<ImageOffset>" + std::to_string(b * bytes) +
             "</ImageOffset>\n<PixelOffset>" + std::to_string(bands * bytes) +
             "</PixelOffset>\n<LineOffset>" + std::to_string(bands * bytes * width) +
             "</LineOffset>\n<ByteOrder>LSB</ByteOrder>\n</VRTRasterBand>\n";
    }
    return s + "</VRTDataset>\n";
}

struct Block {
    int photos, width, height, outWidth, outHeight, threads;
    std::string folder;
    testing::DemScene scene;
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<typed_image<float>> heights;
    typed_image<unsigned char> visibility;
    OrthoimageRendererDem renderer;

    Block(int n, int w, int t)
        : photos(n),
          width(w),
          height(w * 3 / 4),
          outWidth(w * 4 / 5),
          outHeight(height * 4 / 5),
          threads(t),
          scene(w, w * 3 / 4, w) {
        scene.heightAt = terrain;
        folder = scene.folder.path();
        typed_image<float> photo(width, height, 3);
        (void)photo.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));  // always true
        for (int r = 0; r < height; ++r) {
            for (int k = 0; k < width; ++k) {
                for (int c = 0; c < 3; ++c) {
                    photo.at(k, r, c) = static_cast<float>(
                        0.5 + 0.4 * std::sin((0.05 * k + 0.03 * r) * 2000.0 / width + c));
                }
            }
        }
        // One photo shared by every camera: the cameras' poses differ.
        for (int i = 0; i < photos; ++i) {
            cameras.push_back(scene.addNadirCamera({centreX(i), centreY(i), kAltitude}));
        }
        testing::DemScene::setPhoto(*cameras[0], photo);
        for (int i = 1; i < photos; ++i) {
            cameras[i]->setPhoto(cameras[0]->photo(0), 0);
        }
        renderer.setDataType(7);
        visibility.resize(240, 180, 1);
        std::fill(visibility.data, visibility.data + 240 * 180, 255);
        for (int i = 0; i < photos; ++i) {
            typed_image<float> h(240, 180, 1);
            for (int r = 0; r < 180; ++r) {
                for (int c = 0; c < 240; ++c) {
                    h.at(c, r, 0) = static_cast<float>(terrain(centreX(i) - 60 + (c + 0.5) * 0.5,
                                                               centreY(i) + 45 - (r + 0.5) * 0.5));
                }
            }
            heights.push_back(std::move(h));
        }
        writeBytes(folder + "/photo.raw", photo.data,
                   photo.width * photo.height * 3 * sizeof(float));
        for (int i = 0; i < photos; ++i) {
            writePeerInput(i);
        }
    }

    static double centreX(int i) { return (i % 6) * 60.0; }
    static double centreY(int i) { return (i / 6) * 45.0; }

    // The RPC of photo i's camera: numerator and denominator terms 1, L, P, H of the normalised
    // longitude, latitude and height, found by least squares over a box of ground points, which
    // a pinhole fits exactly (the largest residual is printed with the first photo).
    std::string rpcMetadata(int i, double* worstResidual) const {
        const double x = centreX(i), y = centreY(i);
        const double lonOff = x / kDegreeMetres, latOff = y / kDegreeMetres, hOff = 0;
        const double lonScale = 60 / kDegreeMetres, latScale = 45 / kDegreeMetres, hScale = 10;
        const Calibration calibration = cameras[i]->base()->calibration(0);
        const Matrix4x4 pose = cameras[i]->base()->transform(0);
        struct Sample {
            double L, P, H, sample, line;
        };
        std::vector<Sample> samples;
        for (int a = -2; a <= 2; ++a) {
            for (int b = -2; b <= 2; ++b) {
                for (int c = -1; c <= 1; ++c) {
                    const vector3<double> ground = {x + a * 30.0, y + b * 22.0, c * 5.0};
                    const vector3<double> d =
                        ground - vector3<double>(pose(0, 3), pose(1, 3), pose(2, 3));
                    const vector3<double> local = {
                        pose(0, 0) * d.x + pose(1, 0) * d.y + pose(2, 0) * d.z,
                        pose(0, 1) * d.x + pose(1, 1) * d.y + pose(2, 1) * d.z,
                        pose(0, 2) * d.x + pose(1, 2) * d.y + pose(2, 2) * d.z};
                    const vector2<double> pixel = calibration.project(local);
                    // RPC image coordinates put the first pixel's centre at 0.
                    samples.push_back({(ground.x / kDegreeMetres - lonOff) / lonScale,
                                       (ground.y / kDegreeMetres - latOff) / latScale,
                                       (ground.z - hOff) / hScale, pixel.x - 0.5, pixel.y - 0.5});
                }
            }
        }
        const double sampleOff = width / 2.0, lineOff = height / 2.0;
        const double sampleScale = width / 2.0, lineScale = height / 2.0;
        // value * (1 + b1 L + b2 P + b3 H) = a0 + a1 L + a2 P + a3 H, normalised values.
        auto fit = [&](bool line) {
            long double normal[7][8] = {};
            for (const Sample& q : samples) {
                const double v =
                    line ? (q.line - lineOff) / lineScale : (q.sample - sampleOff) / sampleScale;
                const long double row[8] = {1, q.L, q.P, q.H, -v * q.L, -v * q.P, -v * q.H, v};
                for (int r = 0; r < 7; ++r) {
                    for (int c = 0; c < 8; ++c) {
                        normal[r][c] += row[r] * row[c];
                    }
                }
            }
            for (int k = 0; k < 7; ++k) {
                int pivot = k;
                for (int r = k + 1; r < 7; ++r) {
                    if (std::fabs(static_cast<double>(normal[r][k])) >
                        std::fabs(static_cast<double>(normal[pivot][k]))) {
                        pivot = r;
                    }
                }
                std::swap(normal[k], normal[pivot]);
                for (int r = 0; r < 7; ++r) {
                    if (r != k) {
                        const long double f = normal[r][k] / normal[k][k];
                        for (int c = k; c < 8; ++c) {
                            normal[r][c] -= f * normal[k][c];
                        }
                    }
                }
            }
            std::vector<double> u(7);
            for (int k = 0; k < 7; ++k) {
                u[static_cast<size_t>(k)] = static_cast<double>(normal[k][7] / normal[k][k]);
            }
            for (const Sample& q : samples) {
                const double v = (u[0] + u[1] * q.L + u[2] * q.P + u[3] * q.H) /
                                 (1 + u[4] * q.L + u[5] * q.P + u[6] * q.H);
                const double pixel = line ? v * lineScale + lineOff : v * sampleScale + sampleOff;
                *worstResidual =
                    std::max(*worstResidual, std::fabs(pixel - (line ? q.line : q.sample)));
            }
            return u;
        };
        const std::vector<double> ls = fit(true), ss = fit(false);
        auto terms = [](double t0, double t1, double t2, double t3) {
            // GDAL's term order: 1, L, P, H, then the 16 higher terms (zero here).
            std::string text;
            char buffer[4][32];
            const double values[4] = {t0, t1, t2, t3};
            for (int k = 0; k < 4; ++k) {
                std::snprintf(buffer[k], sizeof buffer[k], "%.17g", values[k]);
                text += std::string(k > 0 ? " " : "") + buffer[k];
            }
            for (int k = 4; k < 20; ++k) {
                text += " 0";
            }
            return text;
        };
        auto mdi = [](const char* key, const std::string& value) {
            return std::string("<MDI key=\"") + key + "\">" + value + "</MDI>\n";
        };
        auto number = [](double v) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.17g", v);
            return std::string(buffer);
        };
        return "<Metadata domain=\"RPC\">\n" + mdi("LINE_OFF", number(lineOff)) +
               mdi("SAMP_OFF", number(sampleOff)) + mdi("LAT_OFF", number(latOff)) +
               mdi("LONG_OFF", number(lonOff)) + mdi("HEIGHT_OFF", number(hOff)) +
               mdi("LINE_SCALE", number(lineScale)) + mdi("SAMP_SCALE", number(sampleScale)) +
               mdi("LAT_SCALE", number(latScale)) + mdi("LONG_SCALE", number(lonScale)) +
               mdi("HEIGHT_SCALE", number(hScale)) +
               mdi("LINE_NUM_COEFF", terms(ls[0], ls[1], ls[2], ls[3])) +
               mdi("LINE_DEN_COEFF", terms(1, ls[4], ls[5], ls[6])) +
               mdi("SAMP_NUM_COEFF", terms(ss[0], ss[1], ss[2], ss[3])) +
               mdi("SAMP_DEN_COEFF", terms(1, ss[4], ss[5], ss[6])) + "</Metadata>\n";
    }

    // Photo i behind a VRT with its RPC, and its height patch as a DEM in the RPC's units.
    void writePeerInput(int i) {
        double worst = 0;
        const std::string stem = folder + "/rpc-" + std::to_string(i);
        std::ofstream(stem + ".vrt") << rawVrt(folder + "/photo.raw", width, height, 3, "Float32",
                                               4, rpcMetadata(i, &worst));
        if (i == 0) {
            std::printf("RPC of the first camera: largest residual %.3g pixel\n", worst);
        }
        const typed_image<float>& h = heights[static_cast<size_t>(i)];
        writeBytes(stem + "-dem.raw", h.data, h.width * h.height * sizeof(float));
        char transform[256];
        std::snprintf(transform, sizeof transform,
                      "<SRS>EPSG:4326</SRS>\n<GeoTransform>%.17g, %.17g, 0, %.17g, 0, "
                      "%.17g</GeoTransform>\n",
                      (centreX(i) - 60) / kDegreeMetres, 0.5 / kDegreeMetres,
                      (centreY(i) + 45) / kDegreeMetres, -0.5 / kDegreeMetres);
        std::ofstream(stem + "-dem.vrt")
            << rawVrt(stem + "-dem.raw", static_cast<int>(h.width), static_cast<int>(h.height), 1,
                      "Float32", 4, transform);
    }

    void render(int i, Image& image, typed_image<unsigned char>& mask) {
        const double x = centreX(i), y = centreY(i);
        renderer.renderPlane(cameras[i], 0, heights[i], visibility, {x - 60, y + 45},
                             {x + 60, y - 45}, {x - 40, y + 30}, {x + 40, y - 30}, outWidth,
                             outHeight, ChannelLayout(ChannelLayout::kRGB), image, mask,
                             ImageColorCorrection());
    }

    std::string peerOutput(int i) const { return folder + "/warped-" + std::to_string(i) + ".bin"; }

    bool warp(int i) const {
        const double x = centreX(i), y = centreY(i);
        char box[256];
        std::snprintf(box, sizeof box, "-te %.17g %.17g %.17g %.17g -ts %d %d",
                      (x - 40) / kDegreeMetres, (y - 30) / kDegreeMetres, (x + 40) / kDegreeMetres,
                      (y + 30) / kDegreeMetres, outWidth, outHeight);
        const std::string stem = folder + "/rpc-" + std::to_string(i);
        const std::string command =
            "gdalwarp -q -overwrite -rpc -to " + quoted("RPC_DEM=" + stem + "-dem.vrt") +
            " -to RPC_DEMINTERPOLATION=bilinear -t_srs EPSG:4326 " + std::string(box) +
            " -r bilinear -ot Float32 -of ENVI -dstnodata " + std::to_string(kNoData) +
            " -wo NUM_THREADS=" + std::to_string(threads) + " -wm 512 " + quoted(stem + ".vrt") +
            " " + quoted(peerOutput(i)) + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
};

// Seconds the threads of this process have run plus those they waited, runnable, for a core
// (/proc/self/task/*/schedstat); -1 when unknown.
double runnableSeconds() {
    double total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        double run = 0;
        double wait = 0;
        if (in >> run >> wait) {
            total += (run + wait) * 1e-9;
        }
    }
    return error ? -1 : total;
}

// Ours on one thread beside ours on `threads`, in alternating calls: wall, processor time and the
// cores wanted of each, and every round's speed-up.
void compareThreads(Block& block, int threads, int rounds) {
    // The orthophotos on one thread and on `threads`, byte for byte.
    const auto renderAll = [&](int t, std::vector<Image>* images) {
        bench::setThreads(t);
        const double before = runnableSeconds();
        const bench::CallTime time = bench::timeCall([&] {
            Image image;
            typed_image<unsigned char> mask;
            for (int i = 0; i < block.photos; ++i) {
                block.render(i, image, mask);
                if (images != nullptr) {
                    images->push_back(image);
                }
            }
        });
        return std::make_pair(time, runnableSeconds() - before);
    };
    std::vector<Image> one, many;
    renderAll(1, &one);
    renderAll(threads, &many);
    bool same = one.size() == many.size();
    for (std::size_t i = 0; same && i < one.size(); ++i) {
        const typed_image<float> a(one[i]), b(many[i]);
        same = a.width == b.width && a.height == b.height &&
               std::memcmp(a.data, b.data, a.width * a.height * a.channels * sizeof(float)) == 0;
    }
    std::printf("check threads: the orthophotos of 1 and %d threads are %s\n", threads,
                same ? "identical" : "DIFFERENT");
    std::vector<double> speedUps, oneWall, manyWall, oneCpu, manyCpu, wanted;
    for (int k = 0; k < rounds; ++k) {
        const bool oneFirst = k % 2 == 0;
        const auto first = renderAll(oneFirst ? 1 : threads, nullptr);
        const auto second = renderAll(oneFirst ? threads : 1, nullptr);
        const auto& o = oneFirst ? first : second;
        const auto& m = oneFirst ? second : first;
        oneWall.push_back(o.first.wall);
        manyWall.push_back(m.first.wall);
        oneCpu.push_back(o.first.cpu);
        manyCpu.push_back(m.first.cpu);
        wanted.push_back(m.second / m.first.wall);
        speedUps.push_back(o.first.wall / m.first.wall);
    }
    std::printf(
        "  threads median of %d alternating calls: ours on 1 thread %.3f s (processor %.3f s), "
        "on %d %.3f s (processor %.3f s, cores wanted %.2f), speed-up %.2f (rounds:",
        rounds, bench::median(oneWall), bench::median(oneCpu), threads, bench::median(manyWall),
        bench::median(manyCpu), bench::median(wanted), bench::median(speedUps));
    for (double r : speedUps) {
        std::printf(" %.2f", r);
    }
    std::printf(")\n");
}

}  // namespace

int runBenchmark(int argc, char** argv) {
    const bench::Options options(&argc, argv, {"--photos", "--width", "--threads", "--rounds"});
    bench::refuseLeftArguments(argc, argv, options.list(), false);
    if (std::system("command -v gdalwarp >/dev/null 2>&1") != 0) {
        std::printf("skipped: gdalwarp (Debian gdal-bin) is not installed\n");
        return 0;
    }
    bench::useSameAllocator();
    const int photos = static_cast<int>(options.integer("--photos", 30, 1, 10000));
    const int width = static_cast<int>(options.integer("--width", 4000, 16, 100000));
    const int threads = static_cast<int>(options.integer("--threads", 1, 1, 1024));
    const int rounds = static_cast<int>(options.integer("--rounds", 3, 1, 1000));
    bench::setThreads(threads);
    Block block(photos, width, threads);
    std::printf("%d photos of %d x %d, orthophotos of %d x %d, %d threads\n", photos, block.width,
                block.height, block.outWidth, block.outHeight, threads);

    // Agreement, photo by photo, away from an 8-pixel border of each window.
    double worst = 0;
    for (int i = 0; i < photos; ++i) {
        Image image;
        typed_image<unsigned char> mask;
        block.render(i, image, mask);
        const typed_image<float> ours(image);
        if (!block.warp(i)) {
            worst = std::nan("");
            break;
        }
        const std::size_t plane = std::size_t(block.outWidth) * block.outHeight;
        std::vector<float> theirs(plane * 3);
        std::FILE* f = std::fopen(block.peerOutput(i).c_str(), "rb");
        const bool read = f != nullptr && std::fread(theirs.data(), sizeof(float), theirs.size(),
                                                     f) == theirs.size();
        if (f != nullptr) {
            std::fclose(f);
        }
        if (!read) {
            worst = std::nan("");
            break;
        }
        for (int r = 8; r + 8 < block.outHeight; ++r) {
            for (int c = 8; c + 8 < block.outWidth; ++c) {
                const std::size_t at = std::size_t(r) * block.outWidth + c;
                if (mask.at(c, r, 0) == 0 || theirs[at] == kNoData) {
                    continue;
                }
                for (int ch = 0; ch < 3; ++ch) {  // ENVI's default layout: band after band
                    worst = std::max(worst, std::abs(double(ours.at(c, r, ch)) -
                                                     double(theirs[ch * plane + at])));
                }
            }
        }
    }
    const double perPixel = 0.4 * 0.08 * 2000.0 / block.width;
    bench::recordAgreement("orthorectify", worst, 0.15 * perPixel, "(samples in [0.1, 0.9])");

    const auto ours = [&] {
        return bench::timeCall([&] {
            Image image;
            typed_image<unsigned char> mask;
            for (int i = 0; i < photos; ++i) {
                block.render(i, image, mask);
            }
        });
    };
    // The peer's processor time is its children's (getrusage), not this process's.
    const auto childSeconds = [] {
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    };
    const auto peer = [&] {
        const double before = childSeconds();
        bench::CallTime t = bench::timeCall([&] {
            for (int i = 0; i < photos; ++i) {
                block.warp(i);
            }
        });
        t.cpu = childSeconds() - before;
        return t;
    };
    // Peak memory of ours alone: the high-water mark is reset first (Linux clear_refs).
    std::ofstream("/proc/self/clear_refs") << "5";
    ours();
    const double oursPeak = bench::peakResidentSelfMB();
    bench::alternateCalls("block", "gdalwarp", 1, rounds, ours, peer);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf(
        "  peak resident: this process while ours runs %.0f MB (holds the scene), "
        "largest gdalwarp %.0f MB\n",
        oursPeak, children.ru_maxrss / 1024.0);
    std::printf("  (the peer's time includes starting a process per photo)\n");
    if (!bench::agreed("orthorectify")) {
        std::printf("no ratio stands: the orthophotos differ\n");
    }
    if (threads > 1) {
        compareThreads(block, threads, rounds);
    }
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmark(argc, argv);
}
