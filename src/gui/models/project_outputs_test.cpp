#include "gui/models/project_outputs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/model/chunk.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/models/scene.h"
#include "gui/models/testing/gui_test_support.h"
#include "project/loading/workspace.h"

namespace orb {
namespace project_outputs_test {

// The open project's file is refused once the Scene holds a document with a chunk, which stands
// for the whole document; other files are not, and without a Scene nothing is guarded.
TEST(OpenProjectOutputs, TheOpenProjectsFileIsRefusedAndOtherFilesAreNot) {
    testing::ensureApplication();
    ScratchDirectory dir;
    const std::string project = dir.write("project.orx", "<document/>");
    const std::string other = dir / "lens.xml";
    EXPECT_EQ(openProjectOutputRefusal(project), "");  // no Scene
    Scene scene;
    Scene::setInstance(&scene);
    auto workspace = std::make_shared<Workspace>();
    workspace->setPath(project);
    scene.setWorkspace(workspace);
    (void)workspace->addChunk();
    EXPECT_EQ(openProjectOutputRefusal(project).rfind("\"" + project + "\" would write over", 0),
              0u)
        << openProjectOutputRefusal(project);
    EXPECT_EQ(openProjectOutputRefusal(other), "");
    scene.setWorkspace(nullptr);
    Scene::setInstance(nullptr);
    testing::drainEvents();
}

}  // namespace project_outputs_test
}  // namespace orb
