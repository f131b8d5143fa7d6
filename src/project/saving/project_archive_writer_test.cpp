// The zipped project writer: versions and entry names, the shared elements, and whole documents
// written in every version and read back by the zipped project loader, with unzip and xmllint as
// independent checks of the archive and of doc.xml.
#include "project/saving/project_archive_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/components/component_registry.h"
#include "document/components/depth_maps.h"
#include "document/components/masks.h"
#include "document/components/point_cloud.h"
#include "document/components/point_cloud_ply.h"
#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "formats/zip/zip_reader.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/typed_image.h"
#include "project/loading/project_archive_reader.h"
#include "project/loading/testing/orz_test_document.h"
#include "project/loading/workspace.h"

namespace orb {
namespace project_archive_writer_test {

using NodePtr = std::shared_ptr<XMLDocument::Node>;

// Asks the shell whether it can find the tool, with all output discarded; exit status 0 means
// found. The name goes into the command unquoted, so it must be a plain word, as it is in the
// calls here.
bool haveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns what the command writes to its standard output. The exit status isn't reported, and a
// pipe that can't be opened gives an empty string, so a caller sees such a failure as missing
// output.
std::string runOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return out;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        // Appends by count, not as a C string, so short reads and zero bytes come through intact.
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

// The doc.xml of the archive, parsed.
std::shared_ptr<XMLDocument> readDocXml(const std::string& path) {
    ZipReader zip;
    std::string text;
    // An archive that won't open, a missing doc.xml and text that doesn't parse all give null, so
    // callers assert on the result before using it.
    if (!zip.open(path) || !zip.readEntry("doc.xml", text)) {
        return nullptr;
    }
    auto doc = std::make_shared<XMLDocument>("none");
    if (!doc->fromString(text)) {
        return nullptr;
    }
    return doc;
}

// The element at a path of child names (first match at each step); null when absent.
NodePtr at(const NodePtr& from, const std::vector<std::string>& names) {
    NodePtr node = from;
    for (const std::string& name : names) {
        // Once a step finds nothing, node stays null through the remaining names, so a long path
        // needs one check at its end instead of one per level.
        node = node ? node->findChild(name) : nullptr;
    }
    return node;
}

// Keeps the order of the element, so comparing the result with a list checks the order of the
// attributes as well as their names.
std::vector<std::string> attributeNames(const NodePtr& node) {
    std::vector<std::string> names;
    for (const auto& a : node->attributes()) {
        names.push_back(a.name);
    }
    return names;
}

// Like attributeNames() it keeps the order, and repeated children appear once for each occurrence.
std::vector<std::string> childNames(const NodePtr& node) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < node->childCount(); ++i) {
        names.push_back(node->child(i)->name);
    }
    return names;
}

// Makes a mask of 4 by 3 pixels in one channel, each row counting up from the value: 40 gives 40,
// 41, 42, 43. Different start values therefore give different images.
std::shared_ptr<Mask> maskOf(unsigned char value) {
    typed_image<unsigned char> image(4, 3, 1);
    for (std::size_t y = 0; y < 3; ++y) {
        for (std::size_t x = 0; x < 4; ++x) {
            // The sum has the wider type of x and is narrowed back to a byte. Start values above
            // 252 would wrap round to 0; those used here end at 93 at most.
            image.at(x, y, 0) = static_cast<unsigned char>(value + x);
        }
    }
    auto mask = std::make_shared<Mask>();
    mask->setImage(image);
    return mask;
}

// Wraps a list of elements in the shared holder that the PointCloud setters take. The caller names
// the Holder, and the Element is deduced from the argument.
template <class Holder, class Element>
std::shared_ptr<Holder> holderOf(const PointCloudElements<Element>& elements) {
    auto holder = std::make_shared<Holder>();
    holder->elements = elements;
    return holder;
}

// The document the round trips write: one chunk with a sensor, a group, two cameras (keys 7 and
// 3) with photos, a mask and a thumbnail, two markers with projections, a scale bar between them
// and a tie point cloud of three tracks.
struct Fixture {
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk;
    std::string folder;
    // The encoded bytes as they were before the save. The round trips compare them with the
    // archive entries and with the loaded objects, so an image that was decoded and encoded again
    // on the way could be noticed.
    std::string maskBytes;
    std::string thumbBytes;
    std::string depthBytes;

    // The folder must be the one the archive is saved to: the photo paths are built below it, and
    // the tests expect them to be relative in doc.xml.
    explicit Fixture(const std::string& dir) : folder(dir) {
        chunk = Chunk::create();
        chunk->setLabel("Site A");
        chunk->meta()->setValue("Info/Note", "field day");
        // EXPECT and not ASSERT, because a fatal assertion returns from its function and can't be
        // used in a constructor. The key 4 differs from the chunk's position 0, so the tests can
        // tell a kept key from a renumbered one.
        EXPECT_TRUE(workspace->insertChunkWithKey(4, chunk));
        workspace->setActiveChunk(chunk);
        workspace->meta()->setValue("Info/Author", "surveyor");

        const auto sensor = chunk->addSensor();
        sensor->setLabel("Cam (35 mm)");
        sensor->setType(Calibration::frame, 0);
        sensor->setSize(400, 300, 0);
        sensor->setPixelSize({0.004, 0.004}, 0);
        sensor->setFocalLength(35, 0);
        sensor->setFixed(false, 0);
        // The nonzero b1 makes the two focal lengths in the file differ, 420.75 and 420.25. p1 and
        // p2 differ in size and sign, so exchanging them would show after loading.
        Calibration adjusted;
        adjusted.width = 400;
        adjusted.height = 300;
        adjusted.f = 420.25;
        adjusted.cx = 1.5;
        adjusted.cy = -2.25;
        adjusted.b1 = 0.5;
        adjusted.k1 = 0.01;
        adjusted.p1 = 0.001;
        adjusted.p2 = -0.002;
        sensor->setCalibration(adjusted, 0);

        const auto group = chunk->addCameraGroup();
        group->setLabel("Flight 1");
        // The cameras are added with 7 before 3, so table order, key order and position all
        // differ. By position camera 7 is 0 and camera 3 is 1; sorted by key, camera 3 comes
        // first. Tests of ids depend on this.
        const auto camera7 = chunk->addCameraWithKey(7);
        const auto camera3 = chunk->addCameraWithKey(3);
        camera7->setLabel("IMG_7");
        camera3->setLabel("IMG_3");
        camera7->setSensor(sensor);
        camera3->setSensor(sensor);
        // Camera 3 stays outside the group, so the camera table holds a grouped camera and an
        // ungrouped one.
        camera7->setGroup(group);
        Matrix4x4 pose = Matrix4x4::identity();
        pose(0, 3) = 10.5;
        pose(1, 3) = -3.25;
        // Camera 7 alone gets a pose, and the loaded camera 3 is expected to have none.
        camera7->setTransform(pose);
        CameraReference reference;
        reference.location = {100.5, 200.25, 30};
        reference.hasLocation = true;
        reference.accuracy = {1, 1, 2};
        reference.hasAccuracy = true;
        camera3->setReference(reference);
        // A GPS fix without an altitude: longitude and latitude over no measured height.
        CameraReference fix;
        fix.location = {14.25, 50.5, 0};
        fix.hasLocation = true;
        fix.hasAltitude = false;
        camera7->setReference(fix);

        const auto frame = chunk->addFrame();
        const char* names[] = {"photos/IMG_7.jpg", "photos/IMG_3.jpg"};
        const std::shared_ptr<CameraBase> cameras[] = {camera7, camera3};
        for (int i = 0; i < 2; ++i) {
            auto photo = Photo::create();
            // The path starts with the project's folder, so a save with relative paths writes
            // "photos/IMG_7.jpg". No image is created at these places; the tests work with the
            // paths alone.
            photo->setPath(folder + "/" + names[i]);
            frame->cameraByKey(cameras[i]->key)->setPhoto(photo, 0);
        }
        auto masks = std::make_shared<Masks>();
        const auto mask = maskOf(40);
        maskBytes = mask->data;
        // The mask belongs to camera 7, while the thumbnail and the depth map below belong to
        // camera 3. With one camera lacking each item, the tests can also notice an item attached
        // to the wrong camera.
        masks->setMask(camera7->key, mask, 0);
        frame->setMasks(masks);
        auto thumbnails = std::make_shared<Thumbnails>();
        auto thumbnail = std::make_shared<Thumbnail>();
        // Borrows the encoded image of a mask as thumbnail data, which is why the entry is
        // expected as thumb0.png. The start value 90 keeps it different from the mask of camera 7.
        thumbBytes = maskOf(90)->data;
        thumbnail->data = thumbBytes;
        thumbnails->setThumbnail(camera3->key, 0, thumbnail);
        frame->setThumbnails(thumbnails);
        auto depthMaps = std::make_shared<DepthMaps>();
        auto depth = std::make_shared<DepthMap>();
        typed_image<float> depthImage(4, 3, 1);
        depthImage.at(1, 2, 0) = 7.5f;
        depth->setImage(depthImage);
        depth->calibration = adjusted;
        // Differs from the 420.25 of the sensor, so reading back 333.5 shows that the depth map
        // kept a calibration of its own.
        depth->calibration.f = 333.5;
        depthBytes = depth->imageData;
        depthMaps->setDepthMap(camera3->key, depth);
        frame->setDepthMaps(depthMaps);

        const auto marker1 = chunk->addMarker();
        const auto marker2 = chunk->addMarker();
        marker1->setLabel("point 1");
        marker2->setLabel("point 2");
        MarkerReference markerReference;
        markerReference.location = {1, 2, 3};
        markerReference.hasLocation = true;
        marker1->setReference(markerReference);
        MarkerProjection projection;
        projection.coord = {12.5f, 34.25f};
        projection.pinned = true;
        // The projection is set on the frame's marker and names the frame's camera, both looked up
        // by key, not on the chunk's objects from which the keys come.
        frame->markerByKey(marker1->key)->setProjection(*frame->cameraByKey(7), projection, 0);
        // The order of the ends matters: marker1 is the first, and the round trip checks that it
        // comes back as point 0.
        const auto scalebar = chunk->addMarkerScalebar(marker1, marker2);
        scalebar->setLabel("bar");
        ScalebarReference barReference;
        barReference.distance = 2.5;
        barReference.hasDistance = true;
        scalebar->setReference(barReference);

        auto cloud = std::make_shared<PointCloud>();
        PointCloudElements<PointCloud::Track> tracks(3);
        // Colours one track out of three, so a shifted or reordered track list shows at index 1.
        tracks[1].color[0] = 200;
        PointCloudElements<PointCloud::Point> points(3);
        for (std::uint32_t i = 0; i < 3; ++i) {
            // Point i lies at x = i and y = 2i, so point 2 has y = 4, the value that the tie point
            // test looks for.
            points[i].coord[0] = float(i);
            points[i].coord[1] = float(i) * 2;
            points[i].flags = PointCloud::Point::kValid;
            points[i].track_id = i;
        }
        // Every track seen by both cameras (older files drop tracks seen fewer than twice).
        PointCloudElements<PointCloud::Projection> projections7(3);
        PointCloudElements<PointCloud::Projection> projections3(3);
        for (std::uint32_t i = 0; i < 3; ++i) {
            // Camera 7 gets x values 5, 6, 7 and camera 3 gets y values 20, 21, 22. As they use
            // different axes, exchanged projections can't pass for each other.
            projections7[i].coord[0] = float(5 + i);
            projections7[i].track_id = i;
            projections3[i].coord[1] = float(20 + i);
            projections3[i].track_id = i;
        }
        cloud->setTracks(holderOf<PointCloud::Tracks>(tracks));
        cloud->setPoints(holderOf<PointCloud::Points>(points));
        cloud->setProjections(7, holderOf<PointCloud::Projections>(projections7), 0);
        cloud->setProjections(3, holderOf<PointCloud::Projections>(projections3), 0);
        frame->setPointCloud(cloud);
    }
};

class ProjectArchiveWriterTest : public ::testing::Test {
  protected:
    // Runs once before the first test. ProjectArchiveRoundTrip inherits it, so the components are
    // also registered before the tests of that suite.
    static void SetUpTestSuite() { registerDocumentComponents(); }
};

TEST_F(ProjectArchiveWriterTest, AcceptsExactlyTheSixVersions) {
    struct Case {
        const char* text;
        bool known;
    };
    // The match is exact: "1.2" isn't completed to "1.2.0", a leading space isn't trimmed, and the
    // empty string is refused too.
    const Case cases[] = {{"0.8.5", true},   {"0.9.0", true}, {"0.9.1", true}, {"1.0.0", true},
                          {"1.1.0", true},   {"1.2.0", true}, {"1.2", false},  {"1.3.0", false},
                          {" 1.2.0", false}, {"", false}};
    for (const Case& c : cases) {
        ProjectArchiveWriter writer;
        EXPECT_EQ(ProjectArchiveWriter::isKnownVersion(c.text), c.known) << c.text;
        // Starts each case from a known version, so that a refused text can be seen to leave the
        // earlier version in place.
        EXPECT_EQ(writer.setVersion("0.9.1"), true);
        EXPECT_EQ(writer.setVersion(c.text), c.known) << c.text;
        EXPECT_EQ(writer.version, c.known ? std::string(c.text) : "0.9.1") << c.text;
    }
    ProjectArchiveWriter writer;
    // A writer on which no version was set uses 1.2.0, the newest one it accepts.
    EXPECT_EQ(writer.version, "1.2.0");
    EXPECT_TRUE(writer.atLeast("1.1.0"));
    ASSERT_TRUE(writer.setVersion("1.0.0"));
    // atLeast() asks about the version set on the writer, so the same question that was true for
    // 1.2.0 is false after the change to 1.0.0.
    EXPECT_FALSE(writer.atLeast("1.1.0"));
    EXPECT_TRUE(writer.atLeast("0.9.0"));
}

TEST_F(ProjectArchiveWriterTest, NamesEntriesByCounterAndStoredFormat) {
    struct Case {
        std::string bytes;
        const char* mask;
        const char* depth;
        const char* thumb;
    };
    // The extension follows from the leading bytes and from the kind of entry. JPEG data gets
    // ".jpg" as a thumbnail but no extension as a mask or depth map, and EXR data gets one
    // everywhere except as a mask. Unrecognised or empty data is no error and gives an empty
    // extension.
    const Case cases[] = {
        {"\x89PNG\r\n", ".png", ".png", ".png"},
        {"II*\0", ".tif", ".tif", ".tif"},
        {"MM\0*", ".tif", ".tif", ".tif"},
        {"\xFF\xD8\xFF\xE0", "", "", ".jpg"},
        {"v/1\x01", "", ".exr", ".exr"},
        // PNM entries take the extension of the kind they hold.
        {"Pf\n1", ".pfm", ".pfm", ".pfm"},
        {"P6\n1", ".ppm", ".ppm", ".ppm"},
        {"P5\n1", ".pgm", ".pgm", ".pgm"},
        {"BM\0\0", "", "", ""},
        {"x", "", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProjectArchiveWriter::maskExtension(c.bytes), c.mask) << c.bytes;
        EXPECT_EQ(ProjectArchiveWriter::depthMapExtension(c.bytes), c.depth) << c.bytes;
        EXPECT_EQ(ProjectArchiveWriter::thumbnailExtension(c.bytes), c.thumb) << c.bytes;
    }
    // entryName() takes the counter by reference, uses its value and raises it. A name without an
    // extension uses up a number as well, so after mask0.png and mask1 the counter is 2.
    std::uint32_t counter = 0;
    EXPECT_EQ(ProjectArchiveWriter::entryName("mask", counter, ".png"), "mask0.png");
    EXPECT_EQ(ProjectArchiveWriter::entryName("mask", counter, ""), "mask1");
    EXPECT_EQ(counter, 2u);
}

TEST_F(ProjectArchiveWriterTest, WritesCalibrationsInEachVersionsForm) {
    // In the file fx is f + b1 = 1000 + 2 = 1002 and fy is f = 1000. The principal point is stored
    // from the image corner and not from the centre: 4000 / 2 + 3 = 2003 and 3000 / 2 - 1 = 1499.
    Calibration c;
    c.type = Calibration::frame;
    c.width = 4000;
    c.height = 3000;
    c.f = 1000;
    c.b1 = 2;
    c.cx = 3;
    c.cy = -1;
    c.k1 = 0.5;
    c.p1 = 0.25;
    c.p2 = -0.125;
    struct Case {
        const char* version;
        Calibration::Type type;
        std::vector<std::string> attributes;
        std::vector<std::string> children;
    };
    // The children that follow the image size, in file order. There is no b1, as it is contained
    // in fx, and terms that weren't set above, such as k2, aren't expected in the file.
    const std::vector<std::string> terms = {"fx", "fy", "cx", "cy", "k1", "p1", "p2"};
    // Takes the list by value and extends the copy, so each case states just the size elements
    // that come before the common terms.
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), terms.begin(), terms.end());
        return head;
    };
    // Version 0.8.5 writes no image size, 0.9.0 writes it as two elements, and from 0.9.1 on it is
    // a single "resolution". The "type" attribute is expected for frame and fisheye from 0.9.1 on;
    // for the type values 0 and 3 it is left out.
    const Case cases[] = {
        {"0.8.5", Calibration::frame, {"class"}, terms},
        {"0.9.0", Calibration::frame, {"class"}, with({"width", "height"})},
        {"0.9.1", Calibration::frame, {"type", "class"}, with({"resolution"})},
        {"1.2.0", Calibration::fisheye, {"type", "class"}, with({"resolution"})},
        {"1.2.0", Calibration::Type(0), {"class"}, with({"resolution"})},
        {"1.2.0", Calibration::Type(3), {"class"}, with({"resolution"})},
    };
    for (const Case& k : cases) {
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(k.version));
        XMLDocument doc("parent");
        // The same calibration serves every case with only its type replaced, so the numbers
        // checked below hold for all versions.
        c.type = k.type;
        writer.writeCalibration(*doc.root, c, "adjusted");
        const NodePtr e = doc.root->findChild("calibration");
        ASSERT_TRUE(e);
        EXPECT_EQ(attributeNames(e), k.attributes) << k.version;
        EXPECT_EQ(childNames(e), k.children) << k.version;
        EXPECT_EQ(e->findChild("fx")->text, "1002");
        EXPECT_EQ(e->findChild("fy")->text, "1000");
        EXPECT_EQ(e->findChild("cx")->text, "2003");
        EXPECT_EQ(e->findChild("cy")->text, "1499");
        // The files hold the tangential terms the other way round.
        EXPECT_EQ(e->findChild("p1")->text, "-0.125");
        EXPECT_EQ(e->findChild("p2")->text, "0.25");
    }
}

TEST_F(ProjectArchiveWriterTest, WritesCovarianceNamesAndCoordinateSystems) {
    ProjectArchiveWriter writer;
    struct Case {
        std::vector<std::uint32_t> ids;
        const char* params;  // null: no element
    };
    // Each id is turned into a name and the names are joined with spaces: 0, 5, 6 become "f k1
    // k2". The id 20 has no name but keeps its place, so the separator stays at the end in "f "
    // and at the front in " f". Without ids no element is written.
    const Case cases[] = {{{0, 5, 6}, "f k1 k2"}, {{0, 20}, "f "}, {{20, 0}, " f"}, {{}, nullptr}};
    for (const Case& c : cases) {
        XMLDocument doc("parent");
        CalibrationCovariance covariance;
        covariance.parameters = c.ids;
        // The matrix is square with one row for each id, so three ids need nine values. It has to
        // be sized together with the id list.
        covariance.matrix.assign(c.ids.size() * c.ids.size(), 1.0);
        writer.writeCovariance(*doc.root, covariance);
        const NodePtr params = at(doc.root, {"covariance", "params"});
        if (!c.params) {
            EXPECT_FALSE(doc.root->hasChild("covariance"));
            continue;
        }
        ASSERT_TRUE(params);
        EXPECT_EQ(params->text, c.params);
    }
    XMLDocument doc("parent");
    // A default coordinate system still produces a "crs" element, one without children, instead of
    // being left out.
    writer.writeCrs(*doc.root, CoordinateSystem());
    const NodePtr crs = doc.root->findChild("crs");
    ASSERT_TRUE(crs);
    EXPECT_EQ(crs->childCount(), 0u);
}

TEST_F(ProjectArchiveWriterTest, SettingsKeepEveryCameraAngleAccuracy) {
    // "_pr" holds pitch and roll together, so an accuracy whose pitch equals its yaw but not its
    // roll needs all three values; written as yaw and "_pr" the pitch would read back as the roll.
    struct Case {
        // In the order yaw, pitch, roll.
        vector3<double> ypr;
        std::vector<std::string> names;
    };
    // Three equal values share one property. Equal pitch and roll are joined in "_pr", as in 2, 3,
    // 3. Every other combination is written as three properties, including 2, 2, 3, where two
    // values are equal but not the pair that "_pr" can hold.
    const Case cases[] = {
        {{2, 2, 2}, {"accuracy_cameras_ypr"}},
        {{2, 3, 3}, {"accuracy_cameras_yaw", "accuracy_cameras_pr"}},
        {{2, 2, 3}, {"accuracy_cameras_yaw", "accuracy_cameras_pitch", "accuracy_cameras_roll"}},
        {{1, 2, 3}, {"accuracy_cameras_yaw", "accuracy_cameras_pitch", "accuracy_cameras_roll"}},
    };
    for (const Case& c : cases) {
        auto chunk = Chunk::create();
        Accuracies a;
        a.camerasYpr = c.ypr;
        chunk->frameBase()->setAccuracies(a);
        ProjectArchiveWriter writer;
        XMLDocument doc("chunk");
        writer.writeChunkSettings(*doc.root, *chunk);
        std::vector<std::string> names;
        // Collects the camera accuracies in file order. Names containing "_x" are passed over,
        // since they share the prefix but aren't among the angle properties compared here.
        for (const auto& p : doc.root->findChild("settings")->children("property")) {
            if (p->attribute("name").rfind("accuracy_cameras_", 0) == 0 &&
                p->attribute("name").find("_x") == std::string::npos) {
                names.push_back(p->attribute("name"));
            }
        }
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(ProjectArchiveWriterTest, TiePointsWithTracksButNoPointsSave) {
    ScratchDirectory dir;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = Chunk::create();
    ASSERT_TRUE(workspace->insertChunkWithKey(0, chunk));
    const auto camera = chunk->addCamera();
    auto cloud = std::make_shared<PointCloud>();
    // Tracks and projections without a call to setPoints(), so the cloud has no points holder at
    // all when the writer reaches it.
    cloud->setTracks(holderOf<PointCloud::Tracks>(PointCloudElements<PointCloud::Track>(2)));
    PointCloudElements<PointCloud::Projection> projections(2);
    projections[1].track_id = 1;
    cloud->setProjections(camera->key, holderOf<PointCloud::Projections>(projections), 0);
    chunk->addFrame()->setPointCloud(cloud);  // matched, not yet aligned: no points
    ProjectArchiveWriter writer;
    const std::string path = dir.path() + "/matched.orz";
    ASSERT_TRUE(writer.save(*workspace, path, ProgressCallback()));
    ZipReader zip;
    ASSERT_TRUE(zip.open(path));
    const auto names = zip.entryNames();
    // The tracks have an entry of their own in the default version, so they can be saved although
    // there is no points entry to go with them.
    EXPECT_NE(std::find(names.begin(), names.end(), "tracks0.ply"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "points0.ply"), names.end());
}

TEST_F(ProjectArchiveWriterTest, AnObjectOutsideItsChunkFailsTheSaveWithoutAFile) {
    // A camera whose sensor belongs to another chunk has no sensor id here: writing one as id 0
    // would name this chunk's own sensor 0 instead.
    ScratchDirectory dir;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = Chunk::create();
    ASSERT_TRUE(workspace->insertChunkWithKey(0, chunk));
    (void)chunk->addSensor();
    auto other = Chunk::create();
    std::shared_ptr<Sensor> foreign;
    // Six sensors give the last one the key 5, as the expected message shows. The first chunk has
    // no sensor with that key, so the camera's reference can't be resolved there.
    for (int i = 0; i < 6; ++i) {
        foreign = other->addSensor();
    }
    chunk->addCamera()->setSensor(foreign);
    ProjectArchiveWriter writer;
    const std::string path = dir.path() + "/bad.orz";
    try {
        (void)writer.save(*workspace, path, ProgressCallback());
        // Reached when save() returns normally. FAIL() ends the test at this point, so the check
        // for the file isn't run after a save that should have thrown.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The message names the key of the object that was looked up, here the sensor, not the
        // camera that refers to it.
        EXPECT_STREQ(e.what(), "Can't save project: object 5 is not in its chunk");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ProjectArchiveWriterTest, EmptyWorkspaceGivesOnlyDocXml) {
    ScratchDirectory dir;
    Workspace workspace;
    workspace.meta()->setValue("Info/Author", "me");
    struct Case {
        const char* version;
        bool chunks;
    };
    // From 1.1.0 on the chunks have a container element, which is written even when it is empty.
    // In 1.0.0 a chunk is a direct child of the root, so an empty workspace leaves nothing but
    // "meta".
    for (const Case& c : {Case{"1.2.0", true}, Case{"1.1.0", true}, Case{"1.0.0", false}}) {
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(c.version));
        const std::string path = dir.path() + "/empty" + c.version + ".orz";
        ASSERT_TRUE(writer.save(workspace, path, ProgressCallback()));
        ZipReader zip;
        ASSERT_TRUE(zip.open(path));
        EXPECT_EQ(zip.entryNames(), std::vector<std::string>{"doc.xml"});
        const auto doc = readDocXml(path);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->root->attribute("version"), c.version);
        const std::vector<std::string> expected = c.chunks
                                                      ? std::vector<std::string>{"chunks", "meta"}
                                                      : std::vector<std::string>{"meta"};
        EXPECT_EQ(childNames(doc->root), expected);
        if (c.chunks) {
            EXPECT_EQ(doc->root->findChild("chunks")->attribute("next_id"), "0");
        }
    }
}

TEST_F(ProjectArchiveWriterTest, FailsWithoutTouchingAnythingWhenTheArchiveCannotBeCreated) {
    ScratchDirectory dir;
    Workspace workspace;
    ProjectArchiveWriter writer;
    // A target that can't be created is reported by the return value, unlike an object outside its
    // chunk, which throws. The missing parent folders aren't created either.
    EXPECT_FALSE(writer.save(workspace, dir.path() + "/missing/folder/p.orz", ProgressCallback()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/missing"));
}

TEST_F(ProjectArchiveWriterTest, RemovesWhatAKilledSaveOfTheSameFileLeft) {
    ScratchDirectory dir;
    Workspace workspace;
    // Temporaries as a save killed before its rename leaves them, and look-alikes that stay.
    const std::vector<std::string> stale = {"site.orz.tmp0123456789ab", "site.orz.tmp00000000cafe"};
    // A leftover is recognised by the project's file name, ".tmp" and exactly twelve hexadecimal
    // digits. The first name here has other letters, the second belongs to another project, and
    // the third has fourteen digits, so all three must survive the save.
    const std::vector<std::string> kept = {"site.orz.tmpnotours", "other.orz.tmp0123456789ab",
                                           "site.orz.tmp0123456789abcd"};
    for (const auto& name : stale) {
        dir.write(name, "partial archive");
    }
    for (const auto& name : kept) {
        dir.write(name, "someone else's");
    }
    ProjectArchiveWriter writer;
    // The cleanup is part of an ordinary save to the same path; no separate call is needed.
    ASSERT_TRUE(writer.save(workspace, dir / "site.orz", ProgressCallback()));
    for (const auto& name : stale) {
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    }
    for (const auto& name : kept) {
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    }
    ZipReader zip;
    EXPECT_TRUE(zip.open(dir / "site.orz"));
}

// Progress reports collected in order.
class RecordingProgress : public ProgressCallback {
  public:
    void setProgress(double percent) const override { values.push_back(percent); }
    // Mutable because setProgress() is const in the interface but has to record each value.
    mutable std::vector<double> values;
};

struct VersionCase {
    const char* version;
    std::vector<std::string> entries;  // in archive order
};

// Saves the fixture in the case's version; each test then checks one aspect of the archive.
class ProjectArchiveRoundTrip : public ProjectArchiveWriterTest,
                                public ::testing::WithParamInterface<VersionCase> {
  protected:
    // GoogleTest builds a new test object for each test and version, so the document is made and
    // saved again every time and no test sees changes made by another. If an assertion here fails,
    // the test body isn't run.
    void SetUp() override {
        // Uses the folder that site.orz is saved to, which is what makes the photo paths relative
        // in the file.
        fixture = std::make_unique<Fixture>(dir.path());
        path = dir.path() + "/site.orz";
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(GetParam().version));
        ASSERT_TRUE(writer.save(*fixture->workspace, path, progress));
    }

    // The archive read back by the loader, which must find exactly one chunk.
    void loadBack() {
        // A failed ASSERT returns only from this helper. The tests therefore wrap the call in
        // ASSERT_NO_FATAL_FAILURE; without that they would go on with a null chunk.
        ProjectArchiveReader reader(doc);
        reader.load(path, ProgressCallback());
        ASSERT_EQ(doc.chunks.size(), 1u);
        chunk = doc.chunks[0];
    }

    // The two cameras of the loaded chunk, told apart by label.
    void findCameras() {
        // Needs loadBack() first, as it reads the chunk set there. The label is used because older
        // versions number the cameras by position, which loses the keys 7 and 3. A camera with any
        // label other than IMG_7 is taken as camera 3, so the camera test checks that label as
        // well.
        ASSERT_EQ(chunk->cameraCount(), 2u);
        for (const auto& camera : chunk->cameras()) {
            (camera->label() == "IMG_7" ? camera7 : camera3) = camera;
        }
        ASSERT_TRUE(camera7 && camera3);
    }

    // Versions from 1.1.0 on keep keys, groups and accuracies.
    bool current() const { return std::string(GetParam().version) >= "1.1.0"; }

    // Declared first and so destroyed last, after the members that were built on its path.
    ScratchDirectory dir;
    std::unique_ptr<Fixture> fixture;
    std::string path;
    RecordingProgress progress;
    OrzTestDocument doc;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<CameraBase> camera7;
    std::shared_ptr<CameraBase> camera3;
};

TEST_P(ProjectArchiveRoundTrip, ReportsProgressRisingToExactlyOneHundred) {
    // Has to be fatal, because back() below needs at least one value.
    ASSERT_FALSE(progress.values.empty());
    for (std::size_t i = 1; i < progress.values.size(); ++i) {
        // Equal neighbours are allowed, and the small tolerance accepts a step back caused by
        // rounding. The final value is compared without any tolerance.
        EXPECT_LE(progress.values[i - 1], progress.values[i] + 1e-9);
    }
    EXPECT_EQ(progress.values.back(), 100.0);
}

TEST_P(ProjectArchiveRoundTrip, WritesAnArchiveThatUnzipAndXmllintAccept) {
    if (haveTool("unzip")) {
        EXPECT_EQ(std::system(("unzip -tq '" + path + "' >/dev/null").c_str()), 0);
        // Lists one name per line in the order of the archive's directory. This is where the order
        // of the entries is checked; the tests that use entryNames() compare sorted lists.
        std::string listing = runOutput("unzip -Z1 '" + path + "'");
        std::vector<std::string> names;
        std::size_t start = 0;
        // Cuts the listing at each newline. Text after the last newline would be dropped, but
        // every name in the listing ends with one.
        for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos;
             start = end + 1) {
            names.push_back(listing.substr(start, end - start));
        }
        EXPECT_EQ(names, GetParam().entries);
    } else {
        // A missing tool counts as a failure, so the check can't disappear unnoticed. ADD_FAILURE
        // doesn't end the test, and the xmllint part still runs.
        ADD_FAILURE() << "unzip not installed: the archive was not checked by it";
    }
    if (haveTool("xmllint")) {
        ZipReader zip;
        std::string xml;
        ASSERT_TRUE(zip.open(path));
        ASSERT_TRUE(zip.readEntry("doc.xml", xml));
        const std::string xmlPath = dir.path() + "/doc.xml";
        // The unnamed stream is closed at the end of the statement, so xmllint finds the complete
        // file.
        std::ofstream(xmlPath, std::ios::binary) << xml;
        // Checks that the XML is well formed; no schema is given, so the element names and their
        // order aren't judged here.
        EXPECT_EQ(std::system(("xmllint --noout '" + xmlPath + "'").c_str()), 0);
    } else {
        ADD_FAILURE() << "xmllint not installed: doc.xml was not checked by it";
    }
}

TEST_P(ProjectArchiveRoundTrip, StoresMaskAndThumbnailBytesUnchanged) {
    ZipReader zip;
    ASSERT_TRUE(zip.open(path));
    std::string bytes;
    // Reads the entry straight from the archive, so a difference found here comes from the writer
    // and not from the loader.
    ASSERT_TRUE(zip.readEntry("mask0.png", bytes));
    EXPECT_EQ(bytes, fixture->maskBytes);
    ASSERT_TRUE(zip.readEntry("thumb0.png", bytes));
    EXPECT_EQ(bytes, fixture->thumbBytes);
}

TEST_P(ProjectArchiveRoundTrip, ReadsBackTheChunkAndItsSensor) {
    ASSERT_NO_FATAL_FAILURE(loadBack());
    EXPECT_EQ(chunk->label(), "Site A");
    EXPECT_TRUE(chunk->enabled());
    EXPECT_EQ(chunk->meta()->value("Info/Note"), "field day");
    EXPECT_EQ(doc.meta()->value("Info/Author"), "surveyor");
    // Older versions don't keep the chunk's key, so neither the key nor the active chunk is
    // compared for them.
    if (current()) {
        EXPECT_EQ(chunk->key(), 4);
        EXPECT_EQ(doc.activeKey, 4);
    }

    ASSERT_EQ(chunk->sensorCount(), 1u);
    const auto sensor = chunk->sensorAt(0);
    EXPECT_EQ(sensor->width(0), 400u);
    EXPECT_EQ(sensor->height(0), 300u);
    const Calibration original = fixture->chunk->sensorAt(0)->calibration(0);
    ASSERT_TRUE(sensor->hasCalibration(0));
    const Calibration read = sensor->adjustedCalibration(0);
    // The terms are converted on the way to the file and back. For example cx = 1.5 in a width of
    // 400 is stored as 201.5, and the loader takes the 200 off again. The comparison allows for a
    // few units of rounding in the last place.
    EXPECT_DOUBLE_EQ(read.f, original.f);
    EXPECT_DOUBLE_EQ(read.b1, original.b1);
    EXPECT_DOUBLE_EQ(read.cx, original.cx);
    EXPECT_DOUBLE_EQ(read.cy, original.cy);
    EXPECT_DOUBLE_EQ(read.k1, original.k1);
    // p1 and p2 are exchanged in the file, so these two checks pass only if the loader exchanges
    // them back.
    EXPECT_DOUBLE_EQ(read.p1, original.p1);
    EXPECT_DOUBLE_EQ(read.p2, original.p2);
    // The sensor's label and focal length aren't compared for 0.9.0; the other versions in the
    // list must return both.
    if (std::string(GetParam().version) != "0.9.0") {
        EXPECT_EQ(sensor->label(), "Cam (35 mm)");
        EXPECT_DOUBLE_EQ(sensor->focalLength(0), 35);
    }
}

TEST_P(ProjectArchiveRoundTrip, ReadsBackTheCamerasAndTheirReferences) {
    ASSERT_NO_FATAL_FAILURE(loadBack());
    ASSERT_NO_FATAL_FAILURE(findCameras());
    EXPECT_EQ(camera3->label(), "IMG_3");
    if (current()) {
        EXPECT_EQ(camera7->key, 7);
        EXPECT_EQ(camera3->key, 3);
        ASSERT_TRUE(camera7->group());
        EXPECT_EQ(camera7->group()->label(), "Flight 1");
    }
    ASSERT_EQ(chunk->sensorCount(), 1u);
    // Compares the pointers: the camera has to refer to the sensor object of the loaded chunk, not
    // to an equal copy.
    EXPECT_EQ(camera7->sensor(), chunk->sensorAt(0));
    ASSERT_TRUE(camera7->hasTransform(0));
    EXPECT_EQ(camera7->storedTransform()(0, 3), 10.5);
    EXPECT_EQ(camera7->storedTransform()(1, 3), -3.25);
    EXPECT_FALSE(camera3->hasTransform(0));
    const CameraReference reference = camera3->reference();
    EXPECT_TRUE(reference.hasLocation);
    EXPECT_TRUE(reference.hasAltitude);
    EXPECT_EQ(reference.location, vector3<double>(100.5, 200.25, 30));
    // The location is expected from every version, its accuracy only from 1.1.0 on.
    if (current()) {
        EXPECT_EQ(reference.accuracy, vector3<double>(1, 1, 2));
    }
    // A position without an altitude comes back without one, never as a measured 0.
    const CameraReference fix = camera7->reference();
    EXPECT_TRUE(fix.hasLocation);
    EXPECT_EQ(fix.location, vector3<double>(14.25, 50.5, 0));
    EXPECT_FALSE(fix.hasAltitude);
}

TEST_P(ProjectArchiveRoundTrip, ReadsBackPhotosMasksAndDepthMaps) {
    ASSERT_NO_FATAL_FAILURE(loadBack());
    ASSERT_NO_FATAL_FAILURE(findCameras());
    ASSERT_GE(chunk->frameCount(), 1u);
    const auto frame = chunk->frameAt(0);
    // Looks the camera up by its loaded key, because in the older versions this isn't 7. The same
    // holds for the masks and depth maps below.
    const auto photo7 = frame->cameraByKey(camera7->key)->photo(0);
    const auto photo3 = frame->cameraByKey(camera3->key)->photo(0);
    ASSERT_TRUE(photo7 && photo3);
    // Relative in the file, resolved against the project's folder by the loader.
    EXPECT_EQ(std::filesystem::path(photo7->path()).lexically_normal(),
              std::filesystem::path(dir.path() + "/photos/IMG_7.jpg").lexically_normal());
    EXPECT_EQ(std::filesystem::path(photo3->path()).filename(), "IMG_3.jpg");
    const auto masks = frame->masks();
    ASSERT_TRUE(masks);
    const auto mask = masks->mask(camera7->key, 0);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->data, fixture->maskBytes);
    // Camera 3 had no mask, so one found here would have been assigned to the wrong camera.
    EXPECT_FALSE(masks->mask(camera3->key, 0));

    const auto depthMaps = frame->depthMaps();
    ASSERT_TRUE(depthMaps);
    const auto depth = depthMaps->depthMap(camera3->key);
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->imageData, fixture->depthBytes);
    EXPECT_EQ(depth->calibration.f, 333.5);
    EXPECT_FALSE(depthMaps->contains(camera7->key));
}

TEST_P(ProjectArchiveRoundTrip, ReadsBackMarkersAndScaleBars) {
    ASSERT_NO_FATAL_FAILURE(loadBack());
    ASSERT_NO_FATAL_FAILURE(findCameras());
    ASSERT_GE(chunk->frameCount(), 1u);
    const auto frame = chunk->frameAt(0);
    ASSERT_EQ(chunk->markerCount(), 2u);
    const auto marker1 = chunk->markerAt(0);
    EXPECT_EQ(marker1->label(), "point 1");
    EXPECT_EQ(chunk->markerAt(1)->label(), "point 2");
    EXPECT_TRUE(marker1->reference().hasLocation);
    EXPECT_EQ(marker1->reference().location, vector3<double>(1, 2, 3));
    // The loaded marker supplies the key for the lookup in the frame, so the test doesn't depend
    // on how a version numbers its markers.
    const auto frameMarker = frame->markerByKey(marker1->key);
    ASSERT_TRUE(frameMarker);
    const auto frameCamera7 = frame->cameraByKey(camera7->key);
    ASSERT_TRUE(frameMarker->hasProjection(*frameCamera7, 0));
    // Both coordinates are exact in binary, 12.5 and 34.25, so they can be compared for equality
    // even after passing through text.
    EXPECT_EQ(frameMarker->projection(*frameCamera7, 0).coord.x, 12.5f);
    EXPECT_EQ(frameMarker->projection(*frameCamera7, 0).coord.y, 34.25f);
    EXPECT_TRUE(frameMarker->projection(*frameCamera7, 0).pinned);
    ASSERT_EQ(chunk->scalebarCount(), 1u);
    const auto scalebar = chunk->scalebarAt(0);
    EXPECT_EQ(scalebar->label(), "bar");
    EXPECT_EQ(scalebar->point0Marker(), marker1);
    EXPECT_EQ(scalebar->reference().distance, 2.5);
}

TEST_P(ProjectArchiveRoundTrip, ReadsBackTheTiePoints) {
    ASSERT_NO_FATAL_FAILURE(loadBack());
    ASSERT_NO_FATAL_FAILURE(findCameras());
    ASSERT_GE(chunk->frameCount(), 1u);
    const auto cloud = chunk->frameAt(0)->pointCloud();
    ASSERT_TRUE(cloud);
    ASSERT_TRUE(cloud->tracks());
    ASSERT_EQ(cloud->tracks()->elements.size(), 3u);
    // Before 1.1.0 there is no tracks0.ply in the archive, so in those versions the three tracks
    // and this colour have to be recovered from the other entries.
    EXPECT_EQ(cloud->tracks()->elements[1].color[0], 200);
    ASSERT_TRUE(cloud->points());
    ASSERT_EQ(cloud->points()->elements.size(), 3u);
    EXPECT_EQ(cloud->points()->elements[2].coord[1], 4.0f);
    const auto projections = cloud->projections(camera7->key, 0);
    ASSERT_TRUE(projections);
    ASSERT_EQ(projections->elements.size(), 3u);
    // The third projection of camera 7 was given x = 5 + 2 = 7.
    EXPECT_EQ(projections->elements[2].coord[0], 7.0f);
    EXPECT_EQ(projections->elements[2].track_id, 2u);
    const auto projections3 = cloud->projections(camera3->key, 0);
    ASSERT_TRUE(projections3);
    ASSERT_EQ(projections3->elements.size(), 3u);
    // The second projection of camera 3 was given y = 20 + 1 = 21.
    EXPECT_EQ(projections3->elements[1].coord[1], 21.0f);
}

// Runs each round trip test once for every version listed, with the entries expected in archive
// order. From 1.1.0 on the tracks have an entry of their own; the older versions have points and
// projections only. Version 0.8.5 isn't part of the round trips.
INSTANTIATE_TEST_SUITE_P(
    Versions, ProjectArchiveRoundTrip,
    ::testing::Values(
        VersionCase{"1.2.0",
                    {"doc.xml", "mask0.png", "tracks0.ply", "points0.ply", "projections0.ply",
                     "projections1.ply", "depth0.exr", "thumb0.png"}},
        VersionCase{"1.1.0",
                    {"doc.xml", "mask0.png", "tracks0.ply", "points0.ply", "projections0.ply",
                     "projections1.ply", "depth0.exr", "thumb0.png"}},
        VersionCase{"1.0.0",
                    {"doc.xml", "mask0.png", "points0.ply", "projections0.ply", "projections1.ply",
                     "depth0.exr", "thumb0.png"}},
        VersionCase{"0.9.1",
                    {"doc.xml", "mask0.png", "points0.ply", "projections0.ply", "projections1.ply",
                     "depth0.exr", "thumb0.png"}},
        VersionCase{"0.9.0",
                    {"doc.xml", "mask0.png", "points0.ply", "projections0.ply", "projections1.ply",
                     "depth0.exr", "thumb0.png"}}),
    [](const ::testing::TestParamInfo<VersionCase>& info) {
        // GoogleTest allows only letters, digits and underscores in the name of a parameterised
        // test, so "1.2.0" becomes "v1_2_0". The names must also be unique, which they are as long
        // as each version is listed once.
        std::string name = info.param.version;
        for (char& ch : name) {
            if (ch == '.') {
                ch = '_';
            }
        }
        return "v" + name;
    });

TEST_F(ProjectArchiveWriterTest, ASecondSaveStartsItsNamesAgain) {
    ScratchDirectory dir;
    Fixture fixture(dir.path());
    // A second chunk with a masked camera continues the numbering of the first.
    auto second = Chunk::create();
    ASSERT_TRUE(fixture.workspace->insertChunkWithKey(9, second));
    const auto camera = second->addCamera();
    camera->setSensor(second->addSensor());
    const auto frame = second->addFrame();
    auto photo = Photo::create();
    photo->setPath(dir.path() + "/other.jpg");
    frame->cameraByKey(camera->key)->setPhoto(photo, 0);
    auto masks = std::make_shared<Masks>();
    masks->setMask(camera->key, maskOf(1), 0);
    frame->setMasks(masks);

    ProjectArchiveWriter writer;
    std::string first;
    // The same writer object is used for both saves. If its counters ran on from the first, the
    // second archive would begin at mask2.png and its doc.xml would differ.
    for (int round = 0; round < 2; ++round) {
        const std::string path = dir.path() + "/again" + std::to_string(round) + ".orz";
        ASSERT_TRUE(writer.save(*fixture.workspace, path, ProgressCallback()));
        ZipReader zip;
        ASSERT_TRUE(zip.open(path));
        const auto names = zip.entryNames();
        // The fixture's mask is mask0.png, so the mask of the second chunk gets number 1: the
        // count runs through the whole archive and doesn't restart with each chunk.
        EXPECT_NE(std::find(names.begin(), names.end(), "mask1.png"), names.end());
        std::string xml;
        ASSERT_TRUE(zip.readEntry("doc.xml", xml));
        if (round == 0) {
            first = xml;
        } else {
            EXPECT_EQ(xml, first);
        }
    }
}

TEST_F(ProjectArchiveWriterTest, OlderLayoutMergesTheTiePointsOfEveryFrame) {
    ScratchDirectory dir;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = Chunk::create();
    ASSERT_TRUE(workspace->insertChunkWithKey(0, chunk));
    const auto camera = chunk->addCamera();
    // The calls in a braced list are evaluated from left to right, so the frames are created in
    // the order that trackCounts assumes.
    const auto frames = {chunk->addFrame(), chunk->addFrame(), chunk->addFrame()};
    // Frame 0: two tracks; frame 1: none (no cloud); frame 2: one track, with projections.
    const std::vector<std::size_t> trackCounts = {2, 0, 1};
    std::size_t index = 0;
    for (const auto& frame : frames) {
        // The index is raised here, so in the rest of the body it is one more than the frame's
        // number. Frame 0 gets z values 10 and 11, and frame 2 gets z = 30 and the projection x =
        // 300.
        const std::size_t n = trackCounts[index++];
        if (n == 0) {
            continue;
        }
        auto cloud = std::make_shared<PointCloud>();
        PointCloudElements<PointCloud::Point> points(n);
        PointCloudElements<PointCloud::Projection> projections(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            points[i].coord[2] = float(10 * index + i);
            points[i].flags = PointCloud::Point::kValid;
            points[i].track_id = i;
            projections[i].coord[0] = float(100 * index + i);
            projections[i].track_id = i;
        }
        cloud->setTracks(holderOf<PointCloud::Tracks>(PointCloudElements<PointCloud::Track>(n)));
        cloud->setPoints(holderOf<PointCloud::Points>(points));
        if (index == 3) {  // the last frame only
            cloud->setProjections(camera->key, holderOf<PointCloud::Projections>(projections), 0);
        }
        frame->setPointCloud(cloud);
    }
    ProjectArchiveWriter writer;
    // In this version a chunk has a single tie point cloud, so the clouds of its frames have to be
    // joined into one.
    ASSERT_TRUE(writer.setVersion("1.0.0"));
    const std::string path = dir.path() + "/merged.orz";
    ASSERT_TRUE(writer.save(*workspace, path, ProgressCallback()));

    ZipReader zip;
    ASSERT_TRUE(zip.open(path));
    EXPECT_EQ(zip.entryNames(),
              (std::vector<std::string>{"doc.xml", "points0.ply", "projections0.ply"}));
    std::string bytes;
    ASSERT_TRUE(zip.readEntry("points0.ply", bytes));
    auto cloud = std::make_shared<PointCloud>();
    std::vector<std::uint32_t> frameOfTrack;
    std::istringstream in(bytes);
    ASSERT_TRUE(readTiePointsPly(cloud, ProgressCallback(), in, &frameOfTrack));
    // Names the frame each merged track came from. The frame without a cloud adds nothing but
    // keeps its number, so the last track is marked 2 and not 1.
    EXPECT_EQ(frameOfTrack, (std::vector<std::uint32_t>{0, 0, 2}));
    ASSERT_EQ(cloud->points()->elements.size(), 3u);
    EXPECT_EQ(cloud->points()->elements[0].coord[2], 10.0f);
    EXPECT_EQ(cloud->points()->elements[1].coord[2], 11.0f);
    EXPECT_EQ(cloud->points()->elements[2].coord[2], 30.0f);
    // The camera's projections come from the last frame only, their tracks shifted past the
    // tracks of the frames before it.
    ASSERT_TRUE(zip.readEntry("projections0.ply", bytes));
    PointCloud::Projections projections;
    std::istringstream projectionsIn(bytes);
    ASSERT_TRUE(PointCloud::Projections::readPly(&projections, projectionsIn));
    ASSERT_EQ(projections.elements.size(), 1u);
    // The projection pointed at track 0 of its own frame. Two tracks come before it in the merged
    // list, so the id becomes 0 + 2 = 2, while its coordinates stay as they were.
    EXPECT_EQ(projections.elements[0].track_id, 2u);
    EXPECT_EQ(projections.elements[0].coord[0], 300.0f);
}

TEST_F(ProjectArchiveWriterTest, OlderVersionsNumberObjectsByPosition) {
    ScratchDirectory dir;
    Fixture fixture(dir.path());
    struct Case {
        const char* version;
        std::vector<std::string> cameraIds;  // in table order: keys 7, 3
        const char* projectionCamera;        // id of camera 3, whose projections come first
    };
    // Version 1.2.0 writes the keys and 1.0.0 the positions. The projections are written in key
    // order in both, so camera 3 comes first and is named "3" in one and "1" in the other.
    const Case cases[] = {{"1.2.0", {"7", "3"}, "3"}, {"1.0.0", {"0", "1"}, "1"}};
    for (const Case& c : cases) {
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(c.version));
        const std::string path = dir.path() + "/ids" + c.version + ".orz";
        ASSERT_TRUE(writer.save(*fixture.workspace, path, ProgressCallback()));
        const auto doc = readDocXml(path);
        ASSERT_TRUE(doc);
        const NodePtr container =
            std::string(c.version) >= "1.1.0" ? doc->root->findChild("chunks") : doc->root;
        const NodePtr chunk = at(container, {"chunk"});
        ASSERT_TRUE(chunk);
        std::vector<std::string> ids;
        const NodePtr cameras = chunk->findChild("cameras");
        // Cameras inside groups are collected before those directly under the table. Camera 7 is
        // the grouped one, so it comes first here in the newer layout, and in an ungrouped table
        // the second loop finds both in order.
        for (const auto& group : cameras->children("group")) {
            for (const auto& camera : group->children("camera")) {
                ids.push_back(camera->attribute("id"));
            }
        }
        for (const auto& camera : cameras->children("camera")) {
            ids.push_back(camera->attribute("id"));
        }
        EXPECT_EQ(ids, c.cameraIds) << c.version;
        // The newer layout keeps the tie points in each frame, the older one directly in the
        // chunk. The helper takes the first match, so this is the first "projections" element.
        const NodePtr cloud = std::string(c.version) >= "1.1.0"
                                  ? at(chunk, {"frames", "frame", "point_cloud", "projections"})
                                  : at(chunk, {"point_cloud", "projections"});
        ASSERT_TRUE(cloud) << c.version;
        EXPECT_EQ(cloud->attribute("camera_id"), c.projectionCamera) << c.version;
    }
}

TEST_F(ProjectArchiveWriterTest, MarkersOptionOffLeavesChunkMarkersOutButKeepsProjections) {
    ScratchDirectory dir;
    Fixture fixture(dir.path());
    for (const char* version : {"1.2.0", "1.0.0"}) {
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(version));
        // Removes the markers and scale bars of the chunk, but not the places where the frames'
        // cameras see them.
        writer.setWriteMarkers(false);
        const std::string path = dir.path() + "/nomarkers" + version + ".orz";
        ASSERT_TRUE(writer.save(*fixture.workspace, path, ProgressCallback()));
        const auto doc = readDocXml(path);
        ASSERT_TRUE(doc);
        // The versions are compared as text, which gives the right order for the two used here.
        const bool current = std::string(version) >= "1.1.0";
        const NodePtr chunk = at(current ? doc->root->findChild("chunks") : doc->root, {"chunk"});
        ASSERT_TRUE(chunk);
        EXPECT_FALSE(chunk->hasChild("markers")) << version;
        EXPECT_FALSE(chunk->hasChild("scalebars")) << version;
        if (current) {
            EXPECT_TRUE(at(chunk, {"frames", "frame", "markers", "marker", "location"}));
        } else {
            // The older layout lists references as records in one common table, so there the
            // option has to leave out the records of markers and scale bars while the table itself
            // stays.
            for (const auto& record : chunk->findChild("ground_control")->children("record")) {
                EXPECT_FALSE(record->hasAttribute("marker_id"));
                EXPECT_FALSE(record->hasAttribute("scalebar_id"));
            }
        }
    }
}

TEST_F(ProjectArchiveWriterTest, AbsolutePathsAreWrittenAsStored) {
    ScratchDirectory dir;
    Fixture fixture(dir.path());
    struct Case {
        bool absolute;
        std::string path;
    };
    const Case cases[] = {{false, "photos/IMG_7.jpg"}, {true, dir.path() + "/photos/IMG_7.jpg"}};
    for (const Case& c : cases) {
        ProjectArchiveWriter writer;
        writer.setAbsolutePaths(c.absolute);
        // Both cases save to the same path, so the second save replaces the archive of the first
        // and must not return its contents.
        const std::string path = dir.path() + "/paths.orz";
        ASSERT_TRUE(writer.save(*fixture.workspace, path, ProgressCallback()));
        const auto doc = readDocXml(path);
        ASSERT_TRUE(doc);
        const NodePtr photo =
            at(doc->root, {"chunks", "chunk", "frames", "frame", "cameras", "camera", "photo"});
        // The helper follows the first match at each level, which leads to camera 7, the first in
        // the table, and so to its photo.
        ASSERT_TRUE(photo);
        EXPECT_EQ(photo->attribute("path"), c.path);
    }
}

TEST_F(ProjectArchiveWriterTest, CompressionLevelZeroStoresEveryEntry) {
    ScratchDirectory dir;
    Fixture fixture(dir.path());
    // Without the tool there is nothing to compare, so the test is skipped before any archive is
    // saved.
    if (!haveTool("zipinfo")) {
        GTEST_SKIP() << "zipinfo not installed: the entry methods were not checked";
    }
    struct Case {
        int level;
        bool docDeflated;
    };
    for (const Case& c : {Case{0, false}, Case{6, true}}) {
        ProjectArchiveWriter writer;
        writer.setCompressionLevel(c.level);
        const std::string path = dir.path() + "/level" + std::to_string(c.level) + ".orz";
        ASSERT_TRUE(writer.save(*fixture.workspace, path, ProgressCallback()));
        const std::string listing = runOutput("zipinfo '" + path + "'");
        // Returns the columns before the name on the entry's line. Searching for the name with a
        // space before it and a newline after it keeps a longer name that merely contains it from
        // matching.
        const auto line = [&](const std::string& name) {
            const auto end = listing.find(" " + name + "\n");
            const auto start = listing.rfind('\n', end);
            return listing.substr(start + 1, end - start);
        };
        // In the listing of zipinfo "defN" marks an entry compressed with normal deflate and
        // "stor" one stored as it is. Level 0 must give no "defN" for the document or the points,
        // and level 6 must give it for both.
        EXPECT_EQ(line("doc.xml").find("defN") != std::string::npos, c.docDeflated) << listing;
        EXPECT_EQ(line("points0.ply").find("defN") != std::string::npos, c.docDeflated);
        // Encoded images are always stored.
        EXPECT_NE(line("mask0.png").find("stor"), std::string::npos) << listing;
    }
}

}  // namespace project_archive_writer_test
}  // namespace orb
