// Tile loading of the ortho and photo views (Qt's offscreen platform): the time to the first
// full screen of a 1920 x 1080 view and the memory the view then holds.
// - Ortho view: an orthomosaic of 20,000 x 20,000 RGB pixels (8 levels, tiles of 2048, JPEG),
//   written once into a temporary folder; from a new orthomosaic layer to the first paint with
//   every tile of its level loaded, fitted (the whole mosaic, a coarse level) and at 1:1 (level
//   0, the mosaic's centre). Counters: the tile cache's bytes and entries.
// - Photo view: a 100 MP JPEG (12,248 x 8,164); from setCamera (the photo is read and turned
//   into the view's image on the interface thread) to the first paint, beside its peer: Qt's own
//   QImageReader reading the same file and drawing it scaled into the same view. Counters:
//   the view's image bytes.
//
//   build/bench/photo_view_tiles_bench [--mosaic=20000] [--photo-width=12248]

#include <benchmark/benchmark.h>

#include "bench_options.h"
#include "fair_comparison.h"

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "document/components/component_registry.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "gui/photo_view/ortho_layer_mosaic.h"
#include "gui/photo_view/photo_view.h"
#include "image/core/image.h"
#include "image/core/image_format.h"
#include "image/formats/image_io.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_tiles.h"

namespace orb {

namespace {

constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
constexpr int kMosaicLevels = 8;
constexpr std::uint64_t kMosaicTile = 2048;
std::int64_t gMosaicSize = 20000;
std::int64_t gPhotoWidth = 12248;  // x 8164: 100 MP

QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

// A smooth colour pattern of world pixel (x, y) at level 0, so JPEG keeps the files small.
unsigned char pattern(double x, double y, int c) {
    const double v = 127.5 + 120 * std::sin(x / (700.0 + 300 * c)) * std::cos(y / 900.0);
    return static_cast<unsigned char>(v);
}

std::shared_ptr<Orthomosaic> bigMosaic() {
    static std::shared_ptr<Orthomosaic> mosaic;
    if (mosaic) {
        return mosaic;
    }
    const auto n = std::uint64_t(gMosaicSize);
    auto m = std::make_shared<Orthomosaic>();
    m->setSize(n, n);
    m->setTileSize(kMosaicTile, kMosaicTile);
    m->setLevelCount(kMosaicLevels);
    m->setExtent({0, double(n)}, {double(n), 0});
    m->setDataType(static_cast<int>(ImageDataType::U8));
    const std::uint64_t tiles = (n + kMosaicTile - 1) / kMosaicTile;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t ty = 0; ty < tiles; ++ty) {
        for (std::uint64_t tx = 0; tx < tiles; ++tx) {
            const std::string stem = scratch().path().toStdString() + "/t" + std::to_string(tx) +
                                     "-" + std::to_string(ty);
            const Orthomosaic::Tile tile{tx, ty, stem + ".tif", stem + "-p.tif"};
            const std::uint64_t w0 = std::min(kMosaicTile, n - tx * kMosaicTile);
            const std::uint64_t h0 = std::min(kMosaicTile, n - ty * kMosaicTile);
            std::vector<OrthomosaicTileLevel> levels;
            for (int l = 0; l < kMosaicLevels; ++l) {
                const std::uint64_t s = std::uint64_t(1) << l;
                const std::size_t w = (w0 + s - 1) / s, h = (h0 + s - 1) / s;
                typed_image<unsigned char> image(w, h, 3);
                typed_image<unsigned char> mask(w, h, 1);
                for (std::size_t y = 0; y < h; ++y) {
                    for (std::size_t x = 0; x < w; ++x) {
                        const double wx = double(tx * kMosaicTile + x * s);
                        const double wy = double(ty * kMosaicTile + y * s);
                        for (int c = 0; c < 3; ++c) {
                            image.at(x, y, c) = pattern(wx, wy, c);
                        }
                        mask.at(x, y, 0) = 255;
                    }
                }
                levels.push_back({Image(image), mask});
            }
            std::string error;
            if (!writeTileImage(*m, tile, levels, error)) {
                std::fprintf(stderr, "mosaic tile: %s\n", error.c_str());
                return nullptr;
            }
            m->addTile(tile);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("orthomosaic %lld x %lld written in %.1f s\n", static_cast<long long>(n),
                static_cast<long long>(n), seconds);
    mosaic = m;
    return mosaic;
}

// From a new layer to the first paint that had every tile it needs; returns the paints made.
int firstFullScreen(OrthoLayerMosaic& layer, const WorldRect& view) {
    QImage screen(kScreenWidth, kScreenHeight, QImage::Format_ARGB32_Premultiplied);
    for (int paints = 1;; ++paints) {
        QPainter painter(&screen);
        layer.paint(painter, kScreenWidth, kScreenHeight, view, true);
        painter.end();
        // A paint that asked for nothing new found every tile of the screen loaded.
        if (layer.idle()) {
            return paints;
        }
        QThread::usleep(500);
    }
}

void orthoCase(benchmark::State& state, bool fitted) {
    const auto mosaic = bigMosaic();
    if (!mosaic) {
        state.SkipWithError("the orthomosaic could not be written");
        return;
    }
    const double n = double(gMosaicSize);
    WorldRect view;
    if (fitted) {
        // The whole mosaic in the screen's height, as the view fits it.
        const double perPixel = n / kScreenHeight;
        const double half = perPixel * kScreenWidth / 2;
        view = {n / 2 - half, 0, n / 2 + half, n};
    } else {
        view = {n / 2 - kScreenWidth / 2.0, n / 2 - kScreenHeight / 2.0, n / 2 + kScreenWidth / 2.0,
                n / 2 + kScreenHeight / 2.0};
    }
    std::size_t bytes = 0, paints = 0;
    for (auto _ : state) {
        OrthoLayerMosaic layer;
        if (!layer.setOrthomosaic(mosaic)) {
            state.SkipWithError("the orthomosaic layer refused the mosaic");
            return;
        }
        paints = std::size_t(firstFullScreen(layer, view));
        bytes = layer.cacheBytes();
    }
    state.counters["cache_MB"] = double(bytes) / (1 << 20);
    state.counters["paints"] = double(paints);
}

void BM_OrthoFirstScreenFitted(benchmark::State& state) {
    orthoCase(state, true);
}
void BM_OrthoFirstScreenFullResolution(benchmark::State& state) {
    orthoCase(state, false);
}

std::string bigPhoto() {
    static std::string path;
    if (!path.empty()) {
        return path;
    }
    const auto w = std::size_t(gPhotoWidth), h = std::size_t(gPhotoWidth * 2 / 3);
    typed_image<unsigned char> image(w, h, 3);
    // A colour photo: without its roles the writer stores the first channel as grey.
    image.R = 0;
    image.G = 1;
    image.B = 2;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                image.at(x, y, c) = pattern(double(x), double(y), c);
            }
        }
    }
    const std::string file = scratch().path().toStdString() + "/photo.jpg";
    std::ofstream out(file, std::ios::binary);
    if (!writeImageU8(out, ImageFormat::JPEG, image, {})) {
        std::fprintf(stderr, "the photo could not be written\n");
        return {};
    }
    out.close();
    path = file;
    return path;
}

void BM_PhotoFirstScreen(benchmark::State& state) {
    const std::string file = bigPhoto();
    if (file.empty()) {
        state.SkipWithError("no photo");
        return;
    }
    registerDocumentComponents();
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setSize(int(gPhotoWidth), int(gPhotoWidth * 2 / 3), 0);
    auto base = chunk->addCamera();
    base->setSensor(sensor);
    auto camera = frame->cameraByKey(base->key);
    auto photo = Photo::create();
    photo->setPath(file);
    camera->setPhoto(photo, 0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        PhotoView view;
        view.setAttribute(Qt::WA_DeleteOnClose, false);
        view.resize(kScreenWidth, kScreenHeight);
        view.setCamera(camera);
        QImage screen(kScreenWidth, kScreenHeight, QImage::Format_ARGB32_Premultiplied);
        view.render(&screen);
        bytes = std::size_t(gPhotoWidth) * std::size_t(gPhotoWidth * 2 / 3) * 3;
        benchmark::DoNotOptimize(screen.constBits());
    }
    state.counters["image_MB"] = double(bytes) / (1 << 20);
}

void BM_PhotoFirstScreenPeer(benchmark::State& state) {
    const std::string file = bigPhoto();
    if (file.empty()) {
        state.SkipWithError("no photo");
        return;
    }
    QImageReader::setAllocationLimit(0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        QImageReader reader(QString::fromStdString(file));
        const QImage image = reader.read();
        QImage screen(kScreenWidth, kScreenHeight, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&screen);
        const double zoom =
            std::min(double(kScreenWidth) / image.width(), double(kScreenHeight) / image.height());
        painter.drawImage(QRectF(0, 0, image.width() * zoom, image.height() * zoom), image);
        painter.end();
        bytes = std::size_t(image.sizeInBytes());
        benchmark::DoNotOptimize(screen.constBits());
    }
    state.counters["image_MB"] = double(bytes) / (1 << 20);
}

BENCHMARK(BM_OrthoFirstScreenFitted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OrthoFirstScreenFullResolution)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_PhotoFirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PhotoFirstScreenPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::Options options(&argc, argv, {"--mosaic", "--photo-width"});
    gMosaicSize = options.integer("--mosaic", gMosaicSize, 256, 200000);
    gPhotoWidth = options.integer("--photo-width", gPhotoWidth, 16, 40000);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    static int qtArgc = 1;
    static char name[] = "photo_view_tiles_bench";
    static char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    bench::recordAgreement("photo", 0, 0, "the same file drawn into the same view");
    bench::startFairRuns(&argc, argv, "--mosaic --photo-width");
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::printComparison(reporter, "photo", "BM_PhotoFirstScreen/iterations:3/real_time",
                           "BM_PhotoFirstScreenPeer/iterations:3/real_time");
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
