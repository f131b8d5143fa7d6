#include "formats/cameras/reference_xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "formats/cameras/testing/exchange_chunk.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace reference_xml_test {

using ::testing::HasSubstr;

bool importText(const std::string& text, Chunk& chunk) {
    std::istringstream in(text);
    return importReferenceXml(in, &chunk);
}

std::shared_ptr<Chunk> labelledChunk(const std::vector<std::string>& cameras,
                                     const std::vector<std::string>& markers = {}) {
    auto chunk = Chunk::create();
    chunk->addFrame();
    for (const auto& label : cameras) {
        chunk->addCamera()->setLabel(label);
    }
    for (const auto& label : markers) {
        chunk->addMarker()->setLabel(label);
    }
    return chunk;
}

TEST(ReferenceXml, RoundTripCarriesEveryReferenceExactly) {
    const auto chunk = testing::makeExchangeChunk();
    std::ostringstream out;
    ASSERT_TRUE(exportReferenceXml(out, chunk.get()));
    auto copy = chunk->copy();
    for (const auto& camera : copy->cameras()) {
        camera->setReference(CameraReference());
    }
    for (const auto& marker : copy->markers()) {
        marker->setReference(MarkerReference());
    }
    for (const auto& scalebar : copy->scalebars()) {
        scalebar->setReference(ScalebarReference());
    }
    copy->setAccuracies(Accuracies());
    copy->setCrs(CoordinateSystem("LOCAL"));
    ASSERT_TRUE(importText(out.str(), *copy));
    for (std::size_t i = 0; i < chunk->cameraCount(); ++i) {
        EXPECT_EQ(copy->cameraAt(i)->reference(), chunk->cameraAt(i)->reference()) << i;
    }
    for (std::size_t i = 0; i < chunk->markerCount(); ++i) {
        EXPECT_EQ(copy->markerAt(i)->reference(), chunk->markerAt(i)->reference()) << i;
    }
    for (std::size_t i = 0; i < chunk->scalebarCount(); ++i) {
        EXPECT_EQ(copy->scalebarAt(i)->reference(), chunk->scalebarAt(i)->reference()) << i;
    }
    EXPECT_EQ(copy->frameBase()->accuracies(), chunk->frameBase()->accuracies());
    EXPECT_TRUE(copy->frameBase()->crs().isGeographic());
}

TEST(ReferenceXml, ExportNeedsReferenceDataAndChecksItsWrites) {
    auto chunk = labelledChunk({"a"});
    Accuracies a;
    a.cameras = {1, 2, 3};
    chunk->setAccuracies(a);
    std::ostringstream out;
    EXPECT_FALSE(exportReferenceXml(out, chunk.get()));
    EXPECT_EQ(out.str(), "");
    CameraReference r;
    r.rotation = {1, 2, 3};
    r.hasRotation = true;
    chunk->cameraAt(0)->setReference(r);
    ASSERT_TRUE(exportReferenceXml(out, chunk.get()));
    EXPECT_THAT(out.str(), HasSubstr("<reference yaw=\"1\" pitch=\"2\" roll=\"3\" "
                                     "enabled=\"true\"/>"));
    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    EXPECT_FALSE(exportReferenceXml(failed, chunk.get()));
    ScratchDirectory dir;
    EXPECT_FALSE(exportReferenceXml(dir / "missing/r.xml", chunk.get()));
    ASSERT_TRUE(exportReferenceXml(dir / "r.xml", chunk.get()));
    auto other = labelledChunk({"A"});
    ASSERT_TRUE(importReferenceXml(dir / "r.xml", other.get()));
    EXPECT_EQ(other->cameraAt(0)->reference(), r);
}

TEST(ReferenceXml, CurrentFormRules) {
    auto chunk = labelledChunk({"dsc_0001.jpg", "twin", "twin", "\xC3\x89T\xC3\x89"}, {"m"});
    ASSERT_TRUE(importText(
        "<reference><cameras>"
        "<camera label=\"DSC_0001.JPG\"><reference sz=\"3\" sxyz=\"1\" x=\"1\"/></camera>"
        "<camera label=\"twin\"><reference z=\"5\"/></camera>"
        "<camera label=\"\xC3\xA9t\xC3\xA9\"><reference y=\"7\"/></camera>"
        "<camera label=\"nobody\"><reference x=\"1\"/></camera></cameras>"
        "<markers><marker label=\"M\"><reference x=\"1\" y=\"2\" z=\"3\" accuracy=\"0.5\" "
        "sx=\"0.25\" enabled=\"false\"/></marker></markers>"
        "<settings><property name=\"accuracy_cameras_z\" value=\"3\"/>"
        "<property name=\"accuracy_cameras\" value=\"1\"/>"
        "<property name=\"accuracy_markers\" value=\"2\"/>"
        "<property name=\"accuracy_markers_z\" value=\"4\"/>"
        "<property name=\"accuracy_tiepoints\"/></settings></reference>",
        *chunk));
    const CameraReference a = chunk->cameraAt(0)->reference();
    EXPECT_EQ(a.accuracy, (vector3<double>{1, 1, 3}));  // whatever the attribute order
    EXPECT_EQ(a.location, (vector3<double>{1, 0, 0}));
    EXPECT_FALSE(chunk->cameraAt(1)->reference().hasLocation);  // the later twin takes it
    EXPECT_EQ(chunk->cameraAt(2)->reference().location.z, 5);
    EXPECT_EQ(chunk->cameraAt(3)->reference().location.y, 7);  // non-ASCII case folded
    const MarkerReference m = chunk->markerAt(0)->reference();
    EXPECT_EQ(m.accuracy, (vector3<double>{0.25, 0.5, 0.5}));
    EXPECT_FALSE(m.enabled);
    const Accuracies s = chunk->frameBase()->accuracies();
    EXPECT_EQ(s.cameras, (vector3<double>{1, 1, 1}));  // document order: the later wins
    EXPECT_EQ(s.markers, (vector3<double>{2, 2, 4}));
    EXPECT_EQ(s.tiepoints, 0);  // no value reads as 0
}

TEST(ReferenceXml, OlderFormsChangeTheChunkOnlyWhenAnEntryMatches) {
    struct Case {
        const char* what;
        std::string text;
        bool matches;
        bool geographic;
    };
    const Case cases[] = {
        {"ground control with a usable code",
         "<ground_control><crs><param name=\"epsg_crs_code\" value=\"EPSG::4326\"/></crs>"
         "<record photo=\"A\" x=\"1\" y=\"2\" z=\"3\" yaw=\"9\" enabled=\"0\"/></ground_control>",
         true, true},
        {"ground control without a usable code ends local",
         "<ground_control><crs><param name=\"wkt_crs_code\" value=\"nonsense\"/></crs>"
         "<record marker=\"m\" x=\"1\"/></ground_control>",
         true, false},
        {"ground control naming nobody",
         "<ground_control><param name=\"projectionWKT\" value=\"LOCAL\"/>"
         "<record photo=\"zz\" x=\"1\"/></ground_control>",
         false, true},
        {"geographic keypoints",
         "<keypoints coordinates=\"geographic\"><camera name=\"a\"><lon>14.5</lon><lat>46</lat>"
         "<alt>300</alt></camera></keypoints>",
         true, true},
        {"local keypoints",
         "<keypoints><marker name=\"M\"><east>10</east><north>20</north></marker></keypoints>",
         true, false},
        {"keypoints naming nobody", "<keypoints><camera name=\"b\"><x>1</x></camera></keypoints>",
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto chunk = labelledChunk({"a"}, {"m"});
        chunk->setCrs(CoordinateSystem("EPSG::4326"));
        EXPECT_EQ(importText(c.text, *chunk), c.matches);
        EXPECT_EQ(chunk->frameBase()->crs().isGeographic(), c.geographic);
        const bool changed = chunk->cameraAt(0)->reference().hasLocation ||
                             chunk->markerAt(0)->reference().hasLocation;
        EXPECT_EQ(changed, c.matches);
    }
    auto chunk = labelledChunk({"a"});
    ASSERT_TRUE(
        importText("<ground_control><record photo=\"a\" x=\"1\" y=\"2\" z=\"3\" yaw=\"9\" "
                   "enabled=\"0\"/></ground_control>",
                   *chunk));
    const CameraReference r = chunk->cameraAt(0)->reference();
    EXPECT_EQ(r.location, (vector3<double>{1, 2, 3}));
    EXPECT_TRUE(r.hasRotation);
    EXPECT_FALSE(r.enabled);
}

TEST(ReferenceXml, RefusesWhatIsNotAReferenceFile) {
    auto chunk = labelledChunk({"a"});
    for (const char* text :
         {"", "not xml", "<Reference/>", "<document version=\"1.2.0\"/>", "<reference><cameras>"}) {
        EXPECT_FALSE(importText(text, *chunk)) << text;
    }
    // A file that cannot be read says why: the reason is thrown for the caller's one message.
    EXPECT_THROW((void)importReferenceXml(std::string("/nonexistent/r.xml"), chunk.get()),
                 std::runtime_error);
    std::istringstream in("<reference/>");
    EXPECT_FALSE(importReferenceXml(in, nullptr));
    auto frameless = Chunk::create();
    EXPECT_FALSE(importText("<keypoints/>", *frameless));
}

}  // namespace reference_xml_test
}  // namespace orb
