/*
 * Checks that one call of registerDocumentComponents leaves the component makers and a project
 * storage installed for the document. Components are made from paths alone and must remember the
 * path and stay unloaded.
 */
#include "document/components/component_registry.h"

#include <gtest/gtest.h>

#include "document/components/masks.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/thumbnails.h"
#include "document/model/frame.h"
#include "document/model/project_storage.h"

namespace orb {
namespace component_registry_test {

TEST(ComponentRegistry, InstallsMakersOfEveryBuiltComponent) {
    registerDocumentComponents();
    const ComponentFactory& f = componentFactory();
    // Stops the test when a maker is missing, since the next lines call both.
    ASSERT_TRUE(f.newMasks && f.newThumbnails);
    EXPECT_TRUE(std::dynamic_pointer_cast<Masks>(f.newMasks()));
    EXPECT_TRUE(std::dynamic_pointer_cast<Thumbnails>(f.newThumbnails()));
    // The slots are listed by hand, so a slot added to the registry is covered only once it is
    // added here.
    for (int slot : {Frame::kMasks, Frame::kThumbnails, Frame::kPointCloud, Frame::kDepthMaps,
                     Frame::kModel, Frame::kShapes}) {
        ASSERT_NE(f.fromPath[slot], nullptr) << Frame::slotName(slot);
        const auto component = f.fromPath[slot]("/project/0/0/x/x.zip");
        ASSERT_TRUE(component) << Frame::slotName(slot);
        EXPECT_EQ(component->archivePath(), "/project/0/0/x/x.zip");
        EXPECT_FALSE(component->isLoaded()) << Frame::slotName(slot);
    }
    // The cast catches a maker stored under the wrong slot, which the path and loaded checks above
    // would let through.
    EXPECT_TRUE(std::dynamic_pointer_cast<PointCloud>(f.fromPath[Frame::kPointCloud]("/a.zip")));
    EXPECT_TRUE(std::dynamic_pointer_cast<MeshModel>(f.fromPath[Frame::kModel]("/a.zip")));
    EXPECT_NE(projectStorage(), nullptr);
}

}  // namespace component_registry_test

}  // namespace orb
