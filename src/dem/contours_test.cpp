/*
 * Checks that contour lines survive a write and a read of their archive, how odd or damaged
 * documents are read or refused, and that copies and saves stay independent of their source.
 * Archives come from the component's own writer, from the external zip program for hand-written
 * documents, or from ZipWriter when a run must not depend on that program. The last test touches
 * no files: it swaps the process-wide component factory and puts the earlier one back.
 */
#include "dem/contours.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dem/dem_components.h"
#include "document/model/frame.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace contours_test {

// The points are taken by value and moved in, so a test can pass a braced list, or an empty one
// for a line without vertices.
std::shared_ptr<contours::Segment> segment(double value, std::vector<vector2<double>> points,
                                           bool closed) {
    auto s = std::make_shared<contours::Segment>();
    s->value = value;
    s->vertices = std::move(points);
    s->polygon = closed;
    return s;
}

TEST(Contours, ArchiveRoundTrip) {
    ScratchDirectory dir;
    Contours c;
    ASSERT_TRUE(c.crs.init("EPSG::32633"));
    c.interval = 2.5f;
    c.segments.push_back(segment(100, {{1234.5, -0.25}, {100, 0}}, false));
    // 0.1 has no exact binary form, so the exact comparison below holds only if the archive keeps
    // enough digits to restore the same double.
    c.segments.push_back(segment(0.1, {{1, 2}, {3, 4}, {5, 6}}, true));
    // A line without vertices must come back as an empty line, not be dropped, or the later
    // indices would shift.
    c.segments.push_back(segment(-7, {}, false));
    const std::string path = dir / "contours/contours.zip";
    ASSERT_TRUE(c.writeArchive(path, ProgressCallback()));
    EXPECT_FALSE(c.isModified());
    Contours back(path);
    ASSERT_TRUE(back.load(ProgressCallback()));
    EXPECT_TRUE(back.crs == c.crs);
    EXPECT_EQ(back.interval, 0);  // not stored
    ASSERT_EQ(back.segments.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.segments[i]->value, c.segments[i]->value);
        EXPECT_EQ(back.segments[i]->polygon, c.segments[i]->polygon);
        ASSERT_EQ(back.segments[i]->vertices.size(), c.segments[i]->vertices.size());
        for (size_t j = 0; j < c.segments[i]->vertices.size(); ++j) {
            EXPECT_EQ(back.segments[i]->vertices[j].x, c.segments[i]->vertices[j].x);
            EXPECT_EQ(back.segments[i]->vertices[j].y, c.segments[i]->vertices[j].y);
        }
    }
    // Saving again to the same path without a change writes nothing.
    std::ofstream(path, std::ios::trunc) << "kept";
    // The first write bound the component to this path and cleared its modified flag. Both are
    // needed for the write to be skipped, which the planted text proves by staying in place.
    ASSERT_TRUE(c.writeArchive(path, ProgressCallback()));
    EXPECT_EQ(slurp(path), "kept");
    EXPECT_FALSE(Contours().writeArchive("", ProgressCallback()));
}

TEST(Contours, ReadsVertexTextsTypesAndMissingParts) {
    if (std::system("command -v zip >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "zip (Debian zip) is not installed";
    }
    ScratchDirectory dir;
    // Four segments, each with another irregularity: a single point, a doubled space and no value,
    // an unknown type with a value that is no number, and an element with nothing in it.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<contours version=\"1.2.0\"><params/><segments>"
        "<segment type=\"polyline\"><value>3</value><vertices>1 2</vertices></segment>"
        "<segment type=\"polygon\"><vertices>1  2 3</vertices></segment>"
        "<segment type=\"other\"><value>abc</value><vertices></vertices></segment>"
        "<segment/></segments></contours>";
    dir.write("doc.xml", xml);
    // zip runs inside the folder so that the entry is named plain "doc.xml", the name the reader
    // looks up.
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && zip -q c.zip doc.xml").c_str()), 0);
    Contours c(dir / "c.zip");
    ASSERT_TRUE(c.load(ProgressCallback()));
    EXPECT_TRUE(c.crs.isLocal());
    ASSERT_EQ(c.segments.size(), 4u);
    ASSERT_EQ(c.segments[0]->vertices.size(), 1u);
    EXPECT_EQ(c.segments[0]->vertices[0].y, 2);
    EXPECT_EQ(c.segments[0]->value, 3);
    ASSERT_EQ(c.segments[1]->vertices.size(), 2u);  // "1", "", "2", "3": (1, 0), (2, 3)
    EXPECT_EQ(c.segments[1]->vertices[0].x, 1);
    EXPECT_EQ(c.segments[1]->vertices[0].y, 0);
    EXPECT_EQ(c.segments[1]->vertices[1].x, 2);
    EXPECT_EQ(c.segments[1]->vertices[1].y, 3);
    EXPECT_TRUE(c.segments[1]->polygon);
    EXPECT_EQ(c.segments[1]->value, 0);
    // A type other than "polygon", or none at all, reads as an open line.
    EXPECT_FALSE(c.segments[2]->polygon);
    EXPECT_TRUE(c.segments[2]->vertices.empty());
    EXPECT_FALSE(c.segments[3]->polygon);

    dir.write("doc.xml", "<?xml version=\"1.0\"?>\n<contours/>");
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && zip -q d.zip doc.xml").c_str()), 0);
    Contours noParams(dir / "d.zip");
    EXPECT_FALSE(noParams.load(ProgressCallback()));
    EXPECT_FALSE(noParams.isLoaded());
    EXPECT_FALSE(Contours(dir / "missing.zip").load(ProgressCallback()));
}

// A vertex text that lost a coordinate would move every later point of its line by one place:
// such a document is refused whole, with the segment named, and the component stays unloaded.
TEST(Contours, RefusesVertexTextsThatLostACoordinate) {
    ScratchDirectory dir;
    // One vertex text and its expected outcome; `points` counts only when `message` is null.
    struct Case {
        const char* vertices;
        std::size_t points;   // when read
        const char* message;  // nullptr: read
    };
    // Every single space separates two pieces, so a doubled or trailing one adds an empty piece:
    // "1 2 " gives "1", "2" and "", three in all. Only the parity is tested, which is why "1  2 3"
    // with its four pieces is accepted in the test above.
    const Case cases[] = {
        {"", 0, nullptr},
        {"1 2", 1, nullptr},
        {"1e999 -1e999", 1, nullptr},  // beyond the range: the largest doubles, still finite
        {"1 2 3", 0, "an odd number of coordinates (3)"},
        {"5", 0, "an odd number of coordinates (1)"},
        {"1  2", 0, "an odd number of coordinates (3)"},  // "1", "", "2"
        {"1 2 ", 0, "an odd number of coordinates (3)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vertices);
        const std::string path = dir / ("c" + std::to_string(n++) + ".zip");
        {
            // The block ends the writer's life before the archive is opened for reading.
            ZipWriter zip;
            ASSERT_TRUE(zip.open(path));
            // The first segment is always good. The bad one therefore has index 1 in the message,
            // and the empty list checked after a refusal shows that segments read before the bad
            // one are not kept.
            ASSERT_TRUE(writeString(
                zip.beginEntry("doc.xml", true),
                std::string("<?xml version=\"1.0\"?>\n<contours><params/><segments><segment>"
                            "<vertices>0 0</vertices></segment><segment><vertices>") +
                    c.vertices + "</vertices></segment></segments></contours>"));
            ASSERT_TRUE(zip.close());
        }
        Contours contours(path);
        // Capturing starts after the archive is written, so the log holds only what the load
        // prints.
        testing::LogCapture log;
        EXPECT_EQ(contours.load(ProgressCallback()), c.message == nullptr);
        EXPECT_EQ(contours.isLoaded(), c.message == nullptr);
        if (c.message == nullptr) {
            ASSERT_EQ(contours.segments.size(), 2u);
            EXPECT_EQ(contours.segments[1]->vertices.size(), c.points);
            EXPECT_EQ(log.err(), "");
        } else {
            EXPECT_TRUE(contours.segments.empty());
            EXPECT_EQ(log.err(),
                      "Can't read contours " + path + ": segment 1 has " + c.message + "\n");
        }
    }
}

TEST(Contours, CopiesAreDeepAndSavesAreBound) {
    ScratchDirectory dir;
    Contours c;
    c.interval = 5;
    c.segments.push_back(segment(1, {{0, 0}, {1, 1}}, false));
    const auto copied = std::static_pointer_cast<Contours>(c.copy(ProgressCallback()));
    // If the copy shared its segments with the source, this write would show up in `c` as well.
    copied->segments[0]->value = 9;
    EXPECT_EQ(c.segments[0]->value, 1);
    EXPECT_EQ(copied->interval, 5);
    EXPECT_TRUE(copied->isModified());
    const auto saved =
        std::static_pointer_cast<Contours>(c.save(dir / "s/c.zip", ProgressCallback()));
    ASSERT_NE(saved, nullptr);
    EXPECT_FALSE(saved->isModified());
    EXPECT_EQ(saved->archivePath(), dir / "s/c.zip");
    // Several missing folder levels make the save fail, while the single missing folder "s" above
    // does not.
    EXPECT_EQ(c.save(dir / "no/such/folder/c.zip", ProgressCallback()), nullptr);
    // Saving binds the copy to the new path; the source still has none.
    EXPECT_EQ(c.archivePath(), "");
}

TEST(Contours, ProjectReadersMakeContours) {
    // The factory is shared by the whole process, so it is kept here and restored at the end for
    // tests that run later.
    const ComponentFactory before = componentFactory();
    registerDemComponents();
    const auto maker = componentFactory().fromPath[Frame::kContours];
    ASSERT_NE(maker, nullptr);
    // No archive exists at this path. The maker only binds the component to it, and reading waits
    // for load.
    const auto c = std::dynamic_pointer_cast<Contours>(maker("/p/contours/contours.zip"));
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->isLoaded());
    setComponentFactory(before);
}

}  // namespace contours_test
}  // namespace orb
