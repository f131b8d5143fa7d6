// Element writers of the zipped project checked element by element: sensors, legacy photo
// metadata, the antenna offset of the older settings, chunk attributes by version, and the
// photo set of the oldest version with its mask contours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "document/components/component_registry.h"
#include "document/components/depth_maps.h"
#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "formats/zip/zip_reader.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/typed_image.h"
#include "project/loading/project_archive_reader.h"
#include "project/loading/testing/orz_test_document.h"
#include "project/loading/workspace.h"
#include "project/saving/project_archive_writer.h"

namespace orb {
namespace project_archive_writer_elements_test {

using NodePtr = std::shared_ptr<XMLDocument::Node>;

// Lists the children in document order, so comparing with an expected list also checks the order
// of writing. Elements named "property" or "param" are told apart by their name attribute: a
// property called "fixed" followed by a bands element gives {"fixed", "bands"}.
std::vector<std::string> childNames(const NodePtr& node) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < node->childCount(); ++i) {
        const NodePtr child = node->child(i);
        const bool named = child->name == "property" || child->name == "param";
        names.push_back(named ? child->attribute("name") : child->name);
    }
    return names;
}

// Keeps the order in which the node holds its attributes, so the expected lists in the tests fix
// the order of the setAttribute calls as well as their presence.
std::vector<std::string> attributeNames(const NodePtr& node) {
    std::vector<std::string> names;
    for (const auto& a : node->attributes()) {
        names.push_back(a.name);
    }
    return names;
}

// Shared base of the tests below. The component registration runs once, before the first test of
// the suite, and not again for each test.
class ProjectArchiveElements : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { registerDocumentComponents(); }
};

// Writes the same three sensors once per version. Each sensor covers one branch of writeSensors: a
// single plane with metric properties, a panoramic type, and two planes.
TEST_F(ProjectArchiveElements, SensorsKeepPlanesPropertiesAndAntennaByVersion) {
    auto chunk = Chunk::create();
    const auto frameSensor = chunk->addSensor();
    frameSensor->setLabel("frame");
    frameSensor->setType(Calibration::frame, 0);
    frameSensor->setSize(400, 0, 0);  // no resolution without both sizes
    frameSensor->setFixed(true, 0);
    frameSensor->setBandNames({"Red", ""}, 0);
    Antenna antenna = frameSensor->antenna();
    antenna.fixed = false;  // written even when every value is 0
    frameSensor->setAntenna(antenna);
    const auto spherical = chunk->addSensor();
    spherical->setType(Calibration::spherical, 0);
    spherical->setSize(800, 400, 0);
    // The pixel size is set on purpose, although a spherical sensor must not write it. The check
    // on items[1] further down would find pixel_width if the type test in the writer were lost.
    spherical->setPixelSize({0.01, 0.01}, 0);
    const auto twoPlanes = chunk->addSensor();
    twoPlanes->setPlaneCount(2);
    twoPlanes->setType(Calibration::frame, 0);
    twoPlanes->setType(Calibration::Type(0), 1);
    // Only plane 1 gets a rotation, so the check on planes[1] finds it there and nowhere else
    // among the expected names.
    twoPlanes->setPlaneRotation(Matrix3x3::identity(), 1);

    struct Case {
        const char* version;
        bool nextId;
        bool antenna;
    };
    // The two flags change at different versions: next_id appears from "1.1.0" on, the antenna
    // element in "1.2.0" alone. "1.1.0" is therefore the case that tells the two conditions apart.
    for (const Case& c : {Case{"1.2.0", true, true}, Case{"1.1.0", true, false},
                          Case{"1.0.0", false, false}, Case{"0.9.1", false, false}}) {
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(c.version));
        XMLDocument doc("chunk");
        // writeSensors looks up every id in the writer's id tables, so the objects are numbered
        // before anything is written.
        writer.numberObjects(*chunk);
        writer.writeSensors(*doc.root, *chunk);
        const NodePtr sensors = doc.root->findChild("sensors");
        ASSERT_TRUE(sensors);
        EXPECT_EQ(sensors->hasAttribute("next_id"), c.nextId) << c.version;
        const auto items = sensors->children("sensor");
        ASSERT_EQ(items.size(), 3u);

        // The size of 400 x 0 gives no resolution, and the pixel size and focal length left unset
        // give no property. Of the metric properties only "fixed" remains, because it is written
        // whatever its value.
        std::vector<std::string> frameChildren = {"fixed", "bands"};
        if (c.antenna) {
            frameChildren.push_back("antenna");
        }
        EXPECT_EQ(childNames(items[0]), frameChildren) << c.version;
        EXPECT_EQ(attributeNames(items[0]), (std::vector<std::string>{"id", "label", "type"}));
        const auto bands = items[0]->findChild("bands")->children("band");
        ASSERT_EQ(bands.size(), 2u);
        EXPECT_EQ(bands[0]->attribute("label"), "Red");
        // The unnamed band still has its element, so the number and order of bands survive; only
        // the label attribute is left out.
        EXPECT_FALSE(bands[1]->hasAttribute("label"));
        if (c.antenna) {
            // Clearing antenna.fixed is enough to have the antenna written, and its reference then
            // carries all eight attributes although the values are 0. The other two sensors keep
            // their initial antenna and show no antenna element.
            const NodePtr reference = items[0]->findChild("antenna")->findChild("reference");
            EXPECT_EQ(
                attributeNames(reference),
                (std::vector<std::string>{"x", "y", "z", "yaw", "pitch", "roll", "sxyz", "sypr"}));
        }
        // Panoramic types get their word and resolution but none of the metric properties.
        EXPECT_EQ(items[1]->attribute("type"), "spherical");
        EXPECT_EQ(childNames(items[1]), std::vector<std::string>{"resolution"});
        // Several planes: one "plane" each; type 0 has no word; the rotation only there.
        EXPECT_EQ(childNames(items[2]), (std::vector<std::string>{"plane", "plane"}));
        const auto planes = items[2]->children("plane");
        EXPECT_EQ(planes[0]->attribute("type"), "frame");
        EXPECT_FALSE(planes[1]->hasAttribute("type"));
        EXPECT_EQ(childNames(planes[1]), std::vector<std::string>{"rotation"});
    }
}

// Runs each metadata table through both old layouts, since the names and values are the same and
// only the elements around them differ.
TEST_F(ProjectArchiveElements, LegacyPhotoMetadataUsesShortNamesAndPixelsPerMillimetre) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> keys;
        std::vector<std::pair<std::string, std::string>> written;  // in name order
    };
    // The first two cases convert the focal plane resolution to pixels per millimetre: 3000 per
    // inch / 25.4 = 118.110236220472 and 1000 per centimetre / 10 = 100. The third reads the
    // rational 3000/2 as 1500 and leaves it unscaled, as unit 1 is neither inch nor centimetre.
    // The fourth keeps the empty make, because a present key counts even without text, and drops
    // the image width, which has no short name. The last has nothing to write.
    const Case cases[] = {
        {{{"Exif/FocalPlaneXResolution", "3000"}, {"Exif/FocalPlaneResolutionUnit", "2"}},
         {{"fplane_xres", "118.110236220472"}}},
        {{{"Exif/FocalPlaneYResolution", "1000"}, {"Exif/FocalPlaneResolutionUnit", "3"}},
         {{"fplane_yres", "100"}}},
        {{{"Exif/FocalPlaneXResolution", "3000/2"}, {"Exif/FocalPlaneResolutionUnit", "1"}},
         {{"fplane_xres", "1500"}}},
        {{{"Exif/Model", "X1"}, {"Exif/Make", ""}, {"File/ImageWidth", "4000"}},
         {{"make", ""}, {"model", "X1"}}},
        {{{"File/ImageWidth", "4000"}}, {}},
    };
    for (const char* version : {"0.9.1", "0.8.5"}) {
        for (const Case& c : cases) {
            MetaData meta;
            for (const auto& [key, value] : c.keys) {
                meta.setValue(key, value);
            }
            ProjectArchiveWriter writer;
            ASSERT_TRUE(writer.setVersion(version));
            XMLDocument doc("image");
            writer.writeLegacyPhotoMeta(*doc.root, meta);
            std::vector<NodePtr> items;
            // "0.8.5" puts one "meta" element per value straight under the image, while "0.9.1"
            // gathers the values as properties in a single "meta" element.
            if (std::string(version) == "0.8.5") {
                items = doc.root->children("meta");
            } else if (const NodePtr element = doc.root->findChild("meta")) {
                items = element->children("property");
            }
            // For "0.8.5" the child count equals the number of values. For "0.9.1" the condition
            // converts to 1 or 0: one enclosing element if there is a value, and no empty element
            // otherwise.
            EXPECT_EQ(doc.root->childCount(),
                      std::string(version) == "0.8.5" ? c.written.size() : !c.written.empty());
            std::vector<std::pair<std::string, std::string>> written;
            for (const auto& item : items) {
                written.emplace_back(item->attribute("name"), item->attribute("value"));
            }
            EXPECT_EQ(written, c.written) << version;
        }
    }
}

// The antenna offset belongs to the sensor, but the versions before "1.2.0" show it inverted in an
// element of the chunk. With no rotation, the offset (0, 0, 1) must appear there as (0, 0, -1).
TEST_F(ProjectArchiveElements, OldElementsShowTheInverseAntennaOffset) {
    auto chunk = Chunk::create();
    const auto sensor = chunk->addSensor();
    Antenna antenna = sensor->antenna();
    antenna.location_ref = {0, 0, 1};
    sensor->setAntenna(antenna);
    struct Case {
        const char* version;
        std::vector<const char*> path;  // element that carries the offset, under the chunk
    };
    // An empty path marks the version that has no such element under the chunk. For it the test
    // only checks that "settings" lacks "camera_shift".
    const Case cases[] = {{"1.1.0", {"settings", "camera_shift"}},
                          {"1.0.0", {"ground_control", "camera"}},
                          {"1.2.0", {}}};
    for (const Case& c : cases) {
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(c.version));
        XMLDocument doc("chunk");
        // The element moved between versions, so the writer method to call depends on the version
        // too: chunk settings from "1.1.0" on, ground control before that.
        if (writer.atLeast("1.1.0")) {
            writer.writeChunkSettings(*doc.root, *chunk);
            EXPECT_EQ(doc.root->findChild("settings")->hasChild("camera_shift"), !c.path.empty());
        } else {
            writer.writeGroundControl(*doc.root, *chunk);
        }
        if (c.path.empty()) {
            continue;
        }
        NodePtr node = doc.root;
        for (const char* name : c.path) {
            // A missing step turns the node into null and keeps it null for the rest of the path.
            // The assertion after the loop then names the version, and no null node is
            // dereferenced.
            node = node ? node->findChild(name) : nullptr;
        }
        ASSERT_TRUE(node) << c.version;
        // Compared as numbers with a tolerance, because inverting the transform may leave a tiny
        // rest or a negative zero in the text.
        EXPECT_NEAR(std::stod(node->attribute("x")), 0, 1e-12);
        EXPECT_NEAR(std::stod(node->attribute("y")), 0, 1e-12);
        EXPECT_NEAR(std::stod(node->attribute("z")), -1, 1e-12);
    }
    // No offset at all: nothing is written.
    sensor->setAntenna(Antenna());
    // A new writer and document are used, so the absence of "camera" cannot be hidden by elements
    // left over from the loop.
    ProjectArchiveWriter writer;
    ASSERT_TRUE(writer.setVersion("1.0.0"));
    XMLDocument doc("chunk");
    writer.writeGroundControl(*doc.root, *chunk);
    EXPECT_FALSE(doc.root->findChild("ground_control")->hasChild("camera"));
}

// Three cameras give two records: one with a location, one with a rotation, and none for the
// camera without a reference. Each record must leave out the attributes of the part it lacks.
TEST_F(ProjectArchiveElements, GroundControlRecordsInTheOldFormsOfEachVersion) {
    auto chunk = Chunk::create();
    const auto located = chunk->addCamera();
    const auto rotated = chunk->addCamera();
    chunk->addCamera();  // no reference: no record
    CameraReference r;
    r.location = {1, 2, 3};
    r.hasLocation = true;
    r.enabled = false;
    located->setReference(r);
    CameraReference angles;
    angles.rotation = {10, 20, 30};
    angles.hasRotation = true;
    rotated->setReference(angles);
    struct Case {
        const char* version;
        std::vector<std::string> located;
        std::vector<std::string> rotated;
        const char* disabled;
        std::vector<std::string> children;
    };
    const std::vector<std::string> accuracies = {"accuracy_tiepoints", "accuracy_cameras",
                                                 "accuracy_markers", "accuracy_scalebars",
                                                 "accuracy_projections"};
    // The oldest form lists the accuracies directly after the records, while "1.0.0" moves the
    // same five into a "settings" element. One list of names therefore serves both checks.
    std::vector<std::string> oldest = {"record", "record"};
    oldest.insert(oldest.end(), accuracies.begin(), accuracies.end());
    const Case cases[] = {
        {"0.8.5",
         {"photo_id", "enabled", "x", "y", "z"},
         {"photo_id", "enabled", "yaw", "pitch", "roll"},
         "0",
         oldest},
        {"1.0.0",
         {"camera_id", "enabled", "x", "y", "z"},
         {"camera_id", "enabled", "yaw", "pitch", "roll"},
         "false",
         {"record", "record", "settings"}},
    };
    for (const Case& c : cases) {
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(c.version));
        // The ids are set by hand instead of being assigned by numberObjects, which makes the
        // expected id of the second record known: 1.
        writer.cameraIds = {{located->key, 0}, {rotated->key, 1}};
        XMLDocument doc("chunk");
        writer.writeGroundControl(*doc.root, *chunk);
        const NodePtr element = doc.root->findChild("ground_control");
        ASSERT_TRUE(element);
        EXPECT_EQ(childNames(element), c.children) << c.version;
        const auto records = element->children("record");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(attributeNames(records[0]), c.located) << c.version;
        EXPECT_EQ(attributeNames(records[1]), c.rotated) << c.version;
        // The located camera was disabled, so this checks the spelling of a false value, which is
        // "0" in the oldest form and "false" in "1.0.0".
        EXPECT_EQ(records[0]->attribute("enabled"), c.disabled);
        // The first expected attribute is the id attribute, "photo_id" or "camera_id", so its name
        // is taken from the case and need not be spelled out again.
        EXPECT_EQ(records[1]->attribute(c.rotated[0]), "1");
        if (const NodePtr settings = element->findChild("settings")) {
            EXPECT_EQ(childNames(settings), accuracies);
        }
    }
}

// Checks names, order and spelling of the chunk attributes, and where the active chunk is
// recorded: on each chunk in older versions, on the container from "1.1.0" on.
TEST_F(ProjectArchiveElements, ChunkAttributesFollowTheVersion) {
    ScratchDirectory dir;
    auto owner = std::make_shared<Workspace>();
    Workspace& workspace = *owner;
    auto first = Chunk::create();
    first->setLabel("");
    first->setEnabled(false);
    auto second = Chunk::create();
    second->setLabel("B");
    // The chunks are inserted with key 5 before key 2. As chunks[0] is expected to be "B", the
    // output has to follow the keys and not the order of insertion.
    ASSERT_TRUE(workspace.insertChunkWithKey(5, first));
    ASSERT_TRUE(workspace.insertChunkWithKey(2, second));
    workspace.setActiveChunk(second);
    struct Case {
        const char* version;
        std::vector<std::string> attributes;
        std::vector<std::string> values;  // of the chunk with key 2 (saved first)
    };
    const Case cases[] = {
        {"1.2.0", {"id", "label", "enabled"}, {"2", "B", "true"}},
        {"1.0.0", {"label", "active", "enabled"}, {"B", "true", "true"}},
        {"0.9.0", {"label", "active", "enabled"}, {"B", "true", "true"}},
        {"0.8.5", {"label", "active", "enabled"}, {"B", "yes", "yes"}},
    };
    for (const Case& c : cases) {
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(c.version));
        // Key 9 belongs to no chunk. The size check below expects two elements all the same, so an
        // unknown key must neither add an element nor stop the writing.
        writer.setChunkKeys({5, 2, 9});
        XMLDocument doc("document");
        // "0.8.5" needs a frame in every chunk for its photo set.
        if (first->frameCount() == 0) {
            first->addFrame();
            second->addFrame();
        }
        writer.writeChunks(*doc.root, workspace, dir.path() + "/p.orz");
        // Older versions put the chunk elements directly under the document root, newer ones into
        // a "chunks" element, which also carries active_id.
        const NodePtr container =
            writer.atLeast("1.1.0") ? doc.root->findChild("chunks") : doc.root;
        ASSERT_TRUE(container);
        const auto chunks = container->children("chunk");
        ASSERT_EQ(chunks.size(), 2u) << c.version;
        EXPECT_EQ(attributeNames(chunks[0]), c.attributes) << c.version;
        std::vector<std::string> values;
        for (const auto& a : chunks[0]->attributes()) {
            values.push_back(a.value);
        }
        EXPECT_EQ(values, c.values) << c.version;
        EXPECT_EQ(chunks[1]->attribute("label"), "");
        // attribute() returning an empty text would not prove that the attribute exists, so its
        // presence is checked separately. An empty chunk label is written, unlike an empty band
        // name.
        EXPECT_TRUE(chunks[1]->hasAttribute("label"));
        if (writer.atLeast("1.1.0")) {
            EXPECT_EQ(container->attribute("active_id"), "2");
        } else {
            // The inactive chunk must use the same pair of words as the active one: "yes" goes
            // with "no", "true" with "false".
            EXPECT_EQ(chunks[1]->attribute("active"), c.values[1] == "yes" ? "no" : "false");
        }
    }
}

// Three different values show which source is used: 1 in the chunk's own metadata, 2 and 4 in the
// depth maps of its two frames. "0.9.0" and "0.9.1" must give the 4 of the second frame, "1.0.0"
// the chunk's own 1.
TEST_F(ProjectArchiveElements, EarlyVersionsCarryDepthSettingsInTheChunkMetadata) {
    ScratchDirectory dir;
    auto owner = std::make_shared<Workspace>();
    auto chunk = Chunk::create();
    ASSERT_TRUE(owner->insertChunkWithKey(0, chunk));
    chunk->meta()->setValue("depth/depth_downscale", "1");
    for (const char* downscale : {"2", "4"}) {
        auto depthMaps = std::make_shared<DepthMaps>();
        depthMaps->meta()->setValue("depth/depth_downscale", downscale);
        chunk->addFrame()->setDepthMaps(depthMaps);
    }
    struct Case {
        const char* version;
        const char* downscale;
    };
    for (const Case& c : {Case{"0.9.1", "4"}, Case{"0.9.0", "4"}, Case{"1.0.0", "1"}}) {
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(c.version));
        XMLDocument doc("document");
        writer.writeChunks(*doc.root, *owner, dir.path() + "/p.orz");
        const NodePtr meta = doc.root->findChild("chunk")->findChild("meta");
        ASSERT_TRUE(meta);
        // Stays empty if the property is not found, which then fails the comparison below, since
        // every case expects a number.
        std::string value;
        for (const auto& property : meta->children("property")) {
            if (property->attribute("name") == "depth/depth_downscale") {
                value = property->attribute("value");
            }
        }
        EXPECT_EQ(value, c.downscale) << c.version;
    }
    EXPECT_EQ(chunk->meta()->value("depth/depth_downscale"), "1");  // the document is unchanged
}

// The text starts with the number of polylines. Each polyline follows with its number of points
// and then one "x y" line per point, with one decimal.
TEST_F(ProjectArchiveElements, ContourTextFormat) {
    struct Case {
        std::vector<std::vector<vector2<float>>> polylines;
        const char* text;
    };
    // No polylines give a single 0, whereas one polyline without points gives 1 and then 0. In the
    // last case 1.25 lies exactly halfway between two decimals and comes out as 1.2, and 4.04 is
    // cut to 4.0.
    const Case cases[] = {
        {{}, "0\n"},
        {{{}}, "1\n0\n"},
        {{{{1.25f, 2}, {3, 4.04f}}, {{0, 0}}}, "2\n2\n1.2 2.0\n3.0 4.0\n1\n0.0 0.0\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        EXPECT_TRUE(ProjectArchiveWriter::writeContourText(c.polylines, out));
        EXPECT_EQ(out.str(), c.text);
    }
    // A stream that has already failed stands for a failed write; the function must report it
    // through its return value.
    std::ostringstream bad;
    bad.setstate(std::ios::badbit);
    EXPECT_FALSE(ProjectArchiveWriter::writeContourText({{{1, 1}}}, bad));
}

// Saves a whole project in the oldest form and reads it back. Camera a has photo, mask and
// transform, b has a mask but no photo, and c has a photo but neither sensor nor mask and is
// disabled.
TEST_F(ProjectArchiveElements, OldestVersionWritesPhotoSetWithMaskContours) {
    ScratchDirectory dir;
    auto owner = std::make_shared<Workspace>();
    Workspace& workspace = *owner;
    auto chunk = Chunk::create();
    ASSERT_TRUE(workspace.insertChunkWithKey(0, chunk));
    const auto sensor = chunk->addSensor();
    sensor->setType(Calibration::frame, 0);
    sensor->setSize(4, 3, 0);
    const auto a = chunk->addCamera();
    const auto b = chunk->addCamera();
    const auto c = chunk->addCamera();
    a->setSensor(sensor);
    b->setSensor(sensor);
    c->setEnabled(false);
    Matrix4x4 pose = Matrix4x4::identity();
    pose(2, 3) = 5;
    a->setTransform(pose);
    const auto frame = chunk->addFrame();
    chunk->addFrame();  // a second frame is not written
    // Only the paths matter here, and no image files are created. They lie in a folder beside the
    // archive, so the saved form must be relative, such as "img/" plus the file name.
    for (const auto& camera : {a, c}) {
        auto photo = Photo::create();
        photo->setPath(dir.path() + "/img/" + std::to_string(camera->key) + ".jpg");
        frame->cameraByKey(camera->key)->setPhoto(photo, 0);
    }
    // A 2 x 2 block of 255 in a 4 x 3 mask.
    typed_image<unsigned char> image(4, 3, 1);
    image.clear();  // a new image's elements are not initialised
    // The pixels 1 and 2 are set in both directions. Pixel 2 ends at coordinate 3, so the outline
    // runs from 1 to 3 on each axis.
    for (std::size_t y = 1; y < 3; ++y) {
        for (std::size_t x = 1; x < 3; ++x) {
            image.at(x, y, 0) = 255;
        }
    }
    auto mask = std::make_shared<Mask>();
    mask->setImage(image);
    auto masks = std::make_shared<Masks>();
    masks->setMask(a->key, mask, 0);
    masks->setMask(b->key, mask, 0);  // b has no photo: neither element nor entry
    frame->setMasks(masks);

    ProjectArchiveWriter writer;
    ASSERT_TRUE(writer.setVersion("0.8.5"));
    writer.setAbsolutePaths(true);  // not used by this version
    const std::string path = dir.path() + "/old.orz";
    ASSERT_TRUE(writer.save(workspace, path, ProgressCallback()));

    ZipReader zip;
    ASSERT_TRUE(zip.open(path));
    // The mask was given to both a and b, but only the camera with a photo leads to an entry. The
    // single contour therefore has the number 0.
    EXPECT_EQ(zip.entryNames(), (std::vector<std::string>{"doc.xml", "photo0.contour"}));
    std::string text;
    ASSERT_TRUE(zip.readEntry("photo0.contour", text));
    std::istringstream in(text);
    std::size_t rings = 0;
    std::size_t points = 0;
    in >> rings >> points;
    EXPECT_EQ(rings, 1u);
    // The ring bounds the block: its corners are among the points, every point lies on the
    // block's edge, and the shoelace area is the block's 4 pixels. Every number has one decimal.
    ASSERT_GE(points, 4u) << text;
    ASSERT_LE(points, 8u) << text;
    std::vector<std::pair<double, double>> ring;
    std::set<std::pair<std::string, std::string>> written;
    for (std::size_t i = 0; i < points; ++i) {
        // Read as text first, because the number of decimals can no longer be seen after
        // conversion to double. For "3.0" the size is 3 and the dot is at 1, which leaves 2
        // characters.
        std::string x;
        std::string y;
        in >> x >> y;
        EXPECT_EQ(x.size() - x.find('.'), 2u) << x;
        written.emplace(x, y);
        ring.emplace_back(std::stod(x), std::stod(y));
    }
    // The corners are looked up in a set, so the test does not depend on where the ring starts or
    // which way round it runs.
    for (const auto& corner : std::vector<std::pair<std::string, std::string>>{
             {"1.0", "1.0"}, {"3.0", "1.0"}, {"3.0", "3.0"}, {"1.0", "3.0"}}) {
        EXPECT_EQ(written.count(corner), 1u) << corner.first << " " << corner.second;
    }
    // Sums the cross products of neighbouring points; the modulo joins the last point to the
    // first. For the four corners in order the terms are -2, 6, 6 and -2, together 8, and half of
    // that is the area 4. The sign depends on the direction of the ring, hence the absolute value.
    double area = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const auto& p = ring[i];
        const auto& q = ring[(i + 1) % ring.size()];
        area += p.first * q.second - q.first * p.second;
        EXPECT_TRUE(p.first == 1 || p.first == 3 || p.second == 1 || p.second == 3);
    }
    EXPECT_DOUBLE_EQ(std::abs(area) / 2, 4.0);
    EXPECT_EQ(text.back(), '\n');

    std::string xml;
    ASSERT_TRUE(zip.readEntry("doc.xml", xml));
    XMLDocument doc("none");
    ASSERT_TRUE(doc.fromString(xml));
    const NodePtr set = doc.root->findChild("chunk")->findChild("photo_set");
    ASSERT_TRUE(set);
    const auto photos = set->children("photo");
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_EQ(photos[0]->attribute("id"), "0");
    EXPECT_EQ(photos[0]->attribute("enabled"), "yes");
    EXPECT_EQ(photos[1]->attribute("id"), "2");  // keeps its id although b was skipped
    EXPECT_EQ(photos[1]->attribute("enabled"), "no");
    EXPECT_EQ(photos[0]->findChild("location")->attribute("path"),
              "img/" + std::to_string(a->key) + ".jpg");
    // The two "meta" entries are the width and height, which this version writes for every photo.
    // They show up as "meta" because childNames replaces only "property" and "param" elements by
    // their name.
    EXPECT_EQ(childNames(photos[0]),
              (std::vector<std::string>{"location", "contour", "meta", "meta", "transform"}));
    EXPECT_EQ(photos[0]->findChild("transform")->attribute("class"), "refined");
    // Without mask, sensor calibration or transform, just the path and the size remain.
    EXPECT_EQ(childNames(photos[1]), (std::vector<std::string>{"location", "meta", "meta"}));

    // The loader reads the photo set back.
    OrzTestDocument read;
    ProjectArchiveReader reader(read);
    reader.load(path, ProgressCallback());
    ASSERT_EQ(read.chunks.size(), 1u);
    // Camera b had no photo and so left no trace in the file; of the three cameras two come back.
    EXPECT_EQ(read.chunks[0]->cameraCount(), 2u);
}

}  // namespace project_archive_writer_elements_test

}  // namespace orb
