// The metadata of every entity that keeps one in the project description (the document, a
// chunk, a camera, its photo, a marker, a scale bar) saved in both forms and opened again: every
// key comes back with its value, an empty value too, which is a value and not an absent key.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "document/components/component_registry.h"
#include "document/components/depth_maps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/typed_image.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/orz_workspace_document.h"
#include "project/loading/workspace.h"
#include "project/saving/project_archive_writer.h"

namespace orb {
namespace project_meta_roundtrip_test {

// One chunk (key 0) with a sensor, a camera with a photo, two markers and a scale bar between them.
std::shared_ptr<Workspace> makeDocument(const std::string& photoPath) {
    auto w = std::make_shared<Workspace>();
    auto chunk = Chunk::create();
    chunk->setLabel("Site");
    EXPECT_TRUE(w->insertChunkWithKey(0, chunk));
    const auto sensor = chunk->addSensor();
    sensor->setType(Calibration::frame, 0);
    sensor->setSize(3, 2, 0);
    const auto camera = chunk->addCamera();
    camera->setLabel("IMG_1");
    camera->setSensor(sensor);
    const auto frame = chunk->addFrame();
    auto photo = Photo::create();
    photo->setPath(photoPath);
    frame->cameraByKey(camera->key)->setPhoto(photo, 0);
    const auto a = chunk->addMarker();
    a->setLabel("A");
    const auto b = chunk->addMarker();
    b->setLabel("B");
    chunk->addMarkerScalebar(a, b);
    return w;
}

// The metadata of one entity of the document; null when the entity is missing.
struct Entity {
    const char* what;
    std::function<std::shared_ptr<MetaData>(const Workspace&)> meta;
};

std::shared_ptr<Chunk> firstChunk(const Workspace& w) {
    return w.chunks().empty() ? nullptr : w.chunks().front();
}

const Entity kEntities[] = {
    {"document", [](const Workspace& w) { return w.meta(); }},
    {"chunk",
     [](const Workspace& w) {
         const auto chunk = firstChunk(w);
         return chunk ? chunk->meta() : nullptr;
     }},
    {"camera",
     [](const Workspace& w) {
         const auto chunk = firstChunk(w);
         return chunk && chunk->cameraCount() > 0 ? chunk->cameraAt(0)->meta() : nullptr;
     }},
    {"photo",
     [](const Workspace& w) -> std::shared_ptr<MetaData> {
         const auto chunk = firstChunk(w);
         if (!chunk || chunk->cameraCount() == 0 || chunk->frameCount() == 0) {
             return nullptr;
         }
         const auto camera = chunk->frameAt(0)->cameraByKey(chunk->cameraAt(0)->key);
         const auto photo = camera ? camera->photo(0) : nullptr;
         return photo ? photo->meta() : nullptr;
     }},
    {"marker",
     [](const Workspace& w) {
         const auto chunk = firstChunk(w);
         return chunk && chunk->markerCount() > 0 ? chunk->markerAt(0)->meta() : nullptr;
     }},
    {"scale bar",
     [](const Workspace& w) {
         const auto chunk = firstChunk(w);
         return chunk && chunk->scalebarCount() > 0 ? chunk->scalebarAt(0)->meta() : nullptr;
     }},
};

enum class Form { Xml, Zipped };

class ProjectMeta : public ::testing::TestWithParam<Form> {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        installProjectXmlStorage();
    }

    // Saves `w` in the form under test and opens what was saved in a new document.
    std::shared_ptr<Workspace> saveAndOpen(const std::shared_ptr<Workspace>& w) {
        auto opened = std::make_shared<Workspace>();
        if (GetParam() == Form::Xml) {
            const std::string path = dir_ / "site.orx";
            EXPECT_TRUE(w->saveAll(path, ProgressCallback()));
            EXPECT_TRUE(opened->openProject(path));
        } else {
            const std::string path = dir_ / "site.orz";
            ProjectArchiveWriter writer;
            EXPECT_TRUE(writer.save(*w, path, ProgressCallback()));
            loadZippedProject(*opened, path, ProgressCallback());
        }
        return opened;
    }

    ScratchDirectory dir_;
};

TEST_P(ProjectMeta, EveryEntityKeepsItsKeysWithEmptyValuesToo) {
    const auto w = makeDocument(dir_.write("IMG_1.jpg", "not decoded here"));
    for (const Entity& entity : kEntities) {
        const auto meta = entity.meta(*w);
        ASSERT_TRUE(meta) << entity.what;
        meta->setValue("note/empty", "");
        meta->setValue("note/said", std::string("of the ") + entity.what);
        meta->setValue("note/space", " ");
    }
    const auto opened = saveAndOpen(w);
    for (const Entity& entity : kEntities) {
        SCOPED_TRACE(entity.what);
        const auto meta = entity.meta(*opened);
        ASSERT_TRUE(meta);
        EXPECT_TRUE(meta->contains("note/empty"));
        EXPECT_EQ(*meta, *entity.meta(*w));
    }
}

// Depth maps saved by earlier versions of this program hold their filter mode under
// "depth/filter_mode", which nothing reads: opened, in either form, they hold it under the key
// the report, the workspace pane and the dense cloud read, their other keys as saved.
TEST_P(ProjectMeta, DepthMapsOpenWithTheEarlierFilterModeKeyMadeCurrent) {
    const auto w = makeDocument(dir_.write("IMG_1.jpg", "not decoded here"));
    const auto chunk = firstChunk(*w);
    auto maps = std::make_shared<DepthMaps>();
    auto map = std::make_shared<DepthMap>();
    map->setImage(typed_image<float>(3, 2, 1));
    maps->setDepthMap(chunk->cameraAt(0)->key, map);
    maps->meta()->setValue("depth/depth_downscale", "2");
    maps->meta()->setValue("depth/duration", "12.5");
    maps->meta()->setValue("depth/filter_mode", "1");
    chunk->frameAt(0)->setDepthMaps(maps);
    const auto opened = saveAndOpen(w);
    const auto depth = firstChunk(*opened)->frameAt(0)->depthMaps();
    ASSERT_TRUE(depth);
    MetaData expected;
    expected.setValue("depth/depth_downscale", "2");
    expected.setValue("depth/depth_filter_mode", "1");
    expected.setValue("depth/duration", "12.5");
    EXPECT_EQ(*depth->meta(), expected);
}

INSTANTIATE_TEST_SUITE_P(BothForms, ProjectMeta, ::testing::Values(Form::Xml, Form::Zipped),
                         [](const ::testing::TestParamInfo<Form>& info) {
                             return std::string(info.param == Form::Xml ? "Xml" : "Zipped");
                         });

}  // namespace project_meta_roundtrip_test
}  // namespace orb
