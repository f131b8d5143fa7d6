// Shapes: layers, shapes and their archive, checked with unzip, zipinfo and xmllint, and read
// from documents written here by hand.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "document/components/shapes.h"
#include "document/components/testing/archive_oracles.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/address_sanitizer.h"
#include "foundation/exceptions.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {

namespace shapes_test {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Counts the component and group notifications while alive.
struct Listener {
    // Both signals are static, so these totals take in notifications from whatever component or
    // group sends them, not one chosen instance; a test must clear or create the listener after
    // its set-up if it wants to count a single step.
    int shapes = 0;
    int groups = 0;
    // The listener's own address is the key of both connections, and the lambdas write through it,
    // so a listener has to stay where it was built: a copy would neither be connected nor counted
    // into.
    Listener() {
        Shapes::modifiedSignal().connect(this, [this](Shapes*) { ++shapes; });
        ShapeGroup::modifiedSignal().connect(this, [this](ShapeGroup*) { ++groups; });
    }
    // The signals outlive the listener. Left connected, the next change in a later test would run
    // a lambda whose captured pointer is dangling.
    ~Listener() {
        Shapes::modifiedSignal().disconnect(this);
        ShapeGroup::modifiedSignal().disconnect(this);
    }
};

// An ASSERT in a helper returns from the helper alone, so after a failure here the calling test
// goes on and meets an absent or incomplete archive at its next open. The writer is closed before
// returning because callers read the path straight away.
void writeDocument(const std::string& path, const std::string& xml) {
    ZipWriter writer;
    ASSERT_TRUE(writer.open(path));
    writer.beginEntry("doc.xml", false);
    ASSERT_TRUE(writeString(writer, xml));
    ASSERT_TRUE(writer.close());
}

// EXPECT is used because ASSERT can't stand in a function that returns a value. A failed load is
// recorded and the component is still returned, so the caller's own checks then run against it.
std::shared_ptr<Shapes> loaded(const std::string& path) {
    auto shapes = std::make_shared<Shapes>(path);
    EXPECT_TRUE(shapes->load(ProgressCallback()));
    return shapes;
}

TEST(Shapes, TheFirstShapeCreatesTheDefaultGroupFirstAndActive) {
    auto shapes = std::make_shared<Shapes>();
    EXPECT_TRUE(shapes->groups().empty());
    auto group = shapes->addGroup();
    // Group numbering starts at 1 even while no group exists, because id 0 is kept for the default
    // group. Shapes have no such reserved id and start at 0.
    EXPECT_EQ(group->id, 1);
    // No group is active yet, so this call has to make the default group to have somewhere to put
    // the shape. It goes in front of the group made earlier, which is why the list below holds ids
    // 0 and then 1.
    auto shape = shapes->addShape();
    EXPECT_EQ(shape->id, 0);
    const auto groups = shapes->groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->id, 0);
    EXPECT_EQ(groups[0]->label(), "No Layer");
    EXPECT_TRUE(groups[0]->isDefault());
    EXPECT_TRUE(groups[0]->isActive());
    EXPECT_EQ(shape->group.lock(), groups[0]);  // not the new group: it was never made active
    // Making the default group takes nothing from the counter: it went from 1 to 2 for the
    // explicit group and stays there.
    EXPECT_EQ(shapes->nextGroupId(), 2);
    EXPECT_EQ(shapes->nextShapeId(), 1);
}

TEST(Shapes, GroupIdsRaiseTheCounterAndExistingGroupsAreReused) {
    auto shapes = std::make_shared<Shapes>();
    // An explicit id moves the counter to one past itself when that is higher than where it
    // stands: id 2 gives 3, then id 7 gives 8.
    shapes->addGroupWithId(2);
    EXPECT_EQ(shapes->nextGroupId(), 3);
    auto seven = shapes->addGroupWithId(7);
    EXPECT_EQ(shapes->nextGroupId(), 8);
    // Asking for an id already in use returns the group that has it, and a low id doesn't pull the
    // counter back from 8, which would let id 7 be handed out twice.
    auto two = shapes->addGroupWithId(2);
    EXPECT_EQ(shapes->nextGroupId(), 8);
    EXPECT_EQ(shapes->addGroupWithId(2), two);
    EXPECT_EQ(shapes->addGroupWithId(7), seven);
}

TEST(Shapes, RemovingGroupsMovesOrRemovesTheirShapes) {
    for (bool removeShapes : {false, true}) {
        auto shapes = std::make_shared<Shapes>();
        auto g = shapes->addGroup();
        // Making the group active does two jobs: both shapes below land in it, and its removal has
        // to leave the component with another active group.
        shapes->setActiveGroup(g);
        auto a = shapes->addShape();
        auto b = shapes->addShape();
        // Building the component has already marked it modified, so the flag is cleared and the
        // listener created only now; what they show afterwards comes from the removal alone.
        shapes->setModified(false);
        Listener listener;
        shapes->removeGroups({g->id}, removeShapes);
        EXPECT_TRUE(shapes->isModified());
        // One removal sends one notification, although it drops a group, moves or removes two
        // shapes and changes the active group.
        EXPECT_EQ(listener.shapes, 1);
        EXPECT_EQ(shapes->group(g->id), nullptr);
        EXPECT_EQ(shapes->activeGroup(), shapes->defaultGroup());
        if (removeShapes) {
            EXPECT_TRUE(shapes->shapes().empty());
        } else {
            // The test still holds the same two shape objects, so this shows that they were given
            // a new group in place and not replaced by copies.
            EXPECT_EQ(a->group.lock(), shapes->defaultGroup());
            EXPECT_EQ(b->group.lock(), shapes->defaultGroup());
        }
    }
}

TEST(Shapes, TheDefaultGroupIsNeverRemoved) {
    auto shapes = std::make_shared<Shapes>();
    shapes->addShape();
    shapes->setModified(false);
    // Removing the default group while keeping its shapes changes nothing that can be seen, yet
    // the call still marks the component modified.
    shapes->removeGroups({0}, false);
    EXPECT_TRUE(shapes->isModified());
    EXPECT_EQ(shapes->shapes().size(), 1u);
    // With the second argument true the group is emptied but stays, so shapes added later, or
    // moved out of other groups, still have a place to go.
    shapes->removeGroups({0}, true);
    EXPECT_TRUE(shapes->shapes().empty());
    EXPECT_NE(shapes->group(0), nullptr);
}

TEST(Shapes, SettingTheActiveGroupNotifiesOnlyOnChange) {
    auto shapes = std::make_shared<Shapes>();
    // Fetched before the flag is cleared and the listener connected, so that anything the first
    // request for the active group sets up isn't mistaken for an effect of the calls under test.
    auto fallback = shapes->activeGroup();
    shapes->setModified(false);
    Listener listener;
    shapes->setActiveGroup(fallback);
    EXPECT_EQ(listener.shapes, 0);
    EXPECT_FALSE(shapes->isModified());
    auto g = shapes->addGroup();
    // Adding a group may notify on its own account; the count restarts so that the next check sees
    // just the change of active group.
    listener.shapes = 0;
    shapes->setActiveGroup(g);
    EXPECT_EQ(listener.shapes, 1);
    // Null selects the default group. That differs from g, so it counts as a change and the total
    // goes from 1 to 2.
    shapes->setActiveGroup(nullptr);
    EXPECT_EQ(listener.shapes, 2);
    EXPECT_EQ(shapes->activeGroup(), fallback);
    // The call returns the previous state, false here and true at the end, so a caller can put
    // back what it found. While blocked, a change such as the added shape leaves the count at 2.
    EXPECT_FALSE(shapes->blockNotifications(true));
    shapes->addShape();
    EXPECT_EQ(listener.shapes, 2);
    EXPECT_TRUE(shapes->blockNotifications(false));
}

TEST(Shapes, CountsBoundsAndVertices) {
    auto shapes = std::make_shared<Shapes>();
    EXPECT_EQ(shapes->counts(), (Shapes::Counts{0, 0, 0}));
    // With no vertices the bounds are inside out: the minimums are the largest double and the
    // maximums its negative, so the first vertex met replaces all four. A caller has to recognise
    // this state before using the numbers as a rectangle.
    const double big = std::numeric_limits<double>::max();
    EXPECT_EQ(shapes->bounds(), (Shapes::Bounds{big, big, -big, -big}));

    auto line = shapes->addShape();
    line->type = Shape::Polyline;
    line->setVertices(std::vector<vector3<double>>{{1, 5, 100}, {-2, 3, -100}});
    // Giving 3-D vertices doesn't turn heights on; has_z has to be set as well. The heights 100
    // and -100 take no part in the bounds below, which cover x and y alone.
    line->has_z = true;
    auto point = shapes->addShape();
    point->setVertices(std::vector<vector3<double>>{{4, -1, 0}});
    const auto byGroup = shapes->countsByGroup();
    ASSERT_EQ(byGroup.size(), 1u);
    EXPECT_EQ(byGroup.at(0), (Shapes::Counts{1, 1, 0}));
    // Minimum x and y come first, then maximum x and y. From (1, 5), (-2, 3) and (4, -1) that is
    // -2, -1, 4, 5, so the extremes come from both shapes.
    EXPECT_EQ(shapes->bounds(), (Shapes::Bounds{-2, -1, 4, 5}));
    const auto flat = line->vertices();
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_EQ(flat[1].x, -2);
    EXPECT_EQ(flat[1].y, 3);
    // The 2-D overload replaces the list and switches heights off, leaving z at 0, so a shape that
    // had heights loses them here.
    line->setVertices(std::vector<vector2<double>>{{7, 8}});
    EXPECT_FALSE(line->has_z);
    EXPECT_EQ(line->vertexList[0].z, 0);
}

TEST(Shapes, ArchiveRoundTripKeepsGroupsShapesAndCoordinates) {
    if (!testing::haveArchiveOracles()) {
        GTEST_SKIP() << testing::archiveOraclesMissing();
    }
    ScratchDirectory dir;
    const std::string path = dir / "shapes/shapes.zip";
    auto shapes = std::make_shared<Shapes>();
    auto roads = shapes->addGroup();
    roads->setLabel("Roads & <paths>");
    auto plain = shapes->addShape();  // default group
    shapes->setActiveGroup(roads);
    auto road = shapes->addShape();
    road->type = Shape::Polygon;
    road->boundary = Shape::OuterBoundary;
    road->label = "ring";
    road->has_z = true;
    // The values are hard to keep in decimal text: a large negative with a fraction, a number near
    // the bottom of the range of double, and a negative zero.
    road->setVertices(std::vector<vector3<double>>{{0.5, -1234567.25, 3}, {1e-300, 2, -0.0}});
    auto flat = shapes->addShape();
    flat->type = Shape::Polyline;
    flat->boundary = Shape::InnerBoundary;
    flat->setVertices(std::vector<vector3<double>>{{1, 2, 99}});  // z not stored

    // The test creates no "shapes" directory; the write makes the one its path needs. Success also
    // binds the component to that path and clears its modified flag, as the next two checks show.
    ASSERT_TRUE(shapes->writeArchive(path, ProgressCallback()));
    EXPECT_EQ(shapes->archivePath(), path);
    EXPECT_FALSE(shapes->isModified());
    EXPECT_EQ(testing::checkedEntries(path), (Entries{{"doc.xml", "stor"}}));
    const std::string doc = testing::extractedDocument(path);
    // Sixteen digits after the point make seventeen significant ones, enough for a double to read
    // back as exactly the same value. The equality checks on coordinates further down depend on
    // that.
    EXPECT_NE(doc.find("<vertices>5.0000000000000000e-01 -1.2345672500000000e+06 "
                       "3.0000000000000000e+00"),
              std::string::npos)
        << doc;
    // What has its default value is left out: this point has no label, boundary, height or
    // vertices, and being in the default group it names no group_id. The default group itself
    // isn't listed either.
    EXPECT_NE(doc.find("<shape id=\"0\" type=\"point\"/>"), std::string::npos) << doc;
    EXPECT_EQ(doc.find("No Layer"), std::string::npos) << doc;

    auto read = loaded(path);
    EXPECT_FALSE(read->isModified());
    // The counters are stored with the lists: one group with id 1 gives 2, and shapes 0, 1 and 2
    // give 3.
    EXPECT_EQ(read->nextGroupId(), 2);
    EXPECT_EQ(read->nextShapeId(), 3);
    ASSERT_NE(read->group(1), nullptr);
    EXPECT_EQ(read->group(1)->label(), "Roads & <paths>");
    EXPECT_EQ(read->activeGroup(), read->defaultGroup());  // the active group is not stored
    EXPECT_EQ(read->shape(0)->group.lock(), read->defaultGroup());
    const auto r = read->shape(1);
    EXPECT_EQ(r->group.lock(), read->group(1));
    EXPECT_EQ(r->type, Shape::Polygon);
    EXPECT_EQ(r->boundary, Shape::OuterBoundary);
    EXPECT_EQ(r->label, "ring");
    EXPECT_TRUE(r->has_z);
    ASSERT_EQ(r->vertexList.size(), 2u);
    EXPECT_EQ(r->vertexList[0].y, -1234567.25);
    EXPECT_EQ(r->vertexList[1].x, 1e-300);
    const auto f = read->shape(2);
    EXPECT_EQ(f->boundary, Shape::InnerBoundary);
    ASSERT_EQ(f->vertexList.size(), 1u);
    // The height 99 was dropped because has_z was off when the shape was written, so the vertex
    // reads back as a pair with z at 0.
    EXPECT_EQ(f->vertexList[0].z, 0);
    EXPECT_EQ(read->crs().wkt(), shapes->crs().wkt());
}

TEST(Shapes, AnEmptyComponentWritesParamsAloneAndReadsBackEmpty) {
    ScratchDirectory dir;
    const std::string path = dir / "shapes.zip";
    auto shapes = std::make_shared<Shapes>();
    ASSERT_TRUE(shapes->writeArchive(path, ProgressCallback()));
    auto read = loaded(path);
    EXPECT_EQ(read->nextGroupId(), 1);
    EXPECT_EQ(read->nextShapeId(), 0);
    // This has to be asked before defaultGroup() on the next line, which creates the group on
    // demand; the other way round the list would no longer be empty.
    EXPECT_TRUE(read->groups().empty());  // the default group is not stored
    EXPECT_EQ(read->defaultGroup()->label(), "No Layer");
    ZipReader zip;
    ASSERT_TRUE(zip.open(path));
    std::string doc;
    ASSERT_TRUE(zip.readEntry("doc.xml", doc));
    EXPECT_NE(doc.find("<params>"), std::string::npos) << doc;
    EXPECT_EQ(doc.find("<groups"), std::string::npos) << doc;
    // The root element is called shapes too, so the search includes next_id, the attribute of the
    // inner list, to tell the two apart.
    EXPECT_EQ(doc.find("<shapes next_id"), std::string::npos) << doc;
}

TEST(Shapes, ReadingFollowsTheAttributeRules) {
    ScratchDirectory dir;
    const std::string path = dir / "shapes.zip";
    writeDocument(path,
                  "<shapes><params><crs>not a system</crs></params>"
                  "<groups next_id=\"4\"><group id=\"3\"/></groups>"
                  "<shapes next_id=\"9\">"
                  "<shape id=\"1\" type=\"circle\" boundary=\"true\">"
                  "<vertices>1 2 3 4 5</vertices></shape>"
                  "<shape id=\"2\" has_z=\"yes\" group_id=\"3\"><vertices>1 2 3 4 5</vertices>"
                  "</shape><shape id=\"4\" group_id=\"-1\" has_z=\"1\" type=\"polygon\"/>"
                  "<other id=\"5\"/></shapes></shapes>");
    auto read = loaded(path);
    // The element named other is skipped without failing the document, which leaves shapes 1, 2
    // and 4.
    EXPECT_EQ(read->shapes().size(), 3u);
    const auto one = read->shape(1);
    // An unknown type falls back to a point. The boundary value "true" reads as an outer boundary.
    EXPECT_EQ(one->type, Shape::Point);
    EXPECT_EQ(one->boundary, Shape::OuterBoundary);
    // Without heights the numbers are taken in pairs: (1, 2) and (3, 4), and the leftover 5 is
    // dropped. Shape 2 has heights, so the same text yields the single triple (1, 2, 3) and drops
    // 4 and 5.
    EXPECT_EQ(one->vertexList.size(), 2u);
    const auto two = read->shape(2);
    EXPECT_TRUE(two->has_z);
    EXPECT_EQ(two->vertexList.size(), 1u);
    EXPECT_EQ(two->group.lock(), read->group(3));
    // A group_id of -1 means the default group, unlike an id that is merely absent from the
    // document, which makes the whole read fail.
    EXPECT_EQ(read->shape(4)->group.lock(), read->defaultGroup());
    EXPECT_TRUE(read->shape(4)->vertexList.empty());
    // Both stored counters are above the ids read (9 over 4, and 4 over 3) and are kept as they
    // are, so gaps in the numbering survive.
    EXPECT_EQ(read->nextShapeId(), 9);
    EXPECT_EQ(read->nextGroupId(), 4);
    EXPECT_EQ(read->crs().wkt(), std::make_shared<Shapes>()->crs().wkt());  // stays local
}

TEST(Shapes, AStoredCounterBelowAnIdReadNeverHandsItOutAgain) {
    ScratchDirectory dir;
    const std::string path = dir / "shapes.zip";
    writeDocument(path,
                  "<shapes><params/><groups next_id=\"1\"><group id=\"5\" label=\"a\"/></groups>"
                  "<shapes next_id=\"2\"><shape id=\"7\"/><shape id=\"3\"/></shapes></shapes>");
    auto read = loaded(path);
    // The counter becomes the larger of the stored value and one past the highest id: shapes 7 and
    // 3 with a stored 2 give 8, group 5 with a stored 1 gives 6. Id 3 coming after 7 doesn't lower
    // it.
    EXPECT_EQ(read->nextShapeId(), 8);
    EXPECT_EQ(read->nextGroupId(), 6);
    EXPECT_EQ(read->addShape()->id, 8);
    EXPECT_EQ(read->addGroup()->id, 6);
    // Shapes 7, 3 and the new 8. A reused id would have made two shapes answer to one number.
    EXPECT_EQ(read->shapes().size(), 3u);
}

TEST(Shapes, ABadDocumentFailsWholeAndIsNeverWrittenOver) {
    const struct {
        const char* what;
        std::string xml;
    } cases[] = {
        {"another root", "<masks><params/></masks>"},
        {"no params", "<shapes/>"},
        {"groups without next_id", "<shapes><params/><groups><group id=\"1\"/></groups></shapes>"},
        {"group without id", "<shapes><params/><groups next_id=\"2\"><group/></groups></shapes>"},
        {"shapes without next_id", "<shapes><params/><shapes><shape id=\"1\"/></shapes></shapes>"},
        {"shape without id",
         "<shapes><params/><shapes next_id=\"3\"><shape id=\"1\"/><shape id=\"-1\"/>"
         "</shapes></shapes>"},
        {"unknown group",
         "<shapes><params/><shapes next_id=\"3\"><shape id=\"1\"/><shape id=\"2\" "
         "group_id=\"4\"/></shapes></shapes>"},
    };
    // In the last two cases a good shape comes before the faulty one, so they also check that what
    // was read before the fault is thrown away. An id of -1 counts as no id at all.
    for (const auto& c : cases) {
        ScratchDirectory dir;
        const std::string path = dir / "shapes.zip";
        writeDocument(path, c.xml);
        // The same document read into a component in memory (a zipped project's member)
        // changes nothing.
        ZipReader zip;
        ASSERT_TRUE(zip.open(path, true));
        auto held = std::make_shared<Shapes>();
        held->addShape()->label = "kept";
        std::string message;
        EXPECT_EQ(held->readDocument(zip, "doc.xml", &message), XMLReadStatus::Malformed) << c.what;
        EXPECT_EQ(message, "doc.xml: not a document of shapes") << c.what;
        ASSERT_EQ(held->shapes().size(), 1u) << c.what;
        EXPECT_EQ(held->shapes()[0]->label, "kept") << c.what;

        // Taken before any component is bound to the archive, so the comparison at the end covers
        // every call made in between.
        const std::string bytes = slurp(path);
        auto shapes = std::make_shared<Shapes>(path);
        EXPECT_FALSE(shapes->load(ProgressCallback())) << c.what;
        EXPECT_FALSE(shapes->isLoaded()) << c.what;
        EXPECT_FALSE(shapes->isModified()) << c.what;  // shapes read before the fault are dropped
        EXPECT_TRUE(shapes->shapes().empty()) << c.what;
        // The component is unmodified and the path is its own, so this returns true without
        // needing the content. The three calls after it do need the content, and report the failed
        // load in their own ways: false, null and an exception.
        EXPECT_TRUE(shapes->writeArchive(path, ProgressCallback())) << c.what;  // clean: no write
        EXPECT_FALSE(shapes->writeArchive(dir / "elsewhere.zip", ProgressCallback())) << c.what;
        EXPECT_EQ(shapes->save(dir / "saved.zip", ProgressCallback()), nullptr) << c.what;
        EXPECT_THROW((void)shapes->copy(ProgressCallback()), disk_io_error) << c.what;
        // An edit on the component that could not be read: still never written over the archive.
        shapes->addShape();
        EXPECT_TRUE(shapes->isModified()) << c.what;
        // The edit removes the shortcut taken above: there is now something to write, but it would
        // replace an archive whose content was never taken in, so the write is refused and the
        // bytes stay.
        EXPECT_FALSE(shapes->writeArchive(path, ProgressCallback())) << c.what;
        EXPECT_EQ(slurp(path), bytes) << c.what;
        EXPECT_EQ(shapes->archivePath(), path) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.zip")) << c.what;
    }
}

// The archive's document carries the content into another component as the archive does,
// leaving that component's path and flags as they were.
TEST(Shapes, ItsDocumentCarriesTheContentIntoAnotherComponent) {
    auto source = std::make_shared<Shapes>();
    // A system other than the local default, so that the comparison after reading shows it was
    // carried over and not merely left at its initial value.
    source->setCrs(CoordinateSystem("EPSG::4326"));
    const auto group = source->addGroup();
    group->setLabel("Trees & \"hedges\"");
    source->setActiveGroup(group);
    const auto tree = source->addShape();
    tree->label = "oak";
    tree->has_z = true;
    tree->setVertices(std::vector<vector3<double>>{{1.5, 2.25, 3.125}});
    // Back to the default group, so the second shape is written without a group_id and the
    // document holds both kinds.
    source->setActiveGroup(nullptr);
    source->addShape()->type = Shape::Polygon;
    ScratchDirectory dir;
    writeDocument(dir / "member.zip", source->documentText());
    ZipReader zip;
    ASSERT_TRUE(zip.open(dir / "member.zip", true));

    auto target = std::make_shared<Shapes>();
    // Reading replaces the content and doesn't add to it: this shape is gone afterwards and the
    // target holds exactly the two from the source.
    target->addShape()->label = "replaced";
    ASSERT_EQ(target->readDocument(zip, "doc.xml"), XMLReadStatus::Parsed);
    EXPECT_TRUE(target->isModified());  // a component in memory stays one to write
    EXPECT_EQ(target->archivePath(), "");
    EXPECT_EQ(target->crs().wkt(), source->crs().wkt());
    const auto shapes = target->shapes();
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0]->label, "oak");
    EXPECT_EQ(shapes[0]->vertexList, tree->vertexList);
    // A shape holds its group weakly, so the group lives only as long as something else owns it.
    // The lock is asserted before the next line dereferences it.
    ASSERT_TRUE(shapes[0]->group.lock());
    EXPECT_EQ(shapes[0]->group.lock()->label(), "Trees & \"hedges\"");
    EXPECT_EQ(shapes[1]->type, Shape::Polygon);
    EXPECT_EQ(target->nextShapeId(), source->nextShapeId());
    EXPECT_EQ(target->nextGroupId(), source->nextGroupId());
}

TEST(Shapes, WritingToTheOwnPathUnmodifiedTouchesNothing) {
    ScratchDirectory dir;
    const std::string path = dir / "shapes.zip";
    auto shapes = std::make_shared<Shapes>();
    shapes->addShape();
    ASSERT_TRUE(shapes->writeArchive(path, ProgressCallback()));
    const auto before = std::filesystem::last_write_time(path);
    // With the file gone, any write would bring it back, which is a plainer sign than a timestamp
    // that may be too coarse to show a quick rewrite. It also shows that the shortcut doesn't
    // check that the archive exists.
    std::filesystem::remove(path);
    EXPECT_TRUE(shapes->writeArchive(path, ProgressCallback()));
    EXPECT_FALSE(std::filesystem::exists(path));  // nothing written
    // The shortcut holds for the component's own path alone: the same unmodified component is
    // written out when the path is another.
    ASSERT_TRUE(shapes->writeArchive(dir / "other.zip", ProgressCallback()));
    EXPECT_TRUE(std::filesystem::exists(dir / "other.zip"));
    (void)before;
}

TEST(Shapes, CopyAndSaveKeepContentButNotSelection) {
    ScratchDirectory dir;
    auto shapes = std::make_shared<Shapes>();
    auto g = shapes->addGroup();
    g->setLabel("layer");
    g->setEnabled(false);
    g->selected = true;
    shapes->setActiveGroup(g);
    auto s = shapes->addShape();
    s->type = Shape::Polyline;
    s->boundary = Shape::InnerBoundary;
    s->has_z = true;
    s->label = "edge";
    s->selected = true;
    s->setVertices(std::vector<vector3<double>>{{1, 2, 3}});
    shapes->meta()->setValue("k", "v");

    auto copy = std::static_pointer_cast<Shapes>(shapes->copy(ProgressCallback()));
    EXPECT_TRUE(copy->isModified());
    EXPECT_EQ(copy->archivePath(), "");
    EXPECT_EQ(copy->meta()->value("k"), "v");
    // The values are copied into a separate meta object, so later changes to one component's meta
    // don't show up in the other.
    EXPECT_NE(copy->meta(), shapes->meta());
    auto cg = copy->group(g->id);
    ASSERT_NE(cg, nullptr);
    EXPECT_EQ(cg->label(), "layer");
    EXPECT_FALSE(cg->enabled());
    // A copy in memory keeps the active group, which a trip through the archive loses. Ids are
    // kept as well, so the original's ids find their counterparts here.
    EXPECT_TRUE(cg->isActive());
    EXPECT_TRUE(copy->selectedGroupIds().empty());
    EXPECT_TRUE(copy->selectedShapeIds().empty());
    const auto cs = copy->shape(s->id);
    EXPECT_EQ(cs->group.lock(), cg);
    EXPECT_EQ(cs->type, Shape::Polyline);
    EXPECT_EQ(cs->boundary, Shape::InnerBoundary);
    EXPECT_TRUE(cs->has_z);
    EXPECT_EQ(cs->label, "edge");
    EXPECT_EQ(cs->vertexList[0].z, 3);

    const std::string target = dir / "saved/shapes.zip";
    // Saving writes a copy and returns it bound to the target path and unmodified. The original is
    // left unbound and still modified, so a caller that wants to go on with the saved state must
    // take the returned component.
    auto saved = std::static_pointer_cast<Shapes>(shapes->save(target, ProgressCallback()));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->archivePath(), target);
    EXPECT_FALSE(saved->isModified());
    EXPECT_TRUE(shapes->isModified());
    EXPECT_EQ(shapes->archivePath(), "");
    EXPECT_EQ(loaded(target)->shape(s->id)->label, "edge");
}

TEST(Shapes, GroupCreationNeedsASharedOwner) {
    Shapes unowned;
    // A group is made with a shared pointer to its component, and one on the stack has no shared
    // owner to take it from. Components that are to hold groups therefore have to be created with
    // make_shared.
    EXPECT_THROW(unowned.addGroup(), std::bad_weak_ptr);
    EXPECT_EQ(unowned.dataSize(), 1u);
    EXPECT_EQ(unowned.modifiedDataSize(), 1u);
}

#if !ORB_ADDRESS_SANITIZER
// What the shape bounds admit saves and reads back: a million points, as many as one import
// brings in, saved (copied, then written) and loaded again in a child whose address space is
// capped 768 MiB above what it holds with the component built. Written as a tree the document
// took some 3 KB a point, and parsed as one some 2 KB. AddressSanitizer's shadow memory needs
// more address space than the cap.
TEST(ShapesDeathTest, AMillionPointsSaveAndReadBackWithinBoundedMemory) {
    // In this style the child runs the test binary again from the start instead of continuing a
    // fork, so its memory holds nothing the parent built up. The shapes are made inside run, which
    // the parent does not call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int kPoints = 1000000;
    ScratchDirectory dir;
    const std::string path = dir / "saved/shapes.zip";
    const auto run = [&] {
        auto shapes = std::make_shared<Shapes>();
        const auto group = shapes->addGroup();
        group->setLabel("survey points");
        shapes->setActiveGroup(group);
        for (int i = 0; i < kPoints; ++i) {
            const auto point = shapes->addShape();
            point->label = "p" + std::to_string(i);
            point->setVertices(std::vector<vector3<double>>{{i * 0.5, 2.0, 3.0}});
        }
        // The cap is set once the million points exist, so the allowance is spent on saving and
        // loading and not on building. The return codes tell the stages apart: 3 for the cap, 4
        // for the save, 5 for the load, 6 for wrong content.
        if (!testing::capAddressSpace(std::uint64_t{768} << 20)) {
            return 3;
        }
        const auto saved = std::static_pointer_cast<Shapes>(shapes->save(path, ProgressCallback()));
        if (!saved) {
            return 4;
        }
        // The original is released before loading so that its memory can be used again under the
        // cap. The saved copy is still held, so the loaded component has to fit beside it.
        shapes.reset();
        auto back = std::make_shared<Shapes>(path);
        if (!back->load(ProgressCallback())) {
            return 5;
        }
        // Ids start at 0, so the last point has id 999999. Its x of 499999.5 is exact in a double,
        // which allows a plain comparison.
        const auto last = back->shape(kPoints - 1);
        return back->shapes().size() == std::size_t(kPoints) && last &&
                       last->label == "p" + std::to_string(kPoints - 1) &&
                       last->vertexList.size() == 1 &&
                       last->vertexList[0].x == (kPoints - 1) * 0.5 && last->group.lock() &&
                       last->group.lock()->label() == "survey points"
                   ? 0
                   : 6;
    };
    auto child = [&] {
        // A child that hangs is ended by the signal after 240 seconds, which the parent sees as a
        // failure because it expects a normal exit with code 0.
        alarm(240);
        try {
            // Leaving by _Exit hands the result straight to the parent, with no destructors or
            // exit handlers run under the cap. An allocation refused by the cap gets its own code,
            // 2, so running out of memory can be told from a failed save or load.
            std::_Exit(run());
        } catch (const std::bad_alloc&) {
            std::_Exit(2);
        }
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace shapes_test

}  // namespace orb
