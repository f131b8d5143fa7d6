// Orthorectification of a block of photos onto a DEM beside gdalwarp -geoloc (Debian gdal-bin).
// N photos (--photos, default 30) of W x 3W/4 pixels (--width, default 4000: 12 MP), float RGB,
// from nadir cameras 100 m over rolling terrain, each rectified onto an 80 x 60 m window of its
// own at the photo's ground resolution.
// Ours: OrthoimageRendererDem::renderPlane per photo (photo decoded from its in-memory TIFF,
// the height patch looked up, projection and bilinear sampling).
// Peer: gdalwarp of each photo (raw float file behind a VRT) with a geolocation array of the
// ground point under every pixel's centre, found by tracing the pixel's ray to the same terrain
// (our projection, made once before timing; GDAL 3.6 places samples pixels off with a sparser
// array), onto the same output grid, bilinear, the same thread count (GDAL's warper threads).
// The arrays are float32 files in the scratch folder: about 100 MB a photo at 12 MP, and tracing
// them makes the set-up of the default block take minutes. The peer starts a process per photo
// and reads its file; ours decodes its TIFF bytes: both pay for getting their photo.
// Agreement: the largest difference of the two orthophotos away from the windows' border, before
// timing. GDAL inverts the geolocation array approximately, so positions agree to a small part
// of a pixel: the tolerance is 0.15 of the most the pattern changes from one photo pixel to the
// next (0.4 x 0.08 x 2000 / W: 0.012 at W = 800, 0.0024 at the default).
// Memory: this process's peak resident set while ours runs, and the largest child's.

#include "fair_comparison.h"

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
constexpr int kGeolocStep = 1;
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

    // The geolocation arrays of photo i and the VRT that names them.
    void writePeerInput(int i) {
        const int gw = (width - 1) / kGeolocStep + 1, gh = (height - 1) / kGeolocStep + 1;
        std::vector<float> xs, ys;
        for (int r = 0; r < gh; ++r) {
            for (int c = 0; c < gw; ++c) {
                const vector3<double> p =
                    scene.groundHit(*cameras[i], c * kGeolocStep + 0.5, r * kGeolocStep + 0.5);
                xs.push_back(static_cast<float>(p.x));
                ys.push_back(static_cast<float>(p.y));
            }
        }
        const std::string stem = folder + "/geoloc-" + std::to_string(i);
        writeBytes(stem + "-x.raw", xs.data(), xs.size() * sizeof(float));
        writeBytes(stem + "-y.raw", ys.data(), ys.size() * sizeof(float));
        std::ofstream(stem + "-x.vrt") << rawVrt(stem + "-x.raw", gw, gh, 1, "Float32", 4, "");
        std::ofstream(stem + "-y.vrt") << rawVrt(stem + "-y.raw", gw, gh, 1, "Float32", 4, "");
        const std::string metadata =
            "<Metadata domain=\"GEOLOCATION\">\n<MDI key=\"SRS\">EPSG:3857</MDI>\n"
            "<MDI key=\"X_DATASET\">" +
            stem +
            "-x.vrt</MDI>\n<MDI key=\"X_BAND\">1</MDI>\n"
            "<MDI key=\"Y_DATASET\">" +
            stem +
            "-y.vrt</MDI>\n<MDI key=\"Y_BAND\">1</MDI>\n"
            "<MDI key=\"PIXEL_OFFSET\">0</MDI>\n<MDI key=\"LINE_OFFSET\">0</MDI>\n"
            "<MDI key=\"PIXEL_STEP\">" +
            std::to_string(kGeolocStep) +
            "</MDI>\n"
            "<MDI key=\"LINE_STEP\">" +
            std::to_string(kGeolocStep) +
            "</MDI>\n"
            "<MDI key=\"GEOREFERENCING_CONVENTION\">PIXEL_CENTER</MDI>\n</Metadata>\n";
        std::ofstream(stem + ".vrt")
            << rawVrt(folder + "/photo.raw", width, height, 3, "Float32", 4, metadata);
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
        std::snprintf(box, sizeof box, "-te %.6f %.6f %.6f %.6f -ts %d %d", x - 40, y - 30, x + 40,
                      y + 30, outWidth, outHeight);
        const std::string command =
            "gdalwarp -q -overwrite -geoloc -s_srs EPSG:3857 -t_srs EPSG:3857 " + std::string(box) +
            " -r bilinear -ot Float32 -of ENVI -dstnodata " + std::to_string(kNoData) +
            " -wo NUM_THREADS=" + std::to_string(threads) + " -wm 512 " +
            quoted(folder + "/geoloc-" + std::to_string(i) + ".vrt") + " " + quoted(peerOutput(i)) +
            " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
};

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
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmark(argc, argv);
}
