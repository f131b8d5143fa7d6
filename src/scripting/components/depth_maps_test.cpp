/*
 * Checks that a frame's depth maps behave in Python as a mapping from cameras, and that edits to a
 * single depth map arrive in the set it came from. Scene builds the document part: three cameras,
 * of which two have depth maps. The scripts receive wrappers of these objects by name and yield an
 * empty string when their assertions hold. Afterwards the C++ side looks at the same set, to show
 * that the changes went beyond the wrappers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/components/depth_maps.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/image_wrapper.h"
#include "scripting/components/testing/component_session.h"

namespace orb {
namespace depth_maps_test {

using testing::runScript;

// Three cameras; depth maps for the third and the first, made in that order.
struct Scene {
    // Members are initialised in the order of declaration, and frame is made from chunk, so chunk
    // must stay first.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::vector<std::shared_ptr<Camera>> cameras;
    std::shared_ptr<DepthMaps> maps = std::make_shared<DepthMaps>();
    Scene() {
        // Done in the constructor because the tests create Python wrappers from the scene, which
        // needs a running interpreter.
        testing::pythonSession();
        for (int i = 0; i < 3; ++i) {
            cameras.push_back(frame->cameraByKey(chunk->addCamera()->key));
        }
        for (int i : {2, 0}) {
            auto d = std::make_shared<DepthMap>();
            // The focal length tells the depth maps apart: 100 belongs to camera 0 and 102 to
            // camera 2. As camera 2 is stored first, the expected order [100, 102] shows that the
            // listing does not follow insertion.
            d->calibration.f = 100 + i;
            maps->setDepthMapOfCamera(*cameras[i], d);
        }
        frame->setDepthMaps(maps);
        frame->setModifiedFlag(false, 0);
    }
    PyObject* camera(int i) const { return PyCamera::create(cameras[i], 1); }
};

TEST(DepthMaps, ActsAsAMappingFromCameras) {
    Scene s;
    // Camera 1 has no depth map and serves as the missing key throughout. The deletion of c2 comes
    // after the checks that need both entries. The set made by DepthMaps() is in no frame: its
    // repr is "{}", yet keys raises.
    EXPECT_EQ(runScript("assert d.keys() == [c0, c2] and [m.calibration.f for m in d.values()] "
                        "== [100, 102]\n"
                        "assert [k for k, v in d.items()] == [c0, c2]\n"
                        "assert c0 in d and c1 not in d and 5 not in d\n"
                        "raises(TypeError, 'invalid item type', lambda: d[5])\n"
                        "raises(KeyError, repr(c1), lambda: d[c1])\n"
                        "raises(KeyError, repr(c1), lambda: d.__delitem__(c1))\n"
                        "raises(TypeError, 'item assignment is not supported', "
                        "lambda: d.__setitem__(c0, d[c0]))\n"
                        "assert d[c2].calibration.f == 102\n"
                        "assert repr(d).startswith(\"{<Camera '\")\n"
                        "del d[c2]\n"
                        "assert c2 not in d and d.keys() == [c0]\n"
                        "e = DepthMaps()\n"
                        "assert repr(e) == '{}' and c0 not in e\n"
                        "raises(RuntimeError, 'depth maps are not in a frame', e.keys)\n",
                        {{"d", PyDepthMaps::create(s.maps)},
                         {"c0", s.camera(0)},
                         {"c1", s.camera(1)},
                         {"c2", s.camera(2)}}),
              "");
    // Confirms in C++ that del removed the entry from the set itself.
    EXPECT_FALSE(s.maps->containsCamera(*s.cameras[2]));
}

TEST(DepthMap, ImageAndCalibrationEditsReachTheSetAndMarkIt) {
    Scene s;
    typed_image<float> depth(4, 3, 1);
    for (size_t i = 0; i < 12; ++i) {
        depth.data[i] = float(i) + 0.5f;
    }
    // Has the same size as depth, so its refusal can be due to the pixel type alone.
    typed_image<unsigned char> bytes(4, 3, 1);
    // Saved, so that only the edits below make the set modified again.
    const ScratchDirectory dir;
    ASSERT_TRUE(s.maps->writeArchive(dir / "depth_maps.zip", ProgressCallback()));
    ASSERT_EQ(s.maps->modifiedDataSize(), 0u);
    // Edits go in through m and are read back through a fresh d[c0], so they must have reached the
    // set. Changing c.f to 321 has no effect until c is assigned, and the later 5 has none at all,
    // because the calibration is copied both ways. The edited copy k leaves the set at 321.
    EXPECT_EQ(runScript("m = d[c0]\n"
                        "assert m.image() is None and DepthMap().image() is None\n"
                        "assert m.setImage(depth) is True\n"
                        "i = d[c0].image()\n"
                        "assert (i.width, i.height, i.data_type) == (4, 3, 'F32')\n"
                        "c = m.calibration\n"
                        "c.f = 321\n"
                        "assert d[c0].calibration.f == 100\n"
                        "m.calibration = c\n"
                        "c.f = 5\n"
                        "assert d[c0].calibration.f == 321\n"
                        "raises(TypeError, 'setDepth(): 32 floating point image required', "
                        "lambda: m.setImage(u8))\n"
                        "raises(TypeError, 'setDepth(): expected argument of class Image', "
                        "lambda: m.setImage(1))\n"
                        "raises(TypeError, 'expected Calibration object', "
                        "lambda: setattr(m, 'calibration', None))\n"
                        "k = m.copy()\n"
                        "k.calibration = Calibration()\n"
                        "assert d[c0].calibration.f == 321\n",
                        {{"d", PyDepthMaps::create(s.maps)},
                         {"c0", s.camera(0)},
                         {"depth", PyImage::create(Image(depth))},
                         {"u8", PyImage::create(Image(bytes))}}),
              "");
    EXPECT_EQ(s.maps->depthMapOfCamera(*s.cameras[0])->image().width, 4u);
    // The size was zero right after writing the archive, so a nonzero value now comes from the
    // script's edits.
    EXPECT_NE(s.maps->modifiedDataSize(), 0u);
}

}  // namespace depth_maps_test
}  // namespace orb
