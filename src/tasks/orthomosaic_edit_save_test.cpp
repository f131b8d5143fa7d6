// An orthomosaic edited by the update and reset tasks reaches the saved project only through a
// save: a process killed at any step of the edit or of the save leaves a project that opens with
// exactly the old or exactly the new mosaic (pixels, masks and partition from one of them), an
// edit never saved changes no file of the project, and the next committed save removes what a
// killed process left.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dem/dem_components.h"
#include "document/components/component_registry.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/product_folders.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/ortho_components.h"
#include "ortho/orthomosaic.h"
#include "ortho/testing/dem_scene.h"
#include "project/archive/project_xml_storage.h"
#include "project/archive/testing/save_faults.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"
#include "tasks/orthomosaic_tasks.h"

namespace orb {
namespace orthomosaic_edit_save_test {

namespace fs = std::filesystem;

// FNV-1a 64 of some bytes, in hexadecimal: a digest short enough to print.
std::string hashOf(const void* data, std::size_t size) {
    std::uint64_t h = 1469598103934665603ull;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        h = (h ^ bytes[i]) * 1099511628211ull;
    }
    std::ostringstream out;
    out << std::hex << h;
    return out.str();
}

// What the project's orthomosaic shows as it opens: its folder, its patches, and digests of its
// level-0 pixels, mask and partition. "unreadable: ..." when it cannot be read.
struct MosaicDigest {
    std::string folder, patches, pixels, mask, partition;
    std::string text() const {
        return folder + " patches" + patches + " pixels " + pixels + " mask " + mask +
               " partition " + partition;
    }
};

MosaicDigest digestOf(const std::string& projectFile) {
    MosaicDigest d;
    try {
        auto w = std::make_shared<Workspace>();
        if (!w->openProject(projectFile)) {
            d.folder = "unreadable: project file";
            return d;
        }
        const auto frame = w->chunkByKey(0)->frameAt(0);
        const auto mosaic = frame->orthomosaic();
        if (!mosaic) {
            d.folder = "unreadable: no orthomosaic";
            return d;
        }
        d.folder = fs::path(mosaic->archivePath()).parent_path().filename().string();
        for (const int id : mosaic->patchIds()) {
            d.patches += " " + std::to_string(id);
        }
        Image image;
        typed_image<unsigned char> mask;
        mosaic->readRegion(0, 0, 0, mosaic->width(), mosaic->height(), image, mask);
        const typed_image<float> values(image);
        std::vector<float> pixels;
        for (std::size_t r = 0; r < values.height; ++r) {
            for (std::size_t c = 0; c < values.width; ++c) {
                for (int ch = 0; ch < values.channels; ++ch) {
                    pixels.push_back(values.at(c, r, ch));
                }
            }
        }
        d.pixels = hashOf(pixels.data(), pixels.size() * sizeof(float));
        std::vector<unsigned char> maskBytes;
        std::vector<unsigned int> keys;
        typed_image<unsigned int> partition;
        mosaic->readPartition(0, 0, mosaic->width(), mosaic->height(), partition);
        for (std::size_t r = 0; r < mask.height; ++r) {
            for (std::size_t c = 0; c < mask.width; ++c) {
                maskBytes.push_back(mask.at(c, r, 0));
                keys.push_back(partition.at(c, r, 0));
            }
        }
        d.mask = hashOf(maskBytes.data(), maskBytes.size());
        d.partition = hashOf(keys.data(), keys.size() * sizeof(unsigned int));
    } catch (const std::exception& e) {
        d.folder = std::string("unreadable: ") + e.what();
    }
    return d;
}

// Every file below `root` with its bytes, by path relative to it.
std::map<std::string, std::string> filesOf(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            out[fs::relative(entry.path(), root).string()] = slurp(entry.path().string());
        }
    }
    return out;
}

// The names of the files whose bytes differ between two listings, or that only one holds.
std::vector<std::string> differences(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : a) {
        if (b.count(name) == 0 || b.at(name) != bytes) {
            out.push_back(name);
        }
    }
    for (const auto& [name, bytes] : b) {
        if (a.count(name) == 0) {
            out.push_back(name);
        }
    }
    return out;
}

// The folders beside the frame archive of the project's only frame.
std::set<std::string> frameFolders(const std::string& dataFolder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dataFolder + "/0/0")) {
        if (entry.is_directory()) {
            out.insert(entry.path().filename().string());
        }
    }
    return out;
}

void replaceTree(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

// Checks the files on disk at every progress report of an edit: the project's own files stay
// byte for byte what they were (a kill at that moment leaves the old project), and now and then
// the project opens with the old mosaic.
class DiskCheckingProgress : public ProgressCallback {
  public:
    DiskCheckingProgress(std::string root, std::map<std::string, std::string> files,
                         std::string projectFile, MosaicDigest old)
        : root_(std::move(root)),
          files_(std::move(files)),
          projectFile_(std::move(projectFile)),
          old_(std::move(old)) {}
    void setProgress(double) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++reports;
        for (const auto& [name, bytes] : files_) {
            changed += slurp(root_ + "/" + name) != bytes;
        }
        wrongOpens += digestOf(projectFile_).text() != old_.text();
    }
    mutable int reports = 0;
    mutable int changed = 0;
    mutable int wrongOpens = 0;

  private:
    std::string root_;
    std::map<std::string, std::string> files_;
    std::string projectFile_;
    MosaicDigest old_;
    mutable std::mutex mutex_;
};

// Two saved projects of one frame with a DEM, shapes and an orthomosaic built on it: "patched"
// with a patch not yet applied (an update changes its seamlines) and "applied" where the update
// was applied and saved (a reset changes them back).
class OrthomosaicEditSave : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        registerDemComponents();
        registerOrthoComponents();
        installProjectXmlStorage();
        testing::LogCapture quiet;
        scene_ = new testing::DemScene(400, 300, 500);
        testing::DemScene& s = *scene_;
        s.heightAt = [](double x, double y) { return 0.8 * std::sin(x / 9) * std::cos(y / 7); };
        s.setDem(240, 240, 0.25, -30, -30);
        for (const vector3<double>& c : {vector3<double>{-8, 4, 50}, vector3<double>{8, 5, 52},
                                         vector3<double>{-7, -5, 51}, vector3<double>{9, -4, 49}}) {
            s.drawPhotoOf(*s.addNadirCamera(c));
        }
        fs::create_directories(s.folder / "built/0");
        s.frame->setPath(s.folder / "built/0/frame.zip");
        TaskBuildOrthomosaic build;
        build.loadParams({{"ortho_surface", Variant(0)},
                          {"resolution", Variant(0.1)},
                          {"hole_filling_depth", Variant(0)},
                          {"region", Variant(std::vector<double>{-12, -8, 12, 8})}});
        build.applyToFrame(s.frame, ProgressCallback());
        const auto mosaic = s.frame->orthomosaic();
        auto shapes = std::make_shared<Shapes>();
        const auto shape = shapes->addShape();
        shape->type = Shape::Polygon;
        shape->setVertices(std::vector<vector2<double>>{{-11, -7}, {-1, -7}, {-1, 7}, {-11, 7}});
        std::uint32_t east = 0;
        for (const auto& camera : s.frame->cameras()) {
            east = std::max(east, camera->key);
        }
        auto patch = std::make_shared<Orthomosaic::Patch>();
        patch->imageKeys = {east};
        mosaic->setPatch(shape->id, patch);
        s.frame->setShapes(shapes);
        fs::create_directories(s.folder / "patched");
        fs::create_directories(s.folder / "applied");
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->insertChunkWithKey(0, s.chunk));
        ASSERT_NE(w->saveAll(patchedProject(), ProgressCallback()), nullptr);

        auto opened = std::make_shared<Workspace>();
        ASSERT_TRUE(opened->openProject(patchedProject()));
        TaskUpdateOrthomosaic().applyToFrame(opened->chunkByKey(0)->frameAt(0), ProgressCallback());
        ASSERT_NE(opened->saveAll(appliedProject(), ProgressCallback()), nullptr);
    }
    static void TearDownTestSuite() {
        delete scene_;
        scene_ = nullptr;
    }
    void TearDown() override { testing::stopAtSaveOperation(0); }

    static std::string patchedProject() { return scene_->folder / "patched/site.orx"; }
    static std::string appliedProject() { return scene_->folder / "applied/site.orx"; }

    struct Edit {
        const char* name;
        std::string (*source)();
        void (*apply)(const std::shared_ptr<Frame>&, const ProgressCallback&);
    };
    static void update(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress) {
        TaskUpdateOrthomosaic().applyToFrame(frame, progress);
    }
    static void reset(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress) {
        TaskResetOrthomosaic().applyToFrame(frame, progress);
    }
    static std::vector<Edit> edits() {
        return {{"update", &patchedProject, &update}, {"reset", &appliedProject, &reset}};
    }

    // Saves `w` in a child process that the `n`th counted file operation of the save ends (0:
    // none); the exit status of the child.
    static int saveInChild(const std::shared_ptr<Workspace>& w, std::uint64_t n) {
        const pid_t child = ::fork();
        if (child == 0) {
            testing::stopAtSaveOperation(n);
            ::_exit(w->saveData(ProgressCallback()) ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

    ScratchDirectory dir;
    static testing::DemScene* scene_;
};

testing::DemScene* OrthomosaicEditSave::scene_ = nullptr;

TEST_F(OrthomosaicEditSave, AnEditNeverSavedChangesNoFileOfTheProject) {
    for (const Edit& edit : edits()) {
        SCOPED_TRACE(edit.name);
        testing::LogCapture quiet;
        const std::string source = fs::path(edit.source()).parent_path().string();
        replaceTree(source, dir / "work");
        const std::string project = dir / "work/site.orx";
        const auto before = filesOf(dir / "work");
        const MosaicDigest old = digestOf(project);
        ASSERT_EQ(old.folder, "orthomosaic") << old.text();

        {
            auto w = std::make_shared<Workspace>();
            ASSERT_TRUE(w->openProject(project));
            const auto frame = w->chunkByKey(0)->frameAt(0);
            const auto oldMosaic = frame->orthomosaic();
            // A kill at any report of the edit leaves the project as it was.
            const DiskCheckingProgress progress(dir / "work", before, project, old);
            edit.apply(frame, progress);
            EXPECT_GE(progress.reports, 4);
            EXPECT_EQ(progress.changed, 0);
            EXPECT_EQ(progress.wrongOpens, 0);
            EXPECT_NE(frame->orthomosaic(), oldMosaic);

            // After it too: every file as it was; the new tiles lie in a folder of their own.
            const std::vector<std::string> changed = differences(before, filesOf(dir / "work"));
            EXPECT_FALSE(changed.empty());
            for (const std::string& name : changed) {
                EXPECT_EQ(name.rfind("site.files/0/0/orthomosaic.1/", 0), 0u) << name;
            }
            EXPECT_EQ(digestOf(project).text(), old.text());
        }
        // Given up unsaved, it leaves the project exactly as it was.
        EXPECT_EQ(differences(before, filesOf(dir / "work")), std::vector<std::string>{});
    }
}

TEST_F(OrthomosaicEditSave, ASaveKilledAtEveryStepLeavesTheOldOrTheNewMosaic) {
    for (const Edit& edit : edits()) {
        SCOPED_TRACE(edit.name);
        testing::LogCapture quiet;
        const std::string source = fs::path(edit.source()).parent_path().string();
        replaceTree(source, dir / "work");
        const std::string project = dir / "work/site.orx";
        const std::string data = dir / "work/site.files";
        const MosaicDigest old = digestOf(project);
        ASSERT_EQ(old.folder, "orthomosaic") << old.text();

        // The edit is made once; each trial saves it from the state on disk it left.
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(project));
        edit.apply(w->chunkByKey(0)->frameAt(0), ProgressCallback());
        replaceTree(dir / "work", dir / "edited");

        ASSERT_EQ(saveInChild(w, 0), 0);
        const MosaicDigest fresh = digestOf(project);
        ASSERT_EQ(fresh.folder, "orthomosaic.1") << fresh.text();
        // Old and new differ in every part, so that no mixture of the two passes for either.
        EXPECT_NE(fresh.pixels, old.pixels);
        EXPECT_NE(fresh.partition, old.partition);
        EXPECT_EQ(frameFolders(data),
                  (std::set<std::string>{"elevation", "orthomosaic.1", "shapes", "thumbnails"}));

        int olds = 0, news = 0;
        std::uint64_t n = 1;
        for (;; ++n) {
            SCOPED_TRACE("killed at file operation " + std::to_string(n));
            replaceTree(dir / "edited", dir / "work");
            const int status = saveInChild(w, n);
            ASSERT_TRUE(status == testing::kStoppedSaveStatus || status == 0) << status;
            const MosaicDigest now = digestOf(project);
            const bool isOld = now.text() == old.text();
            const bool isNew = now.text() == fresh.text();
            EXPECT_TRUE(isOld || isNew)
                << now.text() << "\nold " << old.text() << "\nnew " << fresh.text();
            olds += isOld;
            news += isNew;
            // The next committed save leaves only the folders the project names.
            auto next = std::make_shared<Workspace>();
            ASSERT_TRUE(next->openProject(project));
            next->chunkByKey(0)->frameAt(0)->load(ProgressCallback());
            ASSERT_TRUE(next->saveData(ProgressCallback()));
            next.reset();
            EXPECT_EQ(frameFolders(data),
                      (std::set<std::string>{"elevation", isNew ? "orthomosaic.1" : "orthomosaic",
                                             "shapes", "thumbnails"}));
            EXPECT_EQ(digestOf(project).text(), now.text());
            if (status == 0) {
                EXPECT_TRUE(isNew);
                break;
            }
            ASSERT_LT(n, 200u);
        }
        EXPECT_GT(n, 6u) << "the save should count its archives and its commit";
        EXPECT_GT(olds, 0);
        EXPECT_GT(news, 1);
    }
}

}  // namespace orthomosaic_edit_save_test
}  // namespace orb
