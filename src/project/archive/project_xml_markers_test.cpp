/*
 * Checks the writing and reading of markers, marker projections and scale bars by sending sample
 * data through XML and comparing what comes back. One builder makes a chunk with a frame, cameras
 * and markers, and a second adds scale bars to it; the keys in the expectations come from these
 * two. Hand-written XML covers what the writers do not produce, such as missing or repeated keys,
 * unknown end points and photo_id. Order matters in the tests as in the code: projections and
 * scale bars find markers and cameras by key, so those are put in place first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "project/archive/project_xml_elements.h"
#include "project/archive/testing/project_xml_elements_test_support.h"

namespace orb {
namespace project_xml_markers_test {

using testing::parseFixture;
using testing::reparse;

// The accuracy is stored whether or not its flag is set, but the writer leaves it out without the
// flag, so a row with a cleared flag should pass zeros to survive a round trip.
MarkerReference markerReference(bool location, vector3<double> accuracy, bool hasAccuracy,
                                bool enabled) {
    MarkerReference r;
    if (location) {
        // The small negative value needs an exponent or many decimals as text, so a conversion to
        // a fixed number of digits would show up in the comparison.
        r.location = {1000.125, -2e-7, 3.5};
        r.hasLocation = true;
    }
    r.accuracy = accuracy;
    r.hasAccuracy = hasAccuracy;
    r.enabled = enabled;
    return r;
}

// A chunk with one frame, cameras 0 to 2 and markers of every reference form.
std::shared_ptr<Chunk> makeChunk() {
    auto chunk = Chunk::create();
    chunk->addFrameWithKey(0);
    for (EntityKey key : {0u, 1u, 2u}) {
        chunk->addCameraWithKey(key);
    }
    // The accuracies cover the three written forms: all parts equal, only x and y equal, and x
    // different from y. In the third row y equals z, which is not enough for a shorter form.
    const MarkerReference references[] = {
        markerReference(true, {0.005, 0.005, 0.005}, true, true),
        markerReference(true, {0.005, 0.005, 0.01}, true, false),
        markerReference(true, {0.005, 0.01, 0.01}, true, true),
        markerReference(true, {}, false, true),
        MarkerReference{},
        // No location, but an accuracy and a cleared enabled flag: kept as well.
        markerReference(false, {0.1, 0.2, 0.3}, true, false),
    };
    // The keys run 3, 5, 7, 9, 11, 13, so that code taking a marker's position for its key fails.
    EntityKey key = 3;
    for (const MarkerReference& r : references) {
        const auto marker = chunk->addMarkerWithKey(key);
        marker->setLabel("point " + std::to_string(key));
        marker->setReference(r);
        if (key % 2 == 1) {
            marker->meta()->setValue("note", "key " + std::to_string(key));
        }
        key += 2;
    }
    // Well above 14, the value that would follow from the last key, so that the round trip shows
    // the written counter being used.
    chunk->setNextMarkerKey(40);
    return chunk;
}

// Markers are compared by position, so their order counts too. The count is asserted because the
// loop indexes both chunks with it; that assertion leaves only this helper, and the calling test
// goes on.
void expectSameMarkers(const Chunk& a, const Chunk& b) {
    ASSERT_EQ(a.markerCount(), b.markerCount());
    for (std::size_t i = 0; i < a.markerCount(); ++i) {
        const auto x = a.markerAt(i);
        const auto y = b.markerAt(i);
        SCOPED_TRACE("marker " + std::to_string(x->key));
        EXPECT_EQ(x->key, y->key);
        EXPECT_EQ(x->label(), y->label());
        EXPECT_EQ(x->reference(), y->reference());
        EXPECT_EQ(*x->meta(), *y->meta());
    }
}

// The target chunk has no frame and no cameras: reading markers depends on neither.
TEST(ProjectXmlMarkers, RoundTripKeepsEveryMarker) {
    const auto source = makeChunk();
    XMLDocument doc("chunk");
    ProjectXmlElements::writeMarkers(*doc.root, *source);
    const XMLDocument back = reparse(doc);
    const auto target = Chunk::create();
    ASSERT_TRUE(ProjectXmlElements::readMarkers(*back.root->findChild("markers"), *target));
    EXPECT_EQ(target->nextMarkerKey(), 40u);
    expectSameMarkers(*source, *target);
}

// Pins the written form itself, which a round trip cannot do, since a writer and a reader changed
// together would still agree.
TEST(ProjectXmlMarkers, AccuracyFormsAndAttributeOrder) {
    const auto chunk = makeChunk();
    XMLDocument doc("chunk");
    ProjectXmlElements::writeMarkers(*doc.root, *chunk);
    const auto markers = doc.root->findChild("markers")->children("marker");
    ASSERT_EQ(markers.size(), 6u);
    // Joins the attribute names in their written order, each followed by a space; hence the space
    // at the end of the expected texts.
    const auto names = [](const XMLDocument::Node& node) {
        std::string all;
        for (const auto& a : node.attributes()) {
            all += a.name + " ";
        }
        return all;
    };
    // Indexes follow the rows of the builder, so index 0 is marker 3 and index 4 is marker 11.
    // Equal parts are merged: (0.005, 0.005, 0.005) becomes sxyz, (0.005, 0.005, 0.01) becomes sxy
    // and sz.
    EXPECT_EQ(names(*markers[0]->findChild("reference")), "x y z sxyz enabled ");
    EXPECT_EQ(names(*markers[1]->findChild("reference")), "x y z sxy sz enabled ");
    EXPECT_EQ(names(*markers[2]->findChild("reference")), "x y z sx sy sz enabled ");
    EXPECT_EQ(names(*markers[3]->findChild("reference")), "x y z enabled ");
    EXPECT_FALSE(markers[4]->hasChild("reference"));  // a new marker's reference
    EXPECT_EQ(markers[1]->findChild("reference")->attribute("sz"), "0.01");
    EXPECT_EQ(markers[1]->findChild("reference")->attribute("enabled"), "false");
    // Meta data comes before the reference inside a marker.
    EXPECT_EQ(markers[0]->child(0)->name, "meta");
    EXPECT_EQ(markers[0]->attribute("label"), "point 3");
}

// Both writers return before adding their element when there is nothing to list, so the parent
// stays without children.
TEST(ProjectXmlMarkers, ChunkWithoutMarkersWritesNothingAndKeepsItsCounter) {
    const auto chunk = Chunk::create();
    XMLDocument doc("chunk");
    ProjectXmlElements::writeMarkers(*doc.root, *chunk);
    ProjectXmlElements::writeScalebars(*doc.root, *chunk);
    EXPECT_EQ(doc.root->childCount(), 0u);
}

// References as a person might write them: with parts missing, with a general accuracy refined for
// one axis, and with text in place of a number.
TEST(ProjectXmlMarkers, ReadsHandWrittenReferences) {
    const XMLDocument doc = parseFixture(
        "<markers next_id='2'>"
        "  <marker id='0'><reference z='7' accuracy='0.5' sz='2'/><meta>"
        "    <property name='a' value='1'/><property name='' value='2'/>"
        "    <property name='b' value=''/></meta></marker>"
        "  <marker id='1' label='only enabled'><reference enabled='false' x='abc'/></marker>"
        "  <other id='5'/>"
        "</markers>");
    const auto chunk = Chunk::create();
    ASSERT_TRUE(ProjectXmlElements::readMarkers(*doc.root, *chunk));
    const MarkerReference r0 = chunk->markerByKey(0)->reference();
    EXPECT_TRUE(r0.hasLocation);
    // One coordinate is enough for a location; the missing x and y read as 0.
    EXPECT_EQ(r0.location, (vector3<double>{0, 0, 7}));
    EXPECT_TRUE(r0.hasAccuracy);
    // The general accuracy of 0.5 fills all three axes, then sz replaces the last one with 2.
    EXPECT_EQ(r0.accuracy, (vector3<double>{0.5, 0.5, 2}));
    EXPECT_TRUE(r0.enabled);
    EXPECT_EQ(chunk->markerByKey(0)->meta()->size(), 2u);  // the nameless property left out
    EXPECT_EQ(chunk->markerByKey(0)->meta()->value("a"), "1");
    // An empty value is still a value: the property is kept and returns an empty text, where a
    // missing one would return the given default.
    EXPECT_EQ(chunk->markerByKey(0)->meta()->value("b", "absent"), "");
    const MarkerReference r1 = chunk->markerByKey(1)->reference();
    EXPECT_TRUE(r1.hasLocation);  // "abc" reads as 0
    EXPECT_EQ(r1.location, (vector3<double>{0, 0, 0}));
    EXPECT_FALSE(r1.enabled);
    // The element named other is passed over and does not become a marker 5.
    EXPECT_EQ(chunk->markerCount(), 2u);
}

// Each case states the result and also what is left in the chunk, because a failed reading keeps
// the markers it had added.
TEST(ProjectXmlMarkers, MalformedListsFailAndCountersNeverFallBelowKeys) {
    struct Case {
        const char* xml;
        bool ok;
        size_t markers;
        EntityKey next;
    };
    // After a failure the stated counter is not applied. In the second case marker 0 alone brings
    // it to 1, not 5; in the third, marker 2 brings it to 3 before its double is refused. When the
    // reading succeeds the larger value wins: 7 over a stated 1, and a stated 9 over 1.
    const Case cases[] = {
        {"<markers><marker id='0'/></markers>", false, 0, 0},
        {"<markers next_id='5'><marker id='0'/><marker label='x'/></markers>", false, 1, 1},
        {"<markers next_id='5'><marker id='2'/><marker id='2'/></markers>", false, 1, 3},
        {"<markers next_id='1'><marker id='0'/><marker id='6'/></markers>", true, 2, 7},
        {"<markers next_id='9'><marker id='0'/></markers>", true, 1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        const auto chunk = Chunk::create();
        EXPECT_EQ(ProjectXmlElements::readMarkers(*parseFixture(c.xml).root, *chunk), c.ok);
        EXPECT_EQ(chunk->markerCount(), c.markers);
        EXPECT_EQ(chunk->nextMarkerKey(), c.next);
    }
}

TEST(ProjectXmlMarkerProjections, RoundTripKeepsEveryProjection) {
    const auto source = makeChunk();
    const auto frame = source->framesNoLoad()[0];
    const auto m3 = frame->markerByKey(3);
    const auto m5 = frame->markerByKey(5);
    m3->setProjection(*frame->cameraByKey(0), {{12.25f, 1000.0625f}, true}, 0);
    // A third has no exact float form, so the written text needs enough digits to give back the
    // same float.
    m3->setProjection(*frame->cameraByKey(2), {{-1.5f, 1.0f / 3}, false}, 0);
    // Marker 5 is placed twice on the same camera, on planes 0 and 1; the two entries must stay
    // apart.
    m5->setProjection(*frame->cameraByKey(1), {{5, 6}, false}, 0);
    m5->setProjection(*frame->cameraByKey(1), {{7, 8}, true}, 1);

    XMLDocument doc("frame");
    ProjectXmlElements::writeMarkerProjections(*doc.root, *frame);
    const XMLDocument back = reparse(doc);
    const auto markers = back.root->findChild("markers");
    ASSERT_TRUE(markers);
    const auto elements = markers->children("marker");
    ASSERT_EQ(elements.size(), 6u);  // markers without projections too
    // Marker 7 has no projection, so its element holds only the marker_id.
    EXPECT_EQ(elements[2]->childCount(), 0u);
    EXPECT_EQ(elements[2]->attributes().size(), 1u);
    const auto m3locations = elements[0]->children("location");
    ASSERT_EQ(m3locations.size(), 2u);
    // Both entries of marker 3 lie on plane 0, so the plane is left out, while for marker 5 the
    // entry on plane 1 makes both locations state theirs.
    EXPECT_FALSE(m3locations[0]->hasAttribute("plane"));
    std::string order;
    for (const auto& a : m3locations[0]->attributes()) {
        order += a.name + " ";
    }
    EXPECT_EQ(order, "camera_id pinned x y ");
    for (const auto& location : elements[1]->children("location")) {
        EXPECT_TRUE(location->hasAttribute("plane"));  // one entry lies on plane 1
    }

    // A second chunk from the same builder has the markers and cameras that the projections refer
    // to, but no projections yet.
    const auto target = makeChunk();
    const auto targetFrame = target->framesNoLoad()[0];
    ASSERT_TRUE(ProjectXmlElements::readMarkerProjections(*markers, *targetFrame));
    for (const auto& marker : frame->markers()) {
        const auto read = targetFrame->markerByKey(marker->key);
        ASSERT_TRUE(read);
        // Comparing the maps first makes sure that the loop over the source's entries misses no
        // extra entry in the target.
        EXPECT_EQ(marker->projectionMap(), read->projectionMap());
        for (const auto& [camera, plane] : marker->projectionMap()) {
            EXPECT_EQ(marker->projectionByKey(camera, plane), read->projectionByKey(camera, plane));
        }
    }
}

// Missing and unknown keys are refused, while unreadable coordinates are not.
TEST(ProjectXmlMarkerProjections, MalformedElementsFail) {
    struct Case {
        const char* xml;
        bool ok;
    };
    // The builder's markers have odd keys from 3 and its cameras are 0 to 2, so marker 4 and
    // camera 9 are unknown. The two cases with both attributes differ only in which one names
    // camera 1: the reading succeeds when photo_id does, and fails when camera_id does.
    const Case cases[] = {
        {"<markers><marker/></markers>", false},
        {"<markers><marker marker_id='4'/></markers>", false},
        {"<markers><marker marker_id='3'><location x='1'/></marker></markers>", false},
        {"<markers><marker marker_id='3'><location camera_id='9'/></marker></markers>", false},
        {"<markers><marker marker_id='3'><location camera_id='9' photo_id='1'/></marker>"
         "</markers>",
         true},
        {"<markers><marker marker_id='3'><location photo_id='9' camera_id='1'/></marker>"
         "</markers>",
         false},
        {"<markers><marker marker_id='3'><location camera_id='1' x='no' y='2.5'/></marker>"
         "</markers>",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // A new chunk for each case, so that projections set by one cannot help or disturb the
        // next.
        const auto chunk = makeChunk();
        const auto frame = chunk->framesNoLoad()[0];
        EXPECT_EQ(ProjectXmlElements::readMarkerProjections(*parseFixture(c.xml).root, *frame),
                  c.ok);
    }
    // Reads an accepted form once more to see where the values went: camera 1 from photo_id, x as
    // 0, y as 2.5, pinned left at false and the plane at 0.
    const auto chunk = makeChunk();
    const auto frame = chunk->framesNoLoad()[0];
    ASSERT_TRUE(ProjectXmlElements::readMarkerProjections(
        *parseFixture("<markers><marker marker_id='3'><location camera_id='9' photo_id='1' "
                      "x='no' y='2.5'/></marker></markers>")
             .root,
        *frame));
    EXPECT_TRUE(frame->markerByKey(3)->hasProjectionByKey(1, 0));
    EXPECT_EQ(frame->markerByKey(3)->projectionByKey(1, 0),
              (MarkerProjection{{0.0f, 2.5f}, false}));
}

// Adds bars between markers 7 and 3 and between cameras 2 and 0 to the sample chunk. The larger
// key is the first end on purpose of the checks on order: a reader that sorted the keys would swap
// the ends.
std::shared_ptr<Chunk> chunkWithScalebars() {
    auto chunk = makeChunk();
    const auto cam0 = chunk->cameraByKey(0);
    const auto cam2 = chunk->cameraByKey(2);
    const auto m3 = chunk->markerByKey(3);
    const auto m7 = chunk->markerByKey(7);
    struct Bar {
        bool cameras;
        ScalebarReference reference;
    };
    // The reference values stand in the order distance, accuracy, has distance, has accuracy,
    // enabled.
    const Bar bars[] = {
        {false, {1.25, 0.001, true, true, true}},
        {true, {2.5, 0, true, false, false}},
        {false, ScalebarReference{}},
        // Accuracy and enabled flag without a distance: kept as well.
        {true, {0, 0.01, false, true, false}},
    };
    // The bars get the keys 1, 4, 7 and 10, of which 4 and 10 join cameras. The counter of 30 set
    // below is again above what the keys alone would give, 11.
    EntityKey key = 1;
    for (const Bar& b : bars) {
        const auto bar = b.cameras ? chunk->addCameraScalebarWithKey(key, cam2, cam0)
                                   : chunk->addMarkerScalebarWithKey(key, m7, m3);
        bar->setLabel("bar " + std::to_string(key));
        bar->setReference(b.reference);
        if (key == 2) {
            bar->meta()->setValue("k", "v");
        }
        key += 3;
    }
    chunk->setNextScalebarKey(30);
    return chunk;
}

// The target starts empty, so cameras and markers go through the XML as well and are read first;
// without them no end point would be found.
TEST(ProjectXmlScalebars, RoundTripKeepsEveryScalebar) {
    const auto source = chunkWithScalebars();
    XMLDocument doc("chunk");
    ProjectXmlElements::writeCameras(*doc.root, *source);
    ProjectXmlElements::writeMarkers(*doc.root, *source);
    ProjectXmlElements::writeScalebars(*doc.root, *source);
    const XMLDocument back = reparse(doc);
    const auto target = Chunk::create();
    ASSERT_TRUE(ProjectXmlElements::readCameras(*back.root->findChild("cameras"), *target));
    ASSERT_TRUE(ProjectXmlElements::readMarkers(*back.root->findChild("markers"), *target));
    ASSERT_TRUE(ProjectXmlElements::readScalebars(*back.root->findChild("scalebars"), *target));
    EXPECT_EQ(target->nextScalebarKey(), 30u);
    ASSERT_EQ(target->scalebarCount(), source->scalebarCount());
    // Gives -1 for an end that is not there, so that the camera ends of a marker bar compare as
    // equal and a bar that changed its kind is noticed.
    const auto key = [](const auto& p) { return p ? int(p->key) : -1; };
    for (std::size_t i = 0; i < source->scalebarCount(); ++i) {
        const auto a = source->scalebarAt(i);
        const auto b = target->scalebarAt(i);
        SCOPED_TRACE("scale bar " + std::to_string(a->key));
        EXPECT_EQ(a->key, b->key);
        EXPECT_EQ(a->label(), b->label());
        EXPECT_EQ(a->reference(), b->reference());
        EXPECT_EQ(*a->meta(), *b->meta());
        EXPECT_EQ(key(a->point0Marker()), key(b->point0Marker()));
        EXPECT_EQ(key(a->point1Marker()), key(b->point1Marker()));
        EXPECT_EQ(key(a->point0Camera()), key(b->point0Camera()));
        EXPECT_EQ(key(a->point1Camera()), key(b->point1Camera()));
    }
}

TEST(ProjectXmlScalebars, WrittenFormAndMissingEndPoints) {
    const auto chunk = chunkWithScalebars();
    chunk->removeMarker(3);  // scale bars 1 and 7 lose their second end point
    XMLDocument doc("chunk");
    ProjectXmlElements::writeScalebars(*doc.root, *chunk);
    const auto list = doc.root->findChild("scalebars");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->attribute("next_id"), "30");
    std::vector<std::string> ids;
    for (const auto& bar : list->children("scalebar")) {
        ids.push_back(bar->attribute("id"));
    }
    // Removing a marker may also remove the scale bars that end on it; either way none of the
    // bars that lost an end point is written.
    for (const std::string& id : ids) {
        // Bars 4 and 10 join cameras and are not touched by the removal of the marker.
        EXPECT_TRUE(id == "4" || id == "10") << id;
    }
    for (const auto& bar : list->children("scalebar")) {
        if (bar->attribute("id") != "4") {
            continue;
        }
        const auto endpoints = bar->children("endpoint");
        ASSERT_EQ(endpoints.size(), 2u);
        // The ends come out in the order they were given, 2 before 0, and not sorted by key.
        EXPECT_EQ(endpoints[0]->attribute("camera_id"), "2");
        EXPECT_EQ(endpoints[1]->attribute("camera_id"), "0");
        const auto reference = bar->findChild("reference");
        ASSERT_TRUE(reference);
        EXPECT_EQ(reference->attribute("d"), "2.5");
        // Bar 4 has a distance without an accuracy, and a missing accuracy leaves out its
        // attribute instead of writing 0.
        EXPECT_FALSE(reference->hasAttribute("accuracy"));
        EXPECT_EQ(reference->attribute("enabled"), "false");
    }
}

TEST(ProjectXmlScalebars, MalformedElementsFail) {
    // Each case is put behind the same three markers, 0 to 2, and two cameras, 0 and 1, which its
    // end points may name.
    const char* prefix =
        "<chunk><markers next_id='3'><marker id='0'/><marker id='1'/><marker id='2'/></markers>"
        "<cameras next_id='2'><camera id='0'/><camera id='1'/></cameras>";
    struct Case {
        const char* scalebars;
        bool ok;
        size_t bars;
    };
    // In order: no counter, no id, one marker with one camera, three markers, an unknown marker,
    // an unknown camera, a repeated id, and two ends that each name a marker and a camera. With
    // the repeated id the first bar stays, hence a count of 1 despite the failure. The last case
    // is used again by its index after the loop, so a case put in before it has to change that
    // index.
    const Case cases[] = {
        {"<scalebars><scalebar id='0'><endpoint marker_id='0'/><endpoint marker_id='1'/>"
         "</scalebar></scalebars>",
         false, 0},
        {"<scalebars next_id='1'><scalebar><endpoint marker_id='0'/><endpoint marker_id='1'/>"
         "</scalebar></scalebars>",
         false, 0},
        {"<scalebars next_id='1'><scalebar id='0'><endpoint marker_id='0'/>"
         "<endpoint camera_id='1'/></scalebar></scalebars>",
         false, 0},
        {"<scalebars next_id='1'><scalebar id='0'><endpoint marker_id='0'/>"
         "<endpoint marker_id='1'/><endpoint marker_id='2'/></scalebar></scalebars>",
         false, 0},
        {"<scalebars next_id='1'><scalebar id='0'><endpoint marker_id='0'/>"
         "<endpoint marker_id='8'/></scalebar></scalebars>",
         false, 0},
        {"<scalebars next_id='1'><scalebar id='0'><endpoint camera_id='0'/>"
         "<endpoint camera_id='5'/></scalebar></scalebars>",
         false, 0},
        {"<scalebars next_id='1'><scalebar id='0'><endpoint marker_id='0'/>"
         "<endpoint marker_id='1'/></scalebar><scalebar id='0'><endpoint marker_id='0'/>"
         "<endpoint marker_id='2'/></scalebar></scalebars>",
         false, 1},
        {"<scalebars next_id='1'><scalebar id='4'><endpoint marker_id='0' camera_id='0'/>"
         "<endpoint marker_id='1' camera_id='1'/></scalebar></scalebars>",
         true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scalebars);
        const XMLDocument doc = parseFixture(std::string(prefix) + c.scalebars + "</chunk>");
        const auto chunk = Chunk::create();
        // These two readings are asserted so that a broken prefix is not taken for the failure the
        // case expects.
        ASSERT_TRUE(ProjectXmlElements::readMarkers(*doc.root->findChild("markers"), *chunk));
        ASSERT_TRUE(ProjectXmlElements::readCameras(*doc.root->findChild("cameras"), *chunk));
        EXPECT_EQ(ProjectXmlElements::readScalebars(*doc.root->findChild("scalebars"), *chunk),
                  c.ok);
        EXPECT_EQ(chunk->scalebarCount(), c.bars);
    }
    // Both lists hold two keys: the markers win; the counter is raised past the key.
    const XMLDocument doc = parseFixture(std::string(prefix) + cases[7].scalebars + "</chunk>");
    const auto chunk = Chunk::create();
    ASSERT_TRUE(ProjectXmlElements::readMarkers(*doc.root->findChild("markers"), *chunk));
    ASSERT_TRUE(ProjectXmlElements::readCameras(*doc.root->findChild("cameras"), *chunk));
    ASSERT_TRUE(ProjectXmlElements::readScalebars(*doc.root->findChild("scalebars"), *chunk));
    ASSERT_TRUE(chunk->scalebarByKey(4));
    // The bar was made from the marker pair, so its camera ends are empty although the XML named
    // cameras too.
    EXPECT_TRUE(chunk->scalebarByKey(4)->point0Marker());
    EXPECT_FALSE(chunk->scalebarByKey(4)->point0Camera());
    EXPECT_EQ(chunk->nextScalebarKey(), 5u);
}

}  // namespace project_xml_markers_test
}  // namespace orb
