// The layout step over photo files written in the test and a real workspace: where cameras go,
// the chooser's part, new chunks and the camera group, frames, sensors, orientations, references
// from GPS tags with the two XMP settings, and what a cancel or nothing loadable leaves.

#include <gtest/gtest.h>

#include <QSettings>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/framework/photo_adding.h"
#include "commands/framework/photo_layout_application.h"
#include "commands/framework/testing/command_doubles.h"
#include "commands/framework/testing/photo_fixtures.h"
#include "crs/coordinate_system.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/workspace.h"
#include "settings/testing/scratch_settings.h"

namespace orb {
namespace photo_layout_application_test {

namespace fs = std::filesystem;

// Installs a chooser that records what it was shown and gives a scripted answer; the doubles
// of the dialogs; settings in a scratch folder.
class LayoutStep : public ::testing::Test {
  protected:
    // The lambda holds a pointer to the fixture, so it must not outlive it. What the install call
    // returns is kept for TearDown to put back.
    void SetUp() override {
        testing::useScratchSettings();
        previous = installPhotoLayoutChooser([this](const std::vector<PhotoLayoutChoice>& c) {
            shown.push_back(c);
            return answer;
        });
    }
    // Takes the lambda out again before the fixture it points to is destroyed.
    void TearDown() override {
        (void)installPhotoLayoutChooser(previous);
        // Drops the values a test stored, such as the two XMP switches, so that they don't carry
        // over into the next test.
        QSettings().clear();
    }

    // Keeps the chunk's own camera order, so comparing the result with a list checks sorting as
    // well as content.
    std::vector<std::string> cameraLabels(const Chunk& chunk) const {
        std::vector<std::string> labels;
        for (const auto& camera : chunk.cameras()) {
            labels.push_back(camera->label());
        }
        return labels;
    }

    ScratchDirectory dir;
    // The tests read the messages meant for the user from dialogs->errors, which gathers them
    // until a test clears it.
    testing::InstalledDoubles doubles;
    PhotoLayoutChooser previous;
    // Index into the list of choices shown, or nullopt for a cancel. The lambda reads it at each
    // call, so a test can change it between two adds.
    std::optional<std::size_t> answer = 0;
    // One entry for each call of the chooser. If it stays empty, the layout was applied without
    // asking.
    std::vector<std::vector<PhotoLayoutChoice>> shown;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
};

TEST_F(LayoutStep, PlainFilesGoIntoTheChunkWithoutAChoiceSortedWithItsCameras) {
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    // A camera without a photo, there to be sorted between the new a.jpg and c.jpg.
    chunk->addCamera()->setLabel("b.jpg");
    if (!testing::haveExiftool()) {
        GTEST_FAIL() << "exiftool (Debian package libimage-exiftool-perl) writes the EXIF tags";
    }
    ASSERT_TRUE(testing::writeTestJpeg(dir / "c.jpg", 32, 24));
    ASSERT_TRUE(testing::writeTestJpeg(dir / "a.jpg", 32, 24));
    ASSERT_TRUE(testing::writeTestJpeg(dir / "d.jpg", 40, 30));
    // With the # exiftool takes 6 as the raw tag value instead of looking it up as a description.
    ASSERT_TRUE(testing::stampExif(dir / "d.jpg", "-Orientation#=6"));
    int owner = 0;
    std::vector<int> codes;
    // The address of the local owner identifies the connection. The handler writes to codes,
    // another local, so it has to be disconnected before the test ends.
    workspaceModified.connect(&owner, [&](Workspace* w, int code) {
        if (w == workspace.get()) {
            codes.push_back(code);
        }
    });
    // The paths are passed as c, a, d, so the sorted labels below can't simply be the input order.
    EXPECT_TRUE(addPhotoFiles(chunk, {dir / "c.jpg", dir / "a.jpg", dir / "d.jpg"}));
    workspaceModified.disconnect(&owner);

    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(workspace->chunks().size(), 1u);
    EXPECT_EQ(cameraLabels(*chunk), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    // Three files give one notification for the whole add, not one for each camera.
    EXPECT_EQ(codes, (std::vector<int>{kWorkspaceChunks}));
    const auto cameras = chunk->cameras();
    const auto frame = chunk->frameAt(0);
    EXPECT_EQ(frame->cameraByKey(cameras[0]->key)->photo(0)->path(), dir / "a.jpg");
    // Index 1 is b.jpg after sorting, and it still has no photo: the add doesn't fill cameras that
    // were there before.
    EXPECT_FALSE(frame->cameraByKey(cameras[1]->key)->photo(0));
    // Photos of one size and camera share a sensor; another size gets its own.
    ASSERT_TRUE(cameras[0]->sensor());
    EXPECT_EQ(cameras[0]->sensor(), cameras[2]->sensor());
    EXPECT_NE(cameras[0]->sensor(), cameras[3]->sensor());
    EXPECT_EQ(cameras[0]->orientation(), 0);  // no orientation tag
    EXPECT_EQ(cameras[3]->orientation(), 6);
}

TEST_F(LayoutStep, WithoutATargetChunkTheWorkspaceGetsANumberedOne) {
    // This label takes the number 1, so the new chunk has to become "Chunk 2".
    workspace->addChunk()->setLabel("Chunk 1");
    ASSERT_TRUE(testing::writeTestJpeg(dir / "a.jpg", 16, 16));
    AddPhotosJob job;
    job.workspace = workspace;
    // One group without a folder name, holding one single-page file without rig tags, makes
    // buildPhotoLayouts return a single proposal: a camera from each file.
    job.groups = {{"", "", {{dir / "a.jpg", {}, {}}}}};
    EXPECT_TRUE(addPhotoGroups(job));
    ASSERT_EQ(workspace->chunks().size(), 2u);
    const auto added = workspace->chunks().back();
    EXPECT_EQ(added->label(), "Chunk 2");
    EXPECT_EQ(cameraLabels(*added), (std::vector<std::string>{"a.jpg"}));

    // Nowhere to put new chunks: refused before anything changes.
    AddPhotosJob nowhere;
    // Neither chunk nor workspace is set in this job, which is an exception here and not a message
    // to the user.
    nowhere.groups = {{"", "", {{dir / "a.jpg", {}, {}}}}};
    EXPECT_THROW(addPhotoGroups(nowhere), std::runtime_error);
}

TEST_F(LayoutStep, WithoutAnActiveChunkOnlyTheChosenLayoutMakesChunks) {
    fs::create_directories(dir / "x");
    fs::create_directories(dir / "y");
    ASSERT_TRUE(testing::writeTestJpeg(dir / "x/1.jpg", 16, 16));
    ASSERT_TRUE(testing::writeTestJpeg(dir / "y/1.jpg", 16, 16));
    // No answer stands for the user closing the chooser.
    answer = std::nullopt;
    EXPECT_FALSE(addFolderToWorkspace(workspace, dir.path()));
    EXPECT_TRUE(workspace->chunks().empty());  // a cancel leaves no empty chunk behind
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0][0].intoTargetChunk);  // "add 1 chunks, ..."

    answer = 1;  // "Create chunk from each folder"
    EXPECT_TRUE(addFolderToWorkspace(workspace, dir.path()));
    ASSERT_EQ(workspace->chunks().size(), 2u);
    // Chunks made from folders carry the folder's name, here in the order x, y.
    EXPECT_EQ(workspace->chunks()[0]->label(), "x");
    EXPECT_TRUE(addPhotoFilesToWorkspace(workspace, {dir / "x/1.jpg"}));
    ASSERT_EQ(workspace->chunks().size(), 3u);
    // The two folder chunks are called "x" and "y", so number 1 is still free although this is the
    // third chunk.
    EXPECT_EQ(workspace->chunks()[2]->label(), "Chunk 1");
    EXPECT_EQ(cameraLabels(*workspace->chunks()[2]), (std::vector<std::string>{"1.jpg"}));

    // A missing workspace is reported in a dialog and by the return value, unlike the exception
    // addPhotoGroups throws for a job with nowhere to put chunks.
    EXPECT_FALSE(addPhotoFilesToWorkspace(nullptr, {dir / "x/1.jpg"}));
    EXPECT_EQ(doubles.dialogs->errors, (std::vector<std::string>{"No workspace"}));
}

TEST_F(LayoutStep, FolderChunksAreNewAndTheCameraGroupStaysWithItsOwnChunk) {
    for (const char* sub : {"a", "b", "c"}) {
        fs::create_directories(dir / sub);
        // The comparison adds 1 for folder c, so a and b get two files and c gets three. The
        // uneven counts matter for the proposals that match files across folders.
        for (int i = 1; i <= 2 + (sub[0] == 'c'); ++i) {
            ASSERT_TRUE(testing::writeTestJpeg(
                dir / (std::string(sub) + "/" + std::to_string(i) + ".jpg"), 16, 16));
        }
    }
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    const std::shared_ptr<CameraGroup> group = chunk->addCameraGroup();
    const auto groupKey = static_cast<std::int32_t>(group->key);

    answer = 1;  // "Create chunk from each folder"
    EXPECT_TRUE(addFolder(chunk, dir.path(), groupKey));
    ASSERT_EQ(shown.size(), 1u);
    const std::vector<PhotoLayoutChoice>& choices = shown[0];
    // Several named folders of single-page files without rig tags give, in this order: a camera
    // from each file, a chunk from each folder, folders as bands, folders as cameras, folders as
    // frames.
    ASSERT_EQ(choices.size(), 5u);
    EXPECT_EQ(choices[1].text.toStdString(), "Create chunk from each folder");
    EXPECT_EQ(choices[1].chunkCameras, (std::vector<int>{2, 2, 3}));
    EXPECT_FALSE(choices[1].intoTargetChunk);
    EXPECT_EQ(choices[1].icon, ":/images/icon32_chunks.png");
    EXPECT_TRUE(choices[0].intoTargetChunk);
    EXPECT_EQ(choices[0].icon, ":/images/icon32_chunk.png");
    // Only the folder with the most files takes part in the bands: one band each.
    EXPECT_EQ(choices[2].chunkCameras, (std::vector<int>{3}));
    EXPECT_FALSE(choices[2].multiband);
    // This proposal turns each folder into one camera, with 2, 2 and 3 frames. It leaves no folder
    // out, unlike the bands.
    EXPECT_TRUE(choices[3].multiframe);
    EXPECT_EQ(choices[3].icon, ":/images/icon32_chunk_multiframe.png");

    const auto chunks = workspace->chunks();
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_TRUE(chunk->cameras().empty());
    // Index 0 is the chunk the call was made for, which stays empty. The new ones follow it, so i
    // = 1 gives the label "a" and i = 3 gives "c".
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i]->label(), std::string(1, static_cast<char>('a' + i - 1)));
        for (const auto& camera : chunks[i]->cameras()) {
            // The group is the old chunk's: it has no place in a new one.
            EXPECT_FALSE(camera->group());
        }
    }
    EXPECT_EQ(chunks[3]->cameras().size(), 3u);

    answer = 0;  // into the chunk itself: its own group
    EXPECT_TRUE(addFolder(chunk, dir.path(), groupKey));
    // 2 + 2 + 3 files. The first call put nothing into this chunk, so the count comes from the
    // second call alone.
    ASSERT_EQ(chunk->cameras().size(), 7u);
    for (const auto& camera : chunk->cameras()) {
        EXPECT_EQ(camera->group(), group);
    }
}

TEST_F(LayoutStep, AMultiframeCameraAddsFramesTheOtherCamerasLeaveEmpty) {
    fs::create_directories(dir / "series");
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(testing::writeTestJpeg(dir / ("series/" + std::to_string(i) + ".jpg"), 16, 16));
    }
    ASSERT_TRUE(testing::writeTestJpeg(dir / "old.jpg", 16, 16));
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    // Gives the chunk a camera with one frame before the series arrives, so that the add has to
    // extend an existing chunk.
    ASSERT_TRUE(addPhotoFiles(chunk, {dir / "old.jpg"}));
    ASSERT_EQ(chunk->frameCount(), 1u);

    // For a single named folder this is the second proposal. With several folders, index 1 would
    // be a chunk from each folder instead.
    answer = 1;  // "Create multiframe cameras from folders as cameras"
    // The trailing slash must not end up in the folder name: the camera is still expected to be
    // called "series".
    EXPECT_TRUE(addFolder(chunk, (dir / "series") + "/"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0][1].text.toStdString(), "Create multiframe cameras from folders as cameras");
    EXPECT_TRUE(shown[0][1].intoTargetChunk);
    // The chunk grows from one frame to the length of the longest new camera, here the five files
    // of the series.
    ASSERT_EQ(chunk->frameCount(), 5u);
    EXPECT_EQ(cameraLabels(*chunk), (std::vector<std::string>{"old.jpg", "series"}));
    const auto cameras = chunk->cameras();
    for (std::size_t f = 0; f < 5; ++f) {
        const auto frame = chunk->frameAt(f);
        // The old camera has its photo in frame 0 and nothing in the four frames that were added.
        EXPECT_EQ(static_cast<bool>(frame->cameraByKey(cameras[0]->key)->photo(0)), f == 0) << f;
        const auto photo = frame->cameraByKey(cameras[1]->key)->photo(0);
        ASSERT_TRUE(photo) << f;
        // File f + 1 lands in frame f, so the frames follow the order of the file names.
        EXPECT_EQ(photo->path(), dir / ("series/" + std::to_string(f + 1) + ".jpg"));
    }
}

TEST_F(LayoutStep, GpsPhotosSwitchAChunkToWgs84UnlessItAlreadyHasReferences) {
    if (!testing::haveExiftool()) {
        GTEST_FAIL() << "exiftool (Debian package libimage-exiftool-perl) writes the GPS tags";
    }
    ASSERT_TRUE(testing::writeTestJpeg(dir / "gps.jpg", 16, 16));
    ASSERT_TRUE(testing::stampExif(dir / "gps.jpg", testing::gpsAssignments(50.5, 14.25, 300)));
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    const CoordinateSystem wgs84("EPSG::4326");

    std::shared_ptr<Chunk> fresh = workspace->addChunk();
    // A coordinate system alone doesn't count as having references: the chunk holds no located
    // camera or marker, so the add may replace it.
    fresh->setCrs(utm);
    ASSERT_TRUE(addPhotoFiles(fresh, {dir / "gps.jpg"}));
    EXPECT_TRUE(fresh->frameBase()->crs() == wgs84);
    const CameraReference reference = fresh->cameras().at(0)->reference();
    ASSERT_TRUE(reference.hasLocation);
    // The helper takes latitude first, but the reference stores longitude in x and latitude in y,
    // so 50.5, 14.25 comes back as x = 14.25 and y = 50.5.
    EXPECT_NEAR(reference.location.x, 14.25, 1e-9);
    EXPECT_NEAR(reference.location.y, 50.5, 1e-9);
    EXPECT_NEAR(reference.location.z, 300, 1e-9);

    std::shared_ptr<Chunk> surveyed = workspace->addChunk();
    surveyed->setCrs(utm);
    // One located marker is enough to keep the chunk in its system, even with no camera in it yet.
    MarkerReference marked;
    marked.location = {450000, 5590000, 200};
    marked.hasLocation = true;
    surveyed->addMarker()->setReference(marked);
    ASSERT_TRUE(addPhotoFiles(surveyed, {dir / "gps.jpg"}));
    EXPECT_TRUE(surveyed->frameBase()->crs() == utm);
    // The photo's degrees are not stored as a location next to marker coordinates in metres, so
    // the camera is added without one.
    EXPECT_FALSE(surveyed->cameras().at(0)->reference().hasLocation);
}

// Photos with GPS positions, added before anything is aligned: there is nothing to fit yet, so
// nothing is said of references that fix no similarity. Positions without an altitude come in
// ticked (nobody unticked them), marked as having none.
TEST_F(LayoutStep, AddingGpsPhotosSaysNothingOfAFitBeforeTheAlignment) {
    if (!testing::haveExiftool()) {
        GTEST_FAIL() << "exiftool (Debian package libimage-exiftool-perl) writes the GPS tags";
    }
    for (const bool altitude : {true, false}) {
        SCOPED_TRACE(altitude ? "with altitudes" : "without altitudes");
        std::vector<std::string> paths;
        for (int i = 0; i < 3; ++i) {
            // The two passes use different file names, so the second doesn't stamp over files the
            // first has already added.
            const std::string path =
                dir / ((altitude ? "alt" : "flat") + std::to_string(i) + ".jpg");
            ASSERT_TRUE(testing::writeTestJpeg(path, 16, 16));
            // Only the latitude changes, by 0.0001 degrees a photo, so the three positions lie on
            // one line. Points on a line leave the rotation about it open, which is why they fix
            // no similarity.
            std::string tags = testing::gpsAssignments(50.06 + 1e-4 * i, 19.94, 300);
            if (!altitude) {
                // An empty value makes exiftool delete the tag. These follow the assignments that
                // set the altitude, so the position stays and the altitude goes.
                tags += " -GPSAltitude= -GPSAltitudeRef=";
            }
            ASSERT_TRUE(testing::stampExif(path, tags));
            paths.push_back(path);
        }
        // A new chunk for each pass keeps the camera count at three and the references of one pass
        // out of the other.
        std::shared_ptr<Chunk> chunk = workspace->addChunk();
        ::orb::testing::LogCapture log;
        ASSERT_TRUE(addPhotoFiles(chunk, paths));
        // Looks for the name anywhere in the captured output, so rewording the message around it
        // doesn't let it slip through.
        EXPECT_EQ(log.out().find("updateTransform"), std::string::npos) << log.out();
        ASSERT_EQ(chunk->cameraCount(), 3u);
        for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
            const CameraReference r = camera->reference();
            EXPECT_TRUE(r.hasLocation);
            EXPECT_TRUE(r.enabled);
            EXPECT_EQ(r.hasAltitude, altitude);
        }
    }
}

TEST_F(LayoutStep, XmpAnglesAndAccuraciesAreReadOnlyWhenTheSettingsSaySo) {
    const std::string packet =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description xmlns:Camera='http://pix4d.com/camera/1.0/' Camera:Yaw='10' "
        "Camera:Pitch='20' Camera:Roll='30' Camera:GPSXYAccuracy='2' Camera:GPSZAccuracy='3'/>"
        "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    if (!testing::haveExiftool()) {
        GTEST_FAIL() << "exiftool (Debian package libimage-exiftool-perl) writes the GPS tags";
    }
    TagMap tags;
    // The packet is handed over as raw bytes with its length, as the tag holds binary data and not
    // a string.
    tags[ImageTagXMP] =
        Variant(reinterpret_cast<const unsigned char*>(packet.data()), packet.size());
    ASSERT_TRUE(testing::writeTestJpeg(dir / "xmp.jpg", 16, 16, tags));
    // Stamping edits an existing file, so it comes after the writing. The packet has to survive
    // it, or the cases below would find no angles.
    ASSERT_TRUE(testing::stampExif(dir / "xmp.jpg", testing::gpsAssignments(50.5, 14.25, 300)));
    struct Case {
        bool orientation;
        bool accuracy;
    };
    // The four combinations show that each switch works alone: turning on the angles doesn't bring
    // in the accuracies, nor the other way round.
    for (const Case c :
         {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::to_string(c.orientation) + std::to_string(c.accuracy));
        {
            // The inner block ends this object before the photos are added, and its destructor
            // writes out pending changes.
            QSettings settings;
            settings.setValue("main/load_xmp_orientation", c.orientation);
            settings.setValue("main/load_xmp_accuracy", c.accuracy);
        }
        // Each case gets its own chunk, so cameras().at(0) is the camera just added under the
        // current settings.
        std::shared_ptr<Chunk> chunk = workspace->addChunk();
        ASSERT_TRUE(addPhotoFiles(chunk, {dir / "xmp.jpg"}));
        const CameraReference reference = chunk->cameras().at(0)->reference();
        // The position comes from the GPS tags and must be there in all four cases, whatever the
        // two XMP switches say.
        EXPECT_TRUE(reference.hasLocation);
        EXPECT_EQ(reference.hasRotation, c.orientation);
        EXPECT_EQ(reference.hasAccuracy, c.accuracy);
        if (c.orientation) {
            // Yaw is the first angle of the rotation, so Camera:Yaw='10' is expected in x.
            EXPECT_NEAR(reference.rotation.x, 10, 1e-9);
        }
        if (c.accuracy) {
            // The vertical accuracy of 3 belongs in z. The horizontal one is 2, so a mix-up of the
            // two would show.
            EXPECT_NEAR(reference.accuracy.z, 3, 1e-9);
        }
    }
}

TEST_F(LayoutStep, ACancelledOrImpossibleChoiceChangesNothing) {
    fs::create_directories(dir / "x");
    fs::create_directories(dir / "y");
    ASSERT_TRUE(testing::writeTestJpeg(dir / "x/1.jpg", 16, 16));
    ASSERT_TRUE(testing::writeTestJpeg(dir / "y/1.jpg", 16, 16));
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    // The first answer is a cancel, the second an index far beyond the proposals for two folders.
    // Both have to end the same way.
    for (const std::optional<std::size_t> a :
         {std::optional<std::size_t>(), std::optional<std::size_t>(99)}) {
        answer = a;
        EXPECT_FALSE(addFolder(chunk, dir.path()));
        EXPECT_EQ(workspace->chunks().size(), 1u);
        EXPECT_TRUE(chunk->cameras().empty());
    }
    // The chooser was asked once for each answer, so the adds got as far as the choice and stopped
    // there.
    EXPECT_EQ(shown.size(), 2u);
    // Neither answer is treated as an error, so the user sees no message.
    EXPECT_TRUE(doubles.dialogs->errors.empty());
}

TEST_F(LayoutStep, NothingLoadableSaysSoUnlessSilentAndACancelledLoadingIsShown) {
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    // The name ends in .jpg but the content is plain text, so the file is refused by what is in it
    // and not by its extension.
    const std::string text = dir.write("notes.jpg", "not a photo");
    EXPECT_FALSE(addPhotoFiles(chunk, {text}));
    EXPECT_EQ(doubles.dialogs->errors,
              (std::vector<std::string>{"Can't load photos: " + text +
                                        " (not an image file of a known format)"}));
    doubles.dialogs->errors.clear();
    // The last argument asks for silence: the result is still false, but the dialog stays away.
    EXPECT_FALSE(addPhotoFiles(chunk, {text}, -1, true));
    EXPECT_TRUE(doubles.dialogs->errors.empty());
    // An empty list has no file to complain about, so it gives no message even without the silent
    // flag.
    EXPECT_FALSE(addPhotoFiles(chunk, {}));
    EXPECT_TRUE(doubles.dialogs->errors.empty());

    // A cancel in the progress dialog: the guard shows it and nothing is added.
    ASSERT_TRUE(testing::writeTestJpeg(dir / "a.jpg", 16, 16));
    class Cancelling : public ProgressCallback {
      public:
        // Throws at the first progress report, so the job stops as soon as it reports any
        // progress.
        void setProgress(double) const override { throw aborted(); }
    };
    // Runs the job directly with the cancelling callback, which lives until the job returns or
    // throws. The runner is global, so the old one is put back right after the add.
    CommandRunner old =
        installCommandRunner([](const CommandResultJob& job) { return job(Cancelling()); });
    EXPECT_FALSE(addPhotoFiles(chunk, {dir / "a.jpg"}));
    (void)installCommandRunner(old);
    // The list was empty before, so this one entry comes from the cancel.
    EXPECT_EQ(doubles.dialogs->errors.size(), 1u);
    EXPECT_TRUE(chunk->cameras().empty());
}

TEST_F(LayoutStep, ChoicesCountWhatEachProposalMakes) {
    AddPhotosJob job;
    for (const char* band : {"green", "nir"}) {
        PhotoGroup group{std::string("/m/") + band, band, {}};
        for (int i = 1; i <= 3; ++i) {
            // These files are built in memory and not written to disk, as the test builds and
            // describes layouts without applying them.
            group.files.push_back(
                testing::loadedPhotoFile(group.folderPath + "/" + std::to_string(i) + ".jpg"));
        }
        job.groups.push_back(group);
    }
    const auto layouts = buildPhotoLayouts(job);
    ASSERT_EQ(layouts.size(), 5u);
    struct Expected {
        std::vector<int> cameras;
        bool multiframe;
        bool multiband;
        const char* icon;
    };
    // In the order of buildPhotoLayouts, for two folders of three files: six cameras in one chunk,
    // three in each of two chunks, three cameras of two bands, two cameras of three frames, three
    // cameras of two frames.
    const Expected expected[] = {
        {{6}, false, false, ":/images/icon32_chunk.png"},
        {{3, 3}, false, false, ":/images/icon32_chunks.png"},
        {{3}, false, true, ":/images/icon32_chunk_multiplane.png"},
        {{2}, true, false, ":/images/icon32_chunk_multiframe.png"},
        {{3}, true, false, ":/images/icon32_chunk_multiframe.png"},
    };
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        SCOPED_TRACE(i);
        // The job is passed along with the layout because whether a proposal goes into an existing
        // chunk depends on it.
        const PhotoLayoutChoice choice = describePhotoLayoutChoice(layouts[i], job);
        EXPECT_EQ(choice.text, layouts[i].label);
        EXPECT_EQ(choice.chunkCameras, expected[i].cameras);
        EXPECT_EQ(choice.multiframe, expected[i].multiframe);
        EXPECT_EQ(choice.multiband, expected[i].multiband);
        EXPECT_EQ(choice.icon, expected[i].icon);
        EXPECT_FALSE(choice.intoTargetChunk);  // no target chunk
    }
    // Several chunks of several frames.
    PhotoLayout frames{"frames", {{"a", {{"x", {{}, {}}}}}, {"b", {}}}};
    // The layout is made by hand: chunk a has one camera with two frames, chunk b has no cameras.
    // A single multiframe camera among several chunks is enough for this icon.
    EXPECT_EQ(describePhotoLayoutChoice(frames, job).icon, ":/images/icon32_chunks_multiframe.png");
}

TEST_F(LayoutStep, APhotoThatCannotBeOpenedLeavesItsCameraWithoutIt) {
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    // A plane of a file gone since its headers were read (no header at hand to reuse).
    PhotoFile gone = testing::loadedPhotoFile(dir / "gone.jpg");
    gone.pages[0].channels = 0;
    AddPhotosJob job;
    job.chunk = chunk;
    job.groups = {{"", "", {gone}}};
    const auto layouts = buildPhotoLayouts(job);
    ASSERT_EQ(layouts.size(), 1u);
    // Applied directly, without the chooser. The missing file must not make this throw.
    applyPhotoLayout(layouts[0], job);
    ASSERT_EQ(chunk->cameras().size(), 1u);
    const auto camera = chunk->cameras()[0];
    // The camera is kept with its label although its photo could not be opened, so the user can
    // see which file is affected.
    EXPECT_EQ(camera->label(), "gone.jpg");
    EXPECT_FALSE(chunk->frameAt(0)->cameraByKey(camera->key)->photo(0));
    EXPECT_EQ(camera->orientation(), 0);
    // The sensor is there even without the photo, and the orientation stays at its "no tag" value
    // of 0.
    EXPECT_TRUE(camera->sensor());
}

}  // namespace photo_layout_application_test
}  // namespace orb
