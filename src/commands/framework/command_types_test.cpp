// The command table and factories, and the property's value text.

#include <gtest/gtest.h>

#include <QVariantList>

#include "commands/framework/command_property.h"
#include "commands/framework/command_types.h"
#include "tasks/export/export_tasks.h"

namespace orb {
namespace command_types_test {

TEST(CommandTypes, FactoriesMakeEachTypeTheyListWithItsTitle) {
    registerExportTasks();
    const std::vector<int> types = creatableCommandTypes();
    EXPECT_EQ(types.size(), 62u);
    for (int type : types) {
        const std::shared_ptr<AbstractCommand> command = createCommandByType(type);
        ASSERT_TRUE(command) << type;
        EXPECT_EQ(command->type(), type);
        EXPECT_EQ(command->title(), commandTypeTitle(type)) << type;
        EXPECT_TRUE(command->framePositions().empty());
    }
    for (int type : {4, 15, 18, 23, 44, 50, 55, 58, 60, 61, 64, 69, 70, 75, -1}) {
        EXPECT_FALSE(createCommandByType(type)) << type;
    }
}

TEST(CommandTypes, ByNameTakesTheFirstClassOfTheSearchOrder) {
    struct Case {
        const char* name;
        int type;  // -1: no command
    };
    const Case cases[] = {
        {"ImportCameras", 6},
        {"SelectDensePoints", 68},
        {"LoadProject", 52},
        {"AlignPhotos", 2},
        {"alignphotos", -1},
        {"AlignPhotos ", -1},
        {"NoSuchJob", -1},
        {"", 5},
        {"ExportOrthomosaicXyz", 35},
        {"BuildDenseCloud", 9},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<AbstractCommand> command = createCommandByName(c.name);
        if (c.type < 0) {
            EXPECT_FALSE(command) << c.name;
        } else {
            ASSERT_TRUE(command) << c.name;
            EXPECT_EQ(command->type(), c.type) << c.name;
        }
    }
}

// A class of a higher library replaces the generic command of its type, and only of a type the
// factories make; by name it is found the same way.
TEST(CommandTypes, ARegisteredMakerReplacesTheGenericCommand) {
    class Marked : public TaskCommand {
      public:
        Marked() : TaskCommand(CommandTypeBuildDenseCloud) {}
    };
    EXPECT_FALSE(registerCommandMaker(4, [] { return std::make_shared<Marked>(); }));
    EXPECT_FALSE(registerCommandMaker(kCommandTypeCount, [] { return nullptr; }));
    ASSERT_TRUE(registerCommandMaker(CommandTypeBuildDenseCloud,
                                     [] { return std::make_shared<Marked>(); }));
    EXPECT_TRUE(std::dynamic_pointer_cast<Marked>(createCommandByType(CommandTypeBuildDenseCloud)));
    EXPECT_TRUE(std::dynamic_pointer_cast<Marked>(createCommandByName("BuildDenseCloud")));
    EXPECT_FALSE(createCommandByType(4));
    ASSERT_TRUE(registerCommandMaker(CommandTypeBuildDenseCloud, nullptr));
    const std::shared_ptr<AbstractCommand> generic =
        createCommandByType(CommandTypeBuildDenseCloud);
    ASSERT_TRUE(generic);
    EXPECT_FALSE(std::dynamic_pointer_cast<Marked>(generic));
}

TEST(CommandTypes, TitlesFollowTheTable) {
    EXPECT_TRUE(commandTypeTitle(4).isEmpty());
    EXPECT_TRUE(commandTypeTitle(26).isEmpty());
    EXPECT_TRUE(commandTypeTitle(71).isEmpty());
    EXPECT_TRUE(commandTypeTitle(75).isEmpty());
    EXPECT_TRUE(commandTypeTitle(-1).isEmpty());
    EXPECT_EQ(commandTypeTitle(6), "Import Cameras");
    EXPECT_EQ(commandTypeTitle(43), "Import Cameras");
    EXPECT_EQ(commandTypeTitle(25), "Export DEM (Zazazuv KMZ)");
}

TEST(CommandProperty, ValueTextByKind) {
    CommandProperty flag("Flag", true);
    flag.addChoice("one", 1);
    EXPECT_EQ(flag.valueText(), "Yes");  // a bool shows Yes even with choices
    flag.setValue(false);
    EXPECT_EQ(flag.valueText(), "No");

    CommandProperty choice("Quality", 1);
    choice.addChoice("Low", 0);
    choice.addChoice("Medium", 1);
    choice.addChoice("High", 2);
    EXPECT_EQ(choice.valueText(), "Medium");
    choice.setValue(5);
    EXPECT_EQ(choice.valueText(), "");
    EXPECT_EQ(choice.valueForLabel("High"), QVariant(2));
    EXPECT_FALSE(choice.valueForLabel("Ultra").isValid());

    CommandProperty classes("Classes", QVariantList{2, 2, 1});
    CommandProperty once("Classes", QVariantList{1, 2});
    EXPECT_EQ(classes.valueText(), once.valueText());

    CommandProperty group("Group", QVariant());
    EXPECT_EQ(group.valueText(), "");

    CommandProperty path;
    path.setOpenFile("Open", "*.txt");
    path.setFolder("Folder");
    EXPECT_TRUE(path.isPath);
    EXPECT_EQ(path.pathMode, CommandProperty::Folder);
    EXPECT_TRUE(path.filter.isEmpty());
}

}  // namespace command_types_test
}  // namespace orb
