// Opening an XML project of 2,000 cameras lazily: the time to open it (the project file and the
// document description only) and the time to its first camera (the chunk and its one frame read
// on first use). The peer is the floor of any lazy opener: reading and parsing the same three
// "doc.xml" entries (document, chunk, frame) through the zip reader and the XML parser, with no
// document objects made. The ratio shows what building the document costs on top.

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "document/components/component_registry.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "formats/zip/zip_reader.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/xml_document.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

constexpr int kCameras = 2000;

struct SavedProject {
    ScratchDirectory dir;
    std::string path;

    SavedProject() {
        registerDocumentComponents();
        auto document = std::make_shared<Workspace>();
        auto chunk = document->addChunk();
        auto frame = chunk->addFrame();
        auto sensor = chunk->addSensor();
        sensor->setSize(6000, 4000, 0);
        for (int i = 0; i < kCameras; ++i) {
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            base->setLabel("IMG_" + std::to_string(1000 + i));
            CameraReference reference;
            reference.location = {10.0 + i * 1e-4, 45.0, 300.0};
            reference.hasLocation = true;
            base->setReference(reference);
            auto photo = Photo::create();
            photo->setPath("/photos/IMG_" + std::to_string(1000 + i) + ".JPG");
            frame->cameraByKey(base->key)->setPhoto(photo, 0);
        }
        path = dir.path() + "/site.orx";
        if (!document->saveAll(path, ProgressCallback())) {
            throw std::runtime_error("cannot save the benchmark project");
        }
    }
};

const SavedProject& project() {
    static const SavedProject saved;
    return saved;
}

std::shared_ptr<Workspace> openProject() {
    auto document = std::make_shared<Workspace>();
    if (!document->openProject(project().path)) {
        throw std::runtime_error("cannot open the benchmark project");
    }
    return document;
}

std::size_t firstCameraKey() {
    auto document = openProject();
    auto camera = document->activeChunk()->frameAt(0)->cameraAt(0);
    return camera ? static_cast<std::size_t>(camera->base()->key) : 0;
}

// The "id" of the first "camera" element below the node, depth first; -1 when there is none.
long firstCameraId(const XMLDocument::Node& node) {
    for (std::size_t i = 0; i < node.childCount(); ++i) {
        const auto child = node.child(i);
        if (child->name == "camera" && child->hasAttribute("id")) {
            return std::stol(child->attribute("id"));
        }
        const long id = firstCameraId(*child);
        if (id >= 0) {
            return id;
        }
    }
    return -1;
}

// The peer: the three descriptions read and parsed, nothing built; gives the chunk's first
// camera key.
long parseDescriptions() {
    const std::string folder = project().dir.path() + "/site.files";
    long first = -1;
    for (const char* archive : {"/project.zip", "/0/chunk.zip", "/0/0/frame.zip"}) {
        ZipReader zip;
        std::string text;
        XMLDocument doc("");
        if (!zip.open(folder + archive) || !zip.readEntry("doc.xml", text) ||
            !doc.fromString(text)) {
            throw std::runtime_error(std::string("cannot read ") + archive);
        }
        if (std::string(archive) == "/0/chunk.zip") {
            first = firstCameraId(*doc.root);
        }
    }
    return first;
}

void BM_Open(benchmark::State& state) {
    bench::timeCalls(state, [] { benchmark::DoNotOptimize(openProject()); });
}

void BM_FirstCamera(benchmark::State& state) {
    bench::timeCalls(state, [] { benchmark::DoNotOptimize(firstCameraKey()); });
}

void BM_Descriptions(benchmark::State& state) {
    bench::timeCalls(state, [] { benchmark::DoNotOptimize(parseDescriptions()); });
}

BENCHMARK(BM_Open)->Name("ours/open")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstCamera)->Name("ours/first_camera")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Descriptions)
    ->Name("floor/first_camera")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    const double ours = static_cast<double>(firstCameraKey());
    const double floor = static_cast<double>(parseDescriptions());
    bench::recordAgreement("first_camera", std::abs(ours - floor), 0, "camera key");
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nOpening a project of %d cameras (ms):\n", kCameras);
    bench::printComparison(reporter, "first_camera", "ours/first_camera/real_time",
                           "floor/first_camera/real_time");
    benchmark::Shutdown();
    return 0;
}

}  // namespace

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
