// Shapes: what a save costs beside what the shapes hold.
#include <gtest/gtest.h>

#include <unistd.h>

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
