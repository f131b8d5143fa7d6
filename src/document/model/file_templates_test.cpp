/*
 * Checks how file name templates such as "out/{camera}.tif" are expanded for frames, cameras,
 * groups and chunks. SmallChunk builds the shared scene, and a test compares the expander's output
 * with the exact expected string, often from a table of cases. The tests fix three rules: a field
 * whose object is missing stays in the text as written, an inserted value is not scanned for
 * fields again, and labels and file names cannot bring in path separators. Frame numbers count
 * from 1 in the output although frames are indexed from 0. The file number is an argument of the
 * call, so {filenum} is replaced even when there is no object.
 */
#include "document/model/file_templates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"

namespace orb {
namespace file_templates_test {

struct Case {
    std::string text;
    std::string expected;
};

// A chunk "Chunk A" with three frames and two cameras, "IMG_1" and "IMG_2". In frame f (0-based)
// camera 1 has the photo "/data/set<f>/IMG_000<1>.JPG"; camera 2 has "/other/README" in every
// frame but the last, where it has no photo.
struct SmallChunk {
    // Cameras are added once, on the chunk, after the frames exist, and then read back from each
    // frame by index. The order of the two addCamera calls therefore fixes index 0 as "IMG_1" and
    // index 1 as "IMG_2".
    SmallChunk() {
        chunk = Chunk::create();
        chunk->setLabel("Chunk A");
        for (int f = 0; f < 3; ++f) {
            frames.push_back(chunk->addFrame());
        }
        first = chunk->addCamera();
        first->setLabel("IMG_1");
        second = chunk->addCamera();
        second->setLabel("IMG_2");
        for (std::size_t f = 0; f < frames.size(); ++f) {
            setPhoto(camera(f, 0), "/data/set" + std::to_string(f) + "/IMG_0001.JPG");
            // True for f = 0 and 1 of the three frames, which leaves camera 1 of frame 2 without a
            // photo for the tests that need one missing.
            if (f + 1 < frames.size()) {
                setPhoto(camera(f, 1), "/other/README");
            }
        }
        group = chunk->addCameraGroup();
        group->setLabel("Station");
    }
    std::shared_ptr<Camera> camera(std::size_t frame, std::size_t index) const {
        return frames[frame]->cameraAt(index);
    }
    // Static, so that a test can also swap the photo of a camera after the scene is built. The
    // photo goes to plane 0.
    static void setPhoto(const std::shared_ptr<Camera>& camera, const std::string& path) {
        auto photo = Photo::create();
        photo->setPath(path);
        camera->setPhoto(photo, 0);
    }

    // The scene's hold on the chunk: once a SmallChunk goes out of scope, a frame or camera a test
    // has kept can no longer reach it.
    std::shared_ptr<Chunk> chunk;
    std::vector<std::shared_ptr<Frame>> frames;
    std::shared_ptr<CameraBase> first;
    std::shared_ptr<CameraBase> second;
    std::shared_ptr<CameraGroup> group;
};

// Uses frame index 2, hence {frame} is 3, and file number 255, which is ff in hexadecimal and 377
// in octal. The table also fixes the less expected results: X gives lower case digits, + adds no
// sign, and ^ pads on the left as > does.
TEST(FileTemplates, FrameTemplateFormatsEachField) {
    const SmallChunk s;
    const Case cases[] = {
        {"{frame}", "3"},
        {"{frame:03}", "003"},
        {"{frame:>4}", "   3"},
        {"{frame:<4}|", "3   |"},
        {"{frame:*^4}", "***3"},
        {"{filenum:x}", "ff"},
        {"{filenum:X}", "ff"},
        {"{filenum:o}", "377"},
        {"{filenum:+d}", "255"},
        {"{chunklabel}_{frame}", "Chunk A_3"},
        {"{imagefolder}/mask.png", "/data/set2/mask.png"},
        // Fields the frame does not provide stay as written.
        {"{camera}{group}{filename}", "{camera}{group}{filename}"},
        {"{projectfolder}/{projectname}", "{projectfolder}/{projectname}"},
        {"{Frame}{date}", "{Frame}{date}"},
        {"x{frame:03", "x{frame:03"},
    };
    for (const auto& c : cases) {
        // The template is appended to the failure message, since the cases share this one
        // assertion.
        EXPECT_EQ(expandFrameTemplate(c.text, s.frames[2], 255), c.expected) << c.text;
    }
}

// A document that only knows its project file path.
class PathOwner : public ChunkOwner {
  public:
    explicit PathOwner(std::string path) : path_(std::move(path)) {}
    // The scene has a single chunk, so one index serves for any key.
    std::size_t chunkIndex(std::int32_t) const override { return 0; }
    std::string path() const override { return path_; }

  private:
    std::string path_;
};

// The project name loses only its last extension, so "survey.v2.orx" gives "survey.v2". A document
// with an empty path still provides the fields, as empty text; that differs from having no
// document, where the fields stay as written.
TEST(FileTemplates, ProjectFieldsComeFromTheChunksDocument) {
    struct Case {
        std::string projectPath;
        std::string expected;
    };
    const Case cases[] = {{"/work/site/survey.v2.orx", "/work/site|survey.v2|0"}, {"", "||0"}};
    for (const auto& c : cases) {
        // The test holds the document itself, because the chunk does not keep it alive; that is
        // what lets the reset below make the project fields unavailable.
        auto owner = std::make_shared<PathOwner>(c.projectPath);
        auto chunk = Chunk::createInDocument(owner, 0);
        auto frame = chunk->addFrame();
        EXPECT_EQ(expandFrameTemplate("{projectfolder}|{projectname}|{filenum}", frame, 0),
                  c.expected);
        EXPECT_EQ(expandChunkTemplate("{projectfolder}|{projectname}|{filenum}", chunk, 0),
                  c.expected);
        owner.reset();  // the document has gone: the fields stay as written
        EXPECT_EQ(expandFrameTemplate("{projectname}", frame, 0), "{projectname}");
    }
}

// The spec here is "03_{filenum", up to the first closing brace. Its leading 03 pads frame 1 to
// "001", the rest of it is ignored, and the inner field is swallowed, so the file number 7 does
// not appear.
TEST(FileTemplates, SpecRunsToTheFirstClosingBraceAfterTheColon) {
    const SmallChunk s;
    EXPECT_EQ(expandFrameTemplate("{frame:03_{filenum}", s.frames[0], 7), "001");
}

// Photo fields come from the camera's photo, the label from its chunk-level camera, and the frame
// fields from the frame that holds it.
TEST(FileTemplates, CameraTemplateTakesPhotoLabelAndFrameFields) {
    const SmallChunk s;
    struct CameraCase {
        std::size_t frame;
        std::size_t camera;
        std::string text;
        std::string expected;
    };
    // "IMG_1" has five characters, so a width of 8 with fill _ adds three underscores, while the
    // precision .2 does not shorten the label. "README" has no dot: its extension is replaced by
    // empty text rather than left as a field.
    const CameraCase cases[] = {
        {0, 0, "{filename}.{fileext}", "IMG_0001.JPG"},
        {0, 0, "{imagefolder}", "/data/set0"},
        {0, 0, "{camera:_>8}", "___IMG_1"},
        {0, 0, "{camera:.2}", "IMG_1"},
        {1, 0, "{camera}-{frame:02}-{filenum}-{chunklabel}", "IMG_1-02-4-Chunk A"},
        {0, 1, "{filename}|{fileext}|", "README||"},
        // {imagefolder} is the folder of the frame's first camera, whichever camera is expanded.
        {1, 1, "{imagefolder}/{camera}", "/data/set1/IMG_2"},
        // Without a photo the file fields stay; the others are replaced.
        {2, 1, "{filename}.{fileext} {camera}", "{filename}.{fileext} IMG_2"},
        {0, 0, "{group}{projectname}", "{group}{projectname}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expandCameraTemplate(c.text, s.camera(c.frame, c.camera), 4), c.expected)
            << c.text;
    }
}

// The group expander is told its frame, while the chunk expander takes the chunk's current frame,
// which is index 0 until it is set. A folder value keeps its slashes, unlike a label, so
// "{group}/{imagefolder}" gives two in a row when the folder starts with one.
TEST(FileTemplates, GroupAndChunkTemplatesUseTheirFrame) {
    SmallChunk s;
    EXPECT_EQ(expandGroupTemplate("{group}-{frame}.jpg", s.group, s.frames[1], 0), "Station-2.jpg");
    EXPECT_EQ(expandGroupTemplate("{group}/{imagefolder}", s.group, s.frames[0], 0),
              "Station//data/set0");

    EXPECT_EQ(expandChunkTemplate("{chunklabel}-{frame}-{filenum}", s.chunk, 0), "Chunk A-1-0");
    s.chunk->setCurrentFrame(2);
    EXPECT_EQ(expandChunkTemplate("{chunklabel}-{frame}-{imagefolder}", s.chunk, 0),
              "Chunk A-3-/data/set2");
    // A current frame index out of range gives no frame; the chunk's own label is still there.
    s.chunk->setCurrentFrame(7);
    EXPECT_EQ(expandChunkTemplate("{chunklabel}-{frame}-{imagefolder}", s.chunk, 0),
              "Chunk A-{frame}-{imagefolder}");
}

// Both kinds of slash in a label become underscores, so a label stays one path component. Dots
// inside a longer name are harmless and are kept, but a label that is just ".." is turned into
// "__", as it would otherwise name the parent folder.
TEST(FileTemplates, LabelsCannotAddFoldersOrClimbOut) {
    struct LabelCase {
        std::string label;
        std::string expected;  // of "out/{field}.tif"
    };
    const LabelCase cases[] = {
        {"a/b", "out/a_b.tif"},
        {"..", "out/__.tif"},
        {"../../etc/passwd", "out/.._.._etc_passwd.tif"},
        {"a\\..\\b", "out/a_.._b.tif"},
        {"/abs", "out/_abs.tif"},
    };
    for (const auto& c : cases) {
        // A new scene for each label, with the same label on chunk, camera and group, so that the
        // four expanders are held to one rule.
        SmallChunk s;
        s.chunk->setLabel(c.label);
        s.first->setLabel(c.label);
        s.group->setLabel(c.label);
        EXPECT_EQ(expandFrameTemplate("out/{chunklabel}.tif", s.frames[0], 0), c.expected);
        EXPECT_EQ(expandCameraTemplate("out/{camera}.tif", s.camera(0, 0), 0), c.expected);
        EXPECT_EQ(expandGroupTemplate("out/{group}.tif", s.group, s.frames[0], 0), c.expected);
        EXPECT_EQ(expandChunkTemplate("out/{chunklabel}.tif", s.chunk, 0), c.expected);
    }
}

TEST(FileTemplates, PhotoFileNamesAreInsertedAsNames) {
    SmallChunk s;
    // The last dot splits off an empty extension and leaves ".." as the file name, which gets the
    // same treatment as a label and becomes "__".
    SmallChunk::setPhoto(s.camera(0, 0), "/data/set0/...");
    EXPECT_EQ(expandCameraTemplate("out/{filename}", s.camera(0, 0), 0), "out/__");
    SmallChunk::setPhoto(s.camera(0, 0), "C:\\photos\\IMG.a\\b");
    // The path's backslashes became '/', so the file name is "b" and the folder "C:/photos/IMG.a".
    EXPECT_EQ(expandCameraTemplate("{imagefolder}|{filename}|{fileext}", s.camera(0, 0), 0),
              "C:/photos/IMG.a|b|");
}

// Expansion is a single pass over the template. If values were scanned again, the chunk label
// "{filenum}" would turn into 5 and the camera label "{frame:03}" into 001.
TEST(FileTemplates, TemplateTextInsideValuesIsNotExpanded) {
    SmallChunk s;
    s.chunk->setLabel("{filenum}");
    s.first->setLabel("{frame:03}");
    s.group->setLabel("{camera}");
    SmallChunk::setPhoto(s.camera(0, 0), "/data/{chunklabel}/{group}.{filenum}");
    EXPECT_EQ(expandFrameTemplate("{chunklabel}-{filenum}", s.frames[0], 5), "{filenum}-5");
    EXPECT_EQ(expandChunkTemplate("{chunklabel}{frame}", s.chunk, 5), "{filenum}1");
    EXPECT_EQ(expandCameraTemplate("{camera}-{frame}", s.camera(0, 0), 5), "{frame:03}-1");
    EXPECT_EQ(expandCameraTemplate("{filename}.{fileext}|{imagefolder}", s.camera(0, 0), 5),
              "{group}.{filenum}|/data/{chunklabel}");
    EXPECT_EQ(expandGroupTemplate("{group}{camera}", s.group, s.frames[0], 5), "{camera}{camera}");
}

TEST(FileTemplates, MissingObjectsLeaveTheirFields) {
    const std::string text = "{frame}{imagefolder}{chunklabel}{camera}{filename}{group}{filenum}";
    const std::string kept = "{frame}{imagefolder}{chunklabel}{camera}{filename}{group}9";
    EXPECT_EQ(expandFrameTemplate(text, nullptr, 9), kept);
    EXPECT_EQ(expandCameraTemplate(text, nullptr, 9), kept);
    EXPECT_EQ(expandGroupTemplate(text, nullptr, nullptr, 9), kept);
    EXPECT_EQ(expandChunkTemplate(text, nullptr, 9), kept);
    // An empty chunk has a label, though an empty one, so {chunklabel} vanishes from the result
    // while the fields that need a frame stay.
    EXPECT_EQ(expandChunkTemplate(text, Chunk::create(), 9),
              "{frame}{imagefolder}{camera}{filename}{group}9");
}

TEST(FileTemplates, ExpiredReferencesLeaveTheFieldsThatNeedThem) {
    const std::string text = "{frame}|{imagefolder}|{chunklabel}|{camera}|{filename}";
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Camera> camera;
    {
        // The inner scope destroys the chunk while one frame and one camera live on. The camera
        // comes from frame 2 and the kept frame is frame 1, so the camera's own frame is gone too.
        SmallChunk s;
        frame = s.frames[1];
        camera = s.camera(2, 0);
    }
    // The frame outlives its chunk: it keeps its cameras but has no position and no chunk label.
    EXPECT_EQ(expandFrameTemplate(text, frame, 0),
              "{frame}|/data/set1|{chunklabel}|{camera}|"
              "{filename}");
    // The camera outlives its frame: only its own fields remain.
    EXPECT_EQ(expandCameraTemplate(text, camera, 0),
              "{frame}|{imagefolder}|{chunklabel}|IMG_1|IMG_0001");
}

// A removed frame still reaches its chunk and so its label, but the chunk no longer lists it, so
// {frame} stays as written. The frames before it keep their numbers.
TEST(FileTemplates, FrameRemovedFromItsChunkHasNoPosition) {
    SmallChunk s;
    const auto removed = s.frames[2];
    s.chunk->removeFrames({removed->key});
    EXPECT_EQ(expandFrameTemplate("{frame}-{chunklabel}", removed, 0), "{frame}-Chunk A");
    EXPECT_EQ(expandFrameTemplate("{frame}-{chunklabel}", s.frames[1], 0), "2-Chunk A");
}

}  // namespace file_templates_test

}  // namespace orb
