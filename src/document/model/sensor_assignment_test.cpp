/*
 * Checks that cameras whose plane metadata compares equal end up on one sensor, and that differing
 * ones do not. Small builders turn plain field values into metadata maps, image headers or cameras
 * of a chunk, and the tests feed these to a SensorAssigner bound to that chunk. Results are judged
 * by sensor identity and by the chunk's sensor count together: identity shows that a sensor was
 * reused, the count that no extra one was made. One test takes its expected grouping from exiftool
 * run on real photos and is skipped without the tool or the samples. The last two tests exercise
 * the signature order and the metadata reader directly, without a chunk.
 */
#include "document/model/sensor_assignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/model/testing/signal_recorder.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image_tag.h"
#include "image/formats/testing/image_io_test_support.h"

namespace orb {
namespace sensor_assignment_test {

// Photo metadata as the EXIF reader writes it. Empty texts leave a key out.
struct PhotoMeta {
    const char* width = "4000";
    const char* height = "3000";
    const char* make = "Maker";
    const char* model = "X-1";
    const char* focal = "24";
    // The default of 200 pixels per mm is a pixel of 1 / 200 = 0.005 mm. Tests change one axis at
    // a time to make pixels that are not square.
    const char* resolutionX = "200";  // pixels per mm
    const char* resolutionY = "200";
    const char* individual = "";  // MPF/IndividualNum
};

// Goes through a fixed key table and stores the non-empty texts, so an absent key and an empty
// value are the same thing to a test. Each member must point to a text, never to null, because its
// first character is read.
MetaData toMeta(const PhotoMeta& p) {
    MetaData meta;
    const std::pair<const char*, const char*> keys[] = {
        {"File/ImageWidth", p.width},
        {"File/ImageHeight", p.height},
        {"Exif/Make", p.make},
        {"Exif/Model", p.model},
        {"Exif/FocalLength", p.focal},
        {"Exif/FocalPlaneXResolution", p.resolutionX},
        {"Exif/FocalPlaneYResolution", p.resolutionY},
        {"MPF/IndividualNum", p.individual},
    };
    for (const auto& [key, value] : keys) {
        if (*value != '\0') {
            meta.setValue(key, value);
        }
    }
    return meta;
}

// The default photo with some fields changed.
using MetaField = const char* PhotoMeta::*;
// Each entry pairs a member pointer with its new text, so a table row names just what differs from
// the default photo. Entries are applied in order, and a field given twice keeps the later text.
PhotoMeta changed(std::initializer_list<std::pair<MetaField, const char*>> fields) {
    PhotoMeta p;
    for (const auto& [field, value] : fields) {
        p.*field = value;
    }
    return p;
}

// The five EXIF texts are emptied and so leave no keys in the map; with empty width and height as
// well, toMeta returns a map without entries.
PhotoMeta noExif(const char* width, const char* height) {
    PhotoMeta p;
    p.width = width;
    p.height = height;
    p.make = p.model = p.focal = p.resolutionX = p.resolutionY = "";
    return p;
}

// Size and pixel resolution stay at the defaults, so two stereo photos can differ by model and
// individual number alone.
PhotoMeta stereo(const char* model, const char* individual) {
    PhotoMeta p;
    p.make = "FUJIFILM";
    p.model = model;
    p.focal = "6.3";
    p.individual = individual;
    return p;
}

// An XMP packet carrying the Pix4D band name.
std::vector<unsigned char> bandPacket(const std::string& band) {
    // The band name goes into a single-quoted XML attribute without escaping, so it must not
    // contain a quote, an ampersand or a less-than sign.
    const std::string text =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "xmlns:Camera='http://pix4d.com/camera/1.0/' Camera:BandName='" +
        band + "'/></rdf:RDF></x:xmpmeta>";
    return std::vector<unsigned char>(text.begin(), text.end());
}

// A header of one plane image with EXIF tags.
ImageInfo header(std::int32_t channels, std::int32_t r, std::int32_t g, std::int32_t b,
                 std::int32_t a, const std::string& band = "") {
    // The role arguments are channel indexes, with -1 for a role that no channel has. Size, make,
    // model and focal length are the same for each header built here, so headers differ in
    // signature by band names alone.
    ImageInfo h;
    h.width = 1280;
    h.height = 960;
    h.channels = channels;
    h.R = r;
    h.G = g;
    h.B = b;
    h.A = a;
    // Channel 0 becomes the gray channel when none of the three colour roles is given, whatever
    // alpha is: (2, -1, -1, -1, 1) gives gray 0 and alpha 1. One colour role is enough to leave
    // gray unset.
    h.I = r < 0 && g < 0 && b < 0 ? 0 : -1;
    h.tags[ImageTagMake] = Variant(std::string("MicaSense"));
    h.tags[ImageTagModel] = Variant(std::string("RedEdge-M"));
    h.tags[ImageTagFocalLength] = Variant(5.5);
    // Without a band name the XMP tag is left out entirely, which gives the case of a header that
    // has no "Pix4D/BandName".
    if (!band.empty()) {
        h.tags[ImageTagXMP] = Variant(bandPacket(band));
    }
    return h;
}

ImageInfo grayBand(const std::string& band) {
    return header(1, -1, -1, -1, -1, band);
}

// A camera of the chunk's frame 0 whose plane photos carry the metadata (an empty map pointer
// for a null entry), given the sensor.
std::shared_ptr<CameraBase> addCamera(const std::shared_ptr<Chunk>& chunk,
                                      const std::shared_ptr<Sensor>& sensor,
                                      const std::vector<const MetaData*>& planes) {
    // The chunk-level camera takes the sensor while the photos go to the camera with the same key
    // in frame 0, so the chunk must already have a frame. Entry i of the list lands on plane i. A
    // list shorter than the sensor's plane count leaves the remaining planes without a photo.
    auto base = chunk->addCamera();
    base->setSensor(sensor);
    auto camera = chunk->frameAt(0)->cameraByKey(base->key);
    for (std::size_t i = 0; i < planes.size(); ++i) {
        auto photo = Photo::create();
        // The map is copied, so the caller's metadata need not outlive the photo. A null entry
        // gives a photo that exists but has no metadata, which is a different case from a plane
        // with no photo.
        photo->setMeta(planes[i] ? std::make_shared<MetaData>(*planes[i]) : nullptr);
        camera->setPhoto(photo, int(i));
    }
    return base;
}

// The frame has to exist before addCamera above is used, since that function looks its camera up
// in frame 0.
std::shared_ptr<Chunk> chunkWithFrame() {
    auto chunk = Chunk::create();
    chunk->addFrame();
    return chunk;
}

// What exiftool reads of each file, one call for all: per file the values the signature compares
// ("width height make model focal f35", tab-separated, "-" when absent) and the label they give
// (model, then the focal length as %g with " mm").
struct ExiftoolView {
    std::string signature;
    std::string label;
};

// The views are matched to the paths by position, one output line per file. An empty result means
// failure, and the caller notices it by comparing the two sizes.
std::vector<ExiftoolView> exiftoolViews(const std::vector<std::string>& paths) {
    std::vector<std::string> args = {"exiftool",    "-T",           "-n",
                                     "-ImageWidth", "-ImageHeight", "-Make",
                                     "-Model",      "-FocalLength", "-FocalLengthIn35mmFormat"};
    args.insert(args.end(), paths.begin(), paths.end());
    std::string out;
    std::vector<ExiftoolView> views;
    // The output is read after a zero exit status; any other status yields no views rather than a
    // partial list.
    if (image_test::runTool(args, &out) != 0) {
        return views;
    }
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        // A line with another number of fields would put values under the wrong names, so a single
        // such line discards all views.
        if (fields.size() != 6) {
            return {};
        }
        const std::string model = fields[3] == "-" ? "" : fields[3];
        std::string label = model;
        // A focal length of zero is treated like an absent one and stays out of the label. Model
        // "X-1" with 24 gives "X-1 (24 mm)", no model with 24 gives "24 mm", and neither gives
        // "unknown".
        if (fields[4] != "-" && std::stod(fields[4]) != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "%g mm", std::stod(fields[4]));
            label = label.empty() ? text : label + " (" + text + ")";
        }
        // The whole line serves as the group key, so a difference in any of the six values makes
        // another group, including the 35 mm equivalent that never appears in the label.
        views.push_back({line, label.empty() ? "unknown" : label});
    }
    return views;
}

TEST(SensorAssignment, RealPhotosGroupAsExiftoolReadsThem) {
    if (image_test::findTool("exiftool").empty()) {
        GTEST_SKIP() << "exiftool is not installed (Debian package libimage-exiftool-perl)";
    }
    // A variable that is set but empty counts as unset and selects the default directory.
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    const std::string data =
        std::string(cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata") +
        "/opencv-doc/usr/share/doc/opencv-doc/examples/data/";
    // This one file stands for the whole sample set. If it is there and another is missing, the
    // test fails further on instead of being skipped.
    if (!std::filesystem::exists(data + "leuvenA.jpg")) {
        GTEST_SKIP() << "no sample photos: run scripts/fetch-testdata (opencv-doc)";
    }
    // Two phone photos, two chessboard and two stereo photos without EXIF, and copies of a phone
    // photo re-tagged by exiftool: another focal length, another model, and no EXIF at all.
    ScratchDirectory scratch;
    std::vector<std::string> files;
    for (const char* name :
         {"leuvenA.jpg", "leuvenB.jpg", "left01.jpg", "left02.jpg", "aloeL.jpg", "aloeR.jpg"}) {
        files.push_back(data + name);
    }
    // The two zoomed copies receive equal tags, so the second must find the sensor made for the
    // first. The other two copies each open a group of their own.
    const std::pair<const char*, std::vector<std::string>> retags[] = {
        {"zoomed.jpg", {"-FocalLength=6.3"}},
        {"zoomed2.jpg", {"-FocalLength=6.3"}},
        {"other_model.jpg", {"-Model=iPhone 6 Plus"}},
        {"stripped.jpg", {"-all="}},
    };
    for (const auto& [name, tags] : retags) {
        const std::string copy = scratch / name;
        // exiftool rewrites its file in place, so it gets a copy in the scratch directory and the
        // shared samples stay unchanged.
        std::filesystem::copy_file(data + "leuvenA.jpg", copy);
        std::vector<std::string> args = {"exiftool", "-q", "-overwrite_original"};
        args.insert(args.end(), tags.begin(), tags.end());
        args.push_back(copy);
        ASSERT_EQ(image_test::runTool(args), 0) << name;
        files.push_back(copy);
    }

    // The photo-adding run: open each photo, add a camera with it, ask the assigner.
    auto chunk = chunkWithFrame();
    SensorAssigner assigner;
    assigner.assignSensors(chunk);
    const std::vector<ExiftoolView> views = exiftoolViews(files);
    // From here on views[i] and files[i] are used with the same index, which is valid once the
    // sizes agree.
    ASSERT_EQ(views.size(), files.size());
    std::map<std::string, std::shared_ptr<Sensor>> byExiftool;
    std::set<Sensor*> distinct;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i];
        SCOPED_TRACE(path);
        auto photo = Photo::create();
        ASSERT_TRUE(photo->open(path, 0));
        auto base = chunk->addCamera();
        chunk->frameAt(0)->cameraByKey(base->key)->setPhoto(photo, 0);
        const auto sensor = assigner.findOrCreateSensorForPhoto(photo->readHeader());
        ASSERT_TRUE(sensor);
        // The assigner does not attach the sensor to the camera. Without this call the second run
        // below would find cameras without sensors, skip them and create everything anew.
        base->setSensor(sensor);
        distinct.insert(sensor.get());
        // Photos share a sensor exactly when exiftool reads equal values.
        auto [it, created] = byExiftool.emplace(views[i].signature, sensor);
        // emplace leaves an existing entry alone, so this compares with the sensor of the first
        // photo in the group. It proves one direction: equal exiftool values lead to one sensor.
        EXPECT_EQ(it->second, sensor) << views[i].signature;
        if (created) {
            EXPECT_EQ(sensor->label(), views[i].label);
        }
        EXPECT_EQ(sensor->width(0), photo->imageWidth());
    }
    // Phones, chessboards, stereo pair, zoomed copies, other model, stripped copy.
    EXPECT_EQ(byExiftool.size(), 6u);
    // The other direction: each group has one sensor, so equal counts mean that no two groups
    // share one. Ten photos give six sensors.
    EXPECT_EQ(distinct.size(), byExiftool.size());
    EXPECT_EQ(chunk->sensorCount(), byExiftool.size());

    // A second run over the same chunk finds every sensor among the existing cameras.
    SensorAssigner again;
    // Now the lists come from the metadata held by the cameras' photos, whereas the lookups below
    // start from freshly read headers. Both routes must give equal signatures, down to the last
    // bit of each double, or new sensors would appear.
    again.assignSensors(chunk);
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto photo = Photo::create();
        ASSERT_TRUE(photo->open(files[i], 0));
        EXPECT_EQ(again.findOrCreateSensorForPhoto(photo->readHeader()),
                  byExiftool[views[i].signature])
            << files[i];
    }
    EXPECT_EQ(chunk->sensorCount(), byExiftool.size());
}

TEST(SensorAssignment, GroupsPhotosByMetadata) {
    // Photos added in this order to one chunk; photos with the same group share a sensor.
    struct Case {
        const char* name;
        PhotoMeta meta;
        // Rows with the same number expect the same sensor. The label is given exactly on the
        // first row of a group and is null on the others, and the loop checks the table for this
        // too.
        int group;
        const char* label;
    };
    // Row order matters, because a row marked null relies on an earlier one having created its
    // sensor. Labels are no identity: groups 0, 2, 11, 13 and 14 all read "X-1 (24 mm)". In group
    // 14 the resolutions 200 by 201 and 201 by 200 must give one pixel size, distinct from that of
    // 200 by 200. "7/2" and "3.5" meet because focal lengths compare as numbers and not as texts.
    const Case cases[] = {
        {"first photo", PhotoMeta{}, 0, "X-1 (24 mm)"},
        {"same camera", PhotoMeta{}, 0, nullptr},
        {"other focal length", changed({{&PhotoMeta::focal, "35"}}), 1, "X-1 (35 mm)"},
        {"portrait: sizes compared as stored",
         changed({{&PhotoMeta::width, "3000"}, {&PhotoMeta::height, "4000"}}), 2, "X-1 (24 mm)"},
        {"no EXIF", noExif("4000", "3000"), 3, "unknown"},
        {"no EXIF, same size", noExif("4000", "3000"), 3, nullptr},
        {"no EXIF, other size", noExif("6000", "4000"), 4, "unknown"},
        {"nothing at all", noExif("", ""), 5, "unknown"},
        {"stereo left", stereo("FinePix REAL 3D W1", "1"), 6, "FinePix REAL 3D W1 L (6.3 mm)"},
        {"stereo right", stereo("FinePix REAL 3D W1", "2"), 7, "FinePix REAL 3D W1 R (6.3 mm)"},
        {"stereo left again", stereo("FinePix REAL 3D W1", "1"), 6, nullptr},
        {"stereo, third image", stereo("FinePix REAL 3D W1", "3"), 8,
         "FinePix REAL 3D W1 (6.3 mm)"},
        {"stereo, no MPF", stereo("FinePix REAL 3D W1", ""), 8, nullptr},
        {"stereo, unreadable MPF", stereo("FinePix REAL 3D W1", "left"), 8, nullptr},
        {"W3 right", stereo("FinePix REAL 3D W3", "2"), 9, "FinePix REAL 3D W3 R (6.3 mm)"},
        {"other model, individual number", stereo("FinePix X", "1"), 10, "FinePix X (6.3 mm)"},
        {"other make", changed({{&PhotoMeta::make, "Other"}}), 11, "X-1 (24 mm)"},
        // Cameras pad Make and Model; the padding names no other camera.
        {"model with a trailing blank", changed({{&PhotoMeta::model, "X-1 "}}), 0, nullptr},
        {"make and model padded with blanks and a tab",
         changed({{&PhotoMeta::make, "Maker  "}, {&PhotoMeta::model, "X-1\t"}}), 0, nullptr},
        {"model with a leading blank", changed({{&PhotoMeta::model, " X-1"}}), 12, " X-1 (24 mm)"},
        {"pixels not square", changed({{&PhotoMeta::resolutionY, "270"}}), 13, "X-1 (24 mm)"},
        {"pixels square within 5 %", changed({{&PhotoMeta::resolutionY, "201"}}), 14,
         "X-1 (24 mm)"},
        {"same mean pixel", changed({{&PhotoMeta::resolutionX, "201"}}), 14, nullptr},
        {"focal as a quotient", changed({{&PhotoMeta::focal, "7/2"}}), 15, "X-1 (3.5 mm)"},
        {"focal as its value", changed({{&PhotoMeta::focal, "3.5"}}), 15, nullptr},
    };
    auto chunk = chunkWithFrame();
    SensorAssigner assigner;
    assigner.assignSensors(chunk);
    std::map<int, std::shared_ptr<Sensor>> groups;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MetaData meta = toMeta(c.meta);
        // No camera is added to the chunk, so any reuse comes from the lists that the assigner
        // registered during this run.
        const std::shared_ptr<Sensor> sensor = assigner.findOrCreateSensorForMetadata({meta});
        ASSERT_TRUE(sensor);
        auto [it, created] = groups.emplace(c.group, sensor);
        EXPECT_EQ(it->second, sensor);
        EXPECT_EQ(created, c.label != nullptr);
        if (c.label != nullptr) {
            EXPECT_EQ(sensor->label(), c.label);
        }
        // Checked after each row: a sensor appears exactly when a group begins. If a new group
        // wrongly reused an old sensor, the count would fall behind the number of groups.
        EXPECT_EQ(chunk->sensorCount(), groups.size());
    }
    EXPECT_EQ(assigner.registeredCount(), groups.size());
}

TEST(SensorAssignment, NewSensorHoldsThePlaneValues) {
    auto chunk = chunkWithFrame();
    SensorAssigner assigner;
    assigner.assignSensors(chunk);
    PhotoMeta p;
    // The two pixel sizes, 1 / 250 = 0.004 mm and 1 / 270 = about 0.0037 mm, differ by some 8
    // percent. That is too much to count as square, so the sensor must keep both values apart.
    p.resolutionX = "250";
    p.resolutionY = "270";
    testing::SignalRecorder recorder;
    std::vector<std::uint32_t> sensorCodes;
    // The address of the local vector identifies the connection, and the same address is passed to
    // disconnect.
    sensorModifiedSignal.connect(&sensorCodes,
                                 [&](Sensor*, std::uint32_t code) { sensorCodes.push_back(code); });
    // Building the chunk may already have set the flag. Clearing it here makes the later check
    // show that creating the sensor sets it.
    chunk->setModifiedFlag(false);
    const auto sensor = assigner.findOrCreateSensorForMetadata({toMeta(p)});
    // Disconnected before the first ASSERT, which returns from the test when it fails. The slot
    // refers to a local vector and must not stay connected after that vector is gone.
    sensorModifiedSignal.disconnect(&sensorCodes);
    ASSERT_TRUE(sensor);
    EXPECT_EQ(sensor->planeCount(), 1);
    EXPECT_EQ(sensor->width(0), 4000u);
    EXPECT_EQ(sensor->height(0), 3000u);
    EXPECT_EQ(sensor->focalLength(0), 24);
    EXPECT_DOUBLE_EQ(sensor->pixelSize(0).first, 0.004);
    EXPECT_DOUBLE_EQ(sensor->pixelSize(0).second, 1.0 / 270);
    EXPECT_TRUE(sensor->bandNames(0).empty());
    EXPECT_EQ(sensor->type(0), Calibration::frame);
    EXPECT_FALSE(sensor->hasUserCalibration(0));
    // The initial calibration comes from the metric values: f = F / ph, b1 = F / pw - F / ph.
    const Calibration initial = sensor->initialCalibration(0);
    // With these values f = 24 * 270 = 6480 pixels and b1 = 6000 - 6480 = -480. Equal pixel sizes
    // would make b1 zero and hide an exchange of the two axes.
    EXPECT_DOUBLE_EQ(initial.f, 24 * 270.0);
    EXPECT_DOUBLE_EQ(initial.b1, 24 * 250.0 - 24 * 270.0);
    EXPECT_TRUE(chunk->modifiedFlag());
    // The size, focal length and pixel size of the new sensor are all set within the call, yet the
    // chunk reports a single change, and so does the sensor below.
    EXPECT_EQ(recorder.chunkCodes(), std::vector<std::uint32_t>{1});
    EXPECT_EQ(sensorCodes, std::vector<std::uint32_t>{1});
}

TEST(SensorAssignment, ExistingCamerasLendTheirSensors) {
    auto chunk = chunkWithFrame();
    const MetaData meta = toMeta(PhotoMeta{});
    // This sensor never gets a size or a focal length. It is still matched below, because the
    // signature is read from the photo of its camera and not from the sensor's own values.
    auto existing = chunk->addSensor();
    addCamera(chunk, existing, {&meta});
    // A camera without a sensor is skipped.
    addCamera(chunk, nullptr, {&meta});

    SensorAssigner assigner;
    assigner.assignSensors(chunk);
    EXPECT_EQ(assigner.registeredCount(), 1u);
    EXPECT_EQ(assigner.findOrCreateSensorForMetadata({meta}), existing);
    EXPECT_EQ(chunk->sensorCount(), 1u);
    // The registered list keeps the existing sensor's planes and label as they are.
    EXPECT_EQ(existing->label(), "");

    // Only the focal length differs, 50 against 24, and that is enough for a second sensor.
    PhotoMeta zoomed;
    zoomed.focal = "50";
    const auto created = assigner.findOrCreateSensorForMetadata({toMeta(zoomed)});
    EXPECT_NE(created, existing);
    EXPECT_EQ(chunk->sensorCount(), 2u);
}

// Projects saved before the EXIF reader trimmed Make and Model keep the padded texts in their
// photos' metadata; a new photo of the same camera (its header padded the same way, read trimmed)
// still joins their sensor, and a photo of another model does not.
TEST(SensorAssignment, PaddedStoredMakeAndModelMatchTrimmedNewPhotos) {
    struct Case {
        const char* name;
        PhotoMeta stored;  // as an earlier reader kept it
        std::string make;  // the new photo's header tags
        std::string model;
        bool joins;
    };
    // The stored text and the header text are padded differently on purpose, so a match needs
    // trimming on both sides. The string with two NUL characters is built with an explicit length
    // of 5; without it the text would end at the first NUL and the padding would be lost. The
    // model "X-10" guards against matching by prefix.
    const Case cases[] = {
        {"blank padded", changed({{&PhotoMeta::make, "Maker   "}, {&PhotoMeta::model, "X-1 "}}),
         "Maker   ", "X-1 ", true},
        {"tab and blank padded", changed({{&PhotoMeta::model, "X-1\t "}}), "Maker",
         std::string("X-1\0\0", 5), true},
        {"unpadded", PhotoMeta{}, "Maker  ", "X-1", true},
        {"another model", changed({{&PhotoMeta::model, "X-1 "}}), "Maker", "X-10", false},
        {"a leading blank differs", changed({{&PhotoMeta::model, " X-1"}}), "Maker", "X-1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunk = chunkWithFrame();
        const MetaData meta = toMeta(c.stored);
        auto existing = chunk->addSensor();
        addCamera(chunk, existing, {&meta});
        SensorAssigner assigner;
        assigner.assignSensors(chunk);
        ImageInfo h;
        h.width = 4000;
        h.height = 3000;
        h.tags[ImageTagMake] = Variant(c.make);
        h.tags[ImageTagModel] = Variant(c.model);
        h.tags[ImageTagFocalLength] = Variant(24.0);
        // These values must come out as the 200 pixels per mm of the stored metadata. Otherwise
        // the pixel sizes would differ and none of the rows could join.
        h.tags[ImageTagFocalPlaneXResolution] = Variant(200.0);
        h.tags[ImageTagFocalPlaneYResolution] = Variant(200.0);
        h.tags[ImageTagFocalPlaneResolutionUnit] = Variant(std::uint16_t{4});
        const auto sensor = assigner.findOrCreateSensorForPhoto(h);
        EXPECT_EQ(sensor == existing, c.joins);
        EXPECT_EQ(chunk->sensorCount(), c.joins ? 1u : 2u);
        // The stored metadata itself is left as it was saved.
        EXPECT_EQ(meta.value("Exif/Model"), c.stored.model);
    }
}

// Both cameras carry the same metadata but different sensors. Registration runs in camera order
// and a later entry replaces an earlier one under the same list, so the last camera decides.
TEST(SensorAssignment, LaterCameraDecidesBetweenEqualSignatures) {
    auto chunk = chunkWithFrame();
    const MetaData meta = toMeta(PhotoMeta{});
    auto first = chunk->addSensor();
    auto second = chunk->addSensor();
    addCamera(chunk, first, {&meta});
    auto later = addCamera(chunk, second, {&meta});

    SensorAssigner assigner;
    assigner.assignSensors(chunk);
    EXPECT_EQ(assigner.findOrCreateSensorForMetadata({meta}), second);

    // The frame's camera order decides, not the key order.
    ASSERT_TRUE(chunk->reorderCameras({later->key, 0}));
    // The order is read while binding, so the reordering takes effect with this call. The camera
    // with key 0, the first one added, is now last and its sensor wins.
    assigner.assignSensors(chunk);
    EXPECT_EQ(assigner.findOrCreateSensorForMetadata({meta}), first);
    EXPECT_EQ(chunk->sensorCount(), 2u);
}

// A camera that has a sensor but unreadable planes is still registered, under the empty list. That
// differs from a camera without a sensor, which is skipped.
TEST(SensorAssignment, CameraWithoutPhotoOrMetadataMatchesOnlyAnEmptyList) {
    const MetaData meta = toMeta(PhotoMeta{});
    struct Case {
        const char* name;
        int planes;                           // of the existing camera's sensor
        std::vector<const MetaData*> photos;  // its plane photos' metadata
        bool addPhotos;                       // false: no photo at all
    };
    // In the last row plane 0 is readable and plane 1 is not. The whole list is dropped then;
    // keeping the readable part would let a two-plane sensor match a single-plane photo.
    const Case cases[] = {
        {"no photo", 1, {}, false},
        {"photo without metadata", 1, {nullptr}, true},
        {"second plane without photo", 2, {&meta}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunk = chunkWithFrame();
        auto existing = chunk->addSensor();
        existing->setPlaneCount(c.planes);
        auto base =
            addCamera(chunk, existing, c.addPhotos ? c.photos : std::vector<const MetaData*>{});
        EXPECT_TRUE(cameraSensorSignatures(*chunk->frameAt(0)->cameraByKey(base->key)).empty());

        SensorAssigner assigner;
        assigner.assignSensors(chunk);
        const auto fresh = assigner.findOrCreateSensorForMetadata({meta});
        EXPECT_NE(fresh, existing);
        // The empty list finds the existing sensor here instead of creating one labelled
        // "unknown", so the count below stays at two: the existing sensor and the fresh one.
        EXPECT_EQ(assigner.findOrCreateSensorForPlanes({}), existing);
        EXPECT_EQ(chunk->sensorCount(), 2u);
    }
}

TEST(SensorAssignment, CameraSignaturesFollowTheSensorPlanes) {
    auto chunk = chunkWithFrame();
    PhotoMeta left = stereo("FinePix REAL 3D W1", "1");
    const MetaData plane0 = toMeta(PhotoMeta{});
    const MetaData plane1 = toMeta(left);
    auto sensor = chunk->addSensor();
    // The plane count of the sensor, not the number of photos, sets how many signatures are read.
    sensor->setPlaneCount(2);
    auto base = addCamera(chunk, sensor, {&plane0, &plane1});
    const auto signatures = cameraSensorSignatures(*chunk->frameAt(0)->cameraByKey(base->key));
    ASSERT_EQ(signatures.size(), 2u);
    EXPECT_EQ(signatures[0].model, "X-1");
    EXPECT_EQ(signatures[1].model, "FinePix REAL 3D W1 L");
    // An exact comparison works because the text "6.3" and the literal 6.3 both convert to the
    // nearest double.
    EXPECT_EQ(signatures[1].focalLength, 6.3);
    EXPECT_TRUE(signatures[0].bandNames.empty());

    // Without a sensor a camera has no planes and so no signatures.
    auto bare = addCamera(chunk, nullptr, {&plane0});
    EXPECT_TRUE(cameraSensorSignatures(*chunk->frameAt(0)->cameraByKey(bare->key)).empty());

    SensorAssigner assigner;
    assigner.assignSensors(chunk);
    EXPECT_EQ(assigner.findOrCreateSensorForMetadata({plane0, plane1}), sensor);
    // The same planes in the other order are another camera.
    EXPECT_NE(assigner.findOrCreateSensorForMetadata({plane1, plane0}), sensor);
}

TEST(SensorAssignment, BandNamesFromChannelRolesAndXmp) {
    struct Case {
        const char* name;
        ImageInfo header;
        std::vector<std::string> bands;
    };
    // Roles are channel indexes, so red 2, green 1, blue 0 names channel 0 "Blue". When red and
    // blue both point to channel 0, blue overwrites red and channel 1 keeps an empty name. The XMP
    // name is used when exactly one channel remains after leaving out alpha: gray with alpha
    // qualifies, while two channels without roles do not.
    const Case cases[] = {
        {"RGB", header(3, 0, 1, 2, -1), {"Red", "Green", "Blue"}},
        {"RGBA, alpha skipped", header(4, 0, 1, 2, 3), {"Red", "Green", "Blue"}},
        {"BGR order", header(3, 2, 1, 0, -1), {"Blue", "Green", "Red"}},
        {"alpha first", header(4, 1, 2, 3, 0), {"Red", "Green", "Blue"}},
        {"later role wins", header(2, 0, -1, 0, -1), {"Blue", ""}},
        {"gray", grayBand(""), {""}},
        {"gray with band name", grayBand("NIR"), {"NIR"}},
        {"gray and alpha with band name", header(2, -1, -1, -1, 1, "RedEdge"), {"RedEdge"}},
        {"two channels without roles", header(2, -1, -1, -1, -1, "NIR"), {"", ""}},
        {"no channels", header(0, -1, -1, -1, -1, "NIR"), {}},
        {"RGB ignores the band name", header(3, 0, 1, 2, -1, "NIR"), {"Red", "Green", "Blue"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SensorSignature s = readSensorSignatureWithBands(c.header);
        EXPECT_EQ(s.bandNames, c.bands);
        EXPECT_EQ(s.width, 1280u);
        EXPECT_EQ(s.height, 960u);
        EXPECT_EQ(s.make, "MicaSense");
        EXPECT_EQ(s.model, "RedEdge-M");
        EXPECT_EQ(s.focalLength, 5.5);
    }
}

TEST(SensorAssignment, MultispectralCameraGetsOneSensorWithItsBands) {
    auto chunk = chunkWithFrame();
    SensorAssigner assigner;
    assigner.assignSensors(chunk);
    const std::vector<std::string> bands = {"Blue", "Green", "Red", "NIR", "RedEdge"};
    std::vector<ImageInfo> headers;
    // The order of this list becomes the plane order: "Blue" is plane 0 and "NIR" is plane 3.
    for (const std::string& band : bands) {
        headers.push_back(grayBand(band));
    }
    const auto sensor = assigner.findOrCreateSensorForPlanes(headers);
    ASSERT_TRUE(sensor);
    ASSERT_EQ(sensor->planeCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sensor->bandNames(i), std::vector<std::string>{bands[std::size_t(i)]});
        EXPECT_EQ(sensor->width(i), 1280u);
        EXPECT_EQ(sensor->focalLength(i), 5.5);
    }
    // The label is made from plane 0 alone, so five planes give no longer a label than one.
    EXPECT_EQ(sensor->label(), "RedEdge-M (5.5 mm)");

    // Other band names, equal sizes, texts and metric values: the same sensor, bands unchanged.
    std::vector<ImageInfo> renamed;
    for (int i = 0; i < 5; ++i) {
        renamed.push_back(grayBand("B" + std::to_string(i)));
    }
    EXPECT_EQ(assigner.findOrCreateSensorForPlanes(renamed), sensor);
    // A match changes nothing in the sensor found: plane 3 keeps "NIR" although the second request
    // called it "B3".
    EXPECT_EQ(sensor->bandNames(3), std::vector<std::string>{"NIR"});

    // Four of the five planes are another camera.
    headers.pop_back();
    EXPECT_NE(assigner.findOrCreateSensorForPlanes(headers), sensor);
    EXPECT_EQ(chunk->sensorCount(), 2u);
}

// Both calls produce a list with one signature, and band names are not compared, so they meet on
// one sensor. Whether that sensor has band names depends on which call came first.
TEST(SensorAssignment, PhotoAndOnePlaneListReachTheSameSensor) {
    auto chunk = chunkWithFrame();
    SensorAssigner assigner;
    assigner.assignSensors(chunk);
    const ImageInfo rgb = header(3, 0, 1, 2, -1);
    const auto fromPhoto = assigner.findOrCreateSensorForPhoto(rgb);
    ASSERT_TRUE(fromPhoto);
    EXPECT_TRUE(fromPhoto->bandNames(0).empty());
    EXPECT_EQ(fromPhoto->label(), "RedEdge-M (5.5 mm)");
    EXPECT_EQ(assigner.findOrCreateSensorForPlanes({rgb}), fromPhoto);

    // In the other order the planes list creates the sensor, with its band names.
    auto chunk2 = chunkWithFrame();
    // Binding the same assigner to the second chunk forgets the sensor of the first one; otherwise
    // the call below would return a sensor that belongs to another chunk.
    assigner.assignSensors(chunk2);
    const auto fromPlanes = assigner.findOrCreateSensorForPlanes({rgb});
    EXPECT_EQ(fromPlanes->bandNames(0), (std::vector<std::string>{"Red", "Green", "Blue"}));
    EXPECT_EQ(assigner.findOrCreateSensorForPhoto(rgb), fromPlanes);
    EXPECT_EQ(chunk->sensorCount(), 1u);
    EXPECT_EQ(chunk2->sensorCount(), 1u);
}

// The empty list is a key like any other: the first request creates its sensor and the later ones
// find it, whether they come through headers or metadata.
TEST(SensorAssignment, EmptyPlaneListMakesOneUnknownSensor) {
    auto chunk = chunkWithFrame();
    SensorAssigner assigner;
    assigner.assignSensors(chunk);
    const auto sensor = assigner.findOrCreateSensorForPlanes({});
    ASSERT_TRUE(sensor);
    EXPECT_EQ(sensor->label(), "unknown");
    EXPECT_EQ(sensor->planeCount(), 0);
    EXPECT_EQ(assigner.findOrCreateSensorForPlanes({}), sensor);
    EXPECT_EQ(assigner.findOrCreateSensorForMetadata({}), sensor);
    EXPECT_EQ(chunk->sensorCount(), 1u);
}

TEST(SensorAssignment, BindingWithoutFramesOrCamerasStillCreates) {
    const MetaData meta = toMeta(PhotoMeta{});
    for (bool withFrame : {false, true}) {
        SCOPED_TRACE(withFrame ? "frame without cameras" : "no frame");
        // A chunk without frames has no current frame to read cameras from, and binding must cope
        // with that. It still counts as bound, so sensors can be created in it.
        auto chunk = withFrame ? chunkWithFrame() : Chunk::create();
        SensorAssigner assigner;
        assigner.assignSensors(chunk);
        EXPECT_EQ(assigner.chunk(), chunk);
        EXPECT_EQ(assigner.registeredCount(), 0u);
        const auto sensor = assigner.findOrCreateSensorForMetadata({meta});
        ASSERT_TRUE(sensor);
        EXPECT_EQ(sensor->chunk(), chunk);
        // The sensor belongs to no camera, so this second lookup can succeed only through the
        // registered list.
        EXPECT_EQ(assigner.findOrCreateSensorForMetadata({meta}), sensor);
    }
}

TEST(SensorAssignment, UnboundAssignerCreatesNothing) {
    const MetaData meta = toMeta(PhotoMeta{});
    SensorAssigner assigner;
    // An assigner without a chunk answers with an empty pointer and does not throw, so callers
    // have to test the result before using it.
    EXPECT_FALSE(assigner.findOrCreateSensorForMetadata({meta}));
    auto chunk = chunkWithFrame();
    assigner.assignSensors(chunk);
    ASSERT_TRUE(assigner.findOrCreateSensorForMetadata({meta}));
    // Binding to no chunk starts over: the sensor made before is forgotten, nothing is made.
    assigner.assignSensors(nullptr);
    EXPECT_EQ(assigner.registeredCount(), 0u);
    EXPECT_FALSE(assigner.findOrCreateSensorForMetadata({meta}));
    // Unbinding drops the assigner's references but removes nothing from the chunk, which keeps
    // the sensor made earlier.
    EXPECT_EQ(chunk->sensorCount(), 1u);
}

// The metadata is the same in both halves, so the differing sensors show that registered lists do
// not carry over from one chunk to the next.
TEST(SensorAssignment, BindingAgainStartsOverWithTheOtherChunk) {
    const MetaData meta = toMeta(PhotoMeta{});
    auto first = chunkWithFrame();
    auto second = chunkWithFrame();
    SensorAssigner assigner;
    assigner.assignSensors(first);
    const auto a = assigner.findOrCreateSensorForMetadata({meta});
    assigner.assignSensors(second);
    const auto b = assigner.findOrCreateSensorForMetadata({meta});
    EXPECT_NE(a, b);
    EXPECT_EQ(b->chunk(), second);
    EXPECT_EQ(first->sensorCount(), 1u);
    EXPECT_EQ(second->sensorCount(), 1u);
}

TEST(SensorAssignment, FocalLengthThatIsNoNumberGroupsWithItself) {
    auto chunk = chunkWithFrame();
    SensorAssigner assigner;
    assigner.assignSensors(chunk);
    PhotoMeta broken;
    // The quotient 0/0 reads as NaN. With a plain less-than NaN would be equivalent to every
    // number, and the photo could land on the sensor with focal length 0, or its group might not
    // be found again.
    broken.focal = "0/0";
    PhotoMeta zero;
    zero.focal = "0";
    const auto nan1 = assigner.findOrCreateSensorForMetadata({toMeta(broken)});
    const auto plain = assigner.findOrCreateSensorForMetadata({toMeta(zero)});
    // Asked for again after the zero focal length has been registered, so the search has to tell
    // the two entries apart.
    const auto nan2 = assigner.findOrCreateSensorForMetadata({toMeta(broken)});
    EXPECT_EQ(nan1, nan2);
    EXPECT_NE(nan1, plain);
    // A focal length of 0 is left out of the label, but NaN is not equal to 0 and is printed.
    EXPECT_EQ(nan1->label(), "X-1 (nan mm)");
    EXPECT_EQ(plain->label(), "X-1");
    EXPECT_EQ(chunk->sensorCount(), 2u);
}

TEST(SensorSignatureOrder, IsAStrictWeakOrderWithNanAndIgnoresBands) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<SensorSignature> all;
    // Four focal lengths, three pixel widths and three models give 36 signatures, and the loops
    // below try all 36 * 36 * 36 = 46656 triples. NaN occurs in two different fields, so it is
    // tested both as the deciding value and behind an equal one.
    for (double focal : {0.0, 3.5, nan, -1.0}) {
        for (double pixel : {0.0, nan, 0.004}) {
            for (const char* model : {"", "X", "X-1"}) {
                SensorSignature s;
                s.width = 4000;
                s.height = 3000;
                s.model = model;
                s.focalLength = focal;
                s.pixelWidth = pixel;
                s.pixelHeight = 0.004;
                all.push_back(s);
            }
        }
    }
    const SensorSignatureLess less;
    auto equivalent = [&](const SensorSignature& a, const SensorSignature& b) {
        return !less(a, b) && !less(b, a);
    };
    for (const auto& a : all) {
        EXPECT_FALSE(less(a, a));
        for (const auto& b : all) {
            EXPECT_FALSE(less(a, b) && less(b, a));
            for (const auto& c : all) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c));
                }
                // Equivalence must be transitive as well, and this is the condition a plain
                // less-than on doubles breaks: 0 and NaN would be equivalent, NaN and 3.5 too, yet
                // 0 is less than 3.5. std::map requires a strict weak order and has undefined
                // behaviour without one.
                if (equivalent(a, b) && equivalent(b, c)) {
                    EXPECT_TRUE(equivalent(a, c));
                }
            }
        }
    }

    // Field order: width, height, make, model (a prefix first), then the doubles.
    SensorSignature narrow;
    narrow.width = 3000;
    // The height is larger while the width is smaller, so the comparison passes only if width is
    // looked at first.
    narrow.height = 9000;
    SensorSignature wide;
    wide.width = 4000;
    EXPECT_TRUE(less(narrow, wide));
    SensorSignature shortModel = wide;
    shortModel.model = "X";
    SensorSignature longModel = wide;
    longModel.model = "X-1";
    // Less than the focal length 0 of the shorter model, so the expected order holds only if the
    // model is compared before the focal length.
    longModel.focalLength = -5;
    EXPECT_TRUE(less(shortModel, longModel));
    SensorSignature made = wide;
    made.make = "A";
    // The model here is empty and would sort first by itself, so the expectation holds only if the
    // make, empty against "A", is compared earlier.
    EXPECT_TRUE(less(longModel, made));

    // Band names take no part; lists with fewer signatures come first.
    SensorSignature banded = wide;
    banded.bandNames = {"Red"};
    EXPECT_TRUE(equivalent(wide, banded));
    // By content the narrow signature comes before this one, so the single-element list can be
    // first below only because length is compared before content.
    const std::vector<SensorSignature> one = {made};
    const std::vector<SensorSignature> two = {narrow, narrow};
    EXPECT_TRUE(less(one, two));
    EXPECT_FALSE(less(two, one));
    // The first signatures are equal, and the second pair, width 3000 against 4000, decides.
    EXPECT_TRUE(
        less(std::vector<SensorSignature>{wide, narrow}, std::vector<SensorSignature>{wide, wide}));
    EXPECT_FALSE(less(std::vector<SensorSignature>{wide}, std::vector<SensorSignature>{banded}));
}

TEST(SensorSignature, ReadsSizesAsUnsignedAndKeepsBands) {
    SensorSignature s;
    // Set beforehand to show that the reader leaves band names alone, since it fills in a
    // signature it is given and does not start a new one.
    s.bandNames = {"kept"};
    MetaData meta;
    // This is 2^31 - 1, the largest signed 32-bit value, so squaring it for the diagonal would
    // overflow in 32-bit arithmetic.
    meta.setValue("File/ImageWidth", "2147483647");
    meta.setValue("File/ImageHeight", "12");
    meta.setValue("Exif/FocalLength", "4.5");
    meta.setValue("Exif/FocalLengthIn35mmFilm", "24");
    readSensorSignature(s, meta);
    EXPECT_EQ(s.width, 2147483647u);
    EXPECT_EQ(s.height, 12u);
    EXPECT_EQ(s.bandNames, std::vector<std::string>{"kept"});
    EXPECT_EQ(s.make, "");
    // Pixel size from the 35 mm equivalent when there is no focal-plane resolution.
    const double diagonal = std::sqrt(2147483647.0 * 2147483647.0 + 144.0);
    // The divisor is the focal length in pixels, 24 * 2147483647 / 43.27 or about 1.19e9, so the
    // 4.5 mm lens gives a pixel of about 3.8e-9 mm.
    EXPECT_DOUBLE_EQ(s.pixelWidth, 4.5 / (24 * diagonal / 43.266615305567875));
    // This path derives one value from the image diagonal and uses it for both axes, so the two
    // are equal exactly and not just nearly.
    EXPECT_EQ(s.pixelWidth, s.pixelHeight);
}

}  // namespace sensor_assignment_test

}  // namespace orb
