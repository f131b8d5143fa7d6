// Shapes: what a save costs beside what the shapes hold, and the bounds of an import held when a
// frame's shapes are read from a project and when they are written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/address_sanitizer.h"
#include "foundation/exceptions.h"
#include "foundation/output_file.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/text_form.h"
#include "foundation/xml_document.h"

namespace orb {

namespace shapes_bounds_test {

void writeDocument(const std::string& path, const std::string& xml) {
    ZipWriter writer;
    ASSERT_TRUE(writer.open(path));
    writer.beginEntry("doc.xml", false);
    ASSERT_TRUE(writeString(writer, xml));
    ASSERT_TRUE(writer.close());
}

// "<vertices>" text of `count` 2-D vertices at the origin: four bytes a vertex.
std::string originText(std::size_t count) {
    std::string text;
    text.reserve(4 * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? "0 0" : " 0 0";
    }
    return text;
}

std::string documentOf(const std::string& groups, const std::string& shapes) {
    return "<shapes version=\"1.2.0\"><params/><groups next_id=\"9\">" + groups +
           "</groups><shapes next_id=\"9\">" + shapes + "</shapes></shapes>";
}

const std::string kBound = ", the most one frame's shapes hold";

// Small bounds, so that each is met exactly and passed by one: two of each count, five
// vertices, and the bytes of the labels "abc" (a shape's) and "xyz" (a group's) as attributes
// count them.
ShapeLimits smallLimits() {
    ShapeLimits limits;
    limits.maxFeatures = 2;
    limits.maxVertices = 5;
    limits.maxAttributeBytes = (kShapeAttributeEntryBytes + 4 + 3) +  // NAME, abc
                               (kShapeAttributeEntryBytes + 5 + 3);   // LAYER, xyz
    return limits;
}

struct BoundCase {
    const char* what;
    std::string groups;
    std::string shapes;
    std::string refusal;  // "" within the bounds
};

std::vector<BoundCase> boundCases() {
    const ShapeLimits limits = smallLimits();
    const std::string labels = std::to_string(limits.maxAttributeBytes);
    return {
        {"two shapes", "", R"(<shape id="1"/><shape id="2"/>)", ""},
        {"three shapes", "", R"(<shape id="1"/><shape id="2"/><shape id="3"/>)",
         "more than 2 shapes" + kBound},
        {"two groups", R"(<group id="1"/><group id="2"/>)", "", ""},
        {"three groups", R"(<group id="1"/><group id="2"/><group id="3"/>)", "",
         "more than 2 shape groups" + kBound},
        {"five vertices in two shapes", "",
         R"(<shape id="1"><vertices>0 0 1 1 2 2</vertices></shape>)"
         R"(<shape id="2" has_z="true"><vertices>1 2 3 4 5 6</vertices></shape>)",
         ""},
        {"six vertices", "",
         R"(<shape id="1"><vertices>0 0 1 1 2 2</vertices></shape>)"
         R"(<shape id="2" has_z="true"><vertices>1 2 3 4 5 6 7 8 9</vertices></shape>)",
         "more than 5 vertices" + kBound},
        {"the labels' bytes", R"(<group id="1" label="xyz"/>)",
         R"(<shape id="1" group_id="1" label="abc"/>)", ""},
        {"a byte of labels more", R"(<group id="1" label="xyzw"/>)",
         R"(<shape id="1" group_id="1" label="abc"/>)",
         "more than " + labels + " bytes of labels" + kBound},
    };
}

// A document past a bound is refused as a whole, naming the entry and the bound, before the
// shapes, groups or vertices past it are made; the component keeps what it held.
TEST(ShapesBounds, ReadingHoldsADocumentToTheBoundsOfAnImport) {
    ScratchDirectory dir;
    for (const BoundCase& c : boundCases()) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "shapes.zip";
        writeDocument(path, documentOf(c.groups, c.shapes));
        ZipReader zip;
        ASSERT_TRUE(zip.open(path, true));
        auto held = std::make_shared<Shapes>();
        held->addShape()->label = "kept";
        std::string message;
        const XMLReadStatus status = held->readDocument(zip, "doc.xml", &message, smallLimits());
        if (c.refusal.empty()) {
            EXPECT_EQ(status, XMLReadStatus::Parsed) << message;
            for (const auto& shape : held->shapes()) {
                EXPECT_NE(shape->label, "kept") << "replaced by the document";
            }
        } else {
            EXPECT_EQ(status, XMLReadStatus::OverLimit);
            EXPECT_EQ(message, "doc.xml: " + c.refusal);
            ASSERT_EQ(held->shapes().size(), 1u);
            EXPECT_EQ(held->shapes()[0]->label, "kept");
        }
    }
}

// The same bounds, asked of the shapes in memory before any byte is written.
TEST(ShapesBounds, TheShapesInMemoryAreHeldToTheSameBounds) {
    ScratchDirectory dir;
    for (const BoundCase& c : boundCases()) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "shapes.zip";
        writeDocument(path, documentOf(c.groups, c.shapes));
        ZipReader zip;
        ASSERT_TRUE(zip.open(path, true));
        auto read = std::make_shared<Shapes>();
        ASSERT_EQ(read->readDocument(zip, "doc.xml"), XMLReadStatus::Parsed);
        EXPECT_EQ(read->boundsRefusal(smallLimits()), c.refusal);
    }
}

// Shapes added to others are held to the bounds together, the groups they would make counted
// (an added shape joins a group of its group's label), those they join not.
TEST(ShapesBounds, ShapesAddedToOthersAreHeldToTheBoundsTogether) {
    const auto make = [](const std::vector<const char*>& groupLabels) {
        auto shapes = std::make_shared<Shapes>();
        for (const char* label : groupLabels) {
            const auto group = shapes->addGroup();
            group->setLabel(label);
            shapes->setActiveGroup(group);
            shapes->addShape()->setVertices(std::vector<vector3<double>>{{1, 2, 3}});
        }
        return shapes;
    };
    ShapeLimits limits;
    limits.maxFeatures = 2;
    limits.maxVertices = 2;
    const struct {
        const char* what;
        std::vector<const char*> there, added;
        std::string refusal;
    } kCases[] = {
        {"two shapes in two groups", {"a"}, {"b"}, ""},
        {"into the same group", {"a", "b"}, {}, ""},
        {"a third shape", {"a", "b"}, {"a"}, "more than 2 shapes" + kBound},
        {"into shapes holding none", {}, {"a", "b"}, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(make(c.there)->boundsRefusal(limits, make(c.added).get()), c.refusal);
    }
    limits.maxVertices = 1;
    EXPECT_EQ(make({"a"})->boundsRefusal(limits, make({"b"}).get()),
              "more than 1 vertices" + kBound);
    // Groups apart from shapes: two groups there and one more made by the addition.
    limits.maxFeatures = 3;
    limits.maxVertices = 10;
    const auto there = make({"a", "b"});
    EXPECT_EQ(there->boundsRefusal(limits, make({"a"}).get()), "");
    limits.maxFeatures = 2;
    EXPECT_EQ(there->boundsRefusal(limits, make({"c"}).get()), "more than 2 shape groups" + kBound);
    limits.maxFeatures = 3;
    there->addGroup()->setLabel("empty");  // a third group there, with no shape
    EXPECT_EQ(there->boundsRefusal(limits, make({"c"}).get()), "more than 3 shape groups" + kBound);
    EXPECT_EQ(there->boundsRefusal(limits, make({"empty"}).get()), "");
}

// The shapes of a frame in a project: one of more vertices than one import brings in is refused
// on its first use with a message naming the archive and the bound (100 MB of vertex text had
// opened as one shape of 13 million vertices); one of exactly that many opens.
TEST(ShapesBounds, AFramesShapesPastTheVertexBoundAreRefusedNamingTheArchive) {
    ScratchDirectory dir;
    const std::string inside = dir / "inside/shapes.zip";
    const std::string past = dir / "past/shapes.zip";
    std::filesystem::create_directories(dir / "inside");
    std::filesystem::create_directories(dir / "past");
    writeDocument(inside,
                  documentOf("", "<shape id=\"1\" type=\"polyline\"><vertices>" +
                                     originText(kMaxShapeVertices) + "</vertices></shape>"));
    writeDocument(past,
                  documentOf("", "<shape id=\"1\" type=\"polyline\"><vertices>" +
                                     originText(kMaxShapeVertices + 1) + "</vertices></shape>"));
    const std::string why = "doc.xml: more than 5000000 vertices" + kBound;

    auto shapes = std::make_shared<Shapes>(inside);
    ASSERT_TRUE(shapes->load(ProgressCallback()));
    ASSERT_EQ(shapes->shapes().size(), 1u);
    EXPECT_EQ(shapes->shapes()[0]->vertexList.size(), kMaxShapeVertices);
    EXPECT_EQ(shapes->loadFailure(), "");

    auto refused = std::make_shared<Shapes>(past);
    EXPECT_FALSE(refused->load(ProgressCallback()));
    EXPECT_FALSE(refused->isLoaded());
    EXPECT_EQ(refused->loadFailure(), why);
    try {
        (void)refused->copy(ProgressCallback());
        ADD_FAILURE() << "copied";
    } catch (const disk_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read project: " + past + ": " + why);
    }
    // Through the frame, as every use of a project's shapes comes: the archive named, then why,
    // in the component's words when it read a document it refused (a missing archive, as before,
    // with what the system says of it).
    const std::string bad = dir / "bad/shapes.zip";
    std::filesystem::create_directories(dir / "bad");
    writeDocument(bad, "<shapes/>");
    const struct {
        std::string path;
        std::string message;
    } kFrames[] = {
        {past, "Can't read project: " + past + ": " + why},
        {bad, "Can't read project: " + bad + ": doc.xml: not a document of shapes"},
        {dir / "none/shapes.zip", "Can't read project: " + dir / "none/shapes.zip"},
    };
    for (const auto& c : kFrames) {
        SCOPED_TRACE(c.path);
        const auto chunk = Chunk::create();
        const auto frame = chunk->addFrame();
        frame->setShapes(std::make_shared<Shapes>(c.path));
        try {
            (void)frame->shapes();
            ADD_FAILURE() << "loaded";
        } catch (const disk_io_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// What no read would take back is never written: a save of shapes past a bound fails before it
// makes a file, naming the archive and the bound, and the zipped project's member is refused
// alike.
TEST(ShapesBounds, ShapesPastABoundAreNotWritten) {
    ScratchDirectory dir;
    auto shapes = std::make_shared<Shapes>();
    const auto line = shapes->addShape();
    line->type = Shape::Polyline;
    line->vertexList.assign(kMaxShapeVertices + 1, vector3<double>(1, 2, 0));
    const std::string path = dir / "shapes/shapes.zip";
    clearOutputFailure();
    EXPECT_FALSE(shapes->writeArchive(path, ProgressCallback()));
    EXPECT_EQ(lastOutputFailure(), path + ": more than 5000000 vertices" + kBound);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(shapes->isModified());
    EXPECT_EQ(shapes->archivePath(), "");
    EXPECT_EQ(shapes->save(path, ProgressCallback()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
    try {
        (void)shapes->documentText();
        ADD_FAILURE() << "written";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't save shapes: more than 5000000 vertices" + kBound);
    }
    std::ostringstream out;
    EXPECT_FALSE(shapes->writeDocument(out));
    EXPECT_TRUE(out.str().empty());

    line->vertexList.resize(3);  // within the bounds, as the small ones above: written
    EXPECT_TRUE(shapes->writeArchive(path, ProgressCallback()));
    EXPECT_EQ(shapes->archivePath(), path);
}

// Each number of a vertex text reads as the classic stream reads it (fromString), the plain
// decimal ones the writer writes through a quicker road: signs, points, exponents, numbers past
// the range of double, texts the stream takes no number from, empty tokens.
TEST(ShapesBounds, VertexNumbersReadAsTheStreamReadsThem) {
    const std::vector<std::string> tokens = {"1.5",        "-2.5000000000000000e-01",
                                             "+3",         ".5",
                                             "-.25",       "5.",
                                             "1e",         "1e+",
                                             "7e-2x",      "1e999",
                                             "-1e999",     "1e-400",
                                             "4.9e-324",   "-inf",
                                             "inf",        "nan",
                                             "-nan",       "0x10",
                                             "",           "-",
                                             ".",          "2,5",
                                             "12abc",      "-0",
                                             "1234567.25", "9007199254740993"};
    std::string text;
    for (const std::string& token : tokens) {
        text += (text.empty() ? "" : " ") + token + " 0";  // each token the x of a vertex
    }
    ScratchDirectory dir;
    const std::string path = dir / "shapes.zip";
    writeDocument(path,
                  documentOf("", "<shape id=\"1\"><vertices>" + text + "</vertices></shape>"));
    auto shapes = std::make_shared<Shapes>(path);
    ASSERT_TRUE(shapes->load(ProgressCallback()));
    const auto& vertices = shapes->shapes().at(0)->vertexList;
    ASSERT_EQ(vertices.size(), tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE("\"" + tokens[i] + "\"");
        const double expected = fromString<double>(tokens[i]);
        EXPECT_EQ(std::signbit(vertices[i].x), std::signbit(expected));
        EXPECT_EQ(vertices[i].x, expected);
    }
}

// A long line's vertices are written in parts and read back as one text: the same numbers, in
// the notation of one text of them all.
TEST(ShapesBounds, ALongLinesVerticesAreOneTextOfThemAll) {
    auto shapes = std::make_shared<Shapes>();
    const auto line = shapes->addShape();
    line->type = Shape::Polyline;
    line->has_z = true;
    std::vector<double> numbers;
    for (int i = 0; i < 5000; ++i) {
        line->vertexList.push_back({i * 0.1, -i * 1e-7, i * 3.0});
        numbers.insert(numbers.end(), {i * 0.1, -i * 1e-7, i * 3.0});
    }
    XMLDocument doc("x");
    ASSERT_TRUE(doc.fromString(shapes->documentText()));
    const auto vertices = doc.root->findChild("shapes")->findChild("shape")->findChild("vertices");
    ASSERT_TRUE(vertices);
    EXPECT_EQ(vertices->text, toString(numbers));
}

#if !ORB_ADDRESS_SANITIZER
// A save costs at most once more what the shapes hold, whatever their texts: a layer and a
// label of 32 MiB each (a KML description and name) and a line of a million vertices with
// heights save into their archive, and save under a new name (a copy, then its archive), in a
// child whose address space is capped that much above what it maps with the shapes made. Each
// text took a copy of itself to be made safe, the layer one more to be read, and the vertices a
// list of their numbers, their text and its copy (some seven times their size). What the same
// saves write outside the child reads back as it was.
TEST(ShapesBoundsDeathTest, ASaveCostsAtMostOnceMoreWhatTheShapesHold) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::size_t kText = std::size_t{32} << 20;
    constexpr std::size_t kVertices = 1000000;
    constexpr std::uint64_t kHeld = 2 * kText + kVertices * sizeof(vector3<double>);
    ScratchDirectory dir;  // the child's own: a threadsafe death test runs the test anew
    const std::string own = dir / "own/shapes.zip";
    const std::string copied = dir / "copied/shapes.zip";
    auto shapes = std::make_shared<Shapes>();
    const auto layer = shapes->addGroup();
    layer->setLabel(std::string(kText, 'd'));
    shapes->setActiveGroup(layer);
    const auto line = shapes->addShape();
    line->type = Shape::Polyline;
    line->has_z = true;
    line->label = std::string(kText, 'n');
    line->vertexList.reserve(kVertices);
    for (std::size_t i = 0; i < kVertices; ++i) {
        line->vertexList.push_back({i * 0.25, 1.5, -2.0});
    }
    std::filesystem::create_directories(dir / "own");
    const auto saveBoth = [&] {
        return shapes->save(copied, ProgressCallback()) != nullptr &&
               shapes->writeArchive(own, ProgressCallback());
    };
    auto child = [&] {
        alarm(120);
        if (!testing::capAddressSpace(kHeld)) {
            std::_Exit(3);
        }
        try {
            std::_Exit(saveBoth() ? 0 : 4);
        } catch (const std::bad_alloc&) {
            std::_Exit(2);
        }
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");

    ASSERT_TRUE(saveBoth());
    for (const std::string& path : {own, copied}) {
        SCOPED_TRACE(path);
        auto back = std::make_shared<Shapes>(path);
        ASSERT_TRUE(back->load(ProgressCallback()));
        ASSERT_EQ(back->shapes().size(), 1u);
        const auto read = back->shapes()[0];
        EXPECT_EQ(read->label, line->label);
        ASSERT_TRUE(read->group.lock());
        EXPECT_EQ(read->group.lock()->label(), layer->label());
        EXPECT_EQ(read->vertexList, line->vertexList);
    }
}
#endif

}  // namespace shapes_bounds_test

}  // namespace orb
