// The command table and factories, and the property's value text.

#include <gtest/gtest.h>

#include <QVariantList>

#include "commands/framework/command_property.h"
#include "commands/framework/command_types.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"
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

// A class of a higher library replaces the generic command of its type; by name it is found the
// same way, and removing it brings the generic command back.
TEST(CommandTypes, ARegisteredMakerReplacesTheGenericCommand) {
    class Marked : public TaskCommand {
      public:
        Marked() : TaskCommand(CommandTypeBuildDenseCloud) {}
    };
    EXPECT_FALSE(registerCommandMaker(commandTypeCount(), [] { return nullptr; }));
    ASSERT_TRUE(registerCommandMaker(CommandTypeBuildDenseCloud,
                                     [] { return std::make_shared<Marked>(); }));
    EXPECT_TRUE(std::dynamic_pointer_cast<Marked>(createCommandByType(CommandTypeBuildDenseCloud)));
    EXPECT_TRUE(std::dynamic_pointer_cast<Marked>(createCommandByName("BuildDenseCloud")));
    EXPECT_FALSE(createCommandByType(4));  // the table's factories leave Append Project out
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

// A command of a higher library, standing in for the classes that register themselves.
class RegisteredCommand : public AbstractCommand {
  public:
    int type() const override { return 44; }
};

// A registered maker serves both factories (also for a type the table leaves out, by its job
// name) until it is removed; a type outside the table is refused.
TEST(CommandTypes, RegisteredMakersServeBothFactories) {
    registerExportTasks();
    EXPECT_FALSE(createCommandByName("ImportDem"));
    ASSERT_TRUE(registerCommandMaker(44, [] { return std::make_shared<RegisteredCommand>(); }));
    ASSERT_TRUE(registerCommandMaker(43, [] { return std::make_shared<RegisteredCommand>(); }));
    EXPECT_NE(dynamic_cast<RegisteredCommand*>(createCommandByType(44).get()), nullptr);
    EXPECT_NE(dynamic_cast<RegisteredCommand*>(createCommandByName("ImportDem").get()), nullptr);
    EXPECT_EQ(creatableCommandTypes().size(), 63u);
    // "ImportCameras" still goes to the first class of the search order, type 6.
    EXPECT_EQ(createCommandByName("ImportCameras")->type(), 6);
    EXPECT_FALSE(registerCommandMaker(75, [] { return std::make_shared<RegisteredCommand>(); }));
    EXPECT_FALSE(registerCommandMaker(-1, nullptr));
    ASSERT_TRUE(registerCommandMaker(44, nullptr));
    ASSERT_TRUE(registerCommandMaker(43, nullptr));
    EXPECT_FALSE(createCommandByType(44));
    EXPECT_EQ(createCommandByType(43)->type(), 43);
    EXPECT_EQ(creatableCommandTypes().size(), 62u);
}

// A row's generic command is offered where its first task can run: the model export on a chunk
// whose frame holds a model, a task of the document on any chunk, nothing without a chunk.
TEST(CommandTypes, AGenericCommandAppliesWhereItsTaskCan) {
    registerExportTasks();
    auto document = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = document->addChunk();
    const std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    const TaskCommand exportModel(30);
    const TaskCommand mergeChunks(53);
    EXPECT_FALSE(exportModel.isApplicableTo(chunk)) << "no model yet";
    EXPECT_TRUE(mergeChunks.isApplicableTo(chunk));
    EXPECT_FALSE(exportModel.isApplicableTo(nullptr));
    EXPECT_FALSE(mergeChunks.isApplicableTo(nullptr));
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.resize(3);
    mesh->faces.resize(1);
    mesh->faces[0].v = {0, 1, 2};
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    frame->setModel(model);
    EXPECT_TRUE(exportModel.isApplicableTo(chunk));
    // A row without tasks keeps the base rule: a chunk is given.
    EXPECT_TRUE(TaskCommand(70).isApplicableTo(chunk));
}

}  // namespace command_types_test
}  // namespace orb
