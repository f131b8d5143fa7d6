// The camera keys a depth maps block archive yields, one "depth_map" element at a time, so that
// no other element can supply the key an element should not have produced.
#include <gtest/gtest.h>

#include <string>

#include "document/components/depth_maps.h"
#include "document/components/testing/depth_maps_test_support.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace depth_maps_block_keys_test {

// "-1" means "no camera": it must not wrap to the largest 32-bit key, which is a key like any
// other; a value one past that largest key is refused rather than wrapped to 0.
TEST(DepthMapsBlockKeys, EachCameraIdTextGivesItsKeyOrNone) {
    struct Case {
        const char* cameraId;
        KeySet keys;
    };
    const Case kCases[] = {
        {"-1", {}},         {"4294967295", {4294967295u}},
        {"4294967296", {}}, {"-4294967295", {}},
        {"0", {0}},         {"17", {17}},
    };
    ScratchDirectory dir;
    const std::string depth = testing::depthMapOf(2.25f)->imageData;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.cameraId);
        const std::string path = dir / "block.zip";
        testing::writeRawArchive(
            path,
            {{"d.exr", depth},
             {"doc.xml", std::string("<depth_maps version=\"1.2.0\"><depth_map camera_id=\"") +
                             c.cameraId + "\" path=\"d.exr\"/></depth_maps>"}});
        auto block = std::make_shared<DepthMapsBlock>(path);
        ASSERT_TRUE(block->load(ProgressCallback()));
        EXPECT_EQ(block->keys(), c.keys);
    }
}

}  // namespace depth_maps_block_keys_test

}  // namespace orb
