/*
 * Drives the import and export through chunks built in memory, feeding either literal XML or the
 * exporter's own output and then comparing references, accuracies and coordinate system on the
 * chunk. A case builds its chunk first, sets labels and any earlier references, and only then
 * imports, because entries are matched to objects that already exist. Values placed beforehand
 * differ from those in the text, so a partial write shows. Stream imports report refusal as a
 * false result, while file imports throw the reason, and the tests pick the form that exposes what
 * they check.
 */
#include "formats/cameras/reference_xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "formats/cameras/reference_numbers.h"
#include "formats/cameras/testing/exchange_chunk.h"
#include "formats/cameras/testing/reference_numbers.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace reference_xml_test {

using ::testing::HasSubstr;

// Goes through the stream overload without a count of unreadable values, so a refused text comes
// back as false and the reason is not visible to the caller.
bool importText(const std::string& text, Chunk& chunk) {
    std::istringstream in(text);
    return importReferenceXml(in, &chunk);
}

// The frame is added because the older forms refuse a chunk without a current one. Labels go in by
// position, so the index in the list is the index in the chunk, and a repeated label gives two
// separate objects.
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

// Exports, blanks a copy, imports into the copy and compares it with the source, which stays
// untouched as the expected value.
TEST(ReferenceXml, RoundTripCarriesEveryReferenceExactly) {
    const auto chunk = testing::makeExchangeChunk();
    std::ostringstream out;
    ASSERT_TRUE(exportReferenceXml(out, chunk.get()));
    // A copy keeps the labels and the order, which the import needs to find its targets and the
    // comparisons below need to pair objects by index. The references are then blanked so that
    // equality can't come from values the copy brought along.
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
    // Set to local so that the geographic check at the end can pass only if the system came from
    // the text. With the locations already blanked, nothing is left over that would need
    // converting out of a local system, which would make the import fail.
    copy->setCrs(CoordinateSystem("LOCAL"));
    ASSERT_TRUE(importText(out.str(), *copy));
    for (std::size_t i = 0; i < chunk->cameraCount(); ++i) {
        // Compared with exact equality, no tolerance: 17 significant digits bring a double back
        // bit for bit.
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
    // Accuracy settings alone don't count as reference data, so the export below still fails
    // although the chunk holds non-default values.
    Accuracies a;
    a.cameras = {1, 2, 3};
    chunk->setAccuracies(a);
    std::ostringstream out;
    EXPECT_FALSE(exportReferenceXml(out, chunk.get()));
    // Nothing may be written before the refusal; the same stream also takes the successful export
    // that follows.
    EXPECT_EQ(out.str(), "");
    CameraReference r;
    // A rotation without a location is enough for the camera to be exported.
    r.rotation = {1, 2, 3};
    r.hasRotation = true;
    chunk->cameraAt(0)->setReference(r);
    ASSERT_TRUE(exportReferenceXml(out, chunk.get()));
    // The rotation's x, y and z come out as yaw, pitch and roll. Since the match starts at the tag
    // name and ends at its close, it also shows that no location or accuracy attribute is written
    // for values that aren't set.
    EXPECT_THAT(out.str(), HasSubstr("<reference yaw=\"1\" pitch=\"2\" roll=\"3\" "
                                     "enabled=\"true\"/>"));
    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    EXPECT_FALSE(exportReferenceXml(failed, chunk.get()));
    ScratchDirectory dir;
    // The parent directory doesn't exist, so the file can't be created and the result is false,
    // not an exception.
    EXPECT_FALSE(exportReferenceXml(dir / "missing/r.xml", chunk.get()));
    ASSERT_TRUE(exportReferenceXml(dir / "r.xml", chunk.get()));
    // Label "A" must take the entry written for "a". Comparing the whole reference also proves
    // that the import adds no location or accuracy to a camera that had only a rotation.
    auto other = labelledChunk({"A"});
    ASSERT_TRUE(importReferenceXml(dir / "r.xml", other.get()));
    EXPECT_EQ(other->cameraAt(0)->reference(), r);
}

TEST(ReferenceXml, CurrentFormRules) {
    // The two twins test which of several equal labels is taken. The last label is upper case with
    // accented letters in UTF-8 and the text spells it in lower case, so folding ASCII letters
    // alone would miss it. The entry for "nobody" matches no camera and must not make the import
    // fail.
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
    // The attribute for one axis beats the one for all three: sxyz="1" gives {1, 1, 1} and sz="3"
    // then replaces z, although sz is written first.
    EXPECT_EQ(a.accuracy, (vector3<double>{1, 1, 3}));  // whatever the attribute order
    // Only x is given; the components left out read as 0 and the camera still counts as located.
    EXPECT_EQ(a.location, (vector3<double>{1, 0, 0}));
    EXPECT_FALSE(chunk->cameraAt(1)->reference().hasLocation);  // the later twin takes it
    EXPECT_EQ(chunk->cameraAt(2)->reference().location.z, 5);
    EXPECT_EQ(chunk->cameraAt(3)->reference().location.y, 7);  // non-ASCII case folded
    const MarkerReference m = chunk->markerAt(0)->reference();
    // The same precedence for markers: accuracy="0.5" fills the three axes and sx="0.25" replaces
    // x.
    EXPECT_EQ(m.accuracy, (vector3<double>{0.25, 0.5, 0.5}));
    EXPECT_FALSE(m.enabled);
    const Accuracies s = chunk->frameBase()->accuracies();
    // Settings follow the other rule. For cameras z=3 comes first and the general 1 then
    // overwrites it, giving {1, 1, 1}; for markers the general 2 comes first and z=4 survives,
    // giving {2, 2, 4}.
    EXPECT_EQ(s.cameras, (vector3<double>{1, 1, 1}));  // document order: the later wins
    EXPECT_EQ(s.markers, (vector3<double>{2, 2, 4}));
    EXPECT_EQ(s.tiepoints, 0);  // no value reads as 0
}

// A reference XML file in WGS 84 (our own form with its system, the older forms with theirs)
// read into a chunk whose references are in UTM 33: the entries take their cameras and every
// other camera and marker keeps its place, converted into WGS 84 by the program's transform; a
// file naming none leaves the chunk in UTM as it was, and a local chunk with a position cannot
// take it (false, nothing changed).
TEST(ReferenceXml, AFileInAnotherSystemConvertsWhatItLeavesOut) {
    const CoordinateSystem utm("EPSG::32633");
    const CoordinateSystem wgs84("EPSG::4326");
    // Easting, northing and height for P1 and P2, in metres. The position in the file further down
    // is in degrees with longitude first, so a location that was relabelled instead of converted
    // would be off by hundreds of thousands.
    const vector3<double> before[] = {{512345.6, 5123456.7, 300}, {513000.25, 5124000.5, 310}};
    const vector3<double> markerBefore{512500, 5123500, 280.5};
    const vector3<double> given{15.25, 46.5, 400};
    // Our own form, exported from a WGS 84 chunk whose one camera is `label` at `given`.
    const auto ours = [&](const char* label) {
        // The text comes from the real exporter, so the system it names is spelled as the program
        // writes it. The check inside is non-fatal because a fatal one can't be used in a lambda
        // that returns a value.
        auto source = labelledChunk({label});
        source->setCrs(wgs84);
        CameraReference r;
        r.location = given;
        r.hasLocation = true;
        source->cameraAt(0)->setReference(r);
        std::ostringstream out;
        EXPECT_TRUE(exportReferenceXml(out, source.get()));
        return out.str();
    };
    struct Case {
        const char* what;
        const char* crs;  // the chunk's
        std::string text;
        // The import's result and its effect are separate: a file that names nobody in our own
        // form is read successfully yet changes nothing.
        bool read;
        bool changes;
    };
    // None of the texts mentions P2 or GCP, so these two show what happens to objects the file
    // leaves out. In the last row their positions are local and have no way into WGS 84, which
    // makes the whole import fail, P1 included.
    const Case cases[] = {
        {"our form naming P1", "EPSG::32633", ours("P1"), true, true},
        {"our form naming none", "EPSG::32633", ours("Q9"), true, false},
        {"ground control naming P1", "EPSG::32633",
         "<ground_control><crs><param name=\"epsg_crs_code\" value=\"EPSG::4326\"/></crs>"
         "<record photo=\"P1\" x=\"15.25\" y=\"46.5\" z=\"400\"/></ground_control>",
         true, true},
        {"geographic keypoints naming P1", "EPSG::32633",
         "<keypoints coordinates=\"geographic\"><camera name=\"P1\"><lon>15.25</lon>"
         "<lat>46.5</lat><alt>400</alt></camera></keypoints>",
         true, true},
        {"our form into a local chunk", "LOCAL", ours("P1"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CoordinateSystem crs(c.crs);
        auto chunk = labelledChunk({"P1", "P2"}, {"GCP"});
        // Set before the references, so the numbers assigned below are already in this system.
        chunk->setCrs(crs);
        for (int i = 0; i < 2; ++i) {
            CameraReference r;
            r.location = before[i];
            r.hasLocation = true;
            chunk->cameraAt(i)->setReference(r);
        }
        MarkerReference mr;
        mr.location = markerBefore;
        mr.hasLocation = true;
        chunk->markerAt(0)->setReference(mr);
        EXPECT_EQ(importText(c.text, *chunk), c.read) << c.text;
        // Covers both the file that matched nobody and the refused one: system and positions must
        // be exactly as set up, including P1 in the refused case.
        if (!c.changes) {
            EXPECT_TRUE(chunk->frameBase()->crs() == crs);
            EXPECT_EQ(chunk->cameraAt(0)->reference().location, before[0]);
            EXPECT_EQ(chunk->cameraAt(1)->reference().location, before[1]);
            EXPECT_EQ(chunk->markerAt(0)->reference().location, markerBefore);
            continue;
        }
        EXPECT_TRUE(chunk->frameBase()->crs() == wgs84);
        // Taken from the file as it stands, hence exact equality; only the positions left out go
        // through the transform.
        EXPECT_EQ(chunk->cameraAt(0)->reference().location, given);
        const std::pair<vector3<double>, vector3<double>> moved[] = {
            {chunk->cameraAt(1)->reference().location, before[1]},
            {chunk->markerAt(0)->reference().location, markerBefore}};
        for (const auto& [now, old] : moved) {
            const vector3<double> expected = CoordinateSystem::transform(old, utm, wgs84);
            // Horizontal values are degrees, where 1e-9 is about 0.1 mm on the ground; the height
            // is in metres, so 1e-6 is a micrometre.
            EXPECT_NEAR(now.x, expected.x, 1e-9);
            EXPECT_NEAR(now.y, expected.y, 1e-9);
            EXPECT_NEAR(now.z, expected.z, 1e-6);
        }
    }
}

TEST(ReferenceXml, OlderFormsChangeTheChunkOnlyWhenAnEntryMatches) {
    struct Case {
        const char* what;
        std::string text;
        bool matches;
        // Whether the chunk is geographic after the import. It starts geographic, so false proves
        // a switch to local and, for a file that matches nobody, true proves that the chunk's
        // system was kept.
        bool geographic;
    };
    // In the unmatched rows the file's own system is local, so adopting it before an entry has
    // matched would show up as a chunk that is no longer geographic.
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
        // The location flags must agree with the import's result: a false result with a located
        // camera or marker would mean a half-applied file.
        EXPECT_EQ(changed, c.matches);
    }
    auto chunk = labelledChunk({"a"});
    ASSERT_TRUE(
        importText("<ground_control><record photo=\"a\" x=\"1\" y=\"2\" z=\"3\" yaw=\"9\" "
                   "enabled=\"0\"/></ground_control>",
                   *chunk));
    const CameraReference r = chunk->cameraAt(0)->reference();
    EXPECT_EQ(r.location, (vector3<double>{1, 2, 3}));
    // The record gives yaw alone, and one angle is enough to set the rotation.
    EXPECT_TRUE(r.hasRotation);
    EXPECT_FALSE(r.enabled);
}

// The texts a number attribute may hold (testing/reference_numbers.h), and a blank one, which
// reads as 0 as an attribute without a number always did.
std::vector<testing::ReferenceNumberText> attributeTexts() {
    std::vector<testing::ReferenceNumberText> texts = testing::referenceNumberTexts();
    // The blank is marked as a number of value 0, so the loops below expect it to be accepted and
    // not counted as unreadable.
    texts.push_back({"", true, 0});
    return texts;
}

// Every number of the current form is read whole: a camera or marker whose location holds a
// value that is no number, and a scale bar whose distance does, is no entry (its reference as it
// was); a rotation or accuracy that is none is left unset, the location standing; a setting that
// is none keeps the chunk's. The values are counted, the first named by its entry and attribute.
TEST(ReferenceXml, CurrentFormNumbersAreReadWhole) {
    for (const auto& number : attributeTexts()) {
        SCOPED_TRACE(std::string("\"") + number.text + "\"");
        auto chunk = labelledChunk({"P1", "P2"}, {"M", "A", "B"});
        // Both bars join the same two markers in opposite order; the file tells them apart by
        // label. M belongs to neither bar and is kept for the marker entry.
        const auto s1 = chunk->addMarkerScalebar(chunk->markerAt(1), chunk->markerAt(2));
        const auto s2 = chunk->addMarkerScalebar(chunk->markerAt(2), chunk->markerAt(1));
        s1->setLabel("S1");
        s2->setLabel("S2");
        CameraReference before;
        // The earlier values 9, 7 and 5 don't occur in the text, so an entry that is applied in
        // part before its bad value is found would be noticed.
        before.location = {9, 9, 9};
        before.hasLocation = true;
        chunk->cameraAt(0)->setReference(before);
        MarkerReference marker;
        marker.location = {7, 7, 7};
        marker.hasLocation = true;
        chunk->markerAt(0)->setReference(marker);
        ScalebarReference bar;
        bar.distance = 5;
        bar.hasDistance = true;
        s1->setReference(bar);
        const std::string t = number.text;
        // The tested text stands in seven places: P1's x, P2's yaw and sxyz, M's y, S1's distance,
        // S2's accuracy and the camera accuracy setting. P2's location and S2's distance stay
        // readable throughout.
        std::istringstream in(
            "<reference><cameras>"
            "<camera label=\"P1\"><reference x=\"" +
            t +
            "\" y=\"2\" z=\"3\"/></camera>"
            "<camera label=\"P2\"><reference x=\"1\" y=\"2\" z=\"3\" yaw=\"" +
            t + "\" pitch=\"0\" roll=\"0\" sxyz=\"" + t +
            "\"/></camera></cameras>"
            "<markers><marker label=\"M\"><reference x=\"1\" y=\"" +
            t +
            "\" z=\"3\"/></marker></markers>"
            "<scalebars><scalebar label=\"S1\"><reference d=\"" +
            t +
            "\" accuracy=\"0.5\"/></scalebar><scalebar label=\"S2\"><reference d=\"2\" "
            "accuracy=\"" +
            t +
            "\"/></scalebar></scalebars>"
            "<settings><property name=\"accuracy_cameras\" value=\"" +
            t + "\"/></settings></reference>");
        UnreadableNumbers unreadable;
        // Succeeds for unreadable texts too: they cost single entries or values, not the import.
        ASSERT_TRUE(importReferenceXml(in, chunk.get(), unreadable));
        const CameraReference p1 = chunk->cameraAt(0)->reference();
        const CameraReference p2 = chunk->cameraAt(1)->reference();
        const MarkerReference m = chunk->markerAt(0)->reference();
        const ScalebarReference b1 = s1->reference();
        const ScalebarReference b2 = s2->reference();
        const Accuracies a = chunk->frameBase()->accuracies();
        EXPECT_EQ(p2.location, (vector3<double>{1, 2, 3})) << "the location stands";
        EXPECT_EQ(b2.distance, 2);
        if (number.number) {
            EXPECT_TRUE(unreadable.empty()) << unreadable.message();
            EXPECT_EQ(p1.location, (vector3<double>{number.value, 2, 3}));
            EXPECT_TRUE(p2.hasRotation && p2.hasAccuracy);
            EXPECT_EQ(p2.rotation.x, number.value);
            // One sxyz value lands on the three axes.
            EXPECT_EQ(p2.accuracy, (vector3<double>{number.value, number.value, number.value}));
            EXPECT_EQ(m.location.y, number.value);
            EXPECT_EQ(b1.distance, number.value);
            EXPECT_TRUE(b2.hasAccuracy);
            EXPECT_EQ(b2.accuracy, number.value);
            EXPECT_EQ(a.cameras.z, number.value);
            continue;
        }
        EXPECT_EQ(p1, before) << "a location that is no number: the entry changes nothing";
        EXPECT_FALSE(p2.hasRotation);
        EXPECT_FALSE(p2.hasAccuracy);
        EXPECT_EQ(m, marker);
        EXPECT_EQ(b1, bar);
        EXPECT_FALSE(b2.hasAccuracy);
        // This chunk was never given accuracies, so a fresh object holds the values it must still
        // have.
        EXPECT_EQ(a.cameras, Accuracies().cameras) << "the setting as it was";
        // Rows counts entries lost whole: P1, M and S1. Fields counts unreadable values, including
        // those that cost an entry: the three of these plus yaw, sxyz, S2's accuracy and the
        // setting make 7.
        EXPECT_EQ(unreadable.rows, 3u);
        EXPECT_EQ(unreadable.fields, 7u);
        // P1's x is named because it comes first in the document.
        EXPECT_EQ(unreadable.message(),
                  "3 entries and 7 values could not be read, the first at camera \"P1\", "
                  "attribute \"x\": \"" +
                      t + "\" is no number");
    }
}

// The older forms so too: a record or keypoint whose coordinate is no number is no entry, a
// record's rotation that is none is left unset, an accuracy parameter that is none is not taken.
TEST(ReferenceXml, OlderFormNumbersAreReadWhole) {
    for (const auto& number : attributeTexts()) {
        SCOPED_TRACE(std::string("\"") + number.text + "\"");
        const std::string t = number.text;
        auto photos = labelledChunk({"a", "b"});
        // Three uses of the text with different effects: the parameter is skipped, record "a" is
        // dropped for its coordinate, and record "b" loses only its rotation. Since "b" still
        // matches a camera, the import succeeds either way.
        std::istringstream records("<ground_control><param name=\"accuracy_markers\" value=\"" + t +
                                   "\"/>"
                                   "<record photo=\"a\" x=\"" +
                                   t +
                                   "\" y=\"2\" z=\"3\"/>"
                                   "<record photo=\"b\" x=\"1\" y=\"2\" z=\"3\" pitch=\"" +
                                   t + "\"/></ground_control>");
        UnreadableNumbers unreadable;
        ASSERT_TRUE(importReferenceXml(records, photos.get(), unreadable));
        const CameraReference a = photos->cameraAt(0)->reference();
        const CameraReference b = photos->cameraAt(1)->reference();
        EXPECT_EQ(b.location, (vector3<double>{1, 2, 3}));
        EXPECT_EQ(a.hasLocation, number.number);
        EXPECT_EQ(b.hasRotation, number.number);
        EXPECT_EQ(photos->frameBase()->accuracies().markers.x,
                  number.number ? number.value : Accuracies().markers.x);
        // The parameter, the x and the pitch make three values; only record "a" is lost as an
        // entry.
        EXPECT_EQ(unreadable.fields, number.number ? 0u : 3u);
        EXPECT_EQ(unreadable.rows, number.number ? 0u : 1u);

        auto points = labelledChunk({"a", "b"});
        // The y value sits between line breaks and spaces, as in an indented file. The blanks
        // around it must neither spoil a good number nor appear in the message for a bad one.
        // Camera "b" is readable and keeps the import from failing for want of a match.
        std::istringstream keypoints("<keypoints><camera name=\"a\"><x>1</x><y>\n  " + t +
                                     "\n</y></camera><camera name=\"b\"><x>4</x></camera>"
                                     "</keypoints>");
        // The same counter is passed again on purpose: the import replaces its contents. Added up
        // with the records above, the message would speak of 4 values instead of 1.
        ASSERT_TRUE(importReferenceXml(keypoints, points.get(), unreadable));
        EXPECT_EQ(points->cameraAt(1)->reference().location.x, 4);
        EXPECT_EQ(points->cameraAt(0)->reference().hasLocation, number.number);
        if (number.number) {
            EXPECT_EQ(points->cameraAt(0)->reference().location.y, number.value);
        } else {
            // Here the value is an element's text, so the message says "element" where the record
            // forms say "attribute", and both counts are in the singular.
            EXPECT_EQ(unreadable.message(),
                      "1 entry and 1 value could not be read, the first at camera \"a\", element "
                      "\"y\": \"" +
                          t + "\" is no number");
        }
    }
}

TEST(ReferenceXml, RefusesWhatIsNotAReferenceFile) {
    auto chunk = labelledChunk({"a"});
    // In turn: no text, text that isn't XML, a root that differs only in its capital letter
    // (labels ignore case, root names don't), another root with the current version number, and a
    // document cut off before its tags close.
    for (const char* text :
         {"", "not xml", "<Reference/>", "<document version=\"1.2.0\"/>", "<reference><cameras>"}) {
        EXPECT_FALSE(importText(text, *chunk)) << text;
    }
    // A file that cannot be read says why: the reason is thrown for the caller's one message.
    EXPECT_THROW((void)importReferenceXml(std::string("/nonexistent/r.xml"), chunk.get()),
                 std::runtime_error);
    std::istringstream in("<reference/>");
    EXPECT_FALSE(importReferenceXml(in, nullptr));
    // Created without a frame, unlike the chunks from the helper, so an older form has nothing to
    // apply its entries to.
    auto frameless = Chunk::create();
    EXPECT_FALSE(importText("<keypoints/>", *frameless));
}

// A file of no byte or of blanks alone, and one of the current form that holds no entry, no
// coordinate system and no setting (its lists empty or absent), is refused with why, as an empty
// sheet is, and the chunk keeps its references; one that holds a single setting, or a single entry,
// is read.
TEST(ReferenceXml, RefusesAFileThatHoldsNothingSayingWhy) {
    ScratchDirectory dir;
    // Shared by the two rows whose document is well formed but has no content, so that absent
    // lists and empty ones give the same reason.
    const std::string nothing =
        "it holds no camera, marker or scale bar entry, no coordinate system and no setting";
    struct Case {
        const char* text;
        std::string why;  // "" for a file that is read
    };
    // The third row puts blanks before the root and is still read: leading blanks alone are no
    // ground for refusal. The fifth has each section present but empty, and a section's tag by
    // itself doesn't count as content.
    const Case cases[] = {
        {"", "the file is empty"},
        {" \n\r\n\t\n", "the file holds nothing but blanks"},
        {" \n<reference><settings><property name=\"accuracy_markers\" value=\"2\"/></settings>"
         "</reference>",
         ""},
        {"<reference version=\"1.2.0\"/>", nothing},
        {"<?xml version=\"1.0\"?>\n<reference version=\"1.2.0\">\n  <cameras/>\n  <markers/>\n"
         "  <scalebars/>\n  <reference></reference>\n  <settings/>\n</reference>\n",
         nothing},
        {"<reference><settings><property name=\"accuracy_markers\" value=\"2\"/></settings>"
         "</reference>",
         ""},
        {"<reference><cameras><camera label=\"a\"><reference x=\"1\" y=\"2\" z=\"3\"/>"
         "</camera></cameras></reference>",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto chunk = labelledChunk({"a"});
        // Written to disk because the file overload throws the reason, whereas the stream overload
        // only logs it and returns false.
        const std::string path = dir.write("reference.xml", c.text);
        if (c.why.empty()) {
            EXPECT_TRUE(importReferenceXml(path, chunk.get()));
            continue;
        }
        try {
            (void)importReferenceXml(path, chunk.get());
            // Reached when nothing is thrown, so a plain false result fails the test as much as a
            // successful read does.
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.why);
        }
        // Camera "a" started without a location, and a refusal must leave it that way.
        EXPECT_FALSE(chunk->cameraAt(0)->reference().hasLocation);
    }
}

}  // namespace reference_xml_test
}  // namespace orb
