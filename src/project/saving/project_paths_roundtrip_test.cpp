// Projects of both forms saved through relative paths, "..", links and another working folder,
// then opened from elsewhere: the photos and every archive must resolve to what was saved.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "document/components/component_registry.h"
#include "document/components/depth_maps.h"
#include "document/components/masks.h"
#include "document/components/testing/mask_fixtures.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "formats/zip/zip_reader.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/typed_image.h"
#include "foundation/utf8.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/orz_workspace_document.h"
#include "project/loading/workspace.h"
#include "project/saving/project_archive_writer.h"

namespace orb {
namespace project_paths_roundtrip_test {

namespace fs = std::filesystem;

enum class Form { Xml, Zipped };

// How a save target is given and how the saved project is opened again.
struct PathCase {
    const char* what;
    const char* saveFrom;  // working folder of the save, relative to the scratch root
    const char* target;    // the path given to the save (extension added)
    const char* openFrom;  // working folder of the opening
    const char* opened;    // the path given to the opening (extension added)
    const char* realFile;  // where the project file must land, relative to the scratch root
};

const PathCase kCases[] = {
    {"relative", ".", "proj/site", "work", "../proj/site", "proj/site"},
    {"dot dot", "work", "../proj/site", ".", "proj/site", "proj/site"},
    {"dot dot through link", "work", "../lnk/../deeper/site", "photos", "../real/deeper/site",
     "real/deeper/site"},
    {"linked folder", ".", "lnk/site", "work", "../lnk/site", "real/deeper/site"},
    {"linked folder opened by its real path", "work", "../lnk/site", ".", "real/deeper/site",
     "real/deeper/site"},
    {"other working folder", "work", "sub/site", "photos", "../work/sub/site", "work/sub/site"},
};

// Path operations by name only, as the program's own codec does them: nothing is resolved on
// disk, so only paths made absolute and resolved where they enter can come out right.
class LexicalCodec : public utf8::Utf8Codec {
  public:
    std::string toLower(const std::string& text) const override { return text; }
    std::string toUpper(const std::string& text) const override { return text; }
    std::string encodeName(const std::string& name) const override { return name; }
    std::string decodeName(const std::string& name) const override { return name; }
    std::string absolutePath(const std::string& path, const std::string& base,
                             int baseIsDirectory) const override {
        return (folderOf(base, baseIsDirectory) / path).lexically_normal().string();
    }
    std::string relativePath(const std::string& path, const std::string& base,
                             int baseIsDirectory) const override {
        const fs::path p = (fs::current_path() / path).lexically_normal();
        return p.lexically_relative(folderOf(base, baseIsDirectory)).string();
    }

  private:
    static fs::path folderOf(const std::string& base, int baseIsDirectory) {
        const fs::path b = (fs::current_path() / base).lexically_normal();
        return baseIsDirectory != 0 ? b : b.parent_path();
    }
};

// One chunk (key 0) with a camera whose photo is `photo`, a mask and a depth map.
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
    auto masks = std::make_shared<Masks>();
    masks->setMask(camera->key, mask_test::uniformMask(77), 0);
    frame->setMasks(masks);
    auto depth = std::make_shared<DepthMap>();
    typed_image<float> depthImage(4, 3, 1);
    depthImage.at(1, 2, 0) = 7.5f;
    depth->setImage(depthImage);
    auto depthMaps = std::make_shared<DepthMaps>();
    depthMaps->setDepthMap(camera->key, depth);
    frame->setDepthMaps(depthMaps);
    return w;
}

// The doc.xml of an archive; "" when it cannot be read.
std::string description(const std::string& archive) {
    ZipReader zip;
    std::string xml;
    return zip.open(archive) && zip.readEntry("doc.xml", xml) ? xml : std::string();
}

// What the first chunk's first frame holds of the saved data, read through every level.
struct Contents {
    std::string photo;
    int mask = -1;
    float depth = -1;
};

Contents contentsOf(const Workspace& w) {
    Contents out;
    const auto chunks = w.chunks();
    if (chunks.empty() || chunks[0]->cameraCount() == 0 || chunks[0]->frameCount() == 0) {
        return out;
    }
    const auto chunk = chunks[0];
    const auto frame = chunk->frameAt(0);
    const EntityKey key = chunk->cameraAt(0)->key;
    if (const auto camera = frame->cameraByKey(key)) {
        if (const auto photo = camera->photo(0)) {
            out.photo = photo->path();
        }
    }
    const auto masks = frame->masks();
    const auto mask = masks ? masks->mask(key, 0) : nullptr;
    const auto image = mask ? mask->image() : typed_image<unsigned char>();
    if (image.width == 3 && image.height == 2) {
        out.mask = image.at(2, 1, 0);
    }
    const auto depthMaps = frame->depthMaps();
    const auto depth = depthMaps ? depthMaps->depthMap(key) : nullptr;
    const auto depthImage = depth ? depth->image() : typed_image<float>();
    if (depthImage.width == 4 && depthImage.height == 3) {
        out.depth = depthImage.at(1, 2, 0);
    }
    return out;
}

// Every archive the project names, each resolved, for the XML form: chunk, frame and component
// archives and the depth maps blocks.
std::vector<std::string> namedArchives(const Workspace& w) {
    std::vector<std::string> out;
    for (const auto& chunk : w.chunks()) {
        out.push_back(chunk->path());
        for (const auto& frame : chunk->frames()) {
            out.push_back(frame->path());
            for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
                if (const auto component = frame->slotNoLoad(slot)) {
                    out.push_back(component->archivePath());
                }
            }
            if (const auto depthMaps = frame->depthMaps()) {
                for (const auto& block : depthMaps->blockPaths()) {
                    out.push_back(block);
                }
            }
        }
    }
    return out;
}

class ProjectPaths : public ::testing::TestWithParam<std::tuple<Form, bool>> {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        installProjectXmlStorage();
    }

    void SetUp() override {
        if (std::get<1>(GetParam())) {
            codec_ = std::make_unique<ScopedCodec>(&lexical_);
        }
        root_ = fs::canonical(dir_.path()).string();
        for (const char* folder : {"photos", "real/deeper", "proj", "work/sub"}) {
            fs::create_directories(dir_ / folder);
        }
        fs::create_directory_symlink(dir_ / "real/deeper", dir_ / "lnk");
        photo_ = dir_.write("photos/IMG_1.jpg", "not decoded here");
    }

    Form form() const { return std::get<0>(GetParam()); }
    std::string extension() const { return form() == Form::Xml ? ".orx" : ".orz"; }

    // Saves `w` in the form under test; the saved document for the XML form, `w` otherwise.
    std::shared_ptr<Workspace> save(const std::shared_ptr<Workspace>& w, const std::string& path) {
        if (form() == Form::Xml) {
            return w->saveAll(path, ProgressCallback());
        }
        ProjectArchiveWriter writer;
        return writer.save(*w, path, ProgressCallback()) ? w : nullptr;
    }

    std::shared_ptr<Workspace> open(const std::string& path) {
        auto w = std::make_shared<Workspace>();
        if (form() == Form::Xml) {
            EXPECT_TRUE(w->openProject(path)) << path;
        } else {
            loadZippedProject(*w, path, ProgressCallback());
        }
        return w;
    }

    LexicalCodec lexical_;
    std::unique_ptr<ScopedCodec> codec_;
    ScratchDirectory dir_;
    std::string root_;
    std::string photo_;
};

TEST_P(ProjectPaths, SavedProjectsReopenFromAnyPathAndWorkingFolder) {
    for (const PathCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string target = std::string(c.target) + extension();
        const std::string real = root_ + "/" + c.realFile + extension();
        std::shared_ptr<Workspace> saved;
        {
            ScopedWorkingDirectory cwd(dir_ / c.saveFrom);
            saved = save(makeDocument(photo_), target);
        }
        ASSERT_NE(saved, nullptr);
        ASSERT_TRUE(fs::exists(real));

        ScopedWorkingDirectory cwd(dir_ / c.openFrom);
        const auto opened = open(std::string(c.opened) + extension());
        const Contents contents = contentsOf(*opened);
        EXPECT_EQ(contents.photo, root_ + "/photos/IMG_1.jpg");
        EXPECT_EQ(contents.mask, 77);
        EXPECT_EQ(contents.depth, 7.5f);
        // Stored relative to where the file really lies, so the folder can move as a whole.
        const std::string photoText =
            fs::path(contents.photo).lexically_relative(fs::path(real).parent_path()).string();
        if (form() == Form::Zipped) {
            EXPECT_NE(description(real).find("path=\"" + photoText + "\""), std::string::npos)
                << photoText;
            fs::remove(real);
            continue;
        }

        // The XML form: the saved document knows absolute paths, so a save from another
        // working folder still writes in place; every archive lies in the data folder.
        EXPECT_EQ(saved->path(), real);
        const std::string data = fs::path(real).replace_extension(".files").string();
        EXPECT_NE(description(data + "/project.zip").find("path=\"0/chunk.zip\""),
                  std::string::npos);
        EXPECT_EQ(opened->dataPath(), data + "/project.zip");
        saved->chunkByKey(0)->setLabel("Renamed");
        ASSERT_TRUE(saved->saveData(ProgressCallback()));
        const auto again = open(std::string(c.opened) + extension());
        EXPECT_EQ(again->chunkByKey(0)->label(), "Renamed");
        const auto archives = namedArchives(*again);
        for (const char* name : {"0/chunk.zip", "0/0/frame.zip", "0/0/masks/masks.zip",
                                 "0/0/depth_maps/depth_maps.zip", "0/0/depth_maps/data0.zip"}) {
            EXPECT_NE(std::find(archives.begin(), archives.end(), data + "/" + name),
                      archives.end())
                << name;
        }
        for (const std::string& archive : archives) {
            EXPECT_EQ(archive.compare(0, data.size() + 1, data + "/"), 0) << archive;
            EXPECT_TRUE(fs::is_regular_file(archive)) << archive;
        }
        EXPECT_EQ(contentsOf(*again).mask, 77);
        fs::remove(real);
        fs::remove_all(data);
    }
}

INSTANTIATE_TEST_SUITE_P(BothForms, ProjectPaths,
                         ::testing::Combine(::testing::Values(Form::Xml, Form::Zipped),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Form, bool>>& info) {
                             return std::string(std::get<0>(info.param) == Form::Xml ? "Xml"
                                                                                     : "Zipped") +
                                    (std::get<1>(info.param) ? "LexicalCodec" : "NoCodec");
                         });

}  // namespace project_paths_roundtrip_test

}  // namespace orb
