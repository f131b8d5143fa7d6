/*
 * Drives the Shapes, Shape and ShapeGroup Python types from embedded scripts and checks the C++
 * objects behind them. The tests start the Python session, build their components in C++ where
 * they need them, and hand them to runScript as named wrappers. A script fails through its own
 * asserts, so an empty returned string means that it ran to its end. What the scripts do not look
 * at, such as the modified flag, is checked in C++ afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/components/shapes.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/shape_wrappers.h"
#include "scripting/components/testing/component_session.h"

namespace orb {
namespace shapes_test {

using testing::runScript;

// An empty component has no groups at all; the first addShape brings the 'No Layer' group with it,
// and the group added later gets key 1. New shapes start as points, so turning b into a polygon
// gives the counts '2 points, 1 polygons'.
TEST(Shapes, NewComponentsAddShapesIntoTheDefaultGroup) {
    testing::pythonSession();
    EXPECT_EQ(
        runScript("s = Shapes(3)\n"
                  "assert len(s) == 0 and s.groups == [] and repr(s) == '<Shapes>'\n"
                  "a = s.addShape()\n"
                  "assert [g.label for g in s.groups] == ['No Layer'] and a.group == s.groups[0]\n"
                  "assert a.type is Shape.Type.Point and a.type is Shape.Point\n"
                  "assert Shape.BoundaryType.OuterBoundary is Shape.OuterBoundary\n"
                  "b = s.addShape()\n"
                  "b.type = Shape.Polygon\n"
                  "c = s.addShape()\n"
                  "assert repr(s) == \"<Shapes '2 points, 1 polygons'>\"\n"
                  "assert s.shapes == [a, b, c] and s.items() == list(s) and s[-1] == c\n"
                  "raises(IndexError, 'index out of range', lambda: s[3])\n"
                  "raises(TypeError, \"cannot create 'Shape' instances\", Shape)\n"
                  "g = s.addGroup()\n"
                  "assert g.key == 1 and hash(g) == 1 and hash(a) == a.key\n",
                  {}),
        "");
}

TEST(Shape, AttributesRoundTripAndMarkTheComponentModified) {
    testing::pythonSession();
    struct Case {
        const char* edit;
        const char* check;
    };
    // Some edits read back differently from what was assigned: selected = 5 becomes True, and
    // without has_z the vertex [3, 4, 5] is only checked by count. The boundary case also checks
    // that setting a boundary leaves the type at Point, and (7, 8) replaces all of [1, 2, 3].
    const Case cases[] = {
        {"x.label = 'road'", "x.label == 'road' and repr(x) == \"<Shape 'road'>\""},
        {"x.selected = 5", "x.selected is True"},
        {"x.has_z = True", "x.has_z is True"},
        {"x.type = Shape.Polyline", "x.type is Shape.Polyline"},
        {"x.boundary = Shape.OuterBoundary",
         "x.boundary is Shape.OuterBoundary and x.type is Shape.Point"},
        {"x.group = g", "x.group == g"},
        {"x.vertices = [[1, 2], [3, 4, 5]]",
         "list(x.vertices[0]) == [1, 2] and len(x.vertices) == 2"},
        {"x.vertices = [[1, 2, 3]]\nx.vertices[0] = (7, 8)", "list(x.vertices[0]) == [7, 8]"},
        {"x.vertices = [[1, 2], [3, 4]]\ndel x.vertices[0]", "list(x.vertices[0]) == [3, 4]"},
        {"g.label = 'roads'", "g.label == 'roads' and repr(g) == \"<ShapeGroup 'roads'>\""},
        {"g.enabled = 0", "g.enabled is False"},
        {"g.selected = 1", "g.selected is True"},
        {"s.meta['k'] = 'v'", "s.meta['k'] == 'v'"},
    };
    // Each case gets a fresh component, so an edit cannot pass on the state left by an earlier
    // one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        auto shapes = std::make_shared<Shapes>();
        auto shape = shapes->addShape();
        auto group = shapes->addGroup();
        // Cleared after the setup calls, so that the flag checked below can be set only by the
        // script.
        shapes->setModified(false);
        EXPECT_EQ(runScript(std::string(c.edit) + "\nassert " + c.check + "\n",
                            {{"s", PyShapes::create(shapes)},
                             {"x", PyShape::create(shape)},
                             {"g", PyShapeGroup::create(group)}}),
                  "");
        // Edits through x and g must reach the component that owns them, not just the object that
        // was changed.
        EXPECT_TRUE(shapes->isModified());
    }
}

// The z value is stored even while has_z is off: [3, 4, 5] reads as [3, 4] at first and as [3, 4,
// 5] once has_z is on. A vertex given with two numbers then reads z as 0.
TEST(Shape, VerticesKeepZAndRefuseWrongValues) {
    testing::pythonSession();
    auto shapes = std::make_shared<Shapes>();
    auto shape = shapes->addShape();
    shapes->setModified(false);
    EXPECT_EQ(
        runScript("x.vertices = [[1, 2], [3, 4, 5]]\n"
                  "assert list(x.vertices[1]) == [3, 4]\n"
                  "x.has_z = True\n"
                  "assert list(x.vertices[0]) == [1, 2, 0] and list(x.vertices[1]) == [3, 4, 5]\n"
                  "v = x.vertices\n"
                  "raises(TypeError, 'expected 2 or 3 component vector', "
                  "lambda: setattr(x, 'vertices', [[1]]))\n"
                  "raises(TypeError, 'expected list of vertex coordinates', "
                  "lambda: setattr(x, 'vertices', 5))\n"
                  "raises(TypeError, 'expected 2 or 3 component vector', "
                  "lambda: v.__setitem__(0, [1, 2, 3, 4]))\n"
                  "raises(IndexError, 'index out of range', lambda: v.__setitem__(7, [1, 2]))\n"
                  "raises(IndexError, 'index out of range', lambda: v[2])\n"
                  "raises(TypeError, 'expected ShapeGroup object', "
                  "lambda: setattr(x, 'group', None))\n"
                  "raises(TypeError, 'value must be Orbisculp.Shape.BoundaryType, not "
                  "Orbisculp.Shape.Type', "
                  "lambda: setattr(x, 'boundary', Shape.Polygon))\n"
                  "raises(TypeError, 'boolean value expected', "
                  "lambda: setattr(x, 'selected', 'x'))\n"
                  "raises(TypeError, 'expected string value', lambda: delattr(x, 'label'))\n",
                  {{"x", PyShape::create(shape)}}),
        "");
    // The refused assignments must leave the list from the script's first line in place, with its
    // two vertices.
    EXPECT_EQ(shape->vertexList.size(), 2u);
    EXPECT_EQ(shape->vertexList[0].z, 0);
}

// Ownership decides what may be removed, not the key. A list holding one own and one foreign shape
// is refused as a whole, so both lengths stay at 1 after it.
TEST(Shapes, RemoveTakesOnlyItsOwnShapesAndGroups) {
    testing::pythonSession();
    auto mine = std::make_shared<Shapes>();
    auto other = std::make_shared<Shapes>();
    auto kept = mine->addShape();  // key 0 in both components
    other->addShape();
    auto group = mine->addGroup();
    // The script removes this group and expects the shape to fall back to 'No Layer' instead of
    // going with it.
    kept->group = group;
    EXPECT_EQ(
        runScript("raises(ValueError, 'shape does not belong to these shapes', "
                  "lambda: mine.remove(other.shapes[0]))\n"
                  "raises(ValueError, 'shape does not belong to these shapes', "
                  "lambda: mine.remove([mine.shapes[0], other.shapes[0]]))\n"
                  "assert len(mine) == 1 and len(other) == 1\n"
                  "raises(ValueError, 'sequence element is not a Shape or ShapeGroup object', "
                  "lambda: mine.remove([1]))\n"
                  "raises(ValueError, 'item is not a Shape or ShapeGroup object', "
                  "lambda: mine.remove(1))\n"
                  "a = mine.shapes[0]\n"
                  "g = [x for x in mine.groups if x.label != 'No Layer'][0]\n"
                  "mine.remove(items=g)\n"
                  "assert a.group.label == 'No Layer' and len(mine.groups) == 1\n"
                  "mine.remove(mine.groups)\n"
                  "assert [x.label for x in mine.groups] == ['No Layer']\n"
                  "mine.remove(mine)\n"
                  "assert len(mine) == 0 and a.key == 0\n"
                  "a.label = 'detached'\n"
                  "assert a.label == 'detached'\n"
                  "raises(ValueError, 'shape does not belong to these shapes', "
                  "lambda: mine.remove(a))\n",
                  {{"mine", PyShapes::create(mine)}, {"other", PyShapes::create(other)}}),
        "");
    EXPECT_EQ(other->shapes().size(), 1u);
    // The wrapper and this pointer share one shape, so a label written from Python after the
    // removal shows up here.
    EXPECT_EQ(kept->label, "detached");
}

}  // namespace shapes_test
}  // namespace orb
