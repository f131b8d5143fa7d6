// Photos that are pages of one multi-page image: each keeps its page (layer) through a save in
// every format version and a load by the zipped project loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "document/components/component_registry.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/project_archive_reader.h"
#include "project/loading/testing/orz_test_document.h"
#include "project/loading/workspace.h"
#include "project/saving/project_archive_writer.h"

namespace orb {
namespace project_archive_layers_test {

struct PhotoPage {
    std::string label;
    std::string file;  // name in the project's folder
    int layer;

    bool operator==(const PhotoPage&) const = default;
};

void PrintTo(const PhotoPage& p, std::ostream* out) {
    *out << p.label << ": " << p.file << " [" << p.layer << "]";
}

// Layer 0 on a file of its own, then layers 2 and 1 of one stack: a layer written as its
// camera's position, or written as 0, reads back differently.
const std::vector<PhotoPage> kPages = {
    {"plain", "plain.jpg", 0}, {"page 3", "stack.tif", 2}, {"page 2", "stack.tif", 1}};

TEST(ProjectArchiveLayers, PhotosOnLayersOfOneImageReloadOnTheirOwnLayers) {
    registerDocumentComponents();
    ScratchDirectory dir;
    const auto workspace = std::make_shared<Workspace>();
    const auto chunk = Chunk::create();
    ASSERT_TRUE(workspace->insertChunkWithKey(0, chunk));
    const auto sensor = chunk->addSensor();
    sensor->setSize(64, 48, 0);
    const auto frame = chunk->addFrame();
    for (const PhotoPage& page : kPages) {
        const auto camera = chunk->addCamera();
        camera->setLabel(page.label);
        camera->setSensor(sensor);
        auto photo = Photo::create();
        photo->setPath(dir.path() + "/" + page.file);
        photo->layer = page.layer;
        frame->cameraByKey(camera->key)->setPhoto(photo, 0);
    }

    for (const char* version : ProjectArchiveWriter::kVersions) {
        SCOPED_TRACE(version);
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(version));
        const std::string path = dir.path() + "/layers.orz";
        ASSERT_TRUE(writer.save(*workspace, path, ProgressCallback()));

        OrzTestDocument doc;
        ProjectArchiveReader reader(doc);
        reader.load(path, ProgressCallback());
        ASSERT_EQ(doc.chunks.size(), 1u);
        const auto read = doc.chunks[0];
        ASSERT_GE(read->frameCount(), 1u);
        // Cameras keep their keys (0, 1, 2 in the order made); the oldest version names them
        // after their photo instead of keeping their labels.
        const bool labelled = std::string(version) != "0.8.5";
        std::vector<PhotoPage> pages(kPages.size());
        for (const auto& camera : read->cameras()) {
            const auto photo = read->frameAt(0)->cameraByKey(camera->key)->photo(0);
            ASSERT_TRUE(photo);
            ASSERT_LT(std::size_t(camera->key), pages.size());
            pages[camera->key] = {labelled ? camera->label() : kPages[camera->key].label,
                                  std::filesystem::path(photo->path()).filename().string(),
                                  photo->layer};
        }
        EXPECT_EQ(pages, kPages);
    }
}

}  // namespace project_archive_layers_test

}  // namespace orb
