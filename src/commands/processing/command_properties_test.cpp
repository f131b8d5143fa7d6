// The batch properties of the texture, mesh and ground classification commands: what the
// batch editor shows and what an edit writes back into the tasks.

#include <gtest/gtest.h>

#include "commands/processing/build_model_command.h"
#include "commands/processing/build_texture_command.h"
#include "commands/processing/classify_ground_points_command.h"

namespace orb {
namespace command_properties_test {

// The child of a group property by its name; null when absent.
CommandProperty* childNamed(const std::vector<CommandProperty*>& groups, const QString& name) {
    // Looks one level deep only: the groups' own names are not compared, and the first matching
    // child wins.
    for (CommandProperty* group : groups) {
        for (CommandProperty* child : group->children) {
            if (child->name == name) {
                return child;
            }
        }
    }
    return nullptr;
}

TEST(CommandProperties, TextureEditsReachBothTasksAndSingleCameraListsItsCamera) {
    CommandBuildTexture texture;
    const auto groups = texture.properties();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->children.size(), 5u);
    CommandProperty* mapping = childNamed(groups, "Mapping mode");
    CommandProperty* from = childNamed(groups, "Texture from");
    CommandProperty* size = childNamed(groups, "Texture size");
    ASSERT_TRUE(mapping && from && size);
    EXPECT_EQ(mapping->choiceLabels.front(), "Generic");
    EXPECT_EQ(from->valueText(), "All Cameras");
    // The choice is made by its label, as a user would; the check for mode 4 below then pins the
    // code behind it.
    mapping->setValue(mapping->valueForLabel("Single camera"));
    from->setValue(QVariant::fromValue<uint>(7));
    size->setValue(2048);
    texture.applyProperties();
    EXPECT_EQ(texture.uv.mappingMode, 4);
    EXPECT_EQ(texture.uv.camera, 7u);
    EXPECT_EQ(texture.texture.textureSize, 2048);
    // One edit of "Texture from" must land in two tasks: key 7 becomes the UV task's camera and
    // also the texture task's whole camera set.
    EXPECT_EQ(texture.texture.cameras, (KeySet{7}));
    // A second properties() call on the same command must not append its children again.
    EXPECT_EQ(texture.properties()[1]->children.size(), 2u);  // refilled, not grown
}

TEST(CommandProperties, CustomFaceCountAndClassesOfAMeshJob) {
    CommandBuildModel model;
    const auto groups = model.properties();
    CommandProperty* faces = childNamed(groups, "Face count");
    CommandProperty* custom = childNamed(groups, "Custom face count");
    CommandProperty* classes = childNamed(groups, "Point classes");
    ASSERT_TRUE(faces && custom && classes);
    // Read before any edit, so this pins the default custom count.
    EXPECT_EQ(custom->value.toULongLong(), 200000u);
    faces->setValue(faces->valueForLabel("Custom"));
    custom->setValue(QVariant::fromValue<qulonglong>(50000));
    // Unsorted and with a repeat on purpose: the task keeps a set, so 6, 2, 2 must arrive as 2 and
    // 6.
    classes->setValue(QVariantList{6, 2, 2});
    model.applyProperties();
    // "Custom" is stored as face count 0, with the real number, 50000, kept in the separate custom
    // field.
    EXPECT_EQ(model.embeddedTask.faceCount, 0);
    EXPECT_EQ(model.embeddedTask.faceCountCustom, 50000u);
    EXPECT_EQ(model.embeddedTask.classes, (std::set<std::int32_t>{2, 6}));
}

TEST(CommandProperties, GroundClassificationOffersEveryClassAsSource) {
    CommandClassifyGroundPoints classify;
    const auto props = classify.properties();
    ASSERT_EQ(props.size(), 4u);
    EXPECT_EQ(props[0]->choiceValues.size(), 20u);  // "Any class" and the 19 classes
    EXPECT_EQ(props[0]->labelForValue(2), "Ground");
    EXPECT_EQ(props[0]->labelForValue(18), "High Noise");
    // Codes run from 0 to 18, so 19 is the first one past the end and must give an empty name.
    EXPECT_EQ(pointClassName(19), QString());
    props[0]->setValue(2);
    props[1]->setValue(20.5);
    // Only two of the four properties were edited; the other two write back the values
    // properties() put in them.
    classify.applyProperties();
    EXPECT_EQ(classify.embeddedTask.classFrom, 2);
    EXPECT_DOUBLE_EQ(classify.embeddedTask.maxAngle, 20.5);
    // Ground stays 2 although configureChunk() never ran here, so the value comes from the task's
    // own default.
    EXPECT_EQ(classify.embeddedTask.classToGround, 2);  // not a property: kept
}

}  // namespace command_properties_test
}  // namespace orb
