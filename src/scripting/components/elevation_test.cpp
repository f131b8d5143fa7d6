#include <gtest/gtest.h>

#include <memory>

#include "dem/elevation.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "ortho/orthomosaic.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/testing/component_session.h"

namespace orb {
namespace elevation_test {

using testing::runScript;

TEST(Elevation, NewModelsReadTheirDefaults) {
    testing::pythonSession();
    EXPECT_EQ(
        runScript("e = Elevation(1, 2)\n"
                  "assert (e.width, e.height) == (0, 0) and repr(e) == \"<Elevation '0x0'>\"\n"
                  "assert e.min == 3.4028234663852886e+38 and e.max == -3.4028234663852886e+38\n"
                  "o = Orthomosaic()\n"
                  "assert repr(o) == \"<Orthomosaic '0x0'>\" and o.removeOrthophotos() is None\n"
                  "assert not hasattr(o, 'min')\n"
                  "raises(TypeError, \"unhashable type: 'Orbisculp.Elevation'\", "
                  "lambda: hash(e))\n",
                  {}),
        "");
}

TEST(Elevation, WrappersShareTheFramesComponentAndKeepItAfterRemoval) {
    testing::pythonSession();
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto dem = std::make_shared<Elevation>();
    dem->setExtent({100, 200}, {150, 160});
    dem->setRange(-3.5f, 42.25f);
    frame->setElevation(dem);
    PyObject* kept = PyElevation::create(frame->elevation());
    Py_INCREF(kept);
    EXPECT_EQ(runScript("assert a == b and a != Elevation()\n"
                        "assert (a.left, a.top, a.right, a.bottom) == (100, 200, 150, 160)\n"
                        "assert (a.min, a.max) == (-3.5, 42.25)\n",
                        {{"a", kept}, {"b", PyElevation::create(frame->elevation())}}),
              "");
    frame->removeElevation();
    dem->setModified(false);
    EXPECT_EQ(runScript("assert a.right == 150 and a.max == 42.25\n"
                        "a.meta['note'] = 'kept'\n",
                        {{"a", kept}}),
              "");
    EXPECT_TRUE(dem->isModified());
    EXPECT_EQ(dem->meta()->value("note"), "kept");
}

TEST(Orthomosaic, MetadataWritesMarkItModified) {
    testing::pythonSession();
    auto ortho = std::make_shared<Orthomosaic>();
    ortho->setModified(false);
    EXPECT_EQ(runScript("o.meta['k'] = 'v'\n", {{"o", PyOrthomosaic::create(ortho)}}), "");
    EXPECT_TRUE(ortho->isModified());
}

}  // namespace elevation_test
}  // namespace orb
